/*
 * Makes zarn's input from decoded 8-bit rows without going through libvips. shapesDirectly must
 * accept the layout first, because the row code does not check it again. shapeRows then pulls the
 * rows in order from the source and has shapeRow convert each one, either straight into the
 * picture or, when the picture is turned, into a one-row buffer whose pixels are then placed one
 * by one.
 */
#include "convert/decode/Direct.h"

#include <cstring>
#include <vector>

namespace zarn::convert {
namespace {

// All three arguments must be 0 to 255, which keeps the result in that range. Alpha 255 gives the
// value itself and alpha 0 the background; the division rounds down, so 200 at alpha 128 on 255 is
// 57,985 / 255, or 227.
unsigned char flattened(unsigned value, unsigned alpha, unsigned background) {
    return static_cast<unsigned char>((value * alpha + background * (255 - alpha)) / 255);
}

}  // namespace

bool shapesDirectly(const RowLayout& layout, const Shaping& shaping) {
    if (layout.sampleBytes != 1 || layout.cmyk || layout.bands < 1 || layout.bands > 4) {
        return false;
    }
    if (!shaping.grey) return true;
    if (layout.bands > 2) return false;
    const Colour& b = shaping.background;
    // Equal parts alone are not enough: a background of 128, 128, 128 is turned down.
    const bool plain = b.red == b.green && b.green == b.blue && (b.red == 0 || b.red == 255);
    return !layout.alpha() || plain;
}

Pixels shapeRows(RowSource& source, const RowLayout& layout, const Shaping& shaping,
                 int orientation) {
    // Orientations 5 to 8 swap rows and columns, so width and height change places.
    const bool sideways = orientation >= 5;
    Pixels pixels;
    pixels.width = sideways ? layout.height : layout.width;
    pixels.height = sideways ? layout.width : layout.height;
    pixels.bands = shaping.grey ? 1 : 3;
    // The width, height and bands must be set before this, as the sample count comes from them.
    pixels.samples.resize(pixels.sampleCount());
    std::vector<unsigned char> row(layout.rowBytes());
    if (orientation == 1) {
        for (int y = 0; y < layout.height; ++y) {
            source.readRow(row.data());
            shapeRow(row.data(), layout.bands, shaping, pixels, y);
        }
        return pixels;
    }
    // Each row shaped as it stands, then its pixels put where the turn takes them.
    Pixels shaped{layout.width, 1, pixels.bands, {}};
    shaped.samples.resize(shaped.sampleCount());
    const auto bands = static_cast<std::size_t>(pixels.bands);
    const long lastX = layout.width - 1;
    const long lastY = layout.height - 1;
    for (long y = 0; y < layout.height; ++y) {
        source.readRow(row.data());
        shapeRow(row.data(), layout.bands, shaping, shaped, 0);
        for (long x = 0; x < layout.width; ++x) {
            // Orientation 6 on a picture 4 wide and 3 high: the top left pixel goes to u = 2, v =
            // 0, the top right of a picture 3 wide and 4 high, and the bottom right one (3, 2)
            // goes to u = 0, v = 3, the bottom left.
            long u = x, v = y;  // where the pixel goes, for each of Exif's eight
            switch (orientation) {
                case 2:
                    u = lastX - x;
                    break;
                case 3:
                    u = lastX - x;
                    v = lastY - y;
                    break;
                case 4:
                    v = lastY - y;
                    break;
                case 5:
                    u = y;
                    v = x;
                    break;
                case 6:
                    u = lastY - y;
                    v = x;
                    break;
                case 7:
                    u = lastY - y;
                    v = lastX - x;
                    break;
                case 8:
                    u = y;
                    v = lastX - x;
                    break;
                default:
                    break;
            }
            std::memcpy(pixels.samples.data() +
                            (static_cast<std::size_t>(v) * static_cast<std::size_t>(pixels.width) +
                             static_cast<std::size_t>(u)) *
                                bands,
                        shaped.samples.data() + static_cast<std::size_t>(x) * bands, bands);
        }
    }
    return pixels;
}

void shapeRow(const unsigned char* row, int channels, const Shaping& shaping, Pixels& pixels,
              int y) {
    const auto width = static_cast<std::size_t>(pixels.width);
    // Bands are taken from shaping rather than from pixels, so the two must agree, as they do when
    // shapeRows sets the picture up.
    unsigned char* out =
        pixels.samples.data() + static_cast<std::size_t>(y) * width * (shaping.grey ? 1 : 3);
    const Colour& b = shaping.background;
    const auto red = static_cast<unsigned>(b.red);
    const auto green = static_cast<unsigned>(b.green);
    const auto blue = static_cast<unsigned>(b.blue);
    if (shaping.grey) {
        // Only grey sources come here; the background of grey transparency is black or white.
        for (std::size_t x = 0; x < width; ++x) {
            // Red stands for the whole background, as its three parts are equal here.
            out[x] = channels == 1 ? row[x] : flattened(row[2 * x], row[2 * x + 1], red);
        }
        return;
    }
    for (std::size_t x = 0; x < width; ++x, out += 3) {
        switch (channels) {
            case 1:
                out[0] = out[1] = out[2] = row[x];
                break;
            case 2:
                // The same grey comes out different in each band when the background is coloured.
                out[0] = flattened(row[2 * x], row[2 * x + 1], red);
                out[1] = flattened(row[2 * x], row[2 * x + 1], green);
                out[2] = flattened(row[2 * x], row[2 * x + 1], blue);
                break;
            case 3:
                out[0] = row[3 * x];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x + 2];
                break;
            default:
                out[0] = flattened(row[4 * x], row[4 * x + 3], red);
                out[1] = flattened(row[4 * x + 1], row[4 * x + 3], green);
                out[2] = flattened(row[4 * x + 2], row[4 * x + 3], blue);
                break;
        }
    }
}

}  // namespace zarn::convert
