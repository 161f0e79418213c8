#include "control/engine_actions.h"

#include <algorithm>
#include <cstring>

#include "control/actions.h"
#include "control/key_state.h"
#include "control/keyboard.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "engine/rows.h"
#include "gfx/output_stage.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "record/record.h"
#include "sources/source.h"
#include "timeline/states.h"

namespace vx {

namespace {

void field(const char* value, int n, char* out, size_t cap) { read_field(value ? value : "", out, cap, n, ',', true); }

int field_int(const char* value, int n) {
  char f[32];
  field(value, n, f, sizeof f);
  return parse_int(f);
}

bool field_empty(const char* value, int n) {
  char f[32];
  field(value, n, f, sizeof f);
  return !*f;
}

// Row 0..3 named by field n, else -1.
int source_row(const char* value, int n) {
  char name[16];
  field(value, n, name, sizeof name);
  const int r = row_from_name(name);
  return r >= 0 && r <= kRowMaster ? r : -1;
}

// Whether one of the fields from n on is the word (the row operations' "+p" and "+sm").
bool has_flag(const char* value, int n, const char* word) {
  for (int i = n; i < n + 4; ++i) {
    char f[16];
    field(value, i, f, sizeof f);
    if (std::strcmp(f, word) == 0) return true;
  }
  return false;
}

void set_switch(bool& flag, const char* value) {
  char f[16];
  field(value, 0, f, sizeof f);
  const int v = switch_word(f);
  if (v >= 0) flag = v != 0;
}

int last_render_row() { return std::max(0, render_height - 1); }

}  // namespace

int switch_word(const char* text) {
  if (!text) return -1;
  if (std::strcmp(text, "on") == 0 || std::strcmp(text, "1") == 0) return 1;
  if (std::strcmp(text, "off") == 0 || std::strcmp(text, "0") == 0) return 0;
  return -1;
}

// row_speed,<row>,<1..255>: the percentage the row's time runs at.
void act_row_speed(control_event& ev) {
  const int r = source_row(ev.value, 0);
  if (r < 0 || field_empty(ev.value, 1)) return;
  rows[r].speed = static_cast<uint8_t>(std::clamp(field_int(ev.value, 1), 1, 255));
}

// row_exclusive,<row>,on|off: the row is shown alone on the output (the first such row).
void act_row_exclusive(control_event& ev) {
  const int r = source_row(ev.value, 0);
  if (r < 0) return;
  char f[16];
  field(ev.value, 1, f, sizeof f);
  const int v = switch_word(f);
  if (v >= 0) rows[r].source_flag = static_cast<uint8_t>(v);
}

// row_copy,<from>,<to>[,+p] and row_swap,<a>,<b>[,+p]: carried out after the frame's mix;
// a row onto itself does nothing.
void act_row_copy(control_event& ev) {
  const int a = source_row(ev.value, 0), b = source_row(ev.value, 1);
  if (a < 0 || b < 0 || a == b) return;
  request_row_operation(RowOp::Copy, a, b, has_flag(ev.value, 2, "+p"));
}

void act_row_swap(control_event& ev) {
  const int a = source_row(ev.value, 0), b = source_row(ev.value, 1);
  if (a < 0 || b < 0 || a == b) return;
  request_row_operation(RowOp::Exchange, a, b, has_flag(ev.value, 2, "+p"));
}

// row_roll[,+sm][,+p]: rows 0..2 (0..3 with "+sm") move one place up, the last to row 0.
void act_row_roll(control_event& ev) {
  request_row_operation(RowOp::Rotate, has_flag(ev.value, 0, "+sm") ? 1 : 0, 0, has_flag(ev.value, 0, "+p"));
}

void act_master_with_fx(control_event& ev) { set_switch(engine_flags.master_with_fx, ev.value); }
void act_master_last(control_event& ev) { set_switch(engine_flags.master_last, ev.value); }

// output_shift,<x>,<y>: the cyclic shift of the output, held inside the frame.
void act_output_shift(control_event& ev) {
  OutputSettings& os = output_settings;
  os.shift_x = std::clamp(field_int(ev.value, 0), 0, std::max(0, render_width - 1));
  os.shift_y = std::clamp(field_int(ev.value, 1), 0, last_render_row());
  if ((os.shift_x || os.shift_y) && !output_stage_prepare()) {
    log_message("!! output shift: no memory for the shifted frame");
    os.shift_x = os.shift_y = 0;
  }
}

// scanline_range,<start>,<end>: the render rows the output displays show (stretched to the
// screen); an end above the start starts at row 0, as the configuration does.
void act_scanline_range(control_event& ev) {
  OutputSettings& os = output_settings;
  os.scan_start = std::clamp(field_int(ev.value, 0), 0, last_render_row());
  os.scan_end = field_empty(ev.value, 1) ? last_render_row() : std::clamp(field_int(ev.value, 1), 0, last_render_row());
  if (os.scan_end < os.scan_start) os.scan_start = 0;
}

void act_scanline_blank(control_event& ev) { set_switch(output_settings.scan_blank, ev.value); }

// scanline_blank_height,<top>,<bottom>: rows blanked at the top and the bottom, 0..half.
void act_scanline_blank_height(control_event& ev) {
  const int half = std::max(1, render_height / 2);
  if (!field_empty(ev.value, 0)) output_settings.blank_top = std::clamp(field_int(ev.value, 0), 0, half);
  if (!field_empty(ev.value, 1)) output_settings.blank_bottom = std::clamp(field_int(ev.value, 1), 0, half);
}

// fps_video,<1..1000>: the fixed step's frame rate. A running recording keeps its own.
void act_fps_video(control_event& ev) {
  if (field_empty(ev.value, 0)) return;
  if (video_recording_active()) {
    log_message("!! fps_video: not while a video is recorded");
    return;
  }
  FrameControl& fc = frame_control;
  fc.video_fps = std::clamp(field_int(ev.value, 0), 1, 1000);
  if (fc.fixed_step) fc.current_fps = static_cast<float>(fc.video_fps);
  // The fixed step counts its frames from here at the new rate.
  engine_clock.step_remainder = 0;
}

// fixed_step,on|off|toggle: a video being recorded keeps the fixed step.
void act_fixed_step(control_event& ev) {
  char f[16];
  field(ev.value, 0, f, sizeof f);
  const bool on = std::strcmp(f, "toggle") == 0 ? !frame_control.fixed_step : switch_word(f) == 1;
  if (std::strcmp(f, "toggle") != 0 && switch_word(f) < 0) return;
  if (video_recording_active() && on != frame_control.fixed_step) {
    log_message("!! fixed_step: a video is recorded on the fixed step");
    return;
  }
  fixed_step_set(on);
}

// monoscope,on|off|toggle
void act_monoscope(control_event& ev) {
  char f[16];
  field(ev.value, 0, f, sizeof f);
  if (std::strcmp(f, "toggle") == 0)
    mixer_state.monoscope = !mixer_state.monoscope;
  else
    set_switch(mixer_state.monoscope, ev.value);
}

// mixer_reset: the mixer parameters back to their start (the monoscope off with them), command
// mode off and the state browser back to its first state.
void act_mixer_reset(control_event&) {
  mixer_reset();
  keyboard.command_mode = false;
  state_browse_position = 0;
}

void act_record_stop(control_event&) { record_stop_video(); }

// source_switch,<row>,<key>,on|off: a switch of the row's source by its panel key. A parameter
// line cannot turn a switch off (a bare keyword switches on whatever its value), so the panel's
// switches go through here: the module's own panel table says where the switch lies.
void act_source_switch(control_event& ev) {
  char rname[16], key[64], f[16];
  field(ev.value, 0, rname, sizeof rname);
  field(ev.value, 1, key, sizeof key);
  field(ev.value, 2, f, sizeof f);
  int row = row_from_name(rname);
  if (row == kFocusTool)
    row = kRowTool;
  else if (row > kRowMaster)
    row = -1;
  const int on = switch_word(f);
  if (row < 0 || on < 0 || rows[row].source < 0) return;
  source_call c;
  if (!with_row_params(row, msg_gui, c) || !c.gui) return;
  const auto* panel = static_cast<const param_panel*>(c.gui);
  uint8_t* values = panel->values ? static_cast<uint8_t*>(const_cast<void*>(panel->values)) : rows[row].params;
  const int size = panel->values ? panel->values_size : c.block_size;
  for (int i = 0; i < panel->count && values; ++i) {
    const param_key& k = panel->keys[i];
    if (k.type == ParamType::Switch && std::strcmp(k.key, key) == 0 && k.offset < size) values[k.offset] = static_cast<uint8_t>(on);
  }
}

// final_gen,<value>,on|off: the shared generator drives the final stage's value.
void act_final_gen(control_event& ev) {
  static const struct {
    const char* name;
    int32_t FinalParams::*field;
  } kGens[] = {
      {"blur", &FinalParams::gen_blur},
      {"time_distort", &FinalParams::gen_time_distort},
      {"contrast", &FinalParams::gen_contrast},
      {"brightness", &FinalParams::gen_brightness},
      {"colorize", &FinalParams::gen_colorize},
      {"colorize_color", &FinalParams::gen_colorize_color},
  };
  char name[32], f[16];
  field(ev.value, 0, name, sizeof name);
  field(ev.value, 1, f, sizeof f);
  const int v = switch_word(f);
  if (v < 0) return;
  for (const auto& g : kGens)
    if (std::strcmp(g.name, name) == 0) final_params.*g.field = v;
}

}  // namespace vx
