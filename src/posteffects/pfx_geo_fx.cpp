// The chain's apply operations of the geometric and filter effects: each reads its parameters
// (through their generators) from the row's record and runs the kernel on the call's frames.
// Built once the chain's record is part of the tree.
#if __has_include("posteffects/pfx_record.h")

#include "posteffects/pfx_geo_fx.h"

#include <algorithm>

#include "engine/input.h"
#include "mixer/colour_stage.h"
#include "posteffects/combos.h"
#include "posteffects/filters.h"
#include "posteffects/geometric.h"
#include "posteffects/pfx_effects.h"
#include "posteffects/pfx_load.h"
#include "posteffects/pfx_record.h"

namespace vx {

namespace {

// Per-row geometric and filter state, indexed by the context's owner row; both arrays are sized by
// pfx_geo_init for one frame size, which ready() compares against the call's frame.
geo_state g_geo[kPfxRows];
filter_state g_flt[kPfxRows];

// Copies the context's three frame pointers and its size into the form the kernels take, so a
// kernel may swap pointers freely without touching the context until back() runs.
fx_frames frames_of(const pfx_ctx& c) {
  fx_frames f;
  f.p = c.p;
  f.s = c.s;
  f.s2 = c.s2;
  f.w = c.w;
  f.h = c.h;
  return f;
}

// Only the pointers go back, not the size: a kernel can leave its result in a different buffer,
// and the context must then point at wherever c.p ended up.
void back(pfx_ctx& c, const fx_frames& f) {
  c.p = f.p;
  c.s = f.s;
  c.s2 = f.s2;
}

// The per-row state is usable only when the owner row is in range, the zoom and emboss tables are
// allocated and the state was built for this exact frame size; effects that need it return early
// otherwise and leave the frame as it was.
bool ready(const pfx_ctx& c) {
  return c.owner >= 0 && c.owner < kPfxRows && g_geo[c.owner].zoom_table && g_geo[c.owner].w == c.w &&
         g_geo[c.owner].h == c.h && g_flt[c.owner].emboss_table;
}

// The deluxe fade state and level of a switch (index in combo_hooks::deluxe_field order).
int deluxe(const pfx_ctx& c, int k, int* level) {
  // Without a running deluxe combo row the state is 0 and *level is left unwritten, so callers
  // start level at 0.
  const combo_row_state* r = combo_row(c.owner);
  if (!r || !r->running || !r->deluxe) return 0;
  *level = r->fade_level;
  return r->deluxe_state[k];
}

// The effect works on the context's frames and hands back where its result ended.
template <typename F>
void on_frames(pfx_ctx& c, F run) {
  // Taking the frames, running and writing back in this order is what lets a kernel's pointer swap
  // reach the context.
  fx_frames f = frames_of(c);
  run(f);
  back(c, f);
}

// The deluxe switch k selects the fade state; geo_fade_begin runs on the frames before the effect
// and geo_fade_end after it, with the combo's fade level.
template <typename F>
void faded(pfx_ctx& c, int k, F run) {
  on_frames(c, [&](fx_frames& f) {
    int level = 0;
    const int state = deluxe(c, k, &level);
    geo_fade_begin(f, state);
    run(f);
    geo_fade_end(f, state, level);
  });
}

// Adapts the context's rand() to the plain callback form; ctx must point at a pfx_ctx.
int rnd(void* ctx) { return static_cast<pfx_ctx*>(ctx)->rand(); }

}  // namespace

// Frees first, so a second call with a new size rebuilds every row; if any row fails, all rows are
// freed again and false is returned.
bool pfx_geo_init(int w, int h) {
  pfx_geo_shutdown();
  for (int r = 0; r < kPfxRows; ++r)
    if (!geo_state_init(g_geo[r], w, h) || !filter_state_init(g_flt[r], w, h)) {
      pfx_geo_shutdown();
      return false;
    }
  return true;
}

void pfx_geo_shutdown() {
  for (int r = 0; r < kPfxRows; ++r) {
    geo_state_free(g_geo[r]);
    filter_state_free(g_flt[r]);
  }
}

// Out-of-range rows are ignored.
void pfx_geo_forget(int row) {
  if (row < 0 || row >= kPfxRows) return;
  geo_state_forget(g_geo[row]);
  filter_state_forget(g_flt[row]);
}

void fx_apply_rotate90(pfx_ctx& c) {
  on_frames(c, [&](fx_frames& f) {
    // Direction and mode are reduced to 0 or 1 whatever the stored values are.
    geo_rotate90(f, c.rec->st.rotate90_dir ? 1 : 0, c.rec->st.rotate90_mode ? 1 : 0);
  });
}

void fx_apply_flip(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // Both flips can run in one call, horizontal first, each under its own deluxe switch (0 and 1),
  // so the vertical flip works on the horizontal one's result.
  if (s.flip_hor) faded(c, 0, [](fx_frames& f) { geo_flip(f, true, false); });
  if (s.flip_ver) faded(c, 1, [](fx_frames& f) { geo_flip(f, false, true); });
}

void fx_apply_mirror(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // As with flip: switches 2 and 3, horizontal before vertical.
  if (s.mirror_hor) faded(c, 2, [](fx_frames& f) { geo_mirror(f, true, false); });
  if (s.mirror_ver) faded(c, 3, [](fx_frames& f) { geo_mirror(f, false, true); });
}

void fx_apply_mirror_smooth(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // Switches 4 and 5, in the same order.
  if (s.mirror_hor_cross) faded(c, 4, [](fx_frames& f) { geo_mirror_smooth(f, true, false); });
  if (s.mirror_ver_cross) faded(c, 5, [](fx_frames& f) { geo_mirror_smooth(f, false, true); });
}

void fx_apply_zoom(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    // The generated size is kept to 0..w/2, for example 0..320 on a 640-wide frame.
    geo_zoom(f, g_geo[c.owner], gen_value(c, s.zoom_size, s.zoom_size_gen, 0, c.w / 2), s.zoom_aa != 0);
  });
}

void fx_apply_zoom2x(pfx_ctx& c) {
  pfx& r = *c.rec;
  on_frames(c, [&](fx_frames& f) {
    // A pending request only takes effect while the zoom2x setting is on.
    geo_zoom2x(f, r.st.zoom2x_count, r.st.zoom2x_request && r.s.zoom2x, r.s.zoom2x_pos_x, r.s.zoom2x_pos_y);
  });
}

void fx_apply_shift(pfx_ctx& c) {
  pfx_settings& s = c.rec->s;
  // The wrapped positions are written back into the settings, so the stored base stays inside the
  // frame from call to call; the generator then moves the copies x and y only.
  s.pos_x = wrap_mod(s.pos_x, c.w);
  s.pos_y = wrap_mod(s.pos_y, c.h);
  int x = s.pos_x, y = s.pos_y;
  // Each axis wraps in its own length, so the picture glides across the wrap without a jump.
  gen_pair(c, s.pos_gen, x, y, 0, c.w - 1, c.h - 1);
  on_frames(c, [&](fx_frames& f) {
    geo_shift(f, x, y);
  });
}

void fx_apply_lens_twirl(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    // The window sits on the pointer (the input record is only written while no row renders).
    const bool twirl = s.twirl != 0;
    // The twirl flag picks both the mode and which of the two global levels is passed.
    geo_lens_twirl(f, g_geo[c.owner], twirl, twirl ? pfx_twirl_level : pfx_lens_level, key_state.mouse_x,
                   key_state.mouse_y);
  });
}

void fx_apply_offset(pfx_ctx& c) {
  // Needs at least one loaded map; the stored index is clamped, so offset_map 7 with three maps
  // uses map 2.
  if (!ready(c) || pfx_offset_map_count <= 0) return;
  const pfx_settings& s = c.rec->s;
  const int m = std::clamp(s.offset_map, 0, pfx_offset_map_count - 1);
  const pfx_offset_map& map = pfx_offset_maps[m];
  on_frames(c, [&](fx_frames& f) {
    // The map's table is read as 32-bit integers, and the map index travels with the view.
    geo_offset(f, g_geo[c.owner], offset_map_view{map.x, map.y, reinterpret_cast<const int32_t*>(map.table), m},
               gen_value(c, s.offset_level, s.offset_level_gen, 0, 255), s.offset_antialias != 0);
  });
}

void fx_apply_stretch(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    geo_stretch(f, s.stretch_type, gen_value(c, s.stretch_level, s.stretch_level_gen, 0, 255));
  });
}

void fx_apply_plane3d(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // A local copy, so the generator's change to the angle never reaches the stored settings.
  plane_params p{s.plane3d_angle_x, s.plane3d_angle_y, s.plane3d_angle_z, s.plane3d_scale, s.plane3d_pos_x,
                 s.plane3d_pos_y};
  // Only one angle is driven by the generator: control 0 picks x, 1 picks y, any other value z;
  // the other two come straight from the settings.
  int* axis = s.plane3d_angle_control == 0 ? &p.ax : s.plane3d_angle_control == 1 ? &p.ay : &p.az;
  *axis = gen_value(c, *axis, s.plane3d_angle_gen, 0, 511);
  on_frames(c, [&](fx_frames& f) {
    geo_plane3d(f, p);
  });
}

void fx_apply_kaleido(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    // The upper bound is at least 32, so on frames shorter than 32 rows the range 32..32 is never
    // inverted.
    geo_kaleido(f, kaleido_params{s.kaleido_type, gen_value(c, s.kaleido_size, s.kaleido_size_gen, 32, std::max(32, c.h)),
                                  s.kaleido_rot, s.kaleido_pos_x, s.kaleido_pos_y});
  });
}

void fx_apply_rgb_split(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // The split level is generated in 0..127; each channel's offset pair is then moved by its own
  // generator within -9999..9999.
  rgb_split_params p{gen_value(c, s.rgb_split_level, s.rgb_split_level_gen, 0, 127), s.rgb_split_level_type,
                     s.rgb_split_rx, s.rgb_split_ry, s.rgb_split_gx, s.rgb_split_gy, s.rgb_split_bx, s.rgb_split_by};
  gen_pair(c, s.rgb_split_r_gen, p.rx, p.ry, -9999, 9999);
  gen_pair(c, s.rgb_split_g_gen, p.gx, p.gy, -9999, 9999);
  gen_pair(c, s.rgb_split_b_gen, p.bx, p.by, -9999, 9999);
  on_frames(c, [&](fx_frames& f) {
    geo_rgb_split(f, p);
  });
}

void fx_apply_block_swap(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    geo_block_swap(f, g_geo[c.owner],
                   block_swap_params{gen_value(c, s.block_swap_size, s.block_swap_size_gen, 16, 512), s.block_swap_type,
                                     gen_value(c, s.block_swap_rand, s.block_swap_rand_gen, 0, 512),
                                     s.block_swap_rand_type, s.block_swap_rand_seed});
  });
}

void fx_apply_countour(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_countour(f, s.countour_type, gen_value(c, s.countour_step, s.countour_step_gen, 16, 255));
  });
}

void fx_apply_pixel_sort(pfx_ctx& c) {
  if (!ready(c)) return;
  on_frames(c, [&](fx_frames& f) {
    flt_pixel_sort(f, g_flt[c.owner], c.rec->s.pixel_sort_type);
  });
}

void fx_apply_blur(pfx_ctx& c) {
  on_frames(c, [&](fx_frames& f) {
    flt_blur(f, c.rec->s.blur_size);
  });
}

void fx_apply_dither(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  // The level is generated once, before the fade, and the kernel draws random numbers through the
  // context's rand(); deluxe switch 8.
  const int level = gen_value(c, s.dither_level, s.dither_level_gen, 0, 128);
  const fx_random r{rnd, &c};
  faded(c, 8, [&](fx_frames& f) {
    flt_dither(f, g_flt[c.owner], s.dither_type, level, uint32_t(s.high_color), uint32_t(s.low_color), r);
  });
}

void fx_apply_threshold_deluxe(pfx_ctx& c) {
  // Spelled out instead of using faded() because fx_apply_threshold works on the context, not on
  // fx_frames; deluxe switch 7.
  int level = 0;
  const int state = deluxe(c, 7, &level);
  fx_frames f = frames_of(c);
  geo_fade_begin(f, state);
  fx_apply_threshold(c);  // in place: S2 keeps the picture from before
  // The frames are read again after the threshold, so the fade's end sees the pointers it left.
  f = frames_of(c);
  geo_fade_end(f, state, level);
}

void fx_apply_font(pfx_ctx& c) {
  // With no fonts loaded the frame is left as it was; the face index is clamped into the loaded
  // fonts.
  if (pfx_font_count <= 0) return;
  const pfx_settings& s = c.rec->s;
  const pfx_font& ft = pfx_fonts[std::clamp(s.font_face, 0, pfx_font_count - 1)];
  on_frames(c, [&](fx_frames& f) {
    flt_font(f, font_view{ft.data, ft.cell_w, ft.cell_h, ft.glyphs, ft.table}, s.font_mix);
  });
}

void fx_apply_emboss(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  const picture& light = pfx_emboss_light;
  // Only a 256 x 256 light picture in format 1 is used; any other light skips the effect.
  if (!light.pixels || light.width != 256 || light.height != 256 || light.format != 1) return;
  on_frames(c, [&](fx_frames& f) {
    // The light picture passes through the final stage's brightness curve at the emboss level.
    uint8_t curve[256];
    brightness_curve(s.emboss_level, curve);
    flt_emboss(f, g_flt[c.owner], light.bytes(), curve, s.emboss_type, s.emboss_level, s.emboss_x, s.emboss_y);
  });
}

void fx_apply_luma_pixel(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_luma_pixel(f, s.luma_pixel_type, gen_value(c, s.luma_pixel_size, s.luma_pixel_size_gen, 0, 255));
  });
}

void fx_apply_luma_blur(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_luma_blur(f, s.luma_blur_type, gen_value(c, s.luma_blur_size, s.luma_blur_size_gen, 0, 255));
  });
}

void fx_apply_emboss_blur(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_emboss_blur(f, gen_value(c, s.emboss_blur_size, s.emboss_blur_size_gen, 0, 255));
  });
}

void fx_apply_pixelate_interpol(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_pixelate_interpol(f, gen_value(c, s.pixelate_interpol_size, s.pixelate_interpol_size_gen, 0, 255));
  });
}

void fx_apply_difference(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  // Without a buffer the previous frame is passed as null; deluxe switch 6.
  uint32_t* prev = c.buf ? c.buf->screenshot : nullptr;
  faded(c, 6, [&](fx_frames& f) { flt_difference(f, prev, s.difference_type, s.gray != 0); });
}

void fx_apply_vertical3d(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_vertical3d(f, s.vertical3d_type, gen_value(c, s.vertical3d_size, s.vertical3d_size_gen, 0, 255));
  });
}

void fx_apply_sphere3d(pfx_ctx& c) {
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    flt_sphere3d(f, s.sphere3d_type, gen_value(c, s.sphere3d_size, s.sphere3d_size_gen, 0, 255));
  });
}

void fx_apply_vectorize(pfx_ctx& c) {
  if (!ready(c)) return;
  const pfx_settings& s = c.rec->s;
  on_frames(c, [&](fx_frames& f) {
    // The level is generated in 200..1000, a narrower range than the other filters' 0..255.
    flt_vectorize(f, g_flt[c.owner], gen_value(c, s.vectorize_level, s.vectorize_level_gen, 200, 1000), s.vectorize_type);
  });
}

}  // namespace vx

#endif
