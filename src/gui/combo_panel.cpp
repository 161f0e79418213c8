// The combo panel of the selected row: autochange (switch, period, mode), the cross-fade
// (switch, length, deluxe), saving the row's chain under a name and description, deleting the
// selected combos, and the combos themselves in pages of 50 (a click on a name applies it,
// the switch beside it selects it for autochange). Every change is a "combo" line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "posteffects/combos.h"

namespace vx {

namespace {

constexpr int kPerPage = 50;
constexpr int kPages = 9;
int32_t g_page = 0;
char g_name[kWidgetTextMax] = "";
char g_desc[kWidgetTextMax] = "";

int row() { return std::min(gui_selected_row(), 3); }
const char* rname() { return row_name(row()); }
combo_row_state* state() { return combo_row(row()); }

int32_t get_auto(const Widget&) { return state() && state()->autochange; }
void set_auto(Widget&, int32_t v) { gui_action("combo", "%s,autochange,%s", rname(), v ? "on" : "off"); }
int32_t get_time(const Widget&) { return state() ? state()->autochange_time : 1; }
void set_time(Widget&, int32_t v) { gui_action("combo", "%s,autochange_time,%d", rname(), v); }
const char* const kModes[4] = {"#0a#~183~#00#~24~#0a#~182~", "#0a#~183~#00#~25~#0a#~182~", "~24~+~25~", "rnd"};
const char* const kModeNames[4] = {"upward", "downward", "pingpong", "rand"};
int32_t get_mode(const Widget&) { return state() ? state()->mode : 0; }
void choose_mode(Widget&, int i) { gui_action("combo", "%s,autochange_mode,%s", rname(), kModeNames[i]); }
int32_t get_fade(const Widget&) { return state() && state()->fade; }
void set_fade(Widget&, int32_t v) { gui_action("combo", "%s,autochange_fade,%s", rname(), v ? "on" : "off"); }
int32_t get_fade_time(const Widget&) { return state() ? state()->fade_length : 5; }
void set_fade_time(Widget&, int32_t v) { gui_action("combo", "%s,autochange_fade_time,%d", rname(), v); }
int32_t get_delux(const Widget&) { return state() && state()->deluxe; }
void set_delux(Widget&, int32_t v) { gui_action("combo", "%s,autochange_fade_delux,%s", rname(), v ? "on" : "off"); }

void commit_name(Widget&, const char* text) { std::snprintf(g_name, sizeof g_name, "%.13s", text); }
void commit_desc(Widget&, const char* text) { std::snprintf(g_desc, sizeof g_desc, "%.39s", text); }
void press_save(Widget&) {
  if (!g_name[0]) return;
  for (int s = 0; s < kComboSlots; ++s)
    if (combo_slot(s) && !combo_slot(s)->used) {
      g_page = s / kPerPage;
      break;
    }
  // Commas would end the name early: the line keeps them out of the name.
  for (char* c = g_name; *c; ++c)
    if (*c == ',') *c = ' ';
  gui_action("combo", "%s,save,%s,%s", rname(), g_name, g_desc);
  // The page of the new slot: the first free one before the save.
  gui_open_panel("combos");
}
void press_delete(Widget&) {
  gui_action("combo", "%s,delete", rname());
  gui_open_panel("combos");
}

const char* const kPageItems[kPages] = {"PAGE ~1~", "PAGE ~2~", "PAGE ~3~", "PAGE ~4~", "PAGE ~5~",
                                        "PAGE ~6~", "PAGE ~7~", "PAGE ~8~", "PAGE ~9~"};
int32_t get_page(const Widget&) { return g_page; }
void choose_page(Widget&, int i) {
  g_page = i;
  gui_open_panel("combos");
}

// One slot: its name applies it, its switch selects it for the row.
int32_t get_selected(const Widget& w) { return state() && state()->selected[w.value.arg]; }
void set_selected(Widget& w, int32_t v) { gui_action("combo", "%s,select_slot,%d,%s", rname(), w.value.arg, v ? "on" : "off"); }
void press_apply(Widget& w) { gui_action("combo", "%s,apply_slot,%d", rname(), w.value.arg); }

void make(const CellRect& r) {
  const int c = r.column;
  int y = r.row;
  gui_add_toggle(c, y, "#0e#autochange", value_fn(get_auto, set_auto));
  gui_add_int(c + 16, y, "#02#~169~time", value_fn(get_time, set_time), 1, 255);
  ++y;
  gui_add_radio(c, y, kModes, 4, 6, 4, value_fn(get_mode, nullptr), choose_mode);
  ++y;
  gui_add_toggle(c, y, "#0e#xfade", value_fn(get_fade, set_fade));
  gui_add_int(c + 16, y, "#02#~169~time", value_fn(get_fade_time, set_fade_time), 1, 255);
  gui_add_toggle(c + 26, y, "#03#delux", value_fn(get_delux, set_delux));
  ++y;
  gui_add_text(c, y, "#0b#name ", 13, g_name, commit_name);
  gui_add_button(c + 20, y, "#09#~175~SAVE~134~", press_save);
  gui_add_button(c + 28, y, "#09#~175~delete~134~", press_delete);
  ++y;
  gui_add_text(c, y, "desc ", std::min(39, std::max(1, r.width - 6)), g_desc, commit_desc);
  ++y;
  const int tabs_per_line = std::max(1, r.width / 9);
  gui_add_radio(c, y, kPageItems, kPages, 9, tabs_per_line, value_fn(get_page, nullptr), choose_page);
  y += (kPages + tabs_per_line - 1) / tabs_per_line;
  // The page's combos: a selection switch and the name, which applies it.
  constexpr int kCell = 14;
  const int per_line = std::max(1, r.width / kCell);
  for (int i = 0; i < kPerPage; ++i) {
    const int slot = g_page * kPerPage + i;
    const combo* cb = combo_slot(slot);
    const int cx = c + (i % per_line) * kCell, cy = y + i / per_line;
    if (cy >= r.row + r.height) break;
    if (!cb || !cb->used) {
      gui_print(cx, cy, "#0f#%03d", slot);
      continue;
    }
    gui_add_toggle(cx, cy, "", value_fn(get_selected, set_selected, slot));
    char label[32];
    std::snprintf(label, sizeof label, "#00#%.10s", cb->name);
    gui_add_button(cx + 3, cy, label, press_apply, slot);
  }
}

const GuiPanel kPanel = {"combos", kAreaPage, "combos", make, nullptr, nullptr, true};

}  // namespace

void register_combo_panel() {
  g_page = 0;
  g_name[0] = g_desc[0] = 0;
  gui_register_panel(&kPanel);
}

}  // namespace vx
