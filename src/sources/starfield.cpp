// A star field: stars born anywhere fly out from a radiant, faster and brighter with age,
// leaving fading trails. Key 1 shows the field, key 2 a turning spiral of dots; the pointer
// moves the radiant.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/random.h"
#include "gfx/blit.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kStars = 1024;

struct Star {
  float px, py;  // start offset from the radiant
  float dx, dy;  // unit direction
  int32_t birth;
};

struct StarfieldParams {
  int32_t mode = 0;
  int32_t cx = 0, cy = 0;  // the radiant: screen x, and y below the middle row
  int32_t last_render = 0;
  int32_t born = 0;  // the stars have been made
  Star stars[kStars] = {};
};

StarfieldParams g_star;
row_slots g_slots;

void rebirth(Star& s, const StarfieldParams& p, int row, int W, int H, int32_t t) {
  const int spanx = W - 16 > 0 ? W - 16 : 1;
  const int spany = H - 16 > 0 ? H - 16 : 1;
  // Born anywhere on the picture, but not on the radiant itself, which would give no direction.
  float px = 0, py = 0;
  for (int tries = 0; tries < 64; ++tries) {
    px = static_cast<float>(row_rand(row) % spanx + 8 - p.cx);
    py = static_cast<float>(row_rand(row) % spany + 8 - (H / 2 + p.cy));
    if (std::fabs(px) >= 8 || std::fabs(py) >= 8) break;
  }
  const float len = std::sqrt(px * px + py * py);
  s.px = px;
  s.py = py;
  s.dx = len > 0 ? px / len : 1.0f;
  s.dy = len > 0 ? py / len : 0.0f;
  s.birth = t;
}

void render_field(const source_call& c, StarfieldParams& p, uint32_t* px) {
  const int W = c.width, H = c.height;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  if (!p.born || c.time - p.last_render > 1000 || c.time < p.last_render) {
    std::memset(px, 0, n * 4);
  } else {
    fade_pixels(px, n, 220);
  }
  if (!p.born) {
    for (Star& s : p.stars) rebirth(s, p, c.row, W, H, c.time);
    p.born = 1;
  }
  for (Star& s : p.stars) {
    const double a = static_cast<double>(c.time) - s.birth;
    const double m = a * a * 0.00001;
    const int x = trunc_int(p.cx + s.px + s.dx * m);
    const int y = trunc_int(H / 2 + p.cy + s.py + s.dy * m);
    if (x < 0 || y < 0 || x >= W || y >= H) {
      rebirth(s, p, c.row, W, H, c.time);
      continue;
    }
    int v = trunc_int(m * 510 * 0.01) % 510;
    if (v < 0) v = 0;
    if (v > 255) v = 509 - v;
    px[static_cast<size_t>(y) * W + x] = static_cast<uint32_t>(v) * 0x010101u;
  }
}

// Mode 1: a spiral of dots that winds from the radiant, turning with time, clamped to the picture.
void render_spiral(const source_call& c, StarfieldParams& p, uint32_t* px) {
  const int W = c.width, H = c.height;
  std::memset(px, 0, static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
  const double turn = period_phase(c.time, 8000);
  const int ox = p.cx, oy = H / 2 + p.cy;
  const double reach = std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H) / 2;
  for (int i = 0; i < 720; ++i) {
    const double r = i * reach / 720.0;
    const double a = turn + i * 0.13;
    int x = trunc_int(ox + r * std::cos(a)), y = trunc_int(oy + r * std::sin(a));
    x = x < 0 ? 0 : x >= W ? W - 1 : x;
    y = y < 0 ? 0 : y >= H ? H - 1 : y;
    const picture& dot = dot_sprite(i % 8, 1 + i / 90);
    blit_alpha(px, x - dot.width / 2, y - dot.height / 2, -1, -1, dot, 0, 0, 96 + (i * 159) / 720);
  }
}

void render(const source_call& c, StarfieldParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  uint32_t* own = row_slot_buffer(g_slots, c.params, 0);
  if (own && (g_slots.width != c.width || g_slots.height != c.height)) own = nullptr;
  uint32_t* px = own ? own : c.frame;
  if (p.mode == 1)
    render_spiral(c, p, px);
  else
    render_field(c, p, px);
  p.last_render = c.time;
  if (own) std::memcpy(c.frame, own, static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 4);
}

void input(const source_call& c, StarfieldParams& p) {
  const source_input& in = *c.input;
  if (in.kind == kInputKeyDown && in.modifiers == 0) {
    if (in.character == '1') p.mode = 0;
    if (in.character == '2') p.mode = 1;
  } else if (in.kind == kInputMouse) {
    p.cx = in.mouse_x;
    p.cy = in.mouse_y - c.render_height / 2;
  }
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{nullptr, 0, "keys 1 and 2; the pointer moves the radiant"};

void starfield_proc(int msg, source_call& c) {
  StarfieldParams& p = c.params ? *static_cast<StarfieldParams*>(c.params) : g_star;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) c.error = 1;
      break;
    case msg_attach:
      g_star = StarfieldParams();
      // The radiant starts in the middle of the picture.
      g_star.cx = c.render_width / 2;
      g_star.cy = 0;
      g_star.last_render = c.time;
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Copied);
      break;
    case msg_input:
      if (c.input) input(c, p);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_shutdown:
      row_slots_free(g_slots);
      break;
    default:
      break;
  }
  report_block(c, g_star);
}

}  // namespace vx
