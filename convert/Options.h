#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// What is told on standard error besides failures: nothing (-q), notes on what was done
// to an image that the user might not expect, or those and a line for every file (-v).
enum class Verbosity { Quiet, Notes, EveryFile };

// What decoding one image may hold in memory unless --max-memory says otherwise: with the
// engine and the libraries, the whole process stays under 200 MiB.
inline constexpr std::uint64_t kDefaultDecodeBudget = 128ULL << 20;

// The name that stands for standard input as the input, standard output as the output.
inline constexpr char kStandardStream[] = "-";

// Everything the command line asks for.
struct Options {
    std::vector<Palette> palettes{Palette::Eight};  // more than one: --palette all, or several -p
    bool palettesChosen = false;                    // -p was given (a sheet shows all without)
    std::optional<std::string> outputDirectory;     // set: batch mode, every input goes there
    std::optional<OutputFormat> format;  // --format, for batch mode and standard output (PNG)
    bool scale = true;          // false: an image over zarn's limit is refused, not scaled down
    bool fullSize = false;      // reduce at the image's own size, beyond zarn's limit
    Colour background;          // what transparency is flattened onto
    bool force = false;         // replace an existing output
    bool skipExisting = false;  // leave an existing output alone and count it as done
    unsigned jobs = 0;          // conversions side by side in batch mode; 0: one per processor
    std::int64_t maxPixels = 100'000'000;               // the most pixels an input may declare
    std::uint64_t decodeBudget = kDefaultDecodeBudget;  // bytes decoding one image may hold
    Verbosity verbosity = Verbosity::Notes;
    std::optional<std::string> sheet;  // set: write the contact sheet of the one input there
                                       // ("-": standard output)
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

// A count of pixels as --max-pixels takes it: a whole number, or one with a decimal
// suffix, k (thousand), M (million) or G (billion): 1M, 2.5M, 500k.
std::optional<std::int64_t> pixelCount(std::string_view text);

// The --help text.
std::string usageText();

// The palette's name on the command line, and in the names of --palette all's outputs.
const char* paletteName(Palette palette);

// Whether a palette goes through zarn's greyscale path.
inline bool isGrey(Palette palette) {
    return palette == Palette::BlackWhite;
}

}  // namespace zarn::convert
