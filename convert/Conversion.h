#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "convert/Cleanup.h"
#include "convert/Options.h"

namespace zarn::convert {

// One input to convert with one palette, and where its result goes.
struct Job {
    std::string input;   // a file name, or "-" for standard input
    std::string output;  // a file name, or "-" for standard output
    Palette palette = Palette::Eight;
    std::optional<OutputFormat> format;  // none: the output name's extension tells
    std::string conflict;                // set: not converted, for this reason (about the output)
};

// What every conversion of a run shares.
struct Workplace {
    const Options& options;
    Cleanup& cleanup;
};

// What one conversion did, for the notes and the -v lines.
struct ConversionReport {
    bool skipped = false;  // the output existed and was left alone (--skip-existing)
    int sourceWidth = 0;   // the image as decoded
    int sourceHeight = 0;
    int width = 0;  // the image as zarn reduced it
    int height = 0;
    bool moreFrames = false;  // only the first frame of several was converted
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    double seconds = 0;

    bool scaled() const { return width != sourceWidth || height != sourceHeight; }
};

// Converts one input: decodes and prepares it as zarn's input, reduces it with zarn's own
// code in this process, and writes the output in the format asked for. Throws
// ConversionFailure; leaves nothing behind but a finished output.
ConversionReport convertOne(const Job& job, const Workplace& place);

// The output's format by its extension, or a ConversionFailure about the output when
// the name asks for a lossy, unknown or, for the palette, wrong kind of file.
OutputFormat formatOfOutputName(const std::string& name, Palette palette);

// The output of one palette of several (--palette all): the output name with the
// palette's name before its extension, photo.png -> photo-27.png; a plain-text name
// takes the extension of the palette's kind, .ppm for colour and .pgm for bw.
std::string paletteOutputName(const std::string& output, Palette palette);

// DIR/<input name without its extension>.<extension of the format>, with the palette's
// name before the extension when `named`.
std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette, bool named);

}  // namespace zarn::convert
