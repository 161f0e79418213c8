// Presentation of the output frame on the displays.
#pragma once

namespace vx {

void display_read_settings();
void display_load_overlay();
void render_window_create();
void displays_init();
// Output stage and presentation of output_frame.
void display_present();
void displays_release();

}  // namespace vx
