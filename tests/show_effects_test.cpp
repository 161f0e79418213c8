// The built-in show's post-effects: its timeline lines and the combos it applies, played into
// real chains, switch on at least twenty distinct effects across the rows and the master.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "data/defines.h"
#include "data/fields.h"
#include "pfx_test_util.h"
#include "posteffects/pfx_catalogue.h"
#include "timeline/events.h"

namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ShowEffectsTest : public vxtest::PfxFixture {
 protected:
  std::set<std::string> seen, idle;
  void mark(int row) {
    const vx::pfx& r = *vx::pfx_row(row);
    for (const auto& e : vx::pfx_effect_table)
      if (e.on && e.on(r) && !idle.count(e.name)) seen.insert(e.name);
  }
};

TEST_F(ShowEffectsTest, TheShowAppliesTwentyDistinctPostEffects) {
  const std::filesystem::path show = std::filesystem::path(VX_SOURCE_DIR) / "show";
  const std::string text = read_text(show / "envelope.ctl");
  ASSERT_FALSE(text.empty());
  vx::clear_events();
  vx::clear_defines();
  vx::parse_record_text(text.data(), text.size());
  // What a fresh chain runs (with nothing to do) is not an applied effect.
  vx::pfx_parse(0, "init");
  for (const auto& e : vx::pfx_effect_table)
    if (e.on && e.on(*vx::pfx_row(0))) idle.insert(e.name);
  const char* rows[] = {"down", "up", "right", "master"};
  int lines = 0;
  for (int i = 0; i < vx::event_count(); ++i) {
    const vx::control_event& ev = *vx::event_at(i);
    if (std::string(ev.key) != "posteffect" || !ev.value) continue;
    char name[32];
    vx::read_field(ev.value, name, sizeof name, 0, ',', true);
    for (int r = 0; r < 4; ++r)
      if (std::string(name) == rows[r]) {
        const char* rest = std::strchr(ev.value, ',');
        ASSERT_NE(rest, nullptr) << ev.value;
        vx::pfx_parse(r, rest + 1);
        mark(r);
        ++lines;
      }
  }
  EXPECT_GT(lines, 0);
  // The combos the timeline applies, each into a fresh chain.
  for (const auto& f : std::filesystem::directory_iterator(show / "combos")) {
    vx::pfx_parse(0, "init");
    std::istringstream in(read_text(f.path()));
    std::string l;
    while (std::getline(in, l)) {
      if (l.empty() || l[0] == '$') continue;
      vx::pfx_parse(0, l.c_str());
    }
    mark(0);
  }
  std::string names;
  for (const auto& n : seen) names += n + " ";
  EXPECT_GE(seen.size(), 20u) << names;
  vx::clear_events();
  vx::clear_defines();
}

}  // namespace
