/*
 * Computes test images from a size, a channel count and a seed, and turns them into plain-text
 * image files. Each sample is a gradient plus a wave, replaced inside a disc, darkened in stripes
 * and then given noise. The noise state advances once per sample, so the loop order is part of the
 * result: the same arguments give the same image.
 */
#include "bench/support/ImageGenerator.h"

#include <algorithm>
#include <cmath>

namespace zarn::bench {

namespace {

// A small, fast, reproducible generator (xorshift32).
struct Noise {
    std::uint32_t state;
    int next(int spread) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // With a spread of 12 the remainder is 0 to 24, so the result is -12 to 12.
        return static_cast<int>(state % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
    }
};

}  // namespace

GeneratedImage generateImage(int width, int height, int channels, std::uint32_t seed) {
    GeneratedImage image{width, height, channels, {}};
    image.samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                          static_cast<std::size_t>(channels));
    // A zero state would stay zero through every shift; the + 1 keeps seed 0 from starting there.
    Noise noise{seed * 2654435761U + 1};
    const double cx = width * 0.62;
    const double cy = height * 0.38;
    const double radius = std::min(width, height) * 0.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the left edge to 1 at the right; a width of 1 would divide by zero.
            const double u = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
            const double v = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
            // A sky-like vertical gradient, a lit disc with a hard edge, and stripes.
            const bool inDisc = std::hypot(x - cx, y - cy) < radius;
            // Cells of 37 x 53 pixels; every seventh diagonal of cells is dark, such as x 0 to 36
            // and again 259 to 295 in the top row.
            const bool stripe = ((x / 37) + (y / 53)) % 7 == 0;
            for (int c = 0; c < channels; ++c) {
                double value = 40 + 170 * (c == 0 ? u : c == 1 ? v : 1 - 0.5 * (u + v));
                value += 30 * std::sin(0.011 * x * (c + 1) + 0.017 * y);
                // Replaces the gradient and the wave, but comes before the stripes, so these cross
                // the disc too.
                if (inDisc) value = 230 - 60 * c * v;
                if (stripe) value *= 0.35;
                value += noise.next(12);
                image.samples.push_back(
                    static_cast<std::int16_t>(std::clamp(static_cast<int>(value), 0, 255)));
            }
        }
    }
    return image;
}

std::string toPlainText(const GeneratedImage& image) {
    std::string text = image.channels == 3 ? "P3\n" : "P2\n";
    text += "# generated test image\n";
    text += std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    // Room for three digits and a separator per sample, plus some spare, to avoid regrowing the
    // string.
    text.reserve(text.size() + image.samples.size() * 4 + image.samples.size() / 17 + 16);
    std::size_t lineLength = 0;
    for (const std::int16_t sample : image.samples) {
        char digits[8];
        int length = 0;
        int value = sample;
        // Digits come out last first, 205 as 5, 0, 2, and are appended backwards below. Testing at
        // the end gives a 0 its one digit.
        do {
            digits[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        // The 1 is for the space: after 66 characters a three-digit sample still fits (70), after
        // 67 it starts a new line.
        if (lineLength + static_cast<std::size_t>(length) + 1 > 70) {
            text += '\n';
            lineLength = 0;
        } else if (lineLength != 0) {
            text += ' ';
            ++lineLength;
        }
        lineLength += static_cast<std::size_t>(length);
        while (length > 0) text += digits[--length];
    }
    text += '\n';
    return text;
}

}  // namespace zarn::bench
