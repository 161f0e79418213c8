#include "sound/live_input.h"

#include <algorithm>
#include <string>

#include "config/config.h"
#include "core/log.h"
#include "platform/audio_input.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "sound/spectrum.h"

namespace vx {

namespace {

// A frame takes at most this much sound (1.5 s); a longer frame skips the rest.
constexpr int kMaxFrameSamples = 1 << 16;
// Lockstep: how long a frame waits for its sound before the device counts as stalled.
constexpr int kWaitMs = 2000;
// A device that gives nothing for this long (engine time) has gone; the music stands in.
constexpr int32_t kQuietMs = 1000;

std::unique_ptr<plat::AudioInput> g_in;
float g_new[kMaxFrameSamples];
int g_new_count = 0;
float g_history[kSpectrumFft];
int64_t g_history_pos = 0;
float g_window[kSpectrumFft];

bool g_started = false;
int32_t g_t0 = 0, g_prev_t = 0, g_last_sound = 0;
int64_t g_taken = 0;
bool g_stalled = false;
bool g_quiet_said = false;

void forget() {
  g_new_count = 0;
  std::fill(std::begin(g_history), std::end(g_history), 0.f);
  g_history_pos = 0;
  g_started = false;
  g_stalled = false;
  g_quiet_said = false;
  g_taken = 0;
}

// Lockstep: the samples due by engine time t that have not been taken.
int lockstep_take(int32_t t) {
  const int64_t due = (int64_t{t} - g_t0) * plat::kMusicRate / 1000;
  int64_t need = due - g_taken;
  if (need > kMaxFrameSamples) {
    g_taken = due - kMaxFrameSamples;
    need = kMaxFrameSamples;
  }
  if (need <= 0) return 0;
  const size_t want = static_cast<size_t>(need);
  if (!g_stalled && g_in->wait_for(want, kWaitMs) < want) {
    g_stalled = true;
    log_message("!! sound: audio input %s stalled", g_in->name().c_str());
  }
  const int n = static_cast<int>(g_in->read(g_new, want));
  g_taken += n;
  if (g_stalled) {
    if (n == need) g_stalled = false;
    // What did not come is not owed: the next frame asks only for its own time.
    g_taken = due;
  }
  return n;
}

}  // namespace

void live_input_install(std::unique_ptr<plat::AudioInput> in) {
  g_in = std::move(in);
  forget();
}

void live_input_open() {
  g_in.reset();
  forget();
  if (!config_has("audio_input")) return;
  const std::string want = config_has_value("audio_input") ? config_text("audio_input") : "default";
  std::string error;
  g_in = plat::open_sdl_audio_input(want, plat::platform().headless, error);
  if (!g_in) {
    log_message("!! sound: no audio input %s (%s), the music stands in", want.c_str(), error.c_str());
    return;
  }
  log_message(". sound: audio input %s", g_in->name().c_str());
}

void live_input_close() {
  g_in.reset();
  forget();
}

bool live_input_frame(int32_t t) {
  g_new_count = 0;
  if (!g_in) return false;
  if (!g_started || t < g_prev_t) {
    g_started = true;
    g_t0 = t;
    g_taken = 0;
    g_last_sound = t;
  }
  g_prev_t = t;
  const int n = g_in->lockstep() ? lockstep_take(t) : static_cast<int>(g_in->read(g_new, kMaxFrameSamples));
  g_new_count = n;
  for (int i = 0; i < n; ++i) g_history[(g_history_pos + i) % kSpectrumFft] = g_new[i];
  g_history_pos += n;
  if (n > 0) g_last_sound = t;
  const bool heard = t - g_last_sound < kQuietMs;
  if (!heard && !g_quiet_said) {
    log_message("!! sound: audio input %s gives no sound, the music stands in", g_in->name().c_str());
    g_quiet_said = true;
  } else if (heard && g_quiet_said && n > 0) {
    log_message(". sound: audio input %s heard again", g_in->name().c_str());
    g_quiet_said = false;
  }
  return heard;
}

const float* live_input_samples(int& n) {
  n = g_new_count;
  return g_new;
}

const float* live_input_window() {
  for (int i = 0; i < kSpectrumFft; ++i) g_window[i] = g_history[(g_history_pos + i) % kSpectrumFft];
  return g_window;
}

}  // namespace vx
