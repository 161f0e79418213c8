// Picture library start-up.
#pragma once

namespace vx {

void gfx_init();

}  // namespace vx
