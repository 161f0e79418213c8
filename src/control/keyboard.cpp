/*
 * Turns the key events queued by the keyboard hook into engine actions, once per frame.
 * handle_keys drains the queue through handle_key_entry, which decodes each entry into key_state
 * and tracks the per-side modifiers in keyboard. It then offers the key to a keyboard holder, text
 * entry and the quit question before routing it. Routed keys go to keyboard_capture, which records
 * row keys as key_down/key_up lines and delivers them to the focused row or stage, or to
 * operator_key, the map that changes focus, rows, crossfades and recording. snapshot_key_step
 * serves Print Screen with the modifiers stored when that key went down.
 */
#include "control/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "control/actions.h"
#include "control/key_state.h"
#include "control/live.h"
#include "control/macros.h"
#include "control/midi.h"
#include "control/triggers.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/output_stage.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "mixer/transitions.h"
#include "posteffects/pfx.h"
#include "record/record.h"
#include "timeline/states.h"

namespace vx {

KeyQueue key_event_queue;
std::mutex message_lock;
KeyboardState keyboard;
KeyboardHooks keyboard_hooks;
bool (*keyboard_holder)(const KeyState& key, bool press, bool extended) = nullptr;

namespace {

enum : int {
  kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12,
  kVkCapital = 0x14, kVkEscape = 0x1B, kVkSnapshot = 0x2C, kVkLWin = 0x5B, kVkRWin = 0x5C,
  kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3, kVkLMenu = 0xA4, kVkRMenu = 0xA5,
};
enum : int { kScanMinus = 12, kScanEquals = 13, kScanPeriod = 52 };

// The 21 keys that text entry turns into the US layout's characters: scan code, plain, shifted.
struct UsKey {
  uint8_t scan;
  char plain, shifted;
};
constexpr UsKey kUsKeys[] = {
    {41, '`', '~'}, {2, '1', '!'},  {3, '2', '@'},  {4, '3', '#'},   {5, '4', '$'},  {6, '5', '%'},  {7, '6', '^'},
    {8, '7', '&'},  {9, '8', '*'},  {10, '9', '('}, {11, '0', ')'},  {12, '-', '_'}, {13, '=', '+'}, {26, '[', '{'},
    {27, ']', '}'}, {43, '\\', '|'}, {39, ';', ':'}, {40, '\'', '"'}, {51, ',', '<'}, {52, '.', '>'}, {53, '/', '?'},
};

// The character a key types, or 0. Keys that type nothing (arrows, function keys) give 0
// rather than their code, which would read as a printable character.
int text_character(int vk, int scan, bool shift) {
  // Letters come from the virtual key: with shift the uppercase code stays, without it 'A'..'Z'
  // become 'a'..'z'; Caps Lock is not applied here.
  if (vk >= 'A' && vk <= 'Z') return shift ? vk : vk - 'A' + 'a';
  // Digits and punctuation are found by scan code, so scan 12 gives '-' or, shifted, '_', by the
  // key's place on the US layout.
  for (const UsKey& k : kUsKeys)
    if (k.scan == scan) return shift ? k.shifted : k.plain;
  return vk == ' ' || vk == kVkBack || vk == kVkReturn || vk == kVkEscape ? vk : 0;
}

// Derives key_state's combined and per-side modifier flags from the keys held in keyboard, then
// rebuilds key_state.modifiers from those flags.
void refresh_shared_flags() {
  const KeyboardState& kb = keyboard;
  KeyState& k = key_state;
  k.shift = kb.lshift || kb.rshift;
  k.lctrl = kb.lctrl;
  k.rctrl = kb.rctrl;
  k.ctrl = kb.lctrl || kb.rctrl;
  k.lalt = kb.lalt;
  k.ralt = kb.ralt;
  k.alt = kb.lalt || kb.ralt;
  k.modifiers = (k.modifiers & ~static_cast<uint32_t>(kModLWin)) | (kb.lwin ? kModLWin : 0u);
  k.modifiers = modifier_mask_from_flags(k);
}

// Step 3 of the key handling: modifier keys and the Enter and Caps Lock state.
void track_modifiers(int vk, bool press, bool extended, bool repeat) {
  KeyboardState& kb = keyboard;
  switch (vk) {
    case kVkShift: kb.lshift = press; break;
    case kVkLShift: kb.lshift = press; break;
    case kVkRShift: kb.rshift = press; break;
    // For the generic control and alt codes the extended flag picks the right-hand key.
    case kVkControl: (extended ? kb.rctrl : kb.lctrl) = press; break;
    case kVkLControl: kb.lctrl = press; break;
    case kVkRControl: kb.rctrl = press; break;
    case kVkMenu: (extended ? kb.ralt : kb.lalt) = press; break;
    case kVkLMenu: kb.lalt = press; break;
    case kVkRMenu: kb.ralt = press; break;
    case kVkLWin: kb.lwin = press; break;
    case kVkReturn: key_state.enter = press; break;
    case kVkCapital:
      // Only a fresh press flips Caps Lock, and it flips both the state and the mode that reroutes
      // keys in handle_key_entry; repeats while held would flip them again.
      if (press && !repeat) {
        kb.caps_state = !kb.caps_state;
        kb.caps_mode = !kb.caps_mode;
      }
      break;
    default: return;
  }
  key_state.caps = kb.caps_state;
  refresh_shared_flags();
}

void command_line_character(int c) {
  KeyboardState& kb = keyboard;
  const size_t n = std::strlen(kb.command_text);
  if (c == kVkBack) {
    if (n) kb.command_text[n - 1] = 0;
  } else if (c >= 32 && c < 127 && n < static_cast<size_t>(kCommandLineMax)) {
    // Printable ASCII is appended while fewer than kCommandLineMax characters are held: at 63 the
    // character lands at 63 and the terminator at 64; at 64 it is dropped.
    kb.command_text[n] = static_cast<char>(c);
    kb.command_text[n + 1] = 0;
  }
}

bool is_stage(int focus) { return focus >= kFocusStage1 && focus <= kFocusStage3; }

void set_focus(int focus) {
  if (focused_row == focus) return;
  focused_row = focus;
  live_note("focus %d", focus);
}

// ---------------------------------------------------------------- operator map

void apply_entry_texts() {
  KeyboardState& kb = keyboard;
  for (int r = 0; r < 4; ++r) {
    const char* name = kb.entry_text[r];
    // Empty texts and names find_source does not know are skipped, yet every text is cleared
    // afterwards, so an unknown name is dropped, not retried.
    if (!*name) continue;
    const int idx = find_source(name, kKindSource);
    if (idx < 0) continue;
    char value[96];
    std::snprintf(value, sizeof value, "%s,%s", row_name(r), name);
    // The change is recorded as a source line and then made by place_source.
    live_action("source", value);
    place_source(r, idx);
  }
  std::memset(kb.entry_text, 0, sizeof kb.entry_text);
}

void function_key(int n, bool with_ctrl) {
  KeyboardState& kb = keyboard;
  // With control the cf texts are used, else the f texts; operator_key calls this only for focus
  // 0..kFocusBoth, and kFocusBoth fills rows 0 and 1, so entry_text[focus] stays in range.
  const char* text = with_ctrl ? kb.cf_text[n] : kb.f_text[n];
  const int focus = focused_row;
  if (focus == kFocusBoth) {
    std::snprintf(kb.entry_text[0], kEntryTextMax, "%s", text);
    std::snprintf(kb.entry_text[1], kEntryTextMax, "%s", text);
  } else {
    std::snprintf(kb.entry_text[focus], kEntryTextMax, "%s", text);
  }
  apply_entry_texts();
}

void run_command_line() {
  KeyboardState& kb = keyboard;
  live_note("command %s", kb.command_text);
  // The line is scheduled at the current engine time, so it runs as a timeline line would; the
  // line then closes and empties.
  int32_t base = engine_time();
  schedule_line(base, kb.command_text, false);
  kb.command_open = false;
  kb.command_text[0] = 0;
}

void toggle(int32_t& v) { v = v ? 0 : 1; }

// The first fader map with this hotkey, or -1.
int map_by_hotkey(int c) {
  for (int i = 0; i < fader_map_count; ++i)
    if (fader_maps[i].hotkey == c) return i;
  return -1;
}

struct BlurKey {
  char key;
  const char* mode;
};
constexpr BlurKey kBlurKeys[] = {{'Z', "motion"},     {'X', "lumasatur"}, {'C', "luma"},
                                 {'V', "horizontal"}, {'B', "vertical"},  {'N', "gausian"}};

void select_transmission_by_key(int stage, int c) {
  const transmission* t = find_transmission_by_hotkey(static_cast<char>(c));
  if (!t || !mixer_select_transmission(stage, t->name)) return;
  static const char* const kKeys[3] = {"fader", "fader2", "fader3"};
  const char* param = mixer_state.stage_param[stage];
  // The stage's parameter, when set, follows the name: for stage index 1 the key is "fader2" and
  // the value "name,param" or just "name".
  char value[2 * kTransNameMax + 2];
  if (*param)
    std::snprintf(value, sizeof value, "%s,%s", t->name, param);
  else
    std::snprintf(value, sizeof value, "%s", t->name);
  live_action(kKeys[stage], value);
}

void distort_type(int32_t type) {
  int32_t& t = final_params.time_distort_type;
  // Pressing the active type again turns time distortion off (0); another key switches type, e.g.
  // T then Y gives 2, T then T gives 0.
  t = t == type ? 0 : type;
}

// Right control with a letter while a crossfade is focused.
bool right_control_letter(int c) {
  KeyboardState& kb = keyboard;
  switch (c) {
    case '1':
      live_note("displays recreated");
      if (keyboard_hooks.recreate_displays) keyboard_hooks.recreate_displays();
      return true;
    case 'A':
      // Each of rows 0..3 has its post-effect chain attached and the row detached before the mixer
      // resets.
      for (int r = 0; r < 4; ++r) {
        pfx_attach(r);
        detach_row(r);
      }
      mixer_reset();
      kb.command_mode = false;
      mixer_state.monoscope = false;
      state_browse_position = 0;
      live_note("all rows and the mixer reset");
      return true;
    case 'B':
      // B, R and Z go through carried-out action lines whose value comes from the current state,
      // e.g. "off" while the monoscope is on; C, G, T, Y and U change final_params with no line.
      live_action("monoscope", mixer_state.monoscope ? "off" : "on", true);
      return true;
    case 'C': toggle(final_params.key_level_clear); return true;
    case 'G': toggle(final_params.gray); return true;
    case 'I':
      kb.command_mode = !kb.command_mode;
      live_note("command mode %s", kb.command_mode ? "on" : "off");
      return true;
    case 'Q': browse_states(-1); return true;
    case 'W': browse_states(1); return true;
    case 'R':
      live_action("mixer_reset", nullptr, true);
      return true;
    case 'S':
      state_snap_requested = true;
      live_note("state snapshot");
      return true;
    case 'T': distort_type(1); return true;
    case 'Y': distort_type(2); return true;
    case 'U': distort_type(3); return true;
    case 'Z':
      live_action("scanline_blank", output_settings.scan_blank ? "off" : "on", true);
      return true;
    default: return false;
  }
}

// Home, Insert, Delete and Pause act on the focused crossfade, or the first one.
void fader_modifier_key(int vk, int n) {
  const KeyState& k = key_state;
  fader_settings& f = fader[n];
  switch (vk) {
    case 0x24:  // Home
      f.invert = 1;
      if (!k.shift) f.rotate_dir = f.rotate_dir > 0 ? -1 : 1;
      break;
    case 0x2D:  // Insert
      if (k.shift) f.rotate_add = f.rotate_add > 0 ? f.rotate_add - 1 : 0;
      else toggle(f.rotate);
      break;
    case 0x2E:  // Delete
      if (k.shift) {
        // The parameter's range, so that the recorded value replays as it was.
        f.rotate_add = f.rotate_add < 127 ? f.rotate_add + 1 : 127;
      } else {
        // Plain Delete stops rotation and puts its step, direction and position back to 1, 1 and
        // 0.
        f.rotate = 0;
        f.rotate_add = 1;
        f.rotate_dir = 1;
        f.rot_pos = 0.f;
        f.rot_value = 0;
      }
      break;
    case 0x13:  // Pause
      if (k.shift) {
        toggle(f.outline_fade);
      } else if (k.alt) {
        // Crossfade 1 keeps this direction as a switch (0..1), the others as -1..1.
        if (n == 0) toggle(f.outline_fade_dir);
        else f.outline_fade_dir = f.outline_fade_dir > 0 ? -1 : 1;
      } else {
        toggle(f.outline);
      }
      break;
    default: break;
  }
}

void stage_key(int n, int c) {
  const KeyState& k = key_state;
  const bool plain = !k.ctrl && !k.alt && !k.shift;
  // Right control letters come first; one the table does not know falls through to the rules
  // below.
  if (k.rctrl && !k.shift && !k.alt && right_control_letter(c)) return;
  if (k.lctrl && c == '3' && n == 0) {
    toggle(fader[0].map_3rd);
    return;
  }
  // Left Windows with T taps the tempo, with L learns the stage's crossfade controller.
  if (keyboard.lwin && !k.ctrl && !k.alt && (c == 'T' || c == 'L')) {
    static const char* const kFades[3] = {"midi_mixer_xfade", "midi_mixer_xfade2", "midi_mixer_xfade3"};
    if (c == 'T')
      live_action("tap_tempo", nullptr, true);
    else
      live_action("midi_learn", kFades[std::clamp(n, 0, 2)], true);
    return;
  }
  // Without modifiers a transmission hotkey wins over a blur key that shares its letter.
  if (plain) {
    if (find_transmission_by_hotkey(static_cast<char>(c))) {
      select_transmission_by_key(n, c);
      return;
    }
    for (const BlurKey& b : kBlurKeys)
      if (b.key == c) {
        select_blur_mode(b.mode);
        live_action("blur", b.mode);
        return;
      }
  }
  if (c == '0' && !k.shift && !k.alt) {
    toggle(fader[n].seq_play);
    return;
  }
  if (c == 'M' && !k.shift && !k.alt && !k.ctrl) {
    toggle(final_params.blur_seq_play);
    if (keyboard.lwin) {
      live_note("MIDI reconnect");
      midi_reconnect();
    }
    return;
  }
  // Shift with a letter picks this crossfade's fader map; any shifted key ends here, even one no
  // map has as hotkey.
  if (k.shift && !k.ctrl && !k.alt) {
    const int m = map_by_hotkey(c);
    if (m >= 0) fader[n].map = m;
    return;
  }
  // Alt with a map's hotkey sets the time distortion map shared by all stages instead.
  if (k.alt && !k.ctrl) {
    const int m = map_by_hotkey(c);
    if (m >= 0) final_params.time_distort_map = m;
  }
}

}  // namespace

void keyboard_reset() {
  KeyboardState& kb = keyboard;
  kb = KeyboardState();
  for (int i = 0; i < 10; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "f%d", i + 1);
    std::snprintf(kb.f_text[i], kEntryTextMax, "%s", config_text(key));
    std::snprintf(key, sizeof key, "cf%d", i + 1);
    std::snprintf(kb.cf_text[i], kEntryTextMax, "%s", config_text(key));
  }
  key_event_queue.count = 0;
}

void operator_key() {
  KeyboardState& kb = keyboard;
  const KeyState& k = key_state;
  const int c = k.character;
  const int focus = focused_row;
  const bool stage = is_stage(focus);
  // On a row focus n is 0, so Home, Insert, Delete and Pause act on the first crossfade.
  const int n = stage ? focus - kFocusStage1 : 0;
  if (kb.command_open) {
    // Every other key of the map waits until the line is passed on.
    if (c == kVkReturn) run_command_line();
    return;
  }
  switch (c) {
    case 0x28:  // Down
    case 0x26:  // Up
    case 0x27: {  // Right
      const int row = c == 0x28 ? 0 : c == 0x26 ? 1 : 2;
      if (!k.ctrl) set_focus(row);
      // Left control re-sends the row's current source as a carried-out source line; a row without
      // a source is skipped.
      if (k.lctrl && rows[row].source >= 0) {
        // The same source put on the row again starts it afresh.
        char value[80];
        std::snprintf(value, sizeof value, "%s,%s", row_name(row), source_table()[rows[row].source].name);
        live_action("source", value, true);
      }
      // Right control with Down or Up issues a row copy only when the row named first in the value
      // has a source.
      if (k.rctrl && c == 0x28 && rows[1].source >= 0) live_action("row_copy", "up,down", true);
      if (k.rctrl && c == 0x26 && rows[0].source >= 0) live_action("row_copy", "down,up", true);
      if (k.rctrl && c == 0x27) {
        const int32_t now = engine_time();
        // A second press within 200 of the last jumps further: presses at 1000 and 1150 focus
        // master, then stage 3 (the tool row with right alt); each press restarts the window.
        const bool second = kb.had_rctrl_right && now - kb.last_rctrl_right < 200;
        set_focus(second ? (k.ralt ? kFocusTool : kFocusStage3) : kRowMaster);
        kb.last_rctrl_right = now;
        kb.had_rctrl_right = true;
      }
      return;
    }
    case 0x25:  // Left
      // Plain Left focuses stage 1, right control + Left stage 2; left control + Left changes
      // nothing.
      if (!k.ctrl) set_focus(kFocusStage1);
      else if (k.rctrl) set_focus(kFocusStage1 + 1);
      return;
    case kVkTab:
      if (!k.ctrl && !k.alt) live_action("row_swap", "down,up", true);
      return;
    case kVkReturn:
      // Enter opens the command line only in command mode with a stage focused; otherwise it
      // places the pending entry texts.
      if (kb.command_mode && stage) {
        kb.command_open = true;
        kb.command_text[0] = 0;
        live_note("command line open");
      } else {
        apply_entry_texts();
      }
      return;
    case 0x24:  // Home
    case 0x2D:  // Insert
    case 0x2E:  // Delete
    case 0x13:  // Pause
      fader_modifier_key(c, n);
      return;
    case 0x23:  // End
      if (record_state != kRecordIdle) {
        record_stop_video();
        live_note("record stop");
      }
      return;
    default: break;
  }
  // The ten codes from 0x70 are the function keys F1..F10, indexes 0..9 of the f and cf texts;
  // they act only on a row or both-rows focus without alt or shift.
  if (c >= 0x70 && c <= 0x79) {
    if (focus >= 0 && focus <= kFocusBoth && !k.alt && !k.shift) function_key(c - 0x70, k.ctrl);
    return;
  }
  if (stage) stage_key(n, c);
}

void keyboard_capture(bool press) {
  KeyState& k = key_state;
  // The minus and equals keys are the row's - and +, the full stop goes on as a full stop.
  if (k.code == kScanMinus) k.character = '-';
  else if (k.code == kScanEquals) k.character = '+';
  else if (k.code == kScanPeriod) k.character = '.';
  const int focus = focused_row;
  if (is_stage(focus)) {
    // The crossfade's rule hears the key; the operator map acts on presses.
    if (!keyboard.command_open) deliver_input(focus);
    if (press) operator_key();
    return;
  }
  const int c = k.character;
  // Row keys are letters, digits, space, Backspace, Enter and the minus, equals and full stop
  // keys; any other key goes to the operator map on a press and is dropped on release.
  const bool row_key = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == kVkBack ||
                       c == kVkReturn || k.code == kScanMinus || k.code == kScanEquals || k.code == kScanPeriod;
  if (!row_key) {
    if (press) operator_key();
    return;
  }
  if (focus >= 0 && focus <= kFocusBoth) {
    char key[16];
    if (c == kVkReturn) std::snprintf(key, sizeof key, "enter");
    else if (c == ' ') std::snprintf(key, sizeof key, "space");
    else if (c == kVkBack) std::snprintf(key, sizeof key, "backspace");
    else std::snprintf(key, sizeof key, "%c", static_cast<char>(c));
    char value[64];
    // Row name, then the held modifiers run together, a dash and the key: left control and shift
    // with A on row 0 give "down,lctrlshift-A", a plain A "down,A".
    std::snprintf(value, sizeof value, "%s,%s%s%s%s%s%s%s", row_name(focus), k.lctrl ? "lctrl" : "",
                  k.rctrl ? "rctrl" : "", k.lalt ? "lalt" : "", k.ralt ? "ralt" : "", k.shift ? "shift" : "",
                  (k.ctrl || k.alt || k.shift) ? "-" : "", key);
    live_action(press ? "key_down" : "key_up", value);
  }
  deliver_input(focus);
}

void handle_key_entry(uint32_t e) {
  KeyboardState& kb = keyboard;
  KeyState& k = key_state;
  // Decodes the entry by the header's layout, e.g. 0x41001E01 is a press of virtual key 0x41 ('A')
  // with scan code 30 and no flags.
  const bool press = (e & 0xFF) != 0;
  const int scan = static_cast<int>((e >> 8) & 0xFF);
  const uint32_t flags = (e >> 16) & 0x0F;
  int vk = static_cast<int>((e >> 24) & 0xFF);
  const bool extended = (flags & 0x01) != 0;
  // A held key is one press and one release: the window system's repeats only type text.
  const bool repeat = press && (flags & 0x08) != 0;
  // 1. Keyboards without a right control: keypad Enter and the right Windows key stand in.
  if (engine_flags.mac_keyb) {
    if (vk == kVkReturn && extended) vk = kVkRControl;
    else if (vk == kVkRWin) vk = kVkRMenu;
  }
  // 2. The key into the input record, 3. the modifiers.
  k.kind = press ? kInputKeyDown : kInputKeyUp;
  k.character = vk;
  k.code = scan;
  track_modifiers(vk, press, extended, repeat);
  if (press && vk == kVkSnapshot) {
    kb.print_screen_modifiers = k.modifiers;
    kb.print_screen_seen = true;
  }
  // 4. A source that holds the keyboard takes everything.
  if (keyboard_holder && keyboard_holder(k, press, extended)) return;
  // 5. Text entry: the command line and a GUI text field take characters. Whether the GUI
  // held the keyboard is taken before: the Escape that ends a field's editing ends only that.
  const bool gui_held = kb.gui_holds_keyboard;
  bool taken = false;
  // Text entry sees only presses while the show runs and the GUI or the command line wants
  // characters; repeats count here, so a held key types repeatedly.
  if (press && engine_state == kEngineRunning && (kb.gui_holds_keyboard || kb.command_open)) {
    const int c = text_character(vk, scan, k.shift);
    if (c) {
      // The command line takes characters only in interactive mode outside Caps Lock mode; taken
      // keeps a character the GUI field used from reaching gui_key at the end.
      if (engine_flags.interactive && !kb.caps_mode && kb.command_open) command_line_character(c);
      if (kb.gui_shown && keyboard_hooks.gui_text) taken = keyboard_hooks.gui_text(c);
    }
  }
  // 6. Escape asks to quit (the keyboard hook has already ended the show in the engine).
  if (press && vk == kVkEscape && !gui_held && engine_state == kEngineRunning) {
    quit_request();
    return;
  }
  // 7. The quit question: Y ends, N goes on. The answer (its release too) goes nowhere else.
  if (engine_state == kEngineQuitAsked) {
    // N is kept in answer_vk so that its release, arriving once the show runs again, is swallowed
    // below.
    if (press && vk == 'Y') engine_state = kEngineQuit;
    else if (press && vk == 'N') engine_state = kEngineRunning, kb.answer_vk = vk;
    return;
  }
  if (!press && vk == kb.answer_vk) {
    kb.answer_vk = 0;
    return;
  }
  if (repeat) return;
  // 8. Routing.
  if (!engine_flags.interactive || kb.caps_mode) {
    // Outside interactive mode or in Caps Lock mode the key goes to the key triggers and
    // over_control_input, then key_state's kind is cleared and routing stops.
    evaluate_triggers(kTrigKeyDown);
    over_control_input(input_from_key_state());
    k.kind = kInputNone;
    return;
  }
  if (engine_state != kEngineRunning) return;
  // While the GUI held the keyboard before this key, rows and the operator map never see it; the
  // GUI still gets keys its field did not take.
  if (!gui_held) keyboard_capture(press);
  if (kb.gui_shown && !taken && keyboard_hooks.gui_key) keyboard_hooks.gui_key(key_state, press);
}

void quit_request() {
  // With fastquit the show ends in any state; otherwise only a running show asks, so a second
  // Escape while asked changes nothing.
  if (config_has("fastquit")) {
    engine_state = kEngineQuit;
    return;
  }
  if (engine_state != kEngineRunning) return;
  engine_state = kEngineQuitAsked;
  log_message("> quit < Y ends the show, N goes on");
  live_note("quit asked");
}

void handle_keys() {
  const int n = key_event_queue.count < kKeyQueueSize ? key_event_queue.count : kKeyQueueSize;
  for (int i = 0; i < n; ++i) handle_key_entry(key_event_queue.entries[i]);
  key_event_queue.count = 0;
}

void snapshot_key_step() {
  KeyboardState& kb = keyboard;
  // The request is read and cleared in one exchange, so each request set by the hook is served
  // once.
  const bool asked = snapshot_requested.exchange(false);
  // The modifiers stored at Print Screen's press win over those held now, so the combination
  // pressed counts even if control is already up; they are forgotten every frame, request or not.
  const uint32_t mods = kb.print_screen_seen ? kb.print_screen_modifiers : key_state.modifiers;
  kb.print_screen_seen = false;
  if (!asked) return;
  if (mods & kModLCtrl) {
    if (record_state == kRecordIdle) {
      record_start_video();
      live_note("record start");
    } else {
      record_stop_video();
      live_note("record stop");
    }
  } else if (mods & kModRCtrl) {
    if (video_recording_active()) return;
    live_action("fixed_step", frame_control.fixed_step ? "off" : "on", true);
  } else {
    record_mark_snapshot();
    live_note("snapshot");
  }
}

}  // namespace vx
