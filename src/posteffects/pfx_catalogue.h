// The post-effect catalogue: every effect of the chain with its name, when it runs, its entry
// procedure, its parameter keys and where those stand among the saved lines.
#pragma once
#include <cstdint>

#include "posteffects/pfx_record.h"

namespace vx {

// Value kinds of the parameter keys.
enum class K : uint8_t {
  Num,       // clamped number
  Switch,    // effect switch; a number also sets the field `level`
  OnOff,     // "off" 0, "on" 1, other text 1 unless it is the number 0
  Enum,      // item name or 0-based index
  EnumNum,   // as Enum, saved as the index
  Gen,       // generator index: off, 1..6, 12, 34, 56
  Colour,    // r,g,b
  Level,     // colour level; saved as a word for 255, 191, 127, 63 and 0
  RgbLevel,  // r,g,b into the three levels (not saved)
  Lens,      // "lens"/"twirl": one replaces the other; a number sets the shared level
  Shared,    // a level shared by all rows
  Font,      // FONT switch: a number selects the face; needs fonts
  Offset,    // OFFSET switch; needs offset maps
  Zoom2x,    // switch that also raises the request flag
  MapPic,    // a fader map by index or name
  ListPic,   // a listed picture by index or name
  GenCtl,    // enumeration written only when the previous key's generator is set
};

// Ranges that depend on the frame or on what was loaded.
constexpr int kHiW1 = -100001, kHiH1 = -100002, kHiW = -100003, kHiH = -100004, kHiFonts = -100005,
              kHiMaps = -100006, kHiKaleido = -100007;

// One parameter key: its record field is a 32-bit word of pfx_settings (Shared: 0 the lens
// level, 1 the twirl level).
struct key_def {
  const char* key;
  K kind;
  int16_t field;
  int lo, hi;
  const char* items = nullptr;  // Enum: "a|b|c"; Lens: the other switch's key
  int16_t level = -1;           // Switch: the field a number sets
};

struct pfx_effect_info {
  const char* label;          // as the GUI shows it
  const char* name;           // its name in "pipeline" lines
  void (*apply)(pfx_ctx& c);  // the entry procedure
  const key_def* keys;        // its parameter keys in save order; none for operator one-shots
  int8_t key_count;
  int8_t save_order;          // where its keys stand among the saved lines; -1 without keys
  bool (*on)(const pfx& r);   // whether it runs this frame, by its record fields
};
// In pipeline-table order: row e is effect e (PfxEffect).
extern const pfx_effect_info pfx_effect_table[kPfxEffects];
// Index of the pipeline name, or -1.
int pfx_effect_index(const char* name);

// Keys that no effect reads ("gpf_"), parsed and saved with every chain after every effect's.
extern const key_def* const pfx_unbuilt_keys;
extern const int pfx_unbuilt_key_count;

// Every parameter key in save order: the effects' keys by their save order, then the keys of
// no effect.
int pfx_key_count();
const key_def& pfx_key(int i);
const char* pfx_key_name(int i);

}  // namespace vx
