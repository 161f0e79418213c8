// Beats and tempo of the sound: an onset detector over the live input (or the music when there
// is none) that the beat triggers and the generators' beat switches follow.
//
// Every 10 ms (441 samples at 44.1 kHz) a Hann-windowed 1024-point spectrum is taken; the
// onset strength is the spectral flux, the sum over the bins of the rise of log(1 + 100 m)
// (m the bin's magnitude, 1.0 for a full-scale sine). An onset is a rise of the strength above
// a threshold that follows the last half second (1.4 x its mean + 2), at least 50 ms after the
// last one. An onset is a beat when it comes at least 250 ms after the last beat, or, once a
// tempo is known, at least 0.6 of the beat period after it. The tempo (60..200 BPM) is the
// strongest lag of the strength's autocorrelation over the last 5 s, weighted towards 120 BPM.
// The frame loop logs nothing here (a log line allocates); the sound's shutdown reports them.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kBeatHop = 441;      // samples per strength value: 10 ms
constexpr int kBeatWindow = 1024;  // samples per spectrum

class BeatDetector {
 public:
  BeatDetector();
  ~BeatDetector();
  BeatDetector(const BeatDetector&) = delete;
  BeatDetector& operator=(const BeatDetector&) = delete;

  // Forgets the sound heard so far (a new input, a jump of the clock).
  void reset();
  // Feeds mono samples (44.1 kHz, -1..1). Returns the beats found in them; their sample
  // positions (counted from the last reset) are beat(0) .. beat(n - 1). Allocates nothing.
  int feed(const float* samples, int n);
  int64_t beat(int i) const;
  // Samples fed since the last reset.
  int64_t samples() const { return fed_; }
  // Beats per minute, 0 while unknown.
  float tempo() const { return tempo_; }
  // Onsets found since the last reset (beats are some of them).
  int64_t onsets() const { return onsets_; }

 private:
  void hop();
  void estimate_tempo();

  static constexpr int kHistory = 512;  // strength values kept: 5.12 s
  static constexpr int kMaxBeatsPerFeed = 64;
  float* in_ = nullptr;     // FFT input
  void* out_ = nullptr;     // FFT output
  void* plan_ = nullptr;
  float window_[kBeatWindow];
  float ring_[kBeatWindow];  // the last kBeatWindow samples
  float prev_log_[kBeatWindow / 2 + 1];
  float strength_[kHistory];
  int64_t fed_ = 0;
  int64_t hops_ = 0;
  int pending_ = 0;           // samples since the last hop
  bool above_ = false;        // the strength is above its threshold
  int64_t last_onset_ = -1;   // hop of the last onset
  int64_t last_beat_ = -1;    // hop of the last beat
  int64_t onsets_ = 0;
  float tempo_ = 0.f;
  int64_t found_[kMaxBeatsPerFeed];
  int found_count_ = 0;
};

// The engine's beats (engine thread): updated once per frame before the rows render.
struct BeatClock {
  uint32_t count = 0;       // beats since start
  int this_frame = 0;       // beats heard in the samples of this frame
  int32_t last_time = -1;   // engine time of the last beat's frame
  float tempo = 0.f;        // beats per minute, 0 while unknown
};
extern BeatClock beat_clock;

// Makes the engine's detector (start-up: the frame loop allocates nothing).
void beat_init();
// Feeds the frame's new samples to the engine's detector at engine time `t`.
void beat_frame(int32_t t, const float* samples, int n);
// Forgets what was heard (the clock jumped, the input changed); the count stays.
void beat_restart();
void beat_reset();

}  // namespace vx
