// Shared set-up of the benchmarks: the render size and two test frames, made once.
#pragma once
#include <cstdint>

namespace vx::bench {

constexpr int kWidth = 1280, kHeight = 720;

// Sets the render size, allocates the engine frames and fills the two inputs: the raw BGRA
// frames named by VX_BENCH_FRAMES (a directory holding a.bgra and b.bgra, the ones the
// reference tool reads) or, without them, two synthetic patterns.
void setup_frames();
// Input A and input B (render width x height pixels each, never written by a benchmark).
const uint32_t* frame_a();
const uint32_t* frame_b();

}  // namespace vx::bench
