/*
 * Mixes the four rows into the output frame once per frame. mixer_step advances the tick counters,
 * then runs up to three crossfade stages. Each stage fills stage_ctx with callbacks and settings
 * and calls the selected transmission's handler; the callbacks render a row only when it is first
 * asked for and record that in row_render_state.rendered. The stage in progress is kept in
 * cur_stage, cur_fader and cur_target for those callbacks, and stage 2 parks the stage-1 result in
 * row picture 0 until get_a swaps it back. After the stages come the history point, the final
 * stage, scene fades, overlays and the output levels.
 */
#include "mixer/mixer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "core/slices.h"
#include "engine/rows.h"
#include "gfx/blend.h"
#include "gfx/frames.h"
#include "gfx/history.h"
#include "gfx/monoscope.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/scene_fades.h"

namespace vx {

MixerState mixer_state;
MixerHooks mixer_hooks;
mixer_recorder mixer_record_event = nullptr;
uint32_t* monitor_frame = nullptr;
overlay_effect overlays[kOverlaySlots];
int overlay_active_count = 0;

namespace {

uint8_t* map3_buffer = nullptr;  // luma of source 3 when a map comes from it

// The stage being run: its index (0..2), in-use fader value and target slot.
int cur_stage = 0;
// run_stage sets these and the get_* callbacks read them while its handler runs. cur_target points
// at the frame pointer itself, so the callbacks see any swap of work_frame.
int cur_fader = 0;
uint32_t** cur_target = nullptr;
bool stage2_swapped = false;

size_t frame_px() { return static_cast<size_t>(render_width) * static_cast<size_t>(render_height); }
bool threads_render_rows() { return frame_control.render_threads != 0; }

// Renders row r into dst unless it was rendered this frame. With render threads every row is
// already in its current row picture.
void ensure_row(int r, uint32_t* dst) {
  // A row already rendered this frame is only copied, so a row renders once however many stages
  // ask for it.
  if (row_render_state.rendered[r]) {
    if (dst != row_current[r]) std::memcpy(dst, row_current[r], frame_px() * 4);
    return;
  }
  render_row(r, dst);
  row_render_state.rendered[r] = 1;
}

// Row r into its own picture: rendered there when needed, else handed out as it is.
uint32_t* row_apart(int r) {
  if (!row_render_state.rendered[r]) {
    render_row(r, row_current[r]);
    row_render_state.rendered[r] = 1;
  }
  return row_current[r];
}

// Stage s blends its input A with row s + 1 as B.
constexpr int kStageRowB[3] = {1, 2, 3};

uint32_t* get_a() {
  if (cur_stage == 0) {
    // The first stage renders row 0 straight into work_frame, which is also its target, so no copy
    // is needed.
    if (!row_render_state.rendered[0]) {
      render_row(0, work_frame);
      row_render_state.rendered[0] = 1;
    }
    return work_frame;
  }
  // The second stage with the stage-1 result parked: swapping back puts that result in work_frame,
  // which *cur_target then returns.
  if (cur_stage == 1 && stage2_swapped) {
    std::swap(work_frame, row_current[0]);
    stage2_swapped = false;
  }
  return *cur_target;
}

uint32_t* get_b() {
  const int r = kStageRowB[cur_stage];
  // At full fader the output is B alone, so row B is rendered or copied straight into the target.
  if (cur_fader >= 255) {
    ensure_row(r, *cur_target);
    return *cur_target;
  }
  return row_apart(r);
}

uint32_t* get_b_apart() { return row_apart(kStageRowB[cur_stage]); }

const uint8_t* map_from_source3(bool render_now) {
  // render_now picks this frame's row 2, rendering it if needed; otherwise it takes the previous
  // frame's picture of row 2. The luma goes into map3_buffer in parallel slices.
  const uint32_t* src = render_now ? row_apart(2) : row_previous[2];
  if (!src || !map3_buffer) return nullptr;
  uint8_t* out = map3_buffer;
  slice_pixels(frame_px(), [src, out](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) out[i] = static_cast<uint8_t>(pixel_luma(src[i]));
  });
  return map3_buffer;
}

void run_stage(int s, uint32_t** target) {
  cur_stage = s;
  cur_target = target;
  cur_fader = std::clamp(row_render_state.fade_in_use[s], 0, 255);
  const fader_settings& f = fader[s];
  const fader_map* m = selected_map(s);
  stage_ctx.get_a = get_a;
  stage_ctx.get_b = get_b;
  stage_ctx.get_b_apart = get_b_apart;
  stage_ctx.target = target;
  stage_ctx.scratch = &scratch_frame[0];
  stage_ctx.width = render_width;
  stage_ctx.height = render_height;
  stage_ctx.map = m ? m->map.bytes() : nullptr;
  // Only the first crossfade may take its map from source 3's luma, and only with map_3rd on.
  stage_ctx.map_from_source3 = (s == 0 && f.map_3rd) ? map_from_source3 : nullptr;
  // Only the low byte of the rotation reaches the transmission. For example, 300 becomes 44.
  stage_ctx.rot = f.rot_value & 0xFF;
  stage_ctx.outline = f.outline != 0;
  stage_ctx.outline_colour = f.outline_colour;
  stage_ctx.key_level = std::clamp(f.key_level, 0, 127);
  stage_ctx.key_level_setting = &fader[s].key_level;
  stage_ctx.mouse_x = mixer_state.stage_mouse_x[s];
  stage_ctx.mouse_y = mixer_state.stage_mouse_y[s];
  // While a sequence plays, its slot's name and parameter replace the stage's own for this frame.
  const char* name = f.frame_name ? f.frame_name : mixer_state.stage_name[s];
  const char* param = f.frame_param ? f.frame_param : mixer_state.stage_param[s];
  const transmission* t = find_transmission(name);
  // An unknown name runs nothing, and the target keeps whatever it held.
  if (!t) return;
  transmission_call call;
  call.fader = cur_fader;
  std::snprintf(call.param, sizeof call.param, "%s", param);
  // Handlers see stage 1 for the first two crossfades and stage 2 only for the third.
  call.stage = s == 2 ? 2 : 1;
  t->handler(kTransRun, call);
}

void copy_frame(uint32_t* dst, const uint32_t* src) {
  if (dst && src && dst != src) std::memcpy(dst, src, frame_px() * 4);
}

void history_point(const uint32_t* frame) { history_store(frame, frame_px()); }

void time_steps(int dt) {
  MixerState& ms = mixer_state;
  // Milliseconds become 20 ms ticks, with the remainder carried. For example, carry 15 and dt 27
  // give 2 ticks and carry 2.
  const int total = ms.tick_carry + dt;
  ms.frame_ticks = total / 20;
  ms.tick_carry = total % 20;
  for (int r = 0; r < 4; ++r) {
    // row_speed is a percentage: dt 40 at speed 50 gives 20. Each row carries its own tick
    // remainder, and row_tick_mode chooses whole ticks or the scaled milliseconds as the row's
    // step.
    const int scaled = dt * ms.row_speed[r] / 100;
    const int rt = ms.row_carry[r] + scaled;
    const int row_ticks = rt / 20;
    ms.row_carry[r] = rt % 20;
    // The step field is one byte: it saturates instead of wrapping.
    const int step = std::min(255, ms.row_tick_mode[r] ? row_ticks : scaled);
    if (mixer_hooks.row_tick) mixer_hooks.row_tick(r, step);
  }
  if (mixer_hooks.tool_tick) mixer_hooks.tool_tick(std::min(255, dt));
  // Monitor selection 8 shows the tool row, which is rendered here every frame.
  if (ms.monitor_selection == 8 && tool_frame) render_row(kRowTool, tool_frame);
  if (mixer_hooks.pfx_tick)
    for (int r = 0; r < 4; ++r) mixer_hooks.pfx_tick(r, ms.frame_ticks);
}

void overlays_step() {
  const int32_t now = engine_time();
  for (auto& o : overlays) {
    if (!o.active) continue;
    // An overlay's clock starts on the first frame it is seen active.
    if (!o.started) {
      o.started = true;
      o.start = now;
      o.visible = true;
    }
    int32_t level = 0;
    // Once the envelope ends, the overlay deactivates and the active count drops, never below
    // zero.
    if (!overlay_level(static_cast<int64_t>(now) - o.start, o.in, o.hold, o.out, o.a, o.b, &level)) {
      o.active = false;
      o.started = false;
      if (overlay_active_count > 0) --overlay_active_count;
      continue;
    }
    // Overlays draw on output_frame after the final stage and before the output levels.
    if (o.visible && o.draw) o.draw(output_frame, o.pic, level, o.param);
  }
}

void write_sequence_slot(int s, int slot) {
  fader_settings& f = fader[s];
  std::snprintf(f.seq_name[slot], kTransNameMax, "%s", mixer_state.stage_name[s]);
  std::snprintf(f.seq_param[slot], kTransNameMax, "%s", mixer_state.stage_param[s]);
}

void select_focus(int s) {
  // Points stage_ctx at stage s's size, key level and mouse, for a handler call made outside
  // run_stage.
  stage_ctx.width = render_width;
  stage_ctx.height = render_height;
  stage_ctx.key_level = std::clamp(fader[s].key_level, 0, 127);
  stage_ctx.key_level_setting = &fader[s].key_level;
  stage_ctx.mouse_x = mixer_state.stage_mouse_x[s];
  stage_ctx.mouse_y = mixer_state.stage_mouse_y[s];
}

}  // namespace

bool overlay_level(int64_t t, int32_t in, int32_t hold, int32_t out, int32_t a, int32_t b, int32_t* level) {
  const int64_t len_in = std::max<int32_t>(0, in), len_hold = std::max<int32_t>(0, hold),
                len_out = std::max<int32_t>(0, out);
  // a and b are percentages mapped to 0..2047. For example, a 0, b 100 and in 100 give 0 + 50 *
  // 2047 / 100 = 1023 at t 50. The level then holds at b and falls back to a over out.
  const int64_t a1 = static_cast<int64_t>(std::clamp(a, 0, 100)) * 2047 / 100;
  const int64_t b1 = static_cast<int64_t>(std::clamp(b, 0, 100)) * 2047 / 100;
  if (t < 0) t = 0;
  int64_t v;
  // A phase of length 0 is skipped. Past all three phases the level is left unwritten and false is
  // returned.
  if (t < len_in)
    v = a1 + t * (b1 - a1) / len_in;
  else if (t < len_in + len_hold)
    v = b1;
  else if (t < len_in + len_hold + len_out)
    v = b1 - (b1 - a1) * (t - len_in - len_hold) / len_out;
  else
    return false;
  *level = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 2047));
  return true;
}

namespace {

// The frame size in bytes that the mixer's frames were allocated for, and 0 when none are.
size_t mixer_frames_for = 0;

void mixer_shutdown_frames() {
  engine_free(monitor_frame);
  monitor_frame = nullptr;
  history_free();
  engine_free(map3_buffer);
  map3_buffer = nullptr;
  mixer_frames_for = 0;
}

}  // namespace

void mixer_init() {
  const size_t bytes = frame_bytes();
  // Frames kept from an earlier render size would be read and written past their end.
  if (mixer_frames_for != bytes) mixer_shutdown_frames();
  mixer_frames_for = bytes;
  if (!monitor_frame) monitor_frame = static_cast<uint32_t*>(engine_alloc(bytes));
  history_alloc(bytes);
  // One byte a pixel, for the source-3 luma map.
  if (!map3_buffer) map3_buffer = static_cast<uint8_t*>(engine_alloc(frame_px() + 1));
  transitions_init();
  final_stage_init();
  scene_fades_init();
  // Keys f1..f10 and cf1..cf10 are read from the configuration.
  for (int i = 0; i < 10; ++i) {
    char k[16];
    std::snprintf(k, sizeof k, "f%d", i + 1);
    mixer_state.f_keys[i] = config_number(k);
    std::snprintf(k, sizeof k, "cf%d", i + 1);
    mixer_state.cf_keys[i] = config_number(k);
  }
  mixer_reset();
}

void mixer_reset() {
  // The configured keys survive the reset of mixer_state: they are copied out here and back
  // afterwards.
  int32_t fk[10], cfk[10];
  std::memcpy(fk, mixer_state.f_keys, sizeof fk);
  std::memcpy(cfk, mixer_state.cf_keys, sizeof cfk);
  mixer_state = MixerState();
  history_reset();
  std::memcpy(mixer_state.f_keys, fk, sizeof fk);
  std::memcpy(mixer_state.cf_keys, cfk, sizeof cfk);
  for (int s = 0; s < 3; ++s) {
    // Every stage starts on the transmission named cross, with its mouse in the centre of the
    // frame.
    std::snprintf(mixer_state.stage_name[s], kTransNameMax, "cross");
    mixer_state.stage_mouse_x[s] = render_width / 2;
    mixer_state.stage_mouse_y[s] = render_height / 2;
  }
  mixer_state.mouse_x = render_width / 2;
  mixer_state.mouse_y = render_height / 2;
  faders_reset();
  transitions_reset_state();
  final_stage_reset();
}

void mixer_shutdown() {
  mixer_shutdown_frames();
  transitions_shutdown();
  final_stage_shutdown();
  scene_fades_shutdown();
  free_fader_maps();
}

bool mixer_select_transmission(int stage, const char* name) {
  if (stage < 0 || stage > 2 || !name) return false;
  // The name is checked first, so an unknown one leaves the current transmission untouched.
  const transmission* next = find_transmission(name);
  if (!next) return false;
  select_focus(stage);
  if (const transmission* cur = find_transmission(mixer_state.stage_name[stage])) {
    transmission_call c;
    std::snprintf(c.param, sizeof c.param, "%s", mixer_state.stage_param[stage]);
    c.stage = stage == 2 ? 2 : 1;
    // The outgoing transmission is deselected with its own parameter before the new one resets.
    // The parameter the reset leaves in c becomes the stage's.
    cur->handler(kTransDeselect, c);
  }
  transmission_call c;
  c.stage = stage == 2 ? 2 : 1;
  next->handler(kTransReset, c);
  std::snprintf(mixer_state.stage_name[stage], kTransNameMax, "%s", next->name);
  std::snprintf(mixer_state.stage_param[stage], kTransNameMax, "%s", c.param);
  fader_settings& f = fader[stage];
  // The choice also goes into the sequence slot at the write index, which then advances modulo 8.
  const int slot = std::clamp(f.seq_write, 0, kSeqSlots - 1);
  write_sequence_slot(stage, slot);
  f.seq_write = (slot + 1) % kSeqSlots;
  return true;
}

bool mixer_select_hotkey(int stage, char key) {
  const transmission* t = find_transmission_by_hotkey(key);
  return t && mixer_select_transmission(stage, t->name);
}

void mixer_stage_input(int stage, const transmission_input& in) {
  if (stage < 0 || stage > 2) return;
  // Input kind 3 moves the stage's own mouse, clamped into the frame.
  if (in.kind == 3) {
    mixer_state.stage_mouse_x[stage] = std::clamp(in.mouse_x, 0, std::max(0, render_width - 1));
    mixer_state.stage_mouse_y[stage] = std::clamp(in.mouse_y, 0, std::max(0, render_height - 1));
  }
  const transmission* t = find_transmission(mixer_state.stage_name[stage]);
  if (!t) return;
  select_focus(stage);
  // The rule's keys set this crossfade's key level, not that of the stage that ran last.
  stage_ctx.key_level_setting = &fader[stage].key_level;
  transmission_call c;
  std::snprintf(c.param, sizeof c.param, "%s", mixer_state.stage_param[stage]);
  c.stage = stage == 2 ? 2 : 1;
  c.input = &in;
  t->handler(kTransInput, c);
  // Only a changed parameter is stored and recorded, under fader_param, fader2_param or
  // fader3_param.
  if (std::strcmp(c.param, mixer_state.stage_param[stage]) == 0) return;
  std::snprintf(mixer_state.stage_param[stage], kTransNameMax, "%s", c.param);
  static const char* keys[3] = {"fader_param", "fader2_param", "fader3_param"};
  if (mixer_record_event) mixer_record_event(engine_time(), keys[stage], c.param, 1);
  // The change also replaces the parameter of the slot written last. For example, seq_write 0
  // gives slot 7.
  const int last = (fader[stage].seq_write + kSeqSlots - 1) % kSeqSlots;
  std::snprintf(fader[stage].seq_param[last], kTransNameMax, "%s", c.param);
}

void mixer_move_mouse(int dx, int dy) {
  MixerState& ms = mixer_state;
  // The shared mouse is clamped into the frame, recorded as x,y and passed to the deliver_mouse
  // hook.
  ms.mouse_x = std::clamp(ms.mouse_x + dx, 0, std::max(0, render_width - 1));
  ms.mouse_y = std::clamp(ms.mouse_y + dy, 0, std::max(0, render_height - 1));
  char value[32];
  std::snprintf(value, sizeof value, "%d,%d", ms.mouse_x, ms.mouse_y);
  if (mixer_record_event) mixer_record_event(engine_time(), "mouse_position", value, 1);
  if (mixer_hooks.deliver_mouse) mixer_hooks.deliver_mouse(ms.mouse_x, ms.mouse_y);
}

void mixer_step(int dt) {
  if (!work_frame || !output_frame || !scratch_frame[0]) return;
  dt = std::max(0, dt);
  MixerState& ms = mixer_state;
  scene_fade_snapshot();
  // Time steps run before the monoscope and solo-row exits, so the counters advance every frame.
  time_steps(dt);
  if (ms.monoscope) {
    monoscope_draw_now(output_frame, render_width, render_height);
    return;
  }
  // A row whose source asked to be shown alone is the whole frame (the first such row).
  for (int r = 0; r < 4; ++r)
    if (rows[r].source_flag && rows[r].source >= 0) {
      ensure_row(r, output_frame);
      final_output_levels();
      return;
    }
  faders_modifier_step(ms.frame_ticks);

  const int f2 = std::clamp(row_render_state.fade_in_use[1], 0, 255);
  const int f3 = std::clamp(row_render_state.fade_in_use[2], 0, 255);
  // At f2 255 the second crossfade shows row 2 alone, so stage 1 is skipped unless monitor
  // selection 5 wants its result.
  const bool stage1 = !(f2 == 255 && ms.monitor_selection != 5);
  if (stage1) {
    run_stage(0, &work_frame);
    if (ms.monitor_selection == 5) copy_frame(monitor_frame, work_frame);
  }
  // Stage 2 is skipped when stage 1 ran and f2 is 0, since its output would be stage 1's. It is
  // also skipped when f3 is 255, since the third crossfade then shows row 3 alone.
  if ((!stage1 || f2 != 0) && f3 != 255) {
    stage2_swapped = false;
    if (f2 != 255) {
      // The stage-1 result waits in row picture 0; get_a brings it back.
      std::swap(work_frame, row_current[0]);
      stage2_swapped = true;
    }
    run_stage(1, &work_frame);
    if (stage2_swapped) {
      std::swap(work_frame, row_current[0]);
      stage2_swapped = false;
    }
    if (ms.monitor_selection == 6) copy_frame(monitor_frame, work_frame);
  }
  // Monitored rows that no stage needed.
  for (int r = 0; r < 4; ++r) {
    const int sel = ms.monitor_selection;
    // Selections 1..4 monitor one row each, and 7 monitors the first three.
    const bool wanted = sel == r + 1 || (sel == 7 && r < 3);
    if (!wanted || row_render_state.rendered[r]) continue;
    // With render threads, rows 1..3 are already in their row pictures.
    if (r > 0 && threads_render_rows()) continue;
    render_row(r, row_current[r]);
    row_render_state.rendered[r] = 1;
  }
  // With master_last, the third crossfade runs after the final stage, on output_frame, instead of
  // here.
  if (f3 != 0 && !engine_flags.master_last) run_stage(2, &work_frame);
  // after_final chooses whether history keeps the mix before the final stage or the finished
  // output.
  if (!mix_history.after_final) history_point(work_frame);
  if (!engine_flags.master_with_fx && mixer_hooks.master_pfx) mixer_hooks.master_pfx(work_frame);
  final_stage_run(ms.frame_ticks);
  if (mix_history.after_final) history_point(output_frame);
  if (f3 != 0 && engine_flags.master_last) run_stage(2, &output_frame);
  scene_fade_step(engine_time());
  overlays_step();
  final_output_levels();
}

}  // namespace vx
