#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// The image data of the program: the input and output arrays, indexed from 1, and
// N, the count of samples read. Owned once for the whole run and never cleared, so
// entries a conversion does not overwrite keep what earlier work left in them.
class SampleStore {
  public:
    static constexpr std::int32_t kCapacity = 3'310'000;
    // The diffusion's shares reach up to N + 3W + 5 with W up to 32,767: the input
    // array has room behind its last entry for all of them.
    static constexpr std::int32_t kInputSlack = 3 * 32'767 + 5;
    // A partial last pixel writes up to two outputs after N.
    static constexpr std::int32_t kOutputSlack = 2;

    SampleStore();  // every entry zero
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // Readies the entries that a conversion of `count` samples fills, so that they are
    // not brought in a page at a time while it runs. Changes no entry.
    void prepare(std::int32_t count);

    // Entry k of each array, 1 <= k.
    std::int16_t& input(std::int32_t k) { return input_[static_cast<std::size_t>(k)]; }
    std::int16_t& output(std::int32_t k) { return output_[static_cast<std::size_t>(k)]; }
    // Raw arrays; index 0 is unused so that entry k is element k.
    std::int16_t* inputData() { return input_; }
    std::int16_t* outputData() { return output_; }

    std::int32_t count = 0;  // N

  private:
    static constexpr std::size_t kInputEntries = kCapacity + kInputSlack + 1;
    static constexpr std::size_t kOutputEntries = kCapacity + kOutputSlack + 1;

    std::int16_t* input_;
    std::int16_t* output_;
};

}  // namespace zarn
