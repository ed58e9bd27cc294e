#pragma once

#include <cstddef>

namespace zarn::convert {

// The orientation (1 to 8) an Exif block asks for, read by libexif as libvips reads it for
// the formats it decodes itself: the Orientation of the main image, held to 1 to 8; 1
// when the block has none or cannot be read. The block may start with "Exif\0\0" (JPEG's
// APP1) or with the TIFF header itself (PNG's eXIf).
int exifOrientation(const unsigned char* exif, std::size_t length);

}  // namespace zarn::convert
