#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace zarn::convert {

// How the rows of a decoded image are laid out: as libvips's own loader lays out the same
// image, so that rows decoded here can go on to libvips as if it had read the file.
struct RowLayout {
    int width = 0;
    int height = 0;
    int bands = 0;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA or CMYK
    int sampleBytes = 1;  // 1, 2 or 4 a sample, unsigned, in this machine's byte order
    bool cmyk = false;    // the four bands are inks, not RGBA

    bool alpha() const { return !cmyk && (bands == 2 || bands == 4); }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(bands) *
               static_cast<std::size_t>(sampleBytes);
    }
};

// An image handed over a row at a time, top first.
class RowSource {
  public:
    virtual ~RowSource() = default;
    // Fills `row` (RowLayout::rowBytes() bytes) with the next row. Throws ConversionFailure
    // about the input for a damaged or truncated file.
    virtual void readRow(unsigned char* row) = 0;
};

// Rows of an image held whole in memory.
class MemoryRows : public RowSource {
  public:
    MemoryRows(const std::vector<unsigned char>& samples, std::size_t rowBytes)
        : samples_(samples), rowBytes_(rowBytes) {}
    void readRow(unsigned char* row) override {
        std::memcpy(row, samples_.data() + next_ * rowBytes_, rowBytes_);
        ++next_;
    }

  private:
    const std::vector<unsigned char>& samples_;
    std::size_t rowBytes_;
    std::size_t next_ = 0;
};

}  // namespace zarn::convert
