// Control input: the per-frame control step, the joystick and the mouse.
#pragma once
#include "platform/platform.h"

namespace vx {

// Engine start: clears the control state with the pointer at (mouse_x, mouse_y), installs the
// action handlers with the replay and opens the trace file (null or empty: no trace).
void control_reset(int mouse_x, int mouse_y, const char* trace_path = nullptr);
// Engine end: closes the trace.
void control_shutdown();
void joystick_poll();
void recorder_step();
void triggers_step();
void control_frame_clear();
// Engine start: with capture (the output is full screen) the pointer is held in the output.
void mouse_init(bool capture);
void mouse_release();
// A pointer event of this frame (move, button, wheel) in the pixels of the output the display
// shows (output_width x output_height, 0: the render size); the pointer is kept in render pixels.
void mouse_event(const plat::Event& ev, int output_width = 0, int output_height = 0);
// Once per frame: a moved pointer, changed buttons, the wheel and the wheel button reach the
// focused row or crossfade and are recorded ("mouse_position", "mouse_buttons", "mouse_wheel",
// "mouse_wheel_button").
void mouse_carry();

// The joystick's buttons of the previous poll (bit n = button n + 1 held).
extern unsigned joystick_previous_buttons;

}  // namespace vx
