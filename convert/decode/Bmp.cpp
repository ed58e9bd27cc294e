/*
 * Reads uncompressed BMP files through a descriptor and turns their rows into red, green and blue
 * samples, top row first. One parser brings both header forms into a common struct, from which
 * either the declared size or a full layout with its palette is taken; the row reader then works
 * from that layout. Reads name their own offsets, so the calls do not depend on a file position. A
 * damaged file throws, while a sound header of a kind not handled here gives an empty layout.
 */
#include "convert/decode/Bmp.h"

#include <sys/stat.h>

#include <cerrno>

#include "convert/Failure.h"
#include "convert/decode/FileBytes.h"

namespace zarn::convert {
namespace {

// Put together byte by byte, so neither the machine's byte order nor the alignment of `p` matters:
// 28 01 in hex gives 0x0128, or 296.
std::uint32_t littleEndian16(const unsigned char* p) {
    return std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | littleEndian16(p);
}

// The fields of either header, as read.
struct BmpHeader {
    std::uint32_t infoSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows from the top
    std::uint32_t planes = 0, bits = 0, compression = 0, coloursUsed = 0;
    std::uint64_t pixelOffset = 0;
    std::uint32_t paletteEntry = 4;  // bytes a palette colour takes
};

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

BmpHeader readHeader(int fd) {
    unsigned char bytes[54] = {};
    // 26 bytes are the least a BMP can have: 14 of file header and 12 of the smaller info header.
    // When the file ends before 54, the rest of the buffer stays zero.
    if (readAt(fd, bytes, sizeof bytes, 0) < 26) damaged();
    BmpHeader header;
    header.pixelOffset = littleEndian32(bytes + 10);
    header.infoSize = littleEndian32(bytes + 14);
    if (header.infoSize == 12) {
        // OS/2's first header: the sides in 16 bits, no compression, colours in three bytes.
        header.width = littleEndian16(bytes + 18);
        header.height = littleEndian16(bytes + 20);
        header.planes = littleEndian16(bytes + 22);
        header.bits = littleEndian16(bytes + 24);
        header.paletteEntry = 3;
    } else if (header.infoSize >= 40 && header.infoSize <= 1024) {
        // The cast to 32 signed bits before widening keeps the sign: 0xFFFFFF38 becomes -200,
        // meaning 200 rows from the top, and not 4294967096.
        header.width = static_cast<std::int32_t>(littleEndian32(bytes + 18));
        header.height = static_cast<std::int32_t>(littleEndian32(bytes + 22));
        header.planes = littleEndian16(bytes + 26);
        header.bits = littleEndian16(bytes + 28);
        header.compression = littleEndian32(bytes + 30);
        header.coloursUsed = littleEndian32(bytes + 46);
    } else {
        damaged();
    }
    // INT32_MIN is refused because its positive counterpart is one more than 32 signed bits hold.
    if (header.width <= 0 || header.height == 0 || header.height == INT32_MIN) damaged();
    return header;
}

}  // namespace

BmpSize readBmpSize(int fd) {
    const BmpHeader header = readHeader(fd);
    return {header.width, header.height < 0 ? -header.height : header.height};
}

std::optional<BmpLayout> readBmpLayout(int fd) {
    const BmpHeader header = readHeader(fd);
    if (header.planes != 1 || header.compression != 0) return std::nullopt;
    const std::uint32_t bits = header.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return std::nullopt;
    BmpLayout layout;
    layout.width = header.width;
    layout.height = header.height < 0 ? -header.height : header.height;
    layout.topDown = header.height < 0;
    layout.bits = static_cast<int>(bits);
    layout.pixelOffset = header.pixelOffset;
    // Rounds the row up to whole 32-bit words, in 64 bits so that a large width cannot overflow.
    // Five pixels of 24 bits are 120 bits: (120 + 31) / 32 * 4 = 16 bytes, one of them padding.
    layout.rowBytes = (static_cast<std::uint64_t>(header.width) * bits + 31) / 32 * 4;
    if (bits <= 8) {
        // A count of 0 stands for the full table, 16 colours at 4 bits. A larger count than the
        // index can reach is turned away, which also keeps the table at 256 entries or fewer.
        const std::uint32_t colours = header.coloursUsed == 0 ? 1U << bits : header.coloursUsed;
        if (colours > (1U << bits)) return std::nullopt;
        const std::uint32_t entry = header.paletteEntry;
        std::vector<unsigned char> entries(static_cast<std::size_t>(colours) * entry);
        // The palette follows the 14-byte file header and the info header, whatever size the
        // latter declares.
        if (readAt(fd, entries.data(), entries.size(), 14 + header.infoSize) != entries.size()) {
            damaged();
        }
        for (std::uint32_t i = 0; i < colours; ++i) {
            const unsigned char* colour = entries.data() + i * entry;
            // The file stores blue, green, red; the fourth byte of a Windows entry is skipped.
            layout.palette.push_back({colour[2], colour[1], colour[0]});
        }
    }
    return layout;
}

void readBmpRows(int fd, const BmpLayout& layout,
                 const std::function<void(const unsigned char* rgb, int y)>& take) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw ConversionFailure(FailedFile::Input, "cannot read it: " + describeErrno(errno));
    }
    const std::uint64_t rows =
        product({layout.rowBytes, static_cast<std::uint64_t>(layout.height)});
    // Checked before the row buffers are allocated, so a short file that declares huge sides is
    // refused first.
    if (sum(layout.pixelOffset, rows) > static_cast<std::uint64_t>(status.st_size)) {
        throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
    }
    std::vector<unsigned char> stored(layout.rowBytes);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(layout.width) * 3);
    const unsigned mask = (1U << layout.bits) - 1;
    for (std::int64_t y = 0; y < layout.height; ++y) {
        // Rows from the bottom are fetched in reverse: with a height of 3, y = 0 reads stored row
        // 2.
        const std::int64_t row = layout.topDown ? y : layout.height - 1 - y;
        const std::uint64_t at =
            layout.pixelOffset + static_cast<std::uint64_t>(row) * layout.rowBytes;
        if (readAt(fd, stored.data(), stored.size(), at) != stored.size()) {
            throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
        }
        for (std::int64_t x = 0; x < layout.width; ++x) {
            unsigned char* out = rgb.data() + 3 * x;
            if (layout.bits == 24) {
                out[0] = stored[3 * x + 2];
                out[1] = stored[3 * x + 1];
                out[2] = stored[3 * x];
                continue;
            }
            const std::uint64_t bit = static_cast<std::uint64_t>(x) * layout.bits;
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and
            // takes byte 1 shifted right by 4; x = 3 takes the same byte shifted by 0.
            const unsigned index = stored[bit / 8] >> (8 - layout.bits - bit % 8) & mask;
            // A palette may be shorter than the index allows: with 10 colours at 4 bits, index 12
            // has no entry.
            if (index >= layout.palette.size()) {
                throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
            }
            out[0] = layout.palette[index][0];
            out[1] = layout.palette[index][1];
            out[2] = layout.palette[index][2];
        }
        // The same buffer serves every row, so `take` must copy what it wants to keep after it
        // returns.
        take(rgb.data(), static_cast<int>(y));
    }
}

}  // namespace zarn::convert
