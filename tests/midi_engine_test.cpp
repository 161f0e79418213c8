// MIDI through the whole engine on the headless platform: encoder turns on a source's
// parameters, recorded and replayed to the same frames.
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/midi.h"
#include "headless_engine_util.h"
#include "platform/midi.h"

using namespace vx;
using namespace vxtest;

namespace {

std::vector<std::string> crc_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Turns the red, green and blue encoders of source 1 (base 16) a step or more each frame.
void turn_knobs(long frame) {
  plat::InjectMidi* dev = midi_injector();
  // Only frames 3 to 120 of the 150 turn knobs, so the replay must also match over the quiet
  // frames after the last turn.
  if (!dev || frame < 3 || frame > 120) return;
  // Both values sit around the encoder's rest value of 64: at frame 5, up is 65 + 1 = 66 and down
  // is 62 - 2 = 60.
  const uint8_t up = static_cast<uint8_t>(65 + frame % 4), down = static_cast<uint8_t>(62 - frame % 3);
  // One control-change status byte with running status carries three controller/value pairs, for
  // controllers 16, 17 and 18.
  const uint8_t bytes[] = {0xB0, 16, up, 17, frame % 9 < 5 ? up : down, 18, frame % 7 < 3 ? down : up};
  dev->inject(midi_control_port(), bytes, sizeof bytes);
}

struct MidiEngine : HeadlessEngineTest {
  void TearDown() override {
    midi_use_backend(nullptr);
    HeadlessEngineTest::TearDown();
  }
  // Fixed seed, rate, core count and size make the two runs comparable; dump_every is far above
  // the 150 frames, so the runs are compared by their frames.crc lines.
  void run(const std::vector<std::string>& lines, const std::string& dump) {
    config_clear();
    for (const auto& l : {"fps25", "render_cores=2", "nosound", "source_black", "midi_relative_source1=16"})
      config_add_line(l);
    for (const auto& l : lines) config_add_line(l.c_str());
    launch = LaunchOptions();
    launch.headless = true;
    engine_state = kEngineRunning;
    launch.frames = 150;
    launch.dump_dir = data / dump;
    launch.dump_every = 100000;
    launch.has_seed = true;
    launch.seed = 3;
    render_width = 64;
    render_height = 48;
    // A fresh injection backend per run means the second run gets no live input; its knob turns
    // come only from perf.ctl.
    midi_use_backend(std::make_unique<plat::InjectMidi>());
    ASSERT_TRUE(run_engine());
  }
};

TEST_F(MidiEngine, EncoderTurnsOnASourceReplayToTheSameFrames) {
  write_text(data / "show.ctl", "00:00:00.000,source,down,black\r\nEOF");
  std::filesystem::create_directories(data / "a");
  std::filesystem::create_directories(data / "b");
  engine_frame_probe = turn_knobs;
  // The first run replays show.ctl to put black on a source and records everything, the injected
  // knob turns included, into perf.ctl.
  run({"replay=show.ctl", "record=perf.ctl"}, "a");
  engine_frame_probe = nullptr;
  run({"replay=perf.ctl"}, "b");
  const auto a = crc_lines(data / "a/frames.crc"), b = crc_lines(data / "b/frames.crc");
  ASSERT_EQ(a.size(), 150u);
  EXPECT_EQ(a, b);
  // More than 50 distinct checksums among 150 frames shows the recorded turns really changed the
  // picture, so the equality above is not trivial.
  EXPECT_GT(std::set<std::string>(a.begin(), a.end()).size(), 50u) << "the knobs changed the picture";
}

}  // namespace
