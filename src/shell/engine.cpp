/*
 * Runs the engine on a thread of its own: run_engine resets the shared counters and clock, starts
 * engine_thread and joins it, and engine_thread waits for g_go, then runs start-up, the frame loop
 * and shutdown in that order. engine_startup allocates the frames first and gives up when they
 * cannot be had, then brings the modules up with message pumps between the steps, and finally
 * starts the render workers and installs the slice runner. Each pass of frame_loop pumps input,
 * advances the clock, renders rows on the workers when there are any, runs per_frame_update, then
 * presents, records and paces. engine_shutdown undoes start-up and stops the workers before the
 * frames they draw into are freed. Event handling, key handling and the GUI frame all run under
 * message_lock.
 */
#include "shell/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "control/control.h"
#include "control/keyboard.h"
#include "control/midi.h"
#include "control/osc_input.h"
#include "core/log.h"
#include "core/random.h"
#include "core/run_state.h"
#include "core/slices.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "gfx/gfx3d.h"
#include "gfx/picture.h"
#include "gfx/registry.h"
#include "gfx/text.h"
#include "gui/gui.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "platform/files.h"
#include "platform/input_script.h"
#include "platform/platform.h"
#include "posteffects/combos.h"
#include "posteffects/pfx.h"
#include "record/record.h"
#include "record/video_out.h"
#include "shell/display.h"
#include "shell/progress.h"
#include "shell/splash.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "shell/workers.h"
#include "sound/sound.h"
#include "timeline/editor.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace vx {

// Set to true near the end of engine_startup and not changed again in this file.
bool render_all_rows = false;
// Stored right after each frame's increment, so it counts finished frames; run_engine puts it back
// to 0.
std::atomic<long> frames_done{0};
// Null means no call; otherwise frame_loop calls it once per finished frame with the count so far.
void (*engine_frame_probe)(long frame) = nullptr;

// ------------------------------------------------------------------ settings

uint8_t render_threads_from_config() {
  // render_cores is looked up first; render_mth is read only when render_cores is absent.
  const char* key = config_has("render_cores") ? "render_cores" : config_has("render_mth") ? "render_mth" : nullptr;
  // Neither key present: four render threads.
  if (!key) return 4;
  if (config_is(key, "auto")) return 255;
  // The value is clamped before it is bucketed. For example 0 or 1 gives 0 (no workers), 3 gives
  // 2, and 12 is clamped to 8, which gives 4.
  int v = config_clamped(key, 0, 8);
  return v <= 1 ? 0 : v <= 3 ? 2 : 4;
}

uint8_t resolve_render_threads(uint8_t configured, int processors) {
  // Any value other than 255 ("auto") passes through unchanged.
  if (configured != 255) return configured;
  // hardware_concurrency may report 0, which falls to 0 workers here; 3 processors give 2, and 8
  // give 4.
  return processors >= 4 ? 4 : processors >= 2 ? 2 : 0;
}

void read_frame_settings(FrameControl& fc) {
  // Either of these flags turns off the pacing at the end of frame_loop.
  fc.fixed_step = config_has("fps25") != 0;
  fc.no_limit = config_has("fps_nolimit") != 0;
  // Without fps_max the pacing target is 50.
  fc.max_fps = config_has("fps_max") ? config_clamped("fps_max", 1, 99) : 50;
  // fps_video wins over saveavi_fps; with neither key the video rate is 25.
  if (config_has("fps_video"))
    fc.video_fps = config_clamped("fps_video", 1, 1000);
  else if (config_has("saveavi_fps"))
    fc.video_fps = config_clamped("saveavi_fps", 1, 1000);
  else
    fc.video_fps = 25;
  // This may still be 255 here; engine_startup resolves it against the processor count.
  fc.render_threads = render_threads_from_config();
}

// ------------------------------------------------------------ render workers

namespace {

// Started in engine_startup with the resolved thread count and stopped in engine_shutdown.
WorkerPool g_workers;

// Set by engine_thread when start-up fails; run_engine returns its negation.
std::atomic<bool> g_startup_failed{false};

// The adapter given to set_slice_runner so that slice work goes to the pool; it is unset before
// the pool stops.
void slices_on_workers(int count, slice_fn fn, void* ctx) { g_workers.run_slices(count, fn, ctx); }
// engine_thread polls this flag, and run_engine sets it only after the thread has been created.
std::atomic<bool> g_go{false};
// 1 from the end of start-up until shutdown.
std::atomic<int> g_alive{0};
// Time in ms of the last paced frame; frame_loop zeroes it before the first frame.
uint32_t g_pace_last = 0;

// Drains every pending event under message_lock, so the key hook and the pointer handlers never
// run at the same time as handle_keys or gui_frame, which take the same lock. Event types other
// than the ones below are dropped.
void pump_messages() {
  auto& in = *plat::platform().input;
  std::lock_guard<std::mutex> lock(message_lock);
  plat::Event ev;
  while (in.poll(ev)) {
    if (ev.type == plat::EventType::Key) {
      keyboard_hook(ev);
    } else if (ev.type == plat::EventType::Close) {
      quit_request();
    } else if (ev.type == plat::EventType::MouseMove || ev.type == plat::EventType::MouseButton ||
               ev.type == plat::EventType::MouseWheel) {
      // Pointer events on a GUI-role display go to the GUI in GUI coordinates and skip the
      // output's mouse path.
      if (gui_running() && display_role_of_event(ev) == kRoleGui) {
        // The operator's pointer works the GUI; over a row's monitor it reaches that row.
        gui_pointer_event(ev, gui_width(), gui_height());
        continue;
      }
      // The display shows the output at its output size.
      mouse_event(ev, display_settings.output_width, display_settings.output_height);
    }
  }
}

// A display with the GUI role shows the GUI, composed into its own picture.
void gui_engine_start() {
  int w = 0, h = 0;
  // No GUI without a GUI-role display size or when gui_start fails; otherwise the display fills
  // its GUI picture through gui_fill_surface.
  if (!display_gui_size(w, h) || !gui_start(w, h)) return;
  display_set_gui_fill(gui_fill_surface, nullptr);
}

// Once per frame, after the mix: the GUI's input and picture, under the message lock.
void gui_engine_frame(long frame) {
  // Nothing happens at all when the GUI is not running.
  if (!gui_running()) return;
  {
    std::lock_guard<std::mutex> lock(message_lock);
    gui_frame(engine_clock.time);
  }
  // The max(1, ...) keeps a zero or negative dump_every from dividing by zero; with 5, frames 0, 5
  // and 10 are dumped.
  if (!launch.gui_dump_dir.empty() && frame % std::max(1, launch.dump_every) == 0)
    gui_dump(launch.gui_dump_dir.c_str(), frame);
}

// False when the frames cannot be had: the loop would run over missing frames, so the start
// stops there (and the caller ends the program with the allocator's message).
bool engine_startup() {
  auto& clock = *plat::platform().clock;
  // The splash stays up through the loading and is taken down at the end of start-up or on
  // failure.
  start_splash();
  log_banner();
  install_input_script();
  video_out_configure(launch.record_mp4, launch.stream_url);
  // When an allocation has already failed, this whole block, frame allocation included, is skipped
  // and start-up carries on from the render window.
  if (!alloc_failed) {
    // Reset before read_frame_settings fills it in.
    frame_control = FrameControl();
    // A given --seed makes the run repeatable; otherwise the current milliseconds are used.
    engine_rng.seed(launch.has_seed ? launch.seed : clock.now_ms());
    const bool frames = alloc_engine_frames();
    // If either allocation fails, the engine frames are freed even when only the row frames were
    // missing.
    if (!frames || !alloc_row_frames()) {
      stop_splash();
      free_engine_frames();
      return false;
    }
    timeline_load_replay();
    record_read_settings();
    log_message("> engine < init %dx%d", render_width, render_height);
    display_read_settings();
    read_frame_settings(frame_control);
    gfx_init();
    // The event queue is drained between long start-up steps.
    pump_messages();
    text_engine_init();
    faders_init();
    mixer_init();
    midi_init();
    osc_start();
    timeline_editor_init();
    pump_messages();
    display_load_overlay();
    // The centre of the render frame; for 640x480 that is 320, 240.
    control_reset(render_width / 2, render_height / 2, launch.trace_file.c_str());
    engine_flags.interactive = config_has("interactive");
    engine_flags.norecord = config_has("norecord");
    engine_flags.app_switch_on = config_has("app_switch_on");
    engine_flags.mac_keyb = config_has("mac_keyb");
    engine_flags.master_with_fx = config_has("master_with_fx");
    engine_flags.master_last = config_has("master_last");
    unsigned hc = std::thread::hardware_concurrency();
    // Resolves "auto" (255); 8 reported cores give 4, and 0 reported gives no workers.
    frame_control.render_threads = resolve_render_threads(frame_control.render_threads, static_cast<int>(hc));
    if (frame_control.render_threads != 0) log_message("> core < using %d render threats", frame_control.render_threads);
    // alloc_failed is checked again because the steps above may have set it.
    if (!alloc_failed && !config_has("nosound")) {
      log_message("> sound < init");
      sound_startup();
    }
  }
  render_window_create();
  pump_messages();
  load_sources();
  pfx_init();
  combos_load();
  gfx3d_init();
  // The argument is true only for full-screen output, that is, with neither gui_windowed nor
  // --window.
  mouse_init(!gui_windowed && !launch.window);
  if (!gui_windowed) {
    splash_clear_background();
    plat::platform().input->set_cursor_visible(false);
  }
  pump_messages();
  stop_splash();
  // The displays come up before the GUI, because gui_engine_start asks for the GUI display's size.
  displays_init();
  gui_engine_start();
  log_message(". memory usage: %d MB", static_cast<int>(memory_total.load() / 1048576));
  log_message("> VEXMIRA < inner loop start");
  // From here on, Escape in keyboard_hook ends the loop instead of calling abort_startup.
  engine_loop_running = true;
  plat::platform().display->set_title("MOLQA - ORVANE");
  // The pool starts with the resolved count, and the slice runner is installed only once the pool
  // is running.
  g_workers.start(frame_control.render_threads);
  set_slice_runner(slices_on_workers);
  // The event list takes room now; inside the loop its helper thread adds more in time.
  events_reserve(131072, 8u << 20);
  // The helper starts only after the room above is reserved, and it is stopped in engine_shutdown.
  events_start_helper();
  timeline_start();
  video_out_open();
  render_all_rows = true;
  g_alive = 1;
  sound_play_music();
  // The total is the time of the "end" event, so the progress line can show a percentage.
  progress_start(plat::platform().headless, config_has("progress"), find_event_time("end"));
  return true;
}

void render_rows_with_threads() {
  // needed[r] is the sum of row r's four request slots; requests 1, 0, 1, 0 give 2.
  for (int r = 0; r < 4; ++r) {
    int s = 0;
    for (int q = 0; q < 4; ++q) s += row_render_state.request[q][r];
    row_render_state.needed[r] = static_cast<uint8_t>(s);
  }
  // Last frame's pictures move to row_previous before row_current is drawn over.
  for (int r = 0; r < 4; ++r) std::swap(row_current[r], row_previous[r]);
  g_workers.run_frame([] {
    render_row(0, work_frame);
    // Row 0 is drawn into work_frame and then copied whole, width x height x 4 bytes, into the
    // current buffer.
    std::memcpy(row_current[0], work_frame, static_cast<size_t>(render_width) * render_height * 4);
    row_render_state.rendered[0] = 1;
    if (g_workers.mode() == 2) {
      int f2 = row_render_state.fade_set[1];
      // In mode 2, row 2 is drawn as well when it is requested or when fade_set[1] is neither 0
      // nor 255.
      if (row_render_state.needed[2] || (f2 != 0 && f2 != 255)) {
        render_row(2, row_current[2]);
        row_render_state.rendered[2] = 1;
      }
    }
  });
}

void per_frame_update() {
  // The frame's duration comes first, before any step below uses the clock.
  clock_frame_duration(engine_clock, frame_control);
  {
    // The keys the hook queued this frame, before the control input step.
    std::lock_guard<std::mutex> lock(message_lock);
    handle_keys();
  }
  midi_step();
  osc_step();
  joystick_poll();
  recorder_step();
  triggers_step();
  replay_step(engine_clock.time);
  // The sources advance at the start of the mix, before any row getter renders on demand.
  tick_sources(row_render_state.frame_delta);
  mixer_step(row_render_state.frame_delta);
  rows_do_pending();
  mouse_carry();
  snapshot_key_step();
  // The frame's control input is cleared only after every step above has seen it.
  control_frame_clear();
  timeline_loop_step();
  timeline_editor_step(engine_clock.time);
}

void frame_loop() {
  auto& clock = *plat::platform().clock;
  g_pace_last = 0;
  long frame = 0;
  // The loop ends on Escape, a quit signal, --frames, or anything else that sets engine_state to
  // quit.
  while (engine_state != kEngineQuit) {
    // The input is given the frame number and the engine time before events are polled.
    plat::platform().input->frame_tick(static_cast<uint32_t>(frame));
    plat::platform().input->time_tick(engine_clock.time);
    pump_messages();
    // The rendered flags are cleared every frame; render_rows_with_threads sets those of the rows
    // it drew.
    for (auto& f : row_render_state.rendered) f = 0;
    clock_advance(engine_clock, frame_control, clock.now_ms(), video_recording_active(), row_render_state.frame_delta);
    reseed_rows_for_frame();
    sound_frame(engine_clock.time);
    faders_frame_start();
    // With no render threads this step is skipped and no rows are drawn here.
    if (frame_control.render_threads != 0) render_rows_with_threads();
    faders_after_render();
    per_frame_update();
    // These two feed the average fps that engine_shutdown logs.
    frame_control.fps_sum += frame_control.current_fps;
    frame_control.frame_count++;
    gui_engine_frame(frame);
    display_present();
    record_frame();
    ++frame;
    frames_done = frame;
    progress_frame(engine_clock.time, frame);
    if (engine_frame_probe) engine_frame_probe(frame);
    // A negative launch.frames means no limit; with 100 the loop ends once 100 frames are done.
    if (launch.frames >= 0 && frame >= launch.frames) engine_state = kEngineQuit;
    // Pacing applies only without a fixed step, without no_limit and while no video is recording.
    if (!frame_control.fixed_step && !frame_control.no_limit && !video_recording_active()) {
      uint32_t slot = static_cast<uint32_t>(pacing_slot(frame_control.max_fps));
      uint32_t t = clock.now_ms();
      // The unsigned difference stays right across a wrap of the ms clock. With a slot of 20, a
      // last time of 1000 and now 1012, the loop spins to 1020; at 1025 it just restarts the
      // count.
      if (t - g_pace_last >= slot) {
        g_pace_last = t;
      } else {
        clock.spin_until(g_pace_last + slot);
        g_pace_last = clock.now_ms();
      }
    }
  }
}

void engine_shutdown() {
  progress_finish();
  mouse_release();
  control_shutdown();
  // Sound is shut down under the same "nosound" test that start-up used.
  if (!config_has("nosound")) sound_shutdown();
  // The helper stops before the record is saved.
  events_stop_helper();
  timeline_save_record();
  record_shutdown();
  shutdown_sources();
  // The modules have freed their pictures: the registry must not keep pointing at them.
  registry_reset();
  pfx_shutdown();
  text_engine_shutdown();
  midi_close();
  osc_stop();
  // With no frames the average is 0 instead of a division by zero.
  float avg = frame_control.frame_count ? frame_control.fps_sum / static_cast<float>(frame_control.frame_count) : 0.f;
  log_message("> core < average fps: %f", static_cast<double>(avg));
  engine_loop_running = false;
  g_alive = 0;
  gui_stop();
  display_set_gui_fill(nullptr, nullptr);
  displays_release();
  // The slice runner is cleared before the pool stops, so no slices are handed to a stopped pool.
  set_slice_runner(nullptr);
  g_workers.stop();
  // The frames are freed only after the workers that draw into them have stopped.
  free_engine_frames();
  // Any script input is unwrapped last, after everything that reads the platform input has
  // stopped.
  remove_input_script();
}

void engine_thread() {
  auto& clock = *plat::platform().clock;
  while (!g_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)clock;
  // On failure the loop and shutdown are skipped, and run_engine learns of it through
  // g_startup_failed.
  if (!engine_startup()) {
    g_startup_failed = true;
    return;
  }
  frame_loop();
  engine_shutdown();
}

}  // namespace

// --input: the script's events come through the platform's input like the window system's.
void install_input_script() {
  // No --input: the platform input stays as it is.
  if (launch.input_file.empty()) return;
  std::string text;
  // An unreadable file is reported in the log and on stderr, and the input is left unwrapped.
  if (!plat::read_file_whole(launch.input_file, text)) {
    log_message("!! input: can't read %s", launch.input_file.c_str());
    std::fprintf(stderr, "vexmira: can't read input script %s\n", launch.input_file.c_str());
    return;
  }
  std::vector<plat::ScriptError> errors;
  std::vector<plat::ScriptItem> items = plat::parse_input_script(text, errors);
  // Each bad line is reported and skipped; the remaining items are still installed.
  for (const auto& e : errors) {
    log_message("!! input: %s line %d: %s", launch.input_file.c_str(), e.line, e.message.c_str());
    std::fprintf(stderr, "vexmira: %s line %d: %s (skipped)\n", launch.input_file.c_str(), e.line, e.message.c_str());
  }
  log_message("> input < %s: %d events", launch.input_file.c_str(), static_cast<int>(items.size()));
  auto& p = plat::platform();
  // The current input is wrapped, not replaced, so remove_input_script can hand it back through
  // release_inner.
  p.input = std::make_unique<plat::ScriptedInput>(std::move(p.input), std::move(items));
}

void remove_input_script() {
  auto& p = plat::platform();
  // This only acts when the current input is a ScriptedInput; otherwise it does nothing.
  if (auto* s = dynamic_cast<plat::ScriptedInput*>(p.input.get())) p.input = s->release_inner();
}

bool run_engine() {
  g_startup_failed = false;
  g_go = false;
  // Every run starts from zero frames, a fresh clock and a zero frame delta.
  g_alive = 0;
  frames_done = 0;
  engine_clock = EngineClock();
  row_render_state.frame_delta = 0;
  std::thread t(engine_thread);
  // Set only after the thread exists; the thread waits for it.
  g_go = true;
  // The engine thread pumps its own window's events; this thread only waits.
  t.join();
  // Set after the join whatever ended the thread, failed start-up included.
  engine_state = kEngineQuit;
  return !g_startup_failed;
}

}  // namespace vx
