#include "gui/panel.h"

namespace vx {

// Every panel module's register function, in tab order.
void register_mixer_panels();

void gui_register_all_panels() {
  register_mixer_panels();
}

}  // namespace vx
