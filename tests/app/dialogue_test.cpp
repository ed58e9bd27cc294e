/*
 * Plays whole sessions of the dialogue in-process and checks the console, the calls to the
 * conversion run and the exit code. play() joins a MemoryPlatform, a RecordIo and a DialogueDriver
 * to a FakeRun with scripted outcomes and gathers the results in a Session. The transition tests
 * hand expectCases() tables of typed input and compare the end of the console output, so a case
 * names the last screens and not the whole transcript. The request tests look at the answers
 * passed to the run, and the console tests compare complete transcripts. A script must hold
 * exactly as many outcomes as there are calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConversionRequest.h"
#include "app/DialogueDriver.h"
#include "platform/MemoryPlatform.h"
#include "recordio/RecordIo.h"
#include "tests/support/Escape.h"
#include "tests/support/Screens.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::afterAnswer;
using testing::escape;
using testing::kAnotherImage;
using testing::kBanner;
using testing::kColourInput;
using testing::kColourOutput;
using testing::kColourTooLarge;
using testing::kExistingOutput;
using testing::kFarewell;
using testing::kGrainMenu;
using testing::kGreyInput;
using testing::kGreyOutput;
using testing::kGreyTooLarge;
using testing::kHeaderFault;
using testing::kMainMenu;
using testing::kMissingInput;
using testing::kPaletteMenu;
using testing::kWrongAnswer;
using testing::kWrongChoice;
using Outcome = ConversionOutcome;

// A conversion run that touches no file: it answers from a script and notes every call.
class FakeRun final : public ConversionRun {
  public:
    // Taken from the front, one for each call of prepare(); play() expects none to be left over.
    std::deque<Outcome> prepareOutcomes;
    std::deque<Outcome> completeOutcomes;
    // All three methods write to this one list, so it also shows their order, such as an abandon
    // between two prepares.
    std::vector<std::string> calls;  // "prepare(a.ppm)", "abandon", "complete(b.ppm)"
    // One copy for each prepare() and complete() but none for abandon(), so the indexes differ
    // from those of `calls` once something was abandoned.
    std::vector<ConversionRequest> requests;

    Outcome prepare(const ConversionRequest& request) override {
        calls.push_back("prepare(" + shownName(request.inputName) + ")");
        requests.push_back(request);
        return next(prepareOutcomes, "prepare");
    }
    Outcome complete(const ConversionRequest& request) override {
        calls.push_back("complete(" + shownName(request.outputName) + ")");
        requests.push_back(request);
        return next(completeOutcomes, "complete");
    }
    void abandon() override { calls.push_back("abandon"); }

  private:
    // Drops the blanks at the end of the fixed 40-character name, so that a.ppm is logged without
    // them. Other fill is kept: a name of 40 NUL characters comes out as 40 escaped NULs.
    static std::string shownName(const FixedText<40>& name) {
        std::string_view text = name.view();
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        return escape(text);
    }
    static Outcome next(std::deque<Outcome>& script, const char* step) {
        // ADD_FAILURE does not leave the function, and front() on an empty deque is undefined, so
        // the extra call gets a fixed outcome and the session can go on to its end.
        if (script.empty()) {
            ADD_FAILURE() << "unscripted " << step;
            return Outcome::InputMissing;
        }
        const Outcome outcome = script.front();
        script.pop_front();
        return outcome;
    }
};

struct Session {
    // Stays -1 when run() returns without throwing ProgramExit, which matches neither of the exit
    // codes the tests expect, 0 and 1.
    int exitCode = -1;
    std::string out;
    std::string err;
    DialogueDriver::Answers answers;
    std::vector<std::string> calls;
    std::vector<ConversionRequest> requests;
};

// A whole program run in-process; `terminal` puts a console at both ends, with one
// typed line per read, otherwise the input is one redirected stream.
Session play(const std::string& input, std::deque<Outcome> prepares = {},
             std::deque<Outcome> completes = {}, bool terminal = false) {
    // Declared outside the block below because the console contents are read from it after the
    // RecordIo is gone.
    MemoryPlatform memory;
    if (terminal) {
        std::deque<std::string> lines;
        std::size_t start = 0;
        while (start < input.size()) {
            const std::size_t end = input.find('\n', start);
            // The newline stays with its line: "1\r\n7\r\n" gives "1\r\n" and "7\r\n". A last
            // piece without a newline runs to the end of the input and becomes a line too.
            const std::size_t stop = end == std::string::npos ? input.size() : end + 1;
            lines.push_back(input.substr(start, stop - start));
            start = stop;
        }
        memory.setTerminalLines(std::move(lines));
        memory.setOutputTerminal(true);
    } else {
        memory.setInput(input);
    }
    FakeRun run;
    run.prepareOutcomes = std::move(prepares);
    run.completeOutcomes = std::move(completes);
    Session session;
    {
        // The block destroys the driver and then the RecordIo before the output is collected, so
        // anything they still write on destruction is included.
        RecordIo io(memory, {});
        DialogueDriver driver(io, run);
        // The dialogue ends by throwing ProgramExit, both after the farewell and when the input
        // runs out. endProgram() turns its code into the exit code and closes the console line, so
        // it has to run while `io` is alive.
        try {
            driver.run();
        } catch (const ProgramExit& exit) {
            session.exitCode = io.endProgram(exit.code);
        }
        // Taken inside the block, since the driver does not outlive it.
        session.answers = driver.answers();
    }
    session.out = memory.standardOutput();
    session.err = memory.standardError();
    session.calls = run.calls;
    session.requests = run.requests;
    // The counterpart of the failure in FakeRun::next(): that one reports a call too many, this
    // one a call too few.
    EXPECT_TRUE(run.prepareOutcomes.empty()) << "prepare was called fewer times than scripted";
    EXPECT_TRUE(run.completeOutcomes.empty()) << "complete was called fewer times than scripted";
    return session;
}

// On a redirected console: the line the last record left open is ended first, and the
// program end ends the farewell's line once more.
const std::string kFarewellEnd = "\r\n" + kFarewell + "\r\n\r\n";
// Expected on standard error, while the screen that was waiting stays the last thing on standard
// output.
const std::string kEndOfInput =
    "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n";

// A screen that is waiting for its answer when the redirected input runs out: the
// program ends there with its report, and the program end closes the open line.
std::string waitingAt(const std::string& screen) {
    return screen + "\r\n";
}

// The answers that reach each screen.
const std::string kToPalette = "1\r\n";
// Colour on the main menu, then five colours on the palette menu, the one palette choice that asks
// for the grain.
const std::string kToGrain = "1\r\n2\r\n";
const std::string kToColourInput = "1\r\n1\r\n";
const std::string kToGreyInput = "2\r\n";
// These strings are initialised from top to bottom, so a constant built from another one has to
// stay below it.
const std::string kToColourOutput = kToColourInput + "a.ppm\r\n";  // after InputReady
const std::string kToGreyOutput = kToGreyInput + "g.pgm\r\n";      // after InputReady
// The same bytes as kToColourOutput: the scripted outcome of prepare(), not the typed name,
// decides which screen follows. kToAnother and kToGreyOutput are such a pair as well.
const std::string kToMissing = kToColourInput + "a.ppm\r\n";       // after InputMissing
const std::string kToAnother = kToGreyInput + "g.pgm\r\n";         // after HeaderFault
const std::string kToExisting = kToColourOutput + "b.ppm\r\n";     // after OutputExists

// One row of a transition table. The input is the whole stream from the start of the program, and
// the outcomes are listed in the order the calls use them up.
struct Case {
    std::string what;
    std::string input;
    std::deque<Outcome> prepares;
    std::deque<Outcome> completes;
    std::string tail;  // the last bytes on the console: a message, then the next screen
    // Compared in full, so an empty list states that the run was not called at all.
    std::vector<std::string> calls;
};

// Plays each case with redirected input and derives the expected ending from its tail. A tail that
// ends in the farewell means exit code 0 and nothing on standard error; any other tail means that
// the input ran out, with exit code 1 and the end-of-file report.
void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + " <- " + escape(c.input));
        // play() takes the scripts by value and empties its own copies, so the case stays intact.
        const Session session = play(c.input, c.prepares, c.completes);
        const bool farewell = c.tail.ends_with(kFarewellEnd);
        // On failure the message shows the tail's length plus 40 bytes of the real output. The
        // std::min keeps the subtraction from wrapping around when the output is shorter than
        // that.
        EXPECT_TRUE(session.out.ends_with(c.tail))
            << "expected the console to end with\n  " << escape(c.tail) << "\nbut it ends with\n  "
            << escape(session.out.substr(session.out.size() -
                                         std::min(session.out.size(), c.tail.size() + 40)));
        EXPECT_EQ(session.exitCode, farewell ? 0 : 1);
        // Both sides are escaped so that a difference in line breaks is readable in the failure
        // message.
        EXPECT_EQ(escape(session.err), farewell ? "" : escape(kEndOfInput));
        EXPECT_EQ(session.calls, c.calls);
    }
}

using R = Outcome;

// The tables keep one case to a line or two, lined up, which the formatter would undo.
// clang-format off

TEST(DialogueTransitions, MainMenu) {
    // A comma leaves the menu's earlier answer in place: after "1" and "0" it opens the palette
    // menu again, after "5" it is wrong once more, and on the first visit there is no valid answer
    // to keep. The rest of a line is dropped: with "1 3" the palette menu still waits and does not
    // take the 3 as its answer. Blank lines are read over without printing the menu again.
    expectCases({
        {"colour", "1\r\n", {}, {}, waitingAt(kPaletteMenu), {}},
        {"grey", "2\r\n", {}, {}, waitingAt(kGreyInput), {}},
        {"leave", "3\r\n", {}, {}, kMainMenu + kFarewellEnd, {}},
        {"leading blanks", "   1\r\n", {}, {}, waitingAt(kPaletteMenu), {}},
        {"first value only", "1 3\r\n", {}, {}, waitingAt(kPaletteMenu), {}},
        {"quoted", "'2'\r\n", {}, {}, waitingAt(kGreyInput), {}},
        {"blank lines wait", "\r\n \t \r\n2\r\n", {}, {}, kMainMenu + waitingAt(kGreyInput), {}},
        {"two digits", "12\r\n", {}, {}, kMainMenu + kWrongChoice + waitingAt(kMainMenu), {}},
        {"leading zero", "01\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"decimal point", "1.\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"cut to two", "123\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"out of range", "4\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"back code", "0\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"comma on first visit", ",\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"slash on first visit", "/\r\n", {}, {}, kWrongChoice + waitingAt(kMainMenu), {}},
        {"comma keeps 1", "1\r\n0\r\n,\r\n", {}, {}, kMainMenu + waitingAt(kPaletteMenu), {}},
        {"comma keeps a wrong one", "5\r\n,\r\n", {}, {},
         kWrongChoice + kMainMenu + kWrongChoice + waitingAt(kMainMenu), {}},
    });
}

TEST(DialogueTransitions, PaletteAndGrainMenus) {
    // Palette choices 1, 3, 4 and 5 lead straight to the input prompt, and 2 leads to the grain
    // menu. Code 9 is a wrong choice on the palette menu but returns to the main menu from the
    // grain menu. In the last row the 2 typed on the palette menu does not disturb the grain
    // menu's own answer: the comma there still means 0 and goes back.
    expectCases({
        {"2 colours", kToPalette + "1\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"8 colours", kToPalette + "3\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"27 colours", kToPalette + "4\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"64 colours", kToPalette + "5\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"5 colours", kToPalette + "2\r\n", {}, {}, waitingAt(kGrainMenu), {}},
        {"back", kToPalette + "0\r\n", {}, {}, kPaletteMenu + waitingAt(kMainMenu), {}},
        {"6", kToPalette + "6\r\n", {}, {}, kWrongChoice + waitingAt(kPaletteMenu), {}},
        {"start code", kToPalette + "9\r\n", {}, {}, kWrongChoice + waitingAt(kPaletteMenu), {}},
        {"comma, first visit", kToPalette + ",\r\n", {}, {},
         kWrongChoice + waitingAt(kPaletteMenu), {}},
        {"more grainy", kToGrain + "1\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"less grainy", kToGrain + "2\r\n", {}, {}, waitingAt(kColourInput), {}},
        {"grain back", kToGrain + "0\r\n", {}, {}, kGrainMenu + waitingAt(kPaletteMenu), {}},
        {"grain start", kToGrain + "9\r\n", {}, {}, kGrainMenu + waitingAt(kMainMenu), {}},
        {"grain 3", kToGrain + "3\r\n", {}, {}, kWrongChoice + waitingAt(kGrainMenu), {}},
        {"grain comma keeps 0", kToGrain + "0\r\n2\r\n,\r\n", {}, {},
         kGrainMenu + waitingAt(kPaletteMenu), {}},
    });
}

TEST(DialogueTransitions, InputPrompts) {
    // Reaches the colour input prompt by way of the grain menu, so that 0 has to lead back there
    // and not to the palette menu.
    const std::string toGrainInput = kToGrain + "1\r\n";
    // Just the exact answer "0", and on the colour prompt "9", is a command; "00", "90" and
    // "0.ppm" reach prepare() as file names. The grey prompt has no start code, so "9" is a name
    // there. A header fault shares one message between both kinds, while too large an image has
    // one message for colour and another for grey.
    expectCases({
        {"colour back", kToColourInput + "0\r\n", {}, {},
         kColourInput + waitingAt(kPaletteMenu), {}},
        {"colour back to the submenu", toGrainInput + "0\r\n", {}, {},
         kColourInput + waitingAt(kGrainMenu), {}},
        {"colour start", kToColourInput + "9\r\n", {}, {},
         kColourInput + waitingAt(kMainMenu), {}},
        {"colour ready", kToColourInput + "a.ppm\r\n", {R::InputReady}, {},
         kColourInput + waitingAt(kColourOutput), {"prepare(a.ppm)"}},
        {"colour missing", kToColourInput + "a.ppm\r\n", {R::InputMissing}, {},
         kColourInput + waitingAt(kMissingInput), {"prepare(a.ppm)"}},
        {"colour header fault", kToColourInput + "a.ppm\r\n", {R::HeaderFault}, {},
         kColourInput + kHeaderFault + waitingAt(kAnotherImage), {"prepare(a.ppm)"}},
        {"colour too large", kToColourInput + "a.ppm\r\n", {R::TooLarge}, {},
         kColourInput + kColourTooLarge + waitingAt(kAnotherImage), {"prepare(a.ppm)"}},
        {"00 is a name", kToColourInput + "00\r\n", {R::InputMissing}, {},
         waitingAt(kMissingInput), {"prepare(00)"}},
        {"90 is a name", kToColourInput + "90\r\n", {R::InputMissing}, {},
         waitingAt(kMissingInput), {"prepare(90)"}},
        {"0 with an extension is a name", kToColourInput + "0.ppm\r\n", {R::InputMissing}, {},
         waitingAt(kMissingInput), {"prepare(0.ppm)"}},
        {"grey back", kToGreyInput + "0\r\n", {}, {},
         kGreyInput + waitingAt(kMainMenu), {}},
        {"grey 9 is a name", kToGreyInput + "9\r\n", {R::InputMissing}, {},
         kGreyInput + waitingAt(kMissingInput), {"prepare(9)"}},
        {"grey ready", kToGreyInput + "g.pgm\r\n", {R::InputReady}, {},
         kGreyInput + waitingAt(kGreyOutput), {"prepare(g.pgm)"}},
        {"grey header fault", kToGreyInput + "g.pgm\r\n", {R::HeaderFault}, {},
         kGreyInput + kHeaderFault + waitingAt(kAnotherImage), {"prepare(g.pgm)"}},
        {"grey too large", kToGreyInput + "g.pgm\r\n", {R::TooLarge}, {},
         kGreyInput + kGreyTooLarge + waitingAt(kAnotherImage), {"prepare(g.pgm)"}},
    });
}

TEST(DialogueTransitions, OutputPrompts) {
    // Once prepare() has reported InputReady, leaving the prompt with 0 or 9 must call abandon(),
    // and naming an output must call complete() without it. Going back and typing the same input
    // prepares it afresh, which is why that row scripts two outcomes. Here 9 is the start code for
    // grey as well, unlike on the grey input prompt.
    expectCases({
        {"colour back", kToColourOutput + "0\r\n", {R::InputReady}, {},
         kColourOutput + waitingAt(kColourInput), {"prepare(a.ppm)", "abandon"}},
        {"colour start", kToColourOutput + "9\r\n", {R::InputReady}, {},
         kColourOutput + waitingAt(kMainMenu), {"prepare(a.ppm)", "abandon"}},
        {"colour converted, no message", kToColourOutput + "b.ppm\r\n", {R::InputReady},
         {R::Converted},
         kColourOutput + waitingAt(kAnotherImage), {"prepare(a.ppm)", "complete(b.ppm)"}},
        {"colour output exists", kToColourOutput + "b.ppm\r\n", {R::InputReady},
         {R::OutputExists},
         kColourOutput + waitingAt(kExistingOutput), {"prepare(a.ppm)", "complete(b.ppm)"}},
        {"same input again after back", kToColourOutput + "0\r\na.ppm\r\n",
         {R::InputReady, R::InputReady}, {},
         kColourInput + waitingAt(kColourOutput), {"prepare(a.ppm)", "abandon", "prepare(a.ppm)"}},
        {"grey back", kToGreyOutput + "0\r\n", {R::InputReady}, {},
         kGreyOutput + waitingAt(kGreyInput), {"prepare(g.pgm)", "abandon"}},
        {"grey start", kToGreyOutput + "9\r\n", {R::InputReady}, {},
         kGreyOutput + waitingAt(kMainMenu), {"prepare(g.pgm)", "abandon"}},
        {"grey converted", kToGreyOutput + "h.pgm\r\n", {R::InputReady}, {R::Converted},
         kGreyOutput + waitingAt(kAnotherImage), {"prepare(g.pgm)", "complete(h.pgm)"}},
        {"grey output exists", kToGreyOutput + "h.pgm\r\n", {R::InputReady}, {R::OutputExists},
         kGreyOutput + waitingAt(kExistingOutput), {"prepare(g.pgm)", "complete(h.pgm)"}},
    });
}

TEST(DialogueTransitions, AnotherImageQuestion) {
    // A header fault is the shortest way to this question, as it needs no output name and so no
    // complete().
    const std::deque<Outcome> fault{R::HeaderFault};
    const std::vector<std::string> calls{"prepare(g.pgm)"};
    // The comma row answers d, goes through the grey prompt to a second fault and then repeats the
    // d, so it scripts two faults and expects two prepares.
    std::vector<Case> cases{
        {"da", kToAnother + "da\r\n", fault, {}, kAnotherImage + waitingAt(kMainMenu), calls},
        {"d", kToAnother + "d\r\n", fault, {}, kAnotherImage + waitingAt(kMainMenu), calls},
        {"ne", kToAnother + "ne\r\n", fault, {}, kAnotherImage + kFarewellEnd, calls},
        {"n", kToAnother + "n\r\n", fault, {}, kAnotherImage + kFarewellEnd, calls},
        {"comma keeps d", kToAnother + "d\r\n2\r\ng.pgm\r\n,\r\n", {R::HeaderFault, R::HeaderFault},
         {}, kAnotherImage + waitingAt(kMainMenu), {"prepare(g.pgm)", "prepare(g.pgm)"}},
    };
    // Answers are case-sensitive and must match as a whole: "dan" and "nee" start like valid ones
    // but are refused, so the field must not be cut to two characters. Neither 0 nor 9 navigates
    // here, and a comma has no earlier answer to repeat.
    for (const char* wrong : {"D", "DA", "Da", "N", "NE", "dan", "nee", "0", "9", ","}) {
        cases.push_back({std::string("wrong ") + wrong, kToAnother + wrong + "\r\n", fault, {},
                         kAnotherImage + kWrongAnswer + waitingAt(kAnotherImage), calls});
    }
    expectCases(cases);
}

// Saying yes returns to the prompt the name came from, colour or grey. The grey row uses 9 as its
// missing file name and answers d on the next line.
TEST(DialogueTransitions, MissingInputDialog) {
    const std::deque<Outcome> missing{R::InputMissing};
    const std::vector<std::string> calls{"prepare(a.ppm)"};
    std::vector<Case> cases{
        {"da: colour", kToMissing + "da\r\n", missing, {},
         kMissingInput + waitingAt(kColourInput), calls},
        {"d: grey", kToGreyInput + "9\r\nd\r\n", missing, {},
         kMissingInput + waitingAt(kGreyInput), {"prepare(9)"}},
        {"start", kToMissing + "9\r\n", missing, {}, kMissingInput + waitingAt(kMainMenu), calls},
        {"ne", kToMissing + "ne\r\n", missing, {}, kMissingInput + kFarewellEnd, calls},
        {"n", kToMissing + "n\r\n", missing, {}, kMissingInput + kFarewellEnd, calls},
    };
    // 0 is refused here although 9 leads to the main menu. The call list stays the same, so a
    // refused answer must not prepare the input again.
    for (const char* wrong : {"0", "D", "1", "dan", ","}) {
        cases.push_back({std::string("wrong ") + wrong, kToMissing + wrong + "\r\n", missing, {},
                         kMissingInput + kWrongAnswer + waitingAt(kMissingInput), calls});
    }
    expectCases(cases);
}

TEST(DialogueTransitions, ExistingOutputDialog) {
    const std::deque<Outcome> ready{R::InputReady};
    const std::deque<Outcome> exists{R::OutputExists};
    const std::vector<std::string> calls{"prepare(a.ppm)", "complete(b.ppm)"};
    // Trying again leads to the input prompt and not to the output prompt, so the image has to be
    // prepared once more. No abandon() is expected after OutputExists.
    std::vector<Case> cases{
        {"again: colour", kToExisting + "1\r\n", ready, exists,
         kExistingOutput + waitingAt(kColourInput), calls},
        {"again: grey", kToGreyOutput + "h.pgm\r\n1\r\n", ready, exists,
         kExistingOutput + waitingAt(kGreyInput), {"prepare(g.pgm)", "complete(h.pgm)"}},
        {"leave", kToExisting + "2\r\n", ready, exists, kExistingOutput + kFarewellEnd, calls},
    };
    // "12" starts with a valid choice but is refused as a whole. This dialog takes numbers, so the
    // message is kWrongChoice and not the kWrongAnswer of the da/ne questions.
    for (const char* wrong : {"0", "9", "3", "12", ","}) {
        cases.push_back({std::string("wrong ") + wrong, kToExisting + wrong + "\r\n", ready,
                         exists, kExistingOutput + kWrongChoice + waitingAt(kExistingOutput),
                         calls});
    }
    expectCases(cases);
}

// Answers given on earlier screens steer later ones.
TEST(DialogueTransitions, EarlierAnswersPersist) {
    // Five colours with the less grainy choice. The path matters below, because 0 on the colour
    // prompt must still find its way to the grain menu after a detour through another dialog.
    const std::string toFiveColourInput = kToGrain + "2\r\n";
    // What FakeRun logs for a name that was not assigned: 40 NUL characters, which shownName()
    // does not strip as it does blanks.
    const std::string unset = "prepare(" + escape(std::string(40, '\0')) + ")";
    // The row on the last output runs a full round twice: a.ppm and b.ppm are typed, 1 returns to
    // the input prompt, and two commas repeat both names, giving prepare, complete, prepare,
    // complete. The grey row shows that there is one input name for both kinds: a.ppm, typed on
    // the colour prompt, is what a comma on the grey prompt prepares.
    expectCases({
        {"back to the submenu after a missing input",
         toFiveColourInput + "a.ppm\r\nda\r\n0\r\n", {R::InputMissing}, {},
         kColourInput + waitingAt(kGrainMenu), {"prepare(a.ppm)"}},
        {"back to the submenu after an existing output",
         toFiveColourInput + "a.ppm\r\nb.ppm\r\n1\r\n0\r\n", {R::InputReady}, {R::OutputExists},
         kColourInput + waitingAt(kGrainMenu), {"prepare(a.ppm)", "complete(b.ppm)"}},
        {"back to the palette after a missing input",
         kToMissing + "da\r\n0\r\n", {R::InputMissing}, {},
         kColourInput + waitingAt(kPaletteMenu), {"prepare(a.ppm)"}},
        {"comma names the last input again",
         kToMissing + "da\r\n,\r\n", {R::InputMissing, R::InputMissing}, {},
         kColourInput + waitingAt(kMissingInput), {"prepare(a.ppm)", "prepare(a.ppm)"}},
        {"the grey prompt shares the input name",
         kToMissing + "9\r\n2\r\n,\r\n", {R::InputMissing, R::InputMissing}, {},
         kGreyInput + waitingAt(kMissingInput), {"prepare(a.ppm)", "prepare(a.ppm)"}},
        {"comma names the last output again",
         kToExisting + "1\r\n,\r\n,\r\n", {R::InputReady, R::InputReady},
         {R::OutputExists, R::Converted},
         kColourOutput + waitingAt(kAnotherImage),
         {"prepare(a.ppm)", "complete(b.ppm)", "prepare(a.ppm)", "complete(b.ppm)"}},
        {"comma before any name is a name never assigned",
         kToColourInput + ",\r\n", {R::InputMissing}, {},
         kColourInput + waitingAt(kMissingInput), {unset}},
    });
}

// clang-format on

TEST(DialogueRequests, CarryTheAnswers) {
    struct RequestCase {
        std::string input;
        ImageKind kind;
        Palette palette;
        Grain grain;  // compared for five colours only
        std::string inputName;
    };
    // Five characters longer than the name field, so 40 of them must arrive.
    const std::string longName(45, 'x');
    // An unquoted name starts after the leading blanks and ends at the next one, so "  slika
    // 1.pgm" gives "slika"; quotes keep the blank in "a b.pgm". The palette and grain in the grey
    // rows are placeholders that are not compared.
    const RequestCase cases[] = {
        {"1\r\n1\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette2, Grain::MoreGrainy, "a.ppm"},
        {"1\r\n2\r\n1\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette5, Grain::MoreGrainy,
         "a.ppm"},
        {"1\r\n2\r\n2\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette5, Grain::LessGrainy,
         "a.ppm"},
        {"1\r\n3\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette8, Grain::MoreGrainy, "a.ppm"},
        {"1\r\n4\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette27, Grain::MoreGrainy, "a.ppm"},
        {"1\r\n5\r\na.ppm\r\n", ImageKind::Colour, Palette::Palette64, Grain::MoreGrainy, "a.ppm"},
        {"2\r\n  slika 1.pgm\r\n", ImageKind::Grey, Palette::Palette2, Grain::MoreGrainy, "slika"},
        {"2\r\n" + longName + "\r\n", ImageKind::Grey, Palette::Palette2, Grain::MoreGrainy,
         std::string(40, 'x')},
        {"2\r\n'a b.pgm'\r\n", ImageKind::Grey, Palette::Palette2, Grain::MoreGrainy, "a b.pgm"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(escape(c.input));
        // InputMissing stops the session at the next question, where the input runs out, so there
        // is exactly one request.
        const Session session = play(c.input, {R::InputMissing});
        // An ASSERT, because the next line would index an empty vector if prepare() had not been
        // called.
        ASSERT_EQ(session.requests.size(), 1u);
        const ConversionRequest& request = session.requests[0];
        EXPECT_EQ(request.kind, c.kind);
        if (c.kind == ImageKind::Colour) {
            EXPECT_EQ(request.palette, c.palette);
        }
        if (c.palette == Palette::Palette5) {
            EXPECT_EQ(request.grain, c.grain);
        }
        // The expected name goes through FixedText<40> too, so both sides have the same width and
        // fill.
        EXPECT_EQ(request.inputName.view(), FixedText<40>(c.inputName).view());
    }
}

TEST(DialogueRequests, CompleteGetsTheOutputName) {
    // The blanks on both sides of out.ppm are not part of the name. The final "ne" answers the
    // question after the conversion and ends the program normally, hence exit code 0.
    const Session session =
        play("1\r\n2\r\n2\r\nin.ppm\r\n  out.ppm  \r\nne\r\n", {R::InputReady}, {R::Converted});
    ASSERT_EQ(session.requests.size(), 2u);
    // Index 0 is the request prepare() got, index 1 the one for complete(), which must still carry
    // the kind, palette, grain and input name beside the new output name.
    const ConversionRequest& request = session.requests[1];
    EXPECT_EQ(request.kind, ImageKind::Colour);
    EXPECT_EQ(request.palette, Palette::Palette5);
    EXPECT_EQ(request.grain, Grain::LessGrainy);
    EXPECT_EQ(request.inputName.view(), FixedText<40>("in.ppm").view());
    EXPECT_EQ(request.outputName.view(), FixedText<40>("out.ppm").view());
    EXPECT_EQ(session.exitCode, 0);
}

// What a redirected input leaves on standard output, byte for byte: no line break
// before a read, one before every record, and the farewell between line breaks.
TEST(DialogueConsole, RedirectedTranscript) {
    // The whole output is compared here, not just its end, so this also fixes the banner in front
    // of the first menu.
    const Session session = play("3\r\n");
    EXPECT_EQ(escape(session.out), escape(kBanner + kMainMenu + kFarewellEnd));
    EXPECT_EQ(session.err, "");
    EXPECT_EQ(session.exitCode, 0);
}

// On an interactive console each read begins by ending the open line and each answer's
// Enter closes it, so screens after an answer start without a line break.
TEST(DialogueConsole, InteractiveTranscript) {
    // Takes in a wrong choice, the 7 on the palette menu, and a blank line on the grain menu
    // before the conversion, then goes back to the main menu with "da" and leaves with 3.
    const std::string input = "1\r\n7\r\n2\r\n \r\n1\r\na.ppm\r\nb.ppm\r\nda\r\n3\r\n";
    const Session session = play(input, {R::InputReady}, {R::Converted}, true);
    // The line break at the end is the one the read writes before it waits for the answer.
    const std::string firstMenu = kMainMenu + "\r\n";
    const std::string laterMenu = afterAnswer(kMainMenu) + "\r\n";
    // The two sizes differ by 2 bytes, the CR LF that a screen loses at its start when it follows
    // an answer. Checking them on their own keeps an error in the screen texts or in afterAnswer()
    // from hiding in the transcript.
    ASSERT_EQ(firstMenu.size(), 238u);
    ASSERT_EQ(laterMenu.size(), 236u);
    // The palette menu after the wrong-choice message keeps its leading line break, as no Enter
    // came between them. The blank line leaves no trace: the grain menu is followed by one break,
    // then by the next screen. The farewell ends with a single break, where a redirected console
    // gets two.
    const std::string expected = kBanner + firstMenu +                  //
                                 afterAnswer(kPaletteMenu) + "\r\n" +   // "1"
                                 afterAnswer(kWrongChoice) +            // "7"
                                 kPaletteMenu + "\r\n" +                //
                                 afterAnswer(kGrainMenu) + "\r\n" +     // "2", then a blank line
                                 afterAnswer(kColourInput) + "\r\n" +   // "1"
                                 afterAnswer(kColourOutput) + "\r\n" +  // "a.ppm"
                                 afterAnswer(kAnotherImage) + "\r\n" +  // "b.ppm"
                                 laterMenu +                            // "da"
                                 kFarewell + "\r\n";                    // "3"
    EXPECT_EQ(escape(session.out), escape(expected));
    EXPECT_EQ(session.err, "");
    EXPECT_EQ(session.exitCode, 0);
}

}  // namespace
}  // namespace zarn
