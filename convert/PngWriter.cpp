#include "convert/PngWriter.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <string>
#include <vector>

#include "convert/Failure.h"
#include "convert/IndexedImage.h"

namespace zarn::convert {
namespace {

int bitDepthFor(std::size_t colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

struct Destination {
    int fd = -1;
    int error = 0;  // errno of the first failed write
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* destination = static_cast<Destination*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t wrote = ::write(destination->fd, data, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            destination->error = errno;
            png_error(png, "write failed");
        }
        data += wrote;
        length -= static_cast<png_size_t>(wrote);
    }
}

void flushNothing(png_structp) {}

// A failure is told in one line by the caller; libpng's own texts stay off standard error.
[[noreturn]] void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) {}

// Everything the PNG says, made before libpng starts: its errors longjmp, and nothing
// with a destructor may live in the frames they jump over.
struct PngPlan {
    const IndexedImage* image = nullptr;
    bool blackAndWhite = false;
    std::vector<png_color> palette;
};

void writeRows(png_structp png, png_infop info, const PngPlan& plan) {
    const IndexedImage& image = *plan.image;
    const bool blackAndWhite = plan.blackAndWhite;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height),
                 blackAndWhite ? 1 : bitDepthFor(image.colours.size()),
                 blackAndWhite ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!blackAndWhite) {
        png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
    }
    // Row filters gain nothing on palette indices and cost time. A dithered picture has
    // few long repeats for deflate to find: looking for runs alone makes a file about 3 %
    // larger than the fastest full search, in well under half its time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    png_set_packing(png);
    const png_byte* row = image.indices.data();
    for (int y = 0; y < image.height; ++y, row += image.width) {
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, info);
}

bool encode(const PngPlan& plan, Destination& destination) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &quietError, &quietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &destination, &writeBytes, &flushNothing);
    writeRows(png, info, plan);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writeIndexedPng(const Pixels& pixels, int fd) {
    std::optional<IndexedImage> image = indexColours(pixels);
    if (!image) {
        throw ConversionFailure(FailedFile::Input, "zarn's output holds more than 256 colours");
    }
    // Grey black and white as a grey image: 0 and 1 are the levels, not palette entries.
    const bool blackAndWhite =
        pixels.bands == 1 &&
        std::all_of(image->colours.begin(), image->colours.end(), [](const PaletteColour& colour) {
            return colour.red == 0 || colour.red == 255;
        });
    if (blackAndWhite) {
        for (std::size_t pixel = 0; pixel < image->indices.size(); ++pixel) {
            image->indices[pixel] = pixels.samples[pixel] == 255 ? 1 : 0;
        }
    }
    PngPlan plan{&*image, blackAndWhite, {}};
    for (const PaletteColour& colour : image->colours) {
        plan.palette.push_back({colour.red, colour.green, colour.blue});
    }
    Destination destination{fd, 0};
    if (!encode(plan, destination)) {
        throw ConversionFailure(FailedFile::Output,
                                destination.error != 0
                                    ? "cannot write it: " + describeErrno(destination.error)
                                    : std::string("cannot encode it as PNG"));
    }
}

}  // namespace zarn::convert
