// Setup mode as the program runs it: the setup window over vexmira.cfg, driven by an input
// script headless and by xdotool under Xvfb; saving, the backup and "run", which starts the
// engine in place of the setup with the saved file. And the engine's reading of that file.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "instance_util.h"

using namespace vxtest;

namespace {

// The build directory comes from the compile definition VX_BINARY_DIR; each spawned run takes its
// data folder from its dat subfolder, so these tests do not depend on the working directory.
const std::string kBin = VX_BINARY_DIR;

// CRLF line ends and a key the setup does not know; the untouched file and the backup are compared
// with these exact bytes, and the saved file is checked for keeping my_own_key.
const char kStartFile[] = "log\r\nresolution=640x480\r\nnosound\r\nmy_own_key=7\r\n";

// The pixel that steps the resolution item to its next size: the right end of its stepper,
// two cells after the size's text.
std::pair<int, int> next_resolution_pixel(const std::vector<std::string>& rows) {
  // The second member of find_cells's result is used as the row of the item's label; a negative
  // row means the label is not on screen.
  const auto key = find_cells(rows, "resolution");
  if (key.second < 0) return {-1, -1};
  const size_t c = rows[static_cast<size_t>(key.second)].find("640x480");
  if (c == std::string::npos) return {-1, -1};
  // Cells are 8 pixels square, and +4 aims at a cell's centre; "640x480" is 7 cells, so c + 7 is
  // the cell just after it and c + 8 the stepper's end: text at column 20 on row 12 gives (20 + 8)
  // * 8 + 4 = 228 and 12 * 8 + 4 = 100.
  return {static_cast<int>(c + 7 + 1) * 8 + 4, key.second * 8 + 4};
}

TEST(SetupCli, HeadlessSetupDiscardsOrSavesAndRunsTheEngineWithTheNewSize) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  const std::string cfg = dir + "/vexmira.cfg";
  {
    // Binary mode keeps the \r\n bytes as written, and the temporary stream closes at the end of
    // the statement, so the file is complete before the program starts.
    std::ofstream(cfg, std::ios::binary) << kStartFile;
  }
  const std::string instance = test_instance("setup-cli");
  // Escape asks to forget the changes, Y agrees: the file stays as it was, no backup.
  {
    // Escape raises the question about discarding the changes; y, sent a little later, answers it.
    std::ofstream(dir + "/quit.txt") << "200 key tap escape\n+100 key tap y\n";
  }
  // --dump-gui writes text dumps of the screen into dir/gui every 10 frames, and --frames bounds
  // the run, so the program must end by itself with status 0.
  pid_t app = spawn(dir, {"--headless", "--data", kBin + "/dat", "--instance", instance, "--dump-gui", "gui",
                          "--dump-every", "10", "--input", "quit.txt", "--frames", "2000"},
                    dir + "/out1.txt");
  ASSERT_EQ(wait_exit(app, 60000), 0) << read_file(dir + "/out1.txt");
  EXPECT_EQ(read_file(cfg), kStartFile);
  // Discarding writes nothing, so no backup is made either.
  EXPECT_FALSE(std::filesystem::exists(cfg + ".bak"));
  EXPECT_NE(read_file(dir + "/vexmira.log").find("> gui setup < init"), std::string::npos);
  // The dump is named by its frame number; it is the screen as text, one line per cell row, and it
  // is where the click target is found.
  const std::vector<std::string> rows = lines_of(read_file(dir + "/gui/gui_000010.txt"));
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_GE(find_cells(rows, "VEXMIRA SETUP").first, 0);
  const auto px = next_resolution_pixel(rows);
  ASSERT_GE(px.first, 0) << read_file(dir + "/gui/gui_000010.txt");

  // A click steps the resolution to 800x600; the digit 0 asks to save and run windowed, Y
  // agrees: the engine takes the process's place with the saved file.
  {
    std::ofstream(dir + "/run.txt") << "200 mouse move " << px.first << " " << px.second
                                    << "\n+20 mouse down left\n+20 mouse up left\n+100 key tap 0\n+100 key tap y\n";
  }
  // Removing the first run's log means wait_for_text can only match a line written by this run.
  std::filesystem::remove(dir + "/vexmira.log");
  // No --frames here: the engine started by "run" keeps going, so the test stops it with SIGTERM
  // once the log shows it.
  app = spawn(dir, {"--headless", "--data", kBin + "/dat", "--instance", instance, "--input", "run.txt"},
              dir + "/out2.txt");
  // The init line carries the size, so 800x600 shows that the engine read the saved file and not
  // the starting one.
  const bool started = wait_for_text(dir + "/vexmira.log", "> engine < init 800x600", 60000);
  kill(app, SIGTERM);
  // The process is killed, so only that it ends is checked, not its exit status.
  EXPECT_GE(wait_exit(app, 60000), 0);
  // Asserted after the kill so that a failure does not leave the process running.
  ASSERT_TRUE(started) << read_file(dir + "/out2.txt") << read_file(dir + "/vexmira.log");
  const std::string saved = read_file(cfg);
  EXPECT_NE(saved.find("\r\nresolution=800x600\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\nmy_own_key=7\r\n"), std::string::npos);
  // The backup holds the exact bytes from before the save.
  EXPECT_EQ(read_file(cfg + ".bak"), kStartFile);
}

TEST(SetupCli, SetupMakesTheConfigurationFileItIsGivenWhenThereIsNone) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  {
    std::ofstream(dir + "/run.txt") << "200 key tap 0\n+100 key tap y\n";
  }
  // new.cfg does not exist yet; saving from the setup has to create it.
  pid_t app = spawn(dir, {"--headless", "--data", kBin + "/dat", "--instance", test_instance("setup-new"), "--config",
                          "new.cfg", "--input", "run.txt"},
                    dir + "/out.txt");
  // Polls the file until the resolution line shows up, which only a save can write.
  const bool saved = wait_for_text(dir + "/new.cfg", "resolution=", 60000);
  kill(app, SIGTERM);
  EXPECT_GE(wait_exit(app, 60000), 0);
  EXPECT_TRUE(saved) << read_file(dir + "/out.txt");
}

TEST(SetupCli, TheEngineReadsItsFileBelowTheCommandLine) {
  TestDir scratch;
  const std::string& dir = scratch.path;
  {
    // One file with CRLF line ends, the other with bare LF and no final line end; both forms must
    // be read.
    std::ofstream(dir + "/vexmira.cfg") << "res_x=1024\r\nres_y=600\r\nlog\r\n";
    std::ofstream(dir + "/other.cfg") << "res_x=320\nres_y=200\nlog";
  }
  struct Case {
    std::vector<std::string> args;
    const char* size;
  };
  // -k overrides a single key and leaves the rest of the file in force: res_x=800 over 1024x600
  // gives 800x600, and res_y=240 over other.cfg's 320x200 gives 320x240; --config replaces the
  // default file entirely.
  const Case cases[] = {
      {{}, "1024x600"},
      {{"-k", "res_x=800"}, "800x600"},
      {{"--config", "other.cfg"}, "320x200"},
      {{"--config", "other.cfg", "-k", "res_y=240"}, "320x240"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir + "/vexmira.log");
    // The leading 0 runs the engine directly, and --frames 1 makes each run end by itself.
    std::vector<std::string> args = {"0", "--headless", "--frames", "1", "--data", kBin + "/dat", "-k", "nosound",
                                     "--instance", test_instance("setup-read")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t app = spawn(dir, args, dir + "/out.txt");
    ASSERT_EQ(wait_exit(app, 60000), 0) << read_file(dir + "/out.txt");
    EXPECT_NE(read_file(dir + "/vexmira.log").find(std::string("> engine < init ") + c.size), std::string::npos)
        << c.size;
  }
}

TEST(SetupCli, SetupWindowUnderXvfbSavesAndRuns) {
  if (run("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb or xdotool is missing";
  TestDir scratch;
  const std::string& dir = scratch.path;
  // An empty display name means the X server could not be started.
  Xvfb x(dir);
  if (x.display.empty()) GTEST_SKIP() << "no X server could start";
  const std::string cfg = dir + "/vexmira.cfg";
  {
    std::ofstream(cfg, std::ios::binary) << kStartFile;
  }
  const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
  // build/vexmira with no argument: the setup window.
  pid_t app = spawn(dir, {"--data", kBin + "/dat", "--instance", test_instance("setup-x11"), "--dump-gui", "gui",
                          "--dump-every", "20"},
                    dir + "/out.txt", {"DISPLAY=" + x.display, "SDL_AUDIODRIVER=dummy"});
  // The window id lets mouse and key events be aimed at this window.
  const std::string id = find_window(x.display, "^MOLQA - ORVANE", 640, 30000);
  ASSERT_FALSE(id.empty()) << "no setup window\n" << read_file(dir + "/out.txt");
  std::vector<std::string> rows;
  // Up to 200 polls 100 ms apart: a dump that is missing or still being written has fewer than 60
  // rows.
  for (int i = 0; i < 200 && rows.size() < 60; ++i) {
    rows = lines_of(read_file(dir + "/gui/gui_000020.txt"));
    if (rows.size() < 60) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(rows.size(), 60u);
  const auto px = next_resolution_pixel(rows);
  ASSERT_GE(px.first, 0);
  // With --window the coordinates are relative to the window, matching the cell pixels computed
  // from the dump.
  run(xdo + "mousemove --window " + id + " " + std::to_string(px.first) + " " + std::to_string(px.second) +
      " click 1 >/dev/null 2>&1");
  // The click has landed once the dump shows the new size.
  bool stepped = false;
  for (int i = 0; i < 100 && !stepped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string newest;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/gui"))
      if (e.path().extension() == ".txt" && e.path().string() > newest) newest = e.path().string();
    const auto r = lines_of(read_file(newest));
    const auto k = find_cells(r, "resolution");
    stepped = k.second >= 0 && r[static_cast<size_t>(k.second)].find("800x600") != std::string::npos;
  }
  ASSERT_TRUE(stepped);
  // Each key is sent with windowfocus so it reaches the setup window; the pause gives the save
  // question time to appear before y answers it.
  run(xdo + "windowfocus " + id + " key 0 >/dev/null 2>&1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run(xdo + "windowfocus " + id + " key y >/dev/null 2>&1");
  const bool started = wait_for_text(dir + "/vexmira.log", "> engine < init 800x600", 60000);
  kill(app, SIGTERM);
  EXPECT_GE(wait_exit(app, 60000), 0);
  ASSERT_TRUE(started) << read_file(dir + "/out.txt") << read_file(dir + "/vexmira.log");
  EXPECT_NE(read_file(cfg).find("\r\nresolution=800x600\r\n"), std::string::npos);
  EXPECT_EQ(read_file(cfg + ".bak"), kStartFile);
}

}  // namespace
