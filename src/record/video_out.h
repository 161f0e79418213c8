// The --record file and the --stream output: the presented frames go to FFmpeg's encoders on
// threads of their own. A recording sets the fixed-step clock and never loses a frame; a
// stream follows the show as it runs and drops frames its receiver does not take.
#pragma once
#include <string>

namespace vx {

// At start-up, from the command line: an .mp4 file and a stream URL (either may be empty).
void video_out_configure(const std::string& record_path, const std::string& stream_url);
// Opens both once the render size, the frame rate and the timeline are known. An output that
// cannot be opened says why on standard error and the run ends with the failure exit code.
void video_out_open();
// A recording runs: the engine clock takes the fixed step.
bool video_out_recording();
// After presentation: the output frame to both, stamped with the engine time.
void video_out_frame();
// Finishes the file and ends the stream (shutdown).
void video_out_close();

}  // namespace vx
