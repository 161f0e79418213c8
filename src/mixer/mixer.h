// The mixer chain that builds the output frame from the rows.
#pragma once
#include <cstdint>

#include "mixer/transitions.h"

namespace vx {

struct MixerState {
  // Per stage: the selected transmission and its parameter text.
  char stage_name[3][kTransNameMax] = {};
  char stage_param[3][kTransNameMax] = {};
  // 0 none; 1..4 rows 0..3; 5 mix 1; 6 mix 2; 7 rows 0..2; 8 the tool row.
  int32_t monitor_selection = 0;
  bool monoscope = false;
  // 20 ms ticks: the frame's remainder and one per row.
  int32_t tick_carry = 0;
  int32_t row_carry[4] = {};
  int32_t frame_ticks = 0;
  // Row speed (percent) and tick mode, set by the rows.
  uint8_t row_speed[4] = {100, 100, 100, 100};
  bool row_tick_mode[4] = {};
  // The pointer position (output pixels) and the one each crossfade keeps.
  int32_t mouse_x = 0, mouse_y = 0;
  int32_t stage_mouse_x[3] = {}, stage_mouse_y[3] = {};
  // "f1".."f10" and "cf1".."cf10", kept as read at start-up.
  int32_t f_keys[10] = {}, cf_keys[10] = {};
};

extern MixerState mixer_state;
extern uint32_t* monitor_frame;

// What other subsystems plug into the mixer; unset hooks do nothing.
struct MixerHooks {
  // Hands a mouse move (kind 3) to the focused row after the mouse generator moved the pointer.
  void (*deliver_mouse)(int x, int y) = nullptr;
  // msg_tick for the row's source (one-byte step, already saturated) and the chains' tick.
  void (*row_tick)(int row, int step) = nullptr;
  void (*pfx_tick)(int row, int ticks) = nullptr;
  // Tools that want a call every frame.
  void (*tool_tick)(int dt) = nullptr;
  // The master row's post-effects on the whole mix (when "master_with_fx" is absent).
  void (*master_pfx)(uint32_t* frame) = nullptr;
};
extern MixerHooks mixer_hooks;

// Where the mixer records its own changes (the crossfade parameters its rules change, the
// mouse generator's moves): the event list, installed at start-up; null records nothing.
using mixer_recorder = bool (*)(int32_t time, const char* key, const char* value, uint8_t played);
extern mixer_recorder mixer_record_event;

void mixer_init();
void mixer_reset();
void mixer_step(int frame_delta);
void mixer_shutdown();

// Selects a transmission for stage 0..2 by name; an unknown name changes nothing.
bool mixer_select_transmission(int stage, const char* name);
// Operator keyboard: the hotkey picks the focused crossfade's transmission.
bool mixer_select_hotkey(int stage, char key);
// A key or mouse event for the crossfade of stage 0..2.
void mixer_stage_input(int stage, const transmission_input& in);
// Moves the pointer (mouse generator), clamped to the frame, and records "mouse_position".
void mixer_move_mouse(int dx, int dy);

// Overlay effects started by control actions; the types fill in draw.
struct overlay_effect {
  bool active = false, visible = false, started = false;
  int32_t start = 0, in = 0, hold = 0, out = 0, a = 0, b = 0, param = 0;
  const void* pic = nullptr;
  void (*draw)(uint32_t* frame, const void* pic, int level, int param) = nullptr;
};
constexpr int kOverlaySlots = 16;
extern overlay_effect overlays[kOverlaySlots];
extern int overlay_active_count;

// Overlay envelope: level 0..2047 at time t for in/hold/out lengths (ms) and start/peak
// levels a, b in percent. False once t reaches the total length.
bool overlay_level(int64_t t, int32_t in, int32_t hold, int32_t out, int32_t a, int32_t b, int32_t* level);

}  // namespace vx
