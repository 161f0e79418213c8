// MIDI byte streams as devices send them: the control port's bytes through the parser into the
// mapper's queue and the launch pad's into its message slot, then a few frames of the control
// step carry them out (touch pad, relative encoders, mixer controls, launch-pad requests) and
// replay what was recorded. The first byte picks extras: 2 reads the rest as a launch-pad list,
// 3 learns a controller first.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "control/actions.h"
#include "control/control.h"
#include "control/midi.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "engine/input.h"
#include "engine/rows.h"
#include "fuzz_engine.h"
#include "mixer/mixer.h"
#include "platform/midi.h"
#include "platform/platform.h"
#include "shell/connect.h"
#include "sources/launchpad.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace {

const char* const kConfig[] = {
    "midi_mixer_xfade=1",        "midi_mixer_xfade2=2",       "midi_mixer_blur=3",
    "midi_mixer_tdistort_map=4", "midi_mixer_fader_fmap=5",   "midi_mixer_fader_rotate_dir=6",
    "midi_monoscope=7",          "midi_mixer_row_size=8",     "midi_snap_screen=9",
    "midi_snap_state=10",        "midi_mixer_master_volume=11", "midi_posteffects_outline=12",
    "midi_touchpad_on",          "midi_touchpad_x=76",        "midi_touchpad_y=77",
    "midi_touchpad_onoff=78",    "midi_touchpad_but1=81",     "midi_touchpad_but5=85",
    "midi_touchpad_but6=86",     "midi_touchpad_but9=89",     "midi_touchpad_but10=90",
    "midi_touchpad_but12=92",    "midi_relative_source1=16",  "midi_relative_master=24",
    "midi_mixer_key_up=188",     "midi_launch_device=pad",    "midi_launch_device_out=pad",
};

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  // What learning writes goes to a file of this process's own, removed at the end.
  vx::config_write_path = "/tmp/vexmira-fuzz-midi-" + std::to_string(::getpid()) + ".cfg";
  std::atexit([] { ::unlink(vx::config_write_path.c_str()); });
  vxfuzz::start_engine(kConfig, sizeof kConfig / sizeof kConfig[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  vxfuzz::fresh_control();
  vx::midi_use_backend(std::make_unique<vx::plat::InjectMidi>());
  vx::midi_init();
  auto* dev = vx::midi_injector();
  if (!dev) __builtin_trap();
  const uint8_t mode = size ? data[0] : 0;
  if (mode == 2 && size > 1) {
    vx::launchpad_read_list(reinterpret_cast<const char*>(data + 1), size - 1);
    return 0;
  }
  if (mode == 3) vx::midi_learn_start("midi_mixer_xfade3");
  // Half the bytes to the control port, the rest to the launch pad, split where the input says.
  const size_t cut = size > 2 ? size / 2 + data[1] % (size / 2 + 1) : size;
  const size_t part = std::min(cut, size);
  for (int frame = 0; frame < 6; ++frame) {
    const size_t a = part * frame / 6, b = part * (frame + 1) / 6;
    dev->inject(vx::midi_control_port(), data + a, b - a);
    const size_t c = part + (size - part) * frame / 6, d = part + (size - part) * (frame + 1) / 6;
    dev->inject(vx::midi_launch_in_port(), data + c, d - c);
    vx::engine_clock.time = frame * 40;
    vx::midi_step();
    vx::recorder_step();
    vx::replay_step(vx::engine_clock.time);
    if (vx::midi_touch.mode < 0 || vx::midi_touch.mode > 13) __builtin_trap();
    if (vx::launchpad.mode < 0 || vx::launchpad.mode > 7) __builtin_trap();
    vx::control_frame_clear();
  }
  // What was recorded replays through the mapper.
  const std::string saved = vx::format_record_file();
  vx::clear_events();
  vx::parse_record_text(saved.data(), saved.size());
  vx::engine_clock.time = 1000;
  vx::replay_step(1000);
  vx::control_frame_clear();
  vx::midi_close();
  return 0;
}
