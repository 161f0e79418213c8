// The show's tempo, set by taps, by "tempo" actions and by a MIDI clock, that generators can
// follow: a beat position that runs with the engine time at the tempo, kept continuous when
// the tempo changes.
#pragma once
#include <cstdint>

namespace vx {

constexpr float kTempoMin = 20.f, kTempoMax = 300.f;

struct TempoClock {
  float bpm = 0.f;             // 0 while no tempo is set
  int32_t anchor_time = 0;     // engine time at which the beat position was anchor_beat
  double anchor_beat = 0.0;
  int32_t taps[8] = {};        // the last taps, oldest first
  int tap_count = 0;
};
extern TempoClock tempo_clock;

void tempo_reset();
// Sets the tempo from `now` on (clamped to kTempoMin..kTempoMax; 0 or less turns it off); the
// beat position goes on from where it is.
void tempo_set(int32_t now, float bpm);
// A tap: from the second tap on, the tempo is the mean interval of the last taps (a pause of
// more than two seconds starts again), and the beat falls on the tap.
void tempo_tap(int32_t now);
// Beats since the tempo was first set, at engine time t; 0 without a tempo.
double tempo_beats_at(int32_t t);

}  // namespace vx
