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

constexpr int kMixerParams = 94;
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

// --trace: every dispatched action as a timeline line with its engine time.
void trace_open(const char* path);
void trace_close();

// The credits overlay switched by "orvane".
extern bool credits_overlay_on;

// Final-stage settings whose owner is being built elsewhere: the parameter table points
// here until the final stage keeps its own.
struct FinalStageSettings {
  int32_t blur = 0, contrast = 0, brightness = 0, colorize = 0, colorize_color = 0;
  int32_t key_down = 0, key_up = 0, key_color = 0;
  int32_t time_distort = 0, time_distort_map = 0, time_distort_type = 0;
  int32_t blur_seq_play = 0, gray = 0, key_level_clear = 0;
  int32_t effect_row_start = 0, effect_row_start_add = 0, effect_row_start_add_rand = 0;
  int32_t effect_row_pos = 0, effect_row_pos_add = 0, effect_row_pos_add_rand = 0;
  int32_t effect_row_size = 0, effect_row_size_rand = 0;
};
extern FinalStageSettings final_stage_pending;

}  // namespace vx
