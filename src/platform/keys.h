// The keyboard as the engine knows it: every key by name with its virtual-key code, its set-1
// scan code and whether it is an extended key. The SDL backend maps the window system's keys
// through this table and scripted input (--input) names keys by it, so both reach the engine
// as the same events.
#pragma once
#include <cstdint>

namespace vx::plat {

struct KeyInfo {
  const char* name;   // lower case, as input scripts write it
  int sdl_scancode;   // SDL_Scancode of the key on a US keyboard
  uint16_t vk;        // virtual-key code
  uint16_t scan;      // set-1 scan code
  bool extended;      // the extended flag of the key event
};

// The key with this name (lower case; a few aliases such as "ctrl", "shift", "alt", "return",
// "esc", "print" are accepted), or null.
const KeyInfo* key_by_name(const char* name);
// The key with this SDL scancode, or null.
const KeyInfo* key_by_scancode(int sdl_scancode);
// Every key, for listings and tests.
const KeyInfo* key_table(int* count);

}  // namespace vx::plat
