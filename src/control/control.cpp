#include "control/control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "control/actions.h"
#include "control/key_state.h"
#include "control/keyboard.h"
#include "control/live.h"
#include "control/triggers.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "platform/platform.h"
#include "timeline/events.h"
#include "timeline/states.h"

namespace vx {

unsigned joystick_previous_buttons = 0;

namespace {

// The pointer as this frame's events left it; mouse_carry hands the changes on. A position
// (a window that shows the pointer) replaces the pointer; motion (full screen, where the
// window system holds the pointer) moves it from where it is, the mouse generator's moves
// included, with the fraction of a render pixel carried to the next motion.
struct PendingMouse {
  int x = 0, y = 0;
  bool moved = false, absolute = false;
  int dx = 0, dy = 0;
  int64_t rem_x = 0, rem_y = 0;
  uint8_t button[3] = {};
  uint8_t pressed[3] = {};  // went down during the frame (a click may be up again by its end)
  int wheel = 0;
};
PendingMouse g_mouse;
bool g_recorder_primed = false;

// Output pixels to render pixels, the remainder (in output pixels x render size) carried.
int scale_motion(int d, int render, int output, int64_t& rem) {
  rem += static_cast<int64_t>(d) * render;
  const int64_t step = rem / output;
  rem -= step * output;
  return static_cast<int>(std::clamp<int64_t>(step, -100000, 100000));
}

// The one pointer: the rows read it from key_state, the mouse generator moves it on from here.
void deliver_mouse_move(int x, int y) {
  key_state.mouse_x = x;
  key_state.mouse_y = y;
  mixer_state.mouse_x = x;
  mixer_state.mouse_y = y;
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
  g_recorder_primed = false;
  actions_frame_clear();
  credits_overlay_on = false;
  install_action_handlers();
  mixer_hooks.deliver_mouse = deliver_mouse_move;
  mixer_record_event = live_record;
  keyboard_reset();
  presets_fill(config_has_value("state_dir") ? config_text("state_dir") : "state");
  browse_states_prepare();
  g_mouse = PendingMouse();
  g_mouse.x = mouse_x;
  g_mouse.y = mouse_y;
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
    // The first pass records where the mixer starts: no change anyone made, so no trace line.
    if (g_recorder_primed) live_record(now, "mixer", value, 1);
    else record_event(now, "mixer", value, 1);
    p.last = v;
  }
  g_recorder_primed = true;
}

void triggers_step() { evaluate_triggers(kTrigTime); }

void control_frame_clear() {
  key_state.kind = kInputNone;
  key_state.character = 0;
  key_state.code = 0;
  key_state.wheel = 0;
  key_state.enter = false;
  std::memset(key_state.knob_delta, 0, sizeof key_state.knob_delta);
  std::memset(key_state.knob_changed, 0, sizeof key_state.knob_changed);
  key_state.outline = -1;
  std::memset(joystick_button_events, 0, sizeof joystick_button_events);
  actions_frame_clear();
  trace_flush();
}

void mouse_init(bool capture) {
  if (plat::platform().input) plat::platform().input->set_mouse_capture(capture);
}

void mouse_release() {
  if (plat::platform().input) plat::platform().input->set_mouse_capture(false);
}

void mouse_event(const plat::Event& ev, int output_width, int output_height) {
  PendingMouse& m = g_mouse;
  const int ow = std::max(1, output_width > 0 ? output_width : render_width);
  const int oh = std::max(1, output_height > 0 ? output_height : render_height);
  switch (ev.type) {
    case plat::EventType::MouseMove:
      if (ev.relative) {
        m.dx = std::clamp(m.dx + scale_motion(ev.dx, render_width, ow, m.rem_x), -100000, 100000);
        m.dy = std::clamp(m.dy + scale_motion(ev.dy, render_height, oh, m.rem_y), -100000, 100000);
      } else {
        m.x = static_cast<int>(static_cast<int64_t>(ev.x) * render_width / ow);
        m.y = static_cast<int>(static_cast<int64_t>(ev.y) * render_height / oh);
        m.absolute = true;
        m.dx = m.dy = 0;
      }
      m.moved = true;
      break;
    case plat::EventType::MouseButton:
      if (ev.button >= 0 && ev.button < 3) {
        m.button[ev.button] = ev.down ? 1 : 0;
        if (ev.down) m.pressed[ev.button] = 1;
      }
      break;
    case plat::EventType::MouseWheel:
      m.wheel = std::clamp(m.wheel + ev.wheel, -1000, 1000);
      break;
    default:
      break;
  }
}

void mouse_carry() {
  PendingMouse& m = g_mouse;
  KeyState& k = key_state;
  char value[32];
  if (m.moved) {
    m.moved = false;
    const int64_t bx = m.absolute ? m.x : k.mouse_x, by = m.absolute ? m.y : k.mouse_y;
    const int x = static_cast<int>(std::clamp<int64_t>(bx + m.dx, 0, std::max(0, render_width - 1)));
    const int y = static_cast<int>(std::clamp<int64_t>(by + m.dy, 0, std::max(0, render_height - 1)));
    m.absolute = false;
    m.dx = m.dy = 0;
    if (x != k.mouse_x || y != k.mouse_y) {
      std::snprintf(value, sizeof value, "%d,%d", x, y);
      live_action("mouse_position", value);
      deliver_mouse_move(x, y);
    }
  }
  // A click within one frame is a press and then a release.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t l = m.button[0] | (pass == 0 ? m.pressed[0] : 0);
    const uint8_t r = m.button[1] | (pass == 0 ? m.pressed[1] : 0);
    if (l == k.left_button && r == k.right_button) continue;
    k.left_button = l;
    k.right_button = r;
    k.kind = kInputMouse;
    std::snprintf(value, sizeof value, "%d,%d", l, r);
    live_action("mouse_buttons", value);
    deliver_input(focused_row);
  }
  if (m.wheel != 0) {
    k.wheel = m.wheel;
    m.wheel = 0;
    std::snprintf(value, sizeof value, "%d", k.wheel);
    live_action("mouse_wheel", value);
    deliver_input(focused_row);
  }
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t w = m.button[2] | (pass == 0 ? m.pressed[2] : 0);
    if (w == k.wheel_button) continue;
    k.wheel_button = w;
    live_action("mouse_wheel_button", w ? "1" : "0");
    deliver_input(focused_row);
  }
  std::memset(m.pressed, 0, sizeof m.pressed);
}

}  // namespace vx
