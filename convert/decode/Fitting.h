#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace zarn::convert {

// zarn's size limits: the pixel counts it accepts, whatever the shape (as for
// 1210 x 908 colour and 2100 x 1575 grey pixels), and the largest side its header holds.
inline constexpr long kColourPixelLimit = 1210L * 908L;
inline constexpr long kGreyPixelLimit = 2100L * 1575L;
inline constexpr int kSideLimit = 32767;

struct Size {
    long width = 0;
    long height = 0;
};

inline bool fits(Size size, long pixelLimit) {
    return size.width * size.height <= pixelLimit && size.width <= kSideLimit &&
           size.height <= kSideLimit;
}

// The largest size of the same shape within the limit: zarn counts pixels, so a wide
// panorama that holds no more pixels than 1210 x 908 keeps its size.
inline Size fitted(Size size, long pixelLimit) {
    if (fits(size, pixelLimit)) return size;
    const double width = static_cast<double>(size.width);
    const double height = static_cast<double>(size.height);
    const double scale = std::min({std::sqrt(static_cast<double>(pixelLimit) / (width * height)),
                                   kSideLimit / width, kSideLimit / height});
    Size result{std::max(1L, static_cast<long>(width * scale)),
                std::max(1L, static_cast<long>(height * scale))};
    while (!fits(result, pixelLimit)) {
        if (result.width >= result.height) {
            --result.width;
        } else {
            --result.height;
        }
    }
    return result;
}

inline bool sideTooLong(Size size) {
    return size.width > kSideLimit || size.height > kSideLimit;
}

// What --no-scale refuses, in the error line: the side or the pixel count, whichever zarn
// cannot take.
inline std::string tooLargeForZarn(Size size, bool grey) {
    const std::string image = "the image is " + std::to_string(size.width) + " x " +
                              std::to_string(size.height) + " pixels, ";
    const std::string limit =
        size.width > kSideLimit    ? "wider than the 32,767 pixels zarn takes"
        : size.height > kSideLimit ? "taller than the 32,767 pixels zarn takes"
        : grey ? "more than zarn's limit of 3,307,500 pixels for grey images (2100 x 1575)"
               : "more than zarn's limit of 1,098,680 pixels for colour images (1210 x 908)";
    return image + limit + "; leave out --no-scale to scale it down";
}

// The scale libjpeg decodes at when libvips makes a thumbnail of a JPEG (`target` as the
// JPEG is stored): 8, 4 or 2 while that still leaves at least twice the target's size for
// the final resize, else 1.
inline int jpegShrink(Size stored, Size target) {
    const double shrink =
        std::min(static_cast<double>(stored.width) / static_cast<double>(target.width),
                 static_cast<double>(stored.height) / static_cast<double>(target.height));
    return shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
}

// 1234567 as "1,234,567".
inline std::string grouped(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// The line for an image over the pixel limit: "W x H pixels is more than the limit of
// 100 megapixels (--max-pixels)", a limit that is no whole number of megapixels in pixels.
inline std::string overPixelLimit(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    std::string limit;
    if (maxPixels % 1'000'000 == 0) {
        const std::int64_t mega = maxPixels / 1'000'000;
        limit = std::to_string(mega) + (mega == 1 ? " megapixel" : " megapixels");
    } else {
        limit = grouped(static_cast<std::uint64_t>(maxPixels)) + " pixels";
    }
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels is more than the limit of " + limit + " (--max-pixels)";
}

// The line for an image whose decoding would hold more memory than the budget allows:
// "decoding this W x H PNG would take N MiB of memory, more than the 128 MiB zarn-convert
// allows itself (--max-memory)", saying first when a side over 32,767 pixels is why it
// must be scaled at all, and that the picture is kept at its own size (`ownSize`) when that
// is what takes the memory.
inline std::string overDecodeBudget(Size size, const char* format, std::uint64_t holds,
                                    std::uint64_t budget, bool ownSize = false) {
    const std::string dimensions = std::to_string(size.width) + " x " + std::to_string(size.height);
    const std::string cost = grouped((holds + (1 << 20) - 1) >> 20) +
                             " MiB of memory, more than the " + grouped(budget >> 20) +
                             " MiB zarn-convert allows itself (--max-memory)";
    if (ownSize) {
        return "converting this " + dimensions + " " + format +
               " at its own size (--full-size) would take " + cost;
    }
    if (sideTooLong(size)) {
        return dimensions + " pixels: a side over 32,767 pixels must be scaled down for zarn, " +
               "and scaling this " + format + " would take " + cost;
    }
    return "decoding this " + dimensions + " " + format + " would take " + cost;
}

}  // namespace zarn::convert
