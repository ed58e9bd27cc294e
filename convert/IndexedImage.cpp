/*
 * Turns raw samples into a palette and one index a pixel in a single pass, numbering colours as
 * they first appear and giving up at the 257th.
 */
#include "convert/IndexedImage.h"

#include <array>

namespace zarn::convert {

std::optional<IndexedImage> indexColours(const Pixels& image) {
    // An open-addressed table four times the largest palette; runs of one colour, common
    // in a dithered picture's flat areas, skip even the look-up.
    constexpr std::size_t kSlots = 1024;
    std::array<std::uint32_t, kSlots> keys{};  // the colour + 1; 0 marks a free slot
    std::array<std::uint8_t, kSlots> slotIndex{};
    IndexedImage indexed;
    indexed.width = image.width;
    indexed.height = image.height;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    indexed.indices.resize(pixels);
    const unsigned char* sample = image.samples.data();
    // No key is 0, so the first pixel always goes through the table.
    std::uint32_t lastKey = 0;
    std::uint8_t lastIndex = 0;
    for (std::size_t pixel = 0; pixel < pixels; ++pixel, sample += image.bands) {
        // A grey sample fills all three channels: 127 becomes 0x7F7F7F.
        const std::uint32_t rgb = image.bands == 3 ? std::uint32_t{sample[0]} << 16 |
                                                         std::uint32_t{sample[1]} << 8 | sample[2]
                                                   : std::uint32_t{sample[0]} * 0x010101U;
        const std::uint32_t key = rgb + 1;
        if (key != lastKey) {
            // The product wraps at 32 bits and its top 10 bits give a slot from 0 to 1023,
            // matching kSlots.
            std::size_t slot = (key * 2654435761U) >> 22;
            while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) % kSlots;
            if (keys[slot] == 0) {
                // Checked before adding, so the new index is at most 255 and fits its byte.
                if (indexed.colours.size() == 256) return std::nullopt;
                keys[slot] = key;
                slotIndex[slot] = static_cast<std::uint8_t>(indexed.colours.size());
                indexed.colours.push_back({static_cast<std::uint8_t>(rgb >> 16),
                                           static_cast<std::uint8_t>(rgb >> 8),
                                           static_cast<std::uint8_t>(rgb)});
            }
            lastKey = key;
            lastIndex = slotIndex[slot];
        }
        indexed.indices[pixel] = lastIndex;
    }
    return indexed;
}

}  // namespace zarn::convert
