#include "sound/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/music.h"
#include "platform/platform.h"
#include "sound/sound.h"

namespace vx {

float audio_spectrum[kSpectrumSize];

namespace {

float* g_in = nullptr;
fftwf_complex* g_out = nullptr;
fftwf_plan g_plan = nullptr;
float g_window[kSpectrumFft];
// Hann's coherent gain is 1/2: 2 / (N / 2) brings a full-scale sine back to 1.
constexpr float kScale = 4.f / kSpectrumFft;

// Adds the mono mix of `t`'s n frames [end - n, end) into out; true when any frame lies in the file.
bool add_slot(const plat::MusicTrack& t, int64_t end, float* out, int n) {
  const int64_t start = end - n;
  const int64_t lo = std::max<int64_t>(start, 0), hi = std::min<int64_t>(end, t.frames());
  if (lo >= hi) return false;
  const int16_t* pcm = t.pcm.data();
  constexpr float k = 0.5f / 32768.f;
  for (int64_t f = lo; f < hi; ++f)
    out[f - start] += (static_cast<float>(pcm[2 * f]) + static_cast<float>(pcm[2 * f + 1])) * k;
  return true;
}

// The spectrum of the kSpectrumFft samples in g_in.
void transform() {
  // What the listener hears is clipped; so is what the picture reacts to.
  for (int n = 0; n < kSpectrumFft; ++n) g_in[n] = std::clamp(g_in[n], -1.f, 1.f) * g_window[n];
  fftwf_execute(g_plan);
  for (int i = 0; i < kSpectrumSize; ++i) {
    float re = g_out[i][0], im = g_out[i][1];
    audio_spectrum[i] = std::min(std::sqrt(re * re + im * im) * kScale, 1.f);
  }
}

}  // namespace

void spectrum_init() {
  if (g_plan) return;
  g_in = static_cast<float*>(fftwf_malloc(sizeof(float) * kSpectrumFft));
  g_out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kSpectrumFft / 2 + 1)));
  // FFTW_ESTIMATE picks the plan without timing runs, so every run computes alike.
  g_plan = fftwf_plan_dft_r2c_1d(kSpectrumFft, g_in, g_out, FFTW_ESTIMATE);
  for (int n = 0; n < kSpectrumFft; ++n)
    g_window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / kSpectrumFft));
  spectrum_clear();
}

void spectrum_clear() { std::memset(audio_spectrum, 0, sizeof(audio_spectrum)); }

bool music_mix(int32_t t, float* out, int n) {
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(n > 0 ? n : 0));
  plat::Music* m = plat::platform().music.get();
  if (!m || n <= 0) return false;
  bool any = false;
  for (int i = 0; i < kSoundSlots; ++i) {
    if (!sound_slots[i].loaded || !sound_slots[i].playing) continue;
    const plat::MusicTrack* track = m->track(i);
    if (track && add_slot(*track, sound_position(i, t), out, n)) any = true;
  }
  return any;
}

void spectrum_update(int32_t t) {
  if (!g_plan) return;
  if (!music_mix(t, g_in, kSpectrumFft)) {
    spectrum_clear();
    return;
  }
  transform();
}

void spectrum_from(const float* window) {
  if (!g_plan) return;
  std::memcpy(g_in, window, sizeof(float) * kSpectrumFft);
  transform();
}

void spectrum_shutdown() {
  if (g_plan) fftwf_destroy_plan(g_plan);
  fftwf_free(g_in);
  fftwf_free(g_out);
  g_plan = nullptr;
  g_in = nullptr;
  g_out = nullptr;
  spectrum_clear();
}

int spectrum_bin(double hz) {
  int b = static_cast<int>(std::lround(hz * kSpectrumFft / plat::kMusicRate));
  return std::clamp(b, 0, kSpectrumSize - 1);
}

}  // namespace vx
