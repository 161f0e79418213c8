// The post-effect record of a row: its parameters, generators, pipeline and run state,
// the per-row frames, and the context an effect runs in.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>

#include "mixer/generators.h"

namespace vx {

constexpr int kPfxEffects = 59;
constexpr int kPfxGens = 6;
constexpr int kPfxRows = 4;

// Effect indices (the pipeline table order; the catalogue, pfx_catalogue.h, has a row for each).
enum PfxEffect : int {
  fx_rotate_90, fx_screenshot, fx_merge_in, fx_median, fx_feedback_out, fx_raster, fx_lens_twirl, fx_flip,
  fx_mirror, fx_mirror_smooth, fx_zoom2x, fx_zoom, fx_mosaic, fx_mosaic816, fx_vectorize, fx_blur, fx_gausian,
  fx_gray, fx_emboss, fx_nega, fx_strobo, fx_merge_swap, fx_threshold, fx_posterize, fx_dither, fx_font,
  fx_modulo, fx_vertical3d, fx_luma_pixel, fx_luma_blur, fx_emboss_blur, fx_pixelate_interpol, fx_offset,
  fx_tile, fx_shift, fx_difference, fx_hue, fx_saturation, fx_levels, fx_sphere3d, fx_plane3d, fx_stretch,
  fx_countour, fx_histo_dist, fx_feedback_in, fx_gapper, fx_anaglyph, fx_gamma, fx_kaleido, fx_copper, fx_crt,
  fx_rgb_split, fx_merge_out, fx_fader_snap, fx_sharpen, fx_grad_map, fx_overlay, fx_block_swap, fx_pixel_sort,
};

// Everything a parameter line can set and a save writes, as plain 32-bit fields (so two
// records compare byte for byte). Colours are r * 65536 + g * 256 + b.
struct pfx_settings {
  int32_t master_on, plus_on, plus_pos;
  int32_t nega;
  int32_t strobo, strobo_delay, strobo_xfd;
  int32_t flip_hor, flip_ver, mirror_hor, mirror_ver, mirror_hor_cross, mirror_ver_cross;
  int32_t zoom, zoom_size, zoom_size_gen, zoom_aa;
  int32_t zoom2x, zoom2x_mouse, zoom2x_pos_x, zoom2x_pos_y;
  int32_t mosaic, mosaic_type, mosaic_size, mosaic_size_gen;
  int32_t mosaic816, mosaic816_type;
  int32_t vectorize, vectorize_level, vectorize_level_gen, vectorize_type;
  int32_t blur, blur_size;
  int32_t pos_x, pos_y, pos_gen, shift_x, shift_y, shift_delay;
  int32_t gray;
  int32_t trashhold, trashhold_mix, trashhold_level, trashhold_level_gen, high_color, low_color;
  int32_t posterize, posterize_level, posterize_level_gen;
  int32_t dither, dither_type, dither_level, dither_level_gen;
  int32_t lens, twirl;
  int32_t font, font_face, font_mix;
  int32_t hue, hue_level, hue_level_gen;
  int32_t red_level, red_level_gen, green_level, green_level_gen, blue_level, blue_level_gen;
  int32_t vertical3d, vertical3d_type, vertical3d_size, vertical3d_size_gen;
  int32_t sphere3d, sphere3d_type, sphere3d_size, sphere3d_size_gen;
  int32_t emboss, emboss_type, emboss_level, emboss_x, emboss_y;
  int32_t difference, difference_type;
  int32_t luma_pixel, luma_pixel_type, luma_pixel_size, luma_pixel_size_gen;
  int32_t luma_blur, luma_blur_type, luma_blur_size, luma_blur_size_gen;
  int32_t emboss_blur, emboss_blur_size, emboss_blur_size_gen;
  int32_t pixelate_interpol, pixelate_interpol_size, pixelate_interpol_size_gen;
  int32_t offset, offset_antialias, offset_map, offset_level, offset_level_gen;
  int32_t gausian, gausian_size, gausian_size_gen, gausian_type;
  int32_t modulo, modulo_type;
  int32_t countour, countour_type, countour_step, countour_step_gen;
  int32_t feedback, feedback_fader, feedback_level, feedback_level_gen, feedback_level_dir;
  int32_t merge, merge_fader, merge_level, merge_level_gen, merge_level_dir, merge_swap;
  int32_t gamma, gamma_level, gamma_level_gen;
  int32_t gapper, gapper_frames, gapper_xfd;
  int32_t saturation, saturation_level, saturation_level_gen;
  int32_t plane3d, plane3d_angle_x, plane3d_angle_y, plane3d_angle_z, plane3d_angle_gen, plane3d_angle_control,
      plane3d_scale, plane3d_pos_x, plane3d_pos_y;
  int32_t raster, raster_type;
  int32_t stretch, stretch_type, stretch_level, stretch_level_gen;
  int32_t tile, tile_size, tile_size_gen;
  int32_t copper, copper_type, copper_level, copper_level_gen, copper_shade;
  int32_t kaleido, kaleido_type, kaleido_size, kaleido_size_gen, kaleido_rot, kaleido_pos_x, kaleido_pos_y;
  int32_t histodistort, histodistort_level, histodistort_level_gen;
  int32_t anaglyph, anaglyph_level, anaglyph_level_gen, anaglyph_type;
  int32_t median, median_type, median_level, median_level_gen;
  int32_t crt, crt_type;
  int32_t sharpen;
  int32_t pixel_sort, pixel_sort_type;
  int32_t rgb_split, rgb_split_level, rgb_split_level_gen, rgb_split_level_type, rgb_split_rx, rgb_split_ry,
      rgb_split_gx, rgb_split_gy, rgb_split_bx, rgb_split_by, rgb_split_r_gen, rgb_split_g_gen, rgb_split_b_gen,
      rgb_split_r_wrap, rgb_split_g_wrap, rgb_split_b_wrap;
  int32_t grad_map, grad_map_pic, grad_map_inv, grad_map_level, grad_map_level_gen, grad_map_level_dir,
      grad_map_fader, grad_high_color, grad_low_color, grad_interval, grad_interval_gen, grad_interval_pos,
      grad_interval_pos_gen, grad_interval_type;
  int32_t overlay, overlay_pic, overlay_fader, overlay_level, overlay_level_gen, overlay_level_dir, overlay_pic_len,
      overlay_pic_len_gen, overlay_pos_x, overlay_pos_y, overlay_pos_gen;
  int32_t block_swap, block_swap_size, block_swap_size_gen, block_swap_type, block_swap_rand, block_swap_rand_gen,
      block_swap_rand_type, block_swap_rand_seed;
  int32_t gpf_on, gpf_fill, gpf_shader, gpf_alfa, gpf_pixel_start_dist, gpf_pixel_dist, gpf_pixel_similiar,
      gpf_angle_start, gpf_angle_start_rand, gpf_arc_length, gpf_dist_fade, gpf_steps, gpf_walk_steps;
  int32_t pipe_x[kPfxEffects], pipe_y[kPfxEffects];
};

// Run state that lines never set: counters, one-shot requests, cached lookups.
struct pfx_state {
  uint8_t order[kPfxEffects];
  int32_t strobo_count, strobo_dir;
  int32_t gapper_count;
  bool gapper_filled;
  int32_t zoom2x_count;
  bool zoom2x_request;
  bool rotate90, rotate90_dir, rotate90_mode;
  bool screenshot_take, screenshot_show;
  bool fader_snap;
  bool panel_mark;  // a mark only the operator panel shows
  int32_t grad_map_cache, overlay_cache;  // -1: look up again
};

struct pfx {
  pfx_settings s;
  generator gen[kPfxGens];
  pfx_state st;
};

// Two records hold the same parameters (settings and the saved generator fields).
bool pfx_same_settings(const pfx& a, const pfx& b);
// The defaults of "init" for a frame of w x h.
void pfx_defaults(pfx& r, int w, int h);

// Frames and tables of one row, taken at load.
struct pfx_buffers {
  uint32_t* s = nullptr;   // scratch S
  uint32_t* s2 = nullptr;  // scratch S2
  uint32_t* screenshot = nullptr;
  uint32_t* feedback = nullptr;
  uint32_t* merge = nullptr;
  uint32_t* gapper[2] = {};
};

// The rows' records (0..3) and buffers.
extern pfx pfx_rows[kPfxRows];
extern pfx_buffers pfx_bufs[kPfxRows];

// Shared by every row: the lens and twirl levels.
extern int32_t pfx_lens_level, pfx_twirl_level;

// Loaded lists.
struct pfx_font {
  char name[9] = {};
  int cell_w = 8, cell_h = 8;
  int glyphs = 0;
  uint8_t* data = nullptr;
  uint8_t table[256] = {};  // brightness to glyph
};
constexpr int kPfxMaxFonts = 32;
extern pfx_font pfx_fonts[kPfxMaxFonts];
extern int pfx_font_count;

struct pfx_offset_map {
  uint32_t* table = nullptr;  // source offset of every pixel, smoothed, full level
  uint8_t* x = nullptr;       // the two grey maps at render size
  uint8_t* y = nullptr;
  uint8_t icon[32 * 24] = {};
};
constexpr int kPfxMaxOffsetMaps = 64;
extern pfx_offset_map pfx_offset_maps[kPfxMaxOffsetMaps];
extern int pfx_offset_map_count;

constexpr int kPfxMaxPictures = 512;
// Reads of the overlay picture list (the registry, at most 512 entries).
int pfx_picture_count();

// What an effect works with. The picture P and the scratch frames are local pointers that
// effects exchange; persistent frames are swapped through exchange_with().
struct pfx_ctx {
  pfx* rec = nullptr;
  pfx_buffers* buf = nullptr;
  int owner = 0;      // the row the record belongs to
  int row = 0;        // the row whose thread runs the chain (its random state)
  uint32_t* dst = nullptr;  // the caller's picture
  uint32_t* p = nullptr;
  uint32_t* s = nullptr;
  uint32_t* s2 = nullptr;
  int w = 0, h = 0;
  size_t n = 0;  // w * h

  void exchange() {
    uint32_t* t = p;
    p = s;
    s = t;
  }
  // P and the persistent frame in *slot change places.
  void exchange_with(uint32_t*& slot);
  int rand();
};

// A parameter read through its generator index g (clamped into lo..hi, or wrapped into it
// with wrap); g = 0 leaves v.
int gen_value(const pfx_ctx& c, int v, int g, int lo, int hi, bool wrap = false);
// A position pair moved by a generator pair (12, 34, 56): x wrapped into lo..hi, y into
// lo..hi_y (the same range when hi_y is left out).
void gen_pair(const pfx_ctx& c, int g, int& x, int& y, int lo, int hi, int hi_y = INT_MIN);

struct combo_hooks;
// The combos' view of the chain record: its size, parse, save and defaults, the rows' live
// records, and how a cross-fade treats each 32-bit field (settings, then the six generators).
void pfx_combo_hooks(combo_hooks& h);

}  // namespace vx
