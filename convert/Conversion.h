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
    Cleanup& cleanup;
};

// Converts one input: decodes and prepares it as zarn's input, reduces it with zarn's own
// code in this process, and writes the output in the format its name asks for. Throws
// ConversionFailure; leaves nothing behind but a finished output.
void convertOne(const Job& job, const Workplace& place);

// The output's format by its extension, or a ConversionFailure about the output when
// the name asks for a lossy, unknown or, for the palette, wrong kind of file.
OutputFormat formatOfOutputName(const std::string& name, Palette palette);

// DIR/<input name without its extension>.<extension of the format>.
std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette);

}  // namespace zarn::convert
