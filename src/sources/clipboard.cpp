// The clipboard: copies the whole setup (the mixer's settings, and for each of the four
// source rows its source, its parameters and its post-effect chain) and pastes it back at
// the next frame step. What a paste puts back is chosen by switches: the mixer, and per
// target row its source and its post-effects, each taken from a chosen stored row. Keys: C
// copies, V pastes. Lines: "copy", "paste", "mixer,<0|1>", "sources,<0|1>" and "effects,<0|1>"
// (every row), "row,<target>,<stored row>,<source 0|1>,<effects 0|1>".
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "data/fields.h"
#include "engine/setup_hooks.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

constexpr int kSourceRows = 4;

struct Stored {
  bool valid = false;
  std::vector<uint8_t> mixer;
  int source[kSourceRows] = {-1, -1, -1, -1};
  std::vector<uint8_t> params[kSourceRows];
  std::vector<uint8_t> pfx[kSourceRows];
};

struct Switches {
  uint8_t mixer = 1;
  uint8_t source[kSourceRows] = {1, 1, 1, 1};
  uint8_t effects[kSourceRows] = {1, 1, 1, 1};
  int32_t from[kSourceRows] = {0, 1, 2, 3};
};

Stored g_store;
Switches g_switch;
bool g_paste_pending = false;

const param_panel kPanel{nullptr, 0, "keys C copy, V paste; lines copy, paste, mixer, sources, effects, row"};

void copy() {
  const SetupHooks& h = setup_hooks;
  if (!h.row_get || !h.row_params_size) {
    log_message("clipboard: nothing to copy from");
    return;
  }
  const int size = std::max(0, h.row_params_size());
  g_store.mixer.assign(h.mixer_size, 0);
  if (h.mixer_get && h.mixer_size) h.mixer_get(g_store.mixer.data());
  for (int r = 0; r < kSourceRows; ++r) {
    g_store.params[r].assign(static_cast<size_t>(size), 0);
    g_store.source[r] = h.row_get(r, size ? g_store.params[r].data() : nullptr);
    g_store.pfx[r].assign(h.pfx_size, 0);
    if (h.pfx_get && h.pfx_size) h.pfx_get(r, g_store.pfx[r].data());
  }
  g_store.valid = true;
  log_message(". clipboard: copied");
}

void paste() {
  const SetupHooks& h = setup_hooks;
  if (!g_store.valid) return;
  if (g_switch.mixer && h.mixer_set && g_store.mixer.size() == h.mixer_size && h.mixer_size) h.mixer_set(g_store.mixer.data());
  // The sizes may have changed only if modules were loaded again: then nothing is put back.
  const int size = h.row_params_size ? h.row_params_size() : 0;
  for (int r = 0; r < kSourceRows; ++r) {
    const int from = std::clamp(g_switch.from[r], 0, kSourceRows - 1);
    if (g_switch.source[r] && h.row_set && static_cast<int>(g_store.params[from].size()) == size)
      h.row_set(r, g_store.source[from], size ? g_store.params[from].data() : nullptr);
    if (g_switch.effects[r] && h.pfx_set && g_store.pfx[from].size() == h.pfx_size && h.pfx_size)
      h.pfx_set(r, g_store.pfx[from].data());
  }
  log_message(". clipboard: pasted");
}

void parse(const char* line) {
  param_line pl;
  split_param_line(line, pl);
  auto on = [&](int i) { return static_cast<uint8_t>(parse_int(pl.value(i)) != 0); };
  if (std::strcmp(pl.key, "copy") == 0) {
    copy();
  } else if (std::strcmp(pl.key, "paste") == 0) {
    g_paste_pending = true;
  } else if (std::strcmp(pl.key, "mixer") == 0) {
    g_switch.mixer = on(0);
  } else if (std::strcmp(pl.key, "sources") == 0) {
    std::fill(std::begin(g_switch.source), std::end(g_switch.source), on(0));
  } else if (std::strcmp(pl.key, "effects") == 0) {
    std::fill(std::begin(g_switch.effects), std::end(g_switch.effects), on(0));
  } else if (std::strcmp(pl.key, "row") == 0) {
    const int r = parse_int(pl.value(0));
    if (r < 0 || r >= kSourceRows) return;
    g_switch.from[r] = std::clamp(parse_int(pl.value(1)), 0, kSourceRows - 1);
    if (pl.count > 2) g_switch.source[r] = on(2);
    if (pl.count > 3) g_switch.effects[r] = on(3);
  }
}

}  // namespace

void clipboard_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_load:
      g_store = Stored();
      g_switch = Switches();
      g_paste_pending = false;
      c.answer = 1;  // ticks: a paste happens at the next frame step
      break;
    case msg_tick:
      if (g_paste_pending) {
        g_paste_pending = false;
        paste();
      }
      break;
    case msg_input:
      if (c.input && c.input->kind == kInputKeyDown && c.input->modifiers == 0) {
        if (c.input->character == 'C') copy();
        if (c.input->character == 'V') g_paste_pending = true;
      }
      break;
    case msg_render:
      clear_frame(c);
      break;
    case msg_parse:
      if (c.line) parse(c.line);
      break;
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_shutdown:
      g_store = Stored();
      break;
    default:
      break;
  }
}

}  // namespace vx
