// The setup hooks of the tools, filled from the layers that own the rows, the mixer and the
// post-effect chains.
#include <cstring>

#include "control/actions.h"
#include "engine/rows.h"
#include "engine/setup_hooks.h"
#include "mixer/mixer.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_record.h"
#include "shell/connect.h"

namespace vx {

namespace {

// The mixer's settings: every parameter the mixer actions set, and each crossfade's rule.
struct MixerRecord {
  // One live value per mixer parameter, in mixer_param_table order.
  int32_t values[kMixerParams];
  char stage_name[3][kTransNameMax];
  char stage_param[3][kTransNameMax];
};

int params_size() { return row_params_size; }

// An out-of-range row gives -1. Parameters are copied only when both buffers exist and the size is
// positive, and the result is the source index, or -1 for an inactive row.
int row_get(int row, void* params) {
  if (row < 0 || row >= kRows) return -1;
  if (params && rows[row].params && row_params_size > 0)
    std::memcpy(params, rows[row].params, static_cast<size_t>(row_params_size));
  return rows[row].active ? rows[row].source : -1;
}

bool row_set(int row, int source, const void* params) {
  if (row < 0 || row >= kRows) return false;
  // A negative source empties the row, and that counts as success.
  if (source < 0) {
    detach_row(row);
    return true;
  }
  if (!place_source(row, source)) return false;
  if (params && rows[row].params && row_params_size > 0)
    std::memcpy(rows[row].params, params, static_cast<size_t>(row_params_size));
  source_call c;
  // After the parameters are in place the row is told they were restored.
  with_row_params(row, msg_restored, c);
  // True only when the row really ended up with the asked source.
  return rows[row].source == source;
}

void mixer_get(void* out) {
  MixerRecord r;
  for (int i = 0; i < kMixerParams; ++i) r.values[i] = *mixer_param_table[i].live;
  std::memcpy(r.stage_name, mixer_state.stage_name, sizeof r.stage_name);
  std::memcpy(r.stage_param, mixer_state.stage_param, sizeof r.stage_param);
  std::memcpy(out, &r, sizeof r);
}

void mixer_set(const void* in) {
  MixerRecord r;
  std::memcpy(&r, in, sizeof r);
  for (int i = 0; i < kMixerParams; ++i) *mixer_param_table[i].live = r.values[i];
  for (int s = 0; s < 3; ++s) {
    // The last byte is forced to 0, so each name ends within its buffer whatever the input held.
    r.stage_name[s][kTransNameMax - 1] = 0;
    r.stage_param[s][kTransNameMax - 1] = 0;
    // An empty stage name leaves the stage's selection alone, but its parameter text is still
    // copied.
    if (r.stage_name[s][0]) mixer_select_transmission(s, r.stage_name[s]);
    std::memcpy(mixer_state.stage_param[s], r.stage_param[s], kTransNameMax);
  }
}

void pfx_get(int row, void* out) {
  if (const pfx* p = pfx_row(row)) std::memcpy(out, p, sizeof(pfx));
}

// The whole pfx is copied over the row's chain and then announced; a row without a chain is
// ignored.
void pfx_set(int row, const void* in) {
  if (pfx* p = pfx_row(row)) {
    std::memcpy(static_cast<void*>(p), in, sizeof(pfx));
    pfx_restored(row);
  }
}

}  // namespace

// The record sizes are published next to the getters, so callers can size their buffers.
void connect_setup_hooks() {
  setup_hooks.row_params_size = params_size;
  setup_hooks.row_get = row_get;
  setup_hooks.row_set = row_set;
  setup_hooks.mixer_size = sizeof(MixerRecord);
  setup_hooks.mixer_get = mixer_get;
  setup_hooks.mixer_set = mixer_set;
  setup_hooks.pfx_size = sizeof(pfx);
  setup_hooks.pfx_get = pfx_get;
  setup_hooks.pfx_set = pfx_set;
}

}  // namespace vx
