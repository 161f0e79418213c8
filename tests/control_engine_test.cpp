// A hand-written timeline replayed by the whole engine on the headless platform.
#include <map>

#include "control_test_util.h"
#include "headless_engine_util.h"

using namespace vx;
using namespace vxtest;

namespace {

// A snapshot taken at the end of a frame: the sources on rows 0 and 1 (-1 when empty), the first
// cross fade, and the engine time in milliseconds.
struct Seen {
  int row0 = -1, row1 = -1;
  int cross_fade = 0;
  int32_t time = 0;
};
// watch is a free function with no context of its own, so it records into this file-level map,
// which SetUp clears.
std::map<long, Seen> g_seen;
void watch(long frame) { g_seen[frame] = {rows[0].source, rows[1].source, row_render_state.fade_set[0], engine_time()}; }

struct ControlEngineTest : HeadlessEngineTest {
  void SetUp() override {
    HeadlessEngineTest::SetUp();
    // The engine loads from this two-entry fake table. TearDown removes it so later tests do not
    // see it.
    set_source_table(fake_table(), 2);
    g_seen.clear();
  }
  void TearDown() override {
    set_source_table(nullptr, 0);
    HeadlessEngineTest::TearDown();
  }
};

TEST_F(ControlEngineTest, ReplayedTimelinePlacesSourcesAndEndsTheShow) {
  // "+200" is relative to the previous line's time (1.0 s becomes 1.2 s). A line with no time runs
  // at the previous line's time. The log line after end is never reached.
  write_text(data / "show.ctl",
             "00:00:00.000,start\r\n"
             "00:00:00.400,source,down,fa\r\n"
             "00:00:01.000,source,up,fb\r\n"
             "+200,mixer,cross_fade,128\r\n"
             "posteffect,down,zoom,3\r\n"
             "00:00:01.500,source,down,<none>\r\n"
             "00:00:02.000,end\r\n"
             "00:00:03.000,log,never\r\n"
             "EOF");
  const std::string trace = data / "trace.ctl";
  launch.trace_file = trace;
  // 1000 is only a cap on frames; the end event stops the run at 50.
  launch.frames = 1000;
  engine_frame_probe = watch;
  for (const char* l : {"fps25", "render_cores=0", "replay=show.ctl", "source_fa", "source_fb", "nosound"})
    config_add_line(l);
  render_width = 64;
  render_height = 48;
  run_engine();

  // 40 ms a frame: frame n runs at n * 40 ms; the show ends in the frame at 2 s.
  EXPECT_EQ(frames_done.load(), 50);
  // At 40 ms a frame, frame 10 is 400 ms, frame 25 is 1000 ms and frame 30 is 1200 ms. So each
  // change appears in exactly the frame whose time reaches its line.
  EXPECT_EQ(g_seen[9].row0, -1);
  EXPECT_EQ(g_seen[10].time, 400);
  EXPECT_EQ(g_seen[10].row0, 0);
  EXPECT_EQ(g_seen[24].row1, -1);
  EXPECT_EQ(g_seen[25].row1, 1);
  EXPECT_EQ(g_seen[29].cross_fade, 0);
  EXPECT_EQ(g_seen[30].cross_fade, 128);
  EXPECT_EQ(g_seen[37].row0, 0);
  EXPECT_EQ(g_seen[38].row0, -1);  // 1.52 s: the <none> line of 1.5 s has run
  for (const auto& l : log_lines()) EXPECT_NE(l, "never");

  const auto bytes = read_bytes(trace);
  // The trace holds the lines that ran, with their times resolved. The start line, the unreached
  // log line and any EOF marker are left out.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "00:00:00.400,source,down,fa\r\n"
            "00:00:01.000,source,up,fb\r\n"
            "00:00:01.200,mixer,cross_fade,128\r\n"
            "00:00:01.200,posteffect,down,zoom,3\r\n"
            "00:00:01.520,source,down,<none>\r\n"
            "00:00:02.000,end\r\n");
}

TEST_F(ControlEngineTest, RecordingSavesLiveChangesWithTheReplayedLines) {
  // The recording mixes the replayed blur line with live joystick changes.
  write_text(data / "in.ctl", "00:00:00.080,mixer,blur,300\r\n00:00:00.200,end\r\n");
  plat::JoystickState js;
  js.present = true;
  js.y = 0;
  // The third frame runs at 120 ms.
  static_cast<plat::HeadlessInput&>(*plat::platform().input).script_joystick(2, js);
  for (const char* l : {"fps25", "render_cores=0", "replay=in.ctl", "record=out.ctl", "nosound", "sources_off"})
    config_add_line(l);
  launch.frames = 100;
  render_width = 64;
  render_height = 48;
  run_engine();
  const auto bytes = read_bytes(data / "out.ctl");
  const std::string text(bytes.begin(), bytes.end());
  // Full forward raises cross_fade by 15 a frame from 120 ms: 15, 30 and 45 by the end at 200 ms.
  for (const char* line : {"00:00:00.080,mixer,blur,300\r\n", "00:00:00.120,mixer,cross_fade,15\r\n",
                           "00:00:00.160,mixer,cross_fade,30\r\n", "00:00:00.200,mixer,cross_fade,45\r\n",
                           "00:00:00.200,end\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("blur,127"), std::string::npos);
  // Unlike the trace, the recording is closed with an EOF marker.
  EXPECT_EQ(text.substr(text.size() - 3), "EOF");
}

}  // namespace
