// Colour quantizer: Wu's greedy orthogonal bipartition of RGB space.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// Reduces `count` colour pixels (0x..RRGGBB, the top byte ignored) to at most `max_colours`
// (1..256) colours: the means of boxes cut out of a 32 x 32 x 32 cube of the top five bits
// of each channel, the box with the largest variance split first. Writes the palette
// (unused entries 0) and one index per pixel. Returns the number of colours, or -1 when the
// work tables cannot be allocated ("Gif quantizer: out of memory").
int quantize_colours(const uint32_t* pixels, size_t count, int max_colours, uint8_t palette[256][3],
                     uint8_t* indices);

}  // namespace vx
