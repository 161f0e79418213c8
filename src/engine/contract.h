// The contract between the engine and its source and tool modules: the messages, the call
// record, the entry procedure and the registry entry. A module is a function of its call
// record: what it needs from the engine (the render size, the engine time, other rows'
// pictures) comes in the record, filled by the registry for every message.
#pragma once
#include <cstdint>

#include "engine/input.h"
#include "gfx/picture.h"

namespace vx {

enum SourceMessage : int {
  msg_load = 0,
  msg_attach = 1,
  msg_tick = 2,
  msg_input = 3,
  msg_render = 4,
  msg_save = 5,
  msg_parse = 6,
  msg_detach = 7,
  msg_copy = 8,
  msg_shutdown = 9,
  msg_swap = 10,
  msg_gui = 11,
  msg_overlay = 12,
  msg_loaded = 13,
  msg_picture_added = 14,
  msg_layout = 15,
  msg_restored = 16,  // the row's source and parameters were put back from a stored copy
};

using line_writer = void (*)(void* ctx, const char* line);

struct source_call {
  uint8_t step = 0;  // msg_tick: the time step, saturated at 255
  int row = 0;       // 0..3, 4 = the tool slot
  const char* name = "";

  // From the engine, every message.
  int render_width = 0, render_height = 0;  // the render size of the engine's frames
  int32_t time = 0;                         // the engine time of the frame, ms
  // The clock takes the fixed step (or a video is recorded): a source that decodes media on
  // a thread of its own waits for its exact frame instead of repeating the one before.
  uint8_t exact = 0;
  // Another row's picture (rows 0..3, render size) as the frame before left it, or null.
  const uint32_t* (*row_picture)(int row) = nullptr;
  // This row reads the pictures of `rows` (bit r = row r) through row_picture, so the engine
  // renders those rows every frame; each call replaces the row's earlier answer.
  void (*read_rows)(int row, unsigned rows) = nullptr;
  // The output picture (render size) as the frame before presented it; tools grab from it.
  const uint32_t* (*output_picture)() = nullptr;

  // Inputs.
  const char* line = nullptr;  // msg_parse
  line_writer write = nullptr;  // msg_save
  void* write_ctx = nullptr;
  void* params = nullptr;  // the row's parameter copy
  const void* copied_from = nullptr;  // msg_copy: the parameter copy of the row copied from
  uint32_t* frame = nullptr;  // msg_render, msg_overlay: width x height pixels
  int width = 0, height = 0;
  // msg_render: what the call's row showed last frame (post-effects included, render size),
  // when the engine keeps the rows' finished pictures (it does with render threads); else null.
  const uint32_t* previous = nullptr;
  // The final stage's time distortion as the last frame ran it (render size): its depth map,
  // null when it distorted nothing, and its type (0 off, 1 norm, 2 fast, 3 framemap), for a
  // source that distorts its own picture the same way.
  const uint8_t* time_map = nullptr;
  int time_type = 0;
  int row_code = 0;
  uint8_t selected = 0;
  uint8_t speed = 100;
  const source_input* input = nullptr;  // msg_input
  picture* new_picture = nullptr;  // msg_picture_added
  int value = 0;

  // Outputs.
  uint8_t error = 0;    // msg_load: skip the module; otherwise: take it off the row
  uint8_t release = 0;  // msg_render: take the source off the row
  uint8_t out = 0;      // msg_render: raises the row's source flag
  uint8_t answer = 0;   // msg_attach: tick in 20 ms units; msg_load (tools): send ticks
  void* gui = nullptr;
  void* block = nullptr;  // the module's own parameter record
  int block_size = 0;
};

using source_proc = void (*)(int msg, source_call& call);

template <class T>
inline void report_block(source_call& c, T& block) {
  c.block = &block;
  c.block_size = static_cast<int>(sizeof(T));
}

// What the registry puts into every call: the render size, the engine time and the ways to
// the other rows. A test that drives a module directly fills its calls the same way.
void fill_call(source_call& c);

// ----------------------------------------------------------- registry entry

enum : uint8_t { kKindSource = 1, kKindTool = 2, kKindTicks = 0x80 };
enum : uint8_t { kStateOff = 0, kStateLoaded = 1, kStateAlways = 4 };

struct source_entry {
  source_proc proc = nullptr;
  const char* name = "";
  const char* short_name = "";
  uint8_t kind = 0;
  uint8_t state = 0;
  void* block = nullptr;  // the module's own parameter record, from its load answer
  int block_size = 0;
};

}  // namespace vx
