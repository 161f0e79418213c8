// The colour kernels of the post-effects: the wide forms picked at run time and the reworked
// loops give exactly the bytes of the plain per-pixel forms, on random frames of odd lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gfx/blend.h"
#include "posteffects/pfx_effects.h"
#include "noise_util.h"

using namespace vx;

namespace {

using vxtest::noise;

// An empty frame, a single pixel, counts just below, at and just above 16, and 63 and 4099, which
// are multiples of neither 16 nor 64.
constexpr size_t kLengths[] = {0, 1, 15, 16, 17, 63, 1000, 4099};

// The per-pixel forms the reworked kernels replace, one byte at a time.
uint32_t saturation_ref(uint32_t v, int level) {
  // Each colour channel moves away from the luma y by level/64, so level 64 keeps the pixel and
  // level 0 turns it grey. For example, y = 100, ch = 200 and level 32 give 100 + 100 * 32 / 64 =
  // 150.
  const int y = static_cast<int>(pixel_luma(v));
  uint32_t out = v & 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    int ch = static_cast<int>((v >> sh) & 0xFF);
    // Integer division truncates toward zero, so a channel below y also rounds toward y. For
    // example, ch = 0, y = 100 and level 1 give 100 - 1 = 99. High levels, such as 127 with ch =
    // 200, pass 255 and are clamped.
    int o = std::clamp(y + (ch - y) * level / 64, 0, 255);
    out |= static_cast<uint32_t>(o) << sh;
  }
  return out;
}

uint32_t hue_ref(uint32_t v, int sector, int k) {
  // A weights a byte by (127 - k)/127 and B by k/127. A[i] + B[j] can never exceed 255, so a sum
  // never carries into the next channel. With k = 0, A is the identity and B is zero, so sector 0
  // leaves the pixel unchanged.
  uint8_t A[256], B[256];
  for (int i = 0; i < 256; ++i) {
    A[i] = static_cast<uint8_t>(i * (127 - k) / 127);
    B[i] = static_cast<uint8_t>(i * k / 127);
  }
  const uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
  uint32_t nr, ng, nb;
  if (sector == 0) {
    nr = A[r] + B[g], ng = A[g] + B[b], nb = A[b] + B[r];
  } else if (sector == 1) {
    nr = A[g] + B[b], ng = A[b] + B[r], nb = A[r] + B[g];
  } else {
    nr = A[b] + B[r], ng = A[r] + B[g], nb = A[g] + B[b];
  }
  // The alpha byte is kept, and only the three colour bytes are remixed.
  return (v & 0xFF000000u) | nr << 16 | ng << 8 | nb;
}

// Each colour channel above t takes that channel of hi, otherwise of lo. The alpha byte ends at 0.
// With t = 255 no channel can pass, so every pixel becomes lo.
uint32_t threshold_rgb_ref(uint32_t v, int t, uint32_t hi, uint32_t lo) {
  uint32_t out = 0;
  for (int sh = 0; sh < 24; sh += 8)
    out |= (static_cast<int>((v >> sh) & 0xFF) > t ? hi : lo) & (0xFFu << sh);
  return out;
}

// Every byte is scaled by its level/256, and alpha by 255/256. For example, a red byte of 200 with
// level 77 gives 60, and an alpha of 255 gives 254.
uint32_t levels_ref(uint32_t v, int b, int g, int r) {
  const int lv[4] = {b, g, r, 255};
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) out |= static_cast<uint32_t>(((v >> (8 * k)) & 0xFF) * lv[k] / 256) << (8 * k);
  return out;
}

TEST(ColourKernels, TableLookupMatchesThePlainForm) {
  for (size_t n : kLengths)
    for (uint32_t seed : {1u, 2u, 3u}) {
      std::vector<uint8_t> lut(256);
      const auto t = noise(256, seed + 50);
      // Each table entry keeps bits 9 to 16 of its noise word.
      for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(t[i] >> 9);
      auto wide = noise(n, seed), plain = wide;
      kernel_lut(wide.data(), n, lut.data());
      kernel_lut_plain(plain.data(), n, lut.data());
      ASSERT_EQ(wide, plain) << "length " << n << " seed " << seed;
      // Every byte value goes through the table (the frame holds only the first 16 words of noise).
      if (n >= 64) {
        std::vector<uint32_t> ramp(n), ramp_plain(n);
        // Because 7 is odd, the low byte 7i mod 256 takes every value once in each run of 256
        // pixels.
        for (size_t i = 0; i < n; ++i) ramp[i] = ramp_plain[i] = static_cast<uint32_t>(i * 0x01010101u * 7);
        kernel_lut(ramp.data(), n, lut.data());
        kernel_lut_plain(ramp_plain.data(), n, lut.data());
        ASSERT_EQ(ramp, ramp_plain) << "ramp of " << n;
      }
    }
}

TEST(ColourKernels, ReworkedLoopsMatchThePerByteForms) {
  // One source of 4099 words is shared. Each kernel runs on its first n words and is checked
  // against the copy left untouched.
  const auto src = noise(4099, 7);
  for (size_t n : kLengths) {
    // Level 0 makes the picture grey, while 65, 100 and 127 push channels past 255 into the clamp.
    for (int level : {0, 1, 31, 63, 65, 100, 127}) {
      auto p = src, plain = src;
      kernel_saturation(p.data(), n, level);
      kernel_saturation_plain(plain.data(), n, level);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(p[i], saturation_ref(src[i], level)) << "saturation " << level << " at " << i;
        ASSERT_EQ(plain[i], p[i]) << "plain saturation " << level << " at " << i;
      }
    }
    for (int sector : {0, 1, 2})
      for (int k : {0, 1, 64, 127}) {
        auto p = src;
        kernel_hue(p.data(), n, sector, k);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], hue_ref(src[i], sector, k)) << "hue " << sector << "," << k << " at " << i;
      }
    for (int t : {0, 1, 128, 254, 255}) {
      auto p = src;
      threshold_rgb(p.data(), n, t, 0x123456, 0xABCDEF);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(p[i], threshold_rgb_ref(src[i], t, 0x123456, 0xABCDEF)) << "threshold " << t << " at " << i;
    }
    for (int lv : {0, 1, 128, 200, 254}) {
      auto p = src;
      kernel_levels(p.data(), n, lv, 255 - lv, 77);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], levels_ref(src[i], lv, 255 - lv, 77)) << "levels " << lv << " at " << i;
    }
  }
}

TEST(ColourKernels, ByteLookupAndMapBlendMatchThePlainForms) {
  for (size_t n : kLengths) {
    // n/4 + 1 words are enough to cut n bytes from, four per word with the low byte first.
    const auto words = noise(n / 4 + 1, 31);
    std::vector<uint8_t> in(n), table(256), wide(n), plain(n);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    const auto t = noise(256, 32);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(t[i]);
    lookup_bytes(wide.data(), in.data(), n, table.data());
    lookup_bytes_plain(plain.data(), in.data(), n, table.data());
    ASSERT_EQ(wide, plain) << "length " << n;

    // MAPALFA's blend: every byte (a (256 - w) + b w) / 256 with w = table[map].
    auto a = noise(n, 33);
    const auto b = noise(n, 34), a0 = a;
    map_blend(a.data(), b.data(), in.data(), n, table.data());
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = table[in[i]];
      uint32_t want = 0;
      for (int k = 0; k < 4; ++k) {
        const uint32_t x = (a0[i] >> (8 * k)) & 255, y = (b[i] >> (8 * k)) & 255;
        // For example, x = 200, y = 0 and w = 64 give 200 * 192 >> 8 = 150. Since w is at most
        // 255, y never gets its full weight.
        want |= ((x * (256 - w) + y * w) >> 8) << (8 * k);
      }
      ASSERT_EQ(a[i], want) << "pixel " << i << " of " << n;
    }
  }
}

}  // namespace
