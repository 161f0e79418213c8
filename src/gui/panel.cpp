/*
 * Keeps a registry of panels, each belonging to one GUI area, and at most one open panel per area
 * in g_open. Opening a panel first closes the area's current one (its close hook, its widgets, its
 * cells), then runs the new panel's create hook with widget creation scoped to that area.
 * panels_run draws the tab lines flagged in g_tabs_dirty, runs the widgets, then calls each open
 * panel's draw hook. Tab clicks arrive through panels_click, and selecting a row rebuilds the open
 * panels that follow the row.
 */
#include "gui/panel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "control/live.h"
#include "core/log.h"
#include "gui/layout.h"
#include "gui/screen.h"
#include "gui/widgets.h"

namespace vx {

namespace {

// Registered panels in registration order, which is also the order of their tabs; only the
// pointers are kept, so each panel must outlive its registration.
const GuiPanel* g_panels[kMaxPanels];
int g_panel_count = 0;
const GuiPanel* g_open[kGuiAreas] = {};
// Set by gui_set_area; panels are given this rectangle minus its first row (see gui_area_rect).
CellRect g_area[kGuiAreas];  // the whole area, its tab line included
int g_selected_row = 0;
// Tab lines: drawn again when what they show changed.
bool g_tabs_dirty[kGuiAreas] = {true, true, true};

// Colour of each row in background entry 7: sources 1..3, the master row, the tool row.
constexpr uint32_t kRowColour[5] = {0xC00000, 0x008000, 0x0000C0, 0x806000, 0x600080};

// Tabs run left to right, each its title plus one space cell; the open one uses colour 70. The
// first tab that does not fit ends the line, so later tabs in that area are not shown, and the
// rest of the line is blanked.
void draw_tabs(int area) {
  const CellRect& a = g_area[area];
  if (a.width <= 0 || a.height <= 0) return;
  int col = a.column;
  const int end = a.column + a.width;
  for (int i = 0; i < g_panel_count; ++i) {
    const GuiPanel* p = g_panels[i];
    if (p->area != area || !p->title) continue;
    const bool open = g_open[area] == p;
    const int w = gui_text_width(p->title) + 1;
    if (col + w > end) break;
    gui_print(col, a.row, open ? "#70#%s " : "#0f#%s ", p->title);
    col += w;
  }
  if (col < end) gui_fill(col, a.row, end - col, 1, ' ', 0x00);
}

// A click on a tab opens its panel; true when the click was on a tab line.
bool click_tabs(int x, int y) {
  // Walks the same layout as draw_tabs, so both must change together. The trailing space cell of a
  // tab (w - 1) does not open it.
  for (int area = 0; area < kGuiAreas; ++area) {
    const CellRect& a = g_area[area];
    if (a.width <= 0 || y / kGuiCellPixels != a.row) continue;
    const int cx = x / kGuiCellPixels;
    if (cx < a.column || cx >= a.column + a.width) continue;
    int col = a.column;
    for (int i = 0; i < g_panel_count; ++i) {
      const GuiPanel* p = g_panels[i];
      if (p->area != area || !p->title) continue;
      const int w = gui_text_width(p->title) + 1;
      if (cx >= col && cx < col + w - 1) {
        gui_open_panel(p->id);
        return true;
      }
      col += w;
    }
    // A click anywhere on a tab line is taken, even between or after the tabs.
    return true;
  }
  return false;
}

}  // namespace

// An id already registered is replaced in place, keeping its tab position; that path does not mark
// the tab line dirty. Null panels and panels without an id are ignored.
void gui_register_panel(const GuiPanel* panel) {
  if (!panel || !panel->id) return;
  for (int i = 0; i < g_panel_count; ++i)
    if (std::strcmp(g_panels[i]->id, panel->id) == 0) {
      g_panels[i] = panel;
      return;
    }
  if (g_panel_count >= kMaxPanels) {
    log_message("!! gui: no room for panel %s", panel->id);
    return;
  }
  g_panels[g_panel_count++] = panel;
  if (panel->area >= 0 && panel->area < kGuiAreas) g_tabs_dirty[panel->area] = true;
}

const GuiPanel* gui_find_panel(const char* id) {
  if (!id) return nullptr;
  for (int i = 0; i < g_panel_count; ++i)
    if (std::strcmp(g_panels[i]->id, id) == 0) return g_panels[i];
  return nullptr;
}

int gui_panel_count() { return g_panel_count; }
const GuiPanel* gui_panel_at(int index) { return index >= 0 && index < g_panel_count ? g_panels[index] : nullptr; }

// Closing first means no open slot still points at a panel that is being dropped.
void gui_unregister_all_panels() {
  panels_close_all();
  g_panel_count = 0;
  for (bool& d : g_tabs_dirty) d = true;
}

void gui_set_area(int area, const CellRect& r) {
  if (area < 0 || area >= kGuiAreas) return;
  g_area[area] = r;
  g_tabs_dirty[area] = true;
}

// The content rectangle skips the tab line; an area of height 0 or 1 yields height 0.
CellRect gui_area_rect(int area) {
  if (area < 0 || area >= kGuiAreas) return CellRect();
  CellRect r = g_area[area];
  r.row += 1;
  r.height = std::max(0, r.height - 1);
  return r;
}

void gui_close_area(int area) {
  if (area < 0 || area >= kGuiAreas || !g_open[area]) return;
  const GuiPanel* p = g_open[area];
  // The close hook runs before the area's widgets are destroyed and its cells blanked.
  if (p->close) p->close();
  widgets_destroy(area);
  const CellRect r = gui_area_rect(area);
  gui_fill(r.column, r.row, r.width, r.height, ' ', 0x00);
  g_open[area] = nullptr;
  g_tabs_dirty[area] = true;
}

bool gui_open_panel(const char* id) {
  const GuiPanel* p = gui_find_panel(id);
  if (!p || p->area < 0 || p->area >= kGuiAreas) return false;
  // Opening the panel that is already open closes and rebuilds it.
  gui_close_area(p->area);
  g_open[p->area] = p;
  g_tabs_dirty[p->area] = true;
  widgets_begin(p->area);
  if (p->create) p->create(gui_area_rect(p->area));
  widgets_begin(-1);
  return true;
}

const GuiPanel* gui_area_panel(int area) { return area >= 0 && area < kGuiAreas ? g_open[area] : nullptr; }

int gui_selected_row() { return g_selected_row; }

void gui_select_row(int row) {
  // Rows 0..4; the colour is set again even when the row is unchanged.
  if (row < 0 || row > 4) return;
  gui_set_row_colour(kRowColour[row]);
  if (row == g_selected_row) return;
  g_selected_row = row;
  for (int area = 0; area < kGuiAreas; ++area) {
    const GuiPanel* p = g_open[area];
    // Reopening makes panels that follow the row rebuild their widgets for the new row.
    if (p && p->follows_row) gui_open_panel(p->id);
  }
}

bool gui_action(const char* key, const char* fmt, ...) {
  char value[512];
  va_list ap;
  va_start(ap, fmt);
  // The value is cut at 511 characters.
  std::vsnprintf(value, sizeof value, fmt, ap);
  va_end(ap);
  // An empty value is no value: the line reads "key", not "key,".
  return live_action(key, *value ? value : nullptr, true);
}

bool panels_click(int x, int y) { return click_tabs(x, y); }

void panels_run() {
  for (int area = 0; area < kGuiAreas; ++area) {
    if (g_tabs_dirty[area]) {
      draw_tabs(area);
      g_tabs_dirty[area] = false;
    }
  }
  widgets_run(-1);
  for (int area = 0; area < kGuiAreas; ++area) {
    const GuiPanel* p = g_open[area];
    if (p && p->draw) p->draw(gui_area_rect(area));
  }
}

void panels_close_all() {
  for (int area = 0; area < kGuiAreas; ++area) gui_close_area(area);
  widgets_destroy(-1);
}

}  // namespace vx
