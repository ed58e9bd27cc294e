/*
 * Checks a GIF with giflib before the picture itself is made elsewhere: the constructor opens the
 * stream and works out the picture's size, and readThrough() then walks the remaining records to
 * the trailer. Both share one giflib handle whose position only moves forward, so readThrough()
 * can run once, right after construction. Faults giflib reports end as the same "corrupt or
 * truncated image" failure.
 */
#include "convert/decode/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/FileBytes.h"
#include "convert/decode/Fitting.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

// An exception must not unwind through giflib's C frames, so a failed read becomes a count of 0.
// giflib takes a short count as an error, and the caller then reports damage.
int readGifBytes(GifFileType* gif, GifByteType* buffer, int length) {
    try {
        return static_cast<int>(static_cast<FileStream*>(gif->UserData)
                                    ->read(buffer, static_cast<std::size_t>(length)));
    } catch (const ConversionFailure&) {
        return 0;
    }
}

void skipExtension(GifFileType* gif) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) damaged();
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) damaged();
    }
}

// Past the extensions to the next record that is not one.
GifRecordType nextRecord(GifFileType* gif) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) damaged();
        if (type != EXTENSION_RECORD_TYPE) return type;
        skipExtension(gif);
    }
}

}  // namespace

struct GifReader::Giflib {
    FileStream stream;
    GifFileType* gif = nullptr;

    explicit Giflib(int fd) : stream(fd) {}
    // The body runs before the members are destroyed, so the stream giflib points to is still
    // alive here. The handle is null when DGifOpen failed.
    ~Giflib() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};

GifReader::GifReader(int fd) : gif_(std::make_unique<Giflib>(fd)) {
    int error = 0;
    gif_->gif = DGifOpen(&gif_->stream, readGifBytes, &error);
    GifFileType* gif = gif_->gif;
    if (gif == nullptr) damaged();
    if (nextRecord(gif) != IMAGE_DESC_RECORD_TYPE) damaged();  // no frame at all
    if (DGifGetImageDesc(gif) == GIF_ERROR) damaged();
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0) damaged();
    // A screen 100 wide with a frame 50 wide at left 80 gives max(100, 130) = 130.
    width_ = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    height_ = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
}

GifReader::~GifReader() = default;

bool GifReader::readThrough(std::uint64_t mostFrames) {
    GifFileType* gif = gif_->gif;
    std::vector<GifPixelType> row(static_cast<std::size_t>(gif->Image.Width));
    for (int y = 0; y < gif->Image.Height; ++y) {
        // The rows are thrown away; decoding them is what shows that no pixel is missing.
        if (DGifGetLine(gif, row.data(), gif->Image.Width) == GIF_ERROR) damaged();
    }
    std::uint64_t frames = 1;
    for (GifRecordType type = nextRecord(gif); type != TERMINATE_RECORD_TYPE;
         type = nextRecord(gif)) {
        if (type != IMAGE_DESC_RECORD_TYPE) damaged();
        // Checked before giflib takes in the descriptor: with a limit of 3, the fourth frame is
        // refused here.
        if (++frames > mostFrames) {
            throw ConversionFailure(FailedFile::Input,
                                    "a GIF of more than " + grouped(mostFrames) +
                                        " frames would take more memory than zarn-convert "
                                        "allows itself (--max-memory)");
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) damaged();
        int codeSize = 0;
        GifByteType* block = nullptr;
        // Later frames are passed over as compressed blocks, without decoding; a null block marks
        // the end of the data.
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) damaged();
        while (block != nullptr) {
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) damaged();
        }
    }
    return frames > 1;
}

}  // namespace zarn::convert
