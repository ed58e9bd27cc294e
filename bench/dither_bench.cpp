// The diffusion pass over the largest images the size limits allow, for each palette: the
// engine's own pass over zarn's store (`diffuse`), and the library's whole call from 8-bit
// samples to 8-bit levels (`reduce`). ZARN_BENCH_SAMPLES names a file of 1210 x 908 x 3 raw
// samples to use for the colour image instead of the built-in one (bench/library_compare.py
// hands its own image over that way, to time Python on the very same samples).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dither/ErrorDiffuser.h"
#include "libzarn/zarn.h"

namespace zarn {
namespace {

struct Shape {
    std::int32_t width;
    std::int32_t height;
    std::int32_t samplesPerPixel;
};

constexpr Shape kLargestColour{1210, 908, 3};
constexpr Shape kLargestGrey{2100, 1575, 1};

// A photograph-like image: smooth gradients running different ways per channel, with
// sensor-like noise on top, the same on every run.
std::vector<std::int16_t> photograph(const Shape& shape) {
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(shape.width) * shape.height * shape.samplesPerPixel);
    std::mt19937 random(1210908);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (std::int32_t y = 0; y < shape.height; ++y) {
        for (std::int32_t x = 0; x < shape.width; ++x) {
            const int across = 255 * x / shape.width;
            const int down = 255 * y / shape.height;
            const int diagonal = 255 * (x + y) / (shape.width + shape.height);
            const int channels[3] = {across, down, 255 - diagonal};
            for (std::int32_t c = 0; c < shape.samplesPerPixel; ++c) {
                const int base = shape.samplesPerPixel == 1 ? (across + down) / 2 : channels[c];
                samples.push_back(
                    static_cast<std::int16_t>(std::clamp(base + noise(random), 0, 255)));
            }
        }
    }
    return samples;
}

// The colour image from ZARN_BENCH_SAMPLES when it is set, else the photograph.
std::vector<std::int16_t> colourImage() {
    std::vector<std::int16_t> samples = photograph(kLargestColour);
    const char* path = std::getenv("ZARN_BENCH_SAMPLES");
    if (path == nullptr) return samples;
    std::vector<unsigned char> bytes(samples.size());
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "cannot read %zu samples from %s\n", bytes.size(), path);
        std::exit(2);
    }
    std::fclose(file);
    std::copy(bytes.begin(), bytes.end(), samples.begin());
    return samples;
}

SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

void diffuse(benchmark::State& state, QuantizerKind kind, const Shape& shape) {
    static const std::vector<std::int16_t> colour = colourImage();
    static const std::vector<std::int16_t> grey = photograph(kLargestGrey);
    const std::vector<std::int16_t>& image = shape.samplesPerPixel == 3 ? colour : grey;
    SampleStore& store = sharedStore();
    store.count = static_cast<std::int32_t>(image.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(image.begin(), image.end(), store.inputData() + 1);
        state.ResumeTiming();
        ErrorDiffuser::run(store, static_cast<std::int16_t>(shape.width), kind);
        benchmark::DoNotOptimize(store.outputData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}

// zarn_reduce from the samples to a buffer of levels: the library's working rows, the
// widening and narrowing, the pass.
void reduce(benchmark::State& state, zarn_palette palette, const Shape& shape) {
    static const std::vector<std::int16_t> colour = colourImage();
    static const std::vector<std::int16_t> grey = photograph(kLargestGrey);
    const std::vector<std::int16_t>& wide = shape.samplesPerPixel == 3 ? colour : grey;
    const std::vector<std::uint8_t> samples(wide.begin(), wide.end());
    std::vector<std::uint8_t> levels(samples.size());
    const auto row = static_cast<std::size_t>(shape.width * shape.samplesPerPixel);
    for (auto _ : state) {
        if (zarn_reduce(samples.data(), row, shape.width, shape.height, shape.samplesPerPixel,
                        palette, levels.data(), row) != ZARN_OK) {
            state.SkipWithError("zarn_reduce failed");
        }
        benchmark::DoNotOptimize(levels.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}

BENCHMARK_CAPTURE(reduce, two_colour, ZARN_PALETTE_2, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reduce, eight_colour, ZARN_PALETTE_8, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reduce, grey_two_level, ZARN_PALETTE_BW, kLargestGrey)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(diffuse, two_colour, QuantizerKind::TwoColour, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, five_colour_more_grain, QuantizerKind::FiveColourMoreGrain,
                  kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, five_colour_less_grain, QuantizerKind::FiveColourLessGrain,
                  kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, eight_colour, QuantizerKind::EightColour, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, twenty_seven_colour, QuantizerKind::TwentySevenColour, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, sixty_four_colour, QuantizerKind::SixtyFourColour, kLargestColour)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diffuse, grey_two_level, QuantizerKind::GreyTwoLevel, kLargestGrey)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
