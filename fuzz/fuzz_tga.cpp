// TGA reader: any bytes as a TGA file. Decoded pictures are also thumbnailed and
// stretched so that odd sizes run through the readers of the decoded pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/draw.h"
#include "gfx/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::picture p;
  if (!vx::decode_tga(data, size, p)) return 0;
  vx::picture thumb;
  vx::make_thumbnail(p, thumb);
  vx::free_picture(thumb);
  constexpr int kW = 37, kH = 23;
  if (p.format == vx::kPicColour) {
    std::vector<uint32_t> out(kW * kH);
    vx::stretch_frame(out.data(), kW, kH, kW, p.px(), p.width, p.height, p.width);
  } else {
    std::vector<uint8_t> out(kW * kH);
    vx::stretch_mask(out.data(), kW, kH, kW, p.bytes(), p.width, p.height, p.width);
  }
  vx::free_picture(p);
  return 0;
}
