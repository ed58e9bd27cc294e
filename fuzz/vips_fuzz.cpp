// zarn-convert's whole decoding path on an arbitrary file, libvips's part included and run
// in this process: the files that libvips decodes itself (GIF, TIFF, WebP, BMP through
// ImageMagick, raw netpbm to be scaled) once judged here, and the rows decoded here that
// libvips scales, turns or makes grey. A result must be zarn's input of a size within
// zarn's limit; nothing may crash, hang or take more memory than the budget allowed.
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/vips/VipsModule.h"
#include "fuzz/MemoryFile.h"

namespace {

using namespace zarn::convert;

PreparedImage throughLibvips(const ThroughLibrary& input, const Preparation& how) {
    // libvips keeps types, caches and threads for the whole process: not leaks of a run.
    const __lsan::ScopedDisabler libraryState;
    PreparedImage prepared;
    const ZarnVipsRequest request = libraryRequest(input, how, prepared.pixels.samples);
    ZarnVipsResult result{};
    zarn_vips_prepare(&request, &result);
    if (result.ok == 0)
        throw ConversionFailure(FailedFile::Input, libraryFault(input, result.reason));
    finishRows(input);
    prepared.pixels.width = result.width;
    prepared.pixels.height = result.height;
    prepared.pixels.bands = result.bands;
    return prepared;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const __lsan::ScopedDisabler libraryState;
    char reason[512];
    if (zarn_vips_start(1, reason, sizeof reason) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length picks the palette's kind, the background and the budget, so that every
    // seed is a plain image file.
    Preparation how;
    how.palette = size % 2 == 0 ? Palette::Eight : Palette::BlackWhite;
    how.background = size / 2 % 2 == 0 ? Colour{255, 255, 255} : Colour{200, 100, 50};
    how.decodeBudget = size / 4 % 2 == 0 ? kDefaultDecodeBudget : 16ULL << 20;
    const int fd = fuzzFileWith("vips_fuzz", data, size);
    try {
        const Pixels pixels = prepareImageWith(fd, how, throughLibvips).pixels;
        const long limit = isGrey(how.palette) ? kGreyPixelLimit : kColourPixelLimit;
        if (pixels.samples.size() != pixels.sampleCount() ||
            pixels.bands != (isGrey(how.palette) ? 1 : 3) ||
            !fits({pixels.width, pixels.height}, limit)) {
            std::abort();
        }
    } catch (const ConversionFailure& failure) {
        if (failure.file() != FailedFile::Input) std::abort();
    }
    return 0;
}
