#pragma once

#include "convert/Pixels.h"

namespace zarn::convert {

// Writes zarn's result onto `fd` as a PNG through libpng: colour as a palette of exactly
// zarn's colours at 1, 2, 4 or 8 bits a pixel (a file a fifth the size of an RGB one),
// black and white from the greyscale path as a 1-bit grey image. Throws
// ConversionFailure: about the output when writing fails, about the input when the image
// holds more than 256 colours.
void writeIndexedPng(const Pixels& image, int fd);

}  // namespace zarn::convert
