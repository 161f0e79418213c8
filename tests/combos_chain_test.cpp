// Combos over the real post-effect chain: files from a data tree, the "combo" action, fades
// through the chain's tick, the deluxe blends in rendered pictures, saving and the show's combos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/actions.h"
#include "control/key_state.h"
#include "mixer/colour_stage.h"
#include "mixer/mixer.h"
#include "pfx_test_util.h"
#include "posteffects/combos.h"

using namespace vx;

namespace {

class ComboChainTest : public vxtest::PfxFixture {
 protected:
  void prepare() override { vx::plat::make_directories(root + "/vexmira/combos"); }
  void TearDown() override {
    key_state_reset();
    PfxFixture::TearDown();
  }
  void combo_file(const std::string& name, const std::string& body) { text("vexmira/combos/" + name, body); }
  static void action(const char* value) {
    control_event ev;
    ev.key = "combo";
    ev.value = value;
    ASSERT_TRUE(dispatch_action(ev)) << value;
  }
  static const pfx& slot(int s) { return *static_cast<const pfx*>(combo_record(s)); }
  // One rendered frame of row `row` from picture `in`.
  std::vector<uint32_t> render(int row, const std::vector<uint32_t>& in) {
    std::vector<uint32_t> f = in;
    pfx_render_row(row, f.data());
    return f;
  }
};

TEST_F(ComboChainTest, ComboActionAppliesAndFadesTheRowsChain) {
  combo_file("a.cmb", "$combo_name,a\n$combo_pos,0\ninit\nnega\nmosaic,20\nshift_x,4\n");
  combo_file("b.cmb", "$combo_name,b\n$combo_pos,49\ninit\nflip_hor\nhue,100\nhigh_color,200,0,100\n");
  combos_load();
  ASSERT_EQ(combo_used_count(), 2);

  // "apply,75" clamps to slot 49 and copies its record at once.
  action("up,apply,75");
  EXPECT_TRUE(pfx_same_settings(*pfx_row(1), slot(49)));
  EXPECT_EQ(pfx_row(1)->s.hue_level, 100);

  // With the fade on, slot 0 takes 50 ticks (fade length 5): plain switches change at tick 25,
  // levels and colours move linearly, the shift position heads for where slot 0's speed takes it.
  action("up,autochange_fade,on");
  action("up,apply,0");
  ASSERT_TRUE(combo_row(1)->running);
  for (int t = 0; t < 49; ++t) {
    mixer_hooks.pfx_tick(1, 1);
    const pfx_settings& s = pfx_row(1)->s;
    ASSERT_EQ(s.nega, t >= 25 ? 1 : 0) << t;
    ASSERT_EQ(s.flip_hor, t >= 25 ? 0 : 1) << t;
    ASSERT_EQ(s.hue, 1) << t;  // on in the old chain: on while fading out
    ASSERT_EQ(s.hue_level, 100 - 100 * t / 50) << t;
    ASSERT_EQ(s.mosaic_size, 20 * t / 50) << t;
    ASSERT_EQ((s.high_color >> 16) & 255, 200 + (255 - 200) * t / 50) << t;
    ASSERT_EQ(s.high_color & 255, 100 + (255 - 100) * t / 50) << t;
  }
  mixer_hooks.pfx_tick(1, 1);
  EXPECT_FALSE(combo_row(1)->running);
  pfx expect = slot(0);
  expect.s.pos_x = 50 * 4 % w;  // the chain's own shift step did not run during the fade
  EXPECT_TRUE(pfx_same_settings(*pfx_row(1), expect));
  EXPECT_EQ(pfx_row(1)->s.pos_x, 50 * 4 % w);
  // Afterwards the chain's shift step moves the position again.
  pfx_tick(1, 1);
  EXPECT_EQ(pfx_row(1)->s.pos_x, (50 * 4 + 4) % w);
  // Other rows never moved.
  EXPECT_EQ(pfx_row(0)->s.nega, 0);
  EXPECT_EQ(pfx_row(2)->s.hue, 0);
}

TEST_F(ComboChainTest, RunningFadeMovesWithItsRowAndEndsOnAttach) {
  combo_file("a.cmb", "$combo_pos,0\ninit\nhue,200\n");
  combos_load();
  action("down,autochange_fade,on");
  action("down,apply,0");
  for (int t = 0; t < 10; ++t) pfx_tick(0, 1);
  pfx_exchange_rows(0, 2);
  EXPECT_FALSE(combo_row(0)->running);
  ASSERT_TRUE(combo_row(2)->running);
  for (int t = 10; t < 20; ++t) pfx_tick(2, 1);
  EXPECT_EQ(pfx_row(2)->s.hue_level, 200 * 19 / 50);  // the fade went on where its chain went
  pfx_rotate_rows(2, true);                          // row 2 moves to row 0
  ASSERT_TRUE(combo_row(0)->running);
  pfx_tick(0, 1);
  EXPECT_EQ(pfx_row(0)->s.hue_level, 200 * 20 / 50);
  pfx_attach(0);
  EXPECT_FALSE(combo_row(0)->running);
  EXPECT_FALSE(combo_row(0)->fade);
  pfx_tick(0, 1);
  EXPECT_EQ(pfx_row(0)->s.hue, 0);
}

TEST_F(ComboChainTest, DeluxeFadeBlendsSwitchesInTheRenderedPicture) {
  combos_load();  // no files: only the default record ("apply,def")
  const std::vector<uint32_t> in = noise(3);
  struct Case {
    const char* line;
    int deluxe_index;
  } cases[] = {{"flip_hor", 0}, {"mirror_ver", 3}, {"trashhold", 7}, {"dither", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    combo_row_reset(2);
    lines(2, {"init", c.line});
    const std::vector<uint32_t> full = render(2, in);  // the effect at full strength
    ASSERT_NE(full, in);
    action("right,autochange_fade,on");
    action("right,autochange_fade_delux,on");
    action("right,apply,def");
    for (int t = 0; t < 20; ++t) pfx_tick(2, 1);
    const combo_row_state& st = *combo_row(2);
    ASSERT_TRUE(st.running);
    ASSERT_EQ(st.deluxe_state[c.deluxe_index], 1);  // fading out
    const int level = st.fade_level;
    ASSERT_GT(level, 0);
    // The switch stays on and the effect is blended towards the untouched picture.
    const std::vector<uint32_t> got = render(2, in);
    const auto* a = reinterpret_cast<const uint8_t*>(full.data());
    const auto* b = reinterpret_cast<const uint8_t*>(in.data());
    const auto* g = reinterpret_cast<const uint8_t*>(got.data());
    for (size_t i = 0; i < size_t(w) * h * 4; ++i)
      ASSERT_EQ(g[i], uint8_t(a[i] + (((int(b[i]) - int(a[i])) * level) >> 8))) << i;
    for (int t = 0; t < 40; ++t) pfx_tick(2, 1);
    ASSERT_FALSE(combo_row(2)->running);
    EXPECT_EQ(render(2, in), in);  // the default chain leaves the picture alone
  }
}

TEST_F(ComboChainTest, SavedComboLoadsBackToTheSameChain) {
  lines(2, {"init", "nega", "mosaic,9", "mosaic_type,ver", "zoom_size_gen,34", "high_color,1,2,3", "red_level,191",
            "pipeline,zoom,12,300", "gen,3,sin,44", "kaleido,80", "allfx_off", "plusfx_on", "plusfx_pos,1",
            "pos_gen,off", "3dplane_angle_control,y", "offset_antialias,off"});
  std::vector<uint32_t> f = frame(0x00405060u);
  const int s = save_combo(2, "round trip", "all kinds", f.data(), w, h, 0, 0, 1700000000);
  ASSERT_EQ(s, 0);
  combos_free();
  combos_load();
  ASSERT_EQ(combo_used_count(), 1);
  EXPECT_TRUE(pfx_same_settings(slot(0), *pfx_row(2)));
  EXPECT_STREQ(combo_slot(0)->name, "ROUND TRIP");
  // Applying it to another row gives that row the same chain.
  action("down,apply,0");
  EXPECT_TRUE(pfx_same_settings(*pfx_row(0), *pfx_row(2)));
}

TEST_F(ComboChainTest, ShowCombosLoadAndEveryLineIsUnderstood) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "show" / "combos";
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".cmb") continue;
    ++files;
    std::ifstream in(e.path());
    std::stringstream body;
    body << in.rdbuf();
    combo_file(e.path().filename().string(), body.str());
    std::string line;
    pfx scratch;
    pfx_defaults(scratch, w, h);
    std::istringstream ls(body.str());
    while (std::getline(ls, line)) {
      if (line.empty() || line[0] == '$' || line[0] == '#' || line[0] == ';') continue;
      EXPECT_TRUE(pfx_parse_record(scratch, line.c_str())) << e.path().filename() << ": " << line;
    }
  }
  ASSERT_GT(files, 0);
  combos_load();
  EXPECT_EQ(combo_used_count(), files);
  pfx defaults;
  pfx_defaults(defaults, w, h);
  const std::vector<uint32_t> in = noise(9);
  for (int s = 0; s < kComboSlots; ++s) {
    if (!combo_slot(s)->used) continue;
    SCOPED_TRACE(combo_slot(s)->name);
    EXPECT_FALSE(pfx_same_settings(slot(s), defaults));
    apply_combo(0, s);
    EXPECT_TRUE(pfx_same_settings(*pfx_row(0), slot(s)));
    for (int t = 0; t < 3; ++t) {
      pfx_tick(0, 1);
      render(0, in);
    }
  }
}

class ComboLensTest : public vxtest::PfxFixture {
 protected:
  ComboLensTest() {
    w = 640;
    h = 480;
  }
  void TearDown() override {
    key_state_reset();
    PfxFixture::TearDown();
  }
};

TEST_F(ComboLensTest, LensAndTwirlFollowThePointer) {
  const std::vector<uint32_t> in = noise(5);
  struct Case {
    const char* line;
    int mx, my;
  } cases[] = {{"lens,255", 40, 40}, {"twirl,10", 40, 40}, {"lens,255", 600, 440}, {"twirl,10", 600, 440}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.mx));
    lines(0, {"init", c.line});
    key_state.mouse_x = c.mx;
    key_state.mouse_y = c.my;
    std::vector<uint32_t> f = in;
    pfx_render_row(0, f.data());
    int inside_changed = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const bool in_window = x >= c.mx - 220 && x < c.mx + 220 && y >= c.my - 220 && y < c.my + 220;
        if (!in_window) ASSERT_EQ(f[i], in[i]) << x << "," << y;
        else if (std::abs(x - c.mx) < 100 && std::abs(y - c.my) < 100) inside_changed += f[i] != in[i];
      }
    EXPECT_GT(inside_changed, 1000);
  }
}

class ComboEmbossTest : public vxtest::PfxFixture {
 protected:
  void prepare() override {
    // A flat 256 x 256 grey light picture of 100.
    std::vector<uint8_t> tga(18 + 256 * 256, 100);
    const uint8_t head[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0x20};
    std::copy(head, head + 18, tga.begin());
    file("vexmira/posteffects/emboss_light.tga", tga);
  }
};

TEST_F(ComboEmbossTest, EmbossLightPassesThroughTheBrightnessCurve) {
  for (int level : {127, 64, 20}) {
    SCOPED_TRACE(level);
    lines(0, {"init", "emboss", "emboss_type,light", ("emboss_level," + std::to_string(level)).c_str()});
    std::vector<uint32_t> f = frame(0);
    pfx_render_row(0, f.data());
    uint8_t curve[256];
    brightness_curve(level, curve);
    // A flat black picture: every inner byte is the curved light at (128, 128).
    const uint32_t want = curve[100] * 0x010101u;
    EXPECT_EQ(f[size_t(h / 2) * w + w / 2] & 0xFFFFFFu, want);
    if (level == 64) EXPECT_EQ(curve[100], 100);
    else EXPECT_NE(curve[100], 100);
  }
}

}  // namespace
