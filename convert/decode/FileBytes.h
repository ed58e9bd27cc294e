#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace zarn::convert {

// The formats zarn-convert reads.
enum class ImageFormat { Png, Jpeg, Gif, Tiff, Webp, Bmp, Pnm };

// The format of the regular file open on `fd`, told by its first bytes alone; the library
// that decodes the format judges the rest. Throws ConversionFailure about the input for
// anything else ("not an image format zarn-convert can read").
ImageFormat recogniseFormat(int fd);

// The format as messages name it: "PNG", "JPEG", ..., "netpbm".
const char* nameOf(ImageFormat format);

// Reads `length` bytes at `offset`, all of them or fewer only at the end of the file;
// throws ConversionFailure about the input when the file cannot be read.
std::size_t readAt(int fd, void* buffer, std::size_t length, std::uint64_t offset);

// The length of the file open on `fd`; throws ConversionFailure about the input.
std::uint64_t fileSize(int fd);

// The file's bytes in order through a window, so that a library's many small reads (a
// chunk's length, its name, its bytes) cost few system calls.
class FileStream {
  public:
    explicit FileStream(int fd, std::uint64_t offset = 0) : fd_(fd), offset_(offset) {}
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Up to `length` bytes, fewer only at the end of the file. Throws as readAt does.
    std::size_t read(void* buffer, std::size_t length);
    // The next byte, or -1 at the end of the file.
    int next() {
        if (position_ == length_ && !refill()) return -1;
        return window_[position_++];
    }
    // Where the next byte comes from.
    std::uint64_t offset() const { return offset_ + position_; }

  private:
    bool refill();

    int fd_;
    std::uint64_t offset_;    // of the window's first byte
    std::size_t length_ = 0;  // bytes in the window
    std::size_t position_ = 0;
    unsigned char window_[1 << 16];
};

// a * b * ..., or the largest number when that would not fit: such a size is refused.
std::uint64_t product(std::initializer_list<std::uint64_t> factors);
// a + b, or the largest number when that would not fit.
std::uint64_t sum(std::uint64_t a, std::uint64_t b);

}  // namespace zarn::convert
