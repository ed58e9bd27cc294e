/*
 * Reads an open file by position and names its image format from its first bytes. Everything that
 * reads here goes through readAt, which leaves the descriptor's own offset alone; FileStream adds
 * a window on top for reading in sequence. Failed system calls become a ConversionFailure about
 * the input, while the end of the file just gives a shorter count. The sums at the end stop at the
 * largest number instead of wrapping.
 */
#include "convert/decode/FileBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/Failure.h"

namespace zarn::convert {

ImageFormat recogniseFormat(int fd) {
    unsigned char magic[12] = {};
    const std::size_t got = readAt(fd, magic, sizeof magic, 0);
    // Lengths are passed because some signatures contain zero bytes. Comparing with got keeps a
    // short file from matching on the zeros that fill the rest of magic.
    auto starts = [&](const char* bytes, std::size_t length, std::size_t at = 0) {
        return got >= at + length && std::memcmp(magic + at, bytes, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
    if (starts("\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ImageFormat::Gif;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return ImageFormat::Tiff;
    }
    // The four bytes between the two words hold the RIFF size, which differs from file to file.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::Webp;
    if (starts("BM", 2)) return ImageFormat::Bmp;
    if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') return ImageFormat::Pnm;
    throw ConversionFailure(FailedFile::Input, "not an image format zarn-convert can read");
}

const char* nameOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::Tiff:
            return "TIFF";
        case ImageFormat::Webp:
            return "WebP";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Pnm:
            return "netpbm";
    }
    return "";
}

std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
        // A signal interrupted the call before it read anything, so the same range is asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            throw ConversionFailure(FailedFile::Input, "cannot read it: " + describeErrno(errno));
        }
        // pread may return less than asked before the end, so only 0 counts as the end.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::uint64_t fileSize(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw ConversionFailure(FailedFile::Input, "cannot read it: " + describeErrno(errno));
    }
    return static_cast<std::uint64_t>(status.st_size);
}

bool FileStream::refill() {
    // offset_ is where the window starts in the file: after 100 bytes read from 0, the next window
    // starts at 100. At the end length_ is 0, so another call tries the same place.
    offset_ += length_;
    position_ = 0;
    length_ = readAt(fd_, window_, sizeof window_, offset_);
    return length_ != 0;
}

std::size_t FileStream::read(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        // Refills only when the window is used up, so a read may take the rest of one window and
        // go on in the next.
        if (position_ == length_ && !refill()) break;
        const std::size_t part = std::min(length - done, length_ - position_);
        std::memcpy(out + done, window_ + position_, part);
        position_ += part;
        done += part;
    }
    return done;
}

std::uint64_t product(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t result = 1;
    for (const std::uint64_t factor : factors) {
        // 2^40 times 2^30 gives UINT64_MAX, which is over any smaller limit it is compared with.
        // No factors at all give 1.
        if (__builtin_mul_overflow(result, factor, &result)) return UINT64_MAX;
    }
    return result;
}

// A product that has reached the top stays there whatever is added.
std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? UINT64_MAX : result;
}

}  // namespace zarn::convert
