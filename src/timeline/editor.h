// Timeline editor state and the timeline start.
#pragma once

namespace vx {

void timeline_editor_init();
void timeline_start();

}  // namespace vx
