// What the clip player shows of itself to its panel and to tests: the catalogue and a row's
// playback state.
#pragma once
#include <cstdint>

#include "sources/clip_catalogue.h"

namespace vx::clips {

// The loaded catalogue, null before the module loads.
const Catalogue* catalogue();

struct RowClipState {
  int clip = -1;
  int position = 0, shown = 0, in = 0, out = 0, dir = 1, bank = 0;
  int64_t decoded = 0, late = 0;  // the row's decoding thread: frames decoded, late takes
};
// The playback state held in a row's parameter copy (the engine thread, between frames).
RowClipState row_clip_state(const void* params);

}  // namespace vx::clips
