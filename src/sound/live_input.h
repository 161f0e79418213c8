// The sound of the room: the capture device named by "audio_input" ("default" or a part of a
// device's name) feeds the spectrum and the beats in place of the music. Without a device
// (none configured, none that opens, or one that has gone quiet for a second) the music
// stands in; a device that cannot open is reported once.
#pragma once
#include <cstdint>
#include <memory>

namespace vx {

namespace plat {
class AudioInput;
}

// Start-up (with sound): opens the device when "audio_input" is configured.
void live_input_open();
void live_input_close();
// Tests: use `in` as the device (null: none).
void live_input_install(std::unique_ptr<plat::AudioInput> in);

// Once a frame at engine time t: takes the frame's samples. True when the room is heard this
// frame: its samples are then live_input_samples() and the spectrum window live_input_window().
bool live_input_frame(int32_t t);
// This frame's new samples (mono, -1..1) and their count.
const float* live_input_samples(int& n);
// The last 2048 samples heard, oldest first.
const float* live_input_window();

}  // namespace vx
