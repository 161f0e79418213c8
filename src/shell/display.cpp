/*
 * Places the output frame on up to two displays, primary and secondary, each in a role: output,
 * GUI or none. display_read_settings must run first: it fills display_settings and
 * output_settings, which displays_init uses to open each display at its role's mode, falling back
 * to smaller sizes. display_present then runs each frame: it draws the shutdown logo or test card,
 * presents each display through the fill callback of its role, reopens failed output displays and
 * writes the frame dump. All calls share the single manager g_dm, whose handles are -1 when
 * closed; displays_release closes everything and stops presentation until displays_init runs
 * again.
 */
#include "shell/display.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/paths.h"
#include "gfx/blit.h"
#include "gfx/frames.h"
#include "gfx/monoscope.h"
#include "gfx/output_stage.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/platform.h"
#include "config/setup_config.h"
#include "record/dump.h"
#include "shell/state.h"

namespace vx {

DisplaySettings display_settings;

// The one list, shared with the setup screens' output mode item.
const char* const kOutputModes = kOutputModeList;

namespace {

// Caps the device count taken from the platform, and the count a headless run may ask for.
constexpr int kMaxDisplays = 3;
// recreate_output tries each output display this many times; display_present waits more than
// kRecreateGapMs between recreates after the first.
constexpr int kRecreateTries = 4;
constexpr uint32_t kRecreateGapMs = 250;

// Handles are platform display handles, -1 when closed; index 0 is the primary, or the GUI window
// when gui_window is set. display_present draws only while initialised is set and released is
// clear.
struct DisplayManager {
  int count = 0;                      // devices found, at most kMaxDisplays
  int handle[2] = {-1, -1};           // primary, secondary
  bool initialised = false;
  bool released = true;
  bool gui_window = false;            // the windowed GUI is open on handle[0]
  bool recreated_once = false;
  uint32_t last_recreate = 0;
};
DisplayManager g_dm;

plat::FillFn g_gui_fill = nullptr;
void* g_gui_ctx = nullptr;

// Indexed as draw_shutdown_logo uses them: 0 and 1 are blended text, 2 is added on top; a slot
// that failed to load stays empty and is skipped.
picture g_logo[3];                  // shutdown: two text pictures and the logo
uint32_t* g_test_card = nullptr;    // "display_test_card": the card at the render size

int role_from(const char* key) {
  if (config_is(key, "<none>")) return kRoleNone;
  if (config_is(key, "output")) return kRoleOutput;
  if (config_is(key, "gui")) return kRoleGui;
  return kRoleNone;
}

// GUI mode from "gui_mode" ("WxH"); 1024 x 768 otherwise.
void gui_mode(int& w, int& h) {
  w = 1024;
  h = 768;
  int a = 0, b = 0;
  // "1280x720" gives 1280 x 768 → 1280 x 720; "200x100" fails the 320..4096 and 200..4096 ranges
  // and the default stays.
  if (std::sscanf(config_text("gui_mode"), "%dx%d", &a, &b) == 2 && a >= 320 && a <= 4096 && b >= 200 && b <= 4096) {
    w = a;
    h = b;
  }
}

void fill_output_cb(const plat::Surface& s, void*) {
  if (output_frame) output_fill(output_frame, render_width, render_height, display_settings, s);
}

void fill_black(const plat::Surface& s, void*) {
  for (int y = 0; y < s.height; ++y) std::memset(s.pixels + static_cast<size_t>(y) * s.pitch, 0, static_cast<size_t>(s.width) * 4);
}

// Only the output role draws the frame; GUI and none roles both use the installed GUI fill, or
// black before one is installed.
plat::FillFn fill_for(int role) { return role == kRoleOutput ? fill_output_cb : g_gui_fill ? g_gui_fill : fill_black; }
void* ctx_for(int role) { return role == kRoleOutput ? nullptr : g_gui_ctx; }

// Index 0 selects the primary role and any other index the secondary; the reference lets callers
// clear a role.
int& role_of(int which) { return which == 0 ? display_settings.role_primary : display_settings.role_secondary; }

// Opens display `which` in its role at the mode of that role.
int open_role(int which) {
  // GUI roles open at the gui_mode size, output roles at the output mode.
  int w = display_settings.output_width, h = display_settings.output_height;
  if (role_of(which) == kRoleGui) gui_mode(w, h);
  return plat::platform().display->open(which, w, h, launch.window);
}

void close_all() {
  auto& d = *plat::platform().display;
  for (int& h : g_dm.handle) {
    if (h >= 0) d.release(h);
    h = -1;
  }
  g_dm.gui_window = false;
}

// The windowed GUI: an ordinary window of the render size.
bool open_gui_window() {
  auto& d = *plat::platform().display;
  log_message("--- %d %d", render_width, render_height);
  // The window takes display index 0, so it holds handle[0]; displays_init skips opening the
  // primary role while windowed.
  int h = d.open(0, render_width, render_height, true);
  if (h < 0) {
    d.message_box("Failed to start windowed GUI! Running full-screen..", "MOLQA - ORVANE");
    return false;
  }
  log_message("gui mode: %d %d", render_width, render_height);
  log_message("> gui windowed <");
  g_dm.handle[0] = h;
  g_dm.gui_window = true;
  plat::platform().input->set_cursor_visible(true);
  return true;
}

// Shutdown logo: text pictures alpha-blended at full level, the logo added at full level.
void blit_centred(const picture& p, int dy, bool additive) {
  if (!p.pixels || p.format != kPicColour || !output_frame) return;
  // Centres on the render; e.g. a 200 x 100 picture on 640 x 480 lands at 220, 190 plus dy.
  int x0 = (render_width - p.width) / 2, y0 = (render_height - p.height) / 2 + dy;
  if (additive)
    blit_add(output_frame, x0, y0, -1, -1, p);
  else
    blit_alpha(output_frame, x0, y0, -1, -1, p, 0, 0, 255);
}

void draw_shutdown_logo() {
  blit_centred(g_logo[0], 0, false);
  blit_centred(g_logo[1], 150, false);
  blit_centred(g_logo[2], 0, true);
}

// Presents display `which`; false when it failed.
bool present_one(int which, bool vsync) {
  auto& d = *plat::platform().display;
  int h = g_dm.handle[which];
  if (h < 0) return false;
  int role = role_of(which);
  plat::PresentResult r = d.present(h, fill_for(role), ctx_for(role), vsync);
  // A lost surface is restored and presented once more; losing it again counts as a failure.
  if (r == plat::PresentResult::Lost && d.restore(h)) r = d.present(h, fill_for(role), ctx_for(role), vsync);
  return r == plat::PresentResult::Ok;
}

}  // namespace

void display_read_settings() {
  DisplaySettings& ds = display_settings;
  OutputSettings& os = output_settings;
  // The overlay is freed before the reset, which would otherwise drop the loaded picture.
  free_picture(os.overlay);
  ds = DisplaySettings();
  os = OutputSettings();
  ds.role_primary = role_from("display_primary");
  ds.role_secondary = role_from("display_secondary");
  // With neither key naming a role, the primary shows the GUI and the secondary the output.
  if (ds.role_primary == kRoleNone && ds.role_secondary == kRoleNone) {
    ds.role_primary = kRoleGui;
    ds.role_secondary = kRoleOutput;
  }
  ds.gui_present = ds.role_primary == kRoleGui || ds.role_secondary == kRoleGui;
  ds.single_display_gui = ds.role_primary == kRoleGui && ds.role_secondary == kRoleNone;
  if (config_has("gui_windowed")) {
    // The window holds the GUI; the output may still go full screen on a second display.
    ds.role_secondary = config_is("display_secondary", "output") ? kRoleOutput : kRoleNone;
    ds.role_primary = kRoleGui;
    ds.windowed = true;
    ds.gui_present = true;
  }

  // Output mode: a list entry, else the two size keys.
  bool listed = false;
  if (config_has_value("output_mode")) {
    const char* want = config_text("output_mode");
    const char* p = kOutputModes;
    // The list is '|'-separated and the wanted text must equal a whole entry whose text starts
    // "WxH"; e.g. "800x600" in "640x480|800x600" skips the first entry (same length, different
    // text) and reads 800 and 600 from the second.
    while (*p && !listed) {
      const char* e = std::strchr(p, '|');
      size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
      if (std::strlen(want) == len && std::strncmp(want, p, len) == 0 &&
          std::sscanf(p, "%dx%d", &ds.output_width, &ds.output_height) == 2)
        listed = true;
      // Steps past the separator; the last entry has none, so p stops on the terminator.
      p += len + (e ? 1 : 0);
    }
  }
  if (!listed) {
    // No matching entry: the size keys clamped, else the render size.
    ds.output_width = config_has("output_mode_width") ? config_clamped("output_mode_width", 320, 2560) : render_width;
    ds.output_height = config_has("output_mode_height") ? config_clamped("output_mode_height", 200, 1920) : render_height;
  }

  ds.no_stretch = config_has("output_mode_nostretch") != 0;
  ds.aspect_right = render_width;
  ds.aspect_bars = false;
  if (config_has("output_mode_keep_aspect")) {
    ds.keep_aspect = true;
    // A screen wider than the render would give a negative margin: then every column shows,
    // in the middle of the screen with black bars at the sides, the proportions kept.
    int margin = (render_width - render_height * ds.output_width / ds.output_height) >> 1;
    ds.aspect_bars = margin < 0;
    ds.aspect_margin = std::max(0, margin);
    ds.aspect_right = render_width - ds.aspect_margin;
  }

  // Clamped to 0 so an empty render still gives valid clamp ranges.
  const int last_row = std::max(0, render_height - 1);
  os.scan_start = config_has("output_scanline_start") ? config_clamped("output_scanline_start", 0, last_row) : 0;
  os.scan_end = config_has("output_scanline_end") ? config_clamped("output_scanline_end", 0, last_row) : last_row;
  // An inverted range keeps the end and shows from row 0.
  if (os.scan_end < os.scan_start) os.scan_start = 0;

  os.shift_x = config_has("output_shift_x") ? config_clamped("output_shift_x", 0, std::max(0, render_width - 1)) : 0;
  os.shift_y = config_has("output_shift_y") ? config_clamped("output_shift_y", 0, last_row) : 0;

  // At least 1 so the clamp range 1..half is never empty; blanking defaults to 60 rows, or half
  // the height when smaller.
  const int half = std::max(1, render_height / 2);
  os.scan_blank = config_has("output_scanline_blank") != 0;
  os.blank_top = config_has("output_scanline_blank_top_hei") ? config_clamped("output_scanline_blank_top_hei", 1, half) : std::min(60, half);
  os.blank_bottom =
      config_has("output_scanline_blank_bottom_hei") ? config_clamped("output_scanline_blank_bottom_hei", 1, half) : std::min(60, half);
  os.master_level = 255;
}

void display_load_overlay() {
  OutputSettings& os = output_settings;
  free_picture(os.overlay);
  if (config_has("output_shader")) {
    picture p;
    if (load_picture(config_text("output_shader"), p) == 0) {
      // The overlay is kept only at the render size in colour; anything else is logged and freed,
      // leaving no overlay.
      if (p.width != render_width || p.height != render_height || p.format != kPicColour) {
        log_message("! output_shader in wrong format, needed in render resolution!");
        free_picture(p);
      } else {
        os.overlay = p;
      }
    }
  }
  // Runs after the overlay is settled, whether or not one loaded.
  output_stage_prepare();
  // Logos are freed and reloaded on every call; missing files leave their slots empty.
  for (auto& p : g_logo) free_picture(p);
  if (!config_has("no_shutdown_logo")) {
    static const char* const kLogo[3] = {"vexmira\\logo_text1.tga", "vexmira\\logo_text2.tga", "vexmira\\logo.tga"};
    for (int i = 0; i < 3; ++i)
      if (data_file_exists(kLogo[i])) load_picture(kLogo[i], g_logo[i]);
  }
}

void render_window_create() {
  // The platform's windows own themselves; the title is all that is left to set.
  plat::platform().display->set_title("(MOLQA)render");
}

void display_set_gui_fill(plat::FillFn fill, void* ctx) {
  g_gui_fill = fill;
  g_gui_ctx = ctx;
}

bool display_gui_size(int& w, int& h) {
  if (g_dm.gui_window) {
    w = render_width;
    h = render_height;
    return true;
  }
  for (int which = 0; which < 2; ++which)
    if (role_of(which) == kRoleGui && g_dm.handle[which] >= 0) {
      gui_mode(w, h);
      return true;
    }
  return false;
}

int display_role_of_event(const plat::Event& ev) {
  const int h = plat::platform().display->handle_of_window(ev.window);
  if (h >= 0)
    for (int which = 0; which < 2; ++which)
      if (g_dm.handle[which] == h) return which == 0 && g_dm.gui_window ? kRoleGui : role_of(which);
  // Events from no known display, or with no window, go to the GUI window when it is open, else to
  // the output.
  return g_dm.gui_window ? kRoleGui : kRoleOutput;
}

// Indexes other than 0 and 1 give -1.
int display_handle(int index) { return index >= 0 && index < 2 ? g_dm.handle[index] : -1; }

void output_fill(const uint32_t* frame, int rw, int rh, const DisplaySettings& ds, const plat::Surface& s) {
  if (!frame || !s.pixels || s.width <= 0 || s.height <= 0 || rw <= 0 || rh <= 0) return;
  const int ow = s.width, oh = s.height;
  // Clamped so stale scan settings never read outside the frame and end is never before start.
  const int start = std::clamp(output_settings.scan_start, 0, rh - 1);
  const int end = std::clamp(output_settings.scan_end, start, rh - 1);
  const bool whole = start == 0 && end == rh - 1;
  const int src_stride = rw * 4;
  // Same size and every row: a plain row copy, no scaling.
  if (ow == rw && oh == rh && whole) {
    copy_rows(s.pixels, s.pitch, frame, src_stride, rw, rh);
    return;
  }
  const uint32_t* src = frame + static_cast<size_t>(start) * rw;
  const int rows = end - start + 1;
  if (ds.no_stretch) {
    // Letterbox: the width fixes the scale; e.g. 640 x 480 on 1280 x 1024 gives shown 960, top 32,
    // black rows above and below; when shown reaches the surface height the picture fills it all.
    int shown = static_cast<int>(static_cast<int64_t>(ow) * rh / rw);
    if (shown < oh) {
      int top = (oh - shown) / 2;
      // With an odd leftover, h is one row taller than shown so the bars stay equal.
      int h = oh - 2 * top;
      // A locked surface's old contents are undefined: the bars above and below are cleared.
      for (int y = 0; y < oh; ++y)
        if (y < top || y >= top + h) std::memset(s.pixels + static_cast<size_t>(y) * s.pitch, 0, static_cast<size_t>(ow) * 4);
      stretch_bilinear(s.pixels + static_cast<size_t>(top) * s.pitch, ow, h, s.pitch, src, rw, rows, src_stride);
      return;
    }
    stretch_bilinear(s.pixels, ow, oh, s.pitch, src, rw, rows, src_stride);
    return;
  }
  // Keep-aspect applies only when every row is shown; a partial scan range always stretches to the
  // full surface.
  if (!whole || !ds.keep_aspect) {
    stretch_bilinear(s.pixels, ow, oh, s.pitch, src, rw, rows, src_stride);
    return;
  }
  if (ds.aspect_bars) {
    // The height fixes the scale; e.g. 640 x 480 on 1920 x 1080 gives shown 1440 and 240-column
    // bars on each side.
    const int shown = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(rw) * oh / rh, 1, ow));
    const int left = (ow - shown) / 2;
    for (int y = 0; y < oh; ++y) {
      uint8_t* row = s.pixels + static_cast<size_t>(y) * s.pitch;
      std::memset(row, 0, static_cast<size_t>(left) * 4);
      std::memset(row + static_cast<size_t>(left + shown) * 4, 0, static_cast<size_t>(ow - left - shown) * 4);
    }
    // The destination starts left pixels in; the whole frame, not the scan range, is stretched
    // into the middle.
    stretch_bilinear(s.pixels + static_cast<size_t>(left) * 4, shown, oh, s.pitch, frame, rw, rh, src_stride);
    return;
  }
  // Columns aspect_margin to aspect_right - 1 are stretched over the full width; the clamps keep
  // at least one column.
  const int left = std::clamp(ds.aspect_margin, 0, rw - 1);
  const int right = std::clamp(ds.aspect_right, left + 1, rw);
  stretch_bilinear(s.pixels, ow, oh, s.pitch, frame + left, right - left, rh, src_stride);
}

void displays_init() {
  DisplaySettings& ds = display_settings;
  auto& d = *plat::platform().display;
  log_message("> display(s) init <");
  if (!launch.dump_dir.empty() && !dump_active()) dump_open(launch.dump_dir, launch.dump_every, render_width, render_height);
  if (config_has("display_test_card") && !g_test_card && monoscope_init()) {
    g_test_card = alloc_frame();
    if (g_test_card) monoscope_draw(g_test_card, render_width, render_height, false, 0, 0, 0);
  }
  // Headless runs can pretend to have fewer or more screens.
  if (plat::platform().headless && config_has("headless_displays"))
    if (auto* hd = dynamic_cast<plat::HeadlessDisplay*>(&d)) hd->set_count(config_clamped("headless_displays", 0, kMaxDisplays));
  // Clears both handles to -1 and the recreate timing.
  g_dm = DisplayManager();
  g_dm.count = std::min(d.count(), kMaxDisplays);
  g_dm.released = false;
  // A window that fails to open falls back to full screen in the configured roles.
  if (ds.windowed && !open_gui_window()) {
    // Back to the full-screen roles the keys asked for, without the window.
    ds.windowed = false;
    gui_windowed = false;
  }
  if (g_dm.count <= 0) {
    g_dm.initialised = true;
    return;
  }
  // Up to three passes: the configured output mode, then its height set to 800, then 1440 x 900; a
  // failing open before the last pass restarts with the next size.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      // Closes what the failed pass opened; an open GUI window is kept.
      if (!g_dm.gui_window) close_all();
      ds.output_height = attempt == 1 ? 800 : 900;
      if (attempt == 2) ds.output_width = 1440;
    }
    int gw = 0, gh = 0;
    gui_mode(gw, gh);
    if (ds.role_primary == kRoleOutput) log_message("> primary < output: %d %d", ds.output_width, ds.output_height);
    if (ds.role_primary == kRoleGui && !ds.windowed) log_message("> primary < gui: %d %d", gw, gh);
    if (ds.role_secondary == kRoleOutput) log_message("> secondary < output: %d %d", ds.output_width, ds.output_height);
    if (ds.role_secondary == kRoleGui) log_message("> secondary < gui: %d %d", gw, gh);
    const bool last = attempt == 2;
    if (ds.role_primary != kRoleNone && !ds.windowed) {
      g_dm.handle[0] = open_role(0);
      if (g_dm.handle[0] < 0) {
        bool surfaces = d.last_open_failure() == plat::OpenFailure::Surfaces;
        // On the last pass the failing display's role becomes none, and the other display is still
        // tried.
        if (!last) continue;
        ds.role_primary = kRoleNone;
        log_message(surfaces ? "> primary < can't init createSurfaces" : "> primary < can't init");
      }
    }
    if (ds.role_secondary == kRoleNone) break;
    // The secondary needs a second device; with one, its role becomes none.
    if (g_dm.count < 2) {
      log_message("DISPLAY_SECONDARY: no dual-head graphics card");
      ds.role_secondary = kRoleNone;
      break;
    }
    g_dm.handle[1] = open_role(1);
    if (g_dm.handle[1] < 0) {
      bool surfaces = d.last_open_failure() == plat::OpenFailure::Surfaces;
      if (!last) continue;
      ds.role_secondary = kRoleNone;
      log_message(surfaces ? "> secondary < can't init createSurfaces" : "> secondary < can't init");
    }
    break;
  }
  g_dm.initialised = true;
}

bool recreate_output() {
  auto& d = *plat::platform().display;
  log_message("recreate output");
  bool all = true;
  for (int which = 0; which < 2; ++which) {
    // Only output-role displays are reopened; the GUI window on index 0 never is.
    if (role_of(which) != kRoleOutput || (which == 0 && g_dm.gui_window)) continue;
    int& h = g_dm.handle[which];
    if (h >= 0) d.release(h);
    h = -1;
    // Stops at the first successful open.
    for (int i = 0; i < kRecreateTries && h < 0; ++i) h = open_role(which);
    if (h < 0) all = false;
  }
  return all;
}

void display_present() {
  // Drawn into output_frame before presentation, so the logo also reaches the dump.
  if (engine_state == kEngineQuit && !config_has("no_shutdown_logo")) draw_shutdown_logo();
  // The test card replaces the whole mixed frame each time.
  if (g_test_card && output_frame)
    std::memcpy(output_frame, g_test_card, static_cast<size_t>(render_width) * render_height * 4);
  if (g_dm.initialised && !g_dm.released) {
    DisplaySettings& ds = display_settings;
    // One display waits for the refresh: the last one presented in this frame.
    const bool primary_shows = g_dm.handle[0] >= 0 && ds.role_primary != kRoleNone;
    bool output_failed = false;
    if (ds.role_secondary != kRoleNone) {
      bool ok = present_one(1, !primary_shows);
      if (!ok && ds.role_secondary == kRoleOutput) output_failed = true;
    }
    if (ds.role_primary != kRoleNone) {
      bool ok = present_one(0, true);
      if (!ok && ds.role_primary == kRoleOutput && !g_dm.gui_window) output_failed = true;
    }
    // Not in setup mode. The first failure recreates at once, later ones at most every 250 ms.
    if (output_failed && !setup_mode) {
      uint32_t now = plat::platform().clock->now_ms();
      if (!g_dm.recreated_once || now - g_dm.last_recreate > kRecreateGapMs) {
        recreate_output();
        g_dm.recreated_once = true;
        g_dm.last_recreate = now;
      }
    }
  }
  // The dump receives every frame, with or without displays.
  if (output_frame) dump_frame(output_frame);
}

void displays_release() {
  close_all();
  engine_free(g_test_card);
  g_test_card = nullptr;
  output_stage_release();
  // Stops display_present from drawing until displays_init runs again.
  g_dm.released = true;
  g_dm.initialised = false;
  dump_close();
}

}  // namespace vx
