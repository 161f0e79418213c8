// The MIDI mapper, its devices (injected at the device layer), the launch pad, MIDI learn and
// the tempo.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/midi.h"
#include "control_test_util.h"
#include "mixer/generators.h"
#include "platform/files.h"
#include "platform/midi.h"
#include "posteffects/combos.h"
#include "record/record.h"
#include "sound/tempo.h"
#include "sources/launchpad.h"

using namespace vx;
using namespace vxtest;

namespace {

// Adds a MIDI mapper and an injection device to the control fixture; learn writes its
// configuration file inside the test's data directory.
struct MidiTest : ControlFixture {
  plat::InjectMidi* dev = nullptr;
  void SetUp() override {
    ControlFixture::SetUp();
    config_write_path = data.str() + "/vexmira.cfg";
  }
  void TearDown() override {
    // The mapper is closed before its backend is removed, and the write path, launch pad output
    // and tempo are put back so later tests start from their defaults.
    midi_close();
    midi_use_backend(nullptr);
    launchpad_output = nullptr;
    tempo_reset();
    config_write_path = "vexmira.cfg";
    ControlFixture::TearDown();
  }
  // Configuration lines, then the mapper and an injection device as the engine starts them.
  void start(const std::vector<std::string>& lines) {
    // Configuration lines must be in place before midi_init, which reads them.
    for (const auto& l : lines) config_add_line(l.c_str());
    midi_use_backend(std::make_unique<plat::InjectMidi>());
    midi_init();
    // The injector belongs to the backend handed to the mapper and stays usable until TearDown.
    dev = midi_injector();
    ASSERT_NE(dev, nullptr);
  }
  // A port of -2 stands for the control port, so any real port, including -1, can still be passed
  // explicitly.
  void send(std::initializer_list<uint8_t> bytes, int port = -2) {
    const std::vector<uint8_t> b(bytes);
    dev->inject(port == -2 ? midi_control_port() : port, b.data(), b.size());
  }
  // A control change on channel 1: status 0xB0, controller, value.
  void cc(int c, int v) { send({0xB0, static_cast<uint8_t>(c), static_cast<uint8_t>(v)}); }
  // One control step with MIDI first, as the engine runs it.
  void frame(int32_t now) {
    // Same order as an engine frame: MIDI is applied first, so the recorder and replay see this
    // frame's messages before the per-frame control state is cleared.
    engine_clock.time = now;
    midi_step();
    recorder_step();
    replay_step(now);
    control_frame_clear();
  }
};

// ---------------------------------------------------------------- bytes

std::vector<std::string> parse(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  plat::MidiByteParser p;
  p.feed(bytes.data(), bytes.size(),
         [](const plat::MidiMessage& m, void* ctx) {
           // The longest text, "FF 127 127", is 10 characters and fits with its terminator.
           char t[16];
           std::snprintf(t, sizeof t, "%02X %d %d", m.status, m.data1, m.data2);
           static_cast<std::vector<std::string>*>(ctx)->push_back(t);
         },
         &out);
  return out;
}

TEST(MidiBytes, ParserKeepsRunningStatusAndSkipsWhatIsNotAChannelMessage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    std::vector<std::string> out;
  };
  // Running status reuses B0 for a second pair; a clock byte (F8) is reported at once without
  // breaking the note around it; active sensing (FE) yields nothing; a program change (C0) takes
  // one data byte, so data2 is 0; song position (F2) drops its two bytes and clears the running
  // status, so 7 and 8 are lost.
  const Case cases[] = {
      {"running status", {0xB0, 21, 100, 22, 5}, {"B0 21 100", "B0 22 5"}},
      {"clock inside a message", {0x90, 60, 0xF8, 127}, {"F8 0 0", "90 60 127"}},
      {"system exclusive skipped", {0xF0, 1, 2, 3, 0xF7, 0xB1, 7, 9}, {"B1 7 9"}},
      {"song position drops its bytes and the running status", {0xB0, 1, 2, 0xF2, 5, 6, 7, 8}, {"B0 1 2"}},
      {"stray data bytes", {5, 6, 0xC0, 3, 4}, {"C0 3 0", "C0 4 0"}},
      {"a status cuts the message before it", {0xB0, 1, 0x80, 60, 0}, {"80 60 0"}},
      {"start and stop", {0xFA, 0xFC, 0xFE}, {"FA 0 0", "FC 0 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.in), c.out) << c.what;
}

// ---------------------------------------------------------------- readers

TEST_F(MidiTest, MixerControlsReadTheirControllersByTheirRules) {
  struct Case {
    std::vector<std::string> config;
    int controller, value;
    const char* param;
    int32_t before, expected;
  };
  // Values 0 to 127 scale to 0 to 255 (127 to 255, 64 to 128); through the knob1 alias 10 becomes
  // 20; another controller leaves the value at 7; contrast and the other raw ones keep the value;
  // rotate_dir turns 0 into -1; controllers from 128 up are notes.
  const Case cases[] = {
      {{"midi_mixer_xfade=21"}, 21, 127, "cross_fade", 0, 255},
      {{"midi_mixer_xfade=21"}, 21, 64, "cross_fade", 0, 128},
      {{"midi_mixer_xfade=knob1", "knob1=21"}, 21, 10, "cross_fade", 0, 20},
      {{"midi_mixer_xfade=21"}, 22, 127, "cross_fade", 7, 7},
      {{"midi_mixer_contrast=30"}, 30, 99, "contrast", 0, 99},
      {{"midi_mixer_fader_fmap_3rd=31"}, 31, 1, "fader_map_3rd", 0, 1},
      {{"midi_mixer_fader2_rotate_dir=32"}, 32, 0, "fader2_rotate_dir", 1, -1},
      {{"midi_mixer_fader3_outline_g=33"}, 33, 127, "fader3_outline_g", 0, 255},
      {{"midi_mixer_mouse_gen_frq=34"}, 34, 50, "mouse_gen_freq", 0, 50},
      {{"midi_mixer_row_size=35"}, 35, 12, "effect_row_size", 0, 12},
      {{"midi_mixer_xfade3=128"}, 128, 127, "cross_fade3", 0, 255},  // a note as a control
  };
  for (const auto& c : cases) {
    config_clear();
    start(c.config);
    *find_mixer_param(c.param)->live = c.before;
    // midi_apply feeds one controller and value straight to the mapper, without the queue.
    midi_apply(c.controller, c.value);
    EXPECT_EQ(param(c.param), c.expected) << c.config[0] << " " << c.controller << "," << c.value;
  }
  // The map controls span the loaded fader maps.
  config_clear();
  start({"midi_mixer_fader_fmap=40"});
  // The count is set after start, so the range is read at apply time: with five maps, 127 gives
  // the last map, 4, and 64 gives 2.
  fader_map_count = 5;
  midi_apply(40, 127);
  EXPECT_EQ(param("fader_map"), 4);
  midi_apply(40, 64);
  EXPECT_EQ(param("fader_map"), 2);
}

TEST_F(MidiTest, ReadersActOnlyForTheMessageOfTheirController) {
  start({"midi_mixer_blur=5", "midi_snap_state=6"});
  // The mapper's state is set by hand: controller 5 holds 40 and is flagged as this message's
  // controller.
  midi_ctl.value[5] = 40;
  midi_ctl.changed[5] = 1;
  int32_t t = 9;
  EXPECT_EQ(midi_raw("midi_mixer_blur"), 40);
  // From value 40, scale255 gives 80, range 10..137 gives 10 + 40 = 50, toggle turns 50 into -49,
  // and store_byte stores 40.
  EXPECT_TRUE(midi_scale255("midi_mixer_blur", t));
  EXPECT_EQ(t, 80);
  EXPECT_TRUE(midi_range("midi_mixer_blur", 10, 137, t));
  EXPECT_EQ(t, 50);
  EXPECT_TRUE(midi_toggle("midi_mixer_blur", t));
  EXPECT_EQ(t, -49);
  uint8_t b = 0;
  EXPECT_TRUE(midi_store_byte("midi_mixer_blur", b));
  EXPECT_EQ(b, 40);
  EXPECT_FALSE(midi_changed("midi_snap_state"));
  EXPECT_EQ(midi_raw("midi_mixer_contrast"), -1) << "a name that is not configured never matches";
  midi_ctl.changed[5] = 0;
  // With the changed flag cleared the same name reads -1: readers act only on the controller of
  // the current message.
  EXPECT_EQ(midi_raw("midi_mixer_blur"), -1);
  midi_apply(6, 1);
  EXPECT_TRUE(state_snap_requested);
}

// ---------------------------------------------------------------- relative encoders

std::vector<Received> inputs_of_kind(int kind) {
  std::vector<Received> out;
  for (const auto& r : received())
    if (r.msg == msg_input && r.kind == kind) out.push_back(r);
  return out;
}

TEST_F(MidiTest, RelativeEncodersGiveSignedStepsInTheirGroupsSlot) {
  // Source 1's encoders start at controller 16 and the master group's at 40; controller 3 is an
  // ordinary crossfade.
  start({"midi_relative_source1=16", "midi_relative_master=40", "midi_mixer_xfade=3"});
  // Puts source fa on a row so it can receive knob input.
  act("source,down,fa");
  struct Case {
    int controller, value, group, slot, delta;
  };
  // The slot is the controller minus the group's base (18 is slot 2, 47 is slot 7 of group 3) and
  // the delta is the value minus 64: 65 gives 1, 0 gives -64, 127 gives 63.
  const Case cases[] = {
      {18, 65, 0, 2, 1}, {18, 63, 0, 2, -1}, {16, 127, 0, 0, 63}, {16, 0, 0, 0, -64},
      {23, 64, 0, 7, 0},  // the encoder's rest value is no step
      {47, 70, 3, 7, 6},
  };
  for (const auto& c : cases) {
    midi_apply(c.controller, c.value);
    EXPECT_EQ(key_state.knob_changed[c.group][c.slot], 1) << c.controller << "," << c.value;
    EXPECT_EQ(key_state.knob_delta[c.group][c.slot], c.delta) << c.controller << "," << c.value;
    int moved = 0;
    for (auto& g : key_state.knob_changed)
      for (uint8_t f : g) moved += f;
    // Exactly one flag set after each message shows the previous encoder's flag does not stay set.
    EXPECT_EQ(moved, 1) << "only this message's encoder";
  }
  // The rows' sources hear them.
  EXPECT_FALSE(inputs_of_kind(kInputKnobs).empty());
  // Groups that are not configured take nothing: controller 3 still moves the crossfade.
  midi_apply(3, 127);
  EXPECT_EQ(param("cross_fade"), 255);
}

// ---------------------------------------------------------------- touch pad

TEST_F(MidiTest, TouchPadButtonsPickModesAndTheAxesFollowTheMode) {
  std::vector<std::string> cfg = {"midi_touchpad_on", "midi_touchpad_x=76", "midi_touchpad_y=77",
                                  "midi_touchpad_onoff=78"};
  // Buttons 1 to 12 are mapped to controllers 81 to 92.
  for (int b = 1; b <= 12; ++b) cfg.push_back("midi_touchpad_but" + std::to_string(b) + "=" + std::to_string(80 + b));
  start(cfg);
  EXPECT_TRUE(logged("> midi_mapper < touchpad on (76+77 @ 78)"));
  midi_apply(76, 127);
  EXPECT_EQ(param("cross_fade2"), 0) << "inactive until switched on";
  midi_apply(78, 1);
  // After the switch, x 127 gives cross_fade2 255 and y 10 gives cross_fade 20.
  midi_apply(76, 127);
  midi_apply(77, 10);
  EXPECT_EQ(param("cross_fade2"), 255);
  EXPECT_EQ(param("cross_fade"), 20);

  // A button waits for the next message to become a mode; 5 twice toggles mouse and key levels.
  auto press = [&](int b) {
    // A button takes effect only at the following message, so a neutral message on controller 0
    // follows each press.
    midi_apply(80 + b, 127);
    midi_apply(0, 0);
  };
  press(5);
  EXPECT_EQ(midi_touch.mode, 5);
  press(5);
  EXPECT_EQ(midi_touch.mode, 6);
  press(5);
  EXPECT_EQ(midi_touch.mode, 5);
  // Mode 5: the pointer over the whole output (8 x 4 here), y upwards.
  engine_clock.time = 100;
  midi_apply(76, 127);
  midi_apply(77, 127);
  // On the 8 by 4 output, x 127 lands on the last column, 7, and y 127 on row 0, as y grows
  // upwards.
  EXPECT_EQ(key_state.mouse_x, 7);
  EXPECT_EQ(key_state.mouse_y, 0);
  EXPECT_EQ(events_with("mouse_position").back(), "00:00:00.100,mouse_position,7,0");
  press(6);
  EXPECT_EQ(midi_touch.mode, 7);
  // In mode 7 the y axis sets effect_row_start_add to the raw value.
  midi_apply(77, 33);
  EXPECT_EQ(param("effect_row_start_add"), 33);

  // Buttons 9..12: the source of a row, then its post-effects; the pad's bytes follow.
  press(10);
  EXPECT_EQ(midi_touch.mode, 11);
  EXPECT_EQ(touch_pad.source_row, 1);
  EXPECT_EQ(touch_pad.row, -1);
  midi_apply(76, 127);
  int out = -5;
  // For the driven row and axis, 127 maps to the top of the given range, 254; another row leaves
  // out untouched, and controller 75 is no axis, so the call is false.
  EXPECT_TRUE(touchpad_xy(1, 76, 0, 254, out));
  EXPECT_EQ(out, 254);
  out = -5;
  EXPECT_TRUE(touchpad_xy(0, 77, 0, 254, out));
  EXPECT_EQ(out, -5) << "another row is not driven";
  EXPECT_FALSE(touchpad_xy(1, 75, 0, 254, out));
  // A second press of button 10 moves from the row's source to its post-effects.
  press(10);
  EXPECT_EQ(touch_pad.row, 1);
  EXPECT_EQ(touch_pad.source_row, -1);
  // Button 8 returns to mode 0 and releases the row.
  press(8);
  EXPECT_EQ(midi_touch.mode, 0);
  EXPECT_EQ(touch_pad.row, -1);
}

// ---------------------------------------------------------------- the queue and recording

TEST_F(MidiTest, A1023MessageFrameIsAppliedInOrderAndRecorded) {
  start({"midi_mixer_contrast=7"});
  // Odd messages go to the configured controller 7 and are recorded by name; even ones go to the
  // unconfigured 37 and are recorded by number.
  for (int i = 0; i < 1023; ++i) cc(i % 2 ? 7 : 37, i % 128);
  // The queue holds 1023 messages; the 1024th is counted as dropped, not applied.
  cc(7, 1);  // the 1024th does not fit
  EXPECT_EQ(midi_queue.dropped(), 1u);
  engine_clock.time = 40;
  midi_step();
  const auto ev = events_with(",midi,");
  ASSERT_EQ(ev.size(), 1023u);
  for (int i = 0; i < 1023; ++i) {
    const std::string want = std::string("00:00:00.040,midi,") + (i % 2 ? "midi_mixer_contrast," : "37,") +
                             std::to_string(i % 128);
    ASSERT_EQ(ev[static_cast<size_t>(i)], want) << i;
  }
  // The last odd index is 1021, and 1021 % 128 = 125 is the contrast that remains.
  EXPECT_EQ(param("contrast"), 1021 % 128) << "the last one wins";
  MidiRecent r[2];
  // The newest comes first: index 1022 went to 37, index 1021 to 7.
  ASSERT_EQ(midi_recent(r, 2), 2);
  EXPECT_EQ(r[0].controller, 37);
  EXPECT_EQ(r[1].controller, 7);
}

TEST_F(MidiTest, NotesAreControllersAbove128AndModifiersAreRecorded) {
  start({});
  // Notes become controller 128 plus the note with the channel left out: 60 is 188 and 61 on
  // channel 2 is 189; a note-off records 0 whatever its velocity, as does a note-on of velocity 0.
  send({0x90, 60, 100, 0x80, 60, 50, 0x91, 61, 0});
  frame(80);
  // Held modifiers are recorded as a prefix before the value, "lctrlshift-100".
  key_state.lctrl = key_state.ctrl = key_state.shift = true;
  cc(37, 100);
  frame(80);
  EXPECT_EQ(events_with(",midi,"), (std::vector<std::string>{"00:00:00.080,midi,188,100", "00:00:00.080,midi,188,0",
                                                           "00:00:00.080,midi,189,0",
                                                           "00:00:00.080,midi,37,lctrlshift-100"}));
  EXPECT_EQ(midi_ctl.value[188], 0);
}

TEST_F(MidiTest, RecordedMessagesReplayThroughTheMapperWithTheirModifiers) {
  start({"midi_relative_source1=16", "midi_mixer_row_pos=9"});
  act("source,down,fa");
  received().clear();
  cc(17, 66);
  key_state.lctrl = key_state.ctrl = true;
  // With control held, the row-position controller sets the random range instead of the position.
  cc(9, 44);
  frame(1000);
  key_state.lctrl = key_state.ctrl = false;
  ASSERT_EQ(inputs_of_kind(kInputKnobs).size(), 2u) << "each message reaches the source on row 0";
  EXPECT_EQ(param("effect_row_pos_add_rand"), 44) << "control held: the random range";
  // The recording is taken as text before every piece of state is reset, so the replay starts from
  // nothing but the file.
  const std::string saved = format_record_file();

  clear_events();
  mixer_reset();
  final_params = FinalParams();
  received().clear();
  // Replayed at 2000, so its events do not share times with the recording at 1000.
  play(saved, 2000);
  const auto knobs = inputs_of_kind(kInputKnobs);
  EXPECT_EQ(knobs.size(), 2u) << "the encoder turn reaches the source again";
  EXPECT_EQ(param("effect_row_pos_add_rand"), 44);
  EXPECT_EQ(param("effect_row_pos_add"), 0);
  EXPECT_FALSE(key_state.lctrl) << "modifiers are restored";
}

TEST_F(MidiTest, WithoutASequencerTheEngineSaysSoAndRuns) {
  // Only meaningful on a machine with no ALSA sequencer device.
  if (plat::file_exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
  config_add_line("midi_control_device=nothing");
  // With the injected backend removed, midi_init logs the missing sequencer once and the absent
  // device both at init and at the reconnect.
  midi_use_backend(nullptr);
  midi_init();
  midi_reconnect();
  int said = 0;
  for (const auto& l : log_lines()) said += l.find("!! midi: no MIDI sequencer") != std::string::npos;
  EXPECT_EQ(said, 1);
  int absent = 0;
  for (const auto& l : log_lines()) absent += l.find("control (\"nothing\"): no device nothing") != std::string::npos;
  EXPECT_EQ(absent, 2) << "at the start and at the reconnect";
  EXPECT_EQ(midi_device_count(), 0);
  // A frame must still run with no MIDI device at all.
  frame(10);
}

// ---------------------------------------------------------------- learn

TEST_F(MidiTest, LearnAssignsTheMovingControllerAndItHoldsAfterARestart) {
  // The file has a comment and an unrelated line, which learn must keep while it rewrites the one
  // mapping.
  write_text(config_write_path, "# mine\r\nlog\r\nmidi_mixer_xfade2=5\r\n");
  config_add_line("midi_mixer_xfade2=5");
  start({});
  engine_clock.time = 1000;
  act("midi_learn,midi_mixer_xfade2", 1000);
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade2"), 1);
  EXPECT_EQ(midi_learn_started(), 1000);
  // A brush of another knob, then six moves of one: not yet (seven newest must agree).
  cc(40, 1);
  for (int i = 0; i < 6; ++i) cc(33, 10 + i);
  frame(1100);
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade2"), 1);
  // The seventh on 33 completes the run: the controller is assigned and the file rewritten.
  cc(33, 64);
  frame(1140);
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade2"), 2);
  EXPECT_EQ(midi_find("midi_mixer_xfade2")->controller, 33);
  std::string file;
  ASSERT_TRUE(plat::read_file_whole(config_write_path, file));
  EXPECT_EQ(file, "# mine\r\nlog\r\nmidi_mixer_xfade2=33\r\n");
  cc(33, 127);
  frame(1200);
  EXPECT_EQ(param("cross_fade2"), 255) << "the controller works at once";
  frame(8100);
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade2"), 0) << "the indicator goes out after 7 s";

  // A restart reads the file (below the command line's lines).
  config_clear();
  std::string text;
  plat::read_file_whole(config_write_path, text);
  // Feeds the saved file line by line, as a restart reads it.
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find("\r\n", p);
    config_add_line(text.substr(p, e - p).c_str());
    p = e + 2;
  }
  midi_init();
  EXPECT_EQ(midi_find("midi_mixer_xfade2")->controller, 33);

  // Learning that nothing answers ends after 4 s; an unknown name is refused.
  act("midi_learn,midi_mixer_blur", 9000);
  // Learning began at 9000 and nothing answered; at 13001 more than 4 s have passed.
  frame(13001);
  EXPECT_EQ(midi_learn_state("midi_mixer_blur"), 0);
  EXPECT_FALSE(midi_learn_start("midi_nothing"));
}

TEST_F(MidiTest, ConfigurationFileKeepsEveryOtherLineAndTheOldCopyOnFailure) {
  const std::string path = config_write_path;
  struct Case {
    const char* before;
    const char* after;
  };
  // An absent file gets one line ending in "\n"; a last line without a newline gets one first; in
  // a CRLF file the commented line is kept, the first match, found regardless of case and spaces,
  // is replaced, and a later duplicate stays.
  const Case cases[] = {
      {"", "midi_mixer_blur=9\n"},
      {"a=1\nb", "a=1\nb\nmidi_mixer_blur=9\n"},
      {";midi_mixer_blur=3\r\n MIDI_Mixer_Blur = 4\r\nmidi_mixer_blur=5\r\n",
       ";midi_mixer_blur=3\r\nmidi_mixer_blur=9\r\nmidi_mixer_blur=5\r\n"},
  };
  for (const auto& c : cases) {
    plat::delete_file(path);
    // An empty "before" leaves the file absent.
    if (*c.before) plat::write_file_atomic(path, c.before, std::strlen(c.before));
    ASSERT_TRUE(config_file_set(path, "midi_mixer_blur", "9"));
    std::string got;
    plat::read_file_whole(path, got);
    EXPECT_EQ(got, c.after) << c.before;
  }
  // A directory that does not exist makes the write fail.
  EXPECT_FALSE(config_file_set(data.str() + "/no/such/dir/x.cfg", "k", "1"));
}

// ---------------------------------------------------------------- tempo

TEST_F(MidiTest, TapsAndTheMidiClockSetTheTempo) {
  start({});
  // Taps 500 ms apart give 120 beats a minute, so 250 ms later is half a beat on.
  for (int t : {1000, 1500, 2000, 2500}) act("tap_tempo", t);
  EXPECT_FLOAT_EQ(tempo_clock.bpm, 120.f);
  EXPECT_NEAR(tempo_beats_at(2750), tempo_beats_at(2500) + 0.5, 1e-9);
  // After 3500 ms the taps start over and one tap keeps the tempo; the next, 400 ms later, gives
  // 150.
  act("tap_tempo", 6000);  // after a pause the taps start again
  EXPECT_FLOAT_EQ(tempo_clock.bpm, 120.f);
  act("tap_tempo", 6400);
  EXPECT_FLOAT_EQ(tempo_clock.bpm, 150.f);
  // A requested tempo above the highest is clamped to kTempoMax.
  act("tempo,1000", 7000);
  EXPECT_FLOAT_EQ(tempo_clock.bpm, kTempoMax);

  // The clock's counter: 24 ticks a quarter.
  MidiClockCounter clk;
  // 97 ticks make 96 intervals, four quarters of 500 ms, hence 120 beats a minute; the
  // whole-millisecond times make it only near.
  for (int i = 0; i <= 24 * 4; ++i) clk.tick(static_cast<uint32_t>(i * 500 / 24));
  EXPECT_NEAR(clk.bpm(), 120.f, 0.5f);
  EXPECT_EQ(clk.quarters(), 4u);
}

TEST_F(MidiTest, MidiSyncOffKeepsThePerformersTempoAgainstTheClock) {
  start({});
  // Clock ticks on the control port, a quarter every 40 ms of wall time (a fast clock).
  auto quarters = [&](int n) {
    for (int q = 0; q < n; ++q) {
      for (int i = 0; i < 24; ++i) send({0xF8});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  };
  act("tempo,100", 0);
  act("midi_sync,off", 0);
  EXPECT_FALSE(midi_clock_follow());
  quarters(3);
  frame(100);
  EXPECT_FLOAT_EQ(tempo_clock.bpm, 100.f) << "the clock must not move a tempo the performer holds";
  act("midi_sync,on", 200);
  EXPECT_TRUE(midi_clock_follow());
  quarters(2);
  frame(300);
  EXPECT_FLOAT_EQ(tempo_clock.bpm, kTempoMax) << "a quarter in about 40 ms is far above the highest tempo";
}

TEST_F(MidiTest, AGeneratorOnTheTempoTurnsOnceEveryFreqBeats) {
  generator g;
  g.tempo = 1;
  g.sine = 10;
  g.freq = 2;
  tempo_set(0, 60.f);  // a beat a second
  struct Case {
    int32_t t;
    int x, y;
  };
  // A cycle of two beats: a quarter turn at half a beat, half a turn at one beat.
  const Case cases[] = {{0, 0, 20}, {500, 20, 0}, {1000, 0, -20}, {4000, 0, 20}};
  for (const auto& c : cases) {
    engine_clock.time = c.t;
    run_generator(g, 1, 2);
    EXPECT_EQ(g.x, c.x) << c.t;
    EXPECT_EQ(g.y, c.y) << c.t;
  }
  // Without a tempo it runs on its own clock.
  tempo_reset();
  g.phase = 0;
  run_generator(g, 1000, 2);
  // On its own clock the expected phase after a step of 1000 is (2 * 2 + 1) * 0.001 * 1000 = 5.
  EXPECT_NEAR(g.phase, (2 * 2 + 1) * 0.001 * 1000, 1e-4);
}

// ---------------------------------------------------------------- launch pad

std::vector<uint8_t> g_leds;
// Each LED message is stored as three bytes: status, note or controller, velocity.
void capture_leds(uint8_t s, uint8_t a, uint8_t b) { g_leds.insert(g_leds.end(), {s, a, b}); }

struct LaunchPadTest : MidiTest {
  void SetUp() override {
    MidiTest::SetUp();
    g_leds.clear();
  }
  // The velocity last sent to note `n`, or -1.
  static int led(int note) {
    int v = -1;
    // Scans whole triples; the last note-on for the note wins.
    for (size_t i = 0; i + 2 < g_leds.size(); i += 3)
      if (g_leds[i] == 0x90 && g_leds[i + 1] == note) v = g_leds[i + 2];
    return v;
  }
  static int top(int m) {
    int v = -1;
    // The top-row buttons are controllers from 104 up, one per mode.
    for (size_t i = 0; i + 2 < g_leds.size(); i += 3)
      if (g_leds[i] == 0xB0 && g_leds[i + 1] == 104 + m) v = g_leds[i + 2];
    return v;
  }
};

TEST_F(LaunchPadTest, ListFillsThePagesAndRecordsSpillIntoTheNextPage) {
  write_text(data / "vexmira/launcher/sources/a.txt", "fa\r\nspeed,3\r\n");
  for (int i = 0; i < 66; ++i) write_text(data / ("vexmira/launcher/records/r" + std::to_string(i) + ".ctl"), "log,r" + std::to_string(i) + "\r\n");
  // "$line,9" places the next entry at cell 72; the 66 records overflow one page of 64 into the
  // next.
  std::string list = "# launcher\r\n$scene,sources\r\n_ a.txt\r\n_ missing.txt\r\n$line,9\r\n_ a.txt\r\n$scene,records\r\n";
  for (int i = 0; i < 66; ++i) list += "_ r" + std::to_string(i) + ".ctl\r\n";
  list += "$scene,samples\r\n_ kick.wav\r\n";
  write_text(data / "vexmira/launcher/list.txt", list);
  start({"midi_launch_device_out=pad"});
  EXPECT_TRUE(logged("> midi < launch pad init"));
  EXPECT_TRUE(launchpad.cells[0][0].filled());
  EXPECT_FALSE(launchpad.cells[0][1].filled());
  EXPECT_TRUE(logged("launcher source: error loading target missing.txt"));
  EXPECT_TRUE(launchpad.cells[0][72].filled()) << "$line,9: the second half";
  EXPECT_TRUE(launchpad.cells[4][63].filled());
  // The 65th record starts page 5, and cell paths are stored with backslashes.
  EXPECT_EQ(launchpad.cells[5][0].path, "vexmira\\launcher\\records\\r64.ctl");
  EXPECT_TRUE(launchpad.cells[5][1].filled());
  EXPECT_EQ(launchpad.record_cells, 66);
  EXPECT_TRUE(logged("launcher samples: error initializing sample kick.wav"));
}

TEST_F(LaunchPadTest, PagesColoursAndRequestsCarriedOutAtTheNextStep) {
  write_text(data / "vexmira/launcher/sources/a.txt", "fb\r\n");
  write_text(data / "vexmira/launcher/records/r.ctl", "mixer,blur,42\r\n+100,mixer,blur,43\r\n");
  write_text(data / "vexmira/launcher/list.txt", "$scene,sources\r\n_ a.txt\r\n$scene,records\r\n_ r.ctl\r\n");
  start({"midi_launch_device=pad", "midi_launch_device_out=pad"});
  launchpad_output = capture_leds;
  g_leds.clear();
  const int in = midi_launch_in_port();
  ASSERT_GE(in, 0);

  // Mode 0 shows its filled cell dim, the top row its mode, the column its sub-page.
  send({0xB0, 104, 127}, in);
  frame(0);
  EXPECT_EQ(top(0), kPadTopColour[0] + 12);
  EXPECT_EQ(top(1), 12);
  EXPECT_EQ(led(0), kPadDim[0][0] + 12);
  EXPECT_EQ(led(1), 12);
  EXPECT_EQ(led(8), kPadBright[0][0] + 12);
  // Sub-page 2 targets row 1; the press lights the pad bright and puts the source on row 1.
  send({0x90, 2 * 16 + 8, 127, 0x90, 0, 127}, in);
  frame(40);
  EXPECT_EQ(led(0), kPadBright[0][2] + 12);
  EXPECT_EQ(rows[1].source, find_source("fb", kKindSource));
  EXPECT_EQ(events_with("source,up,fb").size(), 1u) << "recorded, so the set replays";
  // A velocity other than 127 is no press; an empty pad does nothing.
  send({0x90, 1, 100, 0x90, 1, 127}, in);
  frame(80);
  EXPECT_EQ(events_with(",source,").size(), 1u);

  // Mode 4: the record plays from now.
  send({0xB0, 108, 127, 0x90, 0, 127}, in);
  frame(1000);
  EXPECT_EQ(top(4), kPadTopColour[4] + 12);
  EXPECT_EQ(param("blur"), 42);
  frame(1100);
  EXPECT_EQ(param("blur"), 43);
  // On another sub-page (2: the same half of the page) a press takes the record out of the
  // random choice.
  send({0x90, 2 * 16 + 8, 127, 0x90, 0, 127}, in);
  frame(1200);
  EXPECT_FALSE(launchpad.cells[4][0].enabled);
  EXPECT_FALSE(launchpad_random_record());
  launchpad.cells[4][0].enabled = true;
  EXPECT_TRUE(launchpad_random_record());
  EXPECT_EQ(launchpad.record.cell, &launchpad.cells[4][0]);

  // Mode 1, pad 0: the row's post-effects back to their defaults.
  send({0xB0, 105, 127, 0x90, 0, 127}, in);
  frame(1300);
  EXPECT_EQ(events_with("posteffect,down,init").size(), 1u);
}

// ---------------------------------------------------------------- the ALSA sequencer

TEST_F(MidiTest, SequencerClientSendsToTheEnginesPort) {
  std::string why;
  auto alsa = plat::make_alsa_midi(&why);
  if (!alsa) GTEST_SKIP() << "no sequencer here (" << why << "); the injection tests cover the same path";
  // Our own client: an output port the engine's control port connects to by its address.
  auto sender = plat::make_alsa_midi(&why);
  ASSERT_TRUE(sender);
  plat::MidiPortRequest out;
  out.label = "test out";
  out.output = true;
  const int h = sender->open(out, nullptr, nullptr, &why);
  ASSERT_GE(h, 0) << why;
  config_add_line(("midi_control_device=" + sender->address(h)).c_str());
  config_add_line("midi_mixer_blur=21");
  midi_use_backend(std::move(alsa));
  midi_init();
  const uint8_t bytes[] = {0xB0, 21, 77, 0x90, 64, 99};
  ASSERT_TRUE(sender->send(h, bytes, sizeof bytes));
  // Up to 200 frames with 5 ms pauses wait for the sequencer to deliver both messages.
  for (int i = 0; i < 200 && events_with(",midi,").size() < 2; ++i) {
    frame(i * 10);
    usleep(5000);
  }
  EXPECT_EQ(param("blur"), 77);
  const auto ev = events_with(",midi,");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_NE(ev[0].find("midi,midi_mixer_blur,77"), std::string::npos);
  // The note-on for note 64 arrives as controller 128 + 64 = 192.
  EXPECT_NE(ev[1].find("midi,192,99"), std::string::npos);
  sender->close_all();
}

}  // namespace

namespace {

// A device thread fills the queue while the engine thread drains it: nothing is lost that was
// not counted as dropped, and what arrives keeps its order.
TEST_F(MidiTest, QueueConcurrencyDeviceThreadAndEngine) {
  start({});
  // Far more messages than the queue holds, so drops happen while the engine drains it.
  constexpr int kSent = 200000;
  std::atomic<bool> done{false};
  std::thread device([&] {
    for (int i = 0; i < kSent; ++i) {
      const uint8_t b[3] = {0xB0, static_cast<uint8_t>(i % 100), static_cast<uint8_t>(i % 128)};
      dev->inject(midi_control_port(), b, 3);
    }
    done = true;
  });
  int got = 0, last = -1;
  bool in_order = true;
  uint16_t c;
  uint8_t v, d;
  for (;;) {
    // done is read before draining, so after the device finishes, one more full drain takes
    // everything it pushed.
    const bool finished = done.load();
    while (midi_queue.pop(c, v, d)) {
      // Message i has controller i % 100 and value i % 128; find the next i with that pair.
      int i = last + 1;
      while (i < kSent && (i % 100 != c || i % 128 != v)) ++i;
      in_order &= i < kSent;
      last = i;
      ++got;
    }
    if (finished) break;
  }
  device.join();
  EXPECT_TRUE(in_order);
  // Every message sent was either received or counted as dropped.
  EXPECT_EQ(static_cast<uint64_t>(got) + midi_queue.dropped(), static_cast<uint64_t>(kSent));
}

}  // namespace
