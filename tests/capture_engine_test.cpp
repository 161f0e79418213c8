// The capture source inside a running engine: an input that fails and one that stops mid-run
// never keep the run from its last frame.
#include <chrono>
#include <thread>

#include "control_test_util.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "sources/capture.h"
#include "sources/modules.h"

using namespace vx;
using namespace vxtest;

namespace {

const source_entry* capture_table() {
  static const source_entry t[] = {{capture_proc, "capture", "capture", kKindSource, 0}};
  return t;
}

// Wall time per frame, so that a headless run lasts long enough for the input to end in it.
void slow_frame(long) { std::this_thread::sleep_for(std::chrono::milliseconds(8)); }

struct CaptureEngineTest : ::testing::Test {
  ScratchDir data;
  void SetUp() override {
    plat::platform_set(plat::make_headless_platform(1));
    config_clear();
    log_reset();
    launch = LaunchOptions();
    launch.headless = true;
    engine_state = kEngineRunning;
    setup_mode = false;
    set_data_root(data.str());
    set_source_table(capture_table(), 1);
    write_text(data / "show.ctl", "00:00:00.000,source,down,capture\r\n");
    for (const char* l : {"fps25", "render_cores=0", "replay=show.ctl", "source_capture", "nosound"})
      config_add_line(l);
    render_width = 64;
    render_height = 48;
  }
  void TearDown() override {
    set_source_table(nullptr, 0);
    set_data_root("dat");
    config_clear();
    log_reset();
    launch = LaunchOptions();
    engine_frame_probe = nullptr;
    engine_state = kEngineRunning;
  }
  static bool logged(const std::string& text) {
    for (const auto& l : log_lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(CaptureEngineTest, InputThatFailsLeavesTheRowBlackAndTheRunGoesOn) {
  config_add_line("capture_url=udp://256.1.1.1:5");
  launch.frames = 40;
  run_engine();
  EXPECT_EQ(frames_done.load(), 40);
  EXPECT_TRUE(logged("capture: cannot open udp://256.1.1.1:5"));
  EXPECT_TRUE(logged("source > capture < skipping due to error"));
  EXPECT_TRUE(logged("Records: can't find source capture"));
}

TEST_F(CaptureEngineTest, InputThatStopsMidRunIsCountedAndTheRunGoesOn) {
  // Half a second of pictures, then the input ends; the run lasts about 2.5 s of wall time.
  config_add_line("capture_url=lavfi:testsrc2=s=64x48:r=25:d=0.5");
  launch.frames = 300;
  engine_frame_probe = slow_frame;
  run_engine();
  EXPECT_EQ(frames_done.load(), 300);
  EXPECT_TRUE(logged("capture: the input ended, stall 1 after"));
  // Taken off the row at the end of the run: frames came while it was on.
  EXPECT_GT(capture::frames_received(), 5);
}

}  // namespace
