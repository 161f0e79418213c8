#include "mixer/fadermap_file.h"

#include <cstring>

#include "data/datafile.h"
#include "gfx/frames.h"
#include "mixer/blend.h"
#include "shell/log.h"

namespace vx {

uint8_t* decode_grey_tga(const uint8_t* d, size_t size, int* w, int* h) {
  if (!d || size < 18) return nullptr;
  const int id_len = d[0], cmap_type = d[1], type = d[2];
  const int width = d[12] | d[13] << 8, height = d[14] | d[15] << 8, bpp = d[16];
  const bool top_down = (d[17] & 0x20) != 0;
  const bool rle = type == 10 || type == 11;
  const bool grey = type == 3 || type == 11;
  if (cmap_type != 0 || !(type == 2 || type == 3 || type == 10 || type == 11)) return nullptr;
  if (grey ? bpp != 8 : (bpp != 24 && bpp != 32)) return nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  const int px = bpp / 8;
  const size_t count = static_cast<size_t>(width) * height;
  auto* out = static_cast<uint8_t*>(engine_alloc(count));
  if (!out) return nullptr;
  size_t pos = 18 + static_cast<size_t>(id_len);
  auto grey_of = [&](const uint8_t* p) -> uint8_t {
    if (px == 1) return p[0];
    return static_cast<uint8_t>(pixel_luma(p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16));
  };
  size_t i = 0;
  bool ok = true;
  while (i < count) {
    if (!rle) {
      if (pos + px > size) { ok = false; break; }
      out[i++] = grey_of(d + pos);
      pos += px;
      continue;
    }
    if (pos >= size) { ok = false; break; }
    const int head = d[pos++];
    const size_t run = static_cast<size_t>(head & 0x7F) + 1;
    if (head & 0x80) {
      if (pos + px > size) { ok = false; break; }
      const uint8_t v = grey_of(d + pos);
      pos += px;
      for (size_t k = 0; k < run && i < count; ++k) out[i++] = v;
    } else {
      for (size_t k = 0; k < run && i < count; ++k) {
        if (pos + px > size) { ok = false; break; }
        out[i++] = grey_of(d + pos);
        pos += px;
      }
      if (!ok) break;
    }
  }
  if (!ok) {
    engine_free(out);
    return nullptr;
  }
  if (!top_down) {
    // Bottom-up rows: turn them over in place.
    for (int y = 0; y < height / 2; ++y) {
      uint8_t* a = out + static_cast<size_t>(y) * width;
      uint8_t* b = out + static_cast<size_t>(height - 1 - y) * width;
      for (int x = 0; x < width; ++x) std::swap(a[x], b[x]);
    }
  }
  *w = width;
  *h = height;
  return out;
}

uint8_t* load_grey_map(const char* name, int* w, int* h) {
  uint8_t* buf = nullptr;
  int64_t size = read_data_file(name, &buf);
  if (size < 0) return nullptr;
  uint8_t* map = decode_grey_tga(buf, static_cast<size_t>(size), w, h);
  engine_free(buf);
  if (!map) log_message("!! faders: cannot read map %s", name);
  return map;
}

}  // namespace vx
