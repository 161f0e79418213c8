// Time distort: every output pixel shown from its own frame of a 17-frame history, chosen by
// a grey time map.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kTimeRingFrames = 17;

struct TimeDistortState {
  uint32_t* ring[kTimeRingFrames] = {};
  int write_index = 0;  // 0..16
  bool filled = false;
  uint8_t* map = nullptr;  // one byte a pixel
  // What the cached map was built for (types 1 and 2); -1 forces a rebuild.
  int map_level = -1, map_index = -1;
  uint64_t map_stamp = 0;
};
extern TimeDistortState time_distort_state;

bool time_distort_init();
void time_distort_shutdown();
// Restarts the history (the next frame fills the whole ring).
void time_distort_restart();
// Runs on the output frame when "time_distort_type" is not 0.
void time_distort_run(uint32_t* frame);

// Map bytes to depths: d = ((m * 2 * level) mod 65536) / 256.
void build_time_map(uint8_t* out, const uint8_t* map, size_t n, int level);
void build_time_map_from_luma(uint8_t* out, const uint32_t* frame, size_t n, int level);

}  // namespace vx
