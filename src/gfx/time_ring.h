// A history of the last 17 pictures and the time-distortion step over it: every pixel is shown
// from its own frame of the history, chosen by a depth map (one byte a pixel). The final stage
// runs it on the output frame, the copper source on its own picture.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

constexpr int kTimeRingFrames = 17;

struct time_ring {
  uint32_t* frame[kTimeRingFrames] = {};
  int write_index = 0;  // 0..16
  bool filled = false;
};

// Takes the frames (n pixels each) through the engine allocator; false when memory runs out
// (the ring then holds none).
bool time_ring_alloc(time_ring& r, size_t n);
void time_ring_free(time_ring& r);
// The next step fills the whole history with its picture.
inline void time_ring_restart(time_ring& r) {
  r.filled = false;
  r.write_index = 0;
}

// One frame of the picture p (n pixels). Type 0 records nothing and restarts the history;
// otherwise p is recorded and, with a depth map d, every pixel becomes its own frame of the
// history: type 2 the frame d >> 4 back (0 one frame old .. 15 sixteen frames old, 16 now),
// types 1 and 3 the mix of that frame and the next newer one by (d & 15) / 16.
void time_ring_step(time_ring& r, uint32_t* p, size_t n, int type, const uint8_t* depth);

// Map bytes to depths: d = ((m * 2 * level) mod 65536) / 256.
void build_time_map(uint8_t* out, const uint8_t* map, size_t n, int level);
void build_time_map_from_luma(uint8_t* out, const uint32_t* frame, size_t n, int level);

}  // namespace vx
