// The engine's panels (the row panel with its source panel, the final stage, the post-effect
// pages, the combos, the structure and runtime pages), driven by pointer events through the
// GUI's input path: each control changes its value through an action that the event list and
// the trace show.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "control/keyboard.h"
#include "control/midi.h"
#include "control_test_util.h"
#include "gfx/output_stage.h"
#include "pointer_test_util.h"
#include "gui/chrome.h"
#include "gui/gui.h"
#include "gui/panel.h"
#include "gui/screen.h"
#include "gui/widgets.h"
#include "platform/midi.h"
#include "platform/platform.h"
#include "posteffects/combos.h"
#include "posteffects/pfx.h"
#include "posteffects/pfx_catalogue.h"
#include "posteffects/pfx_record.h"
#include "sound/tempo.h"
#include "sources/modules.h"
#include "sources/paint_state.h"
#include "sources/source.h"
#include "timeline/editor.h"
#include "timeline/states.h"

using namespace vx;

namespace {

// A module with a panel of its own: a number with a range and a switch.
struct PanelBlock {
  // The key allows 0 to 100; the source panel test wheels 10 up to 15 and then holds it at 100.
  int32_t level = 10;
  uint8_t flag = 0;
};
// Reset on every attach; report_block is always handed this global, even when the call carries a
// row's own params block.
PanelBlock g_panel_block;
// params_parse writes each key through its offset into the PanelBlock it is given.
const param_key kPanelKeys[] = {pk_int("level", offsetof(PanelBlock, level), 0, 100),
                                pk_switch("flag", offsetof(PanelBlock, flag))};
// The key count must match the array; the text appears in the panel as a label.
const param_panel kPanel{kPanelKeys, 2, "keys Q and W"};

void panel_module(int msg, source_call& c) {
  // Parsing goes to the row's block when the call carries one, and to the global otherwise.
  PanelBlock& p = c.params ? *static_cast<PanelBlock*>(c.params) : g_panel_block;
  if (msg == msg_attach) g_panel_block = PanelBlock();
  if (msg == msg_parse && c.line) params_parse(kPanelKeys, 2, &p, c.line);
  if (msg == msg_gui) answer_gui(c, kPanel);
  report_block(c, g_panel_block);
}

// A module under the typer's name: its panel has the typer's two text lines.
std::vector<std::string> g_typer_lines;
// Keeps every parsed line in g_typer_lines; on save it writes "text1,hello", which the panel shows
// as its first text line.
void typer_like(int msg, source_call& c) {
  // A panel with no keys and no text.
  static const param_panel kNone{nullptr, 0, ""};
  if (msg == msg_parse && c.line) g_typer_lines.push_back(c.line);
  if (msg == msg_save && c.write) c.write(c.write_ctx, "text1,hello");
  if (msg == msg_gui) answer_gui(c, kNone);
}

// A tool that keeps one set of values of its own, not one per row.
int32_t g_dial_amount = 40;
// Offset 0 because the values block is g_dial_amount itself, not a struct holding it.
const param_key kDialKeys[] = {pk_int("amount", 0, 0, 99)};
// The panel is given the address of g_dial_amount, so the GUI reads and writes the tool's own
// value and not a row's block.
const param_panel kDialPanel{kDialKeys, 1, "", &g_dial_amount, 4};
void dial_tool(int msg, source_call& c) {
  if (msg == msg_parse && c.line) params_parse(kDialKeys, 1, &g_dial_amount, c.line);
  if (msg == msg_gui) answer_gui(c, kDialPanel);
}

// The six entries given to set_source_table below, in this order.
const source_entry kTable[] = {
    {vxtest::fake_a, "fa", "fa", kKindSource, 0},
    {vxtest::fake_b, "fb", "fb", kKindSource, 0},
    {panel_module, "knobs", "knobs", kKindSource, 0},
    {typer_like, "typer", "typer", kKindSource, 0},
    {dial_tool, "dial", "dial", kKindTool, 0},
    {colors_proc, "colors", "colors", kKindTool, 0},
};

struct GuiPanelsTest : vxtest::ControlFixture {
  int32_t clock = 0;
  std::string trace_path;
  void SetUp() override {
    ControlFixture::SetUp();
    render_width = 64;
    render_height = 48;
    // Attached sources are shut down before their table is replaced.
    shutdown_sources();
    set_source_table(kTable, 6);
    config_add_line("tool_dial");
    config_add_line("tool_colors");
    g_dial_amount = 40;
    config_add_line("source_knobs");
    config_add_line("source_typer");
    g_typer_lines.clear();
    load_sources();
    // The same globals are reset again in TearDown, so each test starts without the changes of the
    // one before.
    keyboard = KeyboardState();
    frame_control = FrameControl();
    engine_flags = EngineFlags();
    output_settings = OutputSettings();
    // Each of the four rows' post-effect chains starts from "init".
    for (int r = 0; r < 4; ++r) pfx_parse(r, "init");
    trace_path = data / "trace.ctl";
    // The trace is opened before the GUI starts, so every action the GUI takes is written to it.
    trace_open(trace_path.c_str());
    // 640 x 480 pixels gives the 80 x 60 cells that click_at and find work in.
    ASSERT_TRUE(gui_start(640, 480));
    // One frame lays the panels out, so their widgets are in the pool before any find.
    frame();
  }
  void TearDown() override {
    gui_stop();
    trace_close();
    keyboard = KeyboardState();
    frame_control = FrameControl();
    engine_flags = EngineFlags();
    output_settings = OutputSettings();
    ControlFixture::TearDown();
  }
  // Sets the engine time, runs the GUI frame, then applies pending row changes; the clock moves on
  // 20 ms a frame, so time stamps only increase.
  void frame() {
    engine_clock.time = clock;
    gui_frame(clock);
    rows_do_pending();
    clock += 20;
  }
  void send(plat::EventType type, int x, int y, bool down = false, int wheel = 0) {
    // The screen size passed matches the size the GUI was started with.
    gui_pointer_event(vxtest::pointer_event(type, x, y, down, 0, wheel), 640, 480);
  }
  void click_at(int column, int row) {
    // Three pixels into the 8-pixel cell: cell (10, 5) is clicked at pixel (83, 43).
    const int x = column * 8 + 3, y = row * 8 + 3;
    send(plat::EventType::MouseMove, x, y);
    send(plat::EventType::MouseButton, x, y, true);
    send(plat::EventType::MouseButton, x, y, false);
    // The frame after the release lets the GUI act on the click before the test checks its result.
    frame();
  }
  void click(const Widget* w, int dc = 0) {
    ASSERT_NE(w, nullptr);
    // dc moves the click that many cells to the right of the widget's first cell.
    click_at(w->column + dc, w->row);
  }
  void wheel(const Widget* w, int notches, int dc = 0) {
    ASSERT_NE(w, nullptr);
    // Positive notches raise a value and negative ones lower it, as the tests' expected values
    // show.
    const int x = (w->column + dc) * 8 + 3, y = w->row * 8 + 3;
    send(plat::EventType::MouseMove, x, y);
    send(plat::EventType::MouseWheel, x, y, false, notches);
    frame();
  }
  // The wheel over a widget, or a click on it when no notches are given.
  void operate(const Widget* w, int notches) {
    if (notches)
      wheel(w, notches);
    else
      click(w);
  }
  // Operates each control of an area found by its text (the wheel, or a click without notches)
  // and expects its action line in the trace.
  struct Step {
    const char* text;
    WidgetKind kind;
    int wheel;
    const char* line;
  };
  // The leading comma lets the action line match in any field position; unlike traced, the match
  // is not anchored to the line's end.
  void operate_all(int area, std::initializer_list<Step> steps) {
    for (const Step& c : steps) {
      SCOPED_TRACE(c.line);
      operate(find(area, c.kind, c.text), c.wheel);
      EXPECT_TRUE(trace().find("," + std::string(c.line)) != std::string::npos) << trace();
    }
  }
  // A radio or stepper item by its text; a click there.
  void click_item(const Widget* w, const char* item) {
    ASSERT_NE(w, nullptr);
    // Items run per_line to a line, each item_width cells wide: with per_line 4 and item_width 3,
    // item 5 is at column + 3, row + 1.
    for (int i = 0; i < w->item_count; ++i)
      if (std::strcmp(w->items[i], item) == 0)
        return click_at(w->column + (i % w->per_line) * w->item_width, w->row + i / w->per_line);
    // Reached only when no item's text matches exactly.
    FAIL() << "no item " << item;
  }
  // The open widget of an area whose label (or first item) holds the text.
  static Widget* find(int area, WidgetKind kind, const char* text, int nth = 0) {
    // Pool order decides which widget counts as first; unused slots and other areas or kinds are
    // skipped.
    for (Widget& w : gui_widget_pool) {
      if (!w.used || w.area != area || w.kind != kind) continue;
      // A radio is matched by its first item and every other kind by its label; strstr matches
      // substrings, so "" matches every widget.
      const char* t = w.kind == WidgetKind::Radio && w.items ? w.items[0] : w.label;
      // nth counts down over matches, so nth 0 returns the first and nth 1 the second.
      if (std::strstr(t, text) && nth-- == 0) return &w;
    }
    return nullptr;
  }
  // The widget whose first cell is (column, row).
  static Widget* at(int column, int row) {
    // Only an exact first cell matches; a widget that merely covers (column, row) does not.
    for (Widget& w : gui_widget_pool)
      if (w.used && w.column == column && w.row == row) return &w;
    return nullptr;
  }
  std::string trace() {
    // Flushed first so buffered trace lines are in the file when it is read.
    trace_flush();
    const auto bytes = vxtest::read_bytes(trace_path);
    return std::string(bytes.begin(), bytes.end());
  }
  // Anchored by a leading comma and the closing CR LF, so "tempo,10" does not match "tempo,105".
  bool traced(const std::string& line) { return trace().find("," + line + "\r\n") != std::string::npos; }
  // A row without a source (index below 0) gives an empty name.
  static const char* name_of(int row) { return rows[row].source >= 0 ? source_table()[rows[row].source].name : ""; }
};

TEST_F(GuiPanelsTest, TheSelectedRowsPanelIsOpenAtStartAndFollowsTheSelection) {
  ASSERT_NE(gui_area_panel(kAreaRow), nullptr);
  EXPECT_STREQ(gui_area_panel(kAreaRow)->id, "row");
  // The row radio's items start at s1; s3 is row index 2.
  click_item(find(kAreaRow, WidgetKind::Radio, "s1"), "s3");
  EXPECT_EQ(gui_selected_row(), 2);
  EXPECT_EQ(gui_background[7], 0x0000C0u) << "palette entry 7 takes the row's colour";
}

TEST_F(GuiPanelsTest, ChoosingASourceRecordsItAndTheRowControlsAreActions) {
  // s2 selects row index 1; the source radio is found by its first item, fa.
  click_item(find(kAreaRow, WidgetKind::Radio, "s1"), "s2");
  click_item(find(kAreaRow, WidgetKind::Radio, "fa"), "knobs");
  EXPECT_STREQ(name_of(1), "knobs") << "attached";
  // events_with lists recorded event lines holding the text; exactly one is expected.
  EXPECT_EQ(events_with("source,up,knobs").size(), 1u);
  EXPECT_TRUE(traced("source,up,knobs"));

  struct Case {
    const char* label;
    WidgetKind kind;
    int wheel;  // 0: a click
    const char* line;
  } cases[] = {
      {"ts", WidgetKind::IntField, -30, "row_speed,up,70"},
      {"drs", WidgetKind::Toggle, 0, "row_exclusive,up,on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    operate(find(kAreaRow, c.kind, c.label), c.wheel);
    EXPECT_TRUE(traced(c.line));
  }
  EXPECT_EQ(rows[1].speed, 70);
  EXPECT_EQ(rows[1].source_flag, 1);

  click(find(kAreaRow, WidgetKind::Button, "none"));
  EXPECT_EQ(rows[1].source, -1);
  EXPECT_TRUE(traced("source,up,<none>"));
}

TEST_F(GuiPanelsTest, RowOperationsFromThePanel) {
  ASSERT_TRUE(place_source(0, find_source("fa", kKindSource)));
  ASSERT_TRUE(place_source(1, find_source("fb", kKindSource)));
  ASSERT_TRUE(place_source(3, find_source("knobs", kKindSource)));
  frame();
  // The empty text matches every stepper, so nth 0 and nth 1 are the first two steppers in pool
  // order.
  Widget* from = find(kAreaRow, WidgetKind::Stepper, "", 0);
  Widget* to = find(kAreaRow, WidgetKind::Stepper, "", 1);
  ASSERT_TRUE(from && to);
  // From s1 to s1: copy and swap do nothing.
  wheel(to, -1, 3);  // over its text: s2 -> s1
  // An unchanged event count shows that copy and swap with both ends on s1 recorded nothing.
  const size_t before = event_count();
  click(find(kAreaRow, WidgetKind::Button, "copy"));
  click(find(kAreaRow, WidgetKind::Button, "swap"));
  EXPECT_EQ(event_count(), before) << "nothing recorded: " << trace();
  EXPECT_STREQ(name_of(0), "fa");
  // s1 onto s3.
  wheel(to, 2, 3);
  // Two notches on "to" take it from s1 to s3, so row 0 is copied to row 2.
  click(find(kAreaRow, WidgetKind::Button, "copy"));
  EXPECT_TRUE(traced("row_copy,down,right"));
  EXPECT_STREQ(name_of(2), "fa");
  // Roll without and with the master row.
  click(find(kAreaRow, WidgetKind::Button, "roll"));
  // Roll rotates rows 0 to 2 by one: fa, fb, fa becomes fa, fa, fb, each row taking the source of
  // the row before it.
  EXPECT_TRUE(traced("row_roll"));
  EXPECT_STREQ(name_of(0), "fa");
  EXPECT_STREQ(name_of(1), "fa");
  EXPECT_STREQ(name_of(2), "fb");
  EXPECT_STREQ(name_of(3), "knobs") << "the master row stays without +sm";
  click(find(kAreaRow, WidgetKind::Toggle, "+sm"));
  // With +sm the master row joins the rotation: knobs moves from row 3 to row 0 and fb from row 2
  // to row 3.
  click(find(kAreaRow, WidgetKind::Button, "roll"));
  EXPECT_TRUE(traced("row_roll,+sm"));
  EXPECT_STREQ(name_of(0), "knobs");
  EXPECT_STREQ(name_of(3), "fb");
}

TEST_F(GuiPanelsTest, TheSourcePanelHasAControlPerParameter) {
  click_item(find(kAreaRow, WidgetKind::Radio, "fa"), "knobs");
  Widget* level = find(kAreaRow, WidgetKind::IntField, "level");
  Widget* flag = find(kAreaRow, WidgetKind::Toggle, "flag");
  ASSERT_TRUE(level && flag);
  // Five notches from the default 10 give 15.
  wheel(level, 5);
  EXPECT_TRUE(traced("state,down,level,15"));
  click(flag);
  EXPECT_TRUE(traced("source_switch,down,flag,on"));
  PanelBlock now;
  // Row 0 is still the selected row, so its params block holds the panel's values.
  std::memcpy(&now, rows[0].params, sizeof now);
  EXPECT_EQ(now.level, 15);
  EXPECT_EQ(now.flag, 1);
  click(flag);
  std::memcpy(&now, rows[0].params, sizeof now);
  EXPECT_EQ(now.flag, 0) << "the switch turns off too";
  EXPECT_TRUE(traced("source_switch,down,flag,off"));
  wheel(level, 500);
  std::memcpy(&now, rows[0].params, sizeof now);
  EXPECT_EQ(now.level, 100) << "held to the key's range";
  EXPECT_NE(find(kAreaRow, WidgetKind::Label, "keys Q and W"), nullptr) << "the module's own words";
}

TEST_F(GuiPanelsTest, TheTypersPanelTypesItsLines) {
  click_item(find(kAreaRow, WidgetKind::Radio, "fa"), "typer");
  Widget* line1 = find(kAreaRow, WidgetKind::TextField, "line 1");
  ASSERT_NE(line1, nullptr);
  EXPECT_STREQ(line1->text, "hello") << "the line as the module saves it";
  click(line1);
  ASSERT_EQ(widget_editing(), line1) << "the field holds the keyboard while edited";
  // Backspace removes the last letter of "hello", " World" is typed after it, and Enter commits
  // "hell World".
  for (char ch : std::string("\b World\r")) widget_text_char(ch);  // backspace, text, Enter
  frame();
  EXPECT_TRUE(traced("state,down,text1,hell World")) << trace();
  EXPECT_EQ(g_typer_lines.back(), "text1,hell World");
  click(find(kAreaRow, WidgetKind::Button, "clear"));
  EXPECT_TRUE(traced("state,down,clear"));
}

TEST_F(GuiPanelsTest, TheToolRowOffersToolsAndTheirOwnValues) {
  // The row radio's "tool" item selects the tool row.
  click_item(find(kAreaRow, WidgetKind::Radio, "s1"), "tool");
  click_item(find(kAreaRow, WidgetKind::Radio, "dial"), "dial");
  EXPECT_TRUE(traced("tool,dial"));
  ASSERT_STREQ(name_of(kRowTool), "dial");
  Widget* amount = find(kAreaRow, WidgetKind::IntField, "amount");
  ASSERT_NE(amount, nullptr);
  // 40 is the value SetUp puts in g_dial_amount.
  EXPECT_EQ(widget_read(*amount), 40) << "read where the tool keeps it";
  wheel(amount, 2);
  EXPECT_TRUE(traced("tool,dial,amount,42"));
  EXPECT_EQ(g_dial_amount, 42);
}

TEST_F(GuiPanelsTest, TheColourToolsPanelSetsTheBrushColour) {
  click_item(find(kAreaRow, WidgetKind::Radio, "s1"), "tool");
  click_item(find(kAreaRow, WidgetKind::Radio, "dial"), "colors");
  ASSERT_STREQ(name_of(kRowTool), "colors");
  // 0x102030 gives colour fields 16, 32 and 48; five notches on the first make it 21 (0x15), and
  // 500 on the third hold it at 255, so the brush ends as 0x1520FF.
  paint_set_colour(0x102030);
  frame();
  Widget* red = find(kAreaRow, WidgetKind::IntField, "colour 1");
  Widget* blue = find(kAreaRow, WidgetKind::IntField, "colour 3");
  ASSERT_TRUE(red && blue);
  EXPECT_EQ(widget_read(*red), 0x10);
  wheel(red, 5);
  EXPECT_TRUE(traced("tool,colors,colour,21,32,48")) << trace();
  wheel(blue, 500);
  EXPECT_TRUE(traced("tool,colors,colour,21,32,255")) << "held to a byte";
  EXPECT_EQ(paint_colour(), 0x1520FFu);
}

TEST_F(GuiPanelsTest, FinalStagePanel) {
  ASSERT_TRUE(gui_open_panel("final"));
  frame();
  struct Case {
    const char* text;
    WidgetKind kind;
    const char* item;  // radio item to click, or null
    int nth, wheel;
    const char* line;
  } cases[] = {
      {"gen", WidgetKind::Toggle, nullptr, 0, 0, "final_gen,contrast,on"},
      {"gen", WidgetKind::Toggle, nullptr, 5, 0, "final_gen,time_distort,on"},
      {"CONTRAST", WidgetKind::IntField, nullptr, 0, 3, "mixer,contrast,3"},
      {"gray", WidgetKind::Toggle, nullptr, 0, 0, "mixer,gray,1"},
      {"mt", WidgetKind::Radio, "gs", 0, 0, "blur,gausian"},
      {"seq", WidgetKind::Toggle, nullptr, 0, 0, "mixer,blur_seq_play,1"},
      {"aa", WidgetKind::Radio, "fm", 0, 0, "mixer,time_distort_type,3"},
      {"rnd", WidgetKind::IntField, nullptr, 1, 2, "mixer,gen_rand,2"},
      {"clear", WidgetKind::Toggle, nullptr, 0, 0, "mixer,key_level_clear,1"},
      {"color", WidgetKind::IntField, nullptr, 0, 7, "mixer,key_color,7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // nth picks among widgets matching the same text, such as the sixth "gen" toggle for time
    // distort.
    Widget* w = find(kAreaMixer, c.kind, c.text, c.nth);
    ASSERT_NE(w, nullptr);
    if (c.item)
      click_item(w, c.item);
    else
      operate(w, c.wheel);
    EXPECT_TRUE(traced(c.line)) << trace();
  }
  EXPECT_EQ(final_params.gen_contrast, 1);
  EXPECT_STREQ(final_params.blur_mode, "gausian");
  EXPECT_EQ(final_params.time_distort_type, 3);
  // The time distort switch (a toggle with texts of its own) turns the type off.
  Widget* td = nullptr;
  // The loop keeps the last unlabelled toggle of the mixer area; click fails the test if none was
  // found.
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaMixer && w.kind == WidgetKind::Toggle && !w.label[0]) td = &w;
  click(td);
  EXPECT_EQ(final_params.time_distort_type, 0);
}

TEST_F(GuiPanelsTest, RuntimeAndStructurePages) {
  ASSERT_TRUE(gui_open_panel("runtime"));
  frame();
  // Preset edges make the traced pairs predictable: top height 24 lowered by 10 gives "14,24", and
  // scanline start 0 raised by 3 keeps the end 47.
  output_settings.blank_top = output_settings.blank_bottom = 24;
  output_settings.scan_end = 47;
  operate_all(kAreaPage, {
                             {"stripes", WidgetKind::Toggle, 0, "scanline_blank,on"},
                             {"master with fx", WidgetKind::Toggle, 0, "master_with_fx,on"},
                             {"top height", WidgetKind::FormatField, -10, "scanline_blank_height,14,24"},
                             {"shift x", WidgetKind::FormatField, 5, "output_shift,5,0"},
                             {"scanline start", WidgetKind::FormatField, 3, "scanline_range,3,47"},
                             {"video fps", WidgetKind::FormatField, 5, "fps_video,30"},
                             {"MIXER RESET", WidgetKind::Button, 0, "mixer_reset"},
                         });
  EXPECT_TRUE(output_settings.scan_blank);
  EXPECT_EQ(output_settings.shift_x, 5);
  EXPECT_EQ(frame_control.video_fps, 30);

  ASSERT_TRUE(gui_open_panel("structure"));
  frame();
  click(find(kAreaPage, WidgetKind::Toggle, "master last"));
  EXPECT_TRUE(engine_flags.master_last);
  EXPECT_TRUE(traced("master_last,on"));
}

TEST_F(GuiPanelsTest, PostEffectPageChangesTheSelectedRowsChain) {
  click_item(find(kAreaRow, WidgetKind::Radio, "s1"), "s2");
  ASSERT_TRUE(gui_open_panel("pfx1"));
  frame();
  // The group's switch stands under its title.
  const Widget* title = find(kAreaPage, WidgetKind::Label, "#0e#NEGA");
  ASSERT_NE(title, nullptr);
  Widget* nega = at(title->column + 1, title->row + 1);
  click(nega);
  EXPECT_TRUE(traced("posteffect,up,nega,on"));
  EXPECT_EQ(pfx_row(1)->s.nega, 1);
  // Row 1 was selected, so row 0's chain must stay unchanged.
  EXPECT_EQ(pfx_row(0)->s.nega, 0) << "only the selected row's chain";
  wheel(find(kAreaPage, WidgetKind::IntField, "rnd"), 4);
  EXPECT_TRUE(traced("posteffect,up,gen,1,rand,4"));
  EXPECT_EQ(pfx_row(1)->gen[0].rand, 4);
  click(nega);
  EXPECT_EQ(pfx_row(1)->s.nega, 0);
}

// Every effect of the catalogue with keys is on one of the pages of a 1280 x 720 GUI.
TEST_F(GuiPanelsTest, EveryPostEffectIsOnAPage) {
  // Restarted at 1280 x 720, the size at which every group must find a place on the six pages.
  gui_stop();
  ASSERT_TRUE(gui_start(1280, 720));
  int groups = 0;
  for (const char* id : {"pfx1", "pfx2", "pfx3", "pfx4", "pfx5", "pfx6"}) {
    ASSERT_TRUE(gui_open_panel(id));
    // Counts group titles, leaving out the ones starting "#0e#GN".
    for (Widget& w : gui_widget_pool)
      if (w.used && w.area == kAreaPage && w.kind == WidgetKind::Label && std::strncmp(w.label, "#0e#", 4) == 0 &&
          std::strncmp(w.label, "#0e#GN", 6) != 0)
        ++groups;
  }
  int with_keys = 0;
  for (int e = 0; e < kPfxEffects; ++e) with_keys += pfx_effect_table[e].key_count > 0;
  // At least as many titles as effects with keys; the pages may hold more.
  EXPECT_GE(groups, with_keys);
}

TEST_F(GuiPanelsTest, ComboPanel) {
  // Two combos, c0 and c1, at slots 0 and 60, each of which starts from init and turns nega on.
  std::filesystem::create_directories(data.path / "vexmira/combos");
  for (int i = 0; i < 2; ++i) {
    std::ofstream f(data.path / ("vexmira/combos/c" + std::to_string(i) + ".cmb"));
    f << "$combo_name,combo" << i << "\n$combo_pos," << (i ? 60 : 0) << "\ninit\nnega\n";
  }
  pfx_init();
  load_combos();
  ASSERT_TRUE(gui_open_panel("combos"));
  frame();
  click(find(kAreaPage, WidgetKind::Toggle, "autochange"));
  EXPECT_TRUE(traced("combo,down,autochange,on"));
  EXPECT_TRUE(combo_row(0)->autochange);
  // nth 1: the second field whose label holds "time".
  wheel(find(kAreaPage, WidgetKind::IntField, "time", 1), 3);
  EXPECT_TRUE(traced("combo,down,autochange_fade_time,8"));
  click_item(find(kAreaPage, WidgetKind::Radio, "PAGE"), "PAGE ~2~");
  Widget* apply = find(kAreaPage, WidgetKind::Button, "COMBO1");
  ASSERT_NE(apply, nullptr) << "slot 60 on the second page";
  click(apply);
  EXPECT_TRUE(traced("combo,down,apply_slot,60"));
  EXPECT_EQ(pfx_row(0)->s.nega, 1);
  // The slot's selection switch starts three cells left of its button.
  click(at(apply->column - 3, apply->row));  // its selection switch
  EXPECT_TRUE(traced("combo,down,select_slot,60,on"));
  click(find(kAreaPage, WidgetKind::Button, "delete"));
  EXPECT_TRUE(traced("combo,down,delete"));
  EXPECT_FALSE(combo_slot(60)->used);
  // Combos and effects are freed here because this test loaded them itself.
  combos_free();
  pfx_shutdown();
}

}  // namespace

// ---- MIDI and tempo in the GUI

struct GuiMidiTest : GuiPanelsTest {
  plat::InjectMidi* dev = nullptr;
  // MIDI is closed and its backend dropped before the base TearDown stops the GUI, and the tempo
  // is reset so no later test sees it.
  void TearDown() override {
    midi_close();
    midi_use_backend(nullptr);
    tempo_reset();
    GuiPanelsTest::TearDown();
  }
  // An injection backend, offering one device unless told otherwise.
  void start_midi(bool with_device = true) {
    auto b = std::make_unique<plat::InjectMidi>();
    // With no device in the list, the learn test can show that learning does not start.
    if (with_device) b->fake_devices.push_back(plat::MidiDeviceInfo{"knobs: port 1", 20, 0, true, false});
    midi_use_backend(std::move(b));
    midi_init();
    // The injector that feeds messages to the control port through cc.
    dev = midi_injector();
    ASSERT_NE(dev, nullptr);
  }
  void cc(int c, int v) {
    // A MIDI control change on channel 1 (status 0xB0) for controller c with value v, which fits
    // in 0 to 127.
    const uint8_t b[3] = {0xB0, static_cast<uint8_t>(c), static_cast<uint8_t>(v)};
    dev->inject(midi_control_port(), b, 3);
  }
  void midi_frame() {
    // Messages are taken in by midi_step before the GUI frame shows them.
    midi_step();
    frame();
  }
  static std::string row_text(int row) {
    // One character a column, filled from the GUI's row by gui_row_text.
    std::string s(static_cast<size_t>(gui.columns), ' ');
    gui_row_text(row, s.data());
    return s;
  }
  // The monitor's page tabs and lines lie under the previews.
  static constexpr int kTabRow = 10;
};

TEST_F(GuiMidiTest, TheMonitorsMidiPageShowsTheNewestMessagesAndTheDevicesLine) {
  // Column 8 of the tab line is the MIDI page's tab and column 0 the events page's.
  click_at(8, kTabRow);
  EXPECT_NE(row_text(kTabRow + 1).find("NO MIDI PRESENT"), std::string::npos) << row_text(kTabRow + 1);
  EXPECT_NE(row_text(kTabRow + 6).find("NO MIDI DEVICE FOUND"), std::string::npos) << row_text(kTabRow + 6);

  config_add_line("midi_mixer_xfade=7");
  start_midi();
  cc(7, 0x40);
  cc(9, 0x7F);
  midi_frame();
  frame();
  // Numbers are in hex: controller 9 with value 0x7F came last and is listed first.
  EXPECT_EQ(row_text(kTabRow + 1).substr(0, 10), "09   7F  0") << "newest first";
  EXPECT_EQ(row_text(kTabRow + 2).substr(0, 10), "07   40  0");
  EXPECT_NE(row_text(kTabRow + 2).find("midi_mixer_xfade"), std::string::npos) << "the controller's name";
  EXPECT_NE(row_text(kTabRow + 6).find("MIDI DEVICE"), std::string::npos);
  EXPECT_EQ(row_text(kTabRow + 6).find("NO MIDI"), std::string::npos) << row_text(kTabRow + 6);

  // Back to the events page: the MIDI lines go.
  click_at(0, kTabRow);
  frame();
  EXPECT_EQ(row_text(kTabRow + 1).find("7F"), std::string::npos) << row_text(kTabRow + 1);
}

TEST_F(GuiMidiTest, TheLearnIndicatorStartsLearningOnlyWithADevice) {
  ASSERT_TRUE(gui_open_panel("cross1"));
  frame();
  Widget* w = nullptr;
  for (Widget& x : gui_widget_pool)
    if (x.used && x.kind == WidgetKind::Custom && std::strcmp(x.label, "midi_mixer_xfade") == 0) w = &x;
  ASSERT_NE(w, nullptr);
  // This first click comes before any MIDI backend exists.
  click(w);
  start_midi(false);
  frame();
  click(w);
  EXPECT_FALSE(traced("midi_learn,midi_mixer_xfade")) << "no device: nothing to learn from";
  // Closed so that start_midi can set up a backend with a device.
  midi_close();

  start_midi();
  frame();
  click(w);
  EXPECT_TRUE(traced("midi_learn,midi_mixer_xfade")) << trace();
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade"), 1);
  // Seven messages of one controller teach it.
  for (int v = 0; v < 7; ++v) cc(21, v);
  // Seven messages on controller 21 (values 0 to 6) move learning from state 1 to state 2.
  midi_frame();
  EXPECT_EQ(midi_learn_state("midi_mixer_xfade"), 2);
  EXPECT_EQ(midi_find("midi_mixer_xfade")->controller, 21);
}

TEST_F(GuiMidiTest, TheTempoPanelAndTheAudioMenu) {
  ASSERT_TRUE(menu_command("id-bpm"));
  frame();
  ASSERT_NE(gui_area_panel(kAreaPage), nullptr);
  EXPECT_STREQ(gui_area_panel(kAreaPage)->id, "bpm");
  // Set to 100 so that five notches on the bpm field trace "tempo,105".
  tempo_set(clock, 100.f);
  frame();
  operate_all(kAreaPage, {
                             {"TAP", WidgetKind::Button, 0, "tap_tempo"},
                             {"bpm", WidgetKind::FormatField, 5, "tempo,105"},
                             {"midi sync", WidgetKind::Toggle, 0, "midi_sync,off"},
                             {"OFF", WidgetKind::Button, 0, "tempo,0"},
                         });
  EXPECT_FALSE(midi_clock_follow());
  EXPECT_FLOAT_EQ(tempo_clock.bpm, 0.f);
  // The audio menu turns MIDI sync back on after the panel turned it off.
  ASSERT_TRUE(menu_command("id-midi-sync"));
  frame();
  EXPECT_TRUE(traced("midi_sync,on"));
  EXPECT_TRUE(midi_clock_follow());
}

TEST_F(GuiPanelsTest, TheTimelinePageEditsEntriesThroughActions) {
  timeline_editor = TimelineEditor();
  presets_clear();
  preset_set(0, 0, "warm.crs", 0, "st\\warm.crs");
  // The menu's timeline "record" opens the editor's page.
  ASSERT_TRUE(menu_command("id-timeline-record"));
  ASSERT_NE(gui_area_panel(kAreaPage), nullptr);
  ASSERT_STREQ(gui_area_panel(kAreaPage)->id, "timeline");
  // The ruler: a cell a second from 0; a click on its track sets the cursor.
  Widget* ruler = nullptr;
  for (Widget& w : gui_widget_pool)
    if (w.used && w.area == kAreaPage && w.kind == WidgetKind::Custom && w.height == 3) ruler = &w;
  ASSERT_NE(ruler, nullptr);
  // A cell a second: three cells right on the track row (ruler row + 1) puts the cursor at 3000
  // ms.
  click_at(ruler->column + 3, ruler->row + 1);
  EXPECT_TRUE(traced("timeline,cursor,3000"));
  click(find(kAreaPage, WidgetKind::Button, "add"));
  ASSERT_EQ(timeline_editor.count, 1);
  EXPECT_STREQ(timeline_editor.entries[0].file, "st\\warm.crs");
  EXPECT_EQ(timeline_editor.entries[0].time, 3000);
  // Dragging the entry's mark four cells on retimes it when it is let go.
  const int y = (ruler->row + 1) * 8 + 3;
  // Dragging the mark from cell 3 to cell 7 retimes it from 3000 to 7000 ms only at the release.
  send(plat::EventType::MouseMove, (ruler->column + 3) * 8 + 3, y);
  send(plat::EventType::MouseButton, (ruler->column + 3) * 8 + 3, y, true);
  frame();
  send(plat::EventType::MouseMove, (ruler->column + 7) * 8 + 3, y);
  frame();
  EXPECT_EQ(timeline_editor.entries[0].time, 3000) << "not before the mark is let go";
  send(plat::EventType::MouseButton, (ruler->column + 7) * 8 + 3, y, false);
  frame();
  EXPECT_TRUE(traced("timeline,select,0"));
  EXPECT_TRUE(traced("timeline,time,7000"));
  EXPECT_EQ(timeline_editor.entries[0].time, 7000);
  // Typed: the time as seconds.
  click(find(kAreaPage, WidgetKind::TextField, "type"));
  // "12.5" seconds is stored as 12500 ms.
  for (char ch : std::string("12.5\r")) widget_text_char(ch);
  frame();
  EXPECT_EQ(timeline_editor.entries[0].time, 12500);
  // The crossfade: its switch and its type.
  click(find(kAreaPage, WidgetKind::Toggle, "xfade"));
  click_item(find(kAreaPage, WidgetKind::Radio, "cross "), "motion");
  EXPECT_TRUE(traced("timeline,xfade,on"));
  EXPECT_TRUE(traced("timeline,xfade_type,motion"));
  // Crossfade type 5 is the one named "motion".
  EXPECT_EQ(timeline_editor.entries[0].crossfade_type, 5);
  // Delete, and the line it recorded.
  click(find(kAreaPage, WidgetKind::Button, "delete"));
  EXPECT_EQ(timeline_editor.count, 0);
  EXPECT_EQ(events_with("timeline,delete").size(), 1u);
  // The editor and presets are cleared again so later tests see neither.
  timeline_editor = TimelineEditor();
  presets_clear();
}
