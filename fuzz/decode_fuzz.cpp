// zarn-convert's decoding path on an arbitrary file, with the pixel limit and the memory
// budget on: recognising the format, reading its header, and decoding what is decoded
// without libvips (PNG, JPEG, netpbm and PAM). What would go to libvips stops there. A
// result must be zarn's input of the size the header gave, and nothing may crash, hang or
// take more memory than the header allowed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"

namespace {

int fileWith(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("decode_fuzz", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn::convert;
    // The length picks the palette's kind and the background, so that every seed is a
    // plain image file.
    Preparation how;
    how.palette = size % 2 == 0 ? Palette::Eight : Palette::BlackWhite;
    how.background = size / 2 % 2 == 0 ? Colour{255, 255, 255} : Colour{200, 100, 50};
    const int fd = fileWith(data, size);
    try {
        const PreparedImage prepared = prepareImageWith(
            fd, how, [](const ThroughLibrary&, const Preparation&) { return PreparedImage{}; });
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
