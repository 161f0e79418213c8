// The GUI as the program shows it: headless with --dump-gui, and in a real window under Xvfb,
// its text compared with the GUI font's glyphs and a click on a crossfade panel traced.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "cli_test_util.h"
#include "instance_util.h"

namespace {

namespace fs = std::filesystem;
using namespace vxtest;

// Root of the build tree; the program's data folder and the GUI font file are both read from
// beneath it.
const std::string kBin = VX_BINARY_DIR;

// Holds a PNG loaded by stb_image as three bytes a pixel (red, green, blue); px stays null when
// loading fails, so each test checks px before calling at().
struct Png {
  int w = 0, h = 0;
  unsigned char* px = nullptr;
  explicit Png(const std::string& path) { px = stbi_load(path.c_str(), &w, &h, nullptr, 3); }
  ~Png() { stbi_image_free(px); }
  // The caller keeps x in [0, w) and y in [0, h); the pixel is packed as 0xRRGGBB, so bytes 0x10,
  // 0x20, 0x30 give 0x102030.
  uint32_t at(int x, int y) const {
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

// The picture's 8 x 8 cell (column, row) shows glyph `code` of the GUI font: the pixels of the
// glyph's set bits are one colour, all the others another.
::testing::AssertionResult cell_shows_glyph(const Png& png, int ox, int oy, int column, int row, int code) {
  // Read once, on the first call, and kept for every later call; 2048 bytes is 256 glyphs of 8
  // rows at one byte a row, indexed as code * 8 + y.
  static const std::string font = read_file(kBin + "/dat/vexmira/gui/guidev6.fnt");
  // Any other size fails here, so the indexing below can never run past the end of a short or
  // empty file.
  if (font.size() != 2048) return ::testing::AssertionFailure() << "no GUI font";
  // The two colours are not known in advance: the first pixel of each kind sets its colour, and
  // every later pixel of that kind must match it.
  uint32_t on = 0, off = 0;
  bool have_on = false, have_off = false;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Bit 7 is the leftmost column: x = 0 tests 0x80 and x = 7 tests 0x01.
      const bool bit = (static_cast<unsigned char>(font[code * 8 + y]) & (0x80 >> x)) != 0;
      // Cells are 8 pixels wide and high, offset by (ox, oy) in the picture; cell (3, 2) with no
      // offset starts at pixel (24, 16).
      const uint32_t v = png.at(ox + column * 8 + x, oy + row * 8 + y);
      uint32_t& want = bit ? on : off;
      bool& have = bit ? have_on : have_off;
      if (!have) {
        want = v;
        have = true;
      } else if (v != want) {
        return ::testing::AssertionFailure() << "cell " << column << "," << row << " pixel " << x << "," << y << " is "
                                             << std::hex << v << ", not " << want;
      }
    }
  // A glyph with no set bits, or with every bit set, yields only one colour and passes; the two
  // colours must differ only when both kinds of pixel were seen.
  if (have_on && have_off && on == off) return ::testing::AssertionFailure() << "glyph and background alike";
  return ::testing::AssertionSuccess();
}

// Options shared by every run: a 640 x 480 output at 25 fps without sound and a fixed random seed,
// so the two headless runs lay the GUI out alike.
const char* kArgs = " -k nosound -k fps25 -k res_x=640 -k res_y=480 --seed 1";

TEST(GuiCli, HeadlessDumpShowsMenusPanelAndGlyphs) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  // Each run starts in the scratch folder, so its dumps, log and trace land there.
  const std::string base = "cd " + dir + " && " + kExe + " 0 --headless --data " + kBin + "/dat" + kArgs;
  // Sixty frames with a dump every 59 frames give the dump files numbered 000059 that are read
  // below.
  ASSERT_EQ(run(base + " --frames 60 --dump-gui gui --dump-every 59 --instance " + test_instance("gui-cli-a") +
                " >out.txt 2>&1"),
            0)
      << read_file(dir + "/out.txt");
  const auto rows = lines_of(read_file(dir + "/gui/gui_000059.txt"));
  // 480 / 8 = 60 rows of 640 / 8 = 80 cells each.
  ASSERT_EQ(rows.size(), 60u);
  ASSERT_EQ(rows[0].size(), 80u);
  for (const char* title : {"vexmira", "vj set", "setup", "engine", "timeline", "help"})
    EXPECT_NE(rows[0].find(title), std::string::npos) << title << "\n" << rows[0];
  const auto cross = find_cells(rows, "CROSSFADE");
  ASSERT_GE(cross.first, 0) << "the crossfade panel is open by default";
  // The search is given the crossfade title's row, so this "str" is the one near that panel.
  const auto str = find_cells(rows, "str", cross.second);
  ASSERT_GE(str.first, 0);

  // The picture of the same frame; text cells map onto it at 8 pixels a cell, with no offset.
  Png png(dir + "/gui/gui_000059.png");
  ASSERT_NE(png.px, nullptr);
  ASSERT_EQ(png.w, 640);
  const auto v = find_cells(rows, "vexmira");
  EXPECT_TRUE(cell_shows_glyph(png, 0, 0, v.first, v.second, 'v'));
  EXPECT_TRUE(cell_shows_glyph(png, 0, 0, v.first + 1, v.second, 'e'));
  EXPECT_TRUE(cell_shows_glyph(png, 0, 0, cross.first, cross.second, 'C'));
  EXPECT_TRUE(cell_shows_glyph(png, 0, 0, str.first, str.second, 's'));

  // The same run with a click on "str" through the input path: the first crossfade takes
  // STROBO, and the trace has the action.
  std::ofstream(dir + "/input.txt") << "400 mouse move " << str.first * 8 + 4 << " " << str.second * 8 + 4
                                    << "\n440 mouse down left\n480 mouse up left\n";
  // With a second display the output goes full screen there beside the GUI's window.
  ASSERT_EQ(run(base + " --frames 60 --dump-gui gui2 --dump-every 59 --input input.txt --trace trace.ctl" +
                " -k display_secondary=output -k log --instance " +
                test_instance("gui-cli-b") + " >out.txt 2>&1"),
            0)
      << read_file(dir + "/out.txt");
  // The -k log option makes the run write this log into the working folder.
  const std::string log = read_file(dir + "/vexmira.log");
  EXPECT_NE(log.find("> gui windowed <"), std::string::npos) << log;
  EXPECT_NE(log.find("> secondary < output: 640 480"), std::string::npos) << log;
  const std::string trace = read_file(dir + "/trace.ctl");
  // Trace lines end in CR LF, so the match includes them.
  EXPECT_NE(trace.find(",fader,strobo\r\n"), std::string::npos) << trace.substr(0, 3000);
  const auto after = lines_of(read_file(dir + "/gui2/gui_000059.txt"));
  // Ensures the row exists before substr reads from it.
  ASSERT_GT(after.size(), static_cast<size_t>(str.second));
  // The dump shows the highlighted item in capitals.
  EXPECT_EQ(after[str.second].substr(str.first, 3), "STR") << "the chosen item is highlighted";
}

// The shell status is 0 only when all three commands are found.
TEST(GuiCli, WindowUnderXvfbShowsTheGuiAndTakesClicks) {
  if (run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb, xdotool or import is missing";
  TestDir scratch;
  const std::string& dir = scratch.path;
  Xvfb x(dir);
  // An empty display name means the server did not start.
  if (x.display.empty()) GTEST_SKIP() << "no X server could start";
  const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
  // Without --headless the program opens a real window on the Xvfb display; audio goes to SDL's
  // dummy driver and a GUI dump is written every 25 frames.
  pid_t app = spawn(dir,
                    {"0", "--data", kBin + "/dat", "-k", "nosound", "-k", "res_x=640", "-k", "res_y=480", "-k", "log",
                     "--trace", "trace.ctl", "--dump-gui", "gui", "--dump-every", "25", "--instance",
                     test_instance("gui-cli-x11")},
                    dir + "/out.txt", {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=dummy"});
  // Waits up to 60 seconds for the log line before looking for the window.
  ASSERT_TRUE(wait_for_text(dir + "/vexmira.log", "inner loop start", 60000)) << read_file(dir + "/out.txt");
  // The window: the one of the GUI's width.
  const std::string id = find_window(x.display, "^MOLQA - ORVANE$", 640, 20000);
  ASSERT_FALSE(id.empty()) << "no GUI window\n" << read_file(dir + "/out.txt");
  // Where things are, from the cells the run dumps.
  std::vector<std::string> rows;
  // Polls up to 200 times, 100 ms apart, until the dump has all 60 rows, since the file may not
  // exist yet or may still be incomplete.
  for (int i = 0; i < 200 && rows.size() < 60; ++i) {
    rows = lines_of(read_file(dir + "/gui/gui_000025.txt"));
    if (rows.size() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(rows.size(), 60u);
  const auto v = find_cells(rows, "vexmira");
  const auto cross = find_cells(rows, "CROSSFADE");
  ASSERT_GE(cross.first, 0);
  const auto str = find_cells(rows, "str", cross.second);
  ASSERT_GE(str.first, 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(run("DISPLAY=" + x.display + " import -window " + id + " '" + dir + "/shot.png'"), 0);
  {
    Png shot(dir + "/shot.png");
    ASSERT_NE(shot.px, nullptr);
    ASSERT_EQ(shot.w, 640);
    EXPECT_TRUE(cell_shows_glyph(shot, 0, 0, v.first, v.second, 'v'));
    // Cell cross.first + 1 holds the second letter of CROSSFADE.
    EXPECT_TRUE(cell_shows_glyph(shot, 0, 0, cross.first + 1, cross.second, 'R'));
  }
  // A click on the first crossfade's "str": STROBO, traced as the action.
  bool traced = false;
  // Up to 40 clicks, each followed by up to ten checks of the trace 50 ms apart, until the strobo
  // action appears.
  for (int i = 0; i < 40 && !traced; ++i) {
    run(xdo + "mousemove --window " + id + " " + std::to_string(str.first * 8 + 4) + " " +
        std::to_string(str.second * 8 + 4) + " click 1 >/dev/null 2>&1");
    for (int k = 0; k < 10 && !traced; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      traced = read_file(dir + "/trace.ctl").find(",fader,strobo\r\n") != std::string::npos;
    }
  }
  EXPECT_TRUE(traced) << read_file(dir + "/trace.ctl").substr(0, 3000);
  // Escape ends the program.
  int rc = -1;
  // Escape is sent up to 100 times, 100 ms apart; waitpid with WNOHANG reaps the program without
  // blocking, and rc becomes its exit code or 128 plus the signal number.
  for (int i = 0; i < 100 && rc < 0; ++i) {
    run(xdo + "windowfocus " + id + " key Escape >/dev/null 2>&1");
    int st = 0;
    if (waitpid(app, &st, WNOHANG) == app) rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // If the program has not ended by then, wait_exit waits for it.
  if (rc < 0) rc = wait_exit(app, 0);
  EXPECT_EQ(rc, 0) << read_file(dir + "/out.txt");
}

}  // namespace
