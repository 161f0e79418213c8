// The crossfade rules (transmissions) and the stage context their handlers run in.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kTransNameMax = 30;  // 29 characters and the terminator
constexpr int kTransmissionCount = 26;

enum : int { kTransRun = 0, kTransReset = 1, kTransDeselect = 2, kTransInput = 3 };

// The input a handler receives with message 3: a key press or a mouse event for its crossfade.
struct transmission_input {
  int kind = -1;       // 1 key released, 2 key pressed, 3 mouse
  char character = 0;  // upper-case letter or digit
  int mouse_x = 0, mouse_y = 0;
};

struct transmission_call {
  int32_t fader = 0;
  char param[kTransNameMax] = {};
  uint8_t stage = 1;  // 1 for stages 1 and 2, 2 for stage 3
  const transmission_input* input = nullptr;
};

using transmission_handler = void (*)(int message, transmission_call& call);

struct transmission {
  transmission_handler handler;
  const char* name;
  char hotkey;
  const char* label;
};

extern const transmission transmission_table[kTransmissionCount];
// Exact, case-sensitive lookup; null for an unknown name.
const transmission* find_transmission(const char* name);
const transmission* find_transmission_by_hotkey(char key);

// What a running handler reads: its inputs and the substituted fader settings of its stage.
struct stage_context {
  // get_a: the target holding A. get_b: a frame holding B (at fader 255 the target itself).
  uint32_t* (*get_a)() = nullptr;
  uint32_t* (*get_b)() = nullptr;
  // B always in its own frame, never the target (rules that need both inputs at 255).
  uint32_t* (*get_b_apart)() = nullptr;
  uint32_t** target = nullptr;   // the slot of the target frame; results may be exchanged into it
  uint32_t** scratch = nullptr;  // a free frame of the same size
  int width = 0, height = 0;
  const uint8_t* map = nullptr;  // width * height bytes (the selected fader map)
  int rot = 0;                   // 0..255 rotation of the map levels
  bool outline = false;
  uint32_t outline_colour = 0;   // r * 65536 + g * 256 + b
  int key_level = 0;             // 0..127
  int32_t* key_level_setting = nullptr;  // the fader's key level, which input keys set
  int mouse_x = 0, mouse_y = 0;  // the stage's mouse position
  // Set when the map is the luma of source 3: MAP reads the previous frame's row picture,
  // MAPALFA and MAPALFAROT render the row first (render_now).
  const uint8_t* (*map_from_source3)(bool render_now) = nullptr;
};

extern stage_context stage_ctx;

// Clears the FLASH toggles (mixer reset). The COLORKEY key set survives a reset.
void transitions_reset_state();
// Allocates (or clears) the COLORKEY key set of 2^18 flags and ends pick mode.
bool transitions_init();
void transitions_shutdown();

}  // namespace vx
