#include "convert/Sheet.h"

#include <vector>

#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/InputFile.h"
#include "convert/OutputFile.h"
#include "convert/Reduction.h"

namespace zarn::convert {
namespace {

struct PaletteCaption {
    Palette palette;
    const char* title;
    const char* details;  // the option, and the answers to zarn's menus that choose it
};

constexpr PaletteCaption kCaptions[] = {
    {Palette::Two, "2 colours", "-p 2; in zarn: 1, 1"},
    {Palette::FiveGrainy, "5 colours, more grainy", "-p 5-grainy; in zarn: 1, 2, 1"},
    {Palette::FiveSmooth, "5 colours, less grainy", "-p 5-smooth; in zarn: 1, 2, 2"},
    {Palette::Eight, "8 colours", "-p 8; in zarn: 1, 3"},
    {Palette::TwentySeven, "27 colours", "-p 27; in zarn: 1, 4"},
    {Palette::SixtyFour, "64 colours", "-p 64; in zarn: 1, 5"},
    {Palette::BlackWhite, "black and white", "-p bw; in zarn: 2"},
};

ZarnVipsPanel panelOf(const Pixels& image, const char* title, const char* details) {
    return {title, details, image.samples.data(), image.width, image.height, image.bands};
}

}  // namespace

void writeSheet(const std::string& input, const std::string& sheet, const Workplace& place) {
    const Options& options = place.options;
    bool png = false;
    try {
        png = formatOfOutputName(sheet, Palette::Eight) == OutputFormat::Png;
    } catch (const ConversionFailure&) {
        // Any other name, known or not, gets the sheet's own line below.
    }
    if (!png) throw ConversionFailure(FailedFile::Output, "a sheet is a PNG; name it .png");
    const InputFile file(input);
    checkOutputFree(sheet, options.force, file.identity());
    const auto prepared = [&](Palette palette) {
        return prepareImage(file.fd(),
                            {palette, options.scale, options.background, options.maxPixels})
            .pixels;
    };
    // The colour palettes and black and white start from zarn's two kinds of input.
    const Pixels colour = prepared(Palette::Eight);
    const Pixels grey = prepared(Palette::BlackWhite);

    std::vector<Pixels> reduced;
    for (const PaletteCaption& caption : kCaptions) {
        const bool bw = isGrey(caption.palette);
        reduced.push_back(Reduction(bw ? grey : colour, caption.palette).pixels());
    }
    const std::string size =
        std::to_string(colour.width) + " x " + std::to_string(colour.height) + ", as zarn takes it";
    std::vector<ZarnVipsPanel> panels{panelOf(colour, "original", size.c_str())};
    for (std::size_t i = 0; i < reduced.size(); ++i) {
        panels.push_back(panelOf(reduced[i], kCaptions[i].title, kCaptions[i].details));
    }
    OutputFile output(sheet, place.cleanup);
    writeSheetThroughLibrary(panels, output.fd());
    output.commit(options.force, file.identity());
}

}  // namespace zarn::convert
