// The progress line of a headless render: show time done of total, frames, frames per second.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// Writes "show mm:ss.s / mm:ss.s  pp%  frames n  f.f fps" into buf (total_ms <= 0: no total
// and no percentage). Returns the length written.
int format_progress(char* buf, size_t size, int32_t done_ms, int32_t total_ms, long frames, double fps);

// Arms the line for this run: only headless, and only when stderr is a terminal or `forced`
// (configuration key "progress"). `total_ms` is the show's length (the "end" event), or -1.
void progress_start(bool headless, bool forced, int32_t total_ms);
// Once per frame; redraws the line at most four times a second.
void progress_frame(int32_t show_ms, long frames);
// Draws the last state and ends the line.
void progress_finish();

}  // namespace vx
