/*
 * Turns the program's arguments into a CommandLine: what to do, with which settings and on which
 * files, or a one-line message saying what was wrong. A loop over getopt_long hands each option's
 * value to a small parser that returns nothing on bad input, and the first such failure ends the
 * parse. Only after the last option are conflicting settings compared and the remaining operands
 * sorted into sheet, batch or single mode. Error messages name an option from getopt's global
 * optind and optopt, so they must be built before getopt_long runs again. The help text is kept
 * here too, as one literal.
 */
#include "convert/Options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/Quoting.h"

namespace zarn::convert {
namespace {

// Codes for options without a short letter. They start at 1000, beyond the range of a char, so
// they can share one switch with codes such as 'p' without colliding.
enum LongOnly {
    kFormat = 1000,
    kNoScale,
    kBackground,
    kMaxPixels,
    kMaxMemory,
    kSkipExisting,
    kSheet,
    kFullSize,
};

// The third column is null, so getopt_long returns the fourth as its result: a long option that
// reuses a letter lands in the same case as the short one. The zero row marks the end for
// getopt_long. An option added here also needs a case in parseCommandLine, or it is reported as
// unknown.
const option kLongOptions[] = {
    {"palette", required_argument, nullptr, 'p'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, kFormat},
    {"no-scale", no_argument, nullptr, kNoScale},
    {"full-size", no_argument, nullptr, kFullSize},
    {"background", required_argument, nullptr, kBackground},
    {"force", no_argument, nullptr, 'f'},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"sheet", required_argument, nullptr, kSheet},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"max-pixels", required_argument, nullptr, kMaxPixels},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The order here is the order "all" produces. A palette left out of this list could not be chosen
// by name, since palettesNamed searches nothing else.
constexpr Palette kAllPalettes[] = {Palette::Two,       Palette::FiveGrainy,  Palette::FiveSmooth,
                                    Palette::Eight,     Palette::TwentySeven, Palette::SixtyFour,
                                    Palette::BlackWhite};

// Yields a list even for one name, so that the caller adds "all" and a single palette the same
// way. The names come from paletteName, which keeps parsing and printing in step.
std::optional<std::vector<Palette>> palettesNamed(std::string_view name) {
    if (name == "all")
        return std::vector<Palette>(std::begin(kAllPalettes), std::end(kAllPalettes));
    for (const Palette palette : kAllPalettes) {
        if (name == paletteName(palette)) return std::vector<Palette>{palette};
    }
    return std::nullopt;
}

// Matching is exact and case-sensitive: "PNG" is refused.
std::optional<OutputFormat> formatNamed(std::string_view name) {
    if (name == "png") return OutputFormat::Png;
    if (name == "gif") return OutputFormat::Gif;
    if (name == "pnm") return OutputFormat::PlainText;
    return std::nullopt;
}

// Reads two characters whatever the view's length, so the caller must pass at least two.
std::optional<int> hexByte(std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + 2, value, 16);
    // The end check refuses a pair that parses only in part: "1g" stops after the 1.
    if (error != std::errc() || end != digits.data() + 2) return std::nullopt;
    return value;
}

std::optional<Colour> colourNamed(std::string_view name) {
    if (name == "white") return Colour{255, 255, 255};
    if (name == "black") return Colour{0, 0, 0};
    // Exactly seven characters, so the three pairs at offsets 1, 3 and 5 lie within the text.
    // "#ff8000" splits into ff, 80 and 00, giving 255, 128, 0.
    if (name.size() != 7 || name[0] != '#') return std::nullopt;
    const auto red = hexByte(name.substr(1, 2));
    const auto green = hexByte(name.substr(3, 2));
    const auto blue = hexByte(name.substr(5, 2));
    if (!red || !green || !blue) return std::nullopt;
    return Colour{*red, *green, *blue};
}

// Parses the whole text as a decimal number above zero. A value too large for Number is an error
// from from_chars, not a wrapped result, so the type chosen by the caller sets the upper limit.
template <typename Number>
std::optional<Number> positiveNumber(std::string_view text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters leave end short of the text, so "4x" is refused; so are an empty text
    // and 0.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Starts from a fresh CommandLine, so settings gathered before the error are dropped and the
// options hold their defaults.
CommandLine usageError(std::string message) {
    CommandLine line;
    line.action = Action::UsageError;
    line.error = std::move(message);
    return line;
}

// Whether the argument just passed is the long form of the option getopt complains about.
bool longFormAt(char** argv) {
    // Once getopt has finished with an argument, optind points past it. Inside a short cluster it
    // has not moved on yet, so this may be the argument before, which is why the name is compared
    // with optopt below.
    const std::string_view last = argv[::optind - 1];
    if (!last.starts_with("--")) return false;
    // getopt_long sets optopt to 0 for a long option it does not recognise; for a known one used
    // wrongly it holds the option's code.
    if (::optopt == 0) return true;
    // Without a '=', find gives npos and the length stays huge, which substr cuts to the rest of
    // the text. "--jobs=4" gives "jobs".
    const std::string_view name = last.substr(2, last.find('=') - 2);
    for (const option& known : kLongOptions) {
        // The table's closing row has a null name, which must be skipped before comparing. In
        // "--quiet -xv" the complaint is about x while the last argument is --quiet: its code 'q'
        // differs from 'x', so the short form is reported.
        if (known.name && name == known.name) return known.val == ::optopt;
    }
    return false;
}

// The option as the user wrote it, for messages: a long one without its value, a short
// one by its letter, wherever it stood in a cluster.
std::string optionWritten(char** argv) {
    if (longFormAt(argv)) {
        const std::string_view last = argv[::optind - 1];
        return std::string(last.substr(0, last.find('=')));
    }
    return std::string("-") + static_cast<char>(::optopt);
}

}  // namespace

// Works in integers throughout, so no rounding enters: the suffix gives a scale, the whole part is
// multiplied by it, and each fraction digit adds its share.
std::optional<std::int64_t> pixelCount(std::string_view text) {
    std::int64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                scale = 1'000;
                break;
            case 'm':
            case 'M':
                scale = 1'000'000;
                break;
            case 'g':
            case 'G':
                scale = 1'000'000'000;
                break;
        }
        // Any other last character leaves the scale at 1 and stays in the text, where the number
        // parser refuses it unless it is a digit.
        if (scale != 1) text.remove_suffix(1);
    }
    // A whole part and, with a suffix, a fraction of it: 2.5M is 2,500,000 pixels.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Refuses "M" and ".5M" (no whole part), "1.M" (a point with nothing after it) and "1.5" (a
    // fraction of a pixel without a suffix).
    if (whole.empty() || (point != std::string_view::npos && (fraction.empty() || scale == 1))) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    // Checked before multiplying, since signed overflow is undefined. Being strictly below the
    // quotient leaves room for the fraction, which adds less than one scale. With scale 1 the
    // largest count accepted is INT64_MAX - 1, the bound that the --max-pixels message gives.
    if (error != std::errc() || end != whole.data() + whole.size() || value >= INT64_MAX / scale) {
        return std::nullopt;
    }
    value *= scale;
    std::int64_t place = scale;
    for (const char digit : fraction) {
        // Once place has come down to 1, a further digit would mean part of a pixel. With k,
        // "1.234k" is 1234, but "1.2340k" is refused, even though its last digit is zero.
        if (digit < '0' || digit > '9' || place % 10 != 0) return std::nullopt;
        place /= 10;
        // For 2.5M, value is 2,000,000 and place drops from 1,000,000 to 100,000, so the 5 adds
        // 500,000.
        value += (digit - '0') * place;
    }
    if (value <= 0) return std::nullopt;
    return value;
}

// palettesNamed compares against these strings, so changing one also changes what -p accepts; the
// list in the unknown-palette message and the help text are separate copies to update.
const char* paletteName(Palette palette) {
    switch (palette) {
        case Palette::Two:
            return "2";
        case Palette::FiveGrainy:
            return "5-grainy";
        case Palette::FiveSmooth:
            return "5-smooth";
        case Palette::Eight:
            return "8";
        case Palette::TwentySeven:
            return "27";
        case Palette::SixtyFour:
            return "64";
        case Palette::BlackWhite:
            return "bw";
    }
    return "8";  // every palette is named above
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    Options& options = line.options;
    ::opterr = 0;
    ::optind = 1;
    for (;;) {
        // The leading colon makes getopt return ':' for a missing value, distinct from the '?' of
        // an unknown option.
        const int code = ::getopt_long(argc, argv, ":p:o:fj:vqhV", kLongOptions, nullptr);
        if (code == -1) break;
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        const std::string value = ::optarg ? ::optarg : "";
        switch (code) {
            case 'p': {
                const auto palettes = palettesNamed(value);
                if (!palettes) {
                    return usageError("unknown palette " + quotedValue(value) +
                                      " (choose 2, 5-grainy, 5-smooth, 8, 27, 64, bw or all)");
                }
                // The first -p replaces the default; each later one adds its palettes.
                if (!options.palettesChosen) options.palettes.clear();
                options.palettesChosen = true;
                for (const Palette palette : *palettes) {
                    // A palette named twice is kept once, at its first place: "-p 8 -p all" gives
                    // 8, 2, 5-grainy, 5-smooth, 27, 64, bw.
                    if (std::find(options.palettes.begin(), options.palettes.end(), palette) ==
                        options.palettes.end()) {
                        options.palettes.push_back(palette);
                    }
                }
                break;
            }
            case 'o':
                // Setting the optional is what selects batch mode after the loop.
                options.outputDirectory = value;
                break;
            case kFormat: {
                const auto format = formatNamed(value);
                if (!format) {
                    return usageError("unknown format " + quotedValue(value) +
                                      " (choose png, gif or pnm)");
                }
                options.format = *format;
                break;
            }
            case kNoScale:
                options.scale = false;
                break;
            case kFullSize:
                options.fullSize = true;
                break;
            case kBackground: {
                const auto colour = colourNamed(value);
                if (!colour) {
                    return usageError("unknown background " + quotedValue(value) +
                                      " (choose white, black or #rrggbb)");
                }
                options.background = *colour;
                break;
            }
            case 'f':
                options.force = true;
                break;
            case kSkipExisting:
                options.skipExisting = true;
                break;
            case kSheet:
                options.sheet = value;
                break;
            // -v and -q write the same field, so the later one on the command line wins.
            case 'v':
                options.verbosity = Verbosity::EveryFile;
                break;
            case 'q':
                options.verbosity = Verbosity::Quiet;
                break;
            case 'j': {
                // Zero is refused here, because in Options 0 jobs stands for one per processor,
                // the default when -j is not given.
                const auto jobs = positiveNumber<unsigned>(value);
                if (!jobs) {
                    return usageError("--jobs needs a whole number from 1 to " +
                                      std::to_string(UINT_MAX) + ", not " + quotedValue(value));
                }
                options.jobs = *jobs;
                break;
            }
            case kMaxPixels: {
                const auto pixels = pixelCount(value);
                if (!pixels) {
                    return usageError("--max-pixels needs a whole number from 1 to " +
                                      std::to_string(INT64_MAX - 1) +
                                      ", such as 100M or 2500000, not " + quotedValue(value));
                }
                options.maxPixels = *pixels;
                break;
            }
            case kMaxMemory: {
                // Up to a tebibyte: more than any machine lends one image.
                constexpr std::uint64_t kMostMebibytes = 1ULL << 20;
                const auto mebibytes = positiveNumber<std::uint64_t>(value);
                if (!mebibytes || *mebibytes > kMostMebibytes) {
                    return usageError("--max-memory needs a whole number of MiB from 1 to " +
                                      std::to_string(kMostMebibytes) + " (1 TiB), not " +
                                      quotedValue(value));
                }
                // MiB to bytes: 128 becomes 134,217,728. The limit of 2^20 MiB keeps the result at
                // 2^40 or less, so the shift cannot lose bits.
                options.decodeBudget = *mebibytes << 20;
                break;
            }
            // Returns at once, so later arguments are not looked at: "-h -p nonsense" shows the
            // help, while "-p nonsense -h" is a usage error.
            case 'h':
                line.action = Action::ShowHelp;
                return line;
            case 'V':
                line.action = Action::ShowVersion;
                return line;
            case ':':
                return usageError("option " + shownName(optionWritten(argv)) + " needs a value");
            default: {
                const std::string written = shownName(optionWritten(argv));
                // A known long option lands here when it was given a value it does not take: for
                // "--force=yes" optopt is 'f'. For an unknown long option optopt is 0, and a short
                // one is written with a single dash.
                if (::optopt != 0 && written.starts_with("--")) {
                    return usageError("option " + written + " takes no value");
                }
                return usageError("unknown option " + written);
            }
        }
    }
    // Conflicts are judged after the loop, so the order of the options does not matter.
    if (options.force && options.skipExisting) {
        return usageError("--force and --skip-existing ask for opposite things; choose one");
    }
    if (options.fullSize && !options.scale) {
        return usageError(
            "--full-size reduces a large image and --no-scale refuses it; choose one");
    }
    if (options.fullSize && options.sheet) {
        return usageError("--sheet shows the image as zarn takes it; leave out --full-size");
    }
    // By default glibc's getopt_long moves operands behind the options as it scans, so everything
    // from optind on is a file name, even if options were written after it.
    std::vector<std::string> operands(argv + ::optind, argv + argc);
    // Tested before batch and single mode, since the sheet is itself the output: one operand, the
    // input, is expected, and options.output stays empty.
    if (options.sheet) {
        if (options.outputDirectory || operands.size() != 1) {
            return usageError("--sheet takes one input file and no other output");
        }
        options.inputs = std::move(operands);
        return line;
    }
    // In batch mode all operands are inputs, so the two-operand rule below must not be reached.
    if (options.outputDirectory) {
        if (operands.empty()) return usageError("no input files given");
        for (const std::string& operand : operands) {
            if (operand == kStandardStream) {
                return usageError("standard input (-) is read in single mode only, not with -o");
            }
        }
        options.inputs = std::move(operands);
        return line;
    }
    // Single mode: exactly two operands, input first. Too few and too many get separate messages,
    // because too many suggests that -o was meant.
    if (operands.size() < 2) return usageError("an input and an output file are needed");
    if (operands.size() > 2) {
        return usageError("too many files; for several inputs, name a directory with -o");
    }
    options.inputs = {operands[0]};
    options.output = operands[1];
    // Standard output can carry only one image. The palettes are already free of duplicates, so
    // "-p 8 -p 8" counts as one and passes.
    if (options.output == kStandardStream && options.palettes.size() > 1) {
        return usageError(
            options.palettes.size() == 7
                ? "--palette all writes seven images; name an output file or directory"
                : "several palettes write several images; name an output file or "
                  "directory");
    }
    return line;
}

// The defaults and limits quoted in this text are typed in, not taken from Options, so a change to
// a default such as maxPixels or kDefaultDecodeBudget must be repeated here.
std::string usageText() {
    return R"(Usage: zarn-convert [OPTIONS] INPUT OUTPUT
       zarn-convert [OPTIONS] -o DIR INPUT...
       zarn-convert [OPTIONS] --sheet FILE.png INPUT

Reduces the colours of an everyday image (PNG, JPEG, GIF, TIFF, BMP, WebP, PNM, PAM) by
Floyd-Steinberg error diffusion, with zarn's own reduction. OUTPUT's extension chooses
the format: .png, .gif, or .ppm/.pgm/.pnm for zarn's own plain text. An OUTPUT that is a
directory gets DIR/<input name>.png, as cp does. INPUT - reads standard input; OUTPUT -
writes standard output (PNG unless --format says otherwise).

  -p, --palette NAME     2 | 5-grainy | 5-smooth | 8 | 27 | 64 | bw | all   (default 8)
                         2..64: zarn's colour path; bw: zarn's greyscale path, black
                         and white (a colour input is made grey first); all: all seven.
                         Given again, it adds palettes; with several, each output is
                         named <name>-<palette>.<ext>. Note: 2 is black and
                         white by the colour path, where zarn's 16-bit samples wrap in
                         large dark areas and leave black blots on many photos: use bw
                         for photos (see docs/palettes.md)
      --sheet FILE.png   instead of converting, write one picture of INPUT beside its
                         reductions (all seven, or those -p names), each whole and as a
                         crop at full size (magnified when the picture is smaller),
                         captioned with its palette, the answers that choose it in zarn
                         and the size of its PNG; FILE.png - writes standard output
  -o, --output-dir DIR   batch mode: each INPUT becomes DIR/<input name without its
                         extension>.<ext>; DIR is made when missing
      --format FMT       png | gif | pnm: the output format in batch mode, into a
                         directory and on standard output (default png); pnm gives .ppm
                         for the colour palettes and .pgm for bw
      --no-scale         refuse an image larger than zarn's limit instead of scaling it down
      --full-size        reduce an image larger than zarn's limit at its own size, with
                         zarn's rules, instead of scaling it down (zarn could not take the
                         result; a .ppm/.pgm of it still has zarn's layout)
      --background COLOUR  what transparency is flattened onto: white | black | #rrggbb
                         (default white)
  -f, --force            replace an existing output (never an input), keeping its group,
                         permissions, ACL and extended attributes
      --skip-existing    leave outputs that exist alone and count them as done, so that
                         an interrupted batch run again finishes the job
  -j, --jobs N           conversions side by side in batch mode (default: processors)
      --max-pixels N     refuse an input that declares more than N pixels, before
                         decoding it; 2500000, 2.5M or 2500k (default 100M)
      --max-memory MIB   refuse an input whose decoding would hold more than MIB MiB of
                         memory, judged before decoding it (default 128)
  -v, --verbose          a line for every file: sizes in and out, palette, time
  -q, --quiet            no notes and no closing line, only errors
  -h, --help             show this help and exit
  -V, --version          show the version and exit

zarn takes colour images of up to 1210 x 908 pixels (1,098,680 pixels in any shape)
and grey ones of up to 2100 x 1575 (3,307,500 pixels); larger images are scaled down,
keeping their aspect ratio, with a note. Every output appears whole or not at all. A run
of several outputs ends with a line: N converted, N failed, N skipped in S s.
Exit status: 0 when every input was converted, 1 when any failed, 2 for a usage error,
128 + the signal's number when stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT.
)";
}

}  // namespace zarn::convert
