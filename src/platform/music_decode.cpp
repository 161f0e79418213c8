// Decoding music files to the one PCM format the mixer sums.
#include <SDL2/SDL.h>
#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/music.h"

namespace vx::plat {

namespace {

// The number of frames read per decoder call, and the size of the converter's output buffer.
constexpr int kChunkFrames = 4096;
constexpr int kMaxChannels = 64;

// Collects stereo float frames at the source rate and stores them as kMusicRate int16.
class PcmSink {
 public:
  // start_ records the frames already in the track. A second sink on the same track, as after an
  // MP3 format change, trims only its own part in finish.
  PcmSink(int rate, MusicTrack& out) : out_(out), rate_(rate), start_(out.frames()) {
    if (rate != kMusicRate) stream_ = SDL_NewAudioStream(AUDIO_F32SYS, 2, rate, AUDIO_F32SYS, 2, kMusicRate);
  }
  ~PcmSink() {
    if (stream_) SDL_FreeAudioStream(stream_);
  }
  PcmSink(const PcmSink&) = delete;
  PcmSink& operator=(const PcmSink&) = delete;

  // False when the converter could not be made.
  bool ok(int rate) const { return rate == kMusicRate || stream_ != nullptr; }
  // Once full, put drops input, and both decoders stop reading.
  bool full() const { return out_.frames() >= kMusicMaxFrames; }

  void put(const float* stereo, int frames) {
    if (frames <= 0 || full()) return;
    // The count is taken before conversion, because finish uses it to compute the output length.
    in_frames_ += frames;
    if (!stream_) {
      store(stereo, frames);
      return;
    }
    SDL_AudioStreamPut(stream_, stereo, frames * 2 * static_cast<int>(sizeof(float)));
    drain();
  }
  void finish() {
    if (!stream_) return;
    // The converter holds back the last few hundred frames even when flushed; silence pushes
    // them out, and the result is cut back to the length the input had.
    std::memset(buf_, 0, sizeof(buf_));
    SDL_AudioStreamPut(stream_, buf_, sizeof(buf_));
    SDL_AudioStreamFlush(stream_);
    drain();
    // The input length is scaled to kMusicRate and rounded to the nearest frame. For example,
    // 22050 frames at 22050 Hz give (22050*44100+11025)/22050 = 44100 frames.
    const int64_t want = start_ + (in_frames_ * kMusicRate + rate_ / 2) / rate_;
    if (out_.frames() > want) out_.pcm.resize(static_cast<size_t>(want) * 2);
    SDL_FreeAudioStream(stream_);
    stream_ = nullptr;
  }

 private:
  void drain() {
    for (;;) {
      int got = SDL_AudioStreamGet(stream_, buf_, sizeof(buf_));
      if (got <= 0) return;
      // The stream returns bytes; eight bytes make one stereo float frame.
      store(buf_, got / static_cast<int>(2 * sizeof(float)));
    }
  }
  void store(const float* stereo, int frames) {
    // When room is 0 nothing is stored, so frames drained after the limit are lost.
    int64_t room = kMusicMaxFrames - out_.frames();
    int n = static_cast<int>(std::min<int64_t>(frames, room));
    for (int i = 0; i < 2 * n; ++i) {
      // Scaling by 32767 keeps full scale symmetric: 1.0 becomes 32767 and -1.0 becomes -32767.
      float v = std::clamp(stereo[i], -1.f, 1.f) * 32767.f;
      out_.pcm.push_back(static_cast<int16_t>(std::lrint(v)));
    }
  }
  MusicTrack& out_;
  int64_t rate_, start_, in_frames_ = 0;
  SDL_AudioStream* stream_ = nullptr;
  float buf_[2 * kChunkFrames];
};

// Any channel layout to left/right: mono is doubled, more than two keep the front pair.
void to_stereo(const float* in, int channels, int frames, float* out) {
  for (int i = 0; i < frames; ++i) {
    const float* f = in + static_cast<size_t>(i) * channels;
    out[2 * i] = f[0];
    out[2 * i + 1] = channels > 1 ? f[1] : f[0];
  }
}

bool name_says_mp3(const char* path) {
  size_t n = std::strlen(path);
  if (n < 4) return false;
  const char* e = path + n - 4;
  // OR-ing with 0x20 lowercases the letters, so ".MP3" and ".Mp3" also match.
  return e[0] == '.' && (e[1] | 0x20) == 'm' && (e[2] | 0x20) == 'p' && e[3] == '3';
}

std::shared_ptr<MusicTrack> decode_sndfile(const char* path, std::string& error) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    // Called with no file handle, sf_strerror reports why the last open failed.
    error = sf_strerror(nullptr);
    return nullptr;
  }
  if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 || info.samplerate > 1000000) {
    sf_close(f);
    error = "unsupported channel count or sample rate";
    return nullptr;
  }
  auto t = std::make_shared<MusicTrack>();
  if (info.frames > 0) {
    // This reserves the expected output plus one chunk of slack. For example, 480000 frames at
    // 48000 Hz expect 441000 frames, so 882000 + 8192 samples are reserved.
    double frames = static_cast<double>(info.frames) * kMusicRate / info.samplerate;
    t->pcm.reserve(static_cast<size_t>(std::min<double>(frames, static_cast<double>(kMusicMaxFrames))) * 2 + 2 * kChunkFrames);
  }
  {
    // The sink is scoped so its converter is freed before the track is returned.
    PcmSink sink(info.samplerate, *t);
    if (!sink.ok(info.samplerate)) {
      sf_close(f);
      error = SDL_GetError();
      return nullptr;
    }
    std::vector<float> in(static_cast<size_t>(kChunkFrames) * info.channels), st(2 * kChunkFrames);
    for (;;) {
      sf_count_t got = sf_readf_float(f, in.data(), kChunkFrames);
      // A negative count ends the read the same way as the end of the file.
      if (got <= 0 || sink.full()) break;
      to_stereo(in.data(), info.channels, static_cast<int>(got), st.data());
      sink.put(st.data(), static_cast<int>(got));
    }
    sink.finish();
  }
  sf_close(f);
  return t;
}

std::shared_ptr<MusicTrack> decode_mp3(const char* path, std::string& error) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) {
    error = mpg123_plain_strerror(err);
    return nullptr;
  }
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.);
  // Allowing only float32 at every rate, mono or stereo, makes mpg123 always deliver float samples
  // that to_stereo can take.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

  auto fail = [&](const char* why) -> std::shared_ptr<MusicTrack> {
    error = why ? why : mpg123_strerror(mh);
    mpg123_close(mh);
    mpg123_delete(mh);
    return nullptr;
  };
  if (mpg123_open(mh, path) != MPG123_OK) return fail(nullptr);
  long rate = 0;
  int channels = 0, enc = 0;
  if (mpg123_getformat(mh, &rate, &channels, &enc) != MPG123_OK) return fail(nullptr);
  if (enc != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate < 1) return fail("unsupported format");

  auto t = std::make_shared<MusicTrack>();
  // mpg123_length returns a negative error when it cannot estimate, and then nothing is reserved.
  off_t estimate = mpg123_length(mh);
  if (estimate > 0) {
    double frames = static_cast<double>(estimate) * kMusicRate / static_cast<double>(rate);
    t->pcm.reserve(static_cast<size_t>(std::min<double>(frames, static_cast<double>(kMusicMaxFrames))) * 2 + 2 * kChunkFrames);
  }
  std::vector<float> in(2 * kChunkFrames), st(2 * kChunkFrames);
  auto sink = std::make_unique<PcmSink>(static_cast<int>(rate), *t);
  if (!sink->ok(static_cast<int>(rate))) return fail(SDL_GetError());
  for (;;) {
    size_t done = 0;
    // The request is a whole chunk of frames for the current channel count. Because channels is at
    // most 2, it fits in the buffer of 2*kChunkFrames floats.
    int r = mpg123_read(mh, reinterpret_cast<unsigned char*>(in.data()), sizeof(float) * kChunkFrames * channels, &done);
    int frames = static_cast<int>(done / (sizeof(float) * channels));
    if (frames > 0) {
      to_stereo(in.data(), channels, frames, st.data());
      sink->put(st.data(), frames);
    }
    if (sink->full()) break;
    if (r == MPG123_NEW_FORMAT) {
      // A stream may change its layout mid-way; what came before is kept.
      sink->finish();
      if (mpg123_getformat(mh, &rate, &channels, &enc) != MPG123_OK || channels < 1 || channels > 2 || rate < 1) break;
      // The new sink starts from the frames stored so far, so its finish trims only what it
      // converted itself.
      sink = std::make_unique<PcmSink>(static_cast<int>(rate), *t);
      if (!sink->ok(static_cast<int>(rate))) break;
      continue;
    }
    if (r != MPG123_OK) break;  // MPG123_DONE, or damage: keep what decoded so far
  }
  sink->finish();
  sink.reset();
  mpg123_close(mh);
  mpg123_delete(mh);
  // A file that opened but gave no frames is a failure.
  if (t->pcm.empty()) {
    error = "no audio frames";
    return nullptr;
  }
  return t;
}

}  // namespace

std::shared_ptr<const MusicTrack> decode_music_file(const char* path, std::string& error, std::string& note) {
  error.clear();
  note.clear();
  if (!path || !*path) {
    error = "no file name";
    return nullptr;
  }
  std::shared_ptr<MusicTrack> t;
  if (name_says_mp3(path)) {
    t = decode_mp3(path, error);
  } else {
    // If both decoders fail, the reported error is libsndfile's, because the MP3 attempt writes to
    // its own string.
    t = decode_sndfile(path, error);
    if (!t) {
      // An MP3 under another name: libsndfile may not take it.
      std::string mp3_error;
      t = decode_mp3(path, mp3_error);
    }
  }
  if (!t) return nullptr;
  // A track that reaches the limit exactly is reported as cut as well.
  if (t->frames() >= kMusicMaxFrames) note = "cut at 60 minutes";
  // Growth by doubling can leave much unused room on a long file.
  if (t->pcm.capacity() > t->pcm.size() + t->pcm.size() / 4) t->pcm.shrink_to_fit();
  return t;
}

}  // namespace vx::plat
