// The decoders at their exact bounds, each taken at the bound and refused one step past
// it: the memory budget against a JPEG's file and a GIF's frames, a file's last byte (a
// JPEG's end marker, a TIFF's last strip, a raw bitmap's padded rows, a plain netpbm's last
// digit), a TIFF's pages, the size libvips's loader finds against the size judged, and
// colour profiles: alpha kept through one, and one within a level of sRGB changing nothing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "convert/ImageLibrary.h"
#include "convert/decode/Colour.h"
#include "convert/vips/VipsModule.h"
#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

const std::string kDamaged = "corrupt or truncated image";

struct BoundCase {
    const char* name;
    std::function<void(const ConvertWorld&)> makeInput;  // in.img
    std::vector<std::string> options;                    // before in.img out.png
    std::string refusal;  // a part of a refused input's line; empty: taken
};

// Each input converted to out.png: taken whole, or refused with its line and nothing
// written.
void expectEach(const std::vector<BoundCase>& cases) {
    for (const BoundCase& test : cases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        test.makeInput(world);
        std::vector<std::string> arguments = test.options;
        arguments.insert(arguments.end(), {"in.img", "out.png"});
        const ProcessResult result = world.run(arguments);
        if (test.refusal.empty()) {
            EXPECT_EQ(result.exitCode, 0) << escape(result.err);
            EXPECT_TRUE(world.files.exists("out.png"));
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_THAT(result.err, ::testing::StartsWith("zarn-convert: in.img: "));
            EXPECT_THAT(result.err, HasSubstr(test.refusal));
            EXPECT_FALSE(world.files.exists("out.png"));
        }
    }
}

std::function<void(const ConvertWorld&)> writes(std::string bytes) {
    return [bytes](const ConvertWorld& world) { world.files.write("in.img", bytes); };
}

// What zarn-convert writes for a file of `bytes`, as zarn's plain text.
std::string convertedBytes(const std::string& bytes, const std::vector<std::string>& options = {}) {
    const ConvertWorld world;
    world.files.write("in.img", bytes);
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"in.img", "out.pnm"});
    const ProcessResult result = world.run(arguments);
    EXPECT_EQ(result.exitCode, 0) << escape(result.err);
    return world.files.read("out.pnm");
}

std::string jpegOf(const VImage& image, const std::string& options = "") {
    const ScratchDirectory files("zarn-bounds");
    image.write_to_file((files / ("a.jpg" + options)).c_str());
    return files.read("a.jpg");
}

// libjpeg keeps the coefficients of one row of blocks of a JPEG in a single scan: a file
// far larger than the budget whose decoding holds little is taken. What is read before
// the image data is the file's own to hold, and counts whole.
TEST(DecodingBounds, AJpegIsJudgedByWhatItsDecodingHolds) {
    const auto band = [] {
        return VImage::gaussnoise(1200, 900, VImage::option()->set("sigma", 100)->set("mean", 128));
    };
    const VImage noise =
        band()
            .bandjoin({band(), band()})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::string large = jpegOf(noise, "[Q=100,subsample_mode=off]");
    ASSERT_GT(large.size(), 3U << 19);
    std::string metadata;
    for (int i = 0; i < 20; ++i)
        metadata += "\xFF\xE2"s + bigEndian(65535, 2) + std::string(65533, 'm');
    const std::string small = jpegOf(photo(80, 60));
    expectEach({
        {"a JPEG of 1.5 MiB in one scan, in a budget of 1",
         writes(large),
         {"--max-memory", "1"},
         ""},
        {"1.25 MiB of metadata before a small picture, in a budget of 1",
         writes(small.substr(0, 2) + metadata + small.substr(2)),
         {"--max-memory", "1"},
         "(--max-memory)"},
    });
}

// Photoshop's CMYK is stored inverted and marked with an Adobe marker, which an RGB JPEG
// may carry too (here saying YCbCr, as libjpeg writes it): its colours stay as they are.
TEST(DecodingBounds, AnAdobeMarkerInvertsNothingButCmyk) {
    const std::string plain = jpegOf(photo(90, 70), "[Q=95]");
    const std::string adobe = "\xFF\xEE"s + bigEndian(14, 2) + "Adobe" + bigEndian(100, 2) +
                              bigEndian(0, 2) + bigEndian(0, 2) + "\x01";
    const std::string marked = plain.substr(0, 2) + adobe + plain.substr(2);
    EXPECT_TRUE(convertedBytes(marked) == convertedBytes(plain)) << "the colours changed";
}

// A JPEG is read to its end marker, past its last row: what damage lies there refuses it.
TEST(DecodingBounds, AJpegDamagedAfterItsLastRowIsRefused) {
    const std::string jpeg = jpegOf(photo(64, 48), "[Q=90]");
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    const std::string body = jpeg.substr(0, jpeg.size() - 2);
    const std::size_t scan = jpeg.rfind("\xFF\xDA");
    const std::string scanHeader = jpeg.substr(
        scan, 2 + static_cast<std::size_t>(static_cast<unsigned char>(jpeg[scan + 2]) << 8 |
                                           static_cast<unsigned char>(jpeg[scan + 3])));
    expectEach({
        {"the whole JPEG", writes(jpeg), {}, ""},
        {"a second scan of a one-scan JPEG",
         writes(body + scanHeader + std::string(8, '\0') + "\xFF\xD9"),
         {},
         kDamaged},
        {"a comment longer than the rest of the file",
         writes(body + "\xFF\xFE\x01\x00" + "abc"),
         {},
         kDamaged},
    });
}

// A GIF's frames are read to its trailer, a kilobyte of the budget each. At --max-memory 1
// the file and its one-pixel picture leave room for 1,009 frames of 15 bytes.
TEST(DecodingBounds, AGifOfAsManyFramesAsTheBudgetAllowsIsTaken) {
    const std::string screen =
        "GIF89a" + littleEndian(1, 2) + littleEndian(1, 2) + "\x80\0\0\0\0\0\xFF\xFF\xFF"s;
    const std::string frame = "," + littleEndian(0, 4) + littleEndian(1, 2) + littleEndian(1, 2) +
                              "\0\x02\x02\x0C\x01\0"s;
    const auto frames = [&](int count) {
        std::string gif = screen;
        for (int i = 0; i < count; ++i) gif += frame;
        return writes(gif + ";");
    };
    expectEach({
        {"1,009 frames", frames(1009), {"--max-memory", "1"}, ""},
        {"1,010 frames", frames(1010), {"--max-memory", "1"}, "a GIF of more than 1,009 frames"},
    });
}

// A little-endian TIFF of one directory of `entries` (tag, type, value), then `data`.
std::string tiffWith(const std::vector<std::array<std::uint32_t, 3>>& entries,
                     const std::string& data) {
    std::string tiff =
        "II*\0\x08\0\0\0"s + littleEndian(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, type, value] : entries) {
        tiff += littleEndian(tag, 2) + littleEndian(type, 2) + littleEndian(1, 4) +
                littleEndian(value, 4);
    }
    return tiff + littleEndian(0, 4) + data;
}

// A grey TIFF of 16 x 8 pixels in one strip that the file's last byte ends.
std::string greyTiff() {
    std::string pixels;
    for (int i = 0; i < 16 * 8; ++i) pixels.push_back(static_cast<char>(i * 2));
    const std::uint32_t data = 8 + 2 + 12 * 8 + 4;
    return tiffWith({{256, 4, 16},
                     {257, 4, 8},
                     {258, 3, 8},
                     {259, 3, 1},
                     {262, 3, 1},
                     {273, 4, data},
                     {277, 3, 1},
                     {279, 4, 16 * 8}},
                    pixels);
}

TEST(DecodingBounds, ATiffIsTakenToItsLastByteAndItsThousandthPage) {
    const std::string tiff = greyTiff();
    expectEach({
        {"a strip that ends the file", writes(tiff), {}, ""},
        {"that strip a byte short", writes(tiff.substr(0, tiff.size() - 1)), {}, kDamaged},
        {"1,000 pages", writes(tiffPages(1000)), {}, ""},
        {"1,001 pages", writes(tiffPages(1001)), {}, "unsupported TIFF: more than 1,000 pages"},
    });
}

// A raw bitmap's rows are padded to whole bytes: a width that is no multiple of 8 takes a
// byte more a row, read here (9 x 2) or by libvips to be scaled (2001 x 1000).
TEST(DecodingBounds, ARawBitmapIsTakenWithItsPaddedRowsWhole) {
    const auto bitmap = [](int width, int height, std::size_t missing) {
        const std::size_t length = static_cast<std::size_t>((width + 7) / 8) * height;
        return writes("P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                      std::string(length - missing, '\x5A'));
    };
    expectEach({
        {"9 x 2, whole", bitmap(9, 2, 0), {}, ""},
        {"9 x 2, a byte short", bitmap(9, 2, 1), {}, kDamaged},
        {"2001 x 1000, whole", bitmap(2001, 1000, 0), {}, ""},
        {"2001 x 1000, a byte short", bitmap(2001, 1000, 1), {}, kDamaged},
    });
}

// A plain netpbm file may end on its last digit, with no white space after it; one
// sample fewer is a file cut short.
TEST(DecodingBounds, APlainNetpbmMayEndOnItsLastDigit) {
    struct Plain {
        const char* header;
        const char* samples;  // one-digit samples, one space apart (a bitmap's run together)
    };
    const Plain kFiles[] = {
        {"P2\n3 1\n9\n", "0 4 9"},
        {"P3\n1 1\n9\n", "9 4 0"},
        {"P1\n4 1\n", "0110"},
    };
    for (const Plain& file : kFiles) {
        SCOPED_TRACE(file.header);
        const std::string whole = std::string(file.header) + file.samples;
        const auto converted = [&](const std::string& bytes) {
            const ConvertWorld world;
            world.files.write("in.img", bytes);
            const ProcessResult result = world.run({"-p", "bw", "in.img", "out.pnm"});
            return std::pair{result.exitCode, world.files.read("out.pnm")};
        };
        const auto [code, ending] = converted(whole);
        EXPECT_EQ(code, 0);
        const auto [spaced, withNewline] = converted(whole + "\n");
        EXPECT_EQ(ending, withNewline) << "the samples were not read as they stand";
        EXPECT_EQ(converted(whole.substr(0, whole.size() - 1)).first, 1);
    }
}

// The module's libvips, started once for the test program.
bool libvipsStarted() {
    static const bool started = [] {
        char reason[512];
        return zarn_vips_start(1, reason, sizeof reason) == 0;
    }();
    return started;
}

// libvips's loader reads the file again, and the picture it finds must be no larger than
// the one judged: no more pixels, and no longer side either, for the memory it takes to
// scale grows with the width. 200 x 150 holds 30,000 pixels.
TEST(DecodingBounds, ALoaderPictureWithALongerSideThanJudgedIsRefused) {
    struct Judged {
        convert::Size size;
        bool taken;
    };
    const Judged kJudged[] = {
        {{200, 151}, true},   // more pixels judged, the same longest side
        {{174, 173}, false},  // more pixels judged, a shorter longest side
    };
    ASSERT_TRUE(libvipsStarted());
    for (const char* name : {"a.gif", "a.tif"}) {
        const ScratchDirectory files("zarn-bounds");
        photo(200, 150).write_to_file((files / name).c_str());
        const int fd = ::open((files / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const Judged& judged : kJudged) {
            SCOPED_TRACE(std::string(name) + " judged " + std::to_string(judged.size.width) +
                         " x " + std::to_string(judged.size.height));
            convert::Pixels pixels;
            const ZarnVipsRequest request = convert::libraryRequest(
                convert::ThroughLibrary(fd, judged.size),
                {convert::Palette::Eight, true, {255, 255, 255}}, pixels.samples);
            ZarnVipsResult result{};
            zarn_vips_prepare(&request, &result);
            EXPECT_EQ(result.ok, judged.taken ? 1 : 0) << result.reason;
        }
        ::close(fd);
    }
}

// An sRGB profile whose curve's exponent is `exponent` instead of 2.4, as lcms2 saves it.
std::vector<unsigned char> srgbWithExponent(double exponent) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const double parameters[] = {exponent, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[] = {curve, curve, curve};
    const cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// The picture as zarn-convert prepares it from a PNG decoded here, without libvips.
convert::Pixels preparedHere(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const convert::PreparedImage prepared = convert::prepareImageWith(
        fd, {}, [](const convert::ThroughLibrary&, const convert::Preparation&) {
            ADD_FAILURE() << "the picture went to libvips";
            return convert::PreparedImage{};
        });
    ::close(fd);
    return prepared.pixels;
}

// A profile that moves no colour by more than a level is sRGB as it is: the samples stay
// byte for byte. One that moves some by two levels is converted. (lcms2 finds an exponent
// of 2.38 within a level of sRGB's 2.4, and 2.35 two levels away.)
TEST(DecodingColour, AProfileWithinALevelOfSrgbKeepsTheSamples) {
    struct Profile {
        double exponent;
        bool converted;
    };
    const Profile kProfiles[] = {{2.38, false}, {2.35, true}};
    const VImage picture = photo(90, 70);
    const ScratchDirectory files("zarn-bounds");
    picture.write_to_file((files / "plain.png").c_str());
    const std::vector<unsigned char> plain = preparedHere(files / "plain.png").samples;
    ASSERT_EQ(plain, samplesOf(picture));
    for (const Profile& profile : kProfiles) {
        SCOPED_TRACE("exponent " + std::to_string(profile.exponent));
        const std::vector<unsigned char> icc = srgbWithExponent(profile.exponent);
        EXPECT_EQ(
            convert::decideProfile(icc, {90, 70, 3, 1, false}, 64U << 20).conversion != nullptr,
            profile.converted);
        // A name of its own for each: libvips keeps the profiles it has loaded by name.
        const std::string name = std::to_string(profile.exponent);
        files.write(name + ".icc", std::string(icc.begin(), icc.end()));
        picture.write_to_file(
            (files / (name + ".png[profile=" + (files / (name + ".icc")).string() + "]")).c_str());
        EXPECT_EQ(preparedHere(files / (name + ".png")).samples != plain, profile.converted);
    }
}

// Alpha goes through a profile's conversion untouched: an opaque RGBA picture with a
// profile comes out as the same picture without alpha, whether converted in place and
// reduced here (8) or handed to libvips row by row to be made grey (bw).
TEST(DecodingColour, AlphaIsKeptThroughAProfile) {
    const std::string rommrgb = "[profile=/usr/share/color/icc/ghostscript/rommrgb.icc]";
    struct Shape {
        const char* palette;
        int width;
        int height;
    };
    const Shape kShapes[] = {{"8", 90, 70}, {"bw", 90, 70}};
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(std::string(shape.palette) + " at " + std::to_string(shape.width));
        const ConvertWorld world;
        const VImage picture = photo(shape.width, shape.height);
        world.save(picture, "rgb.png" + rommrgb);
        world.save(picture.bandjoin_const({255}), "rgba.png" + rommrgb);
        const std::vector<std::string> options = {"-p", shape.palette};
        EXPECT_TRUE(convertedBytes(world.files.read("rgba.png"), options) ==
                    convertedBytes(world.files.read("rgb.png"), options))
            << "the opaque picture changed";
    }
}

}  // namespace
}  // namespace zarn::testing
