#include "imagefile/ImageWriter.h"

#include <cstdint>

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
    const std::int16_t* const samples = store.outputData();
    for (std::int32_t k = 1; k <= store.count; ++k) writer.writeInt16(samples[k]);
    writer.endWrite();
}

}  // namespace zarn
