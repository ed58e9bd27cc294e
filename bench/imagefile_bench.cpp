// The sample read and the sample write of the largest colour image, through the same
// statements as a conversion, over in-memory files so that only the program's own work
// is timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "bench/support/ImageGenerator.h"
#include "dither/SampleStore.h"
#include "imagefile/ImageHeader.h"
#include "imagefile/ImageReader.h"
#include "imagefile/ImageWriter.h"
#include "platform/MemoryPlatform.h"
#include "recordio/FaultReport.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSink.h"
#include "recordio/RecordSource.h"
#include "recordio/RecordWriter.h"

namespace zarn {
namespace {

// Built on the first call and kept, so both benchmarks share one image and its generation stays
// out of the timed loops. It has 1210 x 908 x 3 = 3,296,040 samples.
const bench::GeneratedImage& largestColour() {
    static const bench::GeneratedImage image = bench::generateImage(1210, 908, 3);
    return image;
}

// One store for both benchmarks: what one leaves in it the other finds, which is why the write
// benchmark sets the count and the output samples itself.
SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

// The text and the in-memory file are made once, before timing. Each pass opens the file anew and
// wraps it in a fresh source, while the reader, the header and the store are reused.
void readSamplesOfTheLargestColourImage(benchmark::State& state) {
    const std::string text = bench::toPlainText(largestColour());
    platform::MemoryPlatform platform;
    platform.addFile("image.ppm", text);
    FaultReport faults(platform);
    ListReader reader(faults);
    ImageHeader header;
    SampleStore& store = sharedStore();
    for (auto _ : state) {
        const auto opened = platform.openExisting("image.ppm", platform::Access::ReadOnly);
        RecordSource source(platform, opened.handle, RecordSource::Style::File, nullptr,
                            "image.ppm");
        // The header has to be read first: the samples follow it in the same source, and
        // readSamples goes on from where this leaves off.
        readHeader(reader, source, header);
        benchmark::DoNotOptimize(readSamples(reader, source, store));
        platform.close(opened.handle);
    }
    state.SetItemsProcessed(state.iterations() * store.count);
    // The size covers the whole text, header lines included, since each pass reads those too.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readSamplesOfTheLargestColourImage)->Unit(benchmark::kMillisecond);

// A file that keeps nothing but its length: the write is timed without the cost of
// growing an in-memory file.
class CountingPlatform final : public platform::Platform {
  public:
    // Adds up over all passes and is not reset between them.
    std::size_t written = 0;

    platform::Transfer read(platform::Handle, char*, std::size_t) override { return {}; }
    // Reports the full count as taken and no failure, so the caller has no remainder to write
    // again.
    platform::Transfer write(platform::Handle, const char*, std::size_t count) override {
        written += count;
        return {count, platform::Failure::None};
    }
    bool isTerminal(platform::Handle) override { return false; }
    // Nothing is opened: 3 is just a number, the same one the write benchmark hands to its sink.
    platform::Opened openExisting(const std::string&, platform::Access) override { return {3}; }
    platform::Opened createNew(const std::string&, platform::Access) override { return {3}; }
    std::optional<platform::FileIdentity> identity(platform::Handle) override { return {}; }
    platform::Failure close(platform::Handle) override { return platform::Failure::None; }
};

void writeTheLargestColourImage(benchmark::State& state) {
    SampleStore& store = sharedStore();
    const bench::GeneratedImage& image = largestColour();
    store.count = static_cast<std::int32_t>(image.samples.size());
    // The samples go in from element 1 on; element 0 of the output is left as it was.
    std::copy(image.samples.begin(), image.samples.end(), store.outputData() + 1);
    ImageHeader header;
    header.magic.assign("P3");
    header.width = 1210;
    header.height = 908;
    header.maximumValue.assign("255");
    CountingPlatform platform;
    FaultReport faults(platform);
    RecordWriter writer;
    for (auto _ : state) {
        RecordSink sink(platform, faults, 3, RecordSink::Style::File, nullptr, "out.ppm");
        writeImage(writer, sink, header, store);
        // Flushed inside the loop, so that each pass includes the end of its own output before the
        // sink goes away.
        sink.flush(StatementKind::Close);
    }
    state.SetItemsProcessed(state.iterations() * store.count);
    // Already the sum over all passes, so it is not multiplied by the iterations as the read
    // benchmark's text size is.
    state.SetBytesProcessed(static_cast<std::int64_t>(platform.written));
}
BENCHMARK(writeTheLargestColourImage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
