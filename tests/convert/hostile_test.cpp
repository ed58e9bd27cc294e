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
#include <string_view>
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

using namespace std::string_literals;

std::string pngDeclaring(std::uint32_t width, std::uint32_t height, int interlace,
                         char colourType = 2) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13, 4) + "IHDR" + bigEndian(width, 4) +
           bigEndian(height, 4) + std::string{8, colourType, 0, 0, static_cast<char>(interlace)} +
           bigEndian(0, 4);
}

std::string jpegDeclaring(std::uint32_t width, std::uint32_t height, char frame) {
    return std::string("\xFF\xD8\xFF") + frame + bigEndian(17, 2) + '\x08' + bigEndian(height, 2) +
           bigEndian(width, 2) + std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01"s) +
           "\xFF\xDA" + bigEndian(12, 2) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00"s);
}

std::string tiffDeclaring(std::uint32_t width, std::uint32_t height) {
    std::string tiff("II*\0\x08\0\0\0"s);
    tiff += littleEndian(3, 2);
    for (const auto& [tag, value] : {std::pair{256U, width}, {257U, height}, {277U, 3U}}) {
        tiff +=
            littleEndian(tag, 2) + littleEndian(4, 2) + littleEndian(1, 4) + littleEndian(value, 4);
    }
    return tiff + littleEndian(0, 4);
}

const std::string kOverLimit =
    "30000 x 30000 pixels is more than the limit of 100 megapixels (--max-pixels)";

// The file in.img holding `bytes`.
std::function<void(const ConvertWorld&)> writes(std::string bytes) {
    return [bytes](const ConvertWorld& world) { world.files.write("in.img", bytes); };
}

// The line for in.img, matched as it stands.
std::string inImg(const std::string& reason) {
    std::string pattern = "zarn-convert: in\\.img: ";
    for (const char c : reason) {
        if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "\n";
}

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
    // Formats: the size from the header against the pixel limit and the memory a decoder
    // would hold, before anything is decoded; a file cut short in every format.
    {"GIF of 30000 x 30000",
     writes("GIF89a" + littleEndian(30000, 2) + littleEndian(30000, 2) + "\0\0\0;"s),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"GIF of 65535 x 65535",
     writes("GIF89a\xFF\xFF\xFF\xFF\0\0\0;"s),
     {"in.img", "out.png"},
     inImg("65535 x 65535 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"GIF whose frames need too much memory",
     writes("GIF89a" + littleEndian(10000, 2) + littleEndian(10000, 2) + "\0\0\0;"s),
     {"in.img", "out.png"},
     inImg("decoding this 10000 x 10000 GIF would take 763 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself")},
    {"GIF whose frame stops short",
     writes("GIF89a"s + littleEndian(4000, 2) + littleEndian(4000, 2) +
            "\x80\0\0\0\0\0\xFF\xFF\xFF,"s + littleEndian(0, 4) + littleEndian(4000, 2) +
            littleEndian(4000, 2) + "\0\x08\x02\x0C\0\0;"s),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"GIF with a frame far larger than its picture",
     writes("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xFF\xFF\xFF,"s + littleEndian(0, 4) +
            littleEndian(30000, 2) + littleEndian(30000, 2) + "\0\x08\x02\x0C\0\0;"s),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"PNG of 30000 x 30000",
     writes(pngDeclaring(30000, 30000, 0)),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"interlaced PNG too large to put together",
     writes(pngDeclaring(9000, 9000, 1)),
     {"in.img", "out.png"},
     inImg("decoding this 9000 x 9000 PNG would take 618 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself")},
    {"progressive JPEG of 20000 x 20000",
     writes(jpegDeclaring(20000, 20000, '\xC2')),
     {"in.img", "out.png"},
     inImg("20000 x 20000 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"progressive JPEG too large for its coefficients",
     writes(jpegDeclaring(10000, 10000, '\xC2')),
     {"in.img", "out.png"},
     inImg("decoding this 10000 x 10000 JPEG would take 574 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself")},
    {"TIFF of 65535 x 65535",
     writes(tiffDeclaring(65535, 65535)),
     {"in.img", "out.png"},
     inImg("65535 x 65535 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"WebP of 16384 x 16384",
     writes("RIFF" + littleEndian(30, 4) + "WEBPVP8L" + littleEndian(5, 4) + "\x2F" +
            littleEndian(16383 | 16383U << 14, 4) + std::string(6, '\0')),
     {"in.img", "out.png"},
     inImg("16384 x 16384 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"BMP of 30000 x 30000",
     writes("BM" + std::string(12, '\0') + littleEndian(40, 4) + littleEndian(30000, 4) +
            littleEndian(30000, 4) + littleEndian(1, 2) + littleEndian(24, 2) +
            std::string(24, '\0')),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"plain PPM ending early",
     writes("P3\n1000 1000\n255\n0 0 0\n"),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"raw PPM ending early",
     writes("P6\n1000 1000\n255\n\0\0\0"s),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"PAM of 30000 x 30000",
     writes("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"PPM sample over its maxval",
     writes("P3\n1 1\n15\n0 16 0\n"),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"nothing known",
     writes("%PDF-1.4\n"),
     {"in.img", "out.png"},
     inImg("not an image format zarn-convert can read")},
    {"a wide transparent PNG that libvips would scale in rows too large",
     writes(pngDeclaring(40000, 2000, 0, 6)),
     {"in.img", "out.png"},
     inImg("decoding this 40000 x 2000 PNG would take 782 MiB of memory, more than the 128 "
           "MiB zarn-convert allows itself")},
    {"a PNG that would not fit the budget at its own size (--full-size)",
     writes(pngDeclaring(8000, 3000, 0)),
     {"--full-size", "in.img", "out.png"},
     inImg("decoding this 8000 x 3000 PNG would take 138 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself")},
    {"a BMP header on a sparse gigabyte",
     [](auto& w) {
         w.files.write("in.img", "BM");
         fs::resize_file(w / "in.img", 1ULL << 30);
     },
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
};

// Each file of the test's directory with its bytes (a large one by its size alone); a FIFO
// or a device is never opened.
std::vector<std::pair<std::string, std::string>> contentsOf(const ConvertWorld& world) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& name : entriesOf(world.files.path())) {
        std::string bytes;
        if (fs::is_regular_file(world / name)) {
            const auto size = fs::file_size(world / name);
            bytes = size < (1U << 20) ? world.files.read(name) : std::to_string(size);
        }
        contents.emplace_back(name, bytes);
    }
    return contents;
}

TEST(ConvertHostileFiles, EachEndsAtOnceWithOneLineAndTouchesNothing) {
    for (const HostileCase& hostile : kHostileFiles) {
        SCOPED_TRACE(hostile.name);
        const ConvertWorld world;
        if (hostile.setUp) hostile.setUp(world);
        const auto before = contentsOf(world);
        RunOptions options;
        options.arguments = world.commandFor(hostile.arguments);
        options.workingDirectory = world.files.path().string();
        options.timeout = std::chrono::seconds(20);
        const ProcessResult result = runPiped("/usr/bin/env", "", options);

        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_THAT(result.err, MatchesRegex(hostile.expected)) << escape(result.err);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(contentsOf(world) == before) << "a file was written, replaced or left behind";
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
