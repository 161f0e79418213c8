// MIDI mapper and launch pad.
#pragma once

namespace vx {

void midi_init();
void launchpad_init();
void midi_step();
void midi_close();

}  // namespace vx
