#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/Options.h"
#include "convert/Pixels.h"
#include "convert/decode/Colour.h"
#include "convert/decode/Fitting.h"
#include "convert/decode/Rows.h"
#include "convert/vips/SheetModule.h"
#include "convert/vips/VipsModule.h"

namespace zarn::convert {

struct Preparation {
    Palette palette = Palette::Eight;
    bool scale = true;
    Colour background;
    std::int64_t maxPixels = 100'000'000;  // the largest image, by its header, to decode
    // What decoding may hold in memory for one image, beyond the prepared pixels, judged on
    // what the decoding library reports before it decodes.
    std::uint64_t decodeBudget = kDefaultDecodeBudget;
    bool fullSize = false;  // keep an image over zarn's limit at its own size
    // Where the decision on the picture's colour profile is kept for its other
    // preparations; none: made for this one alone.
    ProfileMemo* profiles = nullptr;
};

struct PreparedImage {
    Pixels pixels;  // zarn's input: 8-bit, 3 bands (colour palettes) or 1 (bw)
    int sourceWidth = 0, sourceHeight = 0;  // as decoded and turned, before scaling
    bool scaled = false;                    // the pixels are smaller than the source
    bool moreFrames = false;      // a multi-frame image of which only the first frame was taken
    std::string profileSetAside;  // why the picture's colour profile was not applied
};

// Decodes the image file open on `fd` (a regular file, read by pread only) and makes it
// what zarn takes: 8-bit, in sRGB's colours (an embedded profile converted), turned
// upright as Exif asks, transparency flattened onto the background, RGB for the colour
// palettes and grey for bw, scaled down (keeping the aspect ratio, with a Lanczos filter
// and shrink-on-load where the format has it) when it is over the limit of its kind.
// The format is told by the first bytes; the size and the memory decoding takes are
// judged on what the library that decodes the file reports, against the pixel limit and
// the budget, before any pixel is decoded. Throws ConversionFailure about the input.
PreparedImage prepareImage(int fd, const Preparation& how);

// The grey path's input made from the colour path's input of the same image, by libvips's
// conversion to grey, at the colour input's size: the bw result of an input converted with
// several palettes keeps the scale and region of its colour results, and the file is
// decoded once. `how` gives the palette (bw) and the background.
PreparedImage greyOf(const PreparedImage& colour, const Preparation& how);

// Rows decoded here on their way to libvips, and what stopped them if something did.
struct LibraryRows {
    RowLayout layout;
    int orientation = 1;  // Exif's: libvips turns the picture upright
    RowSource* source = nullptr;
    std::string fault;  // why the source failed, in its own words
    int rowsRead = 0;   // handed to libvips so far
    ZarnVipsRows request{};
};

// What goes to libvips: the file, read by its own loaders (BMP handed over whole, for
// ImageMagick), or rows decoded here.
struct ThroughLibrary {
    ThroughLibrary() = default;
    // The file, for libvips's loader to read (whole into memory for BMP).
    ThroughLibrary(int file, Size judgedSize, bool whole = false)
        : fd(file), wholeFile(whole), judged(judgedSize) {}
    explicit ThroughLibrary(LibraryRows* decoded) : rows(decoded) {}

    int fd = -1;
    bool wholeFile = false;
    LibraryRows* rows = nullptr;
    // The picture as judged here from the file (0 x 0 where the rows are handed over):
    // libvips's loader, reading the file again, must not find a larger one.
    Size judged{};
    // The conversion of the file's colours from its profile, decided and made here; none:
    // they are taken as sRGB's.
    std::shared_ptr<const ColourConversion> colour;
    std::vector<ZarnVipsPatch> patches;  // bytes libvips's loader is to read otherwise
    // The file's bytes as libvips is to read them instead of the file (a WebP without a
    // profile too large to read).
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    mutable ZarnVipsColour colourRequest{};  // the module's view of `colour`
};
using LibraryPath = std::function<PreparedImage(const ThroughLibrary&, const Preparation&)>;

// The module's request for an image on its way to libvips: what to read, how to prepare
// it, and `samples` to receive the prepared samples.
ZarnVipsRequest libraryRequest(const ThroughLibrary& input, const Preparation& how,
                               std::vector<unsigned char>& samples);
// The failure for a request the module could not carry out: the rows' own reason when
// they stopped it, else the module's `reason`.
std::string libraryFault(const ThroughLibrary& input, const char* reason);
// After the module has carried out a request: a fault the rows met is the input's failure
// all the same (libvips does not always pass on an error in its last rows), and rows
// libvips did not ask for are read to the end, so that a file cut short after them is
// refused too. Throws ConversionFailure about the input.
void finishRows(const ThroughLibrary& input);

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
