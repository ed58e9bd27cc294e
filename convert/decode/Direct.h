#pragma once

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "convert/decode/Rows.h"

namespace zarn::convert {

// How decoded 8-bit rows become zarn's input, the way libvips prepares them: a grey image
// keeps its grey for bw and has it copied into red, green and blue for the colour
// palettes; transparency is flattened onto the background as (value * alpha + background
// * (255 - alpha)) / 255 in whole numbers.
struct Shaping {
    bool grey = false;  // the bw palette: one band out
    Colour background;
};

// Whether rows of `layout` are shaped here into exactly what libvips would make of them:
// 8-bit grey, RGB, with or without alpha; for bw only grey ones (colour to grey is
// libvips's own formula), and grey with alpha only onto black or white (libvips makes a
// background grey by that formula too, which leaves only those two as they are).
bool shapesDirectly(const RowLayout& layout, const Shaping& shaping);

// Reads every row of `source` (laid out as `layout`, which shapesDirectly accepts) into
// zarn's input, turned upright as the Exif `orientation` (1 to 8) asks, as libvips turns a
// picture: every pixel moved whole, none made anew. Throws ConversionFailure about the
// input, as the source does.
Pixels shapeRows(RowSource& source, const RowLayout& layout, const Shaping& shaping,
                 int orientation = 1);

// Shapes one row of `channels` (1 to 4: grey, grey and alpha, RGB, RGBA) 8-bit samples
// into row `y` of `pixels`, sized beforehand.
void shapeRow(const unsigned char* row, int channels, const Shaping& shaping, Pixels& pixels,
              int y);

}  // namespace zarn::convert
