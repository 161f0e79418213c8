/*
 * Defines the generator states and gives each row its own seed, mixed from one frame seed drawn
 * from the engine state.
 */
#include "core/random.h"

namespace vx {

Rng engine_rng;
Rng row_rng[kRowCount];
uint32_t frame_seed = 0;

void reseed_rows_for_frame() {
  // Two 15-bit draws give a 30-bit frame seed.
  frame_seed = static_cast<uint32_t>(engine_rng.next()) << 15 | static_cast<uint32_t>(engine_rng.next());
  for (int r = 0; r < kRowCount; ++r) row_rng[r].seed(frame_seed * 2654435761u + static_cast<uint32_t>(r) * 40503u + 1u);
}

}  // namespace vx
