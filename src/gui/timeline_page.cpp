// The timeline editor's page: the selected entry (previous / next, its time by wheel or typed,
// its crossfade switch, length and type, delete), the preset that "add" takes, the play
// controls, the timeline row (music, start-from "loop", follow, start, end, duration, cursor),
// the time ruler with the entries, the cursor and the music position (a click sets the cursor,
// dragging an entry retimes it), the view's scale and position, and the list of entries.
// Every change goes out as a "timeline" (or "preset") action line.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "platform/music.h"
#include "sound/sound.h"
#include "timeline/editor.h"
#include "timeline/events.h"
#include "timeline/states.h"

namespace vx {

namespace {

constexpr int kPx = 8;
constexpr int32_t kTimeMax = 99 * 3600000 + 59 * 60000 + 59999;  // what hh:mm:ss.mmm shows
constexpr int32_t kCrossfadeMax = 59999;

const TimelineEditor& ed() { return timeline_editor; }
const timeline_entry* selected() { return ed().selected >= 0 && ed().selected < ed().count ? &ed().entries[ed().selected] : nullptr; }

// ---- the selected entry ----

void press_step(Widget& w) { gui_action("timeline", "select,%s", w.value.arg < 0 ? "prev" : "next"); }
int32_t get_item(const Widget&) { return std::max(0, ed().selected); }
void set_item(Widget&, int32_t v) { gui_action("timeline", "select,%d", v); }
int32_t get_time(const Widget&) { return selected() ? selected()->time : 0; }
void set_time(Widget&, int32_t v) {
  if (selected()) gui_action("timeline", "time,%d", v);
}
void commit_time(Widget& w, const char* text) {
  if (selected() && *text) gui_action("timeline", "time,%s", text);
  w.text[0] = 0;
}
int32_t get_xfade(const Widget&) { return selected() && selected()->crossfade; }
void set_xfade(Widget&, int32_t v) {
  if (selected()) gui_action("timeline", "xfade,%s", v ? "on" : "off");
}
int32_t get_xfade_time(const Widget&) { return selected() ? selected()->crossfade_time : 0; }
void set_xfade_time(Widget&, int32_t v) {
  if (selected()) gui_action("timeline", "xfade_time,%d", v);
}
const char* const kTypeItems[kCrossfadeTypes] = {"cross ", "addsat", " blow ", "shift ", "block ", "motion"};
int32_t get_type(const Widget&) { return selected() ? selected()->crossfade_type : -1; }
void choose_type(Widget&, int i) {
  if (selected()) gui_action("timeline", "xfade_type,%s", crossfade_type_name(i));
}
void press_verb(Widget& w) {
  static const char* const kVerbs[] = {"add", "delete", "save", "load", "play", "stop"};
  gui_action("timeline", "%s", kVerbs[w.value.arg]);
}
enum { kAdd, kDelete, kSave, kLoad, kPlay, kStop };

// ---- the preset "add" takes: the launcher's used entries ----

constexpr int kPresetSlots = kPresetPages * kPresetsPerPage;
int g_presets[kPresetSlots];
int g_preset_count = 0;
const preset_entry& preset_at(int i) { return presets_launcher.entries[g_presets[i] / kPresetsPerPage][g_presets[i] % kPresetsPerPage]; }
const char* preset_name(const Widget&, int i) { return i >= 0 && i < g_preset_count ? preset_at(i).name : ""; }
int32_t get_preset(const Widget&) {
  for (int i = 0; i < g_preset_count; ++i)
    if (preset_at(i).value == presets_launcher.current) return i;
  return 0;
}
void set_preset(Widget&, int32_t v) {
  if (v >= 0 && v < g_preset_count) gui_action("preset", "%s", preset_at(v).name);
}

// ---- the timeline row ----

int32_t get_music(const Widget&) { return ed().music_enabled; }
void set_music(Widget&, int32_t v) { gui_action("timeline", "music,%s", v ? "on" : "off"); }
int32_t get_loop(const Widget&) { return ed().start_from; }
void set_loop(Widget&, int32_t v) { gui_action("timeline", "start_from,%s", v ? "on" : "off"); }
int32_t get_follow(const Widget&) { return ed().follow; }
void set_follow(Widget&, int32_t v) { gui_action("timeline", "follow,%s", v ? "on" : "off"); }
enum { kStart, kEnd, kDuration, kCursor };
int32_t get_span(const Widget& w) {
  switch (w.value.arg) {
    case kStart: return ed().start_time;
    case kEnd: return ed().end_time;
    case kDuration: return ed().end_time - ed().start_time;
    default: return ed().edit_time;
  }
}
void set_span(Widget& w, int32_t v) {
  switch (w.value.arg) {
    case kStart: gui_action("timeline", "start,%d", v); break;
    case kEnd: gui_action("timeline", "end,%d", v); break;
    case kDuration: gui_action("timeline", "end,%d", ed().start_time + v); break;
    default: gui_action("timeline", "cursor,%d", v); break;
  }
}

// ---- the ruler: the view is the panel's own, not the engine's ----

int32_t g_scale = 10;     // tenths of a second a cell
int32_t g_position = 0;   // the view's left edge in seconds
int32_t cell_ms() { return std::max(1, g_scale) * 100; }
int32_t view_start() { return g_position * 1000; }
int32_t get_view(const Widget& w) { return w.value.arg == 0 ? g_scale : g_position; }
void set_view(Widget& w, int32_t v) { (w.value.arg == 0 ? g_scale : g_position) = v; }

// An entry being dragged on the ruler: its index and where it would go.
int g_drag = -1;
int32_t g_drag_time = 0;
Widget* g_ruler = nullptr;
Widget* g_list = nullptr;
Widget* g_file = nullptr;
int g_list_top = 0;  // the first entry the list shows

// The music's position on the timeline: the timeline music's own while it plays, else the
// clock while the timeline plays; -1 when neither.
int32_t music_position() {
  const int32_t now = engine_time();
  if (ed().music_loaded && ed().music_enabled && sound_slots[kTimelineMusicSlot].playing)
    return static_cast<int32_t>(sound_position(kTimelineMusicSlot, now) * 1000 / plat::kMusicRate);
  return ed().playing ? now : -1;
}

int cell_of(int32_t t) {
  const int32_t d = t - view_start();
  return d < 0 ? -1 : d / cell_ms();
}

int32_t entry_time(int i) { return i == g_drag ? g_drag_time : ed().entries[i].time; }

// What the ruler shows, to redraw only when it changes.
uint64_t ruler_signature(const Widget& w) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](int64_t v) { h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  mix(w.width);
  mix(cell_ms());
  mix(view_start());
  mix(ed().count);
  mix(ed().selected);
  mix(cell_of(ed().edit_time));
  mix(cell_of(music_position()));
  mix(cell_of(ed().start_time));
  mix(cell_of(ed().end_time));
  for (int i = 0; i < ed().count; ++i) mix(cell_of(entry_time(i)));
  return h;
}

void draw_ruler(Widget& w, bool all) {
  static uint64_t shown = 0;
  const uint64_t sig = ruler_signature(w);
  if (!all && sig == shown) return;
  shown = sig;
  const int n = std::min<int>(w.width, 250);
  char track[256], marks[256];
  uint8_t track_colour[256], mark_colour[256];
  for (int c = 0; c < n; ++c) {
    track[c] = static_cast<char>(c % 10 == 0 ? 197 : 196);  // a tick every ten cells
    track_colour[c] = 0x0f;
    marks[c] = ' ';
    mark_colour[c] = 0x00;
  }
  auto put = [&](char* row, uint8_t* colour, int32_t t, int glyph, uint8_t col) {
    const int c = cell_of(t);
    if (c < 0 || c >= n) return;
    row[c] = static_cast<char>(glyph);
    colour[c] = col;
  };
  put(track, track_colour, ed().start_time, '[', 0x0b);
  if (ed().end_time > ed().start_time) put(track, track_colour, ed().end_time, ']', 0x0b);
  for (int i = 0; i < ed().count; ++i) put(track, track_colour, entry_time(i), 254, i == ed().selected ? 0x0b : 0x01);
  put(marks, mark_colour, ed().edit_time, 24, 0x0a);
  put(marks, mark_colour, music_position(), 30, 0x09);
  // The labels: the time of every tenth cell, as minutes and seconds.
  gui_fill(w.column, w.row, n, 1, ' ', 0x00);
  for (int c = 0; c + 5 <= n; c += 10) {
    const int32_t t = view_start() + c * cell_ms();
    gui_print(w.column + c, w.row, "#0f#%02d:%02d", t / 60000 % 100, t / 1000 % 60);
  }
  for (int c = 0; c < n; ++c) {
    gui_fill(w.column + c, w.row + 1, 1, 1, static_cast<uint8_t>(track[c]), track_colour[c]);
    gui_fill(w.column + c, w.row + 2, 1, 1, static_cast<uint8_t>(marks[c]), mark_colour[c]);
  }
}

// A click on an entry's mark selects it and starts dragging it; elsewhere it sets the cursor.
bool click_ruler(Widget& w) {
  const int c = gui_mouse.rel_x / kPx;
  const int32_t t = view_start() + c * cell_ms();
  if (gui_mouse.rel_y / kPx == 1)
    for (int i = ed().count - 1; i >= 0; --i)
      if (cell_of(ed().entries[i].time) == c) {
        if (i != ed().selected) gui_action("timeline", "select,%d", i);
        g_drag = i;
        g_drag_time = ed().entries[i].time;
        return true;
      }
  (void)w;
  gui_action("timeline", "cursor,%d", t);
  return true;
}

// Runs every frame: the drag follows the pointer and retimes the entry when it is let go.
void drag_step() {
  if (g_drag < 0 || !g_ruler) return;
  if (g_drag >= ed().count) {
    g_drag = -1;
    return;
  }
  if (gui_mouse.held && gui_mouse.x >= 0) {
    const int c = std::max(0, gui_mouse.x / kPx - g_ruler->column);
    g_drag_time = view_start() + c * cell_ms();
    return;
  }
  const int i = g_drag;
  g_drag = -1;
  if (g_drag_time != ed().entries[i].time) {
    if (ed().selected != i) gui_action("timeline", "select,%d", i);
    gui_action("timeline", "time,%d", g_drag_time);
  }
}

// ---- the list of entries ----

uint64_t list_signature(const Widget& w) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](int64_t v) { h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull; };
  mix(w.height);
  mix(ed().count);
  mix(ed().selected);
  mix(g_list_top);
  for (int i = 0; i < ed().count; ++i) {
    const timeline_entry& e = ed().entries[i];
    mix(e.time);
    mix(e.crossfade);
    mix(e.crossfade_time);
    mix(e.crossfade_type);
    for (const char* c = e.file; *c; ++c) mix(*c);
  }
  return h;
}

void draw_list(Widget& w, bool all) {
  static uint64_t shown = 0;
  // Keep the selected entry in view.
  if (ed().selected >= 0) {
    if (ed().selected < g_list_top) g_list_top = ed().selected;
    if (ed().selected >= g_list_top + w.height) g_list_top = ed().selected - w.height + 1;
  }
  g_list_top = std::clamp(g_list_top, 0, std::max(0, ed().count - w.height));
  const uint64_t sig = list_signature(w);
  if (!all && sig == shown) return;
  shown = sig;
  gui_fill(w.column, w.row, w.width, w.height, ' ', 0x00);
  if (ed().count == 0) {
    gui_print(w.column, w.row, "#0f#no entries: pick a preset, set the cursor and add");
    return;
  }
  for (int line = 0; line < w.height; ++line) {
    const int i = g_list_top + line;
    if (i >= ed().count) break;
    const timeline_entry& e = ed().entries[i];
    char t[16];
    format_time(e.time, t);
    char text[256];
    const int len = std::snprintf(text, sizeof text, "%3d %s %s %5d %-12s %s", i, t, e.crossfade ? "xf" : "--",
                                  e.crossfade_time, crossfade_type_name(e.crossfade_type), e.file);
    const int width = std::min<int>({len, w.width, static_cast<int>(sizeof text) - 1});
    // Printed cell by cell: a file name may hold the markup characters.
    const uint8_t colour = i == ed().selected ? 0x30 : 0x00;
    for (int c = 0; c < width; ++c) gui_fill(w.column + c, w.row + line, 1, 1, static_cast<uint8_t>(text[c]), colour);
  }
}

bool click_list(Widget&) {
  const int i = g_list_top + gui_mouse.rel_y / kPx;
  if (i < ed().count) gui_action("timeline", "select,%d", i);
  return true;
}

bool wheel_list(Widget& w, int notches) {
  g_list_top = std::clamp(g_list_top - notches, 0, std::max(0, ed().count - w.height));
  return true;
}

// The selected entry's state file, as plain cells.
void draw_file(Widget& w, bool all) {
  static int shown_sel = -2;
  static char shown_file[128];
  const timeline_entry* e = selected();
  const char* file = e ? e->file : "";
  if (!all && shown_sel == ed().selected && std::strcmp(shown_file, file) == 0) return;
  shown_sel = ed().selected;
  std::snprintf(shown_file, sizeof shown_file, "%s", file);
  gui_fill(w.column, w.row, w.width, 1, ' ', 0x00);
  const int n = std::min<int>(static_cast<int>(std::strlen(file)), w.width);
  for (int c = 0; c < n; ++c) gui_fill(w.column + c, w.row, 1, 1, static_cast<uint8_t>(file[c]), 0x06);
}

void make(const CellRect& r) {
  const int c = r.column;
  int y = r.row;
  g_drag = -1;
  // The selected entry.
  gui_add_button(c, y, "#0a#~17~", press_step, -1);
  gui_add_button(c + 2, y, "#0a#~16~", press_step, 1);
  gui_add_int(c + 4, y, "#02#~169~~170~item", value_fn(get_item, set_item), 0, 999);
  gui_add_time(c + 14, y, "~169~~170~PRESET", value_fn(get_time, set_time), kTimeMax, false);
  if (Widget* t = gui_add_text(c + 37, y, "#02#type", 12, "", commit_time))
    t->help = "type the entry's time: hh:mm:ss.mmm, m:ss.mmm, ss.mmm or milliseconds, then Enter";
  ++y;
  gui_add_toggle(c, y, "#02#xfade", value_fn(get_xfade, set_xfade));
  gui_add_time(c + 9, y, "#02#~169~~170~time", value_fn(get_xfade_time, set_xfade_time), kCrossfadeMax, true);
  if (Widget* types = gui_add_radio(c + 22, y, kTypeItems, kCrossfadeTypes, 7, kCrossfadeTypes, value_fn(get_type, nullptr), choose_type))
    types->help = "the scene crossfade into the entry's state";
  ++y;
  g_file = gui_add_custom(c, y, std::max(1, r.width), 1, draw_file, nullptr);
  ++y;
  // What "add" takes, and the buttons.
  g_preset_count = 0;
  for (int p = 0; p < kPresetPages; ++p)
    for (int i = 0; i < kPresetsPerPage; ++i)
      if (presets_launcher.entries[p][i].used) g_presets[g_preset_count++] = p * kPresetsPerPage + i;
  if (g_preset_count > 0) {
    gui_print(c, y, "#02#preset");
    if (Widget* s = gui_add_stepper(c + 7, y, g_preset_count, nullptr, value_fn(get_preset, set_preset))) {
      s->item_name = preset_name;
      s->help = "the preset that add puts at the cursor (choosing one applies it)";
      widget_message(*s, kWidgetSpecial);
    }
  } else {
    gui_print(c, y, "#0f#no presets: states under \"state_dir\" fill them");
  }
  ++y;
  gui_add_button(c, y, "#09#~133~add~134~", press_verb, kAdd);
  gui_add_button(c + 6, y, "#09#~175~delete~134~", press_verb, kDelete);
  gui_add_button(c + 15, y, "#09#~175~save~134~", press_verb, kSave);
  gui_add_button(c + 22, y, "#09#~175~load~134~", press_verb, kLoad);
  gui_add_button(c + 29, y, "#09#~133~play~134~", press_verb, kPlay);
  gui_add_button(c + 36, y, "#09#~133~stop~134~", press_verb, kStop);
  y += 2;
  // The timeline row.
  if (Widget* m = gui_add_toggle(c, y, "~14~", value_fn(get_music, set_music), "timeline music off", "timeline music on"))
    (void)m;
  gui_add_toggle(c + 5, y, "loop", value_fn(get_loop, set_loop), "plays from the start time: off", "plays from the start time: on");
  gui_add_toggle(c + 13, y, "follow", value_fn(get_follow, set_follow), "the cursor stays", "the cursor follows the clock while playing");
  ++y;
  gui_add_time(c, y, " START", value_fn(get_span, set_span, kStart), kTimeMax, false);
  gui_add_time(c + 22, y, " END", value_fn(get_span, set_span, kEnd), kTimeMax, false);
  ++y;
  gui_add_time(c, y, " DURATION", value_fn(get_span, set_span, kDuration), kTimeMax, false);
  gui_add_time(c + 22, y, " CURSOR", value_fn(get_span, set_span, kCursor), kTimeMax, false);
  y += 2;
  g_ruler = gui_add_custom(c, y, std::max(1, r.width), 3, draw_ruler, click_ruler);
  if (g_ruler) g_ruler->help = "click: the cursor; drag an entry's mark to retime it";
  y += 3;
  const int bar_w = std::max(4, (r.width - 20) / 2);
  gui_print(c, y, "#02#scale ");
  gui_add_bar(c + 6, y, bar_w, 1, false, value_fn(get_view, set_view, 0), 1, 64);
  gui_print(c + 7 + bar_w, y, "#02#position ");
  gui_add_bar(c + 16 + bar_w, y, bar_w, 1, false, value_fn(get_view, set_view, 1), 0, 3600);
  y += 2;
  const int list_h = r.row + r.height - y;
  g_list = list_h > 0 ? gui_add_custom(c, y, std::max(1, r.width), list_h, draw_list, click_list) : nullptr;
  if (g_list) g_list->wheel = wheel_list;
}

void draw(const CellRect&) {
  drag_step();
  // Following the clock, the view turns a page when the music position leaves it.
  if (g_ruler && ed().follow && ed().playing) {
    const int32_t pos = music_position();
    const int c = cell_of(pos);
    if (pos >= 0 && (c < 0 || c >= g_ruler->width)) g_position = std::min(3600, pos / 1000);
  }
  // The ruler is drawn by its widget; while a drag runs it must follow the pointer at once.
  if (g_ruler && g_drag >= 0) draw_ruler(*g_ruler, false);
}

void close() {
  g_ruler = g_list = g_file = nullptr;
  g_drag = -1;
}

const GuiPanel kPanel = {"timeline", kAreaPage, "timeline", make, draw, close};

}  // namespace

void register_timeline_page() { gui_register_panel(&kPanel); }

}  // namespace vx
