// zarn-convert's outputs at their edges: another run's temporary file in the making, the
// set-id bits of a replaced file whose owner could not be kept, and the last write failing
// at close.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(60, 40), "in.png"); };

// A temporary output of a run killed outright is an orphan that the next run in its folder
// removes; one that a run still writes is locked by it, and stays.
TEST(ConvertOutputs, AnotherRunsLockedTemporaryIsNeverRemoved) {
    const ConvertWorld world;
    kPhoto(world);
    const std::string running = ".zarn-convert-4242-0-77.tmp";
    const std::string orphan = ".zarn-convert-4243-0-78.tmp";
    world.files.write(running, "in the making");
    world.files.write(orphan, "left by a killed run");
    const int held = ::open((world / running).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const ProcessResult result = world.run({"in.png", "out.png"});
    ::close(held);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    EXPECT_EQ(world.files.read(running), "in the making");
    EXPECT_EQ(entriesOf(world.files.path()),
              (std::vector<std::string>{running, "in.png", "out.png"}));
}

// The runs below need a second user: root makes them as nobody (65534), in folders that
// nobody may write.
bool asSecondUser(const ConvertWorld& world) {
    if (::geteuid() != 0) return false;
    ::chmod(world.files.path().c_str(), 0777);
    ::chmod(world.temporary.path().c_str(), 0777);
    return true;
}

// A file that takes another's place takes its owner, and its set-user-id and set-group-id
// bits with it; a runner who cannot give the file away keeps its group and mode, but
// not those bits, which would make a program of theirs run as them.
TEST(ConvertOutputs, AForcedOutputKeepsSetIdBitsOnlyWithItsOwner) {
    struct Case {
        const char* name;
        std::vector<std::string> runner;  // setpriv's options; none: root itself
        uid_t owner;                      // the replacing file's owner
        mode_t mode;                      // and its mode
    };
    const Case kCases[] = {
        {"root, who gives the file its owner", {}, 65533, 06750},
        {"nobody, a member of the group",
         {"--reuid=65534", "--regid=65534", "--groups=4242"},
         65534,
         0750},
    };
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        if (!asSecondUser(world)) GTEST_SKIP() << "needs root, to be a user who gives nothing away";
        kPhoto(world);
        world.files.write("tool.png", "set-id");
        const std::string tool = (world / "tool.png").string();
        ASSERT_EQ(::chown(tool.c_str(), 65533, 4242), 0);
        ASSERT_EQ(::chmod(tool.c_str(), 06750), 0);
        RunOptions options;
        options.arguments = test.runner;
        options.arguments.push_back("/usr/bin/env");
        for (const std::string& argument : world.commandFor({"-f", "in.png", "tool.png"})) {
            options.arguments.push_back(argument);
        }
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/setpriv", "", options);

        EXPECT_EQ(result.exitCode, 0) << escape(result.err);
        struct stat status {};
        ASSERT_EQ(::stat(tool.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, test.owner);
        EXPECT_EQ(status.st_gid, 4242U);
        EXPECT_EQ(status.st_mode & 07777, test.mode);
        EXPECT_EQ(VImage::new_from_file(tool.c_str()).width(), 60);
    }
}

// A file system may report at close the data it could not write (NFS, FUSE): here a
// preloaded close fails for every file written in the test's folder. The output is then
// not whole: the file it was to replace stays as it was, and nothing new is left.
TEST(ConvertOutputs, ALastWriteThatFailsAtCloseLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* output;
    };
    const Case kCases[] = {
        {"replacing a file", {"-f", "in.png", "out.png"}, "out\\.png"},
        {"a new PNG", {"in.png", "new.png"}, "new\\.png"},
        {"a new plain-text file", {"in.png", "new.ppm"}, "new\\.ppm"},
    };
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        kPhoto(world);
        world.files.write("out.png", "the old one");
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        RunOptions options;
        options.arguments = {
            std::string("LD_PRELOAD=") + ZARN_CLOSE_FAILS_LIBRARY,
            "ZARN_TEST_CLOSE_FAILS=" + fs::canonical(world.files.path()).string(),
            // Under the sanitizer its runtime is no longer the first library loaded.
            std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                ":verify_asan_link_order=0"};
        for (const std::string& argument : world.commandFor(test.arguments)) {
            options.arguments.push_back(argument);
        }
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/env", "", options);

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err,
                    ::testing::MatchesRegex(std::string("zarn-convert: ") + test.output +
                                            ": .*[Ii]nput/output error\n"));
        EXPECT_TRUE(world.files.read("out.png") == "the old one") << "the old file was replaced";
        EXPECT_EQ(entriesOf(world.files.path()), (std::vector<std::string>{"in.png", "out.png"}));
    }
}

}  // namespace
}  // namespace zarn::testing
