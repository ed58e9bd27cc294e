#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

    // Entry k of each array, 1 <= k.
    std::int16_t& input(std::int32_t k) { return input_[static_cast<std::size_t>(k)]; }
    std::int16_t& output(std::int32_t k) { return output_[static_cast<std::size_t>(k)]; }
    // Raw arrays; index 0 is unused so that entry k is element k.
    std::int16_t* inputData() { return input_.get(); }
    std::int16_t* outputData() { return output_.get(); }

    std::int32_t count = 0;  // N

  private:
    struct Release {
        void operator()(std::int16_t* entries) const;
    };
    std::unique_ptr<std::int16_t[], Release> input_;
    std::unique_ptr<std::int16_t[], Release> output_;
};

}  // namespace zarn
