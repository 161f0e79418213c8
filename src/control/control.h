// Control input: the per-frame control step, the joystick and the mouse.
#pragma once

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
void mouse_init();
void mouse_release();
void mouse_carry();

// The joystick's buttons of the previous poll (bit n = button n + 1 held).
extern unsigned joystick_previous_buttons;

}  // namespace vx
