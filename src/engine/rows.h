// The registry of source and tool modules, the five rows and how a row is rendered.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/contract.h"

namespace vx {

constexpr int kRowMaster = 3;
constexpr int kRowTool = 4;
constexpr int kRows = 5;

// Per-frame bookkeeping of the row renders, shared by the frame loop, the mixer and the faders.
struct RowRenderState {
  std::atomic<uint8_t> rendered[4];
  uint8_t request[4][4] = {};  // [row][r]: row reads row r's picture
  uint8_t needed[4] = {};
  int fade_set[3] = {};
  int fade_in_use[3] = {};
  int frame_delta = 0;
};
extern RowRenderState row_render_state;

// Engine flags read with the engine settings.
struct EngineFlags {
  bool interactive = false, norecord = false, app_switch_on = false, mac_keyb = false,
       master_with_fx = false, master_last = false;
};
extern EngineFlags engine_flags;

struct row_record {
  char name[16] = {};
  char short_name[16] = {};
  int source = -1;  // registry index, -1 = empty
  uint8_t active = 0;
  uint8_t* params = nullptr;  // the row's parameter copy (largest block size)
  uint8_t pfx_result = 0;
  uint8_t source_flag = 0;
  uint8_t speed = 100;  // percent
  uint8_t unit_ticks = 0;  // the attach answer: ticks count 20 ms units
};

// The registry as loaded (the installed modules unless a test set a table of its own).
source_entry* source_table();
int source_count();
// The modules in program order (the GUI lists them in this order), installed at start-up by
// the layer that knows them. Takes effect at load.
void install_source_modules(const source_entry* table, int n);
// A test's own table (n entries); null restores the installed modules. Takes effect at load.
void set_source_table(const source_entry* table, int n);
// Index of the loaded (not hidden) entry with this name and kind, or -1.
int find_source(const char* name, uint8_t kind);

extern row_record rows[kRows];
extern int over_control_source;  // registry index, -1 = none
extern int row_selection;  // the GUI's selected row code: 0..3, 4 = rows 0 and 1, 8 = tool row
extern int loaded_tools;
extern int row_params_size;  // size of every row's parameter copy

void load_sources();
// Renders `row` into `dst` (render_width x render_height): the source, then its post-effects.
// Safe to call for different rows on different threads at once.
void render_row(int row, uint32_t* dst);

// What the rows hand to their post-effect chains: the render step after the source (rows
// 0..3, the master row with "master_with_fx") and the row operations. Installed at start-up by
// the post-effects; unset entries do nothing.
struct RowEffects {
  void (*render)(int row, uint32_t* dst) = nullptr;
  void (*copy)(int from, int to) = nullptr;
  void (*exchange)(int a, int b) = nullptr;
  // Rows 0..last move one place up; with_messages tells the chains afterwards.
  void (*rotate)(int last, bool with_messages) = nullptr;
};
void install_row_effects(const RowEffects& fx);
// A test's own render step in place of the installed one; null restores it.
void set_row_effects(void (*fx)(int row, uint32_t* dst));
// Where the calls' time-distortion view comes from (source_call::time_map): installed at
// start-up by the layer that runs the final stage; null gives none.
void install_time_map(void (*view)(const uint8_t** map, int* type));

// Row operations (engine thread, no row rendering).
void attach_source(int row);
// Detaches the row and puts registry entry `index` on it; false (row left empty) when the
// entry is not a loaded module of the row's kind.
bool place_source(int row, int index);
void detach_row(int row);
void copy_row(int from, int to, bool with_effects);
void exchange_rows(int a, int b, bool with_effects);
void rotate_rows(int count, bool with_effects);
// Sends `msg` to the row's module with the row's parameters in the module's own record:
// copied in before the call and back after it. False when the row is empty.
bool with_row_params(int row, int msg, source_call& c);
// Convenience forms of with_row_params.
bool row_parse(int row, const char* line);
bool row_save(int row, line_writer write, void* ctx);
bool row_input(int row, const source_input& in);
// msg_input for the over-control source; false when none is configured.
bool over_control_input(const source_input& in);

void broadcast_picture_added(int value, picture* p);
// Frame ticks, sent at the start of the mix with the frame delta in ms.
void tick_sources(int frame_delta);

// Row operations asked for during a frame, carried out by rows_do_pending after the mix.
enum class RowOp : uint8_t { None, Copy, Exchange, Rotate };
void request_row_operation(RowOp op, int a, int b, bool with_effects);
// Puts tool `index` on the tool row (-1 empties it).
void request_tool(int index);
void rows_do_pending();

void shutdown_sources();

}  // namespace vx
