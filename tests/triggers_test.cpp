/*
 * Tests the trigger system through the control fixture. Triggers are added with act commands or a
 * played timeline, and each step advances show time so fired actions run. The log lines those
 * actions write are then counted. Time triggers fire once, while module, key and joystick triggers
 * fire on every match until trigger_remove. Malformed trigger commands log errors and leave the
 * trigger count unchanged.
 */
#include "control_test_util.h"
#include "platform/headless.h"

using namespace vx;
using namespace vxtest;

namespace {

struct TriggersTest : ControlFixture {
  // Counts exact matches only, so a two-field log action is matched as "bar,five".
  static int count(const char* line) {
    int n = 0;
    for (const auto& l : log_lines()) n += l == line;
    return n;
  }
};

TEST_F(TriggersTest, TimeTriggerFiresOnceInTheNextFrame) {
  // Both rows are played at 1000 ms; the absolute 200 ms time is already past, so it fires at the
  // next step, while +500 is only expected during the later steps up to 2000 ms.
  play("00:00:01.000,trigger,time,+500,log,half\n00:00:01.000,trigger,time,00:00:00.200,log,past\n", 1000);
  EXPECT_EQ(count("past"), 0) << "the trigger's action is scheduled by the next trigger step";
  step(1040);
  EXPECT_EQ(count("past"), 1);
  EXPECT_EQ(count("half"), 0);
  for (int32_t t = 1080; t <= 2000; t += 40) step(t);
  EXPECT_EQ(count("half"), 1);
  EXPECT_EQ(count("past"), 1);
  EXPECT_TRUE(trigger_at(0)->fired && trigger_at(1)->fired);
}

TEST_F(TriggersTest, BadDataDisablesAndEmptyKeyWaits) {
  act("trigger,time,,log,x");
  act("trigger,time,0");
  act("trigger,module_position,1,,log,x");
  step(40);
  act("module_position,1,2");
  // The two triggers with bad data stay in the list, marked fired and logging "bad trigger data".
  ASSERT_EQ(trigger_count(), 3);
  EXPECT_TRUE(trigger_at(0)->fired);
  EXPECT_FALSE(trigger_at(1)->fired) << "an empty key is not fired yet";
  EXPECT_TRUE(trigger_at(2)->fired);
  EXPECT_EQ(count("bad trigger data"), 2);
  // None of these commands adds or removes a trigger; they only log errors.
  act("trigger,sometimes,1,log,x");
  act("trigger");
  act("trigger,time");
  act("trigger_remove,key_down");
  EXPECT_TRUE(logged("trigger: unknown type 'sometimes'"));
  EXPECT_EQ(count("!! error insert trigger"), 2);
  EXPECT_TRUE(logged("!! error trigger remove"));
  EXPECT_EQ(trigger_count(), 3);
}

TEST_F(TriggersTest, ModuleTriggersStayArmedUntilRemoved) {
  act("trigger,module_instrument,3,log,drum");
  act("trigger,module_position,2,5,log,bar,five");
  // Each pass sends one matching and one non-matching event per trigger, so two passes give
  // exactly two log lines each.
  for (int i = 0; i < 2; ++i) {
    act("module_instrument,3,on");
    act("module_instrument,4,on");
    act("module_position,2,5");
    act("module_position,2,6");
    step(0);
  }
  EXPECT_EQ(count("drum"), 2);
  EXPECT_EQ(count("bar,five"), 2);
  act("module_instrument,3,volume,77");
  act("module_instrument,300,on");  // outside the table: ignored
  EXPECT_EQ(module_state.instrument[3].volume, 77);
  act("trigger_remove,module_instrument,3");
  act("trigger_remove,module_position,2,5");
  act("module_instrument,3,on");
  act("module_position,2,5");
  step(0);
  EXPECT_EQ(count("drum"), 2);
  EXPECT_EQ(count("bar,five"), 2);
}

TEST_F(TriggersTest, KeyTriggersFireOnEveryMatchingKeyUntilRemoved) {
  act("trigger,key_down,a,log,key a");
  act("trigger,key_down,b,log,key b");
  act("trigger,key_up,a,log,never");
  auto press = [](int c) {
    key_state.character = c;
    evaluate_triggers(kTrigKeyDown);
    step(0);
  };
  // 'A' fires the trigger given as "a", and removing it as "A" works too, so key matching ignores
  // case.
  press('A');
  press('A');
  press('C');
  EXPECT_EQ(count("key a"), 2);
  EXPECT_EQ(count("key b"), 0);
  act("trigger_remove,key_down,A");
  press('A');
  press('B');
  EXPECT_EQ(count("key a"), 2);
  EXPECT_EQ(count("key b"), 1);
  EXPECT_EQ(count("never"), 0);
  act("trigger_remove,key_up,a");
  EXPECT_EQ(trigger_count(), 1);
}

TEST_F(TriggersTest, JoystickButtonEdgesFireTheirTriggers) {
  plat::platform_set(plat::make_headless_platform(1));
  auto& in = static_cast<plat::HeadlessInput&>(*plat::platform().input);
  plat::JoystickState js;
  js.present = true;
  in.script_joystick(0, js);
  // Bit 2 is button 3; it stays down from frame 1 until frame 3, giving one down and one up edge.
  js.buttons = 1u << 2;  // button 3 down
  in.script_joystick(1, js);
  js.buttons = 0;
  in.script_joystick(3, js);
  act("trigger,joy_button_down,3,log,down3");
  act("trigger,joy_button_up,3,log,up3");
  act("trigger,joy_button_down,99,log,down32");  // clamped to button 32
  act("trigger,joy_analog,whatever");
  // Each frame advances the scripted input, polls the joystick and steps 40 ms of show time.
  for (uint32_t f = 0; f < 5; ++f) {
    in.frame_tick(f);
    joystick_poll();
    step(static_cast<int32_t>(f) * 40);
  }
  EXPECT_EQ(count("down3"), 1);
  EXPECT_EQ(count("up3"), 1);
  EXPECT_EQ(count("down32"), 0);
  EXPECT_EQ(trigger_count(), 4);
}

}  // namespace
