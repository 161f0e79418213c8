// The timeline editor's entries and the timeline start.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kTimelineEntries = 256;
constexpr int kCrossfadeTypes = 6;  // "cross", "adds", "blow", "stripe_shift", "block_move", "motion"

struct timeline_entry {
  int32_t time = 0;
  uint8_t crossfade = 0;
  int32_t crossfade_time = 0;
  int32_t crossfade_type = 0;
  int32_t preset_page = 0, preset_index = 0;
  char file[128] = {};
};

struct TimelineEditor {
  timeline_entry entries[kTimelineEntries];
  int count = 0;
  int selected = -1;
  int32_t edit_time = 0;
  int32_t start_time = 0;
  bool start_from = false;
  int32_t end_time = 0;
  bool playing = false;
  bool music_loaded = false, music_enabled = false;
};
extern TimelineEditor timeline_editor;

const char* crossfade_type_name(int type);

// Engine start: loads the timeline music into slot 7 and reads "timeline.ctd".
void timeline_editor_init();
// Reads "timeline.ctd" (a missing file leaves the editor empty).
void timeline_editor_load();
// Writes "timeline.ctd" in the data tree, replacing it.
bool timeline_editor_save();
// Start of the frame loop: the entries become events, the clock jumps to the start time and
// the timeline music plays from there.
void timeline_start();
// Stops the music, empties the event list (what it held stays in the record file), jumps the
// clock to 0.
void timeline_stop();
// The start time: "timeline_time" (0 when absent), or the editor's start when start-from is on.
int32_t timeline_start_time();

}  // namespace vx
