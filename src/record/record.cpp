/*
 * Drives recording once per frame. record_frame takes a requested TGA snapshot, passes the frame
 * to video_out, then runs the AVI state machine: kRecordOn writes a frame, and kRecordStopAsked
 * closes the file and goes idle. record_read_settings fills record_settings from the
 * configuration, and every later step reads it. A recording is split into numbered parts when the
 * next frame plus the index would pass kAviSplitLimit, unless no_split is set. Any failed open or
 * write ends the recording and leaves the show running.
 */
#include "record/record.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "gfx/picture.h"
#include "platform/files.h"
#include "record/avi.h"
#include "record/video_out.h"

namespace vx {

RecordSettings record_settings;
uint8_t record_state = kRecordIdle;
uint32_t record_frame_count = 0;
bool screen_snap_requested = false;
bool state_snap_requested = false;

namespace {

AviWriter g_avi;
int g_file_number = 0;
std::string g_avi_path;  // the file being written
int g_snap_number = 0;
int g_part = 0;
std::vector<uint32_t> g_pal;  // 720 x 576 frame for PAL recordings

std::string folder_path(std::string dir) {
  for (auto& c : dir)
    if (c == '\\') c = '/';
  // Backslashes become slashes and a trailing slash is added so names can be appended; an empty
  // string stays empty.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string next_file_name() {
  std::string dir = folder_path(record_settings.avi_dir);
  char name[64];
  if (g_part == 0) {
    // A fresh recording never overwrites an earlier one.
    do {
      std::snprintf(name, sizeof name, "vexmira%04d.avi", ++g_file_number);
    } while (plat::file_exists(dir + name));
  } else {
    // Later parts keep the number, so the second part of recording 3 is vexmira0003_02.avi.
    std::snprintf(name, sizeof name, "vexmira%04d_%02d.avi", g_file_number, g_part + 1);
  }
  return dir + name;
}

// PAL output is always a 720 x 576 frame; otherwise the crop size is used.
int out_width() { return record_settings.pal ? 720 : record_settings.width; }
int out_height() { return record_settings.pal ? 576 : record_settings.height; }

bool open_next_file() {
  std::string dir = folder_path(record_settings.avi_dir);
  if (!plat::make_directories(dir) || !plat::is_directory(dir)) {
    log_message("INVALID OUTPUT DIRECTORY for saving AVI video files: %s", record_settings.avi_dir.c_str());
    return false;
  }
  std::string path = next_file_name();
  if (!g_avi.open(path, out_width(), out_height(), record_settings.fps)) {
    log_message("!! record: cannot create video file %s", path.c_str());
    return false;
  }
  log_message("> record < %s", path.c_str());
  g_avi_path = path;
  return true;
}

void write_frame() {
  if (!output_frame) return;
  // This is checked before writing, because projected_size counts this frame and the index.
  if (g_avi.is_open() && g_avi.projected_size() > kAviSplitLimit) {
    g_avi.close();
    if (record_settings.no_split) {
      // One file cannot grow past the format's limit: stop rather than corrupt it.
      log_message("!! record: video file full, recording stopped");
      record_state = kRecordIdle;
      return;
    }
    // The next open_next_file picks its part name from g_part.
    ++g_part;
  }
  if (!g_avi.is_open() && !open_next_file()) {
    record_state = kRecordIdle;
    return;
  }
  const RecordSettings& s = record_settings;
  // src points at the crop's top-left corner in the full render frame.
  const uint32_t* src = output_frame + static_cast<size_t>(s.y) * render_width + s.x;
  bool written;
  if (s.pal) {
    if (g_pal.empty()) g_pal.assign(720 * 576, 0);
    // pal_offset packs the position as x + 720 * y: the default 34600 gives x 40 and y 48.
    int ox = s.pal_offset % 720, oy = s.pal_offset / 720;
    // The crop is clipped to what fits to the right of and below that point.
    int w = s.width < 720 - ox ? s.width : 720 - ox;
    int h = s.height < 576 - oy ? s.height : 576 - oy;
    // Only the crop rectangle is copied. The rest of g_pal keeps what it held, which is zeros from
    // its first allocation.
    for (int yy = 0; yy < h; ++yy)
      std::memcpy(&g_pal[static_cast<size_t>(oy + yy) * 720 + ox], src + static_cast<size_t>(yy) * render_width,
                  static_cast<size_t>(w) * 4);
    written = g_avi.add_frame(g_pal.data(), 720);
  } else {
    written = g_avi.add_frame(src, render_width);
  }
  if (!written) {
    // A full disk or a lost folder: the recording ends here with what it has, the show goes on.
    log_message("!! record: writing %s failed, recording stopped", g_avi_path.c_str());
    g_avi.close();
    g_part = 0;
    record_state = kRecordIdle;
    return;
  }
  // Only frames that were written are counted.
  ++record_frame_count;
}

}  // namespace

void record_read_settings() {
  RecordSettings s;
  if (config_has_value("avi_dir")) s.avi_dir = config_text("avi_dir");
  s.snap_dir = config_text("snap_dir");
  s.start_at_once = config_has("saveavi");
  s.no_split = config_has("saveavi_nosplit");
  s.pal = config_has("saveavi_pal");
  s.pal_16_9 = config_has("saveavi_16:9");
  int px = config_has("saveavi_pal_x") ? config_clamped("saveavi_pal_x", 0, 79) : 0;
  int py = config_has("saveavi_pal_y") ? config_clamped("saveavi_pal_y", 0, 95) : 0;
  s.pal_offset = px + 720 * py;
  // An offset of 0, whether both coordinates are unset or both are 0, is replaced by 34600.
  if (s.pal_offset == 0) s.pal_offset = 34600;
  int W = render_width, H = render_height;
  s.x = config_has("saveavi_x") ? config_clamped("saveavi_x", 0, W - 1) : 0;
  s.y = config_has("saveavi_y") ? config_clamped("saveavi_y", 0, H - 1) : 0;
  s.width = config_has("saveavi_wid") ? config_clamped("saveavi_wid", 1, W) : W;
  s.height = config_has("saveavi_hei") ? config_clamped("saveavi_hei", 1, H) : H;
  // The crop is shortened to stay inside the render frame: x 100 with the full width W gives a
  // width of W - 100.
  if (s.x + s.width > W) s.width = W - s.x;
  if (s.y + s.height > H) s.height = H - s.y;
  // fps_video wins over saveavi_fps; without either, the RecordSettings default stays.
  if (config_has("fps_video"))
    s.fps = config_clamped("fps_video", 1, 1000);
  else if (config_has("saveavi_fps"))
    s.fps = config_clamped("saveavi_fps", 1, 1000);
  // Configured output folders that do not exist are reported at start (recording makes the
  // default folder when it needs it).
  if (config_has_value("avi_dir") && !plat::is_directory(folder_path(s.avi_dir)))
    log_message("INVALID OUTPUT DIRECTORY for saving AVI video files: %s", s.avi_dir.c_str());
  if (!s.snap_dir.empty() && !plat::is_directory(folder_path(s.snap_dir)))
    log_message("INVALID OUTPUT DIRECTORY for saving TGA image snapshots: %s", s.snap_dir.c_str());
  record_settings = s;
  record_state = s.start_at_once ? kRecordOn : kRecordIdle;
  record_frame_count = 0;
  g_part = 0;
  g_snap_number = 0;
}

bool video_recording_active() { return record_state != kRecordIdle || video_out_recording(); }

void record_start_video() {
  record_state = kRecordOn;
  record_frame_count = 0;
  // Only the counters are reset here; the next write_frame opens a fresh numbered file.
  g_part = 0;
}

void record_stop_video() {
  // Only a running recording is asked to stop, and the next record_frame closes its file.
  if (record_state == kRecordOn) record_state = kRecordStopAsked;
}

namespace {

void write_snapshot() {
  if (!output_frame) return;
  // Without "snap_dir" the pictures go beside the videos' default folder.
  const std::string dir = folder_path(record_settings.snap_dir.empty() ? std::string("snap") : record_settings.snap_dir);
  if (!plat::make_directories(dir) || !plat::is_directory(dir)) {
    log_message("INVALID OUTPUT DIRECTORY for saving TGA image snapshots: %s", dir.c_str());
    return;
  }
  char name[32];
  std::string path;
  // The number counts past existing names and stops searching at 99999.
  do {
    std::snprintf(name, sizeof name, "vexmira%04d.tga", ++g_snap_number);
    path = dir + name;
  } while (plat::file_exists(path) && g_snap_number < 99999);
  // The snapshot is logged only when save_tga returns 0.
  if (save_tga(path.c_str(), output_frame, render_width, render_height, 2, false) == 0)
    log_message("> snapshot < %s", path.c_str());
}

}  // namespace

void record_frame() {
  if (screen_snap_requested) write_snapshot();
  video_out_frame();
  if (record_state == kRecordOn) {
    write_frame();
  } else if (record_state == kRecordStopAsked) {
    g_avi.close();
    g_part = 0;
    record_state = kRecordIdle;
  }
  // Both request flags are cleared here, so each request lasts only one frame.
  screen_snap_requested = false;
  state_snap_requested = false;
}

void record_mark_snapshot() { screen_snap_requested = true; }

void record_shutdown() {
  g_avi.close();
  video_out_close();
  record_state = kRecordIdle;
  g_pal.clear();
  g_pal.shrink_to_fit();
}

void record_counter_text(char out[5]) {
  // Idle shows four spaces; otherwise the count modulo 10000, zero-padded, so 12345 shows as 2345.
  if (record_state == kRecordIdle)
    std::memcpy(out, "    ", 5);
  else
    std::snprintf(out, 5, "%04u", record_frame_count % 10000);
}

}  // namespace vx
