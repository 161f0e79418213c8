// Control input: actions, triggers, joystick and mouse.
#pragma once

namespace vx {

void control_reset(int mouse_x, int mouse_y);
void joystick_poll();
void recorder_step();
void triggers_step();
void control_frame_clear();
void mouse_init();
void mouse_release();
void mouse_carry();

}  // namespace vx
