#include "control/control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/actions.h"
#include "control/key_state.h"
#include "control/triggers.h"
#include "core/clock.h"
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "platform/platform.h"
#include "timeline/events.h"
#include "timeline/states.h"

namespace vx {

unsigned joystick_previous_buttons = 0;

namespace {


void deliver_mouse_move(int x, int y) {
  key_state.mouse_x = x;
  key_state.mouse_y = y;
  key_state.kind = kInputMouse;
  deliver_input(focused_row);
}

}  // namespace

void control_reset(int mouse_x, int mouse_y, const char* trace_path) {
  key_state_reset();
  key_state.mouse_x = mouse_x;
  key_state.mouse_y = mouse_y;
  triggers_clear();
  module_state_reset();
  presets_clear();
  state_browse_position = 0;
  joystick_previous_buttons = 0;
  std::memset(joystick_button_events, 0, sizeof joystick_button_events);
  mixer_params_forget_recorded();
  actions_frame_clear();
  credits_overlay_on = false;
  install_action_handlers();
  mixer_hooks.deliver_mouse = deliver_mouse_move;
  trace_open(trace_path);
}

void control_shutdown() { trace_close(); }

void joystick_poll() {
  plat::JoystickState js;
  if (!plat::platform().input || !plat::platform().input->joystick(js)) return;
  int* fade = row_render_state.fade_set;
  // Signed division rounds toward zero, so a stick at rest changes nothing.
  const int dy = (static_cast<int>(js.y) - 32767) / 2048;
  const int dx = (static_cast<int>(js.x) - 32767) / 2048;
  fade[0] = std::clamp(fade[0] - dy, 0, 255);
  fade[1] = std::clamp(fade[1] + dx, 0, 255);
  bool down = false, up = false;
  for (int b = 0; b < 32; ++b) {
    const bool now = (js.buttons >> b) & 1u, before = (joystick_previous_buttons >> b) & 1u;
    const uint8_t e = now && !before ? 1 : !now && before ? 2 : 0;
    joystick_button_events[b] = e;
    down |= e == 1;
    up |= e == 2;
  }
  joystick_previous_buttons = js.buttons;
  if (down) evaluate_triggers(kTrigJoyButtonDown);
  if (up) evaluate_triggers(kTrigJoyButtonUp);
}

void recorder_step() {
  const int32_t now = engine_time();
  for (auto& p : mixer_param_table) {
    const int32_t v = *p.live;
    if (v == p.last) continue;
    char value[80];
    std::snprintf(value, sizeof value, "%s,%d", p.name, v);
    record_event(now, "mixer", value, 1);
    p.last = v;
  }
}

void triggers_step() { evaluate_triggers(kTrigTime); }

void control_frame_clear() {
  key_state.kind = kInputNone;
  key_state.character = 0;
  key_state.code = 0;
  key_state.wheel = 0;
  key_state.enter = false;
  std::memset(joystick_button_events, 0, sizeof joystick_button_events);
  actions_frame_clear();
}

// The engine reads no system mouse: the pointer and its buttons come from events and the
// mouse generator, which write key_state directly, so there is nothing to open or carry.
void mouse_init() {}
void mouse_release() {}
void mouse_carry() {}

}  // namespace vx
