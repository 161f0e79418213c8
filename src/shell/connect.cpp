/*
 * Start-up wiring for the layers above: connect_layers hands the source module table, the rows'
 * post-effects, the mixer's event recorder, a time-map reader, the display-recreate key hook and
 * the emulated PC's keyboard route to the modules that call them.
 */
#include "shell/connect.h"

#include "control/keyboard.h"
#include "control/live.h"
#include "core/log.h"
#include "engine/rows.h"
#include "mixer/mixer.h"
#include "mixer/time_distort.h"
#include "posteffects/pfx.h"
#include "shell/display.h"
#include "sources/modules.h"
#include "sources/msdos.h"
#include "timeline/events.h"

namespace vx {

void connect_layers() {
  install_source_modules(source_modules(), source_module_count());
  install_row_effects(pfx_row_effects());
  mixer_record_event = live_record;
  // The lambda reads time_distort_state on every call, so each caller sees the map in use at that
  // moment.
  install_time_map([](const uint8_t** map, int* type) {
    *map = time_distort_state.used_map;
    *type = time_distort_state.used_type;
  });
  keyboard_hooks.recreate_displays = [] {
    log_message("d recreate");
    recreate_output();
  };
  connect_setup_hooks();
  // While a row holds the emulated PC, every key is the PC's, as its own keyboard would be.
  keyboard_holder = [](const KeyState& k, bool press, bool extended) {
    plat::Event ev;
    ev.type = plat::EventType::Key;
    ev.down = press;
    ev.vk = static_cast<uint32_t>(k.character);
    // A key without a positive code goes to the PC with scan code 0.
    ev.scan = k.code > 0 ? static_cast<uint32_t>(k.code) : 0;
    ev.flags = extended ? static_cast<uint32_t>(plat::kKeyFlagExtended) : 0u;
    return msdos_key_event(ev);
  };
}

}  // namespace vx
