#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "convert/decode/Rows.h"

namespace zarn::convert {

// The colours of a picture that carries its own colour profile, made sRGB's (zarn's
// palettes are sRGB colours) with lcms2, the library libvips itself uses, and the rendering
// intent of libvips's icc_transform (relative colorimetric), so that a picture decoded here
// and one converted through libvips agree.
class ColourConversion {
  public:
    // The conversion of rows laid out as `layout` (grey, RGB or CMYK, with or without
    // alpha, 8 or 16 bits a sample) from `profile`, read by lcms2 within `budget` bytes of
    // memory. Nothing when the picture is to be taken as it is: an sRGB profile (one that
    // moves no colour by more than a level), a profile of other samples than the layout's,
    // or one lcms2 cannot read, as libvips ignores such a profile too.
    static std::unique_ptr<ColourConversion> of(const std::vector<unsigned char>& profile,
                                                const RowLayout& layout, std::uint64_t budget);
    ~ColourConversion();
    ColourConversion(const ColourConversion&) = delete;
    ColourConversion& operator=(const ColourConversion&) = delete;

    // The layout of converted rows: RGB of the same sample size, with the alpha band if the
    // picture has one.
    const RowLayout& converted() const { return converted_; }
    // Converts one row from the source layout into the converted one.
    void convert(const unsigned char* row, unsigned char* out) const;
    // Reads every row of `source` into `decoded` and converts them into `out` (which may be
    // `decoded` when converted rows take as many bytes). lcms2 takes longer than decoding:
    // a second thread converts the rows decoded while the rest are, then both share what is
    // left. Throws as the source does.
    void convertWhileReading(RowSource& source, unsigned char* decoded, unsigned char* out) const;

  private:
    struct Lcms;
    ColourConversion(std::unique_ptr<Lcms> lcms, const RowLayout& source,
                     const RowLayout& converted);

    std::unique_ptr<Lcms> lcms_;
    RowLayout source_;
    RowLayout converted_;
};

// Rows converted as they are read.
class ConvertedRows : public RowSource {
  public:
    ConvertedRows(RowSource& source, const RowLayout& layout, const ColourConversion& conversion)
        : source_(source), conversion_(conversion), row_(layout.rowBytes()) {}
    void readRow(unsigned char* row) override {
        source_.readRow(row_.data());
        conversion_.convert(row_.data(), row);
    }

  private:
    RowSource& source_;
    const ColourConversion& conversion_;
    std::vector<unsigned char> row_;
};

}  // namespace zarn::convert
