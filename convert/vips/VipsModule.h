#pragma once

// The entry points of zarn-convert-vips.so, the module that holds libvips. zarn-convert
// loads it only for an image it does not decode itself, so that a common run never pays
// for mapping libvips's hundred libraries. Plain C, so that nothing of the C++ runtime
// crosses the module's edge.
#include <stddef.h>

extern "C" {

// An image decoded by zarn-convert, handed over a row at a time, top first, laid out as
// libvips's own loader would lay it out.
struct ZarnVipsRows {
    int width, height;
    int bands;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA or CMYK
    int sampleBytes;  // 1, 2 or 4: unsigned, in this machine's byte order
    int cmyk;         // the four bands are inks
    int orientation;  // Exif's, 1 to 8: libvips turns the picture upright
    // Fills `row` with the next row: 0, or nonzero when the file turned out damaged.
    int (*readRow)(void* context, void* row);
    void* context;
};

// The conversion of a picture's colours to sRGB's from its embedded profile, made by
// zarn-convert (one rule and one transform for every container) and applied inside the
// pipeline: libvips never uses a profile the file embeds.
struct ZarnVipsColour {
    int bands;        // the colour bands converted: 1 grey, 3 RGB, 4 CMYK; any others pass by
    int sampleBytes;  // 1 or 2
    // Converts `pixels` pixels of those bands into RGB of the same sample size.
    void (*convert)(const void* context, const void* in, void* out, size_t pixels);
    const void* context;
};

// A byte of the file that libvips's loader is to read otherwise: how a profile larger than
// zarn-convert reads is kept from libvips, which would read it whole.
struct ZarnVipsPatch {
    long offset;
    unsigned char byte;
};

struct ZarnVipsRequest {
    int fd;         // the image file, for libvips's own loader; -1 when `rows` holds the image
    int wholeFile;  // read the file into memory and hand it over (for BMP)
    // The file's bytes as zarn-convert hands them over instead of the file: a WebP without
    // a profile too large to read. Held by zarn-convert for the call.
    const void* bytes;
    size_t bytesLength;
    const struct ZarnVipsRows* rows;
    const struct ZarnVipsColour* colour;  // none: the colours are taken as sRGB's
    const struct ZarnVipsPatch* patches;  // in the order of their offsets
    int patchCount;
    int grey;      // one grey band out (bw), else red, green and blue
    int scale;     // scale an image over zarn's limit down; else refuse it
    int fullSize;  // keep an image over zarn's limit at its own size (neither of the above)
    // The picture's size as its memory was judged (0 x 0: not judged); a file that
    // libvips's loader reads as a larger picture is refused.
    long judgedWidth, judgedHeight;
    int background[3];
    // Where the prepared samples go: called once with their length.
    void* (*allocate)(void* context, size_t length);
    void* context;
};

struct ZarnVipsResult {
    int ok;  // 0: `reason` says why the input cannot be converted
    char reason[512];
    int width, height, bands;       // of the prepared samples
    int sourceWidth, sourceHeight;  // before scaling, after turning
};

typedef int (*ZarnVipsStart)(int threadsPerImage, char* reason, size_t reasonLength);
typedef void (*ZarnVipsPrepare)(const struct ZarnVipsRequest* request,
                                struct ZarnVipsResult* result);
typedef void (*ZarnVipsStop)(void);

int zarn_vips_start(int threadsPerImage, char* reason, size_t reasonLength);
void zarn_vips_prepare(const struct ZarnVipsRequest* request, struct ZarnVipsResult* result);
void zarn_vips_stop(void);
}
