// Start-up wiring: the hooks through which lower layers reach the layers above them.
#pragma once

namespace vx {

// Installs the source and tool modules in the registry, the post-effect chains in the rows
// and the event list as the mixer's recorder. Idempotent; a test's own table or render step
// (set_source_table, set_row_effects) stays in place.
void connect_layers();
// The setup hooks the clipboard tool reaches the rows, the mixer and the chains through.
void connect_setup_hooks();

}  // namespace vx
