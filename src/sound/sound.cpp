#include "sound/sound.h"

namespace vx {

// Filled in when this subsystem lands.
void sound_startup() {}
void sound_play_music() {}
void sound_shutdown() {}

}  // namespace vx
