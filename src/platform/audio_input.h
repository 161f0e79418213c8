// Sound from a capture device (a microphone, a line input), as mono samples at kMusicRate.
//
// The device's thread hands its samples into a ring; the engine thread takes them once a
// frame. Live, the ring keeps the newest samples when the engine falls behind. In lockstep
// (headless runs, whose clock does not follow the wall) nothing is dropped: the device waits
// while the ring is full and the engine waits for the samples of its frame, so what the
// engine hears at engine time t is the sound up to t whatever the speed of the run.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx::plat {

class AudioInput {
 public:
  explicit AudioInput(bool lockstep);
  virtual ~AudioInput() = default;
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // The device's name as it opened.
  const std::string& name() const { return name_; }
  bool lockstep() const { return lockstep_; }
  // Waits up to wait_ms (wall time) until `n` samples are there; returns how many are there.
  size_t wait_for(size_t n, int wait_ms);
  // Takes up to `max` samples, oldest first; returns how many.
  size_t read(float* out, size_t max);
  // Samples dropped because the engine fell behind (live only).
  uint64_t dropped() const;

  // Device side: appends samples (16-bit); in lockstep waits while the ring is full.
  void push(const int16_t* samples, size_t n);
  // Ends every wait for good (before the device closes).
  void halt();

  static constexpr size_t kCapacity = size_t{1} << 17;  // about 3 s

 protected:
  std::string name_;

 private:
  const bool lockstep_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<float> ring_;
  size_t head_ = 0;   // next write
  size_t count_ = 0;  // samples waiting
  uint64_t dropped_ = 0;
  bool halted_ = false;
};

// Opens SDL's capture device `wanted`: "default" (or empty) for the system's choice, else the
// device whose name contains the text (case does not matter). Null with the reason in `error`.
std::unique_ptr<AudioInput> open_sdl_audio_input(const std::string& wanted, bool lockstep, std::string& error);

}  // namespace vx::plat
