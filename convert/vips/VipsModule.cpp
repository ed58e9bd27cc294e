#include "convert/vips/VipsModule.h"

#include <gmodule.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vips/vips8>

#include "convert/decode/Fitting.h"

namespace zarn::convert {
namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;

// Why the input cannot be converted, in our words: the library's error text is one
// buffer for all threads.
struct InputFault {
    std::string reason;
};

[[noreturn]] void inputFailure(const std::string& reason) {
    vips_error_clear();
    throw InputFault{reason};
}

// The loaders of the formats zarn-convert has libvips decode (PNG and JPEG it decodes
// itself); whatever else libvips could open (PDF, SVG, ImageMagick's many formats) is
// refused: those loaders read more than the file the user named, or run other programs.
// The format was recognised from its first bytes already; this is the second lock.
constexpr std::array<std::string_view, 4> kTrustedLoaders = {
    "VipsForeignLoadNsgifSource",
    "VipsForeignLoadTiffSource",
    "VipsForeignLoadWebpSource",
    "VipsForeignLoadPpmSource",
};
constexpr std::array<std::string_view, 1> kBufferLoaders = {"VipsForeignLoadWebpBuffer"};
constexpr std::array<std::string_view, 2> kBmpLoaders = {
    "VipsForeignLoadMagickBuffer",
    "VipsForeignLoadMagick7Buffer",
};

// libvips reads BMP only through its ImageMagick module, which is loaded when the first
// BMP comes rather than at every start.
bool bmpReadable() {
    static const bool loaded = [] {
        GModule* module = g_module_open(ZARN_VIPS_MODULE_DIR "/vips-magick.so", G_MODULE_BIND_LAZY);
        if (module == nullptr) return false;
        g_module_make_resident(module);
        return true;
    }();
    return loaded;
}

std::string readWholeFile(int fd) {
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) inputFailure(std::string("cannot read it: ") + std::strerror(errno));
        if (got == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(got));
    }
}

VipsBandFormat formatOfSamples(int sampleBytes) {
    return sampleBytes == 1   ? VIPS_FORMAT_UCHAR
           : sampleBytes == 2 ? VIPS_FORMAT_USHORT
                              : VIPS_FORMAT_UINT;
}

// Rows decoded by zarn-convert on their way into the pipeline, in order, as one of
// libvips's own loaders hands over what it decodes.
struct RowFeed {
    const ZarnVipsRows* rows = nullptr;
    int next = 0;  // the row the pipeline asks for next
};

int generateRows(VipsRegion* region, void*, void* feedPointer, void*, gboolean*) {
    auto* feed = static_cast<RowFeed*>(feedPointer);
    const VipsRect& wanted = region->valid;
    if (wanted.left != 0 || wanted.width != feed->rows->width) {
        vips_error("zarn", "%s", "rows asked for in part");
        return -1;
    }
    for (int y = wanted.top; y < wanted.top + wanted.height; ++y) {
        if (y != feed->next ||
            feed->rows->readRow(feed->rows->context, VIPS_REGION_ADDR(region, 0, y)) != 0) {
            vips_error("zarn", "%s", "the rows cannot be read");
            return -1;
        }
        ++feed->next;
    }
    return 0;
}

VImage imageOfRows(RowFeed& feed) {
    const ZarnVipsRows& rows = *feed.rows;
    const bool wide = rows.sampleBytes == 2;
    const VipsInterpretation interpretation =
        rows.cmyk != 0    ? VIPS_INTERPRETATION_CMYK
        : rows.bands >= 3 ? (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                          : (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    VipsImage* image = vips_image_new();
    vips_image_init_fields(image, rows.width, rows.height, rows.bands,
                           formatOfSamples(rows.sampleBytes), VIPS_CODING_NONE, interpretation, 1.0,
                           1.0);
    if (rows.orientation > 1) vips_image_set_int(image, VIPS_META_ORIENTATION, rows.orientation);
    VipsImage* sequential = nullptr;
    const bool made =
        vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) == 0 &&
        vips_image_generate(image, nullptr, generateRows, nullptr, &feed, nullptr) == 0 &&
        vips_sequential(image, &sequential, "tile_height", 16, nullptr) == 0;
    g_object_unref(image);
    if (!made) throw VError();
    return VImage(sequential);
}

// The file as libvips's loader is to read it: its bytes, with the patches over them.
struct PatchedFile {
    int fd = -1;
    const ZarnVipsPatch* patches = nullptr;
    int count = 0;
    gint64 position = 0;
};

gint64 readPatched(VipsSourceCustom*, void* buffer, gint64 length, PatchedFile* file) {
    ssize_t got = 0;
    do {
        got = ::pread(file->fd, buffer, static_cast<std::size_t>(length), file->position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < file->count; ++i) {
        const gint64 at = file->patches[i].offset - file->position;
        if (at >= 0 && at < got) bytes[at] = file->patches[i].byte;
    }
    file->position += got;
    return got;
}

gint64 seekPatched(VipsSourceCustom*, gint64 offset, int whence, PatchedFile* file) {
    gint64 base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) {
        const off_t end = ::lseek(file->fd, 0, SEEK_END);
        if (end < 0) return -1;
        base = end;
    }
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

VSource patchedSource(PatchedFile& file) {
    VipsSourceCustom* custom = vips_source_custom_new();
    g_signal_connect(custom, "read", G_CALLBACK(readPatched), &file);
    g_signal_connect(custom, "seek", G_CALLBACK(seekPatched), &file);
    return VSource(VIPS_SOURCE(custom));
}

// The input as libvips sees it: rows decoded by zarn-convert; the file, read through its
// descriptor by one of the trusted loaders (patched where zarn-convert asks); or, for BMP,
// the file's bytes, so that no name reaches ImageMagick's own interpretation of file names.
class Input {
  public:
    explicit Input(const ZarnVipsRequest& request) {
        if (request.rows != nullptr) {
            feed_.rows = request.rows;
            rows_ = imageOfRows(feed_);
            return;
        }
        if (request.bytes != nullptr) {
            data_ = request.bytes;
            length_ = request.bytesLength;
            blob_.reset(vips_blob_new(nullptr, data_, length_));
            const char* loader = vips_foreign_find_load_buffer(data_, length_);
            if (loader != nullptr && std::find(kBufferLoaders.begin(), kBufferLoaders.end(),
                                               loader) != kBufferLoaders.end()) {
                return;
            }
            inputFailure("not an image format zarn-convert can read");
        }
        if (request.patchCount > 0) {
            patched_ = std::make_unique<PatchedFile>();
            *patched_ = {request.fd, request.patches, request.patchCount, 0};
            source_ = patchedSource(*patched_);
        } else {
            source_ = VSource::new_from_descriptor(request.fd);
        }
        if (request.wholeFile != 0) {
            if (!bmpReadable()) inputFailure("not an image format zarn-convert can read");
            bytes_ = readWholeFile(request.fd);
            data_ = bytes_.data();
            length_ = bytes_.size();
            blob_.reset(vips_blob_new(nullptr, data_, length_));
            const char* loader = vips_foreign_find_load_buffer(data_, length_);
            if (loader != nullptr &&
                std::find(kBmpLoaders.begin(), kBmpLoaders.end(), loader) != kBmpLoaders.end()) {
                return;
            }
        } else {
            const char* loader = vips_foreign_find_load_source(source_->get_source());
            if (loader != nullptr && std::find(kTrustedLoaders.begin(), kTrustedLoaders.end(),
                                               loader) != kTrustedLoaders.end()) {
                return;
            }
        }
        inputFailure("not an image format zarn-convert can read");
    }

    VImage header() const {
        if (feed_.rows != nullptr) return rows_;
        auto options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
        if (blob_) return VImage::new_from_buffer(data_, length_, "", options);
        return VImage::new_from_source(*source_, "", options);
    }

    // The whole picture, read in order, without the profile it embeds (libvips's loader
    // would otherwise convert CMYK with it while scaling).
    VImage withoutProfile() const {
        auto options = VImage::option()
                           ->set("access", VIPS_ACCESS_SEQUENTIAL)
                           ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        VImage image = feed_.rows != nullptr ? rows_
                       : blob_               ? VImage::new_from_buffer(data_, length_, "", options)
                                             : VImage::new_from_source(*source_, "", options);
        image = image.copy();
        image.remove(VIPS_META_ICC_NAME);
        return image;
    }

    VImage fittedInto(int width, int height) const {
        auto options = VImage::option()
                           ->set("height", height)
                           // The size is worked out already, the aspect ratio kept to the
                           // pixel: have exactly that, not a pixel less from rounding.
                           ->set("size", VIPS_SIZE_FORCE);
        if (feed_.rows != nullptr) return rows_.thumbnail_image(width, options);
        // A truncated file is an error, not a picture with a grey end. (The loader
        // takes this only in its option string.)
        options->set("option_string", "fail_on=truncated");
        if (blob_) return VImage::thumbnail_buffer(blob_.get(), width, options);
        return VImage::thumbnail_source(*source_, width, options);
    }

  private:
    struct BlobUnref {
        void operator()(VipsBlob* blob) const { vips_area_unref(&blob->area); }
    };

    RowFeed feed_;
    VImage rows_;
    std::unique_ptr<PatchedFile> patched_;
    std::optional<VSource> source_;
    std::string bytes_;           // the file read here
    const void* data_ = nullptr;  // the bytes read as the file: bytes_, or the request's
    std::size_t length_ = 0;
    std::unique_ptr<VipsBlob, BlobUnref> blob_;
};

bool swapsSides(const VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
    const int orientation = image.get_int(VIPS_META_ORIENTATION);
    return orientation >= 5 && orientation <= 8;
}

double greyOf(const int colour[3]) {
    VImage pixel =
        VImage::black(1, 1, VImage::option()->set("bands", 3)) +
        std::vector<double>{static_cast<double>(colour[0]), static_cast<double>(colour[1]),
                            static_cast<double>(colour[2])};
    pixel = pixel.cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return pixel.colourspace(VIPS_INTERPRETATION_B_W).getpoint(0, 0)[0];
}

int generateColours(VipsRegion* out, void* sequence, void*, void* colourPointer, gboolean*) {
    auto* in = static_cast<VipsRegion*>(sequence);
    const auto* colour = static_cast<const ZarnVipsColour*>(colourPointer);
    const VipsRect& wanted = out->valid;
    if (vips_region_prepare(in, &wanted) != 0) return -1;
    for (int y = wanted.top; y < wanted.top + wanted.height; ++y) {
        colour->convert(colour->context, VIPS_REGION_ADDR(in, wanted.left, y),
                        VIPS_REGION_ADDR(out, wanted.left, y),
                        static_cast<std::size_t>(wanted.width));
    }
    return 0;
}

// The colours made sRGB's by zarn-convert's conversion, the one its own decoders use;
// bands past the colours (alpha) pass by as they are.
VImage inSrgb(VImage image, const ZarnVipsColour& colour) {
    const VipsBandFormat format = formatOfSamples(colour.sampleBytes);
    if (image.bands() < colour.bands || image.format() != format) {
        inputFailure("the image library gave a picture of an unexpected kind");
    }
    VImage colours = image.extract_band(0, VImage::option()->set("n", colour.bands));
    VipsImage* in = colours.get_image();
    VipsImage* out = vips_image_new();
    VImage converted(out);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0) throw VError();
    out->Bands = 3;
    out->Type = colour.sampleBytes == 2 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    vips_image_remove(out, VIPS_META_ICC_NAME);
    if (vips_image_generate(out, vips_start_one, generateColours, vips_stop_one, in,
                            const_cast<ZarnVipsColour*>(&colour)) != 0) {
        throw VError();
    }
    // The converted image reads the colours' as long as it lives.
    g_object_ref(in);
    vips_object_local(out, in);
    if (image.bands() == colour.bands) return converted;
    return converted.bandjoin(
        image.extract_band(colour.bands, VImage::option()->set("n", image.bands() - colour.bands)));
}

// 8-bit samples of the path's kind with the transparency flattened: a colour image goes
// grey only after flattening, so that a coloured background counts as the user sees it.
VImage forZarn(VImage image, bool grey, const int background[3]) {
    const int colourBands = image.has_alpha() ? image.bands() - 1 : image.bands();
    const bool greyInside = colourBands < 3;
    image =
        image.colourspace(grey && greyInside ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (image.has_alpha()) {
        const std::vector<double> colour =
            grey && greyInside ? std::vector<double>{greyOf(background)}
                               : std::vector<double>{static_cast<double>(background[0]),
                                                     static_cast<double>(background[1]),
                                                     static_cast<double>(background[2])};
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

void prepare(const ZarnVipsRequest& request, ZarnVipsResult& result) {
    const bool grey = request.grey != 0;
    const long limit = grey ? kGreyPixelLimit : kColourPixelLimit;
    try {
        const Input input(request);
        Size size;
        bool cmykSource = false;
        bool embedsProfile = false;
        try {
            const VImage header = input.header();
            size = {header.width(), header.height()};
            if (swapsSides(header)) std::swap(size.width, size.height);
            cmykSource = header.interpretation() == VIPS_INTERPRETATION_CMYK;
            embedsProfile = header.get_typeof(VIPS_META_ICC_NAME) != 0;
        } catch (const VError&) {
            inputFailure("corrupt or truncated image");
        }
        // The memory was judged from the file by another reading (giflib, libtiff, libwebp,
        // the BMP and netpbm headers): a loader that finds a larger picture in it, turned or
        // not, would go past that judgement.
        if (request.judgedWidth > 0 &&
            (size.width * size.height > request.judgedWidth * request.judgedHeight ||
             std::max(size.width, size.height) >
                 std::max(request.judgedWidth, request.judgedHeight))) {
            inputFailure("corrupt image: its decoders read it at different sizes");
        }
        result.sourceWidth = static_cast<int>(size.width);
        result.sourceHeight = static_cast<int>(size.height);
        const Size target = request.fullSize != 0 ? size : fitted(size, limit);
        if (request.scale == 0 && (target.width != size.width || target.height != size.height)) {
            inputFailure(tooLargeForZarn(size, grey));
        }
        try {
            VImage image;
            if (cmykSource && (embedsProfile || request.colour != nullptr)) {
                // Inks are made sRGB's before scaling, by the picture's profile when it is
                // to be applied, else by libvips's own CMYK profile, never by the embedded
                // one as libvips's thumbnail would.
                image = input.withoutProfile();
                if (request.colour != nullptr) image = inSrgb(image, *request.colour);
                image = image.thumbnail_image(static_cast<int>(target.width),
                                              VImage::option()
                                                  ->set("height", static_cast<int>(target.height))
                                                  ->set("size", VIPS_SIZE_FORCE));
            } else {
                image = input.fittedInto(static_cast<int>(target.width),
                                         static_cast<int>(target.height));
                if (request.colour != nullptr) image = inSrgb(image, *request.colour);
            }
            image = forZarn(image, grey, request.background);
            std::size_t length = 0;
            std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&length),
                                                            &g_free);
            const Size made{image.width(), image.height()};
            if ((request.fullSize == 0 && !fits(made, limit)) ||
                length != static_cast<std::size_t>(made.width * made.height * image.bands())) {
                inputFailure("the image library gave a picture of an unexpected size");
            }
            void* destination = request.allocate(request.context, length);
            if (destination == nullptr) inputFailure("out of memory");
            std::memcpy(destination, memory.get(), length);
            result.width = image.width();
            result.height = image.height();
            result.bands = image.bands();
        } catch (const VError&) {
            inputFailure("corrupt or truncated image");
        }
    } catch (const VError&) {
        inputFailure("corrupt or truncated image");
    }
}

}  // namespace
}  // namespace zarn::convert

extern "C" {

__attribute__((visibility("default"))) int zarn_vips_start(int threadsPerImage, char* reason,
                                                           size_t reasonLength) {
    // At its start libvips loads every plugin module found under its home: ImageMagick,
    // PDF, HEIF, JPEG XL, OpenSlide. That maps code for formats we refuse, and takes
    // time. A home where no module can be (nothing can be made under /dev/null) keeps
    // them out; the user's own setting is given back afterwards.
    const char* userHome = g_getenv("VIPSHOME");
    const std::optional<std::string> savedHome =
        userHome ? std::optional<std::string>(userHome) : std::nullopt;
    g_setenv("VIPSHOME", "/dev/null", TRUE);
    const int started = VIPS_INIT("zarn-convert");
    if (savedHome) {
        g_setenv("VIPSHOME", savedHome->c_str(), TRUE);
    } else {
        g_unsetenv("VIPSHOME");
    }
    if (started != 0) {
        std::snprintf(reason, reasonLength, "cannot start the image library: %s",
                      vips_error_buffer());
        return 1;
    }
    // The library warns on standard error about every damaged row it meets; the user gets
    // one line per failed file from us instead.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Every image is read once: a cache would only hold memory.
    vips_cache_set_max(0);
    if (threadsPerImage > 0) vips_concurrency_set(threadsPerImage);
    return 0;
}

__attribute__((visibility("default"))) void zarn_vips_prepare(const ZarnVipsRequest* request,
                                                              ZarnVipsResult* result) {
    result->ok = 0;
    result->reason[0] = '\0';
    try {
        zarn::convert::prepare(*request, *result);
        result->ok = 1;
    } catch (const zarn::convert::InputFault& fault) {
        std::snprintf(result->reason, sizeof result->reason, "%s", fault.reason.c_str());
    } catch (const std::exception&) {
        vips_error_clear();
        std::snprintf(result->reason, sizeof result->reason, "corrupt or truncated image");
    }
}

__attribute__((visibility("default"))) void zarn_vips_stop(void) {
    vips_shutdown();
}
}
