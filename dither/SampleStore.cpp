/*
 * Takes two zeroed arrays from the platform layer and releases them with the same byte sizes they
 * were reserved with.
 */
#include "dither/SampleStore.h"

#include <algorithm>

#include "platform/Memory.h"

namespace zarn {

SampleStore::SampleStore()
    : input_(static_cast<std::int16_t*>(
          platform::reserveZeroed(kInputEntries * sizeof(std::int16_t)))),
      output_(static_cast<std::int16_t*>(
          platform::reserveZeroed(kOutputEntries * sizeof(std::int16_t)))) {}

SampleStore::~SampleStore() {
    platform::releaseReserved(input_, kInputEntries * sizeof(std::int16_t));
    platform::releaseReserved(output_, kOutputEntries * sizeof(std::int16_t));
}

void SampleStore::prepare(std::int32_t count) {
    // The added 1 covers unused element 0, so a count of 3 readies elements 0 to 3; a negative
    // count is clamped to 0.
    const auto entries = static_cast<std::size_t>(std::clamp(count, 0, kCapacity)) + 1;
    platform::prepareForWriting(input_, entries * sizeof(std::int16_t));
    platform::prepareForWriting(output_, entries * sizeof(std::int16_t));
}

}  // namespace zarn
