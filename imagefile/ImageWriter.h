#pragma once

#include <cstdint>
#include <span>

#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordWriter.h"

namespace zarn {

// The comment line every output image carries in place of the input's comment.
inline constexpr char kCreatedComment[] = "# Created by Zarn Converter";

// Writes the reduced image: the four header lines, then output samples 1 to N,
// six to a line in 12-character fields. A write fault ends the program.
void writeImage(RecordWriter& writer, RecordSink& file, const ImageHeader& header,
                SampleStore& store);

// The same file for levels held as bytes, as zarn's library leaves them: the same header
// and the same sample lines, for any number of samples.
void writeImage(RecordWriter& writer, RecordSink& file, const ImageHeader& header,
                std::span<const std::uint8_t> levels);

}  // namespace zarn
