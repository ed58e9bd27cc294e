#include "convert/decode/Webp.h"

#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Colour.h"
#include "convert/decode/FileBytes.h"
#include "convert/decode/Fitting.h"
#include "convert/decode/ProfileCost.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

struct DemuxDelete {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

std::uint32_t littleEndian(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Where a profile too large to read lies: its chunk, header and padding included. The
// profile comes among the first chunks of the extended format, before the image; only
// their headers are read.
struct Span {
    std::uint64_t from = 0, to = 0;
};
std::optional<Span> largeProfileIn(int fd, std::uint64_t size) {
    std::uint8_t header[12];
    if (readAt(fd, header, sizeof header, 0) != sizeof header ||
        std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WEBP", 4) != 0) {
        return std::nullopt;
    }
    std::uint64_t at = sizeof header;
    for (int chunk = 0; chunk < 8 && at + 8 <= size; ++chunk) {
        std::uint8_t head[8];
        if (readAt(fd, head, sizeof head, at) != sizeof head) return std::nullopt;
        const std::uint64_t length = littleEndian(head + 4);
        const std::uint64_t next = at + 8 + length + (length & 1);
        if (std::memcmp(head, "ICCP", 4) == 0) {
            if (length <= kLargestProfile || next > size) return std::nullopt;
            return Span{at, next};
        }
        at = next;
    }
    return std::nullopt;
}

}  // namespace

WebpReport readWebp(int fd, std::uint64_t budget) {
    const std::uint64_t size = fileSize(fd);
    if (size > budget) {
        throw ConversionFailure(FailedFile::Input,
                                "reading this WebP whole would take " +
                                    grouped((size + (1 << 20) - 1) >> 20) +
                                    " MiB of memory, more than the " + grouped(budget >> 20) +
                                    " MiB zarn-convert allows itself (--max-memory)");
    }
    WebpReport report;
    const std::optional<Span> large = largeProfileIn(fd, size);
    auto held = std::make_shared<std::vector<std::uint8_t>>(large ? size - (large->to - large->from)
                                                                  : size);
    std::vector<std::uint8_t>& bytes = *held;
    if (large) {
        // The file without the profile's chunk, its sizes and flags saying so: what the
        // demuxer takes apart here and what libvips is handed.
        constexpr std::uint64_t kFlags = 20;  // of the extended header, VP8X
        const std::size_t after = static_cast<std::size_t>(size - large->to);
        if (readAt(fd, bytes.data(), large->from, 0) != large->from ||
            readAt(fd, bytes.data() + large->from, after, large->to) != after ||
            bytes.size() <= kFlags) {
            damaged();
        }
        const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
        bytes[kFlags] &= static_cast<std::uint8_t>(~ICCP_FLAG);
        report.profile.tooLarge = large->to - large->from - 8;
        report.withoutProfile = held;
    } else if (readAt(fd, bytes.data(), bytes.size(), 0) != bytes.size()) {
        damaged();
    }
    const WebPData data{bytes.data(), bytes.size()};
    // Not a partial file: a chunk cut short, or a frame missing, is refused.
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demuxer(WebPDemux(&data));
    if (!demuxer) damaged();
    report.width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
    report.height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
    if (report.width == 0 || report.height == 0) damaged();
    report.moreFrames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT) > 1;
    const auto width = static_cast<std::uint64_t>(report.width);
    const std::uint64_t pixels = product({width, static_cast<std::uint64_t>(report.height)});
    // The file, rows for scaling while decoding, and the picture as large as zarn takes it;
    // an animation is put together on whole canvases.
    report.decodeBytes = sum(sum(size, product({width, 1024})),
                             sum(std::min<std::uint64_t>(pixels, kGreyPixelLimit) * 4,
                                 report.moreFrames ? product({pixels, 4, 3}) : 0));
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0 &&
        WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        report.profile.format = {static_cast<int>(width), 1, 3, 1, false};
        if (chunk.chunk.size > kLargestProfile) {
            report.profile.tooLarge = chunk.chunk.size;  // one found only past the image
        } else {
            report.profile.bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return report;
}

}  // namespace zarn::convert
