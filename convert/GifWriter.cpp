#include "convert/GifWriter.h"

#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "convert/Failure.h"
#include "convert/IndexedImage.h"

namespace zarn::convert {
namespace {

struct Destination {
    int fd = -1;
    int error = 0;  // errno of the first failed write
};

int writeBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* destination = static_cast<Destination*>(gif->UserData);
    int done = 0;
    while (done < length) {
        const ssize_t wrote =
            ::write(destination->fd, data + done, static_cast<std::size_t>(length - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            destination->error = errno;
            return done;  // giflib takes a short write as a failure
        }
        done += static_cast<int>(wrote);
    }
    return done;
}

struct MapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// A GIF colour table holds a power of two entries; the ones past zarn's stay black.
std::unique_ptr<ColorMapObject, MapFree> colourTable(const IndexedImage& image) {
    int size = 2;
    while (size < static_cast<int>(image.colours.size())) size *= 2;
    std::unique_ptr<ColorMapObject, MapFree> table(GifMakeMapObject(size, nullptr));
    if (!table) return table;
    for (int i = 0; i < size; ++i) {
        const PaletteColour colour = i < static_cast<int>(image.colours.size())
                                         ? image.colours[static_cast<std::size_t>(i)]
                                         : PaletteColour{};
        table->Colors[i] = GifColorType{colour.red, colour.green, colour.blue};
    }
    return table;
}

bool encode(IndexedImage& image, Destination& destination) {
    int error = 0;
    GifFileType* gif = EGifOpen(&destination, &writeBytes, &error);
    if (gif == nullptr) return false;
    auto table = colourTable(image);
    bool written = table &&
                   EGifPutScreenDesc(gif, image.width, image.height, table->BitsPerPixel, 0,
                                     table.get()) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
    GifPixelType* row = image.indices.data();
    for (int y = 0; written && y < image.height; ++y, row += image.width) {
        written = EGifPutLine(gif, row, image.width) == GIF_OK;
    }
    // Closing writes the trailer; it frees the file either way.
    return EGifCloseFile(gif, &error) == GIF_OK && written;
}

}  // namespace

void writeIndexedGif(const Pixels& pixels, int fd) {
    // A GIF keeps each side in 16 bits, and giflib would cut a larger one short without a
    // word; only --full-size makes such an image.
    if (pixels.width > 65535 || pixels.height > 65535) {
        throw ConversionFailure(FailedFile::Output,
                                "the image is " + std::to_string(pixels.width) + " x " +
                                    std::to_string(pixels.height) +
                                    " pixels, and a GIF holds at most 65535 a side; name the "
                                    "output .png");
    }
    std::optional<IndexedImage> image = indexColours(pixels);
    if (!image) {
        throw ConversionFailure(FailedFile::Input, "zarn's output holds more than 256 colours");
    }
    Destination destination{fd, 0};
    if (!encode(*image, destination)) {
        throw ConversionFailure(FailedFile::Output,
                                destination.error != 0
                                    ? "cannot write it: " + describeErrno(destination.error)
                                    : std::string("cannot encode it as GIF"));
    }
}

}  // namespace zarn::convert
