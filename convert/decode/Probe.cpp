/*
 * Recognises an image by its first bytes and reads just enough of its headers to report size,
 * layout, orientation and an estimate of the memory that decoding will take, without decoding
 * pixels. probeImage picks one parser by signature, and each parser walks its format's own chunks,
 * segments or directory through positioned reads. The TIFF directory reader serves both TIFF files
 * and the Exif blocks inside other formats, through a small byte-source interface. Estimates go
 * through saturating arithmetic wherever file values could overflow, so an impossible size comes
 * out as huge and not as small. Structural damage that a parser checks for is thrown as a failure
 * about the input.
 */
#include "convert/decode/Probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Bmp.h"
#include "convert/decode/Fitting.h"
#include "convert/decode/Pnm.h"

namespace zarn::convert {
namespace {

// Does not return, so the code after a check can rely on what was checked, and a switch default or
// a final else can end in it.
[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

std::uint64_t fileSize(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw ConversionFailure(FailedFile::Input, "cannot read it: " + describeErrno(errno));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint32_t bigEndian32(const unsigned char* p) {
    // Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted
    // by 24 would reach the sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t bigEndian16(const unsigned char* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t littleEndian16(const unsigned char* p) {
    return std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t littleEndian24(const unsigned char* p) {
    return std::uint32_t{p[2]} << 16 | littleEndian16(p);
}
std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t{p[3]} << 24 | littleEndian24(p);
}

// Reads bytes of a TIFF layout, from the file or from an Exif block in memory.
class TiffBytes {
  public:
    // Lets readTiffDirectory follow offsets without knowing where the bytes are. Offsets count
    // from the start of the TIFF layout, which inside an Exif block is not the start of the file.
    virtual ~TiffBytes() = default;
    // All `length` bytes at `offset`, or false.
    virtual bool read(void* buffer, std::size_t length, std::uint64_t offset) const = 0;
};

class FileTiffBytes : public TiffBytes {
  public:
    explicit FileTiffBytes(int fd) : fd_(fd) {}
    bool read(void* buffer, std::size_t length, std::uint64_t offset) const override {
        // A short read counts as failure here, so a directory that runs past the end of the file
        // is reported as damaged and not parsed from leftover bytes.
        return readAt(fd_, buffer, length, offset) == length;
    }

  private:
    int fd_;
};

class MemoryTiffBytes : public TiffBytes {
  public:
    // Keeps only the pointer, so the caller's block must outlive this object.
    MemoryTiffBytes(const unsigned char* bytes, std::size_t length)
        : bytes_(bytes), length_(length) {}
    bool read(void* buffer, std::size_t length, std::uint64_t offset) const override {
        // The offset is tested first so that the subtraction cannot wrap. Testing offset + length
        // instead could overflow, as BigTIFF offsets have 64 bits.
        if (offset > length_ || length > length_ - offset) return false;
        std::memcpy(buffer, bytes_ + offset, length);
        return true;
    }

  private:
    const unsigned char* bytes_;
    std::size_t length_;
};

// The first directory of a TIFF layout: the few fields that size and orient the image.
struct TiffDirectory {
    // A field missing from the directory keeps its default here. Zero sides stand for missing, and
    // probeTiff refuses them.
    std::uint64_t width = 0, height = 0;
    std::uint64_t bitsPerSample = 1, samplesPerPixel = 1;
    // Stands for a single strip holding the whole image; probeTiff cuts it down to the height.
    std::uint64_t rowsPerStrip = UINT32_MAX;
    std::uint64_t tileWidth = 0, tileLength = 0;
    std::uint64_t compression = 1, planar = 1, photometric = 0;
    std::uint64_t orientation = 1;
    bool iccProfile = false;
    bool morePages = false;
};

// Reads the first directory; false when the layout is damaged.
bool readTiffDirectory(const TiffBytes& bytes, TiffDirectory& directory) {
    unsigned char head[16];
    if (!bytes.read(head, 8, 0)) return false;
    // The byte order mark, II or MM, governs every number that follows, so the readers below are
    // bound to it once.
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return false;
    auto u16 = [little](const unsigned char* p) {
        return little ? littleEndian16(p) : bigEndian16(p);
    };
    auto u32 = [little](const unsigned char* p) {
        return little ? littleEndian32(p) : bigEndian32(p);
    };
    auto u64 = [&](const unsigned char* p) {
        // Joined from two 32-bit halves: the low half comes first in a little-endian file and the
        // high half first in a big-endian one.
        return little ? std::uint64_t{u32(p + 4)} << 32 | u32(p)
                      : std::uint64_t{u32(p)} << 32 | u32(p + 4);
    };
    const std::uint32_t version = u16(head + 2);
    const bool big = version == 43;
    if (version != 42 && !big) return false;
    std::uint64_t offset = u32(head + 4);
    if (big) {
        // BigTIFF has a 16-byte header. Only the first 8 bytes were read until the version was
        // known, as a classic layout need not have more. The field checked here is the size of its
        // offsets, which must be 8.
        if (!bytes.read(head, 16, 0) || u16(head + 4) != 8) return false;
        offset = u64(head + 8);
    }
    const std::size_t countSize = big ? 8 : 2;
    const std::size_t entrySize = big ? 20 : 12;
    unsigned char countBytes[8];
    if (!bytes.read(countBytes, countSize, offset)) return false;
    const std::uint64_t count = big ? u64(countBytes) : u16(countBytes);
    // Bounds the allocation below, which at 4096 entries of 20 bytes and the 8-byte link comes to
    // 81928 bytes. The entries and the link to the next directory are read in one go.
    if (count == 0 || count > 4096) return false;
    std::vector<unsigned char> entries(count * entrySize + (big ? 8 : 4));
    if (!bytes.read(entries.data(), entries.size(), offset + countSize)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = entries.data() + i * entrySize;
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        const std::uint64_t items = big ? u64(entry + 4) : u32(entry + 4);
        const unsigned char* value = entry + (big ? 12 : 8);
        // The first item of a SHORT, LONG or LONG8 field, in the entry itself when the
        // field fits there, else where the entry points.
        const std::uint64_t itemSize = type == 3 ? 2 : type == 4 ? 4 : type == 16 && big ? 8 : 0;
        if (itemSize == 0) {
            if (tag == 34675) directory.iccProfile = true;
            continue;
        }
        unsigned char first[8];
        const std::size_t inlineSize = big ? 8 : 4;
        // A classic entry has 4 bytes for its value, so two SHORTs fit. The bits per sample of an
        // RGB image are three SHORTs, so the entry holds an offset and the first 8 of 8, 8, 8 is
        // fetched from there.
        if (items > inlineSize / itemSize) {
            const std::uint64_t at = big ? u64(value) : u32(value);
            // An offset that cannot be read fails the whole directory, whichever field it belongs
            // to.
            if (!bytes.read(first, static_cast<std::size_t>(itemSize), at)) return false;
            value = first;
        }
        const std::uint64_t number = itemSize == 2   ? u16(value)
                                     : itemSize == 4 ? u32(value)
                                                     : u64(value);
        if (items == 0) continue;
        switch (tag) {
            case 256:
                directory.width = number;
                break;
            case 257:
                directory.height = number;
                break;
            case 258:
                directory.bitsPerSample = number;
                break;
            case 259:
                directory.compression = number;
                break;
            case 262:
                directory.photometric = number;
                break;
            case 274:
                directory.orientation = number;
                break;
            case 277:
                directory.samplesPerPixel = number;
                break;
            case 278:
                directory.rowsPerStrip = number;
                break;
            case 284:
                directory.planar = number;
                break;
            case 322:
                directory.tileWidth = number;
                break;
            case 323:
                directory.tileLength = number;
                break;
            default:
                break;
        }
    }
    const unsigned char* next = entries.data() + count * entrySize;
    // The link after the last entry is the offset of the next directory, and zero ends the chain.
    // It is only tested, not followed.
    directory.morePages = (big ? u64(next) : u32(next)) != 0;
    return true;
}

ImageProbe probeTiff(int fd) {
    TiffDirectory directory;
    if (!readTiffDirectory(FileTiffBytes(fd), directory)) damaged();
    // These ranges also keep the arithmetic below in bounds: a row is at most 2^31 pixels of 64
    // samples of 8 bytes, about 2^40 bytes.
    if (directory.width == 0 || directory.height == 0 || directory.width > INT32_MAX ||
        directory.height > INT32_MAX || directory.bitsPerSample == 0 ||
        directory.bitsPerSample > 64 || directory.samplesPerPixel == 0 ||
        directory.samplesPerPixel > 64) {
        damaged();
    }
    ImageProbe probe;
    probe.format = ImageFormat::Tiff;
    probe.width = static_cast<std::int64_t>(directory.width);
    probe.height = static_cast<std::int64_t>(directory.height);
    probe.turned = directory.orientation >= 2 && directory.orientation <= 8;
    // Orientations 5 to 8 include a quarter turn, so the reported sides are those of the upright
    // picture. The memory estimate below works from directory.width, the side as stored.
    if (directory.orientation >= 5 && directory.orientation <= 8) {
        std::swap(probe.width, probe.height);
    }
    probe.moreFrames = directory.morePages;
    probe.iccProfile = directory.iccProfile;
    // What a decoded pixel takes, at least a byte a sample and four samples for a palette.
    const std::uint64_t pixelBytes =
        std::max<std::uint64_t>(directory.samplesPerPixel, 4) *
        ((std::max<std::uint64_t>(directory.bitsPerSample, 8) + 7) / 8);
    std::uint64_t rows = 0;
    std::uint64_t columns = directory.width;
    if (directory.tileWidth != 0 && directory.tileLength != 0) {
        // A row of tiles at a time, the last tile's width in full.
        rows = directory.tileLength;
        // A width of 1000 in tiles of 256 needs 4 tiles, so 1024 columns are counted.
        columns = (directory.width + directory.tileWidth - 1) / directory.tileWidth *
                  std::min<std::uint64_t>(directory.tileWidth, UINT32_MAX);
    } else if (directory.compression == 1) {
        // An uncompressed strip is read in pieces of a few kilobytes.
        rows = 1 + 8192 / std::max<std::uint64_t>(1, directory.width * pixelBytes);
    } else {
        rows = std::min(directory.rowsPerStrip, directory.height);
    }
    rows = std::min<std::uint64_t>(std::max<std::uint64_t>(rows, 1), UINT32_MAX);
    // The strip or the row of tiles as stored, decoded, and in libvips's rows.
    probe.decodeBytes = product({3, rows, columns, pixelBytes});
    return probe;
}

ImageProbe probePng(int fd, std::uint64_t size) {
    // The signature (8), then the header chunk's length (4), type (4), data (13) and checksum (4).
    // That chunk must come first and have exactly this length, which is why its fields can be read
    // at fixed offsets.
    unsigned char header[33];
    if (readAt(fd, header, sizeof header, 0) != sizeof header) damaged();
    if (bigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0) damaged();
    ImageProbe probe;
    probe.format = ImageFormat::Png;
    probe.width = bigEndian32(header + 16);
    probe.height = bigEndian32(header + 20);
    probe.bitDepth = header[24];
    probe.pngColourType = header[25];
    probe.interlaced = header[28] != 0;
    if (probe.width == 0 || probe.height == 0 || probe.width > INT32_MAX ||
        probe.height > INT32_MAX) {
        damaged();
    }
    // Channels are counted as stored, so a palette image has one, although its pixels are colours.
    // Colour types outside this list are refused.
    switch (probe.pngColourType) {
        case 0:
            probe.channels = 1;
            break;
        case 2:
            probe.channels = 3;
            break;
        case 3:
            probe.channels = 1;
            break;
        case 4:
            probe.channels = 2;
            break;
        case 6:
            probe.channels = 4;
            break;
        default:
            damaged();
    }
    // The chunks before the pixels: the ones that change how the pixels are read.
    std::uint64_t offset = 33;
    for (int chunk = 0; chunk < 10000 && offset + 8 <= size; ++chunk) {
        unsigned char head[8];
        if (readAt(fd, head, 8, offset) != 8) break;
        const std::uint64_t length = bigEndian32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0) break;
        if (std::memcmp(head + 4, "iCCP", 4) == 0) probe.iccProfile = true;
        if (std::memcmp(head + 4, "tRNS", 4) == 0) probe.transparentColour = true;
        // The limit keeps a declared length from driving a large allocation; a bigger block is
        // passed over and the orientation is left alone.
        if (std::memcmp(head + 4, "eXIf", 4) == 0 && length <= (1U << 20)) {
            std::vector<unsigned char> exif(length);
            if (readAt(fd, exif.data(), length, offset + 8) == length) {
                const int orientation = exifOrientation(exif.data(), exif.size());
                probe.turned = orientation != 1;
                if (orientation >= 5) std::swap(probe.width, probe.height);
            }
        }
        // The length covers the data alone, so the length field, the type and the checksum add 12.
        // The offset has 64 bits and cannot wrap on a 32-bit length.
        offset += 12 + length;
    }
    const std::uint64_t sampleBytes = probe.bitDepth == 16 ? 2 : 1;
    const auto width = static_cast<std::uint64_t>(probe.width);
    const auto height = static_cast<std::uint64_t>(probe.height);
    // An interlaced image is put together whole, and copied once; rows otherwise.
    probe.decodeBytes = probe.interlaced ? product({width, height, 4, sampleBytes, 2})
                                         : product({width, 4, sampleBytes, 16});
    return probe;
}

// Walks the segments from the start of the file to the first scan and stops there, so metadata
// after that point is not seen. The frame header has to come before the scan, and exactly one is
// accepted.
ImageProbe probeJpeg(int fd, std::uint64_t size) {
    ImageProbe probe;
    probe.format = ImageFormat::Jpeg;
    std::uint64_t offset = 2;
    int hMax = 1, vMax = 1;
    int sampling[4][2] = {};
    int orientation = 1;
    bool frame = false;
    for (int segment = 0; segment < 100000; ++segment) {
        unsigned char head[4];
        if (readAt(fd, head, 4, offset) != 4) damaged();
        if (head[0] != 0xFF) damaged();
        const int marker = head[1];
        if (marker == 0xFF) {  // fill bytes before a marker
            // Advances one byte only, so that the last 0xFF of a run is taken as the start of the
            // marker.
            ++offset;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the next marker's
        // bytes for a length.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            offset += 2;
            continue;
        }
        if (marker == 0xD9) damaged();
        const std::uint32_t length = bigEndian16(head + 2);
        if (length < 2) damaged();
        std::vector<unsigned char> body;
        // The three codes left out lie within the range of frame headers but mark other segments,
        // such as Huffman tables at 0xC4.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Only the segments examined below are loaded; the rest are stepped over by their length.
        if (sof || marker == 0xDA || marker == 0xE1 || marker == 0xE2 || marker == 0xEE) {
            body.resize(length - 2);
            if (readAt(fd, body.data(), body.size(), offset + 4) != body.size()) damaged();
        }
        if (sof) {
            if (frame || body.size() < 6) damaged();
            frame = true;
            probe.bitDepth = body[0];
            probe.height = bigEndian16(body.data() + 1);
            probe.width = bigEndian16(body.data() + 3);
            probe.channels = body[5];
            // Each component takes 3 bytes after the first 6, so three components need 15. This
            // check is what allows the indexing in the loop below.
            if (probe.width == 0 || probe.height == 0 || probe.channels == 0 ||
                body.size() < 6 + 3 * static_cast<std::size_t>(probe.channels)) {
                damaged();
            }
            for (int c = 0; c < probe.channels; ++c) {
                // Sampling factors of zero are raised to 1, because the estimate below divides by
                // them.
                const int h = std::max(1, body[7 + 3 * c] >> 4);
                const int v = std::max(1, body[7 + 3 * c] & 15);
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
                if (c < 4) sampling[c][0] = h, sampling[c][1] = v;
            }
            // Progressive frames are treated like interlaced images, since their coefficients must
            // be held until the last scan.
            probe.interlaced = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            probe.jpegFrame = marker;
        } else if (marker == 0xDA) {
            if (!frame) damaged();
            // A first scan without every component means the image comes in several scans.
            if (body.empty() || body[0] != probe.channels) probe.interlaced = true;
            break;
        } else if (marker == 0xE1 && body.size() > 6 &&
                   std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
            orientation = exifOrientation(body.data() + 6, body.size() - 6);
            probe.turned = orientation != 1;
        } else if (marker == 0xE2 && body.size() >= 12 &&
                   std::memcmp(body.data(), "ICC_PROFILE\0", 12) == 0) {
            probe.iccProfile = true;
        } else if (marker == 0xEE && body.size() >= 5 &&
                   std::memcmp(body.data(), "Adobe", 5) == 0) {
            probe.adobeTransform = true;
        }
        // The length counts its own two bytes but not the marker's: a length of 16 moves the
        // offset on by 18.
        offset += 2 + length;
        if (offset >= size) damaged();
    }
    if (!frame) damaged();
    const auto width = static_cast<std::uint64_t>(probe.width);
    const auto height = static_cast<std::uint64_t>(probe.height);
    if (probe.interlaced) {
        // Every component's coefficients, 128 bytes a block of 8 x 8, whole MCUs.
        std::uint64_t bytes = 0;
        for (int c = 0; c < std::min(probe.channels, 4); ++c) {
            // The component's own size, rounded up: with hMax 2 and a width of 100, a component
            // sampled at 1 has 50 columns.
            const std::uint64_t columns = (width * sampling[c][0] + hMax - 1) / hMax;
            const std::uint64_t rows = (height * sampling[c][1] + vMax - 1) / vMax;
            // Adding hMax before rounding down to a multiple of the factor can never give fewer
            // blocks than needed. For a width of 100 and factors of 2 and 2, 13 blocks become (13
            // + 2) / 2 * 2 = 14.
            const std::uint64_t blocksWide =
                ((columns + 7) / 8 + hMax) / sampling[c][0] * sampling[c][0];
            const std::uint64_t blocksHigh =
                ((rows + 7) / 8 + vMax) / sampling[c][1] * sampling[c][1];
            bytes += blocksWide * blocksHigh * 128;
        }
        if (probe.channels > 4) bytes *= static_cast<std::uint64_t>(probe.channels);
        probe.decodeBytes = bytes;
    } else {
        // Sixteen rows at four bytes a sample: 1000 pixels of 3 channels give 1000 * 3 * 16 * 4 =
        // 192000. The sides have 16 bits and the channels 8, so this cannot overflow.
        probe.decodeBytes = width * static_cast<std::uint64_t>(probe.channels) * 16 * 4;
    }
    // Swapped last, because the estimates above depend on the width and height as stored.
    if (orientation >= 5) std::swap(probe.width, probe.height);
    return probe;
}

ImageProbe probeGif(int fd, std::uint64_t size) {
    unsigned char header[13];
    if (readAt(fd, header, sizeof header, 0) != sizeof header) damaged();
    ImageProbe probe;
    probe.format = ImageFormat::Gif;
    // The size of the logical screen, which the frames are drawn on; the frames themselves are not
    // visited.
    probe.width = littleEndian16(header + 6);
    probe.height = littleEndian16(header + 8);
    if (probe.width == 0 || probe.height == 0) damaged();
    const auto pixels = static_cast<std::uint64_t>(probe.width * probe.height);
    // The whole file and two frames of four bytes a pixel.
    probe.decodeBytes = sum(size, product({pixels, 8}));
    return probe;
}

ImageProbe probeWebp(int fd, std::uint64_t size) {
    ImageProbe probe;
    probe.format = ImageFormat::Webp;
    bool animated = false;
    bool sized = false;
    bool swapsSides = false;
    std::uint64_t offset = 12;
    for (int chunk = 0; chunk < 10000 && offset + 8 <= size; ++chunk) {
        unsigned char head[8];
        unsigned char body[16] = {};
        if (readAt(fd, head, 8, offset) != 8) break;
        const std::uint64_t length = littleEndian32(head + 4);
        // At most 16 bytes of any chunk are fetched, enough for the size fields of each kind
        // below. The count got guards those reads when a chunk is short or cut off.
        const std::size_t got = readAt(fd, body, std::min<std::uint64_t>(length, 16), offset + 8);
        if (std::memcmp(head, "VP8X", 4) == 0 && got >= 10) {
            probe.iccProfile = (body[0] & 0x20) != 0;
            animated = (body[0] & 0x02) != 0;
            // The canvas sides are stored less one in 24 bits: the bytes 63 00 00 mean 99, so 100
            // pixels. Once set, sized keeps a later picture chunk from replacing the canvas size.
            probe.width = littleEndian24(body + 4) + 1;
            probe.height = littleEndian24(body + 7) + 1;
            sized = true;
        } else if (std::memcmp(head, "VP8 ", 4) == 0 && got >= 10 && !sized) {
            if (body[3] != 0x9D || body[4] != 0x01 || body[5] != 0x2A) damaged();
            // The low 14 bits are the width; the top two hold a scaling hint and must be masked
            // off.
            probe.width = littleEndian16(body + 6) & 0x3FFF;
            probe.height = littleEndian16(body + 8) & 0x3FFF;
            sized = true;
        } else if (std::memcmp(head, "VP8L", 4) == 0 && got >= 5 && !sized) {
            if (body[0] != 0x2F) damaged();
            const std::uint32_t bits = littleEndian32(body + 1);
            // Two 14-bit fields packed into one number, each stored less one: 99 in the low bits
            // and 49 above them mean 100 by 50.
            probe.width = (bits & 0x3FFF) + 1;
            probe.height = (bits >> 14 & 0x3FFF) + 1;
            sized = true;
        } else if (std::memcmp(head, "EXIF", 4) == 0 && length <= (1U << 20)) {
            std::vector<unsigned char> exif(length);
            if (readAt(fd, exif.data(), length, offset + 8) == length) {
                const int orientation = exifOrientation(exif.data(), exif.size());
                probe.turned = orientation != 1;
                // Kept as a flag and applied once after the loop, so the sides stay as stored
                // while chunks are still being read.
                swapsSides = orientation >= 5;
            }
        }
        // Chunks are padded to an even length and the padding is not counted in it: a length of 5
        // moves the offset on by 8 + 5 + 1 = 14.
        offset += 8 + length + (length & 1);
    }
    if (!sized || probe.width == 0 || probe.height == 0) damaged();
    if (swapsSides) std::swap(probe.width, probe.height);
    probe.channels = 4;
    probe.moreFrames = animated;
    const auto pixels = static_cast<std::uint64_t>(probe.width * probe.height);
    // The whole file, rows for scaling while decoding, and the picture as large as zarn
    // takes it; an animation is put together on whole canvases.
    probe.decodeBytes = sum(sum(size, product({static_cast<std::uint64_t>(probe.width), 1024})),
                            sum(std::min<std::uint64_t>(pixels, kGreyPixelLimit) * 4,
                                animated ? product({pixels, 4, 3}) : 0));
    return probe;
}

ImageProbe probeBmp(int fd, std::uint64_t size) {
    unsigned char header[30] = {};
    if (readAt(fd, header, sizeof header, 0) != sizeof header) damaged();
    ImageProbe probe;
    probe.format = ImageFormat::Bmp;
    const std::uint32_t infoSize = littleEndian32(header + 14);
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The oldest header form has unsigned 16-bit sides; the longer forms have signed 32-bit ones,
    // where a negative height gives the row order.
    if (infoSize == 12) {
        width = littleEndian16(header + 18);
        height = littleEndian16(header + 20);
    } else if (infoSize >= 40 && infoSize <= 1024) {
        width = static_cast<std::int32_t>(littleEndian32(header + 18));
        height = static_cast<std::int32_t>(littleEndian32(header + 22));
    } else {
        damaged();
    }
    // The height is held in 64 bits, so even the lowest 32-bit value can be negated.
    if (height < 0) height = -height;  // rows stored from the top
    if (width <= 0 || height <= 0) damaged();
    probe.width = width;
    probe.height = height;
    const std::uint64_t pixels =
        product({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)});
    // Read here: the picture whole for libvips. Else the file in memory twice, and
    // ImageMagick's and libvips's copies of the picture.
    probe.decodeBytes =
        readBmpLayout(fd) ? product({pixels, 3}) : sum(product({2, size}), product({pixels, 12}));
    return probe;
}

}  // namespace

std::uint64_t product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t result = 1;
    for (const std::uint64_t factor : factors) {
        // Stops at the largest value on overflow, so a result compared with a limit stays over it.
        // A zero factor after the overflow does not bring it back to zero.
        if (__builtin_mul_overflow(result, factor, &result)) return UINT64_MAX;
    }
    return result;
}

std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? UINT64_MAX : result;
}

// Returns fewer bytes than asked only at the end of the file; a read error throws instead. Callers
// therefore compare the result with the length to detect truncation. pread leaves the descriptor's
// own position alone, so calls do not depend on their order.
std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
        // A call interrupted by a signal has read nothing and is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            throw ConversionFailure(FailedFile::Input, "cannot read it: " + describeErrno(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

int exifOrientation(const unsigned char* tiff, std::size_t length) {
    TiffDirectory directory;
    // A damaged block or a value outside 1 to 8 counts as upright, so bad metadata does not make
    // an otherwise readable image fail.
    if (!readTiffDirectory(MemoryTiffBytes(tiff, length), directory)) return 1;
    return directory.orientation >= 1 && directory.orientation <= 8
               ? static_cast<int>(directory.orientation)
               : 1;
}

ImageProbe probeImage(int fd) {
    unsigned char magic[12] = {};
    const std::size_t got = readAt(fd, magic, sizeof magic, 0);
    const std::uint64_t size = fileSize(fd);
    auto starts = [&](const char* bytes, std::size_t length, std::size_t at = 0) {
        // Comparing against got keeps a file shorter than a signature from matching through the
        // zeros that magic starts with. The lengths are given explicitly because the TIFF
        // signatures contain zero bytes.
        return got >= at + length && std::memcmp(magic + at, bytes, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return probePng(fd, size);
    if (starts("\xFF\xD8\xFF", 3)) return probeJpeg(fd, size);
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return probeGif(fd, size);
    // Classic TIFF and BigTIFF, each in both byte orders: the characters * and + are the version
    // numbers 42 and 43 that readTiffDirectory checks again.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return probeTiff(fd);
    }
    // RIFF is a container for other kinds of data too, so the type at offset 8 must match as well.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return probeWebp(fd, size);
    if (starts("BM", 2)) return probeBmp(fd, size);
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
        ImageProbe probe;
        probe.format = ImageFormat::Pnm;
        const PnmHeader header = readPnmHeader(fd);
        probe.width = header.width;
        probe.height = header.height;
        probe.channels = header.depth;
        // Reports the width of the samples, not the exact maxval: 1023 counts as 16 bits, and a
        // bitmap as 8.
        probe.bitDepth = header.maxval > 255 ? 16 : 8;
        probe.decodeBytes = pnmDecodeBytes(header, size);
        return probe;
    }
    throw ConversionFailure(FailedFile::Input, "not an image format zarn-convert can read");
}

}  // namespace zarn::convert
