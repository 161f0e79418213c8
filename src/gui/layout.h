// Inside the GUI: where the panel areas lie and what the screen's own parts (menu bar,
// toolbar, monitors) tell the panel framework. Panels use panel.h, not this.
#pragma once

#include "gui/panel.h"

namespace vx {

// Sets an area's cells, its tab line (the first row) included.
void gui_set_area(int area, const CellRect& r);
// Forgets every panel (GUI end and tests).
void gui_unregister_all_panels();
// A click at GUI pixel (x, y) on a tab line; true when the click was there.
bool panels_click(int x, int y);

}  // namespace vx
