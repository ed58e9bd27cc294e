// zarn-convert's own decoders against libvips's path, and hostile headers refused early.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/decode/Bmp.h"
#include "convert/decode/Colour.h"
#include "convert/decode/Direct.h"
#include "convert/decode/Pnm.h"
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
// Three different channel values, so a blend that mixed up the channels or treated the background
// as grey would show; white and black could not reveal that.
const Colour kBrick{200, 100, 50};

// Owns a read-only descriptor until the end of its scope; fd() only lends it. The tests declare it
// after their ScratchDirectory, so it is closed before the directory object is destroyed.
class OpenFile {
  public:
    explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Both sides of a comparison build their Preparation here, so a difference in the pixels comes
// from the route they took and not from the settings. A grey shaping picks the two-tone palette,
// any other the eight-colour one.
convert::Preparation preparationFor(const Shaping& shaping) {
    return {shaping.grey ? convert::Palette::BlackWhite : convert::Palette::Eight, true,
            shaping.background};
}

// The module's libvips, started once for the test program.
bool libvipsStarted() {
    // The lambda runs on the first call alone, and later calls get the stored answer, a failed
    // start included. A return of 0 from zarn_vips_start counts as success.
    static const bool started = [] {
        char reason[512];
        return zarn_vips_start(1, reason, sizeof reason) == 0;
    }();
    return started;
}

// What libvips's path makes of the file, or of rows decoded here.
Pixels throughLibvips(const convert::ThroughLibrary& input, const Shaping& shaping) {
    // EXPECT and not ASSERT here and below: gtest's ASSERT macros return without a value, which a
    // function returning Pixels cannot do. A failure is recorded and the caller goes on with
    // whatever pixels there are.
    EXPECT_TRUE(libvipsStarted());
    Pixels pixels;
    // The request is tied to pixels.samples, so pixels has to be alive and in place until
    // zarn_vips_prepare returns. The sides and bands come back separately in the result and are
    // copied over afterwards.
    const ZarnVipsRequest request =
        convert::libraryRequest(input, preparationFor(shaping), pixels.samples);
    ZarnVipsResult result{};
    zarn_vips_prepare(&request, &result);
    EXPECT_EQ(result.ok, 1) << convert::libraryFault(input, result.reason);
    pixels.width = result.width;
    pixels.height = result.height;
    pixels.bands = result.bands;
    return pixels;
}

// The whole of zarn-convert's path, with libvips's part run in this process; `library`
// tells whether the picture went through it.
convert::PreparedImage prepared(int fd, const Shaping& shaping, bool* library = nullptr) {
    // Cleared first because the callback below sets it only when it is called; a picture decoded
    // here never reaches that line.
    if (library != nullptr) *library = false;
    return convert::prepareImageWith(
        fd, preparationFor(shaping),
        [&](const convert::ThroughLibrary& input, const convert::Preparation&) {
            if (library != nullptr) *library = true;
            // The Preparation handed to the callback is left unnamed, as throughLibvips builds one
            // from the captured shaping. finishRows follows only after libvips has run, when the
            // rows have been asked for.
            const Pixels pixels = throughLibvips(input, shaping);
            convert::finishRows(input);
            convert::PreparedImage prepared;
            prepared.pixels = pixels;
            return prepared;
        });
}

// libvips's own reading of a file (its loader, `turn` applying the orientation), put through
// the module's shaping.
Pixels libvipsReading(const fs::path& file, const Shaping& shaping,
                      const std::function<VImage(VImage)>& turn = {}) {
    VImage image = VImage::new_from_file(file.c_str());
    // A file without the tag counts as upright, 1. The type is looked up first because get_int
    // throws on a field that is not there.
    int orientation = image.get_typeof("orientation") != 0 ? image.get_int("orientation") : 1;
    if (turn) {
        // Once `turn` has made the pixels upright, the orientation passed on must be 1, or the
        // module would be told to turn them a second time.
        image = turn(image);
        orientation = 1;
    }
    std::size_t length = 0;
    void* memory = image.write_to_memory(&length);
    // write_to_memory hands over a buffer that the caller must release with g_free, so the samples
    // are copied into a vector and the buffer is freed at once.
    const std::vector<unsigned char> samples(static_cast<unsigned char*>(memory),
                                             static_cast<unsigned char*>(memory) + length);
    g_free(memory);
    // The layout is taken from the image after any turn, so width and height are those of the
    // samples just written. Samples are two bytes wide for USHORT and one byte for the rest; CMYK
    // is flagged because its four bands are inks and not colour with alpha.
    const convert::RowLayout layout{image.width(), image.height(), image.bands(),
                                    image.format() == VIPS_FORMAT_USHORT ? 2 : 1,
                                    image.interpretation() == VIPS_INTERPRETATION_CMYK};
    convert::MemoryRows rows(samples, layout.rowBytes());
    // `through` points to `rows`, and the request is made from `through`, so these locals have to
    // last until throughLibvips returns its own Pixels.
    convert::LibraryRows through{layout, orientation, &rows, {}, {}};
    return throughLibvips(convert::ThroughLibrary(&through), shaping);
}

// A grey ramp with every alpha: value x, alpha y.
VImage everyAlpha(int colourBands) {
    // Band 0 of xyz is the column and band 1 the row, so 256 x 256 pixels hold each pair of value
    // and alpha exactly once.
    const VImage xy = VImage::xyz(256, 256);
    VImage value = xy[0];
    // The three colour bands run differently, so a swapped channel shows: at x = 200 they are 200,
    // 55 and 160.
    if (colourBands == 3) value = value.bandjoin(255 - xy[0]).bandjoin(xy[0] / 2 + 60);
    // Alpha goes on last, after one or three colour bands. The interpretation is set by hand
    // because the bands of xyz are coordinates and say nothing about colour.
    return value.bandjoin(xy[1])
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", colourBands == 3 ? VIPS_INTERPRETATION_sRGB
                                                                       : VIPS_INTERPRETATION_B_W));
}

// Scales 8-bit levels into the 16-bit range: 255 becomes 65280, which still fits. The RGB16 tag
// suits three-band images, which is what the callers pass.
VImage sixteenBits(VImage image) {
    return (image * 256)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

// Inks of the photograph, as a press would print it.
VImage inks(VImage image) {
    return image.icc_export(VImage::option()->set(
        "output_profile", "/usr/share/color/icc/ghostscript/default_cmyk.icc"));
}

// One picture, how to save it and which route it should take. `image` is a function, not a VImage,
// because the table is filled before main, when libvips has not been started; the picture is made
// when its case runs.
struct SameCase {
    const char* name;
    std::function<VImage()> image;
    const char* file;  // the name, with libvips's save options
    bool grey;
    Colour background;
    bool here;  // decoded and shaped here, not through libvips
};

// Cases sit on both sides of each choice of route. A colour PNG of 1210 x 908 (1,098,680 pixels)
// is decoded here, while one column more sends it to libvips. Grey with alpha in black and white
// stays here on a white or black background but not on brick, which is no grey.
const SameCase kSame[] = {
    {"RGB PNG", [] { return photo(301, 199); }, "a.png", false, kWhite, true},
    {"grey PNG, colour palette", [] { return photo(301, 199, 1); }, "a.png", false, kWhite, true},
    {"grey PNG, bw", [] { return photo(301, 199, 1); }, "a.png", true, kWhite, true},
    {"4-bit grey PNG", [] { return photo(64, 33, 1); }, "a.png[bitdepth=4]", true, kWhite, true},
    {"1-bit grey PNG", [] { return photo(64, 33, 1); }, "a.png[bitdepth=1]", false, kWhite, true},
    {"palette PNG", [] { return photo(120, 80); }, "a.png[palette]", false, kWhite, true},
    {"palette PNG with alpha", [] { return everyAlpha(3); }, "a.png[palette]", false, kBrick, true},
    {"interlaced PNG", [] { return photo(97, 61); }, "a.png[interlace]", false, kWhite, true},
    {"RGBA PNG on white", [] { return everyAlpha(3); }, "a.png", false, kWhite, true},
    {"RGBA PNG on black", [] { return everyAlpha(3); }, "a.png", false, kBlack, true},
    {"RGBA PNG on brick", [] { return everyAlpha(3); }, "a.png", false, kBrick, true},
    {"grey-alpha PNG on brick", [] { return everyAlpha(1); }, "a.png", false, kBrick, true},
    {"grey-alpha PNG, bw on white", [] { return everyAlpha(1); }, "a.png", true, kWhite, true},
    {"grey-alpha PNG, bw on black", [] { return everyAlpha(1); }, "a.png", true, kBlack, true},
    {"largest colour PNG", [] { return photo(1210, 908); }, "a.png", false, kWhite, true},
    {"JPEG 4:4:4", [] { return photo(301, 199); }, "a.jpg[Q=90,subsample_mode=off]", false, kWhite,
     true},
    {"JPEG 4:2:0", [] { return photo(301, 199); }, "a.jpg[Q=75,subsample_mode=on]", false, kWhite,
     true},
    {"grey JPEG", [] { return photo(301, 199, 1); }, "a.jpg", true, kWhite, true},
    {"grey JPEG, colour palette", [] { return photo(301, 199, 1); }, "a.jpg", false, kWhite, true},
    {"progressive JPEG", [] { return photo(301, 199); }, "a.jpg[interlace]", false, kWhite, true},
    {"largest grey JPEG", [] { return photo(2100, 1575, 1); }, "a.jpg", true, kWhite, true},
    {"sRGB-tagged JPEG", [] { return photo(30, 20); }, "a.jpg[profile=srgb]", false, kWhite, true},
    // What libvips does differently goes to libvips, decoded here all the same.
    {"colour PNG to bw", [] { return photo(30, 20); }, "a.png", true, kWhite, false},
    {"grey-alpha PNG, bw on brick", [] { return everyAlpha(1); }, "a.png", true, kBrick, false},
    {"16-bit PNG", [] { return sixteenBits(photo(30, 20)); }, "a.png", false, kWhite, false},
    {"PNG over zarn's limit", [] { return photo(1211, 908); }, "a.png", false, kWhite, false},
    {"interlaced PNG over zarn's limit", [] { return photo(1300, 900); }, "a.png[interlace]", false,
     kWhite, false},
    {"colour JPEG to bw", [] { return photo(30, 20); }, "a.jpg", true, kWhite, false},
    {"JPEG over zarn's limit", [] { return photo(1300, 900); }, "a.jpg", false, kWhite, false},
    {"CMYK JPEG without a profile", [] { return inks(photo(40, 30)); }, "a.jpg[strip]", false,
     kWhite, false},
    {"GIF", [] { return photo(30, 20); }, "a.gif", false, kWhite, false},
    {"TIFF", [] { return photo(30, 20); }, "a.tif", false, kWhite, false},
};

TEST(DecodingDirectly, GivesLibvipsPixelsForEachLayout) {
    for (const SameCase& same : kSame) {
        SCOPED_TRACE(same.name);
        // A fresh directory for each case, since many cases save under the same name.
        const ScratchDirectory files("zarn-decoding");
        same.image().write_to_file((files / same.file).c_str());
        const std::string name(same.file);
        // The save options are not part of the name on disk: "a.png[bitdepth=4]" is found as
        // "a.png". With no bracket, find gives npos and substr keeps the whole name.
        const fs::path path = files / name.substr(0, name.find('['));
        const OpenFile file(path);
        const Shaping shaping{same.grey, same.background};
        bool library = false;
        const Pixels ours = prepared(file.fd(), shaping, &library).pixels;
        // The route is checked as well as the pixels. A case that slipped over to libvips would
        // have libvips's work on both sides and could agree without testing the decoder.
        EXPECT_EQ(library, !same.here);
        const Pixels reference = libvipsReading(path, shaping);
        EXPECT_EQ(ours.width, reference.width);
        EXPECT_EQ(ours.height, reference.height);
        EXPECT_EQ(ours.bands, reference.bands);
        EXPECT_TRUE(ours.samples == reference.samples);
    }
}

// netpbm images are read here; libvips's own reader is the reference for P1 to P6.
struct NetpbmCase {
    const char* name;
    std::string bytes;
    bool grey;
};

// Rasters with a zero byte carry the s suffix; a plain literal would be cut at the first zero when
// turned into a string. The maxvals lie below, at and above both 255 and 65535, and the raw bitmap
// is 10 pixels wide, so each row ends in six unused bits of its second byte.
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
        // The header comes first because the raster reader needs it. The decoded rows are then
        // compared by themselves, so a fault in the reader can be told from one in the choice of
        // route.
        const convert::PnmHeader header = convert::readPnmHeader(file.fd());
        const convert::PnmRaster raster = convert::readPnmRaster(file.fd(), header);
        // The reference gets the descriptor and not the decoded raster, so libvips parses the file
        // itself.
        const Pixels reference = throughLibvips(convert::ThroughLibrary(file.fd(), {}), shaping);
        // Width, height and depth come from the header but the bytes per sample from the raster,
        // which describes the samples as decoded. The orientation below is 1, as netpbm has no
        // such tag.
        const convert::RowLayout layout{static_cast<int>(header.width),
                                        static_cast<int>(header.height), header.depth,
                                        raster.sampleBytes, false};
        convert::MemoryRows rows(raster.bytes, layout.rowBytes());
        convert::LibraryRows through{layout, 1, &rows, {}, {}};
        // Through libvips from memory, and through the whole of zarn-convert's path.
        EXPECT_TRUE(throughLibvips(convert::ThroughLibrary(&through), shaping).samples ==
                    reference.samples);
        EXPECT_TRUE(prepared(file.fd(), shaping).pixels.samples == reference.samples);
    }
}

// PAM pictures are compared with their P1 to P6 twins, both read by zarn-convert. The reference is
// sound only as long as the test before this one, which holds those forms against libvips, passes.
TEST(DecodingNetpbm, ReadsPamLikeTheNetpbmForms) {
    struct PamCase {
        const char* name;
        std::string pam;
        std::string same;  // the same picture as P1 to P6
    };
    // In PAM a 1 is white and in P1 a 1 is black, so samples 1 0 pair with "0 1". An alpha of 255
    // against maxval 255 leaves the colour as it is, so its twin is a P6 of the same three bytes.
    // The 16-bit samples are the same big-endian pairs in both files.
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

// A BMP with no compression, rows padded to whole words: a Windows header, or OS/2's first
// one (16-bit sides, three bytes a palette colour).
std::string bmpOf(int width, int height, int bits, const std::vector<std::uint32_t>& palette,
                  const std::function<std::uint32_t(int x, int y)>& pixel, bool os2 = false) {
    // Rounds a row up to whole 32-bit words: 33 pixels of 24 bits are 792 bits or 99 bytes, and
    // the row takes 100.
    const int rowBytes = (width * bits + 31) / 32 * 4;
    // A negative height means that rows are stored from the top. Only the count loses its sign;
    // the Windows header below still gets the negative number, as that is how a reader learns the
    // order.
    const int rows = height < 0 ? -height : height;
    const auto entry = static_cast<std::uint32_t>(os2 ? 3 : 4);
    // Pixels start after the 14-byte file header, the 12- or 40-byte picture header and the
    // palette. Five colours under a Windows header give 54 + 4 * 5 = 74.
    const auto offset = static_cast<std::uint32_t>((os2 ? 26 : 54) + entry * palette.size());
    std::string bmp = "BM" + littleEndian(offset + rowBytes * rows, 4) + littleEndian(0, 4) +
                      littleEndian(offset, 4);
    if (os2) {
        // The header's own size comes first, 12 here and 40 below, and tells a reader which form
        // follows. This one has no field for the number of colours, so a palette has to be as long
        // as the bit depth allows.
        bmp += littleEndian(12, 4) + littleEndian(width, 2) + littleEndian(rows, 2) +
               littleEndian(1, 2) + littleEndian(bits, 2);
    } else {
        bmp += littleEndian(40, 4) + littleEndian(width, 4) +
               littleEndian(static_cast<std::uint32_t>(height), 4) + littleEndian(1, 2) +
               littleEndian(bits, 2) + littleEndian(0, 4) + littleEndian(rowBytes * rows, 4) +
               littleEndian(2835, 4) + littleEndian(2835, 4) +
               littleEndian(static_cast<std::uint32_t>(palette.size()), 4) + littleEndian(0, 4);
    }
    for (const std::uint32_t colour : palette) bmp += littleEndian(colour, entry);  // blue first
    for (int r = 0; r < rows; ++r) {
        // File row r to picture row: with 199 rows stored from the bottom, r = 0 takes y = 198;
        // stored from the top, y is r itself.
        const int y = height < 0 ? r : rows - 1 - r;
        std::string row(static_cast<std::size_t>(rowBytes), '\0');
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bits == 24) {
                // Colours are held as 0xRRGGBB, so writing the lowest byte first gives the blue,
                // green, red order of a BMP.
                row[3 * x] = static_cast<char>(value & 0xFF);
                row[3 * x + 1] = static_cast<char>(value >> 8 & 0xFF);
                row[3 * x + 2] = static_cast<char>(value >> 16 & 0xFF);
            } else {
                // Packs indices from the high bits down. At 4 bits, x = 0 is shifted by 4 and x =
                // 1 by 0 within byte 0; at 1 bit, x = 10 lands in byte 1 shifted by 5. `pixel`
                // must return a value that fits in `bits`, or it would spill into its neighbour.
                const int bit = x * bits;
                row[bit / 8] = static_cast<char>(row[bit / 8] | value << (8 - bits - bit % 8));
            }
        }
        bmp += row;
    }
    return bmp;
}

// Each channel follows its own pattern and wraps at 256, so swapped channels or shifted rows
// change the picture: x = 10, y = 20 gives red 90, green 103 and blue 200.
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
    // Five colours do not fill the palette of a 4- or 8-bit BMP, so these cases also need the
    // colour count in the header. The pixel functions take their value modulo 5 to stay inside it.
    const std::vector<std::uint32_t> kColours = {0x102030, 0xFF0000, 0x00FF80, 0x8080FF, 0xFEDCBA};
    std::vector<std::uint32_t> kRamp(256);
    // 256 different colours for the OS/2 case, whose header cannot give a shorter palette. Entry
    // 100 is 0x652DF4; the mask drops what runs past 24 bits, as it does for entry 255.
    for (std::uint32_t i = 0; i < 256; ++i) kRamp[i] = i * 0x010305U & 0xFFFFFF;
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
        {"OS/2 header, 24 bits", bmpOf(301, 199, 24, {}, photoColour, true), false},
        {"OS/2 header, 8-bit palette",
         bmpOf(
             301, 199, 8, kRamp, [](int x, int y) { return (x * 7 + y) % 256U; }, true),
         false},
    };
    for (const BmpCase& bmp : kBmps) {
        SCOPED_TRACE(bmp.name);
        const ScratchDirectory files("zarn-decoding");
        files.write("a.bmp", bmp.bmp);
        const OpenFile file(files / "a.bmp");
        // Stops the test if the reader here does not accept the header, since the comparison below
        // would then say nothing about it.
        ASSERT_TRUE(convert::readBmpLayout(file.fd()));
        const Shaping shaping{bmp.grey, kWhite};
        const Pixels reference =
            throughLibvips(convert::ThroughLibrary(file.fd(), {}, true), shaping);
        const Pixels ours = prepared(file.fd(), shaping).pixels;
        EXPECT_EQ(ours.width, reference.width);
        EXPECT_EQ(ours.height, reference.height);
        EXPECT_TRUE(ours.samples == reference.samples);
    }
}

// libvips's path refuses a file cut short by itself, as the readers here do: a GIF's frame
// and a WebP cut in their image data.
TEST(DecodingThroughLibvips, AFileCutShortIsAnErrorThereToo) {
    for (const char* name : {"a.gif", "a.webp"}) {
        SCOPED_TRACE(name);
        const ScratchDirectory files("zarn-decoding");
        photo(200, 150).write_to_file((files / name).c_str());
        const std::string whole = files.read(name);
        // Two thirds of the file keeps the header readable while the picture data runs out, so the
        // error has to come from decoding.
        files.write(name, whole.substr(0, whole.size() * 2 / 3));
        const OpenFile file(files / name);
        ASSERT_TRUE(libvipsStarted());
        Pixels pixels;
        // The module is called directly because throughLibvips expects success and would itself
        // record a failure.
        const ZarnVipsRequest request =
            convert::libraryRequest(convert::ThroughLibrary(file.fd(), {}),
                                    preparationFor({false, kWhite}), pixels.samples);
        ZarnVipsResult result{};
        zarn_vips_prepare(&request, &result);
        EXPECT_EQ(result.ok, 0);
        EXPECT_STREQ(result.reason, "corrupt or truncated image");
    }
}

// What was judged from a file holds only if libvips's loader, reading it again, finds no
// larger picture in it: the same size, or the same turned, is taken; a side more is not.
TEST(DecodingThroughLibvips, APictureLargerThanJudgedIsRefused) {
    struct JudgedCase {
        convert::Size judged;
        bool taken;
    };
    // The 200 x 150 picture judged as 150 x 200 is taken, as an orientation may swap the sides.
    // Judged one pixel too small on either side, it is refused.
    const JudgedCase kJudged[] = {
        {{200, 150}, true}, {{150, 200}, true}, {{199, 150}, false}, {{200, 149}, false}};
    for (const char* name : {"a.gif", "a.tif"}) {
        const ScratchDirectory files("zarn-decoding");
        photo(200, 150).write_to_file((files / name).c_str());
        const OpenFile file(files / name);
        ASSERT_TRUE(libvipsStarted());
        for (const JudgedCase& judged : kJudged) {
            SCOPED_TRACE(std::string(name) + " judged " + std::to_string(judged.judged.width) +
                         " x " + std::to_string(judged.judged.height));
            Pixels pixels;
            // The judged size travels with the descriptor into the request. Again the module is
            // called directly, as two of the four outcomes are refusals.
            const ZarnVipsRequest request =
                convert::libraryRequest(convert::ThroughLibrary(file.fd(), judged.judged),
                                        preparationFor({false, kWhite}), pixels.samples);
            ZarnVipsResult result{};
            zarn_vips_prepare(&request, &result);
            EXPECT_EQ(result.ok, judged.taken ? 1 : 0) << result.reason;
            if (!judged.taken) {
                EXPECT_STREQ(result.reason,
                             "corrupt image: its decoders read it at different sizes");
            }
        }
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
        // The frames are stacked in one tall strip, which the saver cuts every page-height rows:
        // 40 x 90 becomes three frames of 40 x 30. With one frame the strip is just the frame.
        VImage image = photo(40, 30 * frames.frames);
        image.set("page-height", 30);
        image.write_to_file((files / frames.file).c_str());
        const OpenFile file(files / frames.file);
        EXPECT_EQ(prepared(file.fd(), {false, kWhite}).moreFrames, frames.frames > 1);
    }
}

// Test profiles from ghostscript's package: Adobe RGB, ProPhoto, a grey and a CMYK one.
std::string profile(const char* name) {
    return std::string("/usr/share/color/icc/ghostscript/") + name;
}

TEST(DecodingColourProfiles, AreConvertedToSrgbAsLibvipsConvertsThem) {
    struct ProfileCase {
        // As in SameCase, `image` is called only when its case runs. The options are a std::string
        // because they are put together with a profile's path.
        const char* name;
        std::function<VImage()> image;
        const char* file;
        std::string options;  // libvips's save options
        bool here;            // decoded and converted here, not through libvips
    };
    const ProfileCase kProfiles[] = {
        {"Adobe RGB JPEG", [] { return photo(301, 199); }, "a.jpg",
         "[Q=95,profile=" + profile("a98.icc") + "]", true},
        {"ProPhoto PNG", [] { return photo(301, 199); }, "a.png",
         "[profile=" + profile("rommrgb.icc") + "]", true},
        {"grey JPEG with a grey profile", [] { return photo(301, 199, 1); }, "a.jpg",
         "[profile=" + profile("default_gray.icc") + "]", true},
        {"CMYK JPEG with its profile", [] { return inks(photo(301, 199)); }, "a.jpg",
         "[Q=95,profile=" + profile("default_cmyk.icc") + "]", true},
        {"16-bit Adobe RGB PNG", [] { return sixteenBits(photo(301, 199)); }, "a.png",
         "[profile=" + profile("a98.icc") + "]", false},
        {"Adobe RGB TIFF", [] { return photo(301, 199); }, "a.tif",
         "[profile=" + profile("a98.icc") + "]", false},
    };
    for (const ProfileCase& test : kProfiles) {
        SCOPED_TRACE(test.name);
        const ScratchDirectory files("zarn-decoding");
        // The options are appended for saving only; opening the file and reading the reference use
        // the bare name.
        test.image().write_to_file((files / (test.file + test.options)).c_str());
        const OpenFile file(files / test.file);
        bool library = false;
        const Pixels ours = prepared(file.fd(), {false, kWhite}, &library).pixels;
        EXPECT_EQ(library, !test.here);
        // The reference goes from libvips's loader straight to icc_transform and skips the
        // module's shaping, so it also checks the cases that take the libvips route. "embedded"
        // makes it use the profile in the file.
        const std::vector<unsigned char> reference = samplesOf(
            VImage::new_from_file((files / test.file).c_str())
                .icc_transform(
                    "srgb",
                    VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE)));
        // ASSERT, because the loop below indexes our samples by the reference's length.
        ASSERT_EQ(ours.samples.size(), reference.size());
        int largest = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // Both samples are promoted to int before the subtraction, so a negative difference
            // does not wrap. One level is allowed for rounding between two conversions.
            largest = std::max(largest, std::abs(ours.samples[i] - reference[i]));
        }
        EXPECT_LE(largest, 1) << "levels apart from libvips's conversion";
    }
}

TEST(DecodingColourProfiles, AreReadWithinTheDecodeBudget) {
    std::ifstream file(profile("a98.icc"), std::ios::binary);
    const std::vector<unsigned char> a98((std::istreambuf_iterator<char>(file)), {});
    const convert::RowLayout layout{100, 1, 3, 1, false};
    // The same profile and layout are tried twice with only the allowance changed: 1 MiB is
    // enough, 4096 bytes are not. Running short is not an exception but a null conversion with the
    // reason in setAside.
    EXPECT_NE(convert::decideProfile(a98, layout, 1U << 20).conversion, nullptr);
    const convert::ProfileDecision starved = convert::decideProfile(a98, layout, 4096);
    EXPECT_EQ(starved.conversion, nullptr) << "lcms2 read the profile beyond its allowance";
    EXPECT_EQ(starved.setAside, "reading it would take more memory than --max-memory leaves it");
}

// An Exif block that names an orientation; libvips writes the orientation asked for into
// it when it saves a picture.
std::string exifBlock() {
    // A big-endian TIFF block with one entry: tag 0x112, a single 16-bit value of 1, padded to the
    // four bytes of the value field. The s suffix is needed because the text has zero bytes in it.
    return "Exif\0\0MM\0*"s + bigEndian(8, 4) + bigEndian(1, 2) + bigEndian(0x112, 2) +
           bigEndian(3, 2) + bigEndian(1, 4) + bigEndian(1, 2) + bigEndian(0, 2) + bigEndian(0, 4);
}

TEST(DecodingOrientation, EachExifOrientationTurnsThePictureUpright) {
    for (const char* file : {"a.png", "a.jpg"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(file) + ", orientation " + std::to_string(orientation));
            const ScratchDirectory files("zarn-decoding");
            // The copy gives this picture a header of its own before metadata is set on it.
            VImage image = photo(31, 17).copy();
            const std::string exif = exifBlock();
            // libvips keeps its own copy of the block, so `exif` may go out of scope while the
            // image lives on.
            vips_image_set_blob_copy(image.get_image(), "exif-data", exif.data(), exif.size());
            image.set("orientation", orientation);
            image.write_to_file((files / file).c_str());
            const OpenFile opened(files / file);
            const Pixels ours = prepared(opened.fd(), {false, kWhite}).pixels;
            // The reference is turned by libvips's autorot and then passed on as upright, so our
            // turning is checked against another implementation.
            const Pixels reference =
                libvipsReading(files / file, {false, kWhite}, [](VImage i) { return i.autorot(); });
            // Orientations 5 to 8 swap the sides. With 31 x 17 a missing swap shows in the width
            // already.
            EXPECT_EQ(ours.width, orientation >= 5 ? 17 : 31);
            EXPECT_EQ(ours.width, reference.width);
            EXPECT_TRUE(ours.samples == reference.samples);
        }
    }
}

// A progressive JPEG in 190 correct scans: the DC of every component, then each AC
// coefficient of each component in a scan of its own.
std::string jpegOfManyScans() {
    // One scan for the three DC terms and 3 * 63 for the AC terms make 190. A progressive AC scan
    // may hold only one component, hence a scan for each. The last two zeros send every
    // coefficient at full precision at once.
    std::vector<jpeg_scan_info> scans{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    for (int component = 0; component < 3; ++component) {
        for (int coefficient = 1; coefficient < 64; ++coefficient) {
            scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 0});
        }
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long length = 0;
    // libjpeg allocates this buffer and may replace it as it grows, so `bytes` and `length` count
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &bytes, &length);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Has to come after in_color_space, from which it derives its settings, and before scan_info,
    // which it resets. `scans` must stay alive until the compression is finished, as libjpeg keeps
    // only the pointer.
    jpeg_set_defaults(&info);
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(16 * 3, 128);
    for (int y = 0; y < 16; ++y) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The length is passed because JPEG data contains zero bytes. jpeg_destroy_compress leaves the
    // output buffer alone, so it is copied here and then freed.
    std::string jpeg(reinterpret_cast<char*>(bytes), length);
    std::free(bytes);
    return jpeg;
}

TEST(DecodingLimits, ADecoderIsNotHeldWithoutEnd) {
    struct BoundCase {
        const char* name;
        std::string file;
        const char* expected;
    };
    const BoundCase kBounds[] = {
        {"a progressive JPEG of 190 scans", jpegOfManyScans(),
         "unsupported JPEG: more than 100 scans"},
    };
    for (const BoundCase& bound : kBounds) {
        SCOPED_TRACE(bound.name);
        const ScratchDirectory files("zarn-decoding");
        files.write("a.img", bound.file);
        const OpenFile file(files / "a.img");
        // A picture that decodes is reported as a failure, and an exception of another type
        // escapes and fails the test too. The JPEG is only 16 x 16, so its size cannot be what
        // gets it refused.
        try {
            prepared(file.fd(), {false, kWhite});
            ADD_FAILURE() << "decoded";
        } catch (const convert::ConversionFailure& failure) {
            EXPECT_STREQ(failure.what(), bound.expected);
        }
    }
}

TEST(DecodingLimits, ThePixelLimitIsToldInWholeMegapixelsOrInPixels) {
    struct LimitCase {
        std::int64_t maxPixels;
        const char* expected;
    };
    // A limit that is a whole number of millions is told in megapixels, with the singular for one.
    // Others are told in pixels with commas between thousands, so 2,500,000 is not rounded to a
    // figure that --max-pixels was never given.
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
