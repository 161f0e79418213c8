// The operator's GUI as the engine runs it: the cell screen with the menu bar, the toolbar,
// the monitors and the panel areas, composed into a picture of its own that the display with
// the GUI role shows (a window, a full screen, or headless memory).
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace vx {

// Start-up (engine thread, before the frame loop): the picture and cell arrays of width x
// height pixels, the GUI font, the panels (gui_register_all_panels) and the open panels
// ("gui_panel" names panel ids, comma-separated, to open instead of the defaults). Allocates.
// Logs "> gui < init". False when the GUI cannot be had (the engine runs on without it).
bool gui_start(int width, int height);
void gui_stop();
// The setup screens' GUI: the picture, the cells, the font and the pointer, without the
// engine's menu bar, toolbar, monitors and panels. Allocates.
bool gui_start_plain(int width, int height);
// The pointer events since the last call into gui_mouse (gui_frame does this itself).
void gui_pointer_step();
// The changed cells into the picture (gui_frame does this itself).
void gui_render_picture(int32_t clock_ms);
bool gui_running();

// Once per frame on the engine thread, under the message lock: the pointer input of the
// frame, the menu bar and toolbar, the monitors, the panels and their widgets, then the
// changed cells into the picture. Allocates nothing.
void gui_frame(int32_t clock_ms);

// A pointer event of the display showing the GUI, in that display's surface pixels
// (surface_w x surface_h, which may differ from the GUI size).
void gui_pointer_event(const plat::Event& ev, int surface_w, int surface_h);

// The GUI picture (B, G, R, X words, gui_width() per row).
const uint32_t* gui_pixels();
int gui_width();
int gui_height();

// Display fill for the GUI role: the picture scaled into the surface (copied when sizes match).
void gui_fill_surface(const plat::Surface& s, void* ctx);

// --dump-gui: the picture as DIR/gui_NNNNNN.png and the cells as DIR/gui_NNNNNN.txt (one
// line per cell row). False when a file could not be written.
bool gui_dump(const char* dir, long frame);

}  // namespace vx
