// The timeline editor through the program: a headless run started with a "timeline.ctd" in
// its data tree traces the entries' actions at their times.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_test_util.h"
#include "instance_util.h"

using namespace vxtest;

namespace {

// The program itself, headless: entries at 1 s and 2 s (the second with a crossfade, a third
// with a "motion" one that starts half its length early) show in the trace at their times.
TEST(TimelineEditorCli, AHeadlessRunTracesTheEntriesAtTheirTimes) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  const std::string dat = dir + "/dat";
  std::filesystem::create_directories(dat + "/states");
  std::ofstream(dat + "/states/one.crs") << "mixer,contrast,11\r\nmixer,blur,5\r\n";
  std::ofstream(dat + "/states/two.crs") << "mixer,contrast,22\r\n+500,mixer,blur,9\r\n";
  std::ofstream(dat + "/timeline.ctd") << "states\\one.crs 1000 0 0 cross\r\n"
                                          "states\\two.crs 2000 1 400 adds\r\n"
                                          "\"states\\one.crs\" 3000 1 1000 motion\r\n";
  const int rc = run("cd " + dir + " && " + kExe + " 1 --headless --frames 100 --trace trace.ctl --data dat" +
                     " -k fps25 -k nosound -k res_x=160 -k res_y=120 --instance " +
                     test_instance("timeline-editor-cli") + " >out.txt 2>&1");
  ASSERT_EQ(rc, 0) << read_file(dir + "/out.txt");
  const std::string trace = read_file(dir + "/trace.ctl");
  for (const char* expected : {
           "00:00:01.000,insert,states\\one.crs\r\n00:00:01.000,mixer,contrast,11\r\n00:00:01.000,mixer,blur,5\r\n",
           "00:00:02.000,insert,states\\two.crs\r\n00:00:02.000,fx_scene_fade,400,adds,10\r\n"
           "00:00:02.000,mixer,contrast,22\r\n",
           "00:00:02.520,mixer,blur,9\r\n",  // +500 falls between frames: the next one, at 25 a second
           "00:00:02.520,fx_scene_fade,1000,motion,10\r\n",
           "00:00:03.000,insert,states\\one.crs\r\n",
       })
    EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n--- trace:\n" << trace;
}

}  // namespace

// A stop (here from the replayed timeline file) empties the event list and rewinds the clock:
// the entry after it never plays, but the record written at the end keeps what came before.
TEST(TimelineEditorCli, AStopKeepsWhatWasPlayedBeforeItInTheRecord) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  const std::string dat = dir + "/dat";
  std::filesystem::create_directories(dat + "/states");
  std::ofstream(dat + "/states/one.crs") << "mixer,contrast,11\r\n";
  std::ofstream(dat + "/states/two.crs") << "mixer,contrast,22\r\n";
  std::ofstream(dat + "/timeline.ctd") << "states\\one.crs 1000 0 0 cross\r\nstates\\two.crs 2000 0 0 cross\r\n";
  std::ofstream(dat + "/show.ctl") << "00:00:01.500,timeline,stop\r\nEOF";
  const int rc = run("cd " + dir + " && " + kExe + " 1 --headless --frames 100 --trace trace.ctl --data dat" +
                     " -k fps25 -k nosound -k res_x=160 -k res_y=120 -k replay=show.ctl -k record=rec.ctl" +
                     " --instance " + test_instance("timeline-editor-stop") + " >out.txt 2>&1");
  ASSERT_EQ(rc, 0) << read_file(dir + "/out.txt");
  const std::string trace = read_file(dir + "/trace.ctl");
  EXPECT_NE(trace.find("00:00:01.520,timeline,stop\r\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("insert,states\\two.crs"), std::string::npos) << trace;
  const std::string record = read_file(dat + "/rec.ctl");
  for (const char* line : {"00:00:01.000,insert,states\\one.crs\r\n", "00:00:01.000,mixer,contrast,11\r\n",
                           "00:00:01.500,timeline,stop\r\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n--- record:\n" << record;
}
