#include "record/record.h"

namespace vx {

// Filled in when this subsystem lands.
void record_read_settings() {}
bool video_recording_active() { return false; }
void record_frame() {}
void record_mark_snapshot() {}
void record_start_video() {}

}  // namespace vx
