/*
 * Collects every panel module's register function behind one call, made when the GUI starts; the
 * order of the calls is the registration order that gui_panel_count and gui_panel_at report.
 */
#include "gui/panel.h"

namespace vx {

// Every panel module's register function, in tab order.
void register_mixer_panels();
void register_row_panel();
void register_final_panel();
void register_pfx_panels();
void register_combo_panel();
void register_engine_pages();
void register_midi_panels();
void register_clip_panel();
void register_timeline_page();

void gui_register_all_panels() {
  register_row_panel();
  register_mixer_panels();
  register_final_panel();
  register_pfx_panels();
  register_combo_panel();
  register_engine_pages();
  register_clip_panel();
  register_timeline_page();
  register_midi_panels();
}

}  // namespace vx
