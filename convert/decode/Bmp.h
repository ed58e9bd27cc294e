#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zarn::convert {

// A BMP in the layout zarn-convert reads itself: a Windows header or OS/2's first one (its
// width and height in 16 bits, its palette in three bytes a colour), no compression, 1, 4,
// 8 or 24 bits a pixel, rows from the bottom or from the top. Every other BMP (RLE, bit
// fields, 16 or 32 bits) is ImageMagick's, through libvips.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bits = 24;
    bool topDown = false;
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0;                         // rows are padded to whole 32-bit words
    std::vector<std::array<unsigned char, 3>> palette;  // red, green, blue
};

// The size any BMP declares, read from the Windows or OS/2 header (rows from the top count
// as rows); what ImageMagick would be asked to decode. Throws ConversionFailure about the
// input for a damaged header.
struct BmpSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
BmpSize readBmpSize(int fd);

// The layout, or nothing when the file is a BMP of another kind; the header must have
// been recognised already. Throws ConversionFailure about the input when the file is too
// short for its palette.
std::optional<BmpLayout> readBmpLayout(int fd);

// Hands each row, top first, as red, green and blue samples to `take`. Throws
// ConversionFailure about the input when the file is too short for its rows, cannot be
// read, or a pixel names a colour beyond the palette.
void readBmpRows(int fd, const BmpLayout& layout,
                 const std::function<void(const unsigned char* rgb, int y)>& take);

}  // namespace zarn::convert
