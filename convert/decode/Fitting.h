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

// What --no-scale refuses, in the error line.
inline std::string tooLargeForZarn(Size size, bool grey) {
    return "the image is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels, more than " +
           (grey ? "zarn's limit of 3,307,500 pixels for grey images (2100 x 1575)"
                 : "zarn's limit of 1,098,680 pixels for colour images (1210 x 908)") +
           "; leave out --no-scale to scale it down";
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

}  // namespace zarn::convert
