// Generators: random and sinusoidal offsets for the crossfades, the mouse and the final stage.
#pragma once
#include <cstdint>

namespace vx {

struct generator {
  int32_t on = 0;     // 0..1
  int32_t rand = 0;   // 0..127 amplitude of the random part
  int32_t sine = 0;   // 0..127 amplitude of the sine part
  int32_t freq = 0;   // 0..127
  int32_t hold = 0;   // 0..127; outputs change only every scale * hold steps
  int32_t beat = 0;   // 0..1: every beat of the sound starts the cycle again
  int32_t tempo = 0;  // 0..1: follow the show's tempo (sound/tempo.h): one sine cycle lasts
                      // `freq` beats (at least 1), new outputs every `hold` beats
  float phase = 0.f;  // radians, 0..2 pi
  int32_t hold_acc = 0;
  int32_t x = 0, y = 0;
};

// Advances the generator by `step` units; `scale` multiplies amplitudes, speed and hold. With
// its beat switch on, a frame with a beat (sound/beat.h) starts the cycle again: the sine from
// phase 0, the hold period from this frame, new outputs at once. With its tempo switch on and
// a tempo set, the phase and the hold follow the beat position at the engine time instead.
void run_generator(generator& g, int step, int scale);
// v plus the generator's x output, clamped to [lo, hi] or wrapped around that range.
int generator_offset(int v, const generator& g, int lo, int hi, bool wrap);

}  // namespace vx
