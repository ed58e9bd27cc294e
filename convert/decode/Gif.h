#pragma once

#include <cstdint>

namespace zarn::convert {

// Reads the first frame of a GIF through to its last pixel, without keeping them: libvips
// takes a frame whose data stop short as complete and invents the rest. Throws
// ConversionFailure about the input for a frame that is short or damaged, or larger than
// `maxPixels` (frames may be larger than the picture they are part of). Returns whether
// another frame follows: an animation, of which only the first frame is taken.
bool checkFirstGifFrame(int fd, std::int64_t maxPixels);

}  // namespace zarn::convert
