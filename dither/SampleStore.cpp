#include "dither/SampleStore.h"

namespace zarn {

SampleStore::SampleStore()
    : input_(std::make_unique<std::int16_t[]>(static_cast<std::size_t>(kCapacity + kInputSlack) + 1)),
      output_(std::make_unique<std::int16_t[]>(static_cast<std::size_t>(kCapacity + kOutputSlack) + 1)) {}

}  // namespace zarn
