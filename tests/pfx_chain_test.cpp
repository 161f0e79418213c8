/*
 * Tests the post-effect chain through its row interface: text lines parsed into a row's settings,
 * saves that parse back to the same chain, rendering with pipeline order and plus chains, ticks,
 * row moves, and the font, offset and picture lists. Most tests call pfx_attach before parsing so
 * a row starts from a fresh chain, then read the result through pfx_row. PfxListsTest writes its
 * list files in prepare, before the fixture loads them; the other tests run with no lists at all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "mixer/mixer.h"
#include "pfx_test_util.h"

using namespace vx;
using vxtest::PfxFixture;

namespace vx {
// These give the catalogue keys by index, which the random round trip uses to pick any key.
int pfx_key_count();
const char* pfx_key_name(int i);
}  // namespace vx

namespace {

class PfxChainTest : public PfxFixture {};

// Each case parses its lines into a fresh row 0 and checks one predicate on the resulting chain.
// For example, "plusfx_pos,9" clamps to 3 and "hue,999" clamps to 383.
TEST_F(PfxChainTest, ParseTable) {
  struct Case {
    std::vector<const char*> lines;
    std::function<bool(const pfx&)> holds;
    const char* what;
  };
  const Case cases[] = {
      {{"gen,7,rand,5", "gen,0,rand,5", "gen,-1,sin,3"},
       [](const pfx& r) {
         for (const auto& g : r.gen)
           if (g.rand || g.sine) return false;
         return true;
       },
       "generators outside 1..6 are ignored"},
      {{"gen,2,delay,9"}, [](const pfx& r) { return r.gen[1].hold == 9; }, "delay is the hold slot"},
      {{"gen,6,freq,500", "gen,1,sin,-4"}, [](const pfx& r) { return r.gen[5].freq == 127 && r.gen[0].sine == 0; },
       "generator values clamp to 0..127"},
      {{"mosaic_size_gen,9"}, [](const pfx& r) { return r.s.mosaic_size_gen == 6; }, "gen index clamps to 6"},
      {{"mosaic_size_gen,9", "mosaic_size_gen,off"}, [](const pfx& r) { return r.s.mosaic_size_gen == 0; }, "gen off"},
      {{"mosaic_size_gen,34"}, [](const pfx& r) { return r.s.mosaic_size_gen == 34; }, "gen pairs kept"},
      {{"pipeline,zoom,400,-5"}, [](const pfx& r) { return r.s.pipe_x[fx_zoom] == 360 && r.s.pipe_y[fx_zoom] == 0; },
       "pipeline positions clamp"},
      {{"pipeline,nosuch,5,5"},
       [](const pfx& r) {
         for (int e = 0; e < kPfxEffects; ++e)
           if (r.s.pipe_x[e] || r.s.pipe_y[e]) return false;
         return true;
       },
       "unknown pipeline name ignored"},
      {{"mosaic,12"}, [](const pfx& r) { return r.s.mosaic == 1 && r.s.mosaic_size == 12; }, "switch with a size"},
      {{"mosaic,12", "mosaic,off"}, [](const pfx& r) { return r.s.mosaic == 0 && r.s.mosaic_size == 12; },
       "switch off keeps the size"},
      {{"posterize,whatever"}, [](const pfx& r) { return r.s.posterize == 1 && r.s.posterize_level == 64; },
       "other text switches on"},
      {{"hue,999"}, [](const pfx& r) { return r.s.hue == 1 && r.s.hue_level == 383; }, "switch level clamps"},
      {{"strobo_delay,999"}, [](const pfx& r) { return r.s.strobo_delay == 255; }, "number clamps"},
      {{"strobo_delay,7", "strobo_delay,abc"}, [](const pfx& r) { return r.s.strobo_delay == 0; },
       "non-number reads 0"},
      {{"zoom_aa,yes"}, [](const pfx& r) { return r.s.zoom_aa == 1; }, "on/off: other text is on"},
      {{"offset_antialias,0"}, [](const pfx& r) { return r.s.offset_antialias == 0; }, "on/off: number 0 is off"},
      {{"feedback_fader,dif"}, [](const pfx& r) { return r.s.feedback_fader == 6; }, "enumeration by name"},
      {{"feedback_fader,3"}, [](const pfx& r) { return r.s.feedback_fader == 3; }, "enumeration by index"},
      {{"feedback_fader,3", "feedback_fader,nope", "feedback_fader,10"},
       [](const pfx& r) { return r.s.feedback_fader == 3; }, "unknown item leaves the value"},
      {{"mosaic816_type,16"}, [](const pfx& r) { return r.s.mosaic816_type == 3; }, "digit names match as names"},
      {{"red_50%", "green_off", "blue_75%"},
       [](const pfx& r) { return r.s.red_level == 127 && r.s.green_level == 0 && r.s.blue_level == 191; },
       "level words"},
      {{"rgb_level,1,300,-3"},
       [](const pfx& r) { return r.s.red_level == 1 && r.s.green_level == 255 && r.s.blue_level == 0; }, "rgb_level"},
      {{"low_color,300,-1,7"}, [](const pfx& r) { return r.s.low_color == (255 << 16 | 7); }, "colours clamp"},
      {{"allfx_off", "plusfx_on", "plusfx_pos,9"},
       [](const pfx& r) { return r.s.master_on == 0 && r.s.plus_on == 1 && r.s.plus_pos == 3; }, "chain switches"},
      {{"twirl", "lens,77"},
       [](const pfx& r) { return r.s.lens == 1 && r.s.twirl == 0 && pfx_lens_level == 77; },
       "lens replaces twirl and sets the shared level"},
      {{"zoom2x"}, [](const pfx& r) { return r.s.zoom2x == 1 && r.st.zoom2x_request; }, "zoom2x raises its request"},
      {{"nega", "hue,3", "init"},
       [](const pfx& r) { return r.s.nega == 0 && r.s.hue == 0 && r.s.mosaic == 1 && r.s.master_on == 1; },
       "init resets to the defaults"},
  };
  // Re-attaching row 0 for each case keeps lines from earlier cases from leaking into later ones.
  for (const Case& c : cases) {
    pfx_attach(0);
    for (const char* l : c.lines) pfx_parse(0, l);
    EXPECT_TRUE(c.holds(*pfx_row(0))) << c.what;
  }
  // An unknown key and row numbers 4 and -1 are all refused with -1.
  EXPECT_EQ(pfx_parse(0, "no_such_key,1"), -1);
  EXPECT_EQ(pfx_parse(4, "nega"), -1);
  EXPECT_EQ(pfx_parse(-1, "nega"), -1);
}

// A save begins with init and then the chain switches in that order. crt_type given by name v3
// comes back as its index 2, while feedback_fader keeps the name add. blue_on appears without
// being set because full blue is written as a level word. Lines such as the pixel_sort pipeline
// line and gpf_arc_length,360 come from the defaults.
TEST_F(PfxChainTest, SaveStartsWithInitAndWritesTheDocumentedForms) {
  lines(2, {"allfx_off", "plusfx_on", "plusfx_pos,1", "mosaic,off", "nega", "red_level,100", "green_25%",
            "feedback_fader,add", "crt_type,v3", "3dplane_angle_gen,2", "3dplane_angle_control,y", "gen,3,sin,5"});
  const std::string s = pfx_save(2);
  EXPECT_EQ(s.rfind("init\nallfx_off\nplusfx_on\nplusfx_pos,1\n", 0), 0u) << s;
  for (const char* want : {"\nnega\n", "\nmosaic,off\n", "\nred_level,100\n", "\ngreen_25%\n", "\nblue_on\n",
                           "\nfeedback_fader,add\n", "\ncrt_type,2\n", "\n3dplane_angle_control,y\n",
                           "\ngen,3,sin,5\n", "\npipeline,pixel_sort,0,0\n", "\ngpf_arc_length,360\n"})
    EXPECT_NE(s.find(want), std::string::npos) << want;
  // Switches that are off, and generators at 0, are not written.
  EXPECT_EQ(s.find("\ngray\n"), std::string::npos);
  // The hue level's generator was never set, so no _gen line is written for it.
  EXPECT_EQ(s.find("hue_level_gen"), std::string::npos);
}

// This runs 60 random chains of 80 lines each. Every chain is parsed into row 1, saved, and parsed
// again into row 2. The two rows must agree word by word and by pfx_same_settings. Saving row 2
// must then give the same text, so a save is a fixed point. The values include out-of-range
// numbers, non-numbers and enumeration names, so clamping and fallback paths are reached. The
// fixed seed makes each run repeatable.
TEST_F(PfxChainTest, ParseOfSaveGivesTheSameChainForRandomChains) {
  static const char* const values[] = {"on", "off", "0", "1", "-5", "12", "34", "56", "7", "64", "127", "128",
                                       "255", "256", "300", "383", "511", "9999", "-9999", "abc", "", "hor", "ver",
                                       "dif", "down", "up", "alfa", "saw", "rnd", "sin", "16", "8_smooth", "v2",
                                       "rgb", "luma", "int+rot", "skew_ver", "top_bottom", "r-g", "gray_dsc"};
  std::mt19937 rng(1234);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int nv = static_cast<int>(sizeof values / sizeof values[0]);
  for (int chain = 0; chain < 60; ++chain) {
    pfx_attach(1);
    for (int i = 0; i < 80; ++i) {
      std::ostringstream l;
      // Choices 4 and 5 fall to the default, so about a third of the lines use a catalogue key.
      switch (pick(6)) {
        // Values from -20 to 179 go past both ends of the 0..127 generator clamp.
        case 0: l << "gen," << 1 + pick(6) << "," << (const char*[]){"rand", "sin", "freq", "hold", "delay"}[pick(5)]
                  << "," << pick(200) - 20; break;
        // Positions from -20 to 379 go past both ends of the 0..360 pipeline clamp.
        case 1: l << "pipeline," << pfx_effect_table[pick(kPfxEffects)].name << "," << pick(400) - 20 << ","
                  << pick(400) - 20; break;
        case 2: l << (const char*[]){"allfx_off", "allfx_on", "plusfx_on", "plusfx_off", "plusfx_pos,2"}[pick(5)]; break;
        case 3: l << (const char*[]){"red", "green", "blue"}[pick(3)] << "_"
                  << (const char*[]){"on", "75%", "50%", "25%", "off"}[pick(5)]; break;
        default:
          l << pfx_key_name(pick(pfx_key_count())) << "," << values[pick(nv)];
          // One time in three a key gets three values, the form rgb_level and the colours take.
          if (pick(3) == 0) l << "," << values[pick(nv)] << "," << values[pick(nv)];
          break;
      }
      pfx_parse(1, l.str().c_str());
    }
    // The row is copied before saving so the comparison uses exactly what the random lines
    // produced.
    const pfx before = *pfx_row(1);
    const std::string saved = pfx_save(1);
    pfx_attach(2);
    std::istringstream in(saved);
    // Every saved line must parse with 0; the first refused line stops this chain and is printed.
    for (std::string line; std::getline(in, line);) ASSERT_EQ(pfx_parse(2, line.c_str()), 0) << line;
    // The settings are compared as 32-bit words so that a mismatch names its field index.
    const auto* a = reinterpret_cast<const int32_t*>(&before.s);
    const auto* b = reinterpret_cast<const int32_t*>(&pfx_row(2)->s);
    for (size_t i = 0; i < sizeof(pfx_settings) / 4; ++i) EXPECT_EQ(a[i], b[i]) << "field " << i;
    ASSERT_TRUE(pfx_same_settings(before, *pfx_row(2))) << "chain " << chain << "\n" << saved;
    EXPECT_EQ(pfx_save(2), saved);
  }
}

TEST_F(PfxChainTest, PipelineOrderDecidesTheResult) {
  auto run = [&](bool posterize_first) {
    pfx_attach(0);
    lines(0, {"nega", "posterize,64"});
    // The smaller pipeline y comes first: posterize at 10 runs before nega at 20.
    if (posterize_first) lines(0, {"pipeline,nega,0,20", "pipeline,posterize,0,10"});
    auto f = frame(0x64646464u);
    pfx_render_row(0, f.data());
    // Only the colour bytes of the fourth pixel are compared.
    return f[3] & 0xFFFFFFu;
  };
  EXPECT_EQ(run(false), 0x808080u);  // 100 -> 155 -> 128
  EXPECT_EQ(run(true), 0xBFBFBFu);   // 100 -> 64 -> 191
}

TEST_F(PfxChainTest, MasterSwitchAndPlusChain) {
  // Row 1's chain is off, but row 0 names it as its plus chain: it runs once, after row 0's.
  lines(1, {"allfx_off", "nega"});
  lines(0, {"posterize,64", "plusfx_on", "plusfx_pos,1"});
  auto f1 = frame(0x00646464u);
  pfx_render_row(1, f1.data());
  EXPECT_EQ(f1[0], 0x00646464u);
  auto f0 = frame(0x00646464u);
  pfx_render_row(0, f0.data());
  // Posterize turns 100 into 64, then row 1's nega gives 191. Row 1's nega runs even though row
  // 1's own chain is switched off.
  EXPECT_EQ(f0[0], 0x00BFBFBFu);
  // The plus chain's own plus switch is not followed.
  lines(1, {"plusfx_on", "plusfx_pos,0"});
  auto f2 = frame(0x00646464u);
  pfx_render_row(0, f2.data());
  // Row 1 now points back at row 0, but the result is still 0xBF, so the chain does not run again.
  EXPECT_EQ(f2[0], 0x00BFBFBFu);
  // The master row's chain is the mixer's hook.
  EXPECT_EQ(mixer_hooks.master_pfx, &pfx_master);
  // Row 3's chain is the one the master hook runs: nega turns black into white.
  lines(3, {"nega"});
  auto m = frame(0x00000000u);
  mixer_hooks.master_pfx(m.data());
  EXPECT_EQ(m[0], 0x00FFFFFFu);
}

TEST_F(PfxChainTest, TickMovesTheShiftPositionAndRunsTheGenerators) {
  lines(0, {"shift_x,10", "shift_y,-3", "shift_delay,128", "gen,1,sin,20", "gen,1,freq,127"});
  pfx_tick(0, 2);  // 2 * 10 * 128 / 256 = 10; 2 * -3 * 128 / 256 = -3 -> wraps into the frame
  EXPECT_EQ(pfx_row(0)->s.pos_x, 10);
  EXPECT_EQ(pfx_row(0)->s.pos_y, h - 3);
  // Generator 1 has a sine, so the tick has already moved its phase past 0.
  const float phase = pfx_row(0)->gen[0].phase;
  EXPECT_GT(phase, 0.f);
  // The mixer's tick hook reaches the same row and moves the phase further.
  mixer_hooks.pfx_tick(0, 1);
  EXPECT_GT(pfx_row(0)->gen[0].phase, phase);
}

TEST_F(PfxChainTest, RowOperationsMoveChainsAndTheirFrames) {
  lines(0, {"nega"});
  lines(1, {"gray"});
  // Exchanging swaps whole chains, so each row now carries the other's switch.
  pfx_exchange_rows(0, 1);
  EXPECT_EQ(pfx_row(0)->s.gray, 1);
  EXPECT_EQ(pfx_row(1)->s.nega, 1);
  pfx_copy_row(1, 2);
  EXPECT_EQ(pfx_row(2)->s.nega, 1);
  pfx_rotate_rows(2, true);  // rows 0..2 move one place up, row 2 becomes row 0
  EXPECT_EQ(pfx_row(0)->s.nega, 1);
  EXPECT_EQ(pfx_row(1)->s.gray, 1);
  EXPECT_EQ(pfx_row(2)->s.nega, 1);
  // The merge frame travels with its chain: MERGE SWAP leaves the picture in it.
  lines(0, {"init", "merge_swap"});
  auto f = frame(0x00112233u);
  pfx_render_row(0, f.data());
  // On the first frame merge_swap outputs the empty stored frame (black) and keeps the picture it
  // was given.
  EXPECT_EQ(f[0], 0u);
  pfx_exchange_rows(0, 3);
  auto g = frame(0);
  pfx_render_row(3, g.data());
  // After the exchange, row 3 renders the stored picture, so the frame moved with the chain.
  EXPECT_EQ(g[0], 0x00112233u);
}

// The font list has one usable entry, one with an unaccepted size and one whose file does not
// exist. The offset list has a pair and a line with a single name.
class PfxListsTest : public PfxFixture {
 protected:
  void prepare() override {
    text("vexmira/posteffects/font/list.txt", "# fonts\nsmall.fnt 8x8\nbad.fnt 9x9\nmissing.fnt 8x8\n");
    std::vector<uint8_t> glyphs(24, 0);  // three 8x8 glyphs: means 0, 16 and 255
    for (int i = 8; i < 16; ++i) glyphs[static_cast<size_t>(i)] = 0x10;
    for (int i = 16; i < 24; ++i) glyphs[static_cast<size_t>(i)] = 0xFF;
    file("vexmira/posteffects/font/small.fnt", glyphs);
    // Only the first line names both an X and a Y map; the single-name line loads nothing.
    text("vexmira/posteffects/offset/list.txt", "x.tga y.tga\nonly_one.tga\n");
    file("vexmira/posteffects/offset/x.tga", grey_tga(16, 16, 255));
    file("vexmira/posteffects/offset/y.tga", grey_tga(16, 16, 0));
  }
};

TEST_F(PfxListsTest, FontsAndOffsetMapsLoadFromTheirLists) {
  ASSERT_EQ(pfx_font_count, 1);
  EXPECT_STREQ(pfx_fonts[0].name, "small");
  EXPECT_EQ(pfx_fonts[0].glyphs, 3);
  EXPECT_EQ(pfx_fonts[0].table[0], 1);  // the scale starts at the smallest mean above 0
  EXPECT_EQ(pfx_fonts[0].table[255], 2);
  ASSERT_EQ(pfx_offset_map_count, 1);
  // X = 255, Y = 0: every pixel takes its source from the top-right corner.
  EXPECT_EQ(pfx_offset_maps[0].table[5 * w + 5], static_cast<uint32_t>(w - 1));
  // With one font and one offset map, font_face stays 0 and offset_map,7 falls back to map 0.
  lines(0, {"font,5", "offset,40", "offset_map,7"});
  EXPECT_EQ(pfx_row(0)->s.font, 1);
  EXPECT_EQ(pfx_row(0)->s.font_face, 0);
  EXPECT_EQ(pfx_row(0)->s.offset, 1);
  EXPECT_EQ(pfx_row(0)->s.offset_level, 40);
  EXPECT_EQ(pfx_row(0)->s.offset_map, 0);
}

// Without lists the parser refuses to switch font or offset on and logs the reason.
TEST_F(PfxChainTest, EmptyListsKeepFontAndOffsetOff) {
  EXPECT_EQ(pfx_font_count, 0);
  EXPECT_EQ(pfx_offset_map_count, 0);
  EXPECT_TRUE(logged("no fonts listed"));
  EXPECT_TRUE(logged("no offset maps listed"));
  log_reset();
  lines(0, {"font,2", "offset,40", "font_face,3", "offset_map,2"});
  EXPECT_EQ(pfx_row(0)->s.font, 0);
  EXPECT_EQ(pfx_row(0)->s.offset, 0);
  EXPECT_EQ(pfx_row(0)->s.font_face, 0);
  EXPECT_TRUE(logged("font stays off"));
  EXPECT_TRUE(logged("offset stays off"));
  // Forced on behind the parser's back, they still do nothing.
  pfx_row(0)->s.font = pfx_row(0)->s.offset = 1;
  auto f = frame(0x00123456u);
  pfx_render_row(0, f.data());
  EXPECT_EQ(f[0], 0x00123456u);
}

TEST_F(PfxChainTest, GradMapPictureByIndexOrExactName) {
  load_fader_maps();  // no list: the fallback map "Q"
  ASSERT_EQ(fader_map_count, 1);
  // Index 5 is past the single fallback map, so the picture stays at 0.
  lines(0, {"grad_map_pic,5"});
  EXPECT_EQ(pfx_row(0)->s.grad_map_pic, 0);
  log_reset();
  // Values are lower-cased and map names upper-cased: the name is not found.
  lines(0, {"grad_map_pic,q"});
  EXPECT_TRUE(logged("Posteffects grad map: offset map image q not found"));
  EXPECT_EQ(pfx_row(0)->s.grad_map_pic, 0);
  // A missing overlay image is logged the same way.
  lines(0, {"overlay_pic,nothing.tga"});
  EXPECT_TRUE(logged("Posteffects overlay map: image nothing.tga not found"));
}

}  // namespace
