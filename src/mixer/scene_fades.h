// Scene fades: the last frame before the start carried away over a duration while the live
// output shows through. Started by the "fx_scene_fade" action, run at the end of the mixer step.
#pragma once
#include <cstdint>

namespace vx {

enum : int {
  kFadeCross = 0,
  kFadeAdds = 1,
  kFadeBlow = 2,
  kFadeStripeShift = 3,
  kFadeBlockMove = 4,
  kFadeMotion = 5,
  kSceneFadeTypes = 6
};
constexpr int kMotionFrames = 50;
constexpr int kBlockColumns = 40, kBlockRows = 30;

// Start operation: receives the snapshot (it may shade it in place).
using scene_fade_start_fn = void (*)(uint32_t* snapshot);
// Frame operation: fills target (render size) from the snapshot and the live output.
// 0 <= elapsed < duration, duration >= 1.
using scene_fade_frame_fn = void (*)(uint32_t* target, const uint32_t* snapshot, const uint32_t* live,
                                     int64_t elapsed, int64_t duration, int32_t param);

struct scene_fade_type {
  const char* name;
  bool needs_snapshot;
  int32_t (*read_param)(const char* text);  // null: the text is read as a number
  scene_fade_start_fn start;
  scene_fade_frame_fn frame;
};
// The types in table order. "blow" has no operations until the 3D renderer installs them
// (set_scene_fade_ops); until then it shows the live output.
extern scene_fade_type scene_fade_types[kSceneFadeTypes];
void set_scene_fade_ops(int type, scene_fade_start_fn start, scene_fade_frame_fn frame);
// Type index by name (exact), or -1.
int find_scene_fade(const char* name);

struct SceneFadeState {
  int type = -1;
  int32_t duration = 0;
  int32_t param = 0;
  bool pending = false;  // started, its first frame still to come
  bool running = false;
  int64_t start_time = 0;
};
extern SceneFadeState scene_fade;

// Starts (or restarts) a fade: type index, duration in ms, parameter text. False for an unknown type.
bool start_scene_fade(int type, int32_t duration, const char* param);
// The action value "duration,type,param" (duration with defines).
bool scene_fade_action(const char* value);

// Start-up: the snapshot, the target frame and the 50-frame motion buffer.
bool scene_fades_init();
void scene_fades_shutdown();
// Mixer reset: no fade.
void scene_fades_reset();
// Mixer step, first thing: a fade that was just started takes its snapshot of the last frame.
void scene_fade_snapshot();
// Mixer step, after the final stage: runs the fade on the output frame.
void scene_fade_step(int64_t now);

// The built-in frame operations (exposed for tests and benchmarks).
void fade_cross_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                      int64_t duration, int32_t param);
void fade_adds_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                     int64_t duration, int32_t param);
void fade_motion_frame(uint32_t* target, const uint32_t* snapshot, const uint32_t* live, int64_t elapsed,
                       int64_t duration, int32_t param);
int motion_frames_stored();

}  // namespace vx
