#include "imagefile/ImageWriter.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace zarn {

void writeImage(RecordWriter& writer, RecordSink& file, const ImageHeader& header,
                SampleStore& store) {
    // The magic and the maximum-value text go back exactly as they were read, trailing
    // blanks included, so an output reads back into the header it came from.
    writer.beginWrite(file, "(A2,/,A27,/,I6,I5,/,A3)");
    writer.writeText(header.magic.view());
    writer.writeText(kCreatedComment);
    writer.writeInt16(header.width);
    writer.writeInt16(header.height);
    writer.writeText(header.maximumValue.view());
    writer.endWrite();

    // One list-directed statement for every sample: six 12-character fields to a line. With
    // no sample at all it still writes its one record, a single blank.
    writer.beginWrite(file);
    const auto count = static_cast<std::size_t>(std::max(store.count, 0));
    writer.writeInt16s(std::span<const std::int16_t>(store.outputData() + 1, count));
    writer.endWrite();
}

}  // namespace zarn
