// Combos and autochange.
#pragma once

namespace vx {

void combos_load();

}  // namespace vx
