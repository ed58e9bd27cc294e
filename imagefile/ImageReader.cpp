#include "imagefile/ImageReader.h"

#include <span>

namespace zarn {

// None of these statements catches anything but the end of the samples, so every other
// condition is reported by the reader and never comes back here.

void readHeader(ListReader& reader, RecordSource& file, ImageHeader& header) {
    // The comment mark is the first character of the value after the magic; the rest of its
    // line is skipped when the statement ends, so a comment of any content is passed over.
    reader.beginRead(file, false, false);
    reader.readText(header.magic.span());
    reader.readText(header.commentMark.span());
    reader.endRead();
    if (header.commentMark != "#") return;

    reader.beginRead(file, false, false);
    reader.readInt16(header.width);
    reader.readInt16(header.height);
    reader.readText(header.maximumValue.span());
    reader.endRead();
}

HeaderVerdict checkHeader(const ImageHeader& header) {
    // A negative width passes the size limit but would send the diffusion's neighbour
    // offsets before the first sample, so it is refused with the other header faults.
    const bool faulty = header.commentMark != "#" || header.width < 1 || header.height == 0 ||
                        header.maximumValue == "0";
    return faulty ? HeaderVerdict::Fault : HeaderVerdict::Acceptable;
}

SizeVerdict checkSize(const ImageHeader& header, ImageKind kind) {
    const std::int64_t pixels = std::int64_t{header.width} * header.height;
    const bool tooLarge =
        kind == ImageKind::Colour ? pixels * 3 > kColourSampleLimit : pixels > kGreySampleLimit;
    return tooLarge ? SizeVerdict::TooLarge : SizeVerdict::WithinLimit;
}

std::int32_t readSamples(ListReader& reader, RecordSource& file, SampleStore& store) {
    // One statement for all samples: the end of the file is its normal end. An item cut off
    // by it keeps its earlier content, and N counts the items before it.
    reader.beginRead(file, true, false);
    const std::span<std::int16_t> entries(store.inputData() + 1, SampleStore::kCapacity);
    std::size_t transferred = 0;
    if (reader.readInt16s(entries, transferred) != 0) {
        store.count = static_cast<std::int32_t>(transferred);
        return store.count;
    }
    const std::int32_t count = SampleStore::kCapacity;
    // A full store leaves the rest of the file unread; the end of the file met while the
    // last record is skipped changes nothing.
    reader.endRead();
    store.count = count;
    return count;
}

}  // namespace zarn
