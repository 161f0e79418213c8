// Writes the show's dot colours, "vexmira\dotcol.tga": a 32 x 1 colour TGA whose pixels
// are the colours of the 32 dot sprites (a hue wheel, white, greys and pastels).
//
// Usage: gen_dotcol [OUTPUT]   (default dat/vexmira/dotcol.tga)
#include <cstdint>
#include <cstdio>
#include <string>

#include "gfx/picture.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "dat/vexmira/dotcol.tga";
  uint32_t colours[vx::kDotColours];
  for (int i = 0; i < vx::kDotColours; ++i) colours[i] = vx::default_dot_colour(i);
  const size_t slash = out.rfind('/');
  if (slash != std::string::npos) vx::plat::make_directories(out.substr(0, slash));
  if (vx::save_tga(out.c_str(), colours, vx::kDotColours, 1, 2, false) != 0) {
    std::fprintf(stderr, "gen_dotcol: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
