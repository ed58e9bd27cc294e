#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/decode/Rows.h"

namespace zarn::convert {

// A JPEG read by libjpeg-turbo with the limits its own djpeg offers: a progressive image of
// more than 100 scans is refused (each scan is decoded over the whole picture, so a few
// bytes a scan could hold the decoder for minutes), a warning is an error (a file cut short
// or damaged data), and libjpeg's large buffers stay within a memory limit. The rows come
// as libvips's loader lays them out: grey, RGB, or CMYK with Photoshop's inverted inks
// turned the right way.
class JpegReader : public RowSource {
  public:
    // Reads the file open on `fd` up to its image data, holding at most `budget` bytes of
    // markers. Throws ConversionFailure about the input.
    JpegReader(int fd, std::uint64_t budget);
    ~JpegReader() override;
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // As stored, before any scaling.
    int width() const;
    int height() const;
    bool cmyk() const;
    int components() const;                           // 1 grey, 3 colour, 4 inks
    int orientation() const { return orientation_; }  // Exif's, 1 to 8
    const std::vector<unsigned char>& profile() const { return profile_; }  // ICC, or empty
    // What decoding holds in memory: every coefficient of an image that comes in several
    // scans, else a few rows, and the markers read with the header.
    std::uint64_t decodeBytes() const;

    // Starts decoding at 1/`shrink` of the size (1, 2, 4 or 8: libjpeg's scaling, as
    // libvips's loader shrinks while it reads), with libjpeg's large buffers held within
    // `memoryLimit`. Throws ConversionFailure about the input.
    void start(int shrink, std::uint64_t memoryLimit);
    const RowLayout& layout() const { return layout_; }
    // After the last row, reads the rest of the file to its end marker.
    void readRow(unsigned char* row) override;

    struct Libjpeg;  // libjpeg's state, and what a fault left of it

  private:
    [[noreturn]] void fail() const;

    std::unique_ptr<Libjpeg> jpeg_;
    RowLayout layout_;
    int orientation_ = 1;
    std::vector<unsigned char> profile_;
    bool inverted_ = false;
    int rowsRead_ = 0;
};

}  // namespace zarn::convert
