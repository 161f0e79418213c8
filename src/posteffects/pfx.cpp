#include "posteffects/pfx.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "engine/input.h"
#include "gfx/frames.h"
#include "gfx/registry.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "posteffects/combos.h"
#include "posteffects/pfx_effects.h"
#include "posteffects/pfx_geo_fx.h"
#include "posteffects/pfx_load.h"
#include "posteffects/pfx_record.h"

namespace vx {

pfx pfx_rows[kPfxRows];
pfx_buffers pfx_bufs[kPfxRows];

namespace {

// One lock per chain: the owning row and any row that runs it as its plus chain take turns.
std::mutex g_chain_lock[kPfxRows];
bool g_ready = false;

bool valid_row(int row) { return row >= 0 && row < kPfxRows; }

bool sized(int on, int level, int gen) { return on && (level != 0 || gen != 0); }

bool effect_on(const pfx& r, int e) {
  const pfx_settings& s = r.s;
  switch (e) {
    case fx_rotate_90: return r.st.rotate90;
    case fx_screenshot: return r.st.screenshot_take || r.st.screenshot_show;
    case fx_merge_in:
    case fx_merge_out: return s.merge != 0;
    case fx_median: return sized(s.median, s.median_level, s.median_level_gen);
    case fx_feedback_in:
    case fx_feedback_out: return s.feedback != 0;
    case fx_raster: return s.raster != 0;
    case fx_lens_twirl: return s.lens || s.twirl;
    case fx_flip: return s.flip_hor || s.flip_ver;
    case fx_mirror: return s.mirror_hor || s.mirror_ver;
    case fx_mirror_smooth: return s.mirror_hor_cross || s.mirror_ver_cross;
    case fx_zoom2x: return s.zoom2x || r.st.zoom2x_count > 0;
    case fx_zoom: return sized(s.zoom, s.zoom_size, s.zoom_size_gen);
    case fx_mosaic: return sized(s.mosaic, s.mosaic_size, s.mosaic_size_gen);
    case fx_mosaic816: return s.mosaic816 != 0;
    case fx_vectorize: return s.vectorize != 0;
    case fx_blur: return s.blur && s.blur_size;
    case fx_gausian: return sized(s.gausian, s.gausian_size, s.gausian_size_gen);
    case fx_gray: return s.gray != 0;
    case fx_emboss: return s.emboss != 0;
    case fx_nega: return s.nega != 0;
    case fx_strobo: return s.strobo != 0;
    case fx_merge_swap: return s.merge_swap != 0;
    case fx_threshold: return s.trashhold != 0;
    case fx_posterize: return sized(s.posterize, s.posterize_level, s.posterize_level_gen);
    case fx_dither: return s.dither != 0;
    case fx_font: return s.font && pfx_font_count > 0;
    case fx_modulo: return s.modulo != 0;
    case fx_vertical3d: return sized(s.vertical3d, s.vertical3d_size, s.vertical3d_size_gen);
    case fx_luma_pixel: return s.luma_pixel != 0;
    case fx_luma_blur: return sized(s.luma_blur, s.luma_blur_size, s.luma_blur_size_gen);
    case fx_emboss_blur: return sized(s.emboss_blur, s.emboss_blur_size, s.emboss_blur_size_gen);
    case fx_pixelate_interpol:
      return sized(s.pixelate_interpol, s.pixelate_interpol_size, s.pixelate_interpol_size_gen);
    case fx_offset: return sized(s.offset, s.offset_level, s.offset_level_gen) && pfx_offset_map_count > 0;
    case fx_tile: return sized(s.tile, s.tile_size, s.tile_size_gen);
    case fx_shift: return s.pos_x || s.pos_y || s.pos_gen;
    case fx_difference: return s.difference != 0;
    case fx_hue: return sized(s.hue, s.hue_level, s.hue_level_gen);
    case fx_saturation: return s.saturation && (s.saturation_level != 64 || s.saturation_level_gen);
    case fx_levels:
      return s.red_level < 255 || s.green_level < 255 || s.blue_level < 255 || s.red_level_gen ||
             s.green_level_gen || s.blue_level_gen;
    case fx_sphere3d: return sized(s.sphere3d, s.sphere3d_size, s.sphere3d_size_gen);
    case fx_plane3d: return s.plane3d != 0;
    case fx_stretch: return s.stretch != 0;
    case fx_countour: return s.countour != 0;
    case fx_histo_dist: return sized(s.histodistort, s.histodistort_level, s.histodistort_level_gen);
    case fx_gapper: return s.gapper != 0;
    case fx_anaglyph: return sized(s.anaglyph, s.anaglyph_level, 0);
    case fx_gamma: return s.gamma && s.gamma_level != 128;
    case fx_kaleido: return s.kaleido != 0;
    case fx_copper: return sized(s.copper, s.copper_level, s.copper_level_gen);
    case fx_crt: return s.crt != 0;
    case fx_rgb_split: return s.rgb_split != 0;
    case fx_fader_snap: return r.st.fader_snap;
    case fx_sharpen: return s.sharpen != 0;
    case fx_grad_map: return s.grad_map != 0 && fader_map_count > 0;
    case fx_overlay: return s.overlay != 0 && pfx_picture_count() > 0;
    case fx_block_swap: return s.block_swap != 0;
    case fx_pixel_sort: return s.pixel_sort != 0;
    default: return false;
  }
}

// Every effect of the table by its index.
void effect_apply(pfx_ctx& c, int e) {
  switch (e) {
    case fx_screenshot: fx_apply_screenshot(c); break;
    case fx_merge_in: fx_apply_merge_in(c); break;
    case fx_median: fx_apply_median(c); break;
    case fx_feedback_out: fx_apply_feedback_out(c); break;
    case fx_raster: fx_apply_raster(c); break;
    case fx_mosaic: fx_apply_mosaic(c); break;
    case fx_mosaic816: fx_apply_mosaic816(c); break;
    case fx_gausian: fx_apply_gausian(c); break;
    case fx_gray: fx_apply_gray(c); break;
    case fx_nega: fx_apply_nega(c); break;
    case fx_strobo: fx_apply_strobo(c); break;
    case fx_merge_swap: fx_apply_merge_swap(c); break;
    case fx_threshold: fx_apply_threshold_deluxe(c); break;
    case fx_posterize: fx_apply_posterize(c); break;
    case fx_modulo: fx_apply_modulo(c); break;
    case fx_tile: fx_apply_tile(c); break;
    case fx_hue: fx_apply_hue(c); break;
    case fx_saturation: fx_apply_saturation(c); break;
    case fx_levels: fx_apply_levels(c); break;
    case fx_histo_dist: fx_apply_histo(c); break;
    case fx_feedback_in: fx_apply_feedback_in(c); break;
    case fx_gapper: fx_apply_gapper(c); break;
    case fx_anaglyph: fx_apply_anaglyph(c); break;
    case fx_gamma: fx_apply_gamma(c); break;
    case fx_copper: fx_apply_copper(c); break;
    case fx_crt: fx_apply_crt(c); break;
    case fx_merge_out: fx_apply_merge_out(c); break;
    case fx_fader_snap: fx_apply_fader_snap(c); break;
    case fx_sharpen: fx_apply_sharpen(c); break;
    case fx_grad_map: fx_apply_grad_map(c); break;
    case fx_overlay: fx_apply_overlay(c); break;
    case fx_rotate_90: fx_apply_rotate90(c); break;
    case fx_lens_twirl: fx_apply_lens_twirl(c); break;
    case fx_flip: fx_apply_flip(c); break;
    case fx_mirror: fx_apply_mirror(c); break;
    case fx_mirror_smooth: fx_apply_mirror_smooth(c); break;
    case fx_zoom2x: fx_apply_zoom2x(c); break;
    case fx_zoom: fx_apply_zoom(c); break;
    case fx_vectorize: fx_apply_vectorize(c); break;
    case fx_blur: fx_apply_blur(c); break;
    case fx_emboss: fx_apply_emboss(c); break;
    case fx_dither: fx_apply_dither(c); break;
    case fx_font: fx_apply_font(c); break;
    case fx_vertical3d: fx_apply_vertical3d(c); break;
    case fx_luma_pixel: fx_apply_luma_pixel(c); break;
    case fx_luma_blur: fx_apply_luma_blur(c); break;
    case fx_emboss_blur: fx_apply_emboss_blur(c); break;
    case fx_pixelate_interpol: fx_apply_pixelate_interpol(c); break;
    case fx_offset: fx_apply_offset(c); break;
    case fx_shift: fx_apply_shift(c); break;
    case fx_difference: fx_apply_difference(c); break;
    case fx_sphere3d: fx_apply_sphere3d(c); break;
    case fx_plane3d: fx_apply_plane3d(c); break;
    case fx_stretch: fx_apply_stretch(c); break;
    case fx_countour: fx_apply_countour(c); break;
    case fx_kaleido: fx_apply_kaleido(c); break;
    case fx_rgb_split: fx_apply_rgb_split(c); break;
    case fx_block_swap: fx_apply_block_swap(c); break;
    case fx_pixel_sort: fx_apply_pixel_sort(c); break;
    default: break;
  }
}

// Run order: by pipeline y, ascending. Ties keep table order.
void sort_order(pfx& r) {
  uint8_t* o = r.st.order;
  for (int i = 0; i < kPfxEffects; ++i) o[i] = static_cast<uint8_t>(i);
  for (int i = 1; i < kPfxEffects; ++i) {
    uint8_t v = o[i];
    int j = i - 1;
    while (j >= 0 && r.s.pipe_y[o[j]] > r.s.pipe_y[v]) {
      o[j + 1] = o[j];
      --j;
    }
    o[j + 1] = v;
  }
}

// Runs the chain of `owner` on dst; returns the plus row it names, or -1.
int run_chain(int owner, uint32_t* dst, int thread_row, bool as_plus) {
  std::lock_guard<std::mutex> lock(g_chain_lock[owner]);
  pfx& r = pfx_rows[owner];
  pfx_buffers& b = pfx_bufs[owner];
  if (!g_ready || !b.s || !b.s2) return -1;
  if (!r.s.master_on && !as_plus) return -1;
  sort_order(r);
  pfx_ctx c;
  c.rec = &r;
  c.buf = &b;
  c.owner = owner;
  c.row = thread_row;
  c.dst = dst;
  c.p = dst;
  c.s = b.s;
  c.s2 = b.s2;
  c.w = render_width;
  c.h = render_height;
  c.n = static_cast<size_t>(c.w) * static_cast<size_t>(c.h);
  for (int i = 0; i < kPfxEffects; ++i) {
    const int e = r.st.order[i];
    if (effect_on(r, e)) effect_apply(c, e);
  }
  // Results built in scratch frames end in the caller's picture; the scratch frames go
  // back to the row, whichever of them the exchanges left where.
  if (c.p != dst) std::memcpy(dst, c.p, c.n * 4);
  uint32_t* frames[3] = {c.p, c.s, c.s2};
  int k = 0;
  uint32_t* back[2] = {nullptr, nullptr};
  for (uint32_t* f : frames)
    if (f != dst && k < 2) back[k++] = f;
  b.s = back[0];
  b.s2 = back[1];
  return r.s.plus_on && !as_plus ? r.s.plus_pos : -1;
}

void clear_frame_px(uint32_t* f) {
  if (f) std::memset(f, 0, frame_bytes());
}

void free_buffers(pfx_buffers& b) {
  uint32_t* all[] = {b.s, b.s2, b.screenshot, b.feedback, b.merge, b.gapper[0], b.gapper[1]};
  for (uint32_t* f : all) engine_free(f);
  b = pfx_buffers();
}

bool alloc_buffers(pfx_buffers& b) {
  uint32_t** all[] = {&b.s, &b.s2, &b.screenshot, &b.feedback, &b.merge, &b.gapper[0], &b.gapper[1]};
  for (uint32_t** f : all) {
    *f = alloc_frame();
    if (!*f) return false;
  }
  return true;
}

void hook_tick(int row, int ticks) { pfx_tick(row, ticks); }

}  // namespace

void pfx_ctx::exchange_with(uint32_t*& slot) {
  if (p != dst) {
    std::swap(p, slot);
    return;
  }
  // The caller's picture never becomes a row frame: copy it into S and trade that.
  std::memcpy(s, p, n * 4);
  std::swap(s, slot);
  std::swap(p, s);
}

int pfx_ctx::rand() { return row_rand(row < 0 || row >= kRowCount ? 0 : row); }

int gen_value(const pfx_ctx& c, int v, int g, int lo, int hi) {
  if (g == 0) return v;
  const pfx& r = *c.rec;
  if (g == 76 || g == 77) {
    const int pad = touch_pad.row == c.owner ? (g == 77 ? touch_pad.y : touch_pad.x) : -1;
    if (pad < 0) return v;
    return lo + pad * (hi - lo) / 127;
  }
  int k = g >= 10 ? g / 10 : g;
  if (k < 1 || k > kPfxGens) return v;
  return generator_offset(v, r.gen[k - 1], lo, hi, false);
}

void gen_pair(const pfx_ctx& c, int g, int& x, int& y, int lo, int hi) {
  if (g != 12 && g != 34 && g != 56) return;
  const pfx& r = *c.rec;
  x = generator_offset(x, r.gen[g / 10 - 1], lo, hi, true);
  y = generator_offset(y, r.gen[g % 10 - 1], lo, hi, true);
}

int pfx_picture_count() { return std::min(registry_count(), kPfxMaxPictures); }

void pfx_init() {
  pfx_shutdown();
  log_message("> posteffects < init");
  bool ok = true;
  for (int r = 0; r < kPfxRows; ++r) {
    pfx_defaults(pfx_rows[r], render_width, render_height);
    if (ok && !alloc_buffers(pfx_bufs[r])) ok = false;
  }
  if (!ok) {
    log_message("!! posteffects: no memory for the row frames, post-effects off");
    for (auto& b : pfx_bufs) free_buffers(b);
    return;
  }
  pfx_lens_level = pfx_twirl_level = 0;
  if (!pfx_geo_init(render_width, render_height))
    log_message("!! posteffects: no memory for the geometric and filter tables, those effects off");
  pfx_load_lists();
  // The combos keep whole chain records; they start empty until combos_load reads the files.
  combo_hooks hooks;
  pfx_combo_hooks(hooks);
  combos_set_hooks(hooks);
  mixer_hooks.pfx_tick = hook_tick;
  mixer_hooks.master_pfx = pfx_master;
  g_ready = true;
}

void pfx_shutdown() {
  g_ready = false;
  if (mixer_hooks.pfx_tick == hook_tick) mixer_hooks.pfx_tick = nullptr;
  if (mixer_hooks.master_pfx == pfx_master) mixer_hooks.master_pfx = nullptr;
  for (auto& b : pfx_bufs) free_buffers(b);
  pfx_free_lists();
  pfx_geo_shutdown();
  // The combos' records and icons go with the chains they were made for.
  combos_set_hooks(combo_hooks());
}

void pfx_render_row(int row, uint32_t* dst) {
  if (!valid_row(row) || !dst || !g_ready) return;
  int plus = run_chain(row, dst, row, false);
  // The plus chain runs once after the row's own chain, whatever its master switch says.
  if (valid_row(plus)) run_chain(plus, dst, row, true);
}

void pfx_master(uint32_t* frame) { pfx_render_row(3, frame); }

void pfx_attach(int row) {
  if (!valid_row(row)) return;
  pfx_defaults(pfx_rows[row], render_width, render_height);
  combo_row_reset(row);
  pfx_buffers& b = pfx_bufs[row];
  clear_frame_px(b.feedback);
  clear_frame_px(b.merge);
}

void pfx_restored(int row) {
  if (!valid_row(row)) return;
  pfx_rows[row].st.grad_map_cache = pfx_rows[row].st.overlay_cache = -1;
  pfx_geo_forget(row);
}

void pfx_copy_row(int from, int to) {
  if (!valid_row(from) || !valid_row(to) || from == to) return;
  pfx_rows[to] = pfx_rows[from];
  const pfx& r = pfx_rows[from];
  const pfx_buffers &a = pfx_bufs[from];
  pfx_buffers& b = pfx_bufs[to];
  auto copy = [](uint32_t* d, const uint32_t* s) {
    if (d && s) std::memcpy(d, s, frame_bytes());
  };
  if (r.st.screenshot_show || r.s.difference) copy(b.screenshot, a.screenshot);
  if (r.s.feedback) copy(b.feedback, a.feedback);
  if (r.s.merge || r.s.merge_swap) copy(b.merge, a.merge);
  if (r.s.gapper) {
    copy(b.gapper[0], a.gapper[0]);
    copy(b.gapper[1], a.gapper[1]);
  }
}

void pfx_exchange_rows(int a, int b) {
  if (!valid_row(a) || !valid_row(b) || a == b) return;
  std::swap(pfx_rows[a], pfx_rows[b]);
  std::swap(pfx_bufs[a], pfx_bufs[b]);
  combo_exchange_rows(a, b);
  pfx_restored(a);
  pfx_restored(b);
}

void pfx_rotate_rows(int last, bool with_messages) {
  if (last < 1 || last >= kPfxRows) return;
  pfx moved = pfx_rows[last];
  pfx_buffers moved_buf = pfx_bufs[last];
  for (int r = last; r > 0; --r) {
    pfx_rows[r] = pfx_rows[r - 1];
    pfx_bufs[r] = pfx_bufs[r - 1];
  }
  pfx_rows[0] = moved;
  pfx_bufs[0] = moved_buf;
  combo_rotate_rows(last);
  if (with_messages)
    for (int r = 0; r <= last; ++r) pfx_restored(r);
}

int pfx_parse(int row, const char* line) {
  if (!valid_row(row) || !line) return -1;
  return pfx_parse_record(pfx_rows[row], line) ? 0 : -1;
}

void pfx_save_lines(int row, line_writer write, void* ctx) {
  if (!valid_row(row) || !write) return;
  pfx_save_record(pfx_rows[row], write, ctx);
}

std::string pfx_save(int row) {
  std::string out;
  pfx_save_lines(
      row,
      [](void* ctx, const char* line) {
        auto* s = static_cast<std::string*>(ctx);
        s->append(line);
        s->push_back('\n');
      },
      &out);
  return out;
}

void pfx_tick(int row, int ticks) {
  if (!valid_row(row)) return;
  pfx& r = pfx_rows[row];
  pfx_settings& s = r.s;
  ticks = std::max(0, ticks);
  // A running combo fade moves the shift position itself (towards where the target will be).
  if (combo_tick(row, ticks)) {
    for (auto& g : r.gen) run_generator(g, ticks, 1);
    return;
  }
  const int w = std::max(1, render_width), h = std::max(1, render_height);
  s.pos_x += static_cast<int>(static_cast<long long>(ticks) * s.shift_x * (256 - s.shift_delay) / 256);
  s.pos_y += static_cast<int>(static_cast<long long>(ticks) * s.shift_y * (256 - s.shift_delay) / 256);
  // Once is enough for a step, but a long frame can take more: keep wrapping until inside.
  s.pos_x %= w;
  if (s.pos_x < 0) s.pos_x += w;
  s.pos_y %= h;
  if (s.pos_y < 0) s.pos_y += h;
  for (auto& g : r.gen) run_generator(g, ticks, 1);
}

void pfx_screenshot(int row) {
  if (!valid_row(row)) return;
  pfx_state& st = pfx_rows[row].st;
  if (st.screenshot_show) st.screenshot_show = false;
  else st.screenshot_take = true;
}

void pfx_fader_snap(int row) {
  if (valid_row(row)) pfx_rows[row].st.fader_snap = true;
}

pfx* pfx_row(int row) { return valid_row(row) ? &pfx_rows[row] : nullptr; }

RowEffects pfx_row_effects() {
  RowEffects fx;
  fx.render = pfx_render_row;
  fx.copy = pfx_copy_row;
  fx.exchange = pfx_exchange_rows;
  fx.rotate = pfx_rotate_rows;
  return fx;
}

}  // namespace vx
