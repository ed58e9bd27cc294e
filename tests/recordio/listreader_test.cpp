#include "recordio/ListReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MemoryPlatform.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSource.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

constexpr std::int16_t kUntouched = 999;

// A reader over one source: a disk file, a redirected standard input, or a terminal.
struct World {
    MemoryPlatform platform;
    FaultReport faults{platform};
    ListReader reader{faults};
    ConsoleLine line;
    std::optional<RecordSource> source;

    RecordSource& file(std::string bytes) {
        platform.addFile("slika.ppm", std::move(bytes));
        const auto opened = platform.openExisting("slika.ppm", platform::Access::ReadOnly);
        return source.emplace(platform, opened.handle, RecordSource::Style::File, nullptr,
                              "slika.ppm");
    }
    RecordSource& pipe(std::string bytes) {
        platform.setInput(std::move(bytes));
        return source.emplace(platform, platform::kStandardInput, RecordSource::Style::Console,
                              nullptr, "CON");
    }
    // A terminal on both sides, so reads share the output's line state.
    RecordSource& terminal(std::deque<std::string> lines, bool shared = true) {
        platform.setTerminalLines(std::move(lines));
        platform.setOutputTerminal(shared);
        return source.emplace(platform, platform::kStandardInput, RecordSource::Style::Console,
                              shared ? &line : nullptr, "CON");
    }

    // Runs the statements of `plan` and shows what every item holds afterwards. Plan
    // letters: 'i' a 16-bit integer item, a digit a text item of that length, '|' the
    // start of the next statement. Items start untouched (999, or zero bytes) and show
    // as '.' while they still are. A caught condition shows as !EOD or !<number> and
    // ends the run. Every statement catches faults, so every condition comes back.
    std::string run(std::string_view plan, bool catchEnd = true, bool catchFault = true) {
        std::string shown;
        std::size_t start = 0;
        while (start <= plan.size()) {
            const std::size_t bar = std::min(plan.find('|', start), plan.size());
            if (start > 0) shown += " |";
            if (!statement(plan.substr(start, bar - start), shown, catchEnd, catchFault)) break;
            start = bar + 1;
        }
        return shown;
    }

    // The same for a plan of integer items only, each statement's items read by one call
    // that takes them all, as the sample read does.
    std::string runRuns(std::string_view plan) {
        std::string shown;
        std::size_t start = 0;
        while (start <= plan.size()) {
            const std::size_t bar = std::min(plan.find('|', start), plan.size());
            if (start > 0) shown += " |";
            std::vector<std::int16_t> items(bar - start, kUntouched);
            reader.beginRead(*source, true, true);
            std::size_t transferred = 0;
            int result = reader.readInt16s(items, transferred);
            const std::size_t shownItems = std::min(items.size(), transferred + (result != 0));
            for (std::size_t i = 0; i < shownItems; ++i) {
                shown += items[i] == kUntouched ? " ." : " " + std::to_string(items[i]);
            }
            if (result == 0) result = reader.endRead();
            if (result != 0) {
                shown += result == fault::kEndOfData ? " !EOD" : " !" + std::to_string(result);
                break;
            }
            start = bar + 1;
        }
        return shown;
    }

    bool statement(std::string_view items, std::string& shown, bool catchEnd, bool catchFault) {
        reader.beginRead(*source, catchEnd, catchFault);
        for (const char kind : items) {
            int result = 0;
            shown += ' ';
            if (kind == 'i') {
                std::int16_t value = kUntouched;
                result = reader.readInt16(value);
                shown += value == kUntouched ? "." : std::to_string(value);
            } else {
                std::string text(static_cast<std::size_t>(kind - '0'), '\0');
                result = reader.readText({text.data(), text.size()});
                shown += text.find('\0') != std::string::npos ? "." : "'" + escape(text) + "'";
            }
            if (result != 0) {
                shown += result == fault::kEndOfData ? " !EOD" : " !" + std::to_string(result);
                return false;
            }
        }
        const int result = reader.endRead();
        if (result != 0) {
            shown += result == fault::kEndOfData ? " !EOD" : " !" + std::to_string(result);
            return false;
        }
        return true;
    }
};

struct Case {
    std::string input;
    const char* plan;
    const char* expected;
};

// The value rules hold alike for a disk file and for a redirected standard input.
void expectFileAndPipe(const Case& c) {
    for (const bool asFile : {true, false}) {
        World world;
        if (asFile) {
            world.file(c.input);
        } else {
            world.pipe(c.input);
        }
        EXPECT_EQ(world.run(c.plan), c.expected) << (asFile ? "file" : "pipe") << " holding \""
                                                 << escape(c.input) << "\", items " << c.plan;
    }
}

TEST(ListReader, SeparatesValues) {
    const Case cases[] = {
        {"1 2\n", "2", " '1 '"},
        {"'da'\n", "3", " 'da '"},
        {"da,ne\n", "3", " 'da '"},
        {"   1\n", "2", " '1 '"},
        {"\n \t \r\n\n7\n", "2", " '7 '"},
        {",\n", "2", " ."},
        {"/\n", "2", " ."},
        {"5,,6\n", "iii", " 5 . 6"},
        {"5 , 6\n", "ii", " 5 6"},
        {"5 ,, 6\n", "iii", " 5 . 6"},
        {",5\n", "ii", " . 5"},
        {"5\n,6\n", "ii", " 5 6"},
        {"5\t6\n", "ii", " 5 6"},
        {"1,2,\n3\n", "iii", " 1 2 3"},
        {"1 2 / 3\n4\n", "iiiiiiiiii|i", " 1 2 . . . . . . . . | 4"},
        {"1/2\n", "ii", " 1 ."},
        {"da\n", "1", " 'd'"},
        {"ab'c\"d\n", "9", " 'ab'c\"d   '"},
        {"  DaNe  \n", "9", " 'DaNe     '"},
    };
    for (const Case& c : cases) expectFileAndPipe(c);
}

TEST(ListReader, ReadsQuotedAndParenthesisedText) {
    const Case cases[] = {
        {"'it''s'\n", "9", " 'it's     '"},
        {"\"say \"\"hi\"\"\"\n", "9", " 'say \"hi\" '"},
        {"\"it's\"\n", "9", " 'it's     '"},
        {"'a b,c/d'\n", "9", " 'a b,c/d  '"},
        {"'toolong'\n", "3", " 'too'"},
        {"''\n", "3", " ."},
        {"'' 5\n", "3i", " . 5"},
        {"'ab' , 5\n", "3i", " 'ab ' 5"},
        // Whatever follows the closing quote separates the value.
        {"'ab'x5\n", "3i", " 'ab ' 5"},
        {"'ab'/5\n", "3i", " 'ab ' ."},
        // The quote goes on in the next record, without that record's first character.
        {"'ab\n cd'\n7\n", "9|i", " 'abcd     ' | 7"},
        {"(a b,\n c) 5\n", "9i", " 'ab,c     ' 5"},
        {"() 5\n", "3i", " . 5"},
        {"a(b)\n", "9", " 'a(b)     '"},
        {"a'b\n", "9", " 'a'b      '"},
    };
    for (const Case& c : cases) expectFileAndPipe(c);
}

TEST(ListReader, RepeatsValues) {
    const Case cases[] = {
        {"3*7\n", "iii", " 7 7 7"},
        {"3*7 8\n", "iiii", " 7 7 7 8"},
        {"2*ab\n", "33", " 'ab ' 'ab '"},
        {"2*'x y'\n", "33", " 'x y' 'x y'"},
        {"2*'abcd'\n", "23", " 'ab' 'abc'"},
        {"3* 5\n", "iiii", " . . . 5"},
        {"3*,5\n", "iiii", " . . . 5"},
        // A null repeat that ends its line leaves the next line whole.
        {"3*\n4\n", "iii|i", " . . . | 4"},
        {"2*5/\n9\n", "iiii|i", " 5 5 . . | 9"},
        {"#3*1\n", "iii", " 1 1 1"},
        {"2*3*4\n", "iii", " . !6503"},
        {"0*5\n", "i", " . !6502"},
        {"-1*5\n", "i", " . !6502"},
        {"*\n", "i", " . !6502"},
        {"x*5\n", "i", " . !6101"},
        {"3*(1)\n", "i", " . !6504"},
        // A repeat that outlasts its statement is dropped: the next statement reads afresh,
        // so a header line ending in a repeat does not shift the samples after it.
        {"2*5\n7\n", "i|i", " 5 | 7"},
        {"P2\n# x\n2 2 2*255\n10 20\n", "21|ii3|ii", " 'P2' '#' | 2 2 '255' | 10 20"},
    };
    for (const Case& c : cases) expectFileAndPipe(c);
}

TEST(ListReader, ConvertsIntegers) {
    // A fault leaves the item untouched (shown as '.').
    struct IntegerCase {
        const char* input;
        const char* expected;
    };
    const IntegerCase cases[] = {
        {"007", "7"},
        {"+12", "12"},
        {"-12", "-12"},
        {"+", "0"},
        {"-", "0"},
        {"32767", "32767"},
        {"-32768", "-32768"},
        {"40000", ". !6100"},
        {"-32769", ". !6100"},
        {"2147483647", ". !6100"},
        {"2147483648", ". !6100"},
        {"-2147483648", ". !6100"},
        {"99999999999999999999", ". !6100"},
        {"12abc", ". !6101"},
        {"3.5", ". !6101"},
        {"+-5", ". !6101"},
        {"5\x1A"
         "9x",
         "5"},
        {"\x1A", "0"},
        {"#", "0"},
        {"#FF", "255"},
        {"#ff", "255"},
        {"-#10", "-16"},
        {"0#10", "16"},
        {"16#7FFF", "32767"},
        {"16#8000", ". !6100"},
        {"16#FFFFFFFF", "-1"},
        {"16#FFFF8000", "-32768"},
        {"-16#FFFFFFFF", "1"},
        {"16#100000000", ". !6100"},
        {"36#Zz", "1295"},
        {"2#101", "5"},
        {"10#123", "123"},
        {"10#2147483648", ". !6100"},
        {"8#37777777777", "-1"},
        {"1#0", ". !6303"},
        {"37#1", ". !6303"},
        {"2#12", ". !6101"},
        {"#G", ". !6101"},
        {"16#1\x1A", ". !6101"},
        {"16#1#2", ". !6302"},
        {"#1#", ". !6302"},
        {"'5'", ". !6504"},
        {"(5)", ". !6504"},
    };
    for (const IntegerCase& c : cases) {
        const std::string input = std::string(c.input) + "\n";
        const std::string expected = std::string(" ") + c.expected;
        expectFileAndPipe({input, "i", expected.c_str()});
    }
}

TEST(ListReader, StartsEachStatementAtARecord) {
    const Case cases[] = {
        // An image header: the comment's words are left behind with the rest of its line.
        {"P3\n# Created\n640 480\n255\n7\n", "21|ii3|i", " 'P3' '#' | 640 480 '255' | 7"},
        {"P3\r\n# Created\r\n640 480\r\n255\r\n7\r\n", "21|ii3|i", " 'P3' '#' | 640 480 '255' | 7"},
        {"P3 # Created\n640 480\n255\n", "21|ii3", " 'P3' '#' | 640 480 '255'"},
        // A statement whose last value ends its line does not skip the next line.
        {"1 2\n3\n", "ii|i", " 1 2 | 3"},
        {"1 2 \n3\n", "ii|i", " 1 2 | 3"},
        {"1 2 3\n4\n", "ii|i", " 1 2 | 4"},
        {"'ab'\n7\n", "3|i", " 'ab ' | 7"},
        {"(ab)\n7\n", "3|i", " 'ab ' | 7"},
        // Values go on in the next records; empty and blank records are skipped.
        {"1\n\n  \n2 3\n", "iii", " 1 2 3"},
        // A carriage return ends its record; the rest of that line is dropped.
        {"1\r2 3\n4\n", "ii", " 1 4"},
        {"1\r2 3\n4\n", "i|i", " 1 | 4"},
        // A last line without a line feed is read like any other.
        {"1\n2", "i|i|i", " 1 | 2 | . !EOD"},
        {"P3", "2", " 'P3'"},
        // A Ctrl+Z after the last line feed is one more value, read as 0.
        {"5\n\x1A", "i|i|i", " 5 | 0 | . !EOD"},
        {"", "i", " . !EOD"},
        {"5 6\n", "iii", " 5 6 . !EOD"},
        {"'never closed\n", "9", " . !EOD"},
        // A statement without items still moves to the next record.
        {"1\n2\n", "|i", " | 2"},
    };
    for (const Case& c : cases) expectFileAndPipe(c);
}

TEST(ListReader, ReadsAcrossBlocksOfAFile) {
    constexpr std::size_t kRefill = RecordSource::kFileCapacity;
    const Case cases[] = {
        // A value split by the end of a refill.
        {std::string(kRefill - 1, ' ') + "12\n3\n", "i|i", " 12 | 3"},
        {std::string(kRefill - 1, ' ') + "'ab''cd'\n", "9", " 'ab'cd    '"},
        {std::string(kRefill - 2, ' ') + "-7\r\n3\n", "i|i", " -7 | 3"},
        {std::string(kRefill - 3, ' ') + "-7\r\n3\n", "i|i", " -7 | 3"},
        // A file that fills its last refill exactly and has no final line feed.
        {std::string(kRefill - 4, ' ') + "1234", "i|i", " 1234 | . !EOD"},
        {"7\n" + std::string(kRefill - 6, ' ') + "1234", "i|i|i", " 7 | 1234 | . !EOD"},
        {std::string(1020, ' ') + "1234", "i|i", " 1234 | . !EOD"},
    };
    for (const Case& c : cases) {
        World world;
        world.file(c.input);
        EXPECT_EQ(world.run(c.plan), c.expected) << "items " << c.plan;
    }
}

TEST(ListReader, KeepsTheFirst260CharactersOfALongValue) {
    const std::string digits(300, '1');
    const std::string letters = std::string(300, 'x') + "yz";
    const std::string quoted = "'" + std::string(300, 'q') + "'";
    const Case cases[] = {
        {digits + " 5\n", "ii", " . !6100"},
        {"+" + std::string(299, '0') + " 5\n", "ii", " . !6100"},
        {"a" + digits + "\n", "i", " . !6101"},
        {letters + " 5\n", "9i", " 'xxxxxxxxx' 5"},
        {"(" + letters + ") 5\n", "9i", " 'xxxxxxxxx' 5"},
        {quoted + " 5\n", "3i", " 'qqq' 5"},
    };
    for (const Case& c : cases) expectFileAndPipe(c);

    World world;
    world.file(letters + "\n");
    std::string item(300, '-');
    world.reader.beginRead(*world.source, false, false);
    ASSERT_EQ(world.reader.readText({item.data(), item.size()}), 0);
    EXPECT_EQ(item, std::string(260, 'x') + std::string(40, ' '));
}

TEST(ListReader, HandsBackCaughtConditions) {
    struct CatchCase {
        const char* input;
        bool catchEnd;
        bool catchFault;
        const char* expected;
    };
    const CatchCase cases[] = {
        {"1 2\n", true, false, " 1 2 . !EOD"},
        {"1 2\n", false, true, " 1 2 . !EOD"},
        {"1 x\n", false, true, " 1 . !6101"},
    };
    for (const CatchCase& c : cases) {
        World world;
        world.file(c.input);
        EXPECT_EQ(world.run("iii", c.catchEnd, c.catchFault), c.expected) << escape(c.input);
    }
}

TEST(ListReader, ReportsWhatTheStatementDoesNotCatch) {
    struct UncaughtCase {
        const char* input;
        bool catchEnd;
        const char* report;
    };
    const UncaughtCase cases[] = {
        {"1\n", false,
         "\r\nrun-time error F6501: READ(slika.ppm)\r\n- end of file encountered\r\n"},
        {"1 x\n", true, "\r\nrun-time error F6101: READ(slika.ppm)\r\n- invalid INTEGER\r\n"},
        {"1 40000\n", true,
         "\r\nrun-time error F6100: READ(slika.ppm)\r\n- INTEGER overflow on input\r\n"},
    };
    for (const UncaughtCase& c : cases) {
        World world;
        world.file(c.input);
        std::int16_t first = 0;
        std::int16_t second = kUntouched;
        int code = -1;
        try {
            world.reader.beginRead(*world.source, c.catchEnd, false);
            world.reader.readInt16(first);
            world.reader.readInt16(second);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, 1) << escape(c.input);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, kUntouched);
        EXPECT_EQ(escape(world.platform.standardError()), escape(c.report));
    }
}

TEST(ListReader, ReportsAFailedRead) {
    World world;
    world.file("1 2\n");
    world.platform.find("slika.ppm")->faults.readFailure = platform::Failure::IoError;
    EXPECT_EQ(world.run("i"), " . !6500");
}

// A sample statement: integers until the data ends.
TEST(ListReader, ReadsSamplesUntilTheEndOfTheFile) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += std::to_string(i % 256) + (i % 12 == 11 ? "\r\n" : " ");
    World world;
    world.file(bytes);
    world.reader.beginRead(*world.source, true, false);
    std::vector<std::int16_t> samples;
    for (;;) {
        std::int16_t sample = kUntouched;
        const int result = world.reader.readInt16(sample);
        if (result != 0) {
            EXPECT_EQ(result, fault::kEndOfData);
            EXPECT_EQ(sample, kUntouched);
            break;
        }
        samples.push_back(sample);
    }
    ASSERT_EQ(samples.size(), 5000U);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(samples[static_cast<std::size_t>(i)], i % 256) << i;
}

// Sample-like data full of the bytes that end, split or spoil a number: a disk file
// (which takes a shortcut for plain numbers) must read exactly what a redirected input
// reads from the same bytes, value for value and condition for condition.
TEST(ListReader, ReadsSampleLikeDataAlikeFromAFileAndAPipe) {
    static constexpr std::string_view kNumbers[] = {"0",    "7",     "255", "1234",
                                                    "9999", "32767", "-1",  "-32768"};
    static constexpr std::string_view kSeparators[] = {" ",    "\t",  "  ",    "\n",
                                                       "\r\n", " \n", " \r\n", "            "};
    static constexpr std::string_view kRare[] = {"32768", "65535", "-",   "+5",   "\r",
                                                 ",",     " , ",   "/",   "3*",   "2*7",
                                                 "12abc", "3.5",   "'x'", "\x1A", "16#FF"};
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245U + 12345U;
        return state >> 16;
    };
    std::size_t valuesSeen = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::size_t pieces = 1 + next() % 700;  // often longer than one block
        for (std::size_t i = 0; i < pieces; ++i) {
            bytes += next() % 64 == 0 ? kRare[next() % std::size(kRare)]
                                      : kNumbers[next() % std::size(kNumbers)];
            bytes += kSeparators[next() % std::size(kSeparators)];
        }
        std::string plan;
        for (int statement = 0; statement < 3; ++statement) {
            if (statement > 0) plan += '|';
            plan += std::string(1 + next() % 400, 'i');
        }
        World file;
        file.file(bytes);
        World pipe;
        pipe.pipe(bytes);
        World runs;
        runs.file(bytes);
        const std::string shown = file.run(plan);
        ASSERT_EQ(shown, pipe.run(plan)) << "holding \"" << escape(bytes) << '"';
        ASSERT_EQ(runs.runRuns(plan), shown) << "holding \"" << escape(bytes) << '"';
        valuesSeen += static_cast<std::size_t>(
            std::count_if(shown.begin(), shown.end(), [](char c) { return c >= '0' && c <= '9'; }));
    }
    // The data must reach past the first faults, or the comparison says little.
    EXPECT_GT(valuesSeen, 100'000U);
}

// --- the console -------------------------------------------------------------------

struct TerminalCase {
    std::deque<std::string> lines;
    const char* plan;
    const char* expected;
};

void expectTerminal(const TerminalCase& c) {
    for (const bool shared : {true, false}) {
        World world;
        world.terminal(c.lines, shared);
        std::string typed;
        for (const std::string& line : c.lines) typed += escape(line) + " ";
        EXPECT_EQ(world.run(c.plan), c.expected)
            << "typed " << typed << "items " << c.plan << (shared ? " (shared)" : "");
    }
}

TEST(ListReader, ReadsTypedLines) {
    const TerminalCase cases[] = {
        {{"1 2\r\n", "3\r\n"}, "2|2", " '1 ' | '3 '"},
        {{"da,ne\r\n"}, "3", " 'da '"},
        {{"\r\n", " \t\r\n", "da\r\n"}, "3", " 'da '"},
        {{",\r\n", "da\r\n"}, "3|3", " . | 'da '"},
        {{"/\r\n"}, "3", " ."},
        {{"1\r\n", "2\r\n"}, "ii", " 1 2"},
        {{"1 2\r\n", "3\r\n"}, "i|i", " 1 | 3"},
        {{"'it''s'\r\n"}, "9", " 'it's     '"},
        // An answer whose quote is not closed goes on in the next typed line, without
        // that line's first character.
        {{"'ab\r\n", "xcd'\r\n", "7\r\n"}, "9|i", " 'abcd     ' | 7"},
        {{std::string(130, 'a') + "\r\n", "7\r\n"}, "9|i", " 'aaaaaaaaa' | 7"},
        {{std::string(131, 'a') + "\r\n"}, "9", " . !6407"},
        {{"\x1A\r\n", "7\r\n"}, "2", " . !EOD"},
        {{"abc\x1A\r\n", "7\r\n"}, "2", " . !EOD"},
        {{"7\r\n"}, "2|2", " '7 ' | . !EOD"},
        // The end of input in the middle of a typed line.
        {{"7"}, "2|2", " '7 ' | . !EOD"},
        // A statement without items waits for a line and drops it.
        {{"x\r\n", "5\r\n"}, "|i", " | 5"},
    };
    for (const TerminalCase& c : cases) expectTerminal(c);
}

TEST(ListReader, ReadsRedirectedConsoleInput) {
    const Case cases[] = {
        {"1\r\n3\r\nda\r\n", "2|2|3", " '1 ' | '3 ' | 'da '"},
        // A Ctrl+Z line ends the input after the answers before it.
        {"1\r\n3\r\n\x1A\r\n", "2|2|2", " '1 ' | '3 ' | . !EOD"},
        {"\x1A\r\n", "2", " . !EOD"},
        // The values before a Ctrl+Z on its own line go with it: an image read from the
        // console ends with the line before.
        {"200 100\r\n200 250 \x1A\r\n", "iiii", " 200 100 . !EOD"},
        // Only a typed line is limited in length.
        {std::string(200, 'a') + " 7\r\n", "9i", " 'aaaaaaaaa' 7"},
    };
    for (const Case& c : cases) {
        World world;
        world.pipe(c.input);
        EXPECT_EQ(world.run(c.plan), c.expected) << escape(c.input);
    }
}

TEST(ListReader, ReportsConsoleFaultsOnCon) {
    const TerminalCase cases[] = {
        {{"\x1A\r\n"}, "", "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
        {{"*\r\n"},
         "",
         "\r\nrun-time error F6502: READ(CON)\r\n- positive integer expected in "
         "repeat field\r\n"},
        {{"2*3*4\r\n"}, "", "\r\nrun-time error F6503: READ(CON)\r\n- multiple repeat field\r\n"},
        {{std::string(131, '1') + "\r\n"},
         "",
         "\r\nrun-time error F6407: READ(CON)\r\n- terminal buffer overflow\r\n"},
    };
    for (const TerminalCase& c : cases) {
        World world;
        world.terminal(c.lines);
        std::array<char, 2> answer{};
        int code = -1;
        try {
            world.reader.beginRead(*world.source, false, false);
            world.reader.readText(answer);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(escape(world.platform.standardError()), escape(c.expected));
    }
}

TEST(ListReader, EndsTheOpenConsoleLine) {
    // A prompt left the line open: the read ends it first, and the user's Enter closes it.
    World world;
    world.terminal({"1\r\n", "\r\n", "2\r\n"});
    world.line.lineOpen = true;
    world.platform.standardOutput() = "Izberi:";
    std::int16_t value = 0;
    world.reader.beginRead(*world.source, false, false);
    EXPECT_EQ(escape(world.platform.standardOutput()), escape("Izberi:\r\n"));
    EXPECT_TRUE(world.line.lineOpen) << "only the user's Enter closes the line";
    ASSERT_EQ(world.reader.readInt16(value), 0);
    ASSERT_EQ(world.reader.endRead(), 0);
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(world.line.lineOpen);

    // With the line closed nothing is written; a statement over two lines closes it too.
    world.reader.beginRead(*world.source, false, false);
    EXPECT_EQ(escape(world.platform.standardOutput()), escape("Izberi:\r\n"));
    world.line.lineOpen = true;
    ASSERT_EQ(world.reader.readInt16(value), 0);
    EXPECT_FALSE(world.line.lineOpen);
    ASSERT_EQ(world.reader.endRead(), 0);
    EXPECT_EQ(value, 2);
}

TEST(ListReader, LeavesTheLineOpenWhenInputEndsAtOnce) {
    World world;
    world.terminal({"\x1A\r\n"});
    world.line.lineOpen = true;
    std::array<char, 2> answer{};
    world.reader.beginRead(*world.source, true, false);
    EXPECT_EQ(world.reader.readText(answer), fault::kEndOfData);
    EXPECT_TRUE(world.line.lineOpen) << "the read did not end normally";
}

TEST(ListReader, LeavesAnOutputLineItDoesNotShareAlone) {
    World world;
    world.terminal({"1\r\n"}, false);
    world.line.lineOpen = true;  // the output's own state, which reads never see
    EXPECT_EQ(world.run("i"), " 1");
    EXPECT_EQ(world.platform.standardOutput(), "");
    EXPECT_TRUE(world.line.lineOpen);
}

TEST(ListReader, DropsTheRestOfASharedConsoleLineAtACondition) {
    // Sharing the console's line state: nothing of the faulty line is read again.
    World shared;
    shared.terminal({"abc 5\r\n", "7\r\n"});
    EXPECT_EQ(shared.run("i|i"), " . !6101");
    EXPECT_EQ(shared.run("i"), " 7");

    // A redirected input keeps its place.
    World redirected;
    redirected.pipe("abc 5\r\n7\r\n");
    EXPECT_EQ(redirected.run("i|i"), " . !6101");
    EXPECT_EQ(redirected.run("i|i"), " 5 | 7");
}

}  // namespace
}  // namespace zarn
