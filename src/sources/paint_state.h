// What the colour tool and the painter share: the colour and size of the brush.
#pragma once
#include <cstdint>

namespace vx {

// The colour is kept as three numbers 0..255 so that the panels' sliders and the "colour"
// line reach it as one parameter.
struct PaintState {
  int32_t rgb[3] = {255, 255, 255};
  int32_t size = 48;  // brush side in pixels
};
extern PaintState paint_state;

inline uint32_t paint_colour() {
  auto c = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(paint_state.rgb[0]) << 16 | c(paint_state.rgb[1]) << 8 | c(paint_state.rgb[2]);
}
inline void paint_set_colour(uint32_t k) {
  paint_state.rgb[0] = static_cast<int32_t>((k >> 16) & 255);
  paint_state.rgb[1] = static_cast<int32_t>((k >> 8) & 255);
  paint_state.rgb[2] = static_cast<int32_t>(k & 255);
}

constexpr int kBrushMin = 4, kBrushMax = 256;

// The colours of the digit keys 0..9.
uint32_t paint_preset(int digit);

}  // namespace vx
