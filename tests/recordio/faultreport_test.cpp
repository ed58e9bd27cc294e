/*
 * Checks what a user sees when a program ends, by a run-time fault or by a stop, using a
 * MemoryPlatform that keeps both output streams for comparison. Raising a fault or stopping yields
 * an exit code through exitCodeOf; the ProgramEnd tests then hand that code to endProgram, which
 * finishes the console line, closes the units and returns the final code. The flag
 * consoleLine.lineOpen links these steps, as it decides where line breaks are written. Reports go
 * to standard error, program text to standard output.
 */
#include "recordio/FaultReport.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/MemoryPlatform.h"
#include "recordio/RecordIo.h"
#include "tests/support/Escape.h"
#include "tests/support/ExitCode.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

using testing::exitCodeOf;

TEST(FaultReport, WritesTheTwoLineReportAndEndsWithCodeOne) {
    struct Case {
        int number;
        StatementKind kind;
        const char* connection;
        const char* report;
    };
    // The report is built from the fault number, the statement kind and the connection name, which
    // goes in unquoted even with a blank in it. It opens with a line break of its own, whatever
    // the state of the console.
    const Case cases[] = {
        {fault::kEndOfData, StatementKind::Read, "CON",
         "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
        {fault::kInvalidInteger, StatementKind::Read, "slika.ppm",
         "\r\nrun-time error F6101: READ(slika.ppm)\r\n- invalid INTEGER\r\n"},
        {fault::kNoSpace, StatementKind::Close, "izhod.ppm",
         "\r\nrun-time error F6422: CLOSE(izhod.ppm)\r\n- no space left on device\r\n"},
        {fault::kReadOnly, StatementKind::Write, "izhod.ppm",
         "\r\nrun-time error F6421: WRITE(izhod.ppm)\r\n"
         "- file read-only or locked against writing\r\n"},
        {fault::kNoSuchFile, StatementKind::Open, "a b.ppm",
         "\r\nrun-time error F6416: OPEN(a b.ppm)\r\n- file not found\r\n"},
    };
    // A new platform for each case keeps the reports from piling up in one standard error text.
    for (const Case& c : cases) {
        MemoryPlatform memory;
        FaultReport report{memory};
        EXPECT_EQ(exitCodeOf([&] { report.raise(c.number, c.kind, c.connection); }), 1);
        EXPECT_EQ(escape(memory.standardError()), escape(c.report));
        EXPECT_EQ(memory.standardOutput(), "") << "the console line is not touched";
    }
}

TEST(FaultReport, MessageTextsUsersSee) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {6100, "INTEGER overflow on input"}, {6101, "invalid INTEGER"},
        {6302, "multiple radix specifiers"}, {6303, "illegal radix specifier"},
        {6407, "terminal buffer overflow"},  {6421, "file read-only or locked against writing"},
        {6422, "no space left on device"},   {6500, "file not open for reading or file locked"},
        {6501, "end of file encountered"},   {6502, "positive integer expected in repeat field"},
        {6503, "multiple repeat field"},     {6504, "invalid number in input"},
    };
    for (const Case& c : cases) EXPECT_EQ(fault::message(c.number), c.text) << c.number;
    // For these numbers only the presence of a text is required, not its wording.
    for (const int number : {6304, 6412, 6413, 6414, 6415, 6416, 6417, 6418, 6420}) {
        EXPECT_FALSE(fault::message(number).empty()) << number;
    }
}

TEST(FaultReport, RefusedStandardErrorStillEndsTheProgram) {
    MemoryPlatform memory;
    // The report cannot be written, yet the exit code must still be 1 and no second failure may
    // take its place.
    memory.consoleWriteFailure = platform::Failure::IoError;
    FaultReport report{memory};
    EXPECT_EQ(exitCodeOf([&] { report.raise(fault::kEndOfData, StatementKind::Read, "CON"); }), 1);
}

const char kFarewell[] =
    "    ****************************   NASVIDENJE   ***************************";

TEST(ProgramEnd, StopAfterAReadOnAnInteractiveConsole) {
    MemoryPlatform memory;
    RecordIo io{memory, {}};
    // With the line closed, stop writes no break before its text and endProgram adds none after
    // it. The output is the 75 characters of the farewell plus one CR LF, 77 in all.
    io.consoleLine.lineOpen = false;  // a console read has just ended
    const int code = exitCodeOf([&] { io.stop(kFarewell); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(io.endProgram(code), 0);
    EXPECT_EQ(escape(memory.standardOutput()), escape(std::string(kFarewell) + "\r\n"));
    EXPECT_EQ(memory.standardOutput().size(), 77u);
}

TEST(ProgramEnd, StopWithTheLineOpenEndsItTwice) {
    // With input redirected, reads never close the line: the farewell gets a line break
    // before it and, at program end, a second one after its own.
    MemoryPlatform memory;
    RecordIo io{memory, {}};
    io.consoleLine.lineOpen = true;
    const int code = exitCodeOf([&] { io.stop(kFarewell); });
    // The stop leaves the flag set although its own text ended in CR LF; this is why endProgram
    // writes one more line break.
    EXPECT_TRUE(io.consoleLine.lineOpen);
    EXPECT_EQ(io.endProgram(code), 0);
    EXPECT_EQ(escape(memory.standardOutput()),
              escape("\r\n" + std::string(kFarewell) + "\r\n\r\n"));
}

TEST(ProgramEnd, StopWithoutMessage) {
    MemoryPlatform memory;
    RecordIo io{memory, {}};
    EXPECT_EQ(exitCodeOf([&] { io.stop(); }), 0);
    EXPECT_EQ(escape(memory.standardOutput()), escape("Stop - Program terminated.\r\n"));
}

TEST(ProgramEnd, FaultAtAPromptEndsTheOpenLine) {
    MemoryPlatform memory;
    RecordIo io{memory, {}};
    io.consoleLine.lineOpen = true;
    const int code =
        exitCodeOf([&] { io.faults.raise(fault::kEndOfData, StatementKind::Read, "CON"); });
    // The fault's code passes through endProgram unchanged. The line break on standard output ends
    // the prompt's line and is separate from the one that opens the report on standard error.
    EXPECT_EQ(io.endProgram(code), 1);
    EXPECT_EQ(escape(memory.standardOutput()), escape("\r\n"));
    EXPECT_EQ(escape(memory.standardError()),
              escape("\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"));
}

TEST(ProgramEnd, FailedCloseOfAUnitMakesTheRunFail) {
    MemoryPlatform memory;
    RecordIo io{memory, {}};
    // A result of 0 means the unit was opened; the file must exist from here on, as the test looks
    // it up by name below.
    ASSERT_EQ(io.units.openUnit(2, std::string_view("izhod.ppm"), "NEW", true), 0);
    io.writer.beginWrite(io.units.sink(2));
    io.writer.writeInt16(255);
    io.writer.endWrite();
    // The space runs out only after the record has been written, so the failure surfaces when
    // endProgram closes the unit, and the report names CLOSE rather than WRITE.
    memory.find("izhod.ppm")->faults.spaceLimit = 0;

    // The program itself ended with 0, but the failed close turns the result into 1.
    EXPECT_EQ(io.endProgram(0), 1);
    EXPECT_EQ(
        escape(memory.standardError()),
        escape("\r\nrun-time error F6422: CLOSE(izhod.ppm)\r\n- no space left on device\r\n"));
    // Even after a failed close the unit is disconnected and its handle released.
    EXPECT_FALSE(io.units.connected(2));
    EXPECT_EQ(memory.openHandles(), 0u);
}

}  // namespace
}  // namespace zarn
