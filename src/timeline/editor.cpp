/*
 * Keeps the timeline editor's list of entries (a state file, a time and an optional crossfade) in
 * the one shared `timeline_editor`, reads and writes it as the table file "timeline.ctd", and
 * turns it into recorded events when the timeline plays. `timeline_editor_init` resets everything,
 * loads the optional music and then the file. `timeline_start` records every entry's events before
 * it jumps the clock and starts the music, and `timeline_stop` undoes this in the reverse order.
 * The editing functions act on the selected entry, and `timeline_command` maps text commands of
 * the form "verb,arg" onto them.
 */
#include "timeline/editor.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/fields.h"
#include "mixer/scene_fades.h"
#include "sound/sound.h"
#include "timeline/events.h"
#include "timeline/replay.h"
#include "timeline/states.h"

namespace vx {

// The single editor state that every function here reads and writes.
TimelineEditor timeline_editor;

namespace {

// Indexed by crossfade type number: saved files hold these names, and `timeline_start` treats
// index 5 ("motion") specially, so the order must stay.
const char* const kTypeNames[kCrossfadeTypes] = {"cross", "adds", "blow", "stripe_shift", "block_move", "motion"};

// The crossfade length the editor keeps to (what its page's field reaches).
constexpr int32_t kCrossfadeTimeMax = 59999;

// Describes the timeline table shared by load and save, so both use the same file and layout.
TableFile timeline_table() {
  TableFile t{};
  t.display_name = "TIMELINE";
  t.directory = "";
  t.default_name = "timeline.ctd";
  t.config_key = nullptr;
  // Every line is read, so that a longer file can say how much of it was left out.
  t.max_records = INT_MAX;
  return t;
}

// One line: preset time xfade xfade_time xfade_type.
struct Row {
  char preset[128];
  int32_t time;
  uint8_t xfade;
  int32_t xfade_time;
  char type[16];
};

// The columns point into `r`, so each `table_file_next` fills `r` in place and each save writes
// from it; `r` must outlive `cols`.
void columns(Row& r, TableColumn cols[5]) {
  // Quoted when it holds a blank or a comma, so a path with them reads back whole.
  cols[0] = {kColTextQuoted, r.preset, sizeof r.preset, 0};
  cols[1] = {kColInt, &r.time, 0, 0};
  cols[2] = {kColByte, &r.xfade, 0, 255};
  cols[3] = {kColInt, &r.xfade_time, 0, 0};
  cols[4] = {kColText, r.type, sizeof r.type, 0};
}

}  // namespace

// An out-of-range type falls back to "cross", so a save never writes a name that cannot be read
// back.
const char* crossfade_type_name(int type) { return type >= 0 && type < kCrossfadeTypes ? kTypeNames[type] : "cross"; }

// Names are matched first, then all-digit text is read as an index: "3" gives 3, while "12", "3a"
// and "" give -1.
int crossfade_type_from_text(const char* t) {
  for (int i = 0; i < kCrossfadeTypes; ++i)
    if (std::strcmp(t, kTypeNames[i]) == 0) return i;
  if (*t >= '0' && *t <= '9') {
    for (const char* c = t; *c; ++c)
      if (*c < '0' || *c > '9') return -1;
    const int i = parse_int(t);
    if (i >= 0 && i < kCrossfadeTypes) return i;
  }
  return -1;
}

// Entries and the selection are cleared first, so a missing file leaves an empty timeline.
void timeline_editor_load() {
  TimelineEditor& ed = timeline_editor;
  ed.count = 0;
  ed.selected = -1;
  TableFile t = timeline_table();
  if (!table_file_open(t)) return;
  Row r;
  TableColumn cols[5];
  columns(r, cols);
  int lines = 0;
  for (;;) {
    // Reset for each line so that a short line does not keep the previous line's values; the
    // column pointers stay valid because `r` is assigned, not replaced.
    r = Row{};
    if (!table_file_next(t, cols, 5)) break;
    ++lines;
    // Reading goes on past capacity only to count lines for the message below.
    if (ed.count >= kTimelineEntries) continue;
    // Both texts are trimmed and lowered, which is what lets the lowercase type names match.
    trim_lower(r.preset);
    trim_lower(r.type);
    // A line with no name takes no slot but still counts in `lines`.
    if (!*r.preset) {
      log_message("!! timeline: line %d names no state file (at most 127 characters), skipped", lines);
      continue;
    }
    timeline_entry& e = ed.entries[ed.count++];
    e = timeline_entry();
    std::snprintf(e.file, sizeof e.file, "%s", r.preset);
    e.time = r.time;
    e.crossfade = r.xfade;
    e.crossfade_time = r.xfade_time;
    // An unreadable type becomes 0, "cross".
    e.crossfade_type = std::max(0, crossfade_type_from_text(r.type));
  }
  // `lines` counts every line read, the skipped ones included.
  if (lines > kTimelineEntries)
    log_message("!! timeline: %d entries in %s, the first %d are loaded", lines, t.default_name, kTimelineEntries);
}

// One row is shared with the column bindings; before each line is written, `fill` copies entry i
// into it. The lambda captures nothing, so it can pass as a plain callback with `ctx` as its
// context.
bool timeline_editor_save() {
  TableFile t = timeline_table();
  Row r{};
  TableColumn cols[5];
  columns(r, cols);
  struct Ctx {
    Row* r;
  } ctx{&r};
  auto fill = [](int i, void* c) {
    Row& row = *static_cast<Ctx*>(c)->r;
    const timeline_entry& e = timeline_editor.entries[i];
    std::snprintf(row.preset, sizeof row.preset, "%s", e.file);
    row.time = e.time;
    row.xfade = e.crossfade;
    row.xfade_time = e.crossfade_time;
    // Written as a name so that `crossfade_type_from_text` reads it back.
    std::snprintf(row.type, sizeof row.type, "%s", crossfade_type_name(e.crossfade_type));
  };
  if (!table_file_save(t, cols, 5, timeline_editor.count, fill, &ctx)) return false;
  log_message("timeline saved");
  return true;
}

// Resets all editor state, flags included. The music counts as loaded only when `sound_load`
// returns 0.
void timeline_editor_init() {
  TimelineEditor& ed = timeline_editor;
  ed = TimelineEditor();
  if (config_has_value("timeline_music")) {
    const char* file = config_text("timeline_music");
    // Loading initialises sound when needed, also with "nosound".
    if (sound_load(kTimelineMusicSlot, file) != 0) {
      log_message("> timeline < error init sound file: %s", file);
    } else {
      ed.music_loaded = ed.music_enabled = true;
    }
  }
  timeline_editor_load();
}

// With `start_from` set, playback begins at the editor's start; otherwise at "timeline_time" from
// the config, or 0.
int32_t timeline_start_time() {
  if (timeline_editor.start_from) return timeline_editor.start_time;
  return config_has("timeline_time") ? config_number("timeline_time") : 0;
}

// Each entry becomes an "insert" event at its time, plus a scene fade when it crossfades. With
// `start_from` set, entries before the start are recorded as already played. A motion fade is
// centred on the entry: an entry at 10000 ms with a 4000 ms motion fade gets its fade event at
// 8000 ms.
void timeline_start() {
  TimelineEditor& ed = timeline_editor;
  const int32_t t0 = timeline_start_time();
  for (int i = 0; i < ed.count; ++i) {
    const timeline_entry& e = ed.entries[i];
    const uint8_t played = ed.start_from && e.time < ed.start_time ? 1 : 0;
    record_event(e.time, "insert", e.file, played);
    if (e.crossfade) {
      char value[64];
      std::snprintf(value, sizeof value, "%d,%s,10", e.crossfade_time, crossfade_type_name(e.crossfade_type));
      const int32_t d = e.crossfade_type == 5 ? e.crossfade_time / 2 : 0;
      record_event(e.time - d, "fx_scene_fade", value, played);
    }
  }
  ed.playing = true;
  clock_jump(t0);
  if (ed.music_loaded && ed.music_enabled) {
    // Seek first: playing first would sound the old position for a moment.
    sound_seek(kTimelineMusicSlot, static_cast<double>(t0 / 1000));
    sound_play(kTimelineMusicSlot);
  }
}

// The music stops before the events retire, and the clock returns to 0 only after the scene fades
// are reset.
void timeline_stop() {
  TimelineEditor& ed = timeline_editor;
  if (ed.music_loaded && ed.music_enabled) sound_stop(kTimelineMusicSlot);
  // The list empties, but the record keeps what was played and recorded before the stop.
  retire_events();
  scene_fades_reset();
  clock_jump(0);
  ed.playing = false;
}

// ---- editing ----------------------------------------------------------------------------

namespace {

// Null when nothing is selected or the index is past the current count.
timeline_entry* selected_entry() {
  TimelineEditor& ed = timeline_editor;
  return ed.selected >= 0 && ed.selected < ed.count ? &ed.entries[ed.selected] : nullptr;
}

// The current preset of the launcher as (page, index), or false when no used entry has it.
bool current_preset(int& page, int& index) {
  for (int p = 0; p < kPresetPages; ++p)
    for (int i = 0; i < kPresetsPerPage; ++i) {
      const preset_entry& e = presets_launcher.entries[p][i];
      if (e.used && e.value == presets_launcher.current) {
        page = p;
        index = i;
        return true;
      }
    }
  return false;
}

// hh:mm:ss.mmm, m:ss.mmm, ss.mmm or plain milliseconds; false for anything else.
bool parse_time_text(const char* text, int32_t& out) {
  if (is_absolute_time(text)) {
    out = parse_absolute_time(text);
    return true;
  }
  int64_t whole = 0, part = 0;
  int parts = 0, digits = 0, ms_digits = -1;
  int64_t ms = 0;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9') {
      if (ms_digits >= 0) {
        if (ms_digits < 3) ms = ms * 10 + (*c - '0');
        ++ms_digits;
      } else {
        part = part * 10 + (*c - '0');
        if (++digits > 9) return false;
      }
    } else if (*c == ':' && ms_digits < 0 && digits > 0 && parts < 2) {
      whole = whole * 60 + part;
      part = 0;
      digits = 0;
      ++parts;
    } else if (*c == '.' && ms_digits < 0 && digits > 0) {
      ms_digits = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  int64_t v;
  if (parts == 0 && ms_digits < 0) {
    v = part;  // plain milliseconds
  } else {
    while (ms_digits >= 0 && ms_digits < 3) ms *= 10, ++ms_digits;
    v = (whole * 60 + part) * 1000 + ms;
  }
  if (v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// on, off or toggle (1, 0) against the current value; -1 for another word.
int switch_word(const char* w, bool current) {
  if (std::strcmp(w, "on") == 0 || std::strcmp(w, "1") == 0) return 1;
  if (std::strcmp(w, "off") == 0 || std::strcmp(w, "0") == 0) return 0;
  if (std::strcmp(w, "toggle") == 0) return current ? 0 : 1;
  return -1;
}

}  // namespace

// The new entry goes at the end at the cursor time, and it records the preset's page and index as
// well as its file.
bool timeline_add() {
  TimelineEditor& ed = timeline_editor;
  if (ed.count >= kTimelineEntries) {
    log_message("!! timeline: %d entries, no more can be added", kTimelineEntries);
    return false;
  }
  int page = 0, index = 0;
  if (!current_preset(page, index)) {
    log_message("!! timeline: no preset selected to add");
    return false;
  }
  const preset_entry& p = presets_launcher.entries[page][index];
  timeline_entry& e = ed.entries[ed.count++];
  e = timeline_entry();
  e.time = ed.edit_time;
  e.preset_page = page;
  e.preset_index = index;
  // The launcher's entries made from state files keep the file's path; others are named by it.
  std::snprintf(e.file, sizeof e.file, "%s", *p.path ? p.path : p.name);
  return true;
}

// Later entries shift down one place to keep the list packed; the selection is cleared, not moved.
void timeline_delete() {
  TimelineEditor& ed = timeline_editor;
  if (!selected_entry()) return;
  for (int i = ed.selected; i + 1 < ed.count; ++i) ed.entries[i] = ed.entries[i + 1];
  --ed.count;
  ed.selected = -1;
}

void timeline_select(int i) { timeline_editor.selected = i >= 0 && i < timeline_editor.count ? i : -1; }

// Only the sign of `step` is used, and the selection wraps: with count 3, selected 0 and step -1,
// the result is ((0 - 1) % 3 + 3) % 3 = 2.
void timeline_select_step(int step) {
  TimelineEditor& ed = timeline_editor;
  if (ed.count == 0) {
    ed.selected = -1;
    return;
  }
  if (ed.selected < 0 || ed.selected >= ed.count)
    ed.selected = step < 0 ? ed.count - 1 : 0;
  else
    ed.selected = ((ed.selected + (step < 0 ? -1 : 1)) % ed.count + ed.count) % ed.count;
}

// These setters do nothing when no entry is selected; times are clamped at 0.
void timeline_set_time(int32_t ms) {
  if (timeline_entry* e = selected_entry()) e->time = std::max(0, ms);
}
void timeline_set_crossfade(bool on) {
  if (timeline_entry* e = selected_entry()) e->crossfade = on ? 1 : 0;
}
void timeline_set_crossfade_time(int32_t ms) {
  if (timeline_entry* e = selected_entry()) e->crossfade_time = std::clamp(ms, 0, kCrossfadeTimeMax);
}
void timeline_set_crossfade_type(int type) {
  if (timeline_entry* e = selected_entry(); e && type >= 0 && type < kCrossfadeTypes) e->crossfade_type = type;
}
void timeline_set_edit_time(int32_t ms) { timeline_editor.edit_time = std::max(0, ms); }
// Moving the start pushes the end along, so the end is never before the start.
void timeline_set_start(int32_t ms) {
  TimelineEditor& ed = timeline_editor;
  ed.start_time = std::max(0, ms);
  ed.end_time = std::max(ed.end_time, ed.start_time);
}
void timeline_set_end(int32_t ms) {
  TimelineEditor& ed = timeline_editor;
  ed.end_time = std::max(ms, ed.start_time);
}

// Does nothing when unchanged; turning the music off stops it only if it was loaded.
void timeline_set_music(bool on) {
  TimelineEditor& ed = timeline_editor;
  if (ed.music_enabled == on) return;
  if (!on && ed.music_loaded) sound_stop(kTimelineMusicSlot);
  ed.music_enabled = on;
  // Turned on again while the timeline plays: the music comes back where the clock is.
  if (on && ed.music_loaded && ed.playing) {
    sound_seek(kTimelineMusicSlot, engine_time() / 1000.0);
    sound_play(kTimelineMusicSlot);
  }
}

// With `follow` on, the cursor tracks the play clock.
void timeline_editor_step(int32_t now) {
  TimelineEditor& ed = timeline_editor;
  if (ed.playing && ed.follow) ed.edit_time = std::max(0, now);
}

// The argument is parsed as a time up front for every verb. Returns false only for null input or
// an unknown verb.
bool timeline_command(const char* value) {
  if (!value) return false;
  TimelineEditor& ed = timeline_editor;
  char verb[32], arg[160];
  read_field(value, verb, sizeof verb, 0, ',', true);
  read_field(value, arg, sizeof arg, 1, ',', true);
  int32_t t = 0;
  const bool has_time = parse_time_text(arg, t);
  const auto is = [&](const char* w) { return std::strcmp(verb, w) == 0; };
  if (is("add")) {
    timeline_add();
  } else if (is("delete")) {
    timeline_delete();
  } else if (is("select")) {
    if (std::strcmp(arg, "next") == 0)
      timeline_select_step(1);
    else if (std::strcmp(arg, "prev") == 0)
      timeline_select_step(-1);
    else if (std::strcmp(arg, "none") == 0)
      timeline_select(-1);
    else if (has_time)  // an index reads like a plain number of milliseconds
      timeline_select(t);
  } else if (is("time")) {
    if (has_time) timeline_set_time(t);
  } else if (is("xfade")) {
    const timeline_entry* e = selected_entry();
    const int on = switch_word(arg, e && e->crossfade);
    if (on >= 0) timeline_set_crossfade(on == 1);
  } else if (is("xfade_time")) {
    if (has_time) timeline_set_crossfade_time(t);
  } else if (is("xfade_type")) {
    // Unreadable type text gives -1, which the setter ignores.
    timeline_set_crossfade_type(crossfade_type_from_text(arg));
  } else if (is("cursor")) {
    if (has_time) timeline_set_edit_time(t);
  } else if (is("start")) {
    // An empty argument takes the cursor time; an argument that is not a time keeps the current
    // value.
    timeline_set_start(*arg ? (has_time ? t : ed.start_time) : ed.edit_time);
  } else if (is("end")) {
    timeline_set_end(*arg ? (has_time ? t : ed.end_time) : ed.edit_time);
  } else if (is("start_from")) {
    const int on = switch_word(arg, ed.start_from);
    if (on >= 0) ed.start_from = on == 1;
  } else if (is("music")) {
    const int on = switch_word(arg, ed.music_enabled);
    if (on >= 0) timeline_set_music(on == 1);
  } else if (is("follow")) {
    const int on = switch_word(arg, ed.follow);
    if (on >= 0) ed.follow = on == 1;
  } else if (is("play")) {
    // Playing again starts over: the entries' events of the first play would double.
    if (ed.playing) timeline_stop();
    timeline_start();
  } else if (is("stop")) {
    timeline_stop();
  } else if (is("save")) {
    timeline_editor_save();
  } else if (is("load")) {
    timeline_editor_load();
  } else {
    log_message("!! timeline: unknown command '%s'", verb);
    return false;
  }
  return true;
}

}  // namespace vx
