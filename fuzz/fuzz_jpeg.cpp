// JPEG reader: any bytes as a JPEG file. The pixel limit is lower than the engine's so
// that a lying size costs milliseconds, not seconds, per input.
#include <cstddef>
#include <cstdint>

#include "gfx/draw.h"
#include "gfx/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::picture p;
  if (!vx::decode_jpeg(data, size, p, int64_t{2048} * 2048)) return 0;
  vx::picture thumb;
  vx::make_thumbnail(p, thumb);
  vx::free_picture(thumb);
  vx::free_picture(p);
  return 0;
}
