#include "imagefile/ImageReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/MemoryPlatform.h"
#include "recordio/FaultReport.h"
#include "recordio/RecordSource.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

// What an entry holds before a read: an entry that shows it was left alone.
constexpr std::int16_t kEarlier = -999;
constexpr std::int32_t kShownSamples = 20;

// The store is the program's one big array; the tests share one and mark the entries they
// look at before every read.
SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

// A header as an earlier image left it, so that fields no value reaches can be told apart.
ImageHeader earlierHeader() {
    ImageHeader header;
    header.magic.assign("ee");
    header.commentMark.assign("e");
    header.width = 77;
    header.height = 66;
    header.maximumValue.assign("eee");
    return header;
}

std::string show(const ImageHeader& header) {
    return std::string(header.magic.view()) + " " + std::string(header.commentMark.view()) + " " +
           std::to_string(header.width) + " " + std::to_string(header.height) + " '" +
           std::string(header.maximumValue.view()) + "'";
}

// Reads `bytes` as the image file `name` the way a conversion does: the header, its test,
// and the samples when it passed. Shows the header, then "fault" or N and the first
// samples ('.' for an entry left alone); a read that ends the program shows the report.
struct Reading {
    std::string shown;
    int exitCode = 0;  // the code the program ended with, 0 while it goes on
};

Reading readImage(const std::string& bytes, const char* name = "slika.ppm") {
    MemoryPlatform memory;
    FaultReport faults{memory};
    ListReader reader{faults};
    memory.addFile(name, bytes);
    const auto opened = memory.openExisting(name, platform::Access::ReadOnly);
    RecordSource file(memory, opened.handle, RecordSource::Style::File, nullptr, name);

    SampleStore& store = sharedStore();
    for (std::int32_t k = 1; k <= kShownSamples + 1; ++k) store.input(k) = kEarlier;
    store.count = -1;
    ImageHeader header = earlierHeader();
    Reading result;
    try {
        readHeader(reader, file, header);
        result.shown = show(header);
        if (checkHeader(header) == HeaderVerdict::Fault) {
            result.shown += " fault";
            return result;
        }
        const std::int32_t count = readSamples(reader, file, store);
        EXPECT_EQ(store.count, count);
        result.shown += " N=" + std::to_string(count) + ":";
        for (std::int32_t k = 1; k <= std::min(count, kShownSamples); ++k) {
            const std::int16_t value = store.input(k);
            result.shown += " " + (value == kEarlier ? std::string(".") : std::to_string(value));
        }
        if (count > kShownSamples) result.shown += " ...";
    } catch (const ProgramExit& exit) {
        result.exitCode = exit.code;
        result.shown = escape(memory.standardError());
    }
    return result;
}

struct Case {
    std::string file;
    const char* expected;
};

void expectReadings(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const Reading reading = readImage(c.file);
        EXPECT_EQ(reading.shown, c.expected) << "file \"" << escape(c.file) << "\"";
    }
}

TEST(ImageReader, ReadsHeaderWhereverItsValuesStand) {
    expectReadings({
        {"P3\r\n# made by hand\r\n3 2\r\n255\r\n1 2 3 4 5 6\r\n7 8 9 10 11 12\r\n"
         "13 14 15 16 17 18\r\n",
         "P3 # 3 2 '255' N=18: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18"},
        {"P3 # made by hand\r\n3 2\r\n255\r\n1 2 3\r\n", "P3 # 3 2 '255' N=3: 1 2 3"},
        {"P2\r\n#\r\n2 1\r\n255\r\n7 8\r\n", "P2 # 2 1 '255' N=2: 7 8"},
        {"P3\r\n\r\n  \r\n# late\r\n1 1\r\n255\r\n4 5 6\r\n", "P3 # 1 1 '255' N=3: 4 5 6"},
        {"P2\r\n# c\r\n2\r\n1\r\n255\r\n4 5", "P2 # 2 1 '255' N=2: 4 5"},
        {"P2\n# only line feeds\n2 1\n255\n5 6\n", "P2 # 2 1 '255' N=2: 5 6"},
        // The values on the maximum-value line after it are skipped with the line.
        {"P2\r\n#\r\n3 2 255 10 20 30\r\n1 2 3\r\n", "P2 # 3 2 '255' N=3: 1 2 3"},
        // The magic is never judged, and a longer first value gives its first two characters.
        {"XYZ\r\n#\r\n1 1\r\n255\r\n9\r\n", "XY # 1 1 '255' N=1: 9"},
        {"P2\r\n#\r\n1 1\r\n65535\r\n9\r\n", "P2 # 1 1 '655' N=1: 9"},
        {"P2\r\n#\r\n1 1\r\n15\r\n9\r\n", "P2 # 1 1 '15 ' N=1: 9"},
        {"P2\r\n#\r\n1 1\r\n00\r\n9\r\n", "P2 # 1 1 '00 ' N=1: 9"},
        {"P2\r\n#\r\n1 1\r\n-1\r\n9\r\n", "P2 # 1 1 '-1 ' N=1: 9"},
    });
}

TEST(ImageReader, RefusesFaultyHeaders) {
    expectReadings({
        // Without a comment line the mark is the first character of the width; the second
        // statement is not made, so the other fields keep what they held.
        {"P3\r\n3 2\r\n255\r\n1 2 3\r\n", "P3 3 77 66 'eee' fault"},
        // A second comment line is read as the numbers: "#" alone reads as 0.
        {"P3\r\n# one\r\n# 12 34\r\n255\r\n", "P3 # 0 12 '34 ' fault"},
        {"P2\r\n#\r\n2 1\r\n0\r\n5 6\r\n", "P2 # 2 1 '0  ' fault"},
        {"P2\r\n#\r\n0 1\r\n255\r\n", "P2 # 0 1 '255' fault"},
        {"P2\r\n#\r\n1 0\r\n255\r\n", "P2 # 1 0 '255' fault"},
        {"P2\r\n#\r\n-2 1\r\n255\r\n", "P2 # -2 1 '255' fault"},
        // A negative height is harmless: the pass never uses the height.
        {"P2\r\n#\r\n2 -1\r\n255\r\n5 6\r\n", "P2 # 2 -1 '255' N=2: 5 6"},
        // A null value leaves the width as the earlier image had it.
        {"P2\r\n#\r\n,1 255\r\n", "P2 # 77 1 '255' N=0:"},
    });
}

TEST(ImageReader, CountsEveryItemTheSampleStatementTransfers) {
    expectReadings({
        {"P2\r\n#\r\n2 1\r\n255\r\n", "P2 # 2 1 '255' N=0:"},
        {"P2\r\n#\r\n2 1\r\n255\r\n256 -5 -32768 32767\r\n",
         "P2 # 2 1 '255' N=4: 256 -5 -32768 32767"},
        {"P2\r\n#\r\n3 1\r\n255\r\n1,,3\r\n", "P2 # 3 1 '255' N=3: 1 . 3"},
        {"P2\r\n#\r\n3 1\r\n255\r\n,1\r\n", "P2 # 3 1 '255' N=2: . 1"},
        {"P2\r\n#\r\n3 1\r\n255\r\n3*7 2\r\n", "P2 # 3 1 '255' N=4: 7 7 7 2"},
        // A Ctrl+Z left after the last line is one more value, read as 0.
        {"P2\r\n#\r\n2 1\r\n255\r\n5 6\r\n\x1A", "P2 # 2 1 '255' N=3: 5 6 0"},
        // A slash ends the values, and every item after it counts, keeping its content.
        {"P2\r\n#\r\n2 1\r\n255\r\n10 20 / 30\r\n",
         "P2 # 2 1 '255' N=3310000: 10 20 . . . . . . . . . . . . . . . . . . ..."},
    });
}

TEST(ImageReader, StopsAtTheStoreCapacity) {
    SampleStore& store = sharedStore();
    store.input(SampleStore::kCapacity) = kEarlier;
    std::string file = "P2\r\n#\r\n2 1\r\n255\r\n/\r\n";
    EXPECT_EQ(readImage(file).shown,
              "P2 # 2 1 '255' N=3310000: . . . . . . . . . . . . . . . . . "
              ". . . ...");
    EXPECT_EQ(store.input(SampleStore::kCapacity), kEarlier);

    // A file holding more samples than the store: the rest is left unread, and N stops at
    // the capacity.
    file = "P2\r\n#\r\n2 1\r\n255\r\n";
    file.reserve(file.size() + 2 * (SampleStore::kCapacity + 2));
    for (std::int32_t k = 0; k < SampleStore::kCapacity + 2; ++k)
        file += k % 10 == 9 ? "1\n" : "1 ";
    file += "x\r\n";  // never reached, so never a fault
    store.input(SampleStore::kCapacity + 1) = kEarlier;
    EXPECT_EQ(readImage(file).shown,
              "P2 # 2 1 '255' N=3310000: 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
              "1 1 1 ...");
    EXPECT_EQ(store.input(SampleStore::kCapacity), 1);
    EXPECT_EQ(store.input(SampleStore::kCapacity + 1), kEarlier)
        << "no entry past the capacity is read";
}

TEST(ImageReader, UnreadableValuesEndTheProgramNamingTheFile) {
    const auto report = [](const char* number, const char* message) {
        return std::string("\\r\\nrun-time error F") + number + ": READ(slika.ppm)\\r\\n- " +
               message + "\\r\\n";
    };
    const Case cases[] = {
        {"", "6501"},
        {"P3\r\n", "6501"},
        {"P3\r\n# c\r\n2 1\r\n", "6501"},
        // With carriage returns alone the first line end skips to the end of the data.
        {"P2\r# c\r2 1\r255\r5 6\r", "6501"},
        {"P3\r\n# one\r\n# made by\r\n255\r\n", "6101"},
        {"P3\r\n#\r\n40000 1\r\n255\r\n", "6100"},
        {"P3\r\n#\r\n'2' 1\r\n255\r\n", "6504"},
        {"P2\r\n#\r\n2 1\r\n255\r\n1 40000\r\n", "6100"},
        {"P2\r\n#\r\n2 1\r\n255\r\n3.5\r\n", "6101"},
        {"P2\r\n#\r\n2 1\r\n255\r\n12abc\r\n", "6101"},
    };
    for (const Case& c : cases) {
        const std::string number = c.expected;
        const char* message = number == "6501"   ? "end of file encountered"
                              : number == "6100" ? "INTEGER overflow on input"
                              : number == "6101" ? "invalid INTEGER"
                                                 : "invalid number in input";
        const Reading reading = readImage(c.file);
        EXPECT_EQ(reading.shown, report(c.expected, message))
            << "file \"" << escape(c.file) << "\"";
        EXPECT_EQ(reading.exitCode, 1) << "file \"" << escape(c.file) << "\"";
    }
}

TEST(ImageReader, ChecksSizeOnTheExactProduct) {
    struct SizeCase {
        ImageKind kind;
        std::int16_t width;
        std::int16_t height;
        SizeVerdict expected;
    };
    constexpr auto kColour = ImageKind::Colour;
    constexpr auto kGrey = ImageKind::Grey;
    constexpr auto kFits = SizeVerdict::WithinLimit;
    constexpr auto kTooLarge = SizeVerdict::TooLarge;
    const SizeCase cases[] = {
        {kColour, 1210, 908, kFits},
        {kColour, 1211, 908, kTooLarge},
        {kColour, 1210, 909, kTooLarge},
        {kColour, 40, 27467, kFits},  // 1,098,680 pixels in another shape
        {kColour, 40, 27468, kTooLarge},
        // Products that wrap in 16 or 32 bits.
        {kColour, 30000, 30000, kTooLarge},
        {kColour, 32767, 32767, kTooLarge},
        {kColour, 256, 256, kFits},
        {kColour, 32767, -32768, kFits},
        {kGrey, 2100, 1575, kFits},
        {kGrey, 2101, 1575, kTooLarge},
        {kGrey, 32767, 32767, kTooLarge},
        {kGrey, 1, -5, kFits},
    };
    for (const SizeCase& c : cases) {
        ImageHeader header;
        header.width = c.width;
        header.height = c.height;
        EXPECT_EQ(checkSize(header, c.kind), c.expected)
            << (c.kind == kColour ? "colour " : "grey ") << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace zarn
