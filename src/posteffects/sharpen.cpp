// 3 x 3 sharpen: twice the pixel less the mean of its eight neighbours, per byte.
#include <cstring>

#include "gfx/simd.h"
#include "posteffects/pfx_effects.h"

namespace vx {

namespace {

// Each output byte is 16 * centre minus its eight neighbours one pixel (four bytes) away, shifted
// right by 3: twice the byte less their mean. A flat area of 100 gives (1600 - 800) >> 3 = 100.
// The first and last pixel of the line are skipped.
VX_KERNEL void sharpen_line(const uint8_t* __restrict up, const uint8_t* __restrict mid, const uint8_t* __restrict dn,
                            uint8_t* __restrict out, int bytes) {
  for (int i = 4; i < bytes - 4; ++i) {
    int v = 16 * mid[i] - (up[i - 4] + up[i] + up[i + 4] + mid[i - 4] + mid[i + 4] + dn[i - 4] + dn[i] + dn[i + 4]);
    v >>= 3;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

}  // namespace

void sharpen3x3(const uint32_t* src, uint32_t* dst, int w, int h) {
  const size_t W = static_cast<size_t>(w);
  // Frames too small for a 3 x 3 window are copied unchanged, as are the top and bottom rows and,
  // below, each row's end pixels.
  if (w < 3 || h < 3) {
    std::memcpy(dst, src, W * h * 4);
    return;
  }
  std::memcpy(dst, src, W * 4);
  std::memcpy(dst + (h - 1) * W, src + (h - 1) * W, W * 4);
  for (int y = 1; y < h - 1; ++y) {
    const uint32_t* s = src + y * W;
    uint32_t* d = dst + y * W;
    sharpen_line(reinterpret_cast<const uint8_t*>(s - W), reinterpret_cast<const uint8_t*>(s),
                 reinterpret_cast<const uint8_t*>(s + W), reinterpret_cast<uint8_t*>(d), w * 4);
    d[0] = s[0];
    d[w - 1] = s[w - 1];
  }
}

void fx_apply_sharpen(pfx_ctx& c) {
  sharpen3x3(c.p, c.s, c.w, c.h);
  c.exchange();
}

}  // namespace vx
