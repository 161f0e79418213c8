#include "timeline/editor.h"

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "core/log.h"
#include "data/fields.h"
#include "mixer/scene_fades.h"
#include "sound/sound.h"
#include "timeline/events.h"
#include "timeline/replay.h"

namespace vx {

TimelineEditor timeline_editor;

namespace {

const char* const kTypeNames[kCrossfadeTypes] = {"cross", "adds", "blow", "stripe_shift", "block_move", "motion"};

int type_from_text(const char* t) {
  for (int i = 0; i < kCrossfadeTypes; ++i)
    if (std::strcmp(t, kTypeNames[i]) == 0) return i;
  if (*t >= '0' && *t <= '9') {
    const int i = parse_int(t);
    if (i >= 0 && i < kCrossfadeTypes) return i;
  }
  return 0;
}

TableFile timeline_table() {
  TableFile t{};
  t.display_name = "TIMELINE";
  t.directory = "";
  t.default_name = "timeline.ctd";
  t.config_key = nullptr;
  t.max_records = kTimelineEntries;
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

void columns(Row& r, TableColumn cols[5]) {
  cols[0] = {kColText, r.preset, sizeof r.preset, 0};
  cols[1] = {kColInt, &r.time, 0, 0};
  cols[2] = {kColByte, &r.xfade, 0, 255};
  cols[3] = {kColInt, &r.xfade_time, 0, 0};
  cols[4] = {kColText, r.type, sizeof r.type, 0};
}

}  // namespace

const char* crossfade_type_name(int type) { return type >= 0 && type < kCrossfadeTypes ? kTypeNames[type] : "cross"; }

void timeline_editor_load() {
  TimelineEditor& ed = timeline_editor;
  ed.count = 0;
  ed.selected = -1;
  TableFile t = timeline_table();
  if (!table_file_open(t)) return;
  Row r;
  TableColumn cols[5];
  columns(r, cols);
  for (;;) {
    r = Row{};
    if (!table_file_next(t, cols, 5)) break;
    if (ed.count >= kTimelineEntries) break;
    timeline_entry& e = ed.entries[ed.count++];
    e = timeline_entry();
    trim_lower(r.preset);
    trim_lower(r.type);
    std::snprintf(e.file, sizeof e.file, "%s", r.preset);
    e.time = r.time;
    e.crossfade = r.xfade;
    e.crossfade_time = r.xfade_time;
    e.crossfade_type = type_from_text(r.type);
  }
}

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
    std::snprintf(row.type, sizeof row.type, "%s", crossfade_type_name(e.crossfade_type));
  };
  if (!table_file_save(t, cols, 5, timeline_editor.count, fill, &ctx)) return false;
  log_message("timeline saved");
  return true;
}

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

int32_t timeline_start_time() {
  if (timeline_editor.start_from) return timeline_editor.start_time;
  return config_has("timeline_time") ? config_number("timeline_time") : 0;
}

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

void timeline_stop() {
  TimelineEditor& ed = timeline_editor;
  if (ed.music_loaded && ed.music_enabled) sound_stop(kTimelineMusicSlot);
  // The list empties, but the record keeps what was played and recorded before the stop.
  retire_events();
  scene_fades_reset();
  clock_jump(0);
  ed.playing = false;
}

}  // namespace vx
