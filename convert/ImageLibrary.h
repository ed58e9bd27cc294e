#pragma once

#include "convert/Options.h"
#include "convert/Pixels.h"

namespace zarn::convert {

// zarn's size limits: the pixel counts it accepts, whatever the shape (as for
// 1210 x 908 colour and 2100 x 1575 grey pixels), and the largest side its header holds.
inline constexpr long kColourPixelLimit = 1210L * 908L;
inline constexpr long kGreyPixelLimit = 2100L * 1575L;
inline constexpr int kSideLimit = 32767;

// Starts libvips for the whole program. `threadsPerImage` 1 keeps each conversion of a
// batch on its own worker; 0 leaves libvips its default of one thread per processor.
void startImageLibrary(const char* programName, int threadsPerImage);
void stopImageLibrary();

struct Preparation {
    Palette palette = Palette::Eight;
    bool scale = true;
    Colour background;
};

// Decodes the image file open on `fd` and makes it what zarn takes: 8-bit, transparency
// flattened onto the background, RGB for the colour palettes and grey for bw, scaled down
// (keeping the aspect ratio, with a Lanczos filter and shrink-on-load where the format has
// it) when it is over the limit of its kind. Throws ConversionFailure about the input.
Pixels prepareImage(int fd, const Preparation& how);

}  // namespace zarn::convert
