// Time distort: every output pixel shown from its own frame of a 17-frame history, chosen by
// a grey time map.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/time_ring.h"

namespace vx {

struct TimeDistortState {
  time_ring ring;
  uint8_t* map = nullptr;  // one byte a pixel
  // What the cached map was built for (types 1 and 2); -1 forces a rebuild.
  int map_level = -1, map_index = -1;
  uint64_t map_stamp = 0;
  // The depth map the last frame used (null when it distorted nothing) and its type, for the
  // copper source's own distortion.
  const uint8_t* used_map = nullptr;
  int used_type = 0;
};
extern TimeDistortState time_distort_state;

bool time_distort_init();
void time_distort_shutdown();
// Restarts the history (the next frame fills the whole ring).
void time_distort_restart();
// Runs on the output frame when "time_distort_type" is not 0.
void time_distort_run(uint32_t* frame);

}  // namespace vx
