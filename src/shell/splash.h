// The splash shown over the desktop while the engine loads.
#pragma once

namespace vx {

void start_splash();
void stop_splash();
// Engine start-up marks the darkened background for clearing.
void splash_clear_background();

}  // namespace vx
