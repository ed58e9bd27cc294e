// zarn-convert on one image at a time: the formats it reads and writes, every palette,
// zarn's size limits, byte-exact plain text, and every way a conversion can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;
using namespace std::string_literals;

// What must hold of an output's colours.
struct ColourRule {
    // Colours are written as 0xRRGGBB. A std::set keeps them sorted, which std::includes needs
    // when the test asks for a subset.
    std::set<std::uint32_t> palette;
    bool exact = false;  // every colour of the palette turns up, not only some
};

// A row is one input, one command line and what must be true of the single output. The test puts
// the command together as the options, then input, then output.
struct FormatCase {
    const char* name;
    std::function<void(const ConvertWorld&)> makeInput;  // writes "in.<ext>"
    // This must be the name that makeInput writes, since it is both passed to the command and
    // expected in the folder listing afterwards.
    const char* input;
    std::vector<std::string> options;
    const char* output;
    // The size is spelled out and not taken from the input, because rows over zarn's limit come
    // out smaller.
    int width;
    int height;
    ColourRule colours;
};

// The alpha is a ramp across the width: band 0 of xyz is the x coordinate, so at 100 pixels wide
// it runs from 0 to 99 * 600 = 59,400. From a width of 111 on it would pass 65,535 and be clipped
// by the cast.
VImage withAlpha16(VImage image) {
    const VImage alpha =
        (VImage::xyz(image.width(), image.height())[0] * 600).cast(VIPS_FORMAT_USHORT);
    // Multiplying by 257 stretches 8 bits exactly over 16, as 255 * 257 is 65,535. The
    // interpretation is set at the end because the arithmetic does not turn an 8-bit image's tag
    // into a 16-bit one.
    return (image.cast(VIPS_FORMAT_USHORT) * 257)
        .bandjoin(alpha)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

// An alpha of 255 throughout changes nothing that can be seen, but the image now has an alpha band
// and is handled as a transparent one, with the memory that costs.
VImage withOpaqueAlpha(VImage image) {
    return image.bandjoin_const({255});
}

// The test wants an empty standard error, so the three rows whose image is scaled pass -q to
// silence the note. The larger palettes, 27 and 64, are not exact, as a picture need not use each
// of their colours. The sizes after scaling fall just under the limits: 1210 x 907 is 1,097,470
// pixels and 6933 x 158 is 1,095,414, both below 1,098,680.
const FormatCase kFormats[] = {
    {"colour PNG to 8 colours",
     [](auto& w) { w.save(photo(120, 90), "in.png"); },
     "in.png",
     {},
     "out.png",
     120,
     90,
     {kEight, true}},
    {"16-bit PNG with alpha to 27 colours",
     [](auto& w) { w.save(withAlpha16(photo(100, 80)), "in.png"); },
     "in.png",
     {"-p", "27"},
     "out.png",
     100,
     80,
     {kTwentySeven, false}},
    {"grey PNG to black and white",
     [](auto& w) { w.save(photo(90, 70, 1), "in.png"); },
     "in.png",
     {"--palette", "bw"},
     "out.png",
     90,
     70,
     {kBlackWhite, true}},
    {"colour JPEG made grey for bw",
     [](auto& w) { w.save(photo(90, 70), "in.jpg"); },
     "in.jpg",
     {"-p", "bw"},
     "out.png",
     90,
     70,
     {kBlackWhite, true}},
    {"JPEG to 64 colours",
     [](auto& w) { w.save(photo(100, 75), "in.jpg"); },
     "in.jpg",
     {"-p", "64"},
     "out.png",
     100,
     75,
     {kSixtyFour, false}},
    {"GIF to 5 colours, grainier",
     [](auto& w) { w.save(photo(100, 75), "in.gif"); },
     "in.gif",
     {"-p", "5-grainy"},
     "out.png",
     100,
     75,
     {kFive, true}},
    {"palette PNG to 2 colours",
     [](auto& w) {
         // The file is saved through libvips directly in order to pass the palette option, which
         // makes a PNG of indexed colours.
         photo(100, 75).pngsave((w / "in.png").c_str(), VImage::option()->set("palette", true));
     },
     "in.png",
     {"-p", "2"},
     "out.png",
     100,
     75,
     {kBlackWhite, true}},
    {"TIFF to 5 colours, smoother, as GIF",
     [](auto& w) { w.save(photo(100, 75), "in.tif"); },
     "in.tif",
     {"-p", "5-smooth"},
     "out.gif",
     100,
     75,
     {kFive, true}},
    {"32-bit floating-point TIFF, linear light, to 8 colours",
     [](auto& w) {
         // Dividing by 255 brings the samples to 0..1, the range scRGB uses. The copy changes only
         // the tag, not the values, so the same numbers are now read as linear light.
         w.save((photo(64, 48) / 255.0)
                    .cast(VIPS_FORMAT_FLOAT)
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_scRGB)),
                "in.tif");
     },
     "in.tif",
     {},
     "out.png",
     64,
     48,
     {kEight, true}},
    {"BMP to 8 colours",
     [](auto& w) {
         // libvips has no BMP writer of its own, so the file is written through its ImageMagick
         // support, with the format named explicitly.
         photo(64, 48).magicksave((w / "in.bmp").c_str(), VImage::option()->set("format", "bmp"));
     },
     "in.bmp",
     {},
     "out.png",
     64,
     48,
     {kEight, true}},
    {"WebP to 8 colours",
     [](auto& w) { w.save(photo(64, 48), "in.webp"); },
     "in.webp",
     {},
     "out.png",
     64,
     48,
     {kEight, true}},
    {"binary PPM to 8 colours",
     [](auto& w) { w.save(photo(64, 48), "in.ppm"); },
     "in.ppm",
     {},
     "out.png",
     64,
     48,
     {kEight, true}},
    // zarn counts pixels: 2000 x 1500 is over 1,098,680 of them and is scaled to fit, keeping
    // its shape, while a panorama of a million pixels keeps its size.
    {"camera-sized PNG scaled down",
     [](auto& w) { w.save(photo(2000, 1500), "in.png"); },
     "in.png",
     {"-q"},
     "out.png",
     1210,
     907,
     {kEight, true}},
    {"wide panorama within the limit",
     [](auto& w) { w.save(photo(2000, 500), "in.png"); },
     "in.png",
     {},
     "out.png",
     2000,
     500,
     {kEight, true}},
    // zarn's header holds sides of up to 32,767 pixels.
    {"a side of 32,767 pixels",
     [](auto& w) { w.save(photo(32767, 1), "in.png"); },
     "in.png",
     {"-p", "64"},
     "out.png",
     32767,
     1,
     {kSixtyFour, false}},
    {"a height of 32,767 pixels",
     [](auto& w) { w.save(photo(2, 32767, 1), "in.png"); },
     "in.png",
     {"-p", "bw"},
     "out.png",
     2,
     32767,
     {kBlackWhite, true}},
    // Transparency makes libvips's scaling take more memory: more than the default budget
    // here, within a raised one.
    {"transparent TIFF beyond the default decode budget, with --max-memory",
     [](auto& w) { w.save(withOpaqueAlpha(photo(7000, 160)), "in.tif"); },
     "in.tif",
     {"-q", "--max-memory", "200"},
     "out.png",
     6933,
     158,
     {kEight, true}},
    {"grey over the grey limit",
     [](auto& w) { w.save(photo(2400, 1800, 1), "in.png"); },
     "in.png",
     {"-q", "-p", "bw"},
     "out.png",
     2100,
     1575,
     {kBlackWhite, true}},
};

// Rows run in separate worlds, and SCOPED_TRACE names the row in a failure message, which would
// otherwise point at the same line for each.
TEST(ConvertFormats, EachInputBecomesAnOutputOfItsSizeInThePalettesColours) {
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.name);
        const ConvertWorld world;
        format.makeInput(world);
        std::vector<std::string> arguments = format.options;
        arguments.insert(arguments.end(), {format.input, format.output});
        const ProcessResult result = world.run(arguments);
        // ASSERT, because with no output to open, new_from_file below would throw and hide the
        // message on standard error.
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");

        const VImage output = VImage::new_from_file((world / format.output).c_str());
        EXPECT_EQ(output.width(), format.width);
        EXPECT_EQ(output.height(), format.height);
        const std::set<std::uint32_t> colours = coloursOf(world / format.output);
        if (format.colours.exact) {
            // Equality works both ways: no colour outside the palette, and none of its colours
            // absent.
            EXPECT_EQ(colours, format.colours.palette);
        } else {
            // Here the output may leave colours out but not add any. The count that follows keeps
            // this from being met by too poor a result, such as one reduced to 8 colours when 27
            // were asked for.
            EXPECT_TRUE(std::includes(format.colours.palette.begin(), format.colours.palette.end(),
                                      colours.begin(), colours.end()));
            EXPECT_GT(colours.size(), 8U) << "a photograph uses more than a few of them";
        }
        // The comparison is by position and works because the inputs, named in.*, sort before the
        // outputs, named out.*. It also shows that no helper file stays beside them.
        EXPECT_EQ(entriesOf(world.files.path()),
                  (std::vector<std::string>{format.input, format.output}));
        EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
    }
}

// The prepared input of an 8-bit image within the limit is its own pixels, so what zarn
// writes for them, asked by hand, is what every output must hold: its bytes in plain text,
// its very colours in PNG and GIF.
std::string plainText(const VImage& image) {
    // The number of bands alone decides the kind: one gives P2, grey, and anything else P3, so a
    // colour image must come with exactly three.
    const bool grey = image.bands() == 1;
    std::string text = std::string(grey ? "P2" : "P3") + "\n# by hand\n" +
                       std::to_string(image.width()) + " " + std::to_string(image.height()) +
                       "\n255\n";
    // to_string promotes the sample to int and writes its number; appended as it is, an unsigned
    // char would be added as a single raw byte. With one sample to a line, a 3 x 2 colour image
    // gives 18 lines.
    for (const unsigned char sample : samplesOf(image)) text += std::to_string(sample) + "\n";
    return text;
}

// A row ties a palette name of zarn-convert to the answers that choose the same reduction in
// zarn's own menu. If the two disagree, the byte comparison fails for each size.
struct ExactCase {
    const char* palette;
    const char* answers;  // zarn's menu answers for it
    // It sets how many bands the test picture has, which of the two largest sizes is used, and how
    // many bands of the PNG and GIF are compared.
    int bands;
    // The extensions vary on purpose within what the palette permits: .PPM in capitals, .pnm for
    // colour, and .pgm for grey.
    const char* plainOutput;
};

const ExactCase kExact[] = {
    {"2", "1\n1\n", 3, "out.PPM"},
    {"5-grainy", "1\n2\n1\n", 3, "out.pnm"},
    {"5-smooth", "1\n2\n2\n", 3, "out.pnm"},
    {"8", "1\n3\n", 3, "out.ppm"},
    {"27", "1\n4\n", 3, "out.ppm"},
    {"64", "1\n5\n", 3, "out.ppm"},
    {"bw", "2\n", 1, "out.pgm"},
};

// Small, odd (the diffusion's shares run around the row ends) and as large as zarn takes.
struct Size {
    int width;
    int height;
};
// The entry of zeros stands for the largest size, which differs between colour and grey and is
// filled in by the test.
const Size kSizes[] = {{3, 2}, {333, 217}, {0, 0}};

// Each palette and size is done twice, once by zarn itself on a text file written by plainText and
// once by zarn-convert on a PNG of the same pixels. The first result is the reference for the
// others.
TEST(ConvertExactness, PlainTextIsZarnsOwnBytesAndPngAndGifItsPixels) {
    for (const ExactCase& exact : kExact) {
        for (Size size : kSizes) {
            // 1210 x 908 is exactly 1,098,680 pixels, the colour limit, and 2100 x 1575 is the
            // grey one, so neither is scaled. The loop holds a copy of the size, so the zeros in
            // kSizes remain for the next palette.
            if (size.width == 0) size = exact.bands == 3 ? Size{1210, 908} : Size{2100, 1575};
            SCOPED_TRACE(std::string(exact.palette) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const ConvertWorld world;
            const VImage image = photo(size.width, size.height, exact.bands);
            world.save(image, "in.png");
            // The name is the same for grey and colour; the P2 or P3 that plainText writes at the
            // start tells them apart.
            world.files.write("by-hand.ppm", plainText(image));
            RunOptions zarn;
            zarn.arguments = {"by-hand.ppm", "reference.ppm"};
            zarn.workingDirectory = world.files.path().string();
            // Standard input plays the user at zarn's menus: first the answers that pick the
            // palette, then an ending that is the same for each row. A change to zarn's menus has
            // to be followed here.
            ASSERT_EQ(
                runPiped(ZARN_BINARY, std::string(exact.answers) + ",\n,\nne\n", zarn).exitCode, 0);
            const std::string reference = world.files.read("reference.ppm");
            ASSERT_NE(reference, "<none>");

            ProcessResult result = world.run({"-p", exact.palette, "in.png", exact.plainOutput});
            ASSERT_EQ(result.exitCode, 0) << escape(result.err);
            EXPECT_TRUE(world.files.read(exact.plainOutput) == reference) << "not zarn's bytes";

            // The reference is decoded by the same library as the outputs, so only pixel values
            // are compared and not how each format stores them.
            const std::vector<unsigned char> pixels =
                samplesOf(VImage::new_from_file((world / "reference.ppm").c_str()));
            for (const char* output : {"out.png", "out.gif"}) {
                result = world.run({"-p", exact.palette, "in.png", output});
                ASSERT_EQ(result.exitCode, 0) << escape(result.err);
                VImage reduced = VImage::new_from_file((world / output).c_str());
                // A GIF may be loaded with an alpha band, which the reference does not have.
                if (reduced.has_alpha()) reduced = reduced.flatten();
                // Brings the output to the reference's number of bands. For bw that is the first
                // band alone, which is enough where a grey picture is loaded as three equal ones;
                // for colour it is the first three.
                reduced = reduced.extract_band(0, VImage::option()->set("n", exact.bands));
                EXPECT_TRUE(samplesOf(reduced) == pixels) << output << " holds other colours";
            }
        }
    }
}

// The inputs hold a colour beneath complete transparency, so a conversion that merely dropped the
// alpha would show dark green or dark grey in place of the background. Each expected set is exact,
// and for a plain background in the palette it has a single colour.
TEST(ConvertTransparency, IsFlattenedOntoTheBackground) {
    struct Case {
        std::vector<std::string> options;
        std::set<std::uint32_t> colours;
        // Rows that give only options and colours get this one; the two bw rows name a grey input
        // instead.
        const char* input = "clear.png";
    };
    // bw flattens grey transparency onto the background's grey: red's is a mid grey, whose
    // dither is black and white, where its red alone would be white.
    const std::set<std::uint32_t> kMidGrey = {0x000000, 0xFFFFFF};
    // The first row has no options and so fixes the default background as white. The hexadecimal
    // digits are given in both capitals and small letters.
    const Case cases[] = {
        {{}, {0xFFFFFF}},
        {{"--background", "black"}, {0x000000}},
        {{"--background", "#FF0000"}, {0xFF0000}},
        {{"--background", "#ff00ff", "-p", "5-grainy"}, {0xFF00FF}},
        {{"--background", "#FF0000", "-p", "bw"}, kMidGrey, "clear-grey.png"},
        {{"--background", "#FF0000", "-p", "bw"}, kMidGrey, "clear-grey.pam"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input);
        // All three inputs are written for each row although a row reads just one, which keeps the
        // rows down to a name. The images start as zeros in every band, and linear adds the colour
        // while leaving the alpha at 0.
        const ConvertWorld world;
        // Dark green, and wholly transparent; a dark grey, the same.
        world.save(VImage::black(40, 30, VImage::option()->set("bands", 4))
                       .linear({1, 1, 1, 1}, {0, 90, 0, 0})
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                   "clear.png");
        world.save(VImage::black(40, 30, VImage::option()->set("bands", 2))
                       .linear({1, 1}, {90, 0})
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
                   "clear-grey.png");
        std::string pam = "P7\nWIDTH 40\nHEIGHT 30\nDEPTH 2\nMAXVAL 255\nENDHDR\n";
        // The s suffix matters: the pixel is 0x5A, which is 90, followed by a zero byte for the
        // alpha. As an ordinary literal it would end at that zero, and the 1200 pixels would bring
        // 1200 bytes where the header promises 2400.
        for (int i = 0; i < 40 * 30; ++i) pam += "\x5A\x00"s;
        world.files.write("clear-grey.pam", pam);
        std::vector<std::string> arguments = test.options;
        arguments.insert(arguments.end(), {test.input, "out.png"});
        const ProcessResult result = world.run(arguments);
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_EQ(coloursOf(world / "out.png"), test.colours)
            << ::testing::PrintToString(arguments);
    }
}

// The same command is run twice in one world, without and then with --force, so the second run
// meets the file that the first had to leave alone.
TEST(ConvertForce, AnExistingOutputIsKeptUnlessForced) {
    const ConvertWorld world;
    world.save(photo(60, 40), "in.png");
    // Since this is not an image, the width read after the forced run can only come from a new
    // file.
    world.files.write("out.png", "precious");

    ProcessResult result = world.run({"in.png", "out.png"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zarn-convert: out.png: already exists (use --force to replace it)\n");
    EXPECT_EQ(world.files.read("out.png"), "precious");

    result = world.run({"--force", "in.png", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << escape(result.err);
    EXPECT_EQ(VImage::new_from_file((world / "out.png").c_str()).width(), 60);
    // Checked after the replacement, so neither a backup nor a half-written file under another
    // name may remain beside the output.
    EXPECT_EQ(entriesOf(world.files.path()), (std::vector<std::string>{"in.png", "out.png"}));
    EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
}

// A row describes a run that must fail. It differs from a format row in that the whole message is
// given, and the test adds that nothing is printed on standard output and no file appears.
struct ErrorCase {
    const char* name;
    // Left empty where the command line alone is at fault: names such as a.png then refer to no
    // file, which shows that the options are judged before the inputs are opened.
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string expected;  // the whole of standard error, a regular expression
    // In this table, 2 goes with a wrong command line, and those messages end in kHint; 1 goes
    // with an input or output that cannot be used, without the hint.
    int exitCode;
};

// Used by the rows that refuse an output name, so that the input is a good one and cannot be the
// cause of the error.
const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(60, 40), "in.png"); };
// This is part of a regular expression, hence the escaped dot. It has to be defined before
// kErrors, which joins it to its messages while the table is being initialised.
const std::string kHint = "Try 'zarn-convert --help' for more information\\.\n";

// Many rows sit one step past a limit: a side of 32,768 where 32,767 is taken, 1048577 MiB after
// 1048576, and 4294967296 jobs, one more than 32 bits hold. In "1\0336" the octal escape ends
// after three digits, so the value is 1, the escape character and 6; the message must show it in
// shell quoting and not send the raw byte to a terminal.
const ErrorCase kErrors[] = {
    {"missing input", {}, {"gone.png", "out.png"}, "zarn-convert: gone\\.png: no such file\n", 1},
    {"empty input",
     [](auto& w) { w.files.write("empty.png", ""); },
     {"empty.png", "out.png"},
     "zarn-convert: empty\\.png: empty file\n",
     1},
    {"truncated PNG",
     [](auto& w) {
         w.save(photo(200, 150), "whole.png");
         // The first 4000 bytes keep the PNG signature and header, so the file is recognised as a
         // PNG and fails only when its pixels are decoded.
         w.files.write("cut.png", w.files.read("whole.png").substr(0, 4000));
         fs::remove(w / "whole.png");
     },
     {"cut.png", "out.png"},
     "zarn-convert: cut\\.png: corrupt or truncated image\n",
     1},
    {"damaged PNG header",
     [](auto& w) { w.files.write("bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"); },
     {"bad.png", "out.png"},
     "zarn-convert: bad\\.png: corrupt or truncated image\n",
     1},
    {"unknown format",
     [](auto& w) { w.files.write("notes.png", "just some words\n"); },
     {"notes.png", "out.png"},
     "zarn-convert: notes\\.png: not an image format zarn-convert can read\n",
     1},
    {"a format only other loaders read",
     [](auto& w) { w.files.write("x.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"); },
     {"x.svg", "out.png"},
     "zarn-convert: x\\.svg: not an image format zarn-convert can read\n",
     1},
    {"a side over 32,767 pixels",
     [](auto& w) { w.save(photo(32768, 1), "wide.png"); },
     {"wide.png", "out.png"},
     "zarn-convert: wide\\.png: 32768 x 1 pixels: a side over 32,767 pixels must be scaled down "
     "for zarn, and scaling this PNG would take 161 MiB of memory, more than the 128 MiB "
     "zarn-convert allows itself \\(--max-memory\\)\n",
     1},
    {"a side over 32,767 pixels with --no-scale",
     [](auto& w) { w.save(photo(1, 32768), "tall.png"); },
     {"--no-scale", "tall.png", "out.png"},
     "zarn-convert: tall\\.png: the image is 1 x 32768 pixels, taller than the 32,767 pixels zarn "
     "takes; leave out --no-scale to scale it down\n",
     1},
    {"transparent TIFF beyond the default decode budget",
     [](auto& w) { w.save(withOpaqueAlpha(photo(7000, 160)), "in.tif"); },
     {"in.tif", "out.png"},
     "zarn-convert: in\\.tif: decoding this 7000 x 160 TIFF would take 147 MiB of memory, more "
     "than the 128 MiB zarn-convert allows itself \\(--max-memory\\)\n",
     1},
    {"a sample format libvips does not read",
     [](auto& w) { w.save(photo(8, 6).cast(VIPS_FORMAT_DOUBLE), "double.tif"); },
     {"double.tif", "out.png"},
     "zarn-convert: double\\.tif: unsupported TIFF: 64-bit floating-point samples, which "
     "libvips does not read\n",
     1},
    {"too large with --no-scale",
     [](auto& w) { w.save(photo(1300, 900), "big.png"); },
     {"--no-scale", "big.png", "out.png"},
     "zarn-convert: big\\.png: the image is 1300 x 900 pixels, more than zarn's limit of "
     "1,098,680 pixels for colour images \\(1210 x 908\\); leave out --no-scale to scale it "
     "down\n",
     1},
    {"--full-size with --no-scale",
     {},
     {"--full-size", "--no-scale", "a.png", "b.png"},
     "zarn-convert: --full-size reduces a large image and --no-scale refuses it; choose one\n" +
         kHint,
     2},
    {"--full-size with --sheet",
     {},
     {"--full-size", "--sheet", "sheet.png", "a.png"},
     "zarn-convert: --sheet shows the image as zarn takes it; leave out --full-size\n" + kHint,
     2},
    {"a full-size image wider than zarn's header holds, as plain text",
     [](auto& w) { w.save(photo(33000, 2), "wide.png"); },
     {"--full-size", "wide.png", "out.ppm"},
     "zarn-convert: out\\.ppm: the image is 33000 x 2 pixels, and zarn's plain-text header "
     "holds at most 32767 a side; name the output \\.png or \\.gif\n",
     1},
    {"a full-size image wider than a GIF holds",
     [](auto& w) { w.save(photo(66000, 2), "wide.png"); },
     {"--full-size", "wide.png", "out.gif"},
     "zarn-convert: out\\.gif: the image is 66000 x 2 pixels, and a GIF holds at most 65535 a "
     "side; name the output \\.png\n",
     1},
    {"lossy output",
     kPhoto,
     {"in.png", "out.jpg"},
     "zarn-convert: out\\.jpg: \\.jpg is a lossy format and would undo the colour reduction; "
     "use \\.png, \\.gif or \\.ppm/\\.pgm\n",
     1},
    {"unknown output extension",
     kPhoto,
     {"in.png", "out.xyz"},
     "zarn-convert: out\\.xyz: unknown extension \\.xyz; name the output \\.png, \\.gif, "
     "\\.ppm, \\.pgm or \\.pnm\n",
     1},
    {".pgm for a colour palette",
     kPhoto,
     {"in.png", "out.pgm"},
     "zarn-convert: out\\.pgm: a \\.pgm file holds grey; name the output \\.ppm or \\.pnm, or "
     "use --palette bw\n",
     1},
    {".ppm for bw",
     kPhoto,
     {"-p", "bw", "in.png", "out.ppm"},
     "zarn-convert: out\\.ppm: a \\.ppm file holds colour; name the bw output \\.pgm or "
     "\\.pnm\n",
     1},
    {"no arguments", {}, {}, "zarn-convert: an input and an output file are needed\n" + kHint, 2},
    {"three files",
     {},
     {"a.png", "b.png", "c.png"},
     "zarn-convert: too many files; for several inputs, name a directory with -o\n" + kHint,
     2},
    {"unknown option",
     {},
     {"--colours", "a.png", "b.png"},
     "zarn-convert: unknown option --colours\n" + kHint,
     2},
    {"unknown palette",
     {},
     {"-p", "16", "a.png", "b.png"},
     "zarn-convert: unknown palette '16' \\(choose 2, 5-grainy, 5-smooth, 8, 27, 64, bw or "
     "all\\)\n" +
         kHint,
     2},
    {"bad background",
     {},
     {"--background", "#12345", "a.png", "b.png"},
     "zarn-convert: unknown background '#12345' \\(choose white, black or #rrggbb\\)\n" + kHint,
     2},
    // A refused number says which are taken, at both ends.
    {"no memory",
     {},
     {"--max-memory", "0", "a.png", "b.png"},
     "zarn-convert: --max-memory needs a whole number of MiB from 1 to 1048576 \\(1 TiB\\), "
     "not '0'\n" +
         kHint,
     2},
    {"memory past a tebibyte",
     {},
     {"--max-memory", "1048577", "a.png", "b.png"},
     "zarn-convert: --max-memory needs a whole number of MiB from 1 to 1048576 \\(1 TiB\\), "
     "not '1048577'\n" +
         kHint,
     2},
    {"memory with an escape in it",
     {},
     {"--max-memory", "1\0336", "a.png", "b.png"},
     "zarn-convert: --max-memory needs a whole number of MiB from 1 to 1048576 \\(1 TiB\\), "
     "not '1'\\$'\\\\033''6'\n" +
         kHint,
     2},
    {"no jobs",
     {},
     {"-j", "0", "-o", ".", "a.png"},
     "zarn-convert: --jobs needs a whole number from 1 to 4294967295, not '0'\n" + kHint,
     2},
    {"jobs past an unsigned number",
     {},
     {"-j", "4294967296", "-o", ".", "a.png"},
     "zarn-convert: --jobs needs a whole number from 1 to 4294967295, not '4294967296'\n" + kHint,
     2},
    {"pixels past a signed 64-bit number",
     {},
     {"--max-pixels", "9223372036854775807", "a.png", "b.png"},
     "zarn-convert: --max-pixels needs a whole number from 1 to 9223372036854775806, such as "
     "100M or 2500000, not '9223372036854775807'\n" +
         kHint,
     2},
    {"a value missing",
     {},
     {"a.png", "b.png", "--palette"},
     "zarn-convert: option --palette needs a value\n" + kHint,
     2},
    {"--format without a directory",
     {},
     {"--format", "gif", "a.png", "b.png"},
     "zarn-convert: --format applies to batch mode \\(--output-dir\\) and standard output "
     "\\(-\\) only\n" +
         kHint,
     2},
    {"a file as the output directory",
     [](auto& w) { w.files.write("taken", "a file"); },
     {"-o", "taken", "a.png"},
     "zarn-convert: output directory 'taken' is not a directory\n" + kHint,
     2},
    {"--force with --skip-existing",
     {},
     {"-f", "--skip-existing", "-o", "out", "a.png"},
     "zarn-convert: --force and --skip-existing ask for opposite things; choose one\n" + kHint,
     2},
    {"all palettes onto standard output",
     {},
     {"-p", "all", "a.png", "-"},
     "zarn-convert: --palette all writes seven images; name an output file or directory\n" + kHint,
     2},
    {"standard input in batch mode",
     {},
     {"-o", "out", "-"},
     "zarn-convert: standard input \\(-\\) is read in single mode only, not with -o\n" + kHint,
     2},
    {"a sheet that is no PNG",
     kPhoto,
     {"--sheet", "sheet.jpg", "in.png"},
     "zarn-convert: sheet\\.jpg: a sheet is a PNG; name it \\.png\n",
     1},
    {"a sheet with an output besides",
     {},
     {"--sheet", "sheet.png", "in.png", "out.png"},
     "zarn-convert: --sheet takes one input file and no other output\n" + kHint,
     2},
    {"a format that is read but not written",
     kPhoto,
     {"in.png", "out.tif"},
     "zarn-convert: out\\.tif: \\.tif is read but not written; name the output \\.png, "
     "\\.gif, \\.ppm, \\.pgm or \\.pnm\n",
     1},
};

// MatchesRegex takes in the whole of standard error, so a second line, for instance from the image
// library, fails the row just as a wrong message does.
TEST(ConvertErrors, EachIsOneLineWithItsExitCodeAndLeavesNothingBehind) {
    for (const ErrorCase& error : kErrors) {
        SCOPED_TRACE(error.name);
        const ConvertWorld world;
        if (error.setUp) error.setUp(world);
        // Taken after setUp, so the inputs a row has made are not counted as left behind by the
        // run.
        const std::vector<std::string> before = entriesOf(world.files.path());
        const ProcessResult result = world.run(error.arguments);
        EXPECT_EQ(result.exitCode, error.exitCode);
        EXPECT_THAT(result.err, MatchesRegex(error.expected)) << escape(result.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entriesOf(world.files.path()), before) << "a stray file";
        EXPECT_TRUE(entriesOf(world.temporary.path()).empty());
    }
}

// The message is compared as a plain string here, so its dots need no escaping.
TEST(ConvertErrors, AnUnreadableInputIsNamed) {
    const ConvertWorld world;
    world.save(photo(20, 20), "secret.png");
    ::chmod((world / "secret.png").c_str(), 0);
    std::vector<std::string> command = world.commandFor({"secret.png", "out.png"});
    // Permission bits do not stop root, and tests in containers often run as root. Without the
    // change of user the file would simply be read and the test would fail.
    if (::geteuid() == 0) {
        // Root reads every file: the command runs as nobody, in folders nobody may use.
        ::chmod(world.files.path().c_str(), 0777);
        ::chmod(world.temporary.path().c_str(), 0777);
        // The options go in front for setpriv, which drops the user, the group and the
        // supplementary groups and then starts /usr/bin/env. What commandFor returned follows as
        // env's arguments, just as in the ordinary case.
        command.insert(command.begin(),
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"});
    }
    RunOptions options;
    options.arguments = command;
    options.workingDirectory = world.files.path().string();
    // The choice of program must agree with the branch above: the list begins with setpriv's
    // options only when the test runs as root, and env would reject them.
    const ProcessResult result =
        runPiped(::geteuid() == 0 ? "/usr/bin/setpriv" : "/usr/bin/env", "", options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "zarn-convert: secret.png: cannot read it: permission denied\n");
    EXPECT_FALSE(world.files.exists("out.png"));
}

// A full disk, on a small file system of its own mounted in a private mount namespace: in
// zarn's plain text (zarn's own writer meeting the refusal) and in a PNG.
TEST(ConvertErrors, AFullDiskIsToldAndLeavesNothingBehind) {
    // Each case writes into the folder small, on which a file system of the given size is mounted;
    // the input stays outside it, where there is room.
    struct Case {
        const char* name;
        const char* size;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // 64 KiB is far too little for the 600 x 400 picture as text: 240,000 pixels with three
    // samples, each at least a digit and a separator, need over 1.4 million bytes.
    const Case cases[] = {
        {"plain text",
         "64k",
         {"in.png", "small/out.ppm"},
         "zarn-convert: small/out\\.ppm: cannot write it: no space left on device\n"},
        {"PNG",
         "64k",
         {"in.png", "small/out.png"},
         "zarn-convert: small/out\\.png: cannot write it: no space left on device\n"},
        // Ours the one line, not the image library's.
        {"a sheet",
         "64k",
         {"--sheet", "small/sheet.png", "in.png"},
         "zarn-convert: small/sheet\\.png: cannot write it: no space left on device\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        world.save(photo(600, 400), "in.png");
        // This is only the mount point. The mount is visible inside the private namespace alone,
        // so from the test's side the folder stays empty whatever the command writes there.
        fs::create_directory(world / "small");
        const std::string small = (world / "small").string();
        // The script reports the command's exit code as text and then lists what is left. Its own
        // status is that of the final ls, so a failed conversion still ends in 0 and a nonzero
        // status means that the setup failed, with 77 for the mount. The listing has to be made
        // here, because the file system vanishes with the namespace.
        const std::string script = std::string("mount -t tmpfs -o size=") + test.size +
                                   " tmpfs \"$1\" || exit 77\n"
                                   "small=$1; shift\n\"$@\"\necho \"exit $?\"\nls -A \"$small\"\n";
        RunOptions options;
        options.workingDirectory = world.files.path().string();
        // The -m is for unshare and asks for a new mount namespace. After the script, the second
        // "sh" becomes $0 and the folder $1; once the script has shifted, "$@" is the command with
        // its environment setting.
        options.arguments = {"-m",
                             "sh",
                             "-c",
                             script,
                             "sh",
                             small,
                             "/usr/bin/env",
                             "TMPDIR=" + world.temporary.path().string(),
                             ZARN_CONVERT_BINARY};
        options.arguments.insert(options.arguments.end(), test.arguments.begin(),
                                 test.arguments.end());
        const ProcessResult result = runPiped("/usr/bin/unshare", "", options);
        // Mounting needs rights that an ordinary user or a container may lack. The skip leaves the
        // whole test, not just this case.
        if (result.exitCode != 0) GTEST_SKIP() << "no private mounts here: " << result.err;
        EXPECT_THAT(result.err, MatchesRegex(test.expected)) << escape(result.err);
        // The text carries two results: the conversion ended with 1, and ls printed nothing after
        // it, so no partial output was left on the full disk.
        EXPECT_EQ(result.out, "exit 1\n") << "the small file system holds nothing after";
        EXPECT_EQ(entriesOf(world.files.path()), (std::vector<std::string>{"in.png", "small"}));
    }
}

// Both options are answered without an input or output file being named, and both print to
// standard output with exit code 0, so help can be piped into a pager.
TEST(ConvertCommandLine, HelpAndVersion) {
    const ConvertWorld world;
    ProcessResult result = world.run({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version is a string literal supplied as a macro by the build and joined to its
    // neighbours by the compiler, so the test needs no change at a release.
    EXPECT_EQ(result.out, "zarn-convert " ZARN_PROJECT_VERSION "\n");
    result = world.run({"-h"});
    EXPECT_EQ(result.exitCode, 0);
    // Only the beginning and one option line are fixed, which leaves the rest of the help text
    // free to change.
    EXPECT_THAT(result.out, ::testing::StartsWith("Usage: zarn-convert [OPTIONS] INPUT OUTPUT\n"));
    EXPECT_THAT(result.out, ::testing::HasSubstr("  -p, --palette NAME"));
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace zarn::testing
