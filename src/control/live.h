// The one way in for live actions: keys, the mouse and the joystick here, and the GUI, MIDI and
// OSC as they come. Each is recorded into the event list at the engine time (played, so a
// replay of the recording repeats it once) and written to the trace where it happens.
#pragma once
#include <cstdint>

namespace vx {

// Records (now, key, value, played 1) and traces it. With carry_out the action's macros are
// expanded, it is recorded so and the dispatcher carries it out (an action line from the GUI or
// the network); without, the caller already did what it means (a key delivered to a row, a
// crossfade rule selected). Returns whether the dispatcher knew the key (always true without
// carry_out).
bool live_action(const char* key, const char* value, bool carry_out = false);
// The same with an explicit time and played flag, in the shape of the mixer's recorder hook.
bool live_record(int32_t time, const char* key, const char* value, uint8_t played);
// A live step that is no action of its own (focus moved, rows exchanged, a snapshot taken):
// written to the trace as a comment line, not recorded.
void live_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vx
