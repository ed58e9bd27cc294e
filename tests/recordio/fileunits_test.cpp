/*
 * Opens, reads, writes and closes numbered units and checks the result codes, stored bytes,
 * console output and open handles. The first fixture runs a RecordIo over an in-memory platform: a
 * test plants files, devices, links and faults there, calls start(), and afterwards inspects the
 * same platform object. Tests that walk through a table of separate runs call restart() first, so
 * one case leaves nothing behind for the next. The second fixture repeats the delicate opens on a
 * real directory, with links, a FIFO and a socket. Records reach a file at the close, so written
 * data is checked after closeUnit, closeAll or endProgram.
 */
#include "recordio/FileUnits.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/MemoryPlatform.h"
#include "platform/PosixPlatform.h"
#include "recordio/FixedText.h"
#include "recordio/RecordIo.h"
#include "tests/support/Escape.h"
#include "tests/support/ExitCode.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

// Stops after "UNIT " because the unit number varies: tests append it with "? ", as in "UNIT 1? ".
constexpr const char* kPrompt = "File name missing or blank - please enter file name\r\nUNIT ";

using testing::exitCodeOf;

// The record layer of one run over an in-memory platform.
class UnitsTest : public ::testing::Test {
  protected:
    // `io` is null until this runs, so every test calls it before its first open. The arguments
    // are the program's own, which blank file names use up in order.
    void start(std::vector<std::string> arguments = {}) {
        io = std::make_unique<RecordIo>(memory, std::move(arguments));
    }
    // A new platform for the next case of a table; the old run goes first.
    void restart() {
        // Leaves `io` empty: the case plants its files in the fresh platform and then calls
        // start().
        io.reset();
        memory = MemoryPlatform{};
    }

    // The final true asks for faults as return values, so a table can compare them. With false the
    // same fault ends the run with exit code 1.
    int open(int unit, std::string_view name, std::string_view status = "OLD") {
        return io->units.openUnit(unit, name, status, true);
    }

    // The first value of the next record of a source, as a 40-character text.
    std::string firstValue(RecordSource& source) {
        // A condition comes back as text, so one string comparison covers both outcomes: the end
        // of data reads as "<condition -1>". Each call is a statement of its own and therefore
        // starts at a new record.
        FixedText<40> item;
        io->reader.beginRead(source, true, true);
        const int got = io->reader.readText(item.span());
        if (got != 0) return "<condition " + std::to_string(got) + ">";
        EXPECT_EQ(io->reader.endRead(), 0);
        // Removes the blank padding: "pic" fills 40 characters, its last non-blank is at index 2,
        // and 3 characters are kept. For an all-blank item npos + 1 wraps to 0, which gives an
        // empty string.
        return std::string(item.view().substr(0, item.view().find_last_not_of(' ') + 1));
    }
    std::string firstValue(int unit) { return firstValue(io->units.source(unit)); }

    // One list-directed record holding `text`.
    void writeRecord(int unit, std::string_view text) {
        // Nothing is added to `text` here. The leading blank and the line end that tests find in a
        // file come from the writer and the sink.
        io->writer.beginWrite(io->units.sink(unit));
        io->writer.writeText(text);
        io->writer.endWrite();
    }

    // Declared before `io`, so it is destroyed after it: a run that still has units open at the
    // end of a test needs its platform.
    MemoryPlatform memory;
    std::unique_ptr<RecordIo> io;
};

// Each case gets the same set of planted files and one open on unit 1, so only the name and the
// status decide the result.
TEST_F(UnitsTest, OpeningByNameAndStatus) {
    struct Case {
        const char* label;
        std::string name;
        const char* status;
        int result;
        const char* reads;  // the first value read from the unit, when it opens
    };
    // The name with the zero byte needs its explicit length, 7 + 1 + 4 = 12 characters; without it
    // the string would already end at the zero byte and the case would test nothing.
    const Case cases[] = {
        {"blanks around the name", "  pic.ppm  ", "OLD", 0, "pic"},
        {"a blank inside the name", "my pic.ppm", "OLD", 0, "mypic"},
        {"the name ends at a zero byte", std::string("pic.ppm\0junk", 12), "OLD", 0, "pic"},
        {"status in any case, with blanks", "pic.ppm", " old ", 0, "pic"},
        {"a read-only file opens OLD", "ro.ppm", "OLD", 0, "ro"},
        {"a tab is part of the name", "\tpic.ppm", "OLD", fault::kNoSuchFile, nullptr},
        {"missing file", "missing.ppm", "OLD", fault::kNoSuchFile, nullptr},
        {"a directory", "folder", "OLD", fault::kAccessDenied, nullptr},
        {"a device under a file name", "tty", "OLD", fault::kAccessDenied, nullptr},
        {"the null device under its path", "/dev/null", "OLD", fault::kAccessDenied, nullptr},
        {"the file system refuses the name", "bad.ppm", "OLD", fault::kInvalidName, nullptr},
        {"no handle left", "busy.ppm", "OLD", fault::kTooManyOpen, nullptr},
        {"NEW on an existing file", "pic.ppm", "NEW", fault::kFileExists, nullptr},
        {"NEW on a link", "link.ppm", "NEW", fault::kFileExists, nullptr},
        {"NEW creates the file", "out.ppm", "new", 0, "<condition -1>"},
        {"UNKNOWN opens what is there", "pic.ppm", "UNKNOWN", 0, "pic"},
        {"an unknown status", "pic.ppm", "KEEP", fault::kUnknownStatus, nullptr},
        {"a status that would destroy a file", "pic.ppm", "REPLACE", fault::kUnknownStatus,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        memory.addFile("pic.ppm", "pic\r\n");
        memory.addFile("my pic.ppm", "mypic\r\n");
        memory.addFile("ro.ppm", "ro\r\n").readOnly = true;
        memory.addDirectory("folder");
        memory.addDevice("tty", "typed\r\n");
        // These files exist, but their planted faults make the platform refuse the open, which
        // shows how each platform failure maps to a fault number.
        memory.addFile("bad.ppm").faults.openFailure = platform::Failure::InvalidArgument;
        memory.addFile("busy.ppm").faults.openFailure = platform::Failure::TooManyOpen;
        memory.addLink("link.ppm", "pic.ppm");
        start();

        EXPECT_EQ(open(1, c.name, c.status), c.result);
        // A refused open must leave the unit free, not half connected.
        EXPECT_EQ(io->units.connected(1), c.result == 0);
        if (c.reads != nullptr) {
            EXPECT_EQ(firstValue(1), c.reads);
        }
        // Runs after refused opens too, so the handle count below also proves that a failed open
        // leaks nothing.
        io->units.closeAll();
        EXPECT_EQ(memory.openHandles(), 0u);
        EXPECT_EQ(memory.find("pic.ppm")->bytes, "pic\r\n") << "an existing file is never touched";
        // The file may appear only in the one case that creates it; a refused open must not leave
        // an empty file.
        EXPECT_EQ(memory.exists("out.ppm"), c.result == 0 && c.name == "out.ppm");
        // None of the names is blank, so the prompt must not appear.
        EXPECT_EQ(memory.standardOutput(), "");
    }
}

// The report shows the name without its outer blank but with the inner one: " a b.ppm" becomes "a
// b.ppm".
TEST_F(UnitsTest, AFaultThatIsNotCaughtIsReportedAsAnOpen) {
    start();
    EXPECT_EQ(
        exitCodeOf([&] { io->units.openUnit(1, std::string_view(" a b.ppm"), "OLD", false); }), 1);
    EXPECT_EQ(escape(memory.standardError()),
              escape("\r\nrun-time error F6416: OPEN(a b.ppm)\r\n- file not found\r\n"));
}

TEST_F(UnitsTest, AFileGetsItsRecordsAtTheCloseAndNothingMore) {
    start();
    ASSERT_EQ(open(2, "izhod.ppm", "NEW"), 0);
    EXPECT_EQ(memory.find("izhod.ppm")->bytes, "") << "created empty by the open";
    writeRecord(2, "P3");
    writeRecord(2, "255");
    EXPECT_EQ(memory.find("izhod.ppm")->bytes, "") << "held in the buffer until the close";
    io->units.closeUnit(2);
    // Each record in a file starts with a blank and ends with CR LF, so "P3" takes 5 bytes.
    EXPECT_EQ(escape(memory.find("izhod.ppm")->bytes), escape(" P3\r\n 255\r\n"));
    EXPECT_FALSE(io->units.connected(2));
    EXPECT_EQ(memory.openHandles(), 0u);
    io->units.closeUnit(2);  // a free unit: nothing happens

    // A last line without its line end is still read.
    memory.addFile("tail.ppm", "P2\r\n7");
    ASSERT_EQ(open(1, "tail.ppm"), 0);
    EXPECT_EQ(firstValue(1), "P2");
    EXPECT_EQ(firstValue(1), "7");
    EXPECT_EQ(firstValue(1), "<condition -1>");
}

// Connections are compared by the file behind the name, not by spelling, so a link counts as the
// file it leads to.
TEST_F(UnitsTest, OneFileIsNeverOnTwoUnits) {
    memory.addFile("a.ppm", "1\r\n2\r\n3\r\n");
    memory.addLink("alias.ppm", "a.ppm");
    memory.addFile("b.ppm", "b\r\n");
    start();
    ASSERT_EQ(open(1, "a.ppm"), 0);
    // Moves past the first record, so that the later reopening on this unit can show whether the
    // position was kept.
    EXPECT_EQ(firstValue(1), "1");

    EXPECT_EQ(open(2, "alias.ppm"), fault::kAlreadyConnected) << "the same file by another name";
    // The file exists as well, yet the existing connection decides the result, not kFileExists.
    EXPECT_EQ(open(2, "a.ppm", "NEW"), fault::kAlreadyConnected);
    EXPECT_FALSE(io->units.connected(2));

    // Its own unit may name it again: the connection stays where it was.
    EXPECT_EQ(open(1, " alias.ppm"), 0);
    // Getting "2" rather than "1" shows that the reopening did not rewind the file.
    EXPECT_EQ(firstValue(1), "2");
    EXPECT_EQ(memory.openHandles(), 1u);

    // Another file on the same unit replaces the connection.
    EXPECT_EQ(open(1, "b.ppm"), 0);
    EXPECT_EQ(firstValue(1), "b");
    EXPECT_EQ(memory.openHandles(), 1u);
    // Works now because unit 1 let go of a.ppm when it moved to b.ppm.
    EXPECT_EQ(open(2, "a.ppm"), 0);
}

// Device names match in any case, and some also with an extension, but the accepted extensions
// differ by device: "prn.txt" is the printer while "lpt1.txt" is a file.
TEST_F(UnitsTest, DeviceNames) {
    struct Case {
        const char* name;
        const char* goesTo;  // "out", "err", "null", a device path, or "file"
    };
    // Port numbers count from 1 and device paths from 0, so LPT4 is /dev/lp3 and COM3 is
    // /dev/ttyS2. The file rows mark the limits: a longer or shorter name, a number too high, a
    // directory in front.
    const Case cases[] = {
        {"con", "out"},         {"CON.PPM", "out"},      {"con.pgm", "out"},
        {"User", "out"},        {"ERR", "err"},          {"err.", "err"},
        {"nul", "null"},        {"NUL.ppm", "null"},     {"prn.txt", "/dev/lp0"},
        {"lpt1", "/dev/lp0"},   {"LPT4", "/dev/lp3"},    {"aux.x", "/dev/ttyS0"},
        {"line", "/dev/ttyS0"}, {"com1", "/dev/ttyS0"},  {"COM3.dat", "/dev/ttyS2"},
        {"user.ppm", "file"},   {"err.log", "file"},     {"lpt1.txt", "file"},
        {"line.ppm", "file"},   {"console.ppm", "file"}, {"co.ppm", "file"},
        {"lpt5", "file"},       {"dir/con", "file"},     {"cons", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // All four devices exist in every case, so output sent to the wrong one is noticed below.
        for (const char* path : {"/dev/lp0", "/dev/lp3", "/dev/ttyS0", "/dev/ttyS2"}) {
            memory.addDevice(path);
        }
        start();
        // A device ignores the status: NEW neither creates nor fails.
        ASSERT_EQ(open(2, c.name, "NEW"), 0);
        writeRecord(2, "x");
        io->units.closeUnit(2);

        // On a device the first character steers the line, and the close ends the line.
        const std::string goesTo = c.goesTo;
        // Gives the text expected at one place. For "prn.txt", line("/dev/lp0") is "x\r\n" and
        // line("out") is empty, so each case also checks that nothing went elsewhere.
        const auto line = [&](const std::string& where) {
            return escape(goesTo == where ? "x\r\n" : "");
        };
        EXPECT_EQ(escape(memory.standardOutput()), line("out"));
        EXPECT_EQ(escape(memory.standardError()), line("err"));
        for (const char* path : {"/dev/lp0", "/dev/lp3", "/dev/ttyS0", "/dev/ttyS2"}) {
            EXPECT_EQ(escape(memory.find(path)->bytes), line(path)) << path;
        }
        if (goesTo == "file") {
            ASSERT_TRUE(memory.exists(c.name));
            // In a file the leading blank is ordinary data and stays; on a device it was used up
            // as line control.
            EXPECT_EQ(escape(memory.find(c.name)->bytes), escape(" x\r\n"));
        } else {
            EXPECT_FALSE(memory.exists(c.name));
        }
        EXPECT_EQ(memory.openHandles(), 0u);
    }
}

// Printers and the error output take one unit at a time, matched by the device reached: PRN and
// lpt1 collide although the names differ.
TEST_F(UnitsTest, DevicesThatAreNotThereOrAlreadyTaken) {
    memory.addDevice("/dev/lp0");
    start();
    EXPECT_EQ(open(1, "COM2"), fault::kNoSuchFile) << "no second serial line here";

    ASSERT_EQ(open(1, "PRN"), 0);
    EXPECT_EQ(open(2, "lpt1"), fault::kAlreadyConnected) << "the same printer";
    ASSERT_EQ(open(3, "ERR"), 0);
    EXPECT_EQ(open(4, "err"), fault::kAlreadyConnected);

    // Any number of units may share the console and the null device.
    for (int unit : {5, 6}) EXPECT_EQ(open(unit, "CON"), 0);
    for (int unit : {7, 8}) EXPECT_EQ(open(unit, "NUL"), 0);
    io->units.closeAll();
    EXPECT_EQ(memory.openHandles(), 0u);
}

TEST_F(UnitsTest, ConsoleAndNullDeviceAsInput) {
    memory.setInput("P3 # x\r\n640\r\n");
    start();
    ASSERT_EQ(open(1, "CON"), 0);
    // The addresses are compared because a second source on the console would have its own buffer,
    // and input read ahead by one would be lost to the other.
    EXPECT_EQ(&io->units.source(1), &io->consoleSource) << "one console, one stream";
    EXPECT_EQ(&io->units.sink(1), &io->console);
    EXPECT_EQ(firstValue(1), "P3");
    EXPECT_EQ(firstValue(io->consoleSource), "640") << "the rest of the line was skipped";
    io->units.closeUnit(1);

    ASSERT_EQ(open(1, "NUL"), 0);
    EXPECT_EQ(firstValue(1), "<condition -1>") << "end of data at once";
    io->units.closeUnit(1);
    EXPECT_EQ(memory.openHandles(), 0u);
}

// Each blank open takes the next argument. With two arguments and three opens, the third has to
// prompt and gets c.ppm from the input.
TEST_F(UnitsTest, BlankNamesTakeTheArgumentsThenAsk) {
    memory.addFile("a.ppm", "a\r\n");
    memory.addFile("b.ppm", "b\r\n");
    memory.addFile("c.ppm", "c\r\n");
    memory.setInput("c.ppm\r\n");
    start({" a.ppm ", "b.ppm"});
    const FixedText<40> blank("");
    // Holds zero bytes instead of blanks, and must count as a blank name all the same.
    const FixedText<40> neverAssigned;
    // The spans point into the two texts above, which have to outlive this table.
    const std::pair<std::span<const char>, const char*> opens[] = {
        {blank.span(), "a"}, {neverAssigned.span(), "b"}, {blank.span(), "c"}};
    for (const auto& [name, expected] : opens) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(io->units.openUnit(1, name, "OLD", true), 0);
        EXPECT_EQ(firstValue(1), expected);
        io->units.closeUnit(1);
    }
    EXPECT_EQ(escape(memory.standardOutput()), escape(std::string(kPrompt) + "1? "))
        << "only the third open asks";
}

// Two blank replies and then a name make three prompts, whether the input is redirected or typed.
TEST_F(UnitsTest, ThePromptRepeatsUntilANameIsGiven) {
    struct Case {
        const char* label;
        bool terminal;
        std::vector<std::string> arguments;
        bool lineOpen;
        // What is written ahead of the first prompt: a line end if a line is open. After a blank
        // argument it is nothing, even with the line open.
        const char* output;
    };
    const std::string prompt = std::string(kPrompt) + "2? ";
    const Case cases[] = {
        {"an open line is ended first", false, {}, true, "\r\n"},
        {"a closed line", false, {}, false, ""},
        {"a blank argument asks at once", false, {"  "}, true, ""},
        {"typed on a terminal", true, {}, true, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        memory.addFile("my pic.ppm", "mine\r\n");
        if (c.terminal) {
            memory.setTerminalLines({"\r\n", "   \r\n", " my pic.ppm \r\n", "7\r\n"});
        } else {
            memory.setInput("\r\n   \r\n my pic.ppm \r\n7\r\n");
        }
        start(c.arguments);
        // Must follow start(), which builds a new RecordIo and with it a new line state.
        io->consoleLine.lineOpen = c.lineOpen;
        ASSERT_EQ(io->units.openUnit(2, std::string_view("   "), "OLD", true), 0);
        EXPECT_EQ(firstValue(2), "mine");
        EXPECT_EQ(escape(memory.standardOutput()), escape(c.output + prompt + prompt + prompt));
        EXPECT_EQ(io->consoleLine.lineOpen, c.lineOpen) << "the prompt leaves the line state";
        // The console goes on after the reply.
        EXPECT_EQ(firstValue(io->consoleSource), "7");
    }
}

// open() asks for faults to be returned, yet the end of input during the prompt still ends the run
// with code 1. The report names the console read, not the open.
TEST_F(UnitsTest, EndOfInputWhileAskingEndsTheProgram) {
    struct Case {
        const char* label;
        bool terminal;
        std::string input;
    };
    const Case cases[] = {
        {"redirected input ends", false, ""},
        {"after a blank reply", false, "  \r\n"},
        {"a Ctrl+Z line", false, "\x1A\r\n"},
        {"Ctrl+D on a terminal", true, ""},
        {"Ctrl+Z typed on a terminal", true, "\x1A\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        restart();
        if (c.terminal) {
            // Empty input becomes no typed lines at all, not one empty line.
            memory.setTerminalLines(c.input.empty() ? std::deque<std::string>{}
                                                    : std::deque<std::string>{c.input});
        } else {
            memory.setInput(c.input);
        }
        start();
        EXPECT_EQ(exitCodeOf([&] { open(1, ""); }), 1);
        EXPECT_EQ(escape(memory.standardError()),
                  escape("\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"));
        EXPECT_FALSE(io->units.connected(1));
    }
}

TEST_F(UnitsTest, AFailedCloseIsReportedAndFreesTheUnit) {
    platform::MemoryPlatform::FileFaults full;
    // The two records need 5 + 6 = 11 bytes, so a limit of 3 makes their write fail.
    full.spaceLimit = 3;
    platform::MemoryPlatform::FileFaults refused;
    refused.closeFailure = platform::Failure::IoError;
    const std::pair<platform::MemoryPlatform::FileFaults, const char*> cases[] = {
        {full, "\r\nrun-time error F6422: CLOSE(izhod.ppm)\r\n- no space left on device\r\n"},
        {refused, "\r\nrun-time error F6420: CLOSE(izhod.ppm)\r\n- error during write\r\n"},
    };
    for (const auto& [faults, report] : cases) {
        restart();
        start();
        ASSERT_EQ(open(2, "izhod.ppm", "NEW"), 0);
        writeRecord(2, "P3");
        writeRecord(2, "255");
        // Planted after the open and both writes. The records are still in the buffer, so the
        // fault can only show at the close.
        memory.find("izhod.ppm")->faults = faults;
        EXPECT_EQ(exitCodeOf([&] { io->units.closeUnit(2); }), 1);
        EXPECT_EQ(escape(memory.standardError()), escape(report));
        // The unit and its handle are given up even though the close failed; otherwise the unit
        // could not be used again.
        EXPECT_FALSE(io->units.connected(2));
        EXPECT_EQ(memory.openHandles(), 0u);
    }
    // Looks at the platform of the last case, where the close itself was refused after the bytes
    // had been stored.
    EXPECT_EQ(escape(memory.find("izhod.ppm")->bytes), escape(" P3\r\n 255\r\n"))
        << "a close that fails after the write keeps the data";
}

TEST_F(UnitsTest, ProgramEndWritesEveryUnitEvenWhenOneFails) {
    start();
    for (int unit : {1, 2, 3}) {
        ASSERT_EQ(open(unit, "u" + std::to_string(unit), "NEW"), 0);
        writeRecord(unit, "data");
    }
    // Only the middle unit fails, so u3 shows that the closing goes on past a failure.
    memory.find("u2")->faults.spaceLimit = 0;
    // The failed close turns the requested exit code 0 into 1, and it is returned here rather than
    // thrown.
    EXPECT_EQ(io->endProgram(0), 1);
    EXPECT_EQ(escape(memory.standardError()),
              escape("\r\nrun-time error F6422: CLOSE(u2)\r\n- no space left on device\r\n"));
    EXPECT_EQ(memory.find("u1")->bytes, " data\r\n");
    EXPECT_EQ(memory.find("u3")->bytes, " data\r\n");
    EXPECT_EQ(memory.openHandles(), 0u);
    for (int unit : {1, 2, 3}) EXPECT_FALSE(io->units.connected(unit));
}

TEST_F(UnitsTest, TheUnitTableHoldsSixtyOneConnections) {
    start();
    // The null device fills the table because any number of units may share it; a file would be
    // refused on its second unit.
    for (int unit = 1; unit <= FileUnits::kMaxConnections; ++unit) ASSERT_EQ(open(unit, "NUL"), 0);
    EXPECT_EQ(open(100, "new.ppm", "NEW"), fault::kUnitTableFull);
    EXPECT_FALSE(memory.exists("new.ppm")) << "a refused open creates nothing";
    // A connected unit is replaced in its own place.
    EXPECT_EQ(open(1, "new.ppm", "NEW"), 0);
    io->units.closeAll();
    EXPECT_EQ(memory.openHandles(), 0u);
}

// The same opens against the real file system.
class PosixUnitsTest : public ::testing::Test {
  protected:
    // First member, so it is destroyed last, after `io` and `posix`. `dir` is initialised from it
    // and must stay below it.
    const testing::ScratchDirectory scratch{"zarn-units"};
    const std::filesystem::path dir = scratch.path();

    std::string path(const char* name) const { return (dir / name).string(); }
    int open(int unit, const std::string& name, std::string_view status) {
        return io.units.openUnit(unit, std::string_view(name), status, true);
    }

    // Must stand above `io`, which takes it at construction.
    platform::PosixPlatform posix;
    RecordIo io{posix, {}};
};

// NEW fails on a link itself, even when its target is missing. Following the dangling link would
// create nothing.ppm, which the last check rules out.
TEST_F(PosixUnitsTest, NewNeverTouchesWhatIsThere) {
    scratch.write("old.ppm", "P3\n");
    std::filesystem::create_symlink(path("old.ppm"), path("link.ppm"));
    std::filesystem::create_symlink(path("nothing.ppm"), path("dangling.ppm"));
    for (const char* name : {"old.ppm", "link.ppm", "dangling.ppm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(2, path(name), "NEW"), fault::kFileExists);
        EXPECT_FALSE(io.units.connected(2));
    }
    EXPECT_EQ(scratch.read("old.ppm"), "P3\n");
    EXPECT_FALSE(std::filesystem::exists(path("nothing.ppm")));
}

TEST_F(PosixUnitsTest, FilesOnTwoUnitsAndReadOnlyInput) {
    scratch.write("in.ppm", "P3\r\n");
    ::chmod(path("in.ppm").c_str(), 0444);
    // A hard link has no target path to resolve, so this case passes only if the files themselves
    // are compared, not their resolved names.
    std::filesystem::create_hard_link(path("in.ppm"), path("same.ppm"));
    std::filesystem::create_symlink(path("in.ppm"), path("link.ppm"));
    ASSERT_EQ(open(1, path("in.ppm"), "OLD"), 0);
    EXPECT_EQ(open(2, path("same.ppm"), "OLD"), fault::kAlreadyConnected);
    EXPECT_EQ(open(2, path("link.ppm"), "OLD"), fault::kAlreadyConnected);
    EXPECT_EQ(open(2, path("missing.ppm"), "OLD"), fault::kNoSuchFile);
    EXPECT_EQ(open(2, dir.string(), "OLD"), fault::kAccessDenied);
    ASSERT_EQ(open(2, path("out.ppm"), "NEW"), 0);
    io.writer.beginWrite(io.units.sink(2));
    io.writer.writeText("P3");
    io.writer.endWrite();
    // Needed before the read below, since the record is still in the buffer.
    io.units.closeAll();
    EXPECT_EQ(scratch.read("out.ppm"), " P3\r\n");
}

// Only the kind of file is at fault here: each name exists, but a FIFO or socket may block and
// /dev/zero never ends.
TEST_F(PosixUnitsTest, NamesThatCouldHangTheReaderAreRefused) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = path("socket");
    // Strictly less, because the copy below takes size() + 1 bytes to include the closing zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding creates the socket's entry in the directory; nothing has to listen for the open to
    // be tested.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Nothing writes into the FIFO: an open that waited for a writer would never return.
    for (const std::string& name : {path("fifo"), socketPath, std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(1, name, "OLD"), fault::kAccessDenied);
        EXPECT_FALSE(io.units.connected(1));
    }
    ::close(listener);
}

}  // namespace
}  // namespace zarn
