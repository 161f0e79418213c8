// Music output through one SDL audio device whose callback sums the playing slots.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <string>
#include <strings.h>
#include <cstring>
#include <vector>

#include "platform/music.h"

namespace vx::plat {

namespace {

bool g_audio_chatter = false;

extern "C" void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// SDL opens ALSA itself, by the same library name: loaded here first with a silent error
// handler, it stays loaded and SDL's copy is this one.
void quiet_alsa() {
  static const bool done = [] {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return true;
    using handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set = reinterpret_cast<int (*)(handler)>(dlsym(lib, "snd_lib_error_set_handler"));
    if (set) set(&silent_alsa_errors);
    return true;
  }();
  (void)done;
}

class SdlMusic : public Music {
 public:
  SdlMusic(const char* driver, const char* device) {
    if (!g_audio_chatter) quiet_alsa();
    if (driver) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    std::string why;
    // A device chosen by name first; when it is gone, the system's default.
    if (device && *device && std::strcmp(device, "default") != 0) {
      if (open_device(why, device)) return;
      close_device();
      note_ = "sound device \"" + std::string(device) + "\" not there (" + why + "), using the default";
    }
    if (open_device(why)) return;
    // No sound card (or no server): keep time with SDL's dummy driver so playback still runs.
    close_device();
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    std::string dummy_why;
    if (open_device(dummy_why)) {
      note_ = "no audio device (" + why + "), using the dummy driver";
    } else {
      close_device();
      note_ = "no audio device (" + why + "), and the dummy driver failed (" + dummy_why + ")";
    }
  }
  ~SdlMusic() override { close_device(); }

 private:
  bool open_device(std::string& why, const char* name = nullptr) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
      return false;
    }
    subsystem_ = true;
    SDL_AudioSpec want{}, have{};
    want.freq = kMusicRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlMusic::callback;
    want.userdata = this;
    // No changes allowed: SDL converts to what the device takes.
    dev_ = SDL_OpenAudioDevice(name ? find_device(name) : nullptr, 0, &want, &have, 0);
    if (dev_ == 0) {
      why = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(dev_, 0);
    return true;
  }
  // SDL's own name of the output device whose name is `name` (compared without case, as the
  // configuration store keeps values lower-cased), or null.
  static const char* find_device(const char* name) {
    const int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
      const char* d = SDL_GetAudioDeviceName(i, 0);
      if (d && strcasecmp(d, name) == 0) return d;
    }
    return nullptr;
  }
  void close_device() {
    if (dev_ != 0) SDL_CloseAudioDevice(dev_);
    dev_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
  static void SDLCALL callback(void* self, Uint8* stream, int len) {
    static_cast<SdlMusic*>(self)->mix(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)));
  }

  SDL_AudioDeviceID dev_ = 0;
  bool subsystem_ = false;
};

}  // namespace

std::unique_ptr<Music> make_sdl_music(const char* driver, const char* device) {
  return std::make_unique<SdlMusic>(driver, device);
}

std::vector<std::string> audio_output_devices() {
  std::vector<std::string> names;
  const bool was = SDL_WasInit(SDL_INIT_AUDIO) != 0;
  if (!was) {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
  }
  const int n = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < n; ++i)
    if (const char* d = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(d);
  if (!was) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

void set_audio_chatter(bool shown) { g_audio_chatter = shown; }

}  // namespace vx::plat
