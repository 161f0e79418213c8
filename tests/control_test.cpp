/*
 * Tests the control layer: joystick polling into the mixer's cross fades, the recorder turning
 * changed mixer parameters into timeline events, and the ordering of the event list. The frames
 * helper runs one engine control step per frame, 40 ms apart, in the order input tick, poll,
 * record, replay, clear. A joystick state scripted for a frame therefore takes effect in that
 * frame.
 */
#include "control_test_util.h"
#include <algorithm>
#include <random>

#include "platform/headless.h"

using namespace vx;
using namespace vxtest;

namespace {

struct ControlTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    // The headless platform is installed after the fixture's set-up, so joystick_poll reads its
    // scripted input.
    plat::platform_set(plat::make_headless_platform(1));
  }
  static plat::HeadlessInput& input() { return static_cast<plat::HeadlessInput&>(*plat::platform().input); }
  // Frames of the engine's control part: poll, record, replay.
  static void frames(uint32_t first, uint32_t count) {
    for (uint32_t f = first; f < first + count; ++f) {
      // The tick comes first so that a state scripted for frame f is visible to that frame's poll.
      input().frame_tick(f);
      engine_clock.time = static_cast<int32_t>(f) * 40;
      joystick_poll();
      recorder_step();
      replay_step(engine_clock.time);
      control_frame_clear();
    }
  }
};

TEST_F(ControlTest, JoystickPushedForwardRaisesTheFirstCrossfadeOneEventPerFrame) {
  // The first recorder_step records every parameter's start value. Clearing those events leaves
  // only later changes.
  recorder_step();  // the start values
  clear_events();
  plat::JoystickState js;
  js.present = true;
  js.y = 0;
  input().script_joystick(0, js);
  frames(0, 25);
  EXPECT_EQ(row_render_state.fade_set[0], 255);
  EXPECT_EQ(row_render_state.fade_set[1], 0);
  std::vector<std::string> expect;
  // Each forward frame adds 15, so 17 frames reach 255 (15*17). Frames 17 to 24 are clamped and
  // record nothing.
  for (int f = 0; f < 17; ++f) {
    char t[16];
    format_time(f * 40, t);
    expect.push_back(std::string(t) + ",mixer,cross_fade," + std::to_string(15 * (f + 1)));
  }
  EXPECT_EQ(event_lines(), expect);
}

TEST_F(ControlTest, JoystickAtRestOrUnreadableChangesNothing) {
  recorder_step();
  clear_events();
  frames(0, 3);  // nothing scripted: the read fails and the poll is skipped
  plat::JoystickState js;
  js.present = true;
  input().script_joystick(3, js);  // at rest
  frames(3, 3);
  // x at 65535 raises cross_fade2 by 16 a frame, giving 16 and then 32 in frames 6 and 7.
  js.x = 65535;
  js.y = 40000;  // pulled back a little: cross_fade stays at 0
  input().script_joystick(6, js);
  frames(6, 2);
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"00:00:00.240,mixer,cross_fade2,16", "00:00:00.280,mixer,cross_fade2,32"}));
  EXPECT_EQ(row_render_state.fade_set[0], 0);
}

TEST_F(ControlTest, RecorderWritesChangesInTableOrderAndNoRecordStopsIt) {
  recorder_step();
  // The first step writes one event for every mixer parameter, in table order: cross_fade at 0,
  // master_levels at 93, gen_beat at 98.
  EXPECT_EQ(event_count(), kMixerParams);
  EXPECT_EQ(std::string(event_at(0)->value), "cross_fade,0");
  EXPECT_EQ(std::string(event_at(93)->value), "master_levels,255");
  EXPECT_EQ(std::string(event_at(98)->value), "gen_beat,0");
  clear_events();
  engine_clock.time = 500;
  *find_mixer_param("master_levels")->live = 10;
  fader[1].rotate_dir = -1;
  row_render_state.fade_set[2] = 77;
  recorder_step();
  // The second step adds nothing because no value changed after the first. The events come in
  // table order, not in the order the values were set.
  recorder_step();
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"00:00:00.500,mixer,cross_fade3,77",
                                                    "00:00:00.500,mixer,fader2_rotate_dir,-1",
                                                    "00:00:00.500,mixer,master_levels,10"}));
  // Recorded events are already marked played.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(event_at(i)->played, 1);
  // Replayed, the negative direction comes back negative.
  fader[1].rotate_dir = 1;
  act("mixer,fader2_rotate_dir,-1", 600);
  EXPECT_EQ(fader[1].rotate_dir, -1);
  clear_events();
  set_no_record(true);
  row_render_state.fade_set[2] = 78;
  // While no_record is set, a changed value produces no event.
  recorder_step();
  EXPECT_EQ(event_count(), 0);
  set_no_record(false);
}

}  // namespace

namespace {

// Scripts, ramps and triggers insert in every order; the list must always equal a stable
// sort by time of the insertion sequence.
TEST_F(ControlTest, InsertionInAnyOrderKeepsStableTimeOrder) {
  // The fixed seed makes the 3000 inserts repeatable.
  std::mt19937 rng(11);
  std::vector<std::pair<int32_t, std::string>> inserted;
  for (int i = 0; i < 3000; ++i) {
    int32_t t;
    switch (rng() % 4) {
      case 0: t = static_cast<int32_t>(rng() % 50) * 10; break;                              // many ties
      case 1: t = inserted.empty() ? 0 : inserted.back().first + static_cast<int32_t>(rng() % 3);  // a ramp
      break;
      case 2: t = 100000; break;                                                              // appends
      // Negative times must go before everything already in the list.
      default: t = -static_cast<int32_t>(rng() % 5); break;                                   // before all
    }
    inserted.emplace_back(t, std::to_string(i));
    schedule_event(t, "k", inserted.back().second.c_str());
    if (i == 1500) {
      // delete_after(200) drops events later than 200 ms but keeps those at exactly 200, and the
      // expected list is trimmed the same way.
      delete_after(200);
      std::vector<std::pair<int32_t, std::string>> kept;
      for (const auto& e : inserted)
        if (e.first <= 200) kept.push_back(e);
      inserted = kept;
    }
  }
  auto expect = inserted;
  // stable_sort keeps insertion order among equal times, which the event list must match.
  std::stable_sort(expect.begin(), expect.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(event_count(), static_cast<int>(expect.size()));
  int i = 0;
  for (const auto& e : expect) {
    const control_event* got = event_at(i++);
    ASSERT_EQ(got->time, e.first) << i;
    ASSERT_EQ(std::string(got->value), e.second) << i;
  }
}

}  // namespace
