// Panels: the operator's screens built from widgets, and the framework that opens and runs them.
//
// ---- How to write a panel ------------------------------------------------------------------
//
// 1. A panel is a GuiPanel record: an id ("cross1", "row", "pfx1"), the area it opens in, a
//    create function that makes its widgets inside the area's cell rectangle, and optionally a
//    per-frame draw (for what widgets do not cover: previews, graphs, running text) and a close.
//
//      namespace {
//      void make(const CellRect& r) {
//        gui_add_title(r.column, r.row, "CROSSFADE 1");
//        gui_add_bar(r.column, r.row + 1, 1, 8, true, value_param("cross_fade"), 0, 255);
//        gui_add_toggle(r.column + 2, r.row + 1, "#03#gen", value_param("cross_fade_gen"));
//        gui_add_button(r.column + 2, r.row + 3, "#09#~133~reset~134~", [](Widget&) {
//          gui_action("mixer_reset", "%s", "");
//        });
//      }
//      const GuiPanel kPanel = {"example", kAreaMixer, "example", make, nullptr, nullptr};
//      }  // namespace
//      void register_example_panel() { gui_register_panel(&kPanel); }
//
//    Add the register_... call to gui_register_all_panels() in gui/panel_list.cpp.
//
// 2. Positions are cells inside `r` (r.column, r.row is the top-left; stay within r.width x
//    r.height: the area's size follows the GUI size). A cell is 8 x 8 pixels.
//
// 3. Reading: widgets read their value every frame through their WidgetValue (widgets.h):
//    value_param("name") for a mixer parameter, value_action(&engine_value, "key", "fmt") for a
//    plain engine value with its action, value_fn(get, set) for anything else. Reading engine
//    state directly is fine; WRITING never is.
//
// 4. Writing: every change goes out as an action line through gui_action(key, fmt, ...), the
//    same path as OSC lines: it is carried out by the dispatcher (control/actions.h), recorded
//    into the event list at the engine time and written to the trace. A control with no action
//    of its own needs a new action key in the dispatcher first. value_param and value_action
//    do this for you; a setter given to value_fn must call gui_action itself.
//
// 5. Lifecycle: gui_open_panel(id) closes whatever panel its area shows (widgets get message 5,
//    the area's cells are cleared), then calls create (widgets get message 0). Every frame the
//    open panels' widgets get refresh (1) and, under the pointer or while dragging, mouse (2);
//    then the panel's draw runs. Opening happens inside the frame loop: create must not
//    allocate (the widget pool and cell arrays are fixed; keep any state in statics).
//
// 6. Drawing outside widgets: gui_print / gui_fill / gui_clear (screen.h) into your rectangle;
//    pixels (previews) with the gfx/draw.h GUI blits, which draw into the GUI picture; mark the
//    cells under a picture with gui_clear so the cell renderer leaves them alone.
//
// 7. Constructors draw the widget at once; a field set afterwards (colours, help texts, a
//    toggle's own texts) shows after widget_message(*w, kWidgetSpecial), which draws it again.
//    Constructors return null when the widget pool is full (logged): check before use.
//
// 8. The selected row (0..3 rows, 4 the tool row) is gui_selected_row(); panels that depend on
//    it are opened again by the framework when the selection changes (see GuiPanel::follows_row).
// ----------------------------------------------------------------------------------------------
#pragma once
#include <cstdint>

namespace vx {

struct CellRect {
  int column = 0, row = 0, width = 0, height = 0;
};

// The screen's parts: menu bar and toolbar on top, the monitors, and three panel areas.
enum GuiArea : int {
  kAreaRow = 0,    // the selected row's panel (source, row operations)
  kAreaMixer = 1,  // crossfade panels and the final stage
  kAreaPage = 2,   // pages: post-effects, combos, structure, runtime, monitor pages
  kGuiAreas = 3,
};

struct GuiPanel {
  const char* id = nullptr;
  int area = kAreaMixer;
  const char* title = nullptr;  // its tab text in the area's tab line
  void (*create)(const CellRect& r) = nullptr;
  void (*draw)(const CellRect& r) = nullptr;  // optional, every frame after its widgets
  void (*close)() = nullptr;                  // optional, before its widgets are destroyed
  bool follows_row = false;                   // opened again when the selected row changes
};

constexpr int kMaxPanels = 64;

// Registers a panel (the record must outlive the GUI: a static). A second panel with the same
// id replaces the first.
void gui_register_panel(const GuiPanel* panel);
const GuiPanel* gui_find_panel(const char* id);
// Every registered panel in registration order (tab lines, tests).
int gui_panel_count();
const GuiPanel* gui_panel_at(int index);
// Calls every module's register function (gui/panel_list.cpp); the GUI calls it at start.
void gui_register_all_panels();

// Opens the panel in its area (closing what the area showed); false for an unknown id.
bool gui_open_panel(const char* id);
void gui_close_area(int area);
// The open panel of an area, or null.
const GuiPanel* gui_area_panel(int area);
// The cells an area's panels use (below its tab line).
CellRect gui_area_rect(int area);

// The selected row: 0..3 rows, 4 the tool row. Selecting sets background palette entry 7 to
// the row's colour and reopens the panels that follow the row.
int gui_selected_row();
void gui_select_row(int row);

// An action line from the GUI, carried out now through the dispatcher, recorded and traced.
// Returns whether the dispatcher knew the key.
bool gui_action(const char* key, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Panels run by the framework each frame (the GUI's frame calls it): widgets, then draws.
void panels_run();
// Closes every area (GUI end).
void panels_close_all();

}  // namespace vx
