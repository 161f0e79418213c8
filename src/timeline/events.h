// The time-ordered list of control events: recording, timeline files and replay.
#pragma once
#include <cstdint>
#include <string>

namespace vx {

// One event. Texts live in the list's text store and stay valid until the list is cleared.
struct control_event {
  int32_t time = 0;
  const char* key = "";
  const char* value = nullptr;  // null: no value
  uint8_t played = 0;
};

// Events stay in memory for the whole run. The list takes room for this many events and text
// bytes now; while the frame loop runs, the helper adds room before it runs low, so the loop
// never calls the allocator. Only when memory itself is exhausted (or, without the helper,
// the room taken here) does recording end with "Record ALLOC ERROR - stopping event recording".
void events_reserve(int nodes, size_t text_bytes);
void events_start_helper();
void events_stop_helper();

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
// The file text the list is saved as (the lines, then "EOF" without a line end), with what
// timeline stops retired merged in by time.
std::string format_record_file();
// Reads file text into the list (appending in file order).
void parse_record_text(const char* text, size_t size);

// Handlers: the first may take the event (returns true); else macros are expanded and
// the second is called. Both may insert events. The walk starts at the first unplayed event
// and ends at the first event later than `now`, so its cost follows the due events, not the
// length of the list.
using EventHandler = bool (*)(control_event& ev);
void replay_due(int32_t now, EventHandler first, EventHandler second);

int32_t find_event_time(const char* key);
void mark_played_until(int32_t t);
void rearm_from(int32_t t);
void delete_after(int32_t t);
void clear_events();
// Timeline stop: the list is emptied, but what it held stays in the record file (and the
// journal has it already).
void retire_events();
int event_count();
// The newest events at or before `now`, newest first, at most `max` of them (the GUI's event
// monitor). The walk starts at the replay cursor, so it costs what it returns, not the list.
int newest_events(int32_t now, const control_event** out, int max);
// Event at list position i (0 = earliest), or null; walks the list, for tests and tools.
const control_event* event_at(int i);

// "%02d:%02d:%02d.%03d"; hours are not wrapped.
void format_time(int32_t ms, char out[16]);
// hh:mm:ss.mmm when the text is longer than 11 characters with ':' at 2 and 5 and '.' at 8.
bool is_absolute_time(const char* text);
int32_t parse_absolute_time(const char* text);
// base + the offset text (a number or a define). False, with base unchanged, when the offset or
// the sum leaves the 32-bit range of engine times.
bool add_time_offset(int32_t& base, const char* offset);

constexpr size_t kTimelineLineMax = 1024;

}  // namespace vx
