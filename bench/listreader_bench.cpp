// The sample read: list-directed integers from a file-style source, the way an image's
// samples reach the store, over the largest colour image's text.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/support/ImageGenerator.h"
#include "recordio/FaultReport.h"
#include "recordio/ListReader.h"
#include "recordio/RecordSource.h"
#include "recordio/platform/MemoryPlatform.h"

namespace zarn {
namespace {

void readAllSamples(benchmark::State& state) {
    // The samples alone: the header is read by other statements.
    static const std::string text = [] {
        std::string image = bench::toPlainText(bench::generateImage(1210, 908, 3));
        std::size_t start = 0;
        for (int line = 0; line < 4; ++line) start = image.find('\n', start) + 1;
        return image.substr(start);
    }();
    platform::MemoryPlatform platform;
    platform.addFile("image.ppm", text);
    FaultReport faults(platform);
    ListReader reader(faults);
    std::int64_t samples = 0;
    for (auto _ : state) {
        const auto opened = platform.openExisting("image.ppm", platform::Access::ReadOnly);
        RecordSource source(platform, opened.handle, RecordSource::Style::File, nullptr,
                            "image.ppm");
        reader.beginRead(source, true, false);
        std::int16_t value = 0;
        std::int64_t sum = 0;
        while (reader.readInt16(value) == 0) {
            sum += value;
            ++samples;
        }
        benchmark::DoNotOptimize(sum);
        platform.close(opened.handle);
    }
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(readAllSamples)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
