#pragma once

// What the zarn-convert tests share: test images made with libvips, a run of the real
// zarn-convert with its own temporary directory, and a look at what an output holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <vips/vips8>

#include "tests/support/ProcessRunner.h"
#include "tests/support/ScratchDirectory.h"

namespace zarn::testing {

namespace fs = std::filesystem;
using vips::VImage;

// libvips for the whole test program, shut down at its end so that the sanitizer's leak
// check sees only what is ours.
class ImageLibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(VIPS_INIT("convert-test"), 0); }
    void TearDown() override { vips_shutdown(); }
};
inline ::testing::Environment* const kImageLibrary =
    ::testing::AddGlobalTestEnvironment(new ImageLibraryEnvironment);

// A photograph stand-in: smooth gradients in every channel with a fine ripple over them,
// so that every palette's colours all turn up in the reduced picture.
inline VImage photo(int width, int height, int bands = 3) {
    const VImage xy = VImage::xyz(width, height);
    const VImage x = xy[0];
    const VImage y = xy[1];
    const VImage ripple = (x * 7 + y * 13).remainder_const({40});
    const VImage red = x * (255.0 / width) + ripple - 20;
    const VImage green = y * (255.0 / height) - ripple + 20;
    const VImage blue = (x + y) * (255.0 / (width + height)) + ripple / 2;
    const VImage image = bands == 1 ? (red + green) / 2 : red.bandjoin(green).bandjoin(blue);
    return image.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set(
            "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

// The image's pixels as 8-bit samples, row by row.
inline std::vector<unsigned char> samplesOf(VImage image) {
    std::size_t length = 0;
    void* memory = image.cast(VIPS_FORMAT_UCHAR).write_to_memory(&length);
    const auto* first = static_cast<const unsigned char*>(memory);
    std::vector<unsigned char> samples(first, first + length);
    g_free(memory);
    return samples;
}

// Every colour an image file holds, as 0xRRGGBB (grey as equal channels).
inline std::set<std::uint32_t> coloursOf(const fs::path& file) {
    VImage image = VImage::new_from_file(file.c_str());
    if (image.has_alpha()) image = image.flatten();
    const int bands = image.bands();
    const std::vector<unsigned char> samples = samplesOf(image);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + bands <= samples.size(); i += bands) {
        const std::uint32_t red = samples[i];
        colours.insert(bands >= 3 ? red << 16 | std::uint32_t{samples[i + 1]} << 8 | samples[i + 2]
                                  : red * 0x010101U);
    }
    return colours;
}

// Each of the levels in every channel: the 27- and 64-colour palettes.
inline std::set<std::uint32_t> cube(std::initializer_list<std::uint32_t> levels) {
    std::set<std::uint32_t> colours;
    for (const std::uint32_t red : levels) {
        for (const std::uint32_t green : levels) {
            for (const std::uint32_t blue : levels) colours.insert(red << 16 | green << 8 | blue);
        }
    }
    return colours;
}

// The summing-up line that ends a run of several outputs.
inline std::string summaryLine(int converted, int failed, int skipped) {
    return "zarn-convert: " + std::to_string(converted) + " converted, " + std::to_string(failed) +
           " failed, " + std::to_string(skipped) + " skipped in [0-9]+\\.[0-9] s\n";
}

inline const std::set<std::uint32_t> kBlackWhite = {0x000000, 0xFFFFFF};
inline const std::set<std::uint32_t> kFive = {0x000000, 0xFFFFFF, 0x00FFFF, 0xFF00FF, 0xFFFF00};
inline const std::set<std::uint32_t> kEight = cube({0, 255});
inline const std::set<std::uint32_t> kTwentySeven = cube({0, 127, 255});
inline const std::set<std::uint32_t> kSixtyFour = cube({0, 96, 159, 255});

// Every entry of a directory, names only, sorted.
inline std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An unsigned number as bytes, most or least significant first, as image headers hold it.
inline std::string bigEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}
inline std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

// A TIFF of `pages` one-pixel pages, each directory pointing to the next.
inline std::string tiffPages(int pages) {
    std::string tiff = std::string("II*\0", 4) + littleEndian(16, 4) + std::string(8, '\x80');
    for (int page = 0; page < pages; ++page) {
        const auto next = static_cast<std::uint32_t>(tiff.size() + 2 + 12 * 8 + 4);
        tiff += littleEndian(8, 2);
        for (const auto& [tag, value] : {std::pair<std::uint32_t, std::uint32_t>{256, 1},
                                         {257, 1},
                                         {258, 8},
                                         {259, 1},
                                         {262, 1},
                                         {273, 8},
                                         {277, 1},
                                         {279, 1}}) {
            tiff += littleEndian(tag, 2) + littleEndian(4, 2) + littleEndian(1, 4) +
                    littleEndian(value, 4);
        }
        tiff += littleEndian(page + 1 < pages ? next : 0, 4);
    }
    return tiff;
}

// A directory for a test's files and one for zarn-convert's temporary directory, which
// must be empty again after every run.
struct ConvertWorld {
    ScratchDirectory files{"zarn-convert-test"};
    ScratchDirectory temporary{"zarn-convert-tmp"};

    fs::path operator/(std::string_view name) const { return files / name; }

    std::vector<std::string> commandFor(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{"TMPDIR=" + temporary.path().string(),
                                         ZARN_CONVERT_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    ProcessResult run(const std::vector<std::string>& arguments) const {
        RunOptions options;
        options.arguments = commandFor(arguments);
        options.workingDirectory = files.path().string();
        return runPiped("/usr/bin/env", "", options);
    }

    // The command through the shell with a redirection of its own, as `1<>in.png` or
    // `< in.png`: standard streams that are files.
    RunOptions shellOptions(const std::vector<std::string>& arguments,
                            const std::string& redirection) const {
        RunOptions options;
        options.arguments = {"-c", "exec \"$@\" " + redirection, "sh", "/usr/bin/env"};
        for (const std::string& argument : commandFor(arguments)) {
            options.arguments.push_back(argument);
        }
        options.workingDirectory = files.path().string();
        return options;
    }

    void save(const VImage& image, std::string_view name) const {
        image.write_to_file((files / name).c_str());
    }
};

}  // namespace zarn::testing
