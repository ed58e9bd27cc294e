// zarn-convert on many images: conversions side by side, one line per failed input, and
// an interrupted batch that leaves only finished outputs behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

// The batch's inputs, photos of a few sizes: pic-00.png, pic-01.png, ...
std::vector<std::string> makePhotos(const ConvertWorld& world, int count, int width, int height) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name =
            "pic-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
        world.save(photo(width + i, height + i % 7), name);
        names.push_back(name);
    }
    return names;
}

// With one worker as with several: a worker that met a failure goes on with the next
// input, and the run ends with a line that sums it up.
TEST(ConvertBatch, ConvertsEveryGoodInputAndNamesTheOneThatFailed) {
    const ConvertWorld photos;
    std::vector<std::string> inputs = makePhotos(photos, 40, 48, 36);
    photos.files.write("broken.png", photos.files.read("pic-00.png").substr(0, 300));
    inputs.insert(inputs.begin() + 20, "broken.png");
    for (const char* workers : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + workers);
        const ConvertWorld world;
        for (const std::string& input : inputs) fs::copy_file(photos / input, world / input);
        fs::create_directory(world / "out");

        std::vector<std::string> arguments{"-j", workers, "-o", "out"};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        const ProcessResult result = world.run(arguments);

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, ::testing::MatchesRegex(
                                    "zarn-convert: broken\\.png: corrupt or truncated image\n" +
                                    summaryLine(40, 1, 0)))
            << "one line, and no progress line when standard error is no terminal";
        std::vector<std::string> expected;
        for (int i = 0; i < 40; ++i) {
            expected.push_back("pic-" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                               ".png");
        }
        ASSERT_EQ(entriesOf(world / "out"), expected);
        for (int i = 0; i < 40; ++i) {
            const VImage output = VImage::new_from_file((world / "out" / expected[i]).c_str());
            EXPECT_EQ(output.width(), 48 + i);
            EXPECT_EQ(output.height(), 36 + i % 7);
        }
        EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
    }
}

TEST(ConvertBatch, KeepsTwoInputsOfOneNameApartAndWritesTheFormatAsked) {
    const ConvertWorld world;
    world.save(photo(30, 20), "a.png");
    fs::create_directory(world / "other");
    world.save(photo(40, 20), "other/a.jpg");
    world.save(photo(50, 20, 1), "b.tif");
    fs::create_directory(world / "out");

    const ProcessResult result =
        world.run({"-p", "bw", "--format", "pnm", "-o", "out", "a.png", "other/a.jpg", "b.tif"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err,
                ::testing::MatchesRegex("zarn-convert: other/a\\.jpg: out/a\\.pgm is also the "
                                        "output of a\\.png; not converted\n" +
                                        summaryLine(2, 1, 0)))
        << "both inputs named";
    EXPECT_EQ(entriesOf(world / "out"), (std::vector<std::string>{"a.pgm", "b.pgm"}));
    EXPECT_EQ(world.files.read("out/b.pgm").substr(0, 4), "P2\r\n");
    EXPECT_EQ(VImage::new_from_file((world / "out/a.pgm").c_str()).width(), 30);
}

// Ctrl+C on the terminal once a few outputs are done: the program ends with 130 and
// leaves no temporary directory and no output that is not whole.
TEST(ConvertBatch, AnInterruptedBatchLeavesOnlyFinishedOutputs) {
    const ConvertWorld world;
    const std::vector<std::string> inputs = makePhotos(world, 24, 700, 500);
    fs::create_directory(world / "out");

    RunOptions options;
    std::vector<std::string> arguments{"-j", "2", "-o", "out"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    options.arguments = world.commandFor(arguments);
    options.workingDirectory = world.files.path().string();
    options.keyboardSignals = true;
    options.typeLaterWhen = [&](const ProcessResult&) {
        return entriesOf(world / "out").size() >= 3;
    };
    options.typedLater = "\x03";
    const ProcessResult result = runInTerminal("/usr/bin/env", "", options);

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 130) << "signal " << result.signal << ": " << escape(result.err);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(entriesOf(world.temporary.path()).empty()) << "the temporary directory is gone";
    const std::vector<std::string> outputs = entriesOf(world / "out");
    EXPECT_LT(outputs.size(), inputs.size()) << "the interrupt came too late to show anything";
    for (const std::string& name : outputs) {
        SCOPED_TRACE(name);
        ASSERT_THAT(name, ::testing::MatchesRegex("pic-[0-9]+\\.png")) << "a temporary output";
        // Decoding it to the last row shows it whole.
        const VImage output = VImage::new_from_file(
            (world / "out" / name).c_str(), VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        EXPECT_EQ(samplesOf(output).size(),
                  static_cast<std::size_t>(output.width()) * output.height() * output.bands());
        EXPECT_EQ(output.width(), 700 + std::stoi(name.substr(4, 2)));
    }
}

// More workers asked for than the system will start (a process limit binds all but root,
// so the run is made as nobody): as many as it starts do the work, and every input is
// converted.
TEST(ConvertBatch, RunsOnTheThreadsItCanStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user with a limit";
    const ConvertWorld world;
    std::vector<std::string> inputs;
    for (int i = 0; i < 60; ++i) {
        inputs.push_back("p" + std::to_string(i) + ".png");
        world.save(photo(8, 6), inputs.back());
    }
    ::chmod(world.files.path().c_str(), 0777);
    ::chmod(world.temporary.path().c_str(), 0777);
    RunOptions options;
    options.arguments = {"--reuid=65534",
                         "--regid=65534",
                         "--clear-groups",
                         "/usr/bin/prlimit",
                         "--nproc=30",
                         ZARN_CONVERT_BINARY,
                         "-j",
                         "60",
                         "-o",
                         "out"};
    options.arguments.insert(options.arguments.end(), inputs.begin(), inputs.end());
    options.workingDirectory = world.files.path().string();
    const ProcessResult result = runPiped("/usr/bin/setpriv", "", options);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    EXPECT_THAT(result.err, ::testing::MatchesRegex(summaryLine(60, 0, 0)));
    EXPECT_EQ(entriesOf(world / "out").size(), 60U);
}

}  // namespace
}  // namespace zarn::testing
