#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/defines.h"
#include "data/paths.h"
#include "timeline/events.h"
#include "timeline/replay.h"

using namespace vx;

namespace {

struct EventsTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    static int n = 0;
    dir = "/tmp/vexmira-ev-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    set_data_root(dir);
    clear_events();
    clear_defines();
    set_no_record(false);
    config_clear();
  }
  void TearDown() override {
    clear_events();
    set_data_root("dat");
    config_clear();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    char t[16];
    for (int i = 0; i < event_count(); ++i) {
      const control_event* e = event_at(i);
      format_time(e->time, t);
      out.push_back(std::string(t) + "," + e->key + (e->value ? std::string(",") + e->value : ""));
    }
    return out;
  }
};

TEST_F(EventsTest, InsertionOrder) {
  record_event(1000, "a", "1", 1);
  record_event(1000, "b", "2", 1);  // same millisecond: after a
  record_event(500, "first", nullptr, 1);
  record_event(2000, "c", nullptr, 0);
  record_event(1000, "d", nullptr, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"00:00:00.500,first", "00:00:01.000,a,1", "00:00:01.000,b,2",
                                               "00:00:01.000,d", "00:00:02.000,c"}));
  // "norecord" stops live input, not scheduled events.
  set_no_record(true);
  EXPECT_FALSE(record_event(3000, "live", nullptr, 1));
  EXPECT_TRUE(schedule_event(3000, "scripted", nullptr));
  EXPECT_EQ(event_count(), 6);
}

TEST_F(EventsTest, ReadingTheFileFormat) {
  const char* text =
      "# comment\r\n"
      "00:00:00.000,start\r\n"
      "00:00:02.000,Mixer,Blur,20\r\n"
      "+500,mixer,blur,10\r\n"
      "mixer,gray,1\r\n"
      "  ; also a comment\n"
      "$define,half,250\n"
      "+$half,source,down,plasma\n"
      "+nocomma\n"
      "01:02:03.004,late\n"
      "EOF";
  parse_record_text(text, std::strlen(text));
  EXPECT_EQ(lines(), (std::vector<std::string>{"00:00:00.000,start", "00:00:02.000,mixer,blur,20",
                                               "00:00:02.500,mixer,blur,10", "00:00:02.500,mixer,gray,1",
                                               "00:00:02.500,$define,half,250", "00:00:02.750,source,down,plasma",
                                               "01:02:03.004,late", "01:02:03.004,eof"}));
  EXPECT_EQ(event_at(4)->played, 1) << "$define is applied at load";
  EXPECT_EQ(find_event_time("source"), 2750);
  EXPECT_EQ(find_event_time("nothing"), -1);
}

TEST_F(EventsTest, LongLinesAreDroppedNotSplit) {
  std::string text = "00:00:01.000,a\n00:00:02.000,mixer," + std::string(2000, 'x') + "\n00:00:03.000,b\n";
  parse_record_text(text.data(), text.size());
  EXPECT_EQ(lines(), (std::vector<std::string>{"00:00:01.000,a", "00:00:03.000,b"}));
  // A line that fits the buffer stays whole.
  clear_events();
  std::string ok = "00:00:01.000,k," + std::string(900, 'y') + "\n";
  parse_record_text(ok.data(), ok.size());
  ASSERT_EQ(event_count(), 1);
  EXPECT_EQ(std::strlen(event_at(0)->value), 900u);
}

TEST_F(EventsTest, SaveNeverOverwritesAndRoundTrips) {
  record_event(0, "start", nullptr, 1);
  record_event(1500, "source", "down,plasma", 1);
  record_event(3723004, "mixer", "cross_fade,128", 1);
  std::string first, second;
  ASSERT_TRUE(save_record_file("rec.ctl", &first));
  ASSERT_TRUE(save_record_file("rec.ctl", &second));
  EXPECT_EQ(first, "rec.ctl");
  EXPECT_EQ(second, "rec001.ctl");
  std::ifstream f(dir + "/rec.ctl", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  EXPECT_EQ(text, "00:00:00.000,start\r\n00:00:01.500,source,down,plasma\r\n01:02:03.004,mixer,cross_fade,128\r\nEOF");
  auto before = lines();
  ASSERT_TRUE(load_record_file("rec.ctl"));
  auto after = lines();
  ASSERT_EQ(after.size(), before.size() + 1);  // plus the "eof" no-op
  after.pop_back();
  EXPECT_EQ(after, before);
  EXPECT_FALSE(save_record_file("..\\escape.ctl"));
}

std::vector<std::string> g_fired;
bool fire(control_event& e) {
  g_fired.push_back(e.key);
  if (std::strcmp(e.key, "spawn") == 0) {
    schedule_event(e.time, "ahead", nullptr);  // due and ahead: fires this frame
    schedule_event(e.time - 100, "behind", nullptr);  // due but behind the walk: next frame
  }
  if (std::strcmp(e.key, "wipe") == 0) delete_after(0);
  if (std::strcmp(e.key, "self") == 0) schedule_event(e.time, "self", nullptr);
  return true;
}

TEST_F(EventsTest, ReplayFiresDueEventsInListOrder) {
  schedule_event(100, "a", nullptr);
  schedule_event(200, "spawn", nullptr);
  schedule_event(300, "later", nullptr);
  g_fired.clear();
  replay_due(250, fire, nullptr);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"a", "spawn", "ahead"}));
  g_fired.clear();
  replay_due(300, fire, nullptr);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"behind", "later"}));
  // Re-arming and skipping.
  rearm_from(200);
  mark_played_until(250);
  g_fired.clear();
  replay_due(1000, fire, nullptr);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"later"}));
}

TEST_F(EventsTest, HandlersThatDeleteOrInsertThemselvesCannotHangOrCrash) {
  schedule_event(10, "wipe", nullptr);
  schedule_event(20, "x", nullptr);
  g_fired.clear();
  replay_due(100, fire, nullptr);  // the handler removed its own event
  EXPECT_EQ(event_count(), 0);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"wipe"}));
  clear_events();
  schedule_event(0, "self", nullptr);
  g_fired.clear();
  replay_due(0, fire, nullptr);  // bounded per frame
  EXPECT_GT(g_fired.size(), 100u);
  EXPECT_LE(g_fired.size(), 20000u);
}

TEST_F(EventsTest, DeleteAfter) {
  for (int t : {100, 200, 300}) schedule_event(t, "e", nullptr);
  delete_after(200);
  EXPECT_EQ(event_count(), 2);
  delete_after(0);
  EXPECT_EQ(event_count(), 0);
  schedule_event(50, "again", nullptr);
  EXPECT_EQ(event_count(), 1);
}

TEST_F(EventsTest, RestartSkipsEarlierEventsAndIsSaved) {
  {
    std::ofstream f(dir + "/show.ctl");
    f << "00:00:00.000,start\n00:00:30.000,early\n00:01:30.000,late\n";
  }
  config_add_line("replay=show.ctl");
  config_add_line("restart");
  config_add_line("restart_time=60000");
  timeline_load_replay();
  EXPECT_EQ(engine_clock.restart_offset, 60000);
  g_fired.clear();
  replay_due(100000, fire, nullptr);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"late"}));
  std::string text = format_record_file();
  EXPECT_NE(text.find("00:01:00.000,restart\r\n"), std::string::npos) << text;
  engine_clock = EngineClock();
}

TEST(TimeText, FormatAndParse) {
  char t[16];
  struct Case {
    int32_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00.000"}, {1500, "00:00:01.500"}, {3723004, "01:02:03.004"}, {90000000, "25:00:00.000"}};
  for (const auto& c : cases) {
    format_time(c.ms, t);
    EXPECT_STREQ(t, c.text);
    std::string line = std::string(c.text) + ",x";
    EXPECT_TRUE(is_absolute_time(line.c_str()));
    EXPECT_EQ(parse_absolute_time(line.c_str()), c.ms);
  }
  EXPECT_FALSE(is_absolute_time("00:00:01.00"));
  EXPECT_FALSE(is_absolute_time("mixer,blur,20"));
}

}  // namespace
