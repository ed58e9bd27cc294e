#pragma once

// The contact sheet's entry point in zarn-convert-vips.so: libvips lays the pictures out
// and draws their captions (with Pango and the system's fonts). Plain C, like the
// module's other entry points.
#include <stddef.h>

extern "C" {

// One picture of the sheet: 8-bit samples, one (grey) or three (RGB) to a pixel.
struct ZarnVipsPanel {
    const char* title;    // the first line of its caption
    const char* details;  // the second line
    const unsigned char* samples;
    int width, height, bands;
};

// The sheet as a PNG in memory: `allocate` is called once with its length, and the bytes
// go where it points. The caller writes them out, so that a full disk is its one line and
// not the library's.
struct ZarnVipsSheetResult {
    void* (*allocate)(void* context, size_t length);
    void* context;
    int width, height;  // of the sheet, filled in
};

// Draws the panels, two to a row, each as a whole picture scaled to fit and a crop at full
// size beside it (a picture smaller than the crop magnified pixel for pixel). Returns 0,
// or -1 with `reason` filled.
typedef int (*ZarnVipsSheet)(const struct ZarnVipsPanel* panels, int count,
                             struct ZarnVipsSheetResult* result, char* reason, size_t reasonLength);

int zarn_vips_sheet(const struct ZarnVipsPanel* panels, int count,
                    struct ZarnVipsSheetResult* result, char* reason, size_t reasonLength);
}
