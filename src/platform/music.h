// Music: decoded files in numbered slots, summed by one mixer into the output.
// Backends: SDL audio (a device callback pulls the mix in real time) and headless
// (the mix advances with the engine's virtual clock and can be written to a WAV file).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx::plat {

// Every file is decoded once, at load, to 16-bit stereo at this rate.
constexpr int kMusicRate = 44100;
constexpr int kMusicSlots = 68;
// Longer files are cut here: an hour of stereo PCM is already 635 MB.
constexpr int64_t kMusicMaxFrames = int64_t{kMusicRate} * 3600;

struct MusicTrack {
  std::vector<int16_t> pcm;  // interleaved left, right
  int64_t frames() const { return static_cast<int64_t>(pcm.size() / 2); }
};

// Decodes MP3 (libmpg123) and WAV, OGG, FLAC and the other libsndfile formats, converted to
// kMusicRate stereo. On failure returns null with `error` set; `note` tells of a cut file.
std::shared_ptr<const MusicTrack> decode_music_file(const char* path, std::string& error, std::string& note);

class Music {
 public:
  virtual ~Music() = default;
  // Replaces what `slot` held by the decoded file; the slot starts stopped at frame 0.
  bool load(int slot, const char* path, std::string& error, std::string& note);
  void play(int slot);
  void stop(int slot);
  // Position in frames of kMusicRate; beyond the end the slot plays silence.
  void seek(int slot, int64_t frame);
  void release(int slot);
  // The slot's decoded audio, or null. Valid until the slot is loaded again or released;
  // only the thread that issues the slot operations may read it.
  const MusicTrack* track(int slot) const;
  int64_t position(int slot) const;
  bool playing(int slot) const;
  // Headless output follows the engine clock: mixes what was played up to `engine_ms`.
  // The SDL device pulls by itself, so this does nothing there.
  virtual void advance(int32_t engine_ms) { (void)engine_ms; }
  // One line about how output is produced (fallbacks), empty when nothing to tell.
  const std::string& note() const { return note_; }

  // Sums the playing slots into `out` (interleaved stereo float, clipped to -1..1) and moves
  // them on by `frames`. Called from the output side; allocates nothing.
  void mix(float* out, int frames);
  // Moves the playing slots on without producing output.
  void skip(int64_t frames);

 protected:
  std::string note_;

 private:
  struct Slot {
    std::shared_ptr<const MusicTrack> track;
    int64_t pos = 0;
    bool playing = false;
  };
  static bool valid(int slot) { return slot >= 0 && slot < kMusicSlots; }
  mutable std::mutex m_;
  Slot slots_[kMusicSlots];
};

// The SDL audio device (`driver` null: SDL's choice). When no device opens, falls back to
// SDL's dummy driver and says so in note().
// `device` names the output device (as audio_output_devices() lists it); null, empty or
// "default": the system's default device.
std::unique_ptr<Music> make_sdl_music(const char* driver = nullptr, const char* device = nullptr);
// The names of the sound output devices SDL reports (empty without an audio system).
std::vector<std::string> audio_output_devices();
// Whether the sound library's own error lines may reach the terminal (off by default: a
// machine without a sound card would print a screenful while the show plays on).
void set_audio_chatter(bool shown);
// Headless: `wav_path` empty means no capture file.
std::unique_ptr<Music> make_headless_music(const std::string& wav_path);

}  // namespace vx::plat
