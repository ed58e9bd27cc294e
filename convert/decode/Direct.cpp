#include "convert/decode/Direct.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Fitting.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

bool greySource(const ImageProbe& probe) {
    return probe.format == ImageFormat::Png ? probe.pngColourType == 0 || probe.pngColourType == 4
                                            : probe.channels == 1;
}

bool hasAlpha(const ImageProbe& probe) {
    return probe.format == ImageFormat::Png &&
           (probe.pngColourType == 4 || probe.pngColourType == 6 ||
            (probe.pngColourType == 3 && probe.transparentColour));
}

unsigned char flattened(unsigned value, unsigned alpha, unsigned background) {
    return static_cast<unsigned char>((value * alpha + background * (255 - alpha)) / 255);
}

Pixels sizedPixels(const ImageProbe& probe, const Shaping& shaping) {
    Pixels pixels;
    pixels.width = static_cast<int>(probe.width);
    pixels.height = static_cast<int>(probe.height);
    pixels.bands = shaping.grey ? 1 : 3;
    pixels.samples.resize(pixels.sampleCount());
    return pixels;
}

// libpng reports a fault by a long jump out of its call; the jump lands in the one
// function that made the call, which turns it into the usual failure.
// The file through a window, so that libpng's many small reads (a chunk's length, its
// name, its bytes) cost few system calls.
struct PngReading {
    int fd = -1;
    std::uint64_t offset = 0;  // of the window's first byte
    std::size_t length = 0;    // bytes in the window
    std::size_t position = 0;  // the next byte to hand over
    unsigned char window[1 << 16];
};

void readPngBytes(png_structp png, png_bytep buffer, png_size_t length) {
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    while (length > 0) {
        if (reading->position == reading->length) {
            reading->offset += reading->length;
            reading->position = 0;
            try {
                reading->length =
                    readAt(reading->fd, reading->window, sizeof reading->window, reading->offset);
            } catch (const ConversionFailure&) {
                reading->length = 0;
            }
            if (reading->length == 0) png_error(png, "truncated");
        }
        const std::size_t part = std::min(length, reading->length - reading->position);
        std::memcpy(buffer, reading->window + reading->position, part);
        reading->position += part;
        buffer += part;
        length -= part;
    }
}

void ignorePngWarning(png_structp, png_const_charp) {}

// The user gets one line from us, not libpng's own on standard error.
[[noreturn]] void failPng(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

struct JpegReading {
    jpeg_source_mgr manager{};
    int fd = -1;
    std::uint64_t offset = 0;
    JOCTET buffer[1 << 16];
};

struct JpegFault {
    jpeg_error_mgr manager{};
    std::jmp_buf jump;
};

void failJpeg(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFault*>(info->err)->jump, 1);
}

// A warning that the data ended early is a truncated file, as libvips is told to take it.
void judgeJpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) failJpeg(info);
}

void noJpegOutput(j_common_ptr) {}

void startJpegSource(j_decompress_ptr) {}

boolean fillJpegSource(j_decompress_ptr info) {
    auto* reading = reinterpret_cast<JpegReading*>(info->src);
    std::size_t got = 0;
    try {
        got = readAt(reading->fd, reading->buffer, sizeof reading->buffer, reading->offset);
    } catch (const ConversionFailure&) {
        got = 0;
    }
    if (got == 0) {
        // libjpeg's own answer to the end of the data: a warning and an end marker.
        WARNMS(info, JWRN_JPEG_EOF);
        reading->buffer[0] = 0xFF;
        reading->buffer[1] = JPEG_EOI;
        got = 2;
    }
    reading->offset += got;
    reading->manager.next_input_byte = reading->buffer;
    reading->manager.bytes_in_buffer = got;
    return TRUE;
}

void skipJpegSource(j_decompress_ptr info, long count) {
    auto* reading = reinterpret_cast<JpegReading*>(info->src);
    if (count <= 0) return;
    const auto length = static_cast<std::size_t>(count);
    if (length <= reading->manager.bytes_in_buffer) {
        reading->manager.next_input_byte += length;
        reading->manager.bytes_in_buffer -= length;
        return;
    }
    reading->offset += length - reading->manager.bytes_in_buffer;
    reading->manager.bytes_in_buffer = 0;
}

void endJpegSource(j_decompress_ptr) {}

}  // namespace

bool decodesDirectly(const ImageProbe& probe, const Shaping& shaping) {
    if (!fits({static_cast<long>(probe.width), static_cast<long>(probe.height)},
              shaping.grey ? kGreyPixelLimit : kColourPixelLimit)) {
        return false;
    }
    if (probe.iccProfile || probe.turned) return false;
    if (probe.format == ImageFormat::Png) {
        if (probe.bitDepth > 8) return false;
        if (probe.transparentColour && probe.pngColourType != 3) return false;
    } else if (probe.format == ImageFormat::Jpeg) {
        if (probe.bitDepth != 8 || (probe.channels != 1 && probe.channels != 3)) return false;
        if (probe.adobeTransform) return false;
        if (probe.jpegFrame != 0xC0 && probe.jpegFrame != 0xC1 && probe.jpegFrame != 0xC2) {
            return false;
        }
    } else {
        return false;
    }
    if (shaping.grey) {
        // Colour to grey is libvips's own formula; a background for grey transparency
        // is made grey by it too, which leaves white and black as they are.
        if (!greySource(probe)) return false;
        const Colour& b = shaping.background;
        const bool plain = b.red == b.green && b.green == b.blue && (b.red == 0 || b.red == 255);
        if (hasAlpha(probe) && !plain) return false;
    }
    return true;
}

void shapeRow(const unsigned char* row, int channels, const Shaping& shaping, Pixels& pixels,
              int y) {
    const auto width = static_cast<std::size_t>(pixels.width);
    unsigned char* out =
        pixels.samples.data() + static_cast<std::size_t>(y) * width * (shaping.grey ? 1 : 3);
    const Colour& b = shaping.background;
    const auto red = static_cast<unsigned>(b.red);
    const auto green = static_cast<unsigned>(b.green);
    const auto blue = static_cast<unsigned>(b.blue);
    if (shaping.grey) {
        // Only grey sources come here; the background of grey transparency is black or white.
        for (std::size_t x = 0; x < width; ++x) {
            out[x] = channels == 1 ? row[x] : flattened(row[2 * x], row[2 * x + 1], red);
        }
        return;
    }
    for (std::size_t x = 0; x < width; ++x, out += 3) {
        switch (channels) {
            case 1:
                out[0] = out[1] = out[2] = row[x];
                break;
            case 2:
                out[0] = flattened(row[2 * x], row[2 * x + 1], red);
                out[1] = flattened(row[2 * x], row[2 * x + 1], green);
                out[2] = flattened(row[2 * x], row[2 * x + 1], blue);
                break;
            case 3:
                out[0] = row[3 * x];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x + 2];
                break;
            default:
                out[0] = flattened(row[4 * x], row[4 * x + 3], red);
                out[1] = flattened(row[4 * x + 1], row[4 * x + 3], green);
                out[2] = flattened(row[4 * x + 2], row[4 * x + 3], blue);
                break;
        }
    }
}

namespace {

// The decoded picture: whole when interlaced (within zarn's limit, a few megabytes at
// most), else one row at a time.
struct PngFrame {
    std::vector<unsigned char> samples;
    std::vector<png_bytep> rows;
    int channels = 0;
};

// Kept out of line, so that the frame calling it holds nothing a long jump could skip.
[[gnu::noinline]] void allocateFrame(PngFrame& frame, std::size_t rowBytes, std::size_t height) {
    frame.samples.resize(rowBytes * height);
    frame.rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) frame.rows[y] = frame.samples.data() + y * rowBytes;
}

// libpng's part of the reading, with its jump target in a frame of plain values only;
// false when libpng found a fault.
bool readPngFrame(png_structp png, png_infop info, PngReading* reading, const ImageProbe* probe,
                  PngFrame* frame, const Shaping* shaping, Pixels* pixels) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, reading, readPngBytes);
    // The pixel count is checked already; libpng's own limits stay out of the way.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (png_get_image_width(png, info) != probe->width ||
        png_get_image_height(png, info) != probe->height || png_get_bit_depth(png, info) > 8) {
        png_error(png, "not the probed image");
    }
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    if (channels < 1 || channels > 4 ||
        rowBytes != static_cast<std::size_t>(channels) * static_cast<std::size_t>(probe->width)) {
        png_error(png, "unexpected layout");
    }
    frame->channels = channels;
    if (passes > 1) {
        allocateFrame(*frame, rowBytes, static_cast<std::size_t>(probe->height));
        png_read_image(png, frame->rows.data());
        for (int y = 0; y < pixels->height; ++y) {
            shapeRow(frame->rows[static_cast<std::size_t>(y)], channels, *shaping, *pixels, y);
        }
    } else {
        allocateFrame(*frame, rowBytes, 1);
        for (int y = 0; y < pixels->height; ++y) {
            png_read_row(png, frame->rows[0], nullptr);
            shapeRow(frame->rows[0], channels, *shaping, *pixels, y);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Pixels decodePngDirectly(int fd, const ImageProbe& probe, const Shaping& shaping) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failPng, ignorePngWarning);
    if (png == nullptr) damaged();
    png_infop info = png_create_info_struct(png);
    auto reading = std::make_unique<PngReading>();
    reading->fd = fd;
    PngFrame frame;
    Pixels pixels = sizedPixels(probe, shaping);
    const bool read = info != nullptr &&
                      readPngFrame(png, info, reading.get(), &probe, &frame, &shaping, &pixels);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) damaged();
    return pixels;
}

Pixels decodeJpegDirectly(int fd, const ImageProbe& probe, const Shaping& shaping) {
    jpeg_decompress_struct info{};
    JpegFault fault;
    info.err = jpeg_std_error(&fault.manager);
    fault.manager.error_exit = failJpeg;
    fault.manager.emit_message = judgeJpegMessage;
    fault.manager.output_message = noJpegOutput;
    auto reading = std::make_unique<JpegReading>();
    // Made before the jump target: after it, only libjpeg's own memory is allocated, and
    // the pixels' samples written.
    Pixels pixels = sizedPixels(probe, shaping);
    if (setjmp(fault.jump) != 0) {
        jpeg_destroy_decompress(&info);
        damaged();
    }
    jpeg_create_decompress(&info);
    reading->fd = fd;
    reading->manager.init_source = startJpegSource;
    reading->manager.fill_input_buffer = fillJpegSource;
    reading->manager.skip_input_data = skipJpegSource;
    reading->manager.resync_to_restart = jpeg_resync_to_restart;
    reading->manager.term_source = endJpegSource;
    info.src = &reading->manager;
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width != probe.width || info.output_height != probe.height ||
        (info.output_components != 1 && info.output_components != 3)) {
        failJpeg(reinterpret_cast<j_common_ptr>(&info));
    }
    JSAMPARRAY row = (*info.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
        info.output_width * static_cast<JDIMENSION>(info.output_components), 1);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        if (jpeg_read_scanlines(&info, row, 1) != 1)
            failJpeg(reinterpret_cast<j_common_ptr>(&info));
        shapeRow(row[0], info.output_components, shaping, pixels, y);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

}  // namespace zarn::convert
