#include "convert/decode/Bmp.h"

#include <sys/stat.h>

#include <cerrno>

#include "convert/Failure.h"
#include "convert/decode/Probe.h"

namespace zarn::convert {
namespace {

std::uint32_t littleEndian16(const unsigned char* p) {
    return std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | littleEndian16(p);
}

}  // namespace

std::optional<BmpLayout> readBmpLayout(int fd) {
    unsigned char header[54] = {};
    if (readAt(fd, header, sizeof header, 0) != sizeof header) return std::nullopt;
    const std::uint32_t infoSize = littleEndian32(header + 14);
    const auto width = static_cast<std::int32_t>(littleEndian32(header + 18));
    const auto height = static_cast<std::int32_t>(littleEndian32(header + 22));
    const std::uint32_t planes = littleEndian16(header + 26);
    const std::uint32_t bits = littleEndian16(header + 28);
    const std::uint32_t compression = littleEndian32(header + 30);
    const std::uint32_t coloursUsed = littleEndian32(header + 46);
    if (infoSize < 40 || infoSize > 1024 || planes != 1 || compression != 0) return std::nullopt;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return std::nullopt;
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    BmpLayout layout;
    layout.width = width;
    layout.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
    layout.topDown = height < 0;
    layout.bits = static_cast<int>(bits);
    layout.pixelOffset = littleEndian32(header + 10);
    layout.rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (bits <= 8) {
        const std::uint32_t colours = coloursUsed == 0 ? 1U << bits : coloursUsed;
        if (colours > (1U << bits)) return std::nullopt;
        std::vector<unsigned char> entries(static_cast<std::size_t>(colours) * 4);
        if (readAt(fd, entries.data(), entries.size(), 14 + infoSize) != entries.size()) {
            throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
        }
        for (std::uint32_t i = 0; i < colours; ++i) {
            layout.palette.push_back({entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]});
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
    if (sum(layout.pixelOffset, rows) > static_cast<std::uint64_t>(status.st_size)) {
        throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
    }
    std::vector<unsigned char> stored(layout.rowBytes);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(layout.width) * 3);
    const unsigned mask = (1U << layout.bits) - 1;
    for (std::int64_t y = 0; y < layout.height; ++y) {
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
            const unsigned index = stored[bit / 8] >> (8 - layout.bits - bit % 8) & mask;
            if (index >= layout.palette.size()) {
                throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
            }
            out[0] = layout.palette[index][0];
            out[1] = layout.palette[index][1];
            out[2] = layout.palette[index][2];
        }
        take(rgb.data(), static_cast<int>(y));
    }
}

}  // namespace zarn::convert
