/*
 * Runs the registry of source and tool modules and the five rows that carry them. load_sources
 * copies the installed table (or a test's), loads each module the configuration enables once per
 * procedure, and gives every row a parameter copy as large as the largest module record; rows can
 * carry a module only after that, and shutdown_sources undoes it. Every message goes through send,
 * which fills in the engine's view first. Rendering only marks rows for release; rows_do_pending,
 * once per frame on the engine thread, detaches them and runs the single queued copy, exchange or
 * rotation and the tool change.
 */
#include "engine/rows.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "config/config.h"
#include "core/alloc.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/run_state.h"
#include "gfx/frames.h"
#include "gfx/picture_directory.h"
#include "platform/platform.h"

namespace vx {

namespace {

// Working-table capacity; longer tables are cut to this many entries, and g_table keeps one extra
// slot for the empty entry after the last.
constexpr int kTableMax = 64;

// The modules installed at start-up, and a test's own table that stands in for them.
const source_entry* g_installed = nullptr;
int g_installed_count = 0;
const source_entry* g_initial = nullptr;
int g_initial_count = 0;
source_entry g_table[kTableMax + 1];
int g_count = 0;
// The module behind an entry answered msg_load without error (hidden ones included).
bool g_loaded[kTableMax];

const char* const kRowNames[kRows][2] = {
    {"down", "s1"}, {"up", "s2"}, {"right", "s3"}, {"master", "mst"}, {"tool", "tl"}};

RowEffects g_effects;
void (*g_render_effects)(int, uint32_t*) = nullptr;  // a test's own render step

// Set by the thread that rendered the row; the engine thread detaches after the frame.
uint8_t g_release[kRows];

// Milliseconds below one 20 ms unit, carried between ticks: one for the over-control module and
// one per source row 0..3 after speed scaling.
int g_global_acc = 0;
int g_row_acc[4] = {};

// One row operation waiting for the end of the frame; a later request replaces it rather than
// queuing behind it.
struct PendingOp {
  RowOp op = RowOp::None;
  int a = 0, b = 0;
  bool fx = false;
};
PendingOp g_pending;
bool g_tool_pending = false;
int g_tool_request = -1;

bool valid_row(int row) { return row >= 0 && row < kRows; }

const source_entry* entry_of_row(int row) {
  if (!valid_row(row)) return nullptr;
  int s = rows[row].source;
  // Null for an empty row, an index past the loaded table or an entry without a procedure, so
  // callers use it as the test for an occupied row.
  if (s < 0 || s >= g_count || !g_table[s].proc) return nullptr;
  return &g_table[s];
}

// Clamps tick steps into the byte field, e.g. 300 gives 255 and -5 gives 0.
uint8_t saturate(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// An earlier entry that stands for the same module; a module is loaded and told once.
int earlier_same_module(int i) {
  for (int j = 0; j < i; ++j)
    if (g_table[j].proc == g_table[i].proc && g_loaded[j]) return j;
  return -1;
}

// 8 is the value kFocusTool uses, so row_selection compares against the same numbering as the
// focus.
int row_code(int row) { return row == kRowTool ? 8 : row; }

void release_row_copies() {
  for (auto& r : rows) {
    if (r.params) engine_free(r.params);
    r.params = nullptr;
  }
}

// The parameter copies are freed first because the record assignment below would drop their
// pointers.
void reset_rows() {
  release_row_copies();
  for (int i = 0; i < kRows; ++i) {
    row_record& r = rows[i];
    r = row_record();
    std::snprintf(r.name, sizeof r.name, "%s", kRowNames[i][0]);
    std::snprintf(r.short_name, sizeof r.short_name, "%s", kRowNames[i][1]);
    g_release[i] = 0;
  }
  g_global_acc = 0;
  for (int& a : g_row_acc) a = 0;
  g_pending = PendingOp();
  g_tool_pending = false;
}

// fill_call runs on every message, so whatever the caller set in the engine-view fields is
// overwritten; the caller's other fields are kept.
void send(const source_entry& e, int msg, source_call& c) {
  fill_call(c);
  c.name = e.name;
  e.proc(msg, c);
}

void (*g_time_map)(const uint8_t** map, int* type) = nullptr;

// Only rows 0..3 keep pictures; the tool row and out-of-range rows get null.
const uint32_t* row_picture(int row) { return row >= 0 && row < 4 ? row_previous[row] : nullptr; }
const uint32_t* output_picture() { return output_frame; }

void read_rows(int row, unsigned wanted) {
  if (row < 0 || row >= 4) return;
  // Rewrites the row's whole request line, one flag per bit, e.g. wanted 0b0101 asks for rows 0
  // and 2 and clears rows 1 and 3.
  for (int r = 0; r < 4; ++r) row_render_state.request[row][r] = (wanted >> r) & 1u;
}

// A module message for a row with the row's copy handed over directly (engine thread).
void send_to_row(int row, int msg, source_call& c) {
  const source_entry* e = entry_of_row(row);
  // Nothing is sent to an empty row, so callers need not check first.
  if (!e) return;
  c.row = row;
  c.params = rows[row].params;
  send(*e, msg, c);
}

// Hook for the picture directory: each new picture is announced to the loaded modules.
void on_picture_added(int index) { broadcast_picture_added(index, pictures_dir().at(index)); }

// A 1 ms pause after each module that loads.
void sleep_between_modules() {
  // Tests may load without a platform installed.
  auto& p = plat::platform();
  if (p.clock) p.clock->sleep_ms(1);
}

}  // namespace

RowRenderState row_render_state;
EngineFlags engine_flags;
row_record rows[kRows];
// Table index of the module that gets input and global ticks outside the rows, -1 for none.
int over_control_source = -1;
int row_selection = 0;
int loaded_tools = 0;
int row_params_size = 0;

source_entry* source_table() { return g_table; }
int source_count() { return g_count; }

void fill_call(source_call& c) {
  c.render_width = render_width;
  c.render_height = render_height;
  c.time = engine_time();
  c.exact = engine_clock.stepped ? 1 : 0;
  c.row_picture = row_picture;
  c.read_rows = read_rows;
  c.output_picture = output_picture;
  // Cleared before the optional view, so a call never carries an earlier call's map when no view
  // is installed.
  c.time_map = nullptr;
  c.time_type = 0;
  if (g_time_map) g_time_map(&c.time_map, &c.time_type);
}

void install_time_map(void (*view)(const uint8_t** map, int* type)) { g_time_map = view; }

void install_source_modules(const source_entry* table, int n) {
  // A null table or a non-positive count installs nothing; counts above kTableMax are cut, e.g. 70
  // keeps 64.
  g_installed = table && n > 0 ? table : nullptr;
  g_installed_count = g_installed ? (n > kTableMax ? kTableMax : n) : 0;
}

// A test table set here wins over the installed modules at the next load_sources; clearing it
// falls back to them.
void set_source_table(const source_entry* table, int n) {
  if (table && n > 0) {
    g_initial = table;
    g_initial_count = n > kTableMax ? kTableMax : n;
  } else {
    g_initial = nullptr;
    g_initial_count = 0;
  }
}

int find_source(const char* name, uint8_t kind) {
  if (!name) return -1;
  // Only entries offered on rows (kStateLoaded) match; kind is a bit mask, so kKindSource |
  // kKindTool finds either.
  for (int i = 0; i < g_count; ++i)
    if (g_table[i].state == kStateLoaded && (g_table[i].kind & kind) && std::strcmp(g_table[i].name, name) == 0)
      return i;
  return -1;
}

void install_row_effects(const RowEffects& fx) { g_effects = fx; }

void set_row_effects(void (*fx)(int, uint32_t*)) { g_render_effects = fx; }

// ------------------------------------------------------------------ loading

void load_sources() {
  reset_rows();
  over_control_source = -1;
  loaded_tools = 0;
  row_params_size = 0;
  const source_entry* initial = g_initial ? g_initial : g_installed;
  g_count = g_initial ? g_initial_count : g_installed_count;
  for (int i = 0; i < g_count; ++i) {
    g_table[i] = initial[i];
    // The tick bit is cleared because it is derived again from this load's answer below.
    g_table[i].kind &= static_cast<uint8_t>(~kKindTicks);
    g_table[i].block = nullptr;
    g_table[i].block_size = 0;
    g_loaded[i] = false;
  }
  g_table[g_count] = source_entry();

  // sources_off overrides every per-module key, so no module gets kStateLoaded; modules marked
  // kStateAlways are still loaded.
  const bool all_off = config_has("sources_off") != 0;
  int largest = 0;
  for (int i = 0; i < g_count; ++i) {
    source_entry& e = g_table[i];
    if (!e.proc) {
      e.state = kStateOff;
      continue;
    }
    const bool tool = (e.kind & kKindTool) != 0;
    const std::string key = std::string(tool ? "tool_" : "source_") + e.name;
    // A module is offered when the configuration has "source_NAME" or "tool_NAME"; one marked
    // kStateAlways loads anyway but ends kStateOff, so find_source and place_source never choose
    // it.
    if (!all_off && config_has(key.c_str())) {
      log_message("%s > %s < loading", tool ? "TOOL" : "SOURCE", e.name);
      e.state = kStateLoaded;
    } else if (e.state == kStateAlways) {
      e.state = kStateOff;  // loaded, but never offered on a row
    } else {
      e.state = kStateOff;
      continue;
    }

    source_call c;
    c.row = 0;
    // Memory is sampled around the load so that offered modules allocating more than 32 MB are
    // logged, e.g. 40 MB logs "use 40 MB".
    const int64_t before = memory_total.load();
    const int same = earlier_same_module(i);
    // A later entry with the same procedure reuses the first one's block and tick answer instead
    // of receiving msg_load again; its error stays 0.
    if (same >= 0) {
      c.block = g_table[same].block;
      c.block_size = g_table[same].block_size;
      c.answer = (g_table[same].kind & kKindTicks) ? 1 : 0;
    } else {
      send(e, msg_load, c);
    }
    const int64_t used = memory_total.load() - before;
    if (e.state != kStateOff && used > 32ll * 1048576)
      log_message("%s > %s < use %d MB", tool ? "TOOL" : "SOURCE", e.name, static_cast<int>(used / 1048576));
    // The record size counts toward the row copies even when the module then reports an error.
    if (c.block_size > largest) largest = c.block_size;
    if (c.error) {
      e.state = kStateOff;
      log_message("source > %s < skipping due to error", e.name);
      continue;
    }
    g_loaded[i] = true;
    e.block = c.block;
    // A size reported without a block is stored as 0, so later copies skip it.
    e.block_size = c.block && c.block_size > 0 ? c.block_size : 0;
    if (tool) {
      if (c.answer) e.kind |= kKindTicks;
      ++loaded_tools;
    }
    // When several loaded entries carry the over-control key, the last one wins.
    if (config_has((std::string("source_") + e.name + "_overcontrol").c_str())) over_control_source = i;
    sleep_between_modules();
  }

  for (int i = 0; i < g_count; ++i) {
    // msg_loaded follows only after every module has loaded, once per procedure, and skips entries
    // left kStateOff, kStateAlways ones included.
    if (g_table[i].state == kStateOff || !g_loaded[i] || earlier_same_module(i) >= 0) continue;
    source_call c;
    send(g_table[i], msg_loaded, c);
  }

  // Every copy is as large as the largest record, so any module fits on any row.
  row_params_size = largest < 16 ? 16 : largest;
  // Each of the five rows gets its own copy; reset_rows at the next load and shutdown_sources free
  // them.
  for (auto& r : rows) r.params = static_cast<uint8_t*>(engine_alloc(static_cast<size_t>(row_params_size)));
  pictures_dir().ensure();
  pictures_dir().set_added_hook(on_picture_added);
}

// ---------------------------------------------------------------- rendering

void render_row(int row, uint32_t* dst) {
  if (!valid_row(row) || !dst) return;
  row_record& r = rows[row];
  const int code = row_code(row);
  const source_entry* e = entry_of_row(row);
  // dst must hold render_width x render_height pixels; an empty or released row is cleared to
  // zero, and the effects below still run on it.
  if (!e || g_release[row]) {
    std::memset(dst, 0, static_cast<size_t>(render_width) * static_cast<size_t>(render_height) * 4);
  } else {
    source_call c;
    c.row = row;
    c.params = r.params;
    c.frame = dst;
    c.width = render_width;
    c.height = render_height;
    c.row_code = code;
    // Selected when the focus code names this row, or when focus 4 covers rows 0 and 1.
    c.selected = (row_selection == code || (row <= 1 && row_selection == 4)) ? 1 : 0;
    c.speed = r.speed;
    // With render threads the engine keeps every row's finished picture of the frame before.
    if (frame_control.render_threads != 0 && row < 4) c.previous = row_previous[row];
    send(*e, msg_render, c);
    // An error during render takes the row off the same way as a release.
    if (c.release || c.error) g_release[row] = 1;
    if (c.out) r.source_flag = 1;
  }
  // Source rows always get the post-effects, the master row only with master_with_fx, the tool row
  // never; a test's render step replaces the installed one.
  if (row < kRowMaster || (row == kRowMaster && engine_flags.master_with_fx)) {
    void (*fx)(int, uint32_t*) = g_render_effects ? g_render_effects : g_effects.render;
    if (fx) fx(row, dst);
  }
}

// ----------------------------------------------------------- row operations

void attach_source(int row) {
  const source_entry* e = entry_of_row(row);
  if (!e) return;
  row_record& r = rows[row];
  source_call c;
  c.row = row;
  c.params = r.params;
  send(*e, msg_attach, c);
  // A non-zero answer makes later msg_tick steps count 20 ms units; zero means speed-scaled
  // milliseconds.
  r.unit_ticks = c.answer;
  r.active = 1;
  r.source_flag = 0;
  g_release[row] = 0;
  // The row copy is seeded from the module's block after msg_attach; an attach error then sends
  // msg_detach and empties the row.
  if (r.params && e->block && e->block_size > 0) std::memcpy(r.params, e->block, static_cast<size_t>(e->block_size));
  if (c.error) detach_row(row);
}

bool place_source(int row, int index) {
  if (!valid_row(row)) return false;
  // The row is emptied before the index is checked, so a failed placement still leaves it empty.
  detach_row(row);
  if (index < 0 || index >= g_count) return false;
  const source_entry& e = g_table[index];
  const uint8_t want = row == kRowTool ? kKindTool : kKindSource;
  if (e.state != kStateLoaded || !e.proc || !(e.kind & want)) return false;
  rows[row].source = index;
  attach_source(row);
  // False when the attach reported an error and the row was detached again.
  return rows[row].source == index;
}

void detach_row(int row) {
  if (!valid_row(row)) return;
  // msg_detach goes only to an occupied row, but the source, active and release fields are cleared
  // either way.
  if (entry_of_row(row)) {
    source_call c;
    send_to_row(row, msg_detach, c);
  }
  rows[row].source = -1;
  rows[row].active = 0;
  g_release[row] = 0;
}

void copy_row(int from, int to, bool with_effects) {
  if (!valid_row(from) || !valid_row(to) || from == to) return;
  detach_row(to);
  const source_entry* e = entry_of_row(from);
  if (e) {
    rows[to].source = rows[from].source;
    // The tick mode answered at attach belongs with the module and its parameters.
    rows[to].unit_ticks = rows[from].unit_ticks;
    rows[to].active = 1;
    // Only the module's block size is copied; a module with no block gets no bytes but still
    // receives msg_copy with the source row's copy.
    if (rows[to].params && rows[from].params && e->block_size > 0)
      std::memcpy(rows[to].params, rows[from].params, static_cast<size_t>(e->block_size));
    source_call c;
    c.copied_from = rows[from].params;
    send_to_row(to, msg_copy, c);
  }
  // The effects are copied even when the source row is empty.
  if (with_effects && g_effects.copy) g_effects.copy(from, to);
}

void exchange_rows(int a, int b, bool with_effects) {
  if (!valid_row(a) || !valid_row(b) || a == b) return;
  const source_entry* ea = entry_of_row(a);
  const source_entry* eb = entry_of_row(b);
  if (ea) {
    source_call c;
    send_to_row(a, msg_swap, c);
  }
  // When both rows carry the same procedure, it hears msg_swap once, from row a.
  if (eb && (!ea || ea->proc != eb->proc)) {
    source_call c;
    send_to_row(b, msg_swap, c);
  }
  // Whole records move, parameter-copy pointers included, so no parameter bytes are copied.
  std::swap(rows[a], rows[b]);
  std::swap(g_release[a], g_release[b]);
  if (with_effects && g_effects.exchange) g_effects.exchange(a, b);
}

void rotate_rows(int count, bool with_effects) {
  // Count 1 rotates rows 0..3 including the master, any other count rows 0..2; e.g. with last 2,
  // rows 0, 1, 2 become the old rows 2, 0, 1.
  const int last = count == 1 ? 3 : 2;
  for (int r = 0; r <= last; ++r) {
    source_call c;
    send_to_row(r, msg_layout, c);
  }
  row_record moved = rows[last];
  uint8_t moved_release = g_release[last];
  for (int r = last; r > 0; --r) {
    rows[r] = rows[r - 1];
    g_release[r] = g_release[r - 1];
  }
  rows[0] = moved;
  g_release[0] = moved_release;
  if (g_effects.rotate) g_effects.rotate(last, with_effects);
}

// For a module with a block, the row copy is loaded into the block, the module works on it, and
// the result goes back to the row, so the module sees one record whichever row it serves; without
// a block the row copy is passed as it is.
bool with_row_params(int row, int msg, source_call& c) {
  const source_entry* e = entry_of_row(row);
  if (!e) return false;
  row_record& r = rows[row];
  const size_t n = e->block && r.params ? static_cast<size_t>(e->block_size) : 0;
  if (n) std::memcpy(e->block, r.params, n);
  c.row = row;
  c.params = n ? e->block : r.params;
  send(*e, msg, c);
  if (n) std::memcpy(r.params, e->block, n);
  // The return value only says the row had a module, even when the error took it off.
  if (c.error) detach_row(row);
  return true;
}

bool row_parse(int row, const char* line) {
  source_call c;
  c.line = line ? line : "";
  return with_row_params(row, msg_parse, c);
}

bool row_save(int row, line_writer write, void* ctx) {
  source_call c;
  c.write = write;
  c.write_ctx = ctx;
  return with_row_params(row, msg_save, c);
}

bool row_input(int row, const source_input& in) {
  source_call c;
  c.input = &in;
  return with_row_params(row, msg_input, c);
}

// The over-control module gets input on its own block under the tool row's number, whatever the
// rows carry.
bool over_control_input(const source_input& in) {
  if (over_control_source < 0 || over_control_source >= g_count || !g_table[over_control_source].proc) return false;
  const source_entry& e = g_table[over_control_source];
  source_call c;
  c.row = kRowTool;
  c.params = e.block;
  c.input = &in;
  send(e, msg_input, c);
  return true;
}

void broadcast_picture_added(int value, picture* p) {
  for (int i = 0; i < g_count; ++i) {
    // Once per loaded procedure, kStateAlways modules included.
    if (!g_loaded[i] || earlier_same_module(i) >= 0) continue;
    source_call c;
    c.value = value;
    c.new_picture = p;
    send(g_table[i], msg_picture_added, c);
  }
}

// -------------------------------------------------------------------- ticks

void tick_sources(int frame_delta) {
  if (frame_delta < 0) frame_delta = 0;
  g_global_acc += frame_delta;
  // E.g. 45 ms yields 2 units and keeps 5 for the next frame.
  const int global_units = g_global_acc / 20;
  g_global_acc %= 20;

  for (int row = 0; row < 4; ++row) {
    // Frame time is scaled by the row's speed percent, e.g. speed 50 and 30 ms gives 15; the
    // remainder is kept even for empty rows, and the tool row is not ticked here.
    const int64_t scaled = static_cast<int64_t>(rows[row].speed) * frame_delta / 100;
    const int64_t acc = g_row_acc[row] + scaled;
    const int64_t units = acc / 20;
    g_row_acc[row] = static_cast<int>(acc % 20);
    if (!entry_of_row(row)) continue;
    source_call c;
    c.step = saturate(rows[row].unit_ticks ? units : scaled);
    send_to_row(row, msg_tick, c);
  }

  for (int i = 0; i < g_count; ++i) {
    const source_entry& e = g_table[i];
    // Tools tick only if they asked at load, with the unscaled frame time and on their own block.
    if (e.state != kStateLoaded || !(e.kind & kKindTool) || !(e.kind & kKindTicks)) continue;
    source_call c;
    c.row = kRowTool;
    c.step = saturate(frame_delta);
    c.params = e.block;
    send(e, msg_tick, c);
  }

  if (over_control_source >= 0 && over_control_source < g_count && g_table[over_control_source].proc) {
    const source_entry& e = g_table[over_control_source];
    source_call c;
    c.row = kRowTool;
    c.step = saturate(global_units);
    c.params = e.block;
    send(e, msg_tick, c);
  }
}

// ------------------------------------------------------ per-frame requests

void request_row_operation(RowOp op, int a, int b, bool with_effects) {
  // Overwrites any operation not yet run, so only the last request before rows_do_pending takes
  // effect.
  g_pending.op = op;
  g_pending.a = a;
  g_pending.b = b;
  g_pending.fx = with_effects;
}

// A negative index empties the tool row when the pending work runs.
void request_tool(int index) {
  g_tool_pending = true;
  g_tool_request = index;
}

void rows_do_pending() {
  // Sources that asked to leave their row during the render.
  for (int row = 0; row < kRows; ++row)
    if (g_release[row]) detach_row(row);
  // Cleared before running, so a request made by a module during the operation waits for the next
  // frame.
  const PendingOp op = g_pending;
  g_pending = PendingOp();
  switch (op.op) {
    case RowOp::Copy:
      copy_row(op.a, op.b, op.fx);
      break;
    case RowOp::Exchange:
      exchange_rows(op.a, op.b, op.fx);
      break;
    case RowOp::Rotate:
      // For Rotate, a carries the count.
      rotate_rows(op.a, op.fx);
      break;
    case RowOp::None:
      break;
  }
  if (g_tool_pending) {
    g_tool_pending = false;
    if (g_tool_request < 0)
      detach_row(kRowTool);
    else
      place_source(kRowTool, g_tool_request);
  }
}

void shutdown_sources() {
  // msg_shutdown goes once per loaded procedure, kStateAlways ones included; blocks are then
  // forgotten and rows emptied without msg_detach.
  for (int i = 0; i < g_count; ++i) {
    if (!g_loaded[i]) continue;
    if (earlier_same_module(i) < 0) {
      source_call c;
      send(g_table[i], msg_shutdown, c);
    }
  }
  for (int i = 0; i < g_count; ++i) {
    g_table[i].block = nullptr;
    g_table[i].block_size = 0;
    g_loaded[i] = false;
  }
  for (auto& r : rows) {
    r.source = -1;
    r.active = 0;
  }
  release_row_copies();
  // New pictures no longer reach the modules.
  pictures_dir().set_added_hook(nullptr);
}

}  // namespace vx
