// zarn-convert on every kind of picture it reads, at sizes that take each branch of its
// scaling and through each of its paths: every picture converts, comes out at the size
// the manual promises, and keeps the mean colour of libvips's own reading of the file.
// The pictures are made here from the gallery's photograph; those of a camera's size and
// beyond are the tests named Large (ctest -L large).
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using namespace std::string_literals;

constexpr long kColourLimit = 1210L * 908L;
constexpr long kGreyLimit = 2100L * 1575L;
constexpr int kLongestSide = 32767;

// What the reductions may move the mean of a channel by: diffusion keeps the mean of what
// it reduces, but not to the level, and a scaled picture's filter moves it a little.
constexpr double kMeanLevels = 4.0;

// The gallery's photograph, 600 x 400.
const VImage& coffee() {
    static const VImage photo =
        VImage::new_from_file(ZARN_SOURCE_DIR "/docs/gallery/coffee.png").copy_memory();
    return photo;
}

// The photograph at any size, each pixel repeated (cheap at any size) and cut to the size.
VImage photograph(int width, int height) {
    const VImage& photo = coffee();
    const int across = (width + photo.width() - 1) / photo.width();
    const int down = (height + photo.height() - 1) / photo.height();
    return photo.zoom(across, down).extract_area(0, 0, width, height);
}

VImage grey(const VImage& picture) {
    return picture.colourspace(VIPS_INTERPRETATION_B_W);
}

VImage sixteenBits(const VImage& picture) {
    const bool colour = picture.bands() >= 3;
    return (picture.cast(VIPS_FORMAT_USHORT) * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(VImage::option()->set(
            "interpretation", colour ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16));
}

// Transparency that varies across the picture, from a quarter to whole.
VImage withAlpha(const VImage& picture) {
    const VImage alpha = VImage::xyz(picture.width(), picture.height())[0] *
                             (191.0 / std::max(1, picture.width() - 1)) +
                         64;
    return picture.bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
}

VImage inks(const VImage& picture) {
    return picture.icc_export(VImage::option()->set(
        "output_profile", "/usr/share/color/icc/ghostscript/default_cmyk.icc"));
}

// The picture held on its side, as a camera held upright stores it: turned a quarter
// against the clock, with an Exif orientation (6) that turns it back.
VImage onItsSide(const VImage& picture) {
    const std::string exif = "Exif\0\0MM\0*"s + bigEndian(8, 4) + bigEndian(1, 2) +
                             bigEndian(0x112, 2) + bigEndian(3, 2) + bigEndian(1, 4) +
                             bigEndian(6, 2) + bigEndian(0, 2) + bigEndian(0, 4);
    VImage turned = picture.rot(VIPS_ANGLE_D270).copy();
    vips_image_set_blob_copy(turned.get_image(), "exif-data", exif.data(), exif.size());
    turned.set("orientation", 6);
    return turned;
}

// Three pages of the picture, one under the other, for a format of several.
VImage pages(const VImage& picture) {
    VImage stack = picture.join(picture.flip(VIPS_DIRECTION_HORIZONTAL), VIPS_DIRECTION_VERTICAL)
                       .join(picture.invert(), VIPS_DIRECTION_VERTICAL)
                       .copy();
    stack.set("page-height", picture.height());
    return stack;
}

// A BMP written by hand (libvips has no writer of its own): 24 bits a pixel, the kind read
// here, or 32, the kind ImageMagick reads. Rows from the bottom up.
void writeBmp(const VImage& picture, const fs::path& file, int bits) {
    const int width = picture.width();
    const int height = picture.height();
    const std::vector<unsigned char> samples = samplesOf(picture);
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * bits / 8 + 3) / 4 * 4;
    const std::uint32_t pixels = rowBytes * static_cast<std::uint32_t>(height);
    std::string bmp = "BM" + littleEndian(54 + pixels, 4) + littleEndian(0, 4) +
                      littleEndian(54, 4) + littleEndian(40, 4) +
                      littleEndian(static_cast<std::uint32_t>(width), 4) +
                      littleEndian(static_cast<std::uint32_t>(height), 4) + littleEndian(1, 2) +
                      littleEndian(static_cast<std::uint32_t>(bits), 2) + std::string(24, '\0');
    std::string row(rowBytes, '\0');
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* rgb = samples.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            char* out = row.data() + static_cast<std::size_t>(x) * bits / 8;
            out[0] = static_cast<char>(rgb[3 * x + 2]);
            out[1] = static_cast<char>(rgb[3 * x + 1]);
            out[2] = static_cast<char>(rgb[3 * x]);
            if (bits == 32) out[3] = '\xFF';
        }
        bmp += row;
    }
    std::ofstream(file, std::ios::binary) << bmp;
}

// A PAM written by hand (libvips has no writer for it).
void writePam(const VImage& picture, const fs::path& file) {
    const std::vector<unsigned char> samples = samplesOf(picture);
    std::ofstream(file, std::ios::binary)
        << "P7\nWIDTH " << picture.width() << "\nHEIGHT " << picture.height()
        << "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
        << std::string(samples.begin(), samples.end());
}

using Writer = std::function<void(const VImage& picture, const fs::path& file)>;

// libvips's writer for the file's extension, with its options.
Writer saved(std::string options = "", std::function<VImage(const VImage&)> made = {}) {
    return [options, made](const VImage& picture, const fs::path& file) {
        (made ? made(picture) : picture).write_to_file((file.string() + options).c_str());
    };
}

// One kind of picture that zarn-convert reads.
struct Kind {
    const char* name;
    const char* file;  // its extension tells libvips the format
    Writer write;
    bool frames = false;  // several pages: a note tells that only the first is converted
    // Read by libvips itself; else (BMP and PAM, which only ImageMagick reads for libvips,
    // and not at every size) the picture written here, sample for sample, is its reading.
    bool readByLibvips = true;
};

const std::string kAdobeRgb = "/usr/share/color/icc/ghostscript/a98.icc";

const Kind kPng8{"PNG, 8-bit RGB", "in.png", saved("[compression=1]")};
const Kind kPng16{"PNG, 16-bit RGB", "in.png", saved("[compression=1]", sixteenBits)};
const Kind kPngGrey{"PNG, grey", "in.png", saved("[compression=1]", grey)};
const Kind kPngPalette{"PNG, palette", "in.png",
                       saved("[compression=1,palette,dither=0,effort=1]")};
const Kind kPngAlpha{"PNG, RGBA", "in.png", saved("[compression=1]", withAlpha)};
const Kind kPngInterlaced{"PNG, interlaced", "in.png", saved("[compression=1,interlace]")};
const Kind kJpeg{"JPEG, baseline", "in.jpg", saved("[Q=90,subsample_mode=on]")};
const Kind kJpegProgressive{"JPEG, progressive", "in.jpg",
                            saved("[Q=90,subsample_mode=on,interlace]")};
const Kind kJpegGrey{"JPEG, grey", "in.jpg", saved("[Q=90]", grey)};
const Kind kJpegCmyk{"JPEG, CMYK", "in.jpg", saved("[Q=90,subsample_mode=on]", inks)};
const Kind kJpegTurned{"JPEG, on its side (Exif)", "in.jpg",
                       saved("[Q=90,subsample_mode=on]", onItsSide)};
const Kind kJpegAdobe{"JPEG, Adobe RGB", "in.jpg",
                      saved("[Q=90,subsample_mode=on,profile=" + kAdobeRgb + "]")};
const Kind kGif{"GIF", "in.gif", saved("[effort=1,dither=0]")};
const Kind kTiff{"TIFF, strips", "in.tif", saved()};
const Kind kTiffTiles{"TIFF, tiles", "in.tif", saved("[tile,tile_width=256,tile_height=256]")};
const Kind kTiffLzw{"TIFF, LZW", "in.tif", saved("[compression=lzw]")};
const Kind kTiff16{"TIFF, 16-bit", "in.tif", saved("", sixteenBits)};
const Kind kTiffGrey{"TIFF, grey", "in.tif", saved("", grey)};
const Kind kTiffPages{"TIFF, three pages", "in.tif", saved("", pages), true};
const Kind kWebp{"WebP, lossy", "in.webp", saved("[Q=80]")};
const Kind kWebpLossless{"WebP, lossless", "in.webp", saved("[lossless,effort=0]")};
const Kind kWebpAlpha{"WebP, alpha", "in.webp", saved("[Q=80]", withAlpha)};
const Kind kBmp{"BMP, 24-bit", "in.bmp", [](auto& p, auto& f) { writeBmp(p, f, 24); }, false,
                false};
const Kind kBmpMagick{"BMP, 32-bit (ImageMagick)", "in.bmp",
                      [](auto& p, auto& f) { writeBmp(p, f, 32); }, false, false};
const Kind kPpm{"PPM, raw", "in.ppm", saved()};
const Kind kPpmPlain{"PPM, plain", "in.ppm", saved("[ascii]")};
const Kind kPgm{"PGM, raw", "in.pgm", saved("", grey)};
const Kind kPgmPlain{"PGM, plain", "in.pgm", saved("[ascii]", grey)};
const Kind kPbm{"PBM, raw", "in.pbm", saved("[bitdepth=1]", grey)};
const Kind kPbmPlain{"PBM, plain", "in.pbm", saved("[ascii,bitdepth=1]", grey)};
const Kind kPam{"PAM", "in.pam", writePam, false, false};

struct PictureSize {
    const char* name;
    int width;
    int height;
    const char* maxMemory = nullptr;  // what --max-memory the manual says it needs
};

// Each branch of the scaling: none, a reduction alone, a shrink by whole pixels before it
// (from 4 on), JPEG's shrink while decoding (from 4 on, by 2, 4 and 8).
const PictureSize kBelow{"below the limit", 600, 400};
const PictureSize kJustOver{"just over the limit", 1220, 910};
const PictureSize kTwice{"twice the limit's sides", 2420, 1816};
const PictureSize kFourTimes{"four times the limit's sides", 4840, 3632};
const PictureSize kEightTimes{"eight times the limit's sides", 9680, 7264};
const PictureSize kCamera{"a camera's 6000 x 4000", 6000, 4000};
const PictureSize kGreyEight{"8000 x 8000", 8000, 8000};
const PictureSize kWide{"very wide", 20000, 500};
const PictureSize kTall{"very tall", 500, 20000};
const PictureSize kTallest{"a height of 32,767", 400, kLongestSide};
// Scaled in rows of 32,767 pixels: beyond the default budget, as the manual says, the
// more so when it is decoded in strips of many rows or held whole (TIFF, PAM).
const PictureSize kWidest{"a width of 32,767", kLongestSide, 400, "200"};

// The ways through zarn-convert.
enum class Path { OnePalette, Bw, AllPalettes, Sheet, StandardInput, FullSize };

const char* nameOf(Path path) {
    switch (path) {
        case Path::OnePalette:
            return "one palette";
        case Path::Bw:
            return "-p bw";
        case Path::AllPalettes:
            return "-p all";
        case Path::Sheet:
            return "--sheet";
        case Path::StandardInput:
            return "standard input";
        case Path::FullSize:
            return "--full-size";
    }
    return "";
}

// Its mean in each band.
std::vector<double> meanOf(const VImage& image) {
    std::vector<double> means;
    for (int band = 0; band < image.bands(); ++band) means.push_back(image[band].avg());
    return means;
}

// libvips's own reading of the file: the first page, in sRGB's colours, turned upright,
// transparency flattened onto white; and the grey of it.
struct Reading {
    int width = 0;
    int height = 0;
    std::vector<double> colour;
    std::vector<double> grey;
};

Reading readingOf(VImage image) {
    // Turned upright last, in memory: the file is read once, top to bottom.
    const bool sideways =
        image.get_typeof(VIPS_META_ORIENTATION) != 0 && image.get_int(VIPS_META_ORIENTATION) >= 5;
    const int width = sideways ? image.height() : image.width();
    const int height = sideways ? image.width() : image.height();
    // The mean of a large picture from a box-filtered one: the pictures are made of blocks
    // of one colour, and colour profiles are slow over millions of pixels.
    const int shrink = static_cast<int>(std::sqrt(static_cast<double>(width) * height / 1e6));
    if (shrink >= 2) image = image.shrink(shrink, shrink);
    const bool inks = image.interpretation() == VIPS_INTERPRETATION_CMYK;
    if (inks || image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        auto options = VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE);
        if (inks) options->set("input_profile", "cmyk");
        image = image.icc_transform("srgb", options);
    }
    if (image.has_alpha()) {
        image = image.flatten(VImage::option()->set(
            "background", std::vector<double>(image.bands() - 1,
                                              image.format() == VIPS_FORMAT_USHORT ? 65535 : 255)));
    }
    image =
        image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR).copy_memory().autorot();
    return {width, height, meanOf(image), meanOf(image.colourspace(VIPS_INTERPRETATION_B_W))};
}

// The size the manual promises for the picture under `limit`: its own when it holds no
// more pixels and no side over 32,767 (or at --full-size), else the largest of its shape
// within them.
void expectPromisedSize(const VImage& made, const Reading& picture, long limit, bool ownSize) {
    const long width = made.width();
    const long height = made.height();
    const bool fitting = static_cast<long>(picture.width) * picture.height <= limit &&
                         std::max(picture.width, picture.height) <= kLongestSide;
    if (ownSize || fitting) {
        EXPECT_EQ(width, picture.width);
        EXPECT_EQ(height, picture.height);
        return;
    }
    EXPECT_LE(width * height, limit);
    EXPECT_LE(std::max(width, height), kLongestSide);
    EXPECT_TRUE((width + 1) * (height + 1) > limit || std::max(width, height) == kLongestSide)
        << width << " x " << height << " is smaller than the limit asks";
    EXPECT_LE(std::abs(width * picture.height - height * picture.width),
              2L * std::max(picture.width, picture.height))
        << width << " x " << height << " is not the shape of " << picture.width << " x "
        << picture.height;
}

void expectMean(const VImage& made, const std::vector<double>& reference) {
    const std::vector<double> means = meanOf(made);
    ASSERT_EQ(means.size(), reference.size());
    for (std::size_t band = 0; band < means.size(); ++band) {
        EXPECT_NEAR(means[band], reference[band], kMeanLevels) << "band " << band;
    }
}

// A reduced output as libvips reads it: a palette's colours, or bw's grey. Each output of
// a test has a name of its own, and libvips keeps no file it has read.
VImage outputOf(const ConvertWorld& world, const std::string& name) {
    vips_cache_set_max(0);
    return VImage::new_from_file((world / name).c_str()).copy_memory();
}

std::string notesFor(const std::string& input, const Reading& picture, const VImage& made,
                     bool frames) {
    std::string notes;
    if (made.width() != picture.width || made.height() != picture.height) {
        notes += "zarn-convert: note: " + input + ": scaled down from " +
                 std::to_string(picture.width) + " x " + std::to_string(picture.height) + " to " +
                 std::to_string(made.width()) + " x " + std::to_string(made.height()) +
                 " pixels, zarn's limit\n";
    }
    if (frames) {
        notes += "zarn-convert: note: " + input +
                 ": holds several frames; only the first is converted\n";
    }
    return notes;
}

// The picture made as `kind` at `size`, converted along each path.
void convertsAlongEachPath(const Kind& kind, const PictureSize& size,
                           const std::vector<Path>& paths) {
    SCOPED_TRACE(std::string(kind.name) + ", " + size.name + " (" + std::to_string(size.width) +
                 " x " + std::to_string(size.height) + ")");
    const ConvertWorld world;
    const VImage written = photograph(size.width, size.height);
    kind.write(written, world / kind.file);
    const Reading picture =
        readingOf(kind.readByLibvips ? VImage::new_from_file(
                                           (world / kind.file).c_str(),
                                           VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
                                     : written);
    const auto command = [&](std::vector<std::string> arguments) {
        if (size.maxMemory != nullptr)
            arguments.insert(arguments.begin(), {"--max-memory", size.maxMemory});
        return arguments;
    };
    for (const Path path : paths) {
        SCOPED_TRACE(nameOf(path));
        ProcessResult result;
        switch (path) {
            case Path::OnePalette:
            case Path::Bw:
            case Path::FullSize: {
                const bool bw = path == Path::Bw;
                const std::string output = bw                       ? "bw.png"
                                           : path == Path::FullSize ? "full.png"
                                                                    : "one.png";
                std::vector<std::string> arguments = {"-p", bw ? "bw" : "8", kind.file, output};
                if (path == Path::FullSize) arguments.insert(arguments.begin(), "--full-size");
                result = world.run(command(arguments));
                ASSERT_EQ(result.exitCode, 0) << escape(result.err);
                const VImage made = outputOf(world, output);
                expectPromisedSize(made, picture, bw ? kGreyLimit : kColourLimit,
                                   path == Path::FullSize);
                expectMean(made, bw ? picture.grey : picture.colour);
                EXPECT_EQ(result.err, notesFor(kind.file, picture, made, kind.frames));
                break;
            }
            case Path::StandardInput: {
                RunOptions options;
                options.arguments = world.commandFor(command({"-", "stdin.png"}));
                options.workingDirectory = world.files.path().string();
                result = runPiped("/usr/bin/env", world.files.read(kind.file), options);
                ASSERT_EQ(result.exitCode, 0) << escape(result.err);
                const VImage made = outputOf(world, "stdin.png");
                expectPromisedSize(made, picture, kColourLimit, false);
                expectMean(made, picture.colour);
                EXPECT_EQ(result.err, notesFor("standard input", picture, made, kind.frames));
                break;
            }
            case Path::AllPalettes: {
                result = world.run(command({"-q", "-p", "all", kind.file, "all.png"}));
                ASSERT_EQ(result.exitCode, 0) << escape(result.err);
                // Every result at one size, bw's made from the same scaled picture.
                const VImage eight = outputOf(world, "all-8.png");
                expectPromisedSize(eight, picture, kColourLimit, false);
                for (const char* palette : {"2", "5-grainy", "5-smooth", "8", "27", "64", "bw"}) {
                    SCOPED_TRACE(palette);
                    const std::string name = "all-"s + palette + ".png";
                    const VImage made = outputOf(world, name);
                    EXPECT_EQ(made.width(), eight.width());
                    EXPECT_EQ(made.height(), eight.height());
                    // The small palettes cannot hold every colour: only those that span
                    // the colours keep their mean.
                    if (palette == "bw"s) expectMean(made, picture.grey);
                    if (palette == "27"s || palette == "64"s) expectMean(made, picture.colour);
                }
                break;
            }
            case Path::Sheet: {
                result = world.run(command({"-q", "--sheet", "sheet.png", kind.file}));
                ASSERT_EQ(result.exitCode, 0) << escape(result.err);
                EXPECT_GT(outputOf(world, "sheet.png").width(), 0);
                break;
            }
        }
    }
}

const std::vector<Path> kOnePalette = {Path::OnePalette};
const std::vector<Path> kEveryPath = {Path::OnePalette,    Path::Bw,    Path::AllPalettes,
                                      Path::StandardInput, Path::Sheet, Path::FullSize};

// Each kind at the sizes of every branch, each path just over the limit, where the
// picture is scaled and every result has its size; a kind whose decoding takes more memory (GIF,
// ImageMagick's BMP), or whose file is text, or slow to make, stops at the largest size it is quick
// to make and within the default budget.
void convertsAtEverySize(const Kind& kind, const std::vector<PictureSize>& more = {kFourTimes}) {
    convertsAlongEachPath(kind, kBelow, kOnePalette);
    convertsAlongEachPath(kind, kJustOver, kEveryPath);
    convertsAlongEachPath(kind, kTwice, kOnePalette);
    for (const PictureSize& size : more) convertsAlongEachPath(kind, size, kOnePalette);
}

TEST(ConvertMatrix, Png) {
    for (const Kind* kind :
         {&kPng8, &kPng16, &kPngGrey, &kPngPalette, &kPngAlpha, &kPngInterlaced}) {
        convertsAtEverySize(*kind);
    }
}

TEST(ConvertMatrix, Jpeg) {
    for (const Kind* kind :
         {&kJpeg, &kJpegProgressive, &kJpegGrey, &kJpegCmyk, &kJpegTurned, &kJpegAdobe}) {
        convertsAtEverySize(*kind);
    }
}

TEST(ConvertMatrix, Gif) {
    convertsAtEverySize(kGif, {});
}

TEST(ConvertMatrix, Tiff) {
    for (const Kind* kind : {&kTiff, &kTiffTiles, &kTiffLzw, &kTiff16, &kTiffGrey, &kTiffPages}) {
        convertsAtEverySize(*kind);
    }
}

TEST(ConvertMatrix, Webp) {
    convertsAtEverySize(kWebp);
    convertsAtEverySize(kWebpAlpha);
    convertsAtEverySize(kWebpLossless, {});
}

TEST(ConvertMatrix, Bmp) {
    convertsAtEverySize(kBmp);
    convertsAtEverySize(kBmpMagick, {});
}

TEST(ConvertMatrix, Netpbm) {
    for (const Kind* kind : {&kPpm, &kPgm, &kPbm, &kPam}) convertsAtEverySize(*kind);
    for (const Kind* kind : {&kPpmPlain, &kPgmPlain, &kPbmPlain}) convertsAtEverySize(*kind, {});
}

// The large pictures take the sanitizers' build several minutes more; the optimised build
// runs them, and the sanitizers have every path and every kind at the smaller sizes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A camera's picture and beyond, by each way its rows reach libvips: decoded here in rows
// (PNG, JPEG), held here whole (PAM, BMP), or read by libvips's loader (TIFF, raw PPM, WebP).
TEST(ConvertMatrixLarge, ACameraPicture) {
    if (kSanitized) GTEST_SKIP() << "the optimised build runs the large pictures";
    for (const Kind* kind :
         {&kPng8, &kPng16, &kPngGrey, &kPngAlpha, &kPngInterlaced, &kJpeg, &kJpegProgressive,
          &kJpegCmyk, &kJpegAdobe, &kTiff, &kTiffLzw, &kWebp, &kBmp, &kPpm, &kPam}) {
        convertsAlongEachPath(*kind, kCamera, kOnePalette);
    }
    // A camera's 24 megapixels at its own size, within the default budget, held either way.
    convertsAlongEachPath(kJpeg, kCamera, {Path::FullSize});
    convertsAlongEachPath(kJpegTurned, kCamera, {Path::FullSize});
    convertsAlongEachPath(kPng8, kCamera, {Path::FullSize});
}

TEST(ConvertMatrixLarge, EightTimesTheLimit) {
    if (kSanitized) GTEST_SKIP() << "the optimised build runs the large pictures";
    for (const Kind* kind : {&kPng8, &kPngGrey, &kJpeg, &kTiff}) {
        convertsAlongEachPath(*kind, kEightTimes, kOnePalette);
    }
    convertsAlongEachPath(kPngGrey, kGreyEight, {Path::Bw});
}

TEST(ConvertMatrixLarge, LongSides) {
    if (kSanitized) GTEST_SKIP() << "the optimised build runs the large pictures";
    for (const PictureSize& size : {kWide, kTall, kTallest, kWidest}) {
        for (const Kind* kind : {&kPng8, &kJpeg, &kTiff, &kPam}) {
            convertsAlongEachPath(*kind, size, kOnePalette);
        }
    }
}

}  // namespace
}  // namespace zarn::testing

#if defined(__SANITIZE_ADDRESS__)
// libimagequant, under libvips's GIF and palette PNG writers that make this test's
// pictures, loses a buffer of its own on pictures of a few megapixels; it is none of
// zarn-convert's, which never writes through it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libimagequant.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
