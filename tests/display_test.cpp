/*
 * These tests cover how display settings are derived from config keys. They also cover filling a
 * screen surface from the render frame, and the output stage (shift, master level, scanline
 * blanking and overlay). Further tests open and present displays on the headless platform with
 * injected failures, and check the monoscope card and the frame dump. The last test runs the built
 * program end to end. DisplayTest resets config, log, displays, frames and the shell globals, then
 * installs a one-display headless platform. It keeps pointers to that platform's display and
 * clock, so tests can inject failures and set the time. Config lines must be added before
 * display_read_settings, and render must come before anything touches output_frame.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "gfx/frames.h"
#include "gfx/monoscope.h"
#include "gfx/output_stage.h"
#include "instance_util.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "record/dump.h"
#include "shell/display.h"
#include "shell/state.h"

using namespace vx;

namespace {

// Matches text anywhere within a log line, unlike an exact match.
bool logged(const std::string& text) {
  for (const auto& l : log_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}
int count_logged(const std::string& text) {
  int n = 0;
  for (const auto& l : log_lines())
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// The directory is named after both the tag and the running test, so each test writes into its own
// directory under the build directory.
std::string temp_dir(const char* tag) {
  std::string d = std::string(VX_BINARY_DIR) + "/test_tmp/" + tag + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
  plat::make_directories(d);
  return d;
}

struct DisplayTest : ::testing::Test {
  plat::HeadlessDisplay* hd = nullptr;
  plat::HeadlessClock* clock = nullptr;

  void SetUp() override {
    config_clear();
    log_reset();
    // Displays are released before a new platform is installed by use_platform.
    displays_release();
    free_engine_frames();
    launch = LaunchOptions();
    setup_mode = false;
    gui_windowed = false;
    engine_state = kEngineRunning;
    use_platform(1);
  }
  void TearDown() override {
    displays_release();
    free_engine_frames();
    config_clear();
    display_read_settings();
    log_reset();
    // Teardown leaves a two-display headless platform installed.
    plat::platform_set(plat::make_headless_platform(2));
  }
  // The raw pointers are taken before ownership moves to platform_set. They stay valid only while
  // this platform remains installed.
  void use_platform(int displays) {
    auto p = plat::make_headless_platform(displays);
    hd = static_cast<plat::HeadlessDisplay*>(p->display.get());
    clock = static_cast<plat::HeadlessClock*>(p->clock.get());
    plat::platform_set(std::move(p));
  }
  void render(int w, int h) {
    render_width = w;
    render_height = h;
    // Frames are reallocated at the new size; an allocation failure stops the test.
    free_engine_frames();
    ASSERT_TRUE(alloc_engine_frames());
  }
  // Appends lines to the existing config without clearing it, so callers clear first when earlier
  // keys must not apply.
  void keys(std::initializer_list<const char*> lines) {
    for (const char* l : lines) config_add_line(l);
    display_read_settings();
  }
};

// A frame whose pixels outside [x0, x1) x [y0, y1) are red and inside are green.
std::vector<uint32_t> marked_frame(int w, int h, int x0, int x1, int y0, int y1) {
  // Allocates one spare row after the h picture rows.
  std::vector<uint32_t> f(static_cast<size_t>(w) * (h + 1), 0xFF0000);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) f[static_cast<size_t>(y) * w + x] = 0x00FF00;
  return f;
}

// The surface rows are pad bytes wider than the pixels. Everything is prefilled with 0xAB, so a
// stray write into the padding or a pixel that was never written can be detected.
struct SurfaceBuf {
  int w, h, pitch;
  std::vector<uint8_t> mem;
  SurfaceBuf(int w_, int h_, int pad) : w(w_), h(h_), pitch(w_ * 4 + pad), mem(static_cast<size_t>(pitch) * h_, 0xAB) {}
  plat::Surface surf() { return {mem.data(), pitch, w, h}; }
  uint32_t at(int x, int y) const {
    uint32_t v;
    // memcpy reads the pixel without assuming the byte buffer is aligned for uint32_t.
    std::memcpy(&v, mem.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
    return v;
  }
  bool pads_untouched() const {
    for (int y = 0; y < h; ++y)
      for (int b = w * 4; b < pitch; ++b)
        if (mem[static_cast<size_t>(y) * pitch + b] != 0xAB) return false;
    return true;
  }
};

// ------------------------------------------------------------------ settings

TEST_F(DisplayTest, RolesFromKeys) {
  render(640, 480);
  struct Case {
    std::vector<const char*> lines;
    int primary, secondary;
    bool gui, single, windowed;
  } cases[] = {
      {{}, kRoleGui, kRoleOutput, true, false, false},
      {{"display_primary=output"}, kRoleOutput, kRoleNone, false, false, false},
      {{"display_secondary=output"}, kRoleNone, kRoleOutput, false, false, false},
      {{"display_primary=gui", "display_secondary=<none>"}, kRoleGui, kRoleNone, true, true, false},
      {{"display_primary=output", "gui_windowed"}, kRoleGui, kRoleNone, true, false, true},
      // The GUI in a window, the output full screen on the second display.
      {{"display_primary=output", "display_secondary=output", "gui_windowed"}, kRoleGui, kRoleOutput, true, false, true},
      {{"display_primary=bogus"}, kRoleGui, kRoleOutput, true, false, false},
  };
  for (const auto& c : cases) {
    config_clear();
    for (const char* l : c.lines) config_add_line(l);
    display_read_settings();
    const auto& ds = display_settings;
    SCOPED_TRACE(c.lines.empty() ? "no keys" : c.lines[0]);
    EXPECT_EQ(ds.role_primary, c.primary);
    EXPECT_EQ(ds.role_secondary, c.secondary);
    EXPECT_EQ(ds.gui_present, c.gui);
    EXPECT_EQ(ds.single_display_gui, c.single);
    EXPECT_EQ(ds.windowed, c.windowed);
  }
}

TEST_F(DisplayTest, OutputModeAspectAndScanlineSettings) {
  render(1280, 720);
  struct Case {
    std::vector<const char*> lines;
    int ow, oh, margin, right, start, end;
  } cases[] = {
      {{}, 1280, 720, 0, 1280, 0, 719},
      {{"output_mode=1024x768", "output_mode_keep_aspect"}, 1024, 768, 160, 1120, 0, 719},
      // Not on the list: the size keys, clamped.
      {{"output_mode=1000x700", "output_mode_width=100", "output_mode_height=5000"}, 320, 1920, 0, 1280, 0, 719},
      // A screen wider than the render never gives a negative margin.
      {{"output_mode=2560x1200", "output_mode_keep_aspect"}, 2560, 1200, 0, 1280, 0, 719},
      {{"output_scanline_start=60", "output_scanline_end=420"}, 1280, 720, 0, 1280, 60, 420},
      {{"output_scanline_start=-5", "output_scanline_end=9999"}, 1280, 720, 0, 1280, 0, 719},
      // End below start: start goes back to 0.
      {{"output_scanline_start=500", "output_scanline_end=100"}, 1280, 720, 0, 1280, 0, 100},
  };
  for (const auto& c : cases) {
    config_clear();
    for (const char* l : c.lines) config_add_line(l);
    display_read_settings();
    const auto& ds = display_settings;
    SCOPED_TRACE(c.lines.empty() ? "no keys" : c.lines[0]);
    EXPECT_EQ(ds.output_width, c.ow);
    EXPECT_EQ(ds.output_height, c.oh);
    EXPECT_EQ(ds.aspect_margin, c.margin);
    EXPECT_EQ(ds.aspect_right, c.right);
    EXPECT_EQ(output_settings.scan_start, c.start);
    EXPECT_EQ(output_settings.scan_end, c.end);
  }
  config_clear();
  // shift_x is clamped to width - 1 (1279) and a negative shift_y to 0. The blank heights are
  // clamped to 1 and to half the render height (360).
  keys({"output_shift_x=99999", "output_shift_y=-3", "output_scanline_blank", "output_scanline_blank_top_hei=0",
        "output_scanline_blank_bottom_hei=5000"});
  EXPECT_EQ(output_settings.shift_x, 1279);
  EXPECT_EQ(output_settings.shift_y, 0);
  EXPECT_TRUE(output_settings.scan_blank);
  EXPECT_EQ(output_settings.blank_top, 1);
  EXPECT_EQ(output_settings.blank_bottom, 360);
  EXPECT_EQ(output_settings.master_level, 255);
  // The master level is clamped to 0..255.
  output_set_master_level(300);
  EXPECT_EQ(output_settings.master_level, 255);
  output_set_master_level(-4);
  EXPECT_EQ(output_settings.master_level, 0);
}

// ------------------------------------------------------------------ fill

TEST_F(DisplayTest, FillChoosesColumnsAndRows) {
  struct Case {
    const char* what;
    int rw, rh, ow, oh;
    std::vector<const char*> lines;
    int x0, x1, y0, y1;  // the render area that must fill the screen
    bool expect_red;     // whether pixels outside that area show up
  } cases[] = {
      {"keep aspect uses columns 160..1119", 1280, 720, 1024, 768, {"output_mode=1024x768", "output_mode_keep_aspect"},
       160, 1120, 0, 720, false},
      {"without keep aspect every column shows", 1280, 720, 1024, 768, {"output_mode=1024x768"}, 160, 1120, 0, 720, true},
      {"scanlines 60..420 fill the screen", 640, 480, 800, 600, {"output_mode=800x600", "output_scanline_start=60",
                                                                   "output_scanline_end=420"},
       0, 640, 60, 421, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config_clear();
    render_width = c.rw;
    render_height = c.rh;
    for (const char* l : c.lines) config_add_line(l);
    display_read_settings();
    auto frame = marked_frame(c.rw, c.rh, c.x0, c.x1, c.y0, c.y1);
    SurfaceBuf sb(c.ow, c.oh, 12);
    output_fill(frame.data(), c.rw, c.rh, display_settings, sb.surf());
    EXPECT_TRUE(sb.pads_untouched());
    bool red = false, dark = false;
    for (int y = 0; y < c.oh; ++y)
      for (int x = 0; x < c.ow; ++x) {
        uint32_t p = sb.at(x, y);
        red |= ((p >> 16) & 0xFF) > 0;
        // A pixel counts as dark when its red and green add up to less than 200, or when it still
        // holds the 0xAB prefill.
        dark |= ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) < 200 || p == 0xABABABABu;
      }
    EXPECT_EQ(red, c.expect_red);
    EXPECT_FALSE(dark);  // every pixel written
  }
}

// Keep-aspect on a screen wider than the render: the whole picture in its own proportions in the
// middle, black bars at the sides.
TEST_F(DisplayTest, KeepAspectOnAWiderScreenShowsBarsAtTheSides) {
  render(64, 48);
  keys({"output_mode_width=400", "output_mode_height=240", "output_mode_keep_aspect"});
  ASSERT_EQ(display_settings.output_width, 400);
  // A red byte of 0xC0 lets the check below tell the picture from a black bar.
  std::vector<uint32_t> frame(static_cast<size_t>(64) * 49, 0x00C0FFEEu);
  SurfaceBuf sb(400, 240, 8);
  output_fill(frame.data(), 64, 48, display_settings, sb.surf());
  EXPECT_TRUE(sb.pads_untouched());
  // 64 x 48 at a height of 240 is 320 wide: columns 40..359, bars of 40 on each side.
  for (int y : {0, 120, 239})
    for (const auto& [x, lit] : std::vector<std::pair<int, bool>>{{0, false}, {39, false}, {40, true}, {200, true}, {359, true}, {360, false}, {399, false}})
      EXPECT_EQ(((sb.at(x, y) >> 16) & 0xFF) > 0xB0, lit) << x << "," << y;  // the picture (bilinear) or a black bar
}

// Without keys, a same-size render is copied pixel for pixel.
TEST_F(DisplayTest, FillCopiesStraightAndLetterboxesWithoutStretch) {
  render(64, 48);
  keys({});
  std::vector<uint32_t> frame(static_cast<size_t>(64) * 49);
  // A multiplicative hash gives neighbouring pixels different values, so a shifted or swapped copy
  // is caught.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  SurfaceBuf same(64, 48, 20);
  output_fill(frame.data(), 64, 48, display_settings, same.surf());
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(same.at(x, y), frame[static_cast<size_t>(y) * 64 + x]) << x << "," << y;
  EXPECT_TRUE(same.pads_untouched());

  // 1280 x 720 on a 1024 x 768 screen keeping its shape: 576 picture rows from row 96.
  render(1280, 720);
  keys({"output_mode=1024x768", "output_mode_nostretch"});
  auto green = marked_frame(1280, 720, 0, 1280, 0, 720);
  SurfaceBuf sb(1024, 768, 0);
  output_fill(green.data(), 1280, 720, display_settings, sb.surf());
  // At scale 0.8, the 720 rows become 576. The bars are (768 - 576) / 2 = 96 rows, so picture rows
  // run from 96 through 671.
  EXPECT_EQ(sb.at(500, 95), 0u);
  EXPECT_GT((sb.at(500, 96) >> 8) & 0xFF, 200u);
  EXPECT_GT((sb.at(500, 671) >> 8) & 0xFF, 200u);
  EXPECT_EQ(sb.at(500, 672), 0u);
}

TEST(DisplayStretch, TinyAndOddSourcesStayInside) {
  // Sources of one or two pixels, and downscales to one pixel, read nothing outside.
  for (int sw : {1, 2, 3}) {
    for (int sh : {1, 2, 3}) {
      // Each source is a uniform grey, so any read outside it would move the blue byte away from
      // 0x80.
      std::vector<uint32_t> src(static_cast<size_t>(sw) * sh, 0x808080);
      std::vector<uint32_t> dst(7 * 5, 0xDEADBEEF);
      stretch_bilinear(reinterpret_cast<uint8_t*>(dst.data()), 7, 5, 7 * 4, src.data(), sw, sh, sw * 4);
      for (uint32_t p : dst) EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x80, 2) << sw << "x" << sh;
    }
  }
  std::vector<uint32_t> big(100 * 100, 0x00FF00);
  uint32_t one = 0;
  // A 100 x 100 green source shrunk to one pixel must still come out green.
  stretch_bilinear(reinterpret_cast<uint8_t*>(&one), 1, 1, 4, big.data(), 100, 100, 400);
  EXPECT_GT((one >> 8) & 0xFF, 240u);
}

// ------------------------------------------------------------------ output stage

TEST_F(DisplayTest, OutputStageShiftLevelAndBlanking) {
  render(64, 48);
  keys({"output_shift_x=10", "output_shift_y=5"});
  display_load_overlay();
  std::fill(output_frame, output_frame + 64 * 48, 0u);
  output_frame[20 * 64 + 30] = 0x123456;
  output_stage();
  // Pixel (x, y) comes from (x - 10, y + 5): the marker moves right 10 and up 5.
  EXPECT_EQ(output_frame[15 * 64 + 40], 0x123456u);
  EXPECT_EQ(std::count(output_frame, output_frame + 64 * 48, 0x123456u), 1);

  config_clear();
  // The top 3 rows (0..2) and the bottom 4 rows (44..47) are blanked. Level 128 scales each byte
  // by 128/256: 0x80 becomes 0x40, 0xC8 becomes 0x64 and 0xFF becomes 0x7F.
  keys({"output_scanline_blank", "output_scanline_blank_top_hei=3", "output_scanline_blank_bottom_hei=4"});
  std::fill(output_frame, output_frame + 64 * 48, 0xFF80C8FFu);
  output_set_master_level(128);
  output_stage();
  EXPECT_EQ(output_frame[2 * 64 + 5], 0u);
  EXPECT_EQ(output_frame[3 * 64 + 5], 0x0040647Fu);  // halved, fourth byte cleared
  EXPECT_EQ(output_frame[43 * 64 + 5], 0x0040647Fu);
  EXPECT_EQ(output_frame[44 * 64 + 5], 0u);
}

// Builds an uncompressed TGA with an 18-byte zeroed header. The image type is 3 (grayscale) for 8
// bits and 2 (true-colour) otherwise. Width and height go little-endian at bytes 12..15 and the
// bit depth at byte 16. Every pixel byte is the fill value.
void write_tga(const std::string& path, int w, int h, int bpp, uint8_t fill) {
  std::vector<uint8_t> t(18 + static_cast<size_t>(w) * h * (bpp / 8), fill);
  std::memset(t.data(), 0, 18);
  t[2] = bpp == 8 ? 3 : 2;
  t[12] = static_cast<uint8_t>(w);
  t[13] = static_cast<uint8_t>(w >> 8);
  t[14] = static_cast<uint8_t>(h);
  t[15] = static_cast<uint8_t>(h >> 8);
  t[16] = static_cast<uint8_t>(bpp);
  ASSERT_TRUE(plat::write_file_atomic(path, t.data(), t.size()));
}

TEST_F(DisplayTest, OverlayMustMatchTheRenderSize) {
  std::string root = temp_dir("overlay");
  set_data_root(root);
  write_tga(root + "/small.tga", 32, 24, 24, 128);
  write_tga(root + "/grey.tga", 64, 48, 8, 128);
  write_tga(root + "/good.tga", 64, 48, 24, 128);
  render(64, 48);
  // An overlay at the wrong size and an 8-bit grey overlay are both rejected with the same
  // message, and no overlay is kept.
  for (const char* bad : {"output_shader=small.tga", "output_shader=grey.tga"}) {
    log_reset();
    config_clear();
    keys({bad});
    display_load_overlay();
    EXPECT_TRUE(logged("! output_shader in wrong format, needed in render resolution!")) << bad;
    EXPECT_EQ(output_settings.overlay.pixels, nullptr);
  }
  log_reset();
  config_clear();
  // The overlay name is found even though it is given in uppercase.
  keys({"output_shader=GOOD.TGA"});
  display_load_overlay();
  EXPECT_FALSE(logged("wrong format"));
  ASSERT_NE(output_settings.overlay.pixels, nullptr);
  std::fill(output_frame, output_frame + 64 * 48, 0x00FF8040u);
  output_stage();
  EXPECT_EQ(output_frame[100], 0x007F4020u);  // every byte times 128 / 256
  set_data_root("dat");
}

// ------------------------------------------------------------------ opening and presenting

TEST_F(DisplayTest, SecondaryOnOneDisplayMachineRunsOn) {
  // A one-display machine asked for a secondary output logs the refusal and drops that role.
  // Presenting then never tries to recreate an output.
  render(64, 48);
  keys({"display_secondary=output"});
  displays_init();
  EXPECT_TRUE(logged("> display(s) init <"));
  EXPECT_TRUE(logged("DISPLAY_SECONDARY: no dual-head graphics card"));
  EXPECT_EQ(display_settings.role_secondary, kRoleNone);
  for (int i = 0; i < 3; ++i) display_present();
  EXPECT_FALSE(logged("recreate output"));
}

TEST_F(DisplayTest, OutputGoesToTheChosenDisplay) {
  // On two displays, the only screen opened is at index 1, at the output mode's width. Each
  // present uses vsync.
  use_platform(2);
  render(64, 48);
  keys({"display_secondary=output", "output_mode=640x480"});
  displays_init();
  ASSERT_EQ(hd->screens.size(), 1u);
  EXPECT_EQ(hd->screens[0].index, 1);
  EXPECT_EQ(hd->screens[0].width, 640);
  EXPECT_TRUE(logged("> secondary < output: 640 480"));
  output_frame[0] = 0x00FF00;
  display_present();
  display_present();
  EXPECT_EQ(hd->screens[0].presents, 2);
  EXPECT_EQ(hd->screens[0].vsync_presents, 2);
  displays_release();
  EXPECT_FALSE(hd->screens[0].open);
}

TEST_F(DisplayTest, OpenAttemptsAndTheirMessages) {
  struct Case {
    int fail_open, fail_surface;
    std::vector<std::string> expect;
    bool opened;
  } cases[] = {
      {1, 0, {"> primary < output: 64 48", "> primary < output: 64 800"}, true},
      {2, 0, {"> primary < output: 1440 900"}, true},
      {3, 0, {"> primary < can't init"}, false},
      {0, 3, {"> primary < can't init createSurfaces"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect.back());
    displays_release();
    use_platform(1);
    log_reset();
    render(64, 48);
    config_clear();
    keys({"display_primary=output"});
    hd->fail_open_count = c.fail_open;
    hd->fail_surface_count = c.fail_surface;
    displays_init();
    for (const auto& e : c.expect) EXPECT_TRUE(logged(e)) << e;
    EXPECT_EQ(display_handle(0) >= 0, c.opened);
    EXPECT_EQ(display_settings.role_primary, c.opened ? kRoleOutput : kRoleNone);
    display_present();  // a dropped display is skipped, not recreated
    EXPECT_FALSE(logged("recreate output"));
  }
}

// Recreates happen at 1000, at 1251 (the retry at 1200 was too soon), at 2000 (where all four open
// tries fail) and at 2300, for 4 in all.
TEST_F(DisplayTest, LostOrUnlockableSurfaceRecoversAtMostEvery250ms) {
  render(64, 48);
  keys({"display_primary=output"});
  displays_init();
  ASSERT_GE(display_handle(0), 0);

  // A lost surface that restores is presented in the same frame.
  hd->fail_present_count = 1;
  display_present();
  EXPECT_EQ(hd->screens.back().presents, 1);
  EXPECT_FALSE(logged("recreate output"));

  // A failed lock recreates the output.
  clock->set(1000);
  hd->fail_lock_count = 1;
  display_present();
  EXPECT_EQ(count_logged("recreate output"), 1);
  EXPECT_EQ(hd->screens.size(), 2u);
  EXPECT_FALSE(hd->screens[0].open);

  // Failing again within 250 ms waits; the reopen itself may take several tries.
  clock->set(1200);
  hd->fail_lock_count = 1;
  display_present();
  EXPECT_EQ(count_logged("recreate output"), 1);
  clock->set(1251);
  hd->fail_lock_count = 1;
  hd->fail_open_count = 3;
  display_present();
  EXPECT_EQ(count_logged("recreate output"), 2);
  ASSERT_GE(display_handle(0), 0);

  // The show goes on.
  long before = hd->screens.back().presents;
  display_present();
  EXPECT_EQ(hd->screens.back().presents, before + 1);

  // All four reopen tries failing leaves no display; the next recreate tries again.
  clock->set(2000);
  hd->fail_lock_count = 1;
  hd->fail_open_count = 4;
  display_present();
  EXPECT_EQ(display_handle(0), -1);
  clock->set(2300);
  display_present();
  EXPECT_EQ(count_logged("recreate output"), 4);
  EXPECT_GE(display_handle(0), 0);
}

TEST_F(DisplayTest, WindowedGuiAndItsFailure) {
  render(64, 48);
  config_add_line("gui_windowed");
  gui_windowed = true;
  display_read_settings();
  displays_init();
  // The windowed GUI logs the render size, and its screen opens as a window.
  EXPECT_TRUE(logged("--- 64 48"));
  EXPECT_TRUE(logged("> gui windowed <"));
  ASSERT_EQ(hd->screens.size(), 1u);
  EXPECT_TRUE(hd->screens[0].windowed);
  display_present();
  EXPECT_EQ(hd->screens[0].presents, 1);

  displays_release();
  use_platform(1);
  log_reset();
  display_read_settings();
  // One failed open makes the GUI fall back to full screen. It shows a message box and clears both
  // the gui_windowed global and the windowed setting.
  hd->fail_open_count = 1;
  displays_init();
  ASSERT_EQ(hd->message_boxes.size(), 1u);
  EXPECT_EQ(hd->message_boxes[0], "MOLQA - ORVANE: Failed to start windowed GUI! Running full-screen..");
  EXPECT_FALSE(gui_windowed);
  EXPECT_FALSE(display_settings.windowed);
}

// ------------------------------------------------------------------ monoscope

TEST_F(DisplayTest, MonoscopeCardNoiseAndClock) {
  ASSERT_TRUE(monoscope_init());
  render(640, 480);
  monoscope_draw(output_frame, 640, 480, false, 0, 0, 0);
  EXPECT_EQ(std::memcmp(output_frame, monoscope_card(), 640 * 480 * 4), 0);

  // With the clock on, only the top-right 160 x 120 square (x >= 480, y < 120) changes. Every
  // pixel in it has equal R, G and B, and the rest of the card is untouched.
  monoscope_draw(output_frame, 640, 480, true, 12, 34, 7);
  int differ_outside = 0, grey_noise = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t p = output_frame[y * 640 + x];
      bool square = x >= 480 && y < 120;
      if (!square && p != monoscope_card()[y * 640 + x]) ++differ_outside;
      if (square && (p & 0xFF) == ((p >> 8) & 0xFF) && (p & 0xFF) == ((p >> 16) & 0xFF)) ++grey_noise;
    }
  EXPECT_EQ(differ_outside, 0);
  EXPECT_EQ(grey_noise, 160 * 120);
  // The colon shows on odd seconds only (its dots sit at x 559..564, y 50..55).
  EXPECT_EQ(output_frame[52 * 640 + 561], 0xFFFFFFu);
  monoscope_draw(output_frame, 640, 480, true, 12, 34, 8);
  EXPECT_NE(output_frame[52 * 640 + 561], 0xFFFFFFu);

  // Renders smaller or wider than the card get it scaled, never overrun.
  for (auto [w, h] : {std::pair{320, 240}, std::pair{800, 480}}) {
    render(w, h);
    // This writes to the spare row past the picture, which render allocates.
    output_frame[static_cast<size_t>(w) * h] = 0xABCDEF;  // the spare row stays as it was
    monoscope_draw(output_frame, w, h, true, 1, 2, 3);
    EXPECT_EQ(output_frame[static_cast<size_t>(w) * h], 0xABCDEFu);
    EXPECT_GE((output_frame[15 * w + 15] >> 16) & 0xFF, 0xF0u);  // the red corner marker, filtered
    EXPECT_LT((output_frame[15 * w + 15] >> 8) & 0xFF, 0x10u);
  }
}

// ------------------------------------------------------------------ dump

TEST_F(DisplayTest, DumpWritesCrcLinesAndEveryKthPng) {
  // dump_open must create the nested directories. With every-2nd set, PNGs are written for frames
  // 0 and 2 but not for frame 1.
  std::string dir = temp_dir("dump") + "/a/b";
  render(8, 4);
  ASSERT_TRUE(dump_open(dir, 2, 8, 4));
  for (int f = 0; f < 3; ++f) {
    for (int i = 0; i < 32; ++i) output_frame[i] = static_cast<uint32_t>(0x102030 * (f + 1) + i);
    dump_frame(output_frame);
  }
  dump_close();
  std::ifstream crc(dir + "/frames.crc");
  std::vector<std::string> lines;
  for (std::string l; std::getline(crc, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  // The last frame's CRC is zlib's over its 8 x 4 x 4 bytes.
  uLong want = crc32(0L, reinterpret_cast<const Bytef*>(output_frame), 8 * 4 * 4);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", want);
  EXPECT_EQ(lines[2], hex);
  EXPECT_NE(lines[0], lines[1]);
  EXPECT_TRUE(plat::file_exists(dir + "/frame_000000.png"));
  EXPECT_FALSE(plat::file_exists(dir + "/frame_000001.png"));
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir + "/frame_000002.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  uint32_t p = output_frame[9];
  // Pixel 9 sits at offset 9 * 3 = 27 in the RGB data, stored in R, G, B order from 0xRRGGBB.
  EXPECT_EQ(px[27], (p >> 16) & 0xFF);
  EXPECT_EQ(px[28], (p >> 8) & 0xFF);
  EXPECT_EQ(px[29], p & 0xFF);
  stbi_image_free(px);
}

// The whole program, headless, one screen, output asked on the second.
TEST(DisplayProgram, HeadlessSecondaryWithoutSecondScreen) {
  std::string dir = std::string(VX_BINARY_DIR) + "/test_tmp/display_program";
  plat::make_directories(dir);
  // Runs the built binary for 5 headless frames with one headless display. It checks the secondary
  // refusal in its log and one CRC line per frame.
  std::string cmd = "cd '" + dir + "' && '" VX_BINARY_DIR "/vexmira' 2 --headless --frames 5 --seed 1 -k fps25 " +
                    "-k res_x=320 -k res_y=240 -k headless_displays=1 -k log=run.log --dump dump " +
                    "--instance " + vxtest::test_instance("vx_display_program") + " > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string log;
  ASSERT_TRUE(plat::read_file_whole(dir + "/run.log", log));
  EXPECT_NE(log.find("DISPLAY_SECONDARY: no dual-head graphics card"), std::string::npos);
  std::string crc;
  ASSERT_TRUE(plat::read_file_whole(dir + "/dump/frames.crc", crc));
  EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n'), 5);
}

}  // namespace
