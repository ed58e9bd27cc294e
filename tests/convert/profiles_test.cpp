// Colour profiles: one rule decides, from a profile's size and structure, whether it is
// applied, whatever the container; a profile that would cost more than a profile is given
// is set aside before lcms2 makes anything of it; and one picture gives one result in
// every container.
#include <gmock/gmock.h>
#include <lcms2.h>

#include "convert/decode/Colour.h"
#include "tests/convert/ConvertTesting.h"
#include "tests/convert/IccTesting.h"
#include "tests/support/Escape.h"

namespace zarn::testing {
namespace {

const convert::RowLayout kRgb{64, 1, 3, 1, false};

// The chain of stagesOf, its directory led by another tag's entry, which points into the
// header.
Bytes ledByAnotherEntry(Bytes bytes) {
    const Bytes entry = {'z', 'a', 'r', 'n', 0, 0, 0, 0, 0, 0, 0, 4};
    bytes.insert(bytes.begin() + 132, entry.begin(), entry.end());
    setNumber(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    setNumber(bytes, 128, 2);
    setNumber(bytes, 148, 128 + 4 + 2 * 12);  // the chain's offset, past the longer directory
    return bytes;
}

// A chain of `count` shared matrices whose last stage starts four bytes before the end:
// its type is there, its numbers of channels are not.
Bytes lastStageCut(std::uint32_t count) {
    Bytes bytes = stagesOf(matrixElement(), count);
    const std::size_t chain = 128 + 4 + 12;
    const auto length = static_cast<std::uint32_t>(bytes.size() - chain);
    bytes.insert(bytes.end(), {'m', 'a', 't', 'f'});
    setNumber(bytes, 0, static_cast<std::uint32_t>(bytes.size()));
    setNumber(bytes, 140, length + 4);
    setNumber(bytes, chain + 16 + 8 * (count - 1), length);
    return bytes;
}

TEST(ColourProfiles, OneRuleDecidesEachFromItsSizeAndStructure) {
    struct ProfileCase {
        const char* name;
        std::function<Bytes()> profile;
        convert::RowLayout format;
        bool applied;
        std::string setAside;  // a regular expression; empty: nothing to note
    };
    const std::string kTooCostly =
        "applying it would take about [0-9,]+ times the work a profile is given";
    const ProfileCase kProfiles[] = {
        {"Adobe RGB", [] { return ghostscript("a98.icc"); }, kRgb, true, ""},
        {"Adobe RGB, 16 bits with alpha",
         [] { return ghostscript("a98.icc"); },
         {64, 1, 4, 2, false},
         true,
         ""},
        {"sRGB: the picture stays as it is", [] { return ghostscript("srgb.icc"); }, kRgb, false,
         ""},
        {"a grey profile", [] { return ghostscript("sgray.icc"); }, {64, 1, 1, 1, false}, true, ""},
        {"CMYK", [] { return ghostscript("default_cmyk.icc"); }, {64, 1, 4, 1, true}, true, ""},
        {"a table for perceptual rendering only", [] { return tableOnly(cmsSigAToB0Tag); }, kRgb,
         true, ""},
        {"a table for saturation only", [] { return tableOnly(cmsSigAToB2Tag); }, kRgb, true, ""},
        {"a floating-point table for perceptual only",
         [] { return stagesOf(matrixElement(), 1, "D2B0"); }, kRgb, true, ""},
        {"a chain of 40 matrices", [] { return stagesOf(matrixElement(), 40); }, kRgb, true, ""},
        {"a chain of 100,000 matrices", [] { return stagesOf(matrixElement(), 100'000); }, kRgb,
         false, kTooCostly},
        {"curves of 100 segments", [] { return stagesOf(curveElement(100), 1); }, kRgb, true, ""},
        {"curves of 65,535 segments", [] { return stagesOf(curveElement(65535), 1); }, kRgb, false,
         kTooCostly},
        {"a table of 8 inputs", [] { return wideTable(8); }, kRgb, false, kTooCostly},
        {"a table of 15 inputs", [] { return wideTable(15); }, kRgb, false, kTooCostly},
        {"16 MiB", [] { return grownTo(16U << 20); }, kRgb, true, ""},
        {"a byte over 16 MiB", [] { return grownTo((16U << 20) + 1); }, kRgb, false,
         "it is larger than the 16 MiB a profile may take"},
        {"grey on RGB samples", [] { return ghostscript("sgray.icc"); }, kRgb, false,
         "it is made for grey samples, not RGB"},
        {"RGB on CMYK samples",
         [] { return ghostscript("a98.icc"); },
         {64, 1, 4, 1, true},
         false,
         "it is made for RGB samples, not CMYK"},
        {"a device link", [] { return tableOnly(cmsSigAToB0Tag, cmsSigLinkClass); }, kRgb, false,
         "it describes no device's colours"},
        // Header words that lcms2's enumerations do not hold.
        {"a colour space no one knows", [] { return withHeaderWord(16, 0xF34CF8CB); }, kRgb, false,
         "it is made for other samples, not RGB"},
        {"a device class no one knows", [] { return withHeaderWord(12, 0xF34CF8CB); }, kRgb, false,
         "it is damaged"},
        {"no table and no matrix", [] { return iccWith("wtpt", Bytes(20, 0)); }, kRgb, false,
         "it has no table to read colours by"},
        {"cut inside its header",
         [] {
             Bytes bytes = ghostscript("a98.icc");
             bytes.resize(100);
             return bytes;
         },
         kRgb, false, "it is damaged"},
        {"a chain found by its own entry, not the directory's first",
         [] { return ledByAnotherEntry(stagesOf(matrixElement(), 40)); }, kRgb, true, ""},
        {"a chain of 100,000 matrices whose last stage is cut by the end",
         [] { return lastStageCut(100'000); }, kRgb, false, "it is damaged"},
        {"a chain whose second stage lies past its end",
         [] {
             Bytes bytes = stagesOf(matrixElement(), 2);
             bytes[128 + 4 + 12 + 24 + 1] = 0xFF;  // the second position's offset
             return bytes;
         },
         kRgb, false, "it is damaged"},
    };
    for (const ProfileCase& test : kProfiles) {
        SCOPED_TRACE(test.name);
        const convert::ProfileDecision decision =
            convert::decideProfile(test.profile(), test.format, 100U << 20);
        EXPECT_EQ(decision.conversion != nullptr, test.applied);
        if (test.setAside.empty()) {
            EXPECT_EQ(decision.setAside, "");
        } else {
            EXPECT_THAT(decision.setAside, ::testing::MatchesRegex(test.setAside));
        }
    }
}

// Every preparation of a picture (its colour palettes, bw, a sheet) takes the one transform
// made for it; a decision made without the profile's bytes (too large to read) is kept too.
TEST(ColourProfiles, APictureIsDecidedOnceForAllItsPreparations) {
    convert::ProfileMemo memo;
    const Bytes a98 = ghostscript("a98.icc");
    const convert::ProfileDecision first = memo.decide(a98, kRgb, 100U << 20);
    ASSERT_NE(first.conversion, nullptr);
    EXPECT_EQ(memo.decide(a98, {5, 3, 3, 1, false}, 100U << 20).conversion, first.conversion);
    EXPECT_NE(memo.decide(a98, {64, 1, 4, 1, false}, 100U << 20).conversion, first.conversion)
        << "samples of another format need a transform of their own";

    convert::ProfileMemo large;
    EXPECT_EQ(large.keep(convert::profileTooLarge()).setAside,
              "it is larger than the 16 MiB a profile may take");
    EXPECT_EQ(large.decide(a98, kRgb, 100U << 20).setAside,
              "it is larger than the 16 MiB a profile may take");
}

// The mean of each channel of an output picture.
std::vector<double> meanOf(const fs::path& file) {
    VImage image = VImage::new_from_file(file.c_str());
    std::vector<double> means;
    for (int band = 0; band < image.bands(); ++band) means.push_back(image[band].avg());
    return means;
}

// The same picture with the same profile, saved as PNG, JPEG, TIFF and WebP, gives one
// result: the lossless containers the very same pixels, JPEG the same colours within its
// own loss. And the profile is applied: the result is not that of the picture without it.
TEST(ColourProfiles, OnePictureGivesOneResultInEveryContainer) {
    struct PictureCase {
        const char* name;
        std::function<VImage()> picture;
        std::function<Bytes()> profile;
        std::vector<std::string> files;  // the first the reference; JPEG last
    };
    const auto inks = [] {
        return photo(90, 60)
            .icc_export(VImage::option()->set("output_profile",
                                              "/usr/share/color/icc/ghostscript/default_cmyk.icc"))
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    };
    const PictureCase kPictures[] = {
        {"an RGB profile with a perceptual table only",
         [] { return photo(90, 60); },
         [] { return tableOnly(cmsSigAToB0Tag); },
         {"a.png", "a.tif", "a.webp", "a.jpg"}},
        {"Adobe RGB",
         [] { return photo(90, 60); },
         [] { return ghostscript("a98.icc"); },
         {"a.png", "a.tif", "a.webp", "a.jpg"}},
        {"CMYK", inks, [] { return ghostscript("default_cmyk.icc"); }, {"a.tif", "a.jpg"}},
    };
    for (const PictureCase& test : kPictures) {
        SCOPED_TRACE(test.name);
        const ConvertWorld world;
        const Bytes profile = test.profile();
        world.files.write("profile.icc", std::string(profile.begin(), profile.end()));
        const std::string saving =
            "[Q=100,lossless,profile=" + (world / "profile.icc").string() + "]";
        std::vector<std::vector<unsigned char>> results;
        std::vector<std::vector<double>> means;
        for (const std::string& file : test.files) {
            SCOPED_TRACE(file);
            const std::string options =
                file.ends_with(".jpg") ? "[Q=100,profile=" + (world / "profile.icc").string() + "]"
                : file.ends_with(".webp") ? saving
                                          : "[profile=" + (world / "profile.icc").string() + "]";
            world.save(test.picture(), file + options);
            const ProcessResult result = world.run({"-p", "64", file, file + ".png"});
            ASSERT_EQ(result.exitCode, 0) << escape(result.err);
            EXPECT_EQ(result.err, "");
            results.push_back(samplesOf(VImage::new_from_file((world / (file + ".png")).c_str())));
            means.push_back(meanOf(world / (file + ".png")));
        }
        for (std::size_t i = 1; i + 1 < results.size(); ++i) {
            EXPECT_TRUE(results[i] == results[0])
                << test.files[i] << " differs from " << test.files[0];
        }
        for (std::size_t band = 0; band < means[0].size(); ++band) {
            EXPECT_NEAR(means.back()[band], means[0][band], 3.0) << "JPEG, band " << band;
        }
        // Without its profile the picture comes out otherwise.
        world.save(test.picture(), test.files[0] + "[strip]");
        ASSERT_EQ(world.run({"-f", "-p", "64", test.files[0], "plain.png"}).exitCode, 0);
        const std::vector<double> plain = meanOf(world / "plain.png");
        double moved = 0;
        for (std::size_t band = 0; band < plain.size(); ++band) {
            moved = std::max(moved, std::abs(plain[band] - means[0][band]));
        }
        EXPECT_GT(moved, 3.0) << "the profile was not applied";
    }
}

// A profile set aside is told as the other notes are: once for an input whatever its
// outputs, summed up at the end of a batch, on each file's line with -v, and for a sheet.
TEST(ColourProfiles, AProfileSetAsideIsToldOnceForItsPicture) {
    const ConvertWorld world;
    const Bytes chain = stagesOf(matrixElement(), 100'000);
    world.files.write("chain.icc", std::string(chain.begin(), chain.end()));
    world.save(photo(60, 40), "a.png[profile=" + (world / "chain.icc").string() + "]");
    world.save(photo(60, 40), "b.png");
    const std::string reason =
        "applying it would take about [0-9,]+ times the work a profile is given";
    const std::string note = "zarn-convert: note: a\\.png: its colour profile is set aside \\(" +
                             reason + "\\); converted as if it had none\n";
    struct RunCase {
        std::vector<std::string> arguments;
        std::string expected;  // the whole of standard error
    };
    const RunCase kRuns[] = {
        {{"-p", "all", "a.png", "all.png"}, note + summaryLine(7, 0, 0)},
        {{"--sheet", "sheet.png", "a.png"}, note},
        {{"-o", "out", "a.png", "b.png"},
         "zarn-convert: note: 1 image had its colour profile set aside \\(-v names it\\)\n" +
             summaryLine(2, 0, 0)},
        {{"-v", "-f", "-j", "1", "-o", "out", "a.png", "b.png"},
         "zarn-convert: a\\.png [^\n]*, colour profile set aside \\(" + reason +
             "\\)\n"
             "zarn-convert: b\\.png [^\n]*[0-9] s\n" +
             summaryLine(2, 0, 0)},
    };
    for (const RunCase& run : kRuns) {
        SCOPED_TRACE(run.arguments.front());
        const ProcessResult result = world.run(run.arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_THAT(result.err, ::testing::MatchesRegex(run.expected)) << escape(result.err);
    }
}

}  // namespace
}  // namespace zarn::testing
