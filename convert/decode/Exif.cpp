/*
 * Finds the orientation in an Exif block by handing a copy to libexif and reading one entry of the
 * main image. Whatever is missing, malformed or of an unexpected type gives 1, upright, so callers
 * have no error to handle.
 */
#include "convert/decode/Exif.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zarn::convert {
namespace {

struct ExifDataFree {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// An array of characters rather than a string, so that its size is exactly six bytes, with no
// ending zero.
constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

int exifOrientation(const unsigned char* exif, std::size_t length) {
    // Real blocks are a few kilobytes; a JPEG marker holds 64 KiB at most.
    if (exif == nullptr || length < 8 || length > (1U << 20)) return 1;
    std::vector<unsigned char> block;
    // libexif expects this header, so it is put in front of a block that starts with the TIFF
    // header. The length test above ensures there are six bytes to compare.
    if (std::memcmp(exif, kExifHeader, sizeof kExifHeader) != 0) {
        block.assign(std::begin(kExifHeader), std::end(kExifHeader));
    }
    block.insert(block.end(), exif, exif + length);
    const std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
    if (!data) return 1;
    // As found: no tags made up to complete the block.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry == nullptr || entry->components != 1 || entry->data == nullptr) return 1;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    int orientation = 1;
    switch (entry->format) {
        case EXIF_FORMAT_SHORT:
            if (entry->size < 2) return 1;
            orientation = exif_get_short(entry->data, order);
            break;
        case EXIF_FORMAT_LONG:
            if (entry->size < 4) return 1;
            // Held to 8 before the cast: 4,294,967,295 could otherwise turn negative and end up as
            // 1.
            orientation =
                static_cast<int>(std::min<ExifLong>(exif_get_long(entry->data, order), 8));
            break;
        default:
            return 1;
    }
    // 0 becomes 1, and 9 becomes 8.
    return std::clamp(orientation, 1, 8);
}

}  // namespace zarn::convert
