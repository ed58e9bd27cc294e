#pragma once

#include <cstdint>

#include "recordio/FixedText.h"

namespace zarn {

// The header of the current image. One instance for the whole run, never cleared:
// a field a statement does not assign keeps its earlier content.
struct ImageHeader {
    FixedText<2> magic;
    FixedText<1> commentMark;
    std::int16_t width = 0;
    std::int16_t height = 0;
    FixedText<3> maximumValue;  // read and written as text, never used as a number
};

}  // namespace zarn
