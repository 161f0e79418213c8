// What the colour tool and the painter share: the colour and size of the brush.
#pragma once
#include <cstdint>

namespace vx {

struct PaintState {
  uint32_t colour = 0xFFFFFF;  // 0x00RRGGBB
  int32_t size = 48;           // brush side in pixels
};
extern PaintState paint_state;

constexpr int kBrushMin = 4, kBrushMax = 256;

// The colours of the digit keys 0..9.
uint32_t paint_preset(int digit);

}  // namespace vx
