/*
 * Decodes a JPEG row by row through libjpeg, turning its faults into ConversionFailure. The
 * constructor installs the error, source and progress callbacks, reads the header, and keeps the
 * orientation and colour profile; start() then fixes scale and colour space, and readRow()
 * delivers one row a call. A fault inside libjpeg is recorded in the shared Libjpeg state and
 * jumps back to the small helper that made the call, which returns false; only then does fail()
 * throw, outside libjpeg's frames. start() must come before the first readRow(), and decodeBytes()
 * can be asked before either.
 */
#include "convert/decode/Jpeg.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/Failure.h"
#include "convert/decode/Exif.h"
#include "convert/decode/FileBytes.h"

namespace zarn::convert {
namespace {

// Real encoders write about ten scans; libjpeg-turbo's own tools suggest a limit of this
// order for files from outside.
constexpr int kMostScans = 100;

// Why libjpeg stopped.
enum class JpegFault { Damaged, Unsupported, TooManyScans, TooLarge };

}  // namespace

// libjpeg holds pointers to the error, progress and source managers in here, and the callbacks
// find the whole through client_data. The object must therefore stay at one address, which the
// reader's unique_ptr ensures.
struct JpegReader::Libjpeg {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    jpeg_source_mgr source{};
    // Valid only while the helper that filled it is still running, so each helper calls setjmp
    // again before it enters libjpeg.
    std::jmp_buf jump;
    JpegFault fault = JpegFault::Damaged;
    char message[JMSG_LENGTH_MAX] = "";
    int fd = -1;
    std::uint64_t offset = 0;       // of the next bytes to read
    std::uint64_t headerLimit = 0;  // bytes the markers before the image data may take
    bool headerRead = false;
    JOCTET buffer[1 << 16];

    // Also works when jpeg_create_decompress did not finish: info starts zeroed, and libjpeg
    // releases nothing while its memory manager is null.
    ~Libjpeg() { jpeg_destroy_decompress(&info); }
};

namespace {

using Libjpeg = JpegReader::Libjpeg;

Libjpeg* owner(j_common_ptr info) {
    return static_cast<Libjpeg*>(info->client_data);
}

// Formats the message before jumping, because fail() quotes it for unsupported files. The jump
// skips destructors, so callers must hold plain values only.
[[noreturn]] void stop(j_common_ptr info, JpegFault fault) {
    Libjpeg* jpeg = owner(info);
    jpeg->fault = fault;
    (*info->err->format_message)(info, jpeg->message);
    std::longjmp(jpeg->jump, 1);
}

// libjpeg requires that its error_exit does not return; each branch leaves through stop(). Codes
// not listed count as damage.
void failJpeg(j_common_ptr info) {
    switch (info->err->msg_code) {
        case JERR_BAD_PRECISION:
        case JERR_SOF_UNSUPPORTED:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_ARITH_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
            stop(info, JpegFault::Unsupported);
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
            stop(info, JpegFault::TooLarge);
        default:
            stop(info, JpegFault::Damaged);
    }
}

// A warning is an error: the data ended early or are damaged. Only notes about the
// metadata are let pass.
void judgeJpegMessage(j_common_ptr info, int level) {
    // Negative levels are warnings; trace messages have levels of 0 and up and pass unnoticed.
    const int code = info->err->msg_code;
    if (level < 0 && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM &&
        code != JWRN_BOGUS_ICC) {
        stop(info, JpegFault::Damaged);
    }
}

// libjpeg calls this as it works, so the file is given up once scan 101 begins rather than after
// it has been decoded. There is no libjpeg message to format here, hence the direct jump instead
// of stop().
void countScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMostScans) {
        owner(info)->fault = JpegFault::TooManyScans;
        std::longjmp(owner(info)->jump, 1);
    }
}

void noJpegOutput(j_common_ptr) {}
void startJpegSource(j_decompress_ptr) {}
void endJpegSource(j_decompress_ptr) {}

Libjpeg* sourceOwner(j_decompress_ptr info) {
    return static_cast<Libjpeg*>(info->client_data);
}

boolean fillJpegSource(j_decompress_ptr info) {
    Libjpeg* jpeg = sourceOwner(info);
    // Tested before each refill while the header is being read, so the bytes taken can pass the
    // limit by part of a buffer. Skipped bytes count too, since they move the offset.
    if (!jpeg->headerRead && jpeg->offset > jpeg->headerLimit) {
        jpeg->fault = JpegFault::TooLarge;
        std::longjmp(jpeg->jump, 1);
    }
    std::size_t got = 0;
    // No exception may cross libjpeg's C frames, so a read failure is treated as the end of the
    // data.
    try {
        got = readAt(jpeg->fd, jpeg->buffer, sizeof jpeg->buffer, jpeg->offset);
    } catch (const ConversionFailure&) {
        got = 0;
    }
    if (got == 0) {
        // libjpeg's own answer to the end of the data: a warning, an error here.
        WARNMS(info, JWRN_JPEG_EOF);
        jpeg->buffer[0] = 0xFF;
        jpeg->buffer[1] = JPEG_EOI;
        got = 2;
    }
    jpeg->offset += got;
    jpeg->source.next_input_byte = jpeg->buffer;
    jpeg->source.bytes_in_buffer = got;
    return TRUE;
}

void skipJpegSource(j_decompress_ptr info, long count) {
    Libjpeg* jpeg = sourceOwner(info);
    if (count <= 0) return;
    const auto length = static_cast<std::size_t>(count);
    if (length <= jpeg->source.bytes_in_buffer) {
        jpeg->source.next_input_byte += length;
        jpeg->source.bytes_in_buffer -= length;
        return;
    }
    // The offset already lies past the buffered bytes, so only the rest of the skip is added:
    // skipping 100 bytes with 30 buffered moves it by 70. The emptied buffer makes libjpeg ask for
    // a refill from there.
    jpeg->offset += length - jpeg->source.bytes_in_buffer;
    jpeg->source.bytes_in_buffer = 0;
}

// Each libjpeg call from a function of its own, whose frame holds plain values only: a
// fault jumps back to it and becomes false.
bool readHeader(Libjpeg* jpeg) {
    if (setjmp(jpeg->jump) != 0) return false;
    jpeg->info.client_data = jpeg;  // kept by jpeg_create_decompress
    jpeg_create_decompress(&jpeg->info);
    jpeg->source.init_source = startJpegSource;
    jpeg->source.fill_input_buffer = fillJpegSource;
    jpeg->source.skip_input_data = skipJpegSource;
    jpeg->source.resync_to_restart = jpeg_resync_to_restart;
    jpeg->source.term_source = endJpegSource;
    jpeg->info.src = &jpeg->source;
    jpeg->progress.progress_monitor = countScans;
    jpeg->info.progress = &jpeg->progress;
    // Must precede jpeg_read_header, or the markers are dropped as they go by. APP1 carries Exif
    // and APP2 the ICC profile; 0xFFFF keeps each one whole.
    jpeg_save_markers(&jpeg->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&jpeg->info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&jpeg->info, TRUE);
    // Lifts the header limit in fillJpegSource, as image data may be of any length.
    jpeg->headerRead = true;
    return true;
}

bool readProfile(Libjpeg* jpeg, JOCTET** profile, unsigned int* length) {
    if (setjmp(jpeg->jump) != 0) return false;
    // False from libjpeg means no usable profile, which is not a fault: the image goes on without
    // one.
    if (!jpeg_read_icc_profile(&jpeg->info, profile, length)) *profile = nullptr;
    return true;
}

bool startDecompressing(Libjpeg* jpeg) {
    if (setjmp(jpeg->jump) != 0) return false;
    jpeg_start_decompress(&jpeg->info);
    return true;
}

bool readScanline(Libjpeg* jpeg, JSAMPROW row) {
    if (setjmp(jpeg->jump) != 0) return false;
    // A count other than 1 without a jump leaves the fault at its initial Damaged, which is what
    // fail() then reports.
    return jpeg_read_scanlines(&jpeg->info, &row, 1) == 1;
}

bool finishDecompressing(Libjpeg* jpeg) {
    if (setjmp(jpeg->jump) != 0) return false;
    jpeg_finish_decompress(&jpeg->info);
    return true;
}

}  // namespace

JpegReader::JpegReader(int fd, std::uint64_t budget) : jpeg_(std::make_unique<Libjpeg>()) {
    // The error manager has to be in place before readHeader(), since creating the decompressor
    // can already fail.
    jpeg_->info.err = jpeg_std_error(&jpeg_->errors);
    jpeg_->errors.error_exit = failJpeg;
    jpeg_->errors.emit_message = judgeJpegMessage;
    jpeg_->errors.output_message = noJpegOutput;
    jpeg_->fd = fd;
    jpeg_->headerLimit = budget;
    if (!readHeader(jpeg_.get())) fail();
    for (jpeg_saved_marker_ptr marker = jpeg_->info.marker_list; marker != nullptr;
         marker = marker->next) {
        // APP1 also carries other metadata such as XMP, so the prefix decides. The first Exif
        // marker wins, and is passed on with its prefix.
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            orientation_ = exifOrientation(marker->data, marker->data_length);
            break;
        }
    }
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (!readProfile(jpeg_.get(), &profile, &length)) fail();
    if (profile != nullptr) {
        profile_.assign(profile, profile + length);
        // libjpeg allocates the profile with malloc and leaves it to the caller to free.
        std::free(profile);
    }
}

JpegReader::~JpegReader() = default;

int JpegReader::width() const {
    return static_cast<int>(jpeg_->info.image_width);
}
int JpegReader::height() const {
    return static_cast<int>(jpeg_->info.image_height);
}
bool JpegReader::cmyk() const {
    return jpeg_->info.num_components == 4;
}
int JpegReader::components() const {
    return jpeg_->info.num_components;
}

std::uint64_t JpegReader::decodeBytes() const {
    const jpeg_decompress_struct& info = jpeg_->info;
    std::uint64_t bytes = jpeg_->offset;  // the markers kept are among the bytes read so far
    // An image in several scans is decoded into all its coefficients first: a block of
    // 8 x 8 of two bytes each, for every component, in whole MCUs.
    if (info.progressive_mode || info.comps_in_scan < info.num_components) {
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info& component = info.comp_info[c];
            // Rounds up to a whole number of steps: 3 blocks with a sampling factor of 2 become (3
            // + 1) / 2 * 2 = 4.
            const auto roundUp = [](std::uint64_t value, std::uint64_t step) {
                return (value + step - 1) / step * step;
            };
            bytes =
                sum(bytes, product({roundUp(component.width_in_blocks,
                                            static_cast<std::uint64_t>(component.h_samp_factor)),
                                    roundUp(component.height_in_blocks,
                                            static_cast<std::uint64_t>(component.v_samp_factor)),
                                    DCTSIZE2 * sizeof(JCOEF)}));
        }
        return bytes;
    }
    // A single scan needs only a few rows at a time, so the height plays no part: 1000 pixels in
    // three components count as 192,000 bytes.
    return sum(bytes,
               product({info.image_width, static_cast<std::uint64_t>(info.num_components), 64}));
}

void JpegReader::start(int shrink, std::uint64_t memoryLimit) {
    jpeg_decompress_struct& info = jpeg_->info;
    // These fields must be set between reading the header, which fills in defaults, and starting
    // to decompress, which acts on them.
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(shrink);
    info.out_color_space = info.num_components == 1   ? JCS_GRAYSCALE
                           : info.num_components == 4 ? JCS_CMYK
                                                      : JCS_RGB;
    // The field is a signed long, so a larger limit is capped instead of turning negative.
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memoryLimit, LONG_MAX));
    if (!startDecompressing(jpeg_.get())) fail();
    // The output size is final only after the start, and rounds up: 1001 pixels at a shrink of 2
    // give 501.
    layout_ = {static_cast<int>(info.output_width), static_cast<int>(info.output_height),
               info.output_components, 1, info.out_color_space == JCS_CMYK};
    if (layout_.bands != 1 && layout_.bands != 3 && layout_.bands != 4) fail();
    // Photoshop writes CMYK inverted, and marks its files with an Adobe marker.
    inverted_ = layout_.cmyk && info.saw_Adobe_marker;
}

void JpegReader::readRow(unsigned char* row) {
    if (!readScanline(jpeg_.get(), row)) fail();
    if (inverted_) {
        for (std::size_t i = 0; i < layout_.rowBytes(); ++i) row[i] = 255 - row[i];
    }
    // libjpeg refuses to finish before the last row has been read. Finishing reads on to the end
    // marker, so a file cut short after its pixels still fails.
    if (++rowsRead_ == layout_.height && !finishDecompressing(jpeg_.get())) fail();
}

// Called once a helper has returned false, or when the layout is one the reader does not take.
// Only the unsupported case uses the message.
void JpegReader::fail() const {
    switch (jpeg_->fault) {
        case JpegFault::Unsupported:
            throw ConversionFailure(FailedFile::Input,
                                    std::string("unsupported JPEG: ") + jpeg_->message);
        case JpegFault::TooManyScans:
            throw ConversionFailure(FailedFile::Input, "unsupported JPEG: more than " +
                                                           std::to_string(kMostScans) + " scans");
        case JpegFault::TooLarge:
            throw ConversionFailure(
                FailedFile::Input,
                "decoding this JPEG would take more memory than zarn-convert allows itself "
                "(--max-memory)");
        case JpegFault::Damaged:
            break;
    }
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

}  // namespace zarn::convert
