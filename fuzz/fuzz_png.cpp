// PNG reader: any bytes as a PNG file. Decoded pictures are also thumbnailed, as the
// registry does with every picture it takes.
#include <cstddef>
#include <cstdint>

#include "gfx/draw.h"
#include "gfx/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::picture p;
  if (!vx::decode_png(data, size, p, int64_t{2048} * 2048)) return 0;
  vx::picture thumb;
  vx::make_thumbnail(p, thumb);
  vx::free_picture(thumb);
  vx::free_picture(p);
  return 0;
}
