/*
 * Tests the global config store: text lines go in through config_add_line and come back out
 * through the typed lookups. Three things are covered: which lines are kept and how they are
 * matched, the size limits, and the built-in show set. Every test starts and ends with
 * config_clear, because the store is shared by all tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config.h"
#include "core/log.h"

using namespace vx;

namespace {

struct ConfigTest : ::testing::Test {
  void SetUp() override { config_clear(); }
  void TearDown() override { config_clear(); }
};

TEST_F(ConfigTest, LookupSemantics) {
  config_add_line("  FPS_Max  =  30 ");
  config_add_line("fps_max=70");
  config_add_line("log");
  config_add_line("=orphan");
  config_add_line("# comment");
  config_add_line("; comment");
  config_add_line("");
  config_add_line("render_cores=AUTO");
  config_add_line("zero=0");
  config_add_line("junk=abc");

  // Of the ten lines, the blank line and the two lines starting with '#' or ';' are dropped, which
  // leaves 7. Both fps_max lines are kept even though they share a key.
  EXPECT_EQ(config_store.count, 7);
  // The padded, mixed-case line is stored trimmed and lower-cased as fps_max. Lookups return the
  // first match, so 30 wins over the later 70.
  EXPECT_EQ(config_number("fps_max"), 30);
  EXPECT_EQ(config_number("FPS_MAX"), -1);  // keys compare exactly
  EXPECT_EQ(config_has("log"), 1);
  // A line with no '=' creates a key that is present but has no value, and its text reads as an
  // empty string.
  EXPECT_EQ(config_has_value("log"), 0);
  EXPECT_STREQ(config_text("log"), "");
  EXPECT_STREQ(config_text("absent"), "");
  // A line starting with '=' stores an empty key, and that key can still be looked up.
  EXPECT_EQ(config_has(""), 1);
  EXPECT_STREQ(config_text(""), "orphan");
  EXPECT_EQ(config_is("render_cores", "auto"), 1);
  EXPECT_EQ(config_is("absent", ""), 0);
  // A value with no digits reads as 0, while an absent key reads as -1. So only -1 means the key
  // is missing.
  EXPECT_EQ(config_number("junk"), 0);
  EXPECT_EQ(config_number("zero"), 0);
  // config_clamped pulls 0 up to the lower bound and 30 down to the upper bound of 20. A missing
  // key still gives -1, unclamped.
  EXPECT_EQ(config_clamped("zero", 1, 99), 1);
  EXPECT_EQ(config_clamped("fps_max", 1, 20), 20);
  EXPECT_EQ(config_clamped("absent", 1, 99), -1);
}

// Leading spaces are skipped, a sign is accepted and trailing junk is ignored. A value beyond the
// int range saturates at INT_MAX or INT_MIN.
TEST_F(ConfigTest, NumberParsingFollowsAtoi) {
  struct Case {
    const char* value;
    int expect;
  } cases[] = {{"  42", 42}, {"-7", -7}, {"+9x", 9}, {"", 0}, {"x1", 0}, {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) {
    // The store is cleared for each case so that the lookup of "k" finds this case's line and not
    // an earlier one.
    config_clear();
    std::string line = std::string("k=") + c.value;
    config_add_line(line.c_str());
    EXPECT_EQ(config_number("k"), c.expect) << c.value;
  }
}

// 63 characters is the longest key or value accepted; 64 is refused.
TEST_F(ConfigTest, RefusesOverlongTextAndFullStore) {
  std::string long_key(64, 'a');
  EXPECT_FALSE(config_add_line(long_key.c_str()));
  std::string long_value = "k=" + std::string(64, 'v');
  EXPECT_FALSE(config_add_line(long_value.c_str()));
  std::string fits = "k=" + std::string(63, 'v');
  EXPECT_TRUE(config_add_line(fits.c_str()));
  EXPECT_EQ(std::strlen(config_text("k")), 63u);
  // The loop starts at 1 because the "k" line already fills one slot.
  for (int i = 1; i < kConfigCapacity; ++i) EXPECT_TRUE(config_add_line(("key" + std::to_string(i)).c_str()));
  EXPECT_EQ(config_store.count, kConfigCapacity);
  // A full store refuses the line and leaves the count unchanged.
  EXPECT_FALSE(config_add_line("one_too_many"));
  EXPECT_EQ(config_store.count, kConfigCapacity);
  EXPECT_EQ(config_has("one_too_many"), 0);
}

TEST_F(ConfigTest, BuiltinShowByDisplayChoice) {
  config_add_builtin_show("1");
  // Display choice "1" gives 27 entries and sends the output to the primary display. Choice "0"
  // adds gui_windowed, for 28 entries, and choice "2" sends the output to the secondary display.
  EXPECT_EQ(config_store.count, 27);
  EXPECT_STREQ(config_store.entries[0].key, "timeline_music");
  EXPECT_STREQ(config_text("replay"), "envelope.ctl");
  EXPECT_EQ(config_number("res_x"), 1280);
  EXPECT_STREQ(config_text("display_primary"), "output");
  EXPECT_EQ(config_has("gui_windowed"), 0);

  config_clear();
  config_add_builtin_show("0");
  EXPECT_EQ(config_store.count, 28);
  EXPECT_EQ(config_has("gui_windowed"), 1);

  config_clear();
  config_add_builtin_show("2");
  EXPECT_STREQ(config_text("display_secondary"), "output");
  EXPECT_EQ(config_has("display_primary"), 0);

  // Command-line lines come first and win.
  config_clear();
  // A line added before the built-in show is found first, so 25 overrides the show's own fps_max.
  config_add_line("fps_max=25");
  config_add_builtin_show("1");
  EXPECT_EQ(config_number("fps_max"), 25);
}

}  // namespace
