// 3D system.
#pragma once

namespace vx {

void gfx3d_init();

}  // namespace vx
