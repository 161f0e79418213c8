// Combos: saved post-effect chains in 450 slots, applied to a row at once or with a cross-fade,
// and cycled per row by autochange.
//
// The combos keep whole chain records. They reach the chain through combo_hooks (the record's
// size and its parse, save and default operations, the rows' live records, and how the fade
// treats each 32-bit field), so this file knows nothing of the record's layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "gfx/picture.h"
#include "sources/source.h"

namespace vx {

constexpr int kComboSlots = 450;
constexpr int kComboDefault = 450;  // the record kept after loading ("apply,def")
constexpr int kComboRows = 4;

// How a cross-fade treats one 32-bit field of the record.
enum combo_field_kind : int8_t {
  cf_fixed = 0,   // not touched by the fade (run state); taken from the target at the end
  cf_number = 1,  // linear from the old to the new value
  cf_choice = 2,  // the old value before half time, the new one from half time on
  cf_level = 3,   // a number that belongs to an effect switch (see combo_field.owner)
  cf_switch = 4,  // an effect switch that owns a level: on while on in either record
  cf_colour = 5,  // r * 65536 + g * 256 + b: each byte linear
};
// A level whose effect has no value that leaves the picture alone: while its switch is off on one
// side, the level keeps the other side's value instead of moving.
constexpr int32_t kComboNoNeutral = INT32_MIN;
struct combo_field {
  int8_t kind = cf_fixed;
  int16_t owner = -1;  // cf_level: the field index of its switch
  int32_t neutral = 0; // cf_level: the value that counts while the switch is off
};

// The switches the deluxe fade cross-fades (flip_hor, flip_ver, mirror_hor, mirror_ver,
// mirror_hor_cross, mirror_ver_cross, difference, trashhold, dither).
constexpr int kComboDeluxe = 9;

struct combo_hooks {
  size_t record_size = 0;
  void (*defaults)(void* rec) = nullptr;
  bool (*parse)(void* rec, const char* line) = nullptr;
  void (*save)(const void* rec, line_writer write, void* ctx) = nullptr;
  void* (*row_record)(int row) = nullptr;  // 0..3
  void (*restored)(int row) = nullptr;     // cached lookups start again
  // The fade: the first field_count 32-bit words of the record, described by fields.
  int field_count = 0;
  const combo_field* fields = nullptr;
  int deluxe_field[kComboDeluxe] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  int pos_x = -1, pos_y = -1, shift_x = -1, shift_y = -1, shift_delay = -1;
};
// How far a shift speed moves the position over `ticks`: ticks x speed x (256 - delay) / 256,
// rounded down, so a negative speed moves as fast as the positive one.
inline int shift_distance(int64_t ticks, int speed, int delay) {
  const int64_t v = ticks * speed * (256 - delay);
  return static_cast<int>(v >= 0 ? v / 256 : -((-v + 255) / 256));
}

// Installs the chain's operations (copied); the combos start empty.
void combos_set_hooks(const combo_hooks& h);

struct combo {
  bool used = false;
  char name[64] = {};
  char desc[64] = {};
  picture icon;
};

// Per-row combo and autochange state.
enum combo_mode : int { mode_upward = 0, mode_downward = 1, mode_pingpong = 2, mode_rand = 3 };
struct combo_row_state {
  bool selected[kComboSlots] = {};
  bool autochange = false;
  int autochange_time = 1;  // seconds, 1..255
  int mode = mode_upward;
  int timer = 0;
  int last = -1;
  bool fade = false, deluxe = false;
  int fade_length = 5;  // units of 10 ticks, at least 1
  bool running = false;
  int elapsed = 0, target = -1, fade_pos = 0;
  int fade_level = 0;                      // what the deluxe fades blend by
  int8_t deluxe_state[kComboDeluxe] = {};  // 0 plain, 1 fading out, 2 fading in
  int start_x = 0, start_y = 0, end_x = 0, end_y = 0;
};

// Reads every "vexmira\combos\*.cmb" (pack and tree, sorted) into the slots; logs
// ". loading combos". Row 0's record ends at the defaults.
void combos_load();
void load_combos();
void combos_free();

// The slots (0..449) and the default record (450); null for another index.
const combo* combo_slot(int slot);
const void* combo_record(int slot);
int combo_used_count();
combo_row_state* combo_row(int row);
// Per-row state back to after-load (everything off, period 1, fade length 5).
void combo_row_reset(int row);
// The per-row state (with a running fade's "from" record) moves with its chain: rows a and b
// exchanged, or rows 0..last rotated one place up (last goes to 0).
void combo_exchange_rows(int a, int b);
void combo_rotate_rows(int last);

// A "combo" action line for a row. False for an unknown word or row.
bool combo_line(int row, const char* line);
// Copies the slot's record over the row's record.
void apply_combo(int row, int slot);
// Applies, or starts the cross-fade when the row's fade switch is on.
void start_combo(int row, int slot);
// The row's tick (before its generators): the running fade, else autochange. True while the
// fade runs (the chain then leaves the shift position alone).
bool combo_tick(int row, int ticks);
// Frees every used slot selected for the row and clears its selection flags (the panel's
// delete button; the files stay).
void delete_selected(int row);
// Sets the fade length (panel), at least 1.
void combo_set_fade_length(int row, int units);

// Saves the row's chain as a new combo: first free slot, "vexm-DDMMYY-HHMMSS.cmb" from `when`
// (an existing file is never overwritten), the icon the 64 x 24 block of frame (w x h) at
// (mx, my), moved to fit. Returns the slot or -1.
int save_combo(int row, const char* name, const char* desc, const uint32_t* frame, int w, int h, int mx, int my,
               std::time_t when);
// The stem of the file names for a time: "DDMMYY-HHMMSS" (local time).
std::string combo_stem(std::time_t when);

}  // namespace vx
