// The colour stage of the final mix: tint, brightness, contrast, grey and the key band, as
// byte tables built once per frame and one lookup per colour byte.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// The hue wheel: 256 fully saturated colours (r, g, b), red at 0, yellow at 32, green at 80,
// cyan at 128, blue at 160, magenta at 208, back to red at 255.
const uint8_t* hue_wheel(int index);
// The brightness curves (256 bytes each).
const uint8_t* brighten_curve();
const uint8_t* darken_curve();
// The brightness curve of the colour stage at brightness 0..127 (64 leaves every byte).
void brightness_curve(int brightness, uint8_t out[256]);

struct ColourSettings {
  int colorize = 0;        // 0..127
  int colorize_color = 0;  // 0..255
  int brightness = 64;     // 0..127
  int contrast = 0;        // 0..127
  bool gray = false;
  int key_down = 0, key_up = 0, key_color = 0;  // 0..255
  bool key_level_clear = false;
};

// Tables as pixel words: t0 the blue byte in place, t1 green shifted by 8, t2 red by 16; the
// grey table is indexed by b + g + r and holds the grey pixel with the fourth byte 0.
struct ColourTables {
  uint32_t t0[256], t1[256], t2[256];
  uint32_t grey[768];
  bool gray = false;
  bool identity = false;  // the colour bytes pass unchanged
};

void build_colour_tables(const ColourSettings& s, ColourTables& t);
// out gets the colour bytes through the tables; its own fourth byte stays (grey output clears it).
void apply_colour_tables(const ColourTables& t, const uint32_t* in, uint32_t* out, size_t n);

// The effective settings of this frame: the parameters plus the shared generator where
// its switch is on.
ColourSettings colour_settings_now();

}  // namespace vx
