#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace zarn::convert {

// The formats zarn-convert reads, told apart by their first bytes.
enum class ImageFormat { Png, Jpeg, Gif, Tiff, Webp, Bmp, Pnm };

// What a format's header says, read before any pixel is decoded: enough to refuse a
// file that would be too large, and to choose the way it is decoded.
struct ImageProbe {
    ImageFormat format = ImageFormat::Png;
    std::int64_t width = 0;         // as the picture is shown: after an orientation that turns it
    std::int64_t height = 0;        //
    std::uint64_t decodeBytes = 0;  // what decoding it holds in memory at most, beyond the result
    bool moreFrames = false;        // more than one page (TIFF) or an animation (WebP)
    bool turned = false;            // an orientation other than the stored one is asked for
    bool iccProfile = false;        // colours to be converted from an embedded profile
    // PNG: the stored layout; JPEG: bitDepth is the precision, channels the components.
    int bitDepth = 8;
    int channels = 0;                // PNG colour type's samples (palette: 1), JPEG components
    int pngColourType = -1;          // PNG only
    bool transparentColour = false;  // PNG: a tRNS chunk
    bool interlaced = false;         // PNG: Adam7; JPEG: progressive or several scans
    bool adobeTransform = false;     // JPEG: an Adobe marker, which may change the colours
    int jpegFrame = 0;               // JPEG: the start-of-frame marker (0xC0 baseline, ...)
};

// Reads the header of the regular file open on `fd` (by pread, a few small reads, never
// the whole file). Throws ConversionFailure about the input for an unknown format
// ("not an image format zarn-convert can read") or a damaged header.
ImageProbe probeImage(int fd);

// Reads `length` bytes at `offset`, all of them or fewer only at the end of the file;
// throws ConversionFailure about the input when the file cannot be read.
std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset);

// a * b * ..., or the largest number when that would not fit: such a size is refused.
std::uint64_t product(std::initializer_list<std::uint64_t> factors);
// a + b, or the largest number when that would not fit.
std::uint64_t sum(std::uint64_t a, std::uint64_t b);

// The orientation (1 to 8) in an Exif block ("II*\0..." or "MM\0*...", the TIFF layout),
// 1 when it has none or the block is damaged.
int exifOrientation(const unsigned char* tiff, std::size_t length);

}  // namespace zarn::convert
