// Video recording settings and state, and snapshot requests.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

struct RecordSettings {
  std::string avi_dir = "avi/";
  std::string snap_dir;
  bool start_at_once = false;  // "saveavi"
  bool no_split = false;
  bool pal = false;
  bool pal_16_9 = false;
  int pal_offset = 34600;
  int x = 0, y = 0, width = 0, height = 0;  // recorded part of the output
  int fps = 25;
};

enum : uint8_t { kRecordIdle = 0, kRecordOn = 1, kRecordStopAsked = 2 };

extern RecordSettings record_settings;
extern uint8_t record_state;
extern uint32_t record_frame_count;
extern bool screen_snap_requested;
extern bool state_snap_requested;

void record_read_settings();
// An AVI or the --record file is being recorded: the clock takes the fixed step.
bool video_recording_active();
// After presentation: writes the frame when recording; serves a snapshot request.
void record_frame();
// Print Screen without Ctrl: a snapshot this frame.
void record_mark_snapshot();
// "record" action and the left-Ctrl Print Screen.
void record_start_video();
void record_stop_video();
// Finishes the files at shutdown.
void record_shutdown();
// The counter shown next to the record button: "%04d", or blanks when idle.
void record_counter_text(char out[5]);

}  // namespace vx
