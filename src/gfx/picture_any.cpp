/*
 * Decodes an in-memory image file of any format the bundled stb_image can read into a format 2
 * picture. The header is probed first, so a picture over the size limits is refused before its
 * pixels are decoded. stb is then asked for four channels, and its RGBA bytes are repacked into
 * 0xAARRGGBB words.
 */
#include "gfx/picture_any.h"

#include <climits>
#include <cstring>

// stb_image with every decoder, private to this file (the library's PNG-only copy lives in
// picture.cpp).
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 65535
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vx {

bool decode_any_picture(const uint8_t* data, size_t size, picture& p, int64_t max_pixels) {
  free_picture(p);
  // stb takes an int length, so larger buffers are refused.
  if (!data || size == 0 || size > INT_MAX) return false;
  int w = 0, h = 0, n = 0;
  const int len = static_cast<int>(size);
  if (!stbi_info_from_memory(data, len, &w, &h, &n) || w <= 0 || h <= 0 || w > kMaxPictureSide ||
      h > kMaxPictureSide || int64_t{w} * h > max_pixels)
    return false;
  // Asking for 4 channels makes stb expand grey and RGB to RGBA, whatever n reports.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 4);
  if (!px) return false;
  const bool ok = w > 0 && h > 0 && int64_t{w} * h <= max_pixels && create_picture(p, w, h);
  if (ok) {
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint32_t* out = p.px();
    const stbi_uc* in = px;
    for (size_t i = 0; i < count; ++i, in += 4)
      out[i] = uint32_t{in[3]} << 24 | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
  }
  // The stb buffer is freed on both paths, since p holds its own copy.
  stbi_image_free(px);
  return ok;
}

}  // namespace vx
