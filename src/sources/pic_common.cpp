/*
 * Carries the helpers the picture sources share: a sine term, saturating number conversions, a
 * bank lookup that rejects unusable pictures, the dispatcher for the ten layer blends, a rotozoom
 * that tiles the picture using wrapped 16.16 coordinates, two per-byte pixel mixes and a
 * reference-counted pool of scratch frames. The pool is one shared allocation: the first
 * row_scratch_acquire allocates every frame, later calls only count users, and only the release
 * that brings the count back to zero frees them, so each acquire needs its own release.
 * cross_pixels and scale_levels leave each pixel's fourth byte as it was.
 */
#include "sources/pic_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "gfx/blend.h"

namespace vx {

double wave(int64_t t, int64_t period, double phase) {
  if (period <= 0) return 0.0;
  // The phase is reduced first so that huge phase steps stay exact enough.
  const double p = static_cast<double>(period);
  double ph = std::fmod(phase, p);
  // fmod of an infinite phase gives NaN, which is caught here so the term falls back to no phase.
  if (!std::isfinite(ph)) ph = 0.0;
  // pmod puts t in 0..p-1 and the reduced phase lies strictly between -p and p, so x starts
  // between -p and 2p and one correction brings it into 0..p; t = 2500, period 1000, phase 1200
  // gives ph = 200, x = 300 and sin(2π·0.3).
  double x = static_cast<double>(pmod(t, period)) - ph;
  if (x < 0) x += p;
  if (x >= p) x -= p;
  return std::sin(kTwoPi * x / p);
}

int64_t to_i64(double v) {
  // A NaN fails v == v and becomes 0 instead of reaching the cast.
  if (!(v == v)) return 0;
  // The limit sits below the int64 maximum of about 9.22e18, so the saturated value itself casts
  // exactly; infinities land in the two branches below.
  constexpr double kLimit = 4.0e18;
  if (v >= kLimit) return static_cast<int64_t>(kLimit);
  if (v <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(v);
}

// The comparisons run in 64 bits before narrowing, so 5e9 becomes hi instead of wrapping.
int clamp_int(int64_t v, int lo, int hi) { return static_cast<int>(v < lo ? lo : v > hi ? hi : v); }

const picture* bank_picture(const picture_bank& b, int index) {
  // An index is refused past either the bank's count or kBankMax.
  if (index < 0 || index >= b.count || index >= kBankMax) return nullptr;
  const picture* p = b.items[index];
  if (!p || !p->pixels || p->width <= 0 || p->height <= 0) return nullptr;
  // Only colour and mask pictures pass, so callers still branch on which of the two they got.
  if (p->format != kPicColour && p->format != kPicMask) return nullptr;
  return p;
}

// ------------------------------------------------------------------ blend modes

namespace {

// Each pixel takes A from (x + dx, y + dy), the displacement read from B's colour.
void offset_displace(uint32_t* out, const uint32_t* a, const uint32_t* b, int w, int h, uint32_t k) {
  for (int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = b[row + x];
      // Displacements only go right and down: dx is the sum of the two lower colour bytes times k
      // over 512, so k = 64 with bytes 100 and 60 gives (160·64) >> 9 = 20, and the largest k
      // layer_blend passes, 127, gives at most 126.
      const int dx = static_cast<int>((((p & 0xFF) + ((p >> 8) & 0xFF)) * k) >> 9);
      const int dy = static_cast<int>(((((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) * k) >> 9);
      // Samples past the right or bottom edge are held at the last column or row rather than
      // wrapped.
      const int sx = std::min(x + dx, w - 1), sy = std::min(y + dy, h - 1);
      out[row + x] = a[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)];
    }
  }
}

}  // namespace

void layer_blend(int mode, uint32_t* a, const uint32_t* b, uint32_t* scratch, int w, int h, int amount) {
  // amount 0 or less returns with a untouched and 255 or more is a plain copy of b, so the blends
  // below only see 1..254.
  if (!a || !b || w <= 0 || h <= 0 || amount <= 0) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (amount >= 255) {
    std::memcpy(a, b, n * 4);
    return;
  }
  switch (mode) {
    // A mode outside 0..9 falls through to the cross blend.
    default:
    case 0:
      blend_cross(a, b, n, amount);
      break;
    case 1:
      lumakey_luma(a, b, n, amount, 0);
      break;
    case 2:
      lumashade_luma(a, b, n, amount, 0);
      break;
    case 3:
      blend_colorize(a, b, n, amount);
      break;
    case 4:
      blend_add(a, b, n, amount, 127);
      break;
    case 5:
      blend_add(a, b, n, amount, 128);
      break;
    case 6:
      blend_dif(a, b, n, amount);
      break;
    case 7: {
      // Without a scratch frame the offset mode leaves a as it was.
      if (!scratch) return;
      // Past the middle the displacement shrinks again while the picture crosses towards B.
      const int f = amount < 127 ? amount : 255 - amount;
      const uint32_t k = static_cast<uint32_t>(f < 128 ? f : 255 - f);
      offset_displace(scratch, a, b, w, h, k);
      std::memcpy(a, scratch, n * 4);
      // cross is positive only from amount 129 on, so the cross toward b starts just past the
      // displacement peak; amount 200 crosses with 144, amount 254 with 252.
      const int cross = 2 * amount - 256;
      if (amount >= 127 && cross > 0) blend_cross(a, b, n, cross);
      break;
    }
    case 8:
      lumacut_luma(a, b, n, amount, false);
      break;
    case 9:
      lumacut_luma(a, b, n, 255 - amount, true);
      break;
  }
}

// -------------------------------------------------------------------- rotozoom

void rotozoom_fill(uint32_t* dst, int w, int h, const picture& pic, double cx, double cy, double angle,
                   double zoom) {
  if (!dst || w <= 0 || h <= 0) return;
  const int pw = pic.width, ph = pic.height;
  // A picture without pixels yields a zero-filled frame rather than leaving dst as it was.
  if (!pic.pixels || pw <= 0 || ph <= 0) {
    std::memset(dst, 0, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    return;
  }
  // Zoom keeps its sign but never gets closer to 0 than 1/64, which bounds the step at 64 texels
  // per pixel; the centre is clamped to ±1e9 so the products below stay finite.
  if (!std::isfinite(zoom)) zoom = 1.0;
  if (std::fabs(zoom) < 1.0 / 64) zoom = zoom < 0 ? -1.0 / 64 : 1.0 / 64;
  if (!std::isfinite(angle)) angle = 0.0;
  angle = std::fmod(angle, kTwoPi);
  if (!std::isfinite(cx)) cx = 0;
  if (!std::isfinite(cy)) cy = 0;
  cx = std::clamp(cx, -1e9, 1e9);
  cy = std::clamp(cy, -1e9, 1e9);
  // c and s are the picture-space step per output pixel: zoom 2 with angle 0 gives c = 0.5, half a
  // texel per pixel.
  const double c = std::cos(angle) / zoom, s = std::sin(angle) / zoom;
  // 16.16 fixed point, wrapped into the picture so one subtraction per step keeps it there.
  const int64_t U = static_cast<int64_t>(pw) << 16, V = static_cast<int64_t>(ph) << 16;
  // Steps are reduced into 0..U-1 and 0..V-1, and u and v stay in those ranges, so after one step
  // the value is below 2U and the single conditional subtraction in the loops suffices; a negative
  // step becomes its wrapped positive equivalent.
  const int64_t du = pmod(static_cast<int64_t>(std::llround(c * 65536.0)), U);
  const int64_t dv = pmod(static_cast<int64_t>(std::llround(-s * 65536.0)), V);
  const bool grey = pic.format == kPicMask;
  const uint32_t* src = pic.px();
  const uint8_t* srcb = pic.bytes();
  for (int y = 0; y < h; ++y) {
    // Pixel centres are sampled, so quarter and half turns land inside texels, not on their edges.
    const double dx0 = 0.5 - cx, dy = y + 0.5 - cy;
    // The picture's centre maps to the frame point (cx, cy): with angle 0 and zoom 1, pixel x of a
    // row samples u = pw/2 + x + 0.5 - cx.
    const double u0 = pw * 0.5 + dx0 * c + dy * s;
    const double v0 = ph * 0.5 - dx0 * s + dy * c;
    // fmod keeps the start within one picture width of zero and pmod moves a negative start into
    // the picture.
    int64_t u = pmod(to_i64(std::fmod(u0, static_cast<double>(pw)) * 65536.0), U);
    int64_t v = pmod(to_i64(std::fmod(v0, static_cast<double>(ph)) * 65536.0), V);
    uint32_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(w);
    // Mask texels are one byte: it is repeated into the three colour bytes and the fourth byte is
    // set to 0xFF.
    if (grey) {
      for (int x = 0; x < w; ++x) {
        const uint32_t g = srcb[static_cast<size_t>(v >> 16) * static_cast<size_t>(pw) + static_cast<size_t>(u >> 16)];
        out[x] = g * 0x010101u | 0xFF000000u;
        u += du;
        u -= u >= U ? U : 0;
        v += dv;
        v -= v >= V ? V : 0;
      }
    } else {
      for (int x = 0; x < w; ++x) {
        // Colour texels are copied whole, fourth byte included.
        out[x] = src[static_cast<size_t>(v >> 16) * static_cast<size_t>(pw) + static_cast<size_t>(u >> 16)];
        u += du;
        u -= u >= U ? U : 0;
        v += dv;
        v -= v >= V ? V : 0;
      }
    }
  }
}

void cross_pixels(uint32_t* d, const uint32_t* s, size_t n, int level) {
  // a = level / 2 is 0..127 and the two weights sum to 127; ×33027 >> 22 divides by about 127
  // (33027·127 is just over 2^22), so level 255 copies s and level 0 keeps d. Each term is rounded
  // down, so a byte never passes 255 and never spills into its neighbour.
  const uint32_t a = static_cast<uint32_t>(std::clamp(level, 0, 255) / 2), ia = 127 - a;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = s[i], q = d[i];
    const uint32_t b0 = (((p & 0xFF) * a * 33027u) >> 22) + (((q & 0xFF) * ia * 33027u) >> 22);
    const uint32_t b1 = ((((p >> 8) & 0xFF) * a * 33027u) >> 22) + ((((q >> 8) & 0xFF) * ia * 33027u) >> 22);
    const uint32_t b2 = ((((p >> 16) & 0xFF) * a * 33027u) >> 22) + ((((q >> 16) & 0xFF) * ia * 33027u) >> 22);
    d[i] = (q & 0xFF000000u) | b2 << 16 | b1 << 8 | b0;
  }
}

void scale_levels(uint32_t* d, size_t n, int level) {
  const uint32_t l = static_cast<uint32_t>(std::clamp(level, 0, 256));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = d[i];
    // The first and third colour bytes share one multiply: each byte times at most 256 fits its
    // 16-bit lane, so 0x00FF00FF·256 still fits in 32 bits; level 128 turns 0xFF into 0x7F.
    const uint32_t rb = (((p & 0x00FF00FFu) * l) >> 8) & 0x00FF00FFu;
    const uint32_t g = ((((p >> 8) & 0xFFu) * l) >> 8) << 8;
    d[i] = (p & 0xFF000000u) | rb | g;
  }
}

// ------------------------------------------------------------- row scratch

namespace {

// Rows 0..3, each with kRowScratch frames; g_scratch_users counts acquires not yet released.
constexpr int kScratchRows = 4;
uint32_t* g_scratch[kScratchRows][kRowScratch] = {};
size_t g_scratch_pixels = 0;
int g_scratch_users = 0;

}  // namespace

bool row_scratch_acquire(const source_call& c) {
  // Only the first user allocates; later users share the frames and learn from the pixel count
  // whether that allocation succeeded.
  if (g_scratch_users++ > 0) return g_scratch_pixels > 0;
  // Frames hold at least 800×800 pixels, so a 640×480 render still gets 640,000-pixel frames.
  g_scratch_pixels = std::max<size_t>(render_frame_pixels(c), 800 * 800);
  for (auto& r : g_scratch)
    for (auto*& f : r) {
      f = static_cast<uint32_t*>(engine_alloc(g_scratch_pixels * 4));
      // Any failed allocation takes the user count back and frees every frame, so the next acquire
      // starts over.
      if (!f) {
        --g_scratch_users;
        for (auto& r2 : g_scratch)
          for (auto*& f2 : r2) {
            if (f2) engine_free(f2);
            f2 = nullptr;
          }
        g_scratch_pixels = 0;
        return false;
      }
    }
  return true;
}

void row_scratch_release() {
  // Releases with no users are ignored; only the release that brings the count to zero frees the
  // frames.
  if (g_scratch_users <= 0 || --g_scratch_users > 0) return;
  for (auto& r : g_scratch)
    for (auto*& f : r) {
      if (f) engine_free(f);
      f = nullptr;
    }
  g_scratch_pixels = 0;
}

uint32_t* row_scratch(int row, int k) {
  if (row < 0 || row >= kScratchRows || k < 0 || k >= kRowScratch) return nullptr;
  return g_scratch[row][k];
}

size_t row_scratch_pixels() { return g_scratch_pixels; }

}  // namespace vx
