// The widgets, the panel framework, the toolbar, the menus, the monitors and the crossfade
// panels, driven by pointer events as the platform delivers them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/keyboard.h"
#include "control_test_util.h"
#include "gfx/text.h"
#include "pointer_test_util.h"
#include "gui/chrome.h"
#include "gui/gui.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "platform/platform.h"
#include "record/record.h"

using namespace vx;

namespace {

// What the test panel's widgets change (through their setters, as a panel's would).
struct Seen {
  // Shared by the integer field, the horizontal bar and the format field, so changing one moves
  // the others; it starts at 5, so three wheel notches give 8.
  int32_t value = 5;
  // Shared by the radio, the controller's name and the stepper, so a test that uses more than one
  // of them has to account for the index left by the previous one.
  int32_t index = 0;
  // Milliseconds for the time field; starting at 1000, five notches give 1005.
  int32_t ms = 1000;
  int32_t assigned = 0;
  float f = 1.5f;
  // Counts button presses through the button's callback.
  int pressed = 0;
  // Stays -1 until the regions callback reports the index of the rectangle hit.
  int region = -1;
  // Receives the text field's contents only when an edit is committed.
  std::string committed;
};
// A global because the getters and setters get only the Widget; SetUp resets it to these defaults
// before every test.
Seen seen;

// Each pair ignores the widget it is given and reads or writes one member of seen; value_fn
// bundles a pair into a widget value.
int32_t get_value(const Widget&) { return seen.value; }
void set_value(Widget&, int32_t v) { seen.value = v; }
int32_t get_index(const Widget&) { return seen.index; }
void set_index(Widget&, int32_t v) { seen.index = v; }
int32_t get_ms(const Widget&) { return seen.ms; }
void set_ms(Widget&, int32_t v) { seen.ms = v; }
int32_t get_assigned(const Widget&) { return seen.assigned; }
void set_assigned(Widget&, int32_t v) { seen.assigned = v; }
float get_f(const Widget&) { return seen.f; }
void set_f(Widget&, float v) { seen.f = v; }

// Three names used by both the radio and the stepper, so the stepper wraps after three steps.
const char* const kItems[] = {"one", "two", "three"};
// Two 8x8 pixel rectangles side by side; a click 10 pixels into the widget falls in the second,
// index 1.
const PixelRect kRegions[] = {{0, 0, 7, 7}, {8, 0, 15, 7}};

// The test panel's widgets, as made.
struct Made {
  // Kept so the tests can aim pointer events at each widget's own column and row instead of fixed
  // coordinates.
  Widget *toggle, *field, *vbar, *hbar, *radio, *time, *ctrl, *stepper, *button, *regions, *text, *flt, *fmt, *title;
};
Made made;

// Lays the widgets out relative to the panel's cell rectangle: one per row from t to t+10, with
// the two bars off to the right at columns c+20 and c+22.
void make_test_panel(const CellRect& r) {
  const int c = r.column, t = r.row;
  made.title = gui_add_title(c, t, "TEST");
  // Switches the mixer parameter through its name; the two strings are the help texts for off and
  // on.
  made.toggle = gui_add_toggle(c, t + 1, "#03#mix", value_param("fader_outline"), "outline off", "outline on");
  made.field = gui_add_int(c, t + 2, "#02#val", value_fn(get_value, set_value), 0, 100);
  // One cell wide and 8 tall, that is 64 pixels, over 0..255, so one wheel notch adds (255 + 1) /
  // 64 = 4.
  made.vbar = gui_add_bar(c + 20, t + 1, 1, 8, true, value_param("cross_fade"), 0, 255);
  // Eight cells, 64 pixels, across 0..100; it reads and writes the same value as the integer
  // field.
  made.hbar = gui_add_bar(c + 22, t + 1, 8, 1, false, value_fn(get_value, set_value), 0, 100);
  made.radio = gui_add_radio(c, t + 3, kItems, 3, 6, 3, value_fn(get_index, set_index), nullptr);
  made.time = gui_add_time(c, t + 4, "#02#t", value_fn(get_ms, set_ms), 60000, true);
  made.ctrl = gui_add_controller(c, t + 5, "cc1", "cc2", value_fn(get_index, set_index), get_assigned, set_assigned);
  made.stepper = gui_add_stepper(c, t + 6, 3, kItems, value_fn(get_index, set_index));
  // The label mixes glyph codes 133 and 134 around plain text.
  made.button = gui_add_button(c, t + 7, "#09#~133~go~134~", [](Widget&) { ++seen.pressed; });
  made.regions = gui_add_regions(c + 12, t + 7, 2, 1, kRegions, 2, [](Widget&, int k) { seen.region = k; });
  // Starts with "ab"; the lambda copies the committed string into seen.
  made.text = gui_add_text(c, t + 8, "#0b#name", 8, "ab", [](Widget&, const char* s) { seen.committed = s; });
  // The range -10..10 clamps the wheel; 0.01 is the step that the decimals take.
  made.flt = gui_add_float(c, t + 9, "#02#f", get_f, set_f, -10.f, 10.f, 0.01f);
  // The format uses the value twice, decimal and hex, so 255 is shown as "255:ff".
  made.fmt = gui_add_format(c, t + 10, "%03d:%02x", value_fn(get_value, set_value), 0, 255);
}
// Registered in SetUp and opened by the name "test".
const GuiPanel kTestPanel = {"test", kAreaPage, "test", make_test_panel, nullptr, nullptr, false};

struct GuiWidgetsTest : vxtest::ControlFixture {
  int32_t clock = 0;
  void SetUp() override {
    ControlFixture::SetUp();
    // These globals outlive a test, so each one is reset before the screen is started.
    seen = Seen();
    keyboard = KeyboardState();
    frame_control = FrameControl();
    mixer_state.monitor_selection = 0;
    // A font whose glyph g has its code as the top row.
    std::vector<char> font(2048, 0);
    for (int g = 0; g < 256; ++g) font[g * 8] = static_cast<char>(g);
    std::filesystem::create_directories(data.path / "vexmira/gui");
    // Written before gui_start so the screen's font can be loaded from this file.
    std::ofstream(data / "vexmira/gui/guidev6.fnt", std::ios::binary).write(font.data(), font.size());
    // 640x480 pixels gives 80 columns by 60 rows of 8-pixel cells.
    ASSERT_TRUE(gui_start(640, 480));
    gui_register_panel(&kTestPanel);
    ASSERT_TRUE(gui_open_panel("test"));
    // One frame so the panel is drawn before any test reads its rows.
    frame();
  }
  void TearDown() override {
    gui_stop();
    gui_font_free();
    keyboard = KeyboardState();
    ControlFixture::TearDown();
  }
  // The engine clock is given the same time as the screen, and each call advances 20 ms, so 14
  // frames span 280 ms.
  void frame() {
    engine_clock.time = clock;
    gui_frame(clock);
    clock += 20;
  }
  // Every event is built as the platform would deliver it and handed over with the 640x480 screen
  // size.
  void send(plat::EventType type, int x, int y, bool down = false, int button = 0, int wheel = 0) {
    gui_pointer_event(vxtest::pointer_event(type, x, y, down, button, wheel), 640, 480);
  }
  // Pixel of cell (dc, dr) of a widget, a little inside the cell.
  static int px(const Widget* w, int dc = 0) { return (w->column + dc) * 8 + 3; }
  // The +3 keeps the point inside the cell, away from its edges.
  static int py(const Widget* w, int dr = 0) { return (w->row + dr) * 8 + 3; }
  // The pointer is moved first so the press lands on the hovered widget; the frame lets the result
  // be drawn.
  void click(int x, int y, int button = 0) {
    send(plat::EventType::MouseMove, x, y);
    send(plat::EventType::MouseButton, x, y, true, button);
    send(plat::EventType::MouseButton, x, y, false, button);
    frame();
  }
  // A positive notch count scrolls up; the move first puts the wheel over the right widget.
  void wheel(int x, int y, int notches) {
    send(plat::EventType::MouseMove, x, y);
    send(plat::EventType::MouseWheel, x, y, false, 0, notches);
    frame();
  }
  // The buffer holds one byte per column plus a terminator; c_str() cuts the copy at the first
  // nul.
  static std::string row_text(int row) {
    std::string s(static_cast<size_t>(gui.columns) + 1, '\0');
    gui_row_text(row, s.data());
    return s.c_str();
  }
};

TEST_F(GuiWidgetsTest, ToggleFlipsAMixerParameterThroughAnAction) {
  const std::string before = row_text(made.toggle->row);
  EXPECT_NE(before.find("mix"), std::string::npos);
  // Four cells past the widget's column is the switch glyph: 160 while off, 162 once switched on.
  EXPECT_EQ(gui.character[made.toggle->row * gui.columns + made.toggle->column + 4], 160) << "off glyphs";
  click(px(made.toggle), py(made.toggle));
  EXPECT_EQ(param("fader_outline"), 1);
  // The click goes through the action path, so exactly one matching event is recorded.
  EXPECT_EQ(events_with("fader_outline").size(), 1u) << "recorded as the action it was";
  frame();
  EXPECT_EQ(gui.character[made.toggle->row * gui.columns + made.toggle->column + 4], 162) << "on glyphs";
  // Hovering over the toggle for a frame sets the help text, and it matches the current state.
  send(plat::EventType::MouseMove, px(made.toggle), py(made.toggle));
  frame();
  ASSERT_NE(widget_help(), nullptr);
  EXPECT_STREQ(widget_help(), "outline on");
  click(px(made.toggle), py(made.toggle));
  EXPECT_EQ(param("fader_outline"), 0);
}

TEST_F(GuiWidgetsTest, IntegerFieldTakesWheelAndDrag) {
  wheel(px(made.field), py(made.field), 3);
  // 5 + 3 notches = 8.
  EXPECT_EQ(seen.value, 8);
  keyboard.lctrl = true;
  wheel(px(made.field), py(made.field), -1);
  // With left control a notch counts four: 8 - 4 = 4.
  EXPECT_EQ(seen.value, 4) << "x4 with left control";
  keyboard.lctrl = false;
  // Dragging up by 6 pixels adds 6, even when the pointer leaves the field.
  send(plat::EventType::MouseMove, px(made.field), py(made.field));
  send(plat::EventType::MouseButton, px(made.field), py(made.field), true);
  frame();
  // Six pixels up while 300 pixels to the right: the drag keeps its widget and adds 6, so 4
  // becomes 10.
  send(plat::EventType::MouseMove, px(made.field) + 300, py(made.field) - 6);
  frame();
  send(plat::EventType::MouseButton, px(made.field) + 300, py(made.field) - 6, false);
  frame();
  EXPECT_EQ(seen.value, 10);
  wheel(px(made.field), py(made.field), 500);
  // 10 + 500 is clamped to the maximum of 100.
  EXPECT_EQ(seen.value, 100) << "clamped to the limit";
  frame();
  EXPECT_EQ(row_text(made.field->row).substr(made.field->column, 3), "100");
}

TEST_F(GuiWidgetsTest, BarsFollowThePointerAndTheWheel) {
  // Vertical: the top pixel is the maximum, the bottom the minimum.
  click(made.vbar->column * 8 + 2, made.vbar->row * 8);
  // The bar's top pixel row gives the maximum, 255.
  EXPECT_EQ(param("cross_fade"), 255);
  // (row + 8) * 8 - 1 is the last pixel row of the 8-cell bar, the minimum.
  click(made.vbar->column * 8 + 2, (made.vbar->row + 8) * 8 - 1);
  EXPECT_EQ(param("cross_fade"), 0);
  // Wheel: (range + 1) / length per notch; x4 with left control; exactly one with left alt.
  wheel(made.vbar->column * 8 + 2, made.vbar->row * 8 + 10, 1);
  // From 0, one notch adds (255 + 1) / 64 = 4.
  EXPECT_EQ(param("cross_fade"), 4);
  keyboard.lalt = true;
  wheel(made.vbar->column * 8 + 2, made.vbar->row * 8 + 10, 1);
  // Left alt makes a notch exactly one: 4 becomes 5.
  EXPECT_EQ(param("cross_fade"), 5);
  keyboard.lalt = false;
  // Horizontal: the left pixel the minimum, the right the maximum; the picture shows it.
  click(made.hbar->column * 8 + 63, made.hbar->row * 8 + 3);
  EXPECT_EQ(seen.value, 100);
  frame();
  const uint32_t* p = gui_pixels();
  // Pixel row 4 inside the bar's cell shows the fill colour when the bar is full.
  EXPECT_EQ(p[static_cast<size_t>(made.hbar->row * 8 + 4) * 640 + made.hbar->column * 8 + 63], 0xFFA000u) << "filled";
  click(made.hbar->column * 8, made.hbar->row * 8 + 3);
  EXPECT_EQ(seen.value, 0);
  frame();
  EXPECT_NE(p[static_cast<size_t>(made.hbar->row * 8 + 4) * 640 + made.hbar->column * 8 + 63], 0xFFA000u) << "empty";
}

TEST_F(GuiWidgetsTest, RadioStepperControllerAndTimeField) {
  // Radio: a click on the third item chooses it, and it is drawn upper-case.
  click(px(made.radio, 12), py(made.radio));
  EXPECT_EQ(seen.index, 2);
  frame();
  EXPECT_EQ(row_text(made.radio->row).substr(made.radio->column + 12, 5), "THREE");
  // Unselected items keep their lower-case text.
  EXPECT_EQ(row_text(made.radio->row).substr(made.radio->column, 3), "one");
  // Stepper: the left end steps back, the right end forward, both wrapping; the wheel steps.
  frame();
  // The leftmost pixel steps back from 2 to 1.
  click(made.stepper->column * 8 + 2, py(made.stepper));
  EXPECT_EQ(seen.index, 1);
  frame();
  click((made.stepper->column + made.stepper->width - 1) * 8 + 3, py(made.stepper));
  EXPECT_EQ(seen.index, 2);
  frame();
  click((made.stepper->column + made.stepper->width - 1) * 8 + 3, py(made.stepper));
  // With three items, stepping forward from 2 wraps to 0.
  EXPECT_EQ(seen.index, 0) << "wraps";
  frame();
  // One notch down from 0 wraps to 2.
  wheel(px(made.stepper, 3), py(made.stepper), -1);
  EXPECT_EQ(seen.index, 2);
  // Controller: a click on the name cycles through two names; on the switch it assigns.
  frame();
  // Reset because the stepper left the shared index at 2.
  seen.index = 0;
  frame();
  click(px(made.ctrl), py(made.ctrl));
  EXPECT_EQ(seen.index, 1);
  frame();
  // Cell 4 of the controller is its switch; clicking it writes 1 through set_assigned.
  click(px(made.ctrl, 4), py(made.ctrl));
  EXPECT_EQ(seen.assigned, 1);
  // Time field: ms, x10 with left alt, x100 with left control; clamped to its maximum.
  wheel(px(made.time), py(made.time), 5);
  EXPECT_EQ(seen.ms, 1005);
  keyboard.lalt = true;
  wheel(px(made.time), py(made.time), 1);
  // Left alt makes a notch ten ms: 1005 + 10 = 1015.
  EXPECT_EQ(seen.ms, 1015);
  keyboard.lalt = false;
  keyboard.lctrl = true;
  // Left control makes a notch 100 ms; 1000 notches clamp to the maximum of 60000.
  wheel(px(made.time), py(made.time), 1000);
  EXPECT_EQ(seen.ms, 60000);
  keyboard.lctrl = false;
  frame();
  // The field shows seconds with three decimals.
  EXPECT_EQ(row_text(made.time->row).substr(made.time->column, 6), "60.000");
}

TEST_F(GuiWidgetsTest, ButtonsRegionsFloatAndFormatFields) {
  click(px(made.button), py(made.button));
  EXPECT_EQ(seen.pressed, 1);
  click(made.regions->column * 8 + 10, made.regions->row * 8 + 2);
  EXPECT_EQ(seen.region, 1);
  // Float: "+01.50"-style text; the wheel over the integer part adds whole units, over the
  // decimals the step.
  EXPECT_EQ(row_text(made.flt->row).substr(made.flt->column, 6), "+01.50");
  // Cell 1 is the integer part: two notches add 2, 1.5 becomes 3.5.
  wheel(px(made.flt, 1), py(made.flt), 2);
  EXPECT_FLOAT_EQ(seen.f, 3.5f);
  // Cell 4 is a decimal: -3 steps of 0.01 give 3.47.
  wheel(px(made.flt, 4), py(made.flt), -3);
  EXPECT_NEAR(seen.f, 3.47f, 1e-5);
  // -50 whole units clamp to the minimum, -10.
  wheel(px(made.flt, 1), py(made.flt), -50);
  EXPECT_FLOAT_EQ(seen.f, -10.f);
  frame();
  EXPECT_EQ(row_text(made.flt->row).substr(made.flt->column, 6), "-10.00");
  // Format field: the value given twice.
  wheel(px(made.fmt), py(made.fmt), 250);
  frame();
  EXPECT_EQ(row_text(made.fmt->row).substr(made.fmt->column, 6), "255:ff");
}

TEST_F(GuiWidgetsTest, TextFieldHoldsTheKeyboardWhileEdited) {
  EXPECT_FALSE(keyboard.gui_holds_keyboard);
  // A click inside the field starts editing and takes the keyboard.
  click(px(made.text, 6), py(made.text));
  EXPECT_TRUE(keyboard.gui_holds_keyboard);
  ASSERT_NE(keyboard_hooks.gui_text, nullptr);
  // Each key returns true while editing: "ab" plus c, the comma refused, d, then backspace (8)
  // removes d, then e gives "abce".
  for (int c : {int{'c'}, int{','}, int{'d'}, 8, int{'e'}}) EXPECT_TRUE(keyboard_hooks.gui_text(c));
  frame();
  EXPECT_NE(row_text(made.text->row).find("abce"), std::string::npos) << "commas are refused, backspace deletes";
  // Enter commits through the callback and gives the keyboard back.
  keyboard_hooks.gui_text('\r');
  EXPECT_FALSE(keyboard.gui_holds_keyboard);
  EXPECT_EQ(seen.committed, "abce");
  // Escape gives the old text back.
  click(px(made.text, 6), py(made.text));
  keyboard_hooks.gui_text('x');
  // Escape (27) ends the edit and restores the text held before it began.
  keyboard_hooks.gui_text(27);
  EXPECT_STREQ(made.text->text, "abce");
  // Once editing ends, the hook refuses keys.
  EXPECT_FALSE(keyboard_hooks.gui_text('y')) << "nothing is edited";
}

TEST_F(GuiWidgetsTest, OpeningAnotherPanelDestroysTheWidgetsOfTheArea) {
  int before = 0;
  // The widget pool is shared by all areas, so only used widgets of the page area are counted; the
  // test panel makes 14.
  for (const Widget& w : gui_widget_pool) before += w.used && w.area == kAreaPage;
  EXPECT_GE(before, 14);
  gui_close_area(kAreaPage);
  int after = 0;
  for (const Widget& w : gui_widget_pool) after += w.used && w.area == kAreaPage;
  EXPECT_EQ(after, 0);
  EXPECT_EQ(gui_area_panel(kAreaPage), nullptr);
  // An unknown name opens nothing, and the closed area can take the test panel again.
  EXPECT_FALSE(gui_open_panel("no-such-panel"));
  EXPECT_TRUE(gui_open_panel("test"));
}

TEST_F(GuiWidgetsTest, CrossfadePanelSelectsTransmissionsAndRecordsThem) {
  ASSERT_TRUE(gui_open_panel("cross3"));
  frame();
  Widget* radio = nullptr;
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaMixer && w.kind == WidgetKind::Radio) radio = &w;
  ASSERT_NE(radio, nullptr);
  // "str" is the 15th item: line 1, column 6 of 8.
  click(px(radio, 6 * 4), py(radio, 1));
  // Stage index 2 belongs to this panel, and the choice is recorded as a "fader3" action.
  EXPECT_STREQ(mixer_state.stage_name[2], "strobo");
  EXPECT_EQ(events_with("fader3,strobo").size(), 1u);
  frame();
  EXPECT_EQ(row_text(radio->row + 1).substr(radio->column + 24, 3), "STR");
  // A rule outside the sixteen: nothing is highlighted.
  act("fader3,stripe");
  frame();
  frame();
  EXPECT_EQ(row_text(radio->row + 1).substr(radio->column + 24, 3), "str");
}

TEST_F(GuiWidgetsTest, MapPreviewWheelWrapsThroughTheLoadedMaps) {
  ASSERT_TRUE(gui_open_panel("cross1"));
  // Three maps are loaded only for this test and reset to 0 at its end.
  fader_map_count = 3;
  Widget* icon = nullptr;
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaMixer && w.kind == WidgetKind::Custom) icon = &w;
  ASSERT_NE(icon, nullptr);
  wheel(px(icon), py(icon), -1);
  // Down from map 0 wraps to the last, index 2; up from 2 wraps back to 0.
  EXPECT_EQ(param("fader_map"), 2) << "down from map 0: the last map";
  wheel(px(icon), py(icon), 1);
  EXPECT_EQ(param("fader_map"), 0);
  // Stage 1 with the third-source map on and the fader between the ends: the wheel rests.
  act("mixer,fader_map_3rd,1");
  act("mixer,cross_fade,100");
  wheel(px(icon), py(icon), 1);
  EXPECT_EQ(param("fader_map"), 0);
  fader_map_count = 0;
}

TEST_F(GuiWidgetsTest, ToolbarQuitAsksAndFastquitEnds) {
  // The quit icon is the last button of the toolbar row.
  Widget* quit = nullptr;
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaChrome && w.kind == WidgetKind::Button && w.value.arg == 6) quit = &w;
  ASSERT_NE(quit, nullptr);
  click(px(quit), py(quit));
  // The first click only asks; the button then shows a "(Y/N)" prompt.
  EXPECT_EQ(engine_state, kEngineQuitAsked);
  frame();
  EXPECT_NE(row_text(quit->row).find("(Y/N)"), std::string::npos);
  // Cell 4, the right part of the prompt, cancels and the engine keeps running.
  click(px(quit, 4), py(quit));  // the right part goes on
  EXPECT_EQ(engine_state, kEngineRunning);
  click(px(quit), py(quit));
  click(px(quit, 0), py(quit));  // the left part confirms
  EXPECT_EQ(engine_state, kEngineQuit);
  engine_state = kEngineRunning;
  // With fastquit configured, one click quits without asking.
  config_add_line("fastquit");
  click(px(quit), py(quit));
  EXPECT_EQ(engine_state, kEngineQuit);
  engine_state = kEngineRunning;
}

TEST_F(GuiWidgetsTest, ToolbarSwitchesAreActions) {
  // The toolbar buttons are indexed by their value argument 0..6; arg 1 is the monoscope, 0 the
  // fixed step and 3 the snapshot.
  Widget* icon[7] = {};
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaChrome && w.kind == WidgetKind::Button && w.value.arg < 7) icon[w.value.arg] = &w;
  click(px(icon[1]), py(icon[1]));
  EXPECT_TRUE(mixer_state.monoscope);
  EXPECT_EQ(events_with("monoscope,on").size(), 1u);
  click(px(icon[0]), py(icon[0]));
  EXPECT_TRUE(frame_control.fixed_step);
  EXPECT_EQ(events_with("fixed_step,on").size(), 1u);
  // The fixed-step switch toggles, so a second click turns it off.
  click(px(icon[0]), py(icon[0]));
  EXPECT_FALSE(frame_control.fixed_step);
  // A snapshot raises its request and plays its notice for 14 frames.
  screen_snap_requested = false;
  click(px(icon[3]), py(icon[3]));
  EXPECT_TRUE(screen_snap_requested);
  const int at = icon[3]->row * gui.columns + icon[3]->column;
  // One frame plus 13 more make the notice's 14 frames, after which the icon's colour byte is 0x20
  // again.
  frame();
  EXPECT_NE(gui.colour[at], 0x20) << "the notice runs";
  for (int i = 0; i < 13; ++i) frame();
  EXPECT_EQ(gui.colour[at], 0x20) << "back to the plain icon after 14 frames";
  // Mixer and frame state are shared by all tests, so they are put back.
  screen_snap_requested = false;
  mixer_state.monoscope = false;
  frame_control = FrameControl();
}

TEST_F(GuiWidgetsTest, MenusOpenRunAndCloseRestoringWhatTheyCovered) {
  const std::string bar = row_text(0);
  for (const char* title : {"vexmira", "vj set", "displays", "setup", "record", "engine", "timeline", "audio", "help"})
    EXPECT_NE(bar.find(title), std::string::npos) << title;
  const std::string under = row_text(2);
  // Clicking the first title's column on row 0 opens its menu.
  const int col = static_cast<int>(bar.find("vexmira"));
  click(col * 8 + 4, 4);
  ASSERT_TRUE(menu_open());
  EXPECT_NE(row_text(2).find("monoscope"), std::string::npos);
  // The second item sits on row 2; running it closes the menu.
  click(col * 8 + 12, 2 * 8 + 3);  // "monoscope", the second item
  EXPECT_FALSE(menu_open());
  EXPECT_TRUE(mixer_state.monoscope);
  // The rows the menu covered are drawn back exactly as before.
  EXPECT_EQ(row_text(2), under);
  // A click outside an open menu only closes it.
  click(col * 8 + 4, 4);
  // A click far from the menu only closes it, with no item run.
  click(600, 470);
  EXPECT_FALSE(menu_open());
  mixer_state.monoscope = false;
}

TEST_F(GuiWidgetsTest, MonitorSelectorAndThePointerOverARowPreview) {
  // Region 4 of the strip (pixels 215..279 of row 3) selects row 0's monitor.
  click(230, 3 * 8 + 2);
  EXPECT_EQ(mixer_state.monitor_selection, 1);
  click(2, 3 * 8 + 2);
  EXPECT_EQ(mixer_state.monitor_selection, 0);
  // The pointer over source 2's preview reaches row 1 as a mouse event in its own pixels.
  act("source,up,fb");
  vxtest::received().clear();
  // Source 2's preview starts at column 6 (1 * 6 cells of 8 pixels, plus 2) and at pixel row 41.
  const int px0 = 1 * 6 * 8 + 2, py0 = 5 * 8 + 1;
  send(plat::EventType::MouseMove, px0 + 18, py0 + 13);
  // Pressing button 2 over the preview sends row 1 a mouse input and records the wheel-button
  // action.
  send(plat::EventType::MouseButton, px0 + 18, py0 + 13, true, 2);
  frame();
  bool got = false;
  for (const auto& r : vxtest::received())
    if (r.msg == msg_input && r.row == 1 && r.kind == kInputMouse) got = true;
  EXPECT_TRUE(got);
  EXPECT_EQ(events_with("mouse_wheel_button,1").size(), 1u);
  // 18 pixels into the preview scale by render_width / 36 into the source's own pixels.
  EXPECT_EQ(key_state.mouse_x, 18 * render_width / 36);
}

}  // namespace

namespace {

TEST_F(GuiWidgetsTest, EventMonitorShowsTheNewestEventsAtOrBeforeNow) {
  // At 250 ms the events at 100 and 200 are due; the one at 300 and the one at nine seconds are
  // not yet.
  play("00:00:00.100,nop,a\r\n00:00:00.200,nop,b\r\n00:00:00.300,nop,c\r\n00:00:09.000,nop,later\r\n", 250);
  clock = 250;
  frame();
  std::string page;
  for (int r = 0; r < gui.rows; ++r) page += row_text(r) + "\n";
  const size_t b = page.find("00:00.200,nop,b"), a = page.find("00:00.100,nop,a");
  ASSERT_NE(b, std::string::npos) << page;
  ASSERT_NE(a, std::string::npos) << page;
  EXPECT_LT(b, a) << "newest first";
  EXPECT_EQ(page.find("nop,c"), std::string::npos) << "not yet due";
  EXPECT_EQ(page.find("later"), std::string::npos);
  // With recording off, the monitor shows the notice instead of events.
  set_no_record(true);
  frame();
  page.clear();
  for (int r = 0; r < gui.rows; ++r) page += row_text(r) + "\n";
  EXPECT_NE(page.find("RECORD DISABLED"), std::string::npos);
  set_no_record(false);
}

}  // namespace
