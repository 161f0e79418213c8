// The monitors: the selector strip, a preview of every row, the output and the selected
// monitor picture, the event and MIDI pages, and the pointer over a row's picture.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "control/live.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "engine/input.h"
#include "gfx/draw.h"
#include "gfx/frames.h"
#include "gui/chrome.h"
#include "gui/midi_page.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "mixer/mixer.h"
#include "sound/tempo.h"
#include "timeline/events.h"

namespace vx {

namespace {

constexpr int kPx = kGuiCellPixels;
constexpr int kSlots = 5;             // rows 0..3 and the tool row
constexpr int kSlotCells = 6;         // a preview slot's width in cells
constexpr int kMonitorW = 208, kMonitorH = 117;
constexpr int kEventLines = 5;

// The selector's click regions (pixels from the strip's left edge) and what each selects.
const PixelRect kStrip[9] = {{0, 0, 51, 8},    {56, 0, 108, 8},  {113, 0, 159, 8}, {164, 0, 210, 8}, {215, 0, 279, 8},
                             {284, 0, 348, 8}, {353, 0, 417, 8}, {422, 0, 475, 8}, {480, 0, 518, 8}};
const int32_t kStripValue[9] = {0, 7, 5, 6, 1, 2, 3, 4, 8};
const char* const kStripLabel[9] = {"none", "s123", "mix1", "mix2", "source1", "source2", "source3", "master", "tool"};
const char* const kSlotLabel[kSlots] = {"#80#s1", "#90#s2", "#a0#s3", "#f7#sm", "#17#tl"};

struct Monitors {
  CellRect area;
  int strip_row = 0;
  int preview_row = 0;             // top cell row of the previews
  int out_col = 0, sel_col = -1;   // monitor pictures' cell columns (-1: no room)
  int pic_row = 0;
  int events_row = 0;
  int32_t shown_selection = -1;
  int32_t shown_event_time = -1;
  int shown_event_count = -1;
  bool shown_recording = true;
  uint8_t wheel_button = 0;
  int last_row = -1, last_x = -1, last_y = -1, last_buttons = 0;
  int next_preview = 0;            // previews are refreshed two a frame, in turn
  bool selection_blank = false;    // the selected monitor shows nothing and is cleared
  uint32_t sample[80 * 60];
  uint32_t preview[kPreviewWidth * kPreviewHeight];
};
Monitors g_mon;

// The page under the previews: 0 the events, 1 MIDI. Kept when the GUI is laid out again.
int g_page = 0;
const PixelRect kPageTabs[2] = {{0, 0, 47, 7}, {64, 0, 95, 7}};
// What the MIDI page and the status line show now, to draw only changes.
char g_midi_shown[kEventLines][64];
int g_midi_shown_count = -1;
char g_status_shown[128];

const uint32_t* slot_picture(int slot) {
  if (slot < 4) return row_current[slot];
  return tool_frame;
}

// The monitor's source for a selection: a row, a mix or the tool row; null for none.
const uint32_t* selection_picture(int32_t sel) {
  switch (sel) {
    case 1: case 2: case 3: case 4: return row_current[sel - 1];
    case 5: case 6: return monitor_frame;
    case 7: return row_current[0];
    case 8: return tool_frame;
    default: return nullptr;
  }
}

// Point-sampled copy of a render-size frame into a w x h box of the GUI picture.
void draw_scaled(const uint32_t* frame, int x0, int y0, int w, int h) {
  const GuiSurface& s = gui_surface;
  if (!s.pixels || render_width <= 0 || render_height <= 0) return;
  const int pw = s.pitch / 4;
  for (int y = 0; y < h && y0 + y < s.height; ++y) {
    uint32_t* out = s.pixels + static_cast<size_t>(y0 + y) * pw + x0;
    const int n = std::min(w, s.width - x0);
    if (!frame) {
      std::memset(out, 0, static_cast<size_t>(std::max(0, n)) * 4);
      continue;
    }
    const uint32_t* in = frame + static_cast<size_t>(y * render_height / h) * render_width;
    for (int x = 0; x < n; ++x) out[x] = in[x * render_width / w];
  }
}

void draw_preview(int slot) {
  const GuiSurface& s = gui_surface;
  const uint32_t* frame = slot_picture(slot);
  const int x0 = slot * kSlotCells * kPx + 2, y0 = g_mon.preview_row * kPx + 1;
  if (!s.pixels || x0 + kPreviewWidth > s.width || y0 + kPreviewHeight > s.height) return;
  if (frame) {
    sample_80x60(g_mon.sample, frame);
    preview_from_80x60(g_mon.preview, g_mon.sample);
  } else {
    std::memset(g_mon.preview, 0, sizeof g_mon.preview);
  }
  const int pw = s.pitch / 4;
  for (int y = 0; y < kPreviewHeight; ++y)
    std::memcpy(s.pixels + static_cast<size_t>(y0 + y) * pw + x0, g_mon.preview + y * kPreviewWidth, kPreviewWidth * 4);
}

void draw_strip() {
  for (int k = 0; k < 9; ++k) {
    const bool on = kStripValue[k] == mixer_state.monitor_selection;
    gui_print(g_mon.area.column + kStrip[k].x0 / kPx, g_mon.strip_row, on ? "#30#%s" : "#0f#%s", kStripLabel[k]);
  }
}

void strip_click(Widget&, int k) {
  if (k < 0 || k >= 9) return;
  // The mixer's monitor choice is no engine state the show records: a view of the GUI.
  mixer_state.monitor_selection = kStripValue[k];
  live_note("monitor %s", kStripLabel[k]);
}

void draw_events() {
  const int row = g_mon.events_row;
  if (row + kEventLines + 3 > g_mon.area.row + g_mon.area.height) return;
  if (g_page != 0) return;
  const control_event* ev[kEventLines];
  const bool recording = recording_enabled();
  const int n = recording ? newest_events(engine_time(), ev, kEventLines) : 0;
  const int32_t newest = n ? ev[0]->time : -1;
  if (recording == g_mon.shown_recording && newest == g_mon.shown_event_time && n == g_mon.shown_event_count) return;
  g_mon.shown_recording = recording;
  g_mon.shown_event_time = newest;
  g_mon.shown_event_count = n;
  const int width = kSlots * kSlotCells;
  gui_fill(0, row + 1, width, kEventLines, ' ', 0x00);
  if (!recording) {
    gui_print(0, row + 1, "#04#RECORD DISABLED");
    return;
  }
  for (int i = 0; i < n; ++i) {
    char t[16];
    format_time(ev[i]->time, t);
    char line[160];
    std::snprintf(line, sizeof line, "%s,%s%s%s", t + 3, ev[i]->key, ev[i]->value ? "," : "", ev[i]->value ? ev[i]->value : "");
    line[width] = 0;
    // Event text is shown as it is: no markup.
    for (char* c = line; *c; ++c)
      if (*c == '#' || *c == '~' || *c == '^') *c = '.';
    gui_print(0, row + 1 + i, "#02#%s", line);
  }
}

void draw_midi() {
  const int row = g_mon.events_row;
  if (g_page != 1 || row + kEventLines + 3 > g_mon.area.row + g_mon.area.height) return;
  char lines[kEventLines][64];
  const int n = midi_monitor_lines(lines, kEventLines);
  bool same = n == g_midi_shown_count;
  for (int i = 0; same && i < n; ++i) same = std::strcmp(lines[i], g_midi_shown[i]) == 0;
  if (same) return;
  g_midi_shown_count = n;
  gui_fill(0, row + 1, kSlots * kSlotCells, kEventLines, ' ', 0x00);
  for (int i = 0; i < n; ++i) {
    std::memcpy(g_midi_shown[i], lines[i], sizeof lines[i]);
    gui_print_text(0, row + 1 + i, lines[i]);
  }
}

// The line under the page: the MIDI devices, the tempo and a learn under way.
void draw_status() {
  const int row = g_mon.events_row + kEventLines + 1;
  if (row >= g_mon.area.row + g_mon.area.height) return;
  char devices[96], line[128];
  midi_devices_line(devices, sizeof devices);
  const int tenths = static_cast<int>(tempo_clock.bpm * 10.f + 0.5f);
  if (tenths > 0)
    std::snprintf(line, sizeof line, "%s#0e#%3d.%d bpm", devices, tenths / 10, tenths % 10);
  else
    std::snprintf(line, sizeof line, "%s", devices);
  if (std::strcmp(line, g_status_shown) == 0) return;
  std::memcpy(g_status_shown, line, sizeof line);
  gui_fill(0, row, kSlots * kSlotCells + 1, 1, ' ', 0x00);
  gui_print_text(0, row, line);
}

void draw_tabs() {
  gui_print(0, g_mon.events_row, g_page == 0 ? "#30#EVENTS" : "#0e#EVENTS");
  gui_print(8, g_mon.events_row, g_page == 1 ? "#30#MIDI" : "#0e#MIDI");
}

void tab_click(Widget&, int k) {
  if (k < 0 || k > 1 || k == g_page) return;
  // Which page the monitor shows is a view of the GUI, not a show change.
  g_page = k;
  g_mon.shown_event_count = -1;
  g_mon.shown_event_time = -2;
  g_midi_shown_count = -1;
  draw_tabs();
  draw_events();
  draw_midi();
}

}  // namespace

void monitors_start(const CellRect& area) {
  g_mon = Monitors();
  g_mon.area = area;
  g_mon.strip_row = area.row;
  g_mon.preview_row = area.row + 2;
  g_mon.pic_row = area.row + 2;
  g_mon.out_col = kSlots * kSlotCells + 1;
  g_mon.sel_col = g_mon.out_col + kMonitorW / kPx + 2;
  if ((g_mon.sel_col * kPx + kMonitorW) > gui.columns * kPx) g_mon.sel_col = -1;
  g_mon.events_row = g_mon.preview_row + 5;
  widgets_begin(kAreaChrome);
  gui_add_regions(area.column, area.row, 66, 2, kStrip, 9, strip_click);
  widgets_begin(-1);
  draw_strip();
  g_mon.shown_selection = mixer_state.monitor_selection;
  // The cells under the pictures stay empty; the labels go under the previews.
  for (int s = 0; s < kSlots; ++s) {
    gui_clear(s * kSlotCells, g_mon.preview_row, kSlotCells, 4);
    gui_print(s * kSlotCells + 2, g_mon.preview_row + 4, "%s", kSlotLabel[s]);
  }
  gui_clear(g_mon.out_col, g_mon.pic_row, kMonitorW / kPx + 1, kMonitorH / kPx + 1);
  gui_print(g_mon.out_col, g_mon.pic_row - 1, "#0a#output");
  if (g_mon.sel_col >= 0) {
    gui_clear(g_mon.sel_col, g_mon.pic_row, kMonitorW / kPx + 1, kMonitorH / kPx + 1);
    gui_print(g_mon.sel_col, g_mon.pic_row - 1, "#0a#monitor");
  }
  widgets_begin(kAreaChrome);
  gui_add_regions(0, g_mon.events_row, 12, 1, kPageTabs, 2, tab_click);
  widgets_begin(-1);
  draw_tabs();
  g_midi_shown_count = -1;
  g_status_shown[0] = 0;
}

void monitors_invalidate() { g_mon.selection_blank = false; }

void monitors_frame() {
  if (!gui_surface.pixels) return;
  if (mixer_state.monitor_selection != g_mon.shown_selection) {
    g_mon.shown_selection = mixer_state.monitor_selection;
    draw_strip();
  }
  for (int k = 0; k < 2; ++k) {
    draw_preview(g_mon.next_preview);
    g_mon.next_preview = (g_mon.next_preview + 1) % kSlots;
  }
  draw_scaled(output_frame, g_mon.out_col * kPx, g_mon.pic_row * kPx, kMonitorW, kMonitorH);
  if (g_mon.sel_col >= 0) {
    const int32_t sel = mixer_state.monitor_selection;
    const uint32_t* pic = selection_picture(sel);
    if (sel == 7) {
      // The three sources side by side.
      for (int r = 0; r < 3; ++r)
        draw_scaled(row_current[r], g_mon.sel_col * kPx + r * (kMonitorW / 3), g_mon.pic_row * kPx, kMonitorW / 3, kMonitorH);
    } else if (pic || !g_mon.selection_blank) {
      draw_scaled(pic, g_mon.sel_col * kPx, g_mon.pic_row * kPx, kMonitorW, kMonitorH);
    }
    g_mon.selection_blank = pic == nullptr;
  }
  draw_events();
  draw_midi();
  draw_status();
}

bool monitors_pointer() {
  const GuiMouse& m = gui_mouse;
  if (m.x < 0 || render_width <= 0 || render_height <= 0) return false;
  int row = -1, rx = 0, ry = 0;
  const int py0 = g_mon.preview_row * kPx + 1;
  for (int s = 0; s < kSlots && row < 0; ++s) {
    const int px0 = s * kSlotCells * kPx + 2;
    if (m.x >= px0 && m.x < px0 + kPreviewWidth && m.y >= py0 && m.y < py0 + kPreviewHeight) {
      row = s;
      rx = (m.x - px0) * render_width / kPreviewWidth;
      ry = (m.y - py0) * render_height / kPreviewHeight;
    }
  }
  const int32_t sel = mixer_state.monitor_selection;
  if (row < 0 && g_mon.sel_col >= 0 && ((sel >= 1 && sel <= 4) || sel == 7 || sel == 8)) {
    const int px0 = g_mon.sel_col * kPx, spy0 = g_mon.pic_row * kPx;
    if (m.x >= px0 && m.x < px0 + kMonitorW && m.y >= spy0 && m.y < spy0 + kMonitorH) {
      ry = (m.y - spy0) * render_height / kMonitorH;
      if (sel == 7) {
        const int third = kMonitorW / 3;
        row = std::min(2, (m.x - px0) / third);
        rx = (m.x - px0 - row * third) * render_width / third;
      } else {
        row = sel == 8 ? 4 : sel - 1;
        rx = (m.x - px0) * render_width / kMonitorW;
      }
    }
  }
  if (row < 0) {
    g_mon.last_row = -1;
    return false;
  }
  const int buttons = (m.held ? 1 : 0) | (m.right_held ? 2 : 0) | (m.middle_held ? 4 : 0);
  if (row == g_mon.last_row && rx == g_mon.last_x && ry == g_mon.last_y && buttons == g_mon.last_buttons && !m.wheel &&
      !m.clicked)
    return true;
  g_mon.last_row = row;
  g_mon.last_x = rx;
  g_mon.last_y = ry;
  g_mon.last_buttons = buttons;
  // The row sees the pointer in its own pixels, as a mouse event of its own.
  KeyState& k = key_state;
  k.kind = kInputMouse;
  k.mouse_x = rx;
  k.mouse_y = ry;
  k.left_button = m.held ? 1 : 0;
  k.right_button = m.right_held ? 1 : 0;
  k.wheel = m.wheel;
  const uint8_t wb = m.middle_held ? 1 : 0;
  if (wb != g_mon.wheel_button) {
    g_mon.wheel_button = wb;
    live_record(engine_time(), "mouse_wheel_button", wb ? "1" : "0", 1);
  }
  k.wheel_button = wb;
  deliver_input(row == 4 ? kFocusTool : row);
  k.kind = kInputNone;
  return true;
}

}  // namespace vx
