/*
 * Draws the contact sheet: wraps each panel's samples as a libvips image, sets a scaled whole
 * beside a central crop under a caption, and lays the panels out in a grid that leaves as a PNG.
 * Sample buffers are borrowed rather than copied, and libvips puts off much of its pixel work
 * until the PNG is written, so they must stay valid and unchanged for the whole call. Helpers
 * report trouble by throwing VError, which the C entry point turns into -1 and a reason.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <vips/vips8>

#include "convert/vips/SheetModule.h"

namespace {

using vips::VError;
using vips::VImage;

// The whole picture fits a square of this side; the crop beside it shows this much of the
// picture's middle at one sample a pixel, where the dither's pattern can be seen.
constexpr int kWholeSide = 420;
constexpr int kCropSide = 280;
constexpr int kGap = 12;
// Used both between panels and round the sheet's edge.
constexpr int kMargin = 28;
// One value per band, which is why the images joined here are brought to three bands.
const std::vector<double> kWhite = {255, 255, 255};

// Captions are parsed as Pango markup, where a bare ampersand or angle bracket in a title would be
// read as an entity or tag. Quotes can stay, since the text never lands inside an attribute.
std::string escaped(const char* text) {
    std::string markup;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                markup += "&amp;";
                break;
            case '<':
                markup += "&lt;";
                break;
            case '>':
                markup += "&gt;";
                break;
            default:
                markup += *c;
        }
    }
    return markup;
}

VImage colourOf(const ZarnVipsPanel& panel) {
    // Widened before multiplying: 40000 x 40000 x 3 would overflow an int.
    const std::size_t length = static_cast<std::size_t>(panel.width) * panel.height * panel.bands;
    VImage image =
        VImage::new_from_memory(const_cast<unsigned char*>(panel.samples), length, panel.width,
                                panel.height, panel.bands, VIPS_FORMAT_UCHAR);
    // Grey is repeated into three equal bands so that it joins with the RGB caption and
    // background.
    if (panel.bands == 1) image = image.bandjoin(image).bandjoin(image);
    return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Dark text on white, two lines: the title in bold.
VImage captionOf(const ZarnVipsPanel& panel) {
    const std::string markup = "<b>" + escaped(panel.title) + "</b>\n" + escaped(panel.details);
    // The mask is one band, high where there is ink. Lines wrap at 840 pixels, while the pictures
    // below take at most 420 + 12 + 280 = 712, so a long caption can widen its panel.
    const VImage mask = VImage::text(markup.c_str(), VImage::option()
                                                         ->set("font", "DejaVu Sans 15")
                                                         ->set("width", 2 * kWholeSide)
                                                         ->set("dpi", 96));
    return mask.invert()
        .bandjoin(mask.invert())
        .bandjoin(mask.invert())
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage panelOf(const ZarnVipsPanel& panel) {
    const VImage image = colourOf(panel);
    // Capped at 1 so that a small picture is not enlarged: 1680 x 840 gives min(1, 0.25, 0.5) =
    // 0.25, hence 420 x 210.
    const double scale = std::min({1.0, static_cast<double>(kWholeSide) / image.width(),
                                   static_cast<double>(kWholeSide) / image.height()});
    const VImage whole = scale < 1.0 ? image.resize(scale) : image;
    // Limited to the picture, because extract_area fails on an area reaching outside it.
    const int cropWidth = std::min(kCropSide, image.width());
    const int cropHeight = std::min(kCropSide, image.height());
    VImage crop = image.extract_area((image.width() - cropWidth) / 2,
                                     (image.height() - cropHeight) / 2, cropWidth, cropHeight);
    // A picture smaller than the crop, magnified so that its pixels can be told apart:
    // each a square of equal samples, the dither as it is.
    const int magnified = kCropSide / std::max(image.width(), image.height());
    // Whole factors only: 100 x 60 gives 280 / 100 = 2, hence 200 x 120. A longer side above 140
    // gives 1 or 0 and leaves the crop alone.
    if (magnified > 1) crop = crop.zoom(magnified, magnified);
    // Without "expand" the join would cut both pictures to the lower one's height.
    const VImage pictures = whole.join(crop, VIPS_DIRECTION_HORIZONTAL,
                                       VImage::option()
                                           ->set("expand", true)
                                           ->set("shim", kGap)
                                           ->set("background", kWhite)
                                           ->set("align", VIPS_ALIGN_CENTRE));
    return captionOf(panel).join(
        pictures, VIPS_DIRECTION_VERTICAL,
        VImage::option()->set("expand", true)->set("shim", kGap / 2)->set("background", kWhite));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int zarn_vips_sheet(const ZarnVipsPanel* panels, int count,
                                                           ZarnVipsSheetResult* result,
                                                           char* reason, size_t reasonLength) {
    try {
        std::vector<VImage> laid;
        for (int i = 0; i < count; ++i) laid.push_back(panelOf(panels[i]));
        const VImage sheet = VImage::arrayjoin(
            laid,
            VImage::option()->set("across", 2)->set("shim", kMargin)->set("background", kWhite));
        void* png = nullptr;
        std::size_t length = 0;
        // The grid's spacing lies only between panels, so the outer margin is added here: a grid
        // 1452 wide becomes 1452 + 2 * 28 = 1508.
        const VImage whole =
            sheet
                .embed(kMargin, kMargin, sheet.width() + 2 * kMargin, sheet.height() + 2 * kMargin,
                       VImage::option()
                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                           ->set("background", kWhite))
                .cast(VIPS_FORMAT_UCHAR);
        // The least compression: the sheet is looked at once, and the usual level takes
        // twice as long for a file a few per cent smaller.
        whole.write_to_buffer(".png", &png, &length, VImage::option()->set("compression", 1));
        // Frees libvips's buffer on either return below; the caller gets its own copy.
        std::unique_ptr<void, decltype(&g_free)> bytes(png, &g_free);
        void* destination = result->allocate(result->context, length);
        if (destination == nullptr) {
            std::snprintf(reason, reasonLength, "out of memory");
            return -1;
        }
        std::memcpy(destination, png, length);
        result->width = whole.width();
        result->height = whole.height();
        return 0;
    } catch (const VError& error) {
        std::snprintf(reason, reasonLength, "cannot draw the sheet: %s", error.what());
        // The error buffer is shared and accumulates, so text left in it would turn up in a later
        // failure's message.
        vips_error_clear();
        return -1;
    }
}
}
