#include "mixer/time_distort.h"

#include <algorithm>
#include <cstring>

#include "core/run_state.h"
#include "gfx/blend.h"
#include "gfx/frames.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"

namespace vx {

TimeDistortState time_distort_state;

namespace {

int g_width = 0, g_height = 0;  // the size the buffers were taken for

// Which map picture, with which content: its pixel pointer and a hash of its icon.
uint64_t map_stamp(const fader_map& m) {
  uint64_t h = 1469598103934665603ull ^ reinterpret_cast<uintptr_t>(m.map.pixels);
  for (uint8_t b : m.icon) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

bool time_distort_init() {
  TimeDistortState& s = time_distort_state;
  if (g_width != render_width || g_height != render_height) time_distort_shutdown();
  if (render_width <= 0 || render_height <= 0) return false;
  if (!s.ring.frame[0] && !time_ring_alloc(s.ring, frame_pixels())) return false;
  if (!s.map) s.map = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(render_width) * render_height));
  g_width = render_width;
  g_height = render_height;
  time_distort_restart();
  return s.map != nullptr;
}

void time_distort_shutdown() {
  TimeDistortState& s = time_distort_state;
  time_ring_free(s.ring);
  engine_free(s.map);
  s.map = nullptr;
  g_width = g_height = 0;
  time_distort_restart();
}

void time_distort_restart() {
  TimeDistortState& s = time_distort_state;
  time_ring_restart(s.ring);
  s.map_level = s.map_index = -1;
  s.used_map = nullptr;
  s.used_type = 0;
}

void time_distort_run(uint32_t* frame) {
  TimeDistortState& s = time_distort_state;
  const FinalParams& p = final_params;
  const int type = std::clamp(p.time_distort_type, 0, 3);
  s.used_map = nullptr;
  s.used_type = type;
  if (type == 0) {
    time_ring_step(s.ring, frame, 0, 0, nullptr);
    return;
  }
  if (!frame || !s.map || !s.ring.frame[0] || g_width != render_width || g_height != render_height) return;
  int level = std::clamp(p.time_distort, 0, 255);
  if (p.gen_time_distort) level = std::clamp(level + shared_gen.x, 0, 127);
  const size_t n = static_cast<size_t>(g_width) * g_height;
  if (level != 0) {
    if (type == 3) {
      // The map comes from the current frame, before it is distorted.
      build_time_map_from_luma(s.map, frame, n, level);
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
    s.used_map = s.map;
  }
  time_ring_step(s.ring, frame, n, type, s.used_map);
}

}  // namespace vx
