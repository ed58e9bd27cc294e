#pragma once

// Not installed, and no part of the C face: how the Python module reduces a picture whose
// samples come a piece at a time (Pillow packs them so), so that they are never held whole
// beside the picture. The indices are those zarn_reduce_indices gives for the same samples.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libzarn/zarn.h"

namespace zarn {

class FedReduction;

class IndexFeed {
  public:
    // Reduces `height` rows of `width` pixels of `bands` samples (3 for the colour palettes,
    // 1 for ZARN_PALETTE_BW) to `palette`, into `indices`: `height` rows of `width` bytes,
    // one straight after the other, which stay the caller's and in place while the feed
    // lives. Throws std::invalid_argument, with zarn_error_text's sentence, for what
    // zarn_reduce_indices refuses (ZARN_E_NULL, ZARN_E_PALETTE, ZARN_E_BANDS, ZARN_E_SIZE,
    // ZARN_E_TOO_LARGE), and std::bad_alloc when the working rows do not fit in memory.
    IndexFeed(int width, int height, int bands, zarn_palette palette, std::uint8_t* indices);
    ~IndexFeed();
    IndexFeed(const IndexFeed&) = delete;
    IndexFeed& operator=(const IndexFeed&) = delete;

    // Takes the picture's next `count` bytes of samples, its rows one straight after the
    // other, in pieces of any size; the indices of each band of rows are written as soon as
    // the rows after it are in. Throws std::invalid_argument, having taken none of them,
    // for more bytes than remain, or bytes that lie in the indices themselves.
    void feed(const std::uint8_t* samples, std::size_t count);

    // The bytes of samples still to come; the indices are whole once it is 0.
    std::uint64_t remaining() const;

  private:
    const std::uint8_t* indices_;
    std::size_t size_;
    std::unique_ptr<FedReduction> reduction_;
};

}  // namespace zarn
