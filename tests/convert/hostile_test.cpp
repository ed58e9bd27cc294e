// zarn-convert facing files made to hurt it: every way in for a file (its kind, its
// format, its size, its truncation, its being the output too) ends at once with one line,
// exit 1, nothing written and the input untouched; and however the program is stopped,
// nothing is left behind but whole outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;

struct HostileCase {
    const char* name;
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string expected;  // the whole of standard error, a regular expression
    int exitCode = 1;      // 0: converted all the same, into out.png, within the bounds
};

const auto kPhoto = [](const ConvertWorld& world) { world.save(photo(60, 40), "in.png"); };

using namespace std::string_literals;

// A PNG chunk, its length and CRC as libpng checks them.
std::string pngChunk(const char* type, const std::string& data) {
    const std::string body = type + data;
    const auto crc =
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return bigEndian(static_cast<std::uint32_t>(data.size()), 4) + body +
           bigEndian(static_cast<std::uint32_t>(crc), 4);
}

// What libpng reads before it reports the image: the signature, the header, `more`
// chunks, and the start of the image data.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height, int interlace,
                         char colourType = 2, const std::string& more = "") {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", bigEndian(width, 4) + bigEndian(height, 4) +
                                std::string{8, colourType, 0, 0, static_cast<char>(interlace)}) +
           more + pngChunk("IDAT", "");
}

// A compressed text chunk that inflates to `length` bytes.
std::string compressedText(std::size_t length) {
    const std::string text(length, 'z');
    uLongf packed = ::compressBound(static_cast<uLong>(length));
    std::string bytes(packed, '\0');
    ::compress2(reinterpret_cast<Bytef*>(bytes.data()), &packed,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(length), 9);
    bytes.resize(packed);
    return pngChunk("zTXt", "Comment\0\0"s + bytes);
}

// The PNG file `name` holding a small picture with `chunks` after its header.
std::function<void(const ConvertWorld&)> pngWith(VImage image, std::string chunks) {
    return [image, chunks](const ConvertWorld& world) {
        world.save(image, "in.png");
        const std::string png = world.files.read("in.png");
        world.files.write("in.img", png.substr(0, 33) + chunks + png.substr(33));
        fs::remove(world / "in.png");
    };
}

std::string jpegDeclaring(std::uint32_t width, std::uint32_t height, char frame) {
    return std::string("\xFF\xD8\xFF") + frame + bigEndian(17, 2) + '\x08' + bigEndian(height, 2) +
           bigEndian(width, 2) + std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01"s) +
           "\xFF\xDA" + bigEndian(12, 2) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00"s);
}

// A GIF's screen and a frame of it, placed at (left, top), its data `data`.
std::string gifScreen(std::uint32_t width, std::uint32_t height) {
    return "GIF89a" + littleEndian(width, 2) + littleEndian(height, 2) +
           "\x80\0\0\0\0\0\xFF\xFF\xFF"s;
}
std::string gifFrame(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                     std::uint32_t height, const std::string& data = "\x02\x02\x0C\x01\0"s) {
    return "," + littleEndian(left, 2) + littleEndian(top, 2) + littleEndian(width, 2) +
           littleEndian(height, 2) + '\0' + data;
}

// A TIFF entry: a LONG unless told otherwise.
struct TiffEntry {
    std::uint32_t tag = 0;
    std::uint32_t value = 0;  // or where the values are
    std::uint32_t type = 4;
    std::uint32_t count = 1;
};

// A TIFF of one directory holding `entries` in the order given, a repeated tag included,
// and then `data`, at dataOffset of the file.
std::string tiffWith(const std::vector<TiffEntry>& entries, const std::string& data = "") {
    std::string tiff =
        "II*\0\x08\0\0\0"s + littleEndian(static_cast<std::uint32_t>(entries.size()), 2);
    for (const TiffEntry& entry : entries) {
        tiff += littleEndian(entry.tag, 2) + littleEndian(entry.type, 2) +
                littleEndian(entry.count, 4) + littleEndian(entry.value, 4);
    }
    return tiff + littleEndian(0, 4) + data;
}

// Where tiffWith puts `data`.
std::uint32_t dataOffset(std::size_t entries) {
    return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
}

std::string tiffDeclaring(std::uint32_t width, std::uint32_t height) {
    return tiffWith({{256, width},
                     {257, height},
                     {258, 8},
                     {259, 1},
                     {262, 1},
                     {273, dataOffset(8)},
                     {277, 1},
                     {279, 1}},
                    "\0"s);
}

// A TIFF of `pages` one-pixel pages, each directory pointing to the next.
std::string tiffPages(int pages) {
    std::string tiff = "II*\0"s + littleEndian(16, 4) + std::string(8, '\x80');
    for (int page = 0; page < pages; ++page) {
        const auto next = static_cast<std::uint32_t>(tiff.size() + 2 + 12 * 8 + 4);
        tiff += littleEndian(8, 2);
        for (const auto& [tag, value] : {std::pair<std::uint32_t, std::uint32_t>{256, 1},
                                         {257, 1},
                                         {258, 8},
                                         {259, 1},
                                         {262, 1},
                                         {273, 8},
                                         {277, 1},
                                         {279, 1}}) {
            tiff += littleEndian(tag, 2) + littleEndian(4, 2) + littleEndian(1, 4) +
                    littleEndian(value, 4);
        }
        tiff += littleEndian(page + 1 < pages ? next : 0, 4);
    }
    return tiff;
}

// The file in.img: `image` saved as `name` (with libvips's save options) without its last
// `cut` bytes.
std::function<void(const ConvertWorld&)> cutShort(VImage image, std::string name, std::size_t cut) {
    return [image, name, cut](const ConvertWorld& world) {
        world.save(image, name);
        const std::string file = name.substr(0, name.find('['));
        const std::string whole = world.files.read(file);
        world.files.write("in.img", whole.substr(0, whole.size() - cut));
        fs::remove(world / file);
    };
}

// A progressive JPEG whose first scan comes again `times` more times.
std::function<void(const ConvertWorld&)> repeatingAScan(int times) {
    return [times](const ConvertWorld& world) {
        photo(32, 32).jpegsave((world / "a.jpg").c_str(), VImage::option()->set("interlace", true));
        const std::string jpeg = world.files.read("a.jpg");
        // The first scan: its header, then entropy-coded bytes up to the next marker.
        const std::size_t start = jpeg.find("\xFF\xDA");
        std::size_t end = start + 2;
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(jpeg[at]); };
        while (!(byte(end) == 0xFF && byte(end + 1) != 0 &&
                 (byte(end + 1) < 0xD0 || byte(end + 1) > 0xD7))) {
            ++end;
        }
        std::string repeated;
        for (int i = 0; i < times; ++i) repeated += jpeg.substr(start, end - start);
        world.files.write("in.img", jpeg.substr(0, end) + repeated + jpeg.substr(end));
        fs::remove(world / "a.jpg");
    };
}

const std::string kOverLimit =
    "30000 x 30000 pixels is more than the limit of 100 megapixels (--max-pixels)";

// The file in.img holding `bytes`.
std::function<void(const ConvertWorld&)> writes(std::string bytes) {
    return [bytes](const ConvertWorld& world) { world.files.write("in.img", bytes); };
}

// The line for in.img, matched as it stands.
std::string inImg(const std::string& reason) {
    std::string pattern = "zarn-convert: in\\.img: ";
    for (const char c : reason) {
        if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "\n";
}

const HostileCase kHostileFiles[] = {
    // Only regular files are read: nothing that could block, or feed us without end.
    {"a FIFO as input",
     [](auto& w) { ASSERT_EQ(::mkfifo((w / "pipe.png").c_str(), 0600), 0); },
     {"pipe.png", "out.png"},
     "zarn-convert: pipe\\.png: is a FIFO, not a regular file\n"},
    {"a device as input",
     {},
     {"/dev/zero", "out.png"},
     "zarn-convert: /dev/zero: is a device, not a regular file\n"},
    {"a directory as input",
     [](auto& w) { fs::create_directory(w / "folder"); },
     {"folder", "out.png"},
     "zarn-convert: folder: is a directory\n"},
    // The input is never replaced, by whatever name the output reaches it.
    {"the input as its own output, forced",
     kPhoto,
     {"-f", "in.png", "in.png"},
     "zarn-convert: in\\.png: is the input file; an input is never replaced, not even with "
     "--force\n"},
    {"the input by another path, forced",
     kPhoto,
     {"-f", "in.png", "./in.png"},
     "zarn-convert: \\./in\\.png: is the input file; .*\n"},
    {"a hard link of the input, forced",
     [](auto& w) {
         kPhoto(w);
         fs::create_hard_link(w / "in.png", w / "link.png");
     },
     {"-f", "in.png", "link.png"},
     "zarn-convert: link\\.png: is the input file; .*\n"},
    {"a symbolic link to the input, forced",
     [](auto& w) {
         kPhoto(w);
         fs::create_symlink("in.png", w / "link.png");
     },
     {"-f", "in.png", "link.png"},
     "zarn-convert: link\\.png: is the input file; .*\n"},
    {"a batch into the inputs' own directory, forced",
     kPhoto,
     {"-f", "-o", ".", "in.png"},
     "zarn-convert: \\./in\\.png: is the input file; .*\n"},
    // Formats: the size the decoding library reports, against the pixel limit and the
    // memory the decoder would hold, before anything is decoded; a file cut short in every
    // format; and what a file could make a decoder do without end.
    {"GIF of 30000 x 30000",
     writes(gifScreen(30000, 30000) + gifFrame(0, 0, 1, 1) + ";"),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"GIF whose frames need too much memory",
     writes(gifScreen(10000, 10000) + gifFrame(0, 0, 1, 1) + ";"),
     {"in.img", "out.png"},
     inImg("decoding this 10000 x 10000 GIF would take 959 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself (--max-memory)")},
    {"GIF whose frame stops short",
     writes(gifScreen(1000, 1000) + gifFrame(0, 0, 1000, 1000, "\x08\x02\x0C\0\0"s) + ";"),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"GIF with a frame far larger than its picture",
     writes(gifScreen(1, 1) + gifFrame(0, 0, 30000, 30000) + ";"),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"GIF whose small frame lies far off its small screen",
     writes(gifScreen(4, 4) + gifFrame(65000, 65000, 4, 4) + ";"),
     {"--max-pixels", "100", "in.img", "out.png"},
     inImg("65004 x 65004 pixels is more than the limit of 100 pixels (--max-pixels)")},
    {"GIF of one pixel with a frame of 10000 x 10000",
     writes(gifScreen(1, 1) + gifFrame(0, 0, 10000, 10000) + ";"),
     {"in.img", "out.png"},
     inImg("decoding this 10000 x 10000 GIF would take 959 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself (--max-memory)")},
    {"GIF without its trailer",
     writes(gifScreen(1, 1) + gifFrame(0, 0, 1, 1)),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"GIF cut after its first frame",
     writes(gifScreen(1, 1) + gifFrame(0, 0, 1, 1) + gifFrame(0, 0, 1, 1).substr(0, 12)),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"PNG of 30000 x 30000",
     writes(pngDeclaring(30000, 30000, 0)),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"interlaced PNG too large to put together",
     writes(pngDeclaring(9000, 9000, 1)),
     {"in.img", "out.png"},
     inImg("decoding this 9000 x 9000 PNG would take 276 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself (--max-memory)")},
    {"a wide transparent PNG that libvips would scale in rows too large",
     writes(pngDeclaring(40000, 2000, 0, 6)),
     {"in.img", "out.png"},
     inImg("40000 x 2000 pixels: a side over 32,767 pixels must be scaled down for zarn, and "
           "scaling this PNG would take 782 MiB of memory, more than the 128 MiB zarn-convert "
           "allows itself (--max-memory)")},
    {"a PNG made transparent by a tRNS colour, to be scaled in rows too large",
     writes(pngDeclaring(7000, 160, 0, 2, pngChunk("tRNS", std::string(6, '\0')))),
     {"in.img", "out.png"},
     inImg("decoding this 7000 x 160 PNG would take 137 MiB of memory, more than the 128 MiB "
           "zarn-convert allows itself (--max-memory)")},
    {"a PNG of 33000 x 2, too wide for zarn",
     writes(pngDeclaring(33000, 2, 0)),
     {"in.img", "out.png"},
     inImg("33000 x 2 pixels: a side over 32,767 pixels must be scaled down for zarn, and "
           "scaling this PNG would take 162 MiB of memory, more than the 128 MiB zarn-convert "
           "allows itself (--max-memory)")},
    {"16-bit PNG without its end chunk",
     cutShort((photo(40, 30) * 256).cast(VIPS_FORMAT_USHORT).copy(VImage::option()->set(
                  "interpretation", VIPS_INTERPRETATION_RGB16)),
              "a.png", 12),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"PNG with 50 text chunks of 7.7 MB each",
     pngWith(photo(1, 1), [] {
         const std::string text = compressedText(7'700'000);
         std::string chunks;
         for (int i = 0; i < 50; ++i) chunks += text;
         return chunks;
     }()),
     {"in.img", "out.png"},
     "",
     0},
    {"16-bit PNG with a text chunk of 49 MB",
     pngWith((photo(2, 2) * 256).cast(VIPS_FORMAT_USHORT).copy(VImage::option()->set(
                 "interpretation", VIPS_INTERPRETATION_RGB16)),
             compressedText(49'000'000)),
     {"in.img", "out.png"},
     "",
     0},
    {"progressive JPEG of 20000 x 20000",
     writes(jpegDeclaring(20000, 20000, '\xC2')),
     {"in.img", "out.png"},
     inImg("20000 x 20000 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"progressive JPEG too large for its coefficients",
     writes(jpegDeclaring(10000, 10000, '\xC2')),
     {"in.img", "out.png"},
     inImg("decoding this 10000 x 10000 JPEG would take 585 MiB of memory, more than the 128 "
           "MiB zarn-convert allows itself (--max-memory)")},
    {"progressive JPEG that repeats a scan",
     repeatingAScan(200),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"JPEG of metadata blocks beyond the budget",
     writes("\xFF\xD8"s + [] {
         std::string blocks;
         for (int i = 0; i < 40; ++i) blocks += "\xFF\xE2"s + bigEndian(65535, 2) + std::string(65533, 'm');
         return blocks;
     }() + jpegDeclaring(100, 100, '\xC0').substr(2)),
     {"--max-memory", "2", "in.img", "out.png"},
     inImg("decoding this JPEG would take more memory than zarn-convert allows itself "
           "(--max-memory)")},
    {"JPEG with a profile, cut short",
     cutShort(photo(200, 150), "a.jpg[profile=/usr/share/color/icc/ghostscript/a98.icc]", 3000),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"TIFF of 65535 x 65535",
     writes(tiffDeclaring(65535, 65535)),
     {"in.img", "out.png"},
     inImg("65535 x 65535 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"TIFF that gives its size twice",
     writes(tiffWith({{256, 65000}, {256, 100}, {257, 65000}, {257, 100}, {258, 8}, {259, 1},
                      {262, 1}, {273, dataOffset(11)}, {277, 1}, {278, 1}, {279, 1}},
                     "\0"s)),
     {"in.img", "out.png"},
     inImg("65000 x 65000 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"TIFF that gives its rows per strip twice",
     writes(tiffWith({{256, 1500}, {257, 65000}, {258, 8}, {259, 5}, {262, 1}, {273, dataOffset(10)},
                      {277, 1}, {278, 65000}, {278, 16}, {279, 1}},
                     "\0"s)),
     {"in.img", "out.png"},
     inImg("1500 x 65000 pixels: a side over 32,767 pixels must be scaled down for zarn, and "
           "scaling this TIFF would take 287 MiB of memory, more than the 128 MiB zarn-convert "
           "allows itself (--max-memory)")},
    {"TIFF of 1,001 pages",
     writes(tiffPages(1001)),
     {"in.img", "out.png"},
     inImg("unsupported TIFF: more than 1,000 pages, or page directories of more than 128 MiB "
           "(--max-memory)")},
    {"TIFF cut inside the profile that ends it",
     [](auto& w) {
         std::ifstream file("/usr/share/color/icc/ghostscript/a98.icc", std::ios::binary);
         const std::string icc((std::istreambuf_iterator<char>(file)), {});
         const std::uint32_t pixel = dataOffset(9);
         const std::string tiff =
             tiffWith({{256, 1}, {257, 1}, {258, 8}, {259, 1}, {262, 2}, {273, pixel}, {277, 3},
                       {279, 3}, {34675, pixel + 3, 7, static_cast<std::uint32_t>(icc.size())}},
                      "\x80\x80\x80"s + icc);
         w.files.write("in.img", tiff.substr(0, tiff.size() - icc.size() / 2));
     },
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"WebP of 16384 x 16384",
     writes("RIFF" + littleEndian(4 + 8 + 12, 4) + "WEBPVP8L" + littleEndian(12, 4) + "\x2F" +
            littleEndian(16383 | 16383U << 14, 4) + std::string(7, '\0')),
     {"in.img", "out.png"},
     inImg("16384 x 16384 pixels is more than the limit of 100 megapixels (--max-pixels)")},
    {"BMP of 30000 x 30000",
     writes("BM" + std::string(12, '\0') + littleEndian(40, 4) + littleEndian(30000, 4) +
            littleEndian(30000, 4) + littleEndian(1, 2) + littleEndian(24, 2) +
            std::string(24, '\0')),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"BMP pixel one past its palette",
     writes("BM" + littleEndian(66, 4) + littleEndian(0, 4) + littleEndian(62, 4) +
            littleEndian(40, 4) + littleEndian(1, 4) + littleEndian(1, 4) + littleEndian(1, 2) +
            littleEndian(8, 2) + littleEndian(0, 4) + littleEndian(4, 4) + littleEndian(2835, 4) +
            littleEndian(2835, 4) + littleEndian(2, 4) + littleEndian(0, 4) +
            littleEndian(0x000000, 4) + littleEndian(0xFFFFFF, 4) + "\x02\0\0\0"s),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"plain PPM ending early",
     writes("P3\n1000 1000\n255\n0 0 0\n"),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"raw PPM ending early",
     writes("P6\n1000 1000\n255\n\0\0\0"s),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"raw PPM to be scaled, ending early",
     writes("P6\n2000 1000\n255\n" + std::string(3000, '\x40')),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"raw PBM to be scaled, ending early",
     writes("P4\n2000 1000\n" + std::string(1000, '\x55')),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"PAM of 30000 x 30000",
     writes("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
     {"in.img", "out.png"},
     inImg(kOverLimit.c_str())},
    {"PPM sample over its maxval",
     writes("P3\n1 1\n15\n0 16 0\n"),
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
    {"nothing known",
     writes("%PDF-1.4\n"),
     {"in.img", "out.png"},
     inImg("not an image format zarn-convert can read")},
    {"a BMP header on a sparse gigabyte",
     [](auto& w) {
         w.files.write("in.img", "BM");
         fs::resize_file(w / "in.img", 1ULL << 30);
     },
     {"in.img", "out.png"},
     inImg("corrupt or truncated image")},
};

// Each file of the test's directory with its bytes (a large one by its size alone); a FIFO
// or a device is never opened.
std::vector<std::pair<std::string, std::string>> contentsOf(const ConvertWorld& world) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (const std::string& name : entriesOf(world.files.path())) {
        std::string bytes;
        if (fs::is_regular_file(world / name)) {
            const auto size = fs::file_size(world / name);
            bytes = size < (1U << 20) ? world.files.read(name) : std::to_string(size);
        }
        contents.emplace_back(name, bytes);
    }
    return contents;
}

TEST(ConvertHostileFiles, EachEndsAtOnceWithOneLineAndTouchesNothing) {
    for (const HostileCase& hostile : kHostileFiles) {
        SCOPED_TRACE(hostile.name);
        const ConvertWorld world;
        if (hostile.setUp) hostile.setUp(world);
        const auto before = contentsOf(world);
        RunOptions options;
        options.arguments = world.commandFor(hostile.arguments);
        options.workingDirectory = world.files.path().string();
        options.timeout = std::chrono::seconds(20);
        const ProcessResult result = runPiped("/usr/bin/env", "", options);

        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, hostile.exitCode);
        EXPECT_THAT(result.err, MatchesRegex(hostile.expected)) << escape(result.err);
        EXPECT_EQ(result.out, "");
        if (hostile.exitCode == 0) {
            EXPECT_GT(samplesOf(VImage::new_from_file((world / "out.png").c_str())).size(), 0U);
            fs::remove(world / "out.png");
        }
        EXPECT_TRUE(contentsOf(world) == before) << "a file was written, replaced or left behind";
    }
}

// A replaced output keeps the permissions of the file it replaces; a new one gets the
// usual ones.
TEST(ConvertHostileFiles, AForcedOutputKeepsThePermissionsOfTheFileItReplaces) {
    const ConvertWorld world;
    kPhoto(world);
    world.files.write("kept.png", "old");
    ::chmod((world / "kept.png").c_str(), 0640);
    ASSERT_EQ(world.run({"-f", "in.png", "kept.png"}).exitCode, 0);
    ASSERT_EQ(world.run({"in.png", "new.png"}).exitCode, 0);

    struct stat kept {};
    struct stat fresh {};
    ASSERT_EQ(::stat((world / "kept.png").c_str(), &kept), 0);
    ASSERT_EQ(::stat((world / "new.png").c_str(), &fresh), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0640U);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666U & ~mask);
    EXPECT_EQ(VImage::new_from_file((world / "kept.png").c_str()).width(), 60);
}

// Stopped by any of the ending signals, or killed outright, in the middle of a batch: the
// conventional status, and in the output directory only outputs that are whole. Unnamed
// files in the making vanish with the process, even under SIGKILL.
TEST(ConvertHostileFiles, AStoppedBatchLeavesOnlyWholeOutputs) {
    struct Case {
        int signal;
        const char* status;  // what the shell reports for the program
    };
    const Case cases[] = {{SIGTERM, "143"}, {SIGHUP, "129"}, {SIGQUIT, "131"}, {SIGKILL, "137"}};
    const ConvertWorld photos;
    std::vector<std::string> inputs;
    for (int i = 0; i < 40; ++i) {
        inputs.push_back("pic-" + std::to_string(10 + i) + ".png");
        photos.save(photo(800 + i, 600), inputs.back());
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(strsignal(test.signal));
        const ConvertWorld world;
        for (const std::string& input : inputs) fs::copy_file(photos / input, world / input);
        fs::create_directory(world / "out");
        std::string command = std::string(ZARN_CONVERT_BINARY) + " -j 2 -o out";
        for (const std::string& input : inputs) command += " " + input;
        // The shell waits until outputs appear, then sends the signal.
        const std::string script = command +
                                   " 2>/dev/null & pid=$!\n"
                                   "while [ \"$(ls out | wc -l)\" -lt 2 ]; do sleep 0.005; done\n"
                                   "kill -" +
                                   std::to_string(test.signal) + " $pid\nwait $pid\necho $?\n";
        RunOptions options;
        options.arguments = {"-c", script};
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/bin/sh", "", options);

        EXPECT_EQ(result.out, std::string(test.status) + "\n") << escape(result.err);
        const std::vector<std::string> outputs = entriesOf(world / "out");
        EXPECT_LT(outputs.size(), inputs.size()) << "the signal came too late to show anything";
        for (const std::string& name : outputs) {
            SCOPED_TRACE(name);
            ASSERT_THAT(name, MatchesRegex("pic-[0-9]+\\.png")) << "a temporary output";
            const VImage output =
                VImage::new_from_file((world / "out" / name).c_str(),
                                      VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
            EXPECT_EQ(samplesOf(output).size(),
                      static_cast<std::size_t>(output.width()) * output.height() * output.bands());
        }
    }
}

}  // namespace
}  // namespace zarn::testing
