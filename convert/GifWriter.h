#pragma once

#include "convert/Pixels.h"

namespace zarn::convert {

// Writes zarn's result onto `fd` as a GIF through giflib, its palette exactly zarn's
// colours. Throws ConversionFailure like writeIndexedPng.
void writeIndexedGif(const Pixels& image, int fd);

}  // namespace zarn::convert
