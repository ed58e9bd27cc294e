#include "convert/decode/Gif.h"

#include <gif_lib.h>

#include <memory>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Fitting.h"
#include "convert/decode/Probe.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

struct GifReading {
    int fd = -1;
    std::uint64_t offset = 0;
};

int readGifBytes(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reading = static_cast<GifReading*>(gif->UserData);
    std::size_t got = 0;
    try {
        got = readAt(reading->fd, buffer, static_cast<std::size_t>(length), reading->offset);
    } catch (const ConversionFailure&) {
        return 0;
    }
    reading->offset += got;
    return static_cast<int>(got);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Whether an image follows, past any extensions; what comes after the first frame is
// libvips's to judge.
bool anotherFrame(GifFileType* gif) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return true;
        if (type != EXTENSION_RECORD_TYPE) return false;
        int code = 0;
        GifByteType* extension = nullptr;
        if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR) return false;
        while (extension != nullptr) {
            if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR) return false;
        }
    }
}

}  // namespace

bool checkFirstGifFrame(int fd, std::int64_t maxPixels) {
    GifReading reading{fd, 0};
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reading, readGifBytes, &error));
    if (!gif) damaged();
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) damaged();
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR) damaged();
            while (extension != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR) damaged();
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) damaged();  // no frame at all
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) damaged();
        const std::int64_t width = gif->Image.Width;
        const std::int64_t height = gif->Image.Height;
        if (width <= 0 || height <= 0) damaged();
        if (width * height > maxPixels) {
            throw ConversionFailure(FailedFile::Input, overPixelLimit(width, height, maxPixels));
        }
        std::vector<GifPixelType> row(static_cast<std::size_t>(width));
        for (std::int64_t y = 0; y < height; ++y) {
            if (DGifGetLine(gif.get(), row.data(), static_cast<int>(width)) == GIF_ERROR) damaged();
        }
        return anotherFrame(gif.get());
    }
}

}  // namespace zarn::convert
