// The row panel: the selected row, its source (choose, reload, remove), its speed and
// exclusive output, the row operations (copy, swap, roll), and below them the source's own
// panel. Every change goes out as an action line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "control/live.h"
#include "engine/rows.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/source_panel.h"
#include "gui/widgets.h"

namespace vx {

namespace {

constexpr const char* kPanelId = "row";
const char* const kRowItems[5] = {"s1", "s2", "s3", "mst", "tool"};
const char* const kOpRows[4] = {"#00#s1", "#00#s2", "#00#s3", "#00#sm"};

// The row operation being set up: from, to and the two switches stay while the panel is
// opened again for another row.
int32_t g_from = 0, g_to = 1, g_with_fx = 0, g_with_master = 0;

// The sources (or tools, on the tool row) the choice lists offer, in registry order.
constexpr int kChoiceMax = 2 * kRadioMax;
const char* g_choice_name[kChoiceMax];
int g_choice_index[kChoiceMax];
int g_choice_count = 0;

int row() { return gui_selected_row(); }

const char* current_name() {
  const int r = row();
  return rows[r].source >= 0 && rows[r].source < source_count() ? source_table()[rows[r].source].name : nullptr;
}

// The selected row follows the keyboard's row names: 0..3 rows, 4 the tool row.
int32_t get_selected(const Widget&) { return row(); }
void choose_row(Widget&, int index) {
  if (index == row()) return;
  live_note("gui row %s", kRowItems[index]);
  gui_select_row(index);
}

int32_t get_choice(const Widget& w) {
  const int base = w.value.arg;
  for (int i = base; i < std::min(g_choice_count, base + kRadioMax); ++i)
    if (g_choice_index[i] == rows[row()].source) return i - base;
  return -1;
}
void choose_source(Widget& w, int index) {
  const int i = w.value.arg + index;
  if (i < 0 || i >= g_choice_count) return;
  if (row() == kRowTool)
    gui_action("tool", "%s", g_choice_name[i]);
  else
    gui_action("source", "%s,%s", row_name(row()), g_choice_name[i]);
}

void press_reload(Widget&) {
  const char* name = current_name();
  if (!name) return;
  if (row() == kRowTool) {
    gui_action("tool", "<none>");
    gui_action("tool", "%s", name);
  } else {
    gui_action("source", "%s,%s", row_name(row()), name);
  }
}
void press_remove(Widget&) {
  if (row() == kRowTool)
    gui_action("tool", "<none>");
  else
    gui_action("source", "%s,<none>", row_name(row()));
}

int32_t get_speed(const Widget&) { return rows[row()].speed; }
void set_speed(Widget&, int32_t v) { gui_action("row_speed", "%s,%d", row_name(row()), v); }
int32_t get_exclusive(const Widget&) { return rows[row()].source_flag ? 1 : 0; }
void set_exclusive(Widget&, int32_t v) { gui_action("row_exclusive", "%s,%s", row_name(row()), v ? "on" : "off"); }

// The operation's own fields are the panel's, not the engine's: no action until a button.
int32_t* local(int which) {
  switch (which) {
    case 0: return &g_from;
    case 1: return &g_to;
    case 2: return &g_with_fx;
    default: return &g_with_master;
  }
}
int32_t get_op(const Widget& w) { return *local(w.value.arg); }
void set_op(Widget& w, int32_t v) { *local(w.value.arg) = v; }

void press_copy(Widget&) {
  if (g_from == g_to) return;
  gui_action("row_copy", "%s,%s%s", row_name(g_from), row_name(g_to), g_with_fx ? ",+p" : "");
}
void press_swap(Widget&) {
  if (g_from == g_to) return;
  gui_action("row_swap", "%s,%s%s", row_name(g_from), row_name(g_to), g_with_fx ? ",+p" : "");
}
void press_roll(Widget&) {
  char value[16] = "";
  std::snprintf(value, sizeof value, "%s%s", g_with_master ? "+sm" : "", g_with_fx ? (g_with_master ? ",+p" : "+p") : "");
  gui_action("row_roll", "%s", value);
}

void fill_choices(int r) {
  g_choice_count = 0;
  const uint8_t kind = r == kRowTool ? kKindTool : kKindSource;
  const source_entry* t = source_table();
  for (int i = 0; i < source_count() && g_choice_count < kChoiceMax; ++i) {
    if (!(t[i].kind & kind) || t[i].state != kStateLoaded) continue;
    // A module that stands twice in the registry is offered once.
    bool seen = false;
    for (int k = 0; k < g_choice_count; ++k) seen = seen || std::strcmp(g_choice_name[k], t[i].name) == 0;
    if (seen) continue;
    g_choice_name[g_choice_count] = t[i].name;
    g_choice_index[g_choice_count] = find_source(t[i].name, kind);
    ++g_choice_count;
  }
}

// The header and the source's name line.
void draw_header(int column, int y) {
  const int r = row();
  const bool held = rows[r].source >= 0;
  if (r == kRowTool)
    gui_print(column, y, held ? "~152~tool~165~~165~~165~~165~~165~~165~" : "~152~tool      ");
  else
    gui_print(column, y, held ? "~152~source %d~165~~165~" : "~152~source %d  ", r + 1);
  if (!held) {
    gui_print(column, y + 1, "~151~#05#~174~none~175~           ");
    return;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%.10s", source_table()[rows[r].source].short_name);
  for (char* c = name; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  char fill[64] = "";
  for (int i = static_cast<int>(std::strlen(name)); i < 10; ++i) std::strcat(fill, "~165~");
  gui_print(column, y + 1, "%c#01#%s#00#%s", 151, name, fill);
}

// The source the panel was built for.
int g_shown_source = -2, g_shown_row = -1;
int g_header_column = 0, g_header_row = 0;

void make(const CellRect& r) {
  const int sel = row();
  int y = r.row;
  gui_add_radio(r.column, y++, kRowItems, 5, 5, 5, value_fn(get_selected, nullptr), choose_row);
  g_header_column = r.column;
  g_header_row = y;
  g_shown_source = rows[sel].source;
  g_shown_row = sel;
  draw_header(g_header_column, g_header_row);
  y += 2;
  int x = r.column;
  x += gui_text_width("#09#~135~init~134~") + 1;
  gui_add_button(r.column, y, "#09#~135~init~134~", press_reload);
  gui_add_button(x, y, "#09#~132~none~175~", press_remove);
  if (sel != kRowTool) {
    x += gui_text_width("#09#~132~none~175~") + 1;
    gui_add_int(x, y, "#02#~169~ts", value_fn(get_speed, set_speed), 1, 255);
    x += 3 + gui_text_width("#02#~169~ts") + 1;
    gui_add_toggle(x, y, "#02#drs", value_fn(get_exclusive, set_exclusive));
  }
  ++y;
  if (sel != kRowTool) {
    x = r.column;
    gui_add_stepper(x, y, 4, kOpRows, value_fn(get_op, set_op, 0));
    x += 10;
    gui_add_stepper(x, y, 4, kOpRows, value_fn(get_op, set_op, 1));
    x += 10;
    gui_add_toggle(x, y, "#03#+p", value_fn(get_op, set_op, 2));
    x += 9;
    gui_add_toggle(x, y, "#03#+sm", value_fn(get_op, set_op, 3));
    ++y;
    x = r.column;
    gui_add_button(x, y, "#09#~133~copy~134~", press_copy);
    x += gui_text_width("#09#~133~copy~134~") + 1;
    gui_add_button(x, y, "#09#~133~swap~134~", press_swap);
    x += gui_text_width("#09#~133~swap~134~") + 1;
    gui_add_button(x, y, "#09#~133~roll~134~", press_roll);
    ++y;
  }
  // The choice of sources, in as many lists as they need.
  fill_choices(sel);
  const int item_width = 9;
  const int per_line = std::max(1, r.width / item_width);
  for (int base = 0; base < g_choice_count && y < r.row + r.height; base += kRadioMax) {
    const int n = std::min(kRadioMax, g_choice_count - base);
    Widget* w = gui_add_radio(r.column, y, g_choice_name + base, n, item_width, per_line, value_fn(get_choice, nullptr, base),
                              choose_source);
    if (!w) break;
    y += w->height;
  }
  ++y;
  if (y < r.row + r.height) source_panel_create(sel, CellRect{r.column, y, r.width, r.row + r.height - y});
}

// Another source on the row (from anywhere: a key, the timeline, this panel): the panel is
// built again for it, header and source controls.
void draw(const CellRect&) {
  if (rows[row()].source != g_shown_source || row() != g_shown_row) gui_open_panel(kPanelId);
}

const GuiPanel kPanel = {kPanelId, kAreaRow, "row", make, draw, nullptr, true};

}  // namespace

void register_row_panel() {
  // A new GUI starts with the operation set to copy s1 onto s2, without effects or master.
  g_from = 0, g_to = 1, g_with_fx = 0, g_with_master = 0;
  gui_register_panel(&kPanel);
}

}  // namespace vx
