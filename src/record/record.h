// Video recording settings and snapshot requests.
#pragma once

namespace vx {

void record_read_settings();
bool video_recording_active();
void record_frame();
void record_mark_snapshot();
void record_start_video();

}  // namespace vx
