// Fuzz target for the ".3ds" chunk reader: parse, then transform and draw what loaded.
#include <cstddef>
#include <cstdint>

#include "core/log.h"
#include "fuzz_model_draw.h"
#include "gfx/gfx3d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::model m{};
  vx::parse_model_3ds(data, size, m, "fuzz.3ds");
  vx::fuzz_draw_model(m);
  vx::free_model(m);
  vx::log_reset();
  return 0;
}
