// Music playback: 68 slots of decoded files, the "music" file in slot 0 and the timeline
// music in slot 7. Every operation runs on the engine thread.
//
// A slot's position follows the engine clock: from the engine time of its last play or
// seek it moves on with the clock (a clock that goes back holds it in place). The audio
// spectrum reads the music at that position, so it is the same in headless and live runs.
//
// Headless runs mix against the engine clock instead of a sound card; the key "music_wav"
// names a WAV file that receives what the headless mixer plays.
#pragma once
#include <cstdint>

namespace vx {

constexpr int kSoundSlots = 68;
constexpr int kMusicSlot = 0;
constexpr int kTimelineMusicSlot = 7;

struct SoundSlot {
  uint32_t loaded = 0;
  bool playing = false;
  int64_t position = 0;  // frames of the common rate, at engine time `since`
  int32_t since = 0;
};

extern SoundSlot sound_slots[kSoundSlots];
extern uint32_t sound_initialised;

// Clears the slot table once and makes the output (SDL device or headless mixer).
void sound_init();
// Stops and releases the slot, then decodes `file` (a path relative to the working
// directory) into it. 0 on success, 1 on failure.
int sound_load(int slot, const char* file);
// Plays from the current position. To start somewhere else, seek first: a seek after
// play would sound the old position for a moment.
void sound_play(int slot);
void sound_stop(int slot);
void sound_seek(int slot, double seconds);
void sound_release(int slot);
void sound_release_all();
// The slot's position in frames (of plat::kMusicRate) at engine time `t`.
int64_t sound_position(int slot, int32_t t);

// Once per frame on the engine thread, after the clock has advanced and before the rows
// render: moves headless output on to `engine_ms` and refreshes the audio spectrum.
void sound_frame(int32_t engine_ms);

// Engine hooks: start-up ("music" into slot 0), start of the frame loop, shutdown.
void sound_startup();
void sound_play_music();
void sound_shutdown();

// Releases everything and forgets the initialisation (tests, restarts).
void sound_reset();

}  // namespace vx
