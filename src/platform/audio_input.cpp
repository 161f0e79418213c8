/*
 * Implements the sample ring shared by a capture device's thread and the engine thread, and an SDL
 * capture source that feeds it. SDL's callback calls push, which turns 16-bit samples into floats
 * and, on a full ring, either waits for room (lockstep) or overwrites the oldest sample and counts
 * a drop. The engine calls wait_for, then read. One mutex guards the ring and one condition
 * variable wakes both sides; halt must come before the device closes so that a callback blocked in
 * push returns.
 */
#include "platform/audio_input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/music.h"

namespace vx::plat {

AudioInput::AudioInput(bool lockstep) : lockstep_(lockstep), ring_(kCapacity) {}

size_t AudioInput::wait_for(size_t n, int wait_ms) {
  std::unique_lock<std::mutex> lock(m_);
  // A full ring holds at most kCapacity samples, so a larger n could only end by timeout or halt.
  n = std::min(n, kCapacity);
  if (wait_ms > 0)
    cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return count_ >= n || halted_; });
  return count_;
}

size_t AudioInput::read(float* out, size_t max) {
  std::lock_guard<std::mutex> lock(m_);
  const size_t n = std::min(max, count_);
  // The oldest sample lies count_ places behind head_; adding kCapacity first keeps the unsigned
  // subtraction from wrapping, e.g. head_ 5 and count_ 10 give kCapacity - 5.
  size_t tail = (head_ + kCapacity - count_) % kCapacity;
  for (size_t i = 0; i < n; ++i) {
    out[i] = ring_[tail];
    tail = (tail + 1) % kCapacity;
  }
  count_ -= n;
  // Wakes a lockstep push that waits for room.
  if (n) cv_.notify_all();
  return n;
}

uint64_t AudioInput::dropped() const {
  std::lock_guard<std::mutex> lock(m_);
  return dropped_;
}

void AudioInput::push(const int16_t* samples, size_t n) {
  std::unique_lock<std::mutex> lock(m_);
  for (size_t i = 0; i < n; ++i) {
    if (count_ == kCapacity) {
      if (lockstep_) {
        // Wakes a reader in wait_for so it drains the ring this push waits on.
        cv_.notify_all();
        cv_.wait(lock, [&] { return count_ < kCapacity || halted_; });
        if (halted_) return;
      } else {
        // Lowering count_ moves the derived tail on by one, so the write below lands on the oldest
        // sample's slot.
        --count_;  // the oldest sample goes
        ++dropped_;
      }
    }
    // Maps -32768..32767 onto -1 up to just under 1.
    ring_[head_] = static_cast<float>(samples[i]) * (1.f / 32768.f);
    head_ = (head_ + 1) % kCapacity;
    ++count_;
  }
  cv_.notify_all();
}

void AudioInput::halt() {
  std::lock_guard<std::mutex> lock(m_);
  halted_ = true;
  cv_.notify_all();
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class SdlAudioInput : public AudioInput {
 public:
  explicit SdlAudioInput(bool lockstep) : AudioInput(lockstep) {}
  ~SdlAudioInput() override {
    // The callback may be waiting for room; it must return before the device can close.
    halt();
    if (dev_ != 0) SDL_CloseAudioDevice(dev_);
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open(const std::string& wanted, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = SDL_GetError();
      return false;
    }
    subsystem_ = true;
    const std::string want_name = lower(wanted);
    std::string device;
    // Any other text picks the first capture device whose lower-cased name contains it; the names
    // seen go into the error message.
    if (!want_name.empty() && want_name != "default") {
      const int n = SDL_GetNumAudioDevices(1);
      std::string seen;
      for (int i = 0; i < n && device.empty(); ++i) {
        const char* d = SDL_GetAudioDeviceName(i, 1);
        if (!d) continue;
        if (lower(d).find(want_name) != std::string::npos) device = d;
        seen += (seen.empty() ? "" : ", ") + std::string(d);
      }
      if (device.empty()) {
        error = "no capture device named " + wanted + (seen.empty() ? " (none found)" : " (there are: " + seen + ")");
        return false;
      }
    }
    SDL_AudioSpec want{}, have{};
    want.freq = kMusicRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = &SdlAudioInput::callback;
    want.userdata = this;
    // No changes allowed: SDL converts whatever the device gives into this.
    dev_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
    if (dev_ == 0) {
      error = SDL_GetError();
      return false;
    }
    name_ = device.empty() ? std::string("default (") + (SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "?") + ")"
                           : device;
    SDL_PauseAudioDevice(dev_, 0);
    return true;
  }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int len) {
    // len counts bytes; with one 16-bit channel it halves into samples.
    static_cast<SdlAudioInput*>(self)->push(reinterpret_cast<const int16_t*>(stream),
                                            static_cast<size_t>(len) / sizeof(int16_t));
  }

  SDL_AudioDeviceID dev_ = 0;
  bool subsystem_ = false;
};

}  // namespace

std::unique_ptr<AudioInput> open_sdl_audio_input(const std::string& wanted, bool lockstep, std::string& error) {
  auto in = std::make_unique<SdlAudioInput>(lockstep);
  if (!in->open(wanted, error)) return nullptr;
  return in;
}

}  // namespace vx::plat
