#include "convert/decode/Png.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <string_view>

#include "convert/Failure.h"
#include "convert/decode/Exif.h"
#include "convert/decode/FileBytes.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

// Metadata chunks libpng keeps in memory: none larger, and no more of them.
constexpr png_alloc_size_t kLargestChunk = 16U << 20;
constexpr png_uint_32 kMostChunks = 128;
// The widest and tallest image libvips can scale.
constexpr png_uint_32 kLargestSide = 10'000'000;
// Text and suggested palettes are of no use here: skipped, never inflated.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT";

void readPngBytes(png_structp png, png_bytep buffer, png_size_t length) {
    auto* stream = static_cast<FileStream*>(png_get_io_ptr(png));
    std::size_t got = 0;
    try {
        got = stream->read(buffer, length);
    } catch (const ConversionFailure&) {
        got = 0;
    }
    if (got != length) png_error(png, "truncated");
}

// Warnings are not the user's; libpng's leaving out a profile is kept for the note: for
// its size, or because it finds the profile damaged.
void notePngWarning(png_structp png, png_const_charp message) {
    auto* left = static_cast<PngProfileLeft*>(png_get_error_ptr(png));
    const std::string_view text(message);
    if (left == nullptr || !text.starts_with("iCCP")) return;
    *left = text.find("exceeds") != std::string_view::npos ? PngProfileLeft::TooLarge
                                                           : PngProfileLeft::Damaged;
}

// The user gets one line from us, not libpng's own on standard error.
[[noreturn]] void failPng(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

}  // namespace

// libpng reports a fault by a long jump out of its call; each call is made from a function
// of its own whose frame holds plain values only, which turns the jump into false.
struct PngReader::Libpng {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<FileStream> stream;
    std::vector<png_byte> whole;  // an interlaced picture, put together
    std::vector<png_bytep> rows;

    ~Libpng() { png_destroy_read_struct(&png, &info, nullptr); }
};

namespace {

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0, passes = 1;
    png_size_t rowBytes = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
};

bool readHeader(png_structp png, png_infop info, FileStream* stream, PngHeader* header) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_read_fn(png, stream, readPngBytes);
    png_set_user_limits(png, kLargestSide, kLargestSide);
    png_set_chunk_malloc_max(png, kLargestChunk);
    png_set_chunk_cache_max(png, kMostChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 4);
    // A profile libpng finds odd for sRGB is still the picture's: libvips takes it too.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && header->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (header->bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    header->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->channels = png_get_channels(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_get_iCCP(png, info, &name, &compression, &header->profile, &header->profileLength);
    png_get_eXIf_1(png, info, &header->exifLength, &header->exif);
    return true;
}

bool readWhole(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_image(png, rows);
    return true;
}

bool readNextRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool readEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

PngReader::PngReader(int fd) : png_(std::make_unique<Libpng>()) {
    png_->stream = std::make_unique<FileStream>(fd);
    png_->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &profileLeft_, failPng, notePngWarning);
    if (png_->png == nullptr) damaged();
    png_->info = png_create_info_struct(png_->png);
    PngHeader header;
    if (png_->info == nullptr || !readHeader(png_->png, png_->info, png_->stream.get(), &header)) {
        damaged();
    }
    const int sampleBytes = header.bitDepth == 16 ? 2 : 1;
    layout_ = {static_cast<int>(header.width), static_cast<int>(header.height), header.channels,
               sampleBytes, false};
    if (header.channels < 1 || header.channels > 4 || header.rowBytes != layout_.rowBytes()) {
        damaged();
    }
    interlaced_ = header.passes > 1;
    if (header.profile != nullptr) {
        profile_.assign(header.profile, header.profile + header.profileLength);
        profileLeft_ = PngProfileLeft::No;
    }
    orientation_ = exifOrientation(header.exif, header.exifLength);
}

PngReader::~PngReader() = default;

std::uint64_t PngReader::decodeBytes() const {
    const auto rows = static_cast<std::uint64_t>(interlaced_ ? layout_.height : 1);
    return product({layout_.rowBytes(), rows});
}

void PngReader::readRow(unsigned char* row) {
    const std::size_t rowBytes = layout_.rowBytes();
    if (interlaced_) {
        if (rowsRead_ == 0) {
            png_->whole.resize(rowBytes * static_cast<std::size_t>(layout_.height));
            png_->rows.resize(static_cast<std::size_t>(layout_.height));
            for (std::size_t y = 0; y < png_->rows.size(); ++y) {
                png_->rows[y] = png_->whole.data() + y * rowBytes;
            }
            if (!readWhole(png_->png, png_->rows.data())) damaged();
        }
        std::copy_n(png_->rows[static_cast<std::size_t>(rowsRead_)], rowBytes, row);
    } else if (!readNextRow(png_->png, row)) {
        damaged();
    }
    if (++rowsRead_ == layout_.height && !readEnd(png_->png)) damaged();
}

}  // namespace zarn::convert
