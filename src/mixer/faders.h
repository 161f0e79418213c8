// Fader maps, per-fader modifiers and the fade generators.
#pragma once

namespace vx {

void faders_init();
void faders_frame_start();
void faders_after_render();

}  // namespace vx
