// Elevation rings: rows of an elevation map laid round the middle of the picture as rings
// whose radius swells with the height, swinging in and out over twenty seconds.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/log.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr const char* kElevation = "earth\\elevation.tga";
constexpr int kMaxPoints = 4096;

struct EarthParams {
  int32_t base_radius = 420, scale = 256, ring_count = 64, elevation_scale = 256, ring_step = 256;
  int32_t offset_x = 0, offset_y = 0;
  // Derived every tick.
  float elevation_factor = 2, ring_spacing = 2, swing = 2;
  int32_t centre_x = 0, centre_y = 0;
};

EarthParams g_earth;
// The map as bytes, one row of g_points samples per ring.
std::vector<uint8_t> g_map;
int g_points = 0, g_rows = 0;
std::vector<float> g_sin, g_cos;
// Ring points per row (rows render at once): previous and current ring, x and y.
std::vector<int> g_ring[kRowSlots][4];

bool load() {
  picture p;
  const picture_directory& d = pictures_dir();
  if (d.load(kElevation, p) != 0) return false;
  g_points = p.width < kMaxPoints ? p.width : kMaxPoints;
  g_rows = p.height;
  g_map.assign(static_cast<size_t>(g_points) * static_cast<size_t>(g_rows), 0);
  for (int y = 0; y < g_rows; ++y)
    for (int x = 0; x < g_points; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(p.width) + x;
      // A colour map gives its green byte.
      g_map[static_cast<size_t>(y) * g_points + x] = p.format == kPicColour ? (p.px()[i] >> 8) & 0xFF : p.bytes()[i];
    }
  d.release(p);
  g_sin.resize(static_cast<size_t>(g_points));
  g_cos.resize(static_cast<size_t>(g_points));
  for (int l = 0; l < g_points; ++l) {
    const double a = 6.283185306 * l / g_points;
    g_sin[static_cast<size_t>(l)] = static_cast<float>(std::sin(a));
    g_cos[static_cast<size_t>(l)] = static_cast<float>(std::cos(a));
  }
  for (auto& r : g_ring)
    for (auto& v : r) v.assign(static_cast<size_t>(g_points), 0);
  return g_points > 1 && g_rows > 0;
}

void derive(EarthParams& p, const source_call& c) {
  p.elevation_factor = p.elevation_scale / 128.0f;
  p.ring_spacing = p.ring_step / 128.0f;
  p.swing = p.scale / 128.0f;
  p.centre_x = c.render_width / 2 + p.offset_x;
  p.centre_y = c.render_height / 2 + p.offset_y;
}

// The segment step: a soft dark line.
inline void segment(uint32_t* frame, int x0, int y0, int x1, int y1) { blend_line(frame, x0, y0, x1, y1, 24, 40, 72, 150, false); }

void render(const source_call& c, const EarthParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  fill_frame(c.frame, 192, 192, 192);
  if (g_points < 2) return;
  const int a = trunc_int(520 + 520 * std::sin(6.283185306 * (c.time % 20000) * 0.00005));
  // A scale of 0 would divide by zero: the rings then do not swing.
  const int o = p.swing != 0 ? trunc_int((a - 640) / p.swing) : 0;
  if (c.row < 0 || c.row >= kRowSlots) return;
  std::vector<int>* ring = g_ring[c.row];
  int *prev_x = ring[0].data(), *prev_y = ring[1].data(), *cur_x = ring[2].data(), *cur_y = ring[3].data();
  const int rings = p.ring_count < 0 ? 0 : p.ring_count > 1024 ? 1024 : p.ring_count;
  for (int i = 0; i < rings; ++i) {
    const int map_row = a + i;
    if (map_row < 0 || map_row >= g_rows) break;
    const uint8_t* sample = g_map.data() + static_cast<size_t>(map_row) * g_points;
    const float r = static_cast<float>(p.base_radius - (o < 0 ? -o : o)) + i * p.ring_spacing;
    for (int l = 0; l < g_points; ++l) {
      const float dist = r + (sample[l] - 127) * p.elevation_factor;
      cur_x[static_cast<size_t>(l)] = trunc_int(p.centre_x + g_sin[static_cast<size_t>(l)] * dist);
      cur_y[static_cast<size_t>(l)] = trunc_int(p.centre_y + g_cos[static_cast<size_t>(l)] * dist);
    }
    for (int l = 0; l < g_points; ++l) {
      const int n = l + 1 == g_points ? 0 : l + 1;
      segment(c.frame, cur_x[static_cast<size_t>(l)], cur_y[static_cast<size_t>(l)], cur_x[static_cast<size_t>(n)],
              cur_y[static_cast<size_t>(n)]);
      if (i > 0 && (l & 1) == 0)
        segment(c.frame, cur_x[static_cast<size_t>(l)], cur_y[static_cast<size_t>(l)], prev_x[static_cast<size_t>(l)],
                prev_y[static_cast<size_t>(l)]);
    }
    std::swap(prev_x, cur_x);
    std::swap(prev_y, cur_y);
  }
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{nullptr, 0, ""};

void earth_proc(int msg, source_call& c) {
  EarthParams& p = c.params ? *static_cast<EarthParams*>(c.params) : g_earth;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      if (!load()) c.error = 1;
      break;
    case msg_attach:
      g_earth = EarthParams();
      derive(g_earth, c);
      break;
    case msg_tick:
      derive(p, c);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_shutdown:
      g_map.clear();
      g_map.shrink_to_fit();
      for (auto& r : g_ring)
        for (auto& v : r) v.clear();
      g_points = g_rows = 0;
      break;
    default:
      break;
  }
  report_block(c, g_earth);
}

}  // namespace vx
