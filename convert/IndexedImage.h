#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "convert/Pixels.h"

namespace zarn::convert {

struct PaletteColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// zarn's result as a palette and one index a pixel: zarn leaves at most 64 colours, all
// known exactly, so the PNG and GIF writers keep them as they are instead of having a
// quantiser find them again (which is slow and can shift a level, 127 to 126).
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<PaletteColour> colours;  // in the order met
    std::vector<std::uint8_t> indices;   // row by row
};

// The image's colours and each pixel's index among them; nothing when it holds more than
// 256 colours (no image of zarn's does).
std::optional<IndexedImage> indexColours(const Pixels& image);

}  // namespace zarn::convert
