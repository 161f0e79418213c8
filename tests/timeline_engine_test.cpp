// The event list through the whole engine on the headless platform: a long flood of recorded
// and scheduled events, growth inside the frame loop, and a run killed in the middle.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "alloc_probe.h"
#include "control_test_util.h"
#include "headless_engine_util.h"
#include "mixer/final_stage.h"
#include "platform/files.h"
#include "timeline/event_store.h"

using namespace vx;
using namespace vxtest;

namespace {

struct TimelineEngine : HeadlessEngineTest {
  void TearDown() override {
    set_source_table(nullptr, 0);
    HeadlessEngineTest::TearDown();
  }
  plat::HeadlessInput& input() { return static_cast<plat::HeadlessInput&>(*plat::platform().input); }
  // A stick that swings between the corners, so both crossfades change in every frame.
  void swing_joystick(uint32_t frames) {
    for (uint32_t f = 0; f < frames; f += 12) {
      plat::JoystickState js;
      js.present = true;
      js.x = (f / 12) % 2 ? 0 : 65535;
      js.y = (f / 12) % 2 ? 65535 : 0;
      input().script_joystick(f, js);
    }
  }
  void run(std::vector<std::string> lines, long frames, int w = 64, int h = 48) {
    for (const auto& l : lines) config_add_line(l.c_str());
    launch.frames = frames;
    render_width = w;
    render_height = h;
    run_engine();
  }
  std::string text(const std::string& rel) {
    auto b = read_bytes(data / rel);
    return std::string(b.begin(), b.end());
  }
  static std::vector<std::string> lines_of(const std::string& t) {
    std::vector<std::string> out;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      out.push_back(l);
    }
    return out;
  }
};

std::string at(int32_t ms) {
  char t[16];
  format_time(ms, t);
  return t;
}

TEST_F(TimelineEngine, TwoHundredThousandRecordedEventsAndTheScheduledOneAfterThem) {
  set_source_table(fake_table(), 2);
  // A state of 2000 lines inserted a hundred times, once every 200 ms.
  std::string state;
  for (int j = 0; j < 2000; ++j) state += "nop," + std::to_string(j) + "\r\n";
  write_text(data / "states/flood.crs", state);
  std::string show = "00:00:00.000,start\r\n";
  for (int k = 0; k < 100; ++k) show += at(200 + k * 200) + ",insert,states\\flood.crs\r\n";
  show += "00:00:21.000,mixer,contrast,77\r\n00:00:21.040,end\r\nEOF";
  write_text(data / "show.ctl", show);
  swing_joystick(600);
  run({"fps25", "render_cores=0", "nosound", "replay=show.ctl", "record=rec.ctl", "source_fa", "source_fb"}, 2000);

  EXPECT_EQ(frames_done.load(), 526) << "the end event after the flood fired";
  EXPECT_EQ(final_params.contrast, 77);
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("ALLOC ERROR"), std::string::npos) << l;
  const auto lines = lines_of(text("rec.ctl"));
  ASSERT_GT(lines.size(), 201000u);
  EXPECT_EQ(lines.back(), "EOF");
  // In time order; each insert's lines follow it in file order; the stick's moves are there,
  // one per crossfade and frame at most.
  int32_t last = 0;
  int nops = 0, inserts = 0, moves = 0;
  std::string last_move[2];
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_TRUE(is_absolute_time(l.c_str())) << l;
    const int32_t t = parse_absolute_time(l.c_str());
    ASSERT_GE(t, last) << l;
    last = t;
    const std::string body = l.substr(13);
    if (body.rfind("nop,", 0) == 0) {
      ASSERT_EQ(body, "nop," + std::to_string(nops % 2000)) << "line " << i;
      ASSERT_EQ(t, 200 + nops / 2000 * 200) << "line " << i;
      ++nops;
    } else if (body == "insert,states\\flood.crs") {
      ASSERT_EQ(nops, inserts * 2000) << "an insert comes before its lines";
      ++inserts;
    } else if (body.rfind("mixer,cross_fade,", 0) == 0 || body.rfind("mixer,cross_fade2,", 0) == 0) {
      const int which = body[16] == '2' ? 1 : 0;
      EXPECT_NE(last_move[which], l.substr(0, 12)) << "two moves in one frame: " << l;
      last_move[which] = l.substr(0, 12);
      ++moves;
    }
  }
  EXPECT_EQ(nops, 200000);
  EXPECT_EQ(inserts, 100);
  EXPECT_GT(moves, 600);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "00:00:21.000,mixer,contrast,77"), lines.end());
  EXPECT_FALSE(plat::file_exists(data / "rec.ctl.journal")) << "a normal end removes the journal";
}

// Between two frames the probe counts heap allocations, and how much room the list has.
std::atomic<long> g_allocs{-1};
std::atomic<int64_t> g_room_armed{0}, g_room_disarmed{0};
void probe_growth(long frame) {
  if (frame == 5) {
    g_room_armed = event_store_nodes();
    alloc_probe::count = 0;
    alloc_probe::armed = true;
  } else if (frame == 148) {
    alloc_probe::armed = false;
    g_allocs = alloc_probe::count.load();
    g_room_disarmed = event_store_nodes();
  }
}

TEST_F(TimelineEngine, TheListGrowsInsideTheLoopWithoutTheLoopAllocating) {
  set_source_table(fake_table(), 2);
  // Ramps of 20481 events each, a chunk more than the room the list has before the run.
  const int ramps = static_cast<int>((std::max<int64_t>(event_store_nodes(), 131072) + kEventsPerChunk) / 20480) + 1;
  std::string show;
  const char* params[] = {"blur", "contrast", "brightness", "colorize", "key_down", "key_up", "key_color", "gray"};
  for (int k = 0; k < ramps; ++k)
    show += at(400 + k * 40) + ",mixer," + params[k % 8] + ",{for,-10240,10240,1,4000}\r\n";
  show += "00:00:06.000,mixer,colorize_color,99\r\n00:00:06.040,end\r\n";
  write_text(data / "ramps.ctl", show);
  engine_frame_probe = probe_growth;
  run({"fps25", "render_cores=2", "nosound", "replay=ramps.ctl", "record=rec.ctl", "source_fa", "source_fb"}, 1000);
  EXPECT_EQ(frames_done.load(), 151);
  EXPECT_EQ(final_params.colorize_color, 99);
  EXPECT_GT(g_room_disarmed.load(), g_room_armed.load()) << "the list grew while the loop ran";
#if !defined(VX_SANITIZED)
  EXPECT_EQ(g_allocs.load(), 0);
#endif
  const std::string rec = text("rec.ctl");
  int lines = 0;
  for (size_t p = 0; (p = rec.find(",mixer,", p)) != std::string::npos; ++p) ++lines;
  EXPECT_GT(lines, ramps * 20481);
}

// ---------------------------------------------------------------- a killed run

// The killed run stops at frame 500 (20 s on the fixed step) and says so through a pipe,
// with the number of events its list holds; it then waits to be killed.
int g_report_fd = -1;
void stop_at_500(long frame) {
  if (frame != 500) return;
  const std::string record = format_record_file();
  write_text(launch.dump_dir + "/../list.ctl", record);
  const int n = event_count();
  if (::write(g_report_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(3);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::vector<std::string> crc_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

TEST_F(TimelineEngine, AKilledRunLeavesAJournalThatReplaysItsFrames) {
  write_text(data / "show.ctl",
             "00:00:00.000,source,down,plasma\r\n00:00:00.000,source,up,copper\r\n"
             "00:00:03.000,mixer,blur,30\r\n00:00:09.000,mixer,blur,0\r\nEOF");
  fs::create_directories(data / "a");
  fs::create_directories(data / "b");
  const std::vector<std::string> common = {"fps25",  "render_cores=2", "nosound",       "source_plasma",
                                           "source_copper", "record=perf.ctl"};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    g_report_fd = fds[1];
    swing_joystick(2000);
    launch.dump_dir = data / "a";
    launch.dump_every = 100000;
    launch.has_seed = true;
    launch.seed = 7;
    engine_frame_probe = stop_at_500;
    std::vector<std::string> lines = common;
    lines.push_back("replay=show.ctl");
    run(lines, 100000);
    _exit(2);
  }
  ::close(fds[1]);
  int listed = 0;
  ASSERT_EQ(::read(fds[0], &listed, sizeof listed), static_cast<ssize_t>(sizeof listed));
  ::close(fds[0]);
  // Whatever the journal thread has put on the disk by now is what survives; wait until it
  // holds every event of those 20 s, then kill.
  const std::string journal = data / "perf.ctl.journal";
  for (int waited = 0; waited < 30000; waited += 20) {
    if (static_cast<int>(lines_of(text("perf.ctl.journal")).size()) >= listed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(plat::file_exists(journal));
  EXPECT_GT(listed, 1000) << "the stick's moves, one or two a frame";

  // The next start recovers the journal into perf.ctl and replays it, without the stick.
  launch.dump_dir = data / "b";
  launch.dump_every = 100000;
  launch.has_seed = true;
  launch.seed = 7;
  std::vector<std::string> lines = common;
  lines.push_back("replay=perf.ctl");
  run(lines, 500);
  bool said = false;
  for (const auto& l : log_lines()) said |= l == "> REPLAY < recovered " + std::to_string(listed) + " events from perf.ctl.journal";
  EXPECT_TRUE(said);
  // The recovered record is the killed run's list as it stood, event for event.
  EXPECT_EQ(text("perf.ctl"), text("list.ctl"));
  const auto a = crc_lines(data / "a/frames.crc"), b = crc_lines(data / "b/frames.crc");
  ASSERT_GE(a.size(), 500u);
  ASSERT_EQ(b.size(), 500u);
  int differ = 0;
  for (size_t i = 0; i < 500; ++i) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0);
  std::set<std::string> distinct(a.begin(), a.begin() + 500);
  EXPECT_GT(distinct.size(), 400u) << "the frames move, so equal frames say something";
}

}  // namespace
