// zarn-convert's options at their edges, a failing input's line among several outputs, and
// how many conversions run side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::HasSubstr;

// 60 x 40: 2,400 pixels.
const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(60, 40), "in.png"); };

struct OptionCase {
    std::vector<std::string> arguments;  // before in.png, or the whole command line
    int exitCode;                        // 0 taken, 1 the input refused, 2 a usage error
    const char* named;                   // what the error line names: the value, the input
};

// Each limit and value at its edge, taken, and one step past it, refused: as a usage
// error (2) naming the value, or (1) the input over the limit.
TEST(ConvertOptions, EachValueIsTakenAtItsEdgeAndRefusedPastIt) {
    const OptionCase kCases[] = {
        {{"--max-memory", "1048576"}, 0, ""},
        {{"--max-memory", "1048577"}, 2, "1048577"},
        {{"--max-pixels", "2400"}, 0, ""},
        {{"--max-pixels", "2399"}, 1, "in.png"},
        {{"--max-pixels", "2.4k"}, 0, ""},
        {{"--max-pixels", "2.399k"}, 1, "in.png"},
        // A fraction no finer than its suffix: 0.0024M is 2,400 pixels, 2.3999k none.
        {{"--max-pixels", "0.0024M"}, 0, ""},
        {{"--max-pixels", "0.0023999M"}, 2, "0.0023999M"},
        {{"--max-pixels", "2.3999k"}, 2, "2.3999k"},
        {{"--max-pixels", "2.4000k"}, 2, "2.4000k"},
        {{"--background", "#a0b1c2"}, 0, ""},
        {{"--background", "#a0b1c"}, 2, "#a0b1c"},
        {{"--background", "#a0b1c2d"}, 2, "#a0b1c2d"},
        {{"--background", "#a0b1c2d3"}, 2, "#a0b1c2d3"},
    };
    for (const OptionCase& test : kCases) {
        std::vector<std::string> arguments = test.arguments;
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const ConvertWorld world;
        kPhoto(world);
        arguments.insert(arguments.end(), {"in.png", "out.png"});
        const ProcessResult result = world.run(arguments);
        EXPECT_EQ(result.exitCode, test.exitCode) << escape(result.err);
        EXPECT_EQ(world.files.exists("out.png"), test.exitCode == 0);
        if (test.exitCode != 0) {
            EXPECT_THAT(result.err, HasSubstr(test.named));
        }
    }
}

// An output's extension names its format; a name that is nothing but an extension is a
// hidden file without one, and is refused before anything is written.
TEST(ConvertOptions, AnOutputNamedOnlyByAnExtensionIsRefused) {
    for (const char* output : {".png", ".gif", "sub/.ppm"}) {
        SCOPED_TRACE(output);
        const ConvertWorld world;
        kPhoto(world);
        fs::create_directory(world / "sub");
        const ProcessResult result = world.run({"in.png", output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, HasSubstr(std::string(output) + ": "));
        EXPECT_EQ(entriesOf(world.files.path()), (std::vector<std::string>{"in.png", "sub"}));
        EXPECT_TRUE(entriesOf(world / "sub").empty());
    }
}

// An input that fails, fails every output of it the same way: its line is told once,
// and the closing line counts every output.
TEST(ConvertBatches, AFailingInputIsToldOnceForAllItsOutputs) {
    const ConvertWorld world;
    world.files.write("bad.png", "not a picture");
    world.files.write("worse.png", "%PDF-1.4\n");
    kPhoto(world);
    const std::string bad = "zarn-convert: bad.png: not an image format zarn-convert can read\n";
    const std::string worse =
        "zarn-convert: worse.png: not an image format zarn-convert can read\n";

    ProcessResult result = world.run({"-p", "8", "-p", "27", "-p", "bw", "bad.png", "out.png"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::MatchesRegex(bad + summaryLine(0, 3, 0)));

    result = world.run({"-j", "1", "-p", "all", "-o", "out", "bad.png", "in.png", "worse.png"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::MatchesRegex(bad + worse + summaryLine(7, 14, 0)));
    EXPECT_EQ(entriesOf(world / "out").size(), 7U);
}

// The threads a batch starts, counted by strace: the one that watches for signals and a
// worker for each conversion side by side but the first, which the main thread does.
int threadsStarted(const ConvertWorld& world, std::vector<std::string> command) {
    const fs::path trace = world.temporary / "trace.txt";
    RunOptions options;
    options.arguments = {"-f", "-qq", "-e", "trace=clone,clone3", "-o", trace.string()};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
    options.workingDirectory = world.files.path().string();
    const ProcessResult result = runPiped("/usr/bin/strace", "", options);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    const std::string lines = world.temporary.read("trace.txt");
    fs::remove(trace);
    fs::remove_all(world / "out");
    int threads = 0;
    for (std::size_t at = lines.find("CLONE_THREAD"); at != std::string::npos;
         at = lines.find("CLONE_THREAD", at + 1)) {
        ++threads;
    }
    return threads;
}

// By default as many conversions as the processors the run may use (its affinity, as
// taskset sets it), never more than there are inputs, and never more than -j asks.
TEST(ConvertBatches, RunAsManyConversionsSideBySideAsAskedOrAsProcessorsAllow) {
    if (std::system("strace -o /dev/null true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no strace that may trace here";
    }
    const ConvertWorld world;
    const std::vector<std::string> inputs = {"a.png", "b.png", "c.png"};
    for (const std::string& input : inputs) world.save(photo(8, 6), input);
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    const auto batch = [&](std::vector<std::string> options) {
        std::vector<std::string> command = world.commandFor(options);
        // The sanitizer's leak check cannot run under a tracer.
        command.insert(command.begin(), {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"});
        command.insert(command.end(), {"-o", "out"});
        command.insert(command.end(), inputs.begin(), inputs.end());
        return command;
    };
    const auto oneProcessor = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"/usr/bin/taskset", "-c", std::to_string(first)});
        return command;
    };
    const int processors = CPU_COUNT(&set);
    EXPECT_EQ(threadsStarted(world, batch({"-j", "1"})), 1);
    EXPECT_EQ(threadsStarted(world, batch({"-j", "2"})), 2);
    EXPECT_EQ(threadsStarted(world, batch({"-j", "3"})), 3);
    EXPECT_EQ(threadsStarted(world, batch({"-j", "9"})), 3);
    EXPECT_EQ(threadsStarted(world, batch({})), std::min(processors, 3));
    EXPECT_EQ(threadsStarted(world, oneProcessor(batch({}))), 1);
    EXPECT_EQ(threadsStarted(world, oneProcessor(batch({"-j", "2"}))), 2);
}

}  // namespace
}  // namespace zarn::testing
