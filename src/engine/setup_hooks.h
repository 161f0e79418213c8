// What the tools that act on the engine as a whole (the clipboard) reach of it: the rows'
// sources and parameters, the mixer's settings and the rows' post-effect chains, as records to
// keep and to put back. The layers that own them fill the table at start-up (the shell wires
// it); unset entries do nothing. Engine thread only, while no row renders.
#pragma once
#include <cstddef>

namespace vx {

struct SetupHooks {
  // Bytes of a row's parameter copy (the same for every row once the modules are loaded).
  int (*row_params_size)() = nullptr;
  // The row's module (registry index, -1 for an empty row); its parameter copy into `params`.
  int (*row_get)(int row, void* params) = nullptr;
  // Puts registry entry `source` on the row (-1 empties it) with these parameters and tells
  // the module (msg_restored). False when the entry cannot sit on the row (it is left empty).
  bool (*row_set)(int row, int source, const void* params) = nullptr;
  // The mixer's settings as one record of mixer_size bytes.
  size_t mixer_size = 0;
  void (*mixer_get)(void* out) = nullptr;
  void (*mixer_set)(const void* in) = nullptr;
  // A row's post-effect chain (rows 0..3) as one record of pfx_size bytes; setting it tells
  // the chain its parameters were restored.
  size_t pfx_size = 0;
  void (*pfx_get)(int row, void* out) = nullptr;
  void (*pfx_set)(int row, const void* in) = nullptr;
};

extern SetupHooks setup_hooks;

}  // namespace vx
