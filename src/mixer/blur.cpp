/*
 * Blurs the final-stage work frame once per frame. blur_run takes the level from final_params,
 * plus the shared generator when gen_blur is set, and picks a mode by name, optionally from an
 * eight-step sequence. It then either blends the work frame into the feedback frame blur_frame
 * pixel by pixel, or box-averages it through scratch_frame[0]; each mode that blurs leaves its
 * result under work_frame. blur_active records whether the previous frame blurred: when it is
 * false, the next run first copies the work frame into blur_frame. blur_init sizes blur_frame and
 * the per-column sums to the render size, and blur_shutdown frees them.
 */
#include "mixer/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/run_state.h"
#include "core/slices.h"
#include "gfx/blend.h"
#include "gfx/frames.h"
#include "gfx/simd.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"

namespace vx {

// The index of a name here is the case number blur_run switches on, so this order must match that
// switch.
const char* const blur_mode_names[kBlurModeCount] = {"motion", "lumasatur", "luma", "horizontal", "vertical", "gausian"};

uint32_t* blur_frame = nullptr;
// Cleared by init, shutdown, restart and any frame with blur off; set by each run that goes
// through the mode switch.
bool blur_active = false;

namespace {

uint64_t* g_sums = nullptr;  // one word per column for the vertical box
// Width that g_sums was allocated for, or 0 when it is not allocated; blur_init reallocates when
// this differs from render_width.
int g_sums_width = 0;

// The four bytes of a pixel in the four 16-bit lanes of a word: sums of up to 257 pixels
// never carry from one lane into the next.
inline uint64_t spread(uint32_t p) {
  return (p & 0xFFull) | (static_cast<uint64_t>(p & 0xFF00u) << 8) | (static_cast<uint64_t>(p & 0xFF0000u) << 16) |
         (static_cast<uint64_t>(p & 0xFF000000u) << 24);
}

// Each lane divided by n: with m = ceil(2^32 / n) the product's high half is the exact floor
// for lane sums below 2^16 and n up to 255 (the error stays far below 1 / n).
inline uint32_t lanes_div(uint64_t s, uint64_t m) {
  // Example with n = 3: m = 1431655766, and a lane sum of 765 (three 255s) gives 765 * m >> 32 =
  // 255.
  const uint32_t b = static_cast<uint32_t>(((s & 0xFFFF) * m) >> 32);
  const uint32_t g = static_cast<uint32_t>((((s >> 16) & 0xFFFF) * m) >> 32);
  const uint32_t r = static_cast<uint32_t>((((s >> 32) & 0xFFFF) * m) >> 32);
  const uint32_t a = static_cast<uint32_t>((((s >> 48) & 0xFFFF) * m) >> 32);
  return b | g << 8 | r << 16 | a << 24;
}

// Rounded-up 2^32 / n; n = 3 gives (4294967296 + 2) / 3 = 1431655766.
inline uint64_t reciprocal(int n) { return ((uint64_t{1} << 32) + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n); }

}  // namespace

// Linear exact comparison over the table; null or an unknown name gives -1, which falls to the
// default of blur_run's switch.
int find_blur_mode(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kBlurModeCount; ++i)
    if (std::strcmp(name, blur_mode_names[i]) == 0) return i;
  return -1;
}

void blur_motion(uint32_t* blur, const uint32_t* work, size_t n, int level) {
  // g = 2 * level, with negative levels counting as 0 and 127 or more giving 255. Level 10 passes
  // 235 to blend_cross and level 127 passes 0, so higher levels keep more of the accumulated
  // frame.
  const int g = level >= 127 ? 255 : 2 * std::max(0, level);
  blend_cross(blur, work, n, 255 - g);
}

VX_KERNEL void blur_lumasatur(uint32_t* __restrict blur, const uint32_t* __restrict work, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(std::clamp(level, 0, 127));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t b = blur[i], w = work[i];
    const uint32_t b0 = b & 0xFF, b1 = (b >> 8) & 0xFF, b2 = (b >> 16) & 0xFF;
    // k is the blur pixel's mean colour byte scaled by L / 255, so it stays within 0..127; bytes
    // 90, 120, 150 at L = 127 give 120 * 127 / 255 = 59. Brighter blur pixels therefore add more
    // of themselves onto the work pixel, and each sum is capped at 255.
    const uint32_t k = (b0 + b1 + b2) / 3 * L / 255;
    const uint32_t c0 = std::min(255u, (w & 0xFF) + scale127(b0, k));
    const uint32_t c1 = std::min(255u, ((w >> 8) & 0xFF) + scale127(b1, k));
    const uint32_t c2 = std::min(255u, ((w >> 16) & 0xFF) + scale127(b2, k));
    blur[i] = (b & 0xFF000000u) | c2 << 16 | c1 << 8 | c0;
  }
}

VX_KERNEL void blur_luma(uint32_t* __restrict blur, const uint32_t* __restrict work, size_t n, int level) {
  const uint32_t L = static_cast<uint32_t>(std::clamp(level, 0, 127));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t b = blur[i], w = work[i];
    const uint32_t b0 = b & 0xFF, b1 = (b >> 8) & 0xFF, b2 = (b >> 16) & 0xFF;
    // Same k as lumasatur, with ik = 127 - k: the blur pixel keeps weight k and the work pixel
    // gets the rest, so bright blurred areas keep more of themselves than dark ones.
    const uint32_t k = (b0 + b1 + b2) / 3 * L / 255, ik = 127 - k;
    const uint32_t c0 = scale127(b0, k) + scale127(w & 0xFF, ik);
    const uint32_t c1 = scale127(b1, k) + scale127((w >> 8) & 0xFF, ik);
    const uint32_t c2 = scale127(b2, k) + scale127((w >> 16) & 0xFF, ik);
    blur[i] = (b & 0xFF000000u) | c2 << 16 | c1 << 8 | c0;
  }
}

namespace {

// Running box sum along each row of [y0, y1). n - 1 pixels prime the sum; then each step adds the
// entering pixel, writes the mean at the window's centre and drops the leaving pixel. The border
// columns that no window centres on are copied in reverse from inner columns. Example with w = 10
// and n = 3: means land at 1..7, d[0] copies d[1], d[8] copies d[7] and d[9] copies d[6]. n <= w -
// 2 keeps every copied index inside the row.
void box_rows_range(uint32_t* dst, const uint32_t* src, int w, int n, int y0, int y1) {
  const int half = n / 2;
  const uint64_t m = reciprocal(n);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* s = src + static_cast<size_t>(y) * w;
    uint32_t* d = dst + static_cast<size_t>(y) * w;
    uint64_t sum = 0;
    for (int x = 0; x < n - 1; ++x) sum += spread(s[x]);
    for (int x = 0; x <= w - n - 1; ++x) {
      sum += spread(s[x + n - 1]);
      d[x + half] = lanes_div(sum, m);
      sum -= spread(s[x]);
    }
    if (n > 1)
      for (int k = 0; k < half; ++k) d[half - 1 - k] = d[half + k];
    for (int k = 0; k <= half; ++k) d[w - half - 1 + k] = d[w - half - 2 - k];
  }
}

// Columns [x0, x1) of the vertical box: each column keeps its own running sum, so strips of
// columns are independent.
VX_KERNEL void box_columns_range(uint32_t* __restrict dst, const uint32_t* __restrict src, size_t W, int h, int n,
                                 uint64_t* __restrict sums, size_t x0, size_t x1) {
  const int half = n / 2;
  const uint64_t m = reciprocal(n);
  for (size_t x = x0; x < x1; ++x) sums[x] = 0;
  for (int y = 0; y < n - 1; ++y) {
    const uint32_t* s = src + y * W;
    for (size_t x = x0; x < x1; ++x) sums[x] += spread(s[x]);
  }
  for (int y = 0; y <= h - n - 1; ++y) {
    const uint32_t* in = src + (y + n - 1) * W;
    const uint32_t* out = src + y * W;
    uint32_t* d = dst + (y + half) * W;
    for (size_t x = x0; x < x1; ++x) {
      sums[x] += spread(in[x]);
      d[x] = lanes_div(sums[x], m);
      sums[x] -= spread(out[x]);
    }
  }
  // Bytes per row of this strip, four per pixel.
  const size_t cols = (x1 - x0) * 4;
  // Rows that no window centres on are filled by copying whole strip rows from inside. With h = 10
  // and n = 3, means land on rows 1..7; row 0 copies row 2, row 9 copies row 6 and row 8 copies
  // row 7.
  for (int i = 0; i < half; ++i) std::memcpy(dst + i * W + x0, dst + (n - 1 - i) * W + x0, cols);
  for (int i = 0; i <= half; ++i) std::memcpy(dst + (h - 1 - i) * W + x0, dst + (h - 1 - n + i) * W + x0, cols);
}

}  // namespace

void box_blur_rows(uint32_t* dst, const uint32_t* src, int w, int h, int n) {
  // Null buffers or an empty frame do nothing. Rows narrower than 3 pixels are copied unchanged,
  // since n is clamped to at most w - 2.
  if (!dst || !src || w <= 0 || h <= 0) return;
  if (w < 3) {
    std::memcpy(dst, src, static_cast<size_t>(w) * h * 4);
    return;
  }
  n = std::clamp(n, 1, w - 2);
  // Each row's sum is its own, so rows are handed out in bands.
  slice_rows(h, w, [&](int y0, int y1) { box_rows_range(dst, src, w, n, y0, y1); });
}

void box_blur_columns(uint32_t* dst, const uint32_t* src, int w, int h, int n, uint64_t* sums) {
  // Same guards as the rows, with h in place of w.
  if (!dst || !src || !sums || w <= 0 || h <= 0) return;
  const size_t W = static_cast<size_t>(w);
  if (h < 3) {
    std::memcpy(dst, src, W * h * 4);
    return;
  }
  n = std::clamp(n, 1, h - 2);
  // Strips of whole cache lines; a strip below 16 columns is not worth a hand-off.
  slice_range(W, 16, [&](size_t x0, size_t x1) { box_columns_range(dst, src, W, h, n, sums, x0, x1); }, 256);
}

bool blur_init() {
  // A width change frees both buffers before reallocating. So does the first call, while
  // g_sums_width is still 0.
  const bool fresh = g_sums_width != render_width;
  if (fresh) blur_shutdown();
  if (render_width <= 0 || render_height <= 0) return false;
  if (!blur_frame) blur_frame = alloc_frame();
  if (!g_sums) {
    g_sums = static_cast<uint64_t*>(engine_alloc(static_cast<size_t>(render_width) * sizeof(uint64_t)));
    // A failed allocation leaves g_sums_width at 0, so the next call frees and retries both
    // buffers.
    g_sums_width = g_sums ? render_width : 0;
  }
  // The next blur_run reseeds blur_frame from the work frame.
  blur_active = false;
  return blur_frame && g_sums;
}

void blur_shutdown() {
  engine_free(blur_frame);
  blur_frame = nullptr;
  engine_free(g_sums);
  g_sums = nullptr;
  g_sums_width = 0;
  blur_active = false;
}

void blur_restart() { blur_active = false; }

bool blur_run() {
  FinalParams& p = final_params;
  // The shared generator's x is added to the level when gen_blur is set, and the sum is capped at
  // 127.
  int level = p.blur + (p.gen_blur ? shared_gen.x : 0);
  if (level >= 128) level = 127;
  // Off: the next frame that blurs starts from a fresh copy of the work frame.
  if (level <= 0 || !blur_frame || !work_frame || !scratch_frame[0]) {
    blur_active = false;
    return false;
  }
  const char* mode = p.blur_mode;
  if (p.blur_seq_play) {
    // The slot is the rounded sequence position, clamped to the slot range. The position advances
    // one per frame and wraps from 8 back to 0, so the sequence repeats every eight frames.
    const int slot = std::clamp(static_cast<int>(std::lround(p.blur_seq_pos)), 0, kBlurSeqSlots - 1);
    mode = p.blur_seq[slot];
    p.blur_seq_pos += 1.f;
    if (p.blur_seq_pos >= 8.f) p.blur_seq_pos -= 8.f;
  }
  const int w = render_width, h = render_height;
  const size_t n = static_cast<size_t>(w) * h;
  // Seeds the feedback frame so the first blended frame starts from the current picture.
  if (!blur_active) std::memcpy(blur_frame, work_frame, n * 4);
  // The per-pixel modes in bands; the feedback frame's bands touch only their own pixels.
  auto per_pixel = [level](void (*kernel)(uint32_t*, const uint32_t*, size_t, int)) {
    uint32_t* bl = blur_frame;
    const uint32_t* wk = work_frame;
    slice_pixels(static_cast<size_t>(render_width) * render_height,
                 [&](size_t i0, size_t i1) { kernel(bl + i0, wk + i0, i1 - i0, level); });
    // blur_frame holds the blend; the swap puts it under work_frame, and blur_exchange_back later
    // swaps it back so it feeds the next frame.
    std::swap(work_frame, blur_frame);
  };
  switch (find_blur_mode(mode)) {
    case 0:
      per_pixel(blur_motion);
      break;
    case 1:
      per_pixel(blur_lumasatur);
      break;
    case 2:
      per_pixel(blur_luma);
      break;
    case 3:
      // The level serves as the box width, which box_blur_rows clamps to w - 2.
      box_blur_rows(scratch_frame[0], work_frame, w, h, level);
      std::swap(work_frame, scratch_frame[0]);
      break;
    case 4:
      box_blur_columns(scratch_frame[0], work_frame, w, h, level, g_sums);
      std::swap(work_frame, scratch_frame[0]);
      break;
    case 5:
      // Rows go into the scratch frame, then columns come back into the work frame: two box passes
      // and no pointer swap.
      box_blur_rows(scratch_frame[0], work_frame, w, h, level);
      box_blur_columns(work_frame, scratch_frame[0], w, h, level, g_sums);
      break;
    default:
      break;  // an unknown mode blurs nothing but counts as blurring
  }
  // From here on each run blends into the kept blur_frame instead of reseeding it.
  blur_active = true;
  return true;
}

// After a per-pixel mode this returns the blended frame to blur_frame and the work frame's own
// buffer to work_frame.
void blur_exchange_back() { std::swap(work_frame, blur_frame); }

}  // namespace vx
