/*
 * Keeps one shared tempo clock as an anchor (engine time, beat) plus a rate, which tempo_beats_at
 * extrapolates from. tempo_set re-anchors at `now` so the beat position runs on without a jump,
 * while tempo_tap snaps it to the nearest whole beat.
 */
#include "sound/tempo.h"

#include <algorithm>
#include <cmath>

namespace vx {

TempoClock tempo_clock;

void tempo_reset() { tempo_clock = TempoClock(); }

double tempo_beats_at(int32_t t) {
  const TempoClock& c = tempo_clock;
  if (c.bpm <= 0.f) return 0.0;
  return c.anchor_beat + (static_cast<double>(t) - c.anchor_time) * c.bpm / 60000.0;
}

void tempo_set(int32_t now, float bpm) {
  TempoClock& c = tempo_clock;
  const double beat = tempo_beats_at(now);
  c.anchor_time = now;
  c.anchor_beat = beat;
  c.bpm = !(bpm > 0.f) ? 0.f : std::clamp(bpm, kTempoMin, kTempoMax);
}

void tempo_tap(int32_t now) {
  TempoClock& c = tempo_clock;
  if (c.tap_count > 0 && (now - c.taps[c.tap_count - 1] > 2000 || now < c.taps[c.tap_count - 1])) c.tap_count = 0;
  if (c.tap_count == 8) {
    std::copy(c.taps + 1, c.taps + 8, c.taps);
    --c.tap_count;
  }
  c.taps[c.tap_count++] = now;
  if (c.tap_count < 2) return;
  const int32_t span = now - c.taps[0];
  if (span <= 0) return;
  // Four taps 500 ms apart: span 1500, bpm = 60000 x 3 / 1500 = 120.
  const float bpm = 60000.f * static_cast<float>(c.tap_count - 1) / static_cast<float>(span);
  // The beat lands on the tap: the position is rounded to a whole beat here.
  const double beat = std::round(tempo_beats_at(now));
  c.bpm = std::clamp(bpm, kTempoMin, kTempoMax);
  c.anchor_time = now;
  c.anchor_beat = beat;
}

}  // namespace vx
