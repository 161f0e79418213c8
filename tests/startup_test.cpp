/*
 * Tests for start-up and the low-level keyboard hook. mode_from_arguments chooses between setup
 * and a display index from the first command-line field, and resolve_resolution turns config keys
 * into render_width, render_height and resolution_index. The hook tests drive keyboard_hook with
 * synthetic key events and check the packed key queue, the quit and snapshot flags, and which keys
 * are swallowed. Those flags are process-wide globals, so HookTest puts them all back before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "platform/platform.h"
#include "shell/startup.h"
#include "shell/state.h"

using namespace vx;

namespace {

// Quotes and surrounding blanks are stripped from the first field; only "0", "1" and "2" select a
// display, so "3", "10", text and an empty quoted field all fall back to setup.
TEST(StartupTest, FirstFieldSelectsTheMode) {
  struct Case {
    const char* args;
    bool setup;
    const char* display;
  } cases[] = {
      {"", true, ""},          {"   ", true, ""},        {"0", false, "0"},          {"1", false, "1"},
      {"2", false, "2"},       {"\"2\"", false, "2"},    {"  \"1\"  x", false, "1"}, {"3", true, ""},
      {"abc", true, ""},       {"\"\"", true, ""},       {"1 --headless", false, "1"}, {"10", true, ""},
  };
  for (const auto& c : cases) {
    ModeChoice m = mode_from_arguments(c.args);
    EXPECT_EQ(m.setup, c.setup) << "[" << c.args << "]";
    EXPECT_STREQ(m.display, c.display) << "[" << c.args << "]";
  }
}

// The indices 0 to 5 stand for the listed sizes 640x480, 800x600, 1280x720, 1024x768, 1920x1080
// and 4096x2160, and 6 for any other size from res_x and res_y; "resolution=" outranks res_x, an
// unlisted "resolution=" value falls back to 640x480, and resolution_x=800 with res_y=600 matches
// the listed 800x600, so the index is 1.
TEST(StartupTest, ResolutionFromKeys) {
  struct Case {
    std::vector<const char*> lines;
    int w, h, index;
  } cases[] = {
      {{}, 640, 480, 0},
      {{"resolution=1280x720", "res_x=1920"}, 1280, 720, 2},
      {{"resolution=1600x900"}, 640, 480, 0},
      {{"resolution=800x600"}, 800, 600, 1},
      {{"resolution=1024x768"}, 1024, 768, 3},
      {{"resolution=1920x1080"}, 1920, 1080, 4},
      {{"res_x=1280", "res_y=1024"}, 1280, 1024, 6},
      {{"res_x=4096", "res_y=2160"}, 4096, 2160, 5},
      {{"resolution_x=800", "res_x=1280", "res_y=600"}, 800, 600, 1},
      {{"res_x=320", "res_y=240"}, 320, 240, 6},
      // Sizes the engine cannot allocate are clamped.
      {{"res_x=0", "res_y=-5"}, kMinRenderSize, kMinRenderSize, 6},
      {{"res_x=100000", "res_y=720"}, kMaxRenderWidth, 720, 6},
  };
  for (const auto& c : cases) {
    // The config is cleared before each case, so keys cannot carry over from one case to the next.
    config_clear();
    for (const char* l : c.lines) config_add_line(l);
    resolve_resolution();
    EXPECT_EQ(render_width, c.w) << (c.lines.empty() ? "" : c.lines[0]);
    EXPECT_EQ(render_height, c.h) << (c.lines.empty() ? "" : c.lines[0]);
    EXPECT_EQ(resolution_index, c.index) << (c.lines.empty() ? "" : c.lines[0]);
  }
  config_clear();
}

plat::Event key(uint32_t vk, bool down = true, uint32_t flags = 0) {
  plat::Event e;
  e.type = plat::EventType::Key;
  e.vk = vk;
  // The scan code is the vk's low seven bits, so 0x41 gives scan 0x41.
  e.scan = vk & 0x7F;
  e.down = down;
  e.flags = flags;
  return e;
}

// Every global the hook reads is reset here, so each test starts full-screen, in the foreground,
// not in setup, and with default flags.
struct HookTest : ::testing::Test {
  void SetUp() override {
    key_event_queue.count = 0;
    engine_loop_running = true;
    engine_state = kEngineRunning;
    not_foreground = false;
    snapshot_requested = false;
    gui_windowed = false;
    setup_mode = false;
    engine_flags = EngineFlags();
  }
  void TearDown() override {
    engine_loop_running = false;
    engine_state = kEngineRunning;
    key_event_queue.count = 0;
  }
};

TEST_F(HookTest, QueueEntryLayoutAndLimit) {
  keyboard_hook(key(0x41, true, 0x21));
  ASSERT_EQ(key_event_queue.count, 1);
  uint32_t e = key_event_queue.entries[0];
  // The entry packs four bytes: the down state (1), the vk, the flags masked to 0x21 & 0x0F =
  // 0x01, and the scan code.
  EXPECT_EQ(e & 0xFF, 1u);
  EXPECT_EQ((e >> 8) & 0xFF, 0x41u);
  EXPECT_EQ((e >> 16) & 0xFF, 0x01u);  // flags masked with 0x0F
  EXPECT_EQ((e >> 24) & 0xFF, 0x41u);
  for (int i = 0; i < 200; ++i) keyboard_hook(key(0x42, false));
  // Two hundred key-up events stop at kKeyQueueSize, but last_key_vk still follows the latest key.
  EXPECT_EQ(key_event_queue.count, kKeyQueueSize);
  EXPECT_EQ(last_key_vk.load(), 0x42u);
  not_foreground = true;
  key_event_queue.count = 0;
  // Outside the foreground, keys are not queued.
  keyboard_hook(key(0x43));
  EXPECT_EQ(key_event_queue.count, 0);
}

TEST_F(HookTest, EscapeQuitsAndPrintScreenAsksForSnapshot) {
  // 0x2C is Print Screen; it asks for a snapshot and does not change the engine state.
  keyboard_hook(key(0x2C));
  EXPECT_TRUE(snapshot_requested.load());
  EXPECT_EQ(engine_state.load(), kEngineRunning);
  keyboard_hook(key(0x1B));
  EXPECT_EQ(engine_state.load(), kEngineQuit);
  // The setup screens ask first: Escape reaches them through the key handling.
  setup_mode = true;
  engine_state = kEngineRunning;
  keyboard_hook(key(0x1B));
  EXPECT_EQ(engine_state.load(), kEngineRunning);
}

TEST_F(HookTest, SwallowRules) {
  // Full screen without "app_switch_on": every key.
  EXPECT_TRUE(keyboard_hook(key(0x41)));
  engine_flags.app_switch_on = true;
  EXPECT_FALSE(keyboard_hook(key(0x41)));
  // Even with app_switch_on set, F12 (0x7B), the Windows key (0x5B) and Alt+Tab are still
  // swallowed, while a plain Tab is not.
  EXPECT_TRUE(keyboard_hook(key(0x7B)));
  EXPECT_TRUE(keyboard_hook(key(0x5B)));
  EXPECT_TRUE(keyboard_hook(key(0x09, true, plat::kKeyFlagAltDown)));
  EXPECT_FALSE(keyboard_hook(key(0x09)));
  // Windowed GUI: F12, Windows keys (not in setup mode) and Alt+F4.
  gui_windowed = true;
  EXPECT_TRUE(keyboard_hook(key(0x7B)));
  EXPECT_TRUE(keyboard_hook(key(0x5C)));
  EXPECT_TRUE(keyboard_hook(key(0x73, true, plat::kKeyFlagAltDown)));
  EXPECT_FALSE(keyboard_hook(key(0x73)));
  setup_mode = true;
  // In setup mode the windowed GUI lets the Windows key through.
  EXPECT_FALSE(keyboard_hook(key(0x5C)));
}

}  // namespace
