/*
 * Exercises the mixer's per-frame step on a 16 × 8 frame. It covers which of the four rows get
 * rendered for given fader positions, and how the three stages chain the rows into the output
 * frame. It also covers transmission selection with its eight-slot sequence record, the history
 * ring, the mouse generator, tick carrying, the overlay envelope, reset defaults, and a source
 * that asks to be shown alone. Each test starts from the fixture's freshly allocated frames and
 * cleared render flags, may fill the row pictures as render threads would, sets the faders through
 * fade_in_use, and then calls mixer_step. Events recorded on the timeline are read back through
 * recorded().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "gfx/history.h"
#include "mixer/faders.h"
#include "mixer/final_stage.h"
#include "mixer/mixer.h"
#include "sources/source.h"
#include "timeline/events.h"

using namespace vx;

namespace {

// SetUp copies these into render_width and render_height before allocating, so every frame holds W
// * H = 128 pixels.
constexpr int W = 16, H = 8;
// The recorded events as (key, value).
std::vector<std::pair<std::string, std::string>> recorded() {
  std::vector<std::pair<std::string, std::string>> out;
  // A null value is stored as an empty string, since building a std::string from a null pointer is
  // undefined.
  for (int i = 0; i < event_count(); ++i) out.emplace_back(event_at(i)->key, event_at(i)->value ? event_at(i)->value : "");
  return out;
}

// Repeats the byte v in all four bytes, so grey(10) is 0x0A0A0A0A; v must stay within 0 to 255 or
// the bytes carry into each other.
uint32_t grey(int v) { return static_cast<uint32_t>(v) * 0x01010101u; }
// The colour bytes: the final colour stage leaves the output frame's fourth byte as it was.
uint32_t colour_of(uint32_t p) { return p & 0x00FFFFFFu; }

class MixerTest : public ::testing::Test {
 protected:
  // The old frames and mixer are released first and the size is set next; only then are frames
  // allocated and faders and mixer initialised, so the frames match W × H. Hooks, events,
  // recording, engine flags and render flags are reset so no test sees another's state. With
  // render_threads at 0, rows are rendered on demand inside mixer_step.
  void SetUp() override {
    config_clear();
    free_engine_frames();
    mixer_shutdown();
    render_width = W;
    render_height = H;
    alloc_engine_frames();
    faders_init();
    mixer_init();
    mixer_hooks = MixerHooks();
    clear_events();
    set_no_record(false);
    frame_control.render_threads = 0;
    engine_flags = EngineFlags();
    clear_flags();
  }
  // row_render_state and frame_control are globals that outlive the fixture, so fader values,
  // fade_set and render flags are zeroed here as well as in SetUp.
  void TearDown() override {
    mixer_hooks = MixerHooks();
    clear_events();
    mixer_shutdown();
    free_engine_frames();
    frame_control = FrameControl();
    for (auto& f : row_render_state.fade_in_use) f = 0;
    for (auto& f : row_render_state.fade_set) f = 0;
    clear_flags();
  }
  // Only the rendered flags are cleared; the lazy-render test reads them after each step to see
  // which rows were drawn.
  static void clear_flags() {
    for (auto& f : row_render_state.rendered) f = 0;
  }
  // Writes faders 1 to 3 straight into fade_in_use. As the stage tables show, 0 keeps a stage on
  // its incoming picture and 255 moves it fully to its row.
  static void fades(int a, int b, int c) {
    row_render_state.fade_in_use[0] = a;
    row_render_state.fade_in_use[1] = b;
    row_render_state.fade_in_use[2] = c;
  }
  // As with render threads: every row already rendered, row 0 in the work frame.
  static void prerendered(int r0, int r1, int r2, int r3) {
    // With render threads set, mixer_step takes the rows as already rendered, so the pictures
    // filled here are the ones it mixes.
    frame_control.render_threads = 2;
    std::fill_n(work_frame, W * H, grey(r0));
    std::fill_n(row_current[0], W * H, grey(r0));
    std::fill_n(row_current[1], W * H, grey(r1));
    std::fill_n(row_current[2], W * H, grey(r2));
    std::fill_n(row_current[3], W * H, grey(r3));
    for (auto& f : row_render_state.rendered) f = 1;
  }
  // Returns the four rendered flags in row order, for comparison with a case's expected list.
  static std::vector<int> rendered() {
    return {row_render_state.rendered[0], row_render_state.rendered[1], row_render_state.rendered[2],
            row_render_state.rendered[3]};
  }
};

// Each case lists which of rows 0 to 3 one step must render for its fader triple. Faders 128, 0, 0
// need rows 0 and 1 for the first blend, while 255, 0, 0 need row 1 alone because stage 1 then
// shows only row 1. Flags are cleared before each step so they reflect that step alone.
TEST_F(MixerTest, LazyRowsRenderOnlyWhatTheStagesShow) {
  struct Case {
    int f1, f2, f3;
    std::vector<int> rows;
  } cases[] = {
      {0, 0, 0, {1, 0, 0, 0}},       {128, 0, 0, {1, 1, 0, 0}},   {255, 0, 0, {0, 1, 0, 0}},
      {0, 255, 0, {0, 0, 1, 0}},     {128, 255, 0, {0, 0, 1, 0}}, {0, 0, 255, {1, 0, 0, 1}},
      {0, 255, 255, {0, 0, 0, 1}},   {0, 128, 128, {1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    clear_flags();
    fades(c.f1, c.f2, c.f3);
    // The argument is the elapsed time; 20 is exactly one row step in the tick-carry test below.
    mixer_step(20);
    EXPECT_EQ(rendered(), c.rows) << c.f1 << "," << c.f2 << "," << c.f3;
  }
  // Monitoring mix 1 keeps stage 1 running at fader 2 = 255.
  mixer_state.monitor_selection = 5;
  clear_flags();
  fades(0, 255, 0);
  mixer_step(20);
  EXPECT_EQ(rendered(), (std::vector<int>{1, 0, 1, 0}));
  // Monitoring row 4 (master) renders it although no stage needs it.
  mixer_state.monitor_selection = 4;
  clear_flags();
  fades(0, 0, 0);
  mixer_step(20);
  EXPECT_EQ(rendered(), (std::vector<int>{1, 0, 0, 1}));
}

// The rows hold grey 10, 200, 50 and 100, and each stage blends the previous result toward its row
// by its fader. Faders 128, 0, 0 land halfway from 10 to 200, giving 105. Each case refills the
// rows first so it does not depend on the previous step.
TEST_F(MixerTest, StagesCombineTheRows) {
  struct Case {
    int f1, f2, f3;
    uint32_t out;
  } cases[] = {
      {0, 0, 0, grey(10)},    {128, 0, 0, grey(105)}, {255, 0, 0, grey(200)},
      {0, 255, 0, grey(50)},  {0, 0, 255, grey(100)}, {255, 128, 0, grey(125)},  // 200 -> 50 at 128
      {0, 128, 128, grey(65)},  // (10 -> 50) = 30, then -> 100 at 128: 30 + 35
  };
  for (const auto& c : cases) {
    prerendered(10, 200, 50, 100);
    fades(c.f1, c.f2, c.f3);
    mixer_step(20);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(colour_of(output_frame[i]), colour_of(c.out)) << c.f1 << "," << c.f2 << "," << c.f3;
    // The row pictures still hold their rows (stage 2 lends picture 0 and takes it back).
    EXPECT_EQ(row_current[1][0], grey(200));
    EXPECT_EQ(row_current[2][0], grey(50));
  }
}

// With master_last, stage 3 blends on the output: fader 3 at 128 takes row 0's 10 halfway to row
// 3's 100, giving 55, while the work frame keeps grey 10.
TEST_F(MixerTest, MasterLastRunsStageThreeOnTheOutput) {
  engine_flags.master_last = true;
  prerendered(10, 200, 50, 100);
  fades(0, 0, 128);
  mixer_step(20);
  EXPECT_EQ(colour_of(output_frame[0]), colour_of(grey(55)));
  EXPECT_EQ(work_frame[0], grey(10));
}

TEST_F(MixerTest, SelectionResetsRecordsSequenceSlotsAndIgnoresUnknownNames) {
  // An unknown name is refused and changes nothing: stage 0 keeps its default "cross" and no
  // sequence slot is written.
  EXPECT_FALSE(mixer_select_transmission(0, "nonsense"));
  EXPECT_STREQ(mixer_state.stage_name[0], "cross");
  EXPECT_EQ(fader[0].seq_write, 0);
  // A valid selection stores the name and its default parameter both in the stage and in sequence
  // slot seq_write, then advances seq_write.
  EXPECT_TRUE(mixer_select_transmission(0, "lumakey"));
  EXPECT_STREQ(mixer_state.stage_param[0], "luma");
  EXPECT_STREQ(fader[0].seq_name[0], "lumakey");
  EXPECT_STREQ(fader[0].seq_param[0], "luma");
  EXPECT_EQ(fader[0].seq_write, 1);
  // A hotkey picks a transmission the same way; "dif" comes with an empty parameter.
  EXPECT_TRUE(mixer_select_hotkey(0, 'P'));
  EXPECT_STREQ(mixer_state.stage_name[0], "dif");
  EXPECT_STREQ(mixer_state.stage_param[0], "");
  // Only stage indexes 0 to 2 exist, so 3 is refused.
  EXPECT_FALSE(mixer_select_transmission(3, "cross"));
  // Eight selections on stage 1 fill slots 0 to 7, so seq_write wraps back to 0 and slot 7 holds
  // the last name, "add".
  for (int i = 0; i < 6; ++i) mixer_select_transmission(1, "stripe");
  mixer_select_transmission(1, "stripe");
  mixer_select_transmission(1, "add");
  EXPECT_EQ(fader[1].seq_write, 0);
  EXPECT_STREQ(fader[1].seq_name[7], "add");
  // Input that changes the parameter is recorded and lands in the slot written last.
  mixer_select_transmission(2, "stripe");
  transmission_input in;
  // Kind 2 with character 'B' sets the stripe parameter to "16", which is recorded under
  // fader3_param for stage index 2.
  in.kind = 2;
  in.character = 'B';
  mixer_stage_input(2, in);
  EXPECT_STREQ(mixer_state.stage_param[2], "16");
  EXPECT_STREQ(fader[2].seq_param[0], "16");
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0], std::make_pair(std::string("fader3_param"), std::string("16")));
  in.character = 'B';  // unchanged text: nothing recorded
  mixer_stage_input(2, in);
  EXPECT_EQ(recorded().size(), 1u);
  // Luma-key level keys act on the stage's own fader.
  mixer_select_transmission(1, "lumakey");
  // 'G' on the lumakey stage at index 1 sets that fader's key level to 64.
  in.character = 'G';
  mixer_stage_input(1, in);
  EXPECT_EQ(fader[1].key_level, 64);
  EXPECT_EQ(fader[0].key_level, 0);
}

// Slot 0 names no known transmission while the sequence plays, so the output keeps the work
// frame's grey 33 rather than any blend of row 0's 10 and row 1's 200.
TEST_F(MixerTest, SequenceSlotWithUnknownNameLeavesTheTarget) {
  std::snprintf(fader[0].seq_name[0], kTransNameMax, "nosuchrule");
  fader[0].seq_play = 1;
  fader[0].seq_delay = 127;
  prerendered(10, 200, 50, 100);
  std::fill_n(work_frame, W * H, grey(33));
  fades(128, 0, 0);
  mixer_step(20);
  EXPECT_EQ(colour_of(output_frame[0]), colour_of(grey(33)));
}

// Three history frames are requested. The first step copies the mixed picture into every frame of
// the ring. Later steps advance index and write only that slot, so after the second step slot 1
// holds 20 and slot 2 still 10.
TEST_F(MixerTest, HistoryRingFillsThenAdvances) {
  history_request(3, false);
  prerendered(10, 0, 0, 0);
  mixer_step(20);
  for (auto* h : history_frames) EXPECT_EQ(h[0], grey(10));
  prerendered(20, 0, 0, 0);
  mixer_step(20);
  EXPECT_EQ(mix_history.index, 1);
  EXPECT_EQ(history_frames[1][0], grey(20));
  EXPECT_EQ(history_frames[2][0], grey(10));
}

// With sine set, one step moves the mouse. The y value of 200 is clamped to the last row, H - 1 =
// 7, and the new position is recorded as a mouse_position event.
TEST_F(MixerTest, MouseGeneratorMovesClampsAndRecords) {
  mouse_gen.sine = 100;  // phase 0: x 0, y 200
  mixer_step(20);
  EXPECT_EQ(mixer_state.mouse_y, H - 1);
  ASSERT_FALSE(recorded().empty());
  EXPECT_EQ(recorded().back().first, "mouse_position");
  EXPECT_EQ(recorded().back().second, "8,7");
}

// Rows in tick mode step once per 20 units of elapsed time and carry the rest: 15 gives 0 steps,
// then 30 gives 1 with 10 left, 25 gives 1 with 5 left, and 1005 gives 50 with 5 left. frame_ticks
// ends at that last count, 50.
TEST_F(MixerTest, TimeStepsCarryTheRemainder) {
  // A static vector lets the lambda reach it without a capture.
  static std::vector<int> steps;
  steps.clear();
  mixer_hooks.row_tick = [](int row, int step) {
    if (row == 0) steps.push_back(step);
  };
  mixer_state.row_tick_mode[0] = true;
  for (int dt : {15, 15, 15, 1000}) mixer_step(dt);
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 1, 50}));  // carries 15, 10, 5, 5
  EXPECT_EQ(mixer_state.frame_ticks, 50);
  mixer_state.row_tick_mode[0] = false;
  mixer_step(1000);
  EXPECT_EQ(steps.back(), 255);  // one byte: saturates
}

// With these arguments the level rises from 0 at t 0 to 2047 at t 100, holds until t 150, falls to
// 21 by t 249, and from t 250 the overlay is no longer live. The level is only checked while live.
TEST_F(MixerTest, OverlayEnvelope) {
  struct Case {
    int64_t t;
    bool live;
    int32_t level;
  } cases[] = {{0, true, 0}, {50, true, 1023}, {100, true, 2047}, {149, true, 2047},
               {200, true, 1024}, {249, true, 21}, {250, false, 0}};
  for (const auto& c : cases) {
    int32_t level = -1;
    EXPECT_EQ(overlay_level(c.t, 100, 50, 100, 0, 100, &level), c.live) << c.t;
    if (c.live) {
      EXPECT_EQ(level, c.level) << c.t;
    }
  }
  int32_t level = 0;
  // Long envelopes need 64-bit products.
  EXPECT_TRUE(overlay_level(1999999999, 2000000000, 0, 0, 0, 100, &level));
  // 2047 × 1999999999 lies far above 2^31, and the expected 2046 is the rise scaled just short of
  // its top.
  EXPECT_EQ(level, 2046);
  EXPECT_TRUE(overlay_level(5, 0, 10, 0, 300, -5, &level));  // percentages clamped
  EXPECT_EQ(level, 0);
}

// Reset puts stage 0 back on "cross" in both the stage and slot 0. It also restores fader,
// fade-generator and final-stage defaults: rotate_add 32, rotate_dir 1, generator on, master
// levels 255.
TEST_F(MixerTest, ResetRestoresDefaults) {
  mixer_select_transmission(0, "dif");
  fader[1].rotate_add = 3;
  fade_gen[0].on = 0;
  mixer_reset();
  EXPECT_STREQ(mixer_state.stage_name[0], "cross");
  EXPECT_STREQ(fader[0].seq_name[0], "cross");
  EXPECT_EQ(fader[1].rotate_add, 32);
  EXPECT_EQ(fader[2].rotate_dir, 1);
  EXPECT_EQ(fade_gen[0].on, 1);
  EXPECT_EQ(final_params.master_levels, 255);
}

// A row whose source raises its out flag while it renders is shown alone: the whole output is
// that row's picture, whatever the crossfades say, from the frame it asked on (with render
// threads the rows render before the mix).
uint32_t g_solo_colour = 0;
bool g_solo_asks = false;
uint8_t g_solo_block[16];
// On a render message, fills the row's frame with g_solo_colour and raises out when g_solo_asks is
// set. Every message also goes through report_block.
void solo_module(int msg, source_call& c) {
  if (msg == msg_render) {
    for (int i = 0; i < c.width * c.height; ++i) c.frame[i] = g_solo_colour;
    c.out = g_solo_asks ? 1 : 0;
  }
  report_block(c, g_solo_block);
}

// Row r renders 0x10 × (r + 1), and every row from asking_row on asks, so the first asking row is
// shown whatever the faders. Rows 2 and 3 asking give 0x30; row 1 onward with all faders up gives
// 0x20; row 0 onward with fader 3 at 255 still gives row 0's 0x10.
TEST_F(MixerTest, ARowThatAsksIsShownAlone) {
  const source_entry table[] = {{solo_module, "solo", "solo", kKindSource, 0}};
  set_source_table(table, 1);
  config_add_line("source_solo");
  load_sources();
  const struct {
    int asking_row;  // the rows from this one on ask; 4: none
    int f1, f2, f3;
    uint32_t out;
  } cases[] = {{4, 0, 0, 0, 0x00000010u}, {2, 0, 0, 0, 0x00000030u}, {1, 255, 128, 255, 0x00000020u},
               {3, 128, 0, 0, 0x00000040u}, {0, 0, 0, 255, 0x00000010u}};
  for (const auto& c : cases) {
    for (int r = 0; r < 4; ++r) ASSERT_TRUE(place_source(r, 0));  // a new attach clears the flag
    frame_control.render_threads = 2;
    clear_flags();
    // As the workers do: every row renders before the mix, each in its own colour.
    for (int r = 0; r < 4; ++r) {
      g_solo_colour = 0x10u * static_cast<uint32_t>(r + 1);
      g_solo_asks = r >= c.asking_row;
      // Row 0 renders into the work frame and is copied to its row picture, the same layout
      // prerendered sets up.
      render_row(r, r == 0 ? work_frame : row_current[r]);
      if (r == 0) std::memcpy(row_current[0], work_frame, static_cast<size_t>(W) * H * 4);
      row_render_state.rendered[r] = 1;
    }
    fades(c.f1, c.f2, c.f3);
    mixer_step(20);
    for (int i = 0; i < W * H; ++i) ASSERT_EQ(colour_of(output_frame[i]), c.out) << "asking from row " << c.asking_row;
  }
  // Without render threads the row is rendered into the output frame on the spot.
  frame_control.render_threads = 0;
  clear_flags();
  // g_solo_asks stays true from the last case, so the row asks again and this fresh colour fills
  // the whole output.
  g_solo_colour = 0x00ABCDEFu;
  fades(0, 0, 0);
  mixer_step(20);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(colour_of(output_frame[i]), 0x00ABCDEFu);
  // The sources are shut down and the table detached so later tests cannot reach solo_module.
  shutdown_sources();
  set_source_table(nullptr, 0);
}

}  // namespace
