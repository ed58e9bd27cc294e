#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::convert {

// The header of a netpbm image: P1 to P6, plain (text) or raw, and P7, the PAM.
struct PnmHeader {
    char kind = '0';  // the digit after the P
    std::int64_t width = 0;
    std::int64_t height = 0;
    int depth = 1;                   // samples a pixel: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    std::uint32_t maxval = 255;      // 1 for the bitmaps
    std::uint64_t rasterOffset = 0;  // where the samples start
    bool plain = false;              // samples written as decimal numbers
    bool bitmap = false;             // P1 or P4: one bit a pixel, 1 black
};

// Reads and checks the header. Throws ConversionFailure about the input when it is damaged.
PnmHeader readPnmHeader(int fd);

// Throws ConversionFailure about the input when the file is too short for the raw raster
// its header declares.
void checkPnmLength(int fd, const PnmHeader& header);

// What reading the samples into memory takes (decodeRaster), or, for the raw forms that
// libvips reads row by row from the file, a few rows.
std::uint64_t pnmDecodeBytes(const PnmHeader& header);

// The samples as libvips holds a netpbm image: one byte each up to a maxval of 255, two
// (native order) up to 65535, four beyond; a bitmap as 0 (black) and 255 (white).
struct PnmRaster {
    int sampleBytes = 1;
    std::vector<unsigned char> bytes;
};
// The bytes a sample takes in the raster of an image with this header.
int pnmSampleBytes(const PnmHeader& header);

// Reads every sample, checking each against the maxval. A file that ends early is an
// error found at its end, whatever its length. Throws ConversionFailure about the input.
PnmRaster readPnmRaster(int fd, const PnmHeader& header);

}  // namespace zarn::convert
