// zarn's library against zarn itself: a small image of random samples goes through
// zarn-convert's reduction (the library, in place) and, written as a plain-text file,
// through zarn's whole dialogue in this process. The two output files must be the same to
// the byte, and the library's C face, given the same samples in rows apart from each other
// and into another buffer, must give the same levels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Program.h"
#include "convert/Reduction.h"
#include "dither/SampleStore.h"
#include "libzarn/zarn.h"
#include "platform/MemoryPlatform.h"

namespace {

using zarn::convert::Palette;
using zarn::convert::Pixels;

struct PaletteAnswers {
    Palette palette;
    const char* answers;  // the menu answers that choose it in zarn's dialogue
};

constexpr PaletteAnswers kPalettes[] = {
    {Palette::Two, "1\n1\n"},           {Palette::FiveGrainy, "1\n2\n1\n"},
    {Palette::FiveSmooth, "1\n2\n2\n"}, {Palette::Eight, "1\n3\n"},
    {Palette::TwentySeven, "1\n4\n"},   {Palette::SixtyFour, "1\n5\n"},
    {Palette::BlackWhite, "2\n"},
};

// The image as a plain-text file that zarn reads: the magic, the comment line zarn needs,
// the sizes, the maximum value and the samples.
std::string plainText(const Pixels& image) {
    std::string text = std::string(image.bands == 3 ? "P3" : "P2") + "\n# fuzz\n" +
                       std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    for (const unsigned char sample : image.samples) text += std::to_string(sample) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const PaletteAnswers& choice = kPalettes[data[0] % 7];
    Pixels image;
    image.width = 1 + data[1] % 64;
    image.height = 1 + data[2] % 48;
    image.bands = choice.palette == Palette::BlackWhite ? 1 : 3;
    image.samples.resize(image.sampleCount());
    // The samples are the rest of the input, again and again as far as it is needed.
    for (std::size_t k = 0; k < image.samples.size(); ++k) {
        image.samples[k] = data[3 + k % (size - 3)];
    }

    // The same samples with a gap of up to 15 bytes after each row, reduced into rows with
    // another gap: the levels must be those of the packed rows.
    const std::size_t row = static_cast<std::size_t>(image.width) * image.bands;
    const std::size_t stride = row + data[3] % 16;
    const std::size_t outStride = row + data[3] / 16;
    std::vector<std::uint8_t> spaced(stride * image.height, 0x5A);
    std::vector<std::uint8_t> levels(outStride * image.height, 0xA5);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.samples.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    spaced.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    if (zarn_reduce(spaced.data(), stride, image.width, image.height, image.bands,
                    zarn::convert::libraryPalette(choice.palette), levels.data(),
                    outStride) != ZARN_OK) {
        __builtin_trap();
    }

    zarn::platform::MemoryPlatform platform;
    zarn::convert::Reduction reduction(image, choice.palette);
    for (int y = 0; y < image.height; ++y) {
        const auto reduced =
            reduction.pixels().samples.begin() + static_cast<std::ptrdiff_t>(y * row);
        if (!std::equal(reduced, reduced + static_cast<std::ptrdiff_t>(row),
                        levels.begin() + static_cast<std::ptrdiff_t>(y * outStride))) {
            __builtin_trap();
        }
    }
    const zarn::platform::Opened engine =
        platform.createNew("engine.ppm", zarn::platform::Access::WriteOnly);
    reduction.writePlainText(platform, engine.handle);
    platform.close(engine.handle);

    platform.addFile("in.ppm", plainText(image));
    platform.setInput(std::string(choice.answers) + "in.ppm\nzarn.ppm\nne\n");
    zarn::SampleStore fresh;  // as in a zarn that has just started
    if (zarn::runProgram(platform, {}, fresh) != 0) __builtin_trap();
    const auto* byZarn = platform.find("zarn.ppm");
    if (byZarn == nullptr || byZarn->bytes != platform.find("engine.ppm")->bytes) __builtin_trap();
    return 0;
}
