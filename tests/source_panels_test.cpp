// Every module of the registry answers msg_gui with a panel the generic panel can build from:
// its keys lie inside the module's parameter record, and a line written for a key (what a
// slider or a switch of the panel sends as "state,<row>,<key>,<value>") reaches that key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "sources/modules.h"
#include "sources/source.h"

using namespace vx;

namespace {

size_t key_bytes(const param_key& k) {
  switch (k.type) {
    case ParamType::Switch: return 1;
    case ParamType::Ints: return 4u * k.count;
    default: return 4;
  }
}

source_call gui_call(const source_entry& e) {
  source_call c;
  c.name = e.name;
  c.row = (e.kind & kKindTool) ? 4 : 0;
  c.render_width = c.width = 64;
  c.height = c.render_height = 48;
  return c;
}

TEST(SourcePanels, EveryModuleAnswersWithAPanelInsideItsRecord) {
  const source_entry* table = source_modules();
  for (int i = 0; i < source_module_count(); ++i) {
    const source_entry& e = table[i];
    SCOPED_TRACE(e.name);
    source_call c = gui_call(e);
    e.proc(msg_gui, c);
    ASSERT_NE(c.gui, nullptr) << "no panel";
    const auto* panel = static_cast<const param_panel*>(c.gui);
    ASSERT_NE(panel->words, nullptr);
    if (panel->count == 0) continue;
    ASSERT_NE(panel->keys, nullptr);
    // The values lie in the row's copy of the module's record, or where the panel says.
    const int size = panel->values ? panel->values_size : c.block_size;
    ASSERT_GT(size, 0) << "a panel with keys needs the record they lie in";
    for (int k = 0; k < panel->count; ++k) {
      const param_key& key = panel->keys[k];
      EXPECT_TRUE(key.key && *key.key);
      EXPECT_LE(key.offset + key_bytes(key), static_cast<size_t>(size)) << key.key;
    }
  }
}

// A panel control sends "<key>,<value>"; the module's own parser must land it on the key's
// field (a control that changes nothing, or changes another field, is a dead control).
TEST(SourcePanels, AValueWrittenForAKeyReachesThatKey) {
  const source_entry* table = source_modules();
  for (int i = 0; i < source_module_count(); ++i) {
    const source_entry& e = table[i];
    source_call c = gui_call(e);
    e.proc(msg_gui, c);
    const auto* panel = static_cast<const param_panel*>(c.gui);
    if (!panel || panel->count == 0 || (c.block_size <= 0 && !panel->values)) continue;
    // A module that keeps one set of values is put back as it was afterwards.
    std::vector<uint8_t> kept;
    if (panel->values) {
      const auto* v = static_cast<const uint8_t*>(panel->values);
      kept.assign(v, v + panel->values_size);
    }
    for (int k = 0; k < panel->count; ++k) {
      const param_key& key = panel->keys[k];
      if (key.type != ParamType::Int && key.type != ParamType::Switch) continue;
      SCOPED_TRACE(std::string(e.name) + " " + key.key);
      std::vector<uint8_t> block(static_cast<size_t>(std::max(c.block_size, 0)));
      if (!block.empty()) std::memcpy(block.data(), c.block, block.size());
      uint8_t* at = panel->values ? static_cast<uint8_t*>(const_cast<void*>(panel->values)) : block.data();
      int32_t want = 1;
      if (key.type == ParamType::Int) {
        int32_t now;
        std::memcpy(&now, at + key.offset, 4);
        want = key.lo <= key.hi ? (now == key.hi ? key.lo : key.hi) : now + 1;
      } else {
        at[key.offset] = 0;
      }
      const std::string line = key.type == ParamType::Switch ? std::string(key.key)
                                                             : std::string(key.key) + "," + std::to_string(want);
      source_call p = gui_call(e);
      p.params = block.empty() ? nullptr : block.data();
      p.line = line.c_str();
      e.proc(msg_parse, p);
      if (key.type == ParamType::Switch) {
        EXPECT_EQ(at[key.offset], 1);
      } else {
        int32_t got;
        std::memcpy(&got, at + key.offset, 4);
        EXPECT_EQ(got, want);
      }
    }
    if (!kept.empty()) std::memcpy(const_cast<void*>(panel->values), kept.data(), kept.size());
  }
}

}  // namespace
