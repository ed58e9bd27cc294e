// zarn-convert as a Unix converter is used: pipes in and out, batches that make their
// directory and can be run again to finish, every palette at once, and notes that say
// what was done to an image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;

// These are the spellings that -p all puts into output names, as in out-5-grainy.png. There are
// seven, which is where the 7 in summaryLine(7, 0, 0) and the 14 for a batch of two pictures come
// from, so a new palette changes those rows as well.
const std::vector<std::string> kPaletteNames = {"2", "5-grainy", "5-smooth", "8", "27", "64", "bw"};

// One row is one run that must succeed: the test loop demands exit code 0 for each row, so a run
// that should fail does not belong here. The row's own expectations are the text on standard error
// and whatever check looks at.
struct ConventionCase {
    const char* name;
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string standardInput;  // "<in.png>": the bytes of that file
    // MatchesRegex matches the whole text, so an empty string demands a silent run, and literal
    // dots and brackets have to be escaped.
    std::string expectedErr;    // a regular expression
    // It may be left empty when standard error says all there is to test. It gets the world after
    // the run and may start further runs in it.
    std::function<void(const ConvertWorld&, const ProcessResult&)> check;
};

// An image as three 8-bit bands, whatever it was.
VImage rgb(VImage image) {
    // Alpha has to go before the bands are counted. Grey with alpha has two bands, flattens to one
    // and is then tripled; counted first, it would miss the tripling and come out with one band,
    // which holds() cannot use.
    if (image.has_alpha()) image = image.flatten();
    if (image.bands() == 1) image = image.bandjoin(image).bandjoin(image);
    // The cast clips to 0..255 and does not rescale, so samples that are already in the 8-bit
    // range keep their exact values.
    return image.cast(VIPS_FORMAT_UCHAR);
}

// Whether `part` stands somewhere in `whole`, pixel for pixel.
bool holds(const VImage& whole, const VImage& part) {
    // Both images must have been through rgb(), because the offsets below count three samples to a
    // pixel, row after row.
    const std::vector<unsigned char> big = samplesOf(whole);
    const std::vector<unsigned char> small = samplesOf(part);
    const std::size_t bigRow = static_cast<std::size_t>(whole.width()) * 3;
    const std::size_t smallRow = static_cast<std::size_t>(part.width()) * 3;
    // The bounds are inclusive so that a part touching the right or bottom edge is still found. A
    // part larger than the whole never enters the loops, and the answer is false.
    for (int y = 0; y + part.height() <= whole.height(); ++y) {
        for (int x = 0; x + part.width() <= whole.width(); ++x) {
            bool same = true;
            for (int row = 0; row < part.height() && same; ++row) {
                // Row `row` of the part is held against row y + row of the whole, starting x * 3
                // samples in. For a part 90 wide, that compares 270 samples at a time, and the
                // first row that differs ends the trial at this position.
                same =
                    std::equal(small.begin() + row * smallRow, small.begin() + (row + 1) * smallRow,
                               big.begin() + (y + row) * bigRow + x * 3);
            }
            if (same) return true;
        }
    }
    return false;
}

// At 90 x 60 the picture is far below zarn's size limit, so no scaling note appears and rows that
// use it can expect an empty standard error.
const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(90, 60), "in.png"); };

// The two widths differ so that a check can tell from an output's size which input it was made
// from: 80 means b.png.
const auto kTwoPhotos = [](const ConvertWorld& world) {
    world.save(photo(90, 60), "a.png");
    world.save(photo(80, 50), "b.png");
};

// What zarn-convert writes for in.png to a file named `output`, for comparing with what
// it writes elsewhere.
std::string convertedToFile(const ConvertWorld& world, const char* palette, const char* output) {
    // This is EXPECT and not ASSERT because ASSERT returns without a value, which a function
    // returning a string does not allow. The run leaves its output in the world, so a check that
    // lists the folder should do so before calling this.
    EXPECT_EQ(world.run({"-p", palette, "in.png", output}).exitCode, 0);
    return world.files.read(output);
}

// In summaryLine the first number counts the images written and the third those left as they were:
// the --skip-existing row, with one of each, has (1, 0, 1). Notes come before the summary in the
// expected text, and a row with a single output expects no summary unless it is one of a batch or
// of several palettes.
const ConventionCase kConventions[] = {
    {"an output directory is made with its parents",
     kTwoPhotos,
     {"-o", "new/deeper", "a.png", "b.png"},
     "",
     summaryLine(2, 0, 0),
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w / "new/deeper"), (std::vector<std::string>{"a.png", "b.png"}));
     }},
    {"a batch run again with --skip-existing finishes the job",
     [](auto& w) {
         kTwoPhotos(w);
         fs::create_directory(w / "out");
         // The text is no image, so a run that replaced the file or tried to use it would show in
         // the check, which wants these very words back.
         w.files.write("out/a.png", "done before");
     },
     {"--skip-existing", "-o", "out", "a.png", "b.png"},
     "",
     summaryLine(1, 0, 1),
     [](auto& w, auto&) {
         EXPECT_EQ(w.files.read("out/a.png"), "done before");
         EXPECT_EQ(VImage::new_from_file((w / "out/b.png").c_str()).width(), 80);
     }},
    {"from standard input to standard output",
     kPhoto,
     {"-p", "27", "-", "-"},
     "<in.png>",
     "",
     [](auto& w, auto& result) {
         // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files,
         // which EXPECT_EQ would do.
         EXPECT_TRUE(result.out == convertedToFile(w, "27", "reference.png"))
             << "not the file's bytes";
     }},
    {"standard output in the format asked for",
     kPhoto,
     {"-p", "bw", "--format", "pnm", "in.png", "-"},
     "",
     "",
     [](auto& w, auto& result) {
         // P2 is the magic number of plain-text grey. The carriage return belongs to the expected
         // bytes, so these four characters also show that nothing altered the line ends on the way
         // through the pipe.
         EXPECT_EQ(result.out.substr(0, 4), "P2\r\n");
         EXPECT_TRUE(result.out == convertedToFile(w, "bw", "reference.pgm"));
     }},
    {"every palette at once, named after each",
     kPhoto,
     {"-p", "all", "in.png", "out.png"},
     "",
     summaryLine(7, 0, 0),
     [](auto& w, auto&) {
         std::vector<std::string> expected = {"in.png"};
         for (const std::string& name : kPaletteNames) expected.push_back("out-" + name + ".png");
         // Vectors compare position by position, and the palette list is not in the order of the
         // file names: 5-grainy stands before 27 there, but out-27.png sorts before
         // out-5-grainy.png.
         std::sort(expected.begin(), expected.end());
         EXPECT_EQ(entriesOf(w.files.path()), expected);
         EXPECT_EQ(coloursOf(w / "out-5-grainy.png"), kFive);
         EXPECT_EQ(coloursOf(w / "out-bw.png"), kBlackWhite);
     }},
    {"every palette from one standard input, read once",
     kPhoto,
     {"-p", "all", "-", "out.gif"},
     "<in.png>",
     summaryLine(7, 0, 0),
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w.files.path()).size(), 8U) << "in.png and seven outputs";
         EXPECT_EQ(coloursOf(w / "out-5-smooth.gif"), kFive);
         EXPECT_EQ(VImage::new_from_file((w / "out-bw.gif").c_str()).width(), 90);
     }},
    {"every palette of a batch, plain text of each kind",
     kTwoPhotos,
     {"-p", "all", "--format", "pnm", "-o", "out", "a.png", "b.png"},
     "",
     summaryLine(14, 0, 0),
     [](auto& w, auto&) {
         const std::vector<std::string> outputs = entriesOf(w / "out");
         EXPECT_EQ(outputs.size(), 14U);
         // One --format pnm gives two kinds of file: bw becomes a .pgm that starts with P2, and a
         // colour palette a .ppm that starts with P3.
         EXPECT_EQ(w.files.read("out/b-bw.pgm").substr(0, 4), "P2\r\n");
         EXPECT_EQ(w.files.read("out/a-64.ppm").substr(0, 4), "P3\r\n");
     }},
    {"a sheet of every palette",
     kPhoto,
     {"--sheet", "sheet.png", "in.png"},
     "",
     "",
     [](auto& w, auto&) {
         // The whole listing is compared, so a reduction left behind as a file of its own would
         // fail here.
         EXPECT_EQ(entriesOf(w.files.path()), (std::vector<std::string>{"in.png", "sheet.png"}));
         const VImage sheet = VImage::new_from_file((w / "sheet.png").c_str());
         // Eight panels, two to a row, each the picture whole and its crop beside it.
         EXPECT_GT(sheet.width(), 4 * 90);
         // Eight panels, two to a row, make four rows, each at least as high as the 60-pixel
         // picture.
         EXPECT_GT(sheet.height(), 4 * 60);
         // The reductions at full size: the five-colour panels' magenta and cyan are there.
         const std::set<std::uint32_t> colours = coloursOf(w / "sheet.png");
         EXPECT_TRUE(colours.count(0xFF00FF) == 1 && colours.count(0x00FFFF) == 1);
     }},
    {"a scaled image is noted",
     [](auto& w) { w.save(photo(1400, 1000), "big.png"); },
     {"big.png", "out.png"},
     "",
     "zarn-convert: note: big\\.png: scaled down from 1400 x 1000 to 1240 x 885 pixels, "
     "zarn's limit\n",
     {}},
    {"a batch notes its scaled images once",
     [](auto& w) {
         // The first two are over the limit of 1,098,680 pixels, with 1,400,000 and 1,300,000, and
         // the third is well within it, hence the 2 in the expected note.
         w.save(photo(1400, 1000), "big.png");
         w.save(photo(1300, 1000), "wide.png");
         w.save(photo(90, 60), "small.png");
     },
     {"-o", "out", "big.png", "wide.png", "small.png"},
     "",
     "zarn-convert: note: 2 images were scaled down to zarn's limit \\(-v names them\\)\n" +
         summaryLine(3, 0, 0),
     {}},
    {"an animated GIF is noted to lose its later frames",
     [](auto& w) {
         // Three frames of 40 x 20, stacked as libvips keeps them.
         VImage frames = photo(40, 60);
         // The page height is what turns one tall image into an animation when it is saved: 60
         // rows at 20 to a frame are three frames. The check then wants a height of 20, where
         // converting the whole stack would give 60.
         frames.set("page-height", 20);
         w.save(frames, "moving.gif");
     },
     {"moving.gif", "out.png"},
     "",
     "zarn-convert: note: moving\\.gif: holds several frames; only the first is converted\n",
     [](auto& w, auto&) {
         EXPECT_EQ(VImage::new_from_file((w / "out.png").c_str()).height(), 20);
     }},
    {"no notes when quiet",
     [](auto& w) { w.save(photo(1400, 1000), "big.png"); },
     {"-q", "big.png", "out.png"},
     "",
     "",
     {}},
    {"a line for every file when verbose",
     [](auto& w) {
         // The expected text fixes the order of the lines, first a.png and then b.png, and the row
         // therefore asks for a single job with -j 1.
         kTwoPhotos(w);
         fs::create_directory(w / "out");
         w.files.write("out/a.png", "done before");
     },
     {"-v", "-j", "1", "--skip-existing", "-o", "out", "a.png", "b.png"},
     "",
     "zarn-convert: a\\.png: out/a\\.png exists, left as it is\n"
     "zarn-convert: b\\.png \\(80 x 50, [0-9.]+ kB\\) -> out/b\\.png \\(80 x 50, [0-9.]+ kB\\), "
     "palette 8, [0-9.]+ s\n" +
         summaryLine(1, 0, 1),
     {}},
    {"a plain-text name keeps the kind of each palette",
     kPhoto,
     {"-p", "all", "in.png", "OUT.pgm"},
     "",
     summaryLine(7, 0, 0),
     [](auto& w, auto&) {
         // The name given ends in .pgm, which fits bw alone. The colour palettes must change it to
         // .ppm while keeping the stem OUT as it was typed.
         EXPECT_EQ(w.files.read("OUT-bw.pgm").substr(0, 4), "P2\r\n");
         EXPECT_EQ(w.files.read("OUT-8.ppm").substr(0, 4), "P3\r\n");
         EXPECT_EQ(w.files.read("OUT-5-grainy.ppm").substr(0, 4), "P3\r\n");
     }},
    {"several -p, one output for each",
     kPhoto,
     {"-p", "2", "-p", "bw", "in.png", "o.png"},
     "",
     summaryLine(2, 0, 0),
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w.files.path()),
                   (std::vector<std::string>{"in.png", "o-2.png", "o-bw.png"}));
     }},
    {"a folder as the output, as cp takes it",
     [](auto& w) {
         kPhoto(w);
         fs::create_directory(w / "dir");
     },
     {"in.png", "dir/"},
     "",
     "",
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w / "dir"), (std::vector<std::string>{"in.png"}));
         EXPECT_EQ(VImage::new_from_file((w / "dir/in.png").c_str()).width(), 90);
     }},
    {"a folder without its slash, in the format asked",
     [](auto& w) {
         kPhoto(w);
         fs::create_directory(w / "dir");
     },
     {"-p", "bw", "--format", "pnm", "in.png", "dir"},
     "",
     "",
     [](auto& w, auto&) { EXPECT_EQ(w.files.read("dir/in.pgm").substr(0, 4), "P2\r\n"); }},
    {"every palette of a large picture: one note, bw at the colour results' size",
     [](auto& w) { w.save(photo(1400, 1000), "big.png"); },
     {"-p", "all", "big.png", "o.png"},
     "",
     "zarn-convert: note: big\\.png: scaled down from 1400 x 1000 to 1240 x 885 pixels, "
     "zarn's limit\n" +
         summaryLine(7, 0, 0),
     [](auto& w, auto&) {
         // By itself bw could keep 1400 x 1000, since the grey limit is higher. Beside the colour
         // palettes it takes their size, 1240 x 885, which is 1,097,400 pixels and so just within
         // the colour limit.
         for (const char* name : {"o-bw.png", "o-64.png"}) {
             const VImage output = VImage::new_from_file((w / name).c_str());
             EXPECT_EQ(output.width(), 1240) << name;
             EXPECT_EQ(output.height(), 885) << name;
         }
     }},
    {"a batch notes its one multi-frame input",
     [](auto& w) {
         VImage frames = photo(40, 60);
         frames.set("page-height", 20);
         w.save(frames, "moving.gif");
         w.save(photo(30, 20), "still.png");
     },
     {"-o", "out", "moving.gif", "still.png"},
     "",
     "zarn-convert: note: 1 image was several frames, of which only the first is converted "
     "\\(-v names them\\)\n" +
         summaryLine(2, 0, 0),
     {}},
    {"a pixel limit with a suffix",
     kPhoto,
     {"--max-pixels", "0.01M", "in.png", "out.png"},
     "",
     "",
     {}},
    {"a sheet told by -v",
     kPhoto,
     {"-v", "--sheet", "s.png", "in.png"},
     "",
     "zarn-convert: in\\.png \\(90 x 60, [0-9.]+ kB\\) -> s\\.png \\([0-9]+ x [0-9]+, [0-9.]+ "
     "kB\\), "
     "sheet of 90 x 60 as zarn takes it, [0-9.]+ s\n",
     {}},
    {"a sheet on standard output of the palettes -p names, each its own reduction",
     kPhoto,
     {"--sheet", "-", "-p", "5-smooth", "-p", "5-grainy", "-p", "bw", "in.png"},
     "",
     "",
     [](auto& w, auto& result) {
         // The image is read from the captured bytes in memory, which must stay alive as long as
         // the sheet does; result outlives this check.
         const VImage sheet = rgb(VImage::new_from_buffer(result.out, ""));
         // Each panel is the picture whole at 1:1 and, since it is smaller than the crop,
         // magnified three times beside it: both are that palette's own reduction.
         for (const char* palette : {"5-grainy", "5-smooth", "bw"}) {
             SCOPED_TRACE(palette);
             const std::string name = std::string("ref-") + palette + ".png";
             ASSERT_EQ(w.run({"-p", palette, "in.png", name}).exitCode, 0);
             const VImage reduced = rgb(VImage::new_from_file((w / name).c_str()));
             EXPECT_TRUE(holds(sheet, reduced));
             // zoom repeats each pixel three times each way, so the 90 x 60 reduction is looked
             // for as an exact 270 x 180 block. A magnification that blended neighbouring pixels
             // would not be found.
             EXPECT_TRUE(holds(sheet, reduced.zoom(3, 3)));
         }
         // This is the counterpart of the loop above: it shows that holds() can say no, and that
         // the sheet is limited to the palettes named.
         ASSERT_EQ(w.run({"-p", "8", "in.png", "ref-8.png"}).exitCode, 0);
         EXPECT_FALSE(holds(sheet, rgb(VImage::new_from_file((w / "ref-8.png").c_str()))))
             << "a palette -p did not name";
     }},
};

// Each row gets a world of its own, so rows can reuse names such as in.png and out without meeting
// each other's files.
TEST(ConvertConventions, EachWorksAsAUnixConverterWould) {
    for (const ConventionCase& convention : kConventions) {
        SCOPED_TRACE(convention.name);
        const ConvertWorld world;
        // Calling an empty std::function throws, so rows without a setUp or a check are passed
        // over here and below.
        if (convention.setUp) convention.setUp(world);
        std::string input = convention.standardInput;
        // The brackets are cut off to get the name: "<in.png>" has 8 characters, and the 6 from
        // position 1 are in.png. This has to come after setUp, which writes that file.
        if (input.starts_with("<")) input = world.files.read(input.substr(1, input.size() - 2));
        RunOptions options;
        options.arguments = world.commandFor(convention.arguments);
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/env", input, options);

        EXPECT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_THAT(result.err, MatchesRegex(convention.expectedErr)) << escape(result.err);
        if (convention.check) convention.check(world, result);
        // Checked last, so that it also covers the runs a check made in the same world.
        EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
    }
}

// Images are not written onto a terminal, nor read from one.
TEST(ConvertConventions, ATerminalIsNeitherReadNorWrittenAsAnImage) {
    // One world and one RunOptions serve all three runs; only the arguments change. Exit code 2 is
    // the one used for a wrong command line, as opposed to 1 for trouble with a file.
    const ConvertWorld world;
    kPhoto(world);
    RunOptions options;
    options.workingDirectory = world.files.path().string();
    options.arguments = world.commandFor({"in.png", "-"});
    ProcessResult result = runInTerminal("/usr/bin/env", "", options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("zarn-convert: standard output is a terminal"));

    options.arguments = world.commandFor({"-", "out.png"});
    result = runInTerminal("/usr/bin/env", "", options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("zarn-convert: standard input is a terminal"));
    // The refusal must come before the output is created, or an empty out.png would be left.
    EXPECT_FALSE(world.files.exists("out.png"));

    options.arguments = world.commandFor({"--sheet", "-", "in.png"});
    result = runInTerminal("/usr/bin/env", "", options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, ::testing::StartsWith("zarn-convert: standard output is a terminal"));
}

// -p all and --sheet read and prepare an input once for the colour palettes and once for
// bw, and only once when the colour input is scaled (bw is then made from it). Counted as
// the bytes that reads of the input return, under strace: each decoding reads the file
// about once, seven of them seven times.
TEST(ConvertConventions, SeveralPalettesDecodeTheInputOncePerKind) {
    // Running true under strace tests both that strace is installed and that tracing is permitted,
    // which containers often forbid. Either failure gives a nonzero status and skips the test.
    if (std::system("strace -o /dev/null true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no strace that may trace here";
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int width;
        double timesItsSize;  // the most that may be read
    };
    // The factors lie halfway between whole decodings: 1.5 allows one reading of the file and not
    // two, and 2.5 allows two and not three.
    const Case cases[] = {
        {"every palette of a scaled picture", {"-p", "all", "in.png", "o.png"}, 1400, 1.5},
        {"every palette within the limit", {"-p", "all", "in.png", "o.png"}, 600, 2.5},
        {"a sheet of a scaled picture", {"--sheet", "s.png", "in.png"}, 1400, 1.5},
        {"a sheet within the limit", {"--sheet", "s.png", "in.png"}, 600, 2.5},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        // The height follows in whole numbers: 1400 * 5 / 7 is 1000, over the colour limit, and
        // 600 * 5 / 7 is 428, within it.
        world.save(photo(test.width, test.width * 5 / 7), "in.png");
        // The leak check of a sanitizer build cannot run under a tracer.
        std::vector<std::string> arguments{
            "-f", "-y",    "-e",           "trace=read,pread64,readv,preadv",
            "-o", "trace", "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"};
        for (const std::string& argument : world.commandFor(test.arguments)) {
            arguments.push_back(argument);
        }
        RunOptions options;
        options.arguments = arguments;
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/strace", "", options);
        // strace passes on the exit status of the command it traces, so this also covers the
        // conversion itself.
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);

        // read(3</tmp/.../in.png>, "..."..., 65536) = 65536
        const std::string input = "/in.png>";
        // The name given to -o is relative, so the trace lands in the world's folder. The -y
        // option makes strace print each descriptor's path, which is what the search for the input
        // relies on, and -f follows child processes and threads.
        std::istringstream trace(world.files.read("trace"));
        std::uint64_t read = 0;
        for (std::string line; std::getline(trace, line);) {
            // The search runs from the end because the bytes quoted in the line may themselves
            // contain an equals sign; the last one precedes the call's result.
            const std::size_t equals = line.rfind(" = ");
            if (line.find(input) == std::string::npos || equals == std::string::npos) continue;
            read += std::strtoull(line.c_str() + equals + 3, nullptr, 10);
        }
        const auto size = static_cast<double>(fs::file_size(world / "in.png"));
        // Without a lower bound, a trace in which no line matched would add up to 0 and pass the
        // upper limit below.
        EXPECT_GT(static_cast<double>(read), 0.9 * size) << "the trace shows no reading";
        EXPECT_LE(static_cast<double>(read), test.timesItsSize * size)
            << read << " bytes read of " << size;
    }
}

}  // namespace
}  // namespace zarn::testing
