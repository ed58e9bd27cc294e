// zarn-convert's decoding of the largest colour image zarn takes, PNG and JPEG: read here
// with libpng and libjpeg-turbo (and a JPEG with an Adobe RGB profile, converted with
// lcms2), and by libvips's own loaders as before, in one process so that only the
// decoding is timed (the files are in memory, the module's start is paid once before).

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vips/vips8>

#include "convert/ImageLibrary.h"
#include "convert/vips/VipsModule.h"

namespace zarn {
namespace {

using vips::VImage;

// A photograph stand-in with fine detail, so that the files compress as photographs do.
VImage photo() {
    const VImage xy = VImage::xyz(1210, 908);
    const VImage x = xy[0];
    const VImage y = xy[1];
    const VImage ripple = (x * 7 + y * 13).remainder_const({40});
    const VImage noise = VImage::gaussnoise(1210, 908, VImage::option()->set("sigma", 12));
    const VImage image = (x * 0.2 + ripple + noise)
                             .bandjoin(y * 0.28 - ripple + noise)
                             .bandjoin((x + y) * 0.12 + noise);
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

struct EncodedPhoto {
    int fd = -1;
    void* bytes = nullptr;
    std::size_t length = 0;
};

// The file in memory, behind a file descriptor as zarn-convert gets it.
EncodedPhoto fileOf(const char* suffix) {
    static const bool started = [] {
        if (VIPS_INIT("decode_bench") != 0) std::abort();
        char reason[512];
        return zarn_vips_start(1, reason, sizeof reason) == 0;
    }();
    if (!started) std::abort();
    EncodedPhoto file;
    photo().write_to_buffer(suffix, &file.bytes, &file.length);
    file.fd = ::memfd_create("decode_bench", 0);
    if (file.fd < 0 ||
        ::write(file.fd, file.bytes, file.length) != static_cast<ssize_t>(file.length)) {
        std::abort();
    }
    return file;
}

// libvips's own loader, then the module's preparation of its rows.
convert::PreparedImage byLibvips(const EncodedPhoto& file) {
    const VImage image = VImage::new_from_buffer(file.bytes, file.length, "");
    std::size_t length = 0;
    void* memory = image.write_to_memory(&length);
    const std::vector<unsigned char> samples(static_cast<unsigned char*>(memory),
                                             static_cast<unsigned char*>(memory) + length);
    g_free(memory);
    const convert::RowLayout layout{image.width(), image.height(), image.bands(), 1, false};
    convert::MemoryRows rows(samples, layout.rowBytes());
    convert::LibraryRows through{layout, 1, &rows, {}, {}};
    convert::PreparedImage prepared;
    const ZarnVipsRequest request =
        convert::libraryRequest(convert::ThroughLibrary(&through), {}, prepared.pixels.samples);
    ZarnVipsResult result{};
    zarn_vips_prepare(&request, &result);
    if (result.ok == 0) std::abort();
    return prepared;
}

void decode(benchmark::State& state, const char* suffix, bool here) {
    const EncodedPhoto file = fileOf(suffix);
    for (auto _ : state) {
        const convert::PreparedImage prepared =
            here ? convert::prepareImageWith(
                       file.fd, {},
                       [](const convert::ThroughLibrary&,
                          const convert::Preparation&) -> convert::PreparedImage { std::abort(); })
                 : byLibvips(file);
        benchmark::DoNotOptimize(prepared.pixels.samples.data());
    }
    ::close(file.fd);
    g_free(file.bytes);
}

BENCHMARK_CAPTURE(decode, PngDirectly, ".png", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, PngThroughLibvips, ".png", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, JpegDirectly, ".jpg[Q=90]", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, JpegThroughLibvips, ".jpg[Q=90]", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, AdobeRgbJpegDirectly,
                  ".jpg[Q=90,profile=/usr/share/color/icc/ghostscript/a98.icc]", true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
