/*
 * Turns MIDI input into engine actions. Device input threads feed a single-producer controller
 * queue, a launch-pad ring and a clock counter, and midi_poll drains them once a frame. Each
 * controller message is recorded as a live "midi" action and then applied through midi_apply.
 * midi_apply stores the value in midi_ctl and flags it changed for the length of that one call. It
 * then works out relative-encoder steps, runs the touch pad and the bound mixer controls, and
 * delivers the input to four rows. The name table links configured names to controller numbers
 * (128 + note for notes). Names are bound by midi_mapper_init from the config, or by learning from
 * a knob being turned. midi_init closes the devices before it resets the queues, so no device
 * thread writes into them while they start again.
 */
#include "control/midi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "control/actions.h"
#include "control/key_state.h"
#include "control/live.h"
#include "control/macros.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "engine/input.h"
#include "mixer/faders.h"
#include "mixer/mixer.h"
#include "posteffects/combos.h"
#include "record/record.h"
#include "sound/tempo.h"
#include "sources/launchpad.h"

namespace vx {

// Names are fixed by NameTableInit at static initialisation; controller and enabled come from
// midi_mapper_init or from learning.
midi_name midi_names[kMidiNames];
// Value and changed flag are indexed by controller & 0xFF; a changed flag is set only while
// midi_apply handles that controller.
MidiControllers midi_ctl;
// Group g takes its base controller from the name at kMidiNames - kRelativeGroups + g, that is one
// of the last four names of the table.
MidiRelative midi_relative[kRelativeGroups];
MidiTouchPad midi_touch;
// Filled by control_sink on the device thread and emptied by midi_poll or midi_monitor_step on the
// frame thread.
MidiQueue midi_queue;

namespace {

// ------------------------------------------------------------------ the name table

// Filled once, in table order: the order decides which name a controller is recorded under.
struct NameTableInit {
  // Next free slot of midi_names; after the constructor it equals the number of names added.
  int n = 0;
  void add(const char* s) {
    // Every stored name carries the "midi_" prefix, cut to kMidiNameMax by snprintf.
    const std::string full = std::string("midi_") + s;
    std::snprintf(midi_names[n++].name, kMidiNameMax, "%s", full.c_str());
  }
  NameTableInit() {
    for (const char* s : {"mixer_xfade", "mixer_xfade2", "mixer_xfade3", "mixer_contrast", "mixer_brightness",
                          "mixer_colorize", "mixer_colorize_color", "mixer_blur", "mixer_tdistort", "snap_screen",
                          "snap_state", "save_avi", "mixer_tdistort_map", "monoscope", "mixer_fader_fmap_3rd",
                          "mixer_key_down", "mixer_key_up", "mixer_key_color", "mixer_row_size", "mixer_row_pos",
                          "mixer_row_start"})
      add(s);
    // Gives names such as "midi_mixer_fader2_rotate_add": 3 faders times 11 suffixes.
    for (const char* f : {"fader", "fader2", "fader3"})
      for (const char* s : {"fmap", "key_level", "outline", "outline_r", "outline_g", "outline_b", "rotate",
                            "rotate_add", "rotate_dir", "seq", "seq_delay"}) {
        char b[kMidiNameMax];
        std::snprintf(b, sizeof b, "mixer_%s_%s", f, s);
        add(b);
      }
    for (const char* f : {"fader", "fader2", "fader3", "mouse"})
      for (const char* s : {"rnd", "sin", "frq", "dly"}) {
        char b[kMidiNameMax];
        std::snprintf(b, sizeof b, "mixer_%s_gen_%s", f, s);
        add(b);
      }
    for (const char* s : {"posteffects_vid3d", "posteffects_vid3dsphere", "posteffects_luma_pixel",
                          "posteffects_luma_blur", "posteffects_emboss_blur", "posteffects_pixelate_int",
                          "posteffects_logz_sigma", "posteffects_outline", "mixer_master_volume", "touchpad_x",
                          "touchpad_y", "touchpad_onoff"})
      add(s);
    // Buttons are numbered from 1, so touch_step's button b is found at index b - 1 of
    // g_touch_but.
    for (int b = 1; b <= 12; ++b) {
      char s[24];
      std::snprintf(s, sizeof s, "touchpad_but%d", b);
      add(s);
    }
    // These four must stay last: learn_step and the relative groups find them by their distance
    // from the end of the table.
    for (const char* s : {"relative_source1", "relative_source2", "relative_source3", "relative_master"}) add(s);
  }
} g_names_init;
// 21 fixed names + 33 per-fader + 16 generator + 12 effect and touch-pad names + 12 buttons + 4
// relative = 98.
static_assert(kMidiNames == 98);

// Null for an unknown name and for a known one with no controller configured or learnt.
const midi_name* enabled_name(const char* name) {
  const midi_name* e = midi_find(name);
  return e && e->enabled ? e : nullptr;
}

// ------------------------------------------------------------------ mixer controls

enum class Rd : uint8_t { Scale255, Raw, Maps, Toggle, Negate };
// One mixer control: a table name without its prefix, the mixer parameter it writes and how the
// 0..127 value becomes that parameter's value.
struct MixerControl {
  const char* midi;   // without "midi_"
  const char* param;  // mixer parameter
  Rd reader;
};
const MixerControl kMixerControls[] = {
    {"mixer_xfade", "cross_fade", Rd::Scale255},
    {"mixer_xfade2", "cross_fade2", Rd::Scale255},
    {"mixer_xfade3", "cross_fade3", Rd::Scale255},
    {"mixer_blur", "blur", Rd::Raw},
    {"mixer_tdistort", "time_distort", Rd::Raw},
    {"mixer_contrast", "contrast", Rd::Raw},
    {"mixer_brightness", "brightness", Rd::Raw},
    {"mixer_colorize", "colorize", Rd::Raw},
    {"mixer_colorize_color", "colorize_color", Rd::Scale255},
    {"mixer_tdistort_map", "time_distort_map", Rd::Maps},
    {"mixer_fader_fmap_3rd", "fader_map_3rd", Rd::Toggle},
    {"mixer_fader_fmap", "fader_map", Rd::Maps},
    {"mixer_fader2_fmap", "fader2_map", Rd::Maps},
    {"mixer_fader3_fmap", "fader3_map", Rd::Maps},
    {"mixer_fader_gen_rnd", "cross_fade_gen_rand", Rd::Raw},
    {"mixer_fader_gen_sin", "cross_fade_gen_sin", Rd::Raw},
    {"mixer_fader_gen_frq", "cross_fade_gen_freq", Rd::Raw},
    {"mixer_fader_gen_dly", "cross_fade_gen_hold", Rd::Raw},
    {"mixer_fader2_gen_rnd", "cross_fade2_gen_rand", Rd::Raw},
    {"mixer_fader2_gen_sin", "cross_fade2_gen_sin", Rd::Raw},
    {"mixer_fader2_gen_frq", "cross_fade2_gen_freq", Rd::Raw},
    {"mixer_fader2_gen_dly", "cross_fade2_gen_hold", Rd::Raw},
    {"mixer_fader3_gen_rnd", "cross_fade3_gen_rand", Rd::Raw},
    {"mixer_fader3_gen_sin", "cross_fade3_gen_sin", Rd::Raw},
    {"mixer_fader3_gen_frq", "cross_fade3_gen_freq", Rd::Raw},
    {"mixer_fader3_gen_dly", "cross_fade3_gen_hold", Rd::Raw},
    {"mixer_mouse_gen_rnd", "mouse_gen_rand", Rd::Raw},
    {"mixer_mouse_gen_sin", "mouse_gen_sin", Rd::Raw},
    {"mixer_mouse_gen_frq", "mouse_gen_freq", Rd::Raw},
    {"mixer_mouse_gen_dly", "mouse_gen_hold", Rd::Raw},
    {"mixer_key_down", "key_down", Rd::Scale255},
    {"mixer_key_up", "key_up", Rd::Scale255},
    {"mixer_key_color", "key_color", Rd::Scale255},
};

// The per-fader controls, "mixer_<faderN>_<suffix>" -> "<faderN>_<param>".
struct FaderControl {
  const char* suffix;
  const char* param;
  Rd reader;
};
// Expanded for fader, fader2 and fader3 by bind_controls; {"seq", "seq_play"} binds
// "midi_mixer_fader2_seq" to "fader2_seq_play".
const FaderControl kFaderControls[] = {
    {"key_level", "key_level", Rd::Raw},     {"outline", "outline", Rd::Toggle},
    {"outline_r", "outline_r", Rd::Scale255}, {"outline_g", "outline_g", Rd::Scale255},
    {"outline_b", "outline_b", Rd::Scale255}, {"rotate", "rotate", Rd::Toggle},
    {"rotate_add", "rotate_add", Rd::Raw},   {"rotate_dir", "rotate_dir", Rd::Negate},
    {"seq", "seq_play", Rd::Toggle},         {"seq_delay", "seq_delay", Rd::Raw},
};

// Resolved once: the mixer control's table entry and the parameter it writes.
struct BoundControl {
  // Index into midi_names.
  int name = -1;
  // The parameter's live value, written in place by mixer_controls.
  int32_t* target = nullptr;
  Rd reader = Rd::Raw;
};
// Rebuilt by bind_controls on each midi_mapper_init; it holds only pairs whose name and parameter
// were both found.
std::vector<BoundControl> g_bound;
int32_t g_master_volume = 100;  // percent; stored, read by nothing else

// Linear search on the full prefixed name; -1 when absent, whether enabled or not.
int name_index(const char* full) {
  for (int i = 0; i < kMidiNames; ++i)
    if (std::strcmp(midi_names[i].name, full) == 0) return i;
  return -1;
}

// Nothing is bound, and nothing logged, when either the name or the parameter is not found.
void bind(const char* midi, const char* param, Rd reader) {
  char full[kMidiNameMax];
  std::snprintf(full, sizeof full, "midi_%s", midi);
  mixer_param* p = find_mixer_param(param);
  const int i = name_index(full);
  if (p && i >= 0) g_bound.push_back(BoundControl{i, p->live, reader});
}

// 33 mixer controls plus 3 times 10 fader controls make 63 possible bindings, within the 64
// reserved.
void bind_controls() {
  g_bound.clear();
  g_bound.reserve(64);
  for (const auto& c : kMixerControls) bind(c.midi, c.param, c.reader);
  for (const char* f : {"fader", "fader2", "fader3"})
    for (const auto& c : kFaderControls) {
      char midi[kMidiNameMax], param[48];
      std::snprintf(midi, sizeof midi, "mixer_%s_%s", f, c.suffix);
      std::snprintf(param, sizeof param, "%s_%s", f, c.param);
      bind(midi, param, c.reader);
    }
}

// True only for an enabled name whose controller is the one midi_apply is handling now.
bool changed_at(int i) {
  const midi_name& e = midi_names[i];
  return e.enabled && midi_ctl.changed[e.controller & 0xFF];
}

// Reads the stored value without checking enabled; callers check changed_at first.
int value_at(int i) { return midi_ctl.value[midi_names[i].controller & 0xFF]; }

// Doubles 0..126 to 0..252 and lifts 127 to 255, so the knob's top reaches the full byte; 64 gives
// 128.
int scale255(int v) { return v == 127 ? 255 : v * 2; }

// Looked up by name on every call; null when the mixer has no such parameter.
int32_t* param(const char* name) {
  mixer_param* p = find_mixer_param(name);
  return p ? p->live : nullptr;
}

void set_param(const char* name, int v) {
  if (int32_t* t = param(name)) *t = v;
}

// Runs once per midi_apply; only controls on the controller just changed act, because no other
// changed flag is set at that time.
void mixer_controls() {
  for (const auto& b : g_bound) {
    if (!changed_at(b.name)) continue;
    const int v = value_at(b.name);
    switch (b.reader) {
      case Rd::Scale255: *b.target = scale255(v); break;
      case Rd::Raw: *b.target = v; break;
      // Spreads 0..127 over the map indices; with 5 maps, 64 gives 4 * 64 / 127 = 2 and 127 gives
      // 4; with no maps it gives 0.
      case Rd::Maps: *b.target = std::max(0, fader_map_count - 1) * v / 127; break;
      // Flips between 0 and 1 on every message on that controller, whatever its value.
      case Rd::Toggle: *b.target = 1 - *b.target; break;
      // Each message reverses the sign, so the value's size is kept.
      case Rd::Negate: *b.target = -*b.target; break;
    }
  }
  // Only request flags are set here; the snapshots are taken where those flags are read.
  if (midi_changed("midi_snap_screen")) screen_snap_requested = true;
  if (midi_changed("midi_snap_state")) state_snap_requested = true;
  // Each message flips video recording between started and stopped.
  if (midi_changed("midi_save_avi")) {
    if (video_recording_active())
      record_stop_video();
    else
      record_start_video();
  }
  // Flips on every message, as Rd::Toggle does.
  midi_toggle_byte("midi_monoscope", mixer_state.monoscope);
  // The effect row's three controls move the random range instead while control is held.
  const bool ctrl = key_state.ctrl;
  int v;
  // midi_raw gives -1 unless this message's controller is the named one, so at most one of these
  // branches runs per call.
  if ((v = midi_raw("midi_mixer_row_start")) >= 0)
    set_param(ctrl ? "effect_row_start_add_rand" : "effect_row_start_add", v);
  if ((v = midi_raw("midi_mixer_row_pos")) >= 0) set_param(ctrl ? "effect_row_pos_add_rand" : "effect_row_pos_add", v);
  if ((v = midi_raw("midi_mixer_row_size")) >= 0) set_param(ctrl ? "effect_row_size_rand" : "effect_row_size", v);
  // 0..127 becomes 0..100 percent: 127 gives 100 and 64 gives 50.
  if ((v = midi_raw("midi_mixer_master_volume")) >= 0) g_master_volume = v * 100 / 127;
  if ((v = midi_raw("midi_posteffects_outline")) >= 0) key_state.outline = v;
}

// ------------------------------------------------------------------ touch pad

int g_touch_x = -1, g_touch_y = -1, g_touch_onoff = -1, g_touch_but[12];

// Like name_index, but -1 also for a known name that is not enabled.
int enabled_index(const char* n) {
  const int i = name_index(n);
  return i >= 0 && midi_names[i].enabled ? i : -1;
}

// Cached indices used by touch_step; run again after learning, since a touch-pad name may only
// just have gained its controller.
void bind_touch() {
  g_touch_x = enabled_index("midi_touchpad_x");
  g_touch_y = enabled_index("midi_touchpad_y");
  g_touch_onoff = enabled_index("midi_touchpad_onoff");
  for (int b = 0; b < 12; ++b) {
    char n[32];
    std::snprintf(n, sizeof n, "midi_touchpad_but%d", b + 1);
    g_touch_but[b] = enabled_index(n);
  }
}

// A negative x or y keeps that mouse coordinate; y is inverted so the pad's top is row 0: at
// height 480, y 127 gives 0 and y 0 gives 479.
void touch_mouse(int x, int y) {
  // The pad spans the whole output, whatever its size.
  KeyState& k = key_state;
  const int mx = x >= 0 ? x * std::max(0, render_width - 1) / 127 : k.mouse_x;
  const int my = y >= 0 ? std::max(0, render_height - 1) - y * std::max(0, render_height - 1) / 127 : k.mouse_y;
  k.mouse_x = mx;
  k.mouse_y = my;
  mixer_state.mouse_x = mx;
  mixer_state.mouse_y = my;
  // The input kind is mouse only for this delivery, then goes back to what midi_apply set.
  const int saved = k.kind;
  k.kind = kInputMouse;
  char value[32];
  std::snprintf(value, sizeof value, "%d,%d", mx, my);
  // Recorded without carry_out: the position was already set above.
  live_action("mouse_position", value);
  // Only the focused row gets the mouse input; midi_apply later delivers the knob input to all
  // four rows.
  deliver_input(focused_row);
  k.kind = saved;
}

// The touch-pad mode picks what each axis drives; mode 0 and unknown modes do nothing.
void touch_axis(bool is_x, int v) {
  const int m = midi_touch.mode;
  switch (m) {
    case 1: set_param(is_x ? "cross_fade2" : "cross_fade", scale255(v)); break;
    case 2: set_param(is_x ? "brightness" : "contrast", v); break;
    case 3:
      if (is_x)
        set_param("colorize_color", scale255(v));
      else
        set_param("colorize", v);
      break;
    case 4: set_param(is_x ? "blur" : "time_distort", v); break;
    case 5: touch_mouse(is_x ? v : -1, is_x ? -1 : v); break;
    case 6: set_param(is_x ? "key_down" : "key_up", scale255(v)); break;
    case 7: set_param(is_x ? "effect_row_pos_add" : "effect_row_start_add", v); break;
    case 8:
      if (!is_x) set_param("effect_row_size", v);
      break;
    case 9:
      if (is_x) set_param("cross_fade3", scale255(v));
      break;
    case 10:
    case 11:
    case 12:
    // Modes 10..13 come from buttons 9..12 and store the raw axis in touch_pad.
    case 13: (is_x ? touch_pad.x : touch_pad.y) = static_cast<uint8_t>(v); break;
    default: break;
  }
}

// A pressed button is only stored as pending here; it takes effect at the start of the next
// touch_step, that is on the next controller message.
void touch_step() {
  MidiTouchPad& t = midi_touch;
  if (t.pending >= 1 && t.pending <= 12) {
    const int b = t.pending;
    if (b <= 8) {
      // Buttons 1..8 map to modes; pressing 5 again in mode 5 gives 6, and 6 again in mode 7 gives
      // 8, so those buttons alternate between two modes; button 8 turns the pad off (mode 0).
      static const int kModes[9] = {0, 1, 2, 3, 4, 5, 7, 9, 0};
      int mode = kModes[b];
      if ((b == 5 && t.mode == 5) || (b == 6 && t.mode == 7)) ++mode;
      t.mode = mode;
      // Any mode button drops both row selections.
      touch_pad.row = touch_pad.source_row = -1;
    } else {
      // Buttons 9..12 stand for rows 0..3: the first press picks the row as source, a second press
      // on the same row makes it the target row instead.
      const int r = b - 9;
      if (touch_pad.source_row != r) {
        touch_pad.source_row = r;
        touch_pad.row = -1;
      } else {
        touch_pad.row = r;
        touch_pad.source_row = -1;
      }
      t.mode = b + 1;
    }
    t.pending = 0;
  }
  // An on/off message only switches the pad; it is not also read as an axis or a button.
  if (g_touch_onoff >= 0 && changed_at(g_touch_onoff)) {
    t.active = value_at(g_touch_onoff) != 0;
    return;
  }
  // X wins over y; buttons are checked only when neither axis moved, and a value of 0 (release)
  // selects nothing.
  if (t.active && g_touch_x >= 0 && changed_at(g_touch_x)) {
    touch_axis(true, value_at(g_touch_x));
  } else if (t.active && g_touch_y >= 0 && changed_at(g_touch_y)) {
    touch_axis(false, value_at(g_touch_y));
  } else {
    for (int b = 0; b < 12; ++b)
      if (g_touch_but[b] >= 0 && changed_at(g_touch_but[b]) && value_at(g_touch_but[b]) >= 1) {
        t.pending = b + 1;
        break;
      }
  }
}

// ------------------------------------------------------------------ devices

std::unique_ptr<plat::MidiBackend> g_backend;
// Taken by open_devices in place of the sequencer backend when it next opens the devices.
std::unique_ptr<plat::MidiBackend> g_next_backend;  // tests
// Port handles from the backend; -1 while a port is not open.
int g_control = -1, g_launch_in = -1, g_launch_out = -1, g_clock = -1;
bool g_told_no_sequencer = false;
// Counted down once per poll after midi_reconnect.
int g_reconnect_frames = 0;
std::vector<plat::MidiDeviceInfo> g_devices;

// Launch-pad messages from its input thread.
struct LaunchRing {
  // Free-running 32-bit indices: write - read is the fill level even across wraparound, since 64
  // divides 2^32.
  static constexpr uint32_t kSlots = 64;
  plat::MidiMessage slots[kSlots];
  std::atomic<uint32_t> read{0}, write{0};
  void push(const plat::MidiMessage& m) {
    const uint32_t w = write.load(std::memory_order_relaxed);
    // When full the message is dropped, with no count.
    if (w - read.load(std::memory_order_acquire) >= kSlots) return;
    slots[w % kSlots] = m;
    write.store(w + 1, std::memory_order_release);
  }
  bool pop(plat::MidiMessage& m) {
    const uint32_t r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_acquire)) return false;
    m = slots[r % kSlots];
    read.store(r + 1, std::memory_order_release);
    return true;
  }
  // Plain stores: only called from midi_init, after midi_close has stopped the device threads.
  void reset() { read = 0, write = 0; }
};
LaunchRing g_launch_ring;
MidiClockCounter g_clock_counter;
// The control port's real-time messages drive the clock only when no separate clock device is
// configured.
bool g_clock_from_control = true;
// "midi sync" off: the clock still counts, the show's tempo stays where the performer set it.
bool g_clock_follow = true;
// The last quarters() count clock_step has handled.
uint32_t g_quarters_seen = 0;
// The last tempo recorded; 0 makes the next quarter record a tempo again.
float g_recorded_bpm = 0.f;

// Steady-clock milliseconds cut to 32 bits; tick only takes differences, which stay right across
// the wrap in unsigned arithmetic.
uint32_t wall_ms() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// MIDI timing clock (0xF8) counts a tick and start (0xFA) restarts the count; other real-time
// messages are ignored.
void clock_message(const plat::MidiMessage& m) {
  if (m.status == 0xF8) g_clock_counter.tick(wall_ms());
  else if (m.status == 0xFA) g_clock_counter.start();
}

// A controller message or a note from the control device: controller c, or 128 + note.
void control_sink(const plat::MidiMessage& m, void* ctx) {
  // The context is a number, not a pointer: the control port opens with 0, while messages injected
  // through midi_take and midi_action use 255.
  const uint8_t device = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(ctx));
  if (m.status >= 0xF8) {
    if (g_clock_from_control) clock_message(m);
    return;
  }
  // The channel is ignored; a note-off becomes value 0 on 128 + note, and a note-on's velocity
  // becomes the value.
  switch (m.status & 0xF0) {
    case 0xB0: midi_queue.push(m.data1, m.data2, device); break;
    case 0x90: midi_queue.push(static_cast<uint16_t>(128 + m.data1), m.data2, device); break;
    case 0x80: midi_queue.push(static_cast<uint16_t>(128 + m.data1), 0, device); break;
    default: break;
  }
}

// Only channel messages go to the launch pad; system messages are dropped.
void launch_sink(const plat::MidiMessage& m, void*) {
  if (m.status < 0xF0) g_launch_ring.push(m);
}

void clock_sink(const plat::MidiMessage& m, void*) { clock_message(m); }

// Does nothing while no launch-pad output port is open.
void launch_send(uint8_t status, uint8_t d1, uint8_t d2) {
  if (!g_backend || g_launch_out < 0) return;
  const uint8_t b[3] = {status, d1, d2};
  g_backend->send(g_launch_out, b, 3);
}

// A port whose config key is unset is opened only when always is set, with an empty connect name;
// returns the handle or -1.
int open_port(const char* label, const char* key, bool output, plat::MidiSink sink, void* ctx, bool always) {
  const bool named = config_has_value(key);
  if (!named && !always) return -1;
  plat::MidiPortRequest want;
  want.label = label;
  want.connect = named ? config_text(key) : "";
  want.output = output;
  std::string error;
  const int h = g_backend->open(want, sink, ctx, &error);
  if (h < 0)
    log_message("!! midi: can't open the %s port: %s", label, error.c_str());
  else if (!error.empty())
    log_message("!! midi: %s (\"%s\"): %s", label, want.connect.c_str(), error.c_str());
  else if (named)
    log_message("> midi < %s: %s", label, want.connect.c_str());
  return h;
}

// The backend is chosen once and kept across reconnects; with no sequencer an InjectMidi backend
// stands in, so midi_injector still has something to inject into.
void open_devices() {
  if (!g_backend) {
    if (g_next_backend) {
      g_backend = std::move(g_next_backend);
    } else {
      std::string why;
      g_backend = plat::make_alsa_midi(&why);
      if (!g_backend) {
        // Said once an engine start: reconnecting does not say it again.
        if (!g_told_no_sequencer) log_message("!! midi: no MIDI sequencer (%s), running without MIDI devices", why.c_str());
        g_told_no_sequencer = true;
        g_backend = std::make_unique<plat::InjectMidi>();
      }
    }
  }
  g_devices = g_backend->devices();
  // Read on each open, so a clock device added to the config takes effect on reconnect.
  g_clock_from_control = !config_has_value("midi_clock_device");
  g_control = open_port("control", "midi_control_device", false, control_sink, reinterpret_cast<void*>(uintptr_t{0}),
                        true);
  g_launch_in = open_port("launch pad", "midi_launch_device", false, launch_sink, nullptr, false);
  g_launch_out = open_port("launch pad out", "midi_launch_device_out", true, nullptr, nullptr, false);
  g_clock = open_port("clock", "midi_clock_device", false, clock_sink, nullptr, false);
  // launchpad_output is set only while an output port is open, so the launch-pad code sends
  // nothing otherwise.
  launchpad_output = g_launch_out >= 0 ? launch_send : nullptr;
  if (g_launch_in >= 0 || g_launch_out >= 0) launchpad_start();
}

// ------------------------------------------------------------------ recent messages, learn

constexpr int kRecent = 32;
// Ring of the 32 latest messages; g_recent_next is the next slot to write.
MidiRecent g_recent[kRecent];
int g_recent_count = 0, g_recent_next = 0;

// g_learn_state: 0 idle, 1 listening for a knob, 2 learnt (kept until the time limit so it can be
// shown).
int g_learn_name = -1;
int g_learn_state = 0;
int32_t g_learn_started = 0;
uint32_t g_learn_seen = 0;  // messages that arrived since learning started

// Every message is kept, bound or not, and counted toward learning while listening.
void remember(int c, int v, int device) {
  g_recent[g_recent_next] = MidiRecent{c, v, device, engine_time()};
  g_recent_next = (g_recent_next + 1) % kRecent;
  if (g_recent_count < kRecent) ++g_recent_count;
  if (g_learn_state == 1) ++g_learn_seen;
}

// Listening ends after 4000 of engine time and the learnt state after 7000; a negative age (engine
// time restarted) also ends it.
void learn_step() {
  if (g_learn_state == 0) return;
  const int32_t age = engine_time() - g_learn_started;
  if (age < 0 || age > (g_learn_state == 1 ? 4000 : 7000)) {
    g_learn_state = 0;
    g_learn_name = -1;
    return;
  }
  // Needs seven messages in the ring, six of them new since learning began.
  if (g_learn_state != 1 || g_recent_count < 7 || g_learn_seen < 6) return;
  // Seven newest on one controller, six of them since learning started: a knob being turned.
  MidiRecent r[7];
  // midi_recent fills r newest first, so r[0] is the latest message.
  midi_recent(r, 7);
  for (int i = 1; i < 7; ++i)
    if (r[i].controller != r[0].controller) return;
  midi_name& e = midi_names[g_learn_name];
  e.controller = r[0].controller;
  e.enabled = true;
  g_learn_state = 2;
  char value[16];
  std::snprintf(value, sizeof value, "%d", e.controller);
  log_message("> midi < learnt %s=%s", e.name, value);
  // A set hook takes over the saving; otherwise the pair is written to the config file, and a
  // failed write leaves the binding for this run only.
  if (midi_learnt_hook)
    midi_learnt_hook(e.name, e.controller);
  else if (!config_file_set(config_write_path, e.name, value))
    log_message("!! midi: %s=%s holds until the end of this run only", e.name, value);
  // A relative group or the touch pad may have gained its controller.
  bind_touch();
  // The entry's address tells whether the learnt name is one of the relative group names.
  for (int g = 0; g < kRelativeGroups; ++g) {
    const midi_name* rel = &midi_names[kMidiNames - kRelativeGroups + g];
    if (rel == &e) midi_relative[g] = MidiRelative{true, e.controller};
  }
}

// The recorded value is "name,mods-value": controller 7 bound to midi_mixer_xfade with left ctrl
// held at 100 gives "midi_mixer_xfade,lctrl-100", with no modifiers "midi_mixer_xfade,100",
// unbound "7,100"; midi_action reads this back.
void record_and_apply(int c, int v, int device) {
  remember(c, v, device);
  const midi_name* n = nullptr;
  for (const auto& e : midi_names)
    if (e.enabled && e.controller == c) {
      n = &e;
      break;
    }
  const KeyState& k = key_state;
  char value[96];
  const bool mods = k.ctrl || k.alt || k.shift;
  char num[8];
  std::snprintf(num, sizeof num, "%d", c);
  std::snprintf(value, sizeof value, "%s,%s%s%s%s%s%s%d", n ? n->name : num, k.lctrl ? "lctrl" : "",
                k.rctrl ? "rctrl" : "", k.lalt ? "lalt" : "", k.ralt ? "ralt" : "", k.shift ? "shift" : "",
                mods ? "-" : "", v);
  // Recorded without carry_out, because midi_apply carries it out on the next line.
  live_action("midi", value);
  midi_apply(c, v);
}

// Launch-pad presses leave requests pending; here they become live actions that are carried out,
// and all three flags are cleared even when a cell is missing.
void carry_out_launch_requests() {
  LaunchPad& lp = launchpad;
  char value[kTimelineLineMax];
  if (lp.source.pending && lp.source.cell) {
    // A source cell: the source's name on its first line, then parameter lines for it.
    const std::string& text = lp.source.cell->text;
    const char* row = row_name(lp.source.row);
    size_t pos = 0;
    char line[256];
    bool first = true;
    // The first line that is not blank or a comment loads the source, and every later one sets its
    // state.
    while (next_line(reinterpret_cast<const uint8_t*>(text.data()), text.size(), pos, line, sizeof line, true)) {
      trim_lower(line);
      if (!*line || *line == '#' || *line == ';') continue;
      std::snprintf(value, sizeof value, "%s,%s", row, line);
      live_action(first ? "source" : "state", value, true);
      first = false;
    }
  }
  if (lp.combo.pending) {
    // Slot 0 resets the row's post effect; slot n picks the n-th used combo: with slots 0 and 3
    // used, slot 2 applies combo 3.
    if (lp.combo.slot == 0) {
      std::snprintf(value, sizeof value, "%s,init", row_name(lp.combo.row));
      live_action("posteffect", value, true);
    } else {
      for (int s = 0, n = 0; s < kComboSlots; ++s) {
        const combo* c = combo_slot(s);
        if (c && c->used && ++n == lp.combo.slot) {
          std::snprintf(value, sizeof value, "%s,apply,%d", row_name(lp.combo.row), s);
          live_action("combo", value, true);
          break;
        }
      }
    }
  }
  if (lp.record.pending && lp.record.cell) {
    // A record script plays from now, as "insert" would play its file.
    const std::string& text = lp.record.cell->text;
    live_note("launch pad record %s", lp.record.cell->path.c_str());
    // The script's times count from the current engine time.
    schedule_script_text(text.data(), text.size(), engine_time());
  }
  lp.source.pending = lp.combo.pending = lp.record.pending = false;
}

// Runs once per new quarter, and records a tempo only when following and the tempo moved by at
// least 0.5 bpm.
void clock_step() {
  const MidiClockCounter& c = g_clock_counter;
  const uint32_t q = c.quarters();
  if (q == g_quarters_seen) return;
  g_quarters_seen = q;
  if (!g_clock_follow) return;
  const float bpm = c.bpm();
  // Recorded only when it moved, so a steady clock costs no events.
  if (bpm <= 0.f || std::fabs(bpm - g_recorded_bpm) < 0.5f) return;
  g_recorded_bpm = bpm;
  char value[32];
  // One decimal place, as live_action's value text.
  std::snprintf(value, sizeof value, "%.1f", static_cast<double>(bpm));
  live_action("tempo", value, true);
}

}  // namespace

// ------------------------------------------------------------------ public

midi_name* midi_find(const char* name) {
  // Finds enabled and disabled entries alike; null for a null or unknown name.
  if (!name) return nullptr;
  for (auto& e : midi_names)
    if (std::strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

bool midi_changed(const char* name) {
  const midi_name* e = enabled_name(name);
  return e && midi_ctl.changed[e->controller & 0xFF];
}

// -1 when the name is not enabled or its controller is not the one being handled now.
int midi_raw(const char* name) {
  const midi_name* e = enabled_name(name);
  return e && midi_ctl.changed[e->controller & 0xFF] ? midi_ctl.value[e->controller & 0xFF] : -1;
}

bool midi_scale255(const char* name, int32_t& target) {
  const int v = midi_raw(name);
  if (v < 0) return false;
  target = scale255(v);
  return true;
}

// Maps 0..127 linearly onto lo..hi in integers: lo 0, hi 10 and value 64 give 10 * 64 / 127 = 5.
bool midi_range(const char* name, int lo, int hi, int32_t& target) {
  const int v = midi_raw(name);
  if (v < 0) return false;
  target = lo + (hi - lo) * v / 127;
  return true;
}

bool midi_toggle(const char* name, int32_t& target) {
  if (!midi_changed(name)) return false;
  target = 1 - target;
  return true;
}

bool midi_toggle_byte(const char* name, bool& target) {
  if (!midi_changed(name)) return false;
  target = !target;
  return true;
}

bool midi_store_byte(const char* name, uint8_t& target) {
  const int v = midi_raw(name);
  if (v < 0) return false;
  target = static_cast<uint8_t>(v);
  return true;
}

// One slot always stays empty so that full and empty differ; the queue holds kSlots - 1 entries,
// and overflow is counted in dropped_.
bool MidiQueue::push(uint16_t controller, uint8_t value, uint8_t device) {
  const uint32_t w = write_.load(std::memory_order_relaxed);
  const uint32_t next = (w + 1) % kSlots;
  if (next == read_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  slots_[w] = Entry{controller, value, device};
  write_.store(next, std::memory_order_release);
  return true;
}

bool MidiQueue::pop(uint16_t& controller, uint8_t& value, uint8_t& device) {
  const uint32_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return false;
  const Entry e = slots_[r];
  controller = e.controller;
  value = e.value;
  device = e.device;
  read_.store((r + 1) % kSlots, std::memory_order_release);
  return true;
}

// Plain stores: only while no device thread pushes.
void MidiQueue::reset() {
  read_ = 0;
  write_ = 0;
  dropped_ = 0;
}

// MIDI clock sends 24 ticks per quarter; at four 500 ms quarters, five starts give n = 4 and a
// span of 2000, so 60000 * 4 / 2000 = 120 bpm.
void MidiClockCounter::tick(uint32_t ms) {
  if (ticks_ % 24 == 0) {
    // A quarter note starts: keep the starts of the last four quarters and this one.
    std::memmove(quarter_start_, quarter_start_ + 1, sizeof quarter_start_ - sizeof quarter_start_[0]);
    quarter_start_[4] = ms;
    if (quarters_seen_ < 5) ++quarters_seen_;
    if (quarters_seen_ >= 2) {
      const int n = quarters_seen_ - 1;
      const uint32_t span = ms - quarter_start_[4 - n];
      if (span > 0) bpm_.store(60000.f * static_cast<float>(n) / static_cast<float>(span), std::memory_order_relaxed);
      // Quarters are counted from the second start on, once a tempo can be known.
      quarters_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ticks_ = (ticks_ + 1) % 24;
}

void MidiClockCounter::reset() {
  ticks_ = 0;
  quarters_seen_ = 0;
  bpm_ = 0.f;
  quarters_ = 0;
}

// Resets every binding, then enables only the names the config gives a controller.
void midi_mapper_init() {
  log_message("> midi_mapper < init");
  midi_ctl = MidiControllers();
  midi_touch = MidiTouchPad();
  touch_pad = TouchPad();
  for (auto& g : midi_relative) g = MidiRelative();
  for (auto& e : midi_names) {
    e.controller = 0;
    e.enabled = false;
    if (!config_has(e.name)) continue;
    // The value may name another key that holds the number ("midi_mixer_xfade=knob1").
    const char* v = config_text(e.name);
    // When the value is itself a config key, that key's number is used.
    const int c = *v && config_has(v) ? config_number(v) : config_number(e.name);
    // Out-of-range numbers leave the name disabled, with a log line.
    if (c < 0 || c > 255) {
      log_message("!! midi: %s=%s is no controller 0..255 (128 + note for notes), ignored", e.name, v);
      continue;
    }
    e.controller = c;
    e.enabled = true;
  }
  bind_touch();
  // The touch pad starts in mode 1 (cross fades) when configured on.
  if (config_has("midi_touchpad_on")) {
    midi_touch.on = true;
    midi_touch.mode = 1;
    auto num = [](const char* n) {
      const midi_name* e = midi_find(n);
      return e ? e->controller : 0;
    };
    log_message("> midi_mapper < touchpad on (%d+%d @ %d)", num("midi_touchpad_x"), num("midi_touchpad_y"),
                num("midi_touchpad_onoff"));
  }
  // Only a configured relative key makes a group: an unconfigured one would take controllers
  // 0..7 from everything else.
  static const char* const kRelative[kRelativeGroups] = {"midi_relative_source1", "midi_relative_source2",
                                                         "midi_relative_source3", "midi_relative_master"};
  // Only configured relative names make groups; the others stay disabled.
  for (int g = 0; g < kRelativeGroups; ++g)
    if (const midi_name* e = enabled_name(kRelative[g])) midi_relative[g] = MidiRelative{true, e->controller};
  // Bindings do not check enabled; changed_at does that on each message.
  bind_controls();
  g_master_volume = 100;
}

// Out-of-range controllers are ignored and values clamped to 0..127.
void midi_apply(int c, int v) {
  if (c < 0 || c > 255) return;
  v = std::clamp(v, 0, 127);
  KeyState& k = key_state;
  // The knob steps are cleared on each call, so rows see only this message's step.
  std::memset(k.knob_delta, 0, sizeof k.knob_delta);
  std::memset(k.knob_changed, 0, sizeof k.knob_changed);
  k.kind = kInputKnobs;
  k.midi_controller = c;
  k.midi_value = v;
  midi_ctl.last_controller = c;
  midi_ctl.last_value = v;
  midi_ctl.value[c] = static_cast<uint8_t>(v);
  midi_ctl.changed[c] = 1;
  bool relative = false;
  for (int g = 0; g < kRelativeGroups && !relative; ++g) {
    const MidiRelative& r = midi_relative[g];
    if (!r.enabled || c < r.base || c >= r.base + kKnobsPerGroup) continue;
    // Relative encoders send 64 + steps; 64 itself is no step.
    const int slot = c - r.base;
    // Values above 64 step up by v & 0x3F (66 gives +2); values below step down: 62 gives 0xFE -
    // 256 = -2 and 63 gives -1.
    k.knob_delta[g][slot] = static_cast<int8_t>(v == 64 ? 0 : v < 65 ? (v | 0xC0) - 256 : (v & 0x3F));
    k.knob_changed[g][slot] = 1;
    relative = true;
  }
  // A relative encoder's message does not drive the touch pad.
  if (!relative && midi_touch.on) touch_step();
  mixer_controls();
  // Four rows get the knob input, after the mixer parameters have been updated.
  for (int r = 0; r < 4; ++r) deliver_input(r);
  // Cleared so later messages and lookups see this controller as unchanged.
  midi_ctl.changed[c] = 0;
}

// Injected messages are recorded and applied like device ones, under device number 255.
void midi_take(int controller, int value) {
  if (controller < 0 || controller > 255) return;
  record_and_apply(controller, std::clamp(value, 0, 127), 255);
}

// Replays a recorded "midi" value: a table name or a number, then the modifiers and the value
// after the last dash.
void midi_action(const char* value) {
  char f0[kMidiNameMax], f1[64];
  read_field(value ? value : "", f0, sizeof f0, 0, ',', true);
  read_field(value ? value : "", f1, sizeof f1, 1, ',', true);
  int c = -1;
  if (const midi_name* e = enabled_name(f0))
    c = e->controller;
  else if (*f0 >= '0' && *f0 <= '9')
    c = parse_int(f0);
  if (c < 0 || c > 255) return;
  const char* dash = std::strrchr(f1, '-');
  // Without a dash the whole second field is the value, and the modifiers stay as they are.
  const int v = parse_int(dash ? dash + 1 : f1);
  // The modifiers held when the message came, for this call only.
  KeyState& k = key_state;
  const KeyState saved = k;
  if (dash) {
    *const_cast<char*>(dash) = 0;
    k.lctrl = std::strstr(f1, "lctrl") != nullptr;
    k.rctrl = std::strstr(f1, "rctrl") != nullptr;
    k.lalt = std::strstr(f1, "lalt") != nullptr;
    k.ralt = std::strstr(f1, "ralt") != nullptr;
    k.shift = std::strstr(f1, "shift") != nullptr;
    k.ctrl = k.lctrl || k.rctrl;
    k.alt = k.lalt || k.ralt;
    k.modifiers = modifier_mask_from_flags(k);
  }
  // Remembered but not recorded again: the action already is in the event list.
  remember(c, std::clamp(v, 0, 127), 255);
  midi_apply(c, v);
  // Only the modifier fields are put back; the input kind and MIDI values set by midi_apply stay.
  k.ctrl = saved.ctrl, k.lctrl = saved.lctrl, k.rctrl = saved.rctrl;
  k.alt = saved.alt, k.lalt = saved.lalt, k.ralt = saved.ralt;
  k.shift = saved.shift;
  k.modifiers = saved.modifiers;
}

// The launch pad, combos and clock come first, then controller messages, then learning, which sees
// the messages just remembered.
void midi_poll() {
  plat::MidiMessage m;
  while (g_launch_ring.pop(m)) launchpad_press(m.status, m.data1, m.data2);
  launchpad.combo_count = combo_used_count();
  carry_out_launch_requests();
  clock_step();
  uint16_t c;
  uint8_t v, device;
  // At most one queue's worth: a device that keeps sending cannot hold up the frame.
  for (uint32_t n = 0; n < MidiQueue::kSlots && midi_queue.pop(c, v, device); ++n) record_and_apply(c, v, device);
  learn_step();
  if (g_reconnect_frames > 0) --g_reconnect_frames;
}

// Drains the queues without applying anything: launch-pad messages are discarded, controller
// messages only remembered for the recent list and learning.
void midi_monitor_step() {
  uint16_t c;
  uint8_t v, device;
  plat::MidiMessage m;
  while (g_launch_ring.pop(m)) {
  }
  for (uint32_t n = 0; n < MidiQueue::kSlots && midi_queue.pop(c, v, device); ++n) remember(c, v, device);
  learn_step();
  if (g_reconnect_frames > 0) --g_reconnect_frames;
}

// Order matters: close first, reset mapping, queues and clock state, then open the devices again.
void midi_init() {
  midi_close();  // no device thread may run while the queues start again
  midi_mapper_init();
  midi_queue.reset();
  g_launch_ring.reset();
  g_clock_counter.reset();
  g_quarters_seen = 0;
  g_recorded_bpm = 0.f;
  g_clock_follow = true;
  g_recent_count = g_recent_next = 0;
  g_learn_state = 0;
  g_learn_name = -1;
  tempo_reset();
  // Lets a new engine start report a missing sequencer once more.
  g_told_no_sequencer = false;
  open_devices();
}

void midi_step() { midi_poll(); }

void midi_close() {
  if (g_backend) g_backend->close_all();
  launchpad_output = nullptr;
  g_control = g_launch_in = g_launch_out = g_clock = -1;
}

// Keeps the backend and its mapping; only the ports are reopened.
void midi_reconnect() {
  log_message("> midi < reconnect");
  midi_close();
  g_reconnect_frames = 9;
  open_devices();
}

// The new backend is used from the next open_devices, at midi_init or midi_reconnect.
void midi_use_backend(std::unique_ptr<plat::MidiBackend> b) {
  midi_close();
  g_backend.reset();
  g_next_backend = std::move(b);
}

// Null when the backend in use is not an InjectMidi.
plat::InjectMidi* midi_injector() { return dynamic_cast<plat::InjectMidi*>(g_backend.get()); }
plat::MidiBackend* midi_backend() { return g_backend.get(); }
int midi_control_port() { return g_control; }
int midi_launch_in_port() { return g_launch_in; }
int midi_clock_port() { return g_clock; }
void midi_set_clock_follow(bool on) {
  g_clock_follow = on;
  // Following again takes the clock's next quarter even when the tempo did not move.
  g_recorded_bpm = 0.f;
}
bool midi_clock_follow() { return g_clock_follow; }

// Newest first: with g_recent_next at 3, slots 2, 1, 0, 31 and so on.
int midi_recent(MidiRecent* out, int max) {
  const int n = std::min(max, g_recent_count);
  for (int i = 0; i < n; ++i) out[i] = g_recent[(g_recent_next - 1 - i + kRecent) % kRecent];
  return n;
}

int midi_device_count() { return static_cast<int>(g_devices.size()); }
// An out-of-range index gives an empty name.
const char* midi_device_name(int i) {
  return i >= 0 && i < midi_device_count() ? g_devices[static_cast<size_t>(i)].name.c_str() : "";
}
int midi_reconnect_frames() { return g_reconnect_frames; }

// Refused while another name is listening; a learnt state can be restarted at once.
bool midi_learn_start(const char* name) {
  if (g_learn_state == 1) return false;
  const int i = name ? name_index(name) : -1;
  if (i < 0) {
    log_message("!! midi: can't learn %s: no such control", name ? name : "");
    return false;
  }
  g_learn_name = i;
  g_learn_state = 1;
  g_learn_started = engine_time();
  g_learn_seen = 0;
  log_message("> midi < learning %s: turn a knob", midi_names[i].name);
  return true;
}

// 0 unless the given name is the one being learnt.
int midi_learn_state(const char* name) {
  if (g_learn_state == 0 || g_learn_name < 0 || !name) return 0;
  return std::strcmp(midi_names[g_learn_name].name, name) == 0 ? g_learn_state : 0;
}

int32_t midi_learn_started() { return g_learn_started; }

// Set to take over saving a learnt controller; when null, learn_step writes it to the config file.
void (*midi_learnt_hook)(const char* name, int controller) = nullptr;

}  // namespace vx
