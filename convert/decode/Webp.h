#pragma once

#include <cstdint>

namespace zarn::convert {

// What libwebp's demuxer reports about a WebP, before libvips decodes it with libwebp.
struct WebpReport {
    std::int64_t width = 0;  // of the canvas
    std::int64_t height = 0;
    std::uint64_t decodeBytes =
        0;                        // the file, libwebp's rows, the picture, an animation's canvases
    bool moreFrames = false;      // an animation
    bool convertProfile = false;  // colours to be made sRGB from an embedded profile
    int orientation = 1;          // Exif's, 1 to 8: libvips turns the picture upright
};

// Reads the WebP open on `fd` whole, as libvips does, and has libwebp take it apart: every
// chunk must be there. A file larger than `budget` is refused before it is read. Throws
// ConversionFailure about the input.
WebpReport readWebp(int fd, std::uint64_t budget);

}  // namespace zarn::convert
