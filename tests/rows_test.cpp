/*
 * Checks how source modules are loaded onto the engine's rows and moved between them. The fake
 * modules log every message into g_sent and keep their state in each row's parameter copy. The
 * table holds fa, fb, a hidden always-on module, fa a second time and one tool, so tests can see
 * duplicate entries, failed loads and the tool row. The load helper adds configuration lines,
 * loads the sources and then forgets the load messages, so counts only see what comes after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/fields.h"
#include "engine/rows.h"
#include "gfx/frames.h"
#include "sources/source.h"

using namespace vx;

namespace {

// Two recording modules. Each keeps one counter per row in the row's copy and answers
// attach with `unit_answer`.
struct FakeParams {
  int32_t colour = 0;
  int32_t ticks = 0;
};

// One received message: the module's letter, the message, the row and the step passed with it.
struct Sent {
  char module;
  int msg;
  int row;
  int step;
};
std::vector<Sent> g_sent;
// Flags the tests set to steer the fakes: the attach answer, a failing load of fb and a release
// request during render.
uint8_t g_unit_answer = 0;
bool g_fail_load_b = false;
bool g_release_on_render = false;

FakeParams g_a, g_b, g_h;

// Logs each message first. Attach resets the module's record and sets its colour (0x112233 for a,
// 0x445566 for the others), render fills the picture with the row copy's colour, and report_block
// runs after every message.
void fake(char id, FakeParams& block, int msg, source_call& c) {
  g_sent.push_back({id, msg, c.row, c.step});
  FakeParams* p = static_cast<FakeParams*>(c.params);
  switch (msg) {
    case msg_load:
      if (id == 'b' && g_fail_load_b) c.error = 1;
      break;
    case msg_attach:
      block = FakeParams();
      block.colour = id == 'a' ? 0x112233 : 0x445566;
      c.answer = g_unit_answer;
      break;
    case msg_render:
      for (int i = 0; i < c.width * c.height; ++i) c.frame[i] = static_cast<uint32_t>(p->colour);
      c.release = g_release_on_render;
      break;
    case msg_tick:
      p->ticks += c.step;
      break;
    case msg_parse:
      p->colour = parse_int(c.line);
      break;
    default:
      break;
  }
  report_block(c, block);
}
void fake_a(int msg, source_call& c) { fake('a', g_a, msg, c); }
void fake_b(int msg, source_call& c) { fake('b', g_b, msg, c); }
void fake_h(int msg, source_call& c) { fake('h', g_h, msg, c); }
void plain(int msg, source_call& c) { placeholder_source(msg, c); }

// Entries 0 and 3 are the same module, entry 2 is hidden and always loaded, and entry 4 is the
// only tool.
const source_entry kTable[] = {
    {fake_a, "fa", "fa", kKindSource, 0},
    {fake_b, "fb", "fb", kKindSource, 0},
    {fake_h, "hidden", "hidden", kKindSource, kStateAlways},
    {fake_a, "fa", "fa", kKindSource, 0},  // the same module twice
    {plain, "tl", "tl", kKindTool, 0},
};

std::vector<int> g_fx_rows;
// Records each row on which the engine runs row effects.
void record_fx(int row, uint32_t*) { g_fx_rows.push_back(row); }

struct RowsTest : ::testing::Test {
  void SetUp() override {
    config_clear();
    log_reset();
    render_width = 8;
    render_height = 4;
    engine_flags = EngineFlags();
    g_sent.clear();
    g_unit_answer = 0;
    g_fail_load_b = false;
    g_release_on_render = false;
    g_fx_rows.clear();
    set_source_table(kTable, static_cast<int>(sizeof kTable / sizeof kTable[0]));
    set_row_effects(record_fx);
  }
  void TearDown() override {
    shutdown_sources();
    set_source_table(nullptr, 0);
    set_row_effects(nullptr);
    engine_flags = EngineFlags();
    config_clear();
  }
  void load(std::initializer_list<const char*> lines) {
    for (const char* l : lines) config_add_line(l);
    load_sources();
    g_sent.clear();
  }
  int count(char module, int msg) const {
    int n = 0;
    for (const auto& s : g_sent) n += s.module == module && s.msg == msg;
    return n;
  }
  static std::vector<std::string> lines_with(const char* part) {
    std::vector<std::string> out;
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // An 8 x 4 picture plus one spare row, all set to 0xDEADBEEF, so any write past the picture
  // shows.
  std::vector<uint32_t> frame = std::vector<uint32_t>(8 * 5, 0xDEADBEEF);
};

TEST_F(RowsTest, BuiltInRegistryLoadsTheShowSourcesInOrder) {
  set_source_table(nullptr, 0);
  // With no table set, the built-in show configuration is used, and the log lists its sources in
  // load order. 38 is the index find_source gives for plasma.
  config_add_builtin_show("1");
  load_sources();
  std::vector<std::string> expect;
  for (const char* n : {"rotozoom", "alfapic", "qz-3d", "shifter", "render", "picblur", "picliner", "picblock",
                        "picslicer", "qz-schm", "copper", "mtadist", "plasma", "curves", "noise"})
    expect.push_back(std::string("SOURCE > ") + n + " < loading");
  EXPECT_EQ(lines_with("< loading"), expect);
  EXPECT_EQ(find_source("plasma", kKindSource), 38);
  EXPECT_EQ(find_source("orvane", kKindSource), -1) << "the logo module is never offered";
  EXPECT_EQ(find_source("black", kKindSource), -1) << "not configured";
  EXPECT_EQ(over_control_source, -1);
}

TEST_F(RowsTest, SourcesOffLoadsOnlyTheHiddenModule) {
  config_add_line("sources_off");
  config_add_line("source_fa");
  config_add_line("source_fb");
  config_add_line("source_hidden");
  // With sources_off, only the hidden kStateAlways module loads. It is not offered by find_source
  // and is the only module shut down, while every table entry reports kStateOff.
  load_sources();
  EXPECT_EQ(count('h', msg_load), 1);
  EXPECT_EQ(count('h', msg_loaded), 0) << "hidden modules are not told that all are loaded";
  EXPECT_EQ(count('a', msg_load) + count('b', msg_load), 0);
  EXPECT_TRUE(lines_with("< loading").empty());
  for (int i = 0; i < source_count(); ++i) EXPECT_EQ(source_table()[i].state, kStateOff) << i;
  EXPECT_EQ(find_source("hidden", kKindSource), -1);
  EXPECT_EQ(loaded_tools, 0);
  shutdown_sources();
  EXPECT_EQ(count('h', msg_shutdown), 1);
  EXPECT_EQ(count('a', msg_shutdown) + count('b', msg_shutdown), 0);
}

TEST_F(RowsTest, LoadLogsSkipsFailuresAndPicksOverControl) {
  g_fail_load_b = true;
  config_add_line("source_fa");
  config_add_line("source_fb");
  config_add_line("tool_tl");
  config_add_line("source_fa_overcontrol");
  config_add_line("source_fb_overcontrol");
  // fb's load sets c.error, so fb is logged as skipped and switched off. fa is logged twice, once
  // per table entry.
  load_sources();
  EXPECT_EQ(lines_with("< loading"),
            (std::vector<std::string>{"SOURCE > fa < loading", "SOURCE > fb < loading", "SOURCE > fa < loading",
                                      "TOOL > tl < loading"}));
  EXPECT_EQ(lines_with("skipping"), std::vector<std::string>{"source > fb < skipping due to error"});
  EXPECT_EQ(source_table()[1].state, kStateOff);
  EXPECT_EQ(find_source("fb", kKindSource), -1);
  // fb failed, so the last usable over-control entry is the second fa.
  EXPECT_EQ(over_control_source, 3);
  // The module standing in two places is loaded and told "all loaded" once.
  EXPECT_EQ(count('a', msg_load), 1);
  EXPECT_EQ(count('a', msg_loaded), 1);
  EXPECT_EQ(count('b', msg_loaded), 0);
  EXPECT_EQ(loaded_tools, 1);
  // Each row's parameter copy must hold the largest module's record, and every row, empty or not,
  // has one.
  EXPECT_GE(row_params_size, static_cast<int>(sizeof(FakeParams)));
  for (const auto& r : rows) EXPECT_NE(r.params, nullptr);
  // Row 0 is named "down", and the tool row takes the loaded tool's short name.
  EXPECT_STREQ(rows[0].name, "down");
  EXPECT_STREQ(rows[4].short_name, "tl");
}

void* g_big_mem = nullptr;
// Takes MB mebibytes through engine_alloc at load and frees them at shutdown. Only the 40 MB
// module, above the 32 MB line, gets a usage log line, though both are loaded in turn.
template <int MB>
void mem_module(int msg, source_call& c) {
  if (msg == msg_load) g_big_mem = engine_alloc(static_cast<size_t>(MB) * 1048576);
  if (msg == msg_shutdown) engine_free(g_big_mem);
  placeholder_source(msg, c);
}

TEST_F(RowsTest, ReportsModulesUsingMoreThan32MB) {
  const source_entry table[] = {
      {mem_module<40>, "big", "big", kKindSource, 0},
      {mem_module<20>, "small", "small", kKindSource, 0},
  };
  set_source_table(table, 2);
  config_add_line("source_big");
  load_sources();
  shutdown_sources();
  config_clear();
  config_add_line("source_small");
  load_sources();
  EXPECT_EQ(lines_with("MB"), std::vector<std::string>{"SOURCE > big < use 40 MB"});
}

TEST_F(RowsTest, RenderRowEmptyIsBlackAndEffectsFollowTheRows) {
  load({"source_fa"});
  // Empty rows render black and leave the spare row alone. Row effects run on rows 0 to 2, and on
  // row 3 only when master_with_fx is set.
  for (int master_fx = 0; master_fx < 2; ++master_fx) {
    engine_flags.master_with_fx = master_fx;
    g_fx_rows.clear();
    for (int r = 0; r < kRows; ++r) {
      std::fill(frame.begin(), frame.end(), 0xDEADBEEF);
      render_row(r, frame.data());
      for (int i = 0; i < 8 * 4; ++i) ASSERT_EQ(frame[i], 0u) << "row " << r << " pixel " << i;
      EXPECT_EQ(frame[8 * 4], 0xDEADBEEF) << "the spare row is not the picture's";
    }
    EXPECT_EQ(g_fx_rows, master_fx ? std::vector<int>({0, 1, 2, 3}) : std::vector<int>({0, 1, 2}));
  }
  ASSERT_TRUE(place_source(2, 0));
  render_row(2, frame.data());
  // Once fa is placed, row 2 shows fa's attach colour from the first pixel to the last, index 31.
  EXPECT_EQ(frame[0], 0x112233u);
  EXPECT_EQ(frame[31], 0x112233u);
}

TEST_F(RowsTest, PlaceAttachesWithDefaultsAndRefusesWhatDoesNotFit) {
  load({"source_fa", "source_fb", "tool_tl"});
  // Each refusal leaves the row empty: a tool on a source row, a source on row 4, the hidden
  // module, an index past the table, row 7.
  EXPECT_FALSE(place_source(0, 4)) << "a tool on a source row";
  EXPECT_FALSE(place_source(4, 0)) << "a source on the tool row";
  EXPECT_FALSE(place_source(0, 2)) << "the hidden module";
  EXPECT_FALSE(place_source(0, 99));
  EXPECT_FALSE(place_source(7, 0));
  EXPECT_EQ(rows[0].source, -1);
  ASSERT_TRUE(place_source(4, 4));
  ASSERT_TRUE(place_source(0, 0));
  EXPECT_EQ(rows[0].active, 1);
  // The row's copy starts with the colour fa set during attach.
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[0].params)->colour, 0x112233);
  // Replacing detaches first.
  ASSERT_TRUE(place_source(0, 1));
  // Placing fb over fa sends fa one detach. The copy then holds fb's attach colour.
  EXPECT_EQ(count('a', msg_detach), 1);
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[0].params)->colour, 0x445566);
  detach_row(0);
  EXPECT_EQ(rows[0].source, -1);
  EXPECT_EQ(rows[0].active, 0);
}

TEST_F(RowsTest, ExchangeSendsSwapOncePerModule) {
  load({"source_fa", "source_fb"});
  place_source(0, 0);
  place_source(1, 0);
  row_parse(1, "7");
  g_sent.clear();
  // Both rows hold fa, so one swap message covers the pair. The parsed colour 7 moves to row 0
  // with the rest of the record.
  exchange_rows(0, 1, false);
  EXPECT_EQ(count('a', msg_swap), 1);
  EXPECT_STREQ(rows[0].name, "up") << "whole records move, names included";
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[0].params)->colour, 7);

  place_source(2, 1);
  g_sent.clear();
  // With fa on row 1 and fb on row 2, each module gets one message at its own row, and the two
  // sources trade places.
  exchange_rows(1, 2, false);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].module, 'a');
  EXPECT_EQ(g_sent[0].row, 1);
  EXPECT_EQ(g_sent[1].module, 'b');
  EXPECT_EQ(g_sent[1].row, 2);
  EXPECT_EQ(rows[1].source, 1);
  EXPECT_EQ(rows[2].source, 0);
}

TEST_F(RowsTest, CopyAndRotateMoveSourcesAndParameters) {
  // fa's attach answer of 1 sets row 0's unit_ticks. fb is attached with answer 0.
  g_unit_answer = 1;
  load({"source_fa", "source_fb"});
  place_source(0, 0);
  row_parse(0, "99");
  g_unit_answer = 0;
  place_source(1, 1);
  g_sent.clear();
  // Copying row 0 onto row 1 detaches fb there and sends fa msg_copy. The source, colour 99 and
  // unit_ticks move, while row 1 keeps its name.
  copy_row(0, 1, false);
  EXPECT_EQ(count('b', msg_detach), 1);
  EXPECT_EQ(count('a', msg_copy), 1);
  EXPECT_EQ(rows[1].source, 0);
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[1].params)->colour, 99);
  EXPECT_EQ(rows[1].unit_ticks, 1) << "the tick mode travels with the module";
  EXPECT_STREQ(rows[1].name, "up") << "copying keeps the names";

  place_source(2, 1);
  rows[2].speed = 50;
  g_sent.clear();
  // Each of the three occupied rows gets one layout message. The names start as down, up, right,
  // master. Rotating with 0 shifts rows 0 to 2 up one index and wraps row 2's record to row 0,
  // giving right, down, up. Rotating with 1 turns all four: master, right, down, up.
  rotate_rows(0, false);
  EXPECT_EQ(count('a', msg_layout) + count('b', msg_layout), 3);
  EXPECT_STREQ(rows[0].name, "right");
  EXPECT_EQ(rows[0].source, 1);
  EXPECT_EQ(rows[0].speed, 50);
  EXPECT_STREQ(rows[1].name, "down");
  EXPECT_STREQ(rows[2].name, "up");
  EXPECT_STREQ(rows[3].name, "master") << "count 0 leaves the master row alone";
  rotate_rows(1, false);
  EXPECT_STREQ(rows[0].name, "master");
  EXPECT_STREQ(rows[3].name, "up");
}

TEST_F(RowsTest, WithRowParamsKeepsRowsApart) {
  load({"source_fa"});
  place_source(0, 0);
  place_source(1, 0);
  EXPECT_TRUE(row_parse(0, "5"));
  EXPECT_TRUE(row_parse(1, "6"));
  // Row 2 has no source, so parsing it fails.
  EXPECT_FALSE(row_parse(2, "6")) << "empty row";
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[0].params)->colour, 5);
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[1].params)->colour, 6);
  EXPECT_EQ(g_a.colour, 6) << "the module's record holds the last row's values";
}

TEST_F(RowsTest, TicksAccumulate20msUnitsAndSaturate) {
  g_unit_answer = 1;
  load({"source_fa", "source_fb"});
  place_source(0, 0);
  g_unit_answer = 0;
  place_source(1, 1);
  place_source(2, 1);
  rows[2].speed = 50;
  struct Step {
    int delta, units, row1, row2;
  } steps[] = {{30, 1, 30, 15}, {30, 2, 30, 15}, {30, 1, 30, 15}, {300, 15, 255, 150}, {0, 0, 0, 0}, {-5, 0, 0, 0}};
  for (const auto& s : steps) {
    g_sent.clear();
    tick_sources(s.delta);
    std::vector<int> got(3, -1);
    for (const auto& e : g_sent)
      if (e.msg == msg_tick) got[e.row] = e.step;
    EXPECT_EQ(got, (std::vector<int>{s.units, s.row1, s.row2})) << "delta " << s.delta;
    EXPECT_EQ(g_sent.size(), 3u) << "empty rows are not ticked";
  }
  // Row 0's copy sums the units: 1 + 2 + 1 + 15 = 19.
  EXPECT_EQ(reinterpret_cast<FakeParams*>(rows[0].params)->ticks, 1 + 2 + 1 + 15);
}

TEST_F(RowsTest, PendingRequestsRunAfterTheFrame) {
  load({"source_fa", "source_fb", "tool_tl"});
  place_source(0, 0);
  place_source(1, 1);
  // fa asks for release during render.
  g_release_on_render = true;
  render_row(0, frame.data());
  g_release_on_render = false;
  EXPECT_EQ(rows[0].source, 0) << "a source leaves its row only between frames";
  // The exchange and the tool request are only queued. rows_do_pending applies them together with
  // the release: it empties row 0, moves fb to row 2 and puts the tool on row 4. request_tool(-1)
  // clears the tool row on the next call.
  request_row_operation(RowOp::Exchange, 1, 2, false);
  request_tool(4);
  rows_do_pending();
  EXPECT_EQ(rows[0].source, -1);
  EXPECT_EQ(rows[2].source, 1);
  EXPECT_EQ(rows[4].source, 4);
  request_tool(-1);
  rows_do_pending();
  EXPECT_EQ(rows[4].source, -1);
  rows_do_pending();  // nothing pending: nothing changes
  EXPECT_EQ(rows[2].source, 1);
}

}  // namespace
