#include "app/FileConversion.h"

namespace zarn {

// Not connected to the files yet: every input counts as missing, so nothing is
// ever reported as converted.
ConversionOutcome FileConversion::prepare(const ConversionRequest&) {
    return ConversionOutcome::InputMissing;
}

ConversionOutcome FileConversion::complete(const ConversionRequest&) {
    return ConversionOutcome::OutputExists;
}

void FileConversion::abandon() {}

}  // namespace zarn
