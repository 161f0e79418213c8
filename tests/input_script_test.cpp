// Input scripts (--input): the text format, its errors, and delivery by engine time through
// the platform's Input interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/input_script.h"
#include "platform/keys.h"

using namespace vx::plat;

namespace {

// Polls until the input has nothing more, returning every event due by the last time_tick in
// delivery order; items not yet due stay queued.
std::vector<Event> drain(Input& in) {
  std::vector<Event> out;
  Event e;
  while (in.poll(e)) out.push_back(e);
  return out;
}

// Parse errors go to the caller's vector if one is given, otherwise to a local one that is
// dropped; the items wrap a HeadlessInput, so events come out through the Input interface.
std::unique_ptr<ScriptedInput> scripted(const std::string& text, std::vector<ScriptError>* errors = nullptr) {
  std::vector<ScriptError> e;
  auto items = parse_input_script(text, errors ? *errors : e);
  return std::make_unique<ScriptedInput>(std::make_unique<HeadlessInput>(), std::move(items));
}

// A combo's down presses the modifier before the key, its up releases the key first, a tap is a
// down then an up, and a repeat sends one event, so the four lines give 2, 2, 4 and 1 events.
TEST(InputScript, KeyCombosPressModifiersFirstAndReleaseThemLast) {
  auto in = scripted(
      "0 key down lctrl+a\n"
      "0 key up lctrl+a\n"
      "0 key tap rctrl+right\n"
      "0 key repeat shift+b\n");
  in->time_tick(0);
  const auto ev = drain(*in);
  struct Want {
    uint32_t vk;
    bool down;
    uint32_t flags;
  } want[] = {
      {0xA2, true, 0},          {'A', true, 0},           {'A', false, kKeyFlagUp},
      {0xA2, false, kKeyFlagUp}, {0xA3, true, kKeyFlagExtended}, {0x27, true, kKeyFlagExtended},
      {0x27, false, kKeyFlagExtended | kKeyFlagUp}, {0xA3, false, kKeyFlagExtended | kKeyFlagUp},
      {'B', true, kKeyFlagRepeat},  // a repeat presses only the key itself
  };
  ASSERT_EQ(ev.size(), std::size(want));
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].type, EventType::Key) << i;
    EXPECT_EQ(ev[i].vk, want[i].vk) << i;
    EXPECT_EQ(ev[i].down, want[i].down) << i;
    EXPECT_EQ(ev[i].flags, want[i].flags) << i;
  }
  EXPECT_EQ(ev[1].scan, 0x1Eu) << "the set-1 scan code of A";
}

// "+50" counts from the line above it in the file (100), so the items fall due at 100, 150 and 500
// although they are written out of order.
TEST(InputScript, ItemsWaitForTheirTimeAndComeInTimeOrder) {
  auto in = scripted(
      "# a comment, then a blank line\n"
      "\n"
      "500 key tap b\n"
      "100 key tap a\n"
      "+50 mouse wheel 2\n");  // +50 after the line before it in the file: 150
  EXPECT_TRUE(drain(*in).empty()) << "nothing before the first frame";
  in->time_tick(99);
  EXPECT_TRUE(drain(*in).empty());
  in->time_tick(100);
  auto ev = drain(*in);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].vk, static_cast<uint32_t>('A'));
  // 160 passes the wheel at 150 but not the tap at 500.
  in->time_tick(160);
  ev = drain(*in);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EventType::MouseWheel);
  EXPECT_EQ(ev[0].wheel, 2);
  in->time_tick(10000);
  EXPECT_EQ(drain(*in).size(), 2u);
  EXPECT_EQ(in->pending(), 0u);
}

// The order is move, rel, button, lalt down, x press (index 4) and release, lalt up, then the
// second x, whose release is index 8.
TEST(InputScript, MouseMovesCarryPositionAndMovementAndAltFlagsFollowTheAltKeys) {
  auto in = scripted(
      "0 mouse move 100 50\n"
      "0 mouse rel -10 5\n"
      "0 mouse down right\n"
      "0 key down lalt\n"
      "0 key tap x\n"
      "0 key up lalt\n"
      "0 key tap x\n");
  in->time_tick(0);
  const auto ev = drain(*in);
  ASSERT_EQ(ev.size(), 9u);
  EXPECT_EQ(ev[0].x, 100);
  // An absolute move's dx is the change from the previous position, which starts at 0; the rel
  // line then gives 100 - 10 = 90 and 50 + 5 = 55.
  EXPECT_EQ(ev[0].dx, 100);
  EXPECT_EQ(ev[1].x, 90);
  EXPECT_EQ(ev[1].y, 55);
  EXPECT_EQ(ev[1].dx, -10);
  EXPECT_FALSE(ev[0].relative) << "a position";
  EXPECT_TRUE(ev[1].relative) << "motion";
  EXPECT_EQ(ev[2].type, EventType::MouseButton);
  EXPECT_EQ(ev[2].button, 1);
  EXPECT_TRUE(ev[2].down);
  EXPECT_TRUE(ev[4].flags & kKeyFlagAltDown) << "x with alt held";
  EXPECT_FALSE(ev[8].flags & kKeyFlagAltDown) << "x after alt came up";
}

// Unheld, 30000 steps of 100000 would reach 3,000,000,000, past a 32-bit int; the expectations
// show each coordinate held at ±1,000,000, which is reached after ten lines.
TEST(InputScript, EndlessMotionKeepsThePositionInRange) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "0 mouse rel 100000 -100000\n";
  auto in = scripted(text);
  in->time_tick(0);
  const auto ev = drain(*in);
  ASSERT_EQ(ev.size(), 30000u);
  EXPECT_EQ(ev.back().x, 1000000);
  EXPECT_EQ(ev.back().y, -1000000);
}

// After a joy line is delivered, button 3 sets bit 3 of the mask and the up line at 100 clears it.
TEST(InputScript, JoystickLinesReplaceTheDevice) {
  auto in = scripted("0 joy axis 1 -32768\n0 joy button 3 down\n100 joy button 3 up\n");
  JoystickState js;
  EXPECT_FALSE(in->joystick(js)) << "no joystick before the script moves one";
  in->time_tick(0);
  drain(*in);
  ASSERT_TRUE(in->joystick(js));
  EXPECT_EQ(js.y, 0u);
  EXPECT_EQ(js.x, 32767u);
  EXPECT_EQ(js.buttons, 1u << 3);
  in->time_tick(100);
  drain(*in);
  ASSERT_TRUE(in->joystick(js));
  EXPECT_EQ(js.buttons, 0u);
}

TEST(InputScript, BadLinesAreReportedWithTheirNumbersAndSkipped) {
  std::vector<ScriptError> errors;
  auto items = parse_input_script(
      "10 key tap a\n"
      "x key tap a\n"
      "20 key push a\n"
      "30 key tap nosuchkey\n"
      "40 key tap lctrl+\n"
      "50 mouse move 1\n"
      "60 mouse down thumb\n"
      "70 joy axis 6 0\n"
      "80 joy axis 0 40000\n"
      "90 joy button 32 down\n"
      "100 fly away\n"
      "110\n"
      "-5 key tap a\n"
      "99999999999 key tap a\n"
      "120 close now\n"
      "130 close\n",
      errors);
  std::vector<int> lines;
  for (const auto& e : errors) lines.push_back(e.line);
  // There is one error per faulty line: a bad time (2, 13, 14), an unknown action, key, button or
  // device (3, 4, 7, 11), a combo ending in "+" (5), a missing coordinate (6), axis 6, value 40000
  // or button 32 (8 to 10), no action (12), and close with an argument (15).
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  ASSERT_EQ(items.size(), 3u) << "the tap on line 1 (two events) and the close on line 16";
  EXPECT_EQ(items[2].event.type, EventType::Close);
  EXPECT_EQ(items[2].line, 16);
}

TEST(InputScript, KeyTableNamesAndScancodesAgree) {
  int n = 0;
  const KeyInfo* t = key_table(&n);
  for (int i = 0; i < n; ++i) {
    // Finding &t[i] itself, not merely an equal entry, means no earlier entry shares its name or
    // scancode.
    EXPECT_EQ(key_by_name(t[i].name), &t[i]) << t[i].name;
    EXPECT_EQ(key_by_scancode(t[i].sdl_scancode), &t[i]) << t[i].name;
  }
  EXPECT_EQ(key_by_name("ctrl"), key_by_name("lctrl"));
  EXPECT_EQ(key_by_name("print")->vk, 0x2C);
  EXPECT_EQ(key_by_name("Shift"), nullptr) << "names are lower case";
}

}  // namespace
