#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Escape.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Screens.h"

namespace zarn {
namespace {

using testing::afterAnswer;
using testing::escape;
using testing::kAnotherImage;
using testing::kBanner;
using testing::kFarewell;
using testing::kGreyInput;
using testing::kHeaderFault;
using testing::kMainMenu;
using testing::kMissingInput;
using testing::kPaletteMenu;
using testing::kWrongChoice;
using testing::ProcessResult;
using testing::RunOptions;

// On an interactive console every read first ends the line the last record left open,
// and the Enter that ends the answer closes it, so the next screen starts at the cursor.
const std::string kLineEnd = "\r\n";

std::string report(std::string_view fault, std::string_view message) {
    return "\r\nrun-time error F" + std::string(fault) + ": READ(CON)\r\n- " +
           std::string(message) + "\r\n";
}

void expectRun(const ProcessResult& result, const std::string& out, const std::string& err,
               int exitCode) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(escape(result.out), escape(out));
    EXPECT_EQ(escape(result.err), escape(err));
    EXPECT_EQ(result.exitCode, exitCode);
}

// With a redirected input no read ends a line: every record after the first starts
// with a line break, and the farewell stands between line breaks.
TEST(ConsolePiped, LeaveAtTheMainMenu) {
    const ProcessResult result = testing::runPiped(ZARN_BINARY, "3\r\n");
    expectRun(result, kBanner + kMainMenu + "\r\n" + kFarewell + "\r\n\r\n", "", 0);
}

TEST(ConsolePiped, MissingGreyInputThenLeave) {
    const testing::ScratchDirectory scratch("zarn-console");
    RunOptions options;
    options.workingDirectory = scratch.path().string();
    const ProcessResult result = testing::runPiped(ZARN_BINARY, "2\r\nnema.pgm\r\nne\r\n", options);
    expectRun(result,
              kBanner + kMainMenu + kGreyInput + kMissingInput + "\r\n" + kFarewell + "\r\n\r\n",
              "", 0);
}

// A console read catches nothing: the report goes to standard error and the program
// end closes the line the last record left open.
TEST(ConsolePiped, FaultsAtAPrompt) {
    struct Case {
        const char* input;
        std::string shownBefore;  // what the console holds before the fault
        std::string err;
    };
    const Case cases[] = {
        {"", kBanner + kMainMenu, report("6501", "end of file encountered")},
        {"1\r\n", kBanner + kMainMenu + kPaletteMenu, report("6501", "end of file encountered")},
        {"\x1a\r\n", kBanner + kMainMenu, report("6501", "end of file encountered")},
        {"*\r\n", kBanner + kMainMenu, report("6502", "positive integer expected in repeat field")},
        {"2*3*4\r\n", kBanner + kMainMenu, report("6503", "multiple repeat field")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escape(c.input));
        expectRun(testing::runPiped(ZARN_BINARY, c.input), c.shownBefore + "\r\n", c.err, 1);
    }
}

TEST(ConsoleTerminal, MainMenuAfterTheBannerAndAfterAnAnswer) {
    const std::string firstMenu = kMainMenu + kLineEnd;
    const std::string laterMenu = afterAnswer(kMainMenu) + kLineEnd;
    ASSERT_EQ(firstMenu.size(), 238u);
    ASSERT_EQ(laterMenu.size(), 236u);
    const ProcessResult result = testing::runInTerminal(ZARN_BINARY, "1\n0\n3\n");
    expectRun(
        result,
        kBanner + firstMenu + afterAnswer(kPaletteMenu) + kLineEnd + laterMenu + kFarewell + "\r\n",
        "", 0);
}

// A file whose second line is no comment is refused; "da" then shows the main menu
// again, starting at the cursor that the Enter left at the start of a line.
TEST(ConsoleTerminal, HeaderFaultThenAnotherImage) {
    const testing::ScratchDirectory scratch("zarn-console");
    scratch.write("slaba.pgm", "P2\nbrez komentarja\n2 2\n255\n0 0 0 0\n");
    RunOptions options;
    options.workingDirectory = scratch.path().string();
    const std::string laterMenu = afterAnswer(kMainMenu) + kLineEnd;
    ASSERT_EQ(laterMenu.size(), 236u);
    const ProcessResult result =
        testing::runInTerminal(ZARN_BINARY, "2\nslaba.pgm\nda\n3\n", options);
    expectRun(result,
              kBanner + kMainMenu + kLineEnd + afterAnswer(kGreyInput) + kLineEnd +
                  afterAnswer(kHeaderFault) + kAnotherImage + kLineEnd + laterMenu + kFarewell +
                  "\r\n",
              "", 0);
}

// Typed lines up to 130 characters are answers; a longer one overflows the console's
// line buffer.
TEST(ConsoleTerminal, FaultsAtAPrompt) {
    const std::string waiting = kBanner + kMainMenu + kLineEnd;
    struct Case {
        std::string input;
        std::string out;
        std::string err;
        int exitCode;
    };
    const Case cases[] = {
        {"\x04", waiting + "\r\n", report("6501", "end of file encountered"), 1},
        {"*\n", waiting + "\r\n", report("6502", "positive integer expected in repeat field"), 1},
        {"2*3*4\n", waiting + "\r\n", report("6503", "multiple repeat field"), 1},
        {std::string(131, '7') + "\n", waiting + "\r\n", report("6407", "terminal buffer overflow"),
         1},
        {std::string(130, '7') + "\n3\n",
         waiting + afterAnswer(kWrongChoice) + kMainMenu + kLineEnd + kFarewell + "\r\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escape(c.input));
        expectRun(testing::runInTerminal(ZARN_BINARY, c.input), c.out, c.err, c.exitCode);
    }
}

}  // namespace
}  // namespace zarn
