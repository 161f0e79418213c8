/*
 * Runs the engine's GUI as a picture of its own. gui_start_plain allocates the pixel buffer and
 * cell screen into the shared state g, and gui_start adds the registered panels, the layout and
 * the start panels; gui_stop undoes all of it and resets g. Display pointer events pile up in
 * g.pointer through gui_pointer_event, and each gui_frame folds them into gui_mouse with
 * gui_pointer_step. The menu, the monitors and the tab lines get the pointer first, then the
 * toolbar, monitors, panels and help line run, and the changed cells are rendered into the pixels.
 * gui_fill_surface and gui_dump read those pixels out.
 */
#include "gui/gui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <stb/stb_image_write.h>

#include "config/config.h"
#include "control/keyboard.h"
#include "core/alloc.h"
#include "core/log.h"
#include "gfx/draw.h"
#include "gfx/output_stage.h"
#include "gfx/text.h"
#include "gui/chrome.h"
#include "gui/layout.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "platform/files.h"

namespace vx {

namespace {

// Raw input gathered between frames: the press counts and wheel add up until gui_pointer_step
// reports and clears them, and x and y stay -1 until the first positioned event.
struct Pointer {
  int x = -1, y = -1;
  bool left = false, right = false, middle = false;
  int left_presses = 0, right_presses = 0;
  int wheel = 0;
};

// The single GUI instance; pixels holds width x height 32-bit words from engine_alloc, which
// gui_stop frees.
struct GuiState {
  bool running = false;
  uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  Pointer pointer;
};
GuiState g;

// The panels each area opens at start: "gui_panel" names others (comma-separated ids).
const char* const kDefaultPanels[] = {"row", "cross1", "final"};

// The "gui_panel" ids are copied into a local buffer because strtok_r writes into its string, and
// a longer list is cut at 255 characters. Example: with "row" configured and kAreaPage still
// empty, the defaults are tried in order and the first one whose area matches is opened.
void open_start_panels() {
  if (config_has_value("gui_panel")) {
    char ids[256];
    std::snprintf(ids, sizeof ids, "%s", config_text("gui_panel"));
    char* save = nullptr;
    for (char* id = strtok_r(ids, ",", &save); id; id = strtok_r(nullptr, ",", &save))
      if (!gui_open_panel(id)) log_message("!! gui: no panel %s", id);
  }
  // Areas still empty get their default, else the first panel registered for them.
  for (int area = 0; area < kGuiAreas; ++area) {
    // An area the configured list already filled keeps that panel.
    if (gui_area_panel(area)) continue;
    for (const char* id : kDefaultPanels) {
      const GuiPanel* p = gui_find_panel(id);
      if (p && p->area == area && gui_open_panel(id)) break;
    }
    // Registration order is the fallback when no default id belongs to this area.
    if (gui_area_panel(area)) continue;
    for (int i = 0; i < gui_panel_count(); ++i)
      if (gui_panel_at(i)->area == area && gui_open_panel(gui_panel_at(i)->id)) break;
  }
}

// Keys while the GUI is shown: a text field being edited takes what is typed.
bool gui_text_hook(int character) { return widget_text_char(character); }

// The screen's parts, top to bottom: menu bar, toolbar, help line, monitors, panel areas.
void lay_out() {
  // Example with 80 x 50 cells: top = 20, left = 40, row_h = 15, so the row area is rows 20..34
  // and the page area rows 35..49 at width 40, the mixer is columns 41..79 over 30 rows, and
  // column 40 is the divider.
  const int cols = gui.columns, rows = gui.rows;
  menu_start(0);
  toolbar_start(1);
  help_line_start(2);
  constexpr int kMonitorRows = 17;
  monitors_start(CellRect{0, 3, cols, kMonitorRows});
  const int top = 3 + kMonitorRows;
  const int left = cols / 2;
  const int row_h = (rows - top) / 2;
  gui_set_area(kAreaRow, CellRect{0, top, left, row_h});
  gui_set_area(kAreaPage, CellRect{0, top + row_h, left, rows - top - row_h});
  gui_set_area(kAreaMixer, CellRect{left + 1, top, cols - left - 1, rows - top});
  // A thin frame between the left and right halves.
  gui_fill(left, top, 1, rows - top, 179, 0x0f);
}

}  // namespace

// Calling gui_stop first frees any earlier instance, so starting twice does not leak. Sizes below
// 320 x 200 are raised to it. When allocation or screen setup fails the buffer is freed and false
// is returned with g.running still false, while a missing font is only logged. The pointer and
// gui_mouse are reset so presses from before the start are not reported.
bool gui_start_plain(int width, int height) {
  gui_stop();
  width = std::max(width, 320);
  height = std::max(height, 200);
  log_message("> gui < init %d %d", width, height);
  // Four bytes per pixel; the size_t cast keeps width * height * 4 from overflowing int.
  g.pixels = static_cast<uint32_t*>(engine_alloc(static_cast<size_t>(width) * height * 4));
  if (!g.pixels || !gui_screen_init(width, height)) {
    log_message("!! gui: no memory for a %dx%d GUI", width, height);
    engine_free(g.pixels);
    g.pixels = nullptr;
    return false;
  }
  std::memset(g.pixels, 0, static_cast<size_t>(width) * height * 4);
  g.width = width;
  g.height = height;
  g.pointer = Pointer();
  gui_mouse = GuiMouse();
  if (load_gui_font(width, height) != 0) log_message("!! gui: font %s missing", kGuiFontName);
  gui_surface = GuiSurface{g.pixels, width * 4, width, height};
  gui_set_surface(g.pixels, width * 4, width, height, false);
  keyboard.gui_shown = true;
  keyboard_hooks.gui_text = gui_text_hook;
  g.running = true;
  return true;
}

// Order matters: the panels must be registered before open_start_panels looks them up, and lay_out
// must set the areas before any panel opens into one.
bool gui_start(int width, int height) {
  if (!gui_start_plain(width, height)) return false;
  // The table is built only while its last entry is still zero, so a later start reuses it.
  if (!preview_index[kPreviewWidth * kPreviewHeight - 1]) build_preview_index_table();
  gui_select_row(0);
  gui_register_all_panels();
  lay_out();
  open_start_panels();
  return true;
}

// Returns at once when nothing is started, which makes the call inside gui_start_plain cheap.
// Teardown runs menu, panels, registrations, every widget (-1), keyboard hooks, screen, font and
// surface, and only then frees the pixels they may point into.
void gui_stop() {
  if (!g.running && !g.pixels) return;
  menu_close();
  panels_close_all();
  gui_unregister_all_panels();
  widgets_destroy(-1);
  keyboard.gui_shown = false;
  keyboard.gui_holds_keyboard = false;
  keyboard_hooks.gui_text = nullptr;
  gui_screen_free();
  gui_font_free();
  gui_surface = GuiSurface();
  gui_set_surface(nullptr, 0, 0, 0, false);
  engine_free(g.pixels);
  g = GuiState();
}

bool gui_running() { return g.running; }

// Display positions are scaled into GUI pixels and clamped. Example: a 1920-wide surface over a
// 960-wide GUI maps x = 1000 to 1000 * 960 / 1920 = 500. The 64-bit product avoids overflow, and a
// surface size of zero or less falls back to the GUI size, which gives a 1:1 mapping.
void gui_pointer_event(const plat::Event& ev, int surface_w, int surface_h) {
  if (!g.running) return;
  Pointer& p = g.pointer;
  auto to_gui = [&](int x, int y) {
    const int sw = surface_w > 0 ? surface_w : g.width, sh = surface_h > 0 ? surface_h : g.height;
    p.x = std::clamp(static_cast<int>(static_cast<int64_t>(x) * g.width / sw), 0, g.width - 1);
    p.y = std::clamp(static_cast<int>(static_cast<int64_t>(y) * g.height / sh), 0, g.height - 1);
  };
  switch (ev.type) {
    case plat::EventType::MouseMove:
      if (ev.relative) {
        // A position still at -1 counts as 0 before the delta is added.
        p.x = std::clamp(std::max(p.x, 0) + ev.dx, 0, g.width - 1);
        p.y = std::clamp(std::max(p.y, 0) + ev.dy, 0, g.height - 1);
      } else {
        to_gui(ev.x, ev.y);
      }
      break;
    case plat::EventType::MouseButton:
      // A button event at (0, 0) or in relative mode keeps the last position.
      if (!ev.relative && (ev.x || ev.y)) to_gui(ev.x, ev.y);
      // Button 0 is left, 1 is right and any other is middle; only left and right presses are
      // counted.
      if (ev.button == 0) {
        p.left = ev.down;
        if (ev.down) ++p.left_presses;
      } else if (ev.button == 1) {
        p.right = ev.down;
        if (ev.down) ++p.right_presses;
      } else {
        p.middle = ev.down;
      }
      break;
    case plat::EventType::MouseWheel:
      p.wheel += ev.wheel;
      break;
    default:
      break;
  }
}

void gui_pointer_step() {
  Pointer& p = g.pointer;
  GuiMouse& m = gui_mouse;
  m.x = p.x;
  m.y = p.y;
  m.clicked = p.left_presses > 0;
  // A press and release inside one frame still counts as held for this frame.
  m.held = p.left || m.clicked;
  m.right_clicked = p.right_presses > 0;
  m.right_held = p.right || m.right_clicked;
  m.middle_held = p.middle;
  m.wheel = p.wheel;
  p.left_presses = p.right_presses = 0;
  p.wheel = 0;
}

void gui_render_picture(int32_t clock_ms) {
  if (g.running) gui_render(g.pixels, g.width * 4, clock_ms, nullptr);
}

void gui_frame(int32_t clock_ms) {
  if (!g.running) return;
  GuiMouse& m = gui_mouse;
  gui_pointer_step();

  // What the pointer is over takes it: an open menu, a monitor, a tab line, else the widgets.
  bool taken = menu_pointer();
  if (!taken) taken = monitors_pointer();
  // Tab lines are only tried on a fresh click at a known position.
  if (!taken && m.clicked && m.x >= 0) taken = panels_click(m.x, m.y);
  // A taken pointer has its clicks and wheel cleared so panels_run's widgets do not act on them
  // too, but held stays while m.capture is set so a widget's drag goes on.
  if (taken) {
    m.clicked = m.right_clicked = false;
    m.wheel = 0;
    if (!m.capture) m.held = false;
  }
  toolbar_frame(clock_ms);
  monitors_frame();
  panels_run();
  help_line_frame();
  gui_render(g.pixels, g.width * 4, clock_ms, nullptr);
}

const uint32_t* gui_pixels() { return g.pixels; }
int gui_width() { return g.width; }
int gui_height() { return g.height; }

// Without a picture the surface is cleared to zero row by row, following its pitch. At equal sizes
// the rows are copied, and otherwise they are stretched bilinearly.
void gui_fill_surface(const plat::Surface& s, void*) {
  if (!s.pixels || s.width <= 0 || s.height <= 0) return;
  if (!g.pixels) {
    for (int y = 0; y < s.height; ++y) std::memset(s.pixels + static_cast<size_t>(y) * s.pitch, 0, static_cast<size_t>(s.width) * 4);
    return;
  }
  if (s.width == g.width && s.height == g.height)
    copy_rows(s.pixels, s.pitch, g.pixels, g.width * 4, g.width, g.height);
  else
    stretch_bilinear(s.pixels, s.width, s.height, s.pitch, g.pixels, g.width, g.height, g.width * 4);
}

// Example: frame 42 gives DIR/gui_000042.png and DIR/gui_000042.txt. Each word's bits 16..23,
// 8..15 and 0..7 become the three bytes of a PNG pixel in that order.
bool gui_dump(const char* dir, long frame) {
  if (!g.pixels || !dir || !*dir) return false;
  if (!plat::make_directories(dir)) return false;
  char name[64];
  std::snprintf(name, sizeof name, "/gui_%06ld", frame);
  const std::string base = std::string(dir) + name;
  // RGB rows for the PNG (outside the frame loop's hot path: only with --dump-gui).
  std::string rgb(static_cast<size_t>(g.width) * g.height * 3, '\0');
  for (size_t i = 0, n = static_cast<size_t>(g.width) * g.height; i < n; ++i) {
    const uint32_t v = g.pixels[i];
    rgb[i * 3] = static_cast<char>(v >> 16);
    rgb[i * 3 + 1] = static_cast<char>(v >> 8);
    rgb[i * 3 + 2] = static_cast<char>(v);
  }
  bool ok = stbi_write_png((base + ".png").c_str(), g.width, g.height, 3, rgb.data(), g.width * 3) != 0;
  std::FILE* f = std::fopen((base + ".txt").c_str(), "wb");
  if (f) {
    // One more char than the columns, room for a row and its terminating zero.
    std::string line(static_cast<size_t>(gui.columns) + 1, '\0');
    for (int r = 0; r < gui.rows; ++r) {
      gui_row_text(r, line.data());
      std::fprintf(f, "%s\n", line.c_str());
    }
    // fclose is evaluated first so the file is always closed, and a failure of either the PNG or
    // the text file makes ok false.
    ok = std::fclose(f) == 0 && ok;
  } else {
    ok = false;
  }
  if (!ok) log_message("!! gui: can't write %s", base.c_str());
  return ok;
}

}  // namespace vx
