/* zarn's colour reduction as a library: Floyd-Steinberg error diffusion to zarn's seven
   palettes, with zarn's own rules and results, over images of any size in the caller's
   memory. Plain C; every function is safe to call from many threads at once, as nothing is
   shared between calls. See zarn_reduce(3). */
#ifndef ZARN_H
#define ZARN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZARN_API __attribute__((visibility("default")))
#else
#define ZARN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ZARN_PALETTE_2,        /* black and white, from the sum of the channels */
    ZARN_PALETTE_5_GRAINY, /* black, white, cyan, magenta, yellow; blue goes to cyan */
    ZARN_PALETTE_5_SMOOTH, /* the same five; blue goes to black */
    ZARN_PALETTE_8,        /* two levels a channel: 0, 255 */
    ZARN_PALETTE_27,       /* three levels a channel: 0, 127, 255 */
    ZARN_PALETTE_64,       /* four levels a channel: 0, 96, 159, 255 */
    ZARN_PALETTE_BW        /* grey samples to black (0) and white (255) */
} zarn_palette;

/* What a call returns: 0, or one of these; zarn_error_text gives each its sentence. */
enum {
    ZARN_OK = 0,
    ZARN_E_NULL = 1,      /* samples or out (indices) is a null pointer */
    ZARN_E_SIZE = 2,      /* width or height is below 1 */
    ZARN_E_STRIDE = 3,    /* a stride is shorter than a row: width * bands bytes of samples
                             or levels, width bytes of indices */
    ZARN_E_BANDS = 4,     /* bands is not 3 for a colour palette, or not 1 for ZARN_PALETTE_BW */
    ZARN_E_PALETTE = 5,   /* not one of the zarn_palette values */
    ZARN_E_TOO_LARGE = 6, /* the image's extent overflows the address space, or a row is
                             longer than 2^29 - 64 samples */
    ZARN_E_OVERLAP = 7,   /* out (indices) overlaps samples without being the very same
                             rows */
    ZARN_E_NO_MEMORY = 8, /* the working rows could not be allocated */
    ZARN_E_INTERNAL = 9   /* an unexpected failure inside the library */
};

/* The most colours a palette has (ZARN_PALETTE_64). */
#define ZARN_MAX_COLOURS 64

/* The most samples (width * bands) a row may have; a longer one is ZARN_E_TOO_LARGE. */
#define ZARN_MAX_ROW_SAMPLES 536870848

/* Reduces `height` rows of `width` pixels of 8-bit samples (`bands` = 3, red green blue,
   for the six colour palettes; 1, grey, for ZARN_PALETTE_BW), rows `stride` bytes apart,
   into `out` (same layout, rows `out_stride` bytes apart; may be `samples`).
   Returns 0, or an error code for zarn_error_text. */
ZARN_API int zarn_reduce(const uint8_t* samples, size_t stride, int width, int height, int bands,
                         zarn_palette palette, uint8_t* out, size_t out_stride);

/* The same reduction, written as each pixel's index into the palette: one byte a pixel,
   the place of its colour in zarn_palette_colours' order, for an indexed PNG or GIF or a
   display that takes indices. `indices` holds `height` rows of `width` bytes, rows
   `indices_stride` bytes apart; it may be `samples` itself (with the same stride), each row
   then taking the first `width` bytes of its own samples. Returns 0, or an error code. */
ZARN_API int zarn_reduce_indices(const uint8_t* samples, size_t stride, int width, int height,
                                 int bands, zarn_palette palette, uint8_t* indices,
                                 size_t indices_stride);

/* The colours of a palette, red, green and blue for each, in ascending order of the three;
   grey levels as three equal values. Writes *count colours (at most ZARN_MAX_COLOURS) to
   `rgb`, which must hold 3 * ZARN_MAX_COLOURS bytes. Returns 0, or an error code. */
ZARN_API int zarn_palette_colours(zarn_palette palette, uint8_t* rgb, int* count);

/* A sentence for a code that the functions return; a text for any other code too. */
ZARN_API const char* zarn_error_text(int code);

/* The library's version, as "1.0.0". */
ZARN_API const char* zarn_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_H */
