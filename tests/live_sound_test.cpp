// The sound of the room: the onset detector, the capture ring, and whole runs that hear a
// generated WAV through SDL's disk audio driver as their capture device.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "control/triggers.h"
#include "control_test_util.h"
#include "mixer/generators.h"
#include "platform/audio_input.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "sound/beat.h"
#include "sound/live_input.h"
#include "sound/sound.h"
#include "sound/spectrum.h"

using namespace vx;
using namespace vxtest;

namespace {

constexpr int kRate = 44100;

// A click: 8 ms of a decaying 2 kHz tone at amplitude 0.8.
double click(double t) { return t >= 0 && t < 0.008 ? 0.8 * std::exp(-t * 400) * std::sin(2 * M_PI * 2000 * t) : 0.; }

// A click track at `bpm`, the first click at `first` seconds.
std::function<double(double)> clicks(double bpm, double first) {
  const double period = 60. / bpm;
  return [=](double t) {
    if (t < first) return 0.;
    return click(std::fmod(t - first, period));
  };
}

std::vector<float> samples(double seconds, const std::function<double(double)>& f) {
  std::vector<float> v(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(f(static_cast<double>(i) / kRate));
  return v;
}

void write_wave(const std::string& path, const std::vector<float>& v) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* s = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(s, nullptr);
  sf_writef_float(s, v.data(), static_cast<sf_count_t>(v.size()));
  sf_close(s);
}

// Beats of a whole signal fed in 20 ms pieces, in samples.
std::vector<int64_t> beats_of(BeatDetector& d, const std::vector<float>& v, float* tempo = nullptr) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < v.size(); i += 882) {
    const int n = static_cast<int>(std::min<size_t>(882, v.size() - i));
    const int k = d.feed(v.data() + i, n);
    for (int j = 0; j < k; ++j) out.push_back(d.beat(j));
  }
  if (tempo) *tempo = d.tempo();
  return out;
}

TEST(BeatDetector, ClickTracksGiveTheirBeatsAndTempo) {
  for (double bpm : {120., 90., 150.}) {
    SCOPED_TRACE(bpm);
    BeatDetector d;
    float tempo = 0.f;
    const auto beats = beats_of(d, samples(8, clicks(bpm, 0.25)), &tempo);
    const double period = kRate * 60. / bpm;
    ASSERT_EQ(static_cast<int>(beats.size()), static_cast<int>((8 - 0.25) / (60. / bpm)) + 1);
    // Each beat lies within one 10 ms step of its click (after the detector's constant delay).
    const double delay = static_cast<double>(beats[0]) - 0.25 * kRate;
    EXPECT_GE(delay, -kBeatHop);
    EXPECT_LE(delay, 2 * kBeatHop);
    for (size_t i = 1; i < beats.size(); ++i) EXPECT_NEAR(static_cast<double>(beats[i] - beats[i - 1]), period, kBeatHop);
    EXPECT_NEAR(tempo, bpm, 1.5);
  }
}

TEST(BeatDetector, SteadySoundGivesNoBeats) {
  struct Case {
    const char* what;
    std::function<double(double)> f;
    int most;
  } cases[] = {
      {"silence", [](double) { return 0.; }, 0},
      // The tone's start is one onset; it holds after that.
      {"tone", [](double t) { return 0.5 * std::sin(2 * M_PI * 440 * t); }, 1},
      {"quiet noise", [](double t) { return 0.01 * std::sin(t * 1e7) * std::sin(t * 3.1e6); }, 1},
  };
  for (const Case& c : cases) {
    BeatDetector d;
    EXPECT_LE(static_cast<int>(beats_of(d, samples(5, c.f)).size()), c.most) << c.what;
    EXPECT_EQ(d.tempo(), 0.f) << c.what;
  }
  // Bad samples are silence, not a crash or a beat.
  BeatDetector d;
  std::vector<float> bad(44100, std::nanf(""));
  bad[100] = INFINITY;
  EXPECT_EQ(beats_of(d, bad).size(), 0u);
}

TEST(AudioInputConcurrency, LockstepLosesNothingAndLiveKeepsTheNewest) {
  // Lockstep: a device that delivers faster than the engine reads waits; every sample arrives in order.
  plat::AudioInput lock(true);
  const size_t total = plat::AudioInput::kCapacity * 3 + 1234;
  std::thread device([&] {
    std::vector<int16_t> chunk(1000);
    for (size_t done = 0; done < total;) {
      const size_t n = std::min(chunk.size(), total - done);
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<int16_t>((done + i) % 30000);
      lock.push(chunk.data(), n);
      done += n;
    }
  });
  std::vector<float> got(total);
  size_t have = 0;
  bool in_order = true;
  while (have < total) {
    const size_t want = std::min<size_t>(882, total - have);
    lock.wait_for(want, 2000);
    const size_t n = lock.read(got.data() + have, want);
    for (size_t i = have; i < have + n; ++i) in_order &= got[i] == static_cast<float>(i % 30000) / 32768.f;
    have += n;
  }
  device.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(lock.dropped(), 0u);

  // Live: nothing waits; past the capacity the oldest samples go.
  plat::AudioInput live(false);
  std::vector<int16_t> ramp(plat::AudioInput::kCapacity + 10);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 20000);
  live.push(ramp.data(), ramp.size());
  EXPECT_EQ(live.dropped(), 10u);
  float first = -1.f;
  ASSERT_EQ(live.read(&first, 1), 1u);
  EXPECT_EQ(first, 10.f / 32768.f);

  // A device waiting for room lets go when the input halts.
  std::thread blocked([&] { lock.push(ramp.data(), ramp.size()); });
  lock.halt();
  blocked.join();
}

// ------------------------------------------------------------------ whole runs

const std::string& trace_text_of(const std::string& path) {
  static std::string text;
  const auto bytes = read_bytes(path);
  text.assign(bytes.begin(), bytes.end());
  return text;
}

// Engine times (ms) of the trace lines that end in `action`.
std::vector<int32_t> trace_times(const std::string& text, const std::string& action) {
  std::vector<int32_t> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 13 || line.substr(13) != action) continue;
    const int h = std::atoi(line.substr(0, 2).c_str()), m = std::atoi(line.substr(3, 2).c_str()),
              s = std::atoi(line.substr(6, 2).c_str()), ms = std::atoi(line.substr(9, 3).c_str());
    out.push_back(((h * 60 + m) * 60 + s) * 1000 + ms);
  }
  return out;
}

float g_band_seen = 0.f;
int g_peak_seen = -1;
void look_at_spectrum(long frame) {
  if (frame != 100) return;
  g_peak_seen = static_cast<int>(std::max_element(audio_spectrum, audio_spectrum + kSpectrumSize) - audio_spectrum);
  g_band_seen = audio_spectrum[spectrum_bin(440)];
}

struct LiveSoundRun : ::testing::Test {
  ScratchDir data;
  void SetUp() override {
    plat::platform_set(plat::make_headless_platform(1));
    config_clear();
    log_reset();
    sound_reset();
    launch = LaunchOptions();
    launch.headless = true;
    engine_state = kEngineRunning;
    setup_mode = false;
    set_data_root(data.str());
    set_source_table(fake_table(), 2);
    render_width = 64;
    render_height = 48;
    // The room is a file: SDL's disk driver reads it as fast as the engine takes it.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    setenv("SDL_DISKAUDIOFILEIN", (data / "room.wav").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIODELAY");
    unsetenv("SDL_DISKAUDIOFILEIN");
    unsetenv("SDL_DISKAUDIOFILE");
    sound_reset();
    plat::platform().music.reset();
    set_source_table(nullptr, 0);
    set_data_root("dat");
    config_clear();
    log_reset();
    launch = LaunchOptions();
    engine_frame_probe = nullptr;
    engine_state = kEngineRunning;
  }
  int logged(const std::string& text) {
    int n = 0;
    for (const auto& l : log_lines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(LiveSoundRun, ClickTrackInTheRoomFiresBeatTriggers) {
  // The first click at 0.5 s: the WAV header the driver reads as sound comes well before it.
  write_wave(data / "room.wav", samples(6, clicks(120, 0.5)));
  write_text(data / "show.ctl",
             "00:00:00.000,trigger,beat,1,log,beat\r\n"
             "00:00:00.000,trigger,beat,4,log,bar\r\n"
             "00:00:00.000,mixer,cross_fade_gen_beat,on\r\n");
  launch.trace_file = data / "trace.ctl";
  launch.frames = 250;  // 5 s at 50 frames a second
  for (const char* l : {"render_cores=0", "replay=show.ctl", "audio_input=default"}) config_add_line(l);
  run_engine();
  EXPECT_EQ(frames_done.load(), 250);
  EXPECT_EQ(logged(". sound: audio input default (disk)"), 1);
  const std::string& trace = trace_text_of(data / "trace.ctl");
  std::vector<int32_t> beats = trace_times(trace, "log,beat");
  while (!beats.empty() && beats.front() < 450) beats.erase(beats.begin());
  // Clicks at 0.5, 1.0, ... 4.5 s heard by the 5 s run: nine beats, 500 ms apart within a frame.
  ASSERT_GE(beats.size(), 8u) << trace;
  ASSERT_LE(beats.size(), 9u) << trace;
  EXPECT_LE(beats.front(), 500 + 40);
  for (size_t i = 1; i < beats.size(); ++i) EXPECT_NEAR(beats[i] - beats[i - 1], 500, 20) << trace;
  // Every fourth beat fires the bar trigger.
  const std::vector<int32_t> bars = trace_times(trace, "log,bar");
  ASSERT_GE(bars.size(), 2u) << trace;
  EXPECT_NEAR(bars[1] - bars[0], 2000, 20);
  EXPECT_EQ(logged("beats, tempo 120."), 1);
}

TEST_F(LiveSoundRun, ToneInTheRoomRaisesItsBand) {
  write_wave(data / "room.wav", samples(4, [](double t) { return 0.5 * std::sin(2 * M_PI * 440 * t); }));
  launch.frames = 120;
  engine_frame_probe = look_at_spectrum;
  g_peak_seen = -1;
  config_add_line("render_cores=0");
  config_add_line("audio_input=default");
  run_engine();
  EXPECT_EQ(g_peak_seen, spectrum_bin(440));
  EXPECT_GT(g_band_seen, 0.25f);
}

TEST_F(LiveSoundRun, WithoutTheDeviceTheMusicFeedsTheSpectrumAndItIsSaidOnce) {
  write_wave(data / "room.wav", samples(4, [](double t) { return 0.5 * std::sin(2 * M_PI * 440 * t); }));
  write_wave(data / "music.wav", samples(4, [](double t) { return 0.5 * std::sin(2 * M_PI * 1000 * t); }));
  launch.frames = 120;
  engine_frame_probe = look_at_spectrum;
  g_peak_seen = -1;
  const std::string music = "music=" + (data / "music.wav");
  for (const char* l : {"render_cores=0", "audio_input=nosuchdevice", music.c_str()}) config_add_line(l);
  run_engine();
  EXPECT_EQ(logged("!! sound: no audio input nosuchdevice (no capture device named nosuchdevice"), 1);
  EXPECT_EQ(g_peak_seen, spectrum_bin(1000));
}

// ------------------------------------------------------------------ beats reaching the controls

TEST(BeatControls, GeneratorsRestartTheirCycleOnTheBeat) {
  beat_reset();
  generator g;
  g.sine = 100;
  g.freq = 50;
  g.hold = 5;
  for (int i = 0; i < 13; ++i) run_generator(g, 1, 2);
  const float phase = g.phase;
  EXPECT_GT(phase, 0.f);
  beat_clock.this_frame = 1;
  run_generator(g, 1, 2);
  EXPECT_EQ(g.phase, phase);  // the switch is off: the beat changes nothing
  g.beat = 1;
  run_generator(g, 1, 2);
  // The cycle starts at the beat: outputs from phase 0 at once, in the middle of a hold.
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 200);
  EXPECT_EQ(g.hold_acc, 0);
  beat_clock.this_frame = 0;
  const float after = g.phase;
  run_generator(g, 1, 2);
  EXPECT_EQ(g.phase, after);  // held again for the next 10 steps
  beat_reset();
}

TEST(BeatControls, BeatTriggersCountFromTheirCreation) {
  triggers_clear();
  beat_reset();
  clear_events();
  beat_clock.count = 7;  // beats heard before the trigger was made do not count
  trigger_add(0, "beat,2,log,two");
  trigger_add(0, "beat,,log,x");
  trigger_add(0, "beat,3");
  int fired = 0;
  for (int b = 1; b <= 6; ++b) {
    beat_clock.count++;
    const int before = event_count();
    evaluate_triggers(kTrigTime);
    fired += event_count() - before;
    EXPECT_EQ(event_count() - before, b % 2 == 0 ? 1 : 0) << b;
  }
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(trigger_at(1)->fired);  // no count: bad data, disabled
  EXPECT_TRUE(trigger_at(2)->fired);  // no action
  trigger_remove("beat,2");
  beat_clock.count += 2;
  const int before = event_count();
  evaluate_triggers(kTrigTime);
  EXPECT_EQ(event_count(), before);
  triggers_clear();
  beat_reset();
  clear_events();
}

}  // namespace
