// Helpers shared by the picture sources (rotozoom, alfapic, picblur, picliner, picblock,
// picslicer): sine terms, the ten layer blend modes, the rotozoom kernel and per-row scratch
// frames. Frames a row keeps from frame to frame are row slots (sources/row_slots.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/picture.h"
#include "sources/source.h"

namespace vx {

constexpr double kTwoPi = 6.283185306;

// a mod p in 0..p-1 (p > 0).
inline int64_t pmod(int64_t a, int64_t p) {
  int64_t r = a % p;
  return r < 0 ? r + p : r;
}

// floor(a / b) for b > 0.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// sin(2 pi ((t - phase) mod p) / p); a period of 0 or less switches the term off.
double wave(int64_t t, int64_t period, double phase = 0.0);

// A double as a 64-bit integer, truncated toward zero; out-of-range and non-finite values
// saturate, so parameter arithmetic never overflows an integer conversion.
int64_t to_i64(double v);
int clamp_int(int64_t v, int lo, int hi);

// The picture a bank index names, or null when the index is outside the bank or the
// picture has no pixels.
const picture* bank_picture(const picture_bank& b, int index);

// The ten layer blend modes in their order: cross, lumakey, lumashade, colorize, add,
// addsatur, dif, offset, lumacut, lumacutinv. `a` holds the target and receives the result,
// `b` is the other picture, amount 1..254 (0 keeps a, 255 copies b). `scratch` is a
// w x h frame the offset mode builds its picture in.
constexpr int kBlendModes = 10;
void layer_blend(int mode, uint32_t* a, const uint32_t* b, uint32_t* scratch, int w, int h, int amount);

// Fills the w x h frame with the picture turned by `angle` (radians) and scaled by `zoom`
// around the frame point (cx, cy), which shows the picture's centre; the picture repeats in
// every direction. A zoom closer to 0 than 1/64 is taken as +-1/64. Format 1 pictures are
// drawn grey.
void rotozoom_fill(uint32_t* dst, int w, int h, const picture& pic, double cx, double cy, double angle,
                   double zoom);

// d = T[a][s] + T[127 - a][d] per colour byte with a = level / 2: the alpha blit's rule at a
// uniform level, for n pixels.
void cross_pixels(uint32_t* d, const uint32_t* s, size_t n, int level);
// Every colour byte scaled by level / 256.
void scale_levels(uint32_t* d, size_t n, int level);

// Two render-time scratch frames per source row (rows 0..3), shared by the picture sources: a
// row renders one source at a time, so its frames are never used twice at once. Each
// holds at least max(frame, 800 x 800) pixels for the call's render size. Allocated by the
// first picture source's msg_load, freed by the last msg_shutdown.
constexpr int kRowScratch = 2;
bool row_scratch_acquire(const source_call& c);
void row_scratch_release();
// Null for a row outside 0..3 or before acquire.
uint32_t* row_scratch(int row, int k);
size_t row_scratch_pixels();

}  // namespace vx
