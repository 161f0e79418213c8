// The time-ordered list of control events: recording, timeline files and replay.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

// One event. Texts live in the list's text pool and stay valid for the whole run.
struct control_event {
  int32_t time = 0;
  const char* key = "";
  const char* value = nullptr;  // null: no value
  uint8_t played = 0;
};

// Memory for events and their texts is taken before the frame loop; inside it the list
// never grows its pool, and a full pool ends recording with a message.
void events_reserve(int nodes, size_t text_bytes);

// Inserts in time order; equal times keep insertion order, an event earlier than every
// listed one goes first. Ignored when recording is off or "norecord" is set (unless forced,
// for the events scripts schedule).
bool record_event(int32_t time, const char* key, const char* value, uint8_t played);
bool schedule_event(int32_t time, const char* key, const char* value);
// Gives a listed event a new value text (a macro's expansion). False, leaving the old value,
// when the text pool is full.
bool set_event_value(control_event& ev, const char* value);
void set_no_record(bool on);
// A new run records again after an earlier one ran out of memory.
void recording_restart();
bool recording_enabled();

// Replaces the list with a timeline file read through the data files.
bool load_record_file(const char* name);
// Writes the list into the data tree, never overwriting (numbered names), through a
// temporary file and a rename. Returns false and logs "error saving records to %s".
bool save_record_file(const char* name, std::string* used_name = nullptr);
// The file text the list is saved as (the lines, then "EOF" without a line end).
std::string format_record_file();
// Reads file text into the list (appending in file order).
void parse_record_text(const char* text, size_t size);

// Handlers: the first may take the event (returns true); else macros are expanded and
// the second is called. Both may insert events.
using EventHandler = bool (*)(control_event& ev);
void replay_due(int32_t now, EventHandler first, EventHandler second);

int32_t find_event_time(const char* key);
void mark_played_until(int32_t t);
void rearm_from(int32_t t);
void delete_after(int32_t t);
void clear_events();
int event_count();
// Event at list position i (0 = earliest), or null.
const control_event* event_at(int i);

// "%02d:%02d:%02d.%03d"; hours are not wrapped.
void format_time(int32_t ms, char out[16]);
// hh:mm:ss.mmm when the text is longer than 11 characters with ':' at 2 and 5 and '.' at 8.
bool is_absolute_time(const char* text);
int32_t parse_absolute_time(const char* text);

constexpr size_t kTimelineLineMax = 1024;

}  // namespace vx
