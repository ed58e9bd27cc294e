#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::bench {

// Deterministic test images with photograph-like content: smooth gradients, hard
// edges and noise in every channel, so that every palette rule meets all its ranges.
struct GeneratedImage {
    int width = 0;
    int height = 0;
    int channels = 3;                   // 3 for a pixmap, 1 for a graymap
    std::vector<std::int16_t> samples;  // row by row, channels interleaved, 0 to 255
};

GeneratedImage generateImage(int width, int height, int channels, std::uint32_t seed = 1);

// The image as a plain-text file ("P3" or "P2"), LF line ends, at most 70 characters
// a line, as common tools write it.
std::string toPlainText(const GeneratedImage& image);

}  // namespace zarn::bench
