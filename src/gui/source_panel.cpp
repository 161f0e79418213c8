#include "gui/source_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/key_state.h"
#include "engine/rows.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "sources/source.h"

namespace vx {

namespace {

// What a panel control of the open source panel stands for. The widgets carry an index
// into this table in their value's arg; the table lives until the panel is built again.
struct Control {
  const param_key* key = nullptr;
  int element = 0;  // Ints: which of the values
};
constexpr int kControlsMax = 96;
Control g_controls[kControlsMax];
int g_control_count = 0;
int g_row = 0;  // the row the open source panel belongs to

// Lines the module takes besides its parameters, as buttons, and text lines, as fields.
struct Command {
  const char* module;
  const char* label;
  const char* line;
};
const Command kCommands[] = {
    {"typer", "#09#~133~clear~134~", "clear"},
    {"banner", "#09#~133~show~134~", "show"},
    {"poemviz", "#09#~133~show~134~", "show"},
    {"painter", "#09#~133~clear~134~", "clear"},
    {"gifmaker", "#09#~133~grab~134~", "grab"},
    {"gifmaker", "#09#~133~save~134~", "save"},
    {"gifmaker", "#09#~133~auto~134~", "auto,1"},
    {"gifmaker", "#09#~133~stop~134~", "auto,0"},
    {"browser", "#09#~133~take~134~", "take"},
    {"clipboard", "#09#~133~copy~134~", "copy"},
    {"clipboard", "#09#~133~paste~134~", "paste"},
    {"stellar", "#09#~133~clear~134~", "clear"},
};
struct TextLine {
  const char* module;
  const char* key;
  const char* label;
  int max_chars;
};
const TextLine kTextLines[] = {
    {"typer", "text1", "#0b#line 1 ", 40},
    {"typer", "text2", "#0b#line 2 ", 40},
    {"browser", "folder", "#0b#folder ", 40},
};
void send_line(const char* line);

// Choices a module takes as "<key>,<item>" lines: one click sends the item.
struct Choice {
  const char* module;
  const char* key;
  const char* const* items;
  int count;
  int item_width;
};
// The slider's banks in keyboard order (the panel lays them out as the keys lie).
const char* const kSliderBanks[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "q", "w", "e", "r", "t", "y",
                                    "u", "i", "o", "p", "a", "s", "d", "f", "g", "h", "j", "k", "l", "z", "x", "c",
                                    "v", "b", "n", "m"};
const Choice kChoices[] = {
    {"slider", "bank", kSliderBanks, 32, 2},
    {"slider", "bank", kSliderBanks + 32, 4, 2},
};
int32_t no_choice(const Widget&) { return -1; }
void choose(Widget& w, int index) {
  const Choice& c = kChoices[w.value.arg];
  if (index < 0 || index >= c.count) return;
  char line[64];
  std::snprintf(line, sizeof line, "%s,%s", c.key, c.items[index]);
  send_line(line);
}

const TextLine* g_text_of[4] = {};  // the text fields of the open panel (arg = index)
char g_saved_text[4][kWidgetTextMax] = {};

const source_entry* row_entry(int row) {
  if (row < 0 || row >= kRows || rows[row].source < 0 || rows[row].source >= source_count()) return nullptr;
  return &source_table()[rows[row].source];
}

// Sends "<key>,<values>" to the panel's row: a state line, or the tool's own line.
void send_line(const char* line) {
  const source_entry* e = row_entry(g_row);
  if (!e) return;
  if (g_row == kRowTool)
    gui_action("tool", "%s,%s", e->name, line);
  else
    gui_action("state", "%s,%s", row_name(g_row), line);
}

// Where the open panel's values live: the row's copy, or the module's own set.
const void* g_values = nullptr;
const uint8_t* params() {
  if (g_values) return static_cast<const uint8_t*>(g_values);
  return g_row >= 0 && g_row < kRows ? rows[g_row].params : nullptr;
}

int32_t load_int(size_t offset) {
  const uint8_t* p = params();
  int32_t v = 0;
  if (p) std::memcpy(&v, p + offset, 4);
  return v;
}

int32_t get_int(const Widget& w) {
  const Control& c = g_controls[w.value.arg];
  return load_int(c.key->offset + 4u * static_cast<size_t>(c.element));
}

void set_int(Widget& w, int32_t v) {
  const Control& c = g_controls[w.value.arg];
  const param_key& k = *c.key;
  char line[256];
  if (k.type == ParamType::Ints) {
    // Every value of the key, the changed one in its place.
    int n = std::snprintf(line, sizeof line, "%s", k.key);
    for (int i = 0; i < k.count && n < static_cast<int>(sizeof line); ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ",%d",
                         i == c.element ? v : load_int(k.offset + 4u * static_cast<size_t>(i)));
  } else {
    std::snprintf(line, sizeof line, "%s,%d", k.key, v);
  }
  send_line(line);
}

int32_t get_switch(const Widget& w) {
  const uint8_t* p = params();
  return p ? p[g_controls[w.value.arg].key->offset] : 0;
}

// A parameter line can only switch on: the engine's own action sets the switch either way.
void set_switch(Widget& w, int32_t v) {
  gui_action("source_switch", "%s,%s,%s", g_row == kRowTool ? "tool" : row_name(g_row), g_controls[w.value.arg].key->key,
             v ? "on" : "off");
}

float get_float(const Widget& w) {
  const uint8_t* p = params();
  float v = 0.f;
  if (p) std::memcpy(&v, p + g_controls[w.value.arg].key->offset, 4);
  return v;
}

void set_float(Widget& w, float v) {
  char line[96];
  std::snprintf(line, sizeof line, "%s,%.4f", g_controls[w.value.arg].key->key, static_cast<double>(v));
  send_line(line);
}

// Picture keys step through their bank and send the picture's name.
int32_t get_picture(const Widget& w) { return load_int(g_controls[w.value.arg].key->offset); }

void set_picture(Widget& w, int32_t v) {
  const param_key& k = *g_controls[w.value.arg].key;
  if (!k.bank || v < 0 || v >= k.bank->count) return;
  char line[320];
  std::snprintf(line, sizeof line, "%s,%s", k.key, picture_path(*k.bank, v));
  send_line(line);
}

const char* picture_item(const Widget& w, int index) {
  const param_key& k = *g_controls[w.value.arg].key;
  return k.bank && index >= 0 && index < k.bank->count ? picture_path(*k.bank, index) : "";
}

void press_command(Widget& w) { send_line(kCommands[w.value.arg].line); }

void commit_text(Widget& w, const char* text) {
  const TextLine* t = g_text_of[w.value.arg];
  if (!t) return;
  char line[kWidgetTextMax + 32];
  std::snprintf(line, sizeof line, "%s,%s", t->key, text);
  send_line(line);
}

// The module's own save lines give a text line's current value.
void collect_saved(void* ctx, const char* line) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
  const TextLine* t = g_text_of[i];
  const size_t n = std::strlen(t->key);
  if (std::strncmp(line, t->key, n) == 0 && line[n] == ',')
    std::snprintf(g_saved_text[i], sizeof g_saved_text[i], "%s", line + n + 1);
}

int add_control(const param_key* key, int element) {
  if (g_control_count >= kControlsMax) return -1;
  g_controls[g_control_count] = {key, element};
  return g_control_count++;
}

// Integer limits of a key: its clamp, or a field-wide span when it has none.
void limits(const param_key& k, int32_t& lo, int32_t& hi) {
  if (k.lo <= k.hi) {
    lo = k.lo;
    hi = k.hi;
  } else {
    lo = -9999;
    hi = 9999;
  }
}

}  // namespace

int source_panel_create(int row, const CellRect& r) {
  g_row = row;
  g_values = nullptr;
  g_control_count = 0;
  const source_entry* e = row_entry(row);
  if (!e || r.width <= 0 || r.height <= 0) return 0;
  source_call c;
  if (!with_row_params(row, msg_gui, c) || !c.gui) return 0;
  const auto* panel = static_cast<const param_panel*>(c.gui);
  g_values = panel->values;

  int y = r.row;
  const int bottom = r.row + r.height;
  // Text lines and commands first: they are what such a source is played with.
  int texts = 0;
  for (const TextLine& t : kTextLines) {
    if (std::strcmp(t.module, e->name) != 0 || texts >= 4 || y >= bottom) continue;
    g_text_of[texts] = &t;
    g_saved_text[texts][0] = 0;
    row_save(row, collect_saved, reinterpret_cast<void*>(static_cast<intptr_t>(texts)));
    gui_add_text(r.column, y++, t.label, std::min(t.max_chars, r.width - gui_text_width(t.label) - 1),
                 g_saved_text[texts], commit_text, texts);
    ++texts;
  }
  int x = r.column;
  for (int i = 0; i < static_cast<int>(sizeof kCommands / sizeof kCommands[0]); ++i) {
    const Command& cmd = kCommands[i];
    if (std::strcmp(cmd.module, e->name) != 0) continue;
    const int w = gui_text_width(cmd.label) + 1;
    if (x + w > r.column + r.width) {
      x = r.column;
      ++y;
    }
    if (y >= bottom) break;
    gui_add_button(x, y, cmd.label, press_command, i);
    x += w;
  }
  if (x != r.column) ++y;
  for (int i = 0; i < static_cast<int>(sizeof kChoices / sizeof kChoices[0]) && y < bottom; ++i) {
    const Choice& ch = kChoices[i];
    if (std::strcmp(ch.module, e->name) != 0) continue;
    const int per_line = std::max(1, std::min(ch.count, r.width / ch.item_width));
    Widget* w = gui_add_radio(r.column, y, ch.items, ch.count, ch.item_width, per_line, value_fn(no_choice, nullptr, i),
                              choose);
    if (w) y += w->height;
  }

  // One control per parameter key, in two columns when the area is wide enough.
  const int col_width = r.width >= 56 ? r.width / 2 : r.width;
  const int columns = r.width / std::max(1, col_width);
  int col = 0;
  auto next_cell = [&](int& cx, int& cy) {
    cx = r.column + col * col_width;
    cy = y;
    if (++col >= columns) {
      col = 0;
      ++y;
    }
  };
  for (int i = 0; i < panel->count && y < bottom; ++i) {
    const param_key& k = panel->keys[i];
    char label[kWidgetTextMax];
    std::snprintf(label, sizeof label, "#02#~169~%.*s", std::max(1, col_width - 8), k.key);
    int cx, cy;
    switch (k.type) {
      case ParamType::Switch: {
        const int id = add_control(&k, 0);
        if (id < 0) break;
        next_cell(cx, cy);
        std::snprintf(label, sizeof label, "#03#%.*s", std::max(1, col_width - 4), k.key);
        gui_add_toggle(cx, cy, label, value_fn(get_switch, set_switch, id));
        break;
      }
      case ParamType::Float: {
        const int id = add_control(&k, 0);
        if (id < 0) break;
        next_cell(cx, cy);
        Widget* w = gui_add_float(cx, cy, label, get_float, set_float, -1000.f, 1000.f, 0.01f);
        if (w) w->value.arg = id;
        break;
      }
      case ParamType::Picture: {
        const int id = add_control(&k, 0);
        if (id < 0 || !k.bank || k.bank->count <= 0) break;
        next_cell(cx, cy);
        gui_add_label(cx, cy, label);
        Widget* w = gui_add_stepper(cx + gui_text_width(label) + 1, cy, k.bank->count, nullptr,
                                    value_fn(get_picture, set_picture, id));
        if (w) w->item_name = picture_item;
        break;
      }
      case ParamType::Ints:
        for (int el = 0; el < k.count && y < bottom; ++el) {
          const int id = add_control(&k, el);
          if (id < 0) break;
          int32_t lo, hi;
          limits(k, lo, hi);
          std::snprintf(label, sizeof label, "#02#~169~%.*s %d", std::max(1, col_width - 11), k.key, el + 1);
          next_cell(cx, cy);
          gui_add_int(cx, cy, label, value_fn(get_int, set_int, id), lo, hi);
        }
        break;
      default: {  // Int, IntS
        const int id = add_control(&k, 0);
        if (id < 0) break;
        int32_t lo, hi;
        limits(k, lo, hi);
        next_cell(cx, cy);
        gui_add_int(cx, cy, label, value_fn(get_int, set_int, id), lo, hi);
        break;
      }
    }
  }
  if (col != 0) ++y;
  if (panel->words && *panel->words && y < bottom) {
    char words[kWidgetTextMax];
    std::snprintf(words, sizeof words, "#0f#%.*s", std::max(1, r.width), panel->words);
    gui_add_label(r.column, y++, words);
  }
  return y - r.row;
}

}  // namespace vx
