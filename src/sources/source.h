// The contract between the engine and its source and tool modules: the messages, the
// call record, parameter lines, picture parameters and picture banks.
#pragma once
#include <cstddef>
#include <cstdint>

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
};

// ------------------------------------------------------------------ input

enum : int { kInputNone = -1, kInputKeyUp = 1, kInputKeyDown = 2, kInputMouse = 3, kInputKnobs = 4 };
enum : uint32_t {
  kModShift = 1,
  kModCtrl = 2,
  kModLCtrl = 4,
  kModRCtrl = 8,
  kModAlt = 16,
  kModLAlt = 32,
  kModRAlt = 64,
  kModLWin = 128,
};
constexpr int kKnobGroups = 4;  // source rows 1..3 and the master row
constexpr int kKnobsPerGroup = 8;

// What a module sees of the latest control input when it receives msg_input.
struct source_input {
  int kind = kInputNone;
  int character = 0;  // key press: upper-case letter, digit or sign
  uint32_t modifiers = 0;
  int mouse_x = 0, mouse_y = 0;
  uint8_t left_button = 0, right_button = 0;
  int8_t knob_delta[kKnobGroups][kKnobsPerGroup] = {};
  uint8_t knob_changed[kKnobGroups][kKnobsPerGroup] = {};
};

// Knob k (0-based) of the call's row, as a level step: delta x 8, x 16 with left control.
// 0 when the knob did not move or the row has no knobs.
int knob_step(const source_input& in, int row, int k);

// ------------------------------------------------------------ call record

using line_writer = void (*)(void* ctx, const char* line);

struct source_call {
  uint8_t step = 0;  // msg_tick: the time step, saturated at 255
  int row = 0;       // 0..3, 4 = the tool slot
  const char* name = "";

  // Inputs.
  const char* line = nullptr;  // msg_parse
  line_writer write = nullptr;  // msg_save
  void* write_ctx = nullptr;
  void* params = nullptr;  // the row's parameter copy
  uint32_t* frame = nullptr;  // msg_render, msg_overlay: width x height pixels
  int width = 0, height = 0;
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

// Writes one line through the call's line writer (msg_save).
void write_param(source_call& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Clears the call's frame to black.
void clear_frame(const source_call& c);
// A module that is registered but not built yet: loads, renders black, keeps no parameters.
void placeholder_source(int msg, source_call& c);

// -------------------------------------------------------- parameter lines

constexpr int kParamLineMax = 511;
constexpr int kParamValuesMax = 16;

// A line split into its key and values, each trimmed and lower-cased. Text past
// kParamLineMax characters and values past kParamValuesMax are dropped.
struct param_line {
  char buf[kParamLineMax + 1];
  const char* key = "";
  const char* values[kParamValuesMax] = {};
  int count = 0;
  const char* value(int i) const { return i >= 0 && i < count ? values[i] : ""; }
};
void split_param_line(const char* text, param_line& out);

// atof, with anything that is not a finite number read as 0.
float parse_float(const char* s);

struct picture_bank;

enum class ParamType : uint8_t {
  Int,      // int32_t, "key,%d"
  IntS,     // int32_t, "key,%ds" (the reader stops at the letter)
  Ints,     // `count` consecutive int32_t, "key,%d,%d,..."
  Float,    // float, "key,%f"
  Switch,   // uint8_t, a bare keyword written only when on; present = on
  Picture,  // int32_t bank index, written as the picture's registry path
};

// One parameter key of a module, in save order. Read-only keys are parsed but not saved.
struct param_key {
  const char* key;
  ParamType type;
  uint16_t offset;
  int lo = 0, hi = -1;  // clamp for integers; none when lo > hi
  uint8_t count = 1;
  bool read_only = false;
  const picture_bank* bank = nullptr;  // Picture
  const char* not_found = nullptr;     // Picture: the module's message, one %s
};

constexpr param_key pk_int(const char* k, size_t off, int lo = 0, int hi = -1) {
  return {k, ParamType::Int, static_cast<uint16_t>(off), lo, hi};
}
constexpr param_key pk_int_s(const char* k, size_t off, int lo = 0, int hi = -1) {
  return {k, ParamType::IntS, static_cast<uint16_t>(off), lo, hi};
}
constexpr param_key pk_ints(const char* k, size_t off, int count, int lo = 0, int hi = -1) {
  return {k, ParamType::Ints, static_cast<uint16_t>(off), lo, hi, static_cast<uint8_t>(count)};
}
constexpr param_key pk_float(const char* k, size_t off) {
  return {k, ParamType::Float, static_cast<uint16_t>(off)};
}
constexpr param_key pk_switch(const char* k, size_t off) {
  return {k, ParamType::Switch, static_cast<uint16_t>(off)};
}
constexpr param_key pk_picture(const char* k, size_t off, const picture_bank* bank, const char* not_found) {
  return {k, ParamType::Picture, static_cast<uint16_t>(off), 0, -1, 1, false, bank, not_found};
}
constexpr param_key read_only(param_key k) {
  k.read_only = true;
  return k;
}

// Applies one line to `block` by the first matching key; false for an unknown key.
bool params_parse(const param_key* keys, int n, void* block, const char* text);
// Writes every saved key of `block` in table order through the call's line writer.
void params_save(const param_key* keys, int n, const void* block, source_call& c);

// ------------------------------------------------------------ picture bank

constexpr int kBankMax = 1024;

// Pictures a module can show, referred to by 0-based index. `name` is the owner name
// under which the module registers its own pictures (the bank name).
struct picture_bank {
  const char* name = "";
  int capacity = 0;
  int count = 0;
  picture* items[kBankMax] = {};
  picture* owned = nullptr;  // the pictures this bank loaded from its list
  int owned_count = 0;
};

using bank_fit = bool (*)(const picture& p);
bool fit_colour(const picture& p);              // any colour picture
bool fit_render_width(const picture& p);        // colour, at least the render width
bool fit_render_size(const picture& p);         // colour, at least the render size
bool fit_1024(const picture& p);                // colour, exactly 1024 x 1024

// Empties the bank (after bank_release when it loaded pictures).
void bank_reset(picture_bank& b, const char* name, int capacity);
// Frees the pictures the bank loaded and empties it.
void bank_release(picture_bank& b);
// Loads the pictures named by the list file `list` ("alfapic\list.txt"): every line not
// starting with '#' or ';' names a picture in `folder`, which is loaded, registered under
// the bank's name and appended, up to the capacity. A picture that fails is reported with
// load_error (one %s, its path); an unreadable list with access_error (the list's name)
// when given. Returns the number of pictures added.
int bank_load_list(picture_bank& b, const char* folder, const char* list, const char* load_error,
                   const char* access_error);
// Appends p; false when the bank is full.
bool bank_add(picture_bank& b, picture* p);
// First index holding p, or -1.
int bank_index_of(const picture_bank& b, const picture* p);
// All loaded: appends, in registration order, every registry picture not owned by the
// bank's name that fits.
void bank_fill_from_registry(picture_bank& b, bank_fit fit);
// A picture was registered at run time.
void bank_picture_added(picture_bank& b, picture* p, bank_fit fit);
// The two registry messages a bank answers (msg_loaded, msg_picture_added).
void bank_message(picture_bank& b, int msg, const source_call& c, bank_fit fit);

// A picture parameter's value: the bank index of the registry picture at `path`, or `old`
// after reporting `not_found` (one %s, the path) when there is none.
int resolve_picture(const picture_bank& b, const char* path, const char* not_found, int old);
// The registry path of bank picture `index`, "unknown" when it has none.
const char* picture_path(const picture_bank& b, int index);

}  // namespace vx
