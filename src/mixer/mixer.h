// The mixer chain that builds the output frame.
#pragma once

namespace vx {

void mixer_init();
void mixer_step(int frame_delta);
void mixer_shutdown();

}  // namespace vx
