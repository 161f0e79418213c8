// Mix effects: a stored frame (feedback, merge, gradient, overlay) combined with the picture
// by one of the crossfade rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gfx/blend.h"
#include "gfx/blit.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// Fader numbers stored in the settings are compared against these values; kAlfa is handled only by
// the overlay.
enum Rule { kCross, kLumakey, kLumashade, kColorize, kAdd, kAddsatur, kDif, kOffset, kLumacut, kLumacutinv, kAlfa };

// OFFSET: a displaced by b's colour at k (0..127), into out.
void offset_rule(const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, int k) {
  const uint32_t kk = static_cast<uint32_t>(k);
  for (int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = b[row + x];
      // Each shift is (sum of two colour bytes) * k >> 9, so it only goes right or down: k 127
      // with both bytes 255 gives 510 * 127 >> 9 = 126 pixels, clamped to the last column or row.
      const int dx = static_cast<int>((((p & 0xFF) + ((p >> 8) & 0xFF)) * kk) >> 9);
      const int dy = static_cast<int>(((((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) * kk) >> 9);
      out[row + x] = a[static_cast<size_t>(std::min(y + dy, h - 1)) * w + std::min(x + dx, w - 1)];
    }
  }
}

// Target a := rule(a, b) at fader f; scratch is a free frame that aliases neither.
void apply_rule(pfx_ctx& c, uint32_t* a, const uint32_t* b, int rule, int f, uint32_t* scratch) {
  const size_t n = c.n;
  // OFFSET below 127 scales the displacement by f; from 127 up the displacement shrinks by 255 - f
  // while a cross fade toward b grows: f = 200 gives displacement 55 and blend 144. The result is
  // built in scratch, since offset_rule reads a while writing.
  if (rule == kOffset) {
    if (f < 127) {
      if (f <= 0) return;
      offset_rule(a, b, scratch, c.w, c.h, f);
    } else {
      offset_rule(a, b, scratch, c.w, c.h, 255 - f);
      const int g = 2 * f - 256;
      if (g >= 255) std::memcpy(scratch, b, n * 4);
      else if (g > 0) blend_cross(scratch, b, n, g);
    }
    std::memcpy(a, scratch, n * 4);
    return;
  }
  // For the other rules a fader of 0 leaves a, and 255 or more copies b, except for LUMASHADE,
  // which receives the fader capped at 255.
  if (f <= 0) return;
  if (f >= 255 && rule != kLumashade) {
    std::memcpy(a, b, n * 4);
    return;
  }
  switch (rule) {
    case kCross: blend_cross(a, b, n, f); break;
    case kLumakey: lumakey_luma(a, b, n, f, 0); break;
    case kLumashade: lumashade_luma(a, b, n, std::min(f, 255), 0); break;
    case kColorize: blend_colorize(a, b, n, f); break;
    case kAdd: blend_add(a, b, n, f, 127); break;
    case kAddsatur: blend_add(a, b, n, f, 128); break;
    case kDif: blend_dif(a, b, n, f); break;
    case kLumacut: lumacut_luma(a, b, n, f, false); break;
    case kLumacutinv: lumacut_luma(a, b, n, 255 - f, false); break;
    default: break;
  }
}

// S (the local scratch) holds the frame to mix; mixes it with P as the feedback rules do.
void mix_local_scratch(pfx_ctx& c, int rule, int v, bool down) {
  // Upward, S is mixed into P in place. Downward, P is mixed into S with an inverted fader (v 64
  // becomes 191; LUMASHADE keeps v) and the exchange leaves the result in P.
  if (v == 0) return;
  if (!down) {
    apply_rule(c, c.p, c.s, rule, v, c.s2);
    return;
  }
  apply_rule(c, c.s, c.p, rule, rule == kLumashade ? v : 255 - v, c.s2);
  c.exchange();
}

}  // namespace

void pfx_mix_stored(pfx_ctx& c, uint32_t*& stored, int rule, int v, bool down) {
  // Same as mix_local_scratch with a stored frame; stored is a reference, so exchange_with may
  // change which buffer it names.
  if (v == 0 || !stored) return;
  if (!down) {
    apply_rule(c, c.p, stored, rule, v, c.s2);
    return;
  }
  apply_rule(c, stored, c.p, rule, rule == kLumashade ? v : 255 - v, c.s2);
  c.exchange_with(stored);
}

void build_gradient(uint32_t* out, int interval, int pos, int type, uint32_t lo, uint32_t hi, bool inv,
                    int (*rnd)(void*), void* rnd_ctx) {
  const int n = std::max(1, interval);  // an interval of 0 would divide by zero
  if (inv) std::swap(lo, hi);
  int p = pos;
  for (int i = 0; i < 256; ++i) {
    // p runs 1..n and wraps, so n = 4 from pos 0 gives 1, 2, 3, 4, 1...; type 1 is a triangle (p =
    // 1 gives 2, p = 2 gives 4), 2 a sine around n / 2, 3 a square, 4 random, otherwise a ramp.
    p = (p % n) + 1;
    int k;
    switch (type) {
      case 1: k = p < n / 2 ? 2 * p : std::max(0, n - 2 * (p - n / 2)); break;
      case 2: k = static_cast<int>(std::lround((n / 2) * std::sin(6.283185307179586 * p / n))) + n / 2; break;
      case 3: k = p >= n / 2 ? n : 0; break;
      case 4: k = rnd ? rnd(rnd_ctx) % n : 0; break;
      default: k = p; break;
    }
    uint32_t colour = 0;
    for (int sh = 0; sh < 24; sh += 8) {
      const int l = static_cast<int>((lo >> sh) & 0xFF), h = static_cast<int>((hi >> sh) & 0xFF);
      // Each colour byte is interpolated from lo to hi by k / n and clamped to 0..255.
      int v = l + (h - l) * k / n;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      colour |= static_cast<uint32_t>(v) << sh;
    }
    out[i] = colour;
  }
}

void fx_apply_grad_map(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // Nothing changes without fader maps or when the chosen map is not a grey mask; the index used
  // is recorded in the row state.
  if (fader_map_count <= 0) return;
  const int idx = std::clamp(s.grad_map_pic, 0, fader_map_count - 1);
  c.rec->st.grad_map_cache = idx;
  const picture& map = fader_maps[idx].map;
  if (!map.pixels || map.format != kPicMask) return;
  uint32_t grad[256];
  const int interval = gen_value(c, std::max(1, s.grad_interval), s.grad_interval_gen, 1, 256);
  const int pos = gen_value(c, s.grad_interval_pos, s.grad_interval_pos_gen, 0, 255);
  build_gradient(
      grad, interval, pos, s.grad_interval_type, static_cast<uint32_t>(s.grad_low_color),
      static_cast<uint32_t>(s.grad_high_color), s.grad_map_inv != 0,
      [](void* ctx) { return static_cast<pfx_ctx*>(ctx)->rand(); }, &c);
  const uint8_t* m = map.bytes();
  // Frame pixels past the end of a smaller map take the first gradient colour.
  const size_t avail = std::min(c.n, static_cast<size_t>(map.width) * static_cast<size_t>(map.height));
  for (size_t i = 0; i < avail; ++i) c.s[i] = grad[m[i]];
  for (size_t i = avail; i < c.n; ++i) c.s[i] = grad[0];
  const int v = gen_value(c, s.grad_map_level, s.grad_map_level_gen, 0, 255);
  mix_local_scratch(c, s.grad_map_fader, v, s.grad_map_level_dir != 0);
}

void fx_apply_overlay(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int count = pfx_picture_count();
  if (count <= 0) return;
  int f = 0;
  // The generator runs the animation round its frames: the offset wraps into 0..len + 1.
  if (s.overlay_pic_len != 0 && s.overlay_pic_len_gen != 0)
    f = gen_value(c, 0, s.overlay_pic_len_gen, 0, s.overlay_pic_len + 1, true);
  // The animation run stays inside the list.
  const int idx = std::clamp(s.overlay_pic + f, 0, count - 1);
  c.rec->st.overlay_cache = idx;
  const picture* pic = registry_picture(idx);
  if (!pic || !pic->pixels) return;
  // The picture is centred, offset by the settings, then the position generator may move it.
  int x = (c.w - pic->width) / 2 + s.overlay_pos_x, y = (c.h - pic->height) / 2 + s.overlay_pos_y;
  gen_pair(c, s.overlay_pos_gen, x, y, -9999, 9999);
  const int v = gen_value(c, s.overlay_level, s.overlay_level_gen, 0, 255);
  if (v == 0) return;
  const bool grey = pic->format == kPicMask;
  // ALFA blits straight into P at level v; every other rule blits onto a black S and mixes that
  // in.
  if (s.overlay_fader == kAlfa) {
    if (grey) blit_grey_cross(c.p, x, y, -1, -1, *pic, 0, 0, v);
    else blit_alpha(c.p, x, y, -1, -1, *pic, 0, 0, v);
    return;
  }
  std::memset(c.s, 0, c.n * 4);
  if (grey) blit_grey(c.s, x, y, -1, -1, *pic);
  else blit_copy(c.s, x, y, -1, -1, *pic);
  mix_local_scratch(c, s.overlay_fader, v, s.overlay_level_dir != 0);
}

}  // namespace vx
