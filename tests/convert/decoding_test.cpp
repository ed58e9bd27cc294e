// zarn-convert's own decoders against libvips's path, and hostile headers refused early.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <functional>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/decode/Bmp.h"
#include "convert/decode/Direct.h"
#include "convert/decode/Pnm.h"
#include "convert/decode/Probe.h"
#include "convert/vips/VipsModule.h"
#include "tests/convert/ConvertTesting.h"

namespace zarn::testing {
namespace {

using namespace std::string_literals;
using convert::Colour;
using convert::Pixels;
using convert::Shaping;

const Colour kWhite{255, 255, 255};
const Colour kBlack{0, 0, 0};
const Colour kBrick{200, 100, 50};

class OpenFile {
  public:
    explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// What libvips's path makes of the file, or of samples decoded here.
Pixels throughLibvips(const convert::ThroughLibrary& input, const Shaping& shaping) {
    static const bool started = [] {
        char reason[512];
        return zarn_vips_start(1, reason, sizeof reason) == 0;
    }();
    EXPECT_TRUE(started);
    Pixels pixels;
    const convert::Preparation how{
        shaping.grey ? convert::Palette::BlackWhite : convert::Palette::Eight, true,
        shaping.background};
    const ZarnVipsRequest request = convert::libraryRequest(input, how, pixels.samples);
    ZarnVipsResult result{};
    zarn_vips_prepare(&request, &result);
    EXPECT_EQ(result.ok, 1) << result.reason;
    pixels.width = result.width;
    pixels.height = result.height;
    pixels.bands = result.bands;
    return pixels;
}

// The whole of zarn-convert's path, with libvips's part run in this process.
convert::PreparedImage prepared(int fd, const Shaping& shaping) {
    return convert::prepareImageWith(
        fd,
        {shaping.grey ? convert::Palette::BlackWhite : convert::Palette::Eight, true,
         shaping.background},
        [&](const convert::ThroughLibrary& input, const convert::Preparation&) {
            return convert::PreparedImage{throughLibvips(input, shaping)};
        });
}

// A grey ramp with every alpha: value x, alpha y.
VImage everyAlpha(int colourBands) {
    const VImage xy = VImage::xyz(256, 256);
    VImage value = xy[0];
    if (colourBands == 3) value = value.bandjoin(255 - xy[0]).bandjoin(xy[0] / 2 + 60);
    return value.bandjoin(xy[1])
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", colourBands == 3 ? VIPS_INTERPRETATION_sRGB
                                                                       : VIPS_INTERPRETATION_B_W));
}

struct SameCase {
    const char* name;
    std::function<VImage()> image;
    const char* file;  // the name, with libvips's save options
    bool grey;
    Colour background;
};

const SameCase kSame[] = {
    {"RGB PNG", [] { return photo(301, 199); }, "a.png", false, kWhite},
    {"grey PNG, colour palette", [] { return photo(301, 199, 1); }, "a.png", false, kWhite},
    {"grey PNG, bw", [] { return photo(301, 199, 1); }, "a.png", true, kWhite},
    {"4-bit grey PNG", [] { return photo(64, 33, 1); }, "a.png[bitdepth=4]", true, kWhite},
    {"1-bit grey PNG", [] { return photo(64, 33, 1); }, "a.png[bitdepth=1]", false, kWhite},
    {"palette PNG", [] { return photo(120, 80); }, "a.png[palette]", false, kWhite},
    {"palette PNG with alpha", [] { return everyAlpha(3); }, "a.png[palette]", false, kBrick},
    {"interlaced PNG", [] { return photo(97, 61); }, "a.png[interlace]", false, kWhite},
    {"RGBA PNG on white", [] { return everyAlpha(3); }, "a.png", false, kWhite},
    {"RGBA PNG on black", [] { return everyAlpha(3); }, "a.png", false, kBlack},
    {"RGBA PNG on brick", [] { return everyAlpha(3); }, "a.png", false, kBrick},
    {"grey-alpha PNG on brick", [] { return everyAlpha(1); }, "a.png", false, kBrick},
    {"grey-alpha PNG, bw on white", [] { return everyAlpha(1); }, "a.png", true, kWhite},
    {"grey-alpha PNG, bw on black", [] { return everyAlpha(1); }, "a.png", true, kBlack},
    {"largest colour PNG", [] { return photo(1210, 908); }, "a.png", false, kWhite},
    {"JPEG 4:4:4", [] { return photo(301, 199); }, "a.jpg[Q=90,subsample_mode=off]", false, kWhite},
    {"JPEG 4:2:0", [] { return photo(301, 199); }, "a.jpg[Q=75,subsample_mode=on]", false, kWhite},
    {"grey JPEG", [] { return photo(301, 199, 1); }, "a.jpg", true, kWhite},
    {"grey JPEG, colour palette", [] { return photo(301, 199, 1); }, "a.jpg", false, kWhite},
    {"progressive JPEG", [] { return photo(301, 199); }, "a.jpg[interlace]", false, kWhite},
    {"largest grey JPEG", [] { return photo(2100, 1575, 1); }, "a.jpg", true, kWhite},
};

TEST(DecodingDirectly, GivesLibvipsPixelsForEachLayout) {
    for (const SameCase& same : kSame) {
        SCOPED_TRACE(same.name);
        const ScratchDirectory files("zarn-decoding");
        same.image().write_to_file((files / same.file).c_str());
        const std::string name(same.file);
        const OpenFile file(files / name.substr(0, name.find('[')));
        const Shaping shaping{same.grey, same.background};
        const convert::ImageProbe probe = convert::probeImage(file.fd());
        ASSERT_TRUE(convert::decodesDirectly(probe, shaping));
        const Pixels direct = probe.format == convert::ImageFormat::Png
                                  ? convert::decodePngDirectly(file.fd(), probe, shaping)
                                  : convert::decodeJpegDirectly(file.fd(), probe, shaping);
        const Pixels reference = throughLibvips({file.fd()}, shaping);
        EXPECT_EQ(direct.width, reference.width);
        EXPECT_EQ(direct.height, reference.height);
        EXPECT_EQ(direct.bands, reference.bands);
        EXPECT_TRUE(direct.samples == reference.samples);
    }
}

// What libvips would do differently goes to libvips.
struct RoutedCase {
    const char* name;
    std::function<VImage()> image;
    const char* file;
    bool grey;
    Colour background;
};

const RoutedCase kRouted[] = {
    {"colour to bw", [] { return photo(30, 20); }, "a.png", true, kWhite},
    {"grey alpha, bw on brick", [] { return everyAlpha(1); }, "a.png", true, kBrick},
    {"16-bit PNG", [] { return (photo(30, 20) * 256).cast(VIPS_FORMAT_USHORT); }, "a.png", false,
     kWhite},
    {"over zarn's limit", [] { return photo(1211, 908); }, "a.png", false, kWhite},
    {"colour JPEG to bw", [] { return photo(30, 20); }, "a.jpg", true, kWhite},
    {"JPEG with a profile", [] { return photo(30, 20); }, "a.jpg[profile=srgb]", false, kWhite},
    {"GIF", [] { return photo(30, 20); }, "a.gif", false, kWhite},
};

TEST(DecodingDirectly, LeavesToLibvipsWhatItCannotMatch) {
    for (const RoutedCase& routed : kRouted) {
        SCOPED_TRACE(routed.name);
        const ScratchDirectory files("zarn-decoding");
        VImage image = routed.image();
        if (image.format() == VIPS_FORMAT_USHORT) {
            image = image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        }
        image.write_to_file((files / routed.file).c_str());
        const std::string name(routed.file);
        const OpenFile file(files / name.substr(0, name.find('[')));
        EXPECT_FALSE(convert::decodesDirectly(convert::probeImage(file.fd()),
                                              {routed.grey, routed.background}));
    }
}

// netpbm images are read here; libvips's own reader is the reference for P1 to P6.
struct NetpbmCase {
    const char* name;
    std::string bytes;
    bool grey;
};

const NetpbmCase kNetpbm[] = {
    {"plain grey, maxval 15", "P2\n3 2\n15\n0 7 15\n15 1 2\n", true},
    {"plain grey, maxval 1000", "P2\n# c\n3 1\n1000\n0 500 1000\n", true},
    {"plain grey, maxval 65535", "P2\n2 1\n65535\n65535 300\n", false},
    {"plain grey, maxval 70000", "P2\n3 1\n70000\n0 300 70000\n", true},
    {"plain colour, maxval 70000", "P3\n1 1\n70000\n70000 256 9\n", false},
    {"plain colour, maxval 255", "P3\n2 1\n255\n1 2 3 250 251 252\n", false},
    {"plain colour, maxval 4095", "P3\n1 2\n4095\n4095 0 2048 17 300 4000\n", false},
    {"plain colour to bw", "P3\n2 1\n255\n1 2 3 250 251 252\n", true},
    {"plain bitmap", "P1\n5 2\n1 0 1 0 1\n0 0 1 1 0\n", false},
    {"raw bitmap", "P4\n10 2\n\xAA\xC0\x55\x40", true},
    {"raw grey", "P5\n2 2\n255\n\x01\x80\xFE\xFF", true},
    {"raw grey, 16 bits", "P5\n2 1\n65535\n\x12\x34\xFF\x00"s, true},
    {"raw colour", "P6\n1 1\n255\n\x10\x20\x30", false},
    {"raw colour, maxval 100", "P6\n1 2\n100\n\x10\x20\x30\x64\x00\x01"s, false},
};

TEST(DecodingNetpbm, MapsEverySampleAsLibvipsDoes) {
    for (const NetpbmCase& netpbm : kNetpbm) {
        SCOPED_TRACE(netpbm.name);
        const ScratchDirectory files("zarn-decoding");
        files.write("a.pnm", netpbm.bytes);
        const OpenFile file(files / "a.pnm");
        const Shaping shaping{netpbm.grey, kWhite};
        const convert::PnmHeader header = convert::readPnmHeader(file.fd());
        const convert::PnmRaster raster = convert::readPnmRaster(file.fd(), header);
        const Pixels reference = throughLibvips({file.fd()}, shaping);
        const convert::DecodedSamples decoded{raster.bytes.data(), static_cast<int>(header.width),
                                              static_cast<int>(header.height), header.depth,
                                              raster.sampleBytes};
        // Through libvips from memory, and through the whole of zarn-convert's path.
        EXPECT_TRUE(throughLibvips({-1, false, &decoded}, shaping).samples == reference.samples);
        EXPECT_TRUE(prepared(file.fd(), shaping).pixels.samples == reference.samples);
    }
}

TEST(DecodingNetpbm, ReadsPamLikeTheNetpbmForms) {
    struct PamCase {
        const char* name;
        std::string pam;
        std::string same;  // the same picture as P1 to P6
    };
    const PamCase kPam[] = {
        {"grey", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x05\xF0",
         "P5\n2 1\n255\n\x05\xF0"},
        {"colour", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x05\xF0\x07",
         "P6\n1 1\n255\n\x05\xF0\x07"},
        {"black and white, 1 white",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s,
         "P1\n2 1\n0 1\n"},
        {"colour and opaque alpha",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x05\xF0\x07\xFF",
         "P6\n1 1\n255\n\x05\xF0\x07"},
        {"16 bits",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nENDHDR\n\x05\x00\xF0\x00\x07\x00"s,
         "P6\n1 1\n65535\n\x05\x00\xF0\x00\x07\x00"s},
    };
    for (const PamCase& pam : kPam) {
        SCOPED_TRACE(pam.name);
        const ScratchDirectory files("zarn-decoding");
        files.write("a.pam", pam.pam);
        files.write("b.pnm", pam.same);
        const OpenFile a(files / "a.pam");
        const OpenFile b(files / "b.pnm");
        const Shaping shaping{false, kWhite};
        EXPECT_TRUE(prepared(a.fd(), shaping).pixels.samples ==
                    prepared(b.fd(), shaping).pixels.samples);
    }
}

// A BMP with a Windows header and no compression, rows padded to whole words.
std::string bmpOf(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
                  const std::function<std::uint32_t(int x, int y)>& pixel) {
    const int rowBytes = (width * bits + 31) / 32 * 4;
    const int rows = height < 0 ? -height : height;
    const auto offset = static_cast<std::uint32_t>(54 + 4 * palette.size());
    std::string bmp =
        "BM" + littleEndian(offset + rowBytes * rows, 4) + littleEndian(0, 4) +
        littleEndian(offset, 4) + littleEndian(40, 4) + littleEndian(width, 4) +
        littleEndian(static_cast<std::uint32_t>(height), 4) + littleEndian(1, 2) +
        littleEndian(bits, 2) + littleEndian(0, 4) + littleEndian(rowBytes * rows, 4) +
        littleEndian(2835, 4) + littleEndian(2835, 4) +
        littleEndian(static_cast<std::uint32_t>(palette.size()), 4) + littleEndian(0, 4);
    for (const std::uint32_t colour : palette) bmp += littleEndian(colour, 4);  // blue first
    for (int r = 0; r < rows; ++r) {
        const int y = height < 0 ? r : rows - 1 - r;
        std::string row(static_cast<std::size_t>(rowBytes), '\0');
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bits == 24) {
                row[3 * x] = static_cast<char>(value & 0xFF);
                row[3 * x + 1] = static_cast<char>(value >> 8 & 0xFF);
                row[3 * x + 2] = static_cast<char>(value >> 16 & 0xFF);
            } else {
                const int bit = x * bits;
                row[bit / 8] = static_cast<char>(row[bit / 8] | value << (8 - bits - bit % 8));
            }
        }
        bmp += row;
    }
    return bmp;
}

std::uint32_t photoColour(int x, int y) {
    return static_cast<std::uint32_t>((x * 7 + y) % 256) << 16 |
           static_cast<std::uint32_t>((y * 5 + x / 3) % 256) << 8 |
           static_cast<std::uint32_t>((x * y) % 256);
}

TEST(DecodingBmp, GivesImageMagicksPixels) {
    struct BmpCase {
        const char* name;
        std::string bmp;
        bool grey;
    };
    const std::vector<std::uint32_t> kGreys = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    const std::vector<std::uint32_t> kColours = {0x102030, 0xFF0000, 0x00FF80, 0x8080FF, 0xFEDCBA};
    const BmpCase kBmps[] = {
        {"24 bits, odd width", bmpOf(301, 199, 24, {}, photoColour), false},
        {"24 bits from the top", bmpOf(33, -20, 24, {}, photoColour), false},
        {"24 bits to bw", bmpOf(33, 20, 24, {}, photoColour), true},
        {"8-bit palette", bmpOf(37, 21, 8, kColours, [](int x, int y) { return (x + y) % 5U; }),
         false},
        {"4-bit palette", bmpOf(37, 21, 4, kColours, [](int x, int y) { return (x * y) % 5U; }),
         false},
        {"1-bit palette to bw",
         bmpOf(37, 21, 1, {0x000000, 0xFFFFFF}, [](int x, int y) { return (x ^ y) & 1U; }), true},
        {"grey palette to bw",
         bmpOf(37, 21, 8, kGreys, [](int x, int y) { return (x + 2 * y) % 4U; }), true},
        {"over zarn's limit", bmpOf(1300, 900, 24, {}, photoColour), false},
    };
    for (const BmpCase& bmp : kBmps) {
        SCOPED_TRACE(bmp.name);
        const ScratchDirectory files("zarn-decoding");
        files.write("a.bmp", bmp.bmp);
        const OpenFile file(files / "a.bmp");
        ASSERT_TRUE(convert::readBmpLayout(file.fd()));
        const Shaping shaping{bmp.grey, kWhite};
        const Pixels reference = throughLibvips({file.fd(), true}, shaping);
        const Pixels ours = prepared(file.fd(), shaping).pixels;
        EXPECT_EQ(ours.width, reference.width);
        EXPECT_EQ(ours.height, reference.height);
        EXPECT_TRUE(ours.samples == reference.samples);
    }
}

TEST(DecodingFrames, AMultiFrameImageIsToldApart) {
    struct FramesCase {
        const char* file;
        int frames;
    };
    const FramesCase kFrames[] = {
        {"a.gif", 1}, {"b.gif", 2}, {"a.tif", 1}, {"b.tif", 3}, {"a.webp", 1}, {"b.webp", 2},
    };
    for (const FramesCase& frames : kFrames) {
        SCOPED_TRACE(frames.file);
        const ScratchDirectory files("zarn-decoding");
        VImage image = photo(40, 30 * frames.frames);
        image.set("page-height", 30);
        image.write_to_file((files / frames.file).c_str());
        const OpenFile file(files / frames.file);
        EXPECT_EQ(prepared(file.fd(), {false, kWhite}).moreFrames, frames.frames > 1);
    }
}

TEST(DecodingLimits, ThePixelLimitIsToldInWholeMegapixelsOrInPixels) {
    struct LimitCase {
        std::int64_t maxPixels;
        const char* expected;
    };
    const LimitCase kLimits[] = {
        {100'000'000,
         "30000 x 30000 pixels is more than the limit of 100 megapixels (--max-pixels)"},
        {1'000'000, "30000 x 30000 pixels is more than the limit of 1 megapixel (--max-pixels)"},
        {2'500'000,
         "30000 x 30000 pixels is more than the limit of 2,500,000 pixels (--max-pixels)"},
        {999, "30000 x 30000 pixels is more than the limit of 999 pixels (--max-pixels)"},
    };
    for (const LimitCase& limit : kLimits) {
        EXPECT_EQ(convert::overPixelLimit(30000, 30000, limit.maxPixels), limit.expected);
    }
}

}  // namespace
}  // namespace zarn::testing
