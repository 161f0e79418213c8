// Post-effect chains.
#pragma once

namespace vx {

void pfx_init();
void pfx_shutdown();

}  // namespace vx
