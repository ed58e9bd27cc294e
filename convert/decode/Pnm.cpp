/*
 * Parses a netpbm header, checks that the file can hold the raster the header declares, and turns
 * text, packed bits or big-endian samples into one contiguous raster in native byte order. The
 * header comes first: it records where the samples start, and every later step takes its sizes and
 * offsets from it. Sizes are computed with product and sum, which stick at the largest 64-bit
 * value, so a header with absurd sides fails a length check and does not wrap to a small number.
 * Every malformed input ends in a ConversionFailure about the input file.
 */
#include "convert/decode/Pnm.h"

#include <cstring>
#include <limits>

#include "convert/Failure.h"
#include "convert/decode/FileBytes.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next decimal number, after white space and comments; at most `largest`.
std::uint64_t number(FileStream& in, std::uint64_t largest) {
    // Shared by the header fields and the plain samples. It consumes the one character that ends
    // the number, so after the last header field the stream stands exactly on the first raw
    // sample, even if that byte looks like white space.
    int c = in.next();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != -1) c = in.next();
        } else if (isSpace(c)) {
            c = in.next();
        } else {
            break;
        }
    }
    if (c < '0' || c > '9') damaged();
    std::uint64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so value never exceeds 32 bits before the next multiplication
        // by ten and the 64-bit arithmetic cannot wrap, however long the run of digits.
        if (value > largest) damaged();
        c = in.next();
    }
    // Refuses 12x where it might otherwise pass as 12. The end of the file is accepted because the
    // last plain sample needs no separator.
    if (c != -1 && !isSpace(c) && c != '#') damaged();
    return value;
}

// Keeps each side within a signed 32-bit integer, so width times height stays below 2^62 and pixel
// indexes fit in std::int64_t.
constexpr std::uint64_t kLargestSide = std::numeric_limits<std::int32_t>::max();
// More samples than any image within the limits can have; a guard for the arithmetic.
constexpr std::uint64_t kLargestSamples = 1ULL << 40;

// The PAM header: lines of a name and a value up to ENDHDR.
void readPamHeader(FileStream& in, PnmHeader& header) {
    std::string line;
    bool width = false, height = false, depth = false, maxval = false;
    // The bounds on lines and on line length stop a file that never reaches ENDHDR from being read
    // on and on. Blank and comment lines count towards the 1000.
    for (int lines = 0; lines < 1000; ++lines) {
        line.clear();
        for (int c = in.next(); c != '\n'; c = in.next()) {
            if (c == -1 || line.size() > 1000) damaged();
            line.push_back(static_cast<char>(c));
        }
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t end = line.find_first_of(" \t\r", start);
        const std::string name = line.substr(start, end - start);
        std::uint64_t value = 0;
        if (name == "ENDHDR") {
            // The fields may come in any order, so completeness can be judged only here. A
            // repeated field keeps its later value.
            if (!width || !height || !depth || !maxval) damaged();
            return;
        }
        // The tuple type is not used: the depth alone decides what the samples of a pixel mean.
        if (name == "TUPLTYPE") continue;
        std::size_t at =
            end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
        if (at == std::string::npos || at >= line.size() || line[at] < '0' || line[at] > '9') {
            damaged();
        }
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
            value = value * 10 + static_cast<std::uint64_t>(line[at] - '0');
            // This one limit covers all four fields, which is what makes the narrowing casts below
            // lossless, the one of DEPTH to int included.
            if (value > kLargestSide) damaged();
        }
        if (name == "WIDTH") {
            header.width = static_cast<std::int64_t>(value), width = true;
        } else if (name == "HEIGHT") {
            header.height = static_cast<std::int64_t>(value), height = true;
        } else if (name == "DEPTH") {
            header.depth = static_cast<int>(value), depth = true;
        } else if (name == "MAXVAL") {
            header.maxval = static_cast<std::uint32_t>(value), maxval = true;
        } else {
            damaged();
        }
    }
    damaged();
}

// Saturates at UINT64_MAX, since three factors near 2^31 would overflow 64 bits. Callers compare
// the result with a limit before using it as a size.
std::uint64_t sampleCount(const PnmHeader& header) {
    return product({static_cast<std::uint64_t>(header.width),
                    static_cast<std::uint64_t>(header.height),
                    static_cast<std::uint64_t>(header.depth)});
}

int bytesOfSample(std::uint32_t maxval) {
    return maxval <= 255 ? 1 : maxval <= 65535 ? 2 : 4;
}

// The bytes a raw raster takes in the file.
std::uint64_t rawLength(const PnmHeader& header) {
    // Each bitmap row is padded to a whole byte: 10 pixels take (10 + 7) / 8 = 2 bytes, so 3 such
    // rows take 6.
    if (header.bitmap) {
        return (static_cast<std::uint64_t>(header.width) + 7) / 8 *
               static_cast<std::uint64_t>(header.height);
    }
    return product({sampleCount(header), static_cast<std::uint64_t>(bytesOfSample(header.maxval))});
}

}  // namespace

PnmHeader readPnmHeader(int fd) {
    PnmHeader header;
    FileStream in(fd, 0);
    if (in.next() != 'P') damaged();
    const int kind = in.next();
    if (kind < '1' || kind > '7') damaged();
    header.kind = static_cast<char>(kind);
    header.plain = kind <= '3';
    header.bitmap = kind == '1' || kind == '4';
    if (kind == '7') {
        if (in.next() != '\n') damaged();
        readPamHeader(in, header);
        // With the maxval held to 65535, a PAM sample takes one or two bytes, the only sizes the
        // raw path of readPnmRaster unpacks.
        if (header.depth < 1 || header.maxval < 1 || header.maxval > 65535) damaged();
        if (header.depth > 4) {
            throw ConversionFailure(FailedFile::Input,
                                    "unsupported PAM: " + std::to_string(header.depth) +
                                        " samples a pixel (1 to 4 are read)");
        }
    } else {
        header.width = static_cast<std::int64_t>(number(in, kLargestSide));
        header.height = static_cast<std::int64_t>(number(in, kLargestSide));
        header.depth = kind == '3' || kind == '6' ? 3 : 1;
        // Bitmaps have no maxval field. Calling number() for one would swallow the start of its
        // raster.
        header.maxval = header.bitmap ? 1 : static_cast<std::uint32_t>(number(in, UINT32_MAX));
        if (header.maxval == 0) damaged();
        // Raw samples start after the one white space character that ends the header; a
        // raw bitmap's after the height's.
    }
    if (header.width == 0 || header.height == 0) damaged();
    header.rasterOffset = in.offset();
    // Only plain files may go beyond 65535 and so need four-byte samples; the raw path has no case
    // for them.
    if (!header.plain && kind != '7' && header.maxval > 65535) damaged();
    return header;
}

std::uint64_t pnmDecodeBytes(const PnmHeader& header) {
    // These forms are streamed, so the cost follows the width alone: a width of 1000 gives 1000 *
    // 4 * 16 = 64000 bytes. Plain files and PAMs are charged for the whole raster.
    if (!header.plain && header.kind != '7') {
        return product({static_cast<std::uint64_t>(header.width), 4, 16});
    }
    return product({sampleCount(header), static_cast<std::uint64_t>(bytesOfSample(header.maxval))});
}

int pnmSampleBytes(const PnmHeader& header) {
    return bytesOfSample(header.maxval);
}

void checkPnmLength(int fd, const PnmHeader& header) {
    // A plain raster has no fixed length, so it passes here and readPnmRaster applies a lower
    // bound of its own. Bytes after a raw raster are allowed.
    if (!header.plain && sum(header.rasterOffset, rawLength(header)) > fileSize(fd)) damaged();
}

PnmRaster readPnmRaster(int fd, const PnmHeader& header) {
    // Comes before the resize below, so a short raw file that declares a huge image is refused
    // without allocating its raster.
    checkPnmLength(fd, header);
    // Below this cap, count times four bytes and 2 * count - 1 both stay far from overflowing.
    if (sampleCount(header) > kLargestSamples) damaged();
    PnmRaster raster;
    raster.sampleBytes = bytesOfSample(header.maxval);
    const std::uint64_t count = sampleCount(header);
    raster.bytes.resize(count * static_cast<std::uint64_t>(raster.sampleBytes));
    unsigned char* out = raster.bytes.data();
    // Stores through memcpy because the byte buffer has no type or alignment for wider samples.
    // The index counts samples, not bytes, and must be below count.
    auto put = [&](std::uint64_t index, std::uint32_t value) {
        if (raster.sampleBytes == 1) {
            out[index] = static_cast<unsigned char>(value);
        } else if (raster.sampleBytes == 2) {
            const auto sample = static_cast<std::uint16_t>(value);
            std::memcpy(out + index * 2, &sample, 2);
        } else {
            std::memcpy(out + index * 4, &value, 4);
        }
    };
    // A PAM of maxval 1 is black and white with 1 white; a netpbm bitmap has 1 black.
    const bool pamBitmap = header.kind == '7' && header.maxval == 1;
    FileStream in(fd, header.rasterOffset);
    if (header.plain) {
        // Every sample takes a digit and, but for the last, a separator (a bitmap's
        // digits may run together): a file too short for that has ended early.
        const std::uint64_t least = header.bitmap ? count : 2 * count - 1;
        // Six grey samples, for example, need at least 11 bytes: six digits and five separators.
        if (sum(header.rasterOffset, least) > fileSize(fd)) damaged();
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint32_t value = 0;
            if (header.bitmap) {
                // Bitmap digits may run together without white space.
                int c = in.next();
                while (isSpace(c) || c == '#') {
                    if (c == '#') {
                        while (c != '\n' && c != '\r' && c != -1) c = in.next();
                    } else {
                        c = in.next();
                    }
                }
                if (c != '0' && c != '1') damaged();
                value = c == '1' ? 0 : 255;
            } else {
                value = static_cast<std::uint32_t>(number(in, header.maxval));
            }
            put(i, value);
        }
        return raster;
    }
    const std::uint64_t length = rawLength(header);
    if (header.bitmap) {
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(header.width) + 7) / 8;
        std::vector<unsigned char> row(rowBytes);
        for (std::int64_t y = 0; y < header.height; ++y) {
            // Read a row at a time into a side buffer, as the packed bits widen to a byte each and
            // cannot be unpacked in place.
            if (readAt(fd, row.data(), rowBytes, header.rasterOffset + rowBytes * y) != rowBytes) {
                damaged();
            }
            for (std::int64_t x = 0; x < header.width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 looks at row[1] shifted right by 7
                // - 2 = 5. Padding bits at the end of a row are never looked at.
                const bool black = (row[x / 8] >> (7 - x % 8) & 1) != 0;
                put(static_cast<std::uint64_t>(y * header.width + x), black ? 0 : 255);
            }
        }
        return raster;
    }
    if (readAt(fd, out, length, header.rasterOffset) != length) damaged();
    if (raster.sampleBytes == 2) {
        for (std::uint64_t i = 0; i < count; ++i) {
            // The file stores the high byte first, so 01 2C reads as 300. Both bytes are combined
            // before put writes over the same two, which makes the conversion in place work.
            const std::uint32_t value = std::uint32_t{out[2 * i]} << 8 | out[2 * i + 1];
            if (value > header.maxval) damaged();
            put(i, value);
        }
    } else {
        for (std::uint64_t i = 0; i < count; ++i) {
            if (out[i] > header.maxval) damaged();
            // A maxval of 1 takes one byte a sample, so PAM bitmaps come only through this branch.
            // All their samples are widened, alpha included; other images keep their range of 0 to
            // maxval unscaled.
            if (pamBitmap) out[i] = out[i] != 0 ? 255 : 0;
        }
    }
    return raster;
}

}  // namespace zarn::convert
