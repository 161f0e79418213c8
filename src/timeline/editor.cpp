#include "timeline/editor.h"

namespace vx {

// Filled in when this subsystem lands.
void timeline_editor_init() {}
void timeline_start() {}

}  // namespace vx
