#pragma once

// The entry points of zarn-convert-vips.so, the module that holds libvips. zarn-convert
// loads it only for an image it does not decode itself, so that a common run never pays
// for mapping libvips's hundred libraries. Plain C, so that nothing of the C++ runtime
// crosses the module's edge.
#include <stddef.h>

extern "C" {

struct ZarnVipsRequest {
    int fd;         // the image file, or -1 when `samples` holds the decoded image
    int wholeFile;  // read the file into memory and hand it over (for BMP)
    // A netpbm image read already: samples of 1, 2 or 4 bytes as libvips's own loader
    // makes them, `bands` to a pixel.
    const void* samples;
    int width, height, bands, sampleBytes;
    int grey;      // one grey band out (bw), else red, green and blue
    int scale;     // scale an image over zarn's limit down; else refuse it
    int fullSize;  // keep an image over zarn's limit at its own size (neither of the above)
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
