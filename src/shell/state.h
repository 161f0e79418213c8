// Start-up state of the shell: the mode, the windowed GUI, what the key hook keeps and the
// command-line options.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "control/keyboard.h"  // the key queue the hook fills

namespace vx {

extern bool setup_mode;         // false: engine mode
extern char display_choice[4];  // "0", "1", "2" or "" (setup)
extern bool gui_windowed;

extern std::atomic<uint32_t> last_key_vk;
extern std::atomic<uint32_t> last_key_scan;
extern std::atomic<bool> not_foreground;

// Options from the Linux command line (see the README). Only the shell reads them; it hands
// the layers below what they need at start-up.
struct LaunchOptions {
  bool headless = false;
  bool window = false;
  long frames = -1;         // quit after N frames; -1 = never
  bool has_seed = false;
  uint32_t seed = 0;
  std::string data_dir = "dat";
  std::string dump_dir;
  int dump_every = 1;
  std::string record_mp4;
  std::string stream_url;    // --stream: video out to another program
  std::string trace_file;
  std::string instance;     // single-instance lock name
  std::string input_file;   // timed platform input (--input)
  std::string gui_dump_dir; // --dump-gui: the GUI's pictures and cells
};
extern LaunchOptions launch;

}  // namespace vx
