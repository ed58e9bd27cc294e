#pragma once

#include <string>

#include "convert/Cleanup.h"
#include "convert/Options.h"

namespace zarn::convert {

// One input to convert and where its result goes.
struct Job {
    std::string input;
    std::string output;
    std::string conflict;  // set: not converted, for this reason (about the output)
};

// What every conversion of a run shares.
struct Workplace {
    const Options& options;
    std::string zarn;                // the program that does the reduction
    std::string temporaryDirectory;  // private to this run, mode 0700
    Cleanup& cleanup;
};

// Converts one input: prepares it with the image library, has zarn reduce it in the
// temporary directory, and writes the output in the format its name asks for. `number`
// keeps the temporary files of conversions running side by side apart. Throws
// ConversionFailure; leaves nothing behind but a finished output.
void convertOne(const Job& job, int number, const Workplace& place);

// The output's format by its extension, or a ConversionFailure about the output when
// the name asks for a lossy, unknown or, for the palette, wrong kind of file.
OutputFormat formatOfOutputName(const std::string& name, Palette palette);

// DIR/<input name without its extension>.<extension of the format>.
std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette);

}  // namespace zarn::convert
