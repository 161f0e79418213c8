/*
 * Runs setup mode without the engine: the configuration is loaded into a catalogue, a 640x480
 * window is opened, and a loop pumps events, handles keys, steps the MIDI monitor and the setup
 * screens and presents the GUI, sleeping 5 ms each pass until engine_state is quit. Events and key
 * handling take message_lock, as they do in the engine. After the loop everything is released in
 * roughly reverse order. When the outcome is "saved and run", exec_self replaces the process with
 * the engine, using the arguments from setup_run_arguments.
 */
#include "shell/setup_loop.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "config/config.h"
#include "config/setup_config.h"
#include "control/keyboard.h"
#include "control/midi.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "engine/rows.h"
#include "gui/gui.h"
#include "gui/setup_screens.h"
#include "platform/platform.h"
#include "shell/engine.h"
#include "shell/startup.h"
#include "shell/state.h"

namespace vx {

namespace {

constexpr int kSetupWidth = 640;
constexpr int kSetupHeight = 480;

// Every pointer event goes to the GUI, since this window has no output.
void pump_setup_events() {
  auto& in = *plat::platform().input;
  std::lock_guard<std::mutex> lock(message_lock);
  plat::Event ev;
  while (in.poll(ev)) {
    switch (ev.type) {
      case plat::EventType::Key:
        keyboard_hook(ev);
        break;
      case plat::EventType::Close:
        // The window's close button asks as Escape does; asked twice, it ends without saving.
        if (setup_question() == kAskDiscard)
          setup_answer(true);
        else
          setup_ask(kAskDiscard, engine_clock.time);
        break;
      case plat::EventType::MouseMove:
      case plat::EventType::MouseButton:
      case plat::EventType::MouseWheel:
        gui_pointer_event(ev, gui_width(), gui_height());
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Display "1", config "show.cfg" and data dir "dat" give 1 --config show.cfg --data dat, then
// --instance NAME when a lock name was given and --headless when asked.
std::vector<std::string> setup_run_arguments(const char* display, const std::string& config_path) {
  std::vector<std::string> a = {display, "--config", config_path, "--data", launch.data_dir};
  if (!launch.instance.empty()) a.insert(a.end(), {"--instance", launch.instance});
  if (launch.headless) a.emplace_back("--headless");
  return a;
}

int run_setup_mode() {
  auto& p = plat::platform();
  auto& clock = *p.clock;
  const std::string path = config_write_path;
  // config_file_name is filled in for the log banner; snprintf cuts the path to the buffer's size.
  std::snprintf(config_file_name, sizeof config_file_name, "%s", path.c_str());
  SetupCatalogue cat;
  // A missing or unreadable file is not fatal: the catalogue keeps its defaults.
  if (!load_configuration(cat, path))
    std::fprintf(stderr, "vexmira: can't read %s; the setup starts from the defaults\n", path.c_str());

  // Without a display nobody could see or answer the screens: say so instead of waiting.
  if (p.headless && !launch.headless) {
    std::fprintf(stderr, "vexmira: the setup screens need a display; start the engine with 0, 1 or 2\n");
    return 1;
  }
  // The setup window: the GUI, windowed, no output.
  const int handle = p.display->open(0, kSetupWidth, kSetupHeight, true);
  if (handle < 0) {
    log_message("!! setup: can't open the setup window");
    std::fprintf(stderr, "vexmira: can't open the setup window\n");
    return 1;
  }
  // Running state and a fresh clock, so the loop below starts at time 0.
  engine_state = kEngineRunning;
  engine_clock = EngineClock();
  keyboard_reset();
  // Keys reach the setup screens whatever the file says about "interactive".
  engine_flags.interactive = true;
  midi_init();
  install_input_script();
  // On failure, MIDI, the input script and the window are released in turn.
  if (!setup_screens_start(&cat, path, kSetupWidth, kSetupHeight)) {
    midi_close();
    remove_input_script();
    p.display->release(handle);
    return 1;
  }
  engine_loop_running = true;
  const std::string title = std::string("MOLQA - ORVANE ") + path;
  // With the title sink cleared, log lines no longer overwrite the title set next.
  log_set_title_sink(nullptr);
  p.display->set_title(title.c_str());

  const uint32_t start = clock.now_ms();
  long frame = 0;
  while (engine_state != kEngineQuit) {
    p.input->frame_tick(static_cast<uint32_t>(frame));
    p.input->time_tick(engine_clock.time);
    // Engine time here is wall time in ms since the loop began.
    engine_clock.time = static_cast<int32_t>(clock.now_ms() - start);
    pump_setup_events();
    {
      std::lock_guard<std::mutex> lock(message_lock);
      handle_keys();
    }
    midi_monitor_step();
    setup_screens_frame(engine_clock.time);
    p.display->present(handle, gui_fill_surface, nullptr, false);
    if (!launch.gui_dump_dir.empty() && frame % std::max(1, launch.dump_every) == 0)
      gui_dump(launch.gui_dump_dir.c_str(), frame);
    ++frame;
    // --frames ends setup mode as it ends the engine.
    if (launch.frames >= 0 && frame >= launch.frames) engine_state = kEngineQuit;
    // A fixed 5 ms sleep stands in for the engine's pacing.
    clock.sleep_ms(5);
  }
  engine_loop_running = false;
  // Outcome and display are read before setup_screens_stop.
  const SetupOutcome outcome = setup_outcome();
  const std::string display = setup_run_display();
  setup_screens_stop();
  midi_close();
  remove_input_script();
  p.display->release(handle);
  p.display->destroy_windows();
  // Any outcome other than "saved and run" exits with 0.
  if (outcome != kSetupSavedRun) return 0;

  // Run: the engine takes this process's place, with the saved file.
  const std::vector<std::string> args = setup_run_arguments(display.c_str(), path);
  std::string line;
  for (const auto& a : args) line += " " + a;
  log_message("> setup < run:%s", line.c_str());
  // The log file, the platform and the instance lock are given up before exec, so the new engine
  // can take the lock.
  log_set_file(nullptr);
  plat::platform_shutdown();
  plat::release_instance_lock();
  std::string why;
  plat::exec_self(args, why);
  // Reached only when exec_self returned, meaning the engine could not be started.
  std::fprintf(stderr, "vexmira: can't start the engine: %s\n", why.c_str());
  return 1;
}

}  // namespace vx
