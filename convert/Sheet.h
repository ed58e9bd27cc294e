#pragma once

#include <string>

#include "convert/Conversion.h"

namespace zarn::convert {

// What writing a sheet did, for its note and its -v line.
struct SheetReport {
    ConversionReport image;  // the input as decoded and as zarn takes it, the sheet's bytes
    int width = 0;           // the sheet
    int height = 0;
};

// One picture to choose a palette by: the input as zarn takes it beside its reductions
// (every palette, or those -p names), each captioned with its palette, the answers that
// choose it in zarn's menus and the size of its PNG, each whole and as a crop at full size
// where the dither shows (magnified, pixel for pixel, when the picture is smaller than
// the crop). The input is decoded once for the colour palettes and once for bw; the bw
// panel has the colour panels' size. Written as a PNG to `sheet` ("-": standard output),
// which appears whole or not at all like every output. Throws ConversionFailure.
SheetReport writeSheet(const std::string& input, const std::string& sheet, const Workplace& place);

}  // namespace zarn::convert
