// Script lines and the value macros ({rnd}, {str}, {for}).
#pragma once
#include <cstddef>
#include <cstdint>

#include "timeline/events.h"

namespace vx {

// A time field: absolute hh:mm:ss.mmm, "+n"/"-n" relative to `base` (with defines), or a
// plain number of milliseconds.
int32_t read_time_field(const char* text, int32_t base);

// Parses one script line and schedules it (played 0). `base` is the running base time: an
// absolute time prefix sets it, "+n," adds to it. With split, the line is first cut at ';'
// into several lines parsed in turn. Lines longer than kTimelineLineMax are dropped.
void schedule_line(int32_t& base, const char* line, bool split);
// Every line of a script text through schedule_line (no ';' splitting).
void schedule_script_text(const char* text, size_t size, int32_t base);

// Replaces the first macro of the event's value; {for} also schedules the ramp's events.
void expand_macro(control_event& ev);

// Value texts longer than this are left as they are by the macro expansion.
constexpr size_t kMacroValueMax = 4096;

}  // namespace vx
