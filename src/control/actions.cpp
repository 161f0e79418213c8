/*
 * Turns recorded or scripted control events into engine changes. dispatch_action looks an event's
 * key up in kActions, writes the event to the trace file when one is open, and runs the matching
 * handler, which reads the event's comma-separated value through the field helpers.
 * mixer_param_table binds each named mixer setting to the live integer it drives; limits are
 * filled in by range class at start-up, and mixer_param_action parses and clamps values into those
 * integers and remembers the last one applied. install_action_handlers gives the replay its two
 * hooks. actions_frame_clear must run once per frame so that the per-frame insert limit starts
 * again.
 */
#include "control/actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/config.h"
#include "control/engine_actions.h"
#include "control/key_state.h"
#include "control/macros.h"
#include "control/midi.h"
#include "control/triggers.h"
#include "core/alloc.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/defines.h"
#include "data/fields.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "mixer/overlays.h"
#include "mixer/scene_fades.h"
#include "posteffects/combos.h"
#include "posteffects/pfx.h"
#include "record/record.h"
#include "sound/sound.h"
#include "sound/tempo.h"
#include "timeline/editor.h"
#include "timeline/replay.h"
#include "timeline/states.h"

namespace vx {

// Flipped by the "orvane" action. The credits module is attached to the master row only on the
// call that turns this on.
bool credits_overlay_on = false;

namespace {

using R = ParamRange;
// Each entry takes the address of the engine variable it drives, so a change made through the
// table reaches the engine directly. Every entry starts with no recorded value (-1) and limits of
// 0..0; RangeInit replaces the limits before any action runs.
#define VX_P(name, live, range) {name, &(live), -1, 0, 0, R::range}

}  // namespace

// Table order is the order in which the recorder writes changes within one step.
mixer_param mixer_param_table[kMixerParams] = {
    VX_P("cross_fade", row_render_state.fade_set[0], Byte),
    VX_P("cross_fade2", row_render_state.fade_set[1], Byte),
    VX_P("cross_fade3", row_render_state.fade_set[2], Byte),
    VX_P("fader_map", fader[0].map, Byte),
    VX_P("fader_map_3rd", fader[0].map_3rd, Switch),
    VX_P("fader2_map", fader[1].map, Byte),
    VX_P("fader3_map", fader[2].map, Byte),
    VX_P("blur", final_params.blur, Half),
    VX_P("contrast", final_params.contrast, Half),
    VX_P("brightness", final_params.brightness, Half),
    VX_P("colorize", final_params.colorize, Half),
    VX_P("colorize_color", final_params.colorize_color, Byte),
    VX_P("key_down", final_params.key_down, Byte),
    VX_P("key_up", final_params.key_up, Byte),
    VX_P("key_color", final_params.key_color, Byte),
    VX_P("cross_fade_gen", fade_gen[0].on, Switch),
    VX_P("cross_fade_gen_rand", fade_gen[0].rand, Half),
    VX_P("cross_fade_gen_sin", fade_gen[0].sine, Half),
    VX_P("cross_fade_gen_freq", fade_gen[0].freq, Half),
    VX_P("cross_fade_gen_hold", fade_gen[0].hold, Half),
    VX_P("cross_fade2_gen", fade_gen[1].on, Switch),
    VX_P("cross_fade2_gen_rand", fade_gen[1].rand, Half),
    VX_P("cross_fade2_gen_sin", fade_gen[1].sine, Half),
    VX_P("cross_fade2_gen_freq", fade_gen[1].freq, Half),
    VX_P("cross_fade2_gen_hold", fade_gen[1].hold, Half),
    VX_P("cross_fade3_gen", fade_gen[2].on, Switch),
    VX_P("cross_fade3_gen_rand", fade_gen[2].rand, Half),
    VX_P("cross_fade3_gen_sin", fade_gen[2].sine, Half),
    VX_P("cross_fade3_gen_freq", fade_gen[2].freq, Half),
    VX_P("cross_fade3_gen_hold", fade_gen[2].hold, Half),
    VX_P("mouse_gen", mouse_gen.on, Switch),
    VX_P("mouse_gen_rand", mouse_gen.rand, Half),
    VX_P("mouse_gen_sin", mouse_gen.sine, Half),
    VX_P("mouse_gen_freq", mouse_gen.freq, Half),
    VX_P("mouse_gen_hold", mouse_gen.hold, Half),
    VX_P("gen_on", shared_gen.on, Switch),
    VX_P("gen_rand", shared_gen.rand, Half),
    VX_P("gen_sin", shared_gen.sine, Half),
    VX_P("gen_freq", shared_gen.freq, Half),
    VX_P("gen_hold", shared_gen.hold, Half),
    VX_P("time_distort", final_params.time_distort, Byte),
    VX_P("time_distort_map", final_params.time_distort_map, Byte),
    VX_P("fader_invert", fader[0].invert, Switch),
    VX_P("fader_outline", fader[0].outline, Switch),
    VX_P("fader_outline_fade", fader[0].outline_fade, Switch),
    VX_P("fader_outline_fade_dir", fader[0].outline_fade_dir, Switch),
    VX_P("fader_rotate", fader[0].rotate, Switch),
    VX_P("fader_rotate_add", fader[0].rotate_add, Half),
    VX_P("fader_rotate_dir", fader[0].rotate_dir, Direction),
    VX_P("fader_seq_play", fader[0].seq_play, Switch),
    VX_P("fader_seq_delay", fader[0].seq_delay, Half),
    VX_P("fader2_invert", fader[1].invert, Switch),
    VX_P("fader2_outline", fader[1].outline, Switch),
    VX_P("fader2_outline_fade", fader[1].outline_fade, Switch),
    VX_P("fader2_outline_fade_dir", fader[1].outline_fade_dir, Direction),
    VX_P("fader2_rotate", fader[1].rotate, Switch),
    VX_P("fader2_rotate_add", fader[1].rotate_add, Half),
    VX_P("fader2_rotate_dir", fader[1].rotate_dir, Direction),
    VX_P("fader2_seq_play", fader[1].seq_play, Switch),
    VX_P("fader2_seq_delay", fader[1].seq_delay, Half),
    VX_P("fader3_invert", fader[2].invert, Switch),
    VX_P("fader3_outline", fader[2].outline, Switch),
    VX_P("fader3_outline_fade", fader[2].outline_fade, Switch),
    VX_P("fader3_outline_fade_dir", fader[2].outline_fade_dir, Direction),
    VX_P("fader3_rotate", fader[2].rotate, Switch),
    VX_P("fader3_rotate_add", fader[2].rotate_add, Half),
    VX_P("fader3_rotate_dir", fader[2].rotate_dir, Direction),
    VX_P("fader3_seq_play", fader[2].seq_play, Switch),
    VX_P("fader3_seq_delay", fader[2].seq_delay, Half),
    VX_P("fader_key_level", fader[0].key_level, Half),
    VX_P("fader2_key_level", fader[1].key_level, Half),
    VX_P("fader3_key_level", fader[2].key_level, Half),
    VX_P("blur_seq_play", final_params.blur_seq_play, Switch),
    VX_P("fader_outline_r", fader[0].outline_r, Byte),
    VX_P("fader_outline_g", fader[0].outline_g, Byte),
    VX_P("fader_outline_b", fader[0].outline_b, Byte),
    VX_P("fader2_outline_r", fader[1].outline_r, Byte),
    VX_P("fader2_outline_g", fader[1].outline_g, Byte),
    VX_P("fader2_outline_b", fader[1].outline_b, Byte),
    VX_P("fader3_outline_r", fader[2].outline_r, Byte),
    VX_P("fader3_outline_g", fader[2].outline_g, Byte),
    VX_P("fader3_outline_b", fader[2].outline_b, Byte),
    VX_P("time_distort_type", final_params.time_distort_type, DistortType),
    VX_P("gray", final_params.gray, Switch),
    VX_P("key_level_clear", final_params.key_level_clear, Switch),
    VX_P("effect_row_start", final_params.effect_row_start, Byte),
    VX_P("effect_row_start_add", final_params.effect_row_start_add, Byte),
    VX_P("effect_row_start_add_rand", final_params.effect_row_start_add_rand, Byte),
    VX_P("effect_row_pos", final_params.effect_row_pos, Byte),
    VX_P("effect_row_pos_add", final_params.effect_row_pos_add, Byte),
    VX_P("effect_row_pos_add_rand", final_params.effect_row_pos_add_rand, Byte),
    VX_P("effect_row_size", final_params.effect_row_size, Byte),
    VX_P("effect_row_size_rand", final_params.effect_row_size_rand, Byte),
    VX_P("master_levels", final_params.master_levels, Byte),
    VX_P("cross_fade_gen_beat", fade_gen[0].beat, Switch),
    VX_P("cross_fade2_gen_beat", fade_gen[1].beat, Switch),
    VX_P("cross_fade3_gen_beat", fade_gen[2].beat, Switch),
    VX_P("mouse_gen_beat", mouse_gen.beat, Switch),
    VX_P("gen_beat", shared_gen.beat, Switch),
    VX_P("cross_fade_gen_tempo", fade_gen[0].tempo, Switch),
    VX_P("cross_fade2_gen_tempo", fade_gen[1].tempo, Switch),
    VX_P("cross_fade3_gen_tempo", fade_gen[2].tempo, Switch),
    VX_P("mouse_gen_tempo", mouse_gen.tempo, Switch),
    VX_P("gen_tempo", shared_gen.tempo, Switch),
};
#undef VX_P

namespace {

// Ranges by class, filled in once (the table above names only the class).
struct RangeInit {
  // Runs during static initialization. That is after the table is filled, because both are defined
  // in this file and the table comes first. Example: blur is Half, so its limits become 0..127;
  // fader_rotate_dir is Direction, so its limits become -1..1.
  RangeInit() {
    for (auto& p : mixer_param_table) {
      switch (p.range) {
        case R::Byte: p.min = 0, p.max = 255; break;
        case R::Half: p.min = 0, p.max = 127; break;
        case R::Switch: p.min = 0, p.max = 1; break;
        case R::Direction: p.min = -1, p.max = 1; break;
        case R::DistortType: p.min = 0, p.max = 3; break;
      }
    }
  }
} g_range_init;

// ------------------------------------------------------------------ helpers

FILE* g_trace = nullptr;
// A 64 KiB static buffer handed to setvbuf, so it stays valid for as long as the trace file is
// open.
char g_trace_buffer[1 << 16];
// Counts insert actions in the current frame and is reset by actions_frame_clear. It is counted
// one past the limit so that only one skip message is logged per frame.
int g_inserts_this_frame = 0;

// Field n, counted from 0, of a comma-separated value, with a null value read as empty. The copy
// is cut to fit cap.
void field(const char* value, int n, char* out, size_t cap) { read_field(value ? value : "", out, cap, n, ',', true); }

// A field longer than 31 characters is cut before parse_int sees it.
int field_int(const char* value, int n) {
  char f[32];
  field(value, n, f, sizeof f);
  return parse_int(f);
}

// Text after the n-th comma (n >= 1), or "" when there are fewer.
const char* rest_after(const char* value, int n) {
  // Example: rest_after("a,b,c", 1) gives "b,c". rest_after("a,b,c", 3) gives "" because there are
  // only two commas. With n of 0 the whole value comes back.
  if (!value) return "";
  for (; n > 0; --n) {
    value = std::strchr(value, ',');
    if (!value) return "";
    ++value;
  }
  return value;
}

// Trimmed, lower-cased copy of a whole value.
void whole(const char* value, char* out, size_t cap) {
  // At most cap - 1 characters are copied, so a longer value is cut. trim_lower then trims the
  // copy and lower-cases it in place.
  size_t n = value ? std::strlen(value) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(out, value, n);
  out[n] = 0;
  trim_lower(out);
}

// snprintf cuts the text to cap - 1 characters and always ends it with a zero when cap is above 0.
void copy_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src); }

// Example: ("fader2_seq", "_seq") gives 1. ("fader_param_seq", "_seq") gives -1, because the rest
// "_param_seq" differs from the base. ("fader3", "") gives 2. Each handler passes the base that
// matches the keys kActions routes to it.
int stage_of(const char* key, const char* base) {
  // "fader..." -> 0, "fader2..." -> 1, "fader3..." -> 2 given the suffix after the digit.
  const size_t n = std::strlen("fader");
  if (std::strncmp(key, "fader", n) != 0) return -1;
  const char* rest = key + n;
  int stage = 0;
  // Only '2' and '3' move the stage: '2' - '1' = 1 and '3' - '1' = 2. A "fader" with any other
  // next character keeps stage 0, and the whole rest must then equal the base.
  if (*rest == '2' || *rest == '3') stage = *rest++ - '1';
  return std::strcmp(rest, base) == 0 ? stage : -1;
}

// ------------------------------------------------------------------ actions

void act_source(control_event& ev) {
  char rname[16], name[64];
  field(ev.value, 0, rname, sizeof rname);
  field(ev.value, 1, name, sizeof name);
  const int row = row_from_name(rname);
  if (row < 0 || row > 3) return;
  if (std::strcmp(name, "<none>") == 0) {
    detach_row(row);
    return;
  }
  const int idx = find_source(name, kKindSource);
  if (idx < 0) {
    detach_row(row);
    log_message("Records: can't find source %s", name);
    return;
  }
  place_source(row, idx);
}

// tool,<name>[,<parameter line>]: puts the tool on the tool row ("<none>" empties it) and hands
// it the line, as its panel would ("tool,gifmaker,grab").
void act_tool(control_event& ev) {
  char name[64];
  field(ev.value, 0, name, sizeof name);
  if (std::strcmp(name, "<none>") == 0) {
    detach_row(kRowTool);
    return;
  }
  const int idx = find_source(name, kKindTool);
  if (idx < 0) {
    log_message("Records: can't find tool %s", name);
    return;
  }
  // The tool is placed only when it is not already on the row. If placing it fails, the parameter
  // line is not handed on.
  if (rows[kRowTool].source != idx && !place_source(kRowTool, idx)) return;
  const char* line = rest_after(ev.value, 1);
  if (*line) row_parse(kRowTool, line);
}

void act_key(control_event& ev) {
  // Sends one made-up key event to a row, then restores the live modifiers and focus. The value is
  // "row,keys". The character is the last one in the keys text, upper-cased, unless the text ends
  // in enter, space or backspace. Example: "lctrl shift a" gives 'A' with ctrl, lctrl and shift
  // down.
  const KeyState saved = key_state;
  const int saved_focus = focused_row;
  char rname[16], keys[64];
  field(ev.value, 0, rname, sizeof rname);
  field(ev.value, 1, keys, sizeof keys);
  const int row = row_from_name(rname);
  // The focus moves only for a row from 0 to kRowAll; otherwise the event goes to the current
  // focus.
  if (row >= 0 && row <= kRowAll) focused_row = row;
  const size_t n = std::strlen(keys);
  auto ends_with = [&](const char* s) {
    const size_t k = std::strlen(s);
    return n >= k && std::strcmp(keys + n - k, s) == 0;
  };
  int c = n ? static_cast<unsigned char>(keys[n - 1]) : 0;
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (ends_with("enter")) c = '\r';
  if (ends_with("space")) c = ' ';
  if (ends_with("backspace")) c = '\b';
  key_state.character = c;
  key_state.code = -1;
  // Every modifier is cleared first, so only those named in the keys text are down for this event.
  key_state.ctrl = key_state.lctrl = key_state.rctrl = false;
  key_state.alt = key_state.lalt = key_state.ralt = false;
  key_state.shift = false;
  if (std::strstr(keys, "lctrl")) key_state.lctrl = key_state.ctrl = true;
  if (std::strstr(keys, "rctrl")) key_state.rctrl = key_state.ctrl = true;
  if (std::strstr(keys, "lalt")) key_state.lalt = key_state.alt = true;
  if (std::strstr(keys, "ralt")) key_state.ralt = key_state.alt = true;
  if (std::strstr(keys, "shift")) key_state.shift = true;
  key_state.modifiers = modifier_mask_from_flags(key_state);
  // Any key other than "key_down" counts as a release; in kActions that can only be "key_up".
  key_state.kind = std::strcmp(ev.key, "key_down") == 0 ? kInputKeyDown : kInputKeyUp;
  deliver_input(focused_row);
  // The modifiers and the focus go back to what the live input had.
  key_state.ctrl = saved.ctrl, key_state.lctrl = saved.lctrl, key_state.rctrl = saved.rctrl;
  key_state.alt = saved.alt, key_state.lalt = saved.lalt, key_state.ralt = saved.ralt;
  key_state.shift = saved.shift;
  key_state.modifiers = saved.modifiers;
  focused_row = saved_focus;
}

// Both "mixer" and "value" events use the "name,value" form. The result is dropped, so an unknown
// name does nothing.
void act_mixer(control_event& ev) { mixer_param_action(ev.value); }

// Writes the text as the stage's current parameter and also into the sequence slot just before
// seq_write, wrapping around. Example: with seq_write at 0, the slot written is kSeqSlots - 1.
void write_stage_param(int s, const char* text) {
  copy_text(mixer_state.stage_param[s], kTransNameMax, text);
  const int last = (fader[s].seq_write + kSeqSlots - 1) % kSeqSlots;
  copy_text(fader[s].seq_param[last], kTransNameMax, text);
}

void act_fader(control_event& ev) {
  // When field 0 cannot be selected as the stage's transmission, the handler stops and the
  // parameter text is left as it was.
  const int s = stage_of(ev.key, "");
  char name[kTransNameMax];
  field(ev.value, 0, name, sizeof name);
  if (!mixer_select_transmission(s, name)) return;
  // A recorded selection may carry the rule's parameter text after its name.
  char param[kTransNameMax];
  whole(rest_after(ev.value, 1), param, sizeof param);
  if (*param) write_stage_param(s, param);
}

void act_fader_param(control_event& ev) {
  char param[kTransNameMax];
  // The whole value, commas included, is trimmed, lower-cased and written as the stage's
  // parameter.
  whole(ev.value, param, sizeof param);
  write_stage_param(stage_of(ev.key, "_param"), param);
}

void act_fader_seq(control_event& ev) {
  const int s = stage_of(ev.key, "_seq");
  // The value is "slot,name". The slot is clamped, so 99 writes slot kSeqSlots - 1 and a negative
  // slot writes slot 0. An unknown name leaves the slot unchanged. What is stored is the
  // transmission's own name, not the event's text.
  const int slot = std::clamp(field_int(ev.value, 0), 0, kSeqSlots - 1);
  char name[kTransNameMax];
  field(ev.value, 1, name, sizeof name);
  if (const transmission* t = find_transmission(name)) copy_text(fader[s].seq_name[slot], kTransNameMax, t->name);
}

void act_fader_param_seq(control_event& ev) {
  const int s = stage_of(ev.key, "_param_seq");
  // Unlike the name sequence, this text is stored without any lookup. An empty rest after the slot
  // clears that slot's parameter.
  const int slot = std::clamp(field_int(ev.value, 0), 0, kSeqSlots - 1);
  char text[kTransNameMax];
  whole(rest_after(ev.value, 1), text, sizeof text);
  copy_text(fader[s].seq_param[slot], kTransNameMax, text);
}

void act_blur(control_event& ev) {
  char name[32];
  // Only field 0 is used; anything after a comma is ignored.
  field(ev.value, 0, name, sizeof name);
  select_blur_mode(name);
}

void act_blur_seq(control_event& ev) {
  // The value is "slot,name". The slot is passed to set_blur_seq_slot without clamping.
  char name[32];
  field(ev.value, 1, name, sizeof name);
  set_blur_seq_slot(field_int(ev.value, 0), name);
}

void act_mouse(control_event& ev) {
  // Four keys share this handler. Anything the first three tests miss is "mouse_wheel_button", the
  // only other key kActions routes here.
  const char* k = ev.key;
  if (std::strcmp(k, "mouse_position") == 0) {
    // std::max keeps the upper limit at 0 or more when the render size is 0, because std::clamp
    // needs the upper limit not to be below the lower one. Example: a width of 640 keeps x within
    // 0..639.
    key_state.mouse_x = std::clamp(field_int(ev.value, 0), 0, std::max(0, render_width - 1));
    key_state.mouse_y = std::clamp(field_int(ev.value, 1), 0, std::max(0, render_height - 1));
    key_state.kind = kInputMouse;
    // The mouse generator moves the pointer on from here.
    mixer_state.mouse_x = key_state.mouse_x;
    mixer_state.mouse_y = key_state.mouse_y;
  } else if (std::strcmp(k, "mouse_buttons") == 0) {
    key_state.left_button = static_cast<uint8_t>(std::clamp(field_int(ev.value, 0), 0, 1));
    key_state.right_button = static_cast<uint8_t>(std::clamp(field_int(ev.value, 1), 0, 1));
    key_state.kind = kInputMouse;
  } else if (std::strcmp(k, "mouse_wheel") == 0) {
    // The wheel is clamped to ±1000. Wheel and wheel-button events leave key_state.kind as it was.
    key_state.wheel = std::clamp(field_int(ev.value, 0), -1000, 1000);
  } else {
    key_state.wheel_button = static_cast<uint8_t>(std::clamp(field_int(ev.value, 0), 0, 1));
  }
  // Every mouse event goes to the current focus, which this handler never changes.
  deliver_input(focused_row);
}

// Row 0..3 named by field 0, else -1.
int value_row(const char* value) {
  char rname[16];
  field(value, 0, rname, sizeof rname);
  const int r = row_from_name(rname);
  return r >= 0 && r <= 3 ? r : -1;
}

// The value is "row,line". The line after the row goes to that row's post-effect parser. Rows
// outside 0..3 drop the event.
void act_posteffect(control_event& ev) {
  const int r = value_row(ev.value);
  if (r >= 0) pfx_parse(r, rest_after(ev.value, 1));
}

void act_combo(control_event& ev) {
  const int r = value_row(ev.value);
  if (r >= 0) combo_line(r, rest_after(ev.value, 1));
}

// kRowAll hands the same line to each of rows 0..3 in turn. Any other row outside 0..3 drops the
// event.
void act_state(control_event& ev) {
  char rname[16];
  field(ev.value, 0, rname, sizeof rname);
  const int r = row_from_name(rname);
  const char* line = rest_after(ev.value, 1);
  if (r == kRowAll) {
    for (int k = 0; k < 4; ++k) row_parse(k, line);
  } else if (r >= 0 && r <= 3) {
    row_parse(r, line);
  }
}

// Schedules a data file's text as script at `time`. At most kMaxInsertsPerFrame inserts run in one
// frame; later ones in the same frame are skipped until actions_frame_clear resets the count.
void insert_file(const char* name, int32_t time) {
  if (g_inserts_this_frame >= kMaxInsertsPerFrame) {
    // The post-increment means only the call that finds the count exactly at the limit logs. After
    // that the count is past the limit and stays quiet.
    if (g_inserts_this_frame++ == kMaxInsertsPerFrame)
      log_message("script > too many inserts in one frame, skipping %s", name);
    return;
  }
  ++g_inserts_this_frame;
  uint8_t* buf = nullptr;
  // An empty name, or one that data_name_is_safe rejects, is never read and is treated like a
  // failed read (-1).
  const int64_t n = data_name_is_safe(name) && *name ? read_data_file(name, &buf) : -1;
  if (n < 0) {
    log_message("script > can't insert %s", name);
    return;
  }
  schedule_script_text(reinterpret_cast<const char*>(buf), static_cast<size_t>(n), time);
  engine_free(buf);
}

void act_insert(control_event& ev) {
  char name[256];
  whole(ev.value, name, sizeof name);
  insert_file(name, ev.time);
}

void act_insert_rand(control_event& ev) {
  char dir[256];
  whole(ev.value, dir, sizeof dir);
  char path[512];
  // The directory is trimmed and lower-cased like every whole value. When pick_random_state finds
  // no file, the failure is logged and nothing is inserted.
  if (!pick_random_state(dir, path, sizeof path)) {
    log_message("WARNING (insert_rand) >> no *.crs files here %s", dir);
    return;
  }
  insert_file(path, ev.time);
}

// Field 0 is either "<realtime>" or a time read relative to the event. "<realtime>" means the
// local time of day in milliseconds. Example: 14:05:30 gives 14*3600000 + 5*60000 + 30*1000 =
// 50730000.
void act_goto(control_event& ev) {
  char t[64];
  field(ev.value, 0, t, sizeof t);
  int32_t target;
  if (std::strcmp(t, "<realtime>") == 0) {
    const std::time_t now = std::time(nullptr);
    const std::tm* lt = std::localtime(&now);
    // When localtime fails, the jump goes to time 0.
    target = lt ? lt->tm_hour * 3600000 + lt->tm_min * 60000 + lt->tm_sec * 1000 : 0;
  } else {
    target = read_time_field(t, ev.time);
  }
  clock_jump(target);
  // A jump back re-arms events from the target. A jump forward marks everything up to 1 ms before
  // the target as played, so events at the target itself still run.
  if (target < ev.time)
    rearm_from(target);
  else
    mark_played_until(time_sum(target, -1));
}

void act_music_stop(control_event&) { sound_stop(kMusicSlot); }

void act_module_position(control_event& ev) {
  // Both positions are stored before the triggers are evaluated, so a position trigger sees the
  // new pair together.
  module_state.position[0] = field_int(ev.value, 0);
  module_state.position[1] = field_int(ev.value, 1);
  evaluate_triggers(kTrigModulePosition);
}

void act_module_instrument(control_event& ev) {
  const int n = field_int(ev.value, 0);
  // An instrument number outside 0..kModuleInstruments - 1 is ignored.
  if (n < 0 || n >= kModuleInstruments) return;
  char word[16];
  field(ev.value, 1, word, sizeof word);
  ModuleInstrument& in = module_state.instrument[n];
  // Only "on" evaluates triggers, and it sets hit as well as on. "note" and "volume" take their
  // number from field 2. Any other word does nothing.
  if (std::strcmp(word, "on") == 0) {
    in.on = 1;
    in.hit = 1;
    evaluate_triggers(kTrigModuleInstrument);
  } else if (std::strcmp(word, "note") == 0) {
    in.note = field_int(ev.value, 2);
  } else if (std::strcmp(word, "volume") == 0) {
    in.volume = field_int(ev.value, 2);
  }
}

void act_log(control_event& ev) { log_message("%s", ev.value ? ev.value : ""); }

// Serves both "time" and "date" and logs the full local date and time either way; nothing is
// logged when localtime fails. tm_year counts from 1900 and tm_mon from 0, hence the additions.
void act_time(control_event&) {
  const std::time_t now = std::time(nullptr);
  const std::tm* lt = std::localtime(&now);
  if (!lt) return;
  log_message("%04d-%02d-%02d %02d:%02d:%02d", lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour,
              lt->tm_min, lt->tm_sec);
}

void act_screen_snap(control_event&) { screen_snap_requested = true; }
void act_state_snap(control_event&) { state_snap_requested = true; }

// An empty field 0 deletes after the event's own time; otherwise it deletes after the time read
// from the field.
void act_delete_up(control_event& ev) {
  char t[64];
  field(ev.value, 0, t, sizeof t);
  delete_after(*t ? read_time_field(t, ev.time) : ev.time);
}

// Each call flips the overlay flag; turning it off does nothing more here. Turning it on attaches
// the first "orvane" entry that has a proc, sized to the render area.
void act_orvane(control_event&) {
  credits_overlay_on = !credits_overlay_on;
  if (!credits_overlay_on) return;
  source_entry* table = source_table();
  for (int i = 0; i < source_count(); ++i) {
    // The credits module is always loaded, though never offered on a row.
    if (std::strcmp(table[i].name, "orvane") != 0 || !table[i].proc) continue;
    source_call c;
    c.name = table[i].name;
    c.row = kRowMaster;
    c.width = render_width;
    c.height = render_height;
    table[i].proc(msg_attach, c);
    break;
  }
}

void act_nothing(control_event&) {}

void act_end(control_event&) { engine_state = kEngineQuit; }

// The line is scheduled at the engine's current time, not at the event's time.
void act_cmd(control_event& ev) {
  int32_t base = engine_time();
  schedule_line(base, ev.value, true);
}

void act_record(control_event&) {
  record_start_video();
  snapshot_requested = false;
}

void act_screenshot(control_event&) {
  screen_snap_requested = true;
  snapshot_requested = false;
}

void act_scene_fade(control_event& ev) { scene_fade_action(ev.value); }

void act_overlay(control_event& ev) { overlay_command(ev.value); }

void act_define(control_event& ev) {
  if (ev.value) apply_define_action(ev.value);
}

void act_preset(control_event& ev) {
  char name[64];
  whole(ev.value, name, sizeof name);
  preset_select(name);
}

// Only "set,str,<name>,<text>" is handled. The text is everything after the second comma, trimmed
// and lower-cased, so it may contain commas. The name and text buffers are each one larger than
// their define limit, which leaves room for the closing zero.
void act_set(control_event& ev) {
  char word[16], name[kStringDefineNameMax + 1], text[kStringDefineValueMax + 1];
  field(ev.value, 0, word, sizeof word);
  if (std::strcmp(word, "str") != 0) return;
  field(ev.value, 1, name, sizeof name);
  whole(rest_after(ev.value, 2), text, sizeof text);
  define_string(name, text);
}

void act_midi(control_event& ev) { midi_action(ev.value); }
void act_midi_learn(control_event& ev) {
  char name[kMidiNameMax];
  field(ev.value, 0, name, sizeof name);
  midi_learn_start(name);
}
// Accepts "on" or "1" and "off" or "0". Any other word leaves clock following as it is.
void act_midi_sync(control_event& ev) {
  char v[8];
  field(ev.value, 0, v, sizeof v);
  if (std::strcmp(v, "on") == 0 || std::strcmp(v, "1") == 0)
    midi_set_clock_follow(true);
  else if (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0)
    midi_set_clock_follow(false);
}
void act_tap_tempo(control_event& ev) { tempo_tap(ev.time); }
// atof gives 0 for text that is not a number, and tempo_set receives that 0 as it is.
void act_tempo(control_event& ev) {
  char v[32];
  field(ev.value, 0, v, sizeof v);
  tempo_set(ev.time, static_cast<float>(std::atof(v)));
}

void act_trigger(control_event& ev) { trigger_add(ev.time, ev.value); }
void act_timeline(control_event& ev) { timeline_command(ev.value); }
void act_trigger_remove(control_event& ev) { trigger_remove(ev.value); }

// Binds one event key to the handler that carries it out.
struct Action {
  const char* key;
  void (*run)(control_event&);
};

// Compared in this order; the first match runs.
constexpr Action kActions[] = {
    {"source", act_source},
    {"tool", act_tool},
    {"key_down", act_key},
    {"key_up", act_key},
    {"mixer", act_mixer},
    {"value", act_mixer},
    {"fader", act_fader},
    {"fader2", act_fader},
    {"fader3", act_fader},
    {"fader_param", act_fader_param},
    {"fader2_param", act_fader_param},
    {"fader3_param", act_fader_param},
    {"fader_seq", act_fader_seq},
    {"fader2_seq", act_fader_seq},
    {"fader3_seq", act_fader_seq},
    {"fader_param_seq", act_fader_param_seq},
    {"fader2_param_seq", act_fader_param_seq},
    {"fader3_param_seq", act_fader_param_seq},
    {"blur", act_blur},
    {"blur_seq", act_blur_seq},
    // "midiOFF" would follow here: its key holds capitals and every event key is read
    // lower-cased, so no event can reach it.
    {"mouse_position", act_mouse},
    {"mouse_buttons", act_mouse},
    {"mouse_wheel", act_mouse},
    {"mouse_wheel_button", act_mouse},
    {"posteffect", act_posteffect},
    {"combo", act_combo},
    {"state", act_state},
    {"insert", act_insert},
    {"insert_rand", act_insert_rand},
    {"goto", act_goto},
    {"music", act_nothing},
    {"music_play", act_nothing},
    {"music_replay", act_nothing},
    {"music_stop", act_music_stop},
    {"module_position", act_module_position},
    {"module_instrument", act_module_instrument},
    {"log", act_log},
    {"time", act_time},
    {"date", act_time},
    {"screen_snap", act_screen_snap},
    {"state_snap", act_state_snap},
    {"timeline_delete_up", act_delete_up},
    {"orvane", act_orvane},
    {"nop", act_nothing},
    {"eof", act_nothing},
    {"end", act_end},
    {"cmd", act_cmd},
    {"record", act_record},
    {"screenshot", act_screenshot},
    {"fx_scene_fade", act_scene_fade},
    {"fx_overlay", act_overlay},
    {"$define", act_define},
    {"preset", act_preset},
    {"midi", act_midi},
    {"midi_learn", act_midi_learn},
    {"midi_sync", act_midi_sync},
    {"tap_tempo", act_tap_tempo},
    {"tempo", act_tempo},
    {"set", act_set},
    {"trigger", act_trigger},
    {"trigger_remove", act_trigger_remove},
    {"timeline", act_timeline},
    // The engine's own settings that the panels and keys change (control/engine_actions.cpp).
    {"row_speed", act_row_speed},
    {"row_exclusive", act_row_exclusive},
    {"row_copy", act_row_copy},
    {"row_swap", act_row_swap},
    {"row_roll", act_row_roll},
    {"master_with_fx", act_master_with_fx},
    {"master_last", act_master_last},
    {"output_shift", act_output_shift},
    {"scanline_range", act_scanline_range},
    {"scanline_blank", act_scanline_blank},
    {"scanline_blank_height", act_scanline_blank_height},
    {"fps_video", act_fps_video},
    {"fixed_step", act_fixed_step},
    {"monoscope", act_monoscope},
    {"mixer_reset", act_mixer_reset},
    {"record_stop", act_record_stop},
    {"final_gen", act_final_gen},
    {"source_switch", act_source_switch},
};

}  // namespace

// A linear search by exact, case-sensitive name; it returns null when no entry matches.
mixer_param* find_mixer_param(const char* name) {
  for (auto& p : mixer_param_table)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

// Sets every entry's last value back to -1, the value the table starts with.
void mixer_params_forget_recorded() {
  for (auto& p : mixer_param_table) p.last = -1;
}

// The value is "name,value". Switches accept on/1 or off/0 and ignore other words. A direction
// becomes -1 for "down" or a negative number, and 1 otherwise. The distortion type takes norm,
// fast or framemap as 1..3, or else a number clamped to 0..3. Every other class clamps the number
// to the entry's limits; for example, "blur,300" sets blur to 127. Afterwards last always copies
// the live value, even when a switch word was not understood.
bool mixer_param_action(const char* value) {
  char name[64], v[64];
  field(value, 0, name, sizeof name);
  field(value, 1, v, sizeof v);
  mixer_param* p = find_mixer_param(name);
  if (!p) return false;
  int32_t& live = *p->live;
  switch (p->range) {
    case R::Switch:
      if (std::strcmp(v, "on") == 0 || std::strcmp(v, "1") == 0)
        live = 1;
      else if (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0)
        live = 0;
      break;
    case R::Direction:
      // The recorder writes a direction as its number, so "-1" must come back as -1.
      live = std::strcmp(v, "down") == 0 || parse_int(v) < 0 ? -1 : 1;
      break;
    case R::DistortType:
      if (std::strcmp(v, "norm") == 0)
        live = 1;
      else if (std::strcmp(v, "fast") == 0)
        live = 2;
      else if (std::strcmp(v, "framemap") == 0)
        live = 3;
      else
        live = std::clamp(parse_int(v), 0, 3);
      break;
    default:
      live = std::clamp(parse_int(v), p->min, p->max);
      break;
  }
  p->last = live;
  return true;
}

bool pre_dispatch(control_event&) {
  // Recorded MIDI messages ("midi") are carried out again like every other action, so that a
  // knob turned on a source or a post-effect replays too.
  return false;
}

// Matches the key exactly and case-sensitively against kActions, in table order. An event is
// traced only when a handler exists, and it is traced before the handler runs. Returns false for
// an unknown key.
bool dispatch_action(control_event& ev) {
  for (const auto& a : kActions)
    if (std::strcmp(a.key, ev.key) == 0) {
      trace_line(ev.key, ev.value);
      a.run(ev);
      return true;
    }
  return false;
}

// expand_macro gets the event by reference before the lookup, so the key matched is the one left
// after it runs.
bool replay_dispatch(control_event& ev) {
  expand_macro(ev);
  return dispatch_action(ev);
}

void install_action_handlers() { set_replay_handlers(pre_dispatch, replay_dispatch); }

// Must run once per frame. Without it, insert_file refuses every insert after the first
// kMaxInsertsPerFrame.
void actions_frame_clear() { g_inserts_this_frame = 0; }

// Does nothing when the state already matches, and fixed steps cannot be switched on while a video
// is recording. Switching on sets the frame rate to the video rate. Switching off restarts the
// wall clock from the current time, with previous set one frame back; for example, video_fps 25
// gives time - 40. A rate below 1 is taken as 1, so the division never uses 0.
void fixed_step_set(bool on) {
  FrameControl& fc = frame_control;
  if (on == fc.fixed_step || (on && video_recording_active())) return;
  fc.fixed_step = on;
  if (on) {
    fc.current_fps = static_cast<float>(fc.video_fps);
  } else {
    // The wall clock takes over from the current time.
    engine_clock.start_stamp = -1;
    engine_clock.restart_offset = engine_clock.time;
    engine_clock.previous = engine_clock.time - 1000 / (fc.video_fps < 1 ? 1 : fc.video_fps);
  }
}

// Any trace already open is closed first. A null or empty path leaves tracing off. Opening with
// "wb" empties an existing file.
void trace_open(const char* path) {
  trace_close();
  if (!path || !*path) return;
  g_trace = std::fopen(path, "wb");
  if (!g_trace) {
    log_message("!! trace: can't write %s", path);
    return;
  }
  // A buffer of our own: the first write inside the frame loop must not allocate one.
  std::setvbuf(g_trace, g_trace_buffer, _IOFBF, sizeof g_trace_buffer);
}

void trace_close() {
  if (g_trace) std::fclose(g_trace);
  g_trace = nullptr;
}

// Writes "time,key,value" or "time,key" with a CRLF line end. Nothing is written when no trace
// file is open.
void trace_line(const char* key, const char* value) {
  if (!g_trace) return;
  char t[16];
  format_time(engine_time(), t);
  if (value)
    std::fprintf(g_trace, "%s,%s,%s\r\n", t, key, value);
  else
    std::fprintf(g_trace, "%s,%s\r\n", t, key);
}

// Writes go into the full buffer, so they reach the file only when the buffer fills, on this
// flush, or when the file is closed.
void trace_flush() {
  if (g_trace) std::fflush(g_trace);
}

// Notes start with "# " and the time, which sets them apart from event lines written as
// "time,key,value".
void trace_note(const char* text) {
  if (!g_trace) return;
  char t[16];
  format_time(engine_time(), t);
  std::fprintf(g_trace, "# %s %s\r\n", t, text);
}

}  // namespace vx
