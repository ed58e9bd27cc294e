#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/decode/Rows.h"

namespace zarn::convert {

// The colours of a picture that carries its own colour profile, made sRGB's (zarn's
// palettes are sRGB colours) with lcms2, the library libvips itself uses, towards the sRGB
// profile libvips converts to. One transform serves every container: rows decoded here
// (PNG, JPEG) are converted as they are read, and pictures libvips decodes (TIFF, WebP)
// are converted by the same transform inside libvips's pipeline.
class ColourConversion {
  public:
    ~ColourConversion();
    ColourConversion(const ColourConversion&) = delete;
    ColourConversion& operator=(const ColourConversion&) = delete;

    // The samples it converts: grey, RGB or CMYK, with or without alpha, 8 or 16 bits.
    const RowLayout& format() const { return format_; }
    // The layout of `source` (in this format) once converted: RGB of the same sample size,
    // with the alpha band if the picture has one.
    RowLayout converted(const RowLayout& source) const;
    // Converts `pixels` pixels of `in` into `out`. Keeps no state: threads share it.
    void convert(const unsigned char* in, unsigned char* out, std::size_t pixels) const;
    // Reads every row of `source` (laid out as `layout`) into `decoded` and converts them
    // into `out` (which may be `decoded` when converted rows take as many bytes). lcms2
    // takes longer than decoding: a second thread converts the rows decoded while the rest
    // are, then both share what is left. Throws as the source does.
    void convertWhileReading(RowSource& source, const RowLayout& layout, unsigned char* decoded,
                             unsigned char* out) const;

    struct Lcms;
    ColourConversion(std::unique_ptr<Lcms> lcms, const RowLayout& format);

  private:
    std::unique_ptr<Lcms> lcms_;
    RowLayout format_;
};

// What becomes of a picture's embedded profile.
struct ProfileDecision {
    // The conversion to apply; none when the samples are taken as sRGB's.
    std::shared_ptr<const ColourConversion> conversion;
    // Why a profile the picture has is not applied, for the note: it is larger than
    // zarn-convert reads, damaged, made for other samples, or would cost more time or
    // memory than a profile is given. Empty when it is applied, is sRGB, or there is none.
    std::string setAside;
};

// A profile as a container holds it, for a picture libvips decodes (TIFF, WebP).
struct EmbeddedProfile {
    std::vector<unsigned char> bytes;  // empty when there is none, or it is too large
    RowLayout format;                  // the samples libvips's pipeline hands the conversion
    std::uint64_t tooLarge = 0;        // the size of a profile too large to read: never read
    // The bytes of the file (offset, value) that keep such a profile from libvips's loader.
    std::vector<std::pair<std::uint64_t, unsigned char>> patches;
};

// The one rule that decides, whatever the container, what a picture's profile does:
// judged from the profile's size and structure before lcms2 makes any transform of it
// (see ProfileCost.h), then made once into the conversion of samples in `format` (grey,
// RGB or CMYK, with alpha or not, 8 or 16 bits a sample), within `budget` bytes of lcms2's
// memory: what the decode budget leaves once the picture and the container's copies of the
// profile are counted. lcms2 holds a copy of the profile and its tables, 8-bit ones in 16
// bits, twice while it makes the transform. No conversion when the profile is sRGB's, or near
// enough that no colour moves by more than a level: the picture stays as it was, to the byte.
ProfileDecision decideProfile(const std::vector<unsigned char>& profile, const RowLayout& format,
                              std::uint64_t budget);

// The decision for a profile that is not read at all: over the largest size.
ProfileDecision profileTooLarge();

// One decision for each picture, whichever of its preparations (colour, bw, a sheet) asks
// first: the transform is made once.
class ProfileMemo {
  public:
    ProfileDecision decide(const std::vector<unsigned char>& profile, const RowLayout& format,
                           std::uint64_t budget);
    // Keeps a decision made without the profile's bytes (one too large to read).
    ProfileDecision keep(ProfileDecision decision);

  private:
    std::mutex mutex_;
    std::optional<ProfileDecision> decided_;
    RowLayout format_;   // the samples the transform was made for
    bool kept_ = false;  // decided without the bytes: for samples of any format
};

// Rows converted as they are read.
class ConvertedRows : public RowSource {
  public:
    ConvertedRows(RowSource& source, const RowLayout& layout, const ColourConversion& conversion)
        : source_(source),
          conversion_(conversion),
          width_(static_cast<std::size_t>(layout.width)),
          row_(layout.rowBytes()) {}
    void readRow(unsigned char* row) override {
        source_.readRow(row_.data());
        conversion_.convert(row_.data(), row, width_);
    }

  private:
    RowSource& source_;
    const ColourConversion& conversion_;
    std::size_t width_;
    std::vector<unsigned char> row_;
};

}  // namespace zarn::convert
