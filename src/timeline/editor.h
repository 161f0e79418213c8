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
  bool follow = false;  // while playing, the edit time follows the clock
};
extern TimelineEditor timeline_editor;

const char* crossfade_type_name(int type);
// A type word of the list or its index as digits; -1 for anything else.
int crossfade_type_from_text(const char* text);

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

// Editing. Each is what one "timeline" action line does (timeline_command); the editor page
// and the menu send those lines, never call these directly.
// Appends an entry at the edit time with the presets launcher's current preset; false when
// 256 entries exist or the current preset is no used entry.
bool timeline_add();
// Removes the selected entry, keeping the order; the selection becomes none.
void timeline_delete();
// Selects entry i (-1 or out of range: none).
void timeline_select(int i);
// Steps the selection by +1 / -1 through the entries, wrapping; from none, next is the first
// and previous the last.
void timeline_select_step(int step);
// On the selected entry (nothing without one).
void timeline_set_time(int32_t ms);
void timeline_set_crossfade(bool on);
void timeline_set_crossfade_time(int32_t ms);
void timeline_set_crossfade_type(int type);
void timeline_set_edit_time(int32_t ms);
// Start and end times; the end never lies below the start.
void timeline_set_start(int32_t ms);
void timeline_set_end(int32_t ms);
void timeline_set_music(bool on);
// Once per frame: the edit time follows the clock while playing with follow on.
void timeline_editor_step(int32_t now);

// A "timeline" action line's value: add, delete, select,next|prev|none|N, time,T,
// xfade,on|off, xfade_time,MS, xfade_type,WORD|N, cursor,T, start[,T], end[,T],
// start_from,on|off|toggle, music,on|off|toggle, follow,on|off|toggle, play, stop, save, load.
// T is hh:mm:ss.mmm or milliseconds. False for an unknown verb.
bool timeline_command(const char* value);

}  // namespace vx
