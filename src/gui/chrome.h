// The GUI's own parts around the panel areas: the menu bar with its drop-down menus, the
// toolbar with its notices and the quit question, and the monitors with their selector.
#pragma once
#include <cstdint>

#include "gui/panel.h"

namespace vx {

// Widget areas of the screen's own parts (after the panel areas).
enum : int { kAreaChrome = kGuiAreas, kAreaMenu = kGuiAreas + 1 };

// ---- menu bar (row 0) --------------------------------------------------------------------
struct MenuItem {
  const char* label;  // "-" a separator
  const char* id;
};
struct Menu {
  const char* title;
  const char* id;
  const MenuItem* items;
  int count;
};
extern const Menu kMenus[];
extern const int kMenuCount;

void menu_start(int row);
// A pointer click this frame while a menu is open goes to it (true: taken).
bool menu_pointer();
bool menu_open();
void menu_close();
// Carries out a menu item by its id; false for items that do nothing in the engine.
bool menu_command(const char* id);

// ---- toolbar (one row) ------------------------------------------------------------------
void toolbar_start(int row);
void toolbar_frame(int32_t clock_ms);

// ---- help line (one row) -----------------------------------------------------------------
void help_line_start(int row);
void help_line_frame();
// A note shown in the help line for a few seconds (menu items, refusals).
void help_line_note(const char* text);

// ---- monitors ----------------------------------------------------------------------------
// The selector strip on `row`, the row previews and the monitor pictures below it in `area`.
void monitors_start(const CellRect& area);
// Draws the previews and monitor pictures into the GUI picture.
void monitors_frame();
// Everything of the monitors is drawn again (something was drawn over them).
void monitors_invalidate();
// The pointer of this frame over a monitor that shows a row: delivered to that row (true).
bool monitors_pointer();

}  // namespace vx
