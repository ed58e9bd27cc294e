#include "imagefile/ImageWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace zarn {

namespace {

void writeHeader(RecordWriter& writer, RecordSink& file, const ImageHeader& header) {
    // The magic and the maximum-value text go back exactly as they were read, trailing
    // blanks included, so an output reads back into the header it came from.
    writer.beginWrite(file, "(A2,/,A27,/,I6,I5,/,A3)");
    writer.writeText(header.magic.view());
    writer.writeText(kCreatedComment);
    writer.writeInt16(header.width);
    writer.writeInt16(header.height);
    writer.writeText(header.maximumValue.view());
    writer.endWrite();
}

}  // namespace

void writeImage(RecordWriter& writer, RecordSink& file, const ImageHeader& header,
                SampleStore& store) {
    writeHeader(writer, file, header);
    // One list-directed statement for every sample: six 12-character fields to a line. With
    // no sample at all it still writes its one record, a single blank.
    writer.beginWrite(file);
    const auto count = static_cast<std::size_t>(std::max(store.count, 0));
    writer.writeInt16s(std::span<const std::int16_t>(store.outputData() + 1, count));
    writer.endWrite();
}

void writeImage(RecordWriter& writer, RecordSink& file, const ImageHeader& header,
                std::span<const std::uint8_t> levels) {
    writeHeader(writer, file, header);
    // The one statement's items go in a piece at a time, widened as the store holds them;
    // consecutive pieces lay out as one run of items. Whole lines of six to a piece keep
    // the writer on its path for whole lines.
    constexpr std::size_t kPiece = 6 * 682;
    std::array<std::int16_t, kPiece> piece;
    writer.beginWrite(file);
    for (std::size_t first = 0; first < levels.size(); first += kPiece) {
        const std::size_t count = std::min(kPiece, levels.size() - first);
        std::copy_n(levels.begin() + static_cast<std::ptrdiff_t>(first), count, piece.begin());
        writer.writeInt16s(std::span<const std::int16_t>(piece.data(), count));
    }
    writer.endWrite();
}

}  // namespace zarn
