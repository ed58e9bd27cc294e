// zarn-convert --full-size: an image over zarn's limit is reduced at its own size by zarn's
// library, whichever way it is decoded, and a plain-text output keeps zarn's layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "libzarn/zarn.h"
#include "tests/convert/ConvertTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

struct FullSizeCase {
    const char* input;  // its extension chooses how zarn-convert decodes it
    const char* palette;
    zarn_palette library;
    int bands;
    int width;
    int height;
};

// Just over the colour limit (1,098,680 pixels) and the grey one (3,307,500): a PNG and a
// raw netpbm image go to libvips at this size, as a TIFF always does.
const FullSizeCase kCases[] = {
    {"in.png", "8", ZARN_PALETTE_8, 3, 1110, 1000},
    {"in.tif", "5-grainy", ZARN_PALETTE_5_GRAINY, 3, 1201, 916},
    {"in.ppm", "64", ZARN_PALETTE_64, 3, 1049, 1049},
    {"in.png", "bw", ZARN_PALETTE_BW, 1, 1820, 1820},
};

std::vector<unsigned char> byLibrary(const FullSizeCase& c, std::vector<unsigned char> samples) {
    const auto row = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.bands);
    EXPECT_EQ(zarn_reduce(samples.data(), row, c.width, c.height, c.bands, c.library,
                          samples.data(), row),
              ZARN_OK);
    return samples;
}

TEST(ConvertFullSize, AnImageOverTheLimitIsReducedWholeAtItsOwnSize) {
    for (const FullSizeCase& c : kCases) {
        SCOPED_TRACE(std::string(c.input) + " -p " + c.palette);
        const ConvertWorld world;
        const VImage image = photo(c.width, c.height, c.bands);
        world.save(image, c.input);
        const std::vector<unsigned char> expected = byLibrary(c, samplesOf(image));

        ProcessResult result = world.run({"--full-size", "-p", c.palette, c.input, "out.png"});
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_EQ(result.err, "") << "a note about scaling";
        VImage reduced = VImage::new_from_file((world / "out.png").c_str());
        ASSERT_EQ(reduced.width(), c.width);
        ASSERT_EQ(reduced.height(), c.height);
        if (reduced.has_alpha()) reduced = reduced.flatten();
        reduced = reduced.extract_band(0, VImage::option()->set("n", c.bands));
        EXPECT_TRUE(samplesOf(reduced) == expected) << "not the library's reduction";

        // zarn's plain-text layout: its header with the image's own sizes, then the samples.
        const std::string plain = c.bands == 3 ? "out.ppm" : "out.pgm";
        result = world.run({"--full-size", "-p", c.palette, c.input, plain});
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);
        std::istringstream text(world.files.read(plain));
        std::string line;
        std::string header;
        for (int i = 0; i < 4 && std::getline(text, line); ++i) header += line + "\n";
        char sizes[16];
        std::snprintf(sizes, sizeof sizes, "%6d%5d", c.width, c.height);
        EXPECT_EQ(header, std::string(c.bands == 3 ? "P3" : "P2") +
                              "\r\n# Created by Zarn Converter\r\n" + sizes + "\r\n255\r\n");
        std::vector<unsigned char> samples;
        for (int value = 0; text >> value;) samples.push_back(static_cast<unsigned char>(value));
        EXPECT_TRUE(samples == expected) << "not the library's reduction";

        // Without the option the same image is scaled down to zarn's limit, with a note.
        result = world.run({"-p", c.palette, c.input, "scaled.png"});
        ASSERT_EQ(result.exitCode, 0) << escape(result.err);
        EXPECT_LT(VImage::new_from_file((world / "scaled.png").c_str()).width(), c.width);
    }
}

// At its own size a picture counts with what the run holds of it beside the samples: the
// palette indices of a PNG output, a copy while a further palette of its kind is reduced,
// libvips's working rows when libvips prepares it (16 bits a sample), and nothing more
// for a picture converted from its profile in place. Each is read off
// the refusal's figure, against a plain-text output of an 8-bit picture.
TEST(ConvertFullSize, ThePictureCountsWithWhatTheRunHoldsOfIt) {
    const int width = 2000;
    const int height = 1500;
    const double mebibyte = 1 << 20;
    const double samples = width * height * 3 / mebibyte;
    const double indices = width * height / mebibyte;
    const double workingRows = width * (5 << 10) / mebibyte;  // 5 KiB a column
    struct Held {
        std::vector<std::string> arguments;
        double more;  // MiB over the plain-text output's
    };
    const Held kHeld[] = {
        {{"in8.png", "out.png"}, indices},
        {{"-p", "all", "in8.png", "out.png"}, samples + indices},
        {{"in16.png", "out.ppm"}, workingRows},
        // Decoded whole to be converted from its profile, in place: the converted rows are
        // the samples themselves.
        {{"profiled.png", "out.ppm"}, 0},
    };
    const ConvertWorld world;
    const VImage image = photo(width, height);
    world.save(image, "in8.png");
    world.save((image.cast(VIPS_FORMAT_USHORT) * 257)
                   .cast(VIPS_FORMAT_USHORT)
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
               "in16.png");
    world.save(image, "profiled.png[profile=/usr/share/color/icc/ghostscript/rommrgb.icc]");
    world.save(image, "upright.tif");
    VImage turned = image.copy();
    turned.set(VIPS_META_ORIENTATION, 6);
    world.save(turned, "turned.tif");
    const auto figure = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--full-size", "--max-memory", "1"});
        const ProcessResult result = world.run(arguments);
        std::smatch taken;
        EXPECT_TRUE(std::regex_search(result.err, taken, std::regex("would take ([0-9]+) MiB")))
            << escape(result.err);
        return taken.empty() ? 0.0 : std::stod(taken[1]);
    };
    const double plain = figure({"in8.png", "out.ppm"});
    EXPECT_NEAR(plain, samples, 1.5);
    for (const Held& held : kHeld) {
        SCOPED_TRACE(::testing::PrintToString(held.arguments));
        EXPECT_NEAR(figure(held.arguments) - plain, held.more, 1.5);
    }
    // libvips turns a TIFF held on its side on a copy of the whole picture.
    EXPECT_NEAR(figure({"turned.tif", "out.ppm"}) - figure({"upright.tif", "out.ppm"}), samples,
                1.5);
}

}  // namespace
}  // namespace zarn::testing
