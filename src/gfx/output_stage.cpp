#include "gfx/output_stage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/alloc.h"
#include "core/run_state.h"
#include "core/slices.h"
#include "gfx/frames.h"

namespace vx {

OutputSettings output_settings;

namespace {

uint32_t* g_shift_frame = nullptr;  // the shift's second frame, exchanged with output_frame

// 16 x 16 fractional positions, four weights each (top-left, top-right, bottom-left,
// bottom-right), each 255 x the product of the fractional distances.
struct BilinearTable {
  uint32_t w[16][16][4];
  BilinearTable() {
    for (int fy = 0; fy < 16; ++fy)
      for (int fx = 0; fx < 16; ++fx) {
        w[fy][fx][0] = static_cast<uint32_t>(255 * (16 - fx) * (16 - fy) / 256);
        w[fy][fx][1] = static_cast<uint32_t>(255 * fx * (16 - fy) / 256);
        w[fy][fx][2] = static_cast<uint32_t>(255 * (16 - fx) * fy / 256);
        w[fy][fx][3] = static_cast<uint32_t>(255 * fx * fy / 256);
      }
  }
};
const BilinearTable kWeights;

}  // namespace

void output_stage() {
  OutputSettings& os = output_settings;
  if (!output_frame || render_width <= 0 || render_height <= 0) return;
  const size_t n = static_cast<size_t>(render_width) * render_height;
  if ((os.shift_x || os.shift_y) && g_shift_frame) {
    frame_shift(output_frame, g_shift_frame, render_width, render_height, os.shift_x, os.shift_y);
    std::swap(output_frame, g_shift_frame);
  }
  // Overlay and level fused in one pass over each band.
  const uint32_t* ov = os.overlay.pixels ? os.overlay.px() : nullptr;
  const int level = os.master_level;
  uint32_t* f = output_frame;
  if (ov || level < 255)
    slice_pixels(n, [=](size_t i0, size_t i1) {
      if (ov) frame_overlay(f + i0, ov + i0, i1 - i0);
      if (level < 255) frame_level(f + i0, i1 - i0, level);
    });
  if (os.scan_blank) frame_blank(output_frame, render_width, render_height, os.blank_top, os.blank_bottom);
}

void output_set_master_level(int level) { output_settings.master_level = std::clamp(level, 0, 255); }

bool output_stage_prepare() {
  if (!g_shift_frame) g_shift_frame = alloc_frame();
  return g_shift_frame || !(output_settings.shift_x || output_settings.shift_y);
}

void output_stage_release() {
  engine_free(g_shift_frame);
  g_shift_frame = nullptr;
}

void frame_shift(const uint32_t* src, uint32_t* dst, int w, int h, int sx, int sy) {
  if (w <= 0 || h <= 0) return;
  sx %= w;
  if (sx < 0) sx += w;
  sy %= h;
  if (sy < 0) sy += h;
  for (int y = 0; y < h; ++y) {
    int ys = y + sy;
    if (ys >= h) ys -= h;
    const uint32_t* s = src + static_cast<size_t>(ys) * w;
    uint32_t* d = dst + static_cast<size_t>(y) * w;
    // dst[x] = s[x - sx]: the row's last sx pixels wrap to the front.
    std::memcpy(d + sx, s, static_cast<size_t>(w - sx) * 4);
    std::memcpy(d, s + (w - sx), static_cast<size_t>(sx) * 4);
  }
}

void frame_overlay(uint32_t* f, const uint32_t* ov, size_t n) {
  // Byte by byte (each of the four bytes scaled by the overlay's byte, / 256), which the
  // compiler turns into wide multiplies.
  uint8_t* __restrict d = reinterpret_cast<uint8_t*>(f);
  const uint8_t* __restrict o = reinterpret_cast<const uint8_t*>(ov);
  for (size_t i = 0; i < n * 4; ++i) d[i] = static_cast<uint8_t>((static_cast<uint32_t>(d[i]) * o[i]) >> 8);
}

void frame_level(uint32_t* f, size_t n, int level) {
  uint32_t l = static_cast<uint32_t>(std::clamp(level, 0, 255));
  for (size_t i = 0; i < n; ++i) {
    uint32_t p = f[i];
    // Red and blue share one multiply; each product stays below 2^16 in its lane.
    uint32_t rb = (((p & 0x00FF00FFu) * l) >> 8) & 0x00FF00FFu;
    uint32_t g = (((p & 0x0000FF00u) * l) >> 8) & 0x0000FF00u;
    f[i] = rb | g;
  }
}

void frame_blank(uint32_t* f, int w, int h, int top, int bottom) {
  if (w <= 0 || h <= 0) return;
  top = std::clamp(top, 0, h);
  bottom = std::clamp(bottom, 0, h);
  std::memset(f, 0, static_cast<size_t>(top) * w * 4);
  std::memset(f + static_cast<size_t>(h - bottom) * w, 0, static_cast<size_t>(bottom) * w * 4);
}

void stretch_bilinear(uint8_t* dst, int dw, int dh, int dst_stride, const uint32_t* src, int sw, int sh,
                      int src_stride) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int64_t xstep = sw > 2 ? (static_cast<int64_t>(sw - 2) << 16) / dw : 0;
  const int64_t ystep = sh > 2 ? (static_cast<int64_t>(sh - 2) << 16) / dh : 0;
  const size_t xnext = sw > 1 ? 1 : 0;
  const size_t ynext = sh > 1 ? static_cast<size_t>(src_stride) : 0;
  const auto* base = reinterpret_cast<const uint8_t*>(src);
  // Every output row depends only on its number (yy = y * ystep), so the rows go in bands.
  slice_rows(dh, dw, [&](int band_y0, int band_y1) {
    int64_t yy = ystep * band_y0;
    for (int y = band_y0; y < band_y1; ++y, yy += ystep) {
      const int fy = static_cast<int>((yy >> 12) & 15);
      const auto* r0 = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(yy >> 16) * src_stride);
      const auto* r1 = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(r0) + ynext);
      auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dst_stride);
      const auto& wrow = kWeights.w[fy];
      int64_t xx = 0;
      for (int x = 0; x < dw; ++x, xx += xstep) {
        const size_t sx = static_cast<size_t>(xx >> 16);
        const uint32_t* wt = wrow[(xx >> 12) & 15];
        const uint32_t a = r0[sx], b = r0[sx + xnext], c = r1[sx], e = r1[sx + xnext];
        // Weights sum to at most 255, so each lane of the packed sums stays below 2^16.
        uint32_t rb = (a & 0x00FF00FFu) * wt[0] + (b & 0x00FF00FFu) * wt[1] + (c & 0x00FF00FFu) * wt[2] +
                      (e & 0x00FF00FFu) * wt[3];
        uint32_t g = (a & 0x0000FF00u) * wt[0] + (b & 0x0000FF00u) * wt[1] + (c & 0x0000FF00u) * wt[2] +
                     (e & 0x0000FF00u) * wt[3];
        d[x] = ((rb >> 8) & 0x00FF00FFu) | ((g >> 8) & 0x0000FF00u);
      }
    }
  });
}

void copy_rows(uint8_t* dst, int dst_stride, const uint32_t* src, int src_stride, int w, int h) {
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * dst_stride, s + static_cast<size_t>(y) * src_stride,
                static_cast<size_t>(w) * 4);
}

}  // namespace vx
