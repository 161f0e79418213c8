// A pointer event as the platform delivers it, for tests that drive the mouse.
#pragma once
#include "platform/platform.h"

namespace vxtest {

inline vx::plat::Event pointer_event(vx::plat::EventType type, int x, int y, bool down = false, int button = 0,
                                     int wheel = 0) {
  vx::plat::Event ev;
  ev.type = type;
  ev.x = x;
  ev.y = y;
  ev.down = down;
  ev.button = button;
  ev.wheel = wheel;
  return ev;
}

}  // namespace vxtest
