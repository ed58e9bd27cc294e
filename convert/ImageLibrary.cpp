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
#include "convert/decode/Colour.h"
#include "convert/decode/Direct.h"
#include "convert/decode/FileBytes.h"
#include "convert/decode/Gif.h"
#include "convert/decode/Jpeg.h"
#include "convert/decode/Png.h"
#include "convert/decode/Pnm.h"
#include "convert/decode/Tiff.h"
#include "convert/decode/Webp.h"
#include "convert/vips/SheetModule.h"
#include "convert/vips/VipsModule.h"

namespace zarn::convert {
namespace {

[[noreturn]] void inputFailure(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, reason);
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

namespace {

// The rows' side of the module's call: a failure becomes a code, its reason kept here.
int readLibraryRow(void* context, void* row) {
    auto* rows = static_cast<LibraryRows*>(context);
    try {
        rows->source->readRow(static_cast<unsigned char*>(row));
        ++rows->rowsRead;
        return 0;
    } catch (const ConversionFailure& failure) {
        rows->fault = failure.what();
    } catch (const std::bad_alloc&) {
        rows->fault = "out of memory";
    }
    return 1;
}

void convertColours(const void* context, const void* in, void* out, size_t pixels) {
    static_cast<const ColourConversion*>(context)->convert(
        static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out), pixels);
}

}  // namespace

ZarnVipsRequest libraryRequest(const ThroughLibrary& input, const Preparation& how,
                               std::vector<unsigned char>& samples) {
    ZarnVipsRequest request{};
    request.fd = input.fd;
    request.wholeFile = input.wholeFile ? 1 : 0;
    if (input.rows != nullptr) {
        const RowLayout& layout = input.rows->layout;
        input.rows->request = {layout.width,       layout.height,       layout.bands,
                               layout.sampleBytes, layout.cmyk ? 1 : 0, input.rows->orientation,
                               readLibraryRow,     input.rows};
        request.rows = &input.rows->request;
    }
    if (input.colour) {
        const RowLayout& format = input.colour->format();
        input.colourRequest = {format.cmyk         ? 4
                               : format.bands <= 2 ? 1
                                                   : 3,
                               format.sampleBytes, convertColours, input.colour.get()};
        request.colour = &input.colourRequest;
    }
    if (input.bytes) {
        request.bytes = input.bytes->data();
        request.bytesLength = input.bytes->size();
    }
    request.patches = input.patches.data();
    request.patchCount = static_cast<int>(input.patches.size());
    request.grey = isGrey(how.palette) ? 1 : 0;
    request.scale = how.scale ? 1 : 0;
    request.fullSize = how.fullSize ? 1 : 0;
    request.judgedWidth = input.judged.width;
    request.judgedHeight = input.judged.height;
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

std::string libraryFault(const ThroughLibrary& input, const char* reason) {
    return input.rows != nullptr && !input.rows->fault.empty() ? input.rows->fault : reason;
}

void finishRows(const ThroughLibrary& input) {
    LibraryRows* rows = input.rows;
    if (rows == nullptr) return;
    if (!rows->fault.empty()) inputFailure(rows->fault);
    std::vector<unsigned char> row(rows->layout.rowBytes());
    for (; rows->rowsRead < rows->layout.height; ++rows->rowsRead) {
        rows->source->readRow(row.data());
    }
}

namespace {

PreparedImage prepareThroughLibrary(const ThroughLibrary& input, const Preparation& how) {
    std::call_once(libraryLoaded, loadLibrary);
    if (library.prepare == nullptr) inputFailure(library.fault);
    PreparedImage prepared;
    const ZarnVipsRequest request = libraryRequest(input, how, prepared.pixels.samples);
    ZarnVipsResult result{};
    library.prepare(&request, &result);
    if (result.ok == 0) inputFailure(libraryFault(input, result.reason));
    finishRows(input);
    prepared.pixels.width = result.width;
    prepared.pixels.height = result.height;
    prepared.pixels.bands = result.bands;
    prepared.sourceWidth = result.sourceWidth;
    prepared.sourceHeight = result.sourceHeight;
    prepared.scaled = result.width != result.sourceWidth || result.height != result.sourceHeight;
    return prepared;
}

// The decision on the picture's profile, made once for all its preparations.
ProfileDecision profileDecision(const std::vector<unsigned char>& profile, const RowLayout& format,
                                std::uint64_t holds, const Preparation& how) {
    ProfileMemo alone;
    ProfileMemo& memo = how.profiles != nullptr ? *how.profiles : alone;
    // lcms2 reads the profile within what the budget leaves.
    return memo.decide(profile, format, how.decodeBudget - std::min(holds, how.decodeBudget));
}

// What the decoding library reports settles it, before any pixel is decoded: the pixel
// limit, zarn's own limit under --no-scale, then the memory budget, with what libvips holds
// to scale the picture down when it must (`scaling`). `size` is the picture as shown.
struct Verdict {
    bool scaled = false;
    std::uint64_t holds = 0;  // what decoding and scaling are judged to hold
};

Verdict judge(ImageFormat format, Size size, std::uint64_t decoding, std::uint64_t scaling,
              const Preparation& how) {
    if (size.width * size.height > how.maxPixels) {
        inputFailure(overPixelLimit(size.width, size.height, how.maxPixels));
    }
    const bool grey = isGrey(how.palette);
    Verdict verdict;
    verdict.scaled = !how.fullSize && !fits(size, grey ? kGreyPixelLimit : kColourPixelLimit);
    if (verdict.scaled && !how.scale) inputFailure(tooLargeForZarn(size, grey));
    verdict.holds = verdict.scaled ? sum(decoding, scaling) : decoding;
    // At its own size the picture is no longer bounded by zarn's limit: its samples count
    // too, twice, as libvips hands them over in a copy of its own.
    if (how.fullSize && !fits(size, grey ? kGreyPixelLimit : kColourPixelLimit)) {
        const std::uint64_t samples =
            product({static_cast<std::uint64_t>(size.width),
                     static_cast<std::uint64_t>(size.height), grey ? 1U : 3U});
        verdict.holds = sum(verdict.holds, product({samples, 2}));
    }
    if (verdict.holds > how.decodeBudget) {
        inputFailure(overDecodeBudget(size, nameOf(format), verdict.holds, how.decodeBudget));
    }
    return verdict;
}

// What libvips holds while it scales a picture down: rows of the source for the filters,
// in floating point once transparency is premultiplied, so it grows with the width whatever
// the height. Measured at widths of 5,000 to 65,535: about 5 KiB a column, 20 KiB with
// transparency.
std::uint64_t scalingBytes(std::uint64_t width, bool alpha) {
    return product({width, alpha ? 20U << 10 : 5U << 10});
}

// The size as shown, after an Exif orientation that turns the picture a quarter.
Size shown(Size size, int orientation) {
    return orientation >= 5 ? Size{size.height, size.width} : size;
}

PreparedImage fromShapedRows(RowSource& source, RowSource& rows, const RowLayout& layout,
                             const RowLayout& shape, int orientation, bool scaled,
                             const ColourConversion* conversion, const Preparation& how,
                             const LibraryPath& library) {
    const Shaping shaping{isGrey(how.palette), how.background};
    if (!scaled && orientation == 1 && shapesDirectly(shape, shaping)) {
        PreparedImage prepared;
        if (conversion != nullptr) {
            // Decoded whole, and converted on two threads, in place when the converted rows
            // take as many bytes (RGB to RGB).
            const auto height = static_cast<std::size_t>(layout.height);
            std::vector<unsigned char> decoded(layout.rowBytes() * height);
            std::vector<unsigned char> separate;
            if (shape.rowBytes() != layout.rowBytes()) separate.resize(shape.rowBytes() * height);
            std::vector<unsigned char>& samples = separate.empty() ? decoded : separate;
            conversion->convertWhileReading(source, layout, decoded.data(), samples.data());
            MemoryRows whole(samples, shape.rowBytes());
            prepared.pixels = shapeRows(whole, shape, shaping);
        } else {
            prepared.pixels = shapeRows(rows, shape, shaping);
        }
        prepared.sourceWidth = shape.width;
        prepared.sourceHeight = shape.height;
        return prepared;
    }
    LibraryRows through{shape, orientation, &rows, {}, {}};
    return library(ThroughLibrary(&through), how);
}

// Rows decoded here (PNG, JPEG): their colours made sRGB's, then shaped into zarn's input
// here when that gives exactly what libvips would, else handed to libvips to scale, turn
// or make grey.
PreparedImage fromRows(RowSource& source, const RowLayout& layout, int orientation,
                       const std::vector<unsigned char>& profile, const Verdict& verdict,
                       const Preparation& how, const LibraryPath& library) {
    const bool scaled = verdict.scaled;
    const ProfileDecision decision = profileDecision(profile, layout, verdict.holds, how);
    const ColourConversion* conversion = decision.conversion.get();
    std::optional<ConvertedRows> converted;
    RowSource* rows = &source;
    RowLayout shape = layout;
    if (conversion != nullptr) {
        rows = &converted.emplace(source, layout, *conversion);
        shape = conversion->converted(layout);
    }
    PreparedImage prepared =
        fromShapedRows(source, *rows, layout, shape, orientation, scaled, conversion, how, library);
    prepared.profileSetAside = decision.setAside;
    return prepared;
}
PreparedImage preparePng(int fd, const Preparation& how, const LibraryPath& library) {
    PngReader png(fd);
    const RowLayout& layout = png.layout();
    const Verdict verdict =
        judge(ImageFormat::Png, shown({layout.width, layout.height}, png.orientation()),
              // libpng's copy of the profile and the reader's.
              sum(png.decodeBytes(), product({png.profile().size(), 2})),
              scalingBytes(layout.width, layout.alpha()), how);
    PreparedImage prepared =
        fromRows(png, layout, png.orientation(), png.profile(), verdict, how, library);
    if (png.profileLeft() == PngProfileLeft::TooLarge) {
        prepared.profileSetAside = profileTooLarge().setAside;
    } else if (png.profileLeft() == PngProfileLeft::Damaged) {
        prepared.profileSetAside = "it is damaged";
    }
    return prepared;
}

PreparedImage prepareJpeg(int fd, const Preparation& how, const LibraryPath& library) {
    JpegReader jpeg(fd, how.decodeBudget);
    const Size stored{jpeg.width(), jpeg.height()};
    const int orientation = jpeg.orientation();
    const Size size = shown(stored, orientation);
    // libjpeg shrinks while it decodes, by as much as libvips's loader would.
    const int shrink = jpegShrink(
        stored, shown(fitted(size, isGrey(how.palette) ? kGreyPixelLimit : kColourPixelLimit),
                      orientation));
    // The profile put together from its markers, which decodeBytes counts already.
    const Verdict verdict = judge(
        ImageFormat::Jpeg, size, sum(jpeg.decodeBytes(), jpeg.profile().size()),
        scalingBytes(static_cast<std::uint64_t>(stored.width) / static_cast<std::uint64_t>(shrink),
                     false),
        how);
    jpeg.start(verdict.scaled ? shrink : 1, how.decodeBudget);
    return fromRows(jpeg, jpeg.layout(), orientation, jpeg.profile(), verdict, how, library);
}

// giflib and libvips keep a little of every frame of an animation.
constexpr std::uint64_t kBytesPerGifFrame = 1U << 10;

PreparedImage prepareGif(int fd, const Preparation& how, const LibraryPath& library) {
    GifReader gif(fd);
    const Size size{static_cast<long>(gif.width()), static_cast<long>(gif.height())};
    // The whole file, and two pictures of four bytes a pixel: libvips's decoder's, and its own.
    const std::uint64_t decoding =
        sum(fileSize(fd), product({static_cast<std::uint64_t>(size.width),
                                   static_cast<std::uint64_t>(size.height), 8}));
    const Verdict verdict = judge(ImageFormat::Gif, size, decoding,
                                  scalingBytes(static_cast<std::uint64_t>(size.width), true), how);
    const bool moreFrames = gif.readThrough((how.decodeBudget - verdict.holds) / kBytesPerGifFrame);
    PreparedImage prepared = library(ThroughLibrary(fd, size), how);
    prepared.moreFrames = moreFrames;
    return prepared;
}

// What goes to libvips of a file it decodes (TIFF, WebP) with a profile: the conversion,
// decided here as for the pictures decoded here, or the patches that keep a profile too
// large to read from libvips's loader. Returns why the profile is set aside, if it is.
std::string takeProfile(ThroughLibrary& input, const EmbeddedProfile& profile, std::uint64_t holds,
                        const Preparation& how) {
    for (const auto& [offset, byte] : profile.patches) {
        input.patches.push_back({static_cast<long>(offset), byte});
    }
    ProfileDecision decision;
    if (profile.tooLarge > 0) {
        ProfileMemo alone;
        ProfileMemo& memo = how.profiles != nullptr ? *how.profiles : alone;
        decision = memo.keep(profileTooLarge());
    } else if (!profile.bytes.empty()) {
        decision = profileDecision(profile.bytes, profile.format, holds, how);
    }
    input.colour = decision.conversion;
    return decision.setAside;
}

PreparedImage prepareTiff(int fd, const Preparation& how, const LibraryPath& library) {
    const TiffReport tiff = readTiff(fd, how.decodeBudget);
    const Size size{static_cast<long>(tiff.width), static_cast<long>(tiff.height)};
    // The profile as read here, libtiff's copy of it in libvips, and libvips's own.
    const Verdict verdict = judge(
        ImageFormat::Tiff, size, sum(tiff.decodeBytes, product({tiff.profile.bytes.size(), 3})),
        scalingBytes(static_cast<std::uint64_t>(tiff.width), tiff.alpha), how);
    if (tiff.cutShort) inputFailure("corrupt or truncated image");
    ThroughLibrary input(fd, size);
    const std::string setAside = takeProfile(input, tiff.profile, verdict.holds, how);
    PreparedImage prepared = library(input, how);
    prepared.moreFrames = tiff.moreFrames;
    prepared.profileSetAside = setAside;
    return prepared;
}

PreparedImage prepareWebp(int fd, const Preparation& how, const LibraryPath& library) {
    const WebpReport webp = readWebp(fd, how.decodeBudget);
    // libwebp scales while it decodes: its rows are counted in decodeBytes. The profile is
    // copied here, and by libvips.
    const Size size{static_cast<long>(webp.width), static_cast<long>(webp.height)};
    const std::uint64_t profile = webp.profile.bytes.size();
    const Verdict verdict =
        judge(ImageFormat::Webp, size, sum(webp.decodeBytes, product({profile, 2})), 0, how);
    ThroughLibrary input(fd, size);
    input.bytes = webp.withoutProfile;
    const std::string setAside = takeProfile(input, webp.profile, verdict.holds, how);
    PreparedImage prepared = library(input, how);
    prepared.moreFrames = webp.moreFrames;
    prepared.profileSetAside = setAside;
    return prepared;
}

// A netpbm image: read here whenever it fits zarn as it is, or is text (libvips reads
// text samples one read at a time) or a PAM (libvips has no reader for it); raw images
// to be scaled are read by libvips, which maps the file whole, their length checked first.
PreparedImage prepareNetpbm(int fd, const Preparation& how, const LibraryPath& library) {
    const PnmHeader header = readPnmHeader(fd);
    const auto width = static_cast<std::uint64_t>(header.width);
    const bool raw = !header.plain && header.kind != '7';
    const std::uint64_t mapped = raw ? product({width, static_cast<std::uint64_t>(header.height), 3,
                                                header.maxval > 255 ? 2U : 1U})
                                     : 0;
    const Size size{static_cast<long>(header.width), static_cast<long>(header.height)};
    const Verdict verdict = judge(ImageFormat::Pnm, size, pnmDecodeBytes(header),
                                  sum(mapped, scalingBytes(width, header.depth % 2 == 0)), how);
    if (verdict.scaled && raw) {
        checkPnmLength(fd, header);
        return library(ThroughLibrary(fd, size), how);
    }
    const PnmRaster raster = readPnmRaster(fd, header);
    const RowLayout layout{static_cast<int>(header.width), static_cast<int>(header.height),
                           header.depth, raster.sampleBytes, false};
    MemoryRows rows(raster.bytes, layout.rowBytes());
    return fromRows(rows, layout, 1, {}, verdict, how, library);
}

// A BMP of the common kinds is read here, when it fits zarn as it is straight into its
// input, else whole for libvips; ImageMagick, through libvips, reads the others, handed
// the file whole.
PreparedImage prepareBmp(int fd, const Preparation& how, const LibraryPath& library) {
    const BmpSize bmp = readBmpSize(fd);
    const std::optional<BmpLayout> layout = readBmpLayout(fd);
    const std::uint64_t pixels =
        product({static_cast<std::uint64_t>(bmp.width), static_cast<std::uint64_t>(bmp.height)});
    // Read here: the picture whole for libvips. Else the file in memory twice, and
    // ImageMagick's and libvips's copies of the picture.
    const std::uint64_t decoding =
        layout ? product({pixels, 3}) : sum(product({2, fileSize(fd)}), product({pixels, 12}));
    const Size size{static_cast<long>(bmp.width), static_cast<long>(bmp.height)};
    const Verdict verdict = judge(ImageFormat::Bmp, size, decoding,
                                  scalingBytes(static_cast<std::uint64_t>(bmp.width), false), how);
    if (!layout) return library(ThroughLibrary(fd, size, true), how);
    const RowLayout rows{static_cast<int>(layout->width), static_cast<int>(layout->height), 3, 1,
                         false};
    std::vector<unsigned char> samples(rows.rowBytes() * static_cast<std::size_t>(rows.height));
    readBmpRows(fd, *layout, [&](const unsigned char* rgb, int y) {
        std::memcpy(samples.data() + rows.rowBytes() * static_cast<std::size_t>(y), rgb,
                    rows.rowBytes());
    });
    MemoryRows memory(samples, rows.rowBytes());
    return fromRows(memory, rows, 1, {}, verdict, how, library);
}

}  // namespace

PreparedImage prepareImage(int fd, const Preparation& how) {
    return prepareImageWith(fd, how, prepareThroughLibrary);
}

PreparedImage prepareImageWith(int fd, const Preparation& how, const LibraryPath& library) {
    switch (recogniseFormat(fd)) {
        case ImageFormat::Png:
            return preparePng(fd, how, library);
        case ImageFormat::Jpeg:
            return prepareJpeg(fd, how, library);
        case ImageFormat::Gif:
            return prepareGif(fd, how, library);
        case ImageFormat::Tiff:
            return prepareTiff(fd, how, library);
        case ImageFormat::Webp:
            return prepareWebp(fd, how, library);
        case ImageFormat::Bmp:
            return prepareBmp(fd, how, library);
        case ImageFormat::Pnm:
            return prepareNetpbm(fd, how, library);
    }
    inputFailure("not an image format zarn-convert can read");
}

PreparedImage greyOf(const PreparedImage& colour, const Preparation& how) {
    const Pixels& pixels = colour.pixels;
    const RowLayout layout{pixels.width, pixels.height, pixels.bands, 1, false};
    MemoryRows rows(pixels.samples, layout.rowBytes());
    LibraryRows through{layout, 1, &rows, {}, {}};
    PreparedImage grey = prepareThroughLibrary(ThroughLibrary(&through), how);
    grey.sourceWidth = colour.sourceWidth;
    grey.sourceHeight = colour.sourceHeight;
    grey.scaled = colour.scaled;
    grey.moreFrames = colour.moreFrames;
    grey.profileSetAside = colour.profileSetAside;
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
