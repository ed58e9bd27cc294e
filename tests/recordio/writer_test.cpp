/*
 * Checks, byte for byte, the records that RecordWriter lays out and RecordSink delivers to files
 * and to the console. A statement runs from beginWrite through its items to endWrite, and the
 * writer is told its sink anew at each beginWrite. File sinks hold bytes back until a block is
 * full or flush is called, so the file tests flush before they read the result from the memory
 * platform. Console sinks send records as they end and share a ConsoleLine, whose lineOpen flag
 * decides whether the next record must first break the line. Device failures surface as a
 * ProgramExit exception, after a report on standard error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/MemoryPlatform.h"
#include "recordio/ConsoleLine.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordWriter.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::Failure;
using platform::MemoryPlatform;
using testing::escape;

using Item = std::variant<std::string, std::int16_t>;

std::string repeated(std::size_t count, char c) {
    return std::string(count, c);
}

// "abcd..." cycling, so that a misplaced cut shows in the bytes.
std::string letters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// One statement of a few items on a sink.
void writeStatement(RecordWriter& writer, RecordSink& sink, std::string_view format,
                    const std::vector<Item>& items) {
    // An empty format selects list-directed output, the same mode as beginWrite without a format.
    // If the sink raises ProgramExit on the way, endWrite is not reached, so the next beginWrite
    // has to start afresh on the same writer.
    writer.beginWrite(sink, format);
    for (const Item& item : items) {
        if (const auto* text = std::get_if<std::string>(&item)) {
            writer.writeText(std::string_view(*text));
        } else {
            writer.writeInt16(std::get<std::int16_t>(item));
        }
    }
    writer.endWrite();
}

// Gives each test a fresh memory platform, one console sink and one writer shared by whatever
// sinks the test opens. The tests read results straight from the platform, not through the sinks.
class WriterTest : public ::testing::Test {
  protected:
    // A new disk file on the memory platform, as unit 2 has it after its open.
    RecordSink& openFile(const std::string& name) {
        const platform::Opened opened = memory.createNew(name, platform::Access::ReadWrite);
        // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and this
        // one returns a reference.
        EXPECT_EQ(opened.failure, Failure::None);
        // File sinks get no ConsoleLine, hence the null pointer. The name is what fault reports
        // print between the parentheses, as in WRITE(izhod1500.ppm).
        fileSinks.push_back(std::make_unique<RecordSink>(memory, faults, opened.handle,
                                                         RecordSink::Style::File, nullptr, name));
        return *fileSinks.back();
    }

    // The bytes one statement leaves in a fresh file once its buffer is written out.
    std::string fileBytes(std::string_view format, const std::vector<Item>& items) {
        // fileSinks grows with each open, so its size gives a name not used before in this test:
        // the first call makes out0.ppm, the next out1.ppm if nothing else was opened between.
        const std::string name = "out" + std::to_string(fileSinks.size()) + ".ppm";
        RecordSink& sink = openFile(name);
        writeStatement(writer, sink, format, items);
        // Without this flush a short statement would leave the file empty, because its bytes would
        // still sit in the sink's buffer. The bytes stay readable through find after the handle is
        // closed.
        sink.flush(StatementKind::Close);
        memory.close(sink.handle());
        return memory.find(name)->bytes;
    }

    // Declaration order matters here: faults and console are built from the members above them,
    // and fileSinks, declared last, is destroyed first, while the platform and the fault report
    // still exist.
    MemoryPlatform memory;
    FaultReport faults{memory};
    ConsoleLine line;
    RecordSink console{
        memory, faults, platform::kStandardOutput, RecordSink::Style::CarriageControl,
        &line,  "CON"};
    RecordWriter writer;
    // Held by pointer so that references returned by openFile stay valid when the vector
    // reallocates.
    std::vector<std::unique_ptr<RecordSink>> fileSinks;
};

struct Layout {
    const char* what;
    std::string format;  // empty: list-directed
    std::vector<Item> items;
    std::string expected;  // the file's bytes
};

TEST_F(WriterTest, RecordLayoutsInAFile) {
    // Eleven blanks and a digit make the 12 characters of an integer at the start of a record; the
    // record's leading blank is counted among them. Six integers take 72 characters, and a seventh
    // would need 84, so it moves to a second record.
    const std::string seventh = repeated(11, ' ') + "7\r\n";
    std::string sixInts;
    for (int i = 1; i <= 6; ++i) sixInts += repeated(11, ' ') + std::to_string(i);
    const std::string t79 = letters(79);
    const std::string t150 = letters(150);

    // List-directed records open with a blank and take 79 characters more. A text of 79 fills the
    // record exactly, which starts another one that ends holding only its blank; 150 characters
    // split into 79 and 71. Records made by a format get no added blank, so "(A5)" with "ab" gives
    // three blanks of padding and the text. A slash ends the current record, so one after the last
    // item leaves an empty record behind it.
    const Layout layouts[] = {
        {"empty list-directed statement", "", {}, " \r\n"},
        {"text of 78 fits one record", "", {letters(78)}, " " + letters(78) + "\r\n"},
        {"text of 79 spills an empty record", "", {t79}, " " + t79 + "\r\n \r\n"},
        {"long text wraps after 79",
         "",
         {t150},
         " " + t150.substr(0, 79) + "\r\n " + t150.substr(79) + "\r\n"},
        {"texts join without separator", "", {std::string("ab"), std::string("cd")}, " abcd\r\n"},
        {"seven integers make two records",
         "",
         {std::int16_t{1}, std::int16_t{2}, std::int16_t{3}, std::int16_t{4}, std::int16_t{5},
          std::int16_t{6}, std::int16_t{7}},
         sixInts + "\r\n" + seventh},
        {"extremes in 12-character fields",
         "",
         {std::int16_t{-32768}, std::int16_t{0}},
         "      -32768           0\r\n"},
        {"a number after a text takes 11",
         "",
         {std::string("ab"), std::int16_t{5}},
         " ab          5\r\n"},
        {"A5 cuts a longer text", "(A5)", {std::string("abcdefg")}, "abcde\r\n"},
        {"A5 right-justifies a shorter text", "(A5)", {std::string("ab")}, "   ab\r\n"},
        {"A2 with two characters", "(A2)", {std::string("P3")}, "P3\r\n"},
        {"I5 with zero", "(I5)", {std::int16_t{0}}, "    0\r\n"},
        {"I5 too narrow for -32768", "(I5)", {std::int16_t{-32768}}, "*****\r\n"},
        {"I6 just wide enough for -32768", "(I6)", {std::int16_t{-32768}}, "-32768\r\n"},
        {"slash after the item gives an empty record",
         "(A26,/)",
         {std::string("     3. IZHOD IZ PROGRAMA")},
         "      3. IZHOD IZ PROGRAMA\r\n\r\n"},
        {"leading and trailing slashes",
         "(/,/,A5,/)",
         {std::string("abc")},
         "\r\n\r\n  abc\r\n\r\n"},
        {"more items than edits reuse the format",
         "(I3)",
         {std::int16_t{1}, std::int16_t{22}},
         "  1\r\n 22\r\n"},
    };
    for (const Layout& layout : layouts) {
        EXPECT_EQ(escape(fileBytes(layout.format, layout.items)), escape(layout.expected))
            << layout.what;
    }
}

TEST_F(WriterTest, ImageFileBeginsWithHeaderAndSixSamplesPerLine) {
    const std::string name = "izhod.ppm";
    RecordSink& sink = openFile(name);
    // The two statements share one sink, so the 51 header bytes are still buffered when the
    // samples follow, and the order must hold across statements. I6 and I5 give "   640" and "
    // 480" with no separator between them.
    writeStatement(writer, sink, "(A2,/,A27,/,I6,I5,/,A3)",
                   {std::string("P3"), std::string("# Created by Zarn Converter"),
                    std::int16_t{640}, std::int16_t{480}, std::string("255")});
    writer.beginWrite(sink);
    for (const std::int16_t sample : {0, 0, 0, 255, 255, 255, 17}) writer.writeInt16(sample);
    writer.endWrite();
    sink.flush(StatementKind::Close);

    const std::string expected =
        "P3\r\n"
        "# Created by Zarn Converter\r\n"
        "   640  480\r\n"
        "255\r\n"
        "           0           0           0         255         255         255\r\n"
        "          17\r\n";
    EXPECT_EQ(escape(memory.find(name)->bytes), escape(expected));
}

// Runs of integers written at once must give the records of the same items written one by
// one, whatever came before them in the statement and wherever a run is cut.
TEST_F(WriterTest, IntegerRunsWriteLikeSingleItems) {
    // A fixed seed repeats the same rounds in each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(20261216);
    auto sample = [&]() -> std::int16_t {
        switch (random() % 8) {
            case 0:
                return static_cast<std::int16_t>(random());  // any value, negatives too
            case 1:
                return static_cast<std::int16_t>(1000 + random() % 100);
            default:
                return static_cast<std::int16_t>(random() % 1000);
        }
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<Item> lead;
        // Up to two items go first, so the runs begin at varied columns. Texts of 0 to 89
        // characters include empty ones and ones that wrap past 79.
        for (std::uint32_t i = random() % 3; i > 0; --i) {
            if (random() % 2 == 0) {
                lead.emplace_back(letters(random() % 90));
            } else {
                lead.emplace_back(sample());
            }
        }
        // The first 100 rounds stay below 40 values, to exercise record ends in small outputs; the
        // later ones reach 1,999 values, about 24 KB, and so cross many buffer blocks.
        std::vector<std::int16_t> values(round < 100 ? random() % 40 : random() % 2000);
        for (std::int16_t& value : values) value = sample();

        std::vector<Item> single = lead;
        single.insert(single.end(), values.begin(), values.end());
        const std::string expected = fileBytes("", single);

        const std::string name = "runs" + std::to_string(round) + ".ppm";
        RecordSink& sink = openFile(name);
        writer.beginWrite(sink);
        for (const Item& item : lead) {
            if (const auto* text = std::get_if<std::string>(&item)) {
                writer.writeText(std::string_view(*text));
            } else {
                writer.writeInt16(std::get<std::int16_t>(item));
            }
        }
        std::span<const std::int16_t> rest(values);
        while (!rest.empty()) {
            // Runs are 0 to 19 long. An empty run is passed on as well and must write nothing; the
            // loop then simply draws again. Lengths that are not multiples of six make runs begin
            // and end inside records.
            const std::size_t run = std::min<std::size_t>(rest.size(), random() % 20);
            writer.writeInt16s(rest.first(run));
            rest = rest.subspan(run);
        }
        writer.endWrite();
        sink.flush(StatementKind::Close);
        memory.close(sink.handle());
        // A fatal assertion stops at the first differing round instead of printing up to 300 long
        // mismatches.
        ASSERT_EQ(escape(memory.find(name)->bytes), escape(expected)) << "round " << round;
    }
}

TEST_F(WriterTest, FileBufferGoesOutInBlocksOf1024) {
    const std::string name = "izhod.ppm";
    RecordSink& sink = openFile(name);
    // Every record of six samples is 72 characters and CR LF: 74 bytes.
    auto writeRecords = [&](int records) {
        writer.beginWrite(sink);
        for (int i = 0; i < records * 6; ++i) writer.writeInt16(static_cast<std::int16_t>(i));
        writer.endWrite();
    };
    // 13 × 74 = 962 bytes, short of a block, so the file must still be empty.
    writeRecords(13);  // 962 bytes
    EXPECT_EQ(memory.find(name)->bytes.size(), 0u) << "nothing written before the buffer fills";
    // 962 + 74 = 1,036: one block of 1,024 leaves and 12 bytes wait for the flush. The cut falls
    // inside a record, since blocks take no notice of record ends.
    writeRecords(1);  // 1,036 bytes
    EXPECT_EQ(memory.find(name)->bytes.size(), 1024u);
    sink.flush(StatementKind::Close);
    EXPECT_EQ(memory.find(name)->bytes.size(), 1036u);
    sink.flush(StatementKind::Close);
    EXPECT_EQ(memory.find(name)->bytes.size(), 1036u) << "a second flush adds nothing";
}

TEST_F(WriterTest, FullDeviceEndsTheProgramAndKeepsWhatWasWritten) {
    // What the statement would write with room enough: about 100 blocks.
    auto writeSamples = [&](RecordSink& sink) {
        writer.beginWrite(sink);
        // From i = 2979 the product passes 32,767 and wraps to negative values (32,769 becomes
        // -32,767). Each number still takes 12 characters, so the record length does not change.
        for (int i = 0; i < 8000; ++i) writer.writeInt16(static_cast<std::int16_t>(i * 11));
        writer.endWrite();
    };
    RecordSink& roomy = openFile("roomy.ppm");
    writeSamples(roomy);
    roomy.flush(StatementKind::Close);
    const std::string full = memory.find("roomy.ppm")->bytes;

    // The device fills in the first block, and far into the statement.
    for (const std::size_t room : {std::size_t{1500}, std::size_t{70'000}}) {
        const std::string name = "izhod" + std::to_string(room) + ".ppm";
        RecordSink& sink = openFile(name);
        // Neither limit is a multiple of 1,024: 1,500 is one block and 476 bytes, 70,000 is 68
        // blocks and 368 bytes. The part of a block that still fits must therefore remain in the
        // file.
        memory.find(name)->faults.spaceLimit = room;
        memory.standardError().clear();
        // Stays -1 if nothing is thrown, so a failure that goes unnoticed also fails the check for
        // 1.
        int code = -1;
        try {
            writeSamples(sink);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(escape(memory.standardError()), escape("\r\nrun-time error F6422: WRITE(" + name +
                                                         ")\r\n- no space left on device\r\n"));
        // The file must hold an exact prefix of the unrestricted output, with nothing lost,
        // repeated or reordered before the limit.
        EXPECT_EQ(memory.find(name)->bytes, full.substr(0, room));

        // The close at program end finds nothing left: the refused block is not sent again.
        memory.standardError().clear();
        sink.flush(StatementKind::Close);
        EXPECT_EQ(memory.standardError(), "");
        EXPECT_EQ(memory.find(name)->bytes.size(), room);
    }
}

TEST_F(WriterTest, WriteFailuresNameTheirFaultAndStatement) {
    struct Case {
        Failure failure;
        StatementKind kind;
        const char* report;
    };
    // NoSpace and AccessDenied have codes of their own, F6422 and F6421, while IoError and Other
    // share F6420 and its text. The statement word follows the kind given to flush, not the
    // statement that produced the bytes.
    const Case cases[] = {
        {Failure::NoSpace, StatementKind::Close,
         "\r\nrun-time error F6422: CLOSE(out.pgm)\r\n- no space left on device\r\n"},
        {Failure::AccessDenied, StatementKind::Write,
         "\r\nrun-time error F6421: WRITE(out.pgm)\r\n"
         "- file read-only or locked against writing\r\n"},
        {Failure::IoError, StatementKind::Close,
         "\r\nrun-time error F6420: CLOSE(out.pgm)\r\n- error during write\r\n"},
        {Failure::Other, StatementKind::Write,
         "\r\nrun-time error F6420: WRITE(out.pgm)\r\n- error during write\r\n"},
    };
    for (const Case& c : cases) {
        // Each case has its own device, so the file name can be reused and standard error holds
        // one report only.
        MemoryPlatform device;
        FaultReport report{device};
        const auto opened = device.createNew("out.pgm", platform::Access::ReadWrite);
        RecordSink sink{device, report, opened.handle, RecordSink::Style::File, nullptr, "out.pgm"};
        device.find("out.pgm")->faults.writeFailure = c.failure;
        // Only four bytes, a blank, "x" and CR LF, so they stay in the buffer and the fault
        // appears at the flush below, outside writeStatement.
        writeStatement(writer, sink, "", {std::string("x")});
        int code = -1;
        try {
            sink.flush(c.kind);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(escape(device.standardError()), escape(c.report));
    }
}

TEST_F(WriterTest, ConsoleCarriageControl) {
    struct Case {
        char control;
        bool lineOpen;
        const char* expected;
    };
    // The first character of a console record is consumed as control and not shown. A blank or an
    // unlisted character such as 'x' breaks the line only if it is open; '0' adds one more line
    // break; '1' gives the same form feed sequence in both states; '+' returns to the start of the
    // line without a line break.
    const Case cases[] = {
        {' ', true, "\r\nrest"},        {' ', false, "rest"},
        {'x', true, "\r\nrest"},        {'x', false, "rest"},
        {'0', true, "\r\n\r\nrest"},    {'0', false, "\r\nrest"},
        {'1', true, "\r\n\f\r \rrest"}, {'1', false, "\r\n\f\r \rrest"},
        {'+', true, "\rrest"},          {'+', false, "\rrest"},
    };
    for (const Case& c : cases) {
        memory.standardOutput().clear();
        // Set for each case, because the previous write left the line open.
        line.lineOpen = c.lineOpen;
        writeStatement(writer, console, "(A5)", {std::string(1, c.control) + "rest"});
        EXPECT_EQ(escape(memory.standardOutput()), escape(c.expected))
            << "control '" << c.control << "', line " << (c.lineOpen ? "open" : "closed");
        // Console records put their line break in front, not behind, so the line counts as open
        // after any of them.
        EXPECT_TRUE(line.lineOpen);
    }
}

TEST_F(WriterTest, ConsoleShowsEmptyRecordsAsLineBreaksOnly) {
    // Right after a read the line is closed: a leading "/" writes nothing at all.
    line.lineOpen = false;
    // The empty first record prints nothing but leaves the line open, so the second one starts
    // with CR LF. A8 pads "prompt" with two blanks: the first is the control character, the second
    // is shown.
    writeStatement(writer, console, "(/,A8)", {std::string("prompt")});
    EXPECT_EQ(escape(memory.standardOutput()), escape("\r\n prompt"));

    memory.standardOutput().clear();
    // Relies on the line left open by the statement above. The record's only character is its
    // leading blank, taken as control, so just the line break remains.
    writeStatement(writer, console, "", {});
    EXPECT_EQ(escape(memory.standardOutput()), escape("\r\n"));

    // A 79-character text leaves an empty line below it.
    memory.standardOutput().clear();
    line.lineOpen = false;
    writeStatement(writer, console, "", {letters(79)});
    EXPECT_EQ(escape(memory.standardOutput()), escape(letters(79) + "\r\n"));
}

TEST_F(WriterTest, MainMenuAfterTheBanner) {
    line.lineOpen = true;  // the banner's last line
    // The text has 61 characters, so A63 puts two blanks before it, one for control and one shown.
    // The list-directed lines below show no extra blank, as the one that opens their record is the
    // control character.
    writeStatement(writer, console, "(/,/,A63,/)",
                   {std::string("IZBERI ENO OD NASLEDNJIH MOZNOSTI (Pritisni tipko 1,2 ali 3):")});
    writeStatement(writer, console, "",
                   {std::string("     1. Pretvorba BARVNE slike formata PPM (oblike ASCII)")});
    writeStatement(
        writer, console, "",
        {std::string(
            "     2. Pretvorba SIVINSKE slike formata PGM (oblike ASCII) v crnobelo sliko")});
    writeStatement(writer, console, "(A26,/)", {std::string("     3. IZHOD IZ PROGRAMA")});

    const std::string expected =
        "\r\n"
        "\r\n"
        "\r\n IZBERI ENO OD NASLEDNJIH MOZNOSTI (Pritisni tipko 1,2 ali 3):"
        "\r\n"
        "\r\n     1. Pretvorba BARVNE slike formata PPM (oblike ASCII)"
        "\r\n     2. Pretvorba SIVINSKE slike formata PGM (oblike ASCII) v crnobelo sliko"
        "\r\n     3. IZHOD IZ PROGRAMA"
        "\r\n";
    // The read of the answer adds the last CR LF of the menu's 238 bytes.
    ASSERT_EQ(expected.size() + 2, 238u);
    EXPECT_EQ(escape(memory.standardOutput()), escape(expected));
    EXPECT_TRUE(line.lineOpen);
}

// Counts the platform writes to standard output, to see when records leave.
class WriteCounter final : public platform::Platform {
  public:
    explicit WriteCounter(MemoryPlatform& inner) : inner_(inner) {}
    std::vector<std::string> writes;

    platform::Transfer read(platform::Handle h, char* b, std::size_t c) override {
        return inner_.read(h, b, c);
    }
    platform::Transfer write(platform::Handle h, const char* b, std::size_t c) override {
        if (h == platform::kStandardOutput) writes.emplace_back(b, c);
        return inner_.write(h, b, c);
    }
    bool isTerminal(platform::Handle h) override { return inner_.isTerminal(h); }
    platform::Opened openExisting(const std::string& p, platform::Access a) override {
        return inner_.openExisting(p, a);
    }
    platform::Opened createNew(const std::string& p, platform::Access a) override {
        return inner_.createNew(p, a);
    }
    std::optional<platform::FileIdentity> identity(platform::Handle h) override {
        return inner_.identity(h);
    }
    Failure close(platform::Handle h) override { return inner_.close(h); }

  private:
    MemoryPlatform& inner_;
};

TEST_F(WriterTest, ConsoleRecordsLeaveOneWriteEachAsTheyEnd) {
    WriteCounter counter{memory};
    RecordSink screen{
        counter, faults, platform::kStandardOutput, RecordSink::Style::CarriageControl,
        &line,   "CON"};
    line.lineOpen = true;
    writer.beginWrite(screen, "(/,A8,/,A4)");
    writer.writeText(std::string_view("prompt"));
    // The records before the current one are on screen already.
    EXPECT_EQ(counter.writes.size(), 1u);
    writer.writeText(std::string_view("ok"));
    writer.endWrite();
    // Line break and text travel in one write per record, not as separate pieces.
    const std::vector<std::string> expected = {"\r\n", "\r\n prompt", "\r\n ok"};
    EXPECT_EQ(counter.writes, expected);
}

TEST_F(WriterTest, ConsoleWriteFailureEndsTheProgram) {
    memory.consoleWriteFailure = Failure::NoSpace;
    int code = -1;
    try {
        // No flush is needed here: the console record leaves within the statement, so the failure
        // is raised from inside writeStatement.
        writeStatement(writer, console, "", {std::string("hello")});
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(code, 1);
}

TEST(FormatInt16, DecimalText) {
    struct Case {
        std::int16_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {32767, "32767"}, {-32768, "-32768"}};
    for (const Case& c : cases) {
        // Six characters is the longest result, "-32768", which leaves no room for a terminating
        // null; the returned length marks the end. That value is also the case whose magnitude,
        // 32,768, does not fit in an int16_t.
        char out[6];
        const std::size_t length = RecordWriter::formatInt16(c.value, out);
        EXPECT_EQ(std::string(out, length), c.text);
    }
}

}  // namespace
}  // namespace zarn
