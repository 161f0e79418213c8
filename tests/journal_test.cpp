// The journal beside the record file: what a run that did not end normally leaves, and how
// the next start turns it into a record file.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "core/clock.h"
#include "core/log.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "platform/files.h"
#include "timeline/events.h"
#include "timeline/journal.h"
#include "timeline/replay.h"

using namespace vx;
using namespace vxtest;

namespace {

struct EventJournal : ::testing::Test {
  ScratchDir data;
  void SetUp() override {
    set_data_root(data.str());
    config_clear();
    log_reset();
    clear_events();
    recording_restart();
    set_no_record(false);
  }
  void TearDown() override {
    journal_close(false);
    clear_events();
    config_clear();
    set_data_root("dat");
    engine_clock = EngineClock();
  }
  std::string text(const std::string& rel) {
    auto b = read_bytes(data / rel);
    return std::string(b.begin(), b.end());
  }
  bool logged(const std::string& line) {
    for (const auto& l : log_lines())
      if (l == line) return true;
    return false;
  }
};

TEST_F(EventJournal, ALeftJournalBecomesTheNextNumberedRecordFile) {
  write_text(data / "rec.ctl", "an earlier recording");
  // Lines as they were recorded: events ahead of and behind the clock, one line that is not
  // an event, and a last line the crash cut short.
  write_text(data / "rec.ctl.journal",
             "00:00:01.000,mixer,blur,1\r\n"
             "00:00:00.500,insert,states\\a.crs\r\n"
             "00:00:01.000,mixer,blur,2\r\n"
             "garbage\r\n"
             "00:00:00.500,nop,1\r\n"
             "00:00:02.0");
  std::string saved;
  EXPECT_EQ(journal_recover("rec.ctl", &saved), 4);
  EXPECT_EQ(saved, "rec001.ctl");
  EXPECT_EQ(text("rec001.ctl"),
            "00:00:00.500,insert,states\\a.crs\r\n00:00:00.500,nop,1\r\n"
            "00:00:01.000,mixer,blur,1\r\n00:00:01.000,mixer,blur,2\r\nEOF");
  EXPECT_EQ(text("rec.ctl"), "an earlier recording");
  EXPECT_FALSE(plat::file_exists(data / "rec.ctl.journal"));
  EXPECT_TRUE(logged("> REPLAY < recovered 4 events from rec.ctl.journal"));
  EXPECT_EQ(journal_recover("rec.ctl"), -1) << "nothing left to recover";
}

TEST_F(EventJournal, ANormalEndRemovesItAndTheNextStartRecoversOneThatStayed) {
  config_add_line("record=rec.ctl");
  timeline_load_replay();
  EXPECT_TRUE(journal_active());
  record_event(40, "mixer", "cross_fade,3", 1);
  timeline_save_record();
  EXPECT_FALSE(plat::file_exists(data / "rec.ctl.journal"));
  EXPECT_EQ(text("rec.ctl"), "00:00:00.040,mixer,cross_fade,3\r\nEOF");

  // A run that does not reach its end leaves its journal behind.
  timeline_load_replay();
  record_event(80, "mixer", "cross_fade,4", 1);
  schedule_event(120, "log", "next");
  journal_close(false);
  ASSERT_TRUE(plat::file_exists(data / "rec.ctl.journal"));
  // The next start turns it into rec001.ctl, which replays like any other record file.
  config_add_line("replay=rec001.ctl");
  timeline_load_replay();
  EXPECT_TRUE(logged("> REPLAY < recovered 2 events from rec.ctl.journal"));
  ASSERT_EQ(event_count(), 3);  // with the "eof" line
  EXPECT_STREQ(event_at(0)->value, "cross_fade,4");
  EXPECT_STREQ(event_at(1)->value, "next");
  EXPECT_TRUE(journal_active()) << "this run has a journal of its own";

  // "norecord": nothing is saved, so nothing is journaled.
  journal_close(true);
  config_add_line("norecord");
  timeline_load_replay();
  EXPECT_FALSE(journal_active());
}

}  // namespace
