/*
 * Runs the mixed frame through the last effects and holds the stage's named parameters. Each
 * frame, final_stage_run first shifts the work frame by the effect-row offsets, swapping it with
 * the first scratch frame when it copies. It then blurs the frame, maps it through colour tables
 * into the output frame and applies time distort there. final_output_levels later hands the master
 * level to the output stage. final_param reaches the fields of final_params through
 * final_param_table, and the blur actions write mode names into final_params too.
 */
#include "mixer/final_stage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/random.h"
#include "core/slices.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "gfx/output_stage.h"
#include "mixer/blur.h"
#include "mixer/colour_stage.h"
#include "mixer/time_distort.h"

namespace vx {

FinalParams final_params;

// Each entry ties a parameter name to a FinalParams member pointer and its range. The order is the
// search order of final_param, and the count must match kFinalParamCount.
const FinalParamEntry final_param_table[kFinalParamCount] = {
    {"blur", &FinalParams::blur, 0, 127},
    {"contrast", &FinalParams::contrast, 0, 127},
    {"brightness", &FinalParams::brightness, 0, 127},
    {"colorize", &FinalParams::colorize, 0, 127},
    {"colorize_color", &FinalParams::colorize_color, 0, 255},
    {"key_down", &FinalParams::key_down, 0, 255},
    {"key_up", &FinalParams::key_up, 0, 255},
    {"key_color", &FinalParams::key_color, 0, 255},
    {"time_distort", &FinalParams::time_distort, 0, 255},
    {"time_distort_map", &FinalParams::time_distort_map, 0, 255},
    {"blur_seq_play", &FinalParams::blur_seq_play, 0, 1},
    {"time_distort_type", &FinalParams::time_distort_type, 0, 3},
    {"gray", &FinalParams::gray, 0, 1},
    {"key_level_clear", &FinalParams::key_level_clear, 0, 1},
    {"effect_row_start", &FinalParams::effect_row_start, 0, 255},
    {"effect_row_start_add", &FinalParams::effect_row_start_add, 0, 255},
    {"effect_row_start_add_rand", &FinalParams::effect_row_start_add_rand, 0, 255},
    {"effect_row_pos", &FinalParams::effect_row_pos, 0, 255},
    {"effect_row_pos_add", &FinalParams::effect_row_pos_add, 0, 255},
    {"effect_row_pos_add_rand", &FinalParams::effect_row_pos_add_rand, 0, 255},
    {"effect_row_size", &FinalParams::effect_row_size, 0, 255},
    {"effect_row_size_rand", &FinalParams::effect_row_size_rand, 0, 255},
    {"master_levels", &FinalParams::master_levels, 0, 255},
};

namespace {

// The running effect-row offsets (rows and columns), driven by the *_add values.
int64_t g_row_offset = 0, g_column_offset = 0;
ColourTables g_tables;

void effect_rows_step(int ticks) {
  const FinalParams& p = final_params;
  const int w = render_width, h = render_height;
  if (w <= 0 || h <= 0 || !work_frame || !scratch_frame[0]) return;
  const int start_add = std::clamp(p.effect_row_start_add, 0, 255), start_rand = std::clamp(p.effect_row_start_add_rand, 0, 255);
  const int pos_add = std::clamp(p.effect_row_pos_add, 0, 255), pos_rand = std::clamp(p.effect_row_pos_add_rand, 0, 255);
  const int size_rand = std::clamp(p.effect_row_size_rand, 0, 255);
  ticks = std::max(0, ticks);
  // Each offset grows by its add value per tick, plus a random amount below its rand value per
  // tick, and is then reduced modulo the frame size. For example, start_add 3 over 2 ticks moves
  // the row offset by 6.
  g_row_offset += static_cast<int64_t>(start_add) * ticks;
  if (start_rand != 0) g_row_offset += static_cast<int64_t>(engine_rand() % start_rand) * ticks;
  g_row_offset %= h;
  g_column_offset += static_cast<int64_t>(pos_add) * ticks;
  if (pos_rand != 0) g_column_offset += static_cast<int64_t>(ticks) * (engine_rand() % pos_rand);
  g_column_offset %= w;
  // A nonzero size_rand replaces the set size with a new random size below it every frame.
  const int size = size_rand != 0 ? engine_rand() % size_rand : std::clamp(p.effect_row_size, 0, 255);
  // Without motion the row and column go back to 0 every frame, the set values included: only
  // the skew is left then.
  const bool still = start_add + start_rand == 0 && pos_add + pos_rand == 0;
  if (still) g_row_offset = g_column_offset = 0;
  const int start = still ? 0 : static_cast<int>((std::clamp(p.effect_row_start, 0, 255) + g_row_offset) % h);
  const int pos = still ? 0 : static_cast<int>((std::clamp(p.effect_row_pos, 0, 255) + g_column_offset) % w);
  if (start == 0 && pos == 0 && size == 0) return;
  // The shifted copy goes into the scratch frame and the pointers swap, so work_frame holds the
  // result and the old buffer becomes the scratch frame.
  effect_rows_copy(scratch_frame[0], work_frame, w, h, start, pos, size);
  std::swap(work_frame, scratch_frame[0]);
}

void copy_name(char* dst, const char* src) { std::snprintf(dst, kBlurNameMax, "%s", src); }

}  // namespace

// Searches by exact name. The range is written only through non-null pointers, and the result
// points into final_params, so a write through it changes the live value.
int32_t* final_param(const char* name, int32_t* lo, int32_t* hi) {
  if (!name) return nullptr;
  for (const auto& e : final_param_table)
    if (std::strcmp(name, e.name) == 0) {
      if (lo) *lo = e.lo;
      if (hi) *hi = e.hi;
      return &(final_params.*e.field);
    }
  return nullptr;
}

void effect_rows_copy(uint32_t* dst, const uint32_t* src, int w, int h, int start, int pos, int size) {
  if (!dst || !src || w <= 0 || h <= 0) return;
  const size_t total = static_cast<size_t>(w) * h;
  // Writing begins at pixel (pos, start) of dst and reading at pixel 0 of src. For example, w 4, h
  // 2, start 1, pos 1 gives wp 5: the first row lands in dst 5..7 and wraps to dst 0.
  size_t wp = (static_cast<size_t>(std::clamp(start, 0, h - 1)) * w + std::clamp(pos, 0, w - 1)) % total;
  size_t rp = 0;
  const size_t skip = static_cast<size_t>(std::max(0, size));
  for (int row = 0; row < h; ++row) {
    size_t left = static_cast<size_t>(w);
    while (left > 0) {
      // A chunk ends where either position reaches the frame's end, so each memcpy stays inside
      // both buffers. wp advances w * h pixels in all, so every dst pixel is written once.
      const size_t chunk = std::min({left, total - rp, total - wp});
      std::memcpy(dst + wp, src + rp, chunk * 4);
      left -= chunk;
      rp += chunk;
      wp += chunk;
      if (rp >= total) rp = 0;
      if (wp >= total) wp = 0;
    }
    // The skip makes each row read further on than the last, which skews the picture. Past the
    // end, the read position restarts at pixel 0.
    rp += skip;
    if (rp >= total) rp = 0;
  }
}

bool final_stage_init() {
  hue_wheel(0);  // builds the constant tables once, outside the frame loop
  // Both inits run before their results are combined, so a failing blur still lets time distort
  // start.
  const bool blur_ok = blur_init();
  const bool time_ok = time_distort_init();
  return blur_ok && time_ok;
}

void final_stage_reset() {
  final_params = FinalParams();
  g_row_offset = g_column_offset = 0;
  blur_restart();
  time_distort_restart();
}

void final_stage_shutdown() {
  blur_shutdown();
  time_distort_shutdown();
}

void final_stage_run(int ticks) {
  if (!work_frame || !output_frame) return;
  effect_rows_step(ticks);
  const bool blurred = blur_run();
  // The tables are rebuilt every frame from the current colour settings and applied in parallel
  // slices. in and out are read after effect_rows_step may have swapped work_frame.
  build_colour_tables(colour_settings_now(), g_tables);
  const uint32_t* in = work_frame;
  uint32_t* out = output_frame;
  slice_pixels(static_cast<size_t>(render_width) * render_height,
               [in, out](size_t i0, size_t i1) { apply_colour_tables(g_tables, in + i0, out + i0, i1 - i0); });
  if (blurred) blur_exchange_back();
  time_distort_run(output_frame);
}

void final_output_levels() {
  // The output stage owns the pixels of the frame's end (shift, overlay, level, blanking).
  output_set_master_level(final_params.master_levels);
  output_stage();
}

bool select_blur_mode(const char* name) {
  if (!name) return false;
  FinalParams& p = final_params;
  copy_name(p.blur_mode, name);
  // The write index is clamped before use, so a stray value stays inside the eight slots. For
  // example, index 7 writes slot 7 and moves the index on to 0.
  const int slot = std::clamp(p.blur_seq_write, 0, kBlurSeqSlots - 1);
  copy_name(p.blur_seq[slot], name);
  p.blur_seq_write = (slot + 1) % kBlurSeqSlots;
  return true;
}

bool set_blur_seq_slot(int slot, const char* name) {
  if (!name) return false;
  // Unlike select_blur_mode, this leaves blur_mode and the write index as they are. copy_name cuts
  // longer names to 29 characters.
  copy_name(final_params.blur_seq[std::clamp(slot, 0, kBlurSeqSlots - 1)], name);
  return true;
}

}  // namespace vx
