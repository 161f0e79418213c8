// Combos and autochange over a small chain record of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "data/pack.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "posteffects/combos.h"

using namespace vx;

namespace {

// Nine int32 fields, in the order that kFieldKinds describes them: flip is index 3, the shift
// fields are 4 to 6 and the positions are 7 and 8.
struct rec {
  int32_t nega, level_on, level, flip, shift_x, shift_y, shift_delay, pos_x, pos_y;
};
constexpr int kFields = 9;
// One record per combo row. The row_record hook hands these out, and SetUp clears them before each
// test.
rec g_rows_rec[kComboRows];

void rec_defaults(void* r) { *static_cast<rec*>(r) = rec{}; }

// The key is the text before the first comma, cut to 31 characters, and the value is atoi of the
// rest (0 without a comma). "init" resets the whole record. "level" also sets level_on. An unknown
// key returns false, which rejects the line.
bool rec_parse(void* p, const char* line) {
  rec& r = *static_cast<rec*>(p);
  char key[32] = {};
  int v = 0;
  const char* comma = std::strchr(line, ',');
  // key starts zeroed and at most 31 characters are copied, so it always ends in a terminator.
  std::strncpy(key, line, comma ? std::min<size_t>(31, size_t(comma - line)) : 31);
  if (comma) v = std::atoi(comma + 1);
  if (!std::strcmp(key, "init")) r = rec{};
  else if (!std::strcmp(key, "nega")) r.nega = 1;
  else if (!std::strcmp(key, "flip_hor")) r.flip = 1;
  else if (!std::strcmp(key, "level")) r.level = v, r.level_on = 1;
  else if (!std::strcmp(key, "shift_x")) r.shift_x = v;
  else return false;
  return true;
}

// "init" comes first, so loading the file starts from defaults. The level is written only when
// level_on is set. The position and the shift_y and delay fields are never written.
void rec_save(const void* p, line_writer write, void* ctx) {
  const rec& r = *static_cast<const rec*>(p);
  char buf[64];
  write(ctx, "init");
  if (r.nega) write(ctx, "nega");
  if (r.flip) write(ctx, "flip_hor");
  if (r.level_on) {
    std::snprintf(buf, sizeof buf, "level,%d", r.level);
    write(ctx, buf);
  }
  std::snprintf(buf, sizeof buf, "shift_x,%d", r.shift_x);
  write(ctx, buf);
}

// Entry i describes field i of rec, with the position fields marked cf_fixed.
const combo_field kFieldKinds[kFields] = {
    {cf_choice, -1, 0}, {cf_switch, -1, 0}, {cf_level, 1, 0},  {cf_choice, -1, 0}, {cf_number, -1, 0},
    {cf_number, -1, 0}, {cf_number, -1, 0}, {cf_fixed, -1, 0}, {cf_fixed, -1, 0},
};

struct Combos : ::testing::Test {
  vxtest::ScratchDir dir;
  // The render size is saved here and restored in TearDown, because SetUp sets 320 x 240.
  // Positions wrap at that width.
  int saved_w = render_width, saved_h = render_height;
  void SetUp() override {
    render_width = 320;
    render_height = 240;
    set_data_root(dir.str());
    pack_close();
    combo_hooks h;
    h.record_size = sizeof(rec);
    h.defaults = rec_defaults;
    h.parse = rec_parse;
    h.save = rec_save;
    h.row_record = [](int row) -> void* { return &g_rows_rec[row]; };
    h.field_count = kFields;
    h.fields = kFieldKinds;
    // The field that the deluxe fade holds on is flip, whose state shows in deluxe_state[0].
    h.deluxe_field[0] = 3;
    // Field indexes of the shift speeds and positions. A fade moves pos_x by shift_x each tick, as
    // the fade test checks.
    h.shift_x = 4;
    h.shift_y = 5;
    h.shift_delay = 6;
    h.pos_x = 7;
    h.pos_y = 8;
    combos_set_hooks(h);
    for (auto& r : g_rows_rec) r = rec{};
  }
  // Combos are freed and the data root and render size put back, so later tests see the earlier
  // state.
  void TearDown() override {
    combos_free();
    set_data_root("dat");
    render_width = saved_w;
    render_height = saved_h;
  }
  void file(const std::string& name, const std::string& text) { vxtest::write_text(dir / ("vexmira/combos/" + name), text); }
  // Slots 0..n-1 with level 10, 20, 30, ...
  void make_combos(int n) {
    // File i goes to slot i with level 10 * (i + 1): slot 0 gets 10, slot 1 gets 20, slot 2 gets
    // 30.
    for (int i = 0; i < n; ++i) {
      char name[32], text[96];
      std::snprintf(name, sizeof name, "c%d.cmb", i);
      std::snprintf(text, sizeof text, "$combo_pos,%d\ninit\nlevel,%d\n", i, 10 * (i + 1));
      file(name, text);
    }
    combos_load();
  }
};

}  // namespace

TEST_F(Combos, LoadingSlotsConflictsAndNoInheritance) {
  file("a.cmb", "# first\n$combo_name,First one\n$combo_desc,Red, then blue\n$combo_pos,3\ninit\nnega\nlevel,40\n");
  file("b.cmb", "$combo_name,second\n$combo_pos,3\ninit\nlevel,99\n");       // slot taken: dropped
  file("c.cmb", "$combo_name,third\nlevel,7\n");                               // no slot, no init
  file("d.cmb", "$combo_name,far\n$combo_pos,999\ninit\n");                    // out of range: dropped
  file("e.cmb", "$combo_name,free\n$combo_pos,<free>\r\n;comment\r\nflip_hor\r\n");
  file("x.txt", "init\n");
  g_rows_rec[0].nega = 1;
  combos_load();
  // Only three files are loaded. a.cmb goes to slot 3, c.cmb to slot 0 and e.cmb to slot 1. b.cmb
  // clashes, d.cmb is out of range and x.txt is not .cmb.
  EXPECT_EQ(combo_used_count(), 3);
  ASSERT_TRUE(combo_slot(3)->used);
  EXPECT_STREQ(combo_slot(3)->name, "FIRST ONE");
  EXPECT_STREQ(combo_slot(3)->desc, "red, then blue");  // lines are read lower-cased
  EXPECT_EQ(static_cast<const rec*>(combo_record(3))->level, 40);
  // c.cmb went to the first free slot and did not pick up a.cmb's or b.cmb's settings.
  ASSERT_TRUE(combo_slot(0)->used);
  const rec* c = static_cast<const rec*>(combo_record(0));
  EXPECT_EQ(c->level, 7);
  EXPECT_EQ(c->nega, 0);
  // e.cmb, with its CRLF endings and a ';' comment line, took the next free slot.
  EXPECT_EQ(static_cast<const rec*>(combo_record(1))->flip, 1);
  EXPECT_EQ(g_rows_rec[0].nega, 0);  // row 0 ends at the defaults
}

TEST_F(Combos, ApplyAndSelectLines) {
  file("z.cmb", "$combo_pos,49\ninit\nlevel,49\n");
  make_combos(2);
  // 75 is past the last slot, so it clamps to 49.
  EXPECT_TRUE(combo_line(1, "apply,75"));
  EXPECT_EQ(g_rows_rec[1].level, 49);
  EXPECT_TRUE(combo_line(1, "apply, 1 "));
  EXPECT_EQ(g_rows_rec[1].level, 20);
  // An unused slot leaves the row alone but the line still counts as understood.
  EXPECT_TRUE(combo_line(1, "apply,7"));  // unused: nothing
  EXPECT_EQ(g_rows_rec[1].level, 20);
  EXPECT_TRUE(combo_line(1, "apply,def"));
  EXPECT_EQ(g_rows_rec[1].level, 0);
  EXPECT_TRUE(combo_line(1, "apply,"));
  EXPECT_TRUE(combo_line(2, "select,all,on"));
  // Selecting all marks only used slots: 0 and 49 but not the unused 5.
  EXPECT_TRUE(combo_row(2)->selected[49] && combo_row(2)->selected[0] && !combo_row(2)->selected[5]);
  EXPECT_TRUE(combo_line(2, "select,0,off"));
  EXPECT_FALSE(combo_row(2)->selected[0]);
  // Random picks take up to 100 tries each; only selected, used slots are ever started.
  bool found = false;
  // Slots 1 and 49 stay selected. A level of -1 that survives means no pick was made in its tries.
  for (int i = 0; i < 60; ++i) {
    g_rows_rec[2].level = -1;
    EXPECT_TRUE(combo_line(2, "apply,rnd_sel"));
    const int got = g_rows_rec[2].level;
    ASSERT_TRUE(got == -1 || got == 20 || got == 49) << got;
    found |= got != -1;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(combo_line(0, "autochange_time,0"));
  // The autochange time is clamped to 1..255.
  EXPECT_EQ(combo_row(0)->autochange_time, 1);
  EXPECT_TRUE(combo_line(0, "autochange_time,900"));
  EXPECT_EQ(combo_row(0)->autochange_time, 255);
  EXPECT_TRUE(combo_line(0, "autochange_mode,pingpong"));
  // An unknown mode is ignored, so pingpong stays.
  EXPECT_TRUE(combo_line(0, "autochange_mode,sideways"));
  EXPECT_EQ(combo_row(0)->mode, mode_pingpong);
  // An unknown key and a row past the last one are both rejected.
  EXPECT_FALSE(combo_line(0, "spin,3"));
  EXPECT_FALSE(combo_line(7, "apply,1"));
  combo_set_fade_length(0, 0);
  // The fade length has a minimum of 1.
  EXPECT_EQ(combo_row(0)->fade_length, 1);
}

TEST_F(Combos, AutochangeModes) {
  make_combos(3);
  struct Case {
    const char* mode;
    std::vector<int> want;
  } cases[] = {
      {"pingpong", {10, 20, 30, 30, 20, 10, 20}},
      {"upward", {10, 20, 30, 10, 20, 30, 10}},
      {"downward", {30, 20, 10, 30, 20, 10, 30}},
  };
  for (const auto& c : cases) {
    // Resetting clears the previous case's selection and mode.
    combo_row_reset(1);
    combo_line(1, "select,all,on");
    combo_line(1, (std::string("autochange_mode,") + c.mode).c_str());
    combo_line(1, "autochange,on");
    std::vector<int> got;
    // -1 marks "no change yet". Any apply overwrites it, so each change is recorded once and the
    // mark set back.
    g_rows_rec[1].level = -1;
    for (int tick = 0; tick < 7 * 50 && got.size() < c.want.size(); tick += 10) {
      combo_tick(1, 10);
      if (g_rows_rec[1].level != -1) {
        got.push_back(g_rows_rec[1].level);
        g_rows_rec[1].level = -1;
      }
    }
    EXPECT_EQ(got, c.want) << c.mode;
  }
  // "rand" only ever starts selected combos; nothing selected: nothing happens.
  combo_row_reset(1);
  combo_line(1, "autochange_mode,rand");
  combo_line(1, "autochange,on");
  g_rows_rec[1].level = -1;
  for (int i = 0; i < 40; ++i) combo_tick(1, 10);
  EXPECT_EQ(g_rows_rec[1].level, -1);
  combo_line(1, "select,2,on");
  // With only slot 2 selected, rand can start nothing but level 30.
  for (int i = 0; i < 40; ++i) combo_tick(1, 10);
  EXPECT_EQ(g_rows_rec[1].level, 30);
}

TEST_F(Combos, FadeFlipsSwitchesAtHalfTimeAndMovesLevels) {
  file("a.cmb", "$combo_pos,0\ninit\nnega\nlevel,100\nshift_x,10\n");
  combos_load();
  combo_line(0, "autochange_fade,on");
  g_rows_rec[0] = rec{};
  start_combo(0, 0);
  for (int t = 0; t < 50; ++t) {
    EXPECT_TRUE(combo_tick(0, 1));
    const rec& r = g_rows_rec[0];
    // With the 50-tick fade the target's nega switches on at tick 25. The last tick copies the
    // target record.
    ASSERT_EQ(r.nega, t < 50 - 1 ? (t >= 25 ? 1 : 0) : 1) << t;
    if (t < 49) {
      // The level moves linearly, so tick 10 gives 100 * 10 / 50 = 20.
      ASSERT_EQ(r.level, 100 * t / 50) << t;
      ASSERT_EQ(r.level_on, 1);  // on in the target: on during the fade
    }
  }
  EXPECT_FALSE(combo_row(0)->running);
  EXPECT_EQ(g_rows_rec[0].level, 100);
  // The position arrives where the target's shift speed takes it over the 50 ticks.
  EXPECT_EQ(g_rows_rec[0].pos_x, 50 * 10 % 320);
}

TEST_F(Combos, DeluxeFadeKeepsAFlipOnAndFadesIt) {
  file("a.cmb", "$combo_pos,0\ninit\n");
  combos_load();
  combo_line(0, "autochange_fade,on");
  combo_line(0, "autochange_fade_delux,on");
  g_rows_rec[0] = rec{};
  // The row has flip on and the target has it off, so the deluxe fade holds it on.
  g_rows_rec[0].flip = 1;
  start_combo(0, 0);
  int last_level = -1;
  for (int t = 0; t < 49; ++t) {
    combo_tick(0, 1);
    ASSERT_EQ(g_rows_rec[0].flip, 1);
    ASSERT_EQ(combo_row(0)->deluxe_state[0], 1);
    // The fade level never falls while the deluxe switch fades out.
    ASSERT_GE(combo_row(0)->fade_level, last_level);
    last_level = combo_row(0)->fade_level;
  }
  combo_tick(0, 1);
  EXPECT_EQ(g_rows_rec[0].flip, 0);
  EXPECT_EQ(combo_row(0)->deluxe_state[0], 0);
  EXPECT_EQ(combo_row(0)->fade_level, 0);
}

TEST_F(Combos, SaveThenLoadGivesTheSameChainAndNeverOverwrites) {
  // nega is on with level 77 and shift_x is -5. The position fields are zero, and since rec_save
  // writes none, they match after loading.
  g_rows_rec[2] = rec{1, 1, 77, 0, -5, 0, 0, 0, 0};
  std::vector<uint32_t> frame(320 * 241, 0x00112233u);
  const std::time_t when = 1700000000;
  const int slot = save_combo(2, "my combo", "desc", frame.data(), 320, 240, 300, 230, when);
  ASSERT_EQ(slot, 0);
  // The same time stamp does not overwrite the first save, which goes to the next slot.
  const int again = save_combo(2, "second", "", frame.data(), 320, 240, 0, 0, when);
  ASSERT_EQ(again, 1);
  const std::string stem = combo_stem(when);
  ASSERT_EQ(stem.size(), 13u);
  const std::string first = dir / ("vexmira/combos/vexm-" + stem + ".cmb");
  const std::vector<uint8_t> raw = vxtest::read_bytes(first);
  const std::string text(raw.begin(), raw.end());
  // rfind from 0 is a prefix test. The name and description are upper-cased, lines end in CRLF and
  // the icon shares the file's stem.
  EXPECT_EQ(text.rfind("$combo_name,MY COMBO\r\n$combo_desc,DESC\r\n$combo_pos,0\r\n$combo_icon,vexm-" + stem + ".tga\r\ninit\r\n", 0), 0u)
      << text;
  EXPECT_TRUE(vxtest::fs::exists(dir / ("vexmira/combos/vexm-" + stem + ".tga")));
  // Load the files back: the same record in the same slots.
  combos_free();
  combos_load();
  ASSERT_EQ(combo_used_count(), 2);
  EXPECT_EQ(std::memcmp(combo_record(0), &g_rows_rec[2], sizeof(rec)), 0);
  EXPECT_EQ(std::memcmp(combo_record(1), &g_rows_rec[2], sizeof(rec)), 0);
  EXPECT_STREQ(combo_slot(0)->name, "MY COMBO");
}

// The combo panel's lines: pages reach every slot, the fade length, delete, save, and
// autochange that starts its cycle afresh when switched on.
TEST_F(Combos, PanelLinesReachEverySlotDeleteSaveAndRestart) {
  file("far.cmb", "$combo_name,far\n$combo_pos,175\ninit\nlevel,75\n");
  make_combos(2);
  // apply_slot reaches slot 175, which "apply" would clamp to 49.
  EXPECT_TRUE(combo_line(1, "apply_slot,175"));
  EXPECT_EQ(g_rows_rec[1].level, 75) << "apply_slot is not held to the first page";
  EXPECT_TRUE(combo_line(1, "apply_slot,450"));  // past the slots: nothing
  EXPECT_TRUE(combo_line(1, "apply_slot,"));
  EXPECT_EQ(g_rows_rec[1].level, 75);
  EXPECT_TRUE(combo_line(1, "select_slot,175,on"));
  EXPECT_TRUE(combo_line(1, "select_slot,1,on"));
  // An unused slot cannot be selected.
  EXPECT_TRUE(combo_line(1, "select_slot,3,on"));  // unused: not selected
  EXPECT_TRUE(combo_row(1)->selected[175] && combo_row(1)->selected[1] && !combo_row(1)->selected[3]);

  EXPECT_TRUE(combo_line(1, "autochange_fade_time,0"));
  EXPECT_EQ(combo_row(1)->fade_length, 1);
  EXPECT_TRUE(combo_line(1, "autochange_fade_time,12"));
  EXPECT_EQ(combo_row(1)->fade_length, 12);

  // Autochange runs a while, goes off and on again: the cycle starts from its first step.
  combo_line(1, "autochange,on");
  for (int i = 0; i < 7; ++i) combo_tick(1, 10);
  combo_line(1, "autochange,off");
  EXPECT_NE(combo_row(1)->timer, 0);
  combo_line(1, "autochange,on");
  // Switching on from off restarts the cycle, with the timer at 0 and last at -1.
  EXPECT_EQ(combo_row(1)->timer, 0);
  EXPECT_EQ(combo_row(1)->last, -1);
  // The comma operator ticks once, then reads the timer.
  const int timer = (combo_tick(1, 10), combo_row(1)->timer);
  combo_line(1, "autochange,on");  // already on: nothing starts again
  EXPECT_EQ(combo_row(1)->timer, timer);
  combo_line(1, "autochange,off");

  const int used = combo_used_count();
  EXPECT_TRUE(combo_line(1, "delete"));
  // Delete removes the two selected used slots, 175 and 1.
  EXPECT_EQ(combo_used_count(), used - 2);
  EXPECT_FALSE(combo_slot(175)->used);
  EXPECT_FALSE(combo_slot(1)->used);
  EXPECT_TRUE(combo_slot(0)->used) << "an unselected combo stays";
  EXPECT_FALSE(combo_row(1)->selected[175]);

  g_rows_rec[2].level = 33;
  g_rows_rec[2].level_on = 1;
  // Everything after the name, comma included, becomes the upper-cased description. Slot 1, freed
  // by the delete, is the first free slot.
  EXPECT_TRUE(combo_line(2, "save,my combo,warm, slow"));
  ASSERT_TRUE(combo_slot(1)->used) << "the first free slot";
  EXPECT_STREQ(combo_slot(1)->name, "MY COMBO");
  EXPECT_STREQ(combo_slot(1)->desc, "WARM, SLOW");
  EXPECT_EQ(static_cast<const rec*>(combo_record(1))->level, 33);
  EXPECT_TRUE(combo_line(2, "save,"));  // no name: nothing saved
  // One save after deleting two leaves one fewer than before.
  EXPECT_EQ(combo_used_count(), used - 1);
}
