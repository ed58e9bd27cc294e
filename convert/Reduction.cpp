/*
 * Reduces a prepared image to a palette through the zarn library and writes the result as zarn's
 * plain text. The constructor takes over the pixels and reduces them in place, so an object that
 * exists holds the reduced image and the writing step only reads it. Faults of the reduction
 * surface as exceptions from the constructor, before there is anything to write.
 */
#include "convert/Reduction.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "convert/Failure.h"
#include "imagefile/ImageHeader.h"
#include "imagefile/ImageWriter.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordWriter.h"

namespace zarn::convert {

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator added later without a case.
zarn_palette libraryPalette(Palette palette) {
    switch (palette) {
        case Palette::Two:
            return ZARN_PALETTE_2;
        case Palette::FiveGrainy:
            return ZARN_PALETTE_5_GRAINY;
        case Palette::FiveSmooth:
            return ZARN_PALETTE_5_SMOOTH;
        case Palette::Eight:
            return ZARN_PALETTE_8;
        case Palette::TwentySeven:
            return ZARN_PALETTE_27;
        case Palette::SixtyFour:
            return ZARN_PALETTE_64;
        case Palette::BlackWhite:
            return ZARN_PALETTE_BW;
    }
    return ZARN_PALETTE_8;  // every palette is handled above
}

Reduction::Reduction(Pixels prepared, Palette palette) : reduced_(std::move(prepared)) {
    // The library gets bare pointers and sizes, so the buffer must match them first: 4 x 2 pixels
    // of 3 bands need 24 samples, in rows of 12. A mismatch becomes ZARN_E_SIZE without the call.
    const bool whole = reduced_.width >= 1 && reduced_.height >= 1 &&
                       reduced_.samples.size() == reduced_.sampleCount();
    const auto row =
        static_cast<std::size_t>(reduced_.width) * static_cast<std::size_t>(reduced_.bands);
    const int fault =
        whole ? zarn_reduce(reduced_.samples.data(), row, reduced_.width, reduced_.height,
                            reduced_.bands, libraryPalette(palette), reduced_.samples.data(), row)
              : ZARN_E_SIZE;
    // Running out of memory keeps its own exception type, apart from an image or palette that is
    // refused.
    if (fault == ZARN_E_NO_MEMORY) throw std::bad_alloc();
    if (fault != ZARN_OK) {
        throw std::invalid_argument(std::string("not an image zarn takes for this palette: ") +
                                    zarn_error_text(fault));
    }
}

void Reduction::writePlainText(platform::Platform& platform, platform::Handle handle) {
    // Tested before the sink exists and before the casts below, which would turn a width of 32768
    // into -32768.
    if (reduced_.width > INT16_MAX || reduced_.height > INT16_MAX) {
        throw ConversionFailure(FailedFile::Output,
                                "the image is " + std::to_string(reduced_.width) + " x " +
                                    std::to_string(reduced_.height) +
                                    " pixels, and zarn's plain-text header holds at most 32767 "
                                    "a side; name the output .png or .gif");
    }
    // The header zarn reads from such a file, and keeps for its output: the magic of the
    // kind, the sizes, and the maximum value as the text it was written as.
    ImageHeader header;
    header.magic.assign(reduced_.bands == 3 ? "P3" : "P2");
    header.commentMark.assign("#");
    header.width = static_cast<std::int16_t>(reduced_.width);
    header.height = static_cast<std::int16_t>(reduced_.height);
    header.maximumValue.assign("255");

    FaultReport faults(platform);
    RecordSink sink(platform, faults, handle, RecordSink::Style::File, nullptr, "output");
    RecordWriter writer;
    writeImage(writer, sink, header, reduced_.samples);
    sink.flush(StatementKind::Close);
}

}  // namespace zarn::convert
