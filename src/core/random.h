// The engine's 15-bit random generator. The engine thread has one state, seeded once;
// each row renders with its own state, reseeded every frame from (frame seed, row), so
// runs with the same seed and the fixed-step clock repeat bit for bit.
#pragma once
#include <cstdint>

namespace vx {

struct Rng {
  uint32_t x = 1;
  void seed(uint32_t s) { x = s; }
  int next() {
    x = x * 214013u + 2531011u;
    return static_cast<int>((x >> 16) & 0x7FFF);
  }
};

constexpr int kRandMax = 0x7FFF;
constexpr int kRowCount = 5;

// Engine thread only.
extern Rng engine_rng;
// One per row; only the thread rendering that row touches it during a frame.
extern Rng row_rng[kRowCount];
// Drawn from engine_rng at the start of every frame.
extern uint32_t frame_seed;

inline int engine_rand() { return engine_rng.next(); }
inline int row_rand(int row) { return row_rng[row].next(); }
// Reseeds the row states for a new frame (engine thread, before the rows render).
void reseed_rows_for_frame();

}  // namespace vx
