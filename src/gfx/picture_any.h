// Pictures from files of any of the common formats (JPEG, PNG, BMP, PSD, GIF, HDR, PIC, PNM),
// as the picture browser opens them from disk.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gfx/picture.h"

namespace vx {

// Decodes to a colour picture (format 2, alpha in the fourth byte) with the red and blue
// bytes in the engine's order. False, p without pixels, for anything it cannot decode or a
// picture larger than max_pixels.
bool decode_any_picture(const uint8_t* data, size_t size, picture& p, int64_t max_pixels = kMaxPicturePixels);

}  // namespace vx
