// Outline-font text engine.
#pragma once

namespace vx {

void text_init();

}  // namespace vx
