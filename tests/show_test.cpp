// The built-in show: what its timeline asks for, and a short headless render of its start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/defines.h"
#include "data/fields.h"
#include "engine/rows.h"
#include "instance_util.h"
#include "mixer/transitions.h"
#include "record/dump.h"
#include "timeline/events.h"

namespace vx {
namespace {

// Source and build directories are baked in at compile time, so the show's files are found
// wherever the test runs from.
const std::string kSource = VX_SOURCE_DIR;
const std::string kBinary = VX_BINARY_DIR;

// Yields an empty string when the file cannot be read, which callers check with
// ASSERT_FALSE(empty()).
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Returns field n of a comma-separated value, read into a 256-byte buffer; a null value reads as
// an empty string.
std::string field(const char* value, int n) {
  char buf[256];
  read_field(value ? value : "", buf, sizeof buf, n, ',', true);
  return buf;
}

struct ShowTimelineTest : ::testing::Test {
  std::string text;
  // Parses the show's timeline into the global event list. Events and defines are cleared before
  // parsing and again in TearDown, so tests never see each other's events.
  void SetUp() override {
    text = read_file(kSource + "/show/envelope.ctl");
    ASSERT_FALSE(text.empty());
    clear_events();
    clear_defines();
    set_no_record(false);
    parse_record_text(text.data(), text.size());
  }
  void TearDown() override {
    clear_events();
    clear_defines();
  }
  // Events with this key, in list order.
  std::vector<const control_event*> with_key(const char* key) {
    // Returns pointers into the global list, which stay valid only until the list is cleared.
    std::vector<const control_event*> out;
    for (int i = 0; i < event_count(); ++i)
      if (std::string(event_at(i)->key) == key) out.push_back(event_at(i));
    return out;
  }
};

// The reader cuts longer lines and reads the rest as a line of its own.
TEST_F(ShowTimelineTest, LinesFitTheReaderAndTimesSitOnTheBeat) {
  // Checks the raw text line by line before the parsed events, since a line over 127 characters
  // would be read as two.
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    EXPECT_LE(line.size(), 127u) << "line " << n;
  }
  ASSERT_GT(event_count(), 200);
  int32_t prev = 0;
  for (int i = 0; i < event_count(); ++i) {
    const control_event* e = event_at(i);
    EXPECT_GE(e->time, prev) << e->key;
    // 480 ms divides the 1920 ms bar four times, so every event time must be a whole multiple of
    // it.
    EXPECT_EQ(e->time % 480, 0) << "off the beat: " << e->key << "," << (e->value ? e->value : "");
    prev = e->time;
  }
}

TEST_F(ShowTimelineTest, EndsWithEndAfterThreeMinutes) {
  // 192000 ms is 100 bars of 1920 ms, and `end` must also be the last event in the list.
  const int32_t end = find_event_time("end");
  EXPECT_GE(end, 180000);
  EXPECT_EQ(std::string(event_at(event_count() - 1)->key), "end");
  EXPECT_EQ(end, 192000) << "the music is 100 bars of 1.92 s";
}

TEST_F(ShowTimelineTest, EverySourceIsPutOnARow) {
  const std::set<std::string> rows = {"down", "up", "right", "master"};
  std::set<std::string> seen;
  // The first field of a source names the row and the second names the source; the list below is
  // the set that must appear somewhere.
  for (const control_event* e : with_key("source")) {
    EXPECT_TRUE(rows.count(field(e->value, 0))) << e->value;
    seen.insert(field(e->value, 1));
  }
  for (const char* name : {"curves", "plasma", "picblur", "qz-3d", "shifter", "render", "picliner", "picblock",
                           "picslicer", "qz-schm", "rotozoom", "alfapic", "copper", "mtadist", "noise"})
    EXPECT_TRUE(seen.count(name)) << name;
}

TEST_F(ShowTimelineTest, TransitionsAreKnownAndVaried) {
  std::set<std::string> used;
  for (const char* key : {"fader", "fader2", "fader3"})
    for (const control_event* e : with_key(key)) {
      const std::string name = field(e->value, 0);
      // Every fader key must name a known transition; at least 12 distinct names must be used
      // across the three faders.
      EXPECT_NE(find_transmission(name.c_str()), nullptr) << key << "," << name;
      used.insert(name);
    }
  EXPECT_GE(used.size(), 12u);
}

TEST_F(ShowTimelineTest, EffectsFadesOverlaysCombosAndGenerators) {
  const std::set<std::string> rows = {"down", "up", "right", "master"};
  auto effects = with_key("posteffect");
  EXPECT_GE(effects.size(), 20u);
  std::set<std::string> effect_rows;
  for (auto* e : effects) {
    EXPECT_TRUE(rows.count(field(e->value, 0))) << e->value;
    effect_rows.insert(field(e->value, 0));
  }
  // All four row names must appear among the post-effect lines, not merely be allowed.
  EXPECT_EQ(effect_rows.size(), 4u) << "effects on every row and the master";

  const std::set<std::string> fades = {"cross", "adds", "blow", "stripe_shift", "block_move", "motion"};
  std::set<std::string> fade_types;
  for (auto* e : with_key("fx_scene_fade")) {
    EXPECT_TRUE(fades.count(field(e->value, 1))) << e->value;
    fade_types.insert(field(e->value, 1));
  }
  EXPECT_GE(fade_types.size(), 3u);

  const std::set<std::string> overlays = {"fade", "rgb_split", "fft_osci", "fft_hex", "fft_lines", "flash", "pic"};
  int reacting = 0;
  for (auto* e : with_key("fx_overlay")) {
    const std::string type = field(e->value, 2);
    EXPECT_TRUE(overlays.count(type)) << e->value;
    const std::string phases = field(e->value, 0);
    // Field 0 of an overlay holds its in, hold and out phases joined by two dashes, for example
    // "480-960-480".
    EXPECT_EQ(std::count(phases.begin(), phases.end(), '-'), 2) << "in-hold-out: " << e->value;
    if (type.rfind("fft_", 0) == 0) ++reacting;
  }
  EXPECT_GE(reacting, 2) << "overlays that follow the music";

  EXPECT_GE(with_key("state").size(), 15u) << "source parameters";
  EXPECT_FALSE(with_key("combo").empty());

  bool generator = false;
  // A generator is a mixer line whose first field starts with "cross_fade" and contains "_gen".
  for (auto* e : with_key("mixer"))
    if (field(e->value, 0).rfind("cross_fade", 0) == 0 && field(e->value, 0).find("_gen") != std::string::npos)
      generator = true;
  EXPECT_TRUE(generator) << "the crossfade generators run somewhere";
}

// A ramp records its last value at its own end time, after the events already listed for that
// time: a setting of the same control there would be overwritten by the ramp's end.
TEST_F(ShowTimelineTest, RampsEndBeforeTheNextSettingOfTheirControl) {
  struct Setting {
    int32_t time;
    std::string control, value;
  };
  std::vector<Setting> all;
  // Splits each value into control and setting. The control is the key plus the value up to a '{'
  // macro, or else up to and including the last comma. For example, "a,b,{for,0,255,1,1920}" gives
  // control "a,b," and setting "{for,0,255,1,1920}". A value with no comma becomes all setting.
  for (int i = 0; i < event_count(); ++i) {
    const control_event* e = event_at(i);
    const std::string v = e->value ? e->value : "";
    const size_t macro = v.find('{');
    const size_t cut = macro != std::string::npos ? macro : v.rfind(',') == std::string::npos ? 0 : v.rfind(',') + 1;
    all.push_back({e->time, std::string(e->key) + "," + v.substr(0, cut), v.substr(cut)});
  }
  int ramps = 0;
  for (const Setting& r : all) {
    int from = 0, to = 0, step = 0, duration = 0;
    // Only settings that are exactly a four-number for-macro count as ramps. `to` is the value the
    // ramp ends on and `duration` its length in ms.
    if (std::sscanf(r.value.c_str(), "{for,%d,%d,%d,%d}", &from, &to, &step, &duration) != 4) continue;
    ++ramps;
    const std::string last = std::to_string(to);
    for (const Setting& s : all) {
      // Only later settings of the same control that fall within (start, start+duration] can
      // collide with the ramp's end.
      if (s.control != r.control || s.time <= r.time || s.time > r.time + duration) continue;
      // Harmless only when the later setting starts from the ramp's own last value.
      const bool same = s.value == last || s.value.rfind("{for," + last + ",", 0) == 0;
      EXPECT_TRUE(same) << r.control << r.value << " at " << r.time << " overrides " << s.control << s.value
                        << " at " << s.time;
    }
  }
  EXPECT_GT(ramps, 10);
}

// Every combo slot the timeline applies is a combo file of the show.
TEST_F(ShowTimelineTest, AppliedCombosExist) {
  std::set<int> slots;
  // Each combo file declares its slot after "$combo_pos,". That marker is 11 characters long, so
  // the number is read from p+11.
  for (const char* name : {"00-mirror-hall", "01-ink-press", "02-tube", "03-blocks", "04-negative-twirl"}) {
    const std::string c = read_file(kSource + "/show/combos/" + name + ".cmb");
    const auto p = c.find("$combo_pos,");
    ASSERT_NE(p, std::string::npos) << name;
    slots.insert(std::atoi(c.c_str() + p + 11));
  }
  auto combos = with_key("combo");
  ASSERT_FALSE(combos.empty());
  for (auto* e : combos) {
    if (field(e->value, 1) != "apply") continue;
    const std::string what = field(e->value, 2);
    // These apply arguments are not slot numbers, so they are left out of the check.
    if (what == "def" || what == "rnd" || what == "rnd_sel") continue;
    EXPECT_TRUE(slots.count(std::atoi(what.c_str()))) << e->value;
  }
}

// ------------------------------------------------------------ a short render

bool generated_data_present() {
  // The render test needs the timeline copied into the build tree, the music file, and an
  // executable engine.
  return access((kBinary + "/dat/envelope.ctl").c_str(), R_OK) == 0 &&
         access((kBinary + "/molqa.mp3").c_str(), R_OK) == 0 && access((kBinary + "/vexmira").c_str(), X_OK) == 0;
}

// Renders the show's first frames headless on the fixed step; returns the frame CRCs.
std::vector<std::string> render_start(int threads, int frames, const std::string& tag) {
  // Each render runs in its own temporary directory and returns an empty list if that directory
  // cannot be made.
  char tmpl[] = "/tmp/vexmira-show-XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) return {};
  const std::string dir = d;
  // The music is linked into the working directory. The run uses a fixed seed, a fixed 25 fps step
  // and a chosen render thread count, and writes frames.crc under d with one line per frame. A
  // per-tag instance keeps parallel runs apart.
  const std::string cmd = "cd " + dir + " && ln -s " + kBinary + "/molqa.mp3 molqa.mp3 && " + kBinary +
                          "/vexmira 1 --headless --data " + kBinary + "/dat --frames " + std::to_string(frames) +
                          " --seed 1234 -k fps25 -k render_mth=" + std::to_string(threads) + " --dump " + dir +
                          "/d --dump-every 100000 --instance " + vxtest::test_instance("show-test-" + tag) + " >out.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  // On failure the engine's own output is shown.
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_file(dir + "/out.txt");
  std::vector<std::string> crcs;
  std::istringstream in(read_file(dir + "/d/frames.crc"));
  for (std::string l; std::getline(in, l);) crcs.push_back(l);
  std::system(("rm -rf " + dir).c_str());
  return crcs;
}

// Two runs with the same thread count must give identical CRC lists; this is checked separately
// for 4 and 2 threads.
TEST(ShowRenderTest, StartMovesAndRepeatsExactly) {
  if (!generated_data_present()) GTEST_SKIP() << "the show's generated data is not built";
  constexpr int kFrames = 200;
  const auto a4 = render_start(4, kFrames, "a4");
  const auto b4 = render_start(4, kFrames, "b4");
  ASSERT_EQ(a4.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(a4, b4) << "same seed, fixed step, 4 render threads";
  const auto a2 = render_start(2, kFrames, "a2");
  const auto b2 = render_start(2, kFrames, "b2");
  ASSERT_EQ(a2.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(a2, b2) << "same seed, fixed step, 2 render threads";

  // Measures the longest stretch of identical consecutive CRCs. For A A B the result is 2.
  int run = 1, longest = 1;
  for (size_t i = 1; i < a4.size(); ++i) {
    run = a4[i] == a4[i - 1] ? run + 1 : 1;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 50) << "the picture stood still for " << longest << " frames";

  // Past the first frames (the picture fades in from black) no frame is all black.
  const std::vector<uint32_t> black(static_cast<size_t>(1280) * 720, 0);
  char black_crc[16];
  std::snprintf(black_crc, sizeof black_crc, "%08x", dump_frame_crc(black.data(), 1280, 720));
  for (size_t i = 10; i < a4.size(); ++i) EXPECT_NE(a4[i], black_crc) << "frame " << i << " is black";
}

}  // namespace
}  // namespace vx
