#pragma once

#include "convert/Pixels.h"

namespace zarn::convert {

// Writes zarn's result onto `fd` as an indexed PNG, through libpng. zarn leaves at most
// 64 colours, so a palette holds every one of them exactly, at 1, 2, 4 or 8 bits a pixel
// (black and white from the greyscale path as a 1-bit grey image):
// a file a fifth the size of an RGB one, made in a fraction of the time a quantiser takes
// to find colours that are already known. Throws ConversionFailure: about the output when
// writing fails, about the input when the image holds more than 256 colours (no image of
// zarn's does).
void writeIndexedPng(const Pixels& image, int fd);

}  // namespace zarn::convert
