// The "blow" scene fade: the last frame breaks into textured triangles that spin and fly
// apart over the live output.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kBlowColumns = 40, kBlowRows = 30;
constexpr int kBlowTriangles = kBlowColumns * kBlowRows * 2;  // 2400

// New particle motions (velocities and spins) for every triangle; the snapshot is unchanged.
void scene_fade_blow_start(uint32_t* snapshot);
// target := live, then every triangle of the snapshot drawn moved and turned by `elapsed`.
// From elapsed >= duration on the target is the live picture alone. Frames are the render size.
void scene_fade_blow(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                     int64_t duration, int32_t param);
// The same at any size; returns the number of triangles handed to the textured drawer.
int scene_fade_blow_sized(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int width,
                          int height, int64_t elapsed, int64_t duration);

}  // namespace vx
