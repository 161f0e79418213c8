#include "shell/connect.h"

#include "engine/rows.h"
#include "mixer/mixer.h"
#include "posteffects/pfx.h"
#include "sources/modules.h"
#include "timeline/events.h"

namespace vx {

void connect_layers() {
  install_source_modules(source_modules(), source_module_count());
  install_row_effects(pfx_row_effects());
  mixer_record_event = record_event;
}

}  // namespace vx
