#pragma once

#include <cstddef>
#include <vector>

namespace zarn::convert {

// An image as zarn reads and writes it: 8-bit samples row by row, three to a pixel (red,
// green, blue) for the colour path and one for the greyscale path.
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 0;  // 3 or 1
    std::vector<unsigned char> samples;

    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(bands);
    }
};

}  // namespace zarn::convert
