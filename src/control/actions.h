// The action dispatcher and the mixer parameters that actions set by name.
#pragma once
#include <cstdint>

#include "timeline/events.h"

namespace vx {

enum class ParamRange : uint8_t { Byte, Half, Switch, Direction, DistortType };

struct mixer_param {
  const char* name;
  int32_t* live;
  int32_t last;  // last recorded value; -1 records the parameter at the first input step
  int32_t min, max;
  ParamRange range;
};

constexpr int kMixerParams = 99;
extern mixer_param mixer_param_table[kMixerParams];
// The entry with this name, or null.
mixer_param* find_mixer_param(const char* name);
// Every last-recorded value back to -1.
void mixer_params_forget_recorded();

// "mixer,name,value": sets the parameter by its range rules; false for an unknown name.
bool mixer_param_action(const char* value);

// The replay's two handlers: pre_dispatch takes what must not be carried out again;
// replay_dispatch expands the value's macros and runs dispatch_action.
bool pre_dispatch(control_event& ev);
bool replay_dispatch(control_event& ev);
// Runs the action. Unknown keys do nothing; returns whether the key was known.
bool dispatch_action(control_event& ev);
// Installs the handlers with the replay.
void install_action_handlers();

// Inserts into the event list per frame: a script that inserts itself stops here.
constexpr int kMaxInsertsPerFrame = 64;
void actions_frame_clear();

// --trace: every action carried out, as a timeline line with its engine time.
void trace_open(const char* path);
void trace_close();
// One line "time,key[,value]" at the engine time; the dispatcher and live_action write them.
void trace_line(const char* key, const char* value);
// An operator step that is no action of its own (focus, row operations, snapshots): a comment
// line "# time text", so the trace stays a timeline that can be replayed.
void trace_note(const char* text);
// Hands the frame's trace lines to the file (once per frame, so the trace can be followed live).
void trace_flush();

// The fixed-step clock on or off ("fixed_step" and right control + Print Screen); it stays off
// while a video is recorded.
void fixed_step_set(bool on);

// The credits overlay switched by "orvane".
extern bool credits_overlay_on;

}  // namespace vx
