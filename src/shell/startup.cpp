/*
 * Starts the program. vexmira_main parses the arguments and picks engine or setup mode from the
 * first argument that is not an option. It then takes the single-instance lock, opens the data
 * pack, and builds the configuration from -k lines, then files, then the built-in show. Last it
 * resolves the render size, brings the platform up, and hands over to setup mode or to the engine
 * thread. Each exit after the lock releases it, and after platform_init the platform is shut down
 * as well. keyboard_hook, abort_startup and log_banner also serve the engine and setup loops; the
 * hook queues keys that handle_keys reads later.
 */
#include "shell/startup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/config.h"
#include "config/setup_config.h"
#include "core/alloc.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/pack.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "media/av_output.h"
#include "platform/files.h"
#include "platform/music.h"
#include "shell/connect.h"
#include "shell/display.h"
#include "shell/engine.h"
#include "shell/setup_loop.h"
#include "shell/splash.h"
#include "shell/state.h"

namespace vx {

void log_banner() {
  char line[128];
  log_message("%s", "************************************************");
  log_message("%s", "*   VEXMIRA - real-time visual performance     *");
  log_message("%s", "*   engine by the Vexmira developers           *");
  // The version and its padding together fill 34 columns; a 10-character version gets 24 spaces,
  // and a version longer than 34 gets none.
  int pad = 34 - static_cast<int>(std::strlen(kVersionText));
  std::snprintf(line, sizeof line, "*     build: %s%*s*", kVersionText, pad < 0 ? 0 : pad, "");
  log_message("%s", line);
  int cpad = 33 - static_cast<int>(std::strlen(config_file_name));
  // The name is cut at 100 characters and padded to 33 columns.
  std::snprintf(line, sizeof line, "*    config: %.100s%*s *", config_file_name, cpad < 0 ? 0 : cpad, "");
  log_message("%s", line);
  std::time_t now = std::time(nullptr);
  std::tm tmv;
  // localtime_r fills a local tm instead of sharing a static one; the date is printed as
  // month/day/two-digit year.
  localtime_r(&now, &tmv);
  std::snprintf(line, sizeof line, "* execution: %02d/%02d/%02d * %02d:%02d:%02d               *", tmv.tm_mon + 1,
                tmv.tm_mday, tmv.tm_year % 100, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  log_message("%s", line);
  log_message("%s", "************************************************");
}

ModeChoice mode_from_arguments(const char* args) {
  ModeChoice m;
  while (*args == ' ') ++args;
  // A blank argument keeps the default choice.
  if (!*args) return m;
  char field[64];
  read_quoted_field(args, field, sizeof field, 0, ' ', '"');
  // Only exactly "0", "1" or "2" picks engine mode with that display; "12" or "x" keeps the
  // default.
  if (std::strcmp(field, "0") == 0 || std::strcmp(field, "1") == 0 || std::strcmp(field, "2") == 0) {
    m.setup = false;
    std::strcpy(m.display, field);
  }
  return m;
}

int resolution_index_for(int w, int h) {
  static const int kSizes[][2] = {{640, 480}, {800, 600}, {1280, 720}, {1024, 768}, {1920, 1080}, {4096, 2160}};
  // 1280x720 gives 2; any size not in the table, such as 1000x700, gives 6.
  for (int i = 0; i < 6; ++i)
    if (kSizes[i][0] == w && kSizes[i][1] == h) return i;
  return 6;
}

void resolve_resolution() {
  int w = 640, h = 480;
  // The "resolution" text wins, and unrecognised text keeps 640x480. Otherwise width and height
  // are read separately, with the long key names before the short ones.
  if (config_has("resolution")) {
    const char* r = config_text("resolution");
    if (std::strcmp(r, "800x600") == 0) w = 800, h = 600;
    else if (std::strcmp(r, "1024x768") == 0) w = 1024, h = 768;
    else if (std::strcmp(r, "1280x720") == 0) w = 1280, h = 720;
    else if (std::strcmp(r, "1920x1080") == 0) w = 1920, h = 1080;
  } else {
    if (config_has("resolution_x")) w = config_number("resolution_x");
    else if (config_has("res_x")) w = config_number("res_x");
    if (config_has("resolution_y")) h = config_number("resolution_y");
    else if (config_has("res_y")) h = config_number("res_y");
  }
  // Every frame buffer is this size: keep it to what can be allocated and addressed.
  int cw = w < kMinRenderSize ? kMinRenderSize : w > kMaxRenderWidth ? kMaxRenderWidth : w;
  int ch = h < kMinRenderSize ? kMinRenderSize : h > kMaxRenderHeight ? kMaxRenderHeight : h;
  if (cw != w || ch != h)
    log_message("!! render size %dx%d out of range, using %dx%d", w, h, cw, ch);
  render_width = cw;
  render_height = ch;
  // The index is taken from the clamped size.
  resolution_index = resolution_index_for(cw, ch);
}

// Setup mistakes that would otherwise play a black show with the reason only in the log file:
// said once on the terminal, with the way out.
static void tell_setup_mistakes() {
  const std::string& root = data_root();
  // The black-show warning applies only without a pack: the root must be a directory in which at
  // least one of the two listings finds an entry.
  if (!pack_is_open()) {
    const bool tree = plat::is_directory(root) && (!plat::list_directory(root).empty() || !plat::list_directory(root, true).empty());
    if (!tree) {
      std::fprintf(stderr,
                   "vexmira: no data pack and no readable data in %s: the show will be black. Make the show's data "
                   "with `make show`, or point to a data tree with --data DIR.\n",
                   root.c_str());
      return;
    }
  }
  if (config_has_value("replay") && !data_file_exists(config_text("replay")))
    std::fprintf(stderr, "vexmira: timeline %s not found in %s%s: the show plays without it (-k replay=NAME picks another).\n",
                 config_text("replay"), root.c_str(), pack_is_open() ? " or the data pack" : "");
}

bool keyboard_hook(const plat::Event& ev) {
  if (ev.type != plat::EventType::Key) return false;
  // 1. queue while there is room and we are in front
  if (key_event_queue.count < kKeyQueueSize && !not_foreground) {
    // Layout: bit 0 is down, bits 8-15 the scan code, bits 16-19 the low flag bits, and bits 24-31
    // the key code; a key-down with code 0x41, scan 0x1E and no flags packs to 0x41001E01.
    uint32_t e = (ev.down ? 1u : 0u) | (ev.scan & 0xFF) << 8 | (ev.flags & 0x0F) << 16 | (ev.vk & 0xFF) << 24;
    key_event_queue.entries[key_event_queue.count++] = e;
  }
  // 2. Escape
  // (The setup screens ask before they end: Escape reaches them through the key handling.)
  if (ev.vk == 0x1B && ev.down && !setup_mode) {
    // Before the loop runs, Escape ends the whole process through abort_startup.
    if (!engine_loop_running) abort_startup();
    engine_state = kEngineQuit;
  }
  // 3. Print Screen (a held key asks once)
  if (ev.vk == 0x2C && ev.down && !(ev.flags & plat::kKeyFlagRepeat)) snapshot_requested = true;
  // 4. last key
  last_key_vk = ev.vk;
  last_key_scan = ev.scan;
  // 5. swallow
  bool alt = (ev.flags & plat::kKeyFlagAltDown) != 0;
  bool win_key = ev.vk == 0x5B || ev.vk == 0x5C;
  // The return value tells whether the key is swallowed: in the windowed GUI only the listed keys
  // are, and with app_switch_on off every key is.
  if (gui_windowed) return ev.vk == 0x7B || (win_key && !setup_mode) || (alt && ev.vk == 0x73);
  if (!engine_flags.app_switch_on) return true;
  return ev.vk == 0x7B || win_key || (alt && ev.vk == 0x09) || (alt && ev.vk == 0x1B);
}

void abort_startup() {
  stop_splash();
  displays_release();
  plat::release_instance_lock();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, so output streams are flushed just before
  // it.
  std::_Exit(1);
}

namespace {

std::atomic<bool> g_quit_signal{false};
// Sets the quit state that frame_loop and the setup loop test on their next pass.
void on_quit_signal() {
  g_quit_signal = true;
  engine_state = kEngineQuit;
}

void print_help() {
  std::printf(
      "usage: vexmira [0|1|2|anything] [options]\n"
      "  0, 1, 2            engine mode: GUI in a window, output on display 1, output on display 2\n"
      "  anything else      setup mode\n"
      "  --headless         no window, no sound device, virtual clock\n"
      "  -k KEY[=VALUE]     configuration line (repeatable), wins over the built-in show\n"
      "  --config FILE      configuration lines from FILE\n"
      "  --data DIR         root of the data tree (default dat/)\n"
      "  --frames N         quit after N frames\n"
      "  --seed N           seed the random generator with N\n"
      "  --dump DIR         write output frames as PNG and their CRC-32 to DIR/frames.crc\n"
      "  --dump-every K     with --dump, every K-th frame\n"
      "  --window           output in an ordinary desktop window\n"
      "  --record FILE.mp4  encode the output to H.264 with the timeline music\n"
      "  --stream URL       send the output to udp://, srt://, tcp://, rtmp:// or v4l2:/dev/videoN\n"
      "  --trace FILE       write every action carried out, live or replayed, with its engine time\n"
      "  --instance NAME    name of the single-instance lock\n"
      "  --input FILE       replay timed keys, mouse and joystick input (format in the README)\n"
      "  --dump-gui DIR     with the GUI, write its pictures (PNG) and cells (text) to DIR\n"
      "  --help, --version\n");
}

bool read_config_file(const char* path) {
  std::string text;
  if (!plat::read_file_whole(path, text)) {
    std::fprintf(stderr, "vexmira: cannot read config file %s\n", path);
    return false;
  }
  // Lines are appended after those already present, so earlier sources keep winning lookups.
  for (const std::string& line : config_split_lines(text)) config_add_line(line.c_str());
  return true;
}

long parse_long(const char* s, bool& ok) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // ok only when digits consumed the whole string: "12x" and "" both fail.
  ok = end && *end == 0 && end != s;
  return v;
}

}  // namespace

int vexmira_main(int argc, char** argv) {
  connect_layers();
  // 1. clear start-up state
  engine_state = kEngineRunning;
  engine_loop_running = false;
  launch = LaunchOptions();
  config_clear();
  log_set_file(nullptr);
  log_clear_failure();
  media_route_ffmpeg_log();
  std::vector<std::string> config_lines;
  std::vector<std::string> config_files;
  std::string mode_arg;
  bool have_mode = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A missing value ends the program at once with code 2.
    auto need = [&](const char* opt) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexmira: %s needs a value\n", opt);
        std::exit(2);
      }
      return argv[++i];
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      print_help();
      return 0;
    } else if (a == "--version") {
      std::printf("vexmira %s\n", kVersionText);
      return 0;
    } else if (a == "--headless") {
      launch.headless = true;
    } else if (a == "-k") {
      config_lines.emplace_back(need("-k"));
    } else if (a == "--config") {
      config_files.emplace_back(need("--config"));
    } else if (a == "--data") {
      launch.data_dir = need("--data");
    } else if (a == "--frames") {
      launch.frames = parse_long(need("--frames"), ok);
    } else if (a == "--seed") {
      launch.has_seed = true;
      // The number is converted to uint32_t, so -1 becomes 4294967295.
      launch.seed = static_cast<uint32_t>(parse_long(need("--seed"), ok));
    } else if (a == "--dump") {
      launch.dump_dir = need("--dump");
    } else if (a == "--dump-every") {
      launch.dump_every = static_cast<int>(parse_long(need("--dump-every"), ok));
      if (launch.dump_every < 1) ok = false;
    } else if (a == "--window") {
      launch.window = true;
    } else if (a == "--record" || a == "--stream") {
      const bool rec = a == "--record";
      (rec ? launch.record_mp4 : launch.stream_url) = need(a.c_str());
      AvTarget target;
      std::string why;
      // The target is checked while parsing, so a bad file name or URL exits with 2 before
      // anything starts.
      if (!(rec ? av_recording_target(launch.record_mp4, target, why) : av_stream_target(launch.stream_url, target, why))) {
        std::fprintf(stderr, "vexmira: %s %s: %s\n", a.c_str(), argv[i], why.c_str());
        return 2;
      }
    } else if (a == "--trace") {
      launch.trace_file = need("--trace");
    } else if (a == "--instance") {
      launch.instance = need("--instance");
    } else if (a == "--input") {
      launch.input_file = need("--input");
    } else if (a == "--dump-gui") {
      launch.gui_dump_dir = need("--dump-gui");
    } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
      std::fprintf(stderr, "vexmira: unknown option %s (see --help)\n", a.c_str());
      return 2;
    } else if (!have_mode) {
      have_mode = true;
      mode_arg = a;
    }
    if (!ok) {
      std::fprintf(stderr, "vexmira: bad value for %s\n", a.c_str());
      return 2;
    }
  }

  // 2. mode
  ModeChoice mode = mode_from_arguments(mode_arg.c_str());
  setup_mode = mode.setup;
  // Setup mode always records display "1".
  std::strcpy(display_choice, mode.setup ? "1" : mode.display);

  // 3. single instance
  std::string instance = launch.instance.empty() ? std::string("vexmira") : launch.instance;
  // When another instance holds the lock, the program exits with 0 and says nothing.
  if (!plat::acquire_instance_lock(instance)) return 0;

  set_data_root(launch.data_dir);

  // 4. data pack: appended to the program file, else "vexmira.dat" here, else the data tree
  if (pack_open(plat::program_path().c_str()) != 0) {
    const char* reason = pack_error();
    if (*reason) {
      // The log file is not configured yet, so the reason goes to the terminal too.
      static const char kFatal[] = "FATAL: DONT MESS WITH ORVANE DATAPACK - LEET THE RITES";
      std::fprintf(stderr, "vexmira: %s (%s)\n", kFatal, reason);
      plat::platform_init(launch.headless);
      plat::platform().display->message_box(kFatal, (std::string("Orvane Vexmira ") + kVersionText).c_str());
      plat::platform_shutdown();
      plat::release_instance_lock();
      return 1;
    }
    // Noted in the log at the first data access, once the log is configured.
    pack_note_missing(true);
  }

  // 5. configuration: command-line lines first so they win every lookup
  // The configuration file (vexmira.cfg, or --config FILE) comes below the -k lines, so a
  // line given on the command line wins over what the setup screens saved.
  for (const auto& l : config_lines) config_add_line(l.c_str());
  for (const auto& f : config_files) {
    // Setup mode may be asked to make a configuration that does not exist yet.
    if (setup_mode && !plat::file_exists(f)) continue;
    if (!read_config_file(f.c_str())) return 2;
  }
  // The file the engine writes its own settings into (MIDI learn) and setup mode edits.
  config_write_path = config_files.empty() ? "vexmira.cfg" : config_files.front();
  if (config_files.empty() && plat::file_exists(config_write_path) && !read_config_file(config_write_path.c_str()))
    return 2;
  // The built-in show is added last, so every other source wins over it.
  config_add_builtin_show(display_choice);
  // "log" with no value writes the program's own log file.
  if (config_has("log")) log_set_file(config_has_value("log") ? config_text("log") : "vexmira.log");
  plat::set_audio_chatter(config_has("log") != 0);
  if (!setup_mode) tell_setup_mistakes();

  // 6. resolution, 7. windowed GUI
  resolve_resolution();
  gui_windowed = config_has("gui_windowed") != 0;

  // Signal handlers are installed before the platform comes up.
  plat::install_quit_signals(on_quit_signal);
  plat::platform_init(launch.headless);
  // Log lines show in the focus window's title until the sink is cleared on each exit path.
  log_set_title_sink([](const char* line) { plat::platform().display->set_title(line); });

  if (setup_mode) {
    // Setup mode ends the program here with its own code; the engine path is not reached.
    const int rc = run_setup_mode();
    log_set_title_sink(nullptr);
    plat::platform_shutdown();
    plat::release_instance_lock();
    return rc;
  }

  // 8. focus window
  if (!plat::platform().display->create_focus_window("MOLQA - ORVANE")) {
    log_message("ERROR CREATE FOCUS WINDOW!");
    plat::release_instance_lock();
    return 1;
  }

  // 9. the engine
  if (!run_engine()) {
    // The log file may be off: the reason goes to the terminal too.
    const int64_t size = alloc_failed_size.load();
    std::fprintf(stderr, "vexmira: ALLOC_MEM ERROR [size:%d] (render size %dx%d is too large for this machine; lower res_x and res_y)\n",
                 static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), render_width, render_height);
    log_set_title_sink(nullptr);
    plat::platform().display->destroy_windows();
    plat::platform_shutdown();
    plat::release_instance_lock();
    return 1;
  }

  // 10. windows, 11. exit
  log_set_title_sink(nullptr);
  plat::platform().display->destroy_windows();
  plat::platform_shutdown();
  plat::release_instance_lock();
  // A recording, dump or stream that could not be written has said why on standard error.
  return output_failed() ? kExitOutputFailed : 0;
}

}  // namespace vx
