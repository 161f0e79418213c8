// MIDI in the GUI: the monitor's MIDI page and devices line, the learn indicator and the tempo
// panel. Everything here reads the mapper's state; changes go out as actions.
#include "gui/midi_page.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/midi.h"
#include "core/clock.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "sound/tempo.h"

namespace vx {

// The reconnecting message outranks the device count, and the count is written with a plural from
// two on.
void midi_devices_line(char* out, size_t size) {
  const int n = midi_device_count();
  if (midi_reconnect_frames() > 0)
    std::snprintf(out, size, "#08#>RECONNECTING MIDI DEVICE(S)<");
  else if (n == 0)
    std::snprintf(out, size, "#04# !! NO MIDI DEVICE FOUND !!  ");
  else
    std::snprintf(out, size, "     #01#%d MIDI DEVICE%s FOUND     ", n, n > 1 ? "S" : "");
}

// Writes at most min(max, 8) lines and returns how many. With no recent messages it writes one
// placeholder line and returns 1. Each line shows the controller and value in hex, the device's
// low four bits and the name of the first enabled mapping for that controller.
int midi_monitor_lines(char (*lines)[64], int max) {
  if (max <= 0) return 0;
  MidiRecent r[8];
  const int n = midi_recent(r, max < 8 ? max : 8);
  if (n == 0) {
    std::snprintf(lines[0], sizeof lines[0], "%s", midi_device_count() ? "#02#waiting for MIDI" : "#04#NO MIDI PRESENT");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const char* name = "";
    for (const midi_name& e : midi_names)
      if (e.enabled && e.controller == r[i].controller) {
        name = e.name;
        break;
      }
    // Names from the configuration are shown as they are: no markup.
    char shown[kMidiNameMax];
    std::snprintf(shown, sizeof shown, "%s", name);
    // Markup signs become '.' so a configured name cannot switch colours or glyphs.
    for (char* c = shown; *c; ++c)
      if (*c == '#' || *c == '~' || *c == '^') *c = '.';
    std::snprintf(lines[i], sizeof lines[i], "#02#%02X   %02X  %01X #0e#%s", r[i].controller & 0xFF, r[i].value & 0xFF,
                  r[i].device & 0xF, *shown ? shown : "~254~");
  }
  return n;
}

// ---- the learn indicator ---------------------------------------------------------------

bool midi_learnable() { return midi_control_port() >= 0 && midi_device_count() > 0; }

// Looks: 0 when learning is not possible, 1..5 as the blink phase while learning, 6 once learnt,
// and 7 otherwise. The phase steps every 20 ms over five steps: an age of 45 ms gives 45 / 20 % 5
// = 2, so look 3.
int midi_learn_look(const char* name, int32_t clock_ms) {
  if (!midi_learnable()) return 0;
  const int state = midi_learn_state(name);
  if (state == 1) {
    const int32_t age = clock_ms - midi_learn_started();
    return 1 + static_cast<int>(static_cast<uint32_t>(age < 0 ? 0 : age) / 20 % 5);
  }
  return state == 2 ? 6 : 7;
}

void midi_learn_markup(int look, int32_t clock_ms, bool opaque, char* out, size_t size) {
  static const uint8_t kBlink[5] = {0x01, 0x04, 0x09, 0x04, 0x00};
  const char* lead = opaque ? "^+" : "^0^+";
  if (look <= 0) {
    std::snprintf(out, size, "%s#07#~221~  ", lead);
    return;
  }
  // The learnt look also drives one background entry from the time since learning started, in
  // steps of 8 ms wrapping at 256.
  if (look == 6) gui_background[13] = static_cast<uint32_t>(((clock_ms - midi_learn_started()) / 8) & 0xFF) << 8;
  const uint8_t colour = look <= 5 ? kBlink[look - 1] : look == 6 ? 0x0d : 0x02;
  std::snprintf(out, size, "%s#%02x#~213~~214~~215~", lead, colour);
}

namespace {

constexpr int kLearnCells = 3;

// Redraws only when asked for all or when the look changed; look 6 changes with time, so it is
// drawn every time.
void learn_draw(Widget& w, bool all) {
  const int32_t now = engine_time();
  const int look = midi_learn_look(w.label, now);
  // The learnt look glows with the time, so it is drawn every frame.
  if (!all && w.shown_valid && w.shown == look && look != 6) return;
  w.shown = look;
  w.shown_valid = true;
  char text[48];
  midi_learn_markup(look, now, false, text, sizeof text);
  gui_print_text(w.column, w.row, text);
}

// Ignored while learning is not possible or this name is already waiting for a knob.
bool learn_click(Widget& w) {
  if (!midi_learnable() || midi_learn_state(w.label) == 1) return false;
  gui_action("midi_learn", "%s", w.label);
  return true;
}

}  // namespace

// The name is copied into the widget's label, cut to its size, or left empty when null.
Widget* gui_add_midi_learn(int column, int row, const char* name) {
  Widget* w = gui_add_custom(column, row, kLearnCells, 1, learn_draw, learn_click);
  if (!w) return nullptr;
  std::snprintf(w->label, sizeof w->label, "%s", name ? name : "");
  w->help = "midi learn: click, then turn a knob of your controller";
  widget_message(*w, kWidgetSpecial);
  return w;
}

// ---- the tempo panel ---------------------------------------------------------------------

namespace {

int g_bpm_column = 0, g_bpm_row = 0;
int32_t g_bpm_shown = -1;

int32_t get_bpm(const Widget&) { return static_cast<int32_t>(std::lround(tempo_clock.bpm)); }
void set_bpm(Widget&, int32_t v) { gui_action("tempo", "%d", v); }
int32_t get_sync(const Widget&) { return midi_clock_follow() ? 1 : 0; }
void set_sync(Widget&, int32_t v) { gui_action("midi_sync", "%s", v ? "on" : "off"); }

// Remembers where tempo_draw writes the tempo and sets g_bpm_shown to -1 so the first draw always
// prints.
void tempo_make(const CellRect& r) {
  const int c = r.column;
  int y = r.row;
  gui_print(c, y++, "#20#TEMPO");
  g_bpm_column = c;
  g_bpm_row = y++;
  g_bpm_shown = -1;
  ++y;
  gui_add_button(c, y, "#29#~175~TAP~174~", [](Widget&) { gui_action("tap_tempo", "%s", ""); });
  gui_add_button(c + 8, y++, "#29#~175~OFF~174~", [](Widget&) { gui_action("tempo", "%s", "0"); });
  ++y;
  gui_add_format(c, y++, "#20#%03d~169~~170~bpm", value_fn(get_bpm, set_bpm), static_cast<int32_t>(kTempoMin),
                 static_cast<int32_t>(kTempoMax));
  gui_add_toggle(c, y++, "#20#midi sync", value_fn(get_sync, set_sync),
                 "midi sync off: a MIDI clock no longer sets the tempo", "midi sync on: a MIDI clock sets the tempo");
  ++y;
  char line[96];
  midi_devices_line(line, sizeof line);
  gui_print(c, y, "%s", line);
}

// Example: 120.04 bpm gives 1200 tenths, printed as "120.0"; a tempo of zero or less prints "no
// tempo".
void tempo_draw(const CellRect&) {
  // Tenths of a beat a minute: taps land between whole numbers.
  const int32_t tenths = static_cast<int32_t>(std::lround(tempo_clock.bpm * 10.f));
  if (tenths == g_bpm_shown) return;
  g_bpm_shown = tenths;
  if (tenths <= 0)
    gui_print(g_bpm_column, g_bpm_row, "#04#no tempo    ");
  else
    gui_print(g_bpm_column, g_bpm_row, "#0d#%3d.%d#02# bpm  ", tenths / 10, tenths % 10);
}

const GuiPanel kTempo = {"bpm", kAreaPage, "bpm", tempo_make, tempo_draw, nullptr, false};

}  // namespace

void register_midi_panels() { gui_register_panel(&kTempo); }

}  // namespace vx
