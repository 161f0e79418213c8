// Colour effects: per-pixel recolouring, the pixel rearrangements and the box average.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/slices.h"
#include "gfx/blend.h"
#include "gfx/colour_table.h"
#include "gfx/simd.h"
#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// The three colour bytes of a pixel, lowest first; throughout this file byte 0 is treated as blue,
// byte 1 as green and byte 2 as red, and most effects carry the top (fourth) byte through
// unchanged.
inline uint32_t b0(uint32_t p) { return p & 0xFF; }
inline uint32_t b1(uint32_t p) { return (p >> 8) & 0xFF; }
inline uint32_t b2(uint32_t p) { return (p >> 16) & 0xFF; }


// A per-pixel effect over the frame in bands: kernel(pixels, count) for each band.
template <class K>
void each_band(pfx_ctx& c, K&& kernel) {
  uint32_t* p = c.p;
  // slice_pixels hands over half-open ranges [i0, i1) of the c.n pixels, and each kernel sees only
  // its own range, so only kernels that work pixel by pixel may go through here, never one that
  // reads neighbours.
  slice_pixels(c.n, [&](size_t i0, size_t i1) { kernel(p + i0, i1 - i0); });
}

}  // namespace

// ------------------------------------------------------------------ kernels

VX_KERNEL void kernel_nega(uint32_t* __restrict p, size_t n) {
  // XOR with 0x00FFFFFF turns each colour byte v into 255 - v and leaves the fourth byte alone,
  // e.g. 0x12345678 becomes 0x12CBA987.
  for (size_t i = 0; i < n; ++i) p[i] ^= 0x00FFFFFFu;
}

namespace {

VX_KERNEL void gray_plain(uint32_t* __restrict p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // The multiply by 0x010101 copies grey_level's result into all three colour bytes, which needs
    // that result to be at most 255; the fourth byte is kept.
    p[i] = (v & 0xFF000000u) | grey_level(v) * 0x010101u;
  }
}

#if VX_HAVE_AVX2
// Eight pixels a step. 151 g is 23 g + (g << 7), so one multiply-add of bytes gives
// (28 b + 23 g, 76 r) per pixel; the green byte masked in place and halved adds g << 7.
VX_AVX2 void gray_avx2(uint32_t* p, size_t n) {
  // The byte weights 28, 23, 76 and 0 pair with (b, g) and (r, fourth) in the byte multiply-add;
  // 23 for green plus the 128 g added below makes 151.
  const __m256i weights = _mm256_set1_epi32(0x004C171C), green = _mm256_set1_epi32(0x0000FF00);
  const __m256i ones = _mm256_set1_epi16(1), fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // For each pixel, byte 0 of its 32-bit lane (the grey value) goes into bytes 0..2; index -128
  // zeroes byte 3, which the blend later refills from the source.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128,  //
                                          0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // Per pixel, the low 16-bit lane gets 28 b + 23 g + 128 g, up to 45645, which passes 32767 but
    // is only shifted logically below, so it acts as unsigned; the high lane gets 76 r. Example r
    // = 200, g = 100, b = 50: low 16500, high 15200.
    const __m256i t =
        _mm256_add_epi16(_mm256_maddubs_epi16(v, weights), _mm256_srli_epi16(_mm256_and_si256(v, green), 1));
    // Both halves floored on their own, then summed into the pixel's lane.
    const __m256i y = _mm256_madd_epi16(_mm256_srli_epi16(t, 8), ones);
    // Continuing the example, the halves floor to 64 and 59, so grey 123 fills the three colour
    // bytes; the fourth-byte mask makes the blend take byte 3 from v.
    const __m256i out = _mm256_blendv_epi8(_mm256_shuffle_epi8(y, spread), v, fourth);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), out);
  }
  // The last n % 8 pixels go through the plain loop.
  gray_plain(p + i, n - i);
}
#endif

}  // namespace

// VX_WIDE_OR_PLAIN picks between the eight-pixel AVX2 form and the plain loop; both write one grey
// value into the three colour bytes and keep the fourth.
void kernel_gray(uint32_t* p, size_t n) { VX_WIDE_OR_PLAIN(gray_avx2, gray_plain)(p, n); }

void kernel_lut_plain(uint32_t* __restrict p, size_t n, const uint8_t* __restrict lut) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // lut must have 256 entries; all three colour bytes go through the same table, and the fourth
    // byte is kept.
    p[i] = (v & 0xFF000000u) | static_cast<uint32_t>(lut[v & 0xFF]) | static_cast<uint32_t>(lut[(v >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(lut[(v >> 16) & 0xFF]) << 16;
  }
}

#if VX_HAVE_AVX512VBMI
// 64 bytes a step: two 128-entry byte permutes, the byte's top bit picks between them; the
// fourth byte of every pixel is put back.
VX_AVX512VBMI void kernel_lut_vbmi(uint32_t* p, size_t n, const uint8_t* lut) {
  // The 256-entry table sits in four 64-byte registers: t0 and t1 hold entries 0..127, t2 and t3
  // entries 128..255.
  const __m512i t0 = _mm512_loadu_si512(lut), t1 = _mm512_loadu_si512(lut + 64);
  const __m512i t2 = _mm512_loadu_si512(lut + 128), t3 = _mm512_loadu_si512(lut + 192);
  // 0x7 for every four bytes selects bytes 0..2 of each pixel, so the final blend takes the
  // looked-up colour there and the original fourth byte elsewhere.
  const __mmask64 colour = 0x7777777777777777ull;
  size_t i = 0;
  // Sixteen pixels (64 bytes) a step; the remainder below 16 goes to the plain loop.
  for (; i + 16 <= n; i += 16) {
    const __m512i v = _mm512_loadu_si512(p + i);
    // The two-register byte permute uses only the low seven bits of each byte as index, so lo is
    // right for bytes below 128 and hi for 128 and up; movepi8_mask takes each byte's top bit to
    // choose between them.
    const __m512i lo = _mm512_permutex2var_epi8(t0, v, t1);
    const __m512i hi = _mm512_permutex2var_epi8(t2, v, t3);
    const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
    _mm512_storeu_si512(p + i, _mm512_mask_blend_epi8(colour, v, looked));
  }
  kernel_lut_plain(p + i, n - i, lut);
}
#endif

void kernel_lut(uint32_t* p, size_t n, const uint8_t* lut) {
#if VX_HAVE_AVX512VBMI
  // The VBMI path runs only when it was compiled in and the runtime check reports support;
  // otherwise the plain loop runs.
  if (cpu_has_avx512vbmi()) {
    kernel_lut_vbmi(p, n, lut);
    return;
  }
#endif
  kernel_lut_plain(p, n, lut);
}

VX_KERNEL void kernel_levels(uint32_t* __restrict p, size_t n, int blue, int green, int red) {
  // floor(v * level / 256) per byte; the fourth byte's level is 255.
  const uint32_t b = static_cast<uint32_t>(blue), g = static_cast<uint32_t>(green), r = static_cast<uint32_t>(red);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // Level 128 halves a byte (200 becomes 100), and even 255 lowers 200 to 199; the fourth byte
    // is scaled by 255 the same way.
    p[i] = ((v & 0xFF) * b >> 8) | (((v >> 8) & 0xFF) * g >> 8) << 8 | (((v >> 16) & 0xFF) * r >> 8) << 16 |
           ((v >> 24) * 255u >> 8) << 24;
  }
}


VX_KERNEL void kernel_saturation_plain(uint32_t* __restrict p, size_t n, int level) {
  // Channel by channel without a loop over shifts, so the compiler widens it; / 64 of a
  // signed value rounds toward zero as before.
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // Each channel moves away from or toward the luma y by level / 64: 64 keeps the pixel, 0 makes
    // it grey. Example y = 100, level 96: c = 200 gives 100 + 150 = 250, and c = 0 gives -50,
    // clamped to 0.
    const int y = static_cast<int>(pixel_luma(v));
    const int c0 = y + (static_cast<int>(b0(v)) - y) * level / 64;
    const int c1 = y + (static_cast<int>(b1(v)) - y) * level / 64;
    const int c2 = y + (static_cast<int>(b2(v)) - y) * level / 64;
    const uint32_t o0 = static_cast<uint32_t>(std::clamp(c0, 0, 255));
    const uint32_t o1 = static_cast<uint32_t>(std::clamp(c1, 0, 255));
    const uint32_t o2 = static_cast<uint32_t>(std::clamp(c2, 0, 255));
    p[i] = (v & 0xFF000000u) | o2 << 16 | o1 << 8 | o0;
  }
}

#if VX_HAVE_AVX2
// Four pixels in 16-bit lanes (b, g, r, fourth) -> their new colour lanes.
VX_AVX2 inline __m256i saturation_four(__m256i v16, __m256i lv) {
  // Per pixel the 16-bit lanes b, g, r, fourth pair up in the 32-bit multiply-add as (28 b + 151
  // g) and (76 r + 0).
  const __m256i weights = _mm256_setr_epi16(28, 151, 76, 0, 28, 151, 76, 0, 28, 151, 76, 0, 28, 151, 76, 0);
  // y sits in byte 0 of each pixel's 64-bit lane; spread it over the pixel's three colour lanes.
  const __m256i spread = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, -128, -128, 8, -128, 8, -128, 8, -128, -128, -128,
                                          0, -128, 0, -128, 0, -128, -128, -128, 8, -128, 8, -128, 8, -128, -128, -128);
  // (28 b + 151 g) and 76 r as 32-bit sums; each floored by 256, then added.
  const __m256i sums = _mm256_srli_epi32(_mm256_madd_epi16(v16, weights), 8);
  // Adding the value shifted down by 32 inside each 64-bit lane leaves the sum of the two floored
  // halves in its low 32 bits; it is at most 178 + 75 = 253, so byte 0 holds it.
  const __m256i y = _mm256_add_epi32(sums, _mm256_srli_epi64(sums, 32));
  // The byte shuffle works within 128-bit halves, each holding two pixels, hence source bytes 0
  // and 8.
  const __m256i y16 = _mm256_shuffle_epi8(y, spread);
  // The fourth lane is multiplied too, but the final blend drops its result.
  const __m256i prod = _mm256_mullo_epi16(_mm256_sub_epi16(v16, y16), lv);
  // Adding 63 to a negative product before the arithmetic shift by 6 rounds toward zero: -100
  // becomes -37 and shifts to -1, as -100 / 64 is -1, whereas a plain shift would give -2.
  const __m256i q =
      _mm256_srai_epi16(_mm256_add_epi16(prod, _mm256_and_si256(_mm256_srai_epi16(prod, 15), _mm256_set1_epi16(63))), 6);
  return _mm256_add_epi16(y16, q);
}

// Eight pixels a step in 16-bit lanes: (c - y) * level fits a signed lane (|c - y| <= 255,
// level <= 127), the division by 64 rounds toward zero like the plain form, and the pack to
// bytes clamps to 0..255.
VX_AVX2 void saturation_avx2(uint32_t* p, size_t n, int level) {
  const __m256i lv = _mm256_set1_epi16(static_cast<int16_t>(level));
  const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    // The low and high 16 bytes, four pixels each, are widened to 16-bit lanes and worked
    // separately.
    const __m256i lo = saturation_four(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)), lv);
    const __m256i hi = saturation_four(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)), lv);
    // The unsigned-saturating pack clamps each lane to 0..255 but interleaves 64-bit groups of lo
    // and hi within each half; the permute 0xD8 (qword order 0, 2, 1, 3) puts pixels 0..7 back in
    // order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_blendv_epi8(packed, v, fourth));
  }
  // The last n % 8 pixels.
  kernel_saturation_plain(p + i, n - i, level);
}
#endif

void kernel_saturation(uint32_t* p, size_t n, int level) {
  // The 16-bit product (c - y) * level fits only for levels 0..127, so any other level takes the
  // plain loop.
  if (level < 0 || level > 127) {
    kernel_saturation_plain(p, n, level);
    return;
  }
  VX_WIDE_OR_PLAIN(saturation_avx2, kernel_saturation_plain)(p, n, level);
}

namespace {

// The hue turn of one sector: the table rows floor(v * k / 127) computed instead of looked up.
template <int Sector>
VX_KERNEL void hue_sector(uint32_t* __restrict p, size_t n, uint32_t k) {
  // Each new channel mixes two source channels with weights 127 - k and k out of 127.
  const uint32_t ik = 127 - k;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    const uint32_t r = b2(v), g = b1(v), b = b0(v);
    // Sector 0 takes (r, g, b) -> (r g, g b, b r); the others rotate the sources.
    const uint32_t x = Sector == 0 ? r : Sector == 1 ? g : b;
    const uint32_t y = Sector == 0 ? g : Sector == 1 ? b : r;
    const uint32_t z = Sector == 0 ? b : Sector == 1 ? r : g;
    // With rows of floor(v * k / 127), sector 0 runs from (r, g, b) at k = 0 to (g, b, r) at k =
    // 127, sector 1 from (g, b, r) to (b, r, g), and sector 2 from (b, r, g) back to (r, g, b), so
    // the three sectors join into one full turn.
    const uint32_t nr = scale127(x, ik) + scale127(y, k);
    const uint32_t ng = scale127(y, ik) + scale127(z, k);
    const uint32_t nb = scale127(z, ik) + scale127(x, k);
    p[i] = (v & 0xFF000000u) | nr << 16 | ng << 8 | nb;
  }
}

}  // namespace

void kernel_hue(uint32_t* p, size_t n, int sector, int k) {
  // k outside 0..127 is clamped; any sector other than 0 or 1 is worked as sector 2.
  const uint32_t kk = static_cast<uint32_t>(std::clamp(k, 0, 127));
  if (sector == 0)
    hue_sector<0>(p, n, kk);
  else if (sector == 1)
    hue_sector<1>(p, n, kk);
  else
    hue_sector<2>(p, n, kk);
}

VX_KERNEL void threshold_luma(uint32_t* __restrict p, size_t n, uint32_t T, uint32_t hi, uint32_t lo) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // The whole pixel becomes hi or lo, fourth byte included; fx_apply_threshold passes both with
    // that byte cleared.
    p[i] = b0(v) + b1(v) + b2(v) > T ? hi : lo;
  }
}

VX_KERNEL void threshold_rgb(uint32_t* __restrict p, size_t n, int t, uint32_t hi, uint32_t lo) {
  const uint32_t T = static_cast<uint32_t>(std::max(t, -1) + 1);  // v > t is v >= t + 1
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = p[i];
    // A channel that reaches T takes hi's byte, the others take lo's, so one pixel can mix both
    // colours. Example t = 100, T = 101: blue 50, green 150, red 101 gives blue from lo, green and
    // red from hi. With t = 255, T is 256 and every channel takes lo.
    const uint32_t m0 = b0(v) >= T ? 0xFFu : 0u, m1 = b1(v) >= T ? 0xFF00u : 0u, m2 = b2(v) >= T ? 0xFF0000u : 0u;
    const uint32_t m = m0 | m1 | m2;
    // The fourth byte of the result is 0.
    p[i] = (hi & m) | (lo & ~m & 0xFFFFFFu);
  }
}

void kernel_posterize(uint32_t* p, size_t n, int level) {
  // Level 1 would leave every byte unchanged and level 0 would divide by zero, so neither does
  // anything.
  if (level <= 1) return;
  uint8_t lut[256];
  // Each value drops to the multiple of level at or below it: level 64 maps 200 and 255 to 192;
  // level 255 maps everything but 255 to 0.
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>(level * (v / level));
  kernel_lut(p, n, lut);
}

// ------------------------------------------------------------------ effects

void fx_apply_nega(pfx_ctx& c) { each_band(c, kernel_nega); }

void fx_apply_gray(pfx_ctx& c) { each_band(c, kernel_gray); }

void fx_apply_posterize(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // gen_value takes the stored level, its generator field and the range 0..255.
  const int level = gen_value(c, s.posterize_level, s.posterize_level_gen, 0, 255);
  if (level <= 1) return;
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>(level * (v / level));
  // The table is built once per frame and shared by every band.
  each_band(c, [&](uint32_t* p, size_t n) { kernel_lut(p, n, lut); });
}

void fx_apply_threshold(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // Inverted, so a higher threshold level lowers the cut: level 55 gives t = 200.
  const int t = 255 - gen_value(c, s.trashhold_level, s.trashhold_level_gen, 0, 255);
  // Only the colour bytes of the two output colours are kept.
  const uint32_t hi = static_cast<uint32_t>(s.high_color) & 0xFFFFFFu, lo = static_cast<uint32_t>(s.low_color) & 0xFFFFFFu;
  if (s.trashhold_mix == 0) {
    // A pixel takes hi when b + g + r > 3t - 1, that is when its byte sum reaches 3t; for t = 0,
    // 3t - 1 would wrap as unsigned, so T is 0 and only an all-zero pixel takes lo. Example t =
    // 200, T = 599: sum 599 takes lo, sum 600 takes hi.
    const uint32_t T = t == 0 ? 0u : static_cast<uint32_t>(3 * t - 1);
    each_band(c, [=](uint32_t* p, size_t n) { threshold_luma(p, n, T, hi, lo); });
    return;
  }
  // Any nonzero mix setting compares each channel on its own.
  each_band(c, [=](uint32_t* p, size_t n) { threshold_rgb(p, n, t, hi, lo); });
}

void fx_apply_levels(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int r = gen_value(c, s.red_level, s.red_level_gen, 0, 255);
  const int g = gen_value(c, s.green_level, s.green_level_gen, 0, 255);
  const int b = gen_value(c, s.blue_level, s.blue_level_gen, 0, 255);
  // A level of 255 still lowers bytes (200 to 199), so the frame is left as it is when all three
  // are full.
  if (r >= 255 && g >= 255 && b >= 255) return;
  // The kernel takes its levels low byte first, hence blue, green, red.
  each_band(c, [=](uint32_t* p, size_t n) { kernel_levels(p, n, b, g, r); });
}

void fx_apply_saturation(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int level = gen_value(c, s.saturation_level, s.saturation_level_gen, 0, 127);
  // Level 64 is the identity of the saturation formula.
  if (level == 64) return;
  each_band(c, [=](uint32_t* p, size_t n) { kernel_saturation(p, n, level); });
}

void fx_apply_hue(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // h spans three sectors of 128 steps.
  const int h = gen_value(c, s.hue_level, s.hue_level_gen, 0, 383);
  if (h <= 0) return;
  // Example h = 200 gives sector 1, k = 72; h = 383 gives sector 2 with k = 127, which maps back
  // to the original colours.
  const int sector = h / 128, k = h % 128;
  each_band(c, [=](uint32_t* p, size_t n) { kernel_hue(p, n, sector, k); });
}

void fx_apply_gamma(pfx_ctx& c) {
  // gamma_level is read directly, with no generator and no clamp.
  const int L = c.rec->s.gamma_level;
  if (L == 128) return;
  // The exponent g is 1 at level 128 and falls linearly to 0 at level 0; above 128 it rises twice
  // as fast, reaching 2 at 192 and about 2.98 at 255.
  double g = 1.0 + (L - 128) / 128.0;
  if (L > 128) g += (L - 128) / 128.0;
  // Level 0 would make the exponent 1/0: the curve stops just short of it.
  g = std::max(g, 1.0 / 64);
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i) {
    // At g = 2, i = 64 gives 127.75, stored as 128; g above 1 brightens and below 1 darkens.
    double v = std::round(255.0 * std::pow(i / 255.0, 1.0 / g));
    lut[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  each_band(c, [&](uint32_t* p, size_t n) { kernel_lut(p, n, lut); });
}

void fx_apply_modulo(pfx_ctx& c) {
  const int w = c.w, h = c.h;
  // dx and dy are the distances from an edge to the centre column and row, kept at least 1 so very
  // small frames never divide by zero.
  const int dx = std::max(1, w / 2 - 1), dy = std::max(1, h / 2 - 1);
  // Column ramps in S2 (as plain integers): no division per pixel for them.
  auto* cx = reinterpret_cast<int32_t*>(c.s2);
  for (int x = 0; x < w; ++x) {
    // Mirrored distance to the nearer edge, so the ramp is 0 at both edges and 255 at the centre:
    // w = 10 gives dx = 4, column 2 gets 127, and columns 4 and 5 get 255.
    int xx = x < w / 2 ? x : w - 1 - x;
    cx[x] = std::min(255, xx * 255 / dx);
  }
  for (int y = 0; y < h; ++y) {
    int yy = y < h / 2 ? y : h - 1 - y;
    const uint32_t cy = static_cast<uint32_t>(std::min(255, yy * 255 / dy));
    uint32_t* row = c.p + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const uint32_t v = row[x];
      const uint32_t X = static_cast<uint32_t>(cx[x]);
      const uint32_t v0 = b0(v), v1 = b1(v), v2 = b2(v);
      // Blue becomes the row ramp modulo blue, green the column ramp modulo green, and red their
      // sum modulo red; a zero channel stays 0. Example green 100 at column ramp 255: 55.
      const uint32_t n0 = v0 ? cy % v0 : 0, n1 = v1 ? X % v1 : 0, n2 = v2 ? (X + cy) % v2 : 0;
      row[x] = (v & 0xFF000000u) | n2 << 16 | n1 << 8 | n0;
    }
  }
}

void fx_apply_crt(pfx_ctx& c) {
  static const uint32_t keep[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};  // blue, green, red
  static const uint32_t rgb[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};   // red, green, blue
  uint32_t* p = c.p;
  const int type = c.rec->s.crt_type;
  // Type 0 cycles through the pixel index of the whole frame, so the blue, green, red pattern
  // carries on across row ends; type 1 cycles rows through red, green, blue, and any other type
  // cycles columns. Every mask keeps the fourth byte.
  if (type == 0) {
    for (size_t i = 0; i < c.n; ++i) p[i] &= keep[i % 3];
  } else if (type == 1) {
    for (int y = 0; y < c.h; ++y) {
      uint32_t* row = p + static_cast<size_t>(y) * c.w;
      const uint32_t m = rgb[y % 3];
      for (int x = 0; x < c.w; ++x) row[x] &= m;
    }
  } else {
    for (int y = 0; y < c.h; ++y) {
      uint32_t* row = p + static_cast<size_t>(y) * c.w;
      for (int x = 0; x < c.w; ++x) row[x] &= rgb[x % 3];
    }
  }
}

namespace {

inline uint32_t scale_pixel(uint32_t v, uint32_t w) {
  // Blue and red are scaled by one multiply in separate 16-bit slots; each product stays below
  // 2^16, so blue never spills into red, and shade's weights are at most 254.
  return (v & 0xFF000000u) | (((v & 0xFF00FFu) * w >> 8) & 0xFF00FFu) | (((v & 0x00FF00u) * w >> 8) & 0x00FF00u);
}

// A band of e pixels (or rows) from the frame edge: k-th from the edge gets colour * w / 256.
inline uint32_t shade(uint32_t colour, int k, int e, bool on) {
  if (!on) return colour;
  // w rises linearly from 0 (black) at the outer edge: e = 4 gives 0, 63, 127, 191, and colour
  // byte 200 at k = 2 becomes 99.
  const uint32_t w = static_cast<uint32_t>(k * (65280 / e) / 256);
  return scale_pixel(colour, w);
}

void copper_cols(pfx_ctx& c, int e, bool right, bool sh) {
  // At least one column must stay outside the band to give it its colour.
  if (e <= 0 || e >= c.w) return;
  for (int y = 0; y < c.h; ++y) {
    uint32_t* row = c.p + static_cast<size_t>(y) * c.w;
    // Each row's band takes the colour of the first pixel just inside it; k = 0 is the outermost
    // column.
    const uint32_t col = right ? row[c.w - e - 1] : row[e];
    for (int k = 0; k < e; ++k) row[right ? c.w - 1 - k : k] = shade(col, k, e, sh);
  }
}

void copper_rows(pfx_ctx& c, int e, bool bottom, bool sh) {
  if (e <= 0 || e >= c.h) return;
  const size_t w = static_cast<size_t>(c.w);
  // The first row just inside the band feeds every band row and is never written itself; k = 0 is
  // the outermost row.
  const uint32_t* src = c.p + (bottom ? static_cast<size_t>(c.h - e - 1) : static_cast<size_t>(e)) * w;
  for (int k = 0; k < e; ++k) {
    uint32_t* row = c.p + (bottom ? static_cast<size_t>(c.h - 1 - k) : static_cast<size_t>(k)) * w;
    for (size_t x = 0; x < w; ++x) row[x] = shade(src[x], k, e, sh);
  }
}

}  // namespace

void fx_apply_copper(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int v = gen_value(c, s.copper_level, s.copper_level_gen, 0, 255);
  if (v == 0) return;
  const bool sh = s.copper_shade != 0;
  switch (s.copper_type) {
    // Band width scales with v: w = 640, v = 128 gives e = 128 * 639 / 255 = 320, and v = 255
    // gives w - 1. Types 5 and 6 paint both sides, each at most half the frame.
    case 0: copper_cols(c, v * (c.w - 1) / 255, false, sh); break;
    case 1: copper_cols(c, v * (c.w - 1) / 255, true, sh); break;
    case 2: copper_rows(c, v * (c.h - 1) / 255, false, sh); break;
    case 3: copper_rows(c, v * (c.h - 1) / 255, true, sh); break;
    case 5:
      copper_cols(c, v * (c.w / 2 - 1) / 255, false, sh);
      copper_cols(c, v * (c.w / 2 - 1) / 255, true, sh);
      break;
    case 6:
      copper_rows(c, v * (c.h / 2 - 1) / 255, false, sh);
      copper_rows(c, v * (c.h / 2 - 1) / 255, true, sh);
      break;
    default: break;  // "all" draws nothing
  }
}

namespace {
// Next unpainted cell at or left of i (painted cells point further left); -1 when none.
int find_left(int32_t* next, int i) {
  // The first loop follows the pointers to the unpainted cell, or to -1 once cell 0 is painted;
  // the second points every cell it passes straight at that result, so later searches jump over
  // painted runs in one step.
  int r = i;
  while (r >= 0 && next[r] != r) r = next[r];
  while (i >= 0 && next[i] != i) {
    int n = next[i];
    next[i] = r;
    i = n;
  }
  return r;
}
}  // namespace

void fx_apply_anaglyph(pfx_ctx& c) {
  const int a = std::clamp(c.rec->s.anaglyph_level, 0, 320);
  const int w = c.w;
  if (c.h < 3) return;  // the row tables below live in S2
  // Pixels are drawn left to right, so a cell keeps the value of the rightmost pixel that
  // reaches it. Walking right to left, the first writer wins: each cell is painted once.
  int32_t* gray = reinterpret_cast<int32_t*>(c.s2);
  // nr and nb hold, per cell, its own index while that channel is unpainted; nb starts w + 1
  // entries after nr.
  int32_t* nr = gray + w;
  int32_t* nb = nr + w + 1;
  // The output starts at zero; green and the fourth byte are never written, so they stay 0.
  std::memset(c.s, 0, c.n * 4);
  for (int y = 0; y < c.h; ++y) {
    const uint32_t* src = c.p + static_cast<size_t>(y) * w;
    uint32_t* out = c.s + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      // Grey is the plain mean of the three colour bytes.
      gray[x] = static_cast<int32_t>((b0(src[x]) + b1(src[x]) + b2(src[x])) / 3);
      // Both paint tables are reset for each row.
      nr[x] = nb[x] = x;
    }
    for (int x = w - 1; x >= 0; --x) {
      // Brighter pixels reach further: a = 255 and grey 100 give r = 100, so at x = 50 in a
      // 640-wide row lo = 0 and hi = 150, red goes to 51..149 and blue to 0..50.
      const int g = gray[x], r = a * g / 255;
      // When r is 0, hi equals x and both ranges are empty, so the pixel paints nothing.
      const int lo = std::max(0, x - r), hi = std::min(w - 1, x + r);
      // Red on x < j < hi.
      for (int j = find_left(nr, hi - 1); j > x; j = find_left(nr, j - 1)) {
        out[j] = (out[j] & ~0xFF0000u) | static_cast<uint32_t>(g) << 16;
        // A painted cell points left so find_left passes it.
        nr[j] = j - 1;
      }
      // Blue on lo <= j <= x, j < hi.
      for (int j = find_left(nb, std::min(x, hi - 1)); j >= lo; j = find_left(nb, j - 1)) {
        out[j] = (out[j] & ~0xFFu) | static_cast<uint32_t>(g);
        nb[j] = j - 1;
      }
    }
  }
  // The result is in c.s; exchange hands it over as the frame.
  c.exchange();
}

void fx_apply_histo(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // h, 0..320, scales the row shifts.
  const int h = gen_value(c, s.histodistort_level, s.histodistort_level_gen, 0, 320);
  const int W = c.w, H = c.h;
  int bins[3][256] = {};
  // The steps give roughly 160 by 120 samples, starting two pixels in, or at the last pixel of a
  // very small frame.
  const int sx = std::max(1, W / 160), sy = std::max(1, H / 120);
  for (int y = std::min(2, H - 1); y < H; y += sy)
    for (int x = std::min(2, W - 1); x < W; x += sx) {
      const uint32_t v = c.p[static_cast<size_t>(y) * W + x];
      ++bins[0][b0(v)];
      ++bins[1][b1(v)];
      ++bins[2][b2(v)];
    }
  int norm[3][256];
  for (int ch = 0; ch < 3; ++ch) {
    int* b = bins[ch];
    int m = 0;
    // m is the fullest of bins 1..254; the end bins set it only when all those are empty, and 1
    // keeps the divisions below defined.
    for (int i = 1; i < 255; ++i) m = std::max(m, b[i]);
    if (m == 0) m = (b[0] + b[255]) / 2;
    if (m == 0) m = 1;
    // The end bins are clipped to m, so a mass of pure black or white can't outweigh the inner
    // bins.
    b[0] = std::min(b[0], m);
    b[255] = std::min(b[255], m);
    // Neighbouring bins are averaged and scaled so the fullest gives h; each norm is at most h.
    for (int i = 1; i < 255; ++i) norm[ch][i] = h * ((b[i] + b[i + 1]) / 2) / m;
    norm[ch][0] = h * b[0] / m;
    norm[ch][255] = h * b[255] / m;
  }
  int acc = 0;
  const int hd = std::max(1, H - 1);
  for (int ch = 0; ch < 3; ++ch) {
    const int sh = ch * 8;
    const uint32_t mask = 0xFFu << sh;
    for (int y = 0; y < H; ++y) {
      // Row y reads entry y * 255 / (H - 1), e.g. H = 480: row 240 reads entry 127; acc moves
      // halfway toward it each row, smoothing the shifts, and carries over from one channel to the
      // next.
      acc = (acc + norm[ch][y * 255 / hd]) / 2;
      // dst[x] takes src[x + off], wrapped at the row end, so the channel slides left by off.
      const int off = acc % W;
      const uint32_t* src = c.p + static_cast<size_t>(y) * W;
      uint32_t* dst = c.s + static_cast<size_t>(y) * W;
      if (ch == 0) {
        // The first pass copies the other bytes, fourth byte included, from the source; every pass
        // then replaces only its own byte.
        for (int x = 0; x < W; ++x) dst[x] = src[x] & ~mask;
      }
      for (int x = 0; x < W; ++x) {
        int from = x + off;
        if (from >= W) from -= W;
        dst[x] = (dst[x] & ~mask) | (src[from] & mask);
      }
    }
  }
  c.exchange();
}

void fx_apply_tile(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  int n = gen_value(c, s.tile_size, s.tile_size_gen, 0, 255);
  // At most half the shorter side, so the left and right bands, and the top and bottom ones, don't
  // overlap.
  n = std::min(n, std::min(c.w, c.h) / 2);
  if (n <= 0) return;
  // full is 255 * 65536 and u steps the weights; mixp shifts by 24, so weights summing to full
  // give 255/256 of the mix, e.g. 200 alone becomes 199.
  const int64_t full = 16711680, u = full / n;
  auto mixp = [](uint32_t a, uint32_t b, int64_t wa, int64_t wb) {
    // The fourth byte comes from the first argument.
    uint32_t out = a & 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      int64_t v = (wa * ((a >> sh) & 0xFF) + wb * ((b >> sh) & 0xFF)) >> 24;
      out |= static_cast<uint32_t>(v) << sh;
    }
    return out;
  };
  const int W = c.w, H = c.h;
  for (int y = 0; y < H; ++y) {
    uint32_t* row = c.p + static_cast<size_t>(y) * W;
    for (int i = 0; i < n; ++i) {
      const int64_t a = i * u, b = full - i * u;
      uint32_t& R = row[W - 1 - i];
      uint32_t& L = row[i];
      // At i = 0 the right edge pixel takes the left one's colour and the left then takes that new
      // value, so both edges end up nearly alike; further in, each side weighs its own pixel more:
      // n = 4, i = 1 makes the right pixel 3/4 left plus 1/4 right. The left update reads the
      // updated right pixel, so the order matters.
      R = mixp(L, R, b, a);
      L = mixp(R, L, b, a);
    }
  }
  for (int i = 0; i < n; ++i) {
    const int64_t cw = i * u, d = full - i * u;
    uint32_t* U = c.p + static_cast<size_t>(i) * W;
    uint32_t* D = c.p + static_cast<size_t>(H - 1 - i) * W;
    for (int x = 0; x < W; ++x) {
      // The same for rows: at i = 0 the top row takes the bottom row, then the bottom row takes
      // the new top row.
      U[x] = mixp(U[x], D[x], cw, d);
      D[x] = mixp(U[x], D[x], d, cw);
    }
  }
}

void fx_apply_raster(pfx_ctx& c) {
  const int type = std::clamp(c.rec->s.raster_type, 0, 7);
  // Types 0..2 use 2x2 blocks, 3..6 use 4x4 and 7 uses 8x8.
  int B = type <= 2 ? 2 : type <= 6 ? 4 : 8;
  uint8_t src[64][2];  // source (row, column) of every destination cell
  static const uint8_t t5[16][2] = {{0, 2}, {3, 2}, {0, 0}, {2, 3}, {3, 0}, {2, 2}, {2, 1}, {2, 0},
                                    {1, 3}, {1, 2}, {1, 1}, {0, 3}, {1, 0}, {3, 3}, {0, 1}, {3, 1}};
  const int cells = B * B;
  if (type >= 6) {
    bool used[64] = {};
    // Types 6 and 7 draw a random permutation of the block's cells, drawing again on a repeat;
    // every block in the frame uses the same permutation.
    for (int k = 0; k < cells; ++k) {
      int v;
      do v = c.rand() % cells;
      while (used[v]);
      used[v] = true;
      src[k][0] = static_cast<uint8_t>(v / B);
      src[k][1] = static_cast<uint8_t>(v % B);
    }
  } else {
    for (int r = 0; r < B; ++r)
      for (int col = 0; col < B; ++col) {
        uint8_t* d = src[r * B + col];
        // Type 0 swaps the diagonal cells (0,0) and (1,1); types 1 and 2 flip the rows or columns
        // of each 2x2 block; type 3 swaps neighbours in both directions, type 4 swaps diagonally
        // opposite 2x2 quarters of the 4x4 block, and type 5 follows the table t5.
        switch (type) {
          case 0: d[0] = static_cast<uint8_t>(r == col ? 1 - r : r), d[1] = static_cast<uint8_t>(r == col ? 1 - col : col); break;
          case 1: d[0] = static_cast<uint8_t>(1 - r), d[1] = static_cast<uint8_t>(col); break;
          case 2: d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(1 - col); break;
          case 3: d[0] = static_cast<uint8_t>(r ^ 1), d[1] = static_cast<uint8_t>(col ^ 1); break;
          case 4: d[0] = static_cast<uint8_t>((r + 2) % 4), d[1] = static_cast<uint8_t>((col + 2) % 4); break;
          default: d[0] = t5[r * 4 + col][0], d[1] = t5[r * 4 + col][1]; break;
        }
      }
  }
  // Pixels outside whole blocks stay where they are.
  std::memcpy(c.s, c.p, c.n * 4);
  // bw and bh count the whole B x B blocks.
  const int bw = c.w / B, bh = c.h / B;
  const size_t W = static_cast<size_t>(c.w);
  for (int by = 0; by < bh; ++by)
    for (int r = 0; r < B; ++r) {
      uint32_t* out = c.s + (static_cast<size_t>(by) * B + r) * W;
      for (int bx = 0; bx < bw; ++bx)
        for (int col = 0; col < B; ++col) {
          const uint8_t* d = src[r * B + col];
          // Cell (r, col) of each block reads cell d of the same block in the untouched frame c.p.
          out[bx * B + col] = c.p[(static_cast<size_t>(by) * B + d[0]) * W + static_cast<size_t>(bx) * B + d[1]];
        }
    }
  c.exchange();
}

void fx_apply_mosaic(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int size = gen_value(c, s.mosaic_size, s.mosaic_size_gen, 0, 255);
  if (size <= 1) return;
  const bool cols = s.mosaic_type != 2, rows = s.mosaic_type != 1;  // sqr: both; hor: columns; ver: rows
  const size_t W = static_cast<size_t>(c.w);
  for (int y = 0; y < c.h; ++y) {
    uint32_t* row = c.p + static_cast<size_t>(y) * W;
    // With rows on, each row reads its block's first row (y - y % size); the collapse below never
    // changes pixels at multiples of size, so that row still gives the original values after it
    // was processed.
    const uint32_t* src = rows ? c.p + static_cast<size_t>(y - y % size) * W : row;
    if (cols) {
      for (int x = 0; x < c.w; x += size) {
        const uint32_t v = src[x];
        // The last block of a row is clipped at the row end.
        const int e = std::min(c.w, x + size);
        for (int k = x; k < e; ++k) row[k] = v;
      }
    } else if (src != row) {
      // Rows only: a whole-row copy, skipped for the block's first row, which is its own source.
      std::memcpy(row, src, W * 4);
    }
  }
}

namespace {

inline uint32_t bilerp(uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br, int fx, int fy, int n) {
  // Weights in n-ths, summing to n * n.
  const uint32_t wtl = static_cast<uint32_t>((n - fx) * (n - fy)), wtr = static_cast<uint32_t>(fx * (n - fy)),
                 wbl = static_cast<uint32_t>((n - fx) * fy), wbr = static_cast<uint32_t>(fx * fy);
  // Example n = 8, fx = 4, fy = 0: tl and tr each weigh 32 of 64, giving their mean; fx and fy
  // reach only n - 1, so the right and bottom corners never get full weight. The fourth byte comes
  // from tl.
  const uint32_t nn = static_cast<uint32_t>(n * n);
  uint32_t out = tl & 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    uint32_t v = (wtl * ((tl >> sh) & 0xFF) + wtr * ((tr >> sh) & 0xFF) + wbl * ((bl >> sh) & 0xFF) +
                  wbr * ((br >> sh) & 0xFF)) /
                 nn;
    out |= v << sh;
  }
  return out;
}

// Mean of the q x q square at (x0, y0), each channel floored; the fourth byte of the result is 0.
uint32_t quarter_mean(const uint32_t* p, size_t W, int x0, int y0, int q) {
  uint32_t sum[3] = {};
  for (int y = 0; y < q; ++y)
    for (int x = 0; x < q; ++x) {
      const uint32_t v = p[(static_cast<size_t>(y0) + y) * W + x0 + x];
      sum[0] += b0(v), sum[1] += b1(v), sum[2] += b2(v);
    }
  const uint32_t d = static_cast<uint32_t>(q * q);
  return (sum[2] / d) << 16 | (sum[1] / d) << 8 | sum[0] / d;
}

}  // namespace

void fx_apply_mosaic816(pfx_ctx& c) {
  const int type = std::clamp(c.rec->s.mosaic816_type, 0, 5);
  // Types 0..2 use 8-pixel blocks and 3..5 16-pixel blocks; mode 0 fills each block with its
  // top-left pixel, 1 shades between the top-left pixels of this block and its neighbours, 2
  // between the means of its four quarters.
  const int n = type < 3 ? 8 : 16, mode = type % 3;
  const size_t W = static_cast<size_t>(c.w);
  const int bw = c.w / n, bh = c.h / n;
  // A frame smaller than one block is left as it is; partial blocks at the right and bottom are
  // never touched.
  if (bw == 0 || bh == 0) return;
  if (mode == 0) {
    for (int by = 0; by < bh; ++by)
      for (int y = 0; y < n; ++y) {
        uint32_t* row = c.p + (static_cast<size_t>(by) * n + y) * W;
        const uint32_t* top = c.p + static_cast<size_t>(by) * n * W;
        for (int bx = 0; bx < bw; ++bx) {
          // Working in place holds because each top-left pixel read here is rewritten only with
          // its own value.
          const uint32_t v = top[bx * n];
          for (int x = 0; x < n; ++x) row[bx * n + x] = v;
        }
      }
    return;
  }
  // The copy keeps the partial edge blocks.
  std::memcpy(c.s, c.p, c.n * 4);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      uint32_t tl, tr, bl, br;
      const int x0 = bx * n, y0 = by * n;
      if (mode == 1) {
        // The next blocks' top-left pixels serve as the right and bottom corners; the last column
        // or row of blocks reuses its own, so it shades only the other way or stays flat.
        const int x1 = std::min(bx + 1, bw - 1) * n, y1 = std::min(by + 1, bh - 1) * n;
        tl = c.p[static_cast<size_t>(y0) * W + x0], tr = c.p[static_cast<size_t>(y0) * W + x1];
        bl = c.p[static_cast<size_t>(y1) * W + x0], br = c.p[static_cast<size_t>(y1) * W + x1];
      } else {
        const int q = n / 2;
        tl = quarter_mean(c.p, W, x0, y0, q), tr = quarter_mean(c.p, W, x0 + q, y0, q);
        bl = quarter_mean(c.p, W, x0, y0 + q, q), br = quarter_mean(c.p, W, x0 + q, y0 + q, q);
      }
      for (int y = 0; y < n; ++y) {
        uint32_t* row = c.s + (static_cast<size_t>(y0) + y) * W + x0;
        for (int x = 0; x < n; ++x) row[x] = bilerp(tl, tr, bl, br, x, y, n);
      }
    }
  c.exchange();
}

// ------------------------------------------------------------------ box average

namespace {
// floor(sum / n) as a multiply: exact for sums up to 255 * n with n < 4096.
inline uint32_t div_by(uint32_t sum, uint64_t recip) { return static_cast<uint32_t>((sum * recip) >> 32); }
}  // namespace

void box_horizontal(const uint32_t* src, uint32_t* dst, int w, int h, int n) {
  // The window is clamped to w - 1; n of 0 or 1, or a frame 2 pixels wide, copies instead.
  n = std::min(n, w - 1);
  if (n <= 1) {
    if (dst != src) std::memcpy(dst, src, static_cast<size_t>(w) * h * 4);
    return;
  }
  // recip is 2^32 / n rounded up: n = 3 gives 1431655766, and sum 765 then gives 255, sum 764
  // gives 254.
  const uint64_t recip = ((uint64_t{1} << 32) + n - 1) / n;
  const int hh = n / 2;
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = src + static_cast<size_t>(y) * w;
    uint32_t* d = dst + static_cast<size_t>(y) * w;
    // All four bytes are averaged, the fourth included.
    uint32_t sum[4] = {};
    for (int k = 0; k < n; ++k)
      for (int ch = 0; ch < 4; ++ch) sum[ch] += (s[k] >> (8 * ch)) & 0xFF;
    // The window starting at x writes its mean at x + hh, then drops s[x] and adds s[x + n],
    // skipped on the last window; since source pixels are read after earlier centres are written,
    // src and dst must be separate buffers, as fx_apply_gausian passes them.
    for (int x = 0; x + n <= w; ++x) {
      d[x + hh] = div_by(sum[0], recip) | div_by(sum[1], recip) << 8 | div_by(sum[2], recip) << 16 |
                  div_by(sum[3], recip) << 24;
      if (x + n < w)
        for (int ch = 0; ch < 4; ++ch) sum[ch] += ((s[x + n] >> (8 * ch)) & 0xFF) - ((s[x] >> (8 * ch)) & 0xFF);
    }
    // Cells outside the window centres are mirrored from inside: n = 5 (hh = 2) gives d[1] = d[2]
    // and d[0] = d[3].
    for (int k = 0; k < hh; ++k) d[hh - 1 - k] = d[hh + k];
    // For w = 100 and n = 5 this sets d[97] = d[96], d[98] = d[95] and d[99] = d[94], overwriting
    // the last computed centre, from the inside out.
    for (int k = 0; k <= hh; ++k) d[w - hh - 1 + k] = d[std::max(0, w - hh - 2 - k)];
  }
}

void box_vertical(const uint32_t* src, uint32_t* dst, int w, int h, int n) {
  n = std::min(n, h - 1);
  const size_t W = static_cast<size_t>(w);
  if (n <= 1) {
    if (dst != src) std::memcpy(dst, src, W * h * 4);
    return;
  }
  const uint64_t recip = ((uint64_t{1} << 32) + n - 1) / n;
  const int hh = n / 2;
  // Column sums, four channels a column, kept in the destination's spare row would be too
  // small: they live on the stack in strips of 256 columns.
  constexpr int kStrip = 256;
  // 256 columns of four 32-bit sums take 4 KiB of stack.
  uint32_t sum[kStrip][4];
  // Each strip primes its sums with the first n rows, then slides down the whole height before the
  // next strip starts.
  for (int x0 = 0; x0 < w; x0 += kStrip) {
    const int xs = std::min(kStrip, w - x0);
    std::memset(sum, 0, sizeof sum);
    for (int k = 0; k < n; ++k) {
      const uint32_t* s = src + static_cast<size_t>(k) * W + x0;
      for (int x = 0; x < xs; ++x)
        for (int ch = 0; ch < 4; ++ch) sum[x][ch] += (s[x] >> (8 * ch)) & 0xFF;
    }
    for (int y = 0; y + n <= h; ++y) {
      // Row y + hh gets the mean of rows y..y + n - 1.
      uint32_t* d = dst + static_cast<size_t>(y + hh) * W + x0;
      for (int x = 0; x < xs; ++x)
        d[x] = div_by(sum[x][0], recip) | div_by(sum[x][1], recip) << 8 | div_by(sum[x][2], recip) << 16 |
               div_by(sum[x][3], recip) << 24;
      if (y + n < h) {
        const uint32_t* in = src + static_cast<size_t>(y + n) * W + x0;
        const uint32_t* out = src + static_cast<size_t>(y) * W + x0;
        for (int x = 0; x < xs; ++x)
          for (int ch = 0; ch < 4; ++ch) sum[x][ch] += ((in[x] >> (8 * ch)) & 0xFF) - ((out[x] >> (8 * ch)) & 0xFF);
      }
    }
  }
  // After every strip is done, the top and bottom rows are mirrored the same way as the columns in
  // box_horizontal.
  for (int k = 0; k < hh; ++k) std::memcpy(dst + (hh - 1 - k) * W, dst + (hh + k) * W, W * 4);
  for (int k = 0; k <= hh; ++k)
    std::memcpy(dst + static_cast<size_t>(h - hh - 1 + k) * W, dst + static_cast<size_t>(std::max(0, h - hh - 2 - k)) * W,
                W * 4);
}

void fx_apply_gausian(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  const int n = gen_value(c, s.gausian_size, s.gausian_size_gen, 0, 255);
  if (n <= 1) return;
  // gausian_type 0 runs only the horizontal pass, 1 only the vertical, any other value both; each
  // pass reads c.p, writes c.s and exchanges, so the vertical pass reads the horizontal result.
  if (s.gausian_type != 1) {
    box_horizontal(c.p, c.s, c.w, c.h, n);
    c.exchange();
  }
  if (s.gausian_type != 0) {
    box_vertical(c.p, c.s, c.w, c.h, n);
    c.exchange();
  }
}

}  // namespace vx
