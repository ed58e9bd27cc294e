#include "convert/decode/Webp.h"

#include <webp/demux.h>

#include <memory>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Colour.h"
#include "convert/decode/Exif.h"
#include "convert/decode/FileBytes.h"
#include "convert/decode/Fitting.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

struct DemuxDelete {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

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
    std::vector<std::uint8_t> bytes(size);
    if (readAt(fd, bytes.data(), bytes.size(), 0) != bytes.size()) damaged();
    const WebPData data{bytes.data(), bytes.size()};
    // Not a partial file: a chunk cut short, or a frame missing, is refused.
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demuxer(WebPDemux(&data));
    if (!demuxer) damaged();
    WebpReport report;
    report.width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
    report.height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
    if (report.width == 0 || report.height == 0) damaged();
    report.moreFrames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT) > 1;
    const auto width = static_cast<std::uint64_t>(report.width);
    const std::uint64_t pixels = product({width, static_cast<std::uint64_t>(report.height)});
    // The file, libwebp's rows, and the picture whole at four bytes a pixel: libvips's
    // loader decodes the first frame whole, however small the picture it is to become; an
    // animation is put together on whole canvases.
    report.decodeBytes =
        sum(sum(size, product({width, 1024})), product({pixels, 4, report.moreFrames ? 4U : 1U}));
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0 &&
        WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk)) {
        const RowLayout layout{static_cast<int>(width), 1, 3, 1, false};
        report.convertProfile =
            ColourConversion::of(
                std::vector<unsigned char>(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size),
                layout, budget) != nullptr;
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if ((WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) != 0 &&
        WebPDemuxGetChunk(demuxer.get(), "EXIF", 1, &chunk)) {
        report.orientation = exifOrientation(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    return report;
}

}  // namespace zarn::convert
