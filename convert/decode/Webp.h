#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/decode/Colour.h"

namespace zarn::convert {

// What libwebp's demuxer reports about a WebP, before libvips decodes it with libwebp.
struct WebpReport {
    std::int64_t width = 0;  // of the canvas
    std::int64_t height = 0;
    std::uint64_t decodeBytes =
        0;                    // the file, libwebp's rows, the picture, an animation's canvases
    bool moreFrames = false;  // an animation
    EmbeddedProfile profile;  // RGB, 8-bit
    // The file without a profile too large to read, for libvips to read instead of it.
    std::shared_ptr<const std::vector<std::uint8_t>> withoutProfile;
};

// Reads the WebP open on `fd` whole, as libvips does, and has libwebp take it apart: every
// chunk must be there. A file larger than `budget` is refused before it is read. A profile
// larger than kLargestProfile among the chunks before the image is not read at all: the
// rest of the file is, without it (`withoutProfile`). Throws ConversionFailure about the
// input.
WebpReport readWebp(int fd, std::uint64_t budget);

}  // namespace zarn::convert
