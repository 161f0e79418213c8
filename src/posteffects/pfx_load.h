// What the chains load at start-up: post-effect fonts, offset maps, the emboss light picture.
#pragma once
#include "gfx/picture.h"

namespace vx {

// Loads the font list and the offset-map list (each from its "list.txt"), the emboss light
// picture, and logs what is missing. Yields 1 ms between the steps.
void pfx_load_lists();
void pfx_free_lists();

// The emboss light picture (format 1, 256 x 256), empty when it could not be loaded.
extern picture pfx_emboss_light;

}  // namespace vx
