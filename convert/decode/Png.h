#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/decode/Rows.h"

namespace zarn::convert {

// Why libpng left out a PNG's profile: over 16 MiB once inflated, or damaged in its eyes.
enum class PngProfileLeft { No, TooLarge, Damaged };

// A PNG read by libpng, which reports the size and layout of the image it is about to
// decode and holds its own limits: metadata chunks over 16 MiB or beyond 128 of them are
// refused, and text chunks are skipped unread (libpng would inflate and keep every one).
// The rows come as libvips's loader lays them out: a palette expanded to RGB, a colour key
// made an alpha band, grey of 1 to 4 bits made 8, 16 bits in this machine's byte order.
class PngReader : public RowSource {
  public:
    // Reads the file open on `fd` up to its image data. Throws ConversionFailure about the
    // input for a damaged or truncated file.
    explicit PngReader(int fd);
    ~PngReader() override;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    const RowLayout& layout() const { return layout_; }
    int orientation() const { return orientation_; }                        // Exif's, 1 to 8
    const std::vector<unsigned char>& profile() const { return profile_; }  // ICC, or empty
    // Whether libpng left out the file's profile, and why.
    PngProfileLeft profileLeft() const { return profileLeft_; }
    // What reading holds in memory besides the rows it hands over: an interlaced image is
    // put together whole.
    std::uint64_t decodeBytes() const;

    // After the last row, reads the rest of the file to its end chunk: a file cut short
    // after its pixels is refused too.
    void readRow(unsigned char* row) override;

  private:
    struct Libpng;
    std::unique_ptr<Libpng> png_;
    RowLayout layout_;
    int orientation_ = 1;
    std::vector<unsigned char> profile_;
    PngProfileLeft profileLeft_ = PngProfileLeft::No;
    bool interlaced_ = false;
    int rowsRead_ = 0;
};

}  // namespace zarn::convert
