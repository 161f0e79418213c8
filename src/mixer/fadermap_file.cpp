/*
 * Loads a picture and returns it as a newly allocated grey byte map. Mask pictures are copied
 * directly; colour pixels are reduced one by one with grey_level.
 */
#include "mixer/fadermap_file.h"

#include <cstring>

#include "core/alloc.h"
#include "gfx/colour_table.h"
#include "gfx/picture.h"

namespace vx {

uint8_t* load_grey_map(const char* name, int* w, int* h) {
  picture p;
  if (load_picture(name, p) != 0 || !p.pixels || p.width <= 0 || p.height <= 0) {
    // The picture is freed on every path, including a failed load.
    free_picture(p);
    return nullptr;
  }
  size_t n = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  auto* out = static_cast<uint8_t*>(engine_alloc(n));
  if (out) {
    if (p.format == kPicMask) {
      std::memcpy(out, p.bytes(), n);
    } else {
      const uint32_t* px = p.px();
      for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(grey_level(px[i]));
      }
    }
    *w = p.width;
    *h = p.height;
  }
  free_picture(p);
  return out;
}

}  // namespace vx
