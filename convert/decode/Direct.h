#pragma once

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "convert/decode/Probe.h"

namespace zarn::convert {

// How decoded 8-bit rows become zarn's input, the way libvips prepares them: a grey image
// keeps its grey for bw and has it copied into red, green and blue for the colour
// palettes; transparency is flattened onto the background as (value * alpha + background
// * (255 - alpha)) / 255 in whole numbers.
struct Shaping {
    bool grey = false;  // the bw palette: one band out
    Colour background;
};

// Whether PNG or JPEG pixels decoded here are exactly those of the libvips path: 8 bits,
// no colour profile, no turn, no colour key, as it is stored, and within zarn's limit.
// Anything else goes through libvips.
bool decodesDirectly(const ImageProbe& probe, const Shaping& shaping);

// Decode with libpng or libjpeg-turbo into zarn's input. Throws ConversionFailure about
// the input for a damaged or truncated file.
Pixels decodePngDirectly(int fd, const ImageProbe& probe, const Shaping& shaping);
Pixels decodeJpegDirectly(int fd, const ImageProbe& probe, const Shaping& shaping);

// Shapes one row of `channels` (1 to 4: grey, grey and alpha, RGB, RGBA) 8-bit samples
// into row `y` of `pixels`, sized beforehand.
void shapeRow(const unsigned char* row, int channels, const Shaping& shaping, Pixels& pixels,
              int y);

}  // namespace zarn::convert
