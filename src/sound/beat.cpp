#include "sound/beat.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>


namespace vx {

namespace {

constexpr int kBins = kBeatWindow / 2 + 1;
constexpr float kScale = 4.f / kBeatWindow;  // a full-scale sine centred on a bin gives 1
constexpr int kMeanHops = 50;                // the threshold follows the last half second
constexpr int kOnsetGapHops = 5;             // 50 ms between onsets
constexpr int kBeatGapHops = 25;             // 250 ms between beats while the tempo is unknown
constexpr int kMinLag = 30, kMaxLag = 100;   // 200 .. 60 BPM in hops
constexpr int kTempoEvery = 50;              // hops between tempo estimates

}  // namespace

BeatDetector::BeatDetector() {
  in_ = static_cast<float*>(fftwf_malloc(sizeof(float) * kBeatWindow));
  out_ = fftwf_malloc(sizeof(fftwf_complex) * kBins);
  plan_ = fftwf_plan_dft_r2c_1d(kBeatWindow, in_, static_cast<fftwf_complex*>(out_), FFTW_ESTIMATE);
  for (int n = 0; n < kBeatWindow; ++n)
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * n / kBeatWindow));
  reset();
}

BeatDetector::~BeatDetector() {
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}

void BeatDetector::reset() {
  std::memset(ring_, 0, sizeof ring_);
  std::memset(prev_log_, 0, sizeof prev_log_);
  std::memset(strength_, 0, sizeof strength_);
  fed_ = 0;
  hops_ = 0;
  pending_ = 0;
  above_ = false;
  last_onset_ = -1;
  last_beat_ = -1;
  onsets_ = 0;
  tempo_ = 0.f;
  found_count_ = 0;
}

int64_t BeatDetector::beat(int i) const { return i >= 0 && i < found_count_ ? found_[i] : -1; }

int BeatDetector::feed(const float* samples, int n) {
  found_count_ = 0;
  if (!plan_ || !samples) return 0;
  for (int i = 0; i < n; ++i) {
    const float s = samples[i];
    ring_[fed_ % kBeatWindow] = std::isfinite(s) ? std::clamp(s, -1.f, 1.f) : 0.f;
    ++fed_;
    if (++pending_ == kBeatHop) {
      pending_ = 0;
      hop();
    }
  }
  return found_count_;
}

void BeatDetector::hop() {
  // The window ends at the newest sample.
  const int64_t start = fed_ - kBeatWindow;
  for (int k = 0; k < kBeatWindow; ++k) {
    const int64_t at = start + k;
    in_[k] = at < 0 ? 0.f : ring_[at % kBeatWindow] * window_[k];
  }
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  const auto* out = static_cast<const fftwf_complex*>(out_);
  float flux = 0.f;
  for (int k = 1; k < kBins; ++k) {
    const float m = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) * kScale;
    const float l = std::log1p(100.f * m);
    flux += std::max(0.f, l - prev_log_[k]);
    prev_log_[k] = l;
  }
  const int64_t h = hops_++;
  // The first window has nothing before it to rise from.
  if (h == 0) flux = 0.f;
  float mean = 0.f;
  const int back = static_cast<int>(std::min<int64_t>(h, kMeanHops));
  for (int i = 1; i <= back; ++i) mean += strength_[(h - i) % kHistory];
  if (back > 0) mean /= static_cast<float>(back);
  strength_[h % kHistory] = flux;
  const bool above = flux > 1.4f * mean + 2.f;
  if (above && !above_ && (last_onset_ < 0 || h - last_onset_ >= kOnsetGapHops)) {
    last_onset_ = h;
    ++onsets_;
    const int64_t period = tempo_ > 0.f ? static_cast<int64_t>(6000.f / tempo_) : 0;
    const int64_t gap = period > 0 ? std::max<int64_t>(period * 6 / 10, kOnsetGapHops) : kBeatGapHops;
    if (last_beat_ < 0 || h - last_beat_ >= gap) {
      last_beat_ = h;
      // The sound that rose sits near the middle of the window.
      if (found_count_ < kMaxBeatsPerFeed) found_[found_count_++] = std::max<int64_t>(fed_ - kBeatWindow / 2, 0);
    }
  }
  above_ = above;
  if (hops_ % kTempoEvery == 0) estimate_tempo();
}

void BeatDetector::estimate_tempo() {
  const int n = static_cast<int>(std::min<int64_t>(hops_, kHistory));
  if (n < 2 * kMaxLag) return;
  float e[kHistory];
  float mean = 0.f;
  for (int i = 0; i < n; ++i) mean += (e[i] = strength_[(hops_ - n + i) % kHistory]);
  mean /= static_cast<float>(n);
  float energy = 0.f;
  for (int i = 0; i < n; ++i) {
    e[i] -= mean;
    energy += e[i] * e[i];
  }
  if (energy <= 0.f) return;
  float acf[kMaxLag + 2] = {};
  for (int lag = kMinLag - 1; lag <= kMaxLag + 1; ++lag) {
    float s = 0.f;
    for (int i = lag; i < n; ++i) s += e[i] * e[i - lag];
    acf[lag] = s / energy;
  }
  int best = -1;
  float best_score = 0.f;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    if (acf[lag] < acf[lag - 1] || acf[lag] < acf[lag + 1]) continue;
    // A gentle preference for tempi near 120 BPM (a lag of 50 hops), one octave = 1 / e.
    const float octaves = std::log2(static_cast<float>(lag) / 50.f);
    const float score = acf[lag] * std::exp(-octaves * octaves);
    if (score > best_score) best_score = score, best = lag;
  }
  // Too weak a repetition says nothing about a tempo.
  if (best < 0 || acf[best] < 0.1f) return;
  // The peak between its neighbours, for a tempo finer than whole hops.
  const float a = acf[best - 1], b = acf[best], c = acf[best + 1];
  const float den = a - 2.f * b + c;
  const float shift = den != 0.f ? std::clamp(0.5f * (a - c) / den, -0.5f, 0.5f) : 0.f;
  tempo_ = 6000.f / (static_cast<float>(best) + shift);
}

// ------------------------------------------------------------------ the engine's beats

BeatClock beat_clock;

namespace {

BeatDetector* g_detector = nullptr;

BeatDetector& detector() {
  // Made once, on the engine thread at start-up (the first frame), never inside a later frame.
  static BeatDetector d;
  g_detector = &d;
  return d;
}

}  // namespace

void beat_init() { detector(); }

void beat_frame(int32_t t, const float* samples, int n) {
  BeatDetector& d = detector();
  beat_clock.this_frame = n > 0 ? d.feed(samples, n) : 0;
  if (beat_clock.this_frame > 0) {
    beat_clock.count += static_cast<uint32_t>(beat_clock.this_frame);
    beat_clock.last_time = t;
  }
  beat_clock.tempo = d.tempo();
}

void beat_restart() {
  if (g_detector) g_detector->reset();
  beat_clock.this_frame = 0;
  beat_clock.tempo = 0.f;
}

void beat_reset() {
  beat_restart();
  beat_clock = BeatClock();
}

}  // namespace vx
