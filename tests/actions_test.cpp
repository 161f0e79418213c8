/*
 * Checks how control lines act on the engine: the mixer parameter table and its value ranges,
 * macro expansion into timed events, the order of events, row, key, mouse and fader actions,
 * inserted state files, the limits of the 32-bit time range, goto and loop-range replay, and the
 * trace file. Each test drives the engine through the fixture's line and clock helpers, then
 * inspects globals, the event list, logged lines or files written to the data tree.
 */
#include <set>
#include <sstream>

#include "control/macros.h"
#include "control_test_util.h"
#include "data/fields.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "posteffects/pfx.h"
#include "record/record.h"

using namespace vx;
using namespace vxtest;

namespace {

struct ActionsTest : ControlFixture {};

TEST_F(ActionsTest, ParameterTableHasEveryNameOnceWithItsOwnValue) {
  std::set<std::string> names;
  std::set<const int32_t*> lives;
  // Both set sizes equal kMixerParams only when no two entries share a name or a live value.
  for (const auto& p : mixer_param_table) {
    names.insert(p.name);
    lives.insert(p.live);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kMixerParams));
  EXPECT_EQ(lives.size(), static_cast<size_t>(kMixerParams));
  // The table order is the recording order; spot-check its ends and the odd switch.
  EXPECT_STREQ(mixer_param_table[0].name, "cross_fade");
  EXPECT_STREQ(mixer_param_table[93].name, "master_levels");
  // The generators' beat switches follow the table of the crossfades and the final stage.
  EXPECT_STREQ(mixer_param_table[94].name, "cross_fade_gen_beat");
  EXPECT_EQ(find_mixer_param("gen_beat")->live, &shared_gen.beat);
  EXPECT_EQ(find_mixer_param("fader_outline_fade_dir")->min, 0);
  // Parameters of the same kind on different faders can still have different lower bounds.
  EXPECT_EQ(find_mixer_param("fader2_outline_fade_dir")->min, -1);
  EXPECT_EQ(find_mixer_param("cross_fade")->live, &row_render_state.fade_set[0]);
  EXPECT_EQ(find_mixer_param("fader3_rotate_add")->live, &fader[2].rotate_add);
}

// Each class has its own rule: blur clamps to 0..127 (300 gives 127, -4 gives 0), crossfades to
// 0..255, switches take "on" or "1" and read other text as 0, directions read "down" or -1 as -1
// and other text as 1, and distortion types take names or numbers clamped to 3, with unknown text
// giving 0.
TEST_F(ActionsTest, MixerValuesFollowTheirRangeClass) {
  struct Case {
    const char* line;
    const char* name;
    int32_t before, after;
  } cases[] = {
      {"mixer,blur,300", "blur", 0, 127},
      {"value,blur,-4", "blur", 9, 0},
      {"mixer,cross_fade,128", "cross_fade", 0, 128},
      {"mixer,cross_fade3,999", "cross_fade3", 0, 255},
      {"mixer,gray,yes", "gray", 0, 0},
      {"mixer,gray,ON", "gray", 0, 1},
      {"mixer,gray,1", "gray", 0, 1},
      {"mixer,fader_invert,off", "fader_invert", 1, 0},
      {"mixer,fader_invert,0", "fader_invert", 1, 0},
      {"mixer,fader_rotate_dir,sideways", "fader_rotate_dir", -1, 1},
      {"mixer,fader_rotate_dir,down", "fader_rotate_dir", 1, -1},
      // What the recorder writes for a negative direction.
      {"mixer,fader2_rotate_dir,-1", "fader2_rotate_dir", 1, -1},
      {"mixer,time_distort_type,fast", "time_distort_type", 0, 2},
      {"mixer,time_distort_type,framemap", "time_distort_type", 0, 3},
      {"mixer,time_distort_type,9", "time_distort_type", 0, 3},
      {"mixer,time_distort_type,bogus", "time_distort_type", 2, 0},
      {"mixer,cross_fade_gen_freq,200", "cross_fade_gen_freq", 0, 127},
  };
  for (const auto& c : cases) {
    mixer_param* p = find_mixer_param(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    *p->live = c.before;
    act(c.line);
    EXPECT_EQ(*p->live, c.after) << c.line;
    // With last equal to the live value the recorder sees no change to record.
    EXPECT_EQ(p->last, c.after) << c.line << ": the recorder must not record it again";
  }
  // Unknown parameters and actions must pass without effect or crash.
  act("mixer,no_such_parameter,5");  // ignored
  act("no_such_action,1,2");
}

TEST_F(ActionsTest, ReplayedBlurIsClampedAndSavedOnce) {
  // The first recorder step writes each parameter's start value, one line per parameter.
  recorder_step();  // every parameter once, at time 0
  const size_t at_start = event_lines().size();
  EXPECT_EQ(at_start, static_cast<size_t>(kMixerParams));
  // The replayed 300 is applied as 127, but the event keeps its text, so the saved file holds the
  // replayed line and never "blur,127".
  play("00:00:01.000,mixer,blur,300\r\n", 1000, true);
  EXPECT_EQ(param("blur"), 127);
  for (int32_t t = 1040; t <= 1200; t += 40) step(t, true);
  EXPECT_EQ(events_with("mixer,blur,").size(), 2u) << "the start value and the replayed line, nothing else";
  std::string used;
  ASSERT_TRUE(save_record_file("rec.ctl", &used));
  const auto bytes = read_bytes(data / "rec.ctl");
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("00:00:01.000,mixer,blur,300\r\n"), std::string::npos);
  EXPECT_EQ(text.find("blur,127"), std::string::npos);
}

TEST_F(ActionsTest, ForMacroRampsAndLeavesTheFirstValueOnTheEvent) {
  // A ramp from 0 to 100 in steps of 10 over 1000 ms puts one value every 100 ms: value v at 5000
  // + v * 10, for example 50 at 5.500; the first value stays on the event itself.
  play("00:00:05.000,mixer,blur,{for,0,100,10,1000}\n", 5000);
  std::vector<std::string> expect = {"00:00:05.000,mixer,blur,0"};
  for (int v = 10; v <= 90; v += 10) {
    char t[16];
    format_time(5000 + v * 10, t);
    expect.push_back(std::string(t) + ",mixer,blur," + std::to_string(v));
  }
  expect.push_back("00:00:06.000,mixer,blur,100");
  EXPECT_EQ(event_lines(), expect);
  EXPECT_EQ(param("blur"), 0);
  step(5500);
  EXPECT_EQ(param("blur"), 50);
  step(6000);
  EXPECT_EQ(param("blur"), 100);
}

TEST_F(ActionsTest, MacroEdgeCases) {
  define_number("$top", 40);
  define_string("name", "plasma");
  struct Case {
    const char* value;
    std::vector<std::string> lines;  // the event list after the expansion
  } cases[] = {
      // Downward ramp with a define, in steps of 25 over 300 ms.
      {"x,{for,100,$top,25,300}", {"00:00:01.000,k,x,100", "00:00:01.125,k,x,75", "00:00:01.250,k,x,50", "00:00:01.300,k,x,40"}},
      // A zero step or equal ends cannot loop: the first value now, the last at the end.
      {"{for,0,100,0,500}", {"00:00:01.000,k,0", "00:00:01.500,k,100"}},
      {"{for,7,7,1,200}", {"00:00:01.000,k,7", "00:00:01.200,k,7"}},
      {"{rnd,5,1}", {"00:00:01.000,k,{rnd,5,1}"}},
      {"{rnd,3,3}", {"00:00:01.000,k,3"}},
      {"a,{str,name},b", {"00:00:01.000,k,a,plasma,b"}},
      {"{str,unknown}", {"00:00:01.000,k,"}},
      {"{for,0,9,1,9};x", {"00:00:01.000,k,{for,0,9,1,9};x"}},
      {"{{{{rnd,1,2}}}}", {"00:00:01.000,k,{{{{rnd,1,2}}}}"}},
      {"{open", {"00:00:01.000,k,{open"}},
      {"{what,1,2}", {"00:00:01.000,k,{what,1,2}"}},
  };
  for (const auto& c : cases) {
    clear_events();
    schedule_event(1000, "k", c.value);
    expand_macro(*const_cast<control_event*>(event_at(0)));
    EXPECT_EQ(event_lines(), c.lines) << c.value;
  }
  // Fifty draws all have to stay inside the inclusive range -2..2.
  for (int i = 0; i < 50; ++i) {
    clear_events();
    schedule_event(0, "k", "{rnd,-2,2}");
    expand_macro(*const_cast<control_event*>(event_at(0)));
    const int v = parse_int(event_at(0)->value);
    EXPECT_GE(v, -2);
    EXPECT_LE(v, 2);
  }
}

TEST_F(ActionsTest, EventsOfOneMillisecondRunInFileOrder) {
  // Two lines at the same millisecond, a line without a time and a "+0" line all run in file
  // order.
  play("00:00:01.000,log,first\n00:00:01.000,log,second\nlog,third\n+0,log,fourth\n", 1000);
  std::vector<std::string> got;
  for (const auto& l : log_lines())
    if (l == "first" || l == "second" || l == "third" || l == "fourth") got.push_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(ActionsTest, SourceActionPutsAndEmptiesRows) {
  act("source,down,fa");
  act("source,s2,fb");
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource));
  EXPECT_EQ(rows[1].source, find_source("fb", kKindSource));
  act("source,down,<none>");
  EXPECT_EQ(rows[0].source, -1);
  act("source,up,plasmaz");
  EXPECT_EQ(rows[1].source, -1);
  EXPECT_TRUE(logged("Records: can't find source plasmaz"));
  act("source,tool,fa");  // no action names the tool row
  EXPECT_EQ(rows[kRowTool].source, -1);
}

TEST_F(ActionsTest, KeyActionDeliversToTheNamedRowAndRestoresFocus) {
  act("source,down,fa");
  act("source,up,fb");
  focused_row = 0;
  key_state.rctrl = key_state.ctrl = true;
  key_state.modifiers = kModCtrl | kModRCtrl;
  received().clear();
  // The row named "up" ('b') gets the key with left ctrl and shift; "downup" reaches both rows; an
  // unknown row name goes to the focused row 0 ('a'). The right-ctrl state the test set up has to
  // be back afterwards.
  act("key_down,up,lctrlshift-A");
  act("key_up,downup,enter");
  act("key_down,nowhere,space");  // no row named: the focused row
  std::vector<std::tuple<char, int, int, uint32_t>> got;
  for (const auto& r : received())
    if (r.msg == msg_input) got.emplace_back(r.module, r.kind, r.character, r.modifiers);
  const uint32_t lshift = kModCtrl | kModLCtrl | kModShift;
  EXPECT_EQ(got, (std::vector<std::tuple<char, int, int, uint32_t>>{
                     {'b', kInputKeyDown, 'A', lshift},
                     {'a', kInputKeyUp, '\r', 0u},
                     {'b', kInputKeyUp, '\r', 0u},
                     {'a', kInputKeyDown, ' ', 0u},
                 }));
  EXPECT_EQ(focused_row, 0);
  EXPECT_TRUE(key_state.rctrl);
  EXPECT_FALSE(key_state.lctrl);
  EXPECT_EQ(key_state.modifiers, kModCtrl | kModRCtrl);
}

TEST_F(ActionsTest, StateAndMouseActionsReachTheModules) {
  act("source,down,fa");
  act("source,up,fb");
  received().clear();
  // "all" reaches both rows, "s2" only 'b', and "tool" none.
  act("state,all,colour,5");
  act("state,s2,speed,1");
  act("state,tool,x");
  focused_row = 1;
  // Mouse input goes to the focused row 1 ('b'); y is held to 3.
  act("mouse_position,3,99");
  std::vector<std::string> got;
  for (const auto& r : received()) {
    if (r.msg == msg_parse) got.push_back(std::string(1, r.module) + ":" + r.line);
    if (r.msg == msg_input) got.push_back(std::string(1, r.module) + ":mouse");
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a:colour,5", "b:colour,5", "b:speed,1", "b:mouse"}));
  EXPECT_EQ(key_state.mouse_x, 3);
  EXPECT_EQ(key_state.mouse_y, 3) << "clamped to the frame";
}

TEST_F(ActionsTest, FaderActionsSelectRulesAndFillSequences) {
  fader[1].seq_write = 7;
  // With seq_write at 7, selecting the rule also fills sequence slot 7 and seq_write becomes 0.
  act("fader2,cross");
  EXPECT_STREQ(mixer_state.stage_name[1], "cross");
  EXPECT_STREQ(fader[1].seq_name[7], "cross");
  EXPECT_EQ(fader[1].seq_write, 0);
  act("fader2_param,abc");
  EXPECT_STREQ(mixer_state.stage_param[1], "abc");
  EXPECT_STREQ(fader[1].seq_param[7], "abc");
  // Sequence indexes are clamped: 99 lands in slot 7 and -3 in slot 0; an unknown rule leaves the
  // slot and the stage as they were.
  act("fader3_seq,99,cross");
  EXPECT_STREQ(fader[2].seq_name[7], "cross");
  std::snprintf(fader[0].seq_name[2], kTransNameMax, "keep");
  act("fader_seq,2,no_such_rule");
  EXPECT_STREQ(fader[0].seq_name[2], "keep");
  act("fader_param_seq,-3,p1");
  EXPECT_STREQ(fader[0].seq_param[0], "p1");
  act("fader,no_such_rule");
  EXPECT_STREQ(mixer_state.stage_name[0], "cross");
}

TEST_F(ActionsTest, InsertSchedulesAFileAtTheEventTime) {
  write_text(data / "states/a.crs",
             "# a state\r\nsource,down,fa\r\nmixer,cross_fade,10\r\n+1000,mixer,cross_fade,0\r\nlog,after\r\n");
  // Lines without a time run at the insert time 2000; "+1000" schedules 3000, and the following
  // line without a time stays at 3000.
  play("00:00:02.000,insert,states\\a.crs\n", 2000);
  EXPECT_EQ(rows[0].source, find_source("fa", kKindSource)) << "lines without time apply in the same frame";
  EXPECT_EQ(param("cross_fade"), 10);
  step(3000);
  EXPECT_EQ(param("cross_fade"), 0);
  EXPECT_TRUE(logged("after"));
  EXPECT_EQ(events_with("cross_fade,0"), (std::vector<std::string>{"00:00:03.000,mixer,cross_fade,0"}));

  // A missing file and a path leaving the data root both log and run nothing.
  act("insert,states\\missing.crs", 4000);
  EXPECT_TRUE(logged("script > can't insert states\\missing.crs"));
  write_text(data.path.parent_path().string() + "/outside.crs", "log,escaped\n");
  act("insert,..\\outside.crs", 4000);
  EXPECT_TRUE(logged("script > can't insert ..\\outside.crs"));
  EXPECT_FALSE(logged("escaped"));
}

TEST_F(ActionsTest, ScriptsThatInsertThemselvesCannotHoldAFrame) {
  // Each run of the script inserts itself twice, so the event count grows by at most 3 lines per
  // allowed insert in one frame.
  write_text(data / "loop.crs", "insert,loop.crs\ninsert,loop.crs\nlog,tick\n");
  play("insert,loop.crs\n", 0);
  const int after_first = event_count();
  EXPECT_LE(after_first, 1 + 3 * kMaxInsertsPerFrame);
  step(40);  // the skipped inserts do not come back
  EXPECT_EQ(event_count(), after_first);
  // A {for} ramp with the widest range stays bounded as well.
  clear_events();
  // The ramp from -10240 to 10240 in steps of 1 makes 20480 steps plus the first value: 20481
  // events.
  play("mixer,blur,{for,-10240,10240,1,65536}\n", 0);
  EXPECT_EQ(event_count(), 20481);
}

TEST_F(ActionsTest, CmdSplitsIntoLinesFromTheCurrentTime) {
  engine_clock.time = 700;
  // The first line runs at the current 700; "+100" gives 800, and "log,three" keeps that 800.
  act("cmd,log,one;+100,log,two;log,three", 700);
  EXPECT_EQ(events_with(",log,"),
            (std::vector<std::string>{"00:00:00.700,cmd,log,one;+100,log,two;log,three", "00:00:00.700,log,one",
                                      "00:00:00.800,log,two", "00:00:00.800,log,three"}));
}

// Script lines take the same care: an offset past the range drops its line with a log line, and
// a ramp or a jump near the end of the range stays inside it.
TEST_F(ActionsTest, TimesAtTheEndsOfTheRangeDoNotOverflow) {
  engine_clock.time = 700;
  // 700 + 2147483000 passes INT32_MAX (2147483647) and -99999999999 is out of range, so both lines
  // drop; dropped lines leave the running time at 700, so "four" lands at 800.
  act("cmd,log,one;+2147483000,log,two;+-99999999999,log,three;+100,log,four", 700);
  EXPECT_EQ(events_with(",log,"),
            (std::vector<std::string>{"00:00:00.700,cmd,log,one;+2147483000,log,two;+-99999999999,log,three;+100,log,four",
                                      "00:00:00.700,log,one", "00:00:00.800,log,four"}));
  EXPECT_TRUE(logged("!! script: time out of range, line dropped: +2147483000,log,two"));
  EXPECT_TRUE(logged("!! script: time out of range, line dropped: +-99999999999,log,three"));
  clear_events();
  // The ramp gives 0, 50 and 100; the last would lie past INT32_MAX and is held to it.
  schedule_event(INT32_MAX - 100, "k", "{for,0,100,50,1000}");
  expand_macro(*const_cast<control_event*>(event_at(0)));
  ASSERT_EQ(event_count(), 3);
  EXPECT_EQ(event_at(2)->time, INT32_MAX);
  EXPECT_STREQ(event_at(2)->value, "100");
  // The test expects the offset held at INT32_MIN and the jump to land at INT32_MIN + 1000.
  act("goto,-99999999999", 1000);  // relative, from 1 s
  EXPECT_EQ(engine_clock.time, INT32_MIN + 1000);
}

TEST_F(ActionsTest, GotoRearmsBackwardAndSkipsForward) {
  play("00:00:01.000,log,a\n00:00:02.000,log,b\n00:00:03.000,goto,+0\n00:00:04.000,log,c\n", 3000);
  auto count = [](const char* l) {
    int n = 0;
    for (const auto& x : log_lines()) n += x == l;
    return n;
  };
  // "goto,+0" at 3 s makes 3000 the restart offset.
  EXPECT_EQ(engine_clock.restart_offset, 3000);
  step(4000);
  EXPECT_EQ(count("a") + count("b") + count("c"), 3) << "goto,+0 replays nothing twice and skips nothing";
  // Back to 1.5 s: b, goto and c fire again once the clock gets there; a stays played.
  act("goto,00:00:01.500", 4000);
  EXPECT_EQ(engine_clock.time, 1500);
  step(2000);
  EXPECT_EQ(count("b"), 2);
  EXPECT_EQ(count("a"), 1);
  // Forward past everything: nothing due fires.
  act("goto,10000", 2000);
  step(10000);
  EXPECT_EQ(count("c"), 1);
}

TEST_F(ActionsTest, GotoBackOverAHundredThousandPlayedEventsAndTheLoopRangeReplayThem) {
  plat::platform_set(plat::make_headless_platform(1));
  // A hundred thousand events in ten seconds, all played.
  std::string text;
  char t[16];
  // Ten events per millisecond: event i at i / 10 ms, 0 to 9999 ms.
  for (int i = 0; i < 100000; ++i) {
    format_time(i / 10, t);
    text += std::string(t) + ",nop," + std::to_string(i) + "\n";
  }
  parse_record_text(text.data(), text.size());
  for (int32_t now = 40; now <= 10000; now += 40) step(now);
  const std::string path = data / "trace.ctl";
  // The trace starts after the first pass, so only the replays are counted.
  trace_open(path.c_str());
  // Back to 2 s: everything from there on plays again as the clock gets there.
  act("goto,00:00:02.000", 10000);
  EXPECT_EQ(engine_clock.time, 2000);
  // Up to the last event, short of the goto, which would jump back again.
  for (int32_t now = 2040; now < 10000; now += 40) step(now);
  step(9999);
  // The loop range from 5 s to 9 s, twice round.
  loop_range = {true, 5000, 9000};
  timeline_loop_step();
  EXPECT_EQ(engine_clock.time, 5000);
  for (int jumps = 0; jumps < 2;) {
    const int32_t now = engine_clock.time + 40;
    step(now);
    timeline_loop_step();
    // A jump shows as the clock ending below the time just stepped to.
    if (engine_clock.time < now) ++jumps;
  }
  loop_range = LoopRange();
  trace_close();
  std::vector<int> fired(100000, 0);
  const auto bytes = read_bytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  for (std::string l; std::getline(in, l);)
    if (l.compare(12, 5, ",nop,") == 0) ++fired[std::atoi(l.c_str() + 17)];
  for (int i = 0; i < 100000; ++i) {
    // Events before 2 s never replay; 5 s to 9 s (50000 to 90009) fire on the goto pass and in
    // both loop rounds, the rest once.
    const int expect = i < 20000 ? 0 : i < 50000 || i > 90009 ? 1 : 3;  // 9 s itself closes a round
    ASSERT_EQ(fired[i], expect) << "event " << i;
  }
}

TEST_F(ActionsTest, TwentyThousandGotoLinesAtOneTimeLoopTheTimeline) {
  std::string text = "00:00:00.600,log,between\n";
  // Every goto line at 1 s jumps back to 0.5 s, so "between" at 0.6 s fires once per round.
  for (int i = 0; i < 20000; ++i) text += "00:00:01.000,goto,00:00:00.500\n";
  parse_record_text(text.data(), text.size());
  auto count = [] {
    int n = 0;
    for (const auto& l : log_lines()) n += l == "between";
    return n;
  };
  for (int round = 1; round <= 3; ++round) {
    step(600);
    EXPECT_EQ(count(), round);
    step(1000);  // every line jumps back to 0.5 s and re-arms the rest
    EXPECT_EQ(engine_clock.time, 500);
  }
}

TEST_F(ActionsTest, DeleteUpAndEndAndDefines) {
  // The delete removes every later event, including the "end", so one event is left and the engine
  // keeps running.
  play("00:00:01.000,timeline_delete_up\n00:00:02.000,log,x\n00:00:03.000,end\n", 1000);
  EXPECT_EQ(event_count(), 1);
  EXPECT_EQ(engine_state.load(), kEngineRunning);
  act("end", 1000);
  EXPECT_EQ(engine_state.load(), kEngineQuit);
  engine_state = kEngineRunning;
  clear_events();
  // "+$step" takes the define, so "later" is due at 250.
  play("$define,step,250\nset,str,who,world\nlog,hello {str,who}\n+$step,log,later\n", 0);
  EXPECT_TRUE(logged("hello world"));
  step(250);
  EXPECT_TRUE(logged("later"));
  // A time before every listed event leaves the list empty.
  act("timeline_delete_up,-1000", 500);  // before everything
  EXPECT_EQ(event_count(), 0);
}

TEST_F(ActionsTest, OverlayActionsStartOnlyKnownInactiveTypes) {
  // "on" without timings does not start an inactive overlay.
  act("fx_overlay,on,flash");
  EXPECT_FALSE(overlays[5].active);
  EXPECT_EQ(overlay_active_count, 0);
  // The values are clamped: an out time of 99999999 becomes 9999999 and b of 500 becomes 100.
  act("fx_overlay,100-200-99999999,10-500,flash,7");
  const overlay_effect& o = overlays[5];
  EXPECT_TRUE(o.active);
  EXPECT_FALSE(o.started);
  EXPECT_EQ(o.in, 100);
  EXPECT_EQ(o.hold, 200);
  EXPECT_EQ(o.out, 9999999);
  EXPECT_EQ(o.a, 10);
  EXPECT_EQ(o.b, 100);
  EXPECT_EQ(o.param, 7);
  EXPECT_EQ(overlay_active_count, 1);
  // An active overlay keeps its timings.
  act("fx_overlay,1-1-1,0-0,flash,0");  // already active: not restarted
  EXPECT_EQ(overlays[5].in, 100);
  act("fx_overlay,off,flash");
  EXPECT_FALSE(overlays[5].visible);
  act("fx_overlay,end,flash");
  EXPECT_FALSE(overlays[5].active);
  EXPECT_EQ(overlay_active_count, 0);
  // An unknown type starts nothing.
  act("fx_overlay,1-1-1,0-0,sparkle,0");
  EXPECT_EQ(overlay_active_count, 0);
}

TEST_F(ActionsTest, FinalStagePostEffectsAndSceneFadesReceiveTheirActions) {
  act("blur,luma");
  // The sequence index 12 is clamped to slot 7.
  act("blur_seq,12,gausian");
  EXPECT_STREQ(final_params.blur_mode, "luma");
  EXPECT_STREQ(final_params.blur_seq[7], "gausian");
  act("fx_scene_fade,1500,motion,10");
  EXPECT_TRUE(scene_fade.pending);
  EXPECT_EQ(scene_fade.type, kFadeMotion);
  EXPECT_EQ(scene_fade.duration, 1500);
  // An unknown fade type leaves the running fade in place.
  act("fx_scene_fade,1500,sideways,10");  // unknown type: the running one stays
  EXPECT_EQ(scene_fade.type, kFadeMotion);
  pfx_init();
  act("posteffect,up,flip_hor");
  // Only the chain rows take post effects; "up" is chain 1.
  act("posteffect,tool,flip_hor");  // not a chain row
  EXPECT_NE(pfx_save(1).find("flip_hor"), std::string::npos);
  EXPECT_EQ(pfx_save(0).find("flip_hor"), std::string::npos);
  pfx_shutdown();
}

TEST_F(ActionsTest, SnapshotAndRecordRequests) {
  screen_snap_requested = state_snap_requested = false;
  snapshot_requested = true;
  act("screen_snap");
  act("state_snap");
  EXPECT_TRUE(screen_snap_requested);
  EXPECT_TRUE(state_snap_requested);
  EXPECT_TRUE(snapshot_requested.load());
  // The test expects "screenshot" to clear the pending snapshot request, while the two snap
  // actions only set their own flags.
  act("screenshot");
  EXPECT_FALSE(snapshot_requested.load());
  screen_snap_requested = state_snap_requested = false;
}

TEST_F(ActionsTest, TraceWritesEachDispatchedActionAtItsEngineTime) {
  const std::string path = data / "trace.ctl";
  trace_open(path.c_str());
  // Lines are traced at the engine time they run, not their event time: "log,a" at 1.000 appears
  // as 1.020. The ramp gives 0 at 1.020 and 1 at 1.040, and 2 is not due yet at 1.060; the unknown
  // key is not traced.
  play("00:00:01.000,log,a\n+20,mixer,blur,{for,0,2,1,40}\nunknown_key,1\n", 1020);
  step(1040);
  trace_close();
  const auto bytes = read_bytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "00:00:01.020,log,a\r\n00:00:01.020,mixer,blur,0\r\n00:00:01.040,mixer,blur,1\r\n");
}

}  // namespace
