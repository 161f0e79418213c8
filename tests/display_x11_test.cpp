// The SDL output on real X servers: Xvfb for the windowed output, an Xorg server with the
// dummy driver and two screens side by side for the choice of screen. Skipped where the
// servers cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "instance_util.h"
#include "platform/files.h"

namespace {

// The engine binary under test, taken from the build directory that VX_BINARY_DIR names.
const std::string kExe = std::string(VX_BINARY_DIR) + "/vexmira";

// Each call wipes and recreates the directory, so a displayfd, pid or screenshot file left by an
// earlier run can never be read as this run's.
std::string test_dir(const char* tag) {
  std::string d = std::string(VX_BINARY_DIR) + "/test_tmp/x11_" + tag;
  std::system(("rm -rf '" + d + "'").c_str());
  vx::plat::make_directories(d);
  return d;
}

// `command -v` exits with 0 only when the shell finds the tool; the tests use this to skip rather
// than fail on machines without it.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_text(const std::string& path) {
  std::string s;
  // The read's result is not checked; callers poll until the text looks complete, so a missing or
  // half-written file only means "try again".
  vx::plat::read_file_whole(path, s);
  return s;
}

// Runs a shell command and returns its trimmed output.
std::string capture(const std::string& cmd) {
  std::string out;
  // If popen fails, nothing is read and the function returns "".
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A process started in the background; stopped by its own id.
struct Background {
  std::string pid;
  void start(const std::string& cmd, const std::string& pidfile) {
    // The command runs in a background subshell whose pid ($!) goes to the pid file and is read
    // back; commands that begin with "exec" replace that subshell, so the pid is the started
    // program's own.
    std::system(("(" + cmd + ") & echo $! > '" + pidfile + "'").c_str());
    pid = capture("cat '" + pidfile + "'");
  }
  void stop() {
    // The short sleep lets the process go before its files are read or another server starts;
    // clearing the pid makes a second stop, such as the destructor's after an explicit stop, do
    // nothing.
    if (!pid.empty()) std::system(("kill " + pid + " 2>/dev/null; sleep 0.3").c_str());
    pid.clear();
  }
  // Stopping in the destructor also ends servers and engine runs when an ASSERT leaves the test
  // early.
  ~Background() { stop(); }
};

// Starts an X server that picks a free display number itself; returns ":N" or "".
std::string start_server(Background& bg, const std::string& server_cmd, const std::string& dir) {
  // With -displayfd 3 the X server writes the display number it chose, ending in a newline, to
  // descriptor 3, which is redirected into this file.
  std::string fdfile = dir + "/displayfd";
  bg.start("exec " + server_cmd + " -displayfd 3 -nolisten tcp 3>'" + fdfile + "' >'" + dir + "/server.log' 2>&1",
           dir + "/server.pid");
  // 150 polls 100 ms apart give the server up to 15 s.
  for (int i = 0; i < 150; ++i) {
    std::string n = read_text(fdfile);
    // Only text ending in a newline is complete, so a half-written number is never taken; "99\n"
    // gives ":99".
    if (!n.empty() && n.back() == '\n') {
      n.pop_back();
      return ":" + n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// Waits (up to 60 s, sanitizer builds start slowly) for the engine's output window, known by
// its title and width (the splash window carries the same title), and returns its id, or "".
std::string wait_window(const std::string& display, int width) {
  // The newline keeps "WIDTH=320" from matching a line such as "WIDTH=3200".
  const std::string want = "WIDTH=" + std::to_string(width) + "\n";
  // 240 rounds of 250 ms make the 60 s.
  for (int i = 0; i < 240; ++i) {
    std::string ids = capture("DISPLAY=" + display + " xdotool search --name '^MOLQA - ORVANE$' 2>/dev/null");
    size_t pos = 0;
    while (pos < ids.size()) {
      size_t end = ids.find('\n', pos);
      // Several windows can carry the title, so the newline-separated ids are checked one by one;
      // the last has no newline after capture's trim.
      std::string id = ids.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? ids.size() : end + 1;
      // A newline is appended because capture trims it away, and without it a WIDTH line at the
      // very end would not match want.
      std::string g = capture("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id + " 2>/dev/null") + "\n";
      if (g.find(want) != std::string::npos) {
        // A few frames to fill the window.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return id;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return "";
}

// Loads a PNG as packed RGB, 3 bytes per pixel; px stays null when loading fails, which the tests
// assert before any use.
struct Image {
  int w = 0, h = 0;
  unsigned char* px = nullptr;
  explicit Image(const std::string& path) { px = stbi_load(path.c_str(), &w, &h, nullptr, 3); }
  ~Image() { stbi_image_free(px); }
  // Row-major index into the RGB buffer, widened to size_t before multiplying.
  const unsigned char* at(int x, int y) const { return px + (static_cast<size_t>(y) * w + x) * 3; }
};

// Shared by the headless reference and the window run so both render the same 320x240 card from
// the same seed.
const char* kShowArgs = " --seed 1 -k fps25 -k res_x=320 -k res_y=240 -k display_test_card -k nosound";

TEST(DisplayX11, WindowMatchesHeadlessDump) {
  if (!have("Xvfb") || !have("xdotool") || !have("import")) GTEST_SKIP() << "Xvfb, xdotool or import is missing";
  std::string dir = test_dir("xvfb");
  // The reference: the same frames headless.
  std::string ref = "cd '" + dir + "' && '" + kExe + "' 1 --headless --frames 60" + kShowArgs +
                    " --dump ref --instance " + vxtest::test_instance("vx_x11_ref") + " > ref.txt 2>&1";
  // The headless run dumps its 60 frames into ref/, the last being frame_000059.png.
  ASSERT_EQ(std::system(ref.c_str()), 0);

  Background server;
  std::string display = start_server(server, "Xvfb -screen 0 1024x768x24", dir);
  if (display.empty()) GTEST_SKIP() << "Xvfb did not start: " << read_text(dir + "/server.log");

  // The fixed-step clock runs unpaced, so the window run is stopped by the test once captured.
  Background show;
  // timeout bounds the run at 120 s if the test never stops it; "exec" makes the recorded pid the
  // timeout process's own.
  show.start("cd '" + dir + "' && DISPLAY=" + display + " exec timeout 120 '" + kExe + "' 1 --window --frames 100000" +
                 kShowArgs + " --instance " + vxtest::test_instance("vx_x11_win") + " > win.txt 2>&1",
             dir + "/show.pid");
  // Matching width 320 passes over the splash window that carries the same title.
  std::string id = wait_window(display, 320);
  ASSERT_FALSE(id.empty()) << read_text(dir + "/win.txt");
  std::string geometry = capture("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id);
  EXPECT_NE(geometry.find("WIDTH=320"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=240"), std::string::npos) << geometry;
  // import grabs just this window's contents into shot.png.
  ASSERT_EQ(std::system(("DISPLAY=" + display + " import -window " + id + " '" + dir + "/shot.png'").c_str()), 0);
  show.stop();

  Image shot(dir + "/shot.png"), want(dir + "/ref/frame_000059.png");
  ASSERT_NE(shot.px, nullptr);
  ASSERT_NE(want.px, nullptr);
  ASSERT_EQ(shot.w, want.w);
  ASSERT_EQ(shot.h, want.h);
  // off counts channels that differ by more than 16 levels; sum feeds the mean difference.
  long off = 0;
  double sum = 0;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(shot.at(x, y)[c] - want.at(x, y)[c]);
        sum += d;
        if (d > 16) ++off;
      }
  // At 320x240 there are 230400 channels, so at most 2303 may be far off.
  EXPECT_LT(off, want.w * want.h * 3 / 100) << "channels far off";
  // The mean absolute difference must stay under 2 levels per channel.
  EXPECT_LT(sum / (want.w * want.h * 3), 2.0) << "mean difference";
}

// Two 1024x768 monitors on one dummy device, placed at x 0 and x 1024 of a 2048x768 virtual
// screen; automatic input devices are turned off.
const char* kDualHeadConf = R"(Section "Monitor"
  Identifier "Left"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1024x768" 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync
  Option "PreferredMode" "1024x768"
  Option "Position" "0 0"
EndSection
Section "Monitor"
  Identifier "Right"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1024x768" 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync
  Option "PreferredMode" "1024x768"
  Option "Position" "1024 0"
  Option "Enable" "true"
EndSection
Section "Device"
  Identifier "Dummy0"
  Driver "dummy"
  VideoRam 65536
  Option "Monitor-DUMMY0" "Left"
  Option "Monitor-DUMMY1" "Right"
EndSection
Section "Screen"
  Identifier "Screen0"
  Device "Dummy0"
  Monitor "Left"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2048 768
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "Layout0"
  Screen "Screen0"
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
)";

TEST(DisplayX11, SecondScreenShowsTheOutput) {
  if (!have("Xorg") || !have("xdotool") || !have("import")) GTEST_SKIP() << "Xorg, xdotool or import is missing";
  std::string dir = test_dir("dummy");
  // The empty conf.d given as -configdir keeps other configuration snippets out of this server.
  ASSERT_TRUE(vx::plat::write_file_atomic(dir + "/dual.conf", kDualHeadConf, std::strlen(kDualHeadConf)));
  vx::plat::make_directories(dir + "/conf.d");
  Background server;
  std::string display = start_server(
      server, "Xorg -config '" + dir + "/dual.conf' -configdir '" + dir + "/conf.d' -noreset -logfile '" + dir + "/Xorg.log'",
      dir);
  if (display.empty()) GTEST_SKIP() << "no Xorg server with the dummy driver could start";

  Background show;
  // log=run.log lets the test read the engine's log for the single-display message below.
  show.start("cd '" + dir + "' && DISPLAY=" + display + " exec timeout 120 '" + kExe + "' 2 --frames 100000" + kShowArgs +
                 " -k log=run.log --instance " + vxtest::test_instance("vx_x11_dual") + " > out.txt 2>&1",
             dir + "/show.pid");
  // A window 1024 wide fills a whole monitor.
  std::string id = wait_window(display, 1024);
  std::string log = read_text(dir + "/run.log");
  // When the engine logged that it found no second display, the test is skipped; this is checked
  // before the window id is asserted.
  if (log.find("DISPLAY_SECONDARY: no dual-head graphics card") != std::string::npos)
    GTEST_SKIP() << "SDL sees only one display on the dummy server";
  ASSERT_FALSE(id.empty()) << read_text(dir + "/out.txt");
  std::string geometry = capture("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id);
  // X=1024 places the window on the right-hand monitor.
  EXPECT_NE(geometry.find("X=1024"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("WIDTH=1024"), std::string::npos) << geometry;
  // The root window spans both monitors, so one shot holds both: 2048 pixels wide.
  ASSERT_EQ(std::system(("DISPLAY=" + display + " import -window root '" + dir + "/root.png'").c_str()), 0);
  show.stop();
  Image root(dir + "/root.png");
  ASSERT_NE(root.px, nullptr);
  ASSERT_EQ(root.w, 2048);
  // The card's red corner marker lands on the second screen; the first stays black.
  const unsigned char* marker = root.at(1024 + 30, 30);
  EXPECT_GT(marker[0], 200);
  EXPECT_LT(marker[1], 60);
  const unsigned char* left = root.at(50, 50);
  // Red, green and blue together under 30 means the left-hand screen is near black.
  EXPECT_LT(left[0] + left[1] + left[2], 30);
}

}  // namespace
