// The actions for the engine's own settings (row speed and exclusive output, the row
// operations, the master row's place, the output stage, the clock, the monoscope, the mixer
// reset): what each line sets, what it refuses, and that live ones are recorded and traced.
#include <functional>

#include "control/engine_actions.h"
#include "control/keyboard.h"
#include "control/live.h"
#include "control_test_util.h"
#include "gfx/frames.h"
#include "gfx/output_stage.h"
#include "record/record.h"
#include "timeline/states.h"

using namespace vx;
using namespace vxtest;

namespace {

// SetUp fixes a 64x48 render size and default engine settings; TearDown restores them and also
// clears command mode and the browse position, which some tests change.
struct EngineActionsTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    render_width = 64;
    render_height = 48;
    engine_flags = EngineFlags();
    output_settings = OutputSettings();
    frame_control = FrameControl();
    record_state = kRecordIdle;
  }
  void TearDown() override {
    output_stage_release();
    engine_flags = EngineFlags();
    output_settings = OutputSettings();
    frame_control = FrameControl();
    record_state = kRecordIdle;
    keyboard.command_mode = false;
    state_browse_position = 0;
    ControlFixture::TearDown();
  }
  // An ASSERT inside this helper fails the test but returns only from the helper, so the test body
  // goes on.
  static void place(int row, const char* name) { ASSERT_TRUE(place_source(row, find_source(name, kKindSource))); }
};

// Each case gives a line, a getter, and the value before and after; settings with two fields are
// packed as first * 1000 + second. The cases show the names: down is rows[0], up rows[1], s3 and
// right rows[2], mst rows[3]. At 64x48, output_shift,10,999 gives 10 and 47, so 10047; a missing
// scanline end gives 47, so 3047; a blank bottom of 900 gives 24, so 7024; row speed stays within
// 1..255 and fps_video within 1..1000.
TEST_F(EngineActionsTest, EachLineSetsItsValueWithinRange) {
  struct Case {
    const char* line;
    std::function<int()> get;
    int before, after;
  } cases[] = {
      {"row_speed,up,300", [] { return int(rows[1].speed); }, 100, 255},
      {"row_speed,mst,0", [] { return int(rows[3].speed); }, 100, 1},
      {"row_speed,s3,40", [] { return int(rows[2].speed); }, 100, 40},
      {"row_speed,tool,40", [] { return int(rows[4].speed); }, 100, 100},  // no action names the tool row
      {"row_speed,down", [] { return int(rows[0].speed); }, 100, 100},     // no value: unchanged
      {"row_exclusive,right,on", [] { return int(rows[2].source_flag); }, 0, 1},
      {"row_exclusive,right,off", [] { return int(rows[2].source_flag); }, 1, 0},
      {"row_exclusive,right,maybe", [] { return int(rows[2].source_flag); }, 1, 1},
      {"master_with_fx,on", [] { return int(engine_flags.master_with_fx); }, 0, 1},
      {"master_with_fx,yes", [] { return int(engine_flags.master_with_fx); }, 1, 1},
      {"master_last,1", [] { return int(engine_flags.master_last); }, 0, 1},
      {"master_last,0", [] { return int(engine_flags.master_last); }, 1, 0},
      {"output_shift,10,999", [] { return output_settings.shift_x * 1000 + output_settings.shift_y; }, 0, 10047},
      {"output_shift,-5,3", [] { return output_settings.shift_x * 1000 + output_settings.shift_y; }, 0, 3},
      {"scanline_range,5,40", [] { return output_settings.scan_start * 1000 + output_settings.scan_end; }, 0, 5040},
      // An end above the start starts at row 0, as the configuration does.
      {"scanline_range,30,10", [] { return output_settings.scan_start * 1000 + output_settings.scan_end; }, 0, 10},
      {"scanline_range,3", [] { return output_settings.scan_start * 1000 + output_settings.scan_end; }, 0, 3047},
      {"scanline_blank,on", [] { return int(output_settings.scan_blank); }, 0, 1},
      {"scanline_blank_height,7,900", [] { return output_settings.blank_top * 1000 + output_settings.blank_bottom; },
       0, 7024},
      {"scanline_blank_height,,2", [] { return output_settings.blank_top * 1000 + output_settings.blank_bottom; },
       7000, 7002},
      {"fps_video,60", [] { return frame_control.video_fps; }, 25, 60},
      {"fps_video,0", [] { return frame_control.video_fps; }, 25, 1},
      {"fps_video,5000", [] { return frame_control.video_fps; }, 25, 1000},
      {"fps_video,", [] { return frame_control.video_fps; }, 25, 25},
      {"monoscope,on", [] { return int(mixer_state.monoscope); }, 0, 1},
      {"monoscope,off", [] { return int(mixer_state.monoscope); }, 1, 0},
      {"fixed_step,on", [] { return int(frame_control.fixed_step); }, 0, 1},
      {"final_gen,colorize_color,on", [] { return final_params.gen_colorize_color; }, 0, 1},
      {"final_gen,blur,off", [] { return final_params.gen_blur; }, 1, 0},
      {"final_gen,blur,sometimes", [] { return final_params.gen_blur; }, 1, 1},
      {"final_gen,gray,on", [] { return final_params.gen_blur; }, 1, 1},
  };
  // Every field the table reads is first set to the case's "before".
  for (const auto& c : cases) {
    // Every value the table reads starts at the case's "before".
    for (auto& r : rows) r.speed = static_cast<uint8_t>(c.before);
    rows[2].source_flag = static_cast<uint8_t>(c.before);
    engine_flags.master_with_fx = engine_flags.master_last = c.before != 0;
    frame_control.video_fps = c.before;
    frame_control.fixed_step = c.before != 0;
    mixer_state.monoscope = c.before != 0;
    // Both generator flags share one "before", so a line naming one generator can be checked
    // through the other's getter.
    final_params.gen_blur = final_params.gen_colorize_color = c.before;
    output_settings = OutputSettings();
    output_settings.scan_blank = c.before != 0;
    output_settings.shift_x = output_settings.shift_y = output_settings.scan_start = 0;
    output_settings.scan_end = c.before;
    // A packed "before" such as 7000 splits into blank_top 7 and blank_bottom 0.
    output_settings.blank_top = c.before / 1000;
    output_settings.blank_bottom = c.before % 1000;
    // Checking the setup first means a wrong getter fails here, not as a bogus change.
    ASSERT_EQ(c.get(), c.before) << c.line;
    act(c.line);
    EXPECT_EQ(c.get(), c.after) << c.line;
  }
}

// A shift set after output_stage_prepare still takes effect at the next output_stage.
TEST_F(EngineActionsTest, AShiftSetWhileTheShowRunsHasItsFrame) {
  ASSERT_TRUE(alloc_engine_frames());
  ASSERT_TRUE(output_stage_prepare()) << "the stage takes its frame whatever the start-up shift";
  const size_t n = static_cast<size_t>(render_width) * render_height;
  // Each pixel holds its own index, so row 0 holds 0..63 at 64 wide.
  for (size_t i = 0; i < n; ++i) output_frame[i] = static_cast<uint32_t>(i);
  act("output_shift,1,0");
  output_stage();
  EXPECT_EQ(output_frame[1], 0u) << "pixel (1, 0) shows what was at (0, 0)";
  // The shift wraps: (63, 0) moves to (0, 0), so pixel 0 holds 63.
  EXPECT_EQ(output_frame[0], static_cast<uint32_t>(render_width - 1));
  output_stage_release();
  free_engine_frames();
}

// While a video is recorded, both fps_video and fixed_step are refused.
TEST_F(EngineActionsTest, TheClockKeepsItsStepWhileAVideoIsRecorded) {
  record_state = kRecordOn;
  act("fps_video,60");
  EXPECT_EQ(frame_control.video_fps, 25) << "a recording keeps the rate it was opened with";
  EXPECT_TRUE(logged("!! fps_video: not while a video is recorded"));
  act("fixed_step,on");
  EXPECT_FALSE(frame_control.fixed_step);
  record_state = kRecordIdle;
  frame_control.video_fps = 40;
  act("fixed_step,on");
  EXPECT_TRUE(frame_control.fixed_step);
  EXPECT_EQ(frame_control.current_fps, 40.f) << "turning it on shows the fixed rate";
  engine_clock.time = 7000;
  act("fixed_step,off", 7000);
  EXPECT_FALSE(frame_control.fixed_step);
  // Turning the fixed step off at clock 7000 keeps 7000 as the restart offset, with start_stamp at
  // -1.
  EXPECT_EQ(engine_clock.restart_offset, 7000) << "the wall clock goes on from the current time";
  EXPECT_EQ(engine_clock.start_stamp, -1);
}

// Row operations are queued and only carried out by rows_do_pending; a copy or swap from a row
// onto itself leaves the rows as they were.
TEST_F(EngineActionsTest, RowOperationsRunAfterTheMixAndSkipARowOntoItself) {
  place(0, "fa");
  place(1, "fb");
  const int fa = find_source("fa", kKindSource), fb = find_source("fb", kKindSource);
  auto sources = [] { return std::vector<int>{rows[0].source, rows[1].source, rows[2].source, rows[3].source}; };

  act("row_copy,s1,s1");
  rows_do_pending();
  EXPECT_EQ(sources(), (std::vector<int>{fa, fb, -1, -1})) << "copy from a row onto itself does nothing";
  act("row_swap,up,up");
  rows_do_pending();
  EXPECT_EQ(sources(), (std::vector<int>{fa, fb, -1, -1}));

  act("row_copy,down,right");
  EXPECT_EQ(rows[2].source, -1) << "carried out after the frame's mix, not at once";
  rows_do_pending();
  // row_copy,down,right copies rows[0] into rows[2].
  EXPECT_EQ(sources(), (std::vector<int>{fa, fb, fa, -1}));
  act("row_swap,s2,s3,+p");
  rows_do_pending();
  // row_swap,s2,s3 swaps rows[1] and rows[2]: {fa, fb, fa} becomes {fa, fa, fb}.
  EXPECT_EQ(sources(), (std::vector<int>{fa, fa, fb, -1}));

  place(3, "fb");
  act("row_roll");  // rows 0..2 one place up, row 2 to row 0; the master stays
  rows_do_pending();
  // From {fa, fa, fb, fb}, rows 0..2 rotate to {fb, fa, fa}; row 3 keeps fb.
  EXPECT_EQ(sources(), (std::vector<int>{fb, fa, fa, fb}));
  detach_row(3);
  act("row_roll,+sm");  // the master row joins: row 3 goes to row 0
  rows_do_pending();
  // From {fb, fa, fa, -1}, all four rows rotate and the empty row 3 lands in row 0.
  EXPECT_EQ(sources(), (std::vector<int>{-1, fb, fa, fa}));
  // An unknown target row leaves every row as it was.
  act("row_copy,down,nowhere");
  rows_do_pending();
  EXPECT_EQ(sources(), (std::vector<int>{-1, fb, fa, fa}));
}

TEST_F(EngineActionsTest, MixerResetAlsoEndsTheModesAroundIt) {
  final_params.gray = 1;
  mixer_state.monoscope = true;
  keyboard.command_mode = true;
  state_browse_position = 4;
  // mixer_reset also ends monoscope, command mode and state browsing, besides clearing
  // final_params.gray.
  act("mixer_reset");
  EXPECT_EQ(final_params.gray, 0);
  EXPECT_FALSE(mixer_state.monoscope);
  EXPECT_FALSE(keyboard.command_mode);
  EXPECT_EQ(state_browse_position, 0);
}

// Live actions apply at once and are traced as "HH:MM:SS.mmm,action,arguments" with CRLF endings;
// clock 2500 prints as 00:00:02.500.
TEST_F(EngineActionsTest, LiveChangesAreRecordedTracedAndReplayAlike) {
  const std::string path = data / "trace.ctl";
  trace_open(path.c_str());
  engine_clock.time = 2500;
  live_action("monoscope", "on", true);
  live_action("row_speed", "up,50", true);
  live_action("output_shift", "4,2", true);
  trace_close();
  EXPECT_TRUE(mixer_state.monoscope);
  EXPECT_EQ(rows[1].speed, 50);
  const auto bytes = read_bytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "00:00:02.500,monoscope,on\r\n"
            "00:00:02.500,row_speed,up,50\r\n"
            "00:00:02.500,output_shift,4,2\r\n");
  // events_with returns the same lines without their CRLF.
  EXPECT_EQ(events_with("00:00:02.500"),
            (std::vector<std::string>{"00:00:02.500,monoscope,on", "00:00:02.500,row_speed,up,50",
                                      "00:00:02.500,output_shift,4,2"}));

  // The recorded lines replay to the same state.
  mixer_state.monoscope = false;
  // The values are put back first, so the replay at 3000 has to set them again itself.
  rows[1].speed = 100;
  output_settings.shift_x = output_settings.shift_y = 0;
  play("00:00:03.000,monoscope,on\r\n00:00:03.000,row_speed,up,50\r\n00:00:03.000,output_shift,4,2\r\n", 3000);
  EXPECT_TRUE(mixer_state.monoscope);
  EXPECT_EQ(rows[1].speed, 50);
  EXPECT_EQ(output_settings.shift_x, 4);
  EXPECT_EQ(output_settings.shift_y, 2);
}

}  // namespace
