#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "convert/decode/Fitting.h"
#include "convert/vips/SheetModule.h"
#include "convert/vips/VipsModule.h"

namespace zarn::convert {

// What decoding may hold in memory for one image, beyond the prepared pixels: with the
// engine and the libraries, the whole process stays under 200 MiB.
inline constexpr std::uint64_t kDecodeBudget = 128ULL << 20;

struct Preparation {
    Palette palette = Palette::Eight;
    bool scale = true;
    Colour background;
    std::int64_t maxPixels = 100'000'000;  // the largest image, by its header, to decode
    bool fullSize = false;                 // keep an image over zarn's limit at its own size
};

struct PreparedImage {
    Pixels pixels;  // zarn's input: 8-bit, 3 bands (colour palettes) or 1 (bw)
    int sourceWidth = 0, sourceHeight = 0;  // as decoded and turned, before scaling
    bool scaled = false;                    // the pixels are smaller than the source
    bool moreFrames = false;  // a multi-frame image of which only the first frame was taken
};

// Decodes the image file open on `fd` (a regular file, read by pread only) and makes it
// what zarn takes: 8-bit, transparency flattened onto the background, RGB for the colour
// palettes and grey for bw, scaled down (keeping the aspect ratio, with a Lanczos filter
// and shrink-on-load where the format has it) when it is over the limit of its kind.
// The header is checked against the pixel limit and the memory budget before any
// decoding. Throws ConversionFailure about the input.
PreparedImage prepareImage(int fd, const Preparation& how);

// The grey path's input made from the colour path's input of the same image, by libvips's
// conversion to grey, at the colour input's size: the bw result of an input converted with
// several palettes keeps the scale and region of its colour results, and the file is
// decoded once. `how` gives the palette (bw) and the background.
PreparedImage greyOf(const PreparedImage& colour, const Preparation& how);

// Samples decoded here already, laid out as libvips's own loader lays them out: 1, 2 or 4
// bytes each, `bands` to a pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA).
struct DecodedSamples {
    const unsigned char* samples = nullptr;
    int width = 0, height = 0, bands = 0, sampleBytes = 1;
};

// What goes to libvips: the file, read by its own loaders (BMP handed over whole, for
// ImageMagick), or samples decoded here.
struct ThroughLibrary {
    int fd = -1;
    bool wholeFile = false;
    const DecodedSamples* decoded = nullptr;
};
using LibraryPath = std::function<PreparedImage(const ThroughLibrary&, const Preparation&)>;

// The module's request for an image on its way to libvips: what to read, how to prepare
// it, and `samples` to receive the prepared samples.
ZarnVipsRequest libraryRequest(const ThroughLibrary& input, const Preparation& how,
                               std::vector<unsigned char>& samples);

// prepareImage with another way through libvips: the tests' and the fuzz target's seam.
PreparedImage prepareImageWith(int fd, const Preparation& how, const LibraryPath& library);

// The threads libvips gives one image, set before any conversion: 1 keeps each
// conversion of a batch on its own worker; 0 (the default) one thread per processor.
void setImageLibraryThreads(int threadsPerImage);

// Draws a contact sheet of the panels through libvips (see SheetModule.h): the PNG's
// bytes, and its size in `width` and `height`. Throws ConversionFailure about the output.
std::vector<unsigned char> drawSheetThroughLibrary(const std::vector<ZarnVipsPanel>& panels,
                                                   int& width, int& height);

// Shuts libvips down at the program's end, if an image needed it.
void stopImageLibrary();

// Where the libvips module is looked for: next to the program (the build tree), then
// under the install's library folder.
inline constexpr const char* kImageLibraryModule = "zarn-convert-vips.so";

}  // namespace zarn::convert
