// The audio spectrum that sound-reactive sources, effects and overlays read.
//
// Each frame: a Hann-windowed 2048-point FFT of the mono mix of the playing slots over the
// 2048 frames (44.1 kHz) that end at their current positions. Value i is the magnitude of
// bin i, i.e. the band around i x 21.53 Hz (0 .. 22 kHz over the 1024 values), scaled so that
// a full-scale sine centred on a bin gives 1.0 there; values lie in 0..1 (clamped). Typical
// music gives 0.001 .. 0.2 in its loud bands; the sum over all values stays in single digits.
// With no music playing, every value is exactly 0. While the room is heard ("audio_input",
// sound/live_input.h) the window holds the last 2048 samples of the room instead, scaled alike.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kSpectrumSize = 1024;
constexpr int kSpectrumFft = 2 * kSpectrumSize;

// Written by the engine thread before the rows render; read-only for everyone else.
extern float audio_spectrum[kSpectrumSize];

// Takes the buffers and the FFT plan; the per-frame update allocates nothing.
void spectrum_init();
// Recomputes the spectrum for engine time `t` from the slots' decoded music.
void spectrum_update(int32_t t);
// The spectrum of kSpectrumFft mono samples (-1..1), oldest first: the room's sound.
void spectrum_from(const float* window);
// The mono mix, (left + right) / 2 in -1..1, of the playing slots: the n frames that end at
// their positions at engine time t. False (and zeros) when no slot plays there.
bool music_mix(int32_t t, float* out, int n);
// Zeroes the values.
void spectrum_clear();
void spectrum_shutdown();
// The bin that holds frequency `hz`.
int spectrum_bin(double hz);

}  // namespace vx
