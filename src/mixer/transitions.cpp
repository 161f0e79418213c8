/*
 * Draws the mixer's stage transitions: each t_ handler receives a message (run, input, reset or
 * deselect) with a transmission_call, and on a run message mixes input A and input B into the
 * stage target reached through stage_ctx. inputs() handles the fader ends by fetching one input
 * only, so most handlers mix only for faders 1 to 254. Per-pixel work goes through slice_pixels or
 * slice_rows in bands, and the shift and offset handlers build the frame in the scratch buffer,
 * then swap the target and scratch pointers. State that lasts across frames is the per-stage flash
 * toggle and the colour-key set, which transitions_init allocates and transitions_shutdown frees;
 * transmission_table ties each handler to a name and hotkey for the two lookups.
 */
#include "mixer/transitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/alloc.h"
#include "core/random.h"
#include "core/slices.h"
#include "data/fields.h"
#include "gfx/blend.h"

namespace vx {

// The context each handler reads: frame size, input getters, target and scratch pointers, outline
// settings, key level, rotation, mouse position and map source.
stage_context stage_ctx;

namespace {

// One byte for each colour once each of the low three bytes is cut to its top 6 bits: 64 * 64 * 64
// = 2^18 entries, indexed by key_index.
constexpr int kKeySetSize = 1 << 18;

// t_flash uses index 2 for stage 2 and index 1 for any other stage; index 0 is only cleared.
uint8_t flash_toggle[3] = {};  // by stage number 1, 2
// Colour-key state: 'X' turns picking on, and a mouse input while picking stores its position as
// pending until the next run samples B there.
uint8_t* colorkey_set = nullptr;
bool colorkey_pick = false;
bool colorkey_pick_pending = false;
int colorkey_pick_x = 0, colorkey_pick_y = 0;

// The product is taken in size_t so large frames cannot overflow int.
size_t pixels() { return static_cast<size_t>(stage_ctx.width) * static_cast<size_t>(stage_ctx.height); }

// Runs a per-pixel kernel over the frame in bands: kernel(a + i, b + i, count) for each band.
// The kernels read only their own pixels, so every band count gives the same frame.
template <class K>
void banded(uint32_t* a, const uint32_t* b, K&& kernel) {
  // The band start i0 is passed on so kernels can index side arrays such as the map at the same
  // offset.
  slice_pixels(pixels(), [&](size_t i0, size_t i1) { kernel(a + i0, b + i0, i0, i1 - i0); });
}
// engine_rand modulo 256, compared against the fader to decide per frame or per band whether B
// shows.
int r8() { return engine_rand() % 256; }

void set_param(transmission_call& c, const char* text) {
  // snprintf truncates to the param buffer and always ends it with a terminator.
  std::snprintf(c.param, sizeof c.param, "%s", text);
}

// Only input messages of kind 2 carry a key character here.
bool key_pressed(int message, const transmission_call& c) {
  return message == kTransInput && c.input && c.input->kind == 2;
}

// The shortcuts: 0 shows A, 255 shows B (in the target). Returns true when both inputs are
// needed; then a is the target holding A and b a frame holding B.
bool inputs(const transmission_call& c, uint32_t*& a, const uint32_t*& b) {
  if (c.fader <= 0) {
    stage_ctx.get_a();
    return false;
  }
  if (c.fader >= 255) {
    stage_ctx.get_b();
    return false;
  }
  a = stage_ctx.get_a();
  b = stage_ctx.get_b();
  return true;
}

// Copies rows [y0, y1) at 4 bytes a pixel; an empty or reversed range copies nothing.
void copy_rows(uint32_t* dst, const uint32_t* src, int y0, int y1) {
  if (y1 <= y0) return;
  size_t w = static_cast<size_t>(stage_ctx.width);
  std::memcpy(dst + static_cast<size_t>(y0) * w, src + static_cast<size_t>(y0) * w,
              static_cast<size_t>(y1 - y0) * w * 4);
}

// Copies columns [x0, x1) of every row; an empty or reversed range copies nothing.
void copy_cols(uint32_t* dst, const uint32_t* src, int x0, int x1) {
  if (x1 <= x0) return;
  size_t w = static_cast<size_t>(stage_ctx.width);
  for (int y = 0; y < stage_ctx.height; ++y)
    std::memcpy(dst + y * w + x0, src + y * w + x0, static_cast<size_t>(x1 - x0) * 4);
}

// Outline lines stay inside the frame.
void hline(uint32_t* dst, int y) {
  if (y < 0 || y >= stage_ctx.height) return;
  std::fill_n(dst + static_cast<size_t>(y) * stage_ctx.width, stage_ctx.width, stage_ctx.outline_colour);
}

// The row range is inclusive and clamped to the frame, so callers may pass rows one outside the
// box.
void vline(uint32_t* dst, int x, int y0, int y1) {
  if (x < 0 || x >= stage_ctx.width) return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, stage_ctx.height - 1);
  for (int y = y0; y <= y1; ++y) dst[static_cast<size_t>(y) * stage_ctx.width + x] = stage_ctx.outline_colour;
}

// When B already is the target the copy is skipped, avoiding a memcpy onto itself.
void copy_b_into(uint32_t* target, const uint32_t* b) {
  if (b != target) std::memcpy(target, b, pixels() * 4);
}

// Random start in [0, range); a range that would be empty gives 0.
int rand_below(int range) { return range > 0 ? engine_rand() % range : 0; }

// Marks the inner pixels (outer ring excluded) that have a 4-neighbour for which pass() holds.
template <class Pass, class Mark>
void outline_pass(Pass pass, Mark mark) {
  // The outer ring is skipped so that i - 1, i + 1, i - w and i + w always stay inside the frame.
  const int w = stage_ctx.width, h = stage_ctx.height;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      if (pass(i - 1) || pass(i + 1) || pass(i - w) || pass(i + w)) mark(i);
    }
}

// A source-3 map callback takes priority over the fixed map; render_now is passed through (t_map
// asks false, map_alfa true).
const uint8_t* stage_map(bool render_now) {
  if (stage_ctx.map_from_source3) return stage_ctx.map_from_source3(render_now);
  return stage_ctx.map;
}

enum class KeyMode { luma, rgb, none };
// Empty text, "luma", or "lumacut" when accepted, choose luma; "rgb" chooses rgb; anything else is
// none. Only lumacut accepts "lumacut", lumacutinv does not.
KeyMode key_mode(const char* p, bool accept_lumacut) {
  if (!p[0] || !std::strcmp(p, "luma") || (accept_lumacut && !std::strcmp(p, "lumacut"))) return KeyMode::luma;
  if (!std::strcmp(p, "rgb")) return KeyMode::rgb;
  return KeyMode::none;
}

// ------------------------------------------------------------------ handlers

void t_cross(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (inputs(c, a, b)) banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_cross(x, y, n, c.fader); });
}

void t_strobo(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  // B shows for a whole frame with odds (fader + 1) / 256: at fader 128, 129 of the 256 values of
  // r8 are at most 128.
  if (c.fader >= r8()) copy_b_into(a, b);
}

void t_stripe(int m, transmission_call& c) {
  if (key_pressed(m, c)) {
    // Z to M set the stripe height from 1 to 48 rows.
    static const struct { char k; const char* v; } keys[] = {{'Z', "1"},  {'X', "2"},  {'C', "4"}, {'V', "8"},
                                                             {'B', "16"}, {'N', "32"}, {'M', "48"}};
    for (auto& k : keys)
      if (c.input->character == k.k) set_param(c, k.v);
    // L grows the height by one row, capped at height - 1; "48" becomes "49", and an unreadable or
    // zero value counts as 1, giving "2".
    if (c.input->character == 'L') {
      int h = std::max(1, parse_int(c.param));
      int next = h + 1 >= stage_ctx.height ? stage_ctx.height - 1 : h + 1;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d", next);
      set_param(c, buf);
    }
    return;
  }
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int hgt = stage_ctx.height;
  int h = std::clamp(parse_int(c.param), 1, std::max(1, hgt));
  bool prev_copied = false;
  // Each band of h rows shows B by its own draw.
  for (int y = 0; y < hgt; y += h) {
    bool copy = r8() <= c.fader;
    if (copy) {
      copy_rows(a, b, y, std::min(y + h, hgt));
      // Lines go above and below a copied band only when the band before was not copied; a
      // following copied band overwrites the line at y + h, so adjacent copied bands merge without
      // a line.
      if (stage_ctx.outline && h > 1 && !prev_copied) {
        hline(a, y - 1);
        hline(a, y + h);
      }
    }
    prev_copied = copy;
  }
}

void t_fatstripe(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  // 60 bands over the whole height (8 rows each at 480), so every row can wipe at any size.
  const int64_t h = stage_ctx.height;
  // Band edges come from band * h / 60 in 64-bit, so any remainder rows are spread over the bands
  // and the last band ends exactly at h.
  for (int band = 0; band < 60; ++band)
    if (r8() <= c.fader) copy_rows(a, b, static_cast<int>(band * h / 60), static_cast<int>((band + 1) * h / 60));
}

void t_shift1(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a = stage_ctx.get_a();
  const uint32_t* b = stage_ctx.get_b_apart();
  const int h = stage_ctx.height;
  const size_t w = static_cast<size_t>(stage_ctx.width);
  uint32_t* out = *stage_ctx.scratch;
  const uint32_t *top, *bottom;
  int s;
  // Below 128 the shift s = fader * h / 127 rows: at h = 480 and fader 64, s = 241, so rows 241 to
  // 479 of A fill the top and the first 241 rows of B follow below.
  if (c.fader < 128) {
    s = c.fader * h / 127;
    top = a;
    bottom = b;
  } else {
    // From 128 up the roles swap and s shrinks toward 0, so fader 255 gives B whole.
    s = (255 - c.fader) * h / 127;
    top = b;
    bottom = a;
  }
  s = std::clamp(s, 0, h);
  std::memcpy(out, top + s * w, (h - s) * w * 4);
  std::memcpy(out + (h - s) * w, bottom, s * w * 4);
  // The frame was built in scratch; swapping the pointers makes it the target and the old target
  // the scratch for later use.
  std::swap(*stage_ctx.target, *stage_ctx.scratch);
}

void t_shift2(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a = stage_ctx.get_a();
  const uint32_t* b = stage_ctx.get_b_apart();
  const int h = stage_ctx.height;
  const size_t w = static_cast<size_t>(stage_ctx.width);
  uint32_t* out = *stage_ctx.scratch;
  // The top s rows show the bottom s rows of B, and A follows pushed down: at h = 480 and fader
  // 128, s = 240.
  int s = std::clamp(c.fader * h / 255, 0, h);
  std::memcpy(out, b + (h - s) * w, s * w * 4);
  std::memcpy(out + s * w, a, (h - s) * w * 4);
  std::swap(*stage_ctx.target, *stage_ctx.scratch);
}

void t_map(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const uint8_t* map = stage_map(false);
  if (!map) return;
  // A neighbour passes when (rot + 255 - map) mod 256 is at most the fader; with rot 0 and fader
  // 100, map values 155 to 255 pass.
  const uint32_t base = static_cast<uint32_t>(stage_ctx.rot + 255), f = static_cast<uint32_t>(c.fader);
  if (stage_ctx.outline) {
    const uint32_t col = stage_ctx.outline_colour;
    outline_pass([&](size_t i) { return ((base - map[i]) & 0xFF) <= f; }, [&](size_t i) { a[i] = col; });
  }
  banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t i, size_t n) { map_wipe(x, y, map + i, n, c.fader, stage_ctx.rot); });
}

void luma_keys(int m, transmission_call& c, bool shade) {
  if (key_pressed(m, c)) {
    // Keys A to L set the key level in steps of 16, capped at 127: A gives 0, L gives 128 capped
    // to 127. The character check keeps strchr from matching the string's terminator.
    static const char levels[] = "ASDFGHJKL";
    const char* p = std::strchr(levels, c.input->character);
    if (c.input->character && p && stage_ctx.key_level_setting)
      *stage_ctx.key_level_setting = std::min(127, static_cast<int>(p - levels) * 16);
    if (c.input->character == 'X') set_param(c, "rgb");
    if (c.input->character == 'Z') set_param(c, "luma");
    return;
  }
  // A reset returns the parameter to luma mode.
  if (m == kTransReset) {
    set_param(c, "luma");
    return;
  }
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  // The 0 and 255 shortcuts come first; in between, an unknown parameter runs neither rule.
  const KeyMode mode = key_mode(c.param, false);
  if (mode == KeyMode::none && c.fader > 0 && c.fader < 255) {
    stage_ctx.get_a();
    return;
  }
  if (!inputs(c, a, b)) return;
  // The key level is clamped to 0..127 before it reaches the kernels.
  const int kl = std::clamp(stage_ctx.key_level, 0, 127);
  const int f = c.fader;
  banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) {
    if (mode == KeyMode::luma)
      shade ? lumashade_luma(x, y, n, f, kl) : lumakey_luma(x, y, n, f, kl);
    else
      shade ? lumashade_rgb(x, y, n, f, kl) : lumakey_rgb(x, y, n, f, kl);
  });
}

void t_lumakey(int m, transmission_call& c) { luma_keys(m, c, false); }
void t_lumashade(int m, transmission_call& c) { luma_keys(m, c, true); }

void t_1hstripe(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int h = stage_ctx.height;
  // The stripe is s = (h - 1) * fader / 255 rows at a random top: at h = 480 and fader 128, s =
  // 240 and y falls in [0, 239).
  int s = (h - 1) * c.fader / 255;
  int y = rand_below(h - s - 1);
  copy_rows(a, b, y, std::min(y + s, h));
  if (stage_ctx.outline) {
    hline(a, y - 1);
    hline(a, y + s);
  }
}

void t_1vstripe(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int w = stage_ctx.width;
  // The same as 1hstripe across columns: at w = 640 and fader 128, s = 320 columns.
  int s = (w - 1) * c.fader / 255;
  int x = rand_below(w - s - 1);
  copy_cols(a, b, x, std::min(x + s, w));
  if (stage_ctx.outline) {
    vline(a, x - 1, 0, stage_ctx.height - 1);
    vline(a, x + s, 0, stage_ctx.height - 1);
  }
}

void map_alfa(transmission_call& c, bool triangle) {
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const uint8_t* map = stage_map(true);
  if (!map) return;
  uint8_t wt[256];
  const int f = c.fader;
  for (int v = 0; v < 256; ++v) {
    // d is the map value's distance from rot; the triangle form 2 * min(d, 255 - d) peaks at 254
    // when d is 128 and falls to 0 at both ends.
    int d = (v - stage_ctx.rot) & 0xFF;
    int lv = triangle ? 2 * std::min(d, 255 - d) : d;
    // The fader slides a weight ramp across map levels: at fader 64 the weight is lv - 127, so
    // levels up to 127 keep A fully; at fader 192 it is lv + 128 capped at 255.
    int w = f < 128 ? std::max(0, lv + 2 * f - 255) : std::min(255, lv + 2 * f - 256);
    wt[v] = static_cast<uint8_t>(w);
  }
  banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t i, size_t n) { map_blend(x, y, map + i, n, wt); });
}

void t_mapalfa(int m, transmission_call& c) {
  if (m == kTransRun) map_alfa(c, false);
}
void t_mapalfarot(int m, transmission_call& c) {
  if (m == kTransRun) map_alfa(c, true);
}

void t_movebox(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int w = stage_ctx.width, h = stage_ctx.height;
  // The box is centred on the clamped mouse with half-sizes (w - 1) * fader / 255 and (h - 1) *
  // fader / 255, then clipped: at w = 640 and fader 128, hx = 320.
  int mx = std::clamp(stage_ctx.mouse_x, 0, w - 1), my = std::clamp(stage_ctx.mouse_y, 0, h - 1);
  int hx = (w - 1) * c.fader / 255, hy = (h - 1) * c.fader / 255;
  int x0 = std::max(0, mx - hx), x1 = std::min(w - 1, mx + hx);
  int y0 = std::max(0, my - hy), y1 = std::min(h - 1, my + hy);
  for (int y = y0; y <= y1; ++y) {
    size_t o = static_cast<size_t>(y) * w + x0;
    std::memcpy(a + o, b + o, static_cast<size_t>(x1 - x0 + 1) * 4);
  }
  // The outline lies one pixel outside the box, and each side is drawn only where it falls inside
  // the frame.
  if (stage_ctx.outline) {
    if (y0 - 1 >= 0)
      for (int x = std::max(0, x0 - 1); x <= std::min(w - 1, x1 + 1); ++x) a[(y0 - 1) * w + x] = stage_ctx.outline_colour;
    if (y1 + 1 < h)
      for (int x = std::max(0, x0 - 1); x <= std::min(w - 1, x1 + 1); ++x) a[(y1 + 1) * w + x] = stage_ctx.outline_colour;
    vline(a, x0 - 1, y0 - 1, y1 + 1);
    vline(a, x1 + 1, y0 - 1, y1 + 1);
  }
}

void t_hstripes(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int h = stage_ctx.height;
  // budget is the number of rows to spend; each stripe takes a random 1..budget of them, so the
  // stripe lengths sum to the starting budget, stripes may overlap, and the loop ends since each
  // takes at least one.
  int budget = (h - 1) * c.fader / 255;
  while (budget > 0) {
    int l = engine_rand() % budget + 1;
    int y = rand_below(h - l - 1);
    copy_rows(a, b, y, std::min(y + l, h));
    if (stage_ctx.outline) {
      hline(a, y - 1);
      hline(a, y + l);
    }
    budget -= l;
  }
}

void t_vstripes(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int w = stage_ctx.width;
  // The column budget works as in hstripes: stripe widths sum to (w - 1) * fader / 255.
  int budget = (w - 1) * c.fader / 255;
  while (budget > 0) {
    int l = engine_rand() % budget + 1;
    int x = rand_below(w - l - 2);
    copy_cols(a, b, x, std::min(x + l, w));
    if (stage_ctx.outline) {
      vline(a, x - 1, 0, stage_ctx.height - 1);
      vline(a, x + l, 0, stage_ctx.height - 1);
    }
    budget -= l;
  }
}

void t_flash(int m, transmission_call& c) {
  if (m != kTransRun) return;
  // In the middle range the toggle flips each run, so B shows every other frame. Fader 255 sets it
  // to 1 and fader 0 to 0 before the shortcut returns, so the first middle frame after 255 shows B
  // and after 0 shows A.
  uint8_t& toggle = flash_toggle[c.stage == 2 ? 2 : 1];
  if (c.fader >= 255) toggle = 1;
  if (c.fader <= 0) toggle = 0;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  if (toggle) copy_b_into(a, b);
  toggle ^= 1;
}

void luma_cut(int m, transmission_call& c, bool inverse) {
  if (key_pressed(m, c)) {
    if (c.input->character == 'Z') set_param(c, "luma");
    if (c.input->character == 'X') set_param(c, "rgb");
    return;
  }
  if (m == kTransReset) {
    set_param(c, "luma");
    return;
  }
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  // The 0 and 255 shortcuts come first; in between, an unknown parameter runs neither rule.
  const KeyMode mode = key_mode(c.param, !inverse);
  if (mode == KeyMode::none && c.fader > 0 && c.fader < 255) {
    stage_ctx.get_a();
    return;
  }
  if (!inputs(c, a, b)) return;
  const int f = c.fader;
  if (stage_ctx.outline) {
    const uint32_t col = stage_ctx.outline_colour;
    if (mode == KeyMode::luma) {
      // Luma compares the sum of the low three bytes (0..765) with a threshold: lumacut passes
      // sums above 765 - 3 * fader (above 510 at fader 85), the inverse passes sums below 3 *
      // fader.
      const int t = inverse ? 3 * f : 765 - 3 * f;
      auto pass = [&](size_t i) {
        uint32_t p = b[i];
        int s = static_cast<int>((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF));
        return inverse ? s < t : s > t;
      };
      outline_pass(pass, [&](size_t i) { a[i] = col; });
    } else {
      // In rgb mode each of the low three bytes is tested on its own, and the outline replaces
      // only that byte with the outline colour's, so a pixel can take the colour in some channels
      // only.
      const int t = inverse ? f : 255 - f;
      for (int sh = 0; sh < 24; sh += 8) {
        auto pass = [&](size_t i) {
          int v = static_cast<int>((b[i] >> sh) & 0xFF);
          return inverse ? v < t : v > t;
        };
        uint32_t mask = 0xFFu << sh;
        outline_pass(pass, [&](size_t i) { a[i] = (a[i] & ~mask) | (col & mask); });
      }
    }
  }
  banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) {
    if (mode == KeyMode::luma)
      lumacut_luma(x, y, n, f, inverse);
    else
      lumacut_rgb(x, y, n, f, inverse);
  });
}

void t_lumacut(int m, transmission_call& c) { luma_cut(m, c, false); }
void t_lumacutinv(int m, transmission_call& c) { luma_cut(m, c, true); }

void t_add(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (inputs(c, a, b)) banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_add(x, y, n, c.fader, 127); });
}

void t_addsatur(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (inputs(c, a, b)) banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_add(x, y, n, c.fader, 128); });
}

void t_dif(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (inputs(c, a, b)) banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_dif(x, y, n, c.fader); });
}

void t_offset(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (!inputs(c, a, b)) return;
  const int w = stage_ctx.width, h = stage_ctx.height, f = c.fader;
  // k rises from 0 at the fader ends to 127 near the middle.
  const uint32_t k = static_cast<uint32_t>(f < 128 ? f : 255 - f);
  uint32_t* out = *stage_ctx.scratch;
  // Each band writes its own rows of the scratch frame and reads A and B, which stay unchanged.
  slice_rows(h, w, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        uint32_t p = b[row + x];
        // Displacement comes from pairs of B's bytes scaled by k: at most (510 * 127) >> 9 = 126
        // pixels right or down, and the source is clamped to the last column and row.
        int dx = static_cast<int>((((p & 0xFF) + ((p >> 8) & 0xFF)) * k) >> 9);
        int dy = static_cast<int>(((((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) * k) >> 9);
        int sx = std::min(x + dx, w - 1), sy = std::min(y + dy, h - 1);
        out[row + x] = a[static_cast<size_t>(sy) * w + sx];
      }
    }
    // From fader 128 up, B is added onto the displaced frame with weight 2 * fader - 256 (0 at
    // 128, 254 at 255).
    if (f >= 128) {
      const size_t i0 = static_cast<size_t>(y0) * w, cnt = static_cast<size_t>(y1 - y0) * w;
      blend_add(out + i0, b + i0, cnt, 2 * f - 256, 128);
    }
  });
  std::swap(*stage_ctx.target, *stage_ctx.scratch);
}

// Keeps the top 6 bits of each of the low three bytes in 18 bits: 0x00FF8040 gives 16 + 32 * 64 +
// 63 * 4096 = 260112. Byte values that differ only in their low 2 bits share an entry.
inline uint32_t key_index(uint32_t p) {
  return ((p & 0xFF) >> 2) | (((p >> 8) & 0xFF) >> 2) << 6 | (((p >> 16) & 0xFF) >> 2) << 12;
}

void t_colorkey(int m, transmission_call& c) {
  // Leaving the transition ends picking; a pending pick is still sampled on the next run.
  if (m == kTransDeselect) {
    colorkey_pick = false;
    return;
  }
  if (m == kTransInput) {
    if (!c.input) return;
    if (c.input->kind == 2) {
      // C clears every keyed colour, X starts picking and Z stops it.
      if (c.input->character == 'C' && colorkey_set) std::memset(colorkey_set, 0, kKeySetSize);
      if (c.input->character == 'X') colorkey_pick = true;
      if (c.input->character == 'Z') colorkey_pick = false;
    } else if (c.input->kind == 3 && colorkey_pick) {
      colorkey_pick_pending = true;
      colorkey_pick_x = c.input->mouse_x;
      colorkey_pick_y = c.input->mouse_y;
    }
    return;
  }
  if (m != kTransRun) return;
  // Both inputs are fetched before the null check, so without a key set the target still holds A.
  uint32_t* a = stage_ctx.get_a();
  const uint32_t* b = stage_ctx.get_b_apart();
  if (!colorkey_set) return;
  const int w = stage_ctx.width, h = stage_ctx.height;
  if (colorkey_pick_pending) {
    colorkey_pick_pending = false;
    int x = std::clamp(colorkey_pick_x, 0, w - 1), y = std::clamp(colorkey_pick_y, 0, h - 1);
    colorkey_set[key_index(b[static_cast<size_t>(y) * w + x])] = 1;
  }
  const uint8_t* keyed = colorkey_set;
  banded(a, b, [keyed](uint32_t* x, const uint32_t* y, size_t, size_t n) {
    // Where B's colour is keyed, A stays; everywhere else B shows.
    for (size_t i = 0; i < n; ++i) x[i] = keyed[key_index(y[i])] ? x[i] : y[i];
  });
  if (stage_ctx.outline) {
    const uint32_t col = stage_ctx.outline_colour;
    // The edge falls on the pixels that show B next to a keyed one.
    outline_pass([&](size_t i) { return colorkey_set[key_index(b[i])] != 0; },
                 [&](size_t i) {
                   if (!colorkey_set[key_index(b[i])]) a[i] = col;
                 });
  }
}

void t_colorize(int m, transmission_call& c) {
  if (m != kTransRun) return;
  uint32_t* a;
  const uint32_t* b;
  if (inputs(c, a, b)) banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_colorize(x, y, n, c.fader); });
}

void t_alfa(int m, transmission_call& c) {
  if (m != kTransRun) return;
  // Only the 0 end has a shortcut; at 255 blend_alfa still runs with both inputs.
  if (c.fader <= 0) {
    stage_ctx.get_a();
    return;
  }
  uint32_t* a = stage_ctx.get_a();
  const uint32_t* b = stage_ctx.get_b_apart();
  banded(a, b, [&](uint32_t* x, const uint32_t* y, size_t, size_t n) { blend_alfa(x, y, n, c.fader); });
}

}  // namespace

// Each entry: handler, name for find_transmission, hotkey for find_transmission_by_hotkey, and a
// label.
const transmission transmission_table[kTransmissionCount] = {
    {t_cross, "cross", '1', "CROSS     "},
    {t_strobo, "strobo", '2', "STROBO    "},
    {t_stripe, "stripe", '3', "STRIPE    "},
    {t_fatstripe, "fatstripe", '4', "FSTRIPE   "},
    {t_shift1, "shift1", '5', "SHIFT~1~    "},
    {t_shift2, "shift2", '6', "SHIFT~2~    "},
    {t_map, "map", '7', "MAP       "},
    {t_lumakey, "lumakey", '8', "LUMAKEY   "},
    {t_lumashade, "lumashade", '9', "LUMASHADE "},
    {t_1hstripe, "1hstripe", 'Q', "~1~HSTRIPE  "},
    {t_1vstripe, "1vstripe", 'W', "~1~VSTRIPE  "},
    {t_mapalfa, "mapalfa", 'E', "MAPALFA   "},
    {t_mapalfarot, "mapalfarot", 'R', "MAPALFAROT"},
    {t_movebox, "movebox", 'T', "MOVEBOX   "},
    {t_hstripes, "hstripes", 'Y', "HSTRIPES  "},
    {t_vstripes, "vstripes", 'U', "VSTRIPES  "},
    {t_flash, "flash", 'S', "FLASH     "},
    {t_lumacut, "lumacut", 'G', "LUMACUT   "},
    {t_lumacutinv, "lumacutinv", 'H', "LUMACUTINV"},
    {t_add, "add", 'I', "ADD       "},
    {t_addsatur, "addsatur", 'O', "ADDSATUR  "},
    {t_dif, "dif", 'P', "DIF       "},
    {t_offset, "offset", 'F', "OFFSET    "},
    {t_colorkey, "colorkey", 'K', "COLORKEY  "},
    {t_colorize, "colorize", 'L', "COLORIZE  "},
    {t_alfa, "alfa", 'A', "ALFA      "},
};

const transmission* find_transmission(const char* name) {
  // A null name finds nothing; otherwise the match is exact and case-sensitive.
  if (!name) return nullptr;
  for (const auto& t : transmission_table)
    if (!std::strcmp(t.name, name)) return &t;
  return nullptr;
}

const transmission* find_transmission_by_hotkey(char key) {
  // The first entry with the hotkey wins.
  for (const auto& t : transmission_table)
    if (t.hotkey == key) return &t;
  return nullptr;
}

// Clears the flash toggles, so the next middle-range flash frame starts with A.
void transitions_reset_state() { flash_toggle[0] = flash_toggle[1] = flash_toggle[2] = 0; }

// A repeated call clears the existing set instead of allocating again; false means the allocation
// failed and colour keying stays off.
bool transitions_init() {
  if (!colorkey_set) colorkey_set = static_cast<uint8_t*>(engine_alloc(kKeySetSize));
  else std::memset(colorkey_set, 0, kKeySetSize);
  colorkey_pick = false;
  colorkey_pick_pending = false;
  transitions_reset_state();
  return colorkey_set != nullptr;
}

void transitions_shutdown() {
  // The pointer is nulled so t_colorkey skips keying and a later init allocates afresh.
  engine_free(colorkey_set);
  colorkey_set = nullptr;
}

}  // namespace vx
