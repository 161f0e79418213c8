// Headless music: the mixer advances with the engine clock instead of a sound card, and what
// it plays can be captured as a 16-bit stereo WAV file (checked by tests, no device needed).
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/music.h"

namespace vx::plat {

namespace {

// A jump of the clock by more than this is a reposition, not time to fill with audio.
constexpr int32_t kMaxFillMs = 5000;
constexpr int kBlockFrames = 4096;
// The RIFF sizes are 32-bit; stop capturing before they would overflow.
constexpr uint32_t kMaxDataBytes = 0xFFFF0000u;

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class HeadlessMusic : public Music {
 public:
  explicit HeadlessMusic(const std::string& wav_path) {
    if (wav_path.empty()) return;
    wav_ = std::fopen(wav_path.c_str(), "wb");
    if (!wav_) {
      note_ = "cannot write " + wav_path;
      return;
    }
    write_header();
  }
  ~HeadlessMusic() override {
    if (wav_) std::fclose(wav_);
  }

  void advance(int32_t engine_ms) override {
    if (!started_) {
      started_ = true;
      last_ms_ = engine_ms;
      return;
    }
    int32_t d = engine_ms - last_ms_;
    last_ms_ = engine_ms;
    if (d <= 0) return;  // the clock went back: the slots hold their place
    // Frames for d ms, with the sub-frame remainder carried so that the total follows the clock.
    int64_t num = int64_t{d} * kMusicRate + carry_;
    int64_t frames = num / 1000;
    carry_ = num % 1000;
    if (d > kMaxFillMs || !wav_) {
      skip(frames);
      return;
    }
    while (frames > 0) {
      int n = static_cast<int>(frames < kBlockFrames ? frames : kBlockFrames);
      mix(mixbuf_, n);
      write_block(n);
      frames -= n;
    }
    update_sizes();
  }

 private:
  void write_header() {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                     1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    put_le32(h + 4, 36);
    put_le32(h + 24, kMusicRate);
    put_le32(h + 28, kMusicRate * 4);
    std::fwrite(h, 1, sizeof(h), wav_);
  }
  void write_block(int n) {
    if (data_bytes_ + static_cast<uint32_t>(n) * 4 > kMaxDataBytes) return;
    for (int i = 0; i < 2 * n; ++i) {
      auto v = static_cast<int16_t>(std::lrint(mixbuf_[i] * 32767.f));
      pcmbuf_[2 * i] = static_cast<uint8_t>(v & 0xFF);
      pcmbuf_[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    std::fwrite(pcmbuf_, 1, static_cast<size_t>(n) * 4, wav_);
    data_bytes_ += static_cast<uint32_t>(n) * 4;
  }
  // Keeps the header true after every step, so the file is complete whenever the run ends.
  void update_sizes() {
    uint8_t v[4];
    put_le32(v, 36 + data_bytes_);
    std::fseek(wav_, 4, SEEK_SET);
    std::fwrite(v, 1, 4, wav_);
    put_le32(v, data_bytes_);
    std::fseek(wav_, 40, SEEK_SET);
    std::fwrite(v, 1, 4, wav_);
    std::fseek(wav_, 0, SEEK_END);
    std::fflush(wav_);
  }

  std::FILE* wav_ = nullptr;
  bool started_ = false;
  int32_t last_ms_ = 0;
  int64_t carry_ = 0;
  uint32_t data_bytes_ = 0;
  float mixbuf_[2 * kBlockFrames];
  uint8_t pcmbuf_[4 * kBlockFrames];
};

}  // namespace

std::unique_ptr<Music> make_headless_music(const std::string& wav_path) {
  return std::make_unique<HeadlessMusic>(wav_path);
}

}  // namespace vx::plat
