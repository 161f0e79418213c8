#include "engine/setup_hooks.h"

namespace vx {

SetupHooks setup_hooks;

}  // namespace vx
