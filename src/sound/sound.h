// Music playback.
#pragma once

namespace vx {

void sound_startup();
void sound_play_music();
void sound_shutdown();

}  // namespace vx
