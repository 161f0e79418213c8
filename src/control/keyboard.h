// The operator's keyboard: the key queue the keyboard hook fills, the key handling that drains
// it once per frame (modifiers, text entry, the quit question, Caps Lock mode, routing),
// keyboard capture with its recording, and the operator keyboard map of the mixer.
#pragma once
#include <cstdint>
#include <mutex>

#include "engine/input.h"

namespace vx {

// Key events as the hook queues them: byte 0 press, 1 scan code, 2 flags & 0x0F, 3 virtual key.
constexpr int kKeyQueueSize = 128;
struct KeyQueue {
  uint32_t entries[kKeyQueueSize];
  int count = 0;
};
extern KeyQueue key_event_queue;
// Held while window messages are pumped (the hook fills the queue) and while handle_keys runs.
extern std::mutex message_lock;

constexpr int kCommandLineMax = 64;
constexpr int kEntryTextMax = 64;

struct KeyboardState {
  // Keys held, by side: the shared flags of key_state follow from these.
  bool lshift = false, rshift = false, lctrl = false, rctrl = false, lalt = false, ralt = false, lwin = false;
  bool caps_state = false, caps_mode = false;
  // The GUI holds the keyboard (its setup screens, a text field being edited); the GUI is shown.
  bool gui_holds_keyboard = false, gui_shown = false;
  bool command_mode = false, command_open = false;
  char command_text[kCommandLineMax + 1] = {};
  // Rows 0..3: the source Enter puts on the row; "f1".."f10" and "cf1".."cf10" as configured.
  char entry_text[4][kEntryTextMax] = {};
  char f_text[10][kEntryTextMax] = {};
  char cf_text[10][kEntryTextMax] = {};
  // Timeline time of the last right control + Right press.
  int32_t last_rctrl_right = 0;
  bool had_rctrl_right = false;
  // The modifiers held when Print Screen went down (the snapshot key reads them).
  uint32_t print_screen_modifiers = 0;
  bool print_screen_seen = false;
  // The key that answered the quit question, until it comes up.
  int answer_vk = 0;
};
extern KeyboardState keyboard;

// A source that holds the keyboard takes every key before anything below sees it (the
// emulated PC); null when none does. `extended` tells the keys of the extended set (arrows,
// right control, keypad Enter) from their twins. Returns true when it took the key.
extern bool (*keyboard_holder)(const KeyState& key, bool press, bool extended);

// Engine start: forgets held keys, modes and texts; reads "f1".."f10" and "cf1".."cf10".
void keyboard_reset();
// Escape, the window's close button or the GUI's quit: with "fastquit" the show ends, else
// the quit question is asked (Y ends the show, N goes on).
void quit_request();
// Drains the key queue in order (call with message_lock held), then empties it.
void handle_keys();
// One queued key (the entry layout above).
void handle_key_entry(uint32_t entry);

// A key press or release already in key_state, for the focused row, stage or tool.
void keyboard_capture(bool press);
// A key press for the operator functions of the mixer (the operator keyboard map).
void operator_key();

// The Print Screen request of this frame (set by the hook), served at the end of the input
// step: alone a snapshot; with left control the AVI recording starts (or stops when it runs);
// with right control, while no recording runs, the fixed-step clock is switched.
void snapshot_key_step();

// Where the operator map reaches above the control layer; set at start-up.
struct KeyboardHooks {
  void (*recreate_displays)() = nullptr;
  // The GUI, while shown: a character typed into the text field being edited (true when the
  // field took it), and every key the text field did not take, with its modifiers in key_state.
  bool (*gui_text)(int character) = nullptr;
  void (*gui_key)(const KeyState& key, bool press) = nullptr;
};
extern KeyboardHooks keyboard_hooks;

}  // namespace vx
