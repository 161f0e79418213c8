// What the source and tool modules share beyond the engine's contract (engine/contract.h):
// parameter lines, picture parameters and picture banks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/contract.h"
#include "gfx/picture.h"

namespace vx {

// Writes one line through the call's line writer (msg_save).
void write_param(source_call& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Pixels of a frame of the call's render size with its spare row: width x (height + 1).
inline size_t render_frame_pixels(const source_call& c) {
  return static_cast<size_t>(c.render_width) * static_cast<size_t>(c.render_height + 1);
}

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

// What a module answers msg_gui with (in the call's gui field) until panels of their own
// exist: its parameter table, from which the generic panel builds its controls, and the
// words (keys and line keywords) the module takes besides its parameters.
struct param_panel {
  const param_key* keys = nullptr;
  int count = 0;
  const char* words = "";
  // Where the keys' values live when the module keeps one set of its own rather than one per
  // row (a tool's settings): the panel reads them there; null means the row's copy.
  const void* values = nullptr;
  int values_size = 0;
};
inline void answer_gui(source_call& c, const param_panel& p) { c.gui = const_cast<param_panel*>(&p); }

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

// Whether a picture suits a bank; `c` is the call the bank answers (its render size).
using bank_fit = bool (*)(const picture& p, const source_call& c);
bool fit_colour(const picture& p, const source_call& c);        // any colour picture
bool fit_render_width(const picture& p, const source_call& c);  // colour, at least the render width
bool fit_render_size(const picture& p, const source_call& c);   // colour, at least the render size
bool fit_1024(const picture& p, const source_call& c);          // colour, exactly 1024 x 1024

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
void bank_fill_from_registry(picture_bank& b, bank_fit fit, const source_call& c);
// A picture was registered at run time.
void bank_picture_added(picture_bank& b, picture* p, bank_fit fit, const source_call& c);
// The two registry messages a bank answers (msg_loaded, msg_picture_added).
void bank_message(picture_bank& b, int msg, const source_call& c, bank_fit fit);

// Q and W step a bank index back and forward through count pictures, wrapping. True when the
// input is a key press without modifiers and there are pictures (whatever the key).
bool bank_step_keys(const source_input* in, int32_t& index, int count);

// A picture parameter's value: the bank index of the registry picture at `path`, or `old`
// after reporting `not_found` (one %s, the path) when there is none.
int resolve_picture(const picture_bank& b, const char* path, const char* not_found, int old);
// The registry path of bank picture `index`, "unknown" when it has none.
const char* picture_path(const picture_bank& b, int index);

}  // namespace vx
