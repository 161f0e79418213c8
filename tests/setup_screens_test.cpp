// The setup screens in-process: MIDI learn from the MIDI page into the item being edited, the
// question bar's answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli_test_util.h"
#include "config/config.h"
#include "config/setup_config.h"
#include "control/keyboard.h"
#include "control/midi.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "gui/gui.h"
#include "gui/screen.h"
#include "gui/setup_screens.h"
#include "gui/widgets.h"
#include "platform/files.h"
#include "platform/midi.h"
#include "platform/platform.h"

using namespace vx;

namespace {

// Fixture for the setup screens. It runs them on a headless platform with one injected MIDI input
// device and a private catalogue. The fake clock `now` is advanced only through frame(), so MIDI
// polling and screen drawing both see the same time.
struct SetupScreensTest : ::testing::Test {
  vxtest::TestDir dir;
  // The screens edit this catalogue's items in place, so tests read learnt or changed values back
  // through setup_find on it.
  SetupCatalogue cat = setup_catalogue();
  std::string path;
  int32_t now = 1000;

  void SetUp() override {
    plat::platform_set(plat::make_headless_platform(1));
    config_clear();
    // Points config writes into the test directory so a test can check that learning leaves no
    // file behind.
    config_write_path = dir.path + "/engine-learns-here.cfg";
    // The injected backend must be installed before midi_init so that init sees the fake device;
    // the MIDI page then reports exactly one device found.
    auto inject = std::make_unique<plat::InjectMidi>();
    inject->fake_devices.push_back(plat::MidiDeviceInfo{"knobs: port 1", 20, 0, true, false});
    midi_use_backend(std::move(inject));
    midi_init();
    path = dir.path + "/vexmira.cfg";
    // The question tests expect the engine to flip to quit, so each run must start from the
    // running state.
    engine_state = kEngineRunning;
    engine_clock.time = now;
    ASSERT_TRUE(setup_screens_start(&cat, path, 640, 480));
  }
  void TearDown() override {
    // Stops in the reverse order of SetUp, then restores the shared globals for other tests in the
    // process.
    setup_screens_stop();
    midi_close();
    midi_use_backend(nullptr);
    engine_state = kEngineRunning;
    config_write_path = "vexmira.cfg";
  }
  void frame(int ms = 20) {
    now += ms;
    engine_clock.time = now;
    // The MIDI monitor runs before the screen frame, so a message injected just before frame() is
    // handled within that same frame.
    midi_monitor_step();
    setup_screens_frame(now);
  }
  void click(int x, int y) {
    // Moves the pointer first so the press lands on the widget under it. A frame after the press
    // and another after the release let the screens handle each edge separately.
    plat::Event ev;
    ev.type = plat::EventType::MouseMove;
    ev.x = x, ev.y = y;
    gui_pointer_event(ev, 640, 480);
    ev.type = plat::EventType::MouseButton;
    ev.down = true;
    gui_pointer_event(ev, 640, 480);
    frame();
    ev.down = false;
    gui_pointer_event(ev, 640, 480);
    frame();
  }
  void key(int vk) {
    KeyState k;
    k.character = vk;
    setup_key(k, true);
    setup_key(k, false);
  }
};

TEST_F(SetupScreensTest, ATurnedKnobIsLearntIntoTheItemNotIntoTheFile) {
  setup_open_page(kPageMidi);
  frame();
  // Pointer difference from the start of the items gives the item's index, which the learn
  // indicator carries in value.arg.
  const int xfade = static_cast<int>(setup_find(cat, "midi_mixer_xfade") - cat.items.data());
  const Widget* indicator = nullptr;
  for (const Widget& w : gui_widget_pool)
    if (w.used && w.kind == WidgetKind::Custom && w.value.arg == xfade) indicator = &w;
  ASSERT_NE(indicator, nullptr);
  char row[128];
  gui_row_text(6, row);
  EXPECT_NE(std::string(row).find("1 MIDI DEVICE FOUND"), std::string::npos) << row;

  // Widget cells are treated as 8 pixels square. Clicking at column*8+4 hits the middle of the
  // cell, for example x=84 for column 10.
  click(indicator->column * 8 + 4, indicator->row * 8 + 4);
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade"), 1);
  // A knob turned: seven messages on controller 21, then the item has it.
  for (int v = 10; v < 17; ++v) {
    // 0xB0 is a MIDI control change on channel 1. Seven of them on controller 21 carry values 10
    // to 16, and the learn state moves from 1 to 2 once they arrive.
    const uint8_t msg[] = {0xB0, 21, static_cast<uint8_t>(v)};
    midi_injector()->inject(midi_control_port(), msg, 3);
    frame();
  }
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade"), 2);
  EXPECT_EQ(setup_find(cat, "midi_mixer_xfade")->value, 21);
  EXPECT_TRUE(setup_find(cat, "midi_mixer_xfade")->enabled);
  // Learning changes only the catalogue item; nothing is written to the config file.
  EXPECT_FALSE(plat::file_exists(config_write_path));
  // The recent messages carry the name the catalogue now gives controller 21.
  bool named = false;
  // Scans the message rows 8 to 16 for one that begins "15   " and shows the learnt item's name.
  for (int r = 8; r < 17 && !named; ++r) {
    gui_row_text(r, row);
    const std::string text = row;
    named = text.rfind("15   ", 0) == 0 && text.find("midi_mixer_xfade") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST_F(SetupScreensTest, TheQuestionBarSavesRunsOrForgets) {
  struct Case {
    // Each case gives the key that raises a question, the Y or N answer to it, and what should
    // follow.
    int digit_or_escape;  // '0'..'2' asks to save and run there, 0x1B to forget
    bool yes;
    SetupOutcome outcome;
    bool saved;
  };
  const Case cases[] = {
      {'2', true, kSetupSavedRun, true},
      {0x1B, true, kSetupDiscarded, false},
      {'0', false, kSetupRunning, false},
  };
  for (const Case& c : cases) {
    // Each case starts with no file and freshly started screens, so `saved` reflects only that
    // case's answer.
    plat::delete_file(path);
    setup_screens_stop();
    engine_state = kEngineRunning;
    ASSERT_TRUE(setup_screens_start(&cat, path, 640, 480));
    key(c.digit_or_escape);
    frame();
    EXPECT_EQ(setup_question(), c.digit_or_escape == 0x1B ? kAskDiscard : kAskSaveRun);
    key(c.yes ? 'Y' : 'N');
    EXPECT_EQ(setup_question(), kAskNone);
    EXPECT_EQ(setup_outcome(), c.outcome);
    EXPECT_EQ(plat::file_exists(path), c.saved);
    // Every outcome except staying in the screens ends the engine's run.
    EXPECT_EQ(engine_state, c.outcome == kSetupRunning ? kEngineRunning : kEngineQuit);
    if (c.outcome == kSetupSavedRun) {
      EXPECT_STREQ(setup_run_display(), "2");
    }
  }
  // A question nobody answers goes after 10 s; a second one waits for the first.
  setup_ask(kAskSaveExit, now);
  setup_ask(kAskDiscard, now);
  EXPECT_EQ(setup_question(), kAskSaveExit);
  frame(10001);
  EXPECT_EQ(setup_question(), kAskNone);
  // A save that cannot be written keeps the screens open and says so.
  setup_screens_stop();
  engine_state = kEngineRunning;
  // The directory does not exist, so the save fails. The screens must stay open, leave the engine
  // running and report the failure.
  ASSERT_TRUE(setup_screens_start(&cat, dir.path + "/no/such/dir/x.cfg", 640, 480));
  setup_ask(kAskSaveExit, now);
  setup_answer(true);
  EXPECT_EQ(setup_outcome(), kSetupRunning);
  EXPECT_EQ(engine_state, kEngineRunning);
  EXPECT_NE(setup_save_error().find("CAN'T SAVE"), std::string::npos);
}

}  // namespace
