// The event list's two helper threads: the one that adds room while the frame loop records,
// and the one that writes the journal. ThreadSanitizer runs these.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/run_state.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "platform/files.h"
#include "timeline/event_store.h"
#include "timeline/events.h"
#include "timeline/journal.h"

using namespace vx;
using namespace vxtest;

namespace {

struct LoopRunning {
  LoopRunning() {
    clear_events();
    recording_restart();
    set_no_record(false);
    log_reset();
    engine_loop_running = true;
    events_start_helper();
  }
  ~LoopRunning() {
    events_stop_helper();
    engine_loop_running = false;
    event_store_set_limit(0);
    clear_events();
    recording_restart();
  }
};

int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t p = 0; (p = text.find(line, p)) != std::string::npos; p += line.size()) ++n;
  return n;
}

TEST(EventStoreConcurrency, TheHelperAddsRoomWhileTheLoopRecords) {
  LoopRunning loop;
  // Far past the room there is: the loop takes nodes and texts while the helper adds chunks,
  // and waits for it when a burst outruns it.
  const int64_t before = event_store_nodes();
  const int n = static_cast<int>(before) + 4 * kEventsPerChunk + 123;
  char value[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(value, sizeof value, "cross_fade,%d", i);
    ASSERT_TRUE(record_event(i / 25, "mixer", value, 1)) << i;
  }
  EXPECT_GT(event_store_nodes(), before);
  ASSERT_EQ(event_count(), n);
  // Every text as it went in.
  const control_event* last = event_at(n - 1);
  EXPECT_STREQ(last->value, ("cross_fade," + std::to_string(n - 1)).c_str());
  EXPECT_EQ(last->time, (n - 1) / 25);
  const std::string text = format_record_file();
  EXPECT_EQ(count_lines(text, ",mixer,cross_fade,"), n);
}

TEST(EventStoreConcurrency, WhenTheHelperFindsNoMemoryRecordingEndsWithTheMessage) {
  LoopRunning loop;
  event_store_set_limit(1);
  int kept = 0;
  while (kept < 50 * kEventsPerChunk && schedule_event(kept, "nop", nullptr)) ++kept;
  EXPECT_LT(kept, 50 * kEventsPerChunk);
  EXPECT_EQ(event_count(), kept);
  EXPECT_FALSE(recording_enabled());
  bool said = false;
  for (const auto& l : log_lines()) said |= l == "Record ALLOC ERROR - stopping event recording";
  EXPECT_TRUE(said);
}

TEST(EventJournalConcurrency, RecordedLinesReachTheFileWhileTheRunGoesOn) {
  ScratchDir data;
  set_data_root(data.str());
  clear_events();
  recording_restart();
  set_no_record(false);
  ASSERT_TRUE(journal_open("perf\\rec.ctl"));
  // More than the writer's buffer holds, so the engine side also waits for room.
  char value[32];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(value, sizeof value, "blur,%d", i % 128);
    record_event(i, "mixer", value, 1);
  }
  record_event(5, "start", nullptr, 1);
  // The journal holds the lines in the order they were recorded, in the record file's format.
  std::string expect;
  char t[16];
  for (int i = 0; i < 200000; ++i) {
    format_time(i, t);
    expect += std::string(t) + ",mixer,blur," + std::to_string(i % 128) + "\r\n";
  }
  expect += "00:00:00.005,start\r\n";
  // Without closing: the writer puts them on the disk by itself.
  const std::string path = data / "perf/rec.ctl.journal";
  std::string got;
  for (int waited = 0; waited < 30000 && got.size() < expect.size(); waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got.clear();
    plat::read_file_whole(path, got);
  }
  EXPECT_TRUE(got == expect) << got.size() << " of " << expect.size() << " bytes";
  journal_close(true);
  EXPECT_FALSE(plat::file_exists(path));
  // Closed, the journal takes nothing.
  record_event(9, "late", nullptr, 1);
  EXPECT_FALSE(plat::file_exists(path));
  clear_events();
  set_data_root("dat");
}

}  // namespace
