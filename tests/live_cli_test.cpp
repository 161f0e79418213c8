// The program played by hand: an input script with Print Screen and End writes a snapshot and
// a video; under Xvfb, keys typed into the window reach the operator keyboard map.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_util.h"
#include "instance_util.h"

namespace {

namespace fs = std::filesystem;
using namespace vxtest;

const std::string kBin = VX_BINARY_DIR;

std::vector<std::string> files_in(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  return out;
}

TEST(LiveCli, PrintScreenKeysWriteASnapshotAndAVideo) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  std::ofstream(dir + "/input.txt") << "# a snapshot, then one second of video\n"
                                            "1000 key tap printscreen\n"
                                            "1200 key down lctrl\n"
                                            "+0 key tap printscreen\n"
                                            "+40 key up lctrl\n"
                                            "2200 key tap end\n"
                                            "2300 key tap nosuchkey\n";
  const int rc = run("cd " + dir + " && " + kExe +
                     " 1 --headless --frames 100 --input input.txt --trace trace.ctl --data " + kBin +
                     "/dat -k fps25 -k nosound -k res_x=320 -k res_y=240 -k snap_dir=shots -k avi_dir=video"
                     " --instance " + test_instance("live-cli-prtsc") + " >out.txt 2>&1");
  const std::string out = read_file(dir + "/out.txt");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("input.txt line 7: unknown key name (skipped)"), std::string::npos) << out;

  const auto shots = files_in(dir + "/shots", ".tga");
  ASSERT_EQ(shots.size(), 1u);
  const auto tga = read_file(shots[0]);
  ASSERT_EQ(tga.size(), 18u + 320 * 240 * 3);
  EXPECT_EQ(static_cast<uint8_t>(tga[12]) | static_cast<uint8_t>(tga[13]) << 8, 320);

  const auto videos = files_in(dir + "/video", ".avi");
  ASSERT_EQ(videos.size(), 1u);
  if (run("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  const std::string probe = capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=width,height,nb_read_frames -of default=nw=1 " + videos[0]);
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  // From the frame after 1.2 s to the one after 2.2 s: 25 frames of 40 ms.
  EXPECT_NE(probe.find("nb_read_frames=25"), std::string::npos) << probe;

  const std::string trace = read_file(dir + "/trace.ctl");
  for (const char* note : {"# 00:00:01.040 snapshot", "# 00:00:01.240 record start", "# 00:00:02.240 record stop"})
    EXPECT_NE(trace.find(note), std::string::npos) << note << "\n" << trace.substr(0, 2000);
}

// The program on an Xvfb screen of 1280 x 800, its trace in the test's folder.
struct XApp {
  TestDir scratch;
  const std::string& dir = scratch.path;
  std::unique_ptr<Xvfb> x;
  pid_t app = -1;
  bool started = false;
  int rc = -1;
  std::string trace_path() const { return dir + "/trace.ctl"; }
  std::string trace() const { return read_file(trace_path()); }
  std::string xdotool() const { return "DISPLAY=" + x->display + " xdotool "; }
  // False when there is no X server to run on.
  bool start(const std::vector<std::string>& args) {
    x = std::make_unique<Xvfb>(dir);
    if (x->display.empty()) return false;
    std::vector<std::string> argv = {"1", "--trace", "trace.ctl", "-k", "log", "-k", "res_x=320",
                                     "--instance", test_instance("live-cli-x11")};
    argv.insert(argv.end(), args.begin(), args.end());
    app = spawn(dir, argv, dir + "/out.txt", {"DISPLAY=" + x->display, "SDL_AUDIODRIVER=dummy"});
    started = wait_for_text(dir + "/vexmira.log", "inner loop start", 30000);
    return true;
  }
  // Runs the xdotool command (after "xdotool search --name MOLQA windowfocus") until the trace
  // holds every text, or about five seconds of tries.
  bool until_traced(const std::string& command, const std::vector<std::string>& texts, int tries = 10) {
    for (int i = 0; i < tries && started; ++i) {
      run(xdotool() + "search --name 'MOLQA' windowfocus " + command + " >/dev/null 2>&1");
      for (int k = 0; k < 10; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string t = trace();
        bool all = true;
        for (const auto& s : texts) all = all && t.find(s) != std::string::npos;
        if (all) return true;
      }
    }
    return false;
  }
  // Escape ends the program; its exit code.
  int quit() {
    for (int i = 0; i < 300 && rc < 0 && app > 0; ++i) {
      run(xdotool() + "search --name 'MOLQA' windowfocus key Escape >/dev/null 2>&1");
      int st = 0;
      if (waitpid(app, &st, WNOHANG) == app) rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return rc;
  }
  ~XApp() {
    if (app > 0 && rc < 0) wait_exit(app, 0);
  }
};

bool have_x_tools() { return run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0; }

TEST(LiveCli, WindowAnswersKeysTypedUnderXvfb) {
  if (!have_x_tools()) GTEST_SKIP() << "Xvfb or xdotool not installed";
  XApp a;
  if (!a.start({"--window", "-k", "res_y=240"})) GTEST_SKIP() << "no X server could start";
  ASSERT_TRUE(a.started) << read_file(a.dir + "/out.txt");
  // No window manager runs: the window is focused by hand. The first crossfade, then STROBO's
  // hotkey; the pointer over the window and a click, in output pixels.
  EXPECT_TRUE(a.until_traced("key Left key 2", {",fader,strobo\r\n"}, 100)) << a.trace();
  EXPECT_TRUE(a.until_traced("mousemove --window %1 100 50 click 1",
                             {",mouse_position,100,50\r\n", ",mouse_buttons,1,0\r\n"}))
      << a.trace();
  EXPECT_NE(a.trace().find("# "), std::string::npos) << "the focus move is noted";
  EXPECT_EQ(a.quit(), 0) << read_file(a.dir + "/out.txt");
}

TEST(LiveCli, FullScreenPointerMovesByMotionAndStaysInTheOutput) {
  if (!have_x_tools()) GTEST_SKIP() << "Xvfb or xdotool not installed";
  XApp a;
  if (!a.start({"-k", "res_y=200"})) GTEST_SKIP() << "no X server could start";
  ASSERT_TRUE(a.started) << read_file(a.dir + "/out.txt");
  // Far up and left: the pointer stops at the output's corner. Then the 1280 x 800 screen,
  // which shows the 320 x 200 output, moves it one output pixel per 4 screen pixels.
  EXPECT_TRUE(a.until_traced("mousemove_relative -- -2000 -2000", {",mouse_position,0,0\r\n"})) << a.trace();
  EXPECT_TRUE(a.until_traced("mousemove_relative 40 8", {",mouse_position,10,2\r\n"})) << a.trace();
  EXPECT_EQ(a.quit(), 0) << read_file(a.dir + "/out.txt");
}

}  // namespace
