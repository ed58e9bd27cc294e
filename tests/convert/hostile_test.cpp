// zarn-convert facing files made to hurt it: every way in for a file (its kind, its
// format, its size, its truncation, its being the output too) ends at once with one line,
// exit 1, nothing written and the input untouched; and however the program is stopped,
// nothing is left behind but whole outputs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/convert/ConvertTesting.h"
#include "tests/convert/IccTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

using ::testing::MatchesRegex;

struct HostileCase {
    const char* name;
    std::function<void(const ConvertWorld&)> setUp;
    std::vector<std::string> arguments;
    std::string expected;          // the whole of standard error, a regular expression
    int exitCode = 1;              // 0: converted all the same, into out.png, within the bounds
    std::string redirection = {};  // a standard stream made a file by the shell: "1<>in.png"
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

// A picture saved by libvips as `file` (its extension telling the container) holding the
// profile `profile` makes, as in.img.
std::function<void(const ConvertWorld&)> withProfile(std::string file,
                                                     std::function<Bytes()> profile) {
    return [file, profile](const ConvertWorld& world) {
        const Bytes bytes = profile();
        world.files.write("profile.icc", std::string(bytes.begin(), bytes.end()));
        world.save(photo(60, 40), file + "[profile=" + (world / "profile.icc").string() + "]");
        fs::remove(world / "profile.icc");
        fs::rename(world / file, world / "in.img");
    };
}

// The note for in.img's profile set aside, for `reason` (a regular expression).
std::string profileNote(const std::string& reason) {
    return "zarn-convert: note: in\\.img: its colour profile is set aside \\(" + reason +
           "\\); converted as if it had none\n";
}
const std::string kCostly =
    "applying it would take about [0-9,]+ times the work a profile is given";
const std::string kLarge = "it is larger than the 16 MiB a profile may take";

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
    {"a batch whose output is another of its inputs, forced",
     [](auto& w) {
         kPhoto(w);
         w.save(photo(50, 30), "in.jpg");
     },
     {"-j", "1", "-f", "-o", ".", "in.jpg", "in.png"},
     "zarn-convert: \\./in\\.png: is another input of this run; an input is never replaced, "
     "not even with --force\n"
     "zarn-convert: in\\.png: \\./in\\.png is also the output of in\\.jpg; not converted\n" +
         summaryLine(0, 2, 0)},
    {"standard output that is the input",
     kPhoto,
     {"in.png", "-"},
     "zarn-convert: standard output: is the input file; .*\n",
     1,
     "1<>in.png"},
    {"a sheet on standard output that is the input",
     kPhoto,
     {"--sheet", "-", "in.png"},
     "zarn-convert: standard output: is the input file; .*\n",
     1,
     "1<>in.png"},
    // A regular file on standard input is read where it is, not copied first: it is then
    // known for the input it is.
    {"standard input that is the output, forced",
     kPhoto,
     {"-f", "-", "in.png"},
     "zarn-convert: in\\.png: is the input file; .*\n",
     1,
     "< in.png"},
    // Names are told so that no byte of them acts on the terminal or forges a line.
    {"a name with a line feed and an escape",
     {},
     {"bad\nzarn-convert: fake\033[2J.png", "out.png"},
     "zarn-convert: 'bad'\\$'\\\\n''zarn-convert: fake'\\$'\\\\033''\\[2J\\.png': no such file\n"},
    {"a name that turns the rest of its line around (U+202E)",
     {},
     {"photo-\u202Egnp.exe", "out.png"},
     "zarn-convert: 'photo-'\\$'\\\\342\\\\200\\\\256''gnp\\.exe': no such file\n"},
    {"a folder as the output that is not there",
     kPhoto,
     {"in.png", "nowhere/"},
     "zarn-convert: nowhere/: no such directory\n"},
    {"standard input into a folder",
     [](auto& w) { fs::create_directory(w / "dir"); },
     {"-", "dir"},
     "zarn-convert: dir: is a directory, and standard input has no name to give its output "
     "there; name the output file\n",
     1,
     "< /dev/null"},
    {"a pixel limit with a suffix",
     kPhoto,
     {"--max-pixels", "2k", "in.png", "out.png"},
     "zarn-convert: in\\.png: 60 x 40 pixels is more than the limit of 2,000 pixels "
     "\\(--max-pixels\\)\n"},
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
    {"a PNG that would not fit the budget at its own size (--full-size)",
     writes(pngDeclaring(8000, 6000, 0)),
     {"--full-size", "in.img", "out.png"},
     "zarn-convert: in\\.img: converting this 8000 x 6000 PNG at its own size \\(--full-size\\) "
     "would take 1[0-9][0-9] MiB of memory, more than the 128 MiB zarn-convert allows itself "
     "\\(--max-memory\\)\n"},
    // Colour profiles are judged from their structure and size before lcms2 makes anything
    // of them: the picture converts as sRGB, with a note.
    {"PNG whose profile chains 100,000 matrices sharing their bytes",
     withProfile("a.png", [] { return stagesOf(matrixElement(), 100'000); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"JPEG whose profile chains 100,000 matrices",
     withProfile("a.jpg", [] { return stagesOf(matrixElement(), 100'000); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"TIFF whose profile chains 100,000 matrices",
     withProfile("a.tif", [] { return stagesOf(matrixElement(), 100'000); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"WebP whose profile chains 100,000 matrices",
     withProfile("a.webp", [] { return stagesOf(matrixElement(), 100'000); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"JPEG whose profile names a colour space no one knows",
     withProfile("a.jpg", [] { return withHeaderWord(16, 0xF34CF8CB); }),
     {"in.img", "out.png"},
     profileNote("it is made for other samples, not RGB"),
     0},
    {"PNG whose profile's curves have 65,535 segments",
     withProfile("a.png", [] { return stagesOf(curveElement(65535), 2); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"PNG whose profile's table has 15 inputs",
     withProfile("a.png", [] { return wideTable(15); }),
     {"in.img", "out.png"},
     profileNote(kCostly),
     0},
    {"PNG with a profile of 17 MiB",
     withProfile("a.png", [] { return grownTo(17U << 20); }),
     {"in.img", "out.png"},
     profileNote(kLarge),
     0},
    {"TIFF with a profile of 100 MB",
     withProfile("a.tif", [] { return grownTo(100'000'000); }),
     {"in.img", "out.png"},
     profileNote(kLarge),
     0},
    {"WebP with a profile of 100 MB",
     withProfile("a.webp", [] { return grownTo(100'000'000); }),
     {"in.img", "out.png"},
     profileNote(kLarge),
     0},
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
        if (!hostile.redirection.empty()) {
            options = world.shellOptions(hostile.arguments, hostile.redirection);
        }
        options.workingDirectory = world.files.path().string();
        options.timeout = std::chrono::seconds(20);
        const ProcessResult result =
            runPiped(hostile.redirection.empty() ? "/usr/bin/env" : "/bin/sh", "", options);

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
// Every mark and embedding that turns the direction of text is shown by its bytes, in the
// quoting control bytes get; printable characters beside them in Unicode stand as they are.
TEST(ConvertHostileFiles, NamesShowEveryBidirectionalControlByItsBytes) {
    struct NameCase {
        const char* character;  // UTF-8
        const char* shown;      // as the failure line shows it between "a" and "b.png"
    };
    const NameCase kNames[] = {
        {"\u061C", "'$'\\330\\234''"},
        {"\u200E", "'$'\\342\\200\\216''"},
        {"\u200F", "'$'\\342\\200\\217''"},
        {"\u202A", "'$'\\342\\200\\252''"},
        {"\u202B", "'$'\\342\\200\\253''"},
        {"\u202C", "'$'\\342\\200\\254''"},
        {"\u202D", "'$'\\342\\200\\255''"},
        {"\u202E", "'$'\\342\\200\\256''"},
        {"\u2066", "'$'\\342\\201\\246''"},
        {"\u2067", "'$'\\342\\201\\247''"},
        {"\u2068", "'$'\\342\\201\\250''"},
        {"\u2069", "'$'\\342\\201\\251''"},
        // Their neighbours are printable.
        {"\u061B", "\u061B"},
        {"\u061D", "\u061D"},
        {"\u200D", "\u200D"},
        {"\u2010", "\u2010"},
        {"\u2029", "\u2029"},
        {"\u202F", "\u202F"},
        {"\u2065", "\u2065"},
        {"\u206A", "\u206A"},
    };
    const ConvertWorld world;
    std::vector<std::string> arguments{"-j", "1", "-o", "out"};
    for (const NameCase& name : kNames)
        arguments.push_back("a" + std::string(name.character) + "b.png");
    const ProcessResult result = world.run(arguments);
    EXPECT_EQ(result.exitCode, 1);
    for (const NameCase& name : kNames) {
        const std::string quoted = std::string(name.shown).starts_with("'")
                                       ? "'a" + std::string(name.shown) + "b.png'"
                                       : "a" + std::string(name.shown) + "b.png";
        EXPECT_NE(result.err.find("zarn-convert: " + quoted + ": no such file\n"),
                  std::string::npos)
            << quoted << "\n"
            << escape(result.err);
    }
}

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

// The runs below need a second user: root makes them as nobody (65534), in folders that
// nobody may write.
bool asSecondUser(const ConvertWorld& world) {
    if (::geteuid() != 0) return false;
    ::chmod(world.files.path().c_str(), 0777);
    ::chmod(world.temporary.path().c_str(), 0777);
    return true;
}

std::vector<std::string> asNobody(const ConvertWorld& world, const std::vector<std::string>& groups,
                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"--reuid=65534", "--regid=65534"};
    if (groups.empty()) {
        command.push_back("--clear-groups");
    } else {
        std::string list;
        for (const std::string& group : groups) list += (list.empty() ? "" : ",") + group;
        command.push_back("--groups=" + list);
    }
    command.push_back("/usr/bin/env");
    for (const std::string& argument : world.commandFor(arguments)) command.push_back(argument);
    return command;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A co-user who owns a folder on the output's path swaps it, again and again, with a link
// into the victim's folder while the victim replaces an output there with --force. Each
// step after the check works on the folder opened once: the output lands in one folder or
// the other, or is refused as the input, and the victim's input is never replaced.
TEST(ConvertHostileFiles, AFolderSwappedForALinkNeverLetsTheInputBeReplaced) {
    const ConvertWorld world;
    if (!asSecondUser(world)) GTEST_SKIP() << "needs root, to be the co-user of another user";
    fs::create_directory(world / "victim");
    world.save(photo(120, 90), "victim/in.png");
    fs::create_directory(world / "shared");
    fs::create_directory(world / "shared/sub");
    fs::create_directory_symlink("../victim", world / "shared/link");
    ASSERT_EQ(::chown((world / "victim").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((world / "victim/in.png").c_str(), 65534, 65534), 0);
    ::chmod((world / "shared/sub").c_str(), 0777);
    const std::string original = fileBytes(world / "victim/in.png");

    std::atomic<bool> stop{false};
    std::thread coUser([&] {
        const std::string sub = (world / "shared/sub").string();
        const std::string link = (world / "shared/link").string();
        while (!stop) ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    int replaced = 0;
    for (int run = 0; run < 150 && replaced == 0; ++run) {
        RunOptions options;
        options.arguments = asNobody(world, {}, {"-f", "victim/in.png", "shared/sub/in.png"});
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/setpriv", "", options);
        EXPECT_TRUE(result.exitCode == 0 ||
                    result.err.find("is the input file") != std::string::npos)
            << escape(result.err);
        if (fileBytes(world / "victim/in.png") != original) replaced = run + 1;
    }
    stop = true;
    coUser.join();
    EXPECT_EQ(replaced, 0) << "the input was replaced in run " << replaced;
    for (const char* folder : {"victim", "shared/sub", "shared/link"}) {
        for (const std::string& name : entriesOf(world / folder)) {
            EXPECT_FALSE(name.starts_with(".zarn-convert-")) << folder << "/" << name;
        }
    }
}

// --force by a user who cannot give the file away: the new file keeps the old one's group
// (the runner is a member), mode, access control list and extended attributes, so that
// those who could read it still can; a runner outside the group replaces nothing.
TEST(ConvertHostileFiles, AForcedOutputKeepsTheGroupOrReplacesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;  // the runner's
        std::string expected;             // standard error, a regular expression
    };
    const Case cases[] = {
        {"a member of the group", {"4242"}, ""},
        {"no member of the group",
         {},
         "zarn-convert: team\\.png: cannot keep its group 4242, of which you are no member; not "
         "replaced, so that the group keeps its access\n"},
    };
    // user::rw-, user:1000:r--, group::r--, mask::r--, other::---
    std::string acl = littleEndian(2, 4);
    for (const auto& [tag, permissions, id] : {std::tuple{1U, 6U, 0xFFFFFFFFU},
                                               {2U, 4U, 1000U},
                                               {4U, 4U, 0xFFFFFFFFU},
                                               {0x10U, 4U, 0xFFFFFFFFU},
                                               {0x20U, 0U, 0xFFFFFFFFU}}) {
        acl += littleEndian(tag, 2) + littleEndian(permissions, 2) + littleEndian(id, 4);
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        if (!asSecondUser(world)) GTEST_SKIP() << "needs root, to be a user who gives nothing away";
        kPhoto(world);
        world.files.write("team.png", "the team's");
        const std::string team = (world / "team.png").string();
        ASSERT_EQ(::chown(team.c_str(), 65533, 4242), 0);
        ASSERT_EQ(::setxattr(team.c_str(), "user.origin", "camera", 6, 0), 0);
        ASSERT_EQ(::setxattr(team.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                  0);
        ASSERT_EQ(::chmod(team.c_str(), 0640), 0);
        RunOptions options;
        options.arguments = asNobody(world, test.groups, {"-f", "in.png", "team.png"});
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/setpriv", "", options);

        EXPECT_THAT(result.err, MatchesRegex(test.expected)) << escape(result.err);
        struct stat status {};
        ASSERT_EQ(::stat(team.c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, 4242U);
        EXPECT_EQ(status.st_mode & 07777, 0640U);
        char origin[16] = "";
        EXPECT_EQ(::getxattr(team.c_str(), "user.origin", origin, sizeof origin), 6);
        EXPECT_STREQ(origin, "camera");
        std::string kept(acl.size() + 16, '\0');
        const ssize_t length =
            ::getxattr(team.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        EXPECT_EQ(kept.substr(0, length > 0 ? static_cast<std::size_t>(length) : 0), acl);
        if (test.expected.empty()) {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(status.st_uid, 65534U) << "nobody could not give it away";
            EXPECT_EQ(VImage::new_from_file(team.c_str()).width(), 60);
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(world.files.read("team.png"), "the team's");
        }
        EXPECT_EQ(entriesOf(world.files.path()), (std::vector<std::string>{"in.png", "team.png"}));
    }
}

// Where the file system holds no unnamed file (here a FUSE view made by bindfs, in a mount
// namespace of the test's own), an output is written under a temporary name. An ending
// signal unlinks it on the way out, the program exiting (not dying) with 128 + the signal;
// after SIGKILL a later run in that folder removes it, and nothing else of what looks
// like it.
TEST(ConvertHostileFiles, NamedTemporariesGoWithTheSignalOrWithTheNextRun) {
    struct Case {
        int signal;
        const char* ending;  // how the first run ends
    };
    const Case cases[] = {{SIGINT, "exited 130"},
                          {SIGTERM, "exited 143"},
                          {SIGHUP, "exited 129"},
                          {SIGQUIT, "exited 131"},
                          {SIGKILL, "killed 9"}};
    // Mounts the view, starts the conversion into it, signals it once its temporary name
    // is there, tells how it ended and what the folder held then, then runs again.
    const char* script = R"(
import os, signal, subprocess, sys, time
folder, view, sig = sys.argv[1], sys.argv[2], int(sys.argv[3])
command = sys.argv[4:]
split = command.index("--later")
first, later = command[:split], command[split + 1:]
# A file unlinked while open through the view is a .fuse_hidden name until the view
# hears that it was closed, a moment after the process ended.
def listing(folder):
    return " ".join(sorted(n for n in os.listdir(folder) if not n.startswith(".fuse_hidden")))
if subprocess.run(["bindfs", folder, view]).returncode != 0:
    sys.exit(77)
try:
    before = set(os.listdir(folder))
    run = subprocess.Popen(first, stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while not any(n.startswith(".zarn-convert-") for n in set(os.listdir(folder)) - before):
        if time.time() > deadline or run.poll() is not None:
            print("no temporary name seen")
            sys.exit(1)
        time.sleep(0.001)
    run.send_signal(sig)
    code = run.wait()
    print("exited %d" % code if code >= 0 else "killed %d" % -code)
    print(listing(folder))
    subprocess.run(later, stderr=subprocess.DEVNULL, check=True)
    print(listing(folder))
finally:
    subprocess.run(["fusermount", "-u", view])
)";
    const ConvertWorld photos;
    photos.save(photo(1210, 908), "in.png");
    photos.save(photo(30, 20), "small.png");
    for (const Case& test : cases) {
        SCOPED_TRACE(strsignal(test.signal));
        const ConvertWorld world;
        fs::copy_file(photos / "in.png", world / "in.png");
        fs::copy_file(photos / "small.png", world / "small.png");
        fs::create_directory(world / "folder");
        fs::create_directory(world / "view");
        // What a cleaner must leave: another name, a temporary of another user, one with a
        // second link.
        world.files.write("folder/keep.tmp", "x");
        world.files.write("folder/.zarn-convert-1-2-3.tmp", "x");
        ::chown((world / "folder/.zarn-convert-1-2-3.tmp").c_str(), 65534, 65534);
        world.files.write("folder/.zarn-convert-4-5-6.tmp", "x");
        fs::create_hard_link(world / "folder/.zarn-convert-4-5-6.tmp", world / "linked");
        RunOptions options;
        options.arguments = {"-m",
                             "python3",
                             "-c",
                             script,
                             (world / "folder").string(),
                             (world / "view").string(),
                             std::to_string(test.signal),
                             ZARN_CONVERT_BINARY,
                             "in.png",
                             (world / "view/out.ppm").string(),
                             "--later",
                             ZARN_CONVERT_BINARY,
                             "small.png",
                             (world / "view/later.png").string()};
        options.workingDirectory = world.files.path().string();
        const ProcessResult result = runPiped("/usr/bin/unshare", "", options);
        if (result.exitCode == 77 ||
            result.err.find("Operation not permitted") != std::string::npos ||
            result.err.find("fuse") != std::string::npos) {
            GTEST_SKIP() << "no FUSE view here: " << result.err;
        }
        ASSERT_EQ(result.exitCode, 0) << escape(result.err) << escape(result.out);
        std::istringstream lines(result.out);
        std::string ending, afterSignal, afterLaterRun;
        std::getline(lines, ending);
        std::getline(lines, afterSignal);
        std::getline(lines, afterLaterRun);
        EXPECT_EQ(ending, test.ending);
        const std::string decoys = ".zarn-convert-1-2-3.tmp .zarn-convert-4-5-6.tmp";
        if (test.signal == SIGKILL) {
            // The orphan, wherever its number sorts it among the others.
            std::string orphan;
            std::istringstream names(afterSignal);
            for (std::string name; names >> name;) {
                if (decoys.find(name) == std::string::npos && name != "keep.tmp") orphan = name;
            }
            EXPECT_THAT(orphan, MatchesRegex("\\.zarn-convert-[0-9]+-[0-9]+-[0-9]+\\.tmp"));
            EXPECT_EQ(afterSignal.size(), (decoys + " keep.tmp ").size() + orphan.size());
        } else {
            EXPECT_EQ(afterSignal, decoys + " keep.tmp");
        }
        EXPECT_EQ(afterLaterRun, decoys + " keep.tmp later.png");
    }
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
