#include "app/FileConversion.h"

#include <algorithm>
#include <cstdint>

#include "app/QuantizerSelection.h"
#include "dither/ErrorDiffuser.h"
#include "imagefile/ImageReader.h"
#include "imagefile/ImageWriter.h"

namespace zarn {

namespace {
constexpr int kInputUnit = 1;
constexpr int kOutputUnit = 2;
}  // namespace

ConversionOutcome FileConversion::prepare(const ConversionRequest& request) {
    // Whatever keeps the file from opening (missing, a directory, a protected file, a name
    // the file system refuses), the user is offered to name another one.
    if (io_.units.openUnit(kInputUnit, request.inputName.span(), "OLD", true) != 0) {
        return ConversionOutcome::InputMissing;
    }
    readHeader(io_.reader, io_.units.source(kInputUnit), header_);
    if (checkHeader(header_) == HeaderVerdict::Fault) {
        io_.units.closeUnit(kInputUnit);
        return ConversionOutcome::HeaderFault;
    }
    if (checkSize(header_, request.kind) == SizeVerdict::TooLarge) {
        io_.units.closeUnit(kInputUnit);
        return ConversionOutcome::TooLarge;
    }
    return ConversionOutcome::InputReady;
}

ConversionOutcome FileConversion::complete(const ConversionRequest& request) {
    const std::int64_t announced =
        std::int64_t{header_.width} * header_.height * (request.kind == ImageKind::Colour ? 3 : 1);
    store_.prepare(
        static_cast<std::int32_t>(std::clamp<std::int64_t>(announced, 0, SampleStore::kCapacity)));
    readSamples(io_.reader, io_.units.source(kInputUnit), store_);
    // The input is closed before the output is created, and the output exists before any
    // work is done for it: a name that reaches an existing file, the input's own included,
    // is refused before anything could be overwritten.
    io_.units.closeUnit(kInputUnit);
    if (io_.units.openUnit(kOutputUnit, request.outputName.span(), "NEW", true) != 0) {
        return ConversionOutcome::OutputExists;
    }
    // Only this request picks the palette: answers left from an earlier conversion do not.
    ErrorDiffuser::run(store_, header_.width, selectQuantizer(request));
    writeImage(io_.writer, io_.units.sink(kOutputUnit), header_, store_);
    io_.units.closeUnit(kOutputUnit);
    return ConversionOutcome::Converted;
}

void FileConversion::abandon() {
    io_.units.closeUnit(kInputUnit);
}

}  // namespace zarn
