#include "record/video_out.h"

#include <chrono>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "media/av_output.h"

namespace vx {

namespace {

struct Output {
  const char* name;  // "record" or "stream", in our messages
  std::string target;
  AvOutput av;
  bool reported = false;  // its failure is on standard error
  long dropped_logged = 0;
  std::chrono::steady_clock::time_point drop_report;
};

Output g_record{"record", {}, {}, false, 0, {}};
Output g_stream{"stream", {}, {}, false, 0, {}};
uint32_t g_jumps = 0;

void fail(Output& o, const std::string& why) {
  if (o.reported) return;
  o.reported = true;
  log_failure("%s: cannot write %s", o.name, why.c_str());
}

void open_one(Output& o, bool live) {
  if (o.target.empty()) return;
  AvOutputOptions opt;
  std::string why;
  if (!(live ? av_stream_target(o.target, opt.target, why) : av_recording_target(o.target, opt.target, why))) {
    fail(o, o.target + ": " + why);
    return;
  }
  opt.width = render_width;
  opt.height = render_height;
  // A recording runs on the fixed step; a stream at the rate the show runs at.
  opt.fps = !live || frame_control.fixed_step || video_out_recording() ? frame_control.video_fps : frame_control.max_fps;
  if (config_has_value("timeline_music")) opt.music = config_text("timeline_music");
  if (!o.av.open(opt, why)) {
    fail(o, why);
    return;
  }
  // The first dropped frame is reported at once, later ones at most every two seconds.
  o.drop_report = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  log_message("> %s < %s", o.name, o.target.c_str());
}

void push(Output& o, bool jumped) {
  if (!o.av.is_open()) return;
  if (!o.av.push(output_frame, render_width, engine_clock.time, jumped) && o.av.failed()) {
    // The file cannot take more: say so once, finish what can be finished, the show goes on.
    fail(o, o.av.failure());
    o.av.close();
    return;
  }
  const long dropped = o.av.frames_dropped();
  if (dropped != o.dropped_logged) {
    const auto now = std::chrono::steady_clock::now();
    if (now - o.drop_report >= std::chrono::seconds(2)) {
      log_message("!! %s: %ld frames dropped (%ld in all)", o.name, dropped - o.dropped_logged, dropped);
      o.dropped_logged = dropped;
      o.drop_report = now;
    }
  }
}

void close_one(Output& o) {
  if (!o.av.is_open()) return;
  o.av.close();
  if (o.av.failed()) fail(o, o.av.failure());
  log_message("> %s < %s: %ld frames written, %ld dropped", o.name, o.target.c_str(), o.av.frames_written(),
              o.av.frames_dropped());
}

}  // namespace

void video_out_configure(const std::string& record_path, const std::string& stream_url) {
  g_record.target = record_path;
  g_stream.target = stream_url;
  g_record.reported = g_stream.reported = false;
  g_record.dropped_logged = g_stream.dropped_logged = 0;
}

void video_out_open() {
  open_one(g_record, false);
  open_one(g_stream, true);
  g_jumps = engine_clock.jumps;
}

bool video_out_recording() { return g_record.av.is_open(); }

void video_out_frame() {
  if (!output_frame) return;
  const bool jumped = engine_clock.jumps != g_jumps;
  g_jumps = engine_clock.jumps;
  push(g_record, jumped);
  push(g_stream, jumped);
}

void video_out_close() {
  close_one(g_record);
  close_one(g_stream);
}

}  // namespace vx
