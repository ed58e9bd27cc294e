// zarn-convert as a Unix converter is used: pipes in and out, batches that make their
// directory and can be run again to finish, every palette at once, and notes that say
// what was done to an image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;

const std::vector<std::string> kPaletteNames = {"2", "5-grainy", "5-smooth", "8", "27", "64", "bw"};

struct ConventionCase {
    const char* name;
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string standardInput;  // "<in.png>": the bytes of that file
    std::string expectedErr;    // a regular expression
    std::function<void(const ConvertWorld&, const ProcessResult&)> check;
};

const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(90, 60), "in.png"); };

const auto kTwoPhotos = [](const ConvertWorld& world) {
    world.save(photo(90, 60), "a.png");
    world.save(photo(80, 50), "b.png");
};

// What zarn-convert writes for in.png to a file named `output`, for comparing with what
// it writes elsewhere.
std::string convertedToFile(const ConvertWorld& world, const char* palette, const char* output) {
    EXPECT_EQ(world.run({"-p", palette, "in.png", output}).exitCode, 0);
    return world.files.read(output);
}

const ConventionCase kConventions[] = {
    {"an output directory is made with its parents",
     kTwoPhotos,
     {"-o", "new/deeper", "a.png", "b.png"},
     "",
     "",
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w / "new/deeper"), (std::vector<std::string>{"a.png", "b.png"}));
     }},
    {"a batch run again with --skip-existing finishes the job",
     [](auto& w) {
         kTwoPhotos(w);
         fs::create_directory(w / "out");
         w.files.write("out/a.png", "done before");
     },
     {"--skip-existing", "-o", "out", "a.png", "b.png"},
     "",
     "",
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
         EXPECT_TRUE(result.out == convertedToFile(w, "27", "reference.png"))
             << "not the file's bytes";
     }},
    {"standard output in the format asked for",
     kPhoto,
     {"-p", "bw", "--format", "pnm", "in.png", "-"},
     "",
     "",
     [](auto& w, auto& result) {
         EXPECT_EQ(result.out.substr(0, 4), "P2\r\n");
         EXPECT_TRUE(result.out == convertedToFile(w, "bw", "reference.pgm"));
     }},
    {"every palette at once, named after each",
     kPhoto,
     {"-p", "all", "in.png", "out.png"},
     "",
     "",
     [](auto& w, auto&) {
         std::vector<std::string> expected = {"in.png"};
         for (const std::string& name : kPaletteNames) expected.push_back("out-" + name + ".png");
         std::sort(expected.begin(), expected.end());
         EXPECT_EQ(entriesOf(w.files.path()), expected);
         EXPECT_EQ(coloursOf(w / "out-5-grainy.png"), kFive);
         EXPECT_EQ(coloursOf(w / "out-bw.png"), kBlackWhite);
     }},
    {"every palette from one standard input, read once",
     kPhoto,
     {"-p", "all", "-", "out.gif"},
     "<in.png>",
     "",
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w.files.path()).size(), 8U) << "in.png and seven outputs";
         EXPECT_EQ(coloursOf(w / "out-5-smooth.gif"), kFive);
         EXPECT_EQ(VImage::new_from_file((w / "out-bw.gif").c_str()).width(), 90);
     }},
    {"every palette of a batch, plain text of each kind",
     kTwoPhotos,
     {"-p", "all", "--format", "pnm", "-o", "out", "a.png", "b.png"},
     "",
     "",
     [](auto& w, auto&) {
         const std::vector<std::string> outputs = entriesOf(w / "out");
         EXPECT_EQ(outputs.size(), 14U);
         EXPECT_EQ(w.files.read("out/b-bw.pgm").substr(0, 4), "P2\r\n");
         EXPECT_EQ(w.files.read("out/a-64.ppm").substr(0, 4), "P3\r\n");
     }},
    {"a sheet of every palette",
     kPhoto,
     {"--sheet", "sheet.png", "in.png"},
     "",
     "",
     [](auto& w, auto&) {
         EXPECT_EQ(entriesOf(w.files.path()), (std::vector<std::string>{"in.png", "sheet.png"}));
         const VImage sheet = VImage::new_from_file((w / "sheet.png").c_str());
         // Eight panels, two to a row, each the picture whole and its crop beside it.
         EXPECT_GT(sheet.width(), 4 * 90);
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
         w.save(photo(1400, 1000), "big.png");
         w.save(photo(1300, 1000), "wide.png");
         w.save(photo(90, 60), "small.png");
     },
     {"-o", "out", "big.png", "wide.png", "small.png"},
     "",
     "zarn-convert: note: 2 images were scaled down to zarn's limit \\(-v names them\\)\n",
     {}},
    {"an animated GIF is noted to lose its later frames",
     [](auto& w) {
         // Three frames of 40 x 20, stacked as libvips keeps them.
         VImage frames = photo(40, 60);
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
         kTwoPhotos(w);
         fs::create_directory(w / "out");
         w.files.write("out/a.png", "done before");
     },
     {"-v", "-j", "1", "--skip-existing", "-o", "out", "a.png", "b.png"},
     "",
     "zarn-convert: a\\.png: out/a\\.png exists, left as it is\n"
     "zarn-convert: b\\.png \\(80 x 50, [0-9.]+ kB\\) -> out/b\\.png \\(80 x 50, [0-9.]+ kB\\), "
     "palette 8, [0-9.]+ s\n",
     {}},
};

TEST(ConvertConventions, EachWorksAsAUnixConverterWould) {
    for (const ConventionCase& convention : kConventions) {
        SCOPED_TRACE(convention.name);
        const ConvertWorld world;
        if (convention.setUp) convention.setUp(world);
        std::string input = convention.standardInput;
        if (input.starts_with("<")) input = world.files.read(input.substr(1, input.size() - 2));
        RunOptions options;
        options.arguments = world.commandFor(convention.arguments);
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/env", input, options);

        EXPECT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_THAT(result.err, MatchesRegex(convention.expectedErr)) << escape(result.err);
        if (convention.check) convention.check(world, result);
        EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
    }
}

// Images are not written onto a terminal, nor read from one.
TEST(ConvertConventions, ATerminalIsNeitherReadNorWrittenAsAnImage) {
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
    EXPECT_FALSE(world.files.exists("out.png"));
}

}  // namespace
}  // namespace zarn::testing
