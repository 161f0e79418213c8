// A feedback picture: each frame the row's own last picture fades, scrolls, twirls, shifts
// and burns upward.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "core/alloc.h"
#include "core/log.h"
#include "gfx/colour_table.h"
#include "gfx/picture.h"
#include "sources/modules.h"
#include "sources/row_slots.h"
#include "sources/source.h"

namespace vx {

namespace {

struct ShifterParams {
  float pos_x = 0.f, pos_y = 0.f, step_x = 0.f, step_y = 0.f;
  int32_t pulse_x = 0, pulse_y = 0;
  int32_t fade_speed = 127, fade_satur = 0;
  int32_t clear_count = 0;
  uint8_t wrap = 0, hold = 0, twirl = 0, twirl_hold = 0, shift = 0, fire = 0;
};

ShifterParams g_shifter;
row_slots g_slots;

#define OFF(f) offsetof(ShifterParams, f)
const param_key kKeys[] = {
    pk_float("pos_x", OFF(pos_x)),
    pk_float("pos_y", OFF(pos_y)),
    pk_float("step_x", OFF(step_x)),
    pk_float("step_y", OFF(step_y)),
    pk_int("pulse_x", OFF(pulse_x), -10000, 10000),
    pk_int("pulse_y", OFF(pulse_y), -10000, 10000),
    pk_int("fade_speed", OFF(fade_speed), 0, 255),
    pk_int("fade_satur", OFF(fade_satur), 0, 255),
    pk_switch("wrap", OFF(wrap)),
    pk_switch("hold", OFF(hold)),
    pk_int("clear_count", OFF(clear_count), 0, 10000),
    pk_switch("twirl", OFF(twirl)),
    pk_switch("twirl_hold", OFF(twirl_hold)),
    pk_switch("shift", OFF(shift)),
    pk_switch("fire", OFF(fire)),
};
#undef OFF
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// Module-wide maps made at load, read by every row: the source pixel of every pixel
// (twirl) and the backward offset of every pixel (shift). Null when their files are missing.
uint32_t* g_twirl = nullptr;
uint8_t* g_shift = nullptr;
int g_map_w = 0, g_map_h = 0;

int map_byte(const picture& p, size_t i) {
  return p.format == kPicMask ? p.bytes()[i] : static_cast<int>(p.px()[i] & 0xFF);
}

// The twirl maps hold a displacement per pixel, 128 meaning none: x from twirl_x, y from twirl_y.
// They are made for frames of W x H, the render size.
bool load_maps(int W, int H) {
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  g_map_w = W;
  g_map_h = H;
  picture tx, ty, sh;
  const bool have_tx = load_picture("shifter\\twirl_x.tga", tx, W, H) == 0;
  const bool have_ty = load_picture("shifter\\twirl_y.tga", ty, W, H) == 0;
  if (!have_tx) log_error("shifter error load %s", "shifter\\twirl_x.tga");
  if (!have_ty) log_error("shifter error load %s", "shifter\\twirl_y.tga");
  if (have_tx && have_ty && (g_twirl = static_cast<uint32_t*>(engine_alloc(n * 4)))) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(y) * W + x;
        int sx = x + map_byte(tx, i) - 128, sy = y + map_byte(ty, i) - 128;
        sx = sx < 0 ? 0 : sx >= W ? W - 1 : sx;
        sy = sy < 0 ? 0 : sy >= H ? H - 1 : sy;
        g_twirl[i] = static_cast<uint32_t>(sy) * static_cast<uint32_t>(W) + static_cast<uint32_t>(sx);
      }
  }
  free_picture(tx);
  free_picture(ty);
  if (load_picture("shifter\\shift.tga", sh, W, H) == 0) {
    if ((g_shift = static_cast<uint8_t*>(engine_alloc(n))))
      for (size_t i = 0; i < n; ++i) g_shift[i] = static_cast<uint8_t>(map_byte(sh, i));
  } else {
    log_error("shifter error load %s", "shifter\\shift.tga");
  }
  free_picture(sh);
  alloc_failed = false;
  return true;
}

void free_maps() {
  engine_free(g_twirl);
  engine_free(g_shift);
  g_twirl = nullptr;
  g_shift = nullptr;
  g_map_w = g_map_h = 0;
}

// Brings a position into 0 .. n - 1 by whole steps of n - 1, as the scroll wraps.
float wrap_pos(float v, int n) {
  if (!std::isfinite(v) || n <= 1) return 0.f;
  const double span = n - 1;
  double r = std::fmod(static_cast<double>(v), span);
  if (r < 0) r += span;
  return static_cast<float>(r);
}

// The shift position wraps inside a frame of W x H, the render size.
void tick(ShifterParams& p, int units, int W, int H) {
  if (p.hold) {
    p.pos_x += static_cast<float>(p.pulse_x) * p.step_x;
    p.pos_y += static_cast<float>(p.pulse_y) * p.step_y;
    p.pulse_x = p.pulse_y = 0;
  } else {
    p.pos_x += static_cast<float>(units) * p.step_x;
    p.pos_y += static_cast<float>(units) * p.step_y;
  }
  p.pos_x = wrap_pos(p.pos_x, W);
  p.pos_y = wrap_pos(p.pos_y, H);
}

uint8_t level_table(int row, int v) {
  return colour_table ? coltab(row, v) : static_cast<uint8_t>(coltab_rule(static_cast<uint32_t>(row), static_cast<uint32_t>(v)));
}

void render(const source_call& c, ShifterParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  const int W = c.width, H = c.height;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  uint32_t* own = row_slot_previous(g_slots, c);
  if (!own) {
    // No picture of its own to build on: nothing to show.
    clear_frame(c);
    return;
  }
  uint32_t* out = c.frame;

  if (p.clear_count > 0) {
    std::memset(own, 0, n * 4);
    --p.clear_count;
  }
  const int fade = p.fade_speed + p.fade_satur;
  if (fade != 127) {
    uint8_t lut[256];
    const int row = fade < 0 ? 0 : fade > 255 ? 255 : fade;
    for (int v = 0; v < 256; ++v) lut[v] = level_table(row, v);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t v = own[i];
      own[i] = (v & 0xFF000000u) | static_cast<uint32_t>(lut[(v >> 16) & 0xFF]) << 16 |
               static_cast<uint32_t>(lut[(v >> 8) & 0xFF]) << 8 | lut[v & 0xFF];
    }
  }

  // Scroll by the integer position, wrapping at the edges: own -> out.
  p.pos_x = wrap_pos(p.pos_x, W);
  p.pos_y = wrap_pos(p.pos_y, H);
  const int dx = static_cast<int>(p.pos_x) % W, dy = static_cast<int>(p.pos_y) % H;
  for (int y = 0; y < H; ++y) {
    const uint32_t* src = own + static_cast<size_t>((y - dy + H) % H) * W;
    uint32_t* dst = out + static_cast<size_t>(y) * W;
    std::memcpy(dst + dx, src, static_cast<size_t>(W - dx) * 4);
    std::memcpy(dst, src + (W - dx), static_cast<size_t>(dx) * 4);
  }
  uint32_t* cur = out;
  uint32_t* other = own;
  const bool maps = g_map_w == W && g_map_h == H;
  if (p.twirl && g_twirl && maps) {
    for (size_t i = 0; i < n; ++i) other[i] = cur[g_twirl[i]];
    std::swap(cur, other);
  }
  if (p.shift && g_shift && maps) {
    for (size_t i = 0; i < n; ++i) other[i] = cur[i >= g_shift[i] ? i - g_shift[i] : 0];
    std::swap(cur, other);
  }
  if (p.fire) fire_smear(cur, W, H);
  std::memcpy(cur == out ? own : out, cur, n * 4);
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void shifter_proc(int msg, source_call& c) {
  ShifterParams& p = c.params ? *static_cast<ShifterParams*>(c.params) : g_shifter;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load:
      free_maps();
      load_maps(c.render_width, c.render_height);
      if (!row_slots_alloc(g_slots, c, render_frame_pixels(c))) c.error = 1;
      break;
    case msg_attach:
      g_shifter = ShifterParams();
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      c.answer = 1;  // steps count 20 ms units
      break;
    case msg_copy:
    case msg_detach:
      row_slots_message(g_slots, msg, c, SlotCopy::Cleared);
      break;
    case msg_tick:
      tick(p, c.step, c.render_width, c.render_height);
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    case msg_shutdown:
      free_maps();
      row_slots_free(g_slots);
      break;
    default:
      break;
  }
  report_block(c, g_shifter);
}

}  // namespace vx
