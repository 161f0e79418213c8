// The ms-dos source: loading its images, drawing the text screen into the row, the keyboard
// while a row holds it, a headless show that puts it on a row, and two rows at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "headless_engine_util.h"
#include "msdos_test_util.h"
#include "platform/platform.h"
#include "sources/modules.h"
#include "sources/msdos.h"

using namespace vx;
using namespace vxtest;

namespace {

bool logged(const std::string& line) {
  for (const auto& l : log_lines())
    if (l == line) return true;
  return false;
}

// The three file handles of the load log line, with the disk name; false without the line.
bool load_handles(int& bios, int& floppy, int& disk) {
  for (const auto& l : log_lines()) {
    char name[32] = {};
    if (std::sscanf(l.c_str(), "bios: %d floppy: %d disk: %d (%31[^)])", &bios, &floppy, &disk, name) == 4)
      return std::string(name) == "Dos6.22.img";
  }
  return false;
}

plat::Event key(uint32_t vk, bool down) {
  plat::Event e;
  e.type = plat::EventType::Key;
  e.vk = vk;
  e.down = down;
  return e;
}

// Drives the module directly, as the registry would, with its images in a scratch folder.
struct MsdosModule : ::testing::Test {
  ScratchDir dir;
  int32_t time = 0;
  void SetUp() override {
    log_reset();
    msdos_set_image_folder(dir.str());
  }
  void TearDown() override {
    send(msg_shutdown);
    msdos_set_image_folder("");
    log_reset();
  }
  source_call send(int msg, int row = 0, uint32_t* frame = nullptr, int w = 0, int h = 0) {
    source_call c;
    c.row = row;
    c.time = time;
    c.frame = frame;
    c.width = w;
    c.height = h;
    msdos_proc(msg, c);
    return c;
  }
  // Renders `frames` frames of 20 ms into a small frame.
  void frames(int n) {
    std::vector<uint32_t> f(64 * 48);
    for (int i = 0; i < n; ++i) {
      time += 20;
      send(msg_render, 0, f.data(), 64, 48);
    }
  }
  std::string screen() {
    pc::TextScreen s;
    msdos_text_screen(s);
    return s.text();
  }
};

TEST_F(MsdosModule, LoadLogsTheDrivesAndBootsWhatIsThere) {
  write_pc_images(dir.str());
  EXPECT_EQ(send(msg_load).error, 0);
  EXPECT_TRUE(logged("DL: 0 - Dos6.22.img"));
  int bios = 0, floppy = 0, disk = 0;
  ASSERT_TRUE(load_handles(bios, floppy, disk));
  EXPECT_GT(bios, 0);
  EXPECT_GT(floppy, 0);
  EXPECT_GT(disk, 0);
  send(msg_attach);
  frames(10);
  EXPECT_EQ(screen().substr(0, 10), "Vexmira PC");
}

TEST_F(MsdosModule, MissingDisksAreNoDrivesAndAMissingBiosStopsTheModule) {
  write_bytes(dir / "bios_new", pc::build_bios_image());
  EXPECT_EQ(send(msg_load).error, 0);
  int bios = 0, floppy = -1, disk = -1;
  ASSERT_TRUE(load_handles(bios, floppy, disk));
  EXPECT_GT(bios, 0);
  EXPECT_EQ(floppy, 0);
  EXPECT_EQ(disk, 0);
  send(msg_attach);
  frames(5);
  EXPECT_EQ(screen(), "No boot disk in drive A:");

  struct {
    const char* name;
    std::vector<uint8_t> bios;  // empty: no file
    const char* message;
  } bad[] = {
      {"no BIOS file", {}, "!! ms-dos: bios_new: not found"},
      {"a BIOS without our tables", std::vector<uint8_t>(4096, 0x90), "!! ms-dos: bios_new: no decoding tables"},
  };
  for (const auto& b : bad) {
    log_reset();
    std::remove((dir / "bios_new").c_str());
    if (!b.bios.empty()) write_bytes(dir / "bios_new", b.bios);
    EXPECT_EQ(send(msg_load).error, 1) << b.name;
    EXPECT_TRUE(logged(b.message)) << b.name;
    int handle = -1, f = -1, d = -1;
    ASSERT_TRUE(load_handles(handle, f, d)) << b.name;
    EXPECT_EQ(handle == 0, b.bios.empty()) << b.name;
    // Nothing to run, nothing to draw, and the keyboard is not taken.
    frames(2);
    EXPECT_FALSE(msdos_key_event(key('A', true))) << b.name;
  }
}

TEST_F(MsdosModule, KeysGoToThePcWhileARowHoldsIt) {
  write_pc_images(dir.str());
  send(msg_load);
  frames(5);
  EXPECT_FALSE(msdos_key_event(key('Q', true)));  // on no row yet

  send(msg_attach, 0);
  send(msg_copy, 1);  // a copy onto a second row is a second holder
  send(msg_detach, 0);
  EXPECT_TRUE(msdos_key_event(key('Q', true)));
  EXPECT_TRUE(msdos_key_event(key('Q', false)));
  EXPECT_FALSE(msdos_key_event(key(0xE8, true)));  // a key without a scan code
  plat::Event mouse;
  mouse.type = plat::EventType::MouseMove;
  EXPECT_FALSE(msdos_key_event(mouse));
  frames(5);

  // The row's own key input: Shift makes capitals, Enter a new prompt.
  source_input in;
  in.kind = kInputKeyDown;
  for (int ch : {'W', '\r', '7'}) {
    in.character = ch;
    in.modifiers = ch == 'W' ? uint32_t(kModShift) : 0u;
    source_call c;
    c.row = 1;
    c.input = &in;
    msdos_proc(msg_input, c);
    frames(3);
  }
  in.kind = kInputKnobs;  // other input is not typing
  in.character = 'Z';
  source_call c;
  c.input = &in;
  msdos_proc(msg_input, c);
  frames(3);

  pc::TextScreen s;
  msdos_text_screen(s);
  EXPECT_EQ(s.line(2).substr(0, 5), "> qW ");
  EXPECT_EQ(s.line(3).substr(0, 4), "> 7 ");

  send(msg_detach, 1);
  EXPECT_FALSE(msdos_key_event(key('Q', true)));
}

TEST_F(MsdosModule, ItsTimeIsTheEngineTime) {
  // A boot sector that counts in AX forever: the count follows the engine time.
  std::vector<uint8_t> floppy = boot_sector({0x31, 0xC0, 0x40, 0xEB, 0xFD});  // xor ax,ax; l: inc ax; jmp l
  write_bytes(dir / "bios_new", pc::build_bios_image());
  write_bytes(dir / "Dos6.22.img", floppy);
  send(msg_load);
  send(msg_attach);
  std::vector<uint32_t> f(64 * 48);
  time = 1000;
  send(msg_render, 0, f.data(), 64, 48);  // the first render starts the clock
  EXPECT_EQ(msdos_last_instructions(), 0);
  time = 1020;
  send(msg_render, 0, f.data(), 64, 48);
  EXPECT_EQ(msdos_last_instructions(), 20 * pc::kInstructionsPerMs);
  send(msg_render, 1, f.data(), 64, 48);  // a second row in the same frame runs nothing more
  EXPECT_EQ(msdos_last_instructions(), 20 * pc::kInstructionsPerMs);
  time = 900;  // the engine time went back: nothing runs
  send(msg_render, 0, f.data(), 64, 48);
  EXPECT_EQ(msdos_last_instructions(), 0);
  time = 60000;  // a long gap runs at most the cap
  send(msg_render, 0, f.data(), 64, 48);
  EXPECT_EQ(msdos_last_instructions(), pc::kMaxMsPerRun * pc::kInstructionsPerMs);
}

// ------------------------------------------------------------------ drawing

const uint8_t* test_glyph(int code) {
  // Glyph 'A': its top row holds the two outermost pixels, its last row all eight.
  static const uint8_t a[8] = {0x81, 0, 0, 0, 0, 0, 0, 0xFF};
  static const uint8_t blank[8] = {};
  return code == 'A' ? a : blank;
}

TEST(MsdosDraw, CellsColoursGlyphAndCursor) {
  pc::TextScreen s;
  for (int i = 0; i < 80 * 25; ++i) s.ch[i] = ' ', s.attr[i] = 0x07;
  s.ch[1] = 'A';
  s.attr[1] = 0x9E;  // yellow on blue, blink bit set (not a colour)
  s.cursor_col = 1, s.cursor_row = 0, s.cursor_visible = true;
  const int W = 1300, H = 720;
  std::vector<uint32_t> f(size_t(W) * H, 0x123456);
  msdos_draw_screen(f.data(), W, H, s, test_glyph);
  auto px = [&](int x, int y) { return f[size_t(y) * W + x]; };
  const uint32_t blue = 0x0000AA, yellow = 0xFFFF55;
  EXPECT_EQ(px(16, 0), blue);        // the cell's background
  EXPECT_EQ(px(16, 2), yellow);      // glyph row 0, bit 7: two pixels wide, three high
  EXPECT_EQ(px(17, 4), yellow);
  EXPECT_EQ(px(18, 2), blue);
  EXPECT_EQ(px(31, 2), yellow);      // bit 0
  EXPECT_EQ(px(16, 5), blue);        // glyph row 1 is empty
  EXPECT_EQ(px(20, 23), yellow);     // glyph row 7, rows 23..25
  EXPECT_EQ(px(20, 25), yellow);
  EXPECT_EQ(px(18, 26), yellow);     // the cursor bar: x 18..29, y 26..27, the cell's foreground
  EXPECT_EQ(px(29, 27), yellow);
  EXPECT_EQ(px(17, 26), blue);
  EXPECT_EQ(px(30, 26), blue);
  EXPECT_EQ(px(0, 0), 0u);           // ' ' in grey on black
  EXPECT_EQ(px(1279, 699), 0u);
  EXPECT_EQ(px(1280, 10), 0u);       // beyond 80 cells and 25 rows: cleared
  EXPECT_EQ(px(100, 700), 0u);
  EXPECT_EQ(px(1299, 719), 0u);

  s.cursor_visible = false;  // no cursor; no font: the cells' backgrounds alone
  msdos_draw_screen(f.data(), W, H, s, nullptr);
  EXPECT_EQ(px(16, 2), blue);
  EXPECT_EQ(px(18, 26), blue);
  EXPECT_EQ(px(0, 2), 0u);  // a blank glyph in grey on black stays black
}

TEST(MsdosDraw, SmallAndOddFramesAreClipped) {
  pc::TextScreen s;
  for (int i = 0; i < 80 * 25; ++i) s.ch[i] = 'A', s.attr[i] = 0x1F;
  s.cursor_col = 79, s.cursor_row = 24;
  struct {
    int w, h;
  } sizes[] = {{1, 1}, {17, 29}, {64, 48}, {1279, 699}, {15, 800}};
  for (const auto& z : sizes) {
    // One guard word after the frame must stay as it was.
    std::vector<uint32_t> f(size_t(z.w) * z.h + 1, 0xCAFEBABE);
    msdos_draw_screen(f.data(), z.w, z.h, s, test_glyph);
    EXPECT_EQ(f.back(), 0xCAFEBABEu) << z.w << "x" << z.h;
    EXPECT_EQ(f[0], 0x0000AAu) << z.w << "x" << z.h;
  }
  s.cols = 1000, s.rows = -3;  // a screen record out of range draws nothing but black
  std::vector<uint32_t> f(64 * 48, 7);
  msdos_draw_screen(f.data(), 64, 48, s, test_glyph);
  EXPECT_EQ(f[0], 0u);
}

// ------------------------------------------------------------------ in a show

std::map<long, std::string> g_screens;
bool g_key_taken = false, g_key_refused = true;
void watch(long frame) {
  pc::TextScreen s;
  msdos_text_screen(s);
  g_screens[frame] = s.text();
  // Live keys through the platform's path while the row holds the source, and after.
  if (frame == 40) g_key_taken = msdos_key_event(key('X', true)) && msdos_key_event(key('X', false));
  if (frame == 49) g_key_refused = !msdos_key_event(key('Y', true));
}

struct MsdosShow : vxtest::HeadlessEngineTest {
  void SetUp() override {
    HeadlessEngineTest::SetUp();
    set_source_table(nullptr, 0);
    msdos_set_image_folder(data.str());
    g_screens.clear();
  }
  void TearDown() override {
    msdos_set_image_folder("");
    HeadlessEngineTest::TearDown();
  }
};

TEST_F(MsdosShow, TheTimelinePutsThePcOnARowAndTypesIntoIt) {
  write_pc_images(data.str());
  write_text(data / "show.ctl",
             "00:00:00.000,start\r\n"
             "00:00:00.200,source,down,ms-dos\r\n"
             "00:00:01.000,key_down,down,h\r\n"
             "00:00:01.100,key_down,down,shift+i\r\n"
             "00:00:01.200,key_down,down,enter\r\n"
             "00:00:01.800,source,down,<none>\r\n"
             "00:00:02.000,end\r\n");
  launch.frames = 1000;
  engine_frame_probe = watch;
  for (const char* l : {"fps25", "render_cores=0", "replay=show.ctl", "source_ms-dos", "nosound"}) config_add_line(l);
  render_width = 320;
  render_height = 240;
  run_engine();

  EXPECT_TRUE(logged("SOURCE > ms-dos < loading"));
  EXPECT_TRUE(logged("DL: 0 - Dos6.22.img"));
  EXPECT_EQ(g_screens[4], "");  // before the row holds it, the PC has not run
  const std::string greeting =
      "Vexmira PC\n"
      "Booted from the floppy. Type, and the keys come back.\n"
      ">";
  EXPECT_EQ(g_screens[10], greeting);
  EXPECT_EQ(g_screens[35], greeting + " hI\n>");
  EXPECT_TRUE(g_key_taken);
  EXPECT_EQ(g_screens[44], greeting + " hI\n> x");
  EXPECT_TRUE(g_key_refused);  // off the row, the keyboard is the engine's again
}

// The performer's keyboard, through the same path as the window system's keys (--input), is
// the PC's while the row holds it and the engine's again once the row lets it go.
TEST_F(MsdosShow, InputScriptKeysReachThePcWhileARowHoldsIt) {
  write_pc_images(data.str());
  write_text(data / "show.ctl",
             "00:00:00.000,start\r\n"
             "00:00:00.200,source,down,ms-dos\r\n"
             "00:00:01.800,source,down,<none>\r\n"
             "00:00:02.000,end\r\n");
  write_text(data / "keys.txt",
             "1000 key tap o\n"
             "1040 key tap lshift+k\n"
             "1080 key tap right\n"  // an extended key: no character, nothing echoed
             "1120 key tap enter\n"
             "1900 key tap z\n");  // off the row: the engine's key, not the PC's
  launch.frames = 1000;
  launch.input_file = data / "keys.txt";
  engine_frame_probe = [](long frame) {
    pc::TextScreen s;
    msdos_text_screen(s);
    g_screens[frame] = s.text();
  };
  for (const char* l : {"fps25", "render_cores=0", "replay=show.ctl", "source_ms-dos", "nosound"}) config_add_line(l);
  render_width = 320;
  render_height = 240;
  run_engine();

  const std::string greeting =
      "Vexmira PC\n"
      "Booted from the floppy. Type, and the keys come back.\n"
      ">";
  EXPECT_EQ(g_screens[20], greeting);
  EXPECT_EQ(g_screens[40], greeting + " oK\n>");
  EXPECT_EQ(g_screens[49], greeting + " oK\n>");
}

// ------------------------------------------------------------------ two rows at once

TEST(MsdosConcurrency, TwoRowsDrawOneMachineTheSame) {
  ScratchDir dir;
  write_pc_images(dir.str());
  msdos_set_image_folder(dir.str());
  log_reset();
  source_call load;
  msdos_proc(msg_load, load);
  ASSERT_EQ(load.error, 0);
  for (int row = 0; row < 2; ++row) {
    source_call a;
    a.row = row;
    msdos_proc(msg_attach, a);
  }
  const int W = 96, H = 64;
  std::vector<uint32_t> f0(W * H), f1(W * H);
  int32_t time = 0;
  for (int frame = 0; frame < 40; ++frame) {
    time += 20;
    auto render = [&](int row, std::vector<uint32_t>* f) {
      source_call c;
      c.row = row;
      c.time = time;
      c.frame = f->data();
      c.width = W;
      c.height = H;
      msdos_proc(msg_render, c);
    };
    std::thread t0(render, 0, &f0), t1(render, 1, &f1);
    t0.join();
    t1.join();
    EXPECT_EQ(f0, f1) << frame;
    if (frame == 20) {
      msdos_key_event(key('K', true));
      msdos_key_event(key('K', false));
    }
  }
  pc::TextScreen s;
  msdos_text_screen(s);
  EXPECT_EQ(s.line(2).substr(0, 4), "> k ");
  source_call end;
  msdos_proc(msg_shutdown, end);
  msdos_set_image_folder("");
}

}  // namespace
