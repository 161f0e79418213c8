#include "shell/connect.h"

#include "engine/rows.h"
#include "mixer/mixer.h"
#include "mixer/time_distort.h"
#include "posteffects/pfx.h"
#include "sources/modules.h"
#include "timeline/events.h"

namespace vx {

void connect_layers() {
  install_source_modules(source_modules(), source_module_count());
  install_row_effects(pfx_row_effects());
  mixer_record_event = record_event;
  install_time_map([](const uint8_t** map, int* type) {
    *map = time_distort_state.used_map;
    *type = time_distort_state.used_type;
  });
}

}  // namespace vx
