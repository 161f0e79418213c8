// The picture browser's decoder: any bytes as a picture file of any of its formats (JPEG, PNG,
// BMP, PSD, GIF, HDR, PIC, PNM). Decoded pictures are also thumbnailed, as the registry does
// with every picture the browser hands it.
#include <cstddef>
#include <cstdint>

#include "gfx/draw.h"
#include "gfx/picture.h"
#include "gfx/picture_any.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::picture p;
  if (!vx::decode_any_picture(data, size, p, int64_t{2048} * 2048)) return 0;
  vx::picture thumb;
  vx::make_thumbnail(p, thumb);
  vx::free_picture(thumb);
  vx::free_picture(p);
  return 0;
}
