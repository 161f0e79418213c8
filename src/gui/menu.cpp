// The menu bar and its drop-down menus.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/keyboard.h"
#include "control/live.h"
#include "control/midi.h"
#include "core/run_state.h"
#include "gui/chrome.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "mixer/mixer.h"
#include "record/record.h"

namespace vx {

namespace {

// Each item is a label and the id menu_command is given. A "-" label is drawn as a separator, and
// its empty id closes the menu without a command.
const MenuItem kVexmira[] = {{"about", "id-about"}, {"monoscope", "id-monoscope"}, {"lock", "id-lock"}, {"-", ""}, {"quit", "id-quit"}};
const MenuItem kVjSet[] = {{"new", "id-wp-new"}, {"load", "id-wp-new"}, {"save", "id-wp-save"}};
const MenuItem kDisplays[] = {{"gui windowed", "id-guiwindowed"}, {"secondary output", "id-second-output"}, {"output", "id-setup-output"}};
const MenuItem kSetup[] = {{"folders", "id-setup-folders"}, {"engine", "id-setup-engine"}, {"output", "id-setup-output"}, {"-", ""},
                           {"gui", "id-setup-gui"},         {"midi", "id-setup-midi"},     {"record", "id-setup-record"}, {"-", ""},
                           {"-", ""},                       {"sources", "id-setup-sources"}};
const MenuItem kRecord[] = {{"video", "id-setupgui"}, {"picture", "id-setupconfig"}, {"preset", "id-ss"}};
const MenuItem kEngine[] = {{"reset mixer", "id-engine-reset-mixer"}, {"refresh midi", "id-engine-refresh-midi"}, {"-", ""},
                            {"console", "id-engine-show-console"}};
const MenuItem kTimeline[] = {{"record", "id-timeline-record"}, {"-", ""}, {"load", "id-timeline-load"}, {"save", "id-timeline-save"},
                              {"-", ""}, {"reset", "id-timeline-reset"}, {"restart", "id-timeline-restart"}, {"loop", "id-timeline-loop"}};
const MenuItem kAudio[] = {{"bpm", "id-bpm"}, {"replay music", "id-music-replay"}, {"midi sync", "id-midi-sync"}};
const MenuItem kHelp[] = {{"structure", "id-help-structure"}, {"tutorial", "id-help-tutorial"}, {"keyboard", "id-help-keyboard"}};

// Array length at compile time for Menu.count.
template <size_t N>
constexpr int count_of(const MenuItem (&)[N]) {
  return static_cast<int>(N);
}

// The limit of the saved-cell buffers: a drop-down is at most 24 columns and 12 rows, and items
// past the 12th are neither drawn nor hit.
constexpr int kDropMaxCols = 24, kDropMaxRows = 12;

// open is the index into kMenus of the shown drop-down; title_col keeps up to 16 title positions,
// so menus past the 16th are neither drawn nor hit.
struct MenuState {
  int row = 0;
  int open = -1;                  // the menu shown, -1 none
  int hover = -2;                 // the item drawn highlighted
  int title_col[16] = {};         // where each title starts on the bar
  int title_end = 0;
  CellRect drop;                  // the drop-down's cells
  uint8_t saved_char[kDropMaxCols * kDropMaxRows] = {};
  uint8_t saved_colour[kDropMaxCols * kDropMaxRows] = {};
};
MenuState g_menu;

// Prints the titles left to right and records where each starts, for title_at; the open one gets
// its own colour and the rest of the row is blanked.
void draw_bar() {
  int col = 0;
  col = gui_print(col, g_menu.row, "#f7# ");
  for (int i = 0; i < kMenuCount && i < 16; ++i) {
    g_menu.title_col[i] = col;
    col = gui_print(col, g_menu.row, i == g_menu.open ? "#37# %s " : "#f7# %s ", kMenus[i].title);
  }
  g_menu.title_end = col;
  if (col < gui.columns) gui_fill(col, g_menu.row, gui.columns - col, 1, ' ', 0xf7);
}

// Separators are drawn as a line with junctions at both borders; other labels are padded to the
// inner width between the two borders.
void draw_item(int i, bool hover) {
  const Menu& m = kMenus[g_menu.open];
  const CellRect& d = g_menu.drop;
  const int w = d.width - 2;
  if (std::strcmp(m.items[i].label, "-") == 0) {
    gui_print(d.column, d.row + i, "#27#~195~");
    gui_fill(d.column + 1, d.row + i, w, 1, 196, 0x27);
    gui_print(d.column + d.width - 1, d.row + i, "#27#~180~");
    return;
  }
  gui_print(d.column, d.row + i, hover ? "#37#~179~%-*s~179~" : "#27#~179~%-*s~179~", w, m.items[i].label);
}

// Closing first restores the old drop-down's cells before the new ones are saved. The width is the
// longest label plus two border cells, capped, and the column is clamped so the box fits: a title
// at column 70 with width 12 on 80 columns starts at 68. A box that would run past the bottom row
// opens nothing.
void open_menu(int k) {
  menu_close();
  const Menu& m = kMenus[k];
  int w = 0;
  for (int i = 0; i < m.count; ++i) w = std::max(w, static_cast<int>(std::strlen(m.items[i].label)));
  CellRect d;
  d.width = std::min(w + 2, kDropMaxCols);
  d.height = std::min(m.count, kDropMaxRows);
  d.column = std::clamp(g_menu.title_col[k], 0, std::max(0, gui.columns - d.width));
  d.row = g_menu.row + 1;
  if (d.row + d.height > gui.rows) return;
  // What the drop-down covers comes back when it closes.
  for (int r = 0; r < d.height; ++r)
    for (int c = 0; c < d.width; ++c) {
      // The screen arrays are row-major by gui.columns, while the saved buffers use a fixed
      // kDropMaxCols stride.
      const int i = (d.row + r) * gui.columns + d.column + c;
      g_menu.saved_char[r * kDropMaxCols + c] = gui.character[i];
      g_menu.saved_colour[r * kDropMaxCols + c] = gui.colour[i];
    }
  g_menu.drop = d;
  g_menu.open = k;
  g_menu.hover = -1;
  for (int i = 0; i < d.height; ++i) draw_item(i, false);
  draw_bar();
}

// The item under GUI pixel (x, y), or -1.
int item_at(int x, int y) {
  const CellRect& d = g_menu.drop;
  // Pixels become cells by dividing by kGuiCellPixels.
  const int c = x / kGuiCellPixels, r = y / kGuiCellPixels;
  if (c < d.column || c >= d.column + d.width || r < d.row || r >= d.row + d.height) return -1;
  return r - d.row;
}

int title_at(int x, int y) {
  if (y / kGuiCellPixels != g_menu.row) return -1;
  const int c = x / kGuiCellPixels;
  for (int i = 0; i < kMenuCount && i < 16; ++i) {
    // A title's span is its text plus the space on each side that draw_bar prints around it.
    const int start = g_menu.title_col[i], end = start + static_cast<int>(std::strlen(kMenus[i].title)) + 2;
    if (c >= start && c < end) return i;
  }
  return -1;
}

void note(const char* text) { help_line_note(text); }

}  // namespace

const Menu kMenus[] = {
    {"vexmira", "id-vexmira", kVexmira, count_of(kVexmira)},
    {"vj set", "id-vjset", kVjSet, count_of(kVjSet)},
    {"displays", "id-displays-sub", kDisplays, count_of(kDisplays)},
    {"setup", "id-setup", kSetup, count_of(kSetup)},
    {"record", "id-record", kRecord, count_of(kRecord)},
    {"engine", "id-file", kEngine, count_of(kEngine)},
    {"timeline", "id-timeline", kTimeline, count_of(kTimeline)},
    {"audio", "id-file", kAudio, count_of(kAudio)},
    {"help", "id-file", kHelp, count_of(kHelp)},
};
const int kMenuCount = static_cast<int>(sizeof kMenus / sizeof kMenus[0]);

// Resets every field, an open drop-down included, without restoring cells, then draws the bar on
// its row.
void menu_start(int row) {
  g_menu = MenuState();
  g_menu.row = row;
  draw_bar();
}

bool menu_open() { return g_menu.open >= 0; }

// Saved cells go back, and each prev_* entry is set to differ from the restored cell (the inverted
// colour) so the renderer draws it again, except empty cells. The drop-down may have covered
// monitors and bars or custom widgets, so those are told to redraw.
void menu_close() {
  if (g_menu.open < 0) return;
  const CellRect d = g_menu.drop;
  for (int r = 0; r < d.height; ++r)
    for (int c = 0; c < d.width; ++c) {
      const int i = (d.row + r) * gui.columns + d.column + c;
      gui.character[i] = g_menu.saved_char[r * kDropMaxCols + c];
      gui.colour[i] = g_menu.saved_colour[r * kDropMaxCols + c];
      // Empty cells (under pictures) stay undrawn; the pictures come back below.
      const bool empty = gui.character[i] == 255 && gui.colour[i] == 0;
      gui.prev_character[i] = empty ? 255 : gui.character[i];
      gui.prev_colour[i] = empty ? 0 : static_cast<uint8_t>(~gui.colour[i]);
      gui.attribute[i] &= static_cast<uint8_t>(~kCellCountdown);
    }
  g_menu.open = -1;
  draw_bar();
  monitors_invalidate();
  for (Widget& w : gui_widget_pool)
    if (w.used && (w.kind == WidgetKind::Bar || w.kind == WidgetKind::Custom)) widget_message(w, kWidgetSpecial);
}

// True when the pointer belongs to the menu. Without a click that holds only while an open
// drop-down's item is under it. A click on a title opens or closes that menu; with nothing open, a
// click counts only on the bar row. With a menu open, any other click closes it, runs the item's
// id if it hit one, and is taken.
bool menu_pointer() {
  const GuiMouse& m = gui_mouse;
  if (m.x < 0) return false;
  if (g_menu.open >= 0) {
    const int hover = item_at(m.x, m.y);
    if (hover != g_menu.hover) {
      if (g_menu.hover >= 0) draw_item(g_menu.hover, false);
      if (hover >= 0) draw_item(hover, true);
      g_menu.hover = hover;
    }
  }
  if (!m.clicked) return g_menu.open >= 0 && item_at(m.x, m.y) >= 0;
  const int title = title_at(m.x, m.y);
  if (title >= 0) {
    if (title == g_menu.open)
      menu_close();
    else
      open_menu(title);
    return true;
  }
  if (g_menu.open < 0) return m.y / kGuiCellPixels == g_menu.row;
  const int item = item_at(m.x, m.y);
  const Menu& menu = kMenus[g_menu.open];
  // Outside the box, or on a separator whose id is empty, the menu only closes.
  const char* id = item >= 0 && item < menu.count ? menu.items[item].id : nullptr;
  menu_close();
  if (id && *id && !menu_command(id)) note("#0f#not in the engine: use the setup screens or the keys");
  return true;
}

// True when the id was handled; for actions the result of gui_action is passed back. Monoscope and
// MIDI sync are toggled by sending the opposite of their current state.
bool menu_command(const char* id) {
  if (std::strcmp(id, "id-about") == 0) {
    note("#0a#VEXMIRA#00# real-time visual performance engine");
    return true;
  }
  if (std::strcmp(id, "id-monoscope") == 0) return gui_action("monoscope", "%s", mixer_state.monoscope ? "off" : "on");
  if (std::strcmp(id, "id-quit") == 0) {
    quit_request();
    return true;
  }
  if (std::strcmp(id, "id-engine-reset-mixer") == 0) return gui_action("mixer_reset", "%s", "");
  if (std::strcmp(id, "id-setupgui") == 0) {
    // "record video": the toolbar's record switch.
    if (record_state == kRecordIdle) return gui_action("record", "%s", "");
    record_stop_video();
    live_note("record stop");
    return true;
  }
  if (std::strcmp(id, "id-setupconfig") == 0) return gui_action("screen_snap", "%s", "");
  if (std::strcmp(id, "id-ss") == 0) return gui_action("state_snap", "%s", "");
  if (std::strcmp(id, "id-help-structure") == 0) return gui_open_panel("structure");
  if (std::strcmp(id, "id-engine-refresh-midi") == 0) {
    // As left Windows + M: the devices are the machine's, not part of the show.
    live_note("MIDI reconnect");
    midi_reconnect();
    return true;
  }
  if (std::strcmp(id, "id-bpm") == 0) return gui_open_panel("bpm");
  if (std::strcmp(id, "id-midi-sync") == 0) return gui_action("midi_sync", "%s", midi_clock_follow() ? "off" : "on");
  // The timeline items: the editor's page, its file, and playing it.
  if (std::strcmp(id, "id-timeline-record") == 0) return gui_open_panel("timeline");
  if (std::strcmp(id, "id-timeline-load") == 0) return gui_action("timeline", "%s", "load");
  if (std::strcmp(id, "id-timeline-save") == 0) return gui_action("timeline", "%s", "save");
  if (std::strcmp(id, "id-timeline-reset") == 0) return gui_action("timeline", "%s", "stop");
  if (std::strcmp(id, "id-timeline-restart") == 0) return gui_action("timeline", "%s", "play");
  if (std::strcmp(id, "id-timeline-loop") == 0) return gui_action("timeline", "%s", "start_from,toggle");
  return false;
}

}  // namespace vx
