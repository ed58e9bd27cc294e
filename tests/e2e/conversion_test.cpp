// Whole conversions through the real program: answers on a pipe (or typed on a terminal),
// image files in a fresh directory, and the output compared byte for byte with what a
// plain reference of the diffusion gives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Escape.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::escape;
using testing::ProcessResult;
using testing::RunOptions;

// A fresh working directory for the real program, removed afterwards.
class Directory : public testing::ScratchDirectory {
  public:
    Directory() : ScratchDirectory("zarn-e2e") {}

    // Every entry with its bytes, in name order.
    std::vector<std::string> listing() const {
        // A directory is marked with "/" and a file carries its bytes after "=", so comparing two
        // listings shows an entry that was added, removed, changed in content or replaced by the
        // other type.
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(path())) {
            const std::string name = entry.path().filename().string();
            entries.push_back(name + (entry.is_directory() ? "/" : "=" + read(name)));
        }
        // The directory iterator gives no fixed order, so without the sort two equal directories
        // could compare as different.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // The program runs inside this directory, so the file names in the answers can be relative.
    // The arguments become its command line, and the longest conversions pass a larger timeout.
    ProcessResult run(const std::string& answers, std::vector<std::string> arguments = {},
                      std::chrono::milliseconds timeout = std::chrono::minutes(1)) const {
        RunOptions options;
        options.arguments = std::move(arguments);
        options.workingDirectory = path().string();
        options.timeout = timeout;
        return testing::runPiped(ZARN_BINARY, answers, options);
    }
};

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// --- the reference ---------------------------------------------------------------------

enum class Rule { Two, FiveMoreGrain, FiveLessGrain, Eight, TwentySeven, SixtyFour, Grey };

// The palette menu answers that choose each colour rule.
const char* menuAnswers(Rule rule) {
    // The first answer picks colour (1) or grey (2) in the main menu, the second the palette, and
    // the five-colour palette asks once more for the grain. So "1, 2, 2" is five colours with less
    // grain.
    switch (rule) {
        case Rule::Two:
            return "1\n1\n";
        case Rule::FiveMoreGrain:
            return "1\n2\n1\n";
        case Rule::FiveLessGrain:
            return "1\n2\n2\n";
        case Rule::Eight:
            return "1\n3\n";
        case Rule::TwentySeven:
            return "1\n4\n";
        case Rule::SixtyFour:
            return "1\n5\n";
        case Rule::Grey:
            return "2\n";
    }
    // Every enumerator returns above; this only gives the function a value on the remaining path.
    return "";
}

// Takes the unclipped signed value, so anything negative ends at 0 and anything above 255 at 255.
// Only the rules that judge single samples come here; the default branch serves Eight and Grey.
int level(Rule rule, int v) {
    switch (rule) {
        case Rule::TwentySeven:
            // Tested from the top down, so each later line may assume the value is below the
            // earlier threshold: 170 fails here, passes 86 and gives 127.
            if (v >= 171) return 255;
            return v >= 86 ? 127 : 0;
        case Rule::SixtyFour:
            if (v >= 192) return 255;
            if (v >= 128) return 159;
            return v >= 65 ? 96 : 0;
        default:
            return v >= 128 ? 255 : 0;
    }
}

// The level of each channel of a pixel under the pixel rules.
void pixelLevels(Rule rule, const int rgb[3], int out[3]) {
    // The sum is made in int, where three 16-bit values cannot overflow. 383 is the first whole
    // number above half of 765, the sum of a white pixel.
    if (rule == Rule::Two) {
        const int white = rgb[0] + rgb[1] + rgb[2] >= 383 ? 255 : 0;
        out[0] = out[1] = out[2] = white;
        return;
    }
    const bool r = rgb[0] >= 128, g = rgb[1] >= 128, b = rgb[2] >= 128;
    // Each bool adds 0 or 1, so the count runs from 0 to 3 and selects the kind of corner.
    const int count = r + g + b;
    if (count == 0 || count == 3) {
        out[0] = out[1] = out[2] = count == 0 ? 0 : 255;
        return;
    }
    // Two channels high: the secondary colour itself. One channel high: its nearest
    // secondary (green and red go to yellow and magenta; blue to cyan or to black).
    if (count == 1) {
        if (g) {
            out[0] = 255, out[1] = 255, out[2] = 0;
        } else if (r) {
            out[0] = 255, out[1] = 0, out[2] = 255;
        } else if (rule == Rule::FiveMoreGrain) {
            out[0] = 0, out[1] = 255, out[2] = 255;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        return;
    }
    // Reached only with exactly two channels high, so writing each channel by its own flag gives a
    // secondary colour: 127, 128, 128 becomes 0, 255, 255.
    out[0] = r ? 255 : 0;
    out[1] = g ? 255 : 0;
    out[2] = b ? 255 : 0;
}

// The output levels of one diffusion pass over `samples`, taken as one linear run: shares go
// to fixed offsets with no clipping, and each update is the exact sum truncated toward zero,
// kept as 16 bits. The entries after the data start at zero.
std::vector<int> referencePass(const std::vector<int>& samples, int width, Rule rule) {
    const int n = static_cast<int>(samples.size());
    // The step between two samples of the same channel; a row is that many samples times the
    // width.
    const int s = rule == Rule::Grey ? 1 : 3;
    const int row = s * width;
    // The data starts at entry 1, so the farthest share goes to n + row + s, and the extra room
    // keeps it inside. For a 7 by 5 colour image that is 105 + 21 + 3 = 129 in 140 entries.
    std::vector<int> in(static_cast<std::size_t>(n + row + 2 * s + 8), 0);
    std::vector<int> out(in.size(), 0);
    for (int k = 0; k < n; ++k)
        in[static_cast<std::size_t>(k + 1)] = samples[static_cast<std::size_t>(k)];
    const auto add = [&](int target, int error, int weight) {
        int& entry = in[static_cast<std::size_t>(target)];
        // The division is done on the whole sum, not on the share alone. With entry 100, error -55
        // and weight 1 it is 1545 / 16 = 96; truncating the share first would give 100 - 3 = 97.
        const int exact = entry * 16 + error * weight;
        entry = static_cast<std::int16_t>(static_cast<std::uint16_t>(exact / 16));
    };
    // The weights add up to 16, and row ends get no special treatment. In a grey image 7 wide,
    // entry 7 sends its 7/16 to entry 8, the start of the next row, and entry 1 sends its 3/16 to
    // entry 7, the end of its own row. When the width is 1 or 2, two shares meet in one entry and
    // are truncated one after the other, so their order counts.
    const auto spreadFrom = [&](int k, int error) {
        add(k + s, error, 7);
        add(k + row + s, error, 1);
        add(k + row, error, 5);
        add(k + row - s, error, 3);
    };
    // Matters for the pixel rules, where a very low channel can still be given 255: -32768 - 255 =
    // -33023 is kept as 32513.
    const auto wrap = [](int v) { return static_cast<int>(static_cast<std::int16_t>(v)); };
    const bool pixelRule =
        rule == Rule::Two || rule == Rule::FiveMoreGrain || rule == Rule::FiveLessGrain;
    if (pixelRule) {
        for (int k = 1; k <= n; k += 3) {
            // The three values are copied first, because the pixel is decided as a whole and its
            // errors must come from the values it had at that moment.
            const int rgb[3] = {in[k], in[k + 1], in[k + 2]};
            int chosen[3];
            pixelLevels(rule, rgb, chosen);
            int errors[3];
            for (int c = 0; c < 3; ++c) {
                out[static_cast<std::size_t>(k + c)] = chosen[c];
                errors[c] = wrap(rgb[c] - chosen[c]);
            }
            // The offsets are multiples of 3 here, so each channel's error stays in its own
            // channel.
            for (int c = 0; c < 3; ++c) spreadFrom(k + c, errors[c]);
        }
    } else {
        // Each sample is decided after the shares of all earlier ones have arrived. In a colour
        // image the next entry is another channel, and the nearest share goes three entries on.
        for (int k = 1; k <= n; ++k) {
            const int v = in[static_cast<std::size_t>(k)];
            out[static_cast<std::size_t>(k)] = level(rule, v);
            spreadFrom(k, wrap(v - out[static_cast<std::size_t>(k)]));
        }
    }
    // Drops the unused entry 0 and the tail, so the result lines up with the samples again.
    return std::vector<int>(out.begin() + 1, out.begin() + 1 + n);
}

// Writes the comment on the second line, where the header check wants it. Samples go 17 to a line,
// which fits neither whole colour pixels nor the rows used here, so line ends fall at arbitrary
// places in the image.
std::string imageFile(const char* magic, int width, int height, const std::vector<int>& samples) {
    std::string bytes = std::string(magic) + "\r\n# made for a test\r\n" + std::to_string(width) +
                        " " + std::to_string(height) + "\r\n255\r\n";
    // Five bytes a sample are enough for three characters and a two-byte line end.
    bytes.reserve(bytes.size() + samples.size() * 5);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        bytes += std::to_string(samples[i]);
        bytes += i % 17 == 16 ? "\r\n" : " ";
    }
    return bytes + "\r\n";
}

// Rebuilds the exact bytes of an output file: width in 6 columns, height in 5, each level in 12,
// and six levels to a line.
std::string expectedOutput(const char* magic, int width, int height,
                           const std::vector<int>& levels) {
    char line[32];
    std::snprintf(line, sizeof line, "%6d%5d", width, height);
    std::string bytes =
        std::string(magic) + "\r\n# Created by Zarn Converter\r\n" + line + "\r\n255\r\n";
    // Twelve bytes a level, two more for every six levels, and a little for a shorter last line.
    bytes.reserve(bytes.size() + levels.size() * 12 + levels.size() / 3 + 8);
    if (levels.empty()) return bytes + " \r\n";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%12d", levels[i]);
        bytes += field;
        // The last line is ended even when it is short: 105 levels make 17 full lines and one of
        // three.
        if (i % 6 == 5 || i + 1 == levels.size()) bytes += "\r\n";
    }
    return bytes;
}

// A small colour image with saturated, middle and out-of-range values.
std::vector<int> smallColourImage(int width, int height) {
    // Filled row by row as red, green, blue. Green can reach 299 and blue is -20 on the diagonal,
    // so the pixel at x = 2, y = 2 is 168, 260, -20.
    std::vector<int> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            samples.push_back((x * 53 + y * 31) % 256);
            samples.push_back((x * 97 + y * 13 + 40) % 300);
            samples.push_back(x == y ? -20 : (x * y * 29) % 256);
        }
    }
    return samples;
}

// With the answers on a pipe, the farewell's line is still open at the end and is ended then.
constexpr const char* kFarewell =
    "    ****************************   NASVIDENJE   ***************************\r\n\r\n";

// --- the tests -------------------------------------------------------------------------

TEST(Conversion, ConvertsTheGreyscaleExample) {
    // Worked by hand, without the reference: 200 becomes 255 with error -55, and the second sample
    // becomes (100 * 16 - 55 * 7) / 16 = 75, which gives 0.
    Directory dir;
    dir.write("slika.pgm", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n");
    const ProcessResult result = dir.run("2\nslika.pgm\nizhod.pgm\nne\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(escape(dir.read("izhod.pgm")),
              escape("P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
                     "         255           0\r\n"));
    EXPECT_TRUE(result.out.ends_with(kFarewell)) << escape(result.out);
}

TEST(Conversion, EveryRuleInOneRunMatchesTheReference) {
    // All seven conversions in one run of the program: each uses only its own answers, and
    // what earlier ones left in the store changes nothing.
    constexpr int kWidth = 7;
    constexpr int kHeight = 5;
    const std::vector<int> colour = smallColourImage(kWidth, kHeight);
    std::vector<int> grey;
    for (int k = 0; k < kWidth * kHeight; ++k) grey.push_back((k * 37) % 256);
    Directory dir;
    dir.write("slika.ppm", imageFile("P3", kWidth, kHeight, colour));
    dir.write("slika.pgm", imageFile("P2", kWidth, kHeight, grey));
    // Grey stands between colour rules, so the run switches the sample layout in both directions.
    const Rule rules[] = {Rule::FiveMoreGrain, Rule::Eight, Rule::Two,      Rule::FiveLessGrain,
                          Rule::TwentySeven,   Rule::Grey,  Rule::SixtyFour};
    std::string answers;
    for (std::size_t i = 0; i < std::size(rules); ++i) {
        const bool isGrey = rules[i] == Rule::Grey;
        // "da" answers the question that follows a finished conversion, so the first round has
        // none. Each round needs its own output name because an existing file is refused. Round 1
        // sends "da", "1", "3", "slika.ppm", "izhod1.ppm".
        answers += std::string(i == 0 ? "" : "da\n") + menuAnswers(rules[i]) +
                   (isGrey ? "slika.pgm\n" : "slika.ppm\n") + "izhod" + std::to_string(i) +
                   (isGrey ? ".pgm\n" : ".ppm\n");
    }
    answers += "ne\n";
    const ProcessResult result = dir.run(answers);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (std::size_t i = 0; i < std::size(rules); ++i) {
        const bool isGrey = rules[i] == Rule::Grey;
        const std::string name = "izhod" + std::to_string(i) + (isGrey ? ".pgm" : ".ppm");
        const std::string expected =
            expectedOutput(isGrey ? "P2" : "P3", kWidth, kHeight,
                           referencePass(isGrey ? grey : colour, kWidth, rules[i]));
        EXPECT_EQ(escape(dir.read(name)), escape(expected)) << name;
    }
}

TEST(Conversion, TheLargestImagesOfBothKindsConvertWhole) {
    struct Case {
        const char* magic;
        int width;
        int height;
        Rule rule;
    };
    // The largest shapes the size check accepts: 1210 * 908 * 3 = 3,296,040 samples and 2100 *
    // 1575 = 3,307,500.
    const Case cases[] = {{"P3", 1210, 908, Rule::Two}, {"P2", 2100, 1575, Rule::Grey}};
    for (const Case& c : cases) {
        const int perPixel = c.rule == Rule::Grey ? 1 : 3;
        std::vector<int> samples(static_cast<std::size_t>(c.width * c.height * perPixel));
        for (std::size_t k = 0; k < samples.size(); ++k) {
            // The integer division moves the pattern on by 3 after every 4001 samples, so a
            // shifted or repeated block would not match.
            samples[k] = static_cast<int>((k * 7 + k / 4001 * 3) % 256);
        }
        Directory dir;
        dir.write("velika", imageFile(c.magic, c.width, c.height, samples));
        const ProcessResult result = dir.run(
            std::string(menuAnswers(c.rule)) + "velika\nizhod\nne\n", {}, std::chrono::minutes(10));
        EXPECT_EQ(result.exitCode, 0) << c.magic;
        EXPECT_EQ(result.err, "") << c.magic;
        const std::string output = dir.read("izhod");
        const std::string expected =
            expectedOutput(c.magic, c.width, c.height, referencePass(samples, c.width, c.rule));
        EXPECT_EQ(output.size(), expected.size()) << c.magic;
        // Compared inside EXPECT_TRUE because the files run to about 40 MB, and EXPECT_EQ would
        // print both on a mismatch.
        EXPECT_TRUE(output == expected) << c.magic << ": the output differs from the reference";
    }
}

TEST(Conversion, RefusedInputsLeadToTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(const Directory&)> setUp;
        const char* answers;
        const char* message;
    };
    // Makes a setUp step that writes one file. The lambda keeps only the two pointers, which is
    // enough because the callers pass string literals.
    const auto file = [](const char* name, const char* bytes) {
        return [=](const Directory& dir) { dir.write(name, bytes); };
    };
    const char* const kMissing =
        "Te datoteke ni v tem imeniku! Ali zelis pretvoriti katero drugo sliko (D/N)?";
    // Each row changes one thing: the colour file is one pixel too wide, 1211 * 908 = 1,099,888
    // against 1,098,680. The last row ends with "2" instead of "ne", since its message offers 1 to
    // enter a name again and 2 to leave.
    const Case cases[] = {
        {"missing input", [](const Directory&) {}, "2\nnobena.pgm\nne\n", kMissing},
        {"directory as input",
         [](const Directory& dir) { fs::create_directory(dir.path() / "mapa"); }, "2\nmapa\nne\n",
         kMissing},
        {"header fault", file("slika.ppm", "P3\r\n3 2\r\n255\r\n"), "1\n1\nslika.ppm\nne\n",
         "Datoteka mora v drugi vrstici vsebovati enovrsticni komentar (# ......)!"},
        {"colour too large", file("slika.ppm", "P3\r\n#\r\n1211 908\r\n255\r\n"),
         "1\n3\nslika.ppm\nne\n",
         "Vhodna slika je vecja od 1210x908 pikslov. Zato te slike ne mores pretvoriti!"},
        {"grey too large", file("slika.pgm", "P2\r\n#\r\n2101 1575\r\n255\r\n"),
         "2\nslika.pgm\nne\n",
         "Vhodna slika je vecja od 2100x1575 pikslov. Zato te slike ne mores pretvoriti!"},
        {"output named as the input", file("slika.pgm", "P2\r\n#\r\n2 1\r\n255\r\n200 100\r\n"),
         "2\nslika.pgm\nslika.pgm\n2\n",
         "Ta datoteka ze obstaja v tem imeniku! [1-ponovni vnos, 2-izhod]"},
    };
    for (const Case& c : cases) {
        Directory dir;
        c.setUp(dir);
        // Taken after setUp, so the comparison at the end covers the prepared input as well as new
        // files.
        const std::vector<std::string> before = dir.listing();
        const ProcessResult result = dir.run(c.answers);
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_TRUE(contains(result.out, std::string("\r\n") + c.message + "\r\n"))
            << c.name << ": " << escape(result.out);
        EXPECT_TRUE(result.out.ends_with(kFarewell)) << c.name;
        EXPECT_EQ(dir.listing(), before) << c.name << ": nothing is created or changed";
    }
}

TEST(Conversion, ReadsAReadOnlyInput) {
    Directory dir;
    dir.write("slika.pgm", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n");
    // This replaces the whole mode, leaving no write permission, so an ordinary user's attempt to
    // open the file for writing too would fail.
    fs::permissions(dir.path() / "slika.pgm", fs::perms::owner_read | fs::perms::group_read);
    const ProcessResult result = dir.run("2\nslika.pgm\nizhod.pgm\nne\n");
    EXPECT_EQ(result.exitCode, 0);
    // 51 bytes of header lines, then two 12-column levels and a line end: 51 + 24 + 2 = 77.
    EXPECT_EQ(dir.read("izhod.pgm").size(), 77u);
}

TEST(Conversion, TakesBlankNamesFromTheArguments) {
    Directory dir;
    dir.write("portrait.pgm", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n");
    // A lone comma is a null value, so the name stays blank and the next argument takes its place:
    // the first as input, the second as output.
    const ProcessResult result = dir.run("2\n,\n,\nne\n", {"portrait.pgm", "portrait-bw.pgm"});
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    EXPECT_EQ(escape(dir.read("portrait-bw.pgm")),
              escape("P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
                     "         255           0\r\n"));
}

TEST(Conversion, ReadsTheImageFromTheConsoleAndWritesItThere) {
    // Typed on a terminal: each line is one read. The header comes before the output name
    // is asked, the samples after it, and a line ending in Ctrl+Z ends them. The image goes
    // to the console with carriage control, so the first character of each record is not
    // shown.
    Directory dir;
    // Directory::run would put the answers on a pipe, so the terminal run sets its working
    // directory itself.
    RunOptions options;
    options.workingDirectory = dir.path().string();
    const ProcessResult result = testing::runInTerminal(
        ZARN_BINARY, "2\r\nCON\r\nP2\r\n# x\r\n2 1\r\n255\r\ncon.pgm\r\n200 100\r\n\x1A\r\nne\r\n",
        options);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    EXPECT_EQ(result.err, "");
    // Each record lacks its first character: "P2" shows as "2", "255" as "55", and the first level
    // has 11 columns instead of 12.
    EXPECT_TRUE(contains(result.out,
                         "\r\n2\r\n Created by Zarn Converter\r\n    2    1\r\n55\r\n"
                         "        255           0\r\n"))
        << escape(result.out);
    // Neither console name may leave a file behind, not even the one with an extension.
    EXPECT_FALSE(dir.exists("con.pgm"));
    EXPECT_FALSE(dir.exists("CON"));
}

TEST(Conversion, AnUnreadableSampleEndsTheProgramNamingTheInput) {
    Directory dir;
    // 200 reads well and 12abc does not, so the fault comes in the middle of the samples, after
    // the header has passed.
    dir.write("slika.pgm", "P2\r\n# x\r\n2 1\r\n255\r\n200 12abc\r\n");
    const ProcessResult result = dir.run("2\nslika.pgm\nizhod.pgm\nne\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(escape(result.err),
              escape("\r\nrun-time error F6101: READ(slika.pgm)\r\n- invalid INTEGER\r\n"));
    // The output name was already answered when the samples were read, yet a failed read must not
    // leave an empty or partial file.
    EXPECT_FALSE(dir.exists("izhod.pgm"));
}

TEST(Conversion, NetpbmReadsTheOutput) {
    // The shell's "command -v" fails when the tool is not found, and the test is then skipped
    // instead of failing.
    if (std::system("command -v pamfile >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pamfile (netpbm) is not installed";
    }
    const std::vector<int> colour = smallColourImage(7, 5);
    Directory dir;
    dir.write("slika.ppm", imageFile("P3", 7, 5, colour));
    // An assertion, because without a finished conversion there is no file for pamfile to read.
    ASSERT_EQ(dir.run("1\n4\nslika.ppm\nizhod.ppm\nne\n").exitCode, 0);
    // The report goes to a file because std::system returns only a status. With "&&" a failed cd
    // also shows in that status.
    const std::string command =
        "cd '" + dir.path().string() + "' && pamfile izhod.ppm > pamfile.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string report = dir.read("pamfile.txt");
    EXPECT_TRUE(contains(report, "PPM plain, 7 by 5")) << report;
    EXPECT_TRUE(contains(report, "maxval 255")) << report;
}

}  // namespace
}  // namespace zarn
