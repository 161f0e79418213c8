// The picture type, picture files, rescaling, blits and the colour table.
#pragma once
#include <cstdint>

namespace vx {

enum : int32_t { kPicMask = 1, kPicColour = 2 };

// format 1: one byte per pixel; format 2: 32-bit words 0xAARRGGBB (bytes B, G, R, A).
// Rows top down, no padding.
struct picture {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  void* pixels = nullptr;
  // Owner fields for the modules that keep the picture.
  int32_t user_int = 0;
  void* user_ptr = nullptr;
  int32_t user_flags = 0;

  uint32_t* px() const { return static_cast<uint32_t*>(pixels); }
  uint8_t* bytes() const { return static_cast<uint8_t*>(pixels); }
};

// Picture library start-up (colour table, weight tables, dot sprites).
void gfx_init();

}  // namespace vx
