#pragma once

#include <cstdint>

#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "imagefile/ImageKind.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSource.h"

namespace zarn {

// The largest images of each kind, in samples: 1210 x 908 colour pixels of three samples,
// 2100 x 1575 grey pixels.
inline constexpr std::int64_t kColourSampleLimit = 3'296'040;
inline constexpr std::int64_t kGreySampleLimit = 3'307'500;

enum class HeaderVerdict { Acceptable, Fault };
enum class SizeVerdict { WithinLimit, TooLarge };

// Reads the header of the image on `file`: the magic and the comment mark, and only when the
// mark is "#" the width, the height and the maximum-value text. A field that no value reaches
// keeps what it held. A header that ends early or holds an unreadable number ends the program.
void readHeader(ListReader& reader, RecordSource& file, ImageHeader& header);

// A header is refused when its comment mark is not "#", its width is below 1, its height is
// 0 or its maximum-value text is "0".
HeaderVerdict checkHeader(const ImageHeader& header);

// Whether width x height (x 3 for colour) stays within the limit of the kind, computed
// exactly: a product that 16 or 32 bits would wrap must still count as too large.
SizeVerdict checkSize(const ImageHeader& header, ImageKind kind);

// Reads the samples that follow the header into input entries 1, 2, ... up to the end of the
// file or the store's capacity, and sets and returns N, the count of items transferred. An
// unreadable sample ends the program.
std::int32_t readSamples(ListReader& reader, RecordSource& file, SampleStore& store);

}  // namespace zarn
