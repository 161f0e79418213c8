/*
 * Keeps 17 pictures in a ring and rebuilds a picture pixel by pixel from them. Each time_ring_step
 * stores the picture at write_index and, given a depth map, overwrites it in place from the stored
 * frames slice by slice, then advances write_index. After a restart the next recording step first
 * copies its picture into all 17 slots. The build functions make those depth maps from a byte map
 * or from a frame's luma.
 */
#include "gfx/time_ring.h"

#include <cstring>

#include "core/alloc.h"
#include "core/slices.h"
#include "gfx/blend.h"
#include "gfx/simd.h"

namespace vx {

namespace {

// a + (b - a) * w / 256 per byte, two bytes per 32-bit lane (each lane's sum stays below 65536).
inline uint32_t mix_pixel(uint32_t a, uint32_t b, uint32_t w) {
  // Each 16-bit half holds one byte's weighted sum, at most 255 x 256; e.g. a = 0, b = 255, w =
  // 128 gives 32640 >> 8 = 127.
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
  return rb | ag;
}

// The product wraps modulo 65536: m = 100, level = 64 gives 12800 >> 8 = 50; m = 255, level = 200
// gives 102000 - 65536 = 36464, then 142.
inline uint8_t depth_of(uint32_t m, uint32_t level) {
  return static_cast<uint8_t>(((m * 2 * level) & 0xFFFFu) >> 8);
}

void interpolate(uint32_t* __restrict out, const uint8_t* __restrict map, const uint32_t* const* frames, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t d = map[i];
    // h is at most 15, so h + 1 reaches index 16, the current picture, and the weight stays at
    // most 240.
    const uint32_t h = d >> 4;
    out[i] = mix_pixel(frames[h][i], frames[h + 1][i], (d & 15) * 16);
  }
}

void pick(uint32_t* __restrict out, const uint8_t* __restrict map, const uint32_t* const* frames, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = frames[map[i] >> 4][i];
}

}  // namespace

bool time_ring_alloc(time_ring& r, size_t n) {
  time_ring_free(r);
  for (auto*& f : r.frame) {
    f = static_cast<uint32_t*>(engine_alloc(n * 4));
    if (!f) {
      time_ring_free(r);
      return false;
    }
  }
  return true;
}

void time_ring_free(time_ring& r) {
  for (auto*& f : r.frame) {
    engine_free(f);
    f = nullptr;
  }
  time_ring_restart(r);
}

void time_ring_step(time_ring& r, uint32_t* p, size_t n, int type, const uint8_t* depth) {
  if (type == 0) {
    r.filled = false;
    return;
  }
  if (!p || !r.frame[0]) return;
  if (!r.filled) {
    for (auto* f : r.frame) std::memcpy(f, p, n * 4);
    r.filled = true;
  }
  const int i = r.write_index >= 0 && r.write_index < kTimeRingFrames ? r.write_index : 0;
  std::memcpy(r.frame[i], p, n * 4);
  if (depth) {
    // F[k]: the frame k + 1 frames old for k = 0..15; F[16] the current one.
    const uint32_t* frames[kTimeRingFrames];
    // Slot i - 1 was written one step ago; e.g. i = 3 puts slot 2 at k = 0 and slot 4, written 16
    // steps ago, at k = 15.
    for (int k = 0; k < 16; ++k) frames[k] = r.frame[(i + 16 - k) % kTimeRingFrames];
    frames[16] = r.frame[i];
    slice_pixels(n, [&](size_t i0, size_t i1) {
      const uint32_t* part[kTimeRingFrames];
      for (int k = 0; k < kTimeRingFrames; ++k) part[k] = frames[k] + i0;
      if (type == 2)
        pick(p + i0, depth + i0, part, i1 - i0);
      else
        interpolate(p + i0, depth + i0, part, i1 - i0);
    });
  }
  r.write_index = (i + 1) % kTimeRingFrames;
}

VX_KERNEL void build_time_map(uint8_t* __restrict out, const uint8_t* __restrict map, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(level);
  for (size_t i = 0; i < n; ++i) out[i] = depth_of(map[i], L);
}

VX_KERNEL void build_time_map_from_luma(uint8_t* __restrict out, const uint32_t* __restrict frame, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(level);
  for (size_t i = 0; i < n; ++i) out[i] = depth_of(pixel_luma(frame[i]), L);
}

}  // namespace vx
