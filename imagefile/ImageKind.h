#pragma once

namespace zarn {

// The two kinds of image the program converts: a colour pixmap or a greyscale graymap.
// The kind sets the size limit an image is held to and the palette it is reduced to.
enum class ImageKind { Colour, Grey };

}  // namespace zarn
