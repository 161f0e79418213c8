#include "sound/sound.h"

#include <cmath>
#include <string>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "sound/beat.h"
#include "sound/live_input.h"
#include "sound/spectrum.h"

namespace vx {

SoundSlot sound_slots[kSoundSlots];
uint32_t sound_initialised = 0;

namespace {

int32_t g_last_frame_ms = 0;
bool g_frame_seen = false;
// The music's samples of one frame, for the beats when the room is not heard.
constexpr int kBeatFeedMax = 1 << 16;
float g_music_feed[kBeatFeedMax];
bool g_room_heard = false;

bool usable(int slot) {
  return sound_initialised && slot >= 0 && slot < kSoundSlots && sound_slots[slot].loaded;
}

// The output, made on first use so that tests can install their own.
plat::Music& output() {
  auto& p = plat::platform();
  if (!p.music) {
    p.music = p.headless ? plat::make_headless_music(config_text("music_wav")) : plat::make_sdl_music(nullptr, config_text("sound_device"));
    if (!p.music->note().empty()) log_message("!! sound: %s", p.music->note().c_str());
  }
  return *p.music;
}

// Headless output catches up with the clock before a slot changes, so the change is heard
// at the engine time it was made.
plat::Music& synced() {
  plat::Music& m = output();
  m.advance(engine_time());
  return m;
}

int64_t seconds_to_frames(double seconds) {
  // Ten days is far past any music file; the bound keeps the conversion defined.
  if (!(seconds > 0.)) return 0;
  if (seconds > 864000.) seconds = 864000.;
  return std::llround(seconds * plat::kMusicRate);
}

}  // namespace

void sound_init() {
  if (sound_initialised) return;
  for (auto& s : sound_slots) s = SoundSlot();
  g_frame_seen = false;
  spectrum_init();
  beat_init();
  output();
  live_input_open();
  sound_initialised = 1;
}

int sound_load(int slot, const char* file) {
  if (!sound_initialised) sound_init();
  if (slot < 0 || slot >= kSoundSlots) return 1;
  sound_release(slot);
  std::string error, note;
  if (!synced().load(slot, file ? file : "", error, note)) {
    log_message("!! sound: %s: %s", file ? file : "", error.c_str());
    return 1;
  }
  if (!note.empty()) log_message("!! sound: %s: %s", file, note.c_str());
  SoundSlot& s = sound_slots[slot];
  s = SoundSlot();
  s.loaded = 1;
  return 0;
}

void sound_play(int slot) {
  if (!usable(slot) || sound_slots[slot].playing) return;
  plat::Music& m = synced();
  SoundSlot& s = sound_slots[slot];
  s.since = engine_time();
  s.playing = true;
  m.play(slot);
}

void sound_stop(int slot) {
  if (!usable(slot) || !sound_slots[slot].playing) return;
  plat::Music& m = synced();
  SoundSlot& s = sound_slots[slot];
  s.position = sound_position(slot, engine_time());
  s.playing = false;
  m.stop(slot);
  // A device runs on its own clock; a stop brings it back to the engine's position.
  m.seek(slot, s.position);
}

void sound_seek(int slot, double seconds) {
  if (!usable(slot)) return;
  plat::Music& m = synced();
  SoundSlot& s = sound_slots[slot];
  s.position = seconds_to_frames(seconds);
  s.since = engine_time();
  m.seek(slot, s.position);
}

void sound_release(int slot) {
  if (!usable(slot)) return;
  plat::Music& m = synced();
  m.stop(slot);
  m.release(slot);
  sound_slots[slot] = SoundSlot();
}

void sound_release_all() {
  for (int i = 0; i < kSoundSlots; ++i) sound_release(i);
}

int64_t sound_position(int slot, int32_t t) {
  if (slot < 0 || slot >= kSoundSlots) return 0;
  const SoundSlot& s = sound_slots[slot];
  if (!s.playing || t <= s.since) return s.position;
  return s.position + (int64_t{t} - s.since) * plat::kMusicRate / 1000;
}

void sound_frame(int32_t engine_ms) {
  if (!sound_initialised) return;
  if (g_frame_seen && engine_ms < g_last_frame_ms) {
    // The clock jumped back: playing slots keep their place and go on from the new time.
    for (int i = 0; i < kSoundSlots; ++i) {
      SoundSlot& s = sound_slots[i];
      if (!s.playing) continue;
      s.position = sound_position(i, g_last_frame_ms);
      s.since = engine_ms;
    }
  }
  const bool first = !g_frame_seen;
  const int32_t before = g_last_frame_ms;
  g_frame_seen = true;
  g_last_frame_ms = engine_ms;
  output().advance(engine_ms);
  const bool room = live_input_frame(engine_ms);
  // The beats start over when their sound changes from the room to the music or back.
  if (room != g_room_heard) beat_restart();
  g_room_heard = room;
  if (room) {
    spectrum_from(live_input_window());
    int n = 0;
    const float* s = live_input_samples(n);
    beat_frame(engine_ms, s, n);
    return;
  }
  spectrum_update(engine_ms);
  // The music's frames since the last frame; a jump of the clock starts the beats over.
  const int64_t n = first || engine_ms < before ? 0
                                                 : (int64_t{engine_ms} * plat::kMusicRate / 1000) -
                                                       (int64_t{before} * plat::kMusicRate / 1000);
  if (first || engine_ms < before || n > kBeatFeedMax) {
    beat_restart();
    beat_frame(engine_ms, nullptr, 0);
    return;
  }
  music_mix(engine_ms, g_music_feed, static_cast<int>(n));
  beat_frame(engine_ms, g_music_feed, static_cast<int>(n));
}

void sound_startup() {
  sound_init();
  if (!config_has("music")) return;
  const char* file = config_text("music");
  if (sound_load(kMusicSlot, file) != 0) log_message("> sound < error replay sound file: %s", file);
}

void sound_play_music() {
  if (!config_has("music")) return;
  sound_seek(kMusicSlot, 0.);
  sound_play(kMusicSlot);
}

void sound_shutdown() {
  if (beat_clock.count > 0)
    log_message("> sound < %u beats, tempo %.1f bpm", beat_clock.count, static_cast<double>(beat_clock.tempo));
  live_input_close();
  sound_release_all();
  spectrum_clear();
}

void sound_reset() {
  sound_release_all();
  for (auto& s : sound_slots) s = SoundSlot();
  sound_initialised = 0;
  g_frame_seen = false;
  g_room_heard = false;
  live_input_close();
  beat_reset();
  spectrum_clear();
}

}  // namespace vx
