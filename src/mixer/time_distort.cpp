#include "mixer/time_distort.h"

#include <algorithm>
#include <cstring>

#include "core/run_state.h"
#include "gfx/blend.h"
#include "gfx/frames.h"
#include "gfx/simd.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"

namespace vx {

TimeDistortState time_distort_state;

namespace {

int g_width = 0, g_height = 0;  // the size the buffers were taken for

// a + (b - a) * w / 256 per byte, two bytes per 32-bit lane (each lane's sum stays below 65536).
inline uint32_t mix_pixel(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
  return rb | ag;
}

inline uint8_t depth(uint32_t m, uint32_t level) { return static_cast<uint8_t>(((m * 2 * level) & 0xFFFFu) >> 8); }

void interpolate(uint32_t* __restrict out, const uint8_t* __restrict map, const uint32_t* const* frames, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t d = map[i];
    const uint32_t h = d >> 4;
    out[i] = mix_pixel(frames[h][i], frames[h + 1][i], (d & 15) * 16);
  }
}

void pick(uint32_t* __restrict out, const uint8_t* __restrict map, const uint32_t* const* frames, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = frames[map[i] >> 4][i];
}

// Which map picture, with which content: its pixel pointer and a hash of its icon.
uint64_t map_stamp(const fader_map& m) {
  uint64_t h = 1469598103934665603ull ^ reinterpret_cast<uintptr_t>(m.map.pixels);
  for (uint8_t b : m.icon) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

VX_KERNEL void build_time_map(uint8_t* __restrict out, const uint8_t* __restrict map, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(level);
  for (size_t i = 0; i < n; ++i) out[i] = depth(map[i], L);
}

VX_KERNEL void build_time_map_from_luma(uint8_t* __restrict out, const uint32_t* __restrict frame, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(level);
  for (size_t i = 0; i < n; ++i) out[i] = depth(pixel_luma(frame[i]), L);
}

bool time_distort_init() {
  TimeDistortState& s = time_distort_state;
  if (g_width != render_width || g_height != render_height) time_distort_shutdown();
  if (render_width <= 0 || render_height <= 0) return false;
  for (auto*& f : s.ring)
    if (!f) f = alloc_frame();
  if (!s.map) s.map = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(render_width) * render_height));
  g_width = render_width;
  g_height = render_height;
  time_distort_restart();
  for (auto* f : s.ring)
    if (!f) return false;
  return s.map != nullptr;
}

void time_distort_shutdown() {
  TimeDistortState& s = time_distort_state;
  for (auto*& f : s.ring) {
    engine_free(f);
    f = nullptr;
  }
  engine_free(s.map);
  s.map = nullptr;
  g_width = g_height = 0;
  time_distort_restart();
}

void time_distort_restart() {
  TimeDistortState& s = time_distort_state;
  s.filled = false;
  s.write_index = 0;
  s.map_level = s.map_index = -1;
}

void time_distort_run(uint32_t* frame) {
  TimeDistortState& s = time_distort_state;
  const FinalParams& p = final_params;
  const int type = std::clamp(p.time_distort_type, 0, 3);
  if (type == 0) {
    s.filled = false;
    return;
  }
  if (!frame || !s.map || g_width != render_width || g_height != render_height) return;
  for (auto* f : s.ring)
    if (!f) return;
  int level = std::clamp(p.time_distort, 0, 255);
  if (p.gen_time_distort) level = std::clamp(level + shared_gen.x, 0, 127);
  const size_t n = static_cast<size_t>(g_width) * g_height;
  if (!s.filled) {
    for (auto* f : s.ring) std::memcpy(f, frame, n * 4);
    s.filled = true;
  }
  const int i = std::clamp(s.write_index, 0, kTimeRingFrames - 1);
  std::memcpy(s.ring[i], frame, n * 4);
  if (level != 0) {
    if (type == 3) {
      build_time_map_from_luma(s.map, s.ring[i], n, level);
      s.map_level = -1;  // the next fader-map frame builds its map anew
    } else {
      const int index = std::clamp(p.time_distort_map, 0, 255);
      const fader_map* fm = fader_map_count > 0 ? &fader_maps[std::min(index, fader_map_count - 1)] : nullptr;
      // The map's bytes change in place when it is inverted; its icon changes with them.
      const uint64_t stamp = fm ? map_stamp(*fm) : 0;
      if (level != s.map_level || index != s.map_index || stamp != s.map_stamp) {
        // A map of another size than the frame (or none) stands still: depth 0 everywhere.
        if (fm && fm->map.bytes() && fm->map.width == g_width && fm->map.height >= g_height)
          build_time_map(s.map, fm->map.bytes(), n, level);
        else
          std::memset(s.map, 0, n);
        s.map_level = level;
        s.map_index = index;
        s.map_stamp = stamp;
      }
    }
    // F[k]: the frame k + 1 frames old for k = 0..15; F[16] the current one.
    const uint32_t* frames[kTimeRingFrames];
    for (int k = 0; k < 16; ++k) frames[k] = s.ring[(i + 16 - k) % kTimeRingFrames];
    frames[16] = s.ring[i];
    if (type == 2)
      pick(frame, s.map, frames, n);
    else
      interpolate(frame, s.map, frames, n);
  }
  s.write_index = (i + 1) % kTimeRingFrames;
}

}  // namespace vx
