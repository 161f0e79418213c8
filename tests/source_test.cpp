/*
 * Exercises the source layer against a fake picture registry: splitting parameter lines, key
 * tables that parse, clamp and save a record, picture keys resolved through the registry and a
 * bank, bank filling and list files, the black source, and a save/read round trip for every loaded
 * module. The fake registry is a vector of entries that the fixture installs with
 * set_picture_directory, so every bank call in these tests reaches the reg_* functions below.
 * SetUp clears config, log and registry and sets a 16 x 8 render size, which the fit rules compare
 * against. TearDown shuts the sources down before it unsets the directory.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "engine/rows.h"
#include "gfx/picture_directory.h"
#include "sources/modules.h"
#include "sources/source.h"

using namespace vx;

namespace {

// Write sink for params_save and row_save: ctx must be a std::vector<std::string>, and each line
// is appended in the order it is written.
void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

// Returns the logged lines that contain part, in log order; SetUp's log_reset limits them to the
// running test.
std::vector<std::string> errors_logged(const char* part) {
  std::vector<std::string> out;
  for (const auto& l : log_lines())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// A small stand-in registry: entries in registration order.
struct RegEntry {
  picture* pic;
  // owner is the name of the module that registered the picture; reg_count_not_owned and reg_nth
  // skip the entries whose owner equals the one they are given.
  std::string path, owner;
};
// Tests may assign this directly to preset a registry; SetUp and TearDown clear it.
std::vector<RegEntry> g_reg;
// Set through reg_set_hook; reg_add calls it with the index of each newly added entry.
void (*g_hook)(int) = nullptr;

// Exact, case-sensitive comparison that returns the first match, so callers must pass paths in the
// stored spelling.
picture* reg_find(const char* path) {
  for (auto& e : g_reg)
    if (e.path == path) return e.pic;
  return nullptr;
}
// Gives "unknown" for a picture no entry holds; the picture test relies on this once the registry
// is cleared.
const char* reg_path(const picture* p) {
  for (auto& e : g_reg)
    if (e.pic == p) return e.path.c_str();
  return "unknown";
}
int reg_count_not_owned(const char* owner) {
  int n = 0;
  for (auto& e : g_reg) n += e.owner != owner;
  return n;
}
// i counts down only on entries not owned by owner. With owners mod, other, mod, reg_nth(0, "mod")
// returns the picture of the "other" entry.
picture* reg_nth(int i, const char* owner) {
  for (auto& e : g_reg)
    if (e.owner != owner && i-- == 0) return e.pic;
  return nullptr;
}
int reg_count() { return static_cast<int>(g_reg.size()); }
// An index past the end yields the last entry, and an empty registry yields nullptr.
picture* reg_at(int i) { return g_reg.empty() ? nullptr : g_reg[i < reg_count() ? i : reg_count() - 1].pic; }
// Records the entry first so the hook already sees it at index reg_count() - 1, then reports
// success.
int reg_add(picture* p, const char* path, const char* owner) {
  g_reg.push_back({p, path, owner});
  if (g_hook) g_hook(reg_count() - 1);
  return 1;
}
void reg_ensure() {}
void reg_set_hook(void (*h)(int)) { g_hook = h; }
// Loads any name without "bad" in it as a 2 x 1 colour picture.
int fake_load(const char* name, picture& p) {
  // A nonzero return is a load failure; the list-file test uses "bad.tga" to produce one.
  if (std::strstr(name, "bad")) return 1;
  p.format = kPicColour;
  p.width = 2;
  p.height = 1;
  // 2 x 1 pixels of 4 zeroed bytes each, freed again by fake_release.
  p.pixels = std::calloc(2, 4);
  return 0;
}
void fake_release(picture& p) {
  std::free(p.pixels);
  p.pixels = nullptr;
}
// Positional initialisation, so the order of these functions must follow the fields of
// picture_directory.
const picture_directory kFakeDir = {reg_find, reg_path,   reg_count_not_owned, reg_nth,    reg_count, reg_at,
                                    reg_add,  reg_ensure, reg_set_hook,        fake_load, fake_release, nullptr};

struct SourceTest : ::testing::Test {
  void SetUp() override {
    config_clear();
    log_reset();
    render_width = 16;
    render_height = 8;
    g_reg.clear();
    set_picture_directory(&kFakeDir);
  }
  void TearDown() override {
    // shutdown_sources runs while the fake directory is still installed.
    shutdown_sources();
    set_picture_directory(nullptr);
    g_reg.clear();
    config_clear();
  }
};

TEST_F(SourceTest, SplitsTrimsAndLowerCasesLines) {
  struct Case {
    const char* text;
    const char* key;
    std::vector<std::string> values;
  } cases[] = {
      {" PIC1 , AlfaPic\\Foo.TGA ", "pic1", {"alfapic\\foo.tga"}},
      {"seq,1, 2 ,", "seq", {"1", "2", ""}},
      {"loop", "loop", {}},
      {"", "", {}},
      {",x", "", {"x"}},
      {"a,,b", "a", {"", "b"}},
      {"\tKey\t,\tV\r\n", "key", {"v"}},
  };
  // Key and values come back trimmed of spaces, tabs and line ends, and lower-cased. Empty fields
  // are kept, so "a,,b" has an empty first value and "seq,1, 2 ," ends in one. Text without a
  // comma is all key.
  for (const auto& c : cases) {
    param_line l;
    split_param_line(c.text, l);
    EXPECT_STREQ(l.key, c.key) << c.text;
    std::vector<std::string> got(l.values, l.values + l.count);
    EXPECT_EQ(got, c.values) << c.text;
    // Reading one past the last value yields an empty string rather than running off the array.
    EXPECT_STREQ(l.value(l.count), "") << "a missing value reads empty";
  }
  // Outside text is cut, never overrun: 2000 characters, 40 values.
  std::string longline = "k";
  // "k" followed by 40 runs of a comma and 49 digits is 1 + 40 x 50 = 2001 characters.
  for (int i = 0; i < 40; ++i) longline += "," + std::string(49, '7');
  param_line l;
  split_param_line(longline.c_str(), l);
  // 511 characters: the key, ten whole values and nine characters of the eleventh.
  EXPECT_EQ(l.count, 11);
  // Cut at 511 characters: the key takes 1, ten values take 10 x 50 = 501, which leaves a comma
  // and 9 digits for the eleventh value.
  EXPECT_EQ(std::strlen(l.value(9)), 49u);
  EXPECT_EQ(std::strlen(l.value(10)), 9u);
  // Sixty commas make 61 empty fields, and the count stops at kParamValuesMax.
  split_param_line(std::string(60, ',').c_str(), l);
  EXPECT_EQ(l.count, kParamValuesMax);
}

// The record that kRecKeys describes through offsetof; pair takes two int32 values and the
// switches are single bytes.
struct Rec {
  int32_t level = 0;
  int32_t timing = 0;
  int32_t pair[2] = {0, 0};
  float speed = 0.f;
  uint8_t loop = 0, fire = 0;
  int32_t pic = 0;
};
// The bank that pic1 values index into; each test refills it with bank_reset and bank_add.
picture_bank g_bank;
// Parsing takes the first key that matches, and saving writes in table order while skipping
// read_only keys, so lvl can set level with its own 0..100 range but is never saved.
const param_key kRecKeys[] = {
    pk_int("level", offsetof(Rec, level), 0, 255),
    pk_int_s("timing", offsetof(Rec, timing)),
    pk_ints("pair", offsetof(Rec, pair), 2, -10, 10),
    pk_float("speed", offsetof(Rec, speed)),
    pk_switch("loop", offsetof(Rec, loop)),
    pk_switch("fire", offsetof(Rec, fire)),
    pk_picture("pic1", offsetof(Rec, pic), &g_bank, "Test: image1 %s not found"),
    read_only(pk_int("lvl", offsetof(Rec, level), 0, 100)),
    read_only(pk_int("level", offsetof(Rec, timing))),  // never reached: the first match wins
};
constexpr int kRecCount = static_cast<int>(sizeof kRecKeys / sizeof kRecKeys[0]);

// Runs params_save over r and returns the lines it wrote, in order.
std::vector<std::string> save_rec(const Rec& r) {
  std::vector<std::string> out;
  source_call c;
  c.write = collect;
  c.write_ctx = &out;
  params_save(kRecKeys, kRecCount, &r, c);
  return out;
}

TEST_F(SourceTest, KeyTablesParseClampAndSaveInOrder) {
  picture a, b;
  a.format = b.format = kPicColour;
  // Two pictures under one owner; the bank below holds a at index 0 and b at index 1.
  g_reg = {{&a, "mod\\a.tga", "mod"}, {&b, "mod\\b.tga", "mod"}};
  bank_reset(g_bank, "test", 8);
  bank_add(g_bank, &a);
  bank_add(g_bank, &b);

  struct Case {
    const char* line;
    bool known;
  } lines[] = {
      {"LEVEL , 300", true},  {"timing,100s", true}, {"pair,-50,3x", true},     {"speed, 2.5", true},
      {"loop", true},         {"fire,0", true},      {" PIC1 , Mod\\B.TGA ", true}, {"lvl,90", true},
      {"unknown,5", false},   {"levelx,1", false},
  };
  Rec r;
  // Keys match case-insensitively after trimming; "levelx" is a different key, not a prefix match.
  for (const auto& c : lines) EXPECT_EQ(params_parse(kRecKeys, kRecCount, &r, c.line), c.known) << c.line;
  // "LEVEL , 300" clamps to 255, then "lvl,90" writes the same field and leaves 90.
  EXPECT_EQ(r.level, 90);
  // Trailing text after the digits is ignored; pk_int_s saves the number with an "s" suffix.
  EXPECT_EQ(r.timing, 100);
  // -50 clamps to the low end, -10, and "3x" reads as 3.
  EXPECT_EQ(r.pair[0], -10);
  EXPECT_EQ(r.pair[1], 3);
  EXPECT_FLOAT_EQ(r.speed, 2.5f);
  EXPECT_EQ(r.loop, 1);
  EXPECT_EQ(r.fire, 1) << "a switch keyword switches on whatever its value";
  // "Mod\\B.TGA" is lower-cased, found in the registry, and stored as b's index in the bank.
  EXPECT_EQ(r.pic, 1);
  // Floats save with six decimals, switches that are on save as the bare key, and pictures save by
  // registry path.
  EXPECT_EQ(save_rec(r), (std::vector<std::string>{"level,90", "timing,100s", "pair,-10,3", "speed,2.500000", "loop",
                                                   "fire", "pic1,mod\\b.tga"}));

  // No comma: integers read 0, switches still switch on.
  Rec z;
  z.level = 5;
  params_parse(kRecKeys, kRecCount, &z, "level");
  params_parse(kRecKeys, kRecCount, &z, "fire");
  EXPECT_EQ(z.level, 0);
  EXPECT_EQ(z.fire, 1);
  // Numbers that are not finite floats read 0; huge integers saturate before the clamp.
  params_parse(kRecKeys, kRecCount, &z, "speed,nan");
  EXPECT_EQ(z.speed, 0.f);
  // 1e99 is beyond float range, so it reads 0 like nan.
  params_parse(kRecKeys, kRecCount, &z, "speed,1e99");
  EXPECT_EQ(z.speed, 0.f);
  params_parse(kRecKeys, kRecCount, &z, "level,99999999999999");
  EXPECT_EQ(z.level, 255);
}

TEST_F(SourceTest, PictureParametersResolveThroughRegistryAndBank) {
  picture a, b, c, outside;
  for (picture* p : {&a, &b, &c, &outside}) p->format = kPicColour;
  g_reg = {{&a, "mod\\a.tga", "mod"}, {&b, "mod\\b.tga", "mod"}, {&outside, "other\\o.tga", "other"}};
  bank_reset(g_bank, "test", 2);
  // Added b then a, so indexes follow bank order, b = 0 and a = 1.
  bank_add(g_bank, &b);
  bank_add(g_bank, &a);
  EXPECT_FALSE(bank_add(g_bank, &c)) << "capacity";

  Rec r;
  r.pic = 1;
  r.level = 3;
  params_parse(kRecKeys, kRecCount, &r, "pic1,mod\\b.tga");
  EXPECT_EQ(r.pic, 0) << "bank order, not registry order";
  // Missing from the registry, or registered but not in this bank: reported, old value kept.
  params_parse(kRecKeys, kRecCount, &r, "pic1,Mod\\Missing.tga");
  params_parse(kRecKeys, kRecCount, &r, "pic1,other\\o.tga");
  // A later key still parses normally after the failed picture lines.
  params_parse(kRecKeys, kRecCount, &r, "level,4");
  EXPECT_EQ(r.pic, 0);
  EXPECT_EQ(r.level, 4);
  EXPECT_EQ(errors_logged("not found"), (std::vector<std::string>{"Test: image1 mod\\missing.tga not found",
                                                                  "Test: image1 other\\o.tga not found"}));
  // Maps a bank index to its registry path; indexes outside 0..count-1 read "unknown".
  EXPECT_STREQ(picture_path(g_bank, 1), "mod\\a.tga");
  EXPECT_STREQ(picture_path(g_bank, 2), "unknown");
  EXPECT_STREQ(picture_path(g_bank, -1), "unknown");
  // The bank still holds b, but the registry no longer knows it.
  g_reg.clear();
  EXPECT_STREQ(picture_path(g_bank, 0), "unknown") << "a picture the registry does not hold";
}

TEST_F(SourceTest, BanksCompleteFromOtherOwnersWithSizeRules) {
  picture own, small, wide, big, mask, exact;
  own.format = small.format = wide.format = big.format = exact.format = kPicColour;
  mask.format = kPicMask;
  uint32_t px = 0;
  // Each picture gets a non-null pixel pointer.
  for (picture* p : {&own, &small, &wide, &big, &mask, &exact}) p->pixels = &px;
  own.width = 16, own.height = 8;
  small.width = 8, small.height = 8;
  wide.width = 32, wide.height = 4;
  big.width = 16, big.height = 8;
  mask.width = 64, mask.height = 64;
  exact.width = 1024, exact.height = 1024;
  g_reg = {{&own, "noise\\n.tga", "noise"}, {&small, "a\\s.tga", "alfapic"}, {&wide, "a\\w.tga", "alfapic"},
           {&big, "p\\b.tga", "picblur"},   {&mask, "p\\m.tga", "picblur"}, {&exact, "t\\e.tga", "twister"}};
  struct Case {
    const char* name;
    bank_fit fit;
    int capacity;
    std::vector<picture*> expect;
  } cases[] = {
      {"noise", fit_render_width, 256, {&wide, &big, &exact}},
      {"mtadist", fit_render_size, 256, {&own, &big, &exact}},
      {"twister", fit_1024, 256, {}},
      {"qzscheme", fit_colour, 256, {&own, &small, &wide, &big, &exact}},
      {"qzscheme", fit_colour, 2, {&own, &small}},
  };
  source_call call;
  fill_call(call);
  for (const auto& c : cases) {
    picture_bank b;
    bank_reset(b, c.name, c.capacity);
    bank_fill_from_registry(b, c.fit, call);
    EXPECT_EQ(std::vector<picture*>(b.items, b.items + b.count), c.expect) << c.name << " " << c.capacity;
  }
  // A picture registered at run time joins when it fits, whoever registered it.
  picture_bank b;
  bank_reset(b, "mtadist", 256);
  // exact (1024 x 1024, owned by twister) fits mtadist's rule and joins; mask stays out, as it did
  // in the fills above.
  bank_picture_added(b, &exact, fit_render_size, call);
  bank_picture_added(b, &mask, fit_render_size, call);
  EXPECT_EQ(std::vector<picture*>(b.items, b.items + b.count), std::vector<picture*>{&exact});
}

TEST_F(SourceTest, BanksLoadTheirListFiles) {
  namespace fs = std::filesystem;
  const std::string old_root = data_root();
  // The process id makes the directory unique, so parallel runs do not share list files.
  const fs::path root = fs::temp_directory_path() / ("vx_bank_" + std::to_string(::getpid()));
  fs::create_directories(root / "mod");
  // The list mixes a comment, CRLF, padding and upper case, a blank line, a failing load, a
  // parent-directory path, a ';' line and more names than the capacity of 3.
  std::ofstream(root / "mod" / "list.txt") << "# pictures\r\n A.TGA \n\nbad.tga\n..\\evil.tga\n;b.tga\nb.tga\nc.tga\nd.tga\n";
  set_data_root(root.string());

  picture_bank b;
  bank_reset(b, "mod", 3);
  // Returns the number of pictures loaded: a, b and c. The ';' line is neither registered nor
  // logged, and d.tga is past the capacity.
  EXPECT_EQ(bank_load_list(b, "mod", "mod\\list.txt", "error loading mod picture %s", nullptr), 3);
  EXPECT_EQ(b.count, 3);
  ASSERT_EQ(g_reg.size(), 3u);
  EXPECT_EQ(g_reg[0].path, "mod\\a.tga");
  EXPECT_EQ(g_reg[1].path, "mod\\b.tga");
  EXPECT_EQ(g_reg[2].path, "mod\\c.tga") << "d.tga is past the capacity";
  EXPECT_EQ(g_reg[0].owner, "mod");
  EXPECT_EQ(b.items[1], g_reg[1].pic);
  EXPECT_EQ(errors_logged("error loading"),
            (std::vector<std::string>{"error loading mod picture mod\\bad.tga",
                                      "error loading mod picture mod\\..\\evil.tga"}));
  bank_release(b);
  EXPECT_EQ(b.count, 0);

  bank_reset(b, "mod", 3);
  // With no list file nothing loads, and only the access message is logged, naming the list path.
  EXPECT_EQ(bank_load_list(b, "mod", "mod\\missing.txt", "x %s", "mod error access %s"), 0);
  EXPECT_EQ(errors_logged("error access"), std::vector<std::string>{"mod error access mod\\missing.txt"});
  bank_release(b);
  set_data_root(old_root);
  fs::remove_all(root);
}

TEST_F(SourceTest, BlackFillsFromItsLevels) {
  // One row more than the 16 x 8 picture, as a sentinel that rendering must leave untouched.
  std::vector<uint32_t> frame(16 * 9, 0xDEADBEEF);
  auto render = [&](const char* line) {
    struct {
      int32_t r, g, b;
    } params{};
    source_call c;
    c.params = &params;
    black_proc(msg_attach, c);
    // attach fills c.block with black's defaults, three int32 levels, and the copy puts them into
    // params before parsing.
    std::memcpy(&params, c.block, sizeof params);
    if (line) {
      c.line = line;
      black_proc(msg_parse, c);
    }
    c.frame = frame.data();
    c.width = 16;
    c.height = 8;
    black_proc(msg_render, c);
    EXPECT_EQ(frame[16 * 8], 0xDEADBEEFu) << "only the picture is written";
    for (int i = 0; i < 16 * 8; ++i)
      if (frame[i] != frame[0]) return 0xFFFFFFFFu;
    return frame[0];
  };
  struct Case {
    const char* line;
    uint32_t pixel;
  } cases[] = {
      {nullptr, 0},           {"red,300", 0x00FF0000}, {"RED_LEVEL , -5", 0}, {"green_level,7", 0x00000700},
      {"blue,255", 0xFF},     {"blue_level", 0},       {"purple,9", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.line), c.pixel) << (c.line ? c.line : "(defaults)");
}

TEST_F(SourceTest, BlackKnobsStepLevelsPerRow) {
  render_width = 4;
  render_height = 2;
  config_add_line("source_black");
  load_sources();
  int black = find_source("black", kKindSource);
  ASSERT_GE(black, 0);
  ASSERT_TRUE(place_source(0, black));
  ASSERT_TRUE(place_source(1, black));
  source_input in;
  in.kind = kInputKnobs;
  // Only knobs flagged in knob_changed act, so knob 1's delta of 3 leaves green at 0; twenty steps
  // of knob 0 take red to 255.
  in.knob_delta[0][0] = 20;
  in.knob_changed[0][0] = 1;
  in.knob_delta[0][1] = 3;  // not marked as changed
  in.knob_delta[0][2] = 2;
  in.knob_changed[0][2] = 1;
  row_input(0, in);
  // The second input repeats red, which stays at 255, and with left Ctrl held the -1 on knob 2
  // brings blue back to 0.
  in.modifiers = kModLCtrl;
  in.knob_delta[0][2] = -1;
  row_input(0, in);
  std::vector<std::string> lines;
  row_save(0, collect, &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"red_level,255", "green_level,0", "blue_level,0"}));
  lines.clear();
  row_save(1, collect, &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"red_level,0", "green_level,0", "blue_level,0"}))
      << "knobs of row 0 leave row 1 alone";
}

// Every module that exists: what it saves, it reads back to the same save. Each saved number is
// first moved off its default (its value + 1), so reading the lines back into a fresh row has
// something to restore; modules without parameters save nothing and are counted apart.
TEST_F(SourceTest, EverySavedStateReadsBackTheSame) {
  struct Setup {
    const char* module;
    std::vector<const char*> lines;
  };
  const std::vector<Setup> setups = {
      {"black", {"red,300", "green_level,7", "blue_level,128"}},
  };
  // No data tree: the modules load without their data (noise says so and stays off).
  const std::string old_root = data_root();
  // A data root that holds no data.
  const std::string empty_root = ::testing::TempDir() + "vx_no_data_tree";
  set_data_root(empty_root);
  set_source_table(nullptr, 0);
  load_sources();  // to learn the registry's names
  std::vector<std::string> keys;
  for (int i = 0; i < source_count(); ++i)
    if (std::strcmp(source_table()[i].name, "orvane") != 0) {
      keys.push_back(std::string(source_table()[i].kind & kKindTool ? "tool_" : "source_") + source_table()[i].name);
    }
  for (const auto& k : keys) config_add_line(k.c_str());
  // Capture opens a real input: a lavfi picture stands in for a camera.
  config_add_line("capture_url=lavfi:color=s=32x24");
  load_sources();

  int saving = 0, moved = 0, loaded = 0;
  // Only "key,<integer>" lines change: "level,7" becomes "level,8", while "speed,2.5", a bare
  // "loop" or a lone "-" give an empty string and are not applied.
  auto nudged = [](const std::string& line) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) return std::string();
    const std::string v = line.substr(comma + 1);
    if (v.empty() || v.find_first_not_of("-0123456789") != std::string::npos) return std::string();
    return line.substr(0, comma + 1) + std::to_string(std::stoll(v) + 1);
  };
  for (int i = 0; i < source_count(); ++i) {
    const source_entry& e = source_table()[i];
    if (e.state != kStateLoaded) continue;
    ++loaded;
    // Tools use the tool row for both placements; sources go to row 0 and then row 1.
    const int a = e.kind & kKindTool ? kRowTool : 0;
    const int b = e.kind & kKindTool ? kRowTool : 1;
    ASSERT_TRUE(place_source(a, i)) << e.name;
    std::vector<std::string> defaults, first, second;
    row_save(a, collect, &defaults);
    for (const auto& s : setups)
      if (s.module == std::string(e.name))
        for (const char* l : s.lines) row_parse(a, l);
    // black keeps the values from its setup rather than nudged defaults.
    if (std::string(e.name) != "black") {
      for (const auto& l : defaults) {
        const std::string n = nudged(l);
        if (!n.empty()) row_parse(a, n.c_str());
      }
    }
    row_save(a, collect, &first);
    ASSERT_TRUE(place_source(b, i)) << e.name;
    // Reading the first save into another row must reproduce it exactly.
    for (const auto& l : first) row_parse(b, l.c_str());
    row_save(b, collect, &second);
    EXPECT_EQ(second, first) << e.name;
    if (std::string(e.name) == "black") {
      EXPECT_EQ(first, (std::vector<std::string>{"red_level,255", "green_level,7", "blue_level,128"}));
    }
    saving += !first.empty();
    moved += first != defaults;
  }
  // Without a data tree noise has no pictures, and the text and data-driven sources have
  // nothing to show: each says so and stays off (this fixture's pictures load whatever the name).
  const char* need_data[] = {"noise", "banner", "poemviz", "solar", "stellar", "vecwrl"};
  // 40 - 6 = 34 modules must load without a data tree.
  EXPECT_EQ(loaded, 40 - static_cast<int>(std::size(need_data))) << "every module but the hidden one and those";
  EXPECT_GE(saving, 15) << "modules with saved parameters";
  EXPECT_GE(moved, saving * 3 / 4) << "states the round trip had to restore";
  // The modules that need data did not load, so find_source reports them missing.
  for (const char* n : need_data) EXPECT_EQ(find_source(n, kKindSource), -1) << n;
  set_data_root(old_root);
}

}  // namespace
