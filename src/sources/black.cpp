// A flat colour: the three levels fill the row's picture.
#include <cstddef>

#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

// Colour levels, each kept within 0 to 255.
struct BlackParams {
  int32_t red = 0, green = 0, blue = 0;
};

BlackParams g_black;

// Each level has two names at the same offset: the "_level" form and a read-only plain one.
const param_key kKeys[] = {
    pk_int("red_level", offsetof(BlackParams, red), 0, 255),
    pk_int("green_level", offsetof(BlackParams, green), 0, 255),
    pk_int("blue_level", offsetof(BlackParams, blue), 0, 255),
    read_only(pk_int("red", offsetof(BlackParams, red), 0, 255)),
    read_only(pk_int("green", offsetof(BlackParams, green), 0, 255)),
    read_only(pk_int("blue", offsetof(BlackParams, blue), 0, 255)),
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void render(const source_call& c, const BlackParams& p) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  // Black goes through clear_frame rather than the fill loop.
  if (p.red == 0 && p.green == 0 && p.blue == 0) {
    clear_frame(c);
    return;
  }
  // Packs the levels as 0x00RRGGBB: red 255, green 128 and blue 0 give 0xFF8000.
  const uint32_t colour = static_cast<uint32_t>(clamp255(p.red)) << 16 |
                          static_cast<uint32_t>(clamp255(p.green)) << 8 | static_cast<uint32_t>(clamp255(p.blue));
  uint32_t* px = c.frame;
  // The pixel count is computed in size_t so that width times height cannot overflow int.
  const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
  for (size_t i = 0; i < n; ++i) px[i] = colour;
}

}  // namespace


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{kKeys, kKeyCount, ""};

void black_proc(int msg, source_call& c) {
  BlackParams& p = c.params ? *static_cast<BlackParams*>(c.params) : g_black;
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_attach:
      // Attach resets the global block only, not a row's parameter copy.
      g_black = BlackParams();
      break;
    case msg_render:
      render(c, p);
      break;
    case msg_input:
      // Knobs 0, 1 and 2 step red, green and blue for this row, and each sum is clamped back into
      // 0 to 255.
      if (c.input && c.input->kind == kInputKnobs) {
        p.red = clamp255(p.red + knob_step(*c.input, c.row, 0));
        p.green = clamp255(p.green + knob_step(*c.input, c.row, 1));
        p.blue = clamp255(p.blue + knob_step(*c.input, c.row, 2));
      }
      break;
    case msg_save:
      params_save(kKeys, kKeyCount, &p, c);
      break;
    case msg_parse:
      params_parse(kKeys, kKeyCount, &p, c.line);
      break;
    default:
      break;
  }
  // As in the banner, the global block is reported whatever copy the call used.
  report_block(c, g_black);
}

}  // namespace vx
