/*
 * Checks the bytes writeImage sends to a file by running it on an in-memory platform, where layout
 * and device errors can be compared exactly. The tests build an ImageHeader with makeHeader, hand
 * it with their samples to writeFile, and compare the file, the error text and the exit code that
 * come back in a Written. writeFile fills one SampleStore shared between the tests, so a run has
 * to set the count and the samples before it writes. expectedFile builds the same layout
 * separately for sample lists too long to spell out, and one test sends the output back through
 * readHeader and readSamples.
 */
#include "imagefile/ImageWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "imagefile/ImageReader.h"
#include "platform/MemoryPlatform.h"
#include "recordio/FaultReport.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSource.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

// The store is built on the first call and reused by later ones, so values from an earlier test
// stay in it until they are overwritten.
SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

ImageHeader makeHeader(const char* magic, std::int16_t width, std::int16_t height,
                       const char* maximumValue) {
    ImageHeader header;
    header.magic.assign(magic);
    header.commentMark.assign("#");
    header.width = width;
    header.height = height;
    header.maximumValue.assign(maximumValue);
    return header;
}

// The output file as it should be, built the plain way: header lines, then the samples in
// 12-character columns, six to a line.
std::string expectedFile(const std::string& headerLines, const std::vector<std::int16_t>& samples) {
    std::string bytes = headerLines;
    // Without samples the file still ends in a line of its own, holding a single blank; the loop
    // below would add nothing.
    if (samples.empty()) return bytes + " \r\n";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        char field[16];
        std::snprintf(field, sizeof field, "%12d", samples[i]);
        bytes += field;
        // One test for both conditions, so that a count divisible by six gets a single line end:
        // with 6 samples i = 5 meets both, and with 7 the breaks follow i = 5 and i = 6.
        if (i % 6 == 5 || i + 1 == samples.size()) bytes += "\r\n";
    }
    return bytes;
}

// Writes an image into a new file the way the conversion does, its close included, and
// keeps what the file and standard error received.
struct Written {
    std::string file;
    std::string report;
    std::optional<int> exitCode;  // set when the program ended
};

Written writeFile(const ImageHeader& header, const std::vector<std::int16_t>& samples,
                  const MemoryPlatform::FileFaults& faults = {}) {
    MemoryPlatform memory;
    FaultReport reports{memory};
    RecordWriter writer;
    const auto created = memory.createNew("izhod.pgm", platform::Access::ReadWrite);
    // Set once the file exists and before the sink writes, so that the faults meet the writes and
    // not the creation.
    memory.find("izhod.pgm")->faults = faults;
    RecordSink sink(memory, reports, created.handle, RecordSink::Style::File, nullptr, "izhod.pgm");
    SampleStore& store = sharedStore();
    store.count = static_cast<std::int32_t>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The store counts from 1: samples[0] goes to output(1). The list and the extra entry
        // below must both fit in the store.
        store.output(static_cast<std::int32_t>(i + 1)) = samples[i];
    }
    // An entry after N that must not be written.
    store.output(store.count + 1) = 4321;

    Written result;
    try {
        // An error in here skips the flush and is reported as WRITE; one in the last buffer comes
        // up in the flush, under StatementKind::Close, and is reported as CLOSE.
        writeImage(writer, sink, header, store);
        sink.flush(StatementKind::Close);
    } catch (const ProgramExit& exit) {
        result.exitCode = exit.code;
    }
    // Read after the catch, so that a run that ended early still returns the bytes that reached
    // the file.
    result.file = memory.find("izhod.pgm")->bytes;
    result.report = memory.standardError();
    return result;
}

TEST(ImageWriter, WritesTheExactLayout) {
    struct Case {
        const char* name;
        ImageHeader header;
        std::vector<std::int16_t> samples;
        std::string expected;
    };
    const Case cases[] = {
        {"no samples",
         makeHeader("P2", 2, 1, "255"),
         {},
         "P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n \r\n"},
        {"the greyscale example",
         makeHeader("P2", 2, 1, "255"),
         {255, 0},
         "P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
         "         255           0\r\n"},
        {"seven samples",
         makeHeader("P3", 640, 480, "255"),
         {0, 255, -32768, 32767, 7, -1, 12},
         "P3\r\n# Created by Zarn Converter\r\n   640  480\r\n255\r\n"
         "           0         255      -32768       32767           7          -1\r\n"
         "          12\r\n"},
        {"six samples fill one line",
         makeHeader("P3", 1, 2, "255"),
         {1, 2, 3, 4, 5, 6},
         "P3\r\n# Created by Zarn Converter\r\n     1    2\r\n255\r\n"
         "           1           2           3           4           5           6\r\n"},
        // The maximum value keeps its trailing blank, the magic is copied whatever it is,
        // and a height too long for its five columns shows as asterisks.
        {"unusual header",
         makeHeader("XY", -32768, -10000, "15"),
         {-5},
         "XY\r\n# Created by Zarn Converter\r\n-32768*****\r\n15 \r\n          -5\r\n"},
        {"widest numbers that fit",
         makeHeader("P2", 32767, -9999, "655"),
         {},
         "P2\r\n# Created by Zarn Converter\r\n 32767-9999\r\n655\r\n \r\n"},
    };
    for (const Case& c : cases) {
        const Written written = writeFile(c.header, c.samples);
        EXPECT_EQ(escape(written.file), escape(c.expected)) << c.name;
        EXPECT_FALSE(written.exitCode.has_value()) << c.name;
    }
    // The header lines take 4 + 29 + 13 + 5 = 51 bytes. No samples add 3, two add 24 + 2, and
    // seven add 84 + 4 for their two lines.
    EXPECT_EQ(writeFile(makeHeader("P2", 2, 1, "255"), {}).file.size(), 54u);
    EXPECT_EQ(writeFile(makeHeader("P2", 2, 1, "255"), {255, 0}).file.size(), 77u);
    EXPECT_EQ(writeFile(makeHeader("P3", 7, 1, "255"), std::vector<std::int16_t>(7, 1)).file.size(),
              139u);
}

std::vector<std::int16_t> someSamples(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    // The fixed seed gives the same values on each run, and a shorter list is the start of a
    // longer one. The state wraps modulo 2^32 and its upper half becomes the sample, so both signs
    // occur: the first state is 3554416254, whose upper half 54236 becomes -11300.
    std::uint32_t state = 12345;
    for (std::int16_t& sample : samples) {
        state = state * 1103515245u + 12345u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    return samples;
}

TEST(ImageWriter, ManySamplesGoThroughTheBufferInOrder) {
    const std::string header = "P3\r\n# Created by Zarn Converter\r\n    20   50\r\n255\r\n";
    // 85 samples take 1020 characters and 86 take 1032, one on each side of 1024; 3000 make a file
    // of 37,051 bytes.
    for (const std::size_t count : {1u, 5u, 6u, 85u, 86u, 3000u}) {
        const std::vector<std::int16_t> samples = someSamples(count);
        const Written written = writeFile(makeHeader("P3", 20, 50, "255"), samples);
        EXPECT_EQ(written.file, expectedFile(header, samples)) << count << " samples";
        // (count + 5) / 6 rounds the number of lines up: 86 samples need 15, so the size is 51 +
        // 1032 + 30 = 1113.
        EXPECT_EQ(written.file.size(), 51 + 12 * count + 2 * ((count + 5) / 6)) << count;
    }
}

TEST(ImageWriter, OutputReadsBackIntoTheSameHeaderAndSamples) {
    const std::vector<std::int16_t> samples = someSamples(100);
    const ImageHeader header = makeHeader("P3", 10, 3, "15");
    const Written written = writeFile(header, samples);

    MemoryPlatform memory;
    FaultReport faults{memory};
    ListReader reader{faults};
    memory.addFile("izhod.ppm", written.file);
    const auto opened = memory.openExisting("izhod.ppm", platform::Access::ReadOnly);
    RecordSource file(memory, opened.handle, RecordSource::Style::File, nullptr, "izhod.ppm");
    ImageHeader back;
    readHeader(reader, file, back);
    EXPECT_EQ(back.magic.view(), "P3");
    EXPECT_EQ(back.commentMark.view(), "#");
    EXPECT_EQ(back.width, 10);
    EXPECT_EQ(back.height, 3);
    // The maximum value is written three characters wide, so 15 comes back with its blank.
    EXPECT_EQ(back.maximumValue.view(), "15 ");
    SampleStore& store = sharedStore();
    // Samples are read to the end of the file, not to the size in the header: 10 x 3 pixels of
    // three samples would be 90, yet the 100 written come back.
    ASSERT_EQ(readSamples(reader, file, store), 100);
    for (std::int32_t k = 1; k <= 100; ++k) {
        EXPECT_EQ(store.input(k), samples[static_cast<std::size_t>(k - 1)]) << "sample " << k;
    }
}

TEST(ImageWriter, AFailingWriteEndsTheProgramAndKeepsWhatWasWritten) {
    const std::vector<std::int16_t> samples = someSamples(400);  // about 5 KB
    const std::string full =
        expectedFile("P2\r\n# Created by Zarn Converter\r\n    20   20\r\n255\r\n", samples);
    // full has 51 + 4800 + 134 = 4985 bytes, which rounds down to 4096. With that much space the
    // whole blocks fit, and the remaining 889 bytes fail when the close flushes them.
    const std::size_t lastBlock = full.size() / 1024 * 1024;
    struct Case {
        const char* name;
        MemoryPlatform::FileFaults faults;
        const char* report;
        std::size_t kept;
    };
    MemoryPlatform::FileFaults twoBlocks;
    twoBlocks.spaceLimit = 2048;
    MemoryPlatform::FileFaults allButTheLast;
    allButTheLast.spaceLimit = lastBlock;
    MemoryPlatform::FileFaults halfBlock;
    halfBlock.spaceLimit = 1500;
    MemoryPlatform::FileFaults refused;
    refused.writeFailure = platform::Failure::AccessDenied;
    const Case cases[] = {
        {"device full after two blocks", twoBlocks,
         "\r\nrun-time error F6422: WRITE(izhod.pgm)\r\n- no space left on device\r\n", 2048},
        {"device full in the middle of a block", halfBlock,
         "\r\nrun-time error F6422: WRITE(izhod.pgm)\r\n- no space left on device\r\n", 1500},
        {"device full for the close's last buffer", allButTheLast,
         "\r\nrun-time error F6422: CLOSE(izhod.pgm)\r\n- no space left on device\r\n", lastBlock},
        {"write refused", refused,
         "\r\nrun-time error F6421: WRITE(izhod.pgm)\r\n"
         "- file read-only or locked against writing\r\n",
         0},
    };
    for (const Case& c : cases) {
        const Written written = writeFile(makeHeader("P2", 20, 20, "255"), samples, c.faults);
        EXPECT_EQ(escape(written.report), escape(c.report)) << c.name;
        // An empty exitCode is unequal to 1 as well, so a run that carried on after the fault
        // fails here.
        EXPECT_EQ(written.exitCode, 1) << c.name;
        EXPECT_EQ(written.file, full.substr(0, c.kept)) << c.name;
    }
}

}  // namespace
}  // namespace zarn
