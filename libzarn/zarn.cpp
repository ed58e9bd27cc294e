// The library's C face: the arguments are checked here, all of them before any work, and
// nothing thrown inside gets past it.
#include "libzarn/zarn.h"

#include <cstdint>
#include <new>
#include <stdexcept>

#include "dither/ImageReduction.h"
#include "dither/PaletteColours.h"
#include "dither/Quantizers.h"
#include "libzarn/PaletteKind.h"

namespace {

using zarn::kindOf;
using zarn::QuantizerKind;

static_assert(ZARN_MAX_ROW_SAMPLES == zarn::kMaxRowSamples, "the header tells the engine's limit");

// Where a buffer of rows lies: its first byte and one past the last byte of its last row.
struct Extent {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// The extent of `height` rows of `row` bytes, `stride` apart, from `first`; false when it
// does not fit the address space. Requires 1 <= row <= stride and 1 <= height.
bool extentOf(const void* first, std::size_t stride, int height, std::size_t row, Extent& extent) {
    const auto rowsBefore = static_cast<std::size_t>(height - 1);
    if (rowsBefore > (SIZE_MAX - row) / stride) return false;
    const std::size_t length = rowsBefore * stride + row;
    if (length > static_cast<std::size_t>(PTRDIFF_MAX)) return false;
    extent.begin = reinterpret_cast<std::uintptr_t>(first);
    if (extent.begin > UINTPTR_MAX - length) return false;
    extent.end = extent.begin + length;
    return true;
}

int checkArguments(const uint8_t* samples, size_t stride, int width, int height, int bands,
                   zarn_palette palette, const uint8_t* out, size_t out_stride,
                   zarn::ReducedForm form, QuantizerKind& kind) {
    if (samples == nullptr || out == nullptr) return ZARN_E_NULL;
    if (!kindOf(palette, kind)) return ZARN_E_PALETTE;
    if (bands != zarn::samplesPerPixel(zarn::layout(kind))) return ZARN_E_BANDS;
    if (width < 1 || height < 1) return ZARN_E_SIZE;
    const std::int64_t row = std::int64_t{width} * bands;
    if (row > zarn::kMaxRowSamples) return ZARN_E_TOO_LARGE;
    const auto rowBytes = static_cast<std::size_t>(row);
    // An index is one byte a pixel, whatever the samples take.
    const std::size_t outRowBytes =
        form == zarn::ReducedForm::Indices ? static_cast<std::size_t>(width) : rowBytes;
    if (stride < rowBytes || out_stride < outRowBytes) return ZARN_E_STRIDE;
    Extent in;
    Extent to;
    if (!extentOf(samples, stride, height, rowBytes, in) ||
        !extentOf(out, out_stride, height, outRowBytes, to)) {
        return ZARN_E_TOO_LARGE;
    }
    // The reduction writes a band of rows only after it has read them and the two rows
    // after them: the very same rows are safe to overwrite, any other overlap is not.
    const bool sameRows = in.begin == to.begin && stride == out_stride;
    if (!sameRows && in.begin < to.end && to.begin < in.end) return ZARN_E_OVERLAP;
    return ZARN_OK;
}

int reduceInto(const uint8_t* samples, size_t stride, int width, int height, int bands,
               zarn_palette palette, uint8_t* out, size_t out_stride, zarn::ReducedForm form) {
    QuantizerKind kind{};
    if (const int fault = checkArguments(samples, stride, width, height, bands, palette, out,
                                         out_stride, form, kind)) {
        return fault;
    }
    try {
        zarn::reduceImage({samples, stride, width, height}, kind, {out, out_stride}, form);
        return ZARN_OK;
    } catch (const std::bad_alloc&) {
        return ZARN_E_NO_MEMORY;
    } catch (const std::length_error&) {
        return ZARN_E_NO_MEMORY;
    } catch (...) {
        return ZARN_E_INTERNAL;
    }
}

}  // namespace

extern "C" {

int zarn_reduce(const uint8_t* samples, size_t stride, int width, int height, int bands,
                zarn_palette palette, uint8_t* out, size_t out_stride) {
    return reduceInto(samples, stride, width, height, bands, palette, out, out_stride,
                      zarn::ReducedForm::Levels);
}

int zarn_reduce_indices(const uint8_t* samples, size_t stride, int width, int height, int bands,
                        zarn_palette palette, uint8_t* indices, size_t indices_stride) {
    return reduceInto(samples, stride, width, height, bands, palette, indices, indices_stride,
                      zarn::ReducedForm::Indices);
}

int zarn_palette_colours(zarn_palette palette, uint8_t* rgb, int* count) {
    QuantizerKind kind{};
    if (rgb == nullptr || count == nullptr) return ZARN_E_NULL;
    if (!kindOf(palette, kind)) return ZARN_E_PALETTE;
    const zarn::PaletteColours found = zarn::paletteColours(kind);
    for (int i = 0; i < found.count; ++i) {
        const zarn::PixelLevels& colour = found.colours[static_cast<std::size_t>(i)];
        rgb[3 * i] = static_cast<uint8_t>(colour.r);
        rgb[3 * i + 1] = static_cast<uint8_t>(colour.g);
        rgb[3 * i + 2] = static_cast<uint8_t>(colour.b);
    }
    *count = found.count;
    return ZARN_OK;
}

const char* zarn_error_text(int code) {
    switch (code) {
        case ZARN_OK:
            return "no error";
        case ZARN_E_NULL:
            return "the samples or the output is a null pointer";
        case ZARN_E_SIZE:
            return "the width and the height must both be at least 1";
        case ZARN_E_STRIDE:
            return "a stride is shorter than a row: width times bands bytes of samples, width "
                   "bytes of indices";
        case ZARN_E_BANDS:
            return "the colour palettes take 3 bands (red, green, blue) and bw takes 1 (grey)";
        case ZARN_E_PALETTE:
            return "not one of zarn's palettes";
        case ZARN_E_TOO_LARGE:
            return "the image is too large: its rows do not fit the address space, or a row "
                   "has more than 536,870,848 samples";
        case ZARN_E_OVERLAP:
            return "the output overlaps the samples without being the same rows";
        case ZARN_E_NO_MEMORY:
            return "out of memory";
        case ZARN_E_INTERNAL:
            return "an unexpected failure inside zarn's library";
        default:
            return "not an error code of zarn's library";
    }
}

const char* zarn_version(void) {
    return ZARN_VERSION;
}

}  // extern "C"
