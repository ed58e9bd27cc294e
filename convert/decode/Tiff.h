#pragma once

#include <cstdint>

#include "convert/decode/Colour.h"

namespace zarn::convert {

// What libtiff reports about a TIFF, read with its own memory limit before libvips, which
// decodes the first page with libtiff too, reads it: both read every tag the same way.
struct TiffReport {
    std::int64_t width = 0;         // of the first page, as stored
    std::int64_t height = 0;        //
    std::uint64_t decodeBytes = 0;  // a strip or a row of tiles: as stored, decoded, in libvips
    bool alpha = false;             // more samples than the colours take
    bool moreFrames = false;        // more than one page
    EmbeddedProfile profile;        // the first page's, for the samples libvips gives
    bool cutShort = false;          // a strip or tile of the first page beyond the file's end
};

// libvips reads every page's directory before it decodes the first page: more than this
// many pages, or directories over the decode budget all told, are refused.
inline constexpr int kMostTiffPages = 1000;

// Reads the TIFF open on `fd`: the first page's directory, then the others' up to the
// limits above, with libtiff allocating no more than `budget` at once. A profile larger than
// kLargestProfile, on any page, is never read: libtiff is shown its entry with a type it
// ignores, and so is libvips's loader (the profile's patches). Throws
// ConversionFailure about the input for a damaged or truncated file (a tag that cannot be
// read whole included), or one libvips cannot decode ("unsupported TIFF: ...").
TiffReport readTiff(int fd, std::uint64_t budget);

}  // namespace zarn::convert
