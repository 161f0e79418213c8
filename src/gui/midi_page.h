// MIDI in the GUI: the monitor's MIDI page and devices line, the learn indicator that sits
// beside a control a MIDI controller can be taught, and the tempo panel.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

struct Widget;
struct CellRect;

// The devices line as markup: a reconnect in progress, none found, or how many the system offers.
void midi_devices_line(char* out, size_t size);
// The newest MIDI messages as markup lines, newest first ("cc data dv name"); returns how many.
// With no message seen and no device open, one line "NO MIDI PRESENT".
int midi_monitor_lines(char (*lines)[64], int max);
// Whether there is a MIDI device to learn from (and our control port to hear it).
bool midi_learnable();
// The learn indicator's look for a MIDI name at `clock_ms`: 0 no device, 1..5 a blink step
// while learning, 6 learnt, 7 idle. Its markup: `opaque` where no picture lies under the cells.
// Drawing the learnt look also moves the glow of palette entry 13 with the time since learning.
int midi_learn_look(const char* name, int32_t clock_ms);
void midi_learn_markup(int look, int32_t clock_ms, bool opaque, char* out, size_t size);
// The learn indicator for a MIDI name (the mapper's table): a click starts learning that name
// (action "midi_learn,<name>"); it blinks while learning and glows once learnt. Without a
// device it shows a dash and takes no click. Three cells wide.
Widget* gui_add_midi_learn(int column, int row, const char* name);

void register_midi_panels();

}  // namespace vx
