// zarn-convert facing files made to hurt it: every way in for a file (its kind, its
// format, its size, its truncation, its being the output too) ends at once with one line,
// exit 1, nothing written and the input untouched; and however the program is stopped,
// nothing is left behind but whole outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;

struct HostileCase {
    const char* name;
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string expected;  // the whole of standard error, a regular expression
};

const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(60, 40), "in.png"); };

const HostileCase kHostileFiles[] = {
    // Only regular files are read: nothing that could block, or feed us without end.
    {"a FIFO as input",
     [](auto& w) { ASSERT_EQ(::mkfifo((w / "pipe.png").c_str(), 0600), 0); },
     {"pipe.png", "out.png"},
     "zarn-convert: pipe\\.png: is a FIFO, not a regular file\n"},
    {"a device as input",
     {},
     {"/dev/zero", "out.png"},
     "zarn-convert: /dev/zero: is a device, not a regular file\n"},
    {"a directory as input",
     [](auto& w) { fs::create_directory(w / "folder"); },
     {"folder", "out.png"},
     "zarn-convert: folder: is a directory\n"},
    // The input is never replaced, by whatever name the output reaches it.
    {"the input as its own output, forced",
     kPhoto,
     {"-f", "in.png", "in.png"},
     "zarn-convert: in\\.png: is the input file; an input is never replaced, not even with "
     "--force\n"},
    {"the input by another path, forced",
     kPhoto,
     {"-f", "in.png", "./in.png"},
     "zarn-convert: \\./in\\.png: is the input file; .*\n"},
    {"a hard link of the input, forced",
     [](auto& w) {
         kPhoto(w);
         fs::create_hard_link(w / "in.png", w / "link.png");
     },
     {"-f", "in.png", "link.png"},
     "zarn-convert: link\\.png: is the input file; .*\n"},
    {"a symbolic link to the input, forced",
     [](auto& w) {
         kPhoto(w);
         fs::create_symlink("in.png", w / "link.png");
     },
     {"-f", "in.png", "link.png"},
     "zarn-convert: link\\.png: is the input file; .*\n"},
    {"a batch into the inputs' own directory, forced",
     kPhoto,
     {"-f", "-o", ".", "in.png"},
     "zarn-convert: \\./in\\.png: is the input file; .*\n"},
};

TEST(ConvertHostileFiles, EachEndsAtOnceWithOneLineAndTouchesNothing) {
    for (const HostileCase& hostile : kHostileFiles) {
        SCOPED_TRACE(hostile.name);
        const ConvertWorld world;
        if (hostile.setUp) hostile.setUp(world);
        std::vector<std::pair<std::string, std::string>> before;
        for (const std::string& name : entriesOf(world.files.path())) {
            before.emplace_back(name,
                                fs::is_regular_file(world / name) ? world.files.read(name) : "");
        }
        RunOptions options;
        options.arguments = world.commandFor(hostile.arguments);
        options.workingDirectory = world.files.path().string();
        options.timeout = std::chrono::seconds(20);
        const ProcessResult result = runPiped("/usr/bin/env", "", options);

        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, MatchesRegex(hostile.expected)) << escape(result.err);
        EXPECT_EQ(result.out, "");
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : entriesOf(world.files.path())) {
            after.emplace_back(name,
                               fs::is_regular_file(world / name) ? world.files.read(name) : "");
        }
        EXPECT_TRUE(after == before) << "a file was written, replaced or left behind";
    }
}

// A replaced output keeps the permissions of the file it replaces; a new one gets the
// usual ones.
TEST(ConvertHostileFiles, AForcedOutputKeepsThePermissionsOfTheFileItReplaces) {
    const ConvertWorld world;
    kPhoto(world);
    world.files.write("kept.png", "old");
    ::chmod((world / "kept.png").c_str(), 0640);
    ASSERT_EQ(world.run({"-f", "in.png", "kept.png"}).exitCode, 0);
    ASSERT_EQ(world.run({"in.png", "new.png"}).exitCode, 0);

    struct stat kept {};
    struct stat fresh {};
    ASSERT_EQ(::stat((world / "kept.png").c_str(), &kept), 0);
    ASSERT_EQ(::stat((world / "new.png").c_str(), &fresh), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640U);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666U & ~mask);
    EXPECT_EQ(VImage::new_from_file((world / "kept.png").c_str()).width(), 60);
}

// Stopped by any of the ending signals, or killed outright, in the middle of a batch: the
// conventional status, and in the output directory only outputs that are whole. Unnamed
// files in the making vanish with the process, even under SIGKILL.
TEST(ConvertHostileFiles, AStoppedBatchLeavesOnlyWholeOutputs) {
    struct Case {
        int signal;
        const char* status;  // what the shell reports for the program
    };
    const Case cases[] = {{SIGTERM, "143"}, {SIGHUP, "129"}, {SIGQUIT, "131"}, {SIGKILL, "137"}};
    const ConvertWorld photos;
    std::vector<std::string> inputs;
    for (int i = 0; i < 40; ++i) {
        inputs.push_back("pic-" + std::to_string(10 + i) + ".png");
        photos.save(photo(800 + i, 600), inputs.back());
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(strsignal(test.signal));
        const ConvertWorld world;
        for (const std::string& input : inputs) fs::copy_file(photos / input, world / input);
        fs::create_directory(world / "out");
        std::string command = std::string(ZARN_CONVERT_BINARY) + " -j 2 -o out";
        for (const std::string& input : inputs) command += " " + input;
        // The shell waits until outputs appear, then sends the signal.
        const std::string script = command +
                                   " 2>/dev/null & pid=$!\n"
                                   "while [ \"$(ls out | wc -l)\" -lt 2 ]; do sleep 0.005; done\n"
                                   "kill -" +
                                   std::to_string(test.signal) + " $pid\nwait $pid\necho $?\n";
        RunOptions options;
        options.arguments = {"-c", script};
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/bin/sh", "", options);

        EXPECT_EQ(result.out, std::string(test.status) + "\n") << escape(result.err);
        const std::vector<std::string> outputs = entriesOf(world / "out");
        EXPECT_LT(outputs.size(), inputs.size()) << "the signal came too late to show anything";
        for (const std::string& name : outputs) {
            SCOPED_TRACE(name);
            ASSERT_THAT(name, MatchesRegex("pic-[0-9]+\\.png")) << "a temporary output";
            const VImage output =
                VImage::new_from_file((world / "out" / name).c_str(),
                                      VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
            EXPECT_EQ(samplesOf(output).size(),
                      static_cast<std::size_t>(output.width()) * output.height() * output.bands());
        }
    }
}

}  // namespace
}  // namespace zarn::testing
