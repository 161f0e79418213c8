/*
 * Tests the sound layer: loading files into numbered slots, decoding them to one common rate in
 * stereo, and tying play positions to the engine clock. Also covered are the headless mixer's
 * summing and clipping, the SDL output's fallback driver, and whole engine runs that play, capture
 * and probe allocations. Tones are written with libsndfile and measured back by counting zero
 * crossings. The slot table, engine clock, log and platform music object are shared globals that
 * the fixture resets around every test.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_probe.h"
#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "shell/state.h"
#include "sound/sound.h"
#include "sound/spectrum.h"

using namespace vx;

namespace {

std::string temp_path(const std::string& name) {
  // One directory per process, so concurrent test processes do not overwrite each other's files.
  std::string dir = ::testing::TempDir() + "vx_sound_" + std::to_string(::getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir + "/" + name;
}

// Writes `seconds` of a sine whose frequency may change with time (continuous phase).
void write_tone(const std::string& path, int format, int rate, int channels, double seconds,
                const std::function<double(double)>& hz_at, double amplitude = 0.5) {
  // Every channel gets the same sample. For example, 70 s at 8000 Hz is 560000 frames.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const long n = std::lround(seconds * rate);
  std::vector<float> buf(static_cast<size_t>(n) * channels);
  double phase = 0;
  for (long i = 0; i < n; ++i) {
    float v = static_cast<float>(amplitude * std::sin(phase));
    for (int c = 0; c < channels; ++c) buf[static_cast<size_t>(i) * channels + c] = v;
    // Phase accumulates sample by sample, so a change of frequency never makes the wave jump.
    phase += 2 * M_PI * hz_at(static_cast<double>(i) / rate) / rate;
  }
  sf_writef_float(f, buf.data(), n);
  sf_close(f);
}

// The test tone whose frequency tells the second it was taken from: 200 Hz + 10 Hz per second.
double second_tone(double t) { return 200. + 10. * std::floor(t); }

// Frequency from upward zero crossings of the left channel of interleaved stereo frames [a, b).
template <typename T>
double pitch(const T* stereo, long a, long b, int rate) {
  // Counts rising zero crossings on the left channel of interleaved stereo. The frequency is the
  // number of whole cycles between the first and last crossing, scaled by the rate. Crossings at
  // 0, 100, …, 1000 at 44100 Hz give 10 cycles over 1000 frames, which is 441 Hz. Fewer than two
  // crossings give 0.
  int ups = 0;
  long first = -1, last = -1;
  for (long i = a + 1; i < b; ++i) {
    if (stereo[2 * (i - 1)] < 0 && stereo[2 * i] >= 0) {
      if (first < 0) first = i;
      last = i;
      ++ups;
    }
  }
  if (ups < 2) return 0;
  return static_cast<double>(ups - 1) * rate / static_cast<double>(last - first);
}

struct SoundTest : ::testing::Test {
  void SetUp() override {
    // Each test starts with a fresh headless platform, empty config and log, empty slots and a
    // zeroed clock.
    plat::platform_set(plat::make_headless_platform());
    config_clear();
    log_reset();
    sound_reset();
    engine_clock = EngineClock();
  }
  void TearDown() override {
    sound_reset();
    plat::platform().music.reset();
    config_clear();
    engine_clock = EngineClock();
  }
  // Runs frames of `step` ms from the current engine time up to `until`.
  static void run_until(int32_t until, int32_t step = 20) {
    // The last step is clipped to `until`. For example, from 3000 to 4000 at 20 ms this runs 50
    // frames.
    while (engine_clock.time < until) {
      engine_clock.time = std::min(engine_clock.time + step, until);
      sound_frame(engine_clock.time);
    }
  }
  static bool logged(const std::string& line) {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
};

TEST_F(SoundTest, SeekTo65SecondsPlaysSecond65InTheCapture) {
  const std::string tone = temp_path("seconds.wav"), capture = temp_path("capture65.wav");
  // Second t of the tone sounds at 200+10*floor(t) Hz, so second 65 is 850 Hz.
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 70, second_tone);
  config_add_line(("music_wav=" + capture).c_str());
  engine_clock.time = 3000;
  ASSERT_EQ(sound_load(kTimelineMusicSlot, tone.c_str()), 0);
  sound_frame(engine_clock.time);
  sound_seek(kTimelineMusicSlot, 65.0);
  sound_play(kTimelineMusicSlot);
  run_until(4000);
  // One second of play after seeking to 65 s puts the position at 66 s, counted in frames at the
  // common rate.
  EXPECT_EQ(sound_position(kTimelineMusicSlot, engine_clock.time), 66 * plat::kMusicRate);
  plat::platform().music.reset();  // closes the capture

  SF_INFO info{};
  SNDFILE* f = sf_open(capture.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, plat::kMusicRate);
  ASSERT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, plat::kMusicRate);  // one second of engine time
  std::vector<short> pcm(static_cast<size_t>(info.frames) * 2);
  sf_readf_short(f, pcm.data(), info.frames);
  sf_close(f);
  // Nothing from the start of the file sounds first: the opening 20 ms are already second 65.
  EXPECT_NEAR(pitch(pcm.data(), 0, 882, plat::kMusicRate), 850., 25.);
  // The short 882-frame opening window is measured with a looser tolerance than the long window
  // starting at 2205.
  EXPECT_NEAR(pitch(pcm.data(), 2205, 42000, plat::kMusicRate), 850., 1.);
}

TEST_F(SoundTest, PositionFollowsTheEngineClock) {
  const std::string tone = temp_path("pos.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1, [](double) { return 440.; });
  const int64_t R = plat::kMusicRate;
  ASSERT_EQ(sound_load(2, tone.c_str()), 0);
  sound_seek(2, 10.0);
  engine_clock.time = 1000;
  sound_play(2);
  // Seek 10 s at clock 1000, then play. At 3000 the position is 10+2 = 12 s.
  EXPECT_EQ(sound_position(2, 3000), 12 * R);
  sound_play(2);  // playing already: no restart
  EXPECT_EQ(sound_position(2, 3000), 12 * R);
  engine_clock.time = 3000;
  sound_stop(2);
  EXPECT_EQ(sound_position(2, 5000), 12 * R);
  EXPECT_EQ(plat::platform().music->position(2), 12 * R);
  engine_clock.time = 5000;
  sound_play(2);
  // Play again at 5000 from 12 s. At 5500 the position is 12.5 s.
  EXPECT_EQ(sound_position(2, 5500), 12 * R + R / 2);
  // The clock jumps back (a timeline restart): the slot holds its place and goes on from there.
  run_until(5500);
  engine_clock.time = 100;
  sound_frame(100);
  // After the clock jumps back to 100, time counts from there. At 1100 the position is 13.5 s.
  EXPECT_EQ(sound_position(2, 100), 12 * R + R / 2);
  EXPECT_EQ(sound_position(2, 1100), 13 * R + R / 2);
  // Odd seeks land in range.
  sound_seek(2, -3.0);
  EXPECT_EQ(sound_position(2, 100), 0);
  sound_seek(2, std::nan(""));
  EXPECT_EQ(sound_position(2, 100), 0);
  sound_seek(2, 1e300);
  // Huge seeks are clamped to 864000 s, which is ten days.
  EXPECT_EQ(sound_position(2, 100), 864000 * R);
  sound_release(2);
  EXPECT_EQ(sound_slots[2].loaded, 0u);
  EXPECT_EQ(plat::platform().music->track(2), nullptr);
}

TEST_F(SoundTest, UnloadedSlotsAndBadSlotNumbersDoNothing) {
  const std::string tone = temp_path("idle.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.5, [](double) { return 440.; });
  // Before sound_init every operation is ignored.
  sound_play(0);
  sound_seek(0, 5.);
  sound_stop(0);
  sound_release_all();
  EXPECT_EQ(sound_initialised, 0u);
  EXPECT_EQ(plat::platform().music, nullptr);

  sound_init();
  // Slot numbers -1, 68 and 1000 are rejected: load returns 1 and the position reads 0.
  for (int slot : {-1, 68, 1000}) {
    EXPECT_EQ(sound_load(slot, tone.c_str()), 1) << slot;
    sound_play(slot);
    sound_seek(slot, 1.);
    sound_stop(slot);
    sound_release(slot);
    EXPECT_EQ(sound_position(slot, 100), 0);
  }
  sound_stop(3);  // never loaded
  sound_play(3);
  sound_seek(3, 2.);
  EXPECT_FALSE(sound_slots[3].playing);
  EXPECT_EQ(sound_slots[3].position, 0);
  EXPECT_FALSE(plat::platform().music->playing(3));

  // Loading again replaces the slot and leaves it stopped at the start.
  ASSERT_EQ(sound_load(3, tone.c_str()), 0);
  sound_seek(3, 0.25);
  sound_play(3);
  ASSERT_EQ(sound_load(3, tone.c_str()), 0);
  EXPECT_FALSE(sound_slots[3].playing);
  EXPECT_EQ(sound_slots[3].position, 0);
  EXPECT_FALSE(plat::platform().music->playing(3));
  EXPECT_EQ(plat::platform().music->position(3), 0);
}

TEST_F(SoundTest, FailedLoadsLeaveTheSlotEmpty) {
  const std::string text = temp_path("notes.txt"), empty = temp_path("empty.mp3"), noise = temp_path("noise.wav");
  {
    std::FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("this is not music\n", f);
    std::fclose(f);
    f = std::fopen(empty.c_str(), "wb");
    std::fclose(f);
    f = std::fopen(noise.c_str(), "wb");
    std::fputs("RIFF\xff\xff\xff\x7fWAVEfmt ", f);  // a header that promises far more than it holds
    std::fclose(f);
  }
  const std::string tone = temp_path("ok.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.2, [](double) { return 440.; });
  for (const std::string& bad : {temp_path("missing.mp3"), temp_path("missing.ogg"), text, empty, noise, std::string()}) {
    // A good load comes first each time, so the check shows that a failed load also clears what
    // the slot held.
    ASSERT_EQ(sound_load(5, tone.c_str()), 0);
    EXPECT_EQ(sound_load(5, bad.c_str()), 1) << bad;
    EXPECT_EQ(sound_slots[5].loaded, 0u) << bad;
    EXPECT_EQ(plat::platform().music->track(5), nullptr) << bad;
  }
  EXPECT_EQ(sound_load(5, nullptr), 1);
}

// Every format arrives as the common rate in stereo with its length and pitch intact.
TEST_F(SoundTest, DecodesEachFormatToTheCommonRate) {
  // Sndfile cases are silent for the first half second, so the tone's onset can be timed after
  // resampling. MP3 cases skip the onset check, and the whole test is skipped if ffmpeg cannot
  // run.
  struct Case {
    const char* name;
    int format;  // 0: MP3 made by ffmpeg
    int rate, channels;
    double hz;
  } cases[] = {
      {"mono8k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 440},
      {"stereo48k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 1000},
      {"stereo.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 660},
      {"quad22k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 4, 300},
      {"tone.mp3", 0, 44100, 2, 1000},
      {"tone32k.mp3", 0, 32000, 1, 500},
  };
  const double seconds = 2.0;
  sound_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = temp_path(c.name);
    if (c.format) {
      write_tone(path, c.format, c.rate, c.channels, seconds, [&](double t) { return t < 0.5 ? 0. : c.hz; });
    } else {
      char cmd[512];
      std::snprintf(cmd, sizeof(cmd),
                    "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=%g:sample_rate=%d:duration=%g "
                    "-ac %d -c:a libmp3lame -b:a 128k '%s'",
                    c.hz, c.rate, seconds, c.channels, path.c_str());
      if (std::system(cmd) != 0) GTEST_SKIP() << "ffmpeg cannot make an MP3 here";
    }
    ASSERT_EQ(sound_load(9, path.c_str()), 0);
    const plat::MusicTrack* t = plat::platform().music->track(9);
    ASSERT_NE(t, nullptr);
    // MP3 adds encoder padding of a few frames of 1152 samples.
    EXPECT_NEAR(static_cast<double>(t->frames()) / plat::kMusicRate, seconds, c.format ? 0.01 : 0.1);
    const long mid = static_cast<long>(t->frames() / 2);
    EXPECT_NEAR(pitch(t->pcm.data(), mid - 22050, mid + 22050, plat::kMusicRate), c.hz, 1.);
    // Both channels carry the tone (mono is doubled).
    EXPECT_NEAR(t->pcm[2 * mid], t->pcm[2 * mid + 1], 2);
    if (c.format) {
      // Resampling keeps the time line: the tone starts at 0.5 s, not later.
      long onset = 0;
      while (onset < t->frames() && std::abs(t->pcm[2 * onset]) < 3000) ++onset;
      EXPECT_NEAR(static_cast<double>(onset) / plat::kMusicRate, 0.5, 0.003);
    }
  }
}

TEST_F(SoundTest, MixerSumsPlayingSlotsAndClips) {
  plat::platform().music = plat::make_headless_music("");
  plat::Music& m = *plat::platform().music;
  const std::string a = temp_path("mixa.wav"), b = temp_path("mixb.wav");
  write_tone(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0.1, [](double) { return 0.; }, 0.);
  // A constant level: a sine of 0 Hz is silence, so write DC by hand.
  {
    // 4410 frames are 0.1 s of mono at 44100 Hz; file a is rewritten here with its DC level.
    SF_INFO info{44100 / 10, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    for (const auto& [path, level] : {std::pair{a, 0.6f}, std::pair{b, 0.7f}}) {
      SF_INFO i = info;
      SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &i);
      ASSERT_NE(f, nullptr);
      std::vector<float> v(4410, level);
      sf_writef_float(f, v.data(), 4410);
      sf_close(f);
    }
  }
  std::string err, note;
  ASSERT_TRUE(m.load(0, a.c_str(), err, note));
  ASSERT_TRUE(m.load(67, b.c_str(), err, note));
  float out[2 * 8];
  // Mixing 8 frames fills 16 floats of interleaved stereo.
  m.mix(out, 8);
  EXPECT_EQ(out[0], 0.f);  // nothing plays yet
  m.play(0);
  m.mix(out, 8);
  EXPECT_NEAR(out[0], 0.6f, 1e-3);
  EXPECT_EQ(m.position(0), 8);
  m.play(67);
  m.mix(out, 8);
  // 0.6 + 0.7 = 1.3 is clipped to 1.0 on the first and last sample of the block.
  EXPECT_EQ(out[0], 1.f);  // 1.3 clipped
  EXPECT_EQ(out[15], 1.f);
  // With 4410 frames, a seek to 4405 leaves 5. Frame 4 (out[8]) still holds 0.7 and frame 5
  // (out[10]) is silent, yet the position still advances by all 8, to 4413.
  m.seek(67, 4405);  // runs off the end mid-block: the rest is silence
  m.stop(0);
  m.mix(out, 8);
  EXPECT_NEAR(out[8], 0.7f, 1e-3);
  EXPECT_EQ(out[10], 0.f);
  EXPECT_EQ(m.position(67), 4413);
}

// With no usable device the SDL output falls back to the dummy driver and still keeps time.
TEST_F(SoundTest, SdlOutputFallsBackToTheDummyDriver) {
  auto m = plat::make_sdl_music("no_such_audio_driver");
  EXPECT_NE(m->note().find("dummy driver"), std::string::npos) << m->note();
  const std::string tone = temp_path("sdl.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 2, [](double) { return 440.; });
  std::string err, note;
  ASSERT_TRUE(m->load(1, tone.c_str(), err, note)) << err;
  m->play(1);
  // Polls for up to 5 s (500 × 10 ms) until the dummy driver has consumed some audio.
  for (int i = 0; i < 500 && m->position(1) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(m->position(1), 0);
  m->stop(1);
}

struct SoundEngineTest : SoundTest {
  void SetUp() override {
    SoundTest::SetUp();
    // Engine runs are headless and last 5 frames unless a test asks for more.
    launch = LaunchOptions();
    launch.headless = true;
    launch.frames = 5;
    engine_state = kEngineRunning;
  }
  void TearDown() override {
    launch = LaunchOptions();
    engine_state = kEngineRunning;
    SoundTest::TearDown();
  }
};

TEST_F(SoundEngineTest, MissingMusicFileIsReportedAndTheShowRuns) {
  struct Case {
    bool nosound;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nosound ? "nosound" : "sound");
    // SetUp and TearDown are called by hand around each case, so each case starts from a clean
    // config and slot table.
    SetUp();
    config_add_line("music=no_such_music_file.mp3");
    if (c.nosound) config_add_line("nosound");
    run_engine();
    EXPECT_EQ(frames_done.load(), 5);
    // With nosound neither the init line nor the load error is logged, while the slot stays
    // unloaded in both cases.
    EXPECT_EQ(logged("> sound < error replay sound file: no_such_music_file.mp3"), !c.nosound);
    EXPECT_EQ(logged("> sound < init"), !c.nosound);
    EXPECT_EQ(sound_slots[kMusicSlot].loaded, 0u);
    TearDown();
  }
}

TEST_F(SoundEngineTest, MusicPlaysFromItsStartWithTheFrameLoop) {
  const std::string tone = temp_path("show.wav"), capture = temp_path("show_capture.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 3, second_tone);
  config_add_line(("music=" + tone).c_str());
  config_add_line(("music_wav=" + capture).c_str());
  config_add_line("fps_max=50");
  launch.frames = 40;
  run_engine();
  plat::platform().music.reset();
  SF_INFO info{};
  SNDFILE* f = sf_open(capture.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  ASSERT_GT(info.frames, plat::kMusicRate / 2);
  std::vector<short> pcm(static_cast<size_t>(info.frames) * 2);
  sf_readf_short(f, pcm.data(), info.frames);
  sf_close(f);
  // The first 8000 frames of the capture must carry the 200 Hz of second 0, so the music starts
  // from its beginning.
  EXPECT_NEAR(pitch(pcm.data(), 0, 8000, plat::kMusicRate), 200., 2.);  // second 0 of the file
  EXPECT_FALSE(sound_slots[kMusicSlot].loaded);  // released at shutdown
}

// Starts at -1, so a run that never reaches frame 60 fails the check for zero.
std::atomic<long> g_sound_allocs{-1};
void sound_probe(long frame) {
  // Counts allocations only from frame 10 to frame 60, leaving start-up outside the window.
  if (frame == 10) {
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  } else if (frame == 60) {
    alloc_probe::armed = false;
    g_sound_allocs = alloc_probe::count.load();
  }
}

// Playing music, capturing it and computing the spectrum every frame takes no heap memory.
TEST_F(SoundEngineTest, FrameLoopWithMusicAllocatesNothing) {
#if defined(VX_SANITIZED)
  GTEST_SKIP() << "the allocation probe needs the plain allocator";
#endif
  // A small render size and 70 frames are enough to reach the probe's closing frame 60.
  const std::string tone = temp_path("probe.wav"), capture = temp_path("probe_capture.wav");
  write_tone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 3, [](double) { return 440.; });
  config_add_line(("music=" + tone).c_str());
  config_add_line(("music_wav=" + capture).c_str());
  config_add_line("fps25");
  render_width = 320;
  render_height = 240;
  launch.frames = 70;
  engine_frame_probe = sound_probe;
  run_engine();
  engine_frame_probe = nullptr;
  EXPECT_EQ(g_sound_allocs.load(), 0);
}

}  // namespace
