#include "convert/PngWriter.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include "convert/Failure.h"

namespace zarn::convert {
namespace {

// The image's colours in the order met, and each pixel's index among them.
struct Indexed {
    std::vector<png_color> colours;
    std::vector<png_byte> indices;
    bool blackAndWhite = false;  // grey, black and white only: a 1-bit grey PNG, not a palette
};

// Finds each pixel's colour in a small open-addressed table; runs of one colour, common
// in a dithered picture's flat areas, skip even that.
bool indexColours(const Pixels& image, Indexed& indexed) {
    constexpr std::size_t kSlots = 1024;  // four times the most colours a palette holds
    std::array<std::uint32_t, kSlots> keys{};
    std::array<png_byte, kSlots> slotIndex{};
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    indexed.indices.resize(pixels);
    const unsigned char* sample = image.samples.data();
    std::uint32_t lastKey = 0;
    png_byte lastIndex = 0;
    bool haveLast = false;
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        std::uint32_t key = image.bands == 3 ? (std::uint32_t{sample[0]} << 16) |
                                                   (std::uint32_t{sample[1]} << 8) | sample[2]
                                             : std::uint32_t{sample[0]} * 0x010101U;
        sample += image.bands;
        ++key;  // 0 marks a free slot
        if (!haveLast || key != lastKey) {
            std::size_t slot = (key * 2654435761U) >> 22;
            while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
            if (keys[slot] == 0) {
                if (indexed.colours.size() == 256) return false;
                const std::uint32_t rgb = key - 1;
                keys[slot] = key;
                slotIndex[slot] = static_cast<png_byte>(indexed.colours.size());
                indexed.colours.push_back(png_color{static_cast<png_byte>(rgb >> 16),
                                                    static_cast<png_byte>(rgb >> 8),
                                                    static_cast<png_byte>(rgb)});
            }
            lastKey = key;
            lastIndex = slotIndex[slot];
            haveLast = true;
        }
        indexed.indices[pixel] = lastIndex;
    }
    return true;
}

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

void writeRows(png_structp png, png_infop info, const Pixels& image, const Indexed& indexed) {
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height),
                 indexed.blackAndWhite ? 1 : bitDepthFor(indexed.colours.size()),
                 indexed.blackAndWhite ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!indexed.blackAndWhite) {
        png_set_PLTE(png, info, indexed.colours.data(), static_cast<int>(indexed.colours.size()));
    }
    // Row filters do nothing for palette indices but cost time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_packing(png);
    const png_byte* row = indexed.indices.data();
    for (int y = 0; y < image.height; ++y, row += image.width) {
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, info);
}

// libpng reports its errors by longjmp; nothing with a destructor lives in this frame.
bool encode(const Pixels& image, const Indexed& indexed, Destination& destination) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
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
    writeRows(png, info, image, indexed);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writeIndexedPng(const Pixels& image, int fd) {
    Indexed indexed;
    if (!indexColours(image, indexed)) {
        throw ConversionFailure(FailedFile::Input, "zarn's output holds more than 256 colours");
    }
    if (image.bands == 1 &&
        std::all_of(indexed.colours.begin(), indexed.colours.end(),
                    [](const png_color& colour) { return colour.red == 0 || colour.red == 255; })) {
        indexed.blackAndWhite = true;
        for (std::size_t pixel = 0; pixel < indexed.indices.size(); ++pixel) {
            indexed.indices[pixel] = image.samples[pixel] == 255 ? 1 : 0;
        }
    }
    Destination destination{fd, 0};
    if (!encode(image, indexed, destination)) {
        throw ConversionFailure(FailedFile::Output,
                                destination.error != 0
                                    ? "cannot write it: " + describeErrno(destination.error)
                                    : std::string("cannot encode it as PNG"));
    }
}

}  // namespace zarn::convert
