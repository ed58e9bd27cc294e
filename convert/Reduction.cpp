#include "convert/Reduction.h"

#include <cstdint>
#include <stdexcept>

#include "dither/ErrorDiffuser.h"
#include "imagefile/ImageWriter.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordWriter.h"

namespace zarn::convert {

QuantizerKind quantizerOf(Palette palette) {
    switch (palette) {
        case Palette::Two:
            return QuantizerKind::TwoColour;
        case Palette::FiveGrainy:
            return QuantizerKind::FiveColourMoreGrain;
        case Palette::FiveSmooth:
            return QuantizerKind::FiveColourLessGrain;
        case Palette::Eight:
            return QuantizerKind::EightColour;
        case Palette::TwentySeven:
            return QuantizerKind::TwentySevenColour;
        case Palette::SixtyFour:
            return QuantizerKind::SixtyFourColour;
        case Palette::BlackWhite:
            return QuantizerKind::GreyTwoLevel;
    }
    return QuantizerKind::EightColour;  // every palette is handled above
}

Reduction::Reduction(const Pixels& prepared, Palette palette)
    : store_(std::make_unique<SampleStore>()), bands_(prepared.bands) {
    const QuantizerKind kind = quantizerOf(palette);
    const int bands = samplesPerPixel(layout(kind));
    const std::size_t count = prepared.sampleCount();
    if (prepared.bands != bands || prepared.samples.size() != count ||
        count > static_cast<std::size_t>(SampleStore::kCapacity) || prepared.width < 1 ||
        prepared.width > INT16_MAX || prepared.height < 1 || prepared.height > INT16_MAX) {
        throw std::invalid_argument("not an image zarn takes for this palette");
    }
    // The header zarn reads from such a file, and keeps for its output: the magic of the
    // kind, the sizes, and the maximum value as the text it was written as.
    header_.magic.assign(bands == 3 ? "P3" : "P2");
    header_.commentMark.assign("#");
    header_.width = static_cast<std::int16_t>(prepared.width);
    header_.height = static_cast<std::int16_t>(prepared.height);
    header_.maximumValue.assign("255");

    store_->prepare(static_cast<std::int32_t>(count));
    std::int16_t* input = store_->inputData() + 1;
    const unsigned char* samples = prepared.samples.data();
    for (std::size_t k = 0; k < count; ++k) input[k] = samples[k];
    store_->count = static_cast<std::int32_t>(count);
    ErrorDiffuser::run(*store_, header_.width, kind);
}

Pixels Reduction::pixels() const {
    Pixels reduced;
    reduced.width = header_.width;
    reduced.height = header_.height;
    reduced.bands = bands_;
    reduced.samples.resize(reduced.sampleCount());
    // Every rule decides levels of 0 to 255 only, so each output is one byte as it stands.
    const std::int16_t* output = store_->outputData() + 1;
    unsigned char* samples = reduced.samples.data();
    const std::size_t count = reduced.samples.size();
    for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<unsigned char>(output[k]);
    return reduced;
}

void Reduction::writePlainText(platform::Platform& platform, platform::Handle handle) {
    FaultReport faults(platform);
    RecordSink sink(platform, faults, handle, RecordSink::Style::File, nullptr, "output");
    RecordWriter writer;
    writeImage(writer, sink, header_, *store_);
    sink.flush(StatementKind::Close);
}

}  // namespace zarn::convert
