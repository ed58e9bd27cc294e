#include "convert/ImageLibrary.h"

#include <gmodule.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "convert/Failure.h"

namespace zarn::convert {
namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;

// The loaders of the formats we promise, by the names libvips gives them. Anything else
// libvips could open (PDF, SVG, ImageMagick's many formats) is refused as unknown: those
// loaders read more than the file the user named, or run other programs.
constexpr std::array<std::string_view, 6> kTrustedLoaders = {
    "VipsForeignLoadPngSource",  "VipsForeignLoadJpegSource", "VipsForeignLoadNsgifSource",
    "VipsForeignLoadTiffSource", "VipsForeignLoadWebpSource", "VipsForeignLoadPpmSource",
};
constexpr std::array<std::string_view, 2> kBmpLoaders = {
    "VipsForeignLoadMagickBuffer",
    "VipsForeignLoadMagick7Buffer",
};

// libvips reads BMP only through its ImageMagick module, which is loaded when the first
// BMP comes rather than at every start (see startImageLibrary).
bool bmpReadable() {
    static const bool loaded = [] {
        GModule* module = g_module_open(ZARN_VIPS_MODULE_DIR "/vips-magick.so", G_MODULE_BIND_LAZY);
        if (module == nullptr) return false;
        g_module_make_resident(module);
        return true;
    }();
    return loaded;
}

// The library's error text is one buffer for all threads; a failure is told in our words.
void forgetLibraryError() {
    vips_error_clear();
}

[[noreturn]] void inputFailure(const std::string& reason) {
    forgetLibraryError();
    throw ConversionFailure(FailedFile::Input, reason);
}

std::string readWholeFile(int fd) {
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) inputFailure("cannot read it: " + describeErrno(errno));
        if (got == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

// The input, ready to be decoded: read through the file descriptor by one of the trusted
// loaders, or, for BMP, which libvips reads only through ImageMagick, handed over as the
// file's bytes so that no name reaches ImageMagick's own interpretation of file names.
class Input {
  public:
    explicit Input(int fd) : source_(VSource::new_from_descriptor(fd)) {
        const char* loader = vips_foreign_find_load_source(source_.get_source());
        if (loader != nullptr && std::find(kTrustedLoaders.begin(), kTrustedLoaders.end(),
                                           loader) != kTrustedLoaders.end()) {
            return;
        }
        forgetLibraryError();
        char magic[2] = {};
        if (::pread(fd, magic, 2, 0) == 2 && magic[0] == 'B' && magic[1] == 'M' && bmpReadable()) {
            bytes_ = readWholeFile(fd);
            blob_.reset(vips_blob_new(nullptr, bytes_.data(), bytes_.size()));
            const char* bufferLoader = vips_foreign_find_load_buffer(bytes_.data(), bytes_.size());
            if (bufferLoader != nullptr && std::find(kBmpLoaders.begin(), kBmpLoaders.end(),
                                                     bufferLoader) != kBmpLoaders.end()) {
                return;
            }
        }
        inputFailure("not an image format zarn-convert can read");
    }

    VImage header() const {
        auto options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
        if (blob_) return VImage::new_from_buffer(bytes_.data(), bytes_.size(), "", options);
        return VImage::new_from_source(source_, "", options);
    }

    VImage fittedInto(int width, int height) const {
        auto options = VImage::option()
                           ->set("height", height)
                           // The size is worked out already, the aspect ratio kept to the
                           // pixel: have exactly that, not a pixel less from rounding.
                           ->set("size", VIPS_SIZE_FORCE)
                           // A truncated file is an error, not a picture with a grey end.
                           // (The loader takes this only in its option string.)
                           ->set("option_string", "fail_on=truncated");
        if (blob_) return VImage::thumbnail_buffer(blob_.get(), width, options);
        return VImage::thumbnail_source(source_, width, options);
    }

  private:
    struct BlobUnref {
        void operator()(VipsBlob* blob) const { vips_area_unref(&blob->area); }
    };

    VSource source_;
    std::string bytes_;
    std::unique_ptr<VipsBlob, BlobUnref> blob_;
};

bool swapsSides(const VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 5 && orientation <= 8;
}

struct Size {
    int width = 0;
    int height = 0;
};

bool fits(Size size, long pixelLimit) {
    return static_cast<long>(size.width) * size.height <= pixelLimit && size.width <= kSideLimit &&
           size.height <= kSideLimit;
}

// The largest size of the same shape within the limit: zarn counts pixels, so a wide
// panorama that holds no more pixels than 1210 x 908 keeps its size.
Size fitted(Size size, long pixelLimit) {
    if (fits(size, pixelLimit)) return size;
    const double width = size.width;
    const double height = size.height;
    const double scale = std::min({std::sqrt(static_cast<double>(pixelLimit) / (width * height)),
                                   kSideLimit / width, kSideLimit / height});
    Size result{std::max(1, static_cast<int>(width * scale)),
                std::max(1, static_cast<int>(height * scale))};
    while (!fits(result, pixelLimit)) {
        if (result.width >= result.height) {
            --result.width;
        } else {
            --result.height;
        }
    }
    return result;
}

std::string describeLimit(bool grey) {
    return grey ? "zarn's limit of 3,307,500 pixels for grey images (2100 x 1575)"
                : "zarn's limit of 1,098,680 pixels for colour images (1210 x 908)";
}

double greyOf(const Colour& colour) {
    VImage pixel =
        VImage::black(1, 1, VImage::option()->set("bands", 3)) +
        std::vector<double>{static_cast<double>(colour.red), static_cast<double>(colour.green),
                            static_cast<double>(colour.blue)};
    pixel = pixel.cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return pixel.colourspace(VIPS_INTERPRETATION_B_W).getpoint(0, 0)[0];
}

// 8-bit samples of the path's kind with the transparency flattened: a colour image goes
// grey only after flattening, so that a coloured background counts as the user sees it.
VImage forZarn(VImage image, bool grey, const Colour& background) {
    const int colourBands = image.has_alpha() ? image.bands() - 1 : image.bands();
    const bool greyInside = colourBands < 3;
    image =
        image.colourspace(grey && greyInside ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (image.has_alpha()) {
        const std::vector<double> colour =
            grey && greyInside ? std::vector<double>{greyOf(background)}
                               : std::vector<double>{static_cast<double>(background.red),
                                                     static_cast<double>(background.green),
                                                     static_cast<double>(background.blue)};
        image = image.flatten(VImage::option()->set("background", colour));
    }
    const int bands = grey ? 1 : 3;
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    if (grey && image.bands() == 3) {
        image = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                    .colourspace(VIPS_INTERPRETATION_B_W);
    }
    if (image.bands() > bands) image = image.extract_band(0, VImage::option()->set("n", bands));
    return image.cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

void startImageLibrary(const char* programName, int threadsPerImage) {
    // At its start libvips loads every plugin module found under its home: ImageMagick,
    // PDF, HEIF, JPEG XL, OpenSlide. That takes 30 ms, as long as zarn takes for a whole
    // image, and maps code for formats we refuse. A home where no module can be
    // (nothing can be made under /dev/null) keeps them out; the user's own setting is
    // given back for zarn afterwards.
    const char* userHome = g_getenv("VIPSHOME");
    const std::optional<std::string> savedHome =
        userHome ? std::optional<std::string>(userHome) : std::nullopt;
    g_setenv("VIPSHOME", "/dev/null", TRUE);
    const int started = VIPS_INIT(programName);
    if (savedHome) {
        g_setenv("VIPSHOME", savedHome->c_str(), TRUE);
    } else {
        g_unsetenv("VIPSHOME");
    }
    if (started != 0) {
        throw std::runtime_error("cannot start the image library: " +
                                 std::string(vips_error_buffer()));
    }
    // The library warns on standard error about every damaged row it meets; the user gets
    // one line per failed file from us instead.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Every image is read once: a cache would only hold memory.
    vips_cache_set_max(0);
    if (threadsPerImage > 0) vips_concurrency_set(threadsPerImage);
}

void stopImageLibrary() {
    vips_shutdown();
}

Pixels prepareImage(int fd, const Preparation& how) {
    const bool grey = isGrey(how.palette);
    const long limit = grey ? kGreyPixelLimit : kColourPixelLimit;
    try {
        const Input input(fd);
        Size size;
        try {
            const VImage header = input.header();
            size = {header.width(), header.height()};
            if (swapsSides(header)) std::swap(size.width, size.height);
        } catch (const VError&) {
            inputFailure("corrupt or truncated image");
        }
        const Size target = fitted(size, limit);
        if (!how.scale && (target.width != size.width || target.height != size.height)) {
            inputFailure("the image is " + std::to_string(size.width) + " x " +
                         std::to_string(size.height) + " pixels, more than " + describeLimit(grey) +
                         "; leave out --no-scale to scale it down");
        }
        Pixels pixels;
        try {
            const VImage image =
                forZarn(input.fittedInto(target.width, target.height), grey, how.background);
            pixels.width = image.width();
            pixels.height = image.height();
            pixels.bands = image.bands();
            std::size_t length = 0;
            std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&length),
                                                            &g_free);
            if (!fits({pixels.width, pixels.height}, limit) || length != pixels.sampleCount()) {
                inputFailure("the image library gave a picture of an unexpected size");
            }
            const auto* first = static_cast<const unsigned char*>(memory.get());
            pixels.samples.assign(first, first + length);
        } catch (const VError&) {
            inputFailure("corrupt or truncated image");
        }
        return pixels;
    } catch (const VError&) {
        inputFailure("corrupt or truncated image");
    }
}

}  // namespace zarn::convert
