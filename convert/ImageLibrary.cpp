#include "convert/ImageLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "convert/Failure.h"
#include "convert/decode/Bmp.h"
#include "convert/decode/Direct.h"
#include "convert/decode/Gif.h"
#include "convert/decode/Pnm.h"
#include "convert/decode/Probe.h"
#include "convert/vips/SheetModule.h"
#include "convert/vips/VipsModule.h"

namespace zarn::convert {
namespace {

[[noreturn]] void inputFailure(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, reason);
}

const char* nameOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Webp:
            return "WebP";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Pnm:
            return "netpbm";
    }
    return "";
}

std::atomic<int> threadsPerImage{0};

// libvips, in its module: loaded on the first image that needs it, once for all threads.
struct ImageLibrary {
    ZarnVipsPrepare prepare = nullptr;
    ZarnVipsStop stop = nullptr;
    ZarnVipsSheet sheet = nullptr;
    std::string fault;  // why it could not be loaded
};

std::string folderOfProgram() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

std::once_flag libraryLoaded;
ImageLibrary library;

void loadLibrary() {
    const std::string folder = folderOfProgram();
    void* module = nullptr;
    for (const std::string& candidate :
         {folder + "/" + kImageLibraryModule,
          folder + "/" + ZARN_MODULE_FROM_PROGRAM + "/" + kImageLibraryModule}) {
        module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) break;
    }
    if (module == nullptr) {
        library.fault = std::string("cannot load the image library: ") + ::dlerror();
        return;
    }
    auto start = reinterpret_cast<ZarnVipsStart>(::dlsym(module, "zarn_vips_start"));
    library.prepare = reinterpret_cast<ZarnVipsPrepare>(::dlsym(module, "zarn_vips_prepare"));
    library.stop = reinterpret_cast<ZarnVipsStop>(::dlsym(module, "zarn_vips_stop"));
    library.sheet = reinterpret_cast<ZarnVipsSheet>(::dlsym(module, "zarn_vips_sheet"));
    char reason[512] = "the image library module is incomplete";
    if (start == nullptr || library.prepare == nullptr || library.stop == nullptr ||
        library.sheet == nullptr || start(threadsPerImage.load(), reason, sizeof reason) != 0) {
        library.prepare = nullptr;
        library.stop = nullptr;
        library.sheet = nullptr;
        library.fault = reason;
    }
}

}  // namespace

ZarnVipsRequest libraryRequest(const ThroughLibrary& input, const Preparation& how,
                               std::vector<unsigned char>& samples) {
    ZarnVipsRequest request{};
    request.fd = input.fd;
    request.wholeFile = input.wholeFile ? 1 : 0;
    if (input.decoded != nullptr) {
        request.samples = input.decoded->samples;
        request.width = input.decoded->width;
        request.height = input.decoded->height;
        request.bands = input.decoded->bands;
        request.sampleBytes = input.decoded->sampleBytes;
    }
    request.grey = isGrey(how.palette) ? 1 : 0;
    request.scale = how.scale ? 1 : 0;
    request.fullSize = how.fullSize ? 1 : 0;
    request.background[0] = how.background.red;
    request.background[1] = how.background.green;
    request.background[2] = how.background.blue;
    request.allocate = [](void* context, size_t length) -> void* {
        auto* samples = static_cast<std::vector<unsigned char>*>(context);
        samples->resize(length);
        return samples->data();
    };
    request.context = &samples;
    return request;
}

namespace {

PreparedImage prepareThroughLibrary(const ThroughLibrary& input, const Preparation& how) {
    std::call_once(libraryLoaded, loadLibrary);
    if (library.prepare == nullptr) inputFailure(library.fault);
    PreparedImage prepared;
    const ZarnVipsRequest request = libraryRequest(input, how, prepared.pixels.samples);
    ZarnVipsResult result{};
    library.prepare(&request, &result);
    if (result.ok == 0) inputFailure(result.reason);
    prepared.pixels.width = result.width;
    prepared.pixels.height = result.height;
    prepared.pixels.bands = result.bands;
    prepared.sourceWidth = result.sourceWidth;
    prepared.sourceHeight = result.sourceHeight;
    prepared.scaled = result.width != result.sourceWidth || result.height != result.sourceHeight;
    return prepared;
}

// A netpbm image: read here whenever it fits zarn as it is, or is text (libvips reads
// text samples one read at a time) or a PAM (libvips has no reader for it); raw images
// to be scaled are read by libvips row by row, their length checked already.
PreparedImage prepareNetpbm(int fd, const Preparation& how, const Shaping& shaping,
                            const LibraryPath& library) {
    const PnmHeader header = readPnmHeader(fd);
    const bool fitsZarn = fits({static_cast<long>(header.width), static_cast<long>(header.height)},
                               shaping.grey ? kGreyPixelLimit : kColourPixelLimit);
    const Colour& b = shaping.background;
    const bool plainBackground =
        b.red == b.green && b.green == b.blue && (b.red == 0 || b.red == 255);
    const bool direct = fitsZarn && header.maxval <= 255 && (!shaping.grey || header.depth <= 2) &&
                        (header.depth != 2 || !shaping.grey || plainBackground);
    if (!direct && !header.plain && header.kind != '7') {
        checkPnmLength(fd, header);
        return library({fd, false, nullptr}, how);
    }
    const PnmRaster raster = readPnmRaster(fd, header);
    if (!direct) {
        const DecodedSamples decoded{raster.bytes.data(), static_cast<int>(header.width),
                                     static_cast<int>(header.height), header.depth,
                                     raster.sampleBytes};
        return library({-1, false, &decoded}, how);
    }
    PreparedImage prepared;
    Pixels& pixels = prepared.pixels;
    pixels.width = static_cast<int>(header.width);
    pixels.height = static_cast<int>(header.height);
    pixels.bands = shaping.grey ? 1 : 3;
    pixels.samples.resize(pixels.sampleCount());
    const std::size_t rowLength =
        static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.depth);
    for (int y = 0; y < pixels.height; ++y) {
        shapeRow(raster.bytes.data() + rowLength * static_cast<std::size_t>(y), header.depth,
                 shaping, pixels, y);
    }
    prepared.sourceWidth = pixels.width;
    prepared.sourceHeight = pixels.height;
    return prepared;
}

// A BMP of the common kinds is read here, when it fits zarn as it is straight into its
// input, else whole for libvips; ImageMagick, through libvips, reads the others.
PreparedImage prepareBmp(int fd, const Preparation& how, const Shaping& shaping,
                         const LibraryPath& library) {
    const std::optional<BmpLayout> layout = readBmpLayout(fd);
    if (!layout) return library({fd, true, nullptr}, how);
    const int width = static_cast<int>(layout->width);
    const int height = static_cast<int>(layout->height);
    const std::size_t rowLength = static_cast<std::size_t>(width) * 3;
    if (!shaping.grey && fits({layout->width, layout->height}, kColourPixelLimit)) {
        PreparedImage prepared;
        Pixels& pixels = prepared.pixels;
        pixels.width = width;
        pixels.height = height;
        pixels.bands = 3;
        pixels.samples.resize(pixels.sampleCount());
        readBmpRows(fd, *layout, [&](const unsigned char* rgb, int y) {
            std::memcpy(pixels.samples.data() + rowLength * static_cast<std::size_t>(y), rgb,
                        rowLength);
        });
        prepared.sourceWidth = width;
        prepared.sourceHeight = height;
        return prepared;
    }
    std::vector<unsigned char> samples(rowLength * static_cast<std::size_t>(height));
    readBmpRows(fd, *layout, [&](const unsigned char* rgb, int y) {
        std::memcpy(samples.data() + rowLength * static_cast<std::size_t>(y), rgb, rowLength);
    });
    const DecodedSamples decoded{samples.data(), width, height, 3, 1};
    return library({-1, false, &decoded}, how);
}

// What libvips holds while it scales an image down that its loader cannot shrink as it
// reads (PNG, TIFF, raw netpbm): rows of the source for the filters, in floating point once
// transparency is premultiplied, so it grows with the width whatever the height. Measured
// at widths of 5,000 to 65,535: about 5 KiB a column, 20 KiB with transparency (assumed
// for TIFF, whose header may not say).
std::uint64_t scalingBytes(const ImageProbe& probe) {
    const auto width = static_cast<std::uint64_t>(probe.width);
    switch (probe.format) {
        case ImageFormat::Png: {
            const bool alpha =
                probe.pngColourType == 4 || probe.pngColourType == 6 || probe.transparentColour;
            return product({width, alpha ? 20U << 10 : 5U << 10});
        }
        case ImageFormat::Tiff:
            return product({width, 20U << 10});
        case ImageFormat::Pnm:
            // libvips maps a raw netpbm file whole while it scales it.
            return product(
                {width, static_cast<std::uint64_t>(probe.height), 3, probe.bitDepth > 8 ? 2U : 1U});
        default:
            return 0;  // shrunk while decoded (JPEG, WebP), or read here (GIF, BMP)
    }
}

}  // namespace

PreparedImage prepareImage(int fd, const Preparation& how) {
    return prepareImageWith(fd, how, prepareThroughLibrary);
}

PreparedImage prepareImageWith(int fd, const Preparation& how, const LibraryPath& library) {
    const ImageProbe probe = probeImage(fd);
    if (probe.width * probe.height > how.maxPixels) {
        inputFailure(overPixelLimit(probe.width, probe.height, how.maxPixels));
    }
    const bool grey = isGrey(how.palette);
    const Shaping shaping{grey, how.background};
    const Size size{static_cast<long>(probe.width), static_cast<long>(probe.height)};
    const Size target =
        how.fullSize ? size : fitted(size, grey ? kGreyPixelLimit : kColourPixelLimit);
    const bool scaled = target.width != size.width || target.height != size.height;
    if (!how.scale && scaled) inputFailure(tooLargeForZarn(size, grey));
    std::uint64_t holds =
        scaled ? std::max(probe.decodeBytes, scalingBytes(probe)) : probe.decodeBytes;
    // At its own size the picture is no longer bounded by zarn's limit: its samples count
    // too, twice, as libvips hands them over in a copy of its own.
    if (how.fullSize) {
        const std::uint64_t samples =
            product({static_cast<std::uint64_t>(size.width),
                     static_cast<std::uint64_t>(size.height), grey ? 1U : 3U});
        holds = sum(holds, product({samples, 2}));
    }
    if (holds > kDecodeBudget) {
        inputFailure("decoding this " + std::to_string(probe.width) + " x " +
                     std::to_string(probe.height) + " " + nameOf(probe.format) + " would take " +
                     grouped((holds + (1 << 20) - 1) >> 20) + " MiB of memory, more than the " +
                     std::to_string(kDecodeBudget >> 20) + " MiB zarn-convert allows itself");
    }
    PreparedImage prepared;
    const bool moreFrames =
        probe.format == ImageFormat::Gif ? checkFirstGifFrame(fd, how.maxPixels) : probe.moreFrames;
    if (probe.format == ImageFormat::Bmp) {
        prepared = prepareBmp(fd, how, shaping, library);
    } else if (probe.format == ImageFormat::Pnm) {
        prepared = prepareNetpbm(fd, how, shaping, library);
    } else if (decodesDirectly(probe, shaping)) {
        prepared.pixels = probe.format == ImageFormat::Png ? decodePngDirectly(fd, probe, shaping)
                                                           : decodeJpegDirectly(fd, probe, shaping);
        prepared.sourceWidth = prepared.pixels.width;
        prepared.sourceHeight = prepared.pixels.height;
    } else {
        prepared = library({fd, false, nullptr}, how);
    }
    prepared.moreFrames = moreFrames;
    return prepared;
}

PreparedImage greyOf(const PreparedImage& colour, const Preparation& how) {
    const DecodedSamples decoded{colour.pixels.samples.data(), colour.pixels.width,
                                 colour.pixels.height, colour.pixels.bands, 1};
    PreparedImage grey = prepareThroughLibrary({-1, false, &decoded}, how);
    grey.sourceWidth = colour.sourceWidth;
    grey.sourceHeight = colour.sourceHeight;
    grey.scaled = colour.scaled;
    grey.moreFrames = colour.moreFrames;
    return grey;
}

void setImageLibraryThreads(int threads) {
    threadsPerImage = threads;
}

void stopImageLibrary() {
    if (library.stop != nullptr) library.stop();
}

std::vector<unsigned char> drawSheetThroughLibrary(const std::vector<ZarnVipsPanel>& panels,
                                                   int& width, int& height) {
    std::call_once(libraryLoaded, loadLibrary);
    if (library.sheet == nullptr) throw ConversionFailure(FailedFile::Output, library.fault);
    std::vector<unsigned char> png;
    ZarnVipsSheetResult result{};
    result.allocate = [](void* context, size_t length) -> void* {
        auto* bytes = static_cast<std::vector<unsigned char>*>(context);
        bytes->resize(length);
        return bytes->data();
    };
    result.context = &png;
    char reason[512] = "";
    if (library.sheet(panels.data(), static_cast<int>(panels.size()), &result, reason,
                      sizeof reason) != 0) {
        throw ConversionFailure(FailedFile::Output, reason);
    }
    width = result.width;
    height = result.height;
    return png;
}

}  // namespace zarn::convert
