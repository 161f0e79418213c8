/*
 * Tests the timeline's event list: insertion order, the text format of record files and how it is
 * parsed, saving and reloading, replaying due events through a handler, re-arming and skipping
 * after clock jumps, and growth of the event store. EventsTest gives each test a fresh data root
 * under /tmp and clears events, defines, config and the no-record flag. Its lines() helper prints
 * the list as time,key[,value] text, which is what most assertions compare. The randomized test
 * feeds the same inserts, jumps and handler actions to the engine's list and to a slow std::list
 * model. It checks that both fire the same events in the same order and end with the same times,
 * values and played flags.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/defines.h"
#include "data/paths.h"
#include "timeline/event_store.h"
#include "timeline/events.h"
#include "timeline/replay.h"

using namespace vx;

namespace {

struct EventsTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // The static counter plus the pid gives each test, in any process, its own directory.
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
    // Puts back the default data root so tests that run later do not read this test's directory.
    set_data_root("dat");
    config_clear();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // 12 characters of hh:mm:ss.mmm plus the terminator fit in 16.
    char t[16];
    for (int i = 0; i < event_count(); ++i) {
      const control_event* e = event_at(i);
      format_time(e->time, t);
      // An event with a null value prints as time,key with no trailing comma.
      out.push_back(std::string(t) + "," + e->key + (e->value ? std::string(",") + e->value : ""));
    }
    return out;
  }
};

// Events are kept sorted by time, and equal times keep insertion order (a, b, then d at 1000 ms).
// The played flag does not affect the order.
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
  // With norecord set, live recording is refused but scheduling still inserts, leaving 6 events.
  EXPECT_FALSE(record_event(3000, "live", nullptr, 1));
  EXPECT_TRUE(schedule_event(3000, "scripted", nullptr));
  EXPECT_EQ(event_count(), 6);
}

TEST_F(EventsTest, ReadingTheFileFormat) {
  // Shows the parse rules. Comments start with # or ; after spaces, and CRLF and LF both end
  // lines. Text is lowercased. "+500" is relative to the previous time (2000 + 500), a line with
  // no time inherits it, "+$half" uses the define (2500 + 250), and a relative line with no comma
  // is dropped. The closing EOF becomes an "eof" event at the last time.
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
  // The $define line is kept in the list but already marked played.
  EXPECT_EQ(event_at(4)->played, 1) << "$define is applied at load";
  // Returns the time of the first event with that key, or -1 when there is none.
  EXPECT_EQ(find_event_time("source"), 2750);
  EXPECT_EQ(find_event_time("nothing"), -1);
}

// An offset that would carry the time past either end of the 32-bit range drops its line with a
// log line naming it; the lines after it keep the time they had.
TEST_F(EventsTest, OffsetsBeyondTheTimeRangeAreRefused) {
  log_reset();
  define_number("$far", 2147483000);
  // 1000 + 2147483000 exceeds 2147483647, so line c is refused like the wider offsets. The refused
  // lines leave the time at 1000, so g lands at 1500.
  const char* text =
      "00:00:01.000,a\n"
      "+99999999999,b\n"
      "+2147483000,c\n"
      "+-99999999999,d\n"
      "+$far,e\n"
      "+-2147484000,f\n"
      "+500,g\n";
  parse_record_text(text, std::strlen(text));
  EXPECT_EQ(lines(), (std::vector<std::string>{"00:00:01.000,a", "00:00:01.500,g"}));
  int refused = 0;
  for (const auto& l : log_lines())
    refused += l.find("out of range") != std::string::npos && l.find("line ") != std::string::npos;
  EXPECT_EQ(refused, 5);
  bool named = false;
  for (const auto& l : log_lines()) named = named || l.find("+99999999999,b") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(EventsTest, LongLinesAreDroppedNotSplit) {
  // The 2000-character line is dropped whole rather than cut, and the lines on either side still
  // parse.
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
  // A second save under a taken name gets a numbered name instead of replacing the file.
  ASSERT_TRUE(save_record_file("rec.ctl", &first));
  ASSERT_TRUE(save_record_file("rec.ctl", &second));
  EXPECT_EQ(first, "rec.ctl");
  EXPECT_EQ(second, "rec001.ctl");
  std::ifstream f(dir + "/rec.ctl", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  // Lines end in CRLF and the file closes with EOF and no line break.
  EXPECT_EQ(text, "00:00:00.000,start\r\n00:00:01.500,source,down,plasma\r\n01:02:03.004,mixer,cross_fade,128\r\nEOF");
  auto before = lines();
  ASSERT_TRUE(load_record_file("rec.ctl"));
  auto after = lines();
  ASSERT_EQ(after.size(), before.size() + 1);  // plus the "eof" no-op
  after.pop_back();
  EXPECT_EQ(after, before);
  // A name that climbs out of the data directory is refused.
  EXPECT_FALSE(save_record_file("..\\escape.ctl"));
}

std::vector<std::string> g_fired;
// Test handler. spawn inserts "ahead" at its own time, so it lands after spawn and fires in this
// walk, and "behind" 100 ms earlier, before the walk's position. wipe removes every event after 0
// ms, its own included. self re-inserts itself at the same time without end.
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
  // At 250 ms, a, spawn and then ahead fire; "behind" went in behind the walk and waits for the
  // next call.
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
  // The walk must stop once its own event is gone, so x at 20 ms never fires.
  replay_due(100, fire, nullptr);  // the handler removed its own event
  EXPECT_EQ(event_count(), 0);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"wipe"}));
  clear_events();
  schedule_event(0, "self", nullptr);
  g_fired.clear();
  // An event that keeps re-inserting itself at a due time is cut off per call: more than 100
  // firings but no more than 20000.
  replay_due(0, fire, nullptr);  // bounded per frame
  EXPECT_GT(g_fired.size(), 100u);
  EXPECT_LE(g_fired.size(), 20000u);
}

TEST_F(EventsTest, DeleteAfter) {
  for (int t : {100, 200, 300}) schedule_event(t, "e", nullptr);
  // Only times strictly after the argument go: 300 is removed, 200 stays.
  delete_after(200);
  EXPECT_EQ(event_count(), 2);
  delete_after(0);
  EXPECT_EQ(event_count(), 0);
  // An emptied list accepts new events.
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
  // restart with restart_time=60000 sets the clock offset and marks earlier events played, so only
  // the 90 s event fires.
  timeline_load_replay();
  EXPECT_EQ(engine_clock.restart_offset, 60000);
  g_fired.clear();
  replay_due(100000, fire, nullptr);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"late"}));
  std::string text = format_record_file();
  // The saved record gains a "restart" event at the restart time.
  EXPECT_NE(text.find("00:01:00.000,restart\r\n"), std::string::npos) << text;
  // The clock is global, so it is reset for the tests that follow.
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
  // Milliseconds need all three digits.
  EXPECT_FALSE(is_absolute_time("00:00:01.00"));
  EXPECT_FALSE(is_absolute_time("mixer,blur,20"));
}

}  // namespace

// ---------------------------------------------------------------- against a plain model

// The list as the format describes it, done the slow way: a list walked from the front for
// every operation. The engine's list must fire the same events in the same order and end with
// the same events and flags, whatever mix of inserts, re-arming, skipping, removal and
// handlers that do all of these runs through it.
struct Model {
  // One model event; value starts with a unique id so fired lists can be compared entry by entry.
  struct Ev {
    int32_t time;
    std::string key, value;
    bool played;
  };
  std::list<Ev> list;
  bool removed = false;
  // Walks back from the end past every later event, so an equal time goes after those already
  // there, as in the engine's list.
  void insert(int32_t t, const std::string& k, const std::string& v, bool played) {
    auto it = list.end();
    while (it != list.begin() && std::prev(it)->time > t) --it;
    list.insert(it, {t, k, v, played});
  }
  // Re-arming clears played on every event at or after t.
  void rearm(int32_t t) {
    for (auto& e : list)
      if (e.time >= t) e.played = false;
  }
  // Skipping sets played on every event at or before t.
  void mark(int32_t t) {
    for (auto& e : list)
      if (e.time <= t) e.played = true;
  }
  // Records whether anything was removed so model_replay can stop its walk, as the engine does.
  void remove_after(int32_t t) {
    const size_t before = list.size();
    list.remove_if([&](const Ev& e) { return e.time > t; });
    removed = list.size() != before;
  }
};

Model g_model;
std::vector<std::string> g_model_fired, g_list_fired;
// Gives each generated value a distinct id prefix.
int g_next_id = 0;

// What a fired event does, by its key: "spawn" schedules one event d ms away (d from its
// value), "goto" jumps as the dispatcher does, "cut" removes what lies after a time.
template <typename Insert, typename Rearm, typename Mark, typename Cut>
void act_on(int32_t time, const std::string& key, const std::string& value, Insert ins, Rearm rearm, Mark mark,
            Cut cut) {
  // The value is "id:arg". spawn puts a plain event arg ms from its own time, so a negative arg
  // lands behind it. goto to an earlier time re-arms from there; otherwise it skips up to one ms
  // before the target. cut removes events after arg. For example, "7:-40" on a spawn at 500 ms
  // inserts "7:-40s" at 460 ms.
  const int32_t arg = std::atoi(value.c_str() + value.find(':') + 1);
  if (key == "spawn") {
    ins(time + arg, "plain", value + "s");
  } else if (key == "goto") {
    if (arg < time) rearm(arg);
    else mark(arg - 1);
  } else if (key == "cut") {
    cut(arg);
  }
}

bool list_handler(control_event& e) {
  g_list_fired.push_back(e.value);
  act_on(
      e.time, e.key, e.value,
      [](int32_t t, const char* k, const std::string& v) { schedule_event(t, k, v.c_str()); }, rearm_from,
      mark_played_until, delete_after);
  return true;
}

// Walks the whole list from the front each frame and fires unplayed due events in order. std::list
// insertion keeps the iterator valid: events inserted behind it wait for the next frame, and due
// ones ahead fire in this walk. After any removal the walk ends.
void model_replay(int32_t now) {
  g_model.removed = false;
  for (auto it = g_model.list.begin(); it != g_model.list.end(); ++it) {
    if (it->played || it->time > now) continue;
    it->played = true;
    g_model_fired.push_back(it->value);
    act_on(
        it->time, it->key, it->value,
        [](int32_t t, const char* k, const std::string& v) { g_model.insert(t, k, v, false); },
        [](int32_t t) { g_model.rearm(t); }, [](int32_t t) { g_model.mark(t); },
        [](int32_t t) { g_model.remove_after(t); });
    if (g_model.removed) return;
  }
}

TEST_F(EventsTest, ReplayFromTheCursorMatchesAWalkOverTheWholeList) {
  // A fixed seed keeps every run, and any failure, reproducible.
  std::mt19937 rng(20);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Half the events are plain, a quarter spawn, an eighth goto and an eighth cut; three of four
  // cuts are then dropped.
  const char* keys[] = {"plain", "plain", "plain", "plain", "spawn", "spawn", "goto", "cut"};
  auto add = [&](int32_t t, bool played) {
    const std::string key = keys[pick(0, 7)];
    // Jumps and cuts stay rare and mostly near the event, as in a show.
    int arg = key == "spawn" ? pick(-300, 300) : key == "goto" ? t + pick(-2000, 600) : t + pick(0, 3000);
    if (key == "cut" && pick(0, 3) != 0) return;
    const std::string value = std::to_string(g_next_id++) + ":" + std::to_string(arg);
    g_model.insert(t, key, value, played);
    record_event(t, key.c_str(), value.c_str(), played);
  };
  g_model = Model();
  g_model_fired.clear();
  g_list_fired.clear();
  // 400 events spread over 20 s, about one in five already played.
  for (int i = 0; i < 400; ++i) add(pick(0, 20000), pick(0, 4) == 0);
  int32_t now = 0;
  for (int frame = 0; frame < 1500; ++frame) {
    now += pick(0, 60);
    const int what = pick(0, 40);
    // About one frame in 41 each jumps back, jumps forward or runs the burst of jumps; the rest
    // just advance.
    if (what == 0) {  // the clock jumps back, as a loop does
      now = pick(0, now);
      rearm_from(now);
      g_model.rearm(now);
    } else if (what == 1) {  // and forward
      now += pick(0, 3000);
      // Skipping up to now - 1 leaves events at exactly now due for this frame.
      mark_played_until(now - 1);
      g_model.mark(now - 1);
    } else if (what == 2) {
      // Many jumps to later and later times: more operations than the list keeps apart.
      for (int k = 0; k < 300; ++k) {
        const int32_t t = now - 3000 + k * 10;
        (k % 2 ? rearm_from : mark_played_until)(t);
        if (k % 2) g_model.rearm(t);
        else g_model.mark(t);
      }
    }
    for (int k = pick(0, 3); k > 0; --k) add(now + pick(-500, 2000), pick(0, 2) == 0);
    replay_due(now, list_handler, nullptr);
    model_replay(now);
    ASSERT_EQ(g_list_fired, g_model_fired) << "frame " << frame;
    // Every 100 frames and at the end, both lists must hold the same events in the same order with
    // the same flags.
    if (frame % 100 == 0 || frame == 1499) {
      ASSERT_EQ(event_count(), static_cast<int>(g_model.list.size()));
      int i = 0;
      for (const auto& m : g_model.list) {
        const control_event* e = event_at(i++);
        ASSERT_EQ(e->time, m.time);
        ASSERT_EQ(e->value, m.value);
        ASSERT_EQ(e->played != 0, m.played) << m.value << " at frame " << frame;
      }
    }
  }
  // Guards against a run where too little fired for the comparison to mean anything.
  EXPECT_GT(g_list_fired.size(), 1000u);
}

TEST_F(EventsTest, ATimelineStopEmptiesTheListButNotTheRecord) {
  record_event(1000, "mixer", "blur,1", 1);
  record_event(3000, "mixer", "blur,3", 1);
  // Retiring empties the replay list but keeps the events for the saved record.
  retire_events();
  EXPECT_EQ(event_count(), 0);
  // The clock starts again at 0 after a stop.
  record_event(1000, "mixer", "blur,10", 1);
  schedule_event(2000, "log", "later");
  g_fired.clear();
  replay_due(5000, fire, nullptr);
  // Only the scheduled log event fires; the recorded event was added already played.
  EXPECT_EQ(g_fired, (std::vector<std::string>{"log"})) << "retired events do not replay";
  retire_events();
  record_event(0, "start", nullptr, 1);
  // The record merges retired and live events in time order, with the retired blur,1 ahead of the
  // live blur,10 at the same time.
  EXPECT_EQ(format_record_file(),
            "00:00:00.000,start\r\n00:00:01.000,mixer,blur,1\r\n00:00:01.000,mixer,blur,10\r\n"
            "00:00:02.000,log,later\r\n00:00:03.000,mixer,blur,3\r\nEOF");
  clear_events();
  // clear_events drops the retired events as well.
  EXPECT_EQ(format_record_file(), "EOF") << "a new run starts with an empty record";
}

TEST_F(EventsTest, OnlyExhaustedMemoryEndsRecording) {
  // Far more events than the store holds at first: it grows (outside the frame loop, at once).
  const int64_t before = event_store_nodes();
  // Three chunks past the first capacity force the store to grow during recording.
  const int n = static_cast<int>(before) + 3 * kEventsPerChunk;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(record_event(i, "live", "x", 0)) << i;
  EXPECT_GT(event_store_nodes(), before);
  EXPECT_EQ(event_count(), n);
  // With no memory left to take, recording ends once, with the message, keeping the list.
  clear_events();
  log_reset();
  // With the limit set, growth fails once the room already taken runs out.
  event_store_set_limit(1);
  int kept = 0;
  while (kept < 10 * kEventsPerChunk && record_event(kept, "live", "x", 1)) ++kept;
  event_store_set_limit(0);
  // The events that fit in the capacity grown above are all kept.
  EXPECT_GE(kept, n) << "the room taken before stays usable";
  EXPECT_EQ(event_count(), kept);
  EXPECT_FALSE(recording_enabled());
  // After the failure, scheduled events are refused too until recording restarts.
  EXPECT_FALSE(schedule_event(0, "late", nullptr));
  int messages = 0;
  for (const auto& l : log_lines()) messages += l == "Record ALLOC ERROR - stopping event recording";
  // The stop message is logged exactly once, not once per refused event.
  EXPECT_EQ(messages, 1);
  // A new run records again.
  recording_restart();
  EXPECT_TRUE(schedule_event(0, "again", nullptr));
}
