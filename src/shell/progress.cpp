/*
 * Keeps one progress state per run and draws it as a terminal line. progress_start arms it only
 * for headless runs with stderr on a terminal, or when forced. progress_frame stores the show time
 * and frame count and redraws at most every 250 ms, and progress_finish draws the last state and
 * ends the line. format_progress builds the text and can be called on its own.
 */
#include "shell/progress.h"

#include <chrono>
#include <cstdio>

#include "core/log.h"
#include "platform/platform.h"

namespace vx {

namespace {

using Steady = std::chrono::steady_clock;

// on gates every call; total_ms is -1 or less when there is no total.
struct Progress {
  bool on = false;
  int32_t total_ms = -1;
  Steady::time_point start;
  Steady::time_point last_draw;
  int32_t show_ms = 0;
  long frames = 0;
  bool drawn = false;
};
Progress g_progress;

// 125300 ms gives 2 minutes and 53 tenths, printed as 02:05.3; negative input counts as 0.
void split_time(int32_t ms, int& minutes, int& tenths) {
  if (ms < 0) ms = 0;
  minutes = ms / 60000;
  tenths = (ms % 60000) / 100;
}

void draw() {
  const double secs = std::chrono::duration<double>(Steady::now() - g_progress.start).count();
  // Frames per second over the wall time since progress_start.
  const double fps = secs > 0 ? static_cast<double>(g_progress.frames) / secs : 0.0;
  char line[160];
  format_progress(line, sizeof line, g_progress.show_ms, g_progress.total_ms, g_progress.frames, fps);
  terminal_progress(line);
  g_progress.drawn = true;
}

}  // namespace

int format_progress(char* buf, size_t size, int32_t done_ms, int32_t total_ms, long frames, double fps) {
  if (!buf || size == 0) return 0;
  int dm, dt;
  split_time(done_ms, dm, dt);
  int n;
  if (total_ms > 0) {
    int tm, tt;
    split_time(total_ms, tm, tt);
    // The long product keeps done_ms * 100 from overflowing int; 30000 of 120000 gives 25, and the
    // result is capped at 100.
    long pct = done_ms <= 0 ? 0 : static_cast<long>(done_ms) * 100 / total_ms;
    if (pct > 100) pct = 100;
    n = std::snprintf(buf, size, "show %02d:%02d.%d / %02d:%02d.%d  %3ld%%  frames %ld  %.1f fps", dm, dt / 10,
                      dt % 10, tm, tt / 10, tt % 10, pct, frames, fps);
  } else {
    n = std::snprintf(buf, size, "show %02d:%02d.%d  frames %ld  %.1f fps", dm, dt / 10, dt % 10, frames, fps);
  }
  if (n < 0) return 0;
  // On truncation snprintf returns the untruncated length, so the count written, size - 1, is
  // returned instead; an encoding error gives 0.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

void progress_start(bool headless, bool forced, int32_t total_ms) {
  g_progress = Progress();
  g_progress.on = headless && (forced || plat::stderr_is_terminal());
  g_progress.total_ms = total_ms;
  g_progress.start = Steady::now();
  g_progress.last_draw = g_progress.start;
}

void progress_frame(int32_t show_ms, long frames) {
  if (!g_progress.on) return;
  g_progress.show_ms = show_ms;
  g_progress.frames = frames;
  const auto now = Steady::now();
  // Calls within 250 ms of the last draw only store the values.
  if (now - g_progress.last_draw < std::chrono::milliseconds(250)) return;
  g_progress.last_draw = now;
  draw();
}

void progress_finish() {
  // Nothing is drawn when the line was never armed.
  if (!g_progress.on) return;
  draw();
  terminal_progress_end();
  g_progress.on = false;
}

}  // namespace vx
