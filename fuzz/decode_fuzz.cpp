// zarn-convert's decoding path on an arbitrary file, with the pixel limit and the memory
// budget on: recognising the format, asking its library what it is about to decode (libpng,
// libjpeg-turbo, giflib, libtiff, libwebp, and the netpbm and BMP readers), converting an
// embedded colour profile with lcms2, and decoding what is decoded here, to the last row of
// what would go on to libvips. What libvips itself would read stops there (vips_fuzz takes
// it further). A result must be zarn's input of a size within zarn's limit, and nothing may
// crash, hang or take more memory than the budget allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "fuzz/MemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn::convert;
    // The length picks the palette's kind, the background and the budget, so that every
    // seed is a plain image file.
    Preparation how;
    how.palette = size % 2 == 0 ? Palette::Eight : Palette::BlackWhite;
    how.background = size / 2 % 2 == 0 ? Colour{255, 255, 255} : Colour{200, 100, 50};
    how.decodeBudget = size / 4 % 2 == 0 ? kDefaultDecodeBudget : 4ULL << 20;
    const int fd = fuzzFileWith("decode_fuzz", data, size);
    try {
        const PreparedImage prepared =
            prepareImageWith(fd, how, [](const ThroughLibrary& input, const Preparation&) {
                // Rows decoded here are read to the last, as libvips would ask for them.
                if (input.rows != nullptr) {
                    std::vector<unsigned char> row(input.rows->layout.rowBytes());
                    for (int y = 0; y < input.rows->layout.height; ++y) {
                        input.rows->source->readRow(row.data());
                    }
                }
                return PreparedImage{};
            });
        const Pixels& pixels = prepared.pixels;
        if (pixels.samples.size() != pixels.sampleCount()) std::abort();
        if (!pixels.samples.empty()) {
            if (pixels.bands != (isGrey(how.palette) ? 1 : 3)) std::abort();
            if (!fits({pixels.width, pixels.height},
                      isGrey(how.palette) ? kGreyPixelLimit : kColourPixelLimit)) {
                std::abort();
            }
        }
    } catch (const ConversionFailure& failure) {
        if (failure.file() != FailedFile::Input) std::abort();
    }
    return 0;
}
