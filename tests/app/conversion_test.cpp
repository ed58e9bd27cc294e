/*
 * Drives FileConversion against files held in memory and checks outcomes, output bytes, open
 * handles and error text. A conversion takes two calls: prepare opens the input and judges its
 * header, then complete reads the samples and creates the output; abandon gives up a prepared
 * input instead. Calls travel from the conversion through RecordIo and SmallDevice to
 * MemoryPlatform, where the tests plant files and faults and look at what is left. Faults that end
 * the program arrive as a ProgramExit, which World turns into an exit code. The sample store is
 * shared by the worlds, while files and handles belong to one world.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/FileConversion.h"
#include "platform/MemoryPlatform.h"
#include "recordio/RecordIo.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::MemoryPlatform;
using testing::escape;

// Built on the first call and kept until the process ends, so a conversion may find samples of an
// earlier test in it. A test must therefore not count on an empty store.
SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

// The smallest useful input: a comment line, a size of 2 by 1 and two samples in one record.
constexpr const char* kGreyExample = "P2\r\n# x\r\n2 1\r\n255\r\n200 100\r\n";
// The input's comment is replaced by the converter's own line. The size takes fields of 6 and 5
// characters, and each sample a field of 12, so the blanks are part of what is checked.
constexpr const char* kGreyExampleOutput =
    "P2\r\n# Created by Zarn Converter\r\n     2    1\r\n255\r\n"
    "         255           0\r\n";

// The in-memory platform, with a device that holds only so many bytes of each file created.
class SmallDevice final : public platform::Platform {
  public:
    // Keeps a reference and owns nothing, so the MemoryPlatform must outlive this device.
    explicit SmallDevice(MemoryPlatform& memory) : memory_(memory) {}
    // The default is the largest size_t, in effect no limit. The value is read when a file is
    // created, so a test must set it before the output exists; a later change does not reach files
    // already made.
    std::size_t spaceForNewFiles = static_cast<std::size_t>(-1);

    platform::Transfer read(platform::Handle handle, char* buffer, std::size_t capacity) override {
        return memory_.read(handle, buffer, capacity);
    }
    // No counting happens here: the limit sits on the file itself, put there by createNew, and
    // takes effect inside the memory platform.
    platform::Transfer write(platform::Handle handle, const char* bytes,
                             std::size_t count) override {
        return memory_.write(handle, bytes, count);
    }
    bool isTerminal(platform::Handle handle) override { return memory_.isTerminal(handle); }
    platform::Opened openExisting(const std::string& path, platform::Access access) override {
        return memory_.openExisting(path, access);
    }
    platform::Opened createNew(const std::string& path, platform::Access access) override {
        const platform::Opened opened = memory_.createNew(path, access);
        // Only a file that was really created gets the limit. After a refusal such as Exists the
        // path may name an older file, whose settings must stay as they are, or no file at all,
        // and then there is nothing to dereference.
        if (opened.failure == platform::Failure::None) {
            memory_.find(path)->faults.spaceLimit = spaceForNewFiles;
        }
        return opened;
    }
    std::optional<platform::FileIdentity> identity(platform::Handle handle) override {
        return memory_.identity(handle);
    }
    platform::Opened openDevice(const std::string& path, platform::Access access) override {
        return memory_.openDevice(path, access);
    }
    std::optional<platform::FileIdentity> identityOf(const std::string& path) override {
        return memory_.identityOf(path);
    }
    platform::Failure close(platform::Handle handle) override { return memory_.close(handle); }

  private:
    MemoryPlatform& memory_;
};

// One run of the program's record layer over an in-memory world, with the conversion run
// on its units; no dialogue.
struct World {
    // The order of these members matters: they are initialised from top to bottom, and device, io
    // and run are each built from members above them. Destruction goes the other way, so no member
    // outlives what it refers to.
    MemoryPlatform memory;
    SmallDevice device{memory};
    RecordIo io{device, {}};
    ImageHeader header;
    FileConversion run{io, header, sharedStore()};

    // The defaults serve tests that stop at prepare, which need no output name, and grey
    // conversions, whose result does not depend on palette or grain.
    static ConversionRequest request(ImageKind kind, const char* input, const char* output = "",
                                     Palette palette = Palette::Palette2,
                                     Grain grain = Grain::MoreGrainy) {
        ConversionRequest request;
        request.kind = kind;
        request.palette = palette;
        request.grain = grain;
        request.inputName.assign(input);
        request.outputName.assign(output);
        return request;
    }

    // Runs `body`, which must end the program, then the program-end steps; returns the code.
    template <typename Body>
    int endsProgram(Body body) {
        // Only ProgramExit is caught; another exception passes on to the test framework.
        // endProgram must run before the checks, because it closes the units the fault left open
        // and gives the final code.
        try {
            body();
        } catch (const ProgramExit& exit) {
            return io.endProgram(exit.code);
        }
        // Reached when the body returns normally. The -1 also differs from the code 1 the tests
        // expect, so the caller's comparison fails too.
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    std::string file(const char* name) {
        const MemoryPlatform::File* found = memory.find(name);
        return found == nullptr ? "<none>" : found->bytes;
    }
};

TEST(FileConversion, ConvertsAndClosesBothFiles) {
    World world;
    world.memory.addFile("slika.pgm", kGreyExample);
    // The request already carries the output name when prepare gets it, which is what gives the
    // check for an early creation below its meaning.
    const ConversionRequest request = World::request(ImageKind::Grey, "slika.pgm", "izhod.pgm");
    ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
    EXPECT_EQ(world.memory.openHandles(), 1u) << "the input stays open between the steps";
    EXPECT_FALSE(world.memory.exists("izhod.pgm")) << "nothing is created before the output name";
    ASSERT_EQ(world.run.complete(request), ConversionOutcome::Converted);
    EXPECT_EQ(escape(world.file("izhod.pgm")), escape(kGreyExampleOutput));
    EXPECT_EQ(world.file("slika.pgm"), kGreyExample);
    EXPECT_EQ(world.memory.openHandles(), 0u);
    EXPECT_EQ(world.memory.standardOutput(), "") << "the run writes nothing on the console";
}

TEST(FileConversion, EveryOutcomeOfPrepareThatLeavesTheConversionClosesTheInput) {
    struct Case {
        const char* name;
        ImageKind kind;
        const char* bytes;  // nullptr: no such file
        ConversionOutcome expected;
    };
    // The files stop after the maximum value, so prepare has to decide from the header alone. The
    // size cases come in pairs one column apart: 1210 by 908 is accepted for colour and 1211 by
    // 908 is not, and likewise 2100 and 2101 by 1575 for grey. A change of the limits must move
    // both halves of a pair.
    const Case cases[] = {
        {"missing", ImageKind::Grey, nullptr, ConversionOutcome::InputMissing},
        {"no comment line", ImageKind::Colour, "P3\r\n3 2\r\n255\r\n",
         ConversionOutcome::HeaderFault},
        {"maximum value 0", ImageKind::Grey, "P2\r\n#\r\n3 2\r\n0\r\n",
         ConversionOutcome::HeaderFault},
        {"negative width", ImageKind::Grey, "P2\r\n#\r\n-3 2\r\n255\r\n",
         ConversionOutcome::HeaderFault},
        {"colour too large", ImageKind::Colour, "P3\r\n#\r\n1211 908\r\n255\r\n",
         ConversionOutcome::TooLarge},
        {"grey too large", ImageKind::Grey, "P2\r\n#\r\n2101 1575\r\n255\r\n",
         ConversionOutcome::TooLarge},
        // The limits go by the kind chosen, not by the magic.
        {"grey size as colour", ImageKind::Colour, "P2\r\n#\r\n2100 1575\r\n255\r\n",
         ConversionOutcome::TooLarge},
        {"largest colour", ImageKind::Colour, "P3\r\n#\r\n1210 908\r\n255\r\n",
         ConversionOutcome::InputReady},
        {"largest grey", ImageKind::Grey, "P2\r\n#\r\n2100 1575\r\n255\r\n",
         ConversionOutcome::InputReady},
    };
    for (const Case& c : cases) {
        // A new world for each case, so that a handle left open by one case cannot be counted
        // against the next.
        World world;
        if (c.bytes != nullptr) world.memory.addFile("in.img", c.bytes);
        EXPECT_EQ(world.run.prepare(World::request(c.kind, "in.img")), c.expected) << c.name;
        // InputReady is the one outcome here that keeps the input open, for complete to read on.
        // abandon has to release it, after which the same count of zero holds for all the cases.
        if (c.expected == ConversionOutcome::InputReady) {
            EXPECT_EQ(world.memory.openHandles(), 1u) << c.name;
            world.run.abandon();
        }
        EXPECT_EQ(world.memory.openHandles(), 0u) << c.name;
        if (c.bytes != nullptr) {
            EXPECT_EQ(world.file("in.img"), c.bytes) << c.name;
        }
    }
}

TEST(FileConversion, AnyFailureToOpenTheInputIsMissing) {
    World world;
    world.memory.addDirectory("mapa");
    world.memory.addFile("zaklenjena.pgm", kGreyExample).faults.openFailure =
        platform::Failure::AccessDenied;
    world.memory.addFile("zasedena.pgm", kGreyExample).faults.openFailure =
        platform::Failure::TooManyOpen;
    // Three of the names exist but cannot be opened, as a directory or through a planted failure,
    // and the last was never added. All must look alike to the caller. They share one world, so a
    // handle leaked by one name would show at once.
    for (const char* name : {"mapa", "zaklenjena.pgm", "zasedena.pgm", "nobena.pgm"}) {
        EXPECT_EQ(world.run.prepare(World::request(ImageKind::Grey, name)),
                  ConversionOutcome::InputMissing)
            << name;
        EXPECT_EQ(world.memory.openHandles(), 0u) << name;
    }
    // A read-only input is read all the same.
    world.memory.addFile("samobralna.pgm", kGreyExample).readOnly = true;
    const ConversionRequest request =
        World::request(ImageKind::Grey, "samobralna.pgm", "izhod.pgm");
    ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
    ASSERT_EQ(world.run.complete(request), ConversionOutcome::Converted);
    EXPECT_EQ(escape(world.file("izhod.pgm")), escape(kGreyExampleOutput));
}

TEST(FileConversion, NeverOverwritesAnExistingFile) {
    World world;
    world.memory.addFile("slika.pgm", kGreyExample);
    world.memory.addFile("stara.pgm", "old bytes\r\n");
    // A second name for the input itself: comparing the two names as text would not reveal that
    // writing to this one destroys the source.
    world.memory.addLink("drugo-ime.pgm", "slika.pgm");
    // The name padded with blanks must be refused like the plain one, so blanks around a name do
    // not make it a new file.
    for (const char* output : {"slika.pgm", "  slika.pgm  ", "drugo-ime.pgm", "stara.pgm"}) {
        const ConversionRequest request = World::request(ImageKind::Grey, "slika.pgm", output);
        // Prepared again in each round, because a refused complete closes the input.
        ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady) << output;
        EXPECT_EQ(world.run.complete(request), ConversionOutcome::OutputExists) << output;
        EXPECT_EQ(world.memory.openHandles(), 0u) << output;
    }
    EXPECT_EQ(world.file("slika.pgm"), kGreyExample);
    EXPECT_EQ(world.file("stara.pgm"), "old bytes\r\n");
}

TEST(FileConversion, ReadsTheHeaderAfreshEachTime) {
    World world;
    // Has the size where the comment line belongs.
    world.memory.addFile("slika.pgm", "P2\r\n3 1\r\n255\r\n200 100\r\n");
    const ConversionRequest request = World::request(ImageKind::Grey, "slika.pgm", "izhod.pgm");
    EXPECT_EQ(world.run.prepare(request), ConversionOutcome::HeaderFault);
    // The user adds the comment line and names the same file again.
    world.memory.find("slika.pgm")->bytes = kGreyExample;
    ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
    // Leaving at the output-name prompt and naming the file once more starts at its first line.
    world.run.abandon();
    ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
    // So does a new attempt after the output could not be created.
    world.memory.addFile("zasedeno.pgm");
    // The input was prepared with izhod.pgm as the output, which does not exist, yet the outcome
    // is OutputExists. So the output name comes from the request given to complete, not from the
    // one given to prepare.
    EXPECT_EQ(world.run.complete(World::request(ImageKind::Grey, "slika.pgm", "zasedeno.pgm")),
              ConversionOutcome::OutputExists);
    ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
    ASSERT_EQ(world.run.complete(request), ConversionOutcome::Converted);
    EXPECT_EQ(escape(world.file("izhod.pgm")), escape(kGreyExampleOutput));
    EXPECT_EQ(world.file("zasedeno.pgm"), "");
}

TEST(FileConversion, EachConversionUsesOnlyItsOwnRequest) {
    // One pixel: its levels come from the rule alone, whatever was diffused before.
    World world;
    // One world serves the whole table, so the same run object goes through all the cases and
    // anything it carried over could show.
    world.memory.addFile("pika.ppm", "P3\r\n#\r\n1 1\r\n255\r\n0 100 200\r\n");
    world.memory.addFile("pika.pgm", "P2\r\n#\r\n1 1\r\n255\r\n200\r\n");
    struct Case {
        ImageKind kind;
        Palette palette;
        Grain grain;
        const char* samples;
    };
    // Each colour case expects other samples than the case before it, so repeating the previous
    // request would be noticed. For example, 0 100 200 becomes 0 255 255 with Palette5 and
    // MoreGrainy, but 0 0 0 with the same palette and LessGrainy.
    const Case cases[] = {
        {ImageKind::Colour, Palette::Palette5, Grain::MoreGrainy,
         "           0         255         255"},
        {ImageKind::Colour, Palette::Palette8, Grain::MoreGrainy,
         "           0           0         255"},
        {ImageKind::Colour, Palette::Palette5, Grain::LessGrainy,
         "           0           0           0"},
        {ImageKind::Colour, Palette::Palette27, Grain::LessGrainy,
         "           0         127         255"},
        {ImageKind::Colour, Palette::Palette64, Grain::MoreGrainy,
         "           0          96         255"},
        {ImageKind::Colour, Palette::Palette2, Grain::MoreGrainy,
         "           0           0           0"},
        // A grey image after colour ones: the palette and grain left in the request count for
        // nothing.
        {ImageKind::Grey, Palette::Palette64, Grain::LessGrainy, "         255"},
        {ImageKind::Grey, Palette::Palette2, Grain::MoreGrainy, "         255"},
    };
    // Numbers the outputs izhod1, izhod2 and so on, since a name used by an earlier case would be
    // refused as existing.
    int n = 0;
    for (const Case& c : cases) {
        const bool colour = c.kind == ImageKind::Colour;
        const std::string output = "izhod" + std::to_string(++n);
        const ConversionRequest request = World::request(c.kind, colour ? "pika.ppm" : "pika.pgm",
                                                         output.c_str(), c.palette, c.grain);
        ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady) << output;
        ASSERT_EQ(world.run.complete(request), ConversionOutcome::Converted) << output;
        const std::string expected = std::string(colour ? "P3" : "P2") +
                                     "\r\n# Created by Zarn Converter\r\n     1    1\r\n255\r\n" +
                                     c.samples + "\r\n";
        EXPECT_EQ(escape(world.file(output.c_str())), escape(expected)) << output;
    }
}

TEST(FileConversion, WritesTheSamplesThatWereRead) {
    struct Case {
        const char* name;
        const char* input;
        const char* samples;
    };
    // Both headers announce 2 * 2 pixels of three samples, 12 in all. The output repeats that size
    // but holds only the samples found: with none, a record of a single blank; with four, one
    // record of 4 * 12 = 48 characters.
    const Case cases[] = {
        {"no samples", "P3\r\n#\r\n2 2\r\n255\r\n", " "},
        // Fewer samples than the header announces, and N not a multiple of three.
        {"four of twelve", "P3\r\n#\r\n2 2\r\n255\r\n255 255 255 0\r\n",
         "         255         255         255           0"},
    };
    for (const Case& c : cases) {
        World world;
        world.memory.addFile("in.ppm", c.input);
        // With this palette the samples 255 and 0 come out unchanged, which leaves count and
        // layout as the things compared.
        const ConversionRequest request =
            World::request(ImageKind::Colour, "in.ppm", "out.ppm", Palette::Palette8);
        ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady) << c.name;
        ASSERT_EQ(world.run.complete(request), ConversionOutcome::Converted) << c.name;
        const std::string expected =
            std::string("P3\r\n# Created by Zarn Converter\r\n     2    2\r\n255\r\n") + c.samples +
            "\r\n";
        EXPECT_EQ(escape(world.file("out.ppm")), escape(expected)) << c.name;
    }
}

TEST(FileConversion, FaultsEndTheProgramNamingTheirFile) {
    // A header value that cannot be read: the input is still open and is closed by the end.
    {
        World world;
        world.memory.addFile("slika.ppm", "P3\r\n# x\r\nabc 480\r\n255\r\n");
        // Text where a number belongs ends the program, unlike a number that is read but not
        // allowed, such as a width of -3, which prepare returns as HeaderFault.
        EXPECT_EQ(world.endsProgram(
                      [&] { world.run.prepare(World::request(ImageKind::Colour, "slika.ppm")); }),
                  1);
        EXPECT_EQ(escape(world.memory.standardError()),
                  escape("\r\nrun-time error F6101: READ(slika.ppm)\r\n- invalid INTEGER\r\n"));
        EXPECT_EQ(world.memory.openHandles(), 0u);
    }
    // An unreadable sample: nothing is created.
    {
        World world;
        // The header is good, so prepare succeeds and the fault comes up in complete. 40000 is
        // above 32767, the largest 16-bit integer.
        world.memory.addFile("slika.pgm", "P2\r\n#\r\n2 1\r\n255\r\n1 40000\r\n");
        const ConversionRequest request = World::request(ImageKind::Grey, "slika.pgm", "izhod.pgm");
        ASSERT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
        EXPECT_EQ(world.endsProgram([&] { world.run.complete(request); }), 1);
        EXPECT_EQ(escape(world.memory.standardError()),
                  escape("\r\nrun-time error F6100: READ(slika.pgm)\r\n"
                         "- INTEGER overflow on input\r\n"));
        // Holds because complete reads the samples before it creates the output; creating the file
        // first would leave an empty one behind.
        EXPECT_FALSE(world.memory.exists("izhod.pgm"));
        EXPECT_EQ(world.memory.openHandles(), 0u);
    }
}

TEST(FileConversion, AFullDeviceEndsTheProgramAndTheOutputKeepsItsBlocks) {
    // 600 grey samples make an output of 51 + 12 * 600 + 2 * 100 = 7,451 bytes.
    std::string input = "P2\r\n#\r\n30 20\r\n255\r\n";
    // One sample to a record in the input, while the output packs six, so the two files differ in
    // length and layout.
    for (int k = 0; k < 600; ++k) input += k % 2 == 0 ? "255\r\n" : "0\r\n";
    // Used with and without a space limit. The outcome of complete is not looked at: on a full
    // device the call does not return, and otherwise the size and content of the file are checked.
    const auto convert = [&](World& world) {
        world.memory.addFile("in.pgm", input);
        const ConversionRequest request = World::request(ImageKind::Grey, "in.pgm", "out.pgm");
        EXPECT_EQ(world.run.prepare(request), ConversionOutcome::InputReady);
        world.run.complete(request);
    };
    // The output of an unlimited run, against which the cut-off files are compared.
    std::string full;
    {
        World world;
        convert(world);
        full = world.file("out.pgm");
        // The 51 bytes before the samples are 4 for the magic, 29 for the comment, 13 for the size
        // and 5 for the maximum, line ends included.
        ASSERT_EQ(full.size(), 7451u);
    }
    struct Case {
        // Bytes the output may hold. At 3000 a write during the samples fails; at 7168 only the
        // last 7451 - 7168 = 283 bytes find no room, and they are still buffered when the file is
        // closed.
        std::size_t space;
        // The statement the message must name, which shows at which point the fault was raised.
        const char* statement;
    };
    // The device fills in the middle of the samples, or only for the last buffer, which the
    // close writes.
    const Case cases[] = {{3000, "WRITE"}, {7168, "CLOSE"}};
    for (const Case& c : cases) {
        World world;
        // Set before convert runs, because the limit is taken when out.pgm is created. The input
        // is added straight to the memory platform and is not limited.
        world.device.spaceForNewFiles = c.space;
        EXPECT_EQ(world.endsProgram([&] { convert(world); }), 1) << c.statement;
        EXPECT_EQ(escape(world.memory.standardError()),
                  escape(std::string("\r\nrun-time error F6422: ") + c.statement +
                         "(out.pgm)\r\n- no space left on device\r\n"));
        // The partial output is kept, not deleted, and is an exact prefix of the full one:
        // whatever fitted was written in order up to the last free byte.
        EXPECT_EQ(world.file("out.pgm"), full.substr(0, c.space)) << c.statement;
        EXPECT_EQ(world.file("in.pgm"), input);
        // Holds for the CLOSE case as well: a close that fails must still give up its handle.
        EXPECT_EQ(world.memory.openHandles(), 0u) << c.statement;
    }
}

}  // namespace
}  // namespace zarn
