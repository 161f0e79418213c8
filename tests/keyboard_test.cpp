// The operator's keyboard through the platform input path: script lines become platform key
// events, the keyboard hook queues them and the key handling of the frame drains the queue.
#include <fstream>
#include <sstream>

#include "control/keyboard.h"
#include "control/live.h"
#include "control_test_util.h"
#include "gfx/output_stage.h"
#include "platform/input_script.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_record.h"
#include "pointer_test_util.h"
#include "record/record.h"
#include "shell/startup.h"
#include "timeline/states.h"

using namespace vx;
using namespace vxtest;

namespace {

// Each test starts with an interactive engine whose loop is marked running, an idle recorder,
// focus on row 0 and a reset keyboard; TearDown puts the engine flags, recorder, snapshot request
// and frame control back so later tests see their defaults.
struct KeyboardTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    // As inside the frame loop: the event list has its memory and takes no more.
    events_reserve(8192, 1 << 20);
    recording_restart();
    engine_loop_running = true;
    engine_flags = EngineFlags();
    engine_flags.interactive = true;
    config_add_line("fastquit");
    keyboard_reset();
    focused_row = 0;
    record_state = kRecordIdle;
  }
  void TearDown() override {
    engine_flags = EngineFlags();
    engine_loop_running = false;
    record_state = kRecordIdle;
    snapshot_requested = false;
    frame_control = FrameControl();
    ControlFixture::TearDown();
  }
  // Script lines ("key tap lctrl+a", "+250 key tap right" for a later frame) through the hook
  // and the frame's key handling. Lines without a leading time run in the same frame.
  static void keys(const std::vector<std::string>& lines) {
    int32_t now = engine_time();
    for (const auto& l : lines) {
      int32_t at = now;
      std::string rest = l;
      // The "+N" is added to the time of the line before it, so in {"a", "+40 b", "+200 c"} the
      // line c runs 240 after the start.
      if (!l.empty() && l[0] == '+') {
        const size_t sp = l.find(' ');
        at = now + std::stoi(l.substr(1, sp - 1));
        rest = l.substr(sp + 1);
      }
      // When the time moves on, the keys hooked so far are handled in a frame at the old time
      // first, so the two presses of a double-press case are read in separate frames with the gap
      // between them.
      if (at != now) frame(now), now = at;
      std::vector<plat::ScriptError> errors;
      // Each line is parsed as due at time 0, so all of its events go straight to keyboard_hook at
      // once; handling them waits for frame().
      for (const auto& it : plat::parse_input_script("0 " + rest, errors)) keyboard_hook(it.event);
      EXPECT_TRUE(errors.empty()) << l;
    }
    // The last frame runs at the final time and handles everything hooked since the frame before.
    frame(now);
  }
  // The key part of one frame at `now`: keys, the replay, the row operations, Print Screen.
  static void frame(int32_t now) {
    // The clock is set before the handlers run, so whatever they record is stamped with `now`, as
    // the recorded lines in the tests show.
    engine_clock.time = now;
    handle_keys();
    replay_step(now);
    rows_do_pending();
    snapshot_key_step();
    control_frame_clear();
  }
  static void place(int row, const char* name) { ASSERT_TRUE(place_source(row, find_source(name, kKindSource))); }
  // Only msg_input is kept: the key and mouse input that sources receive, not the attach and
  // detach messages that placing a source also sends.
  static std::vector<Received> inputs() {
    std::vector<Received> out;
    for (const auto& r : received())
      if (r.msg == msg_input) out.push_back(r);
    return out;
  }
};

// A second right-control Right 40 after the first goes on to focus 7, while one 200 later ends at
// 3 as a single press does, so the gap between presses decides the outcome.
TEST_F(KeyboardTest, ArrowsMoveTheFocus) {
  struct Case {
    std::vector<std::string> keys;
    int focus;
  } cases[] = {
      {{"key tap up"}, 1},
      {{"key tap up", "key tap down"}, 0},
      {{"key tap right"}, 2},
      {{"key tap left"}, 5},
      {{"key tap rctrl+left"}, 6},
      {{"key tap rctrl+right"}, 3},
      {{"key tap rctrl+right", "+40 key tap rctrl+right"}, 7},
      {{"key down rctrl+ralt", "key tap right", "+120 key tap right", "key up rctrl+ralt"}, 8},
      {{"key tap rctrl+right", "+200 key tap rctrl+right"}, 3},
      {{"key tap lctrl+left"}, 0},  // left control with Left has no function
  };
  for (const auto& c : cases) {
    focused_row = 0;
    keyboard_reset();
    // Each case starts from focus 0, a reset keyboard and time 1000, so the timed presses of every
    // case are measured from the same start.
    engine_clock.time = 1000;
    keys(c.keys);
    EXPECT_EQ(focused_row, c.focus) << c.keys.front() << " ... " << c.keys.back();
  }
}

TEST_F(KeyboardTest, KeysOnARowAreRecordedDeliveredAndReplayedAlike) {
  place(0, "fa");
  place(1, "fb");
  received().clear();
  keys({"key tap lctrl+a"});
  // A tap records a key_down and a key_up line with the same value: "down" for focus 0 ("downup"
  // for kFocusBoth, below), then the modifiers and the character.
  EXPECT_EQ(events_with("key_"), (std::vector<std::string>{"00:00:00.000,key_down,down,lctrl-A",
                                                           "00:00:00.000,key_up,down,lctrl-A"}));
  auto live = inputs();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].module, 'a');
  EXPECT_EQ(live[0].kind, kInputKeyDown);
  EXPECT_EQ(live[0].character, 'A');
  EXPECT_EQ(live[0].modifiers, static_cast<uint32_t>(kModCtrl | kModLCtrl));
  EXPECT_EQ(live[1].kind, kInputKeyUp);
  // The recorded line delivers the same key to the same row, wherever the focus is now.
  focused_row = 1;
  received().clear();
  // Replaying only the key_down line gives one input, and the row it reaches comes from the
  // recorded value, not from focused_row.
  act("key_down,down,lctrl-A", 10);
  auto replayed = inputs();
  ASSERT_EQ(replayed.size(), 1u);
  EXPECT_EQ(replayed[0].module, live[0].module);
  EXPECT_EQ(replayed[0].character, live[0].character);
  EXPECT_EQ(replayed[0].modifiers, live[0].modifiers);
  EXPECT_EQ(focused_row, 1);

  // Each kind of row key is written so that the key action reads it back.
  struct Case {
    const char* key;
    const char* value;
    int character;
  } cases[] = {
      {"key tap space", "down,space", ' '},       {"key tap enter", "down,enter", '\r'},
      {"key tap backspace", "down,backspace", 8}, {"key tap minus", "down,-", '-'},
      {"key tap equals", "down,+", '+'},          {"key tap shift+7", "down,shift-7", '7'},
      {"key tap rctrl+lalt+q", "down,rctrllalt-Q", 'Q'},
  };
  for (const auto& c : cases) {
    focused_row = 0;
    clear_events();
    keys({c.key});
    ASSERT_EQ(event_count(), 2) << c.key;
    EXPECT_STREQ(event_at(0)->value, c.value) << c.key;
    received().clear();
    act((std::string("key_down,") + c.value).c_str());
    ASSERT_EQ(inputs().size(), 1u) << c.key;
    EXPECT_EQ(inputs()[0].character, c.character) << c.key;
  }
  // Both rows with focus 4; the tool row is never recorded.
  focused_row = kFocusBoth;
  received().clear();
  clear_events();
  keys({"key tap z"});
  EXPECT_EQ(events_with("key_down"), (std::vector<std::string>{"00:00:00.000,key_down,downup,Z"}));
  EXPECT_EQ(inputs().size(), 4u) << "press and release to both rows";
}

// Repeats of a held key add no recorded line and no row input, so the down and the up alone give
// two of each.
TEST_F(KeyboardTest, HeldKeysRepeatOnlyIntoText) {
  place(0, "fa");
  keys({"key down a", "key repeat a", "key repeat a", "key up a"});
  EXPECT_EQ(events_with("key_").size(), 2u) << "one press, one release";
  EXPECT_EQ(inputs().size(), 2u);
}

TEST_F(KeyboardTest, CapsLockModeOnlyFiresKeyTriggersAndTheOverControlSource) {
  // The sources are shut down and loaded again after the config line, so fb comes back as the
  // over-control source.
  shutdown_sources();
  config_add_line("source_fb_overcontrol");
  load_sources();
  place(0, "fa");
  // A key trigger is set up first, so the test also shows it firing while caps mode records
  // nothing.
  act("trigger,key_down,a,log,fired", 0);
  received().clear();
  clear_events();
  keys({"key tap capslock", "key tap a"});
  EXPECT_TRUE(keyboard.caps_mode);
  EXPECT_TRUE(events_with("key_").empty()) << "nothing recorded";
  int a_keys = 0;
  for (const auto& r : inputs()) {
    EXPECT_EQ(r.module, 'b') << "only the over-control source hears keys";
    EXPECT_EQ(r.row, kRowTool);
    // Only A is counted, so the 2 are its press and release; the Caps Lock key's own events are
    // left out.
    a_keys += r.character == 'A';
  }
  EXPECT_EQ(a_keys, 2) << "press and release";
  step(40);
  EXPECT_TRUE(logged("fired"));
  // Caps Lock again gives the keys back to the row.
  received().clear();
  keys({"key tap capslock", "key tap a"});
  ASSERT_EQ(inputs().size(), 2u);
  EXPECT_EQ(inputs()[0].module, 'a');
}

// With interactive off, the letter does not reach row 0 and Left does not move the focus.
TEST_F(KeyboardTest, WithoutInteractiveNoKeyReachesARow) {
  engine_flags.interactive = false;
  place(0, "fa");
  keys({"key tap a", "key tap left"});
  EXPECT_TRUE(inputs().empty());
  EXPECT_EQ(focused_row, 0);
}

// While the quit question is open, a key other than y or n is swallowed; n puts the engine back to
// running and y sets it to quit.
TEST_F(KeyboardTest, TheQuitQuestionTakesYesOrNo) {
  place(0, "fa");
  engine_state = kEngineQuitAsked;
  keys({"key tap a", "key tap n"});
  EXPECT_EQ(engine_state.load(), kEngineRunning);
  EXPECT_TRUE(inputs().empty()) << "the answer and the keys before it go nowhere else";
  engine_state = kEngineQuitAsked;
  keys({"key tap y"});
  EXPECT_EQ(engine_state.load(), kEngineQuit);
}

// For each of the three stages and each entry of transmission_table, the bare hotkey selects that
// name on the focused stage and records exactly one line headed fader, fader2 or fader3 by stage.
TEST_F(KeyboardTest, HotkeysSelectEachTransmissionOnEachStage) {
  static const char* const kKeys[3] = {"fader", "fader2", "fader3"};
  for (int stage = 0; stage < 3; ++stage) {
    for (const transmission& t : transmission_table) {
      focused_row = kFocusStage1 + stage;
      clear_events();
      // The key name is the hotkey in lower case, because key names are lower case and a capital
      // name finds no key.
      const char name[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(t.hotkey))), 0};
      keys({std::string("key tap ") + name});
      EXPECT_STREQ(mixer_state.stage_name[stage], t.name) << stage << " " << t.name;
      std::string want = std::string(kKeys[stage]) + "," + t.name;
      // The recorded line carries the stage's parameter only when the selection left a non-empty
      // one.
      if (*mixer_state.stage_param[stage]) want += std::string(",") + mixer_state.stage_param[stage];
      EXPECT_EQ(events_with(kKeys[stage] + std::string(",")), (std::vector<std::string>{"00:00:00.000," + want}));
    }
  }
  // With a modifier the hotkey selects nothing.
  focused_row = kFocusStage1;
  // The bare 1 sets stage 0 to the name asserted below, and lctrl+2 must then leave it unchanged.
  keys({"key tap 1"});
  keys({"key tap lctrl+2"});
  EXPECT_STREQ(mixer_state.stage_name[0], "cross");
}

TEST_F(KeyboardTest, CrossfadeKeysReachTheSelectedRule) {
  // Left control keeps the letters from the operator map (V, X and Z also pick blurs there).
  struct Case {
    const char* hotkey;
    std::vector<std::string> keys;
    const char* param;
    int key_level;
  } cases[] = {
      {"3", {"key tap lctrl+v"}, "8", -1},                       // STRIPE: eight-row bands
      {"3", {"key tap lctrl+l", "key tap lctrl+l"}, "3", -1},    // taller by one each
      {"8", {"key tap lctrl+l"}, nullptr, 127},                  // LUMAKEY: key level
      {"8", {"key tap lctrl+d", "key tap lctrl+x"}, "rgb", 32},  // and the key mode
      {"9", {"key tap lctrl+x", "key tap lctrl+s"}, "rgb", 16},  // LUMASHADE alike
      {"g", {"key tap lctrl+x"}, "rgb", -1},                     // LUMACUT: its mode
      {"g", {"key tap lctrl+x", "key tap lctrl+z"}, "luma", -1},
  };
  for (const auto& c : cases) {
    mixer_reset();
    // The value -1 marks a key level nothing has set; cases with key_level -1 skip that check, and
    // blur_mode must stay at its default in every case, showing that the lctrl letters did not
    // reach the operator map.
    fader[0].key_level = -1;
    focused_row = kFocusStage1;
    keys({std::string("key tap ") + c.hotkey});
    // Events are cleared after the hotkey, so the fader_param lines checked come only from the
    // lctrl keys.
    clear_events();
    for (const auto& k : c.keys) keys({k});
    const std::string what = std::string(c.hotkey) + " then " + c.keys.back();
    if (c.param) {
      EXPECT_STREQ(mixer_state.stage_param[0], c.param) << what;
      const auto lines = events_with("fader_param");
      ASSERT_FALSE(lines.empty()) << what;
      EXPECT_EQ(lines.back(), std::string("00:00:00.000,fader_param,") + c.param) << what;
    }
    if (c.key_level >= 0) {
      EXPECT_EQ(fader[0].key_level, c.key_level) << what;
    }
    EXPECT_STREQ(final_params.blur_mode, FinalParams().blur_mode) << what;
  }
}

TEST_F(KeyboardTest, CrossfadeOperatorKeys) {
  // The three maps carry hotkeys Q, W and W; shift+W and alt+W both yield map 1, so a repeated
  // hotkey resolves to the first map that has it.
  fader_map_count = 3;
  fader_maps[0].hotkey = 'Q';
  fader_maps[1].hotkey = 'W';
  fader_maps[2].hotkey = 'W';
  struct Case {
    // Cases that read fader[0], fader[1] and fader[2] use focus 5, 6 and 7, the three crossfades
    // from kFocusStage1 on.
    int focus;
    std::vector<std::string> keys;
    // Some values pack two fields into one number (invert * 10 + rotate_dir, rotate * 1000 +
    // rotate_add) so that a single comparison checks both.
    std::function<int32_t()> value;
    // Right control with T toggles time_distort_type between 1 and 0, U after T gives 3 and Y
    // gives 2, while R after G clears gray.
    int32_t want;
  } cases[] = {
      {5, {"key tap z"}, [] { return std::strcmp(final_params.blur_mode, "motion"); }, 0},
      {6, {"key tap x"}, [] { return std::strcmp(final_params.blur_mode, "lumasatur"); }, 0},
      {7, {"key tap n"}, [] { return std::strcmp(final_params.blur_mode, "gausian"); }, 0},
      {6, {"key tap shift+w"}, [] { return fader[1].map; }, 1},
      {7, {"key tap alt+w"}, [] { return final_params.time_distort_map; }, 1},
      {5, {"key tap lctrl+3"}, [] { return fader[0].map_3rd; }, 1},
      {6, {"key tap lctrl+3"}, [] { return fader[0].map_3rd; }, 0},
      {7, {"key tap 0"}, [] { return fader[2].seq_play; }, 1},
      {5, {"key tap m"}, [] { return final_params.blur_seq_play; }, 1},
      {5, {"key tap lwin+m"}, [] { return final_params.blur_seq_play; }, 1},
      // Home, Insert, Delete and Pause: the focused crossfade, the first one for a row.
      {6, {"key tap home"}, [] { return fader[1].invert * 10 + fader[1].rotate_dir; }, 9},
      {0, {"key tap shift+home"}, [] { return fader[0].invert * 10 + fader[0].rotate_dir; }, 11},
      {7, {"key tap insert"}, [] { return fader[2].rotate; }, 1},
      {0, {"key tap insert"}, [] { return fader[0].rotate; }, 1},
      {5, {"key tap shift+insert", "key tap shift+insert"}, [] { return fader[0].rotate_add; }, 30},
      {5, {"key tap shift+delete"}, [] { return fader[0].rotate_add; }, 33},
      {6, {"key tap insert", "key tap delete"}, [] { return fader[1].rotate * 1000 + fader[1].rotate_add; }, 1},
      {5, {"key tap pause"}, [] { return fader[0].outline; }, 1},
      {6, {"key tap shift+pause"}, [] { return fader[1].outline_fade; }, 1},
      {6, {"key tap alt+pause"}, [] { return fader[1].outline_fade_dir; }, -1},
      {5, {"key tap alt+pause", "key tap alt+pause"}, [] { return fader[0].outline_fade_dir; }, 1},
      // Right control with a letter.
      {5, {"key tap rctrl+c"}, [] { return final_params.key_level_clear; }, 1},
      {6, {"key tap rctrl+g"}, [] { return final_params.gray; }, 1},
      {7, {"key tap rctrl+b"}, [] { return int32_t{mixer_state.monoscope}; }, 1},
      {5, {"key tap rctrl+i"}, [] { return int32_t{keyboard.command_mode}; }, 1},
      {5, {"key tap rctrl+t"}, [] { return final_params.time_distort_type; }, 1},
      {5, {"key tap rctrl+t", "key tap rctrl+t"}, [] { return final_params.time_distort_type; }, 0},
      {5, {"key tap rctrl+t", "key tap rctrl+u"}, [] { return final_params.time_distort_type; }, 3},
      {6, {"key tap rctrl+y"}, [] { return final_params.time_distort_type; }, 2},
      {5, {"key tap rctrl+z"}, [] { return int32_t{output_settings.scan_blank}; }, 1},
      {5, {"key tap rctrl+s"}, [] { return int32_t{state_snap_requested}; }, 1},
      {5, {"key tap rctrl+g", "key tap rctrl+r"}, [] { return final_params.gray; }, 0},
      // On a row the right control letters belong to the row.
      {0, {"key tap rctrl+g"}, [] { return final_params.gray; }, 0},
  };
  // Every global the cases touch is reset first, so each case sees only the effect of its own
  // keys.
  for (const auto& c : cases) {
    mixer_reset();
    final_params = FinalParams();
    output_settings.scan_blank = false;
    state_snap_requested = false;
    keyboard_reset();
    focused_row = c.focus;
    for (const auto& k : c.keys) keys({k});
    EXPECT_EQ(c.value(), c.want) << c.focus << " " << c.keys.front();
  }
  // The maps are globals, so they are emptied again for the tests that follow.
  fader_map_count = 0;
  for (auto& m : fader_maps) m = fader_map();
}

TEST_F(KeyboardTest, RightControlAResetsRowsMixerAndModes) {
  place(0, "fa");
  place(1, "fb");
  pfx_parse(0, "gray");
  state_browse_position = 3;
  mixer_state.monoscope = true;
  final_params.gray = 1;
  focused_row = kFocusStage1;
  keys({"key tap rctrl+i", "key tap rctrl+a"});
  EXPECT_EQ(rows[0].source, -1);
  EXPECT_EQ(rows[1].source, -1);
  EXPECT_EQ(pfx_row(0)->s.gray, 0);
  EXPECT_FALSE(keyboard.command_mode);
  EXPECT_FALSE(mixer_state.monoscope);
  EXPECT_EQ(state_browse_position, 0);
  EXPECT_EQ(final_params.gray, 0);
}

TEST_F(KeyboardTest, RightControlReachesTheDisplaysAndTheStates) {
  static int recreated;
  recreated = 0;
  // The recreate_displays hook only counts its calls, so the test can see whether the key reached
  // it.
  keyboard_hooks.recreate_displays = [] { ++recreated; };
  // Three empty state files give the browser the entries a, b and c in br.
  for (const char* n : {"a", "b", "c"}) write_text(data / (std::string("br/") + n + ".crs"), "");
  config_add_line("browse_states_dir=br");
  focused_row = kFocusStage1 + 2;
  keys({"key tap rctrl+1"});
  EXPECT_EQ(recreated, 1);
  clear_events();
  // W steps forward and Q steps back through the listing: b, c, then b again, each recorded as an
  // insert with a backslash path.
  keys({"key tap rctrl+w", "key tap rctrl+w", "key tap rctrl+q"});
  EXPECT_EQ(events_with("insert"), (std::vector<std::string>{"00:00:00.000,insert,br\\b.crs",
                                                            "00:00:00.000,insert,br\\c.crs",
                                                            "00:00:00.000,insert,br\\b.crs"}));
  focused_row = 0;
  keys({"key tap rctrl+1", "key tap rctrl+w"});
  EXPECT_EQ(recreated, 1) << "on a row the letters belong to the row";
  // Position 1 is b, where the Q left it; the W pressed with a row focused did not advance it.
  EXPECT_EQ(state_browse_position, 1);
  keyboard_hooks = KeyboardHooks();
}

TEST_F(KeyboardTest, RowOperationKeys) {
  place(0, "fa");
  place(1, "fb");
  received().clear();
  // Restarting row 0 sends exactly a detach and then an attach, and the row keeps the same source.
  keys({"key tap lctrl+down"});  // row 0 starts again
  std::vector<int> msgs;
  for (const auto& r : received()) msgs.push_back(r.msg);
  EXPECT_EQ(msgs, (std::vector<int>{msg_detach, msg_attach}));
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  // Tab exchanges the two rows' sources.
  keys({"key tap tab"});
  EXPECT_EQ(rows[0].source, find_source("fb", kKindSource));
  EXPECT_EQ(rows[1].source, find_source("fa", kKindSource));
  keys({"key tap rctrl+down"});  // row 1 onto row 0
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  detach_row(0);
  // With row 0 emptied, right-control Down copies row 1's fa onto it again; once row 1 is empty as
  // well, the same keys change nothing.
  keys({"key tap rctrl+down"});
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  detach_row(1);
  keys({"key tap rctrl+down"});  // row 1 is empty: nothing happens
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  // Right-control Up copies row 0 onto row 1.
  keys({"key tap rctrl+up"});
  EXPECT_EQ(rows[1].source, find_source("fa", kKindSource));
  place(1, "fb");
  keys({"key tap lctrl+tab"});
  EXPECT_EQ(rows[1].source, find_source("fb", kKindSource)) << "Tab with control exchanges nothing";
}

TEST_F(KeyboardTest, FunctionKeysPutTheConfiguredSources) {
  // The f1 line names a source for the bare key and the cf2 line one for the key with control; f3
  // names no source, and F4 has no line at all.
  config_add_line("f1=fb");
  config_add_line("cf2=fa");
  config_add_line("f3=nosuchsource");
  keyboard_reset();
  keys({"key tap f1"});
  EXPECT_EQ(rows[0].source, find_source("fb", kKindSource));
  // Placing a source by function key is recorded as a source line carrying the row value.
  EXPECT_EQ(events_with("source"), (std::vector<std::string>{"00:00:00.000,source,down,fb"}));
  focused_row = kFocusBoth;
  // With focus on both rows, ctrl+F2 puts fa on each of them.
  keys({"key tap ctrl+f2"});
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  EXPECT_EQ(rows[1].source, find_source("fa", kKindSource));
  clear_events();
  focused_row = 1;
  keys({"key tap f3", "key tap f4"});
  EXPECT_TRUE(events_with("source").empty());
  EXPECT_EQ(rows[1].source, find_source("fa", kKindSource)) << "an unknown name changes nothing";
  focused_row = kFocusStage1;
  keys({"key tap f1"});
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource)) << "function keys act on rows only";
}

TEST_F(KeyboardTest, CommandLineSchedulesWhatIsTyped) {
  focused_row = kFocusStage1 + 1;
  keys({"key tap rctrl+i", "key tap enter"});
  ASSERT_TRUE(keyboard.command_open);
  // Letters, a comma, a shifted apostrophe (a double quote) and one typo taken back.
  keys({"key tap l", "key tap o", "key tap g", "key tap comma", "key tap shift+apostrophe", "key tap h",
        "key tap i", "key tap x", "key tap backspace", "key tap apostrophe", "key tap left"});
  // Shift with the apostrophe types a double quote, Backspace removes the x, and Left is not a
  // character, which gives log,"hi'.
  EXPECT_STREQ(keyboard.command_text, "log,\"hi'");
  EXPECT_EQ(focused_row, kFocusStage1 + 1) << "the map waits while the line is open";
  EXPECT_STREQ(mixer_state.stage_name[1], "cross") << "letters select no transmission";
  keys({"key tap enter"});
  EXPECT_FALSE(keyboard.command_open);
  // Enter closes the line and schedules it as a timeline line, so the log action writes what
  // follows "log,".
  EXPECT_TRUE(logged("\"hi'"));
  // At most 64 characters.
  keys({"key tap enter"});
  // Enter opens a fresh line, and 70 sevens stop at 64 characters.
  for (int i = 0; i < 70; ++i) keys({"key tap 7"});
  EXPECT_EQ(std::strlen(keyboard.command_text), 64u);
}

// Where the GUI takes keys: typed characters while a text field is edited, every other key
// with its modifiers while the GUI is shown.
std::string g_gui_text;
// Each GUI key is stored as its character, plus 0x100 when control is held, paired with its press
// flag.
std::vector<std::pair<int, bool>> g_gui_keys;

TEST_F(KeyboardTest, TheGuiTakesTextAndTheKeysItsFieldLeaves) {
  g_gui_text.clear();
  g_gui_keys.clear();
  // The text hook returns whether the field took the character; returning false for '\r' passes
  // Enter on to the key hook.
  keyboard_hooks.gui_text = [](int c) {
    g_gui_text += static_cast<char>(c);
    return c != '\r';  // the field ends on Enter and leaves it to the GUI
  };
  keyboard_hooks.gui_key = [](const KeyState& k, bool press) {
    g_gui_keys.emplace_back(k.character | (k.ctrl ? 0x100 : 0), press);
  };
  place(0, "fa");
  keyboard.gui_shown = true;
  keyboard.gui_holds_keyboard = true;
  keys({"key tap shift+apostrophe", "key tap apostrophe", "key tap shift+a", "key tap b", "key tap shift+1",
        "key tap backspace", "key tap enter"});
  // Shift gives '"', 'A' and '!', Backspace gives 8 and Enter gives '\r', all through the text
  // hook.
  EXPECT_EQ(g_gui_text, "\"'Ab!\b\r");
  EXPECT_TRUE(inputs().empty()) << "the GUI holds the keyboard: no row hears it";
  // Enter was not taken: the GUI has it (press and release), and so do the releases.
  ASSERT_FALSE(g_gui_keys.empty());
  // The last entry is Enter's release, so its press is the second to last.
  EXPECT_EQ(g_gui_keys[g_gui_keys.size() - 2], std::make_pair(int{'\r'}, true));
  // The Escape that ends a field's editing (the field lets the keyboard go) ends only that.
  keyboard_hooks.gui_text = [](int c) {
    if (c == 27) keyboard.gui_holds_keyboard = false;
    return true;
  };
  // (Straight into the key handling: in the engine the hook itself ends the show on Escape.)
  handle_key_entry(1u | 0x01u << 8 | 0x1Bu << 24);
  EXPECT_EQ(engine_state.load(), kEngineRunning);
  EXPECT_FALSE(keyboard.gui_holds_keyboard);
  // The GUI shown but not holding the keyboard: the row and the GUI both hear a key.
  keyboard.gui_holds_keyboard = false;
  g_gui_keys.clear();
  g_gui_text.clear();
  // The row gets C's press and release, while the GUI key hook sees both control and C going down
  // and up, and no text.
  keys({"key tap lctrl+c"});
  EXPECT_EQ(inputs().size(), 2u);
  EXPECT_TRUE(g_gui_text.empty());
  ASSERT_EQ(g_gui_keys.size(), 4u) << "control and C, down and up";
  EXPECT_EQ(g_gui_keys[1], std::make_pair(int{'C'} | 0x100, true));
  keyboard_hooks = KeyboardHooks();
}

// Plain Print Screen asks for a screen snapshot; with left control it starts recording instead,
// and End, or the same keys again, asks recording to stop.
TEST_F(KeyboardTest, PrintScreenWithModifiersAndEnd) {
  keys({"key tap printscreen"});
  EXPECT_TRUE(screen_snap_requested);
  screen_snap_requested = false;
  keys({"key tap lctrl+printscreen"});
  EXPECT_EQ(record_state, kRecordOn);
  EXPECT_FALSE(screen_snap_requested);
  keys({"key tap end"});
  EXPECT_EQ(record_state, kRecordStopAsked);
  record_state = kRecordOn;
  keys({"key tap lctrl+printscreen"});
  EXPECT_EQ(record_state, kRecordStopAsked) << "the same keys stop it too";
  record_state = kRecordIdle;
  engine_clock.time = 5000;
  // Right control with Print Screen toggles fixed-step frames; turning them off sets the clock's
  // restart offset to the current 5000 and start_stamp to -1.
  keys({"key tap rctrl+printscreen"});
  EXPECT_TRUE(frame_control.fixed_step);
  keys({"key tap rctrl+printscreen"});
  EXPECT_FALSE(frame_control.fixed_step);
  EXPECT_EQ(engine_clock.restart_offset, 5000) << "the wall clock goes on from the current time";
  EXPECT_EQ(engine_clock.start_stamp, -1);
  record_state = kRecordOn;
  keys({"key tap rctrl+printscreen"});
  EXPECT_FALSE(frame_control.fixed_step) << "not while recording";
}

TEST_F(KeyboardTest, MacKeyboardRightControlFromKeypadEnter) {
  // With mac_keyb set, a held keypad Enter acts as right control, so Left gives focus 6 just as
  // right-control Left does in ArrowsMoveTheFocus.
  engine_flags.mac_keyb = true;
  keys({"key down kpenter", "key tap left", "key up kpenter"});
  EXPECT_EQ(focused_row, 6);
}

TEST_F(KeyboardTest, TraceShowsLiveActionsAndOperatorSteps) {
  const std::string path = data / "trace.ctl";
  // The trace gets the recorded key lines, a "#" line for the focus step that Left makes, and the
  // fader line that 2 records on the focused crossfade, each ending in CR LF.
  trace_open(path.c_str());
  place(0, "fa");
  engine_clock.time = 1500;
  keys({"key tap a", "key tap left", "key tap 2"});
  trace_close();
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(),
            "00:00:01.500,key_down,down,A\r\n"
            "00:00:01.500,key_up,down,A\r\n"
            "# 00:00:01.500 focus 5\r\n"
            "00:00:01.500,fader,strobo\r\n");
}

TEST_F(KeyboardTest, MouseReachesTheFocusAndIsRecorded) {
  place(0, "fa");
  auto ev = [](plat::EventType t, int x, int y, int button = 0, bool down = false, int wheel = 0) {
    return vxtest::pointer_event(t, x, y, down, button, wheel);
  };
  mouse_event(ev(plat::EventType::MouseMove, 1, 1));
  mouse_event(ev(plat::EventType::MouseMove, 50, -3));  // the last move of the frame counts, clamped
  mouse_event(ev(plat::EventType::MouseButton, 0, 0, 0, true));
  mouse_event(ev(plat::EventType::MouseWheel, 0, 0, 0, false, 2));
  mouse_event(ev(plat::EventType::MouseButton, 0, 0, 2, true));
  mouse_carry();
  // Only the last move counts, and 50, -3 comes out as 7, 0; pressing button 0 sets the first
  // field of mouse_buttons, and button 2 is reported as mouse_wheel_button.
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"00:00:00.000,mouse_position,7,0",
                                                     "00:00:00.000,mouse_buttons,1,0",
                                                     "00:00:00.000,mouse_wheel,2",
                                                     "00:00:00.000,mouse_wheel_button,1"}));
  EXPECT_EQ(key_state.mouse_x, 7);
  EXPECT_EQ(inputs().size(), 4u);
  EXPECT_EQ(inputs()[0].kind, kInputMouse);
  // Nothing new: nothing recorded.
  clear_events();
  control_frame_clear();
  mouse_carry();
  EXPECT_EQ(event_count(), 0);
  // A click within one frame: a press, then a release.
  mouse_event(ev(plat::EventType::MouseButton, 0, 0, 0, false));
  mouse_carry();
  clear_events();
  mouse_event(ev(plat::EventType::MouseButton, 0, 0, 1, true));
  mouse_event(ev(plat::EventType::MouseButton, 0, 0, 1, false));
  mouse_carry();
  // A press and a release within one frame are both recorded, in that order, so the click is not
  // lost.
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"00:00:00.000,mouse_buttons,0,1",
                                                     "00:00:00.000,mouse_buttons,0,0"}));
  clear_events();
  // A focused crossfade keeps the pointer for its rule.
  focused_row = kFocusStage1 + 1;
  mouse_event(ev(plat::EventType::MouseMove, 3, 2));
  mouse_carry();
  // With a crossfade focused, the pointer position goes to that stage's mouse fields.
  EXPECT_EQ(mixer_state.stage_mouse_x[1], 3);
  EXPECT_EQ(mixer_state.stage_mouse_y[1], 2);
  // Where the window system holds the pointer (full screen), motion moves it on from where it
  // is, after the mouse generator's moves too; on an output twice the render size a half pixel
  // waits for the next motion.
  mixer_move_mouse(-20, -20);
  // mixer_move_mouse stops at 0, so the relative motion starts from x 0.
  EXPECT_EQ(key_state.mouse_x, 0);
  plat::Event r = ev(plat::EventType::MouseMove, 500, 500);
  r.relative = true;
  r.dx = 3;
  r.dy = 9;
  mouse_event(r, 16, 8);
  mouse_carry();
  // At half scale dx 3 is 1.5, so x moves by 1 and the half waits; dy 9 would pass the output
  // edge, so y stops at 3.
  EXPECT_EQ(key_state.mouse_x, 1);
  EXPECT_EQ(key_state.mouse_y, 3) << "held inside the output";
  r.dx = 1;
  r.dy = 0;
  mouse_event(r, 16, 8);
  mouse_carry();
  // The next dx 1 adds 0.5 to the waiting half, making a whole pixel, so x reaches 2.
  EXPECT_EQ(key_state.mouse_x, 2);
  mixer_move_mouse(1, 0);
  EXPECT_EQ(key_state.mouse_x, 3) << "the generator goes on from the live pointer";
}

}  // namespace
