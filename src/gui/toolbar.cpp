// The toolbar (fixed step, monoscope, record with its counter, snapshots with their notice,
// credits, quit with its question) and the help line under it.
#include <cstdio>
#include <cstring>

#include "control/actions.h"
#include "control/keyboard.h"
#include "control/live.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "gui/chrome.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "mixer/mixer.h"
#include "record/record.h"

namespace vx {

namespace {

// The order here is the left-to-right order of the toolbar, and kIcons sizes every per-icon array
// below.
enum Icon : int { kFixed, kMono, kRec, kSnap, kState, kCredits, kQuit, kIcons };
const char* const kIconText[kIcons] = {"fix", "mono", "rec", "snap", "state", "credits", "quit"};
// A snapshot press redraws its icon for this many frames of toolbar_frame, taking a colour from
// kNoticeColours as the count falls.
constexpr int kNoticeFrames = 14;
// Colours the notice runs through, one a frame.
constexpr uint8_t kNoticeColours[8] = {0x08, 0x0a, 0x0c, 0x0f, 0x01, 0x07, 0x04, 0x0f};

// Layout and draw cache: col holds each icon's first cell, shown lets toolbar_frame redraw an icon
// only when its state changes, and end is the first column after the last icon.
struct Toolbar {
  int row = 1;
  int col[kIcons] = {};
  int counter_col = 0;
  int shown[kIcons] = {};   // state drawn last, -1 never
  int notice[kIcons] = {};  // notice frames left
  // The record counter text drawn last, four characters and a terminator, compared byte for byte
  // each frame.
  char counter[5] = {};
  int end = 0;
};
Toolbar g_bar;

// Returns 1 while the icon's feature is on; snap and state have no lasting state and always return
// 0.
int icon_state(int i) {
  switch (i) {
    case kFixed: return frame_control.fixed_step ? 1 : 0;
    case kMono: return mixer_state.monoscope ? 1 : 0;
    case kRec: return record_state != kRecordIdle ? 1 : 0;
    case kCredits: return credits_overlay_on ? 1 : 0;
    case kQuit: return engine_state == kEngineQuitAsked ? 1 : 0;
    default: return 0;
  }
}

// While the quit question is asked, the icon's place shows "(Y/N)" instead; otherwise 0x30 marks
// on and 0x20 off, and a running notice overrides both, e.g. notice 13 picks kNoticeColours[5].
void draw_icon(int i, int state) {
  const int col = g_bar.col[i];
  if (i == kQuit && state) {
    gui_print(col, g_bar.row, "#40#(Y/N) ");
    return;
  }
  uint8_t colour = state ? 0x30 : 0x20;
  if (g_bar.notice[i] > 0) colour = kNoticeColours[g_bar.notice[i] % 8];
  gui_print(col, g_bar.row, "#%02x#~175~%s~134~", colour, kIconText[i]);
}

// The button's arg is the icon index that toolbar_start gave it; fixed step and monoscope send the
// opposite of their current state.
void press(Widget& w) {
  const int i = w.value.arg;
  switch (i) {
    case kFixed:
      gui_action("fixed_step", "%s", frame_control.fixed_step ? "off" : "on");
      break;
    case kMono:
      gui_action("monoscope", "%s", mixer_state.monoscope ? "off" : "on");
      break;
    // Recording starts through the action queue but stops with a direct call.
    case kRec:
      if (record_state == kRecordIdle) {
        gui_action("record", "%s", "");
      } else {
        record_stop_video();
        live_note("record stop");
      }
      break;
    case kSnap:
      gui_action("screen_snap", "%s", "");
      g_bar.notice[i] = kNoticeFrames;
      break;
    case kState:
      gui_action("state_snap", "%s", "");
      g_bar.notice[i] = kNoticeFrames;
      break;
    case kCredits:
      gui_action("orvane", "%s", "");
      break;
    // A click while the question is shown decides it; the first click only goes to quit_request.
    case kQuit:
      if (engine_state == kEngineQuitAsked) {
        // The question's left half confirms, its right half goes on.
        if (gui_mouse.rel_x < 3 * kGuiCellPixels) {
          engine_state = kEngineQuit;
        } else {
          engine_state = kEngineRunning;
          live_note("quit cancelled");
        }
      } else {
        quit_request();
      }
      break;
    default:
      break;
  }
}

// Help line: a note for a few seconds, else the help of the widget under the pointer.
struct HelpLine {
  int row = 2;
  // Compared by address, not content, to skip redrawing the same text.
  const char* shown = nullptr;
  char note[160] = {};
  int note_frames = 0;
  // A new note reuses the same buffer, so its address matches shown; this flag forces that redraw.
  bool note_new = false;
};
HelpLine g_help;

}  // namespace

// Icons are laid out one after another, each taking its text length plus two cells for the bracket
// glyphs and one space; rec also reserves five cells for the counter, e.g. fix at 0, mono at 6,
// rec at 13, counter at 18, snap at 24.
void toolbar_start(int row) {
  g_bar = Toolbar();
  g_bar.row = row;
  int col = 0;
  // Buttons made between these calls are tagged with the chrome area; -1 afterwards leaves later
  // widgets untagged.
  widgets_begin(kAreaChrome);
  for (int i = 0; i < kIcons; ++i) {
    g_bar.col[i] = col;
    char text[32];
    std::snprintf(text, sizeof text, "#20#~175~%s~134~", kIconText[i]);
    Widget* w = gui_add_button(col, row, text, press, i);
    if (w && i == kQuit) w->width = 6;  // the question is as wide as the icon
    col += static_cast<int>(std::strlen(kIconText[i])) + 2;
    if (i == kRec) {
      g_bar.counter_col = col;
      col += 5;
    }
    ++col;
    // -1 never equals icon_state's 0 or 1, so the first frame draws every icon.
    g_bar.shown[i] = -1;
  }
  widgets_begin(-1);
  g_bar.end = col;
  gui_fill(col, row, gui.columns - col, 1, ' ', 0x00);
}

// The notice is decremented before drawing, so its last frame, at 0, already draws the plain
// colour and shown matches afterwards.
void toolbar_frame(int32_t) {
  for (int i = 0; i < kIcons; ++i) {
    const int s = icon_state(i);
    if (g_bar.notice[i] > 0) {
      --g_bar.notice[i];
      draw_icon(i, s);
      g_bar.shown[i] = s;
      continue;
    }
    if (s != g_bar.shown[i]) {
      draw_icon(i, s);
      g_bar.shown[i] = s;
    }
  }
  // "%-4.4s" pads or cuts the counter to exactly four cells, so a shorter text clears the longer
  // one.
  char counter[5];
  record_counter_text(counter);
  if (std::memcmp(counter, g_bar.counter, sizeof counter) != 0) {
    std::memcpy(g_bar.counter, counter, sizeof counter);
    gui_print(g_bar.counter_col, g_bar.row, "#0a#%-4.4s", counter);
  }
}

void help_line_start(int row) {
  g_help = HelpLine();
  g_help.row = row;
  gui_fill(0, row, gui.columns, 1, ' ', 0x00);
}

// Null becomes an empty note; the text is cut to 159 characters and shown for 150 frames.
void help_line_note(const char* text) {
  std::snprintf(g_help.note, sizeof g_help.note, "%s", text ? text : "");
  g_help.note_frames = 150;
  g_help.note_new = true;
}

// A running note beats the help of the widget under the pointer; after drawing, the rest of the
// row is blanked from the column gui_print ended at, and a null text blanks the whole row.
void help_line_frame() {
  const char* text = nullptr;
  if (g_help.note_frames > 0) {
    --g_help.note_frames;
    text = g_help.note;
  } else {
    text = widget_help();
  }
  if (text == g_help.shown && !g_help.note_new) return;
  g_help.note_new = false;
  g_help.shown = text;
  const int end = text ? gui_print(0, g_help.row, "#0f#%s", text) : 0;
  if (end < gui.columns) gui_fill(end, g_help.row, gui.columns - end, 1, ' ', 0x00);
}

}  // namespace vx
