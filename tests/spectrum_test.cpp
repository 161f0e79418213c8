#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "sound/spectrum.h"

using namespace vx;

namespace {

std::string spectrum_temp(const std::string& name) {
  std::string dir = ::testing::TempDir() + "vx_spectrum_" + std::to_string(::getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir + "/" + name;
}

// Mono 44.1 kHz WAV of `seconds`, sample i = f(i / rate).
void write_wave(const std::string& path, double seconds, const std::function<double(double)>& f) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* s = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(s, nullptr);
  std::vector<float> v(static_cast<size_t>(seconds * 44100));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(f(static_cast<double>(i) / 44100));
  sf_writef_float(s, v.data(), static_cast<sf_count_t>(v.size()));
  sf_close(s);
}

std::function<double(double)> sine(double hz, double amp = 0.5) {
  return [=](double t) { return amp * std::sin(2 * M_PI * hz * t); };
}

int peak_bin() { return static_cast<int>(std::max_element(audio_spectrum, audio_spectrum + kSpectrumSize) - audio_spectrum); }

bool all_zero() {
  return std::all_of(audio_spectrum, audio_spectrum + kSpectrumSize, [](float v) { return v == 0.f; });
}

struct SpectrumTest : ::testing::Test {
  void SetUp() override {
    plat::platform_set(plat::make_headless_platform());
    config_clear();
    log_reset();
    sound_reset();
    engine_clock = EngineClock();
  }
  void TearDown() override {
    sound_reset();
    plat::platform().music.reset();
    engine_clock = EngineClock();
  }
  static void step_to(int32_t until, int32_t step) {
    while (engine_clock.time < until) {
      engine_clock.time = std::min(engine_clock.time + step, until);
      sound_frame(engine_clock.time);
    }
  }
  static void start(int slot, const std::string& file, double at_seconds = 0.) {
    ASSERT_EQ(sound_load(slot, file.c_str()), 0);
    sound_seek(slot, at_seconds);
    sound_play(slot);
  }
};

TEST_F(SpectrumTest, ToneHasItsPeakInItsBin) {
  struct Case {
    double hz, amp;
    int bin;
  } cases[] = {{1000, 0.5, 46}, {5000, 0.25, 232}, {172.265625, 0.9, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    SetUp();
    const std::string file = spectrum_temp("tone.wav");
    write_wave(file, 1, sine(c.hz, c.amp));
    ASSERT_EQ(spectrum_bin(c.hz), c.bin);
    start(1, file);
    step_to(500, 20);
    EXPECT_EQ(peak_bin(), c.bin);
    // The level says how loud the tone is (a bin-centred tone keeps it exactly; others lose
    // at most the window's scalloping, 1.4 dB), and the energy stays near the peak.
    EXPECT_LE(audio_spectrum[c.bin], c.amp * 1.001);
    EXPECT_GE(audio_spectrum[c.bin], c.amp * 0.84);
    for (int i = 0; i < kSpectrumSize; ++i) {
      if (std::abs(i - c.bin) > 3) {
        EXPECT_LT(audio_spectrum[i], 0.01 * c.amp) << "bin " << i;
      }
    }
    TearDown();
  }
}

TEST_F(SpectrumTest, MusicFromMp3ReachesTheSpectrum) {
  const std::string file = spectrum_temp("tone.mp3");
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:duration=1 -c:a libmp3lame '" +
                    file + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
  start(0, file);
  step_to(500, 20);
  EXPECT_EQ(peak_bin(), spectrum_bin(1000));
  EXPECT_GT(audio_spectrum[spectrum_bin(1000)], 0.05f);
}

TEST_F(SpectrumTest, SilenceAndNoMusicGiveZeros) {
  const std::string tone = spectrum_temp("loud.wav"), quiet = spectrum_temp("quiet.wav");
  write_wave(tone, 1, sine(1000));
  write_wave(quiet, 1, [](double) { return 0.; });
  audio_spectrum[3] = 1.f;
  sound_frame(0);  // sound never started: the spectrum is left alone
  sound_init();
  step_to(100, 20);
  EXPECT_TRUE(all_zero());  // initialised, nothing loaded

  start(4, quiet);
  step_to(400, 20);
  EXPECT_TRUE(all_zero());  // a silent file plays

  ASSERT_EQ(sound_load(5, tone.c_str()), 0);
  step_to(600, 20);
  EXPECT_TRUE(all_zero());  // loaded but not playing

  sound_play(5);
  step_to(800, 20);
  EXPECT_FALSE(all_zero());
  sound_stop(5);
  step_to(820, 20);
  EXPECT_TRUE(all_zero());  // stopped

  sound_seek(5, 0.99);
  sound_play(5);
  step_to(840, 20);
  EXPECT_FALSE(all_zero());  // 1.01 s: the window still holds the last frames of the file
  step_to(1200, 20);
  EXPECT_TRUE(all_zero());  // played past its end

  sound_seek(5, 0.5);
  step_to(1220, 20);
  EXPECT_FALSE(all_zero());
  sound_shutdown();
  EXPECT_TRUE(all_zero());
  sound_frame(1240);
  EXPECT_TRUE(all_zero());  // released
}

// The spectrum depends on the engine time alone, not on how the frames fell.
TEST_F(SpectrumTest, SameEngineTimeGivesTheSameSpectrum) {
  const std::string file = spectrum_temp("sweep.wav");
  // A rising sweep with a little noise: every window differs from every other.
  write_wave(file, 4, [](double t) {
    return 0.4 * std::sin(2 * M_PI * (200 * t + 300 * t * t)) + 0.05 * std::sin(2 * M_PI * 7919 * t * t);
  });
  struct Run {
    int32_t step;
    std::vector<float> at_1500, at_3000;
  } runs[] = {{20, {}, {}}, {33, {}, {}}, {17, {}, {}}};
  for (Run& r : runs) {
    SetUp();
    engine_clock.time = 250;
    sound_frame(250);
    start(3, file, 0.75);
    step_to(1500, r.step);
    r.at_1500.assign(audio_spectrum, audio_spectrum + kSpectrumSize);
    step_to(3000, r.step);
    r.at_3000.assign(audio_spectrum, audio_spectrum + kSpectrumSize);
    TearDown();
  }
  for (const Run& r : runs) {
    EXPECT_EQ(0, std::memcmp(r.at_1500.data(), runs[0].at_1500.data(), sizeof(float) * kSpectrumSize)) << r.step;
    EXPECT_EQ(0, std::memcmp(r.at_3000.data(), runs[0].at_3000.data(), sizeof(float) * kSpectrumSize)) << r.step;
  }
  EXPECT_NE(runs[0].at_1500, runs[0].at_3000);
}

// The spectrum follows the music's position: after a seek it shows the sound at the new place.
TEST_F(SpectrumTest, FollowsThePositionOfTheMusic) {
  const std::string file = spectrum_temp("steps.wav");
  // 500 Hz for the first second, 3 kHz for the second.
  write_wave(file, 2, [](double t) { return t < 1 ? 0.5 * std::sin(2 * M_PI * 500 * t) : 0.5 * std::sin(2 * M_PI * 3000 * t); });
  start(6, file);
  step_to(600, 20);
  EXPECT_EQ(peak_bin(), spectrum_bin(500));
  step_to(1600, 20);
  EXPECT_EQ(peak_bin(), spectrum_bin(3000));
  sound_seek(6, 0.2);
  step_to(1620, 20);
  EXPECT_EQ(peak_bin(), spectrum_bin(500));
  // Two slots sound together.
  const std::string other = spectrum_temp("other.wav");
  write_wave(other, 2, sine(8000, 0.3));
  start(60, other);
  step_to(1700, 20);
  EXPECT_GT(audio_spectrum[spectrum_bin(500)], 0.3f);
  EXPECT_GT(audio_spectrum[spectrum_bin(8000)], 0.2f);
}

}  // namespace
