// A row's source panel: the controls the module's msg_gui answer describes. The generic form
// lays out one control per parameter key (a switch, a number field, a picture stepper) and the
// words the module takes besides them; sources whose panel has a shape of its own (the typer's
// text lines) get those controls first. Every change goes out as "state,<row>,<key>,<value>"
// (the tool row: "tool,<name>,<key>,<value>").
#pragma once
#include "gui/panel.h"

namespace vx {

// Builds the panel of the source on `row` (0..4) inside `r`; returns the cell rows used.
int source_panel_create(int row, const CellRect& r);

}  // namespace vx
