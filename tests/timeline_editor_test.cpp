// The timeline editor: its operations as "timeline" action lines (before and after entry
// lists), playing, "timeline.ctd" with paths holding blanks and commas, and a file longer than
// the editor holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/actions.h"
#include "control_test_util.h"
#include "timeline/editor.h"
#include "timeline/states.h"

using namespace vx;
using namespace vxtest;

namespace {

// Both SetUp and TearDown reset the shared editor and the preset table, so one test's entries,
// selection or presets never reach the next.
struct TimelineEditorTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    timeline_editor = TimelineEditor();
    presets_clear();
  }
  void TearDown() override {
    timeline_editor = TimelineEditor();
    presets_clear();
    ControlFixture::TearDown();
  }
  // A line carried out as the dispatcher carries out any action.
  static bool line(const std::string& text) {
    // Only the first comma splits key from value, so the value keeps any further commas. With no
    // comma at all the value pointer is null rather than empty, which is how "timeline,start"
    // differs from "timeline,start," in the dispatcher.
    const size_t comma = text.find(',');
    const std::string key = text.substr(0, comma);
    const std::string value = comma == std::string::npos ? "" : text.substr(comma + 1);
    control_event ev;
    // Both pointers point into the local strings, which stay alive only until dispatch_action
    // returns.
    ev.key = key.c_str();
    ev.value = comma == std::string::npos ? nullptr : value.c_str();
    return dispatch_action(ev);
  }
};

// Entries written compactly: "file@time" with "/type:ms" for a crossfade, ">" before the
// selected one, blank-separated.
void set_entries(const std::string& text) {
  // Count and selection are cleared first, so each call replaces the whole list. For example,
  // ">b@2000/cross:500" makes the entry the selected one with file "b", time 2000, crossfade on,
  // type "cross" and crossfade time 500.
  TimelineEditor& ed = timeline_editor;
  ed.count = 0;
  ed.selected = -1;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    timeline_entry& e = ed.entries[ed.count];
    e = timeline_entry();
    if (w[0] == '>') {
      ed.selected = ed.count;
      w.erase(0, 1);
    }
    // With no slash, slash is npos, and the time's substring simply runs to the end of the word.
    const size_t at = w.find('@'), slash = w.find('/');
    std::snprintf(e.file, sizeof e.file, "%s", w.substr(0, at).c_str());
    e.time = std::stoi(w.substr(at + 1, slash - at - 1));
    if (slash != std::string::npos) {
      const size_t colon = w.find(':', slash);
      e.crossfade = 1;
      e.crossfade_type = crossfade_type_from_text(w.substr(slash + 1, colon - slash - 1).c_str());
      e.crossfade_time = std::stoi(w.substr(colon + 1));
    }
    ++ed.count;
  }
}

// This writes the same compact form set_entries reads, so a test can compare a whole list as one
// string.
std::string entries() {
  const TimelineEditor& ed = timeline_editor;
  std::string out;
  for (int i = 0; i < ed.count; ++i) {
    const timeline_entry& e = ed.entries[i];
    if (!out.empty()) out += ' ';
    if (i == ed.selected) out += '>';
    out += std::string(e.file) + "@" + std::to_string(e.time);
    if (e.crossfade) out += std::string("/") + crossfade_type_name(e.crossfade_type) + ":" + std::to_string(e.crossfade_time);
  }
  return out;
}

// Every case below expects the line to be accepted even when it changes nothing, such as an
// out-of-range value or a line with no entry selected: the dispatcher counts it as handled, and
// only the list shows the effect. Selection wraps at both ends, and an index past the end clears
// it.
TEST_F(TimelineEditorTest, EachLineChangesTheEntriesAsTheEditorDoes) {
  // The launcher: "two" is the current preset (value 1); "add" takes it at the cursor (2500).
  preset_set(0, 0, "one.crs", 0, "st\\one.crs");
  preset_set(0, 1, "two.crs", 1, "st\\two.crs");
  struct Case {
    const char* before;
    const char* line;
    const char* after;
  } cases[] = {
      {"", "timeline,add", "st\\two.crs@2500"},
      {"a@1000 >b@2000", "timeline,add", "a@1000 >b@2000 st\\two.crs@2500"},  // appended, selection kept
      {"a@1000 >b@2000 c@3000", "timeline,delete", "a@1000 c@3000"},
      {"a@1000 b@2000", "timeline,delete", "a@1000 b@2000"},  // nothing selected
      {"a@1 b@2 c@3", "timeline,select,next", ">a@1 b@2 c@3"},
      {"a@1 b@2 >c@3", "timeline,select,next", ">a@1 b@2 c@3"},
      {"a@1 b@2 c@3", "timeline,select,prev", "a@1 b@2 >c@3"},
      {">a@1 b@2 c@3", "timeline,select,prev", "a@1 b@2 >c@3"},
      {"a@1 b@2 c@3", "timeline,select,1", "a@1 >b@2 c@3"},
      {"a@1 >b@2 c@3", "timeline,select,7", "a@1 b@2 c@3"},
      {"a@1 >b@2 c@3", "timeline,select,none", "a@1 b@2 c@3"},
      {"", "timeline,select,next", ""},
      // Retiming: absolute, minutes and seconds, seconds, milliseconds; the order stays.
      {"a@1000 >b@2000", "timeline,time,00:01:02.500", "a@1000 >b@62500"},
      {"a@1000 >b@2000", "timeline,time,1:02.5", "a@1000 >b@62500"},
      {"a@1000 >b@2000", "timeline,time,0.25", "a@1000 >b@250"},
      {"a@1000 >b@2000", "timeline,time,750", "a@1000 >b@750"},
      {"a@1000 >b@2000", "timeline,time,soon", "a@1000 >b@2000"},
      {"a@1000 b@2000", "timeline,time,750", "a@1000 b@2000"},
      // The crossfade of the selected entry.
      {">a@1000", "timeline,xfade,on", ">a@1000/cross:0"},
      {">a@1000/blow:300", "timeline,xfade,off", ">a@1000"},
      {">a@1000/blow:300", "timeline,xfade,maybe", ">a@1000/blow:300"},
      {">a@1000/cross:0", "timeline,xfade_time,2000", ">a@1000/cross:2000"},
      {">a@1000/cross:0", "timeline,xfade_time,90000", ">a@1000/cross:59999"},
      {">a@1000/cross:10", "timeline,xfade_type,motion", ">a@1000/motion:10"},
      {">a@1000/cross:10", "timeline,xfade_type,4", ">a@1000/block_move:10"},
      {">a@1000/blow:10", "timeline,xfade_type,sideways", ">a@1000/blow:10"},
      {">a@1000/blow:10", "timeline,xfade_type,9", ">a@1000/blow:10"},
  };
  // The cursor (2500) and the current preset (1) are set again before each case, so every case
  // starts from the same state whatever the previous line did.
  for (const Case& c : cases) {
    set_entries(c.before);
    timeline_editor.edit_time = 2500;
    presets_launcher.current = 1;
    EXPECT_TRUE(line(c.line)) << c.line;
    EXPECT_EQ(entries(), c.after) << c.before << " | " << c.line;
  }
  // The entry made by "add" keeps where in the launcher it came from.
  set_entries("");
  presets_launcher.current = 1;
  line("timeline,add");
  EXPECT_EQ(timeline_editor.entries[0].preset_page, 0);
  EXPECT_EQ(timeline_editor.entries[0].preset_index, 1);
  // No used preset is current, or the editor is full: nothing is added.
  presets_launcher.current = 40;
  line("timeline,add");
  EXPECT_EQ(timeline_editor.count, 1);
  EXPECT_TRUE(logged("!! timeline: no preset selected to add"));
  presets_launcher.current = 0;
  // Setting the count to the capacity makes the editor full without filling in any entries.
  timeline_editor.count = kTimelineEntries;
  line("timeline,add");
  EXPECT_EQ(timeline_editor.count, kTimelineEntries);
  EXPECT_FALSE(timeline_command("rewind"));
  EXPECT_TRUE(logged("!! timeline: unknown command 'rewind'"));
}

TEST_F(TimelineEditorTest, CursorStartEndAndSwitches) {
  TimelineEditor& ed = timeline_editor;
  struct Case {
    const char* line;
    // A pointer to member lets one table check whichever field each line changes.
    int32_t TimelineEditor::*field;
    int32_t expected;
  } times[] = {
      {"timeline,cursor,00:00:05.000", &TimelineEditor::edit_time, 5000},
      {"timeline,start", &TimelineEditor::start_time, 5000},  // start := the cursor
      {"timeline,end,3000", &TimelineEditor::end_time, 5000}, // never below the start
      {"timeline,end,8000", &TimelineEditor::end_time, 8000},
      {"timeline,start,9000", &TimelineEditor::end_time, 9000},  // a later start pushes the end
      {"timeline,cursor,12000", &TimelineEditor::edit_time, 12000},
      {"timeline,end", &TimelineEditor::end_time, 12000},
  };
  // The cases run in order and depend on each other. "start" takes the cursor's 5000; "end,3000"
  // is raised to that start; "start,9000" pushes the end from 8000 to 9000; "end" with no value
  // takes the cursor's 12000.
  for (const auto& c : times) {
    line(c.line);
    EXPECT_EQ(ed.*c.field, c.expected) << c.line;
  }
  line("timeline,start_from,on");
  EXPECT_TRUE(ed.start_from);
  line("timeline,start_from,toggle");
  EXPECT_FALSE(ed.start_from);
  line("timeline,follow,on");
  // Following: only while playing does the cursor take the clock's time.
  timeline_editor_step(30000);
  EXPECT_EQ(ed.edit_time, 12000);
  ed.playing = true;
  timeline_editor_step(30000);
  EXPECT_EQ(ed.edit_time, 30000);
}

TEST_F(TimelineEditorTest, PlayTurnsEntriesIntoEventsAndPlayingAgainStartsOver) {
  // In the expected events, the "cross" fade begins at its entry's time (2000). The "motion" fade
  // of 1000 ms begins at 4000 - 1000 / 2 = 3500.
  set_entries("st\\a.crs@1000 st\\b.crs@2000/cross:500 st\\c.crs@4000/motion:1000");
  line("timeline,play");
  const std::vector<std::string> expected = {
      "00:00:01.000,insert,st\\a.crs",        "00:00:02.000,insert,st\\b.crs",
      "00:00:02.000,fx_scene_fade,500,cross,10", "00:00:03.500,fx_scene_fade,1000,motion,10",
      "00:00:04.000,insert,st\\c.crs",
  };
  EXPECT_EQ(event_lines(), expected);
  EXPECT_TRUE(timeline_editor.playing);
  // Playing again rebuilds the events rather than adding to them, so the list stays the same.
  line("timeline,play");
  EXPECT_EQ(event_lines(), expected) << "no entry twice";
  line("timeline,stop");
  EXPECT_EQ(event_count(), 0);
  EXPECT_FALSE(timeline_editor.playing);
}

TEST_F(TimelineEditorTest, PathsWithBlanksAndCommasSaveAndLoadBackIdentically) {
  set_entries("");
  TimelineEditor& ed = timeline_editor;
  // The paths hold a blank, commas, nothing special, and a leading '#'.
  const char* files[] = {"my states\\a b.crs", "st,ates\\x,y.crs", "plain\\c.crs", "#1.crs"};
  for (int i = 0; i < 4; ++i) {
    timeline_entry& e = ed.entries[ed.count++];
    std::snprintf(e.file, sizeof e.file, "%s", files[i]);
    e.time = 1000 * (i + 1);
    // Entry 2 has its crossfade off but keeps a crossfade time of 500, and the saved file below
    // still writes that 500.
    e.crossfade = i != 2;
    e.crossfade_time = 250 * i;
    e.crossfade_type = (2 * i + 1) % kCrossfadeTypes;
  }
  // A copy taken before saving is what the loaded entries are compared with.
  const TimelineEditor before = ed;
  ASSERT_TRUE(line("timeline,save"));
  EXPECT_TRUE(logged("timeline saved"));
  const auto bytes = read_bytes(data / "timeline.ctd");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "\"my states\\a b.crs\" 1000 1 0 adds\r\n"
            "\"st,ates\\x,y.crs\" 2000 1 250 stripe_shift\r\n"
            "plain\\c.crs 3000 0 500 motion\r\n"
            " #1.crs 4000 1 750 adds\r\n");  // not read as a comment
  set_entries("");
  line("timeline,load");
  ASSERT_EQ(ed.count, 4);
  for (int i = 0; i < 4; ++i) {
    const timeline_entry &a = before.entries[i], &b = ed.entries[i];
    EXPECT_STREQ(b.file, a.file);
    EXPECT_EQ(b.time, a.time);
    EXPECT_EQ(b.crossfade, a.crossfade);
    EXPECT_EQ(b.crossfade_time, a.crossfade_time);
    EXPECT_EQ(b.crossfade_type, a.crossfade_type);
  }
  // Played, the path is the insert's whole value, commas and all.
  timeline_start();
  EXPECT_EQ(events_with("insert,st,"), std::vector<std::string>{"00:00:02.000,insert,st,ates\\x,y.crs"});
  // The file is replaced through a temporary name: nothing else is left beside it.
  std::vector<std::string> names;
  // After the save, the data directory must hold only the final file and no leftover temporary
  // one.
  for (const auto& f : std::filesystem::directory_iterator(data.str())) names.push_back(f.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"timeline.ctd"});
}

TEST_F(TimelineEditorTest, AFileOfThreeHundredEntriesLoadsTheFirst256AndSaysSo) {
  // The leading line starting with ';' is not counted as an entry: 300 entries follow it.
  std::string text = "; a long show\r\n";
  for (int i = 0; i < 300; ++i) text += "s\\" + std::to_string(i) + ".crs " + std::to_string(i * 100) + " 0 0 cross\r\n";
  write_text(data / "timeline.ctd", text);
  timeline_editor_load();
  ASSERT_EQ(timeline_editor.count, kTimelineEntries);
  EXPECT_STREQ(timeline_editor.entries[255].file, "s\\255.crs");
  EXPECT_EQ(timeline_editor.entries[255].time, 25500);
  EXPECT_TRUE(logged("!! timeline: 300 entries in timeline.ctd, the first 256 are loaded"));
  // A preset path longer than the field holds names no file: its line is left out.
  write_text(data / "timeline.ctd", std::string(140, 'x') + ".crs 100 0 0 cross\r\nok.crs 200 0 0 cross\r\n");
  timeline_editor_load();
  ASSERT_EQ(timeline_editor.count, 1);
  EXPECT_STREQ(timeline_editor.entries[0].file, "ok.crs");
}

}  // namespace
