// Post-effects that work on a pixel's neighbourhood or history. Same frame convention as the
// geometric effects (fx_frames: P, S, S2); per-row tables live in filter_state.
#pragma once
#include <cstdint>

#include "posteffects/geometric.h"

namespace vx {

constexpr int kVectorizeMaxPoints = 1200;

struct filter_state {
  uint8_t* emboss_table = nullptr;  // 512 x 512
  int emboss_key = -1;              // the light offset and level the table was built for
  uint8_t dither_rand[256] = {};
  uint32_t* sort_tmp = nullptr;     // one row of pixels (or bytes) for the sorts
  int sort_len = 0;
  float* vec_x = nullptr;           // VECTORIZE points
  float* vec_y = nullptr;
};
bool filter_state_init(filter_state& s, int w, int h);
void filter_state_free(filter_state& s);
void filter_state_forget(filter_state& s);

// A random source for the effects that draw numbers (the row's 15-bit generator).
struct fx_random {
  int (*next)(void* ctx) = nullptr;
  void* ctx = nullptr;
  int operator()() const { return next ? next(ctx) : 0; }
};

// type 0 cntr_luma, 1 light_luma, 2 dark_luma, 3 cntr_rgb, 4 light_rgb, 5 dark_rgb.
void flt_countour(fx_frames& f, int type, int step);
// type 0 rgb_asc, 1 rgb_dsc, 2 gray_asc, 3 gray_dsc.
void flt_pixel_sort(fx_frames& f, filter_state& st, int type);
// size 1..6.
void flt_blur(fx_frames& f, int size);
// colours are pixel values (0x00RRGGBB); level 0..128.
void flt_dither(fx_frames& f, filter_state& st, int type, int level, uint32_t high, uint32_t low,
                const fx_random& rnd);
// One loaded font: glyph bitmaps (one bit per pixel, rows of cell_w / 8 bytes, high bit first)
// and its brightness-to-glyph table.
struct font_view {
  const uint8_t* data = nullptr;
  int cell_w = 8, cell_h = 8, glyphs = 0;
  const uint8_t* table = nullptr;
};
// mix 0 luma, 1 rgb.
void flt_font(fx_frames& f, const font_view& font, int mix);
// light: the 256 x 256 grey light picture (null: nothing happens); curve: the brightness curve
// at the level (256 bytes; null: identity). type 0 normal, 1 light, 2 shadow.
void flt_emboss(fx_frames& f, filter_state& st, const uint8_t* light, const uint8_t* curve, int type, int level,
                int ex, int ey);
// type 0 light_luma, 1 dark_luma, 2 light_rgb, 3 dark_rgb.
void flt_luma_pixel(fx_frames& f, int type, int size);
void flt_luma_blur(fx_frames& f, int type, int size);
void flt_emboss_blur(fx_frames& f, int size);
void flt_pixelate_interpol(fx_frames& f, int size);
// prev: the row's copy of the picture DIFFERENCE saw last frame. type 0 normal, 1 light, 2 shadow.
void flt_difference(fx_frames& f, uint32_t* prev, int type, bool gray);
// type 0 line_luma, 1 line_rgb, 2 wire_luma, 3 wire_rgb, 4 alfa_luma.
void flt_vertical3d(fx_frames& f, int type, int size);
// type 0 light, 1 dark.
void flt_sphere3d(fx_frames& f, int type, int size);
// level 200..1000 points; type 0 wire_luma, 1 flat_luma.
void flt_vectorize(fx_frames& f, filter_state& st, int level, int type);

// Sorts of one row, kept apart for the benchmarks: 32-bit values (tmp: n values), and the
// bytes of a row of grey pixels (every pixel's three colour bytes equal).
void sort_row_u32(uint32_t* v, uint32_t* tmp, int n, bool descending);
void sort_grey_row(uint32_t* row, int w, bool descending);

}  // namespace vx
