// The setup screens' MIDI page: the devices line, the recent controller messages with the
// names the catalogue gives them (not the running mapper's: the setup edits them), and MIDI
// learn for the assignment items, which goes into the item instead of the file.
#include <cstdio>
#include <cstring>

#include "control/midi.h"
#include "gui/midi_page.h"
#include "gui/screen.h"
#include "gui/setup_screens.h"

namespace vx {

namespace {

SetupCatalogue* g_cat = nullptr;

// A learnt controller becomes the item's value (saved with the rest, not at once).
void learnt(const char* name, int controller) {
  if (!g_cat) return;
  if (SetupItem* it = setup_find(*g_cat, name)) {
    it->value = controller;
    it->enabled = true;
  }
}

const char* name_of_controller(int c) {
  if (!g_cat) return nullptr;
  for (const auto& it : g_cat->items)
    if ((it.type == kItemMidi || it.type == kItemMidiAlt) && it.enabled && it.value == c) return it.key.c_str();
  return nullptr;
}

}  // namespace

void setup_midi_bind(SetupCatalogue* cat) {
  g_cat = cat;
  midi_learnt_hook = learnt;
}

void setup_midi_learn(SetupItem& item) {
  if (midi_learnable()) midi_learn_start(item.key.c_str());
}

void setup_midi_indicator(int column, int row, const SetupItem& item, int32_t clock_ms) {
  // Opaque: the setup window has no picture under its cells to show through.
  char text[48];
  midi_learn_markup(midi_learn_look(item.key.c_str(), clock_ms), clock_ms, true, text, sizeof text);
  gui_print_text(column, row, text);
}

void setup_midi_draw(const CellRect& r, int32_t) {
  const int devices = midi_device_count();
  char line[128];
  midi_devices_line(line, sizeof line);
  gui_print(r.column, r.row, "%s      ", line);
  if (devices == 0) {
    gui_print_text(r.column, r.row + 2, "#00#NO MIDI DEVICE FOUND - PLUG YOUR    ");
    gui_print_text(r.column, r.row + 3, "#00#MIDI CONTROLLER & PRESS KEY 'M'     ");
    gui_print_text(r.column, r.row + 4, "#00#TO RECONNENT MIDI DEVICE(S).        ");
    for (int i = 5; i < r.height; ++i) gui_print_text(r.column, r.row + i, "                                        ");
    return;
  }
  gui_print_text(r.column, r.row + 2, "#02#cc  ~7~data~7~dv~7~translation                    ");
  MidiRecent recent[8];
  const int n = midi_recent(recent, r.height - 3 < 8 ? r.height - 3 : 8);
  for (int i = 0; i < r.height - 3; ++i) {
    if (i < n) {
      const char* name = name_of_controller(recent[i].controller);
      std::snprintf(line, sizeof line, "#00#%02X   %02X  %01X  %s%-40.40s", recent[i].controller & 0xFF,
                    recent[i].value & 0xFF, recent[i].device & 0xF, name ? "#0a#" : "#02#~183~~182~",
                    name ? name : "");
    } else {
      std::snprintf(line, sizeof line, "%-60s", "");
    }
    gui_print_text(r.column, r.row + 3 + i, line);
  }
}

}  // namespace vx
