#pragma once

#include <cstdint>
#include <memory>

namespace zarn::convert {

// A GIF as giflib reads it, before libvips's own decoder makes a picture of its first frame.
class GifReader {
  public:
    // Reads the file open on `fd` up to its first frame's descriptor. Throws
    // ConversionFailure about the input for a damaged file.
    explicit GifReader(int fd);
    ~GifReader();
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // The picture libvips makes: the screen, grown to hold the first frame where it lies.
    // (A later frame is cut to that picture.)
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // Reads the rest of the file: the first frame through to its last pixel (libvips takes a
    // frame whose data stop short as complete and invents the rest), every later frame's
    // data, and the trailer. giflib and libvips keep a little of every frame: more than
    // `mostFrames` are refused. Returns whether another frame follows the first: an
    // animation, of which only the first frame is converted. Throws ConversionFailure about
    // the input.
    bool readThrough(std::uint64_t mostFrames);

  private:
    struct Giflib;
    std::unique_ptr<Giflib> gif_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
};

}  // namespace zarn::convert
