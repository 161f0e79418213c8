// The post-effect catalogue agrees with itself, with the parameter keys and with the record:
// every effect is found by its name, every key has one place in the save order, saves follow
// that order, and every field of the record is reached by a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pfx_test_util.h"

using namespace vx;

namespace {

TEST(PfxCatalogue, RowsNameTheirEffectAndRankTheirKeys) {
  std::set<std::string> names;
  std::vector<int> ranks;
  int keys = 0;
  for (int e = 0; e < kPfxEffects; ++e) {
    const pfx_effect_info& row = pfx_effect_table[e];
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "a second effect of this name";
    EXPECT_EQ(pfx_effect_index(row.name), e);
    EXPECT_TRUE(row.label[0] && row.apply && row.on);
    EXPECT_EQ(row.keys != nullptr, row.key_count > 0);
    EXPECT_EQ(row.save_order >= 0, row.key_count > 0) << "keys and a save rank go together";
    if (row.key_count > 0) ranks.push_back(row.save_order);
    keys += row.key_count;
  }
  std::sort(ranks.begin(), ranks.end());
  for (size_t i = 0; i < ranks.size(); ++i) EXPECT_EQ(ranks[i], static_cast<int>(i)) << "save ranks 0..n-1, each once";
  EXPECT_EQ(pfx_key_count(), keys + pfx_unbuilt_key_count) << "every key has a place in the save order";
  EXPECT_EQ(pfx_effect_index("no_such_effect"), -1);
}

TEST(PfxCatalogue, EveryKeyOnceAndEveryRecordFieldReached) {
  constexpr int kWords = static_cast<int>(sizeof(pfx_settings) / 4);
  std::set<std::string> keys;
  std::vector<bool> reached(kWords, false);
  for (int i = 0; i < pfx_key_count(); ++i) {
    const key_def& k = pfx_key(i);
    EXPECT_TRUE(keys.insert(k.key).second) << k.key << " is listed twice";
    if (k.kind == K::Shared) continue;  // the field names a shared level, not a record word
    ASSERT_GE(k.field, 0) << k.key;
    ASSERT_LT(k.field, kWords) << k.key;
    reached[k.field] = true;
    if (k.level >= 0) {
      EXPECT_LT(k.level, kWords) << k.key;
    }
  }
  // The chain's own lines set the rest: its switches and the pipeline positions.
  auto word = [](size_t offset) { return static_cast<int>(offset / 4); };
  for (int f : {word(offsetof(pfx_settings, master_on)), word(offsetof(pfx_settings, plus_on)),
                word(offsetof(pfx_settings, plus_pos))})
    reached[f] = true;
  for (int e = 0; e < 2 * kPfxEffects; ++e) reached[word(offsetof(pfx_settings, pipe_x)) + e] = true;
  for (int f = 0; f < kWords; ++f) EXPECT_TRUE(reached[f]) << "record word " << f << " has no key";
}

// A chain with every key given a value saves its lines in the catalogue's order.
TEST(PfxCatalogue, SavesFollowTheCatalogueOrder) {
  pfx r;
  pfx_defaults(r, 64, 48);
  for (int i = 0; i < pfx_key_count(); ++i)
    pfx_parse_record(r, (std::string(pfx_key_name(i)) + ",3,4,5").c_str());
  std::string saved;
  pfx_save_record(
      r, [](void* ctx, const char* line) { *static_cast<std::string*>(ctx) += std::string(line) + "\n"; }, &saved);
  std::istringstream in(saved);
  int last = -1, keyed = 0;
  for (std::string line; std::getline(in, line);) {
    std::string key = line.substr(0, line.find(','));
    for (const char* colour : {"red", "green", "blue"})
      if (key.rfind(std::string(colour) + "_", 0) == 0 && key.find("_level") == std::string::npos)
        key = std::string(colour) + "_level";  // the level words ("red_on", "green_50%")
    int at = -1;
    for (int i = 0; i < pfx_key_count() && at < 0; ++i)
      if (key == pfx_key_name(i)) at = i;
    if (at < 0) continue;  // the chain's own lines: init, gen, pipeline
    EXPECT_GT(at, last) << line << " stands out of the catalogue's order";
    last = at;
    ++keyed;
  }
  EXPECT_GT(keyed, pfx_key_count() / 2);
}

}  // namespace
