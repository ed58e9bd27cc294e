#pragma once

#include <string>

#include "convert/Conversion.h"

namespace zarn::convert {

// One picture to choose a palette by: the input as zarn takes it beside its seven
// reductions, each captioned with its palette and the answers that choose it in zarn's
// menus, each whole and as a crop at full size where the dither shows. Written as a PNG to
// `sheet`, which appears whole or not at all like every output. Throws ConversionFailure.
void writeSheet(const std::string& input, const std::string& sheet, const Workplace& place);

}  // namespace zarn::convert
