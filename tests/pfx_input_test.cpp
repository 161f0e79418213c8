// Live input of a post-effect chain: the key groups, the ZOOM2X pointer, the encoders and the
// outline control.
#include <functional>

#include "engine/input.h"
#include "pfx_test_util.h"

using namespace vx;
using namespace vxtest;

namespace {

// Fixture for the input tests: each helper builds a key-down source_input and hands it to one
// row's chain through pfx_input.
struct PfxInputTest : PfxFixture {
  // Only kind, character and modifiers are set; every other field of the input keeps its default.
  static source_input key(uint32_t mods, int c) {
    source_input in;
    in.kind = kInputKeyDown;
    in.character = c;
    in.modifiers = mods;
    return in;
  }
  static void press(int row, uint32_t mods, int c) { pfx_input(row, key(mods, c)); }
};

// Each group sets both the generic control bit and the side bit: kR is right control, kRS adds
// shift, kRA adds alt with its left-side bit, and kL is left control.
constexpr uint32_t kR = kModCtrl | kModRCtrl;
constexpr uint32_t kRS = kR | kModShift;
constexpr uint32_t kRA = kR | kModAlt | kModLAlt;
constexpr uint32_t kL = kModCtrl | kModLCtrl;

// Each case lists key presses in order and a lambda that reads one result. Several lambdas pack
// fields into decimal digits: 11 in the ZOOM2X case means zoom2x and zoom2x_request are both 1,
// and 10 in the first sphere case means sphere3d is 1 with sphere3d_type 0.
TEST_F(PfxInputTest, KeyGroupsSwitchTheirEffects) {
  struct Case {
    std::vector<std::pair<uint32_t, int>> keys;
    std::function<int(const pfx&)> value;
    int want;
  } cases[] = {
      // Right control alone.
      {{{kR, 'B'}}, [](const pfx& r) { return r.s.blur; }, 1},
      {{{kR, 'B'}, {kR, 'B'}}, [](const pfx& r) { return r.s.blur; }, 0},
      {{{kR, 'T'}, {kR, 'D'}, {kR, 'A'}},
       [](const pfx& r) { return r.s.posterize * 100 + r.s.trashhold * 10 + r.s.dither; }, 100},
      {{{kR, 'D'}, {kR, '4'}}, [](const pfx& r) { return r.s.dither_type; }, 3},
      {{{kR, '4'}}, [](const pfx& r) { return r.s.dither_type; }, 0},  // only while DITHER is on
      {{{kR, '0'}, {kR, 'J'}}, [](const pfx& r) { return r.s.lens * 10 + r.s.twirl; }, 1},
      {{{kR, '7'}}, [](const pfx& r) { return r.s.blur_size; }, 3},
      {{{kR, 'X'}}, [](const pfx& r) { return r.s.zoom2x * 10 + r.st.zoom2x_request; }, 11},
      {{{kR, 'Z'}}, [](const pfx& r) { return r.s.zoom; }, 0},  // on by default
      {{{kR, 'F'}}, [](const pfx& r) { return r.s.font; }, 0},  // no fonts loaded
      {{{kR, 'G'}, {kR, 'I'}}, [](const pfx& r) { return r.s.gray; }, 0},
      {{{kR, 'S'}}, [](const pfx& r) { return int{r.st.screenshot_take}; }, 1},
      // Right control and shift.
      {{{kRS, '4'}}, [](const pfx& r) { return r.s.sphere3d * 10 + r.s.sphere3d_type; }, 10},
      {{{kRS, '4'}, {kRS, '5'}}, [](const pfx& r) { return r.s.sphere3d * 10 + r.s.sphere3d_type; }, 11},
      {{{kRS, '5'}, {kRS, '5'}}, [](const pfx& r) { return r.s.sphere3d; }, 0},
      {{{kRS, 'M'}}, [](const pfx& r) { return r.s.emboss * 10 + r.s.emboss_type; }, 12},
      {{{kRS, '1'}}, [](const pfx& r) { return r.s.vertical3d_type; }, 4},
      {{{kRS, '2'}, {kRS, '2'}}, [](const pfx& r) { return r.s.vertical3d_type; }, 2},
      {{{kRS, 'W'}}, [](const pfx& r) { return r.s.luma_blur_type; }, 0},
      {{{kRS, 'E'}, {kRS, 'E'}, {kRS, 'E'}, {kRS, 'E'}}, [](const pfx& r) { return r.s.luma_blur_type; }, 3},
      {{{kRS, 'G'}}, [](const pfx& r) { return r.s.gausian; }, 1},
      {{{kRS, 'B'}}, [](const pfx& r) { return r.s.blur; }, 0},  // the shifted group has no BLUR
      // Right control and alt.
      {{{kRA, 'R'}}, [](const pfx& r) { return int{r.st.rotate90}; }, 1},
      {{{kRA, 'T'}, {kRA, 'Y'}}, [](const pfx& r) { return r.st.rotate90_dir * 10 + r.st.rotate90_mode; }, 11},
      {{{kRA, 'V'}}, [](const pfx& r) { return r.s.copper_type; }, 1},
      {{{kRA, 'J'}}, [](const pfx& r) { return r.s.luma_pixel_type; }, 0},
      {{{kRA, 'S'}}, [](const pfx& r) { return int{r.st.fader_snap}; }, 1},
      // Space with either control.
      {{{kL, ' '}}, [](const pfx& r) { return r.s.nega; }, 1},
      {{{kR, ' '}}, [](const pfx& r) { return r.s.strobo * 10 + r.st.strobo_dir; }, 11},
      {{{kR, ' '}, {kR, ' '}}, [](const pfx& r) { return r.s.strobo * 10 + r.st.strobo_dir; }, -1},
      // No control: nothing here (the key belongs to the source).
      {{{0, 'B'}, {kModShift, 'G'}}, [](const pfx& r) { return r.s.blur + r.s.gausian; }, 0},
  };
  // "init" resets row 1 before each case, so a key pressed in one case cannot change the next.
  for (const auto& c : cases) {
    ASSERT_EQ(pfx_parse(1, "init"), 0);
    for (const auto& [mods, ch] : c.keys) press(1, mods, ch);
    // The message names the first key, which tells apart the many cases built from the same
    // lambdas.
    EXPECT_EQ(c.value(*pfx_row(1)), c.want) << "first key " << static_cast<char>(c.keys.front().second);
    // Row 0 never gets a key, so its blur staying 0 shows that input reaches only the row it was
    // sent to.
    EXPECT_EQ(pfx_row(0)->s.blur, 0) << "other rows stay";
  }
}

// With the default 16x16 frame, the pointer at (5, 99) lies below the frame.
TEST_F(PfxInputTest, TheZoomWindowFollowsThePointer) {
  source_input m;
  m.kind = kInputMouse;
  m.mouse_x = 5;
  m.mouse_y = 99;
  pfx_input(2, m);
  // Before ZOOM2X is on, the window stays at its centre, w / 2 = 8.
  EXPECT_EQ(pfx_row(2)->s.zoom2x_pos_x, w / 2) << "ZOOM2X off: the window stays";
  press(2, kR, 'X');
  pfx_input(2, m);
  EXPECT_EQ(pfx_row(2)->s.zoom2x_pos_x, 5);
  // A y of 99 is held to the last line, h - 1 = 15.
  EXPECT_EQ(pfx_row(2)->s.zoom2x_pos_y, h - 1);
  // With following switched off, moving the pointer to x = 9 leaves the window at the x it had, 5.
  lines(2, {"zoom2x_mouse,off"});
  m.mouse_x = 9;
  pfx_input(2, m);
  EXPECT_EQ(pfx_row(2)->s.zoom2x_pos_x, 5);
}

// The modifiers held choose which field an encoder turns, and the first rule whose modifiers fit
// wins. Results stay in range: zoom_size turned down by 5 from its reset value ends at 0, and
// blue_level turned up by 100 ends at 255.
TEST_F(PfxInputTest, EncodersTakeTheFirstRuleTheirModifiersFit) {
  struct Case {
    int encoder;
    int delta;
    uint32_t mods;
    std::function<int(const pfx&)> value;
    int want;
  } cases[] = {
      {8, 3, 0, [](const pfx& r) { return r.s.zoom_size; }, 3},
      {8, -5, 0, [](const pfx& r) { return r.s.zoom_size; }, 0},
      {8, 2, kRS, [](const pfx& r) { return r.s.countour_step; }, 66},
      {8, -1, kModAlt | kModLAlt, [](const pfx& r) { return r.s.high_color & 255; }, 239},
      {8, 100, kR, [](const pfx& r) { return r.s.blue_level; }, 255},
      {8, 3, kModShift | kL, [](const pfx& r) { return r.s.sphere3d; }, 0},  // shift with control: no rule but the last
      {7, 2, kL, [](const pfx& r) { return r.s.mosaic_size; }, 8},
      {7, 1, kModShift, [](const pfx& r) { return r.s.vertical3d_size; }, 1},
      {6, 2, kModShift, [](const pfx& r) { return r.s.shift_y; }, -2},
      {6, 1, 0, [](const pfx& r) { return r.s.pos_y; }, 15},  // wraps into the frame
      {5, 9, kModRAlt | kModAlt, [](const pfx& r) { return r.s.gausian_size; }, 41},
      {5, -3, kR, [](const pfx& r) { return r.s.saturation_level; }, 58},
      {4, -1, kR, [](const pfx& r) { return r.s.hue_level; }, 382},
      {4, 1, 0, [](const pfx& r) { return r.s.feedback_level; }, 2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(pfx_parse(0, "init"), 0);
    source_input in;
    in.kind = kInputKnobs;
    in.modifiers = c.mods;
    // Encoders are numbered from 1, so encoder n sits at index n - 1; group 0 is this chain's.
    in.knob_delta[0][c.encoder - 1] = static_cast<int8_t>(c.delta);
    in.knob_changed[0][c.encoder - 1] = 1;
    in.knob_delta[1][c.encoder - 1] = 100;  // another row's group: not this chain's
    in.knob_changed[1][c.encoder - 1] = 1;
    // The delta of 100 in group 1 must leave the results unchanged; each expected value follows
    // from group 0 alone.
    pfx_input(0, in);
    EXPECT_EQ(c.value(*pfx_row(0)), c.want) << "encoder " << c.encoder << " by " << c.delta;
  }
  // Encoders 1..3 belong to the source; shift turns every switched-on level of the group.
  ASSERT_EQ(pfx_parse(0, "init"), 0);
  // Switches trashhold on, and dither on with level 10, while posterize stays off.
  lines(0, {"trashhold", "dither,10"});
  source_input in;
  in.kind = kInputKnobs;
  in.modifiers = kModShift;
  // Encoder 1 turned by 50: it belongs to the source, so zoom_size must stay 0.
  in.knob_delta[0][0] = 50;
  in.knob_changed[0][0] = 1;
  // Encoder 4 turned by 2 with shift raises every switched-on level by 2, so dither goes from 10
  // to 12.
  in.knob_delta[0][3] = 2;
  in.knob_changed[0][3] = 1;
  pfx_input(0, in);
  EXPECT_EQ(pfx_row(0)->s.trashhold_level, 130);
  EXPECT_EQ(pfx_row(0)->s.dither_level, 12);
  EXPECT_EQ(pfx_row(0)->s.posterize_level, 64) << "off: untouched";
  EXPECT_EQ(pfx_row(0)->s.zoom_size, 0);
}

// The outline value sets countour_step directly: 100 is taken as it is, 3 is raised to 16, and
// after -1 the step is still 16.
TEST_F(PfxInputTest, TheOutlineControlSetsTheContourStep) {
  source_input in;
  in.outline = 100;
  pfx_input(3, in);
  EXPECT_EQ(pfx_row(3)->s.countour_step, 100);
  in.outline = 3;
  pfx_input(3, in);
  EXPECT_EQ(pfx_row(3)->s.countour_step, 16) << "kept in the step's range";
  in.outline = -1;
  pfx_input(3, in);
  EXPECT_EQ(pfx_row(3)->s.countour_step, 16);
}

}  // namespace
