// The twister source's module-wide position, exposed for tests and benchmarks.
#pragma once

namespace vx {

constexpr int kTwisterWidth = 1280, kTwisterHeight = 720;
constexpr int kTwisterMap = 1536;

// One tick of `step` (the position advances by step x 0.2 and wraps past 1023).
void twister_tick(int step);
void twister_set_position(float pos);
float twister_position();

}  // namespace vx
