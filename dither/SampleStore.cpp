#include "dither/SampleStore.h"

#include <cstdlib>
#include <new>

namespace zarn {

namespace {

// Zeroed by the system, page by page as entries are first touched: a small image costs
// only the memory it uses, and the program starts without clearing 13 MB.
std::int16_t* zeroedEntries(std::size_t count) {
    void* const entries = std::calloc(count, sizeof(std::int16_t));
    if (entries == nullptr) throw std::bad_alloc();
    return static_cast<std::int16_t*>(entries);
}

}  // namespace

void SampleStore::Release::operator()(std::int16_t* entries) const {
    std::free(entries);
}

SampleStore::SampleStore()
    : input_(zeroedEntries(static_cast<std::size_t>(kCapacity + kInputSlack) + 1)),
      output_(zeroedEntries(static_cast<std::size_t>(kCapacity + kOutputSlack) + 1)) {}

}  // namespace zarn
