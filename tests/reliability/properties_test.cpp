// Properties of the real program over many generated cases, on real files in a scratch
// directory: what it must never do to the files it meets, and that every input, however
// odd, ends the run in one of its defined ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// A seeded generator whose sequence is the same on every platform and library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    bool chance(std::size_t outOf) { return below(outOf) == 0; }
    std::string bytes(std::size_t count) {
        std::string out(count, '\0');
        for (char& c : out) c = static_cast<char>(next());
        return out;
    }

  private:
    std::uint64_t state_;
};

// A fresh working directory for the real program, removed with all it holds.
class Scratch : public testing::ScratchDirectory {
  public:
    Scratch() : ScratchDirectory("zarn-props") {}

    // The answers on a pipe, or typed on a terminal.
    ProcessResult run(const std::string& answers,
                      std::chrono::milliseconds timeout = std::chrono::minutes(1),
                      bool terminal = false, std::vector<std::string> arguments = {}) const {
        testing::RunOptions options;
        options.workingDirectory = path().string();
        options.timeout = timeout;
        options.arguments = std::move(arguments);
        return terminal ? testing::runInTerminal(ZARN_BINARY, answers, options)
                        : testing::runPiped(ZARN_BINARY, answers, options);
    }
};

std::string contents(const fs::path& file) {
    std::ostringstream bytes;
    bytes << std::ifstream(file, std::ios::binary).rdbuf();
    return bytes.str();
}

// Everything a file is to its owner: bytes, size, permissions and time of change.
std::string fileState(const fs::path& file) {
    struct stat status {};
    if (lstat(file.c_str(), &status) != 0) return "<nothing>";
    const std::string bytes = contents(file);
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return std::to_string(status.st_size) + " bytes, hash " + std::to_string(hash) + ", mode " +
           std::to_string(status.st_mode) + ", mtime " + std::to_string(status.st_mtim.tv_sec) +
           "." + std::to_string(status.st_mtim.tv_nsec);
}

// Every entry under `root`, links not followed: what it is, where a link points, and the
// state of a file.
std::vector<std::string> snapshot(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            entries.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            entries.push_back(name + "/");
        } else if (entry.is_regular_file()) {
            entries.push_back(name + ": " + fileState(entry.path()));
        } else {
            entries.push_back(name + " (special)");
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Sets a file's time of change well into the past, so that any write would show.
void ageFile(const fs::path& file) {
    const timespec past[2] = {{1'000'000'000, 123'456'789}, {1'000'000'000, 123'456'789}};
    utimensat(AT_FDCWD, file.c_str(), past, AT_SYMLINK_NOFOLLOW);
}

const std::string kFarewell =
    "    ****************************   NASVIDENJE   ***************************\r\n";
constexpr const char* kExistingDialog =
    "\r\nTa datoteka ze obstaja v tem imeniku! [1-ponovni vnos, 2-izhod]\r\n";
constexpr const char* kMissingDialog =
    "\r\nTe datoteke ni v tem imeniku! Ali zelis pretvoriti katero drugo sliko (D/N)?\r\n";

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::string report(const char* fault, const char* statement, const std::string& connection,
                   const char* message) {
    return std::string("\r\nrun-time error F") + fault + ": " + statement + "(" + connection +
           ")\r\n- " + message + "\r\n";
}

// Whether `err` is exactly one fault report whose message belongs to its number.
bool isOneReport(const std::string& err) {
    static const std::map<std::string, std::string> kMessages = {
        {"6100", "INTEGER overflow on input"},
        {"6101", "invalid INTEGER"},
        {"6302", "multiple radix specifiers"},
        {"6303", "illegal radix specifier"},
        {"6407", "terminal buffer overflow"},
        {"6420", "error during write"},
        {"6421", "file read-only or locked against writing"},
        {"6422", "no space left on device"},
        {"6500", "file not open for reading or file locked"},
        {"6501", "end of file encountered"},
        {"6502", "positive integer expected in repeat field"},
        {"6503", "multiple repeat field"},
        {"6504", "invalid number in input"},
    };
    const std::string start = "\r\nrun-time error F";
    if (!err.starts_with(start) || err.size() < start.size() + 4) return false;
    const auto message = kMessages.find(err.substr(start.size(), 4));
    if (message == kMessages.end()) return false;
    const std::string rest = err.substr(start.size() + 4);
    const bool statement =
        rest.starts_with(": READ(") || rest.starts_with(": WRITE(") || rest.starts_with(": CLOSE(");
    return statement && rest.ends_with(")\r\n- " + message->second + "\r\n") &&
           std::count(rest.begin(), rest.end(), '\n') == 2;
}

// The ways a run may end: the farewell with exit code 0, or one fault report with exit
// code 1; never a hang, a signal or a sanitizer's report.
void expectDefinedEnd(const ProcessResult& result) {
    EXPECT_FALSE(result.timedOut) << "the program hung";
    EXPECT_EQ(result.signal, 0) << "the program died of a signal";
    if (result.exitCode == 0) {
        EXPECT_EQ(escape(result.err), "");
        // A redirected console gets one more line end after the farewell's line.
        EXPECT_TRUE(result.out.ends_with(kFarewell) || result.out.ends_with(kFarewell + "\r\n"))
            << escape(result.out.substr(result.out.size() -
                                        std::min<std::size_t>(result.out.size(), 300)));
    } else {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(isOneReport(result.err)) << escape(result.err.substr(0, 2000));
        EXPECT_FALSE(contains(result.out, "NASVIDENJE"));
    }
}

// A small image of either kind with samples in and around 0..255.
std::string smallImage(Random& random, bool grey) {
    const std::size_t width = 1 + random.below(9);
    const std::size_t height = 1 + random.below(6);
    std::string bytes = std::string(grey ? "P2" : "P3") + "\r\n# test\r\n" + std::to_string(width) +
                        " " + std::to_string(height) + "\r\n255\r\n";
    const std::size_t samples = width * height * (grey ? 1 : 3);
    for (std::size_t k = 0; k < samples; ++k) {
        bytes += std::to_string(static_cast<int>(random.below(300)) - 20);
        bytes += random.chance(7) ? "\r\n" : " ";
    }
    return bytes;
}

// The answers that choose a kind and a palette.
std::string menuAnswers(Random& random, bool grey) {
    if (grey) return "2\n";
    const std::size_t palette = 1 + random.below(5);
    if (palette == 2) return "1\n2\n" + std::to_string(1 + random.below(2)) + "\n";
    return "1\n" + std::to_string(palette) + "\n";
}

// A plain file name: never a device name, a navigation code or a value separator.
std::string plainName(Random& random) {
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    std::string name = "o";
    const std::size_t length = 1 + random.below(12);
    for (std::size_t i = 0; i < length; ++i) {
        name += kCharacters[random.below(sizeof kCharacters - 1)];
    }
    return name;
}

// The same name as a user may type it: with blanks around it, or quoted.
std::string typedName(Random& random, const std::string& name) {
    switch (random.below(4)) {
        case 0:
            return "   " + name;
        case 1:
            return name + "  ";
        case 2:
            return "'" + name + "'";
    }
    return name;
}

TEST(Properties, ANewFileNeverGoesThroughAnExistingName) {
    Random random(0x5EED0001);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Scratch dir;
        const bool grey = random.chance(2);
        const std::string input = grey ? "in.pgm" : "in.ppm";
        dir.write(input, smallImage(random, grey));
        fs::create_directory(dir / "sub");
        const std::string name = plainName(random);
        const fs::path at = dir / name;
        // Where a link at the name leads: relative to the directory, or from the root.
        const auto target = [&](const std::string& where) {
            return random.chance(2) ? fs::path(where) : dir / where;
        };
        std::string what;
        switch (random.below(8)) {
            case 0:
                what = "an existing file";
                dir.write(name, random.bytes(random.below(3000)));
                break;
            case 1:
                what = "a link to a file";
                dir.write("sub/target", random.bytes(random.below(3000)));
                fs::create_symlink(target("sub/target"), at);
                break;
            case 2:
                what = "a dangling link";
                fs::create_symlink(target(random.chance(2) ? "sub/nothing" : "nothing"), at);
                break;
            case 3:
                what = "a link to a link to a file";
                dir.write("sub/target", random.bytes(random.below(3000)));
                fs::create_symlink("target", dir / "sub/hop");
                fs::create_symlink(target("sub/hop"), at);
                break;
            case 4:
                what = "a link to a dangling link";
                fs::create_symlink("gone", dir / "sub/hop");
                fs::create_symlink(target("sub/hop"), at);
                break;
            case 5:
                what = "a link to the input";
                fs::create_symlink(target(input), at);
                break;
            case 6:
                what = "another name of the input";
                fs::create_hard_link(dir / input, at);
                break;
            case 7:
                what = "a link in a loop";
                fs::create_symlink("b", dir / "sub/a");
                fs::create_symlink("a", dir / "sub/b");
                fs::create_symlink(target("sub/a"), at);
                break;
        }
        SCOPED_TRACE(what + " at " + name);
        ageFile(dir / input);
        if (fs::exists(dir / "sub/target")) ageFile(dir / "sub/target");
        if (fs::is_regular_file(fs::symlink_status(at))) ageFile(at);
        const std::vector<std::string> before = snapshot(dir.path());

        // The name typed as the answer; or a blank answer, and the name from the command line
        // or typed at the file-name prompt, perhaps as a whole path.
        const std::string given = random.chance(3) ? at.string() : name;
        std::string answers = menuAnswers(random, grey) + input + "\n";
        std::vector<std::string> arguments;
        switch (random.below(3)) {
            case 0:
                answers += typedName(random, name) + "\n2\n";
                break;
            case 1:
                answers += ",\n2\n";
                arguments.push_back(random.chance(2) ? given : " " + given + "  ");
                break;
            case 2:
                answers += ",\n" + (random.chance(2) ? given : "  " + given + " ") + "\n2\n";
                break;
        }
        SCOPED_TRACE("answers " + escape(answers));
        const ProcessResult result = dir.run(answers, std::chrono::minutes(1), false, arguments);
        expectDefinedEnd(result);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(contains(result.out, kExistingDialog)) << escape(result.out);
        EXPECT_EQ(snapshot(dir.path()), before) << "something was written or created";
    }
}

TEST(Properties, TheInputIsNeverModified) {
    Random random(0x5EED0002);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Scratch dir;
        const bool grey = random.chance(2);
        std::string bytes;
        std::string what;
        switch (random.below(6)) {
            case 0:
            case 1:
                what = "an image";
                bytes = smallImage(random, grey);
                break;
            case 2:
                what = "an image without its comment line";
                bytes =
                    grey ? "P2\r\n3 2\r\n255\r\n1 2 3 4 5 6\r\n" : "P3\r\n1 1\r\n255\r\n1 2 3\r\n";
                break;
            case 3:
                what = "an image with an unreadable sample";
                bytes = smallImage(random, grey) + " 12abc\r\n";
                break;
            case 4:
                what = "an image too large";
                bytes = grey ? "P2\r\n#\r\n2101 1575\r\n255\r\n" : "P3\r\n#\r\n1211 908\r\n255\r\n";
                break;
            case 5:
                what = "binary garbage";
                bytes = random.bytes(random.below(5000));
                break;
        }
        dir.write("in", bytes);
        if (random.chance(2)) fs::permissions(dir / "in", fs::perms::owner_read);
        ageFile(dir / "in");
        const std::string before = fileState(dir / "in");

        // What the user does once the input is named: converts it, leaves at the output
        // prompt, names the input itself as the output, or converts it twice.
        const std::string menu = menuAnswers(random, grey);
        std::string answers;
        switch (random.below(4)) {
            case 0:
                answers = menu + "in\nout\nne\n";
                break;
            case 1:
                answers = menu + "in\n0\n0\n3\n";
                break;
            case 2:
                answers = menu + "in\nin\n2\n";
                break;
            case 3:
                answers = menu + "in\nout1\nda\n" + menuAnswers(random, grey) + "in\nout2\nne\n";
                break;
        }
        SCOPED_TRACE(what + ", answers " + escape(answers));
        const ProcessResult result = dir.run(answers);
        expectDefinedEnd(result);
        EXPECT_EQ(fileState(dir / "in"), before);
        EXPECT_TRUE(contents(dir / "in") == bytes);
    }
}

// Every way a named file can be refused or left, many times over in one run with few
// handles allowed: a handle kept on any of those paths would soon turn a good input away.
TEST(Properties, RefusedAndLeftFilesKeepNoHandle) {
    const Scratch dir;
    fs::create_directory(dir / "mapa");
    mkfifo((dir / "cev").c_str(), 0600);
    dir.write("brez.pgm", "P2\r\n3 1\r\n255\r\n");
    dir.write("velika.pgm", "P2\r\n#\r\n2101 1575\r\n255\r\n");
    dir.write("in.pgm", "P2\r\n#\r\n2 1\r\n255\r\n200 100\r\n");
    dir.write("zasedena", "x");
    std::string answers = "2\n";
    for (int round = 0; round < 40; ++round) {
        answers += "mapa\nda\ncev\nda\n'/dev/zero'\nda\nnobena\nda\n";  // refused inputs
        answers += "brez.pgm\nda\n2\nvelika.pgm\nda\n2\n";              // header, size
        answers += "in.pgm\n0\nin.pgm\nzasedena\n1\n";                  // left, refused output
    }
    answers += "in.pgm\nout.pgm\nne\n";
    testing::RunOptions options;
    options.workingDirectory = dir.path().string();
    options.arguments = {"-c", "ulimit -n 16 && exec \"$0\"", ZARN_BINARY};
    const ProcessResult result = testing::runPiped("/bin/sh", answers, options);
    expectDefinedEnd(result);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(escape(contents(dir / "out.pgm")),
              escape("P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
                     "         255           0\r\n"));
}

// Whoever starts the program may have closed one of its standard streams. The stream stays
// closed to the program (its calls fail as before), but its number must never pass to a file
// the program opens: a fault report would then be written into the user's image.
TEST(Properties, AStreamClosedAtStartNeverLeadsIntoAFile) {
    struct Case {
        const char* name;
        const char* redirection;  // for the shell that starts the program
        const char* image;
        const char* answers;
        int exitCode;
        const char* err;
    };
    const Case cases[] = {
        {"standard error closed, a header value unreadable", "2>&-",
         "P2\r\n# x\r\nabc 1\r\n255\r\n1 2\r\n", "2\nin.pgm\nout.pgm\nne\n", 1, ""},
        {"standard error closed, a sample unreadable", "2>&-",
         "P2\r\n# x\r\n2 1\r\n255\r\n1 2x\r\n", "2\nin.pgm\nout.pgm\nne\n", 1, ""},
        {"standard error closed, a conversion", "2>&-", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n",
         "2\nin.pgm\nout.pgm\nne\n", 0, ""},
        {"standard input closed", "<&-", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n", "", 1,
         "\r\nrun-time error F6500: READ(CON)\r\n- file not open for reading or file locked\r\n"},
        {"standard output closed", ">&-", "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n",
         "2\nin.pgm\nout.pgm\nne\n", 1,
         "\r\nrun-time error F6420: WRITE(CON)\r\n- error during write\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch dir;
        dir.write("in.pgm", c.image);
        ageFile(dir / "in.pgm");
        const std::string before = fileState(dir / "in.pgm");
        testing::RunOptions options;
        options.workingDirectory = dir.path().string();
        options.arguments = {"-c", std::string("exec \"$0\" ") + c.redirection, ZARN_BINARY};
        const ProcessResult result = testing::runPiped("/bin/sh", c.answers, options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(escape(result.err), escape(c.err));
        EXPECT_EQ(fileState(dir / "in.pgm"), before);
        if (fs::exists(dir / "out.pgm")) {
            EXPECT_EQ(escape(contents(dir / "out.pgm")),
                      escape("P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
                             "         255           0\r\n"));
        }
    }
}

// An image header followed by `samples` numbers, written straight to a file.
void writeImage(const fs::path& file, const std::string& header, std::size_t samples) {
    std::string bytes = header;
    bytes.reserve(header.size() + samples * 4);
    for (std::size_t k = 0; k < samples; ++k) {
        bytes += std::to_string((k * 29 + k / 977) % 256);
        bytes += k % 20 == 19 ? "\r\n" : " ";
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

// The size of an output file of `samples` samples.
std::uintmax_t outputSize(std::uintmax_t samples) {
    return 51 + 12 * samples + 2 * ((samples + 5) / 6);
}

TEST(Properties, OddInputsEndInADefinedWay) {
    struct Case {
        std::string name;
        std::function<void(const Scratch&)> setUp;
        std::string answers;
        std::function<void(const ProcessResult&, const Scratch&)> check;
        std::chrono::minutes timeout{1};
        bool terminal = false;  // the answers typed on a terminal rather than piped
    };
    const auto shows = [](const char* text) {
        return [text](const ProcessResult& result, const Scratch&) {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_TRUE(contains(result.out, text)) << escape(result.out);
        };
    };
    std::vector<Case> cases = {
        // The store holds 3,310,000 samples; the rest of the file is left unread. The row
        // is the widest a header can give, so the diffusion reaches farthest past the data.
        {"more samples than the store holds, on the widest colour row",
         [](const Scratch& dir) {
             writeImage(dir / "wide.ppm", "P3\r\n# wide\r\n32767 1\r\n255\r\n", 3'310'009);
         },
         "1\n1\nwide.ppm\nout.ppm\nne\n",
         [](const ProcessResult& result, const Scratch& dir) {
             EXPECT_EQ(result.exitCode, 0);
             EXPECT_EQ(fs::file_size(dir / "out.ppm"), outputSize(3'310'000));
         },
         std::chrono::minutes(5)},
        {"the widest greyscale row",
         [](const Scratch& dir) {
             writeImage(dir / "wide.pgm", "P2\r\n# wide\r\n32767 100\r\n255\r\n", 70'000);
         },
         "2\nwide.pgm\nout.pgm\nne\n",
         [](const ProcessResult& result, const Scratch& dir) {
             EXPECT_EQ(result.exitCode, 0);
             EXPECT_EQ(fs::file_size(dir / "out.pgm"), outputSize(70'000));
         }},
        {"a sample of a hundred thousand digits",
         [](const Scratch& dir) {
             dir.write("long.pgm",
                       "P2\r\n#\r\n2 1\r\n255\r\n" + std::string(100'000, '1') + " 5\r\n");
         },
         "2\nlong.pgm\nout.pgm\nne\n",
         [](const ProcessResult& result, const Scratch& dir) {
             EXPECT_EQ(escape(result.err),
                       escape(report("6100", "READ", "long.pgm", "INTEGER overflow on input")));
             EXPECT_FALSE(fs::exists(dir / "out.pgm"));
         }},
        {"a width of a hundred thousand digits",
         [](const Scratch& dir) {
             dir.write("long.pgm",
                       "P2\r\n#\r\n" + std::string(100'000, '0') + "2 1\r\n255\r\n7\r\n");
         },
         "2\nlong.pgm\nout.pgm\nne\n",
         [](const ProcessResult& result, const Scratch&) {
             EXPECT_EQ(escape(result.err),
                       escape(report("6100", "READ", "long.pgm", "INTEGER overflow on input")));
         }},
        // A pipe has no line limit: the first value counts and the rest of the line goes.
        {"answer lines of a megabyte", [](const Scratch&) {},
         std::string(1'000'000, 'x') + "\n3 " + std::string(1'000'000, '7') + "\n",
         shows("\r\nNapacna izbira !\r\n")},
        {"a quoted answer that never closes", [](const Scratch&) {},
         "'" + std::string(1'000'000, 'q') + "\n",
         [](const ProcessResult& result, const Scratch&) {
             EXPECT_EQ(escape(result.err),
                       escape(report("6501", "READ", "CON", "end of file encountered")));
         }},
        // Names that reach something other than a regular file: never read, never written.
        {"a directory as input", [](const Scratch& dir) { fs::create_directory(dir / "mapa"); },
         "2\nmapa\nne\n", shows(kMissingDialog)},
        {"a FIFO as input", [](const Scratch& dir) { mkfifo((dir / "cev").c_str(), 0600); },
         "2\ncev\nne\n", shows(kMissingDialog)},
        {"/dev/zero as input", [](const Scratch&) {}, "2\n'/dev/zero'\nne\n",
         shows(kMissingDialog)},
        {"a directory as output",
         [](const Scratch& dir) {
             fs::create_directory(dir / "mapa");
             dir.write("in.pgm", "P2\r\n#\r\n2 1\r\n255\r\n1 2\r\n");
         },
         "2\nin.pgm\nmapa\n2\n", shows(kExistingDialog)},
        {"a FIFO as output",
         [](const Scratch& dir) {
             mkfifo((dir / "cev").c_str(), 0600);
             dir.write("in.pgm", "P2\r\n#\r\n2 1\r\n255\r\n1 2\r\n");
         },
         "2\nin.pgm\ncev\n2\n", shows(kExistingDialog)},
        // The file-name prompt takes names longer than the file system does.
        {"an input name too long for the file system", [](const Scratch&) {},
         "2\n,\n" + std::string(260, 'a') + "\nne\n", shows(kMissingDialog)},
        {"an output name too long for the file system",
         [](const Scratch& dir) { dir.write("in.pgm", "P2\r\n#\r\n2 1\r\n255\r\n1 2\r\n"); },
         "2\nin.pgm\n,\n" + std::string(260, 'b') + "\n2\n", shows(kExistingDialog)},
        {"/dev/zero as output",
         [](const Scratch& dir) { dir.write("in.pgm", "P2\r\n#\r\n2 1\r\n255\r\n1 2\r\n"); },
         "2\nin.pgm\n'/dev/zero'\n2\n", shows(kExistingDialog)},
    };

    // Binary garbage as the input file: alone, or behind a header that lets it reach the
    // sample read.
    Random random(0x5EED0003);
    for (int seed = 0; seed < 8; ++seed) {
        const bool behindHeader = seed % 2 == 1;
        std::string bytes = behindHeader ? "P2\r\n#\r\n7 5\r\n255\r\n" : "";
        bytes += random.bytes(1 + random.below(6000));
        cases.push_back({"garbage as the input file " + std::to_string(seed),
                         [bytes](const Scratch& dir) {
                             dir.write("smeti", bytes);
                             ageFile(dir / "smeti");
                         },
                         "2\nsmeti\nizhod\nne\n",
                         [bytes](const ProcessResult&, const Scratch& dir) {
                             EXPECT_TRUE(contents(dir / "smeti") == bytes);
                         }});
    }
    // Binary garbage as the console, piped and typed: random bytes mixed with answers and
    // whole conversions of a real image, so that the dialogue gets deep. The bytes hold no
    // slash, so no name they make can reach out of the scratch directory.
    static const char* const kWords[] = {"1\n",
                                         "2\n",
                                         "3\n",
                                         "5\n",
                                         "0\n",
                                         "9\n",
                                         "da\n",
                                         "ne\n",
                                         "d\n",
                                         "n\n",
                                         "in.pgm\n",
                                         ",\n",
                                         "out\n",
                                         "*",
                                         "2*",
                                         "/\n",
                                         "\r",
                                         "\x1A\r\n",
                                         "  \t\n",
                                         "'",
                                         "#FF\n",
                                         "\n",
                                         "'in.pgm'\n",
                                         "2\nin.pgm\nout\n",
                                         "1\n3\nin.pgm\nizhod\n",
                                         "1\n2\n1\n'in.pgm'\n'o 2'\n",
                                         "2\nin.pgm\n,\n"};
    for (int seed = 0; seed < 16; ++seed) {
        std::string answers;
        const std::size_t pieces = 1 + random.below(300);
        for (std::size_t i = 0; i < pieces; ++i) {
            if (random.chance(6)) {
                std::string bytes = random.bytes(1 + random.below(16));
                std::replace(bytes.begin(), bytes.end(), '/', '\\');
                answers += bytes;
            } else {
                answers += kWords[random.below(std::size(kWords))];
            }
        }
        const bool terminal = seed % 2 == 1;
        // A terminal has no end of its own: the user types the end-of-file key on a line.
        if (terminal) answers += "\n\x04";
        cases.push_back(
            {std::string("garbage ") + (terminal ? "typed " : "piped ") + std::to_string(seed),
             [](const Scratch& dir) {
                 dir.write("in.pgm", "P2\r\n# x\r\n3 2\r\n255\r\n10 200 30 90 250 0\r\n");
             },
             answers,
             [](const ProcessResult&, const Scratch& dir) {
                 EXPECT_EQ(contents(dir / "in.pgm"),
                           "P2\r\n# x\r\n3 2\r\n255\r\n10 200 30 90 250 0\r\n");
             },
             std::chrono::minutes(1), terminal});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch dir;
        c.setUp(dir);
        const ProcessResult result = dir.run(c.answers, c.timeout, c.terminal);
        expectDefinedEnd(result);
        c.check(result, dir);
    }
}

}  // namespace
}  // namespace zarn
