#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::convert {

// zarn's seven reductions, as --palette names them.
enum class Palette { Two, FiveGrainy, FiveSmooth, Eight, TwentySeven, SixtyFour, BlackWhite };

// What a finished output holds: a PNG, a GIF, or zarn's own plain text as it wrote it.
enum class OutputFormat { Png, Gif, PlainText };

struct Colour {
    int red = 255;
    int green = 255;
    int blue = 255;
};

// Everything the command line asks for.
struct Options {
    Palette palette = Palette::Eight;
    std::optional<std::string> outputDirectory;  // set: batch mode, every input goes there
    OutputFormat batchFormat = OutputFormat::Png;
    bool scale = true;   // false: an image over zarn's limit is refused, not scaled down
    Colour background;   // what transparency is flattened onto
    bool force = false;  // replace an existing output
    unsigned jobs = 0;   // conversions side by side in batch mode; 0: one per processor
    std::int64_t maxPixels = 100'000'000;  // the most pixels an input may declare
    std::vector<std::string> inputs;
    std::string output;  // single mode only
};

enum class Action { Convert, ShowHelp, ShowVersion, UsageError };

struct CommandLine {
    Action action = Action::Convert;
    Options options;
    std::string error;  // for a usage error: what was wrong, one line
};

CommandLine parseCommandLine(int argc, char** argv);

// The --help text.
std::string usageText();

// Whether a palette goes through zarn's greyscale path.
inline bool isGrey(Palette palette) {
    return palette == Palette::BlackWhite;
}

}  // namespace zarn::convert
