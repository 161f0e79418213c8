#include "control/control.h"

namespace vx {

// Filled in when this subsystem lands.
void control_reset(int, int) {}
void joystick_poll() {}
void recorder_step() {}
void triggers_step() {}
void control_frame_clear() {}
void mouse_init() {}
void mouse_release() {}
void mouse_carry() {}

}  // namespace vx
