// Post-effect chains: one per source row (0..2) and one for the master row (3).
//
// A chain is a record of effect switches and parameters, six generators and a pipeline
// (each effect's position; effects run by ascending y). Rows render on different threads:
// a chain only ever runs under its row's lock, so a row named as another row's plus chain
// never runs at the same time as its own render. Parse, save, tick and the row operations
// run on the engine thread while no row renders.
#pragma once
#include <cstdint>
#include <string>

#include "engine/contract.h"
#include "engine/rows.h"

namespace vx {

struct pfx;

// Start-up: per-row frames, the font and offset-map lists, the emboss light picture; the
// records get their defaults and the mixer's hooks are set. Safe to call again.
void pfx_init();
void pfx_shutdown();

// Runs the post-effect chain of `row` over its freshly rendered picture (render_width x
// render_height), then the plus chain it names. Any thread; rows 0..3.
void pfx_render_row(int row, uint32_t* dst);
// The master chain over the whole mix (the mixer's hook when "master_with_fx" is absent).
void pfx_master(uint32_t* frame);
// Row operations carried over to the chains: copy `from`'s chain to `to`; exchange the
// chains of a and b; rotate the chains of rows 0..last one place up (with_messages: tell
// each chain afterwards).
void pfx_copy_row(int from, int to);
void pfx_exchange_rows(int a, int b);
void pfx_rotate_rows(int last, bool with_messages);
// The chain's render step and row operations as the rows call them (installed at start-up).
RowEffects pfx_row_effects();

// The "posteffect,row,line" action, state and combo files: applies one parameter line to
// row 0..3. 0 when the line was understood, -1 for an unknown key or row (nothing changes).
int pfx_parse(int row, const char* line);
// The chain's parameter lines, each ending in '\n', starting with "init"; "" for a bad row.
std::string pfx_save(int row);
void pfx_save_lines(int row, line_writer write, void* ctx);
// The same on a record of one's own (combos, tests).
bool pfx_parse_record(pfx& r, const char* line);
void pfx_save_record(const pfx& r, line_writer write, void* ctx);

// Tick with the frame's 20 ms tick count: the shift position and the six generators.
void pfx_tick(int row, int ticks);
// The chain is attached (reset to defaults, its frames and private state cleared).
void pfx_attach(int row);
// Parameters were restored from elsewhere: cached map and picture lookups start again.
void pfx_restored(int row);
// Operator one-shots: take or drop the screenshot; snap the picture into fader 1's map.
void pfx_screenshot(int row);
void pfx_fader_snap(int row);

// Live input of the focused row (key presses, the pointer, the encoders, the outline control);
// engine thread, no row rendering.
void pfx_input(int row, const source_input& in);

// The row's record (0..3), or null.
pfx* pfx_row(int row);

}  // namespace vx
