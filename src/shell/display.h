// Presentation of the output frame on the displays: roles, output mode, the output stage,
// the fill into a display surface, opening, recovery and release.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace vx {

enum : int { kRoleNone = -1, kRoleOutput = 0, kRoleGui = 1 };

struct DisplaySettings {
  int role_primary = kRoleNone;
  int role_secondary = kRoleNone;
  int output_width = 640;
  int output_height = 480;
  bool no_stretch = false;
  bool keep_aspect = false;
  int aspect_margin = 0;      // first render column shown with keep-aspect
  int aspect_right = 0;       // one past the last render column shown
  bool aspect_bars = false;   // keep-aspect on a screen wider than the render: bars at the sides
  bool gui_present = false;
  bool single_display_gui = false;
  bool windowed = false;      // the GUI lives in an ordinary window
};
extern DisplaySettings display_settings;

// The mode list "output_mode" picks from.
extern const char* const kOutputModes;

// Reads the display settings and the output stage's (gfx/output_stage.h).
void display_read_settings();
// Loads "output_shader" into the output stage (needs the data root and the picture library).
void display_load_overlay();
void render_window_create();
void displays_init();
// Draws what the frame needs beyond the mix (shutdown logo, test card), presents the output
// frame on every display in its role, recovers lost displays and writes the frame dump.
void display_present();
void displays_release();

// Writes output_frame into a locked surface following the output-mode settings. `frame` is
// render-size with the spare row; the surface's own size is the output size.
void output_fill(const uint32_t* frame, int render_w, int render_h, const DisplaySettings& ds,
                 const plat::Surface& s);

// What a GUI-role display shows; the GUI installs its own (default: black).
void display_set_gui_fill(plat::FillFn fill, void* ctx);

// The size of the GUI picture when a display with the GUI role is open (the window: the
// render size; full screen: "gui_mode"); false when none is.
bool display_gui_size(int& w, int& h);

// The role of the display a pointer event happened on: its window's role when the window
// system says which, else the GUI when it lives in a window (scripted input, mode "0"), else
// the output.
int display_role_of_event(const plat::Event& ev);

// Open displays by role (tests): the platform handle or -1.
int display_handle(int index);
// Recreates the output displays (logged "recreate output"); false when one stays closed.
bool recreate_output();

}  // namespace vx
