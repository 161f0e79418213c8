/*
 * Checks video recording at three levels: the AVI writer's byte layout, the recording settings
 * read from configuration, and whole headless runs of the engine binary. The run tests judge only
 * the files the engine leaves behind, and probe them with ffprobe when it is installed. Files go
 * under per-process temporary folders from temp_dir and are read back with slurp and decoded with
 * rd32. The settings tests share a fixture that clears configuration before and after each test
 * and shuts recording down, so no key or open recording leaks into the next test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "instance_util.h"
#include "record/avi.h"
#include "record/record.h"
#include "shell/engine.h"

using namespace vx;

namespace {

// Reads the whole file in binary mode, so header and pixel bytes reach the offset checks
// unchanged.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads a little-endian 32-bit value at byte offset at. The top byte is widened to uint32_t before
// the shift by 24, so a byte of 0x80 or more does not shift into the sign bit of an int.
uint32_t rd32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The static counter gives every call in one process a new folder, and the process id keeps
// parallel test processes apart; for example, the second call in process 812 gives
// "/tmp/vexmira-rec-812-1". EXPECT_EQ is used because ASSERT macros need a function returning
// void.
std::string temp_dir() {
  static int n = 0;
  std::string d = "/tmp/vexmira-rec-" + std::to_string(getpid()) + "-" + std::to_string(n++);
  std::string cmd = "mkdir -p " + d;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return d;
}

bool have_ffprobe() { return std::system("command -v ffprobe >/dev/null 2>&1") == 0; }

// Runs ffprobe on the first video stream and returns its stdout with stderr merged in, so an error
// message ends up in the compared string. -count_frames makes nb_read_frames available, and
// nw=1:nk=1 prints bare values one per line, e.g. "64\n48\n" for width and height.
std::string ffprobe(const std::string& path, const char* entries) {
  std::string cmd = std::string("ffprobe -v error -count_frames -select_streams v:0 -show_entries ") + entries +
                    " -of default=nw=1:nk=1 '" + path + "' 2>&1";
  // A failed popen leaves the result empty instead of stopping the test.
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST(AviTest, HeaderLayoutAndFrames) {
  std::string dir = temp_dir();
  const int W = 6, H = 3;  // 6 * 3 = 18 bytes per row: padded to 20
  std::vector<uint32_t> px(W * H);
  for (int i = 0; i < W * H; ++i) px[i] = 0x00102030u + static_cast<uint32_t>(i);
  AviWriter w;
  // Writes four identical frames of the 6 x 3 picture at 30 frames a second.
  ASSERT_TRUE(w.open(dir + "/a.avi", W, H, 30));
  for (int f = 0; f < 4; ++f) ASSERT_TRUE(w.add_frame(px.data(), W));
  w.close();
  std::string s = slurp(dir + "/a.avi");
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  EXPECT_EQ(s.substr(8, 4), "AVI ");
  // The header is padded so the movi list sits at fixed offsets: the LIST tag at 2036, "movi" at
  // 2044 and the first "00db" chunk at 2048. That chunk's size field at 2052 holds 60, three rows
  // of 20 bytes.
  EXPECT_EQ(s.substr(2036, 4), "LIST");
  EXPECT_EQ(s.substr(2044, 4), "movi");
  EXPECT_EQ(s.substr(2048, 4), "00db");
  EXPECT_EQ(rd32(s, 2052), 60u);
  EXPECT_EQ(rd32(s, 32 + 16), 4u) << "total frames";
  EXPECT_EQ(rd32(s, 32 + 32), 6u);
  // The RIFF size field counts everything after its own 8-byte tag and size, so adding 8 must give
  // the file length.
  EXPECT_EQ(rd32(s, 4) + 8, s.size());
  // First stored row is the bottom row, as blue, green, red.
  const uint8_t* f0 = reinterpret_cast<const uint8_t*>(s.data()) + 2056;
  // Pixel (H - 1) * W = 12 starts the bottom row of the source picture, and its low byte comes
  // first in the data at 2056.
  uint32_t bottom_left = px[(H - 1) * W];
  EXPECT_EQ(f0[0], bottom_left & 0xFF);
  EXPECT_EQ(f0[1], (bottom_left >> 8) & 0xFF);
  EXPECT_EQ(f0[2], (bottom_left >> 16) & 0xFF);
  // An index chunk is expected once the writer has been closed.
  EXPECT_NE(s.find("idx1"), std::string::npos);
  if (have_ffprobe()) {
    EXPECT_EQ(ffprobe(dir + "/a.avi", "stream=nb_read_frames"), "4\n");
  }
}

struct RecordSettingsTest : ::testing::Test {
  void SetUp() override {
    config_clear();
    // The 320 x 200 render size is the base that the saveavi_ keys are measured against below.
    render_width = 320;
    render_height = 200;
  }
  void TearDown() override {
    config_clear();
    // Ends any recording that a failed test left running.
    record_shutdown();
  }
};

TEST_F(RecordSettingsTest, PartsAndPlacement) {
  config_add_line("saveavi_x=100");
  record_read_settings();
  // With saveavi_x=100 the recorded part starts at column 100, which leaves 320 - 100 = 220
  // columns.
  EXPECT_EQ(record_settings.width, 220);
  EXPECT_EQ(record_settings.height, 200);
  EXPECT_EQ(record_settings.pal_offset, 34600) << "centred PAL placement by default";

  config_clear();
  config_add_line("saveavi_pal_x=0");
  config_add_line("saveavi_pal_y=0");
  config_add_line("saveavi_y=150");
  config_add_line("saveavi_hei=100");
  record_read_settings();
  // Zero pal_x and pal_y give the same offset as leaving them unset. saveavi_y=150 with
  // saveavi_hei=100 would reach row 250, but the height comes out as 50, the rows left below row
  // 150 in a 200-row render.
  EXPECT_EQ(record_settings.pal_offset, 34600);
  EXPECT_EQ(record_settings.height, 50);

  config_clear();
  config_add_line("saveavi_fps=30");
  record_read_settings();
  FrameControl fc;
  // The 30 fps setting reaches the clock through fc, and each clock_advance call steps the clock
  // by one frame.
  read_frame_settings(fc);
  EngineClock c;
  int delta = 0;
  // 33, 33, 34 ms: 30 frames at 30 fps cover exactly one second of show.
  for (int i = 0; i < 30; ++i) clock_advance(c, fc, 0, true, delta);
  EXPECT_EQ(c.time, 1000);
}

// A file that cannot grow (here a limit on file size, as a full disk would do) ends the
// recording with one log line; the frames written so far stay a readable file. Output folders
// that do not exist are reported at start.
TEST_F(RecordSettingsTest, WriteErrorsEndTheRecordingAndFoldersAreChecked) {
  // Configuration values are lower-cased: the folder's name is.
  const std::string dir = "/tmp/vexmira-avi-" + std::to_string(getpid());
  // Removing the folder first keeps files from an earlier run with the same process id out of the
  // log and probe checks.
  ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  ASSERT_TRUE(alloc_engine_frames());
  log_reset();
  config_add_line(("avi_dir=" + dir).c_str());
  record_read_settings();
  record_start_video();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 1 << 20;  // room for five frames of 320 x 200
  // SIGXFSZ would otherwise kill the process when a write passes the limit. While it is ignored,
  // the write fails with an error the recorder can report.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 20; ++i) record_frame();
  // The old limit and signal are restored before any assertion, so later file writes in this test
  // are not cut short.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, SIG_DFL);
  // After the failed write the recorder is idle, and only the frames that fit are counted, between
  // one and five.
  EXPECT_EQ(record_state, kRecordIdle);
  EXPECT_GE(record_frame_count, 1u);
  EXPECT_LE(record_frame_count, 5u);
  int failures = 0;
  std::string file;
  // "> record < " is 11 characters, so substr(11) keeps the recorded file's path. A failure line
  // counts only if it names a file in dir and reports the recording stopped. Exactly one must
  // appear, although record_frame is called 20 times.
  for (const auto& l : log_lines()) {
    if (l.rfind("> record < ", 0) == 0) file = l.substr(11);
    failures += l.rfind("!! record: writing " + dir + "/", 0) == 0 && l.find(" failed, recording stopped") != std::string::npos;
  }
  EXPECT_EQ(failures, 1);
  const auto first = log_lines();
  // The existing folder must not be reported as an invalid output directory.
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& l) { return l.find("INVALID") != std::string::npos; }), 0);
  ASSERT_FALSE(file.empty());
  if (have_ffprobe()) {
    // The cut-off file must still decode, holding exactly the number of frames the recorder
    // counted.
    EXPECT_EQ(ffprobe(file, "stream=nb_read_frames"), std::to_string(record_frame_count) + "\n");
  }

  config_clear();
  log_reset();
  config_add_line("avi_dir=/nonexistent/vexmira-avi");
  config_add_line("snap_dir=/nonexistent/vexmira-snaps");
  // Both folder checks run inside record_read_settings, before any recording starts, and each
  // folder gets its own log line.
  record_read_settings();
  const auto& lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INVALID OUTPUT DIRECTORY for saving AVI video files: /nonexistent/vexmira-avi"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INVALID OUTPUT DIRECTORY for saving TGA image snapshots: /nonexistent/vexmira-snaps"), lines.end());
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(RecordRun, HeadlessRecordingAndKilledRecordingOpens) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffprobe not installed";
  std::string dir = temp_dir();
  std::string exe = std::string(VX_BINARY_DIR) + "/vexmira";
  std::string cmd = "cd " + dir + " && " + exe +
                    " 1 --headless --frames 12 -k saveavi -k res_x=64 -k res_y=48 -k avi_dir=out --instance " + vxtest::test_instance("rec1") + " "
                    ">/dev/null 2>&1";
  // A 64 x 48 headless run of 12 frames writes out/vexmira0001.avi, which must hold 12 frames of
  // that size.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ffprobe(dir + "/out/vexmira0001.avi", "stream=nb_read_frames"), "12\n");
  EXPECT_EQ(ffprobe(dir + "/out/vexmira0001.avi", "stream=width,height"), "64\n48\n");

  // A part of the output from column 100 on, at 30 frames a second.
  cmd = "cd " + dir + " && " + exe +
        " 1 --headless --frames 12 -k saveavi -k res_x=160 -k res_y=48 -k saveavi_x=100 -k saveavi_fps=30"
        " -k avi_dir=part --instance " + vxtest::test_instance("rec4") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // With res_x=160 and saveavi_x=100 the stored width is 160 - 100 = 60, while the height stays
  // 48.
  EXPECT_EQ(ffprobe(dir + "/part/vexmira0001.avi", "stream=width,height,nb_read_frames"), "60\n48\n12\n");
  const std::string rate = ffprobe(dir + "/part/vexmira0001.avi", "stream=r_frame_rate");
  double num = 0, den = 1;
  // r_frame_rate comes as a fraction such as "30/1", so both parts are parsed and divided.
  ASSERT_EQ(std::sscanf(rate.c_str(), "%lf/%lf", &num, &den), 2) << rate;
  EXPECT_NEAR(num / den, 30.0, 0.01) << rate;

  // Killed while recording: the file has no index but its sizes are right.
  pid_t pid = fork();
  // The child silences its output and runs the engine without --frames, so recording goes on until
  // the kill. Exit code 127 marks a failed chdir or exec.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(exe.c_str(), exe.c_str(), "1", "--headless", "-k", "saveavi", "-k", "res_x=64", "-k", "res_y=48", "-k",
          "avi_dir=killed", "--instance", vxtest::test_instance("rec2").c_str(), nullptr);
    _exit(127);
  }
  std::string killed = dir + "/killed/vexmira0001.avi";
  // Polls every 10 ms, at most 500 times (5 s), until the file passes the 2048-byte header plus 40
  // chunks of 8 header bytes and 64 * 48 * 3 = 9216 pixel bytes each, i.e. 371,008 bytes.
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(killed, std::ios::binary | std::ios::ate);
    if (f.good() && f.tellg() > 2048 + 40 * (8 + 64 * 48 * 3)) break;
    usleep(10000);
  }
  // SIGKILL gives the engine no chance to write the index or close the file. waitpid reaps the
  // child before the probe.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::string frames = ffprobe(killed, "stream=nb_read_frames");
  // At least the 40 frames seen on disk must be readable without an index.
  EXPECT_GE(std::atoi(frames.c_str()), 40) << frames;
}

}  // namespace

namespace {

TEST(RecordRun, Mp4WithMusic) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffmpeg not installed";
  std::string dir = temp_dir();
  // Generates a 10-second stereo tone to serve as the show's music.
  ASSERT_EQ(std::system(("cd " + dir + " && ffmpeg -v error -f lavfi -i sine=frequency=440:duration=10 -ac 2 tone.mp3").c_str()), 0);
  std::string exe = std::string(VX_BINARY_DIR) + "/vexmira";
  std::string cmd = "cd " + dir + " && " + exe +
                    " 1 --headless --frames 50 -k res_x=160 -k res_y=90 -k timeline_music=tone.mp3 -k nosound "
                    "--record show.mp4 --instance " + vxtest::test_instance("rec3") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string probe_cmd = "ffprobe -v error -show_entries stream=codec_name,width,height -show_entries format=duration "
                          "-of default=nw=1 '" + dir + "/show.mp4' 2>&1";
  FILE* p = popen(probe_cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("codec_name=aac"), std::string::npos) << out;
  EXPECT_NE(out.find("width=160"), std::string::npos) << out;
  size_t at = out.find("duration=");
  ASSERT_NE(at, std::string::npos);
  // The offset 9 skips "duration=". The expected 2 s is well below the tone's 10 s, so the output
  // is expected to end with the video.
  double dur = std::atof(out.c_str() + at + 9);
  EXPECT_NEAR(dur, 2.0, 0.1) << "50 frames at 25 fps";
}

}  // namespace
