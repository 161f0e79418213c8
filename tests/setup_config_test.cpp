// The configuration file of the setup screens: every item's line through the store and back,
// reading a damaged file, saving with a backup, and the error report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "cli_test_util.h"
#include "config/config.h"
#include "config/setup_config.h"
#include "core/log.h"
#include "data/paths.h"
#include "platform/files.h"

using namespace vx;

namespace {

// Whole-file read, used to compare bytes before and after saves.
std::string read(const std::string& path) {
  std::string s;
  plat::read_file_whole(path, s);
  return s;
}

// True if any captured log line contains the text as a substring.
bool logged(const std::string& text) {
  for (const auto& l : log_lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The config store is cleared on both sides of each test; TearDown also resets the data root,
// since one test points it at the scratch folder.
struct SetupConfigTest : ::testing::Test {
  vxtest::TestDir dir;
  void SetUp() override { config_clear(); }
  void TearDown() override {
    config_clear();
    set_data_root("dat");
  }
};

TEST_F(SetupConfigTest, EveryItemTypeWritesItsLineAndReadsBackThroughTheStore) {
  struct Case {
    const char* key;
    int value;
    const char* text;
    bool enabled;
    const char* line;         // what the item writes
    // An empty string means the key is present with no value; "-" means the key is absent.
    const char* store_value;  // what the engine's store then answers ("-" for absent)
  };
  const Case cases[] = {
      {"fastquit", 0, "", true, "fastquit", ""},
      {"fastquit", 0, "", false, ";fastquit", "-"},
      {"fps_max", 30, "", true, "fps_max=30", "30"},
      {"replay", 0, "show.ctl", true, "replay=show.ctl", "show.ctl"},
      {"midi_mixer_xfade", 21, "", true, "midi_mixer_xfade=21", "21"},
      {"display_primary", 1, "", true, "display_primary=gui", "gui"},
      {"display_secondary", 0, "", true, "display_secondary=<none>", "<none>"},
      {"source_plasma", 3, "", true, "source_plasma\r\nf3=plasma", ""},
      {"resolution", 3, "", true, "resolution=1280x720", "1280x720"},
      {"render_cores", 0, "", true, "render_cores=auto", "auto"},
      {"render_cores", 3, "", true, "render_cores=4", "4"},
      {"output_mode", 9, "", true, "output_mode=1280x720", "1280x720"},
      {"gui_mode", 13, "", true, "gui_mode=1920x1080", "1920x1080"},
      {"tool_colors", 0, "", true, "tool_colors", ""},
      {"sound_device", 0, "usb audio", true, "sound_device=usb audio", "usb audio"},
      {"midi_control_device", 0, "launch: port 1", true, "midi_control_device=launch: port 1", "launch: port 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh catalogue for each case, so values set in earlier cases cannot leak into later ones.
    SetupCatalogue cat = setup_catalogue();
    SetupItem* it = setup_find(cat, c.key);
    ASSERT_NE(it, nullptr);
    it->value = c.value;
    it->text = c.text;
    it->enabled = c.enabled;
    const std::string text = setup_text(cat);
    // Framing the line with \r\n on both sides requires a whole line: "fps_max=30" would not match
    // "fps_max=300".
    EXPECT_NE(text.find("\r\n" + std::string(c.line) + "\r\n"), std::string::npos);
    // The engine's store reads the file as configuration lines.
    config_clear();
    for (const auto& l : config_split_lines(text)) config_add_line(l.c_str());
    // A disabled item is written behind ';', so the store has no such key at all.
    if (std::string(c.store_value) == "-") {
      EXPECT_EQ(config_has(c.key), 0);
    } else {
      EXPECT_EQ(config_has(c.key), 1);
      EXPECT_STREQ(config_text(c.key), c.store_value);
    }
    // And the setup reads it back into the same item, with nothing left over.
    SetupCatalogue back = setup_catalogue();
    setup_read(back, text);
    const SetupItem* b = setup_find(back, c.key);
    EXPECT_EQ(b->enabled, c.enabled);
    EXPECT_EQ(b->value, c.value);
    EXPECT_EQ(b->text, it->text);
    // Every line an item writes is taken back by that same item, so nothing is kept as unknown,
    // and writing again gives identical text.
    EXPECT_TRUE(back.kept.empty());
    EXPECT_TRUE(back.problems.empty());
    EXPECT_EQ(setup_text(back), text);
  }
  // The layout: literal lines first, then each section under its header.
  const std::string fresh = setup_text(setup_catalogue());
  // rfind from position 0 is a starts-with test: the file opens with the banner and then the first
  // section header.
  EXPECT_EQ(fresh.rfind("###########################\r\n# Vexmira config file #\r\n###########################\r\n"
                        "# ----------------------------------\r\n# Startup & Engine\r\n",
                        0),
            0u);
  EXPECT_LT(fresh.find("# Startup & Engine"), fresh.find("# Sources\r\n"));
  EXPECT_LT(fresh.find("# Sources\r\n"), fresh.find("# Sources' Crossfades"));
  EXPECT_LT(fresh.find("# Faders' Parameters"), fresh.find("# Midi Devices"));
}

TEST_F(SetupConfigTest, ADamagedFileReadsReportsItsLinesAndKeepsWhatItDoesNotKnow) {
  const std::string long_value(70, 'x');
  const std::string text =
      "fps_max=150\r\n"           // 1: out of range
      "mystery_key=5\r\n"         // 2: unknown
      "resolution=1600x900\n"     // 3: not one of the choices
      "replay=" + long_value + "\r\n"  // 4: too long for the store
      "# my own note\r\n"         // 5: a comment of the user's
      "midi_mixer_xfade=knob1\r\n"  // 6: a controller named through another key
      "log=show.log\r\n"          // 7: a flag item with a value
      "fps_max=20\r\n"            // 8: set twice
      ";noloader\r\n"             // 9: a disabled item
      "f2=plasma\r\n"             // 10: a hotkey
      "fastquit";                 // 11: no line end
  SetupCatalogue cat = setup_catalogue();
  setup_read(cat, text);

  std::vector<int> lines;
  for (const auto& p : cat.problems) lines.push_back(p.line);
  // Only out-of-range, unknown, not-a-choice, too-long and repeated lines are problems; the
  // comment, the disabled item, the hotkey, the controller name and the flag with a value are not.
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 3, 4, 8})) << cat.problems.size();
  EXPECT_NE(cat.problems[0].text.find("out of range"), std::string::npos);
  EXPECT_NE(cat.problems[1].text.find("mystery_key"), std::string::npos);
  EXPECT_EQ(setup_find(cat, "fps_max")->value, 99);
  EXPECT_TRUE(setup_find(cat, "fps_max")->enabled);
  EXPECT_FALSE(setup_find(cat, "resolution")->enabled);
  EXPECT_FALSE(setup_find(cat, "noloader")->enabled);
  EXPECT_EQ(setup_find(cat, "noloader")->read_line, 9);
  // The hotkey line f2=plasma sets the source item's value to 2, the reverse of
  // "source_plasma\r\nf3=plasma" written for value 3 above.
  EXPECT_EQ(setup_find(cat, "source_plasma")->value, 2);
  EXPECT_TRUE(setup_find(cat, "fastquit")->enabled);

  // Written again: every line it did not take comes back unchanged, after the catalogue.
  const std::string out = setup_text(cat);
  for (const char* kept : {"mystery_key=5", "resolution=1600x900", "# my own note", "midi_mixer_xfade=knob1",
                           "log=show.log", "fps_max=20"})
    EXPECT_NE(out.find(std::string("\r\n") + kept + "\r\n"), std::string::npos) << kept;
  EXPECT_NE(out.find("\r\nreplay=" + long_value + "\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nfps_max=99\r\n"), std::string::npos);
  // Kept lines follow the catalogue, so the item's own fps_max=99 comes before the kept
  // fps_max=20.
  EXPECT_LT(out.find("\r\nfps_max=99\r\n"), out.find("\r\nfps_max=20\r\n"));
  // Read once more, the file stays as it is: a save never grows or reorders it.
  SetupCatalogue again = setup_catalogue();
  setup_read(again, out);
  // Read back, the output yields the same text, so repeated saves neither grow nor reorder the
  // file.
  EXPECT_EQ(setup_text(again), out);
}

TEST_F(SetupConfigTest, SavingKeepsOneBackupAndAFailedSaveChangesNothing) {
  const std::string path = dir.path + "/vexmira.cfg";
  SetupCatalogue cat = setup_catalogue();
  setup_find(cat, "fps_max")->enabled = true;
  setup_find(cat, "fps_max")->value = 10;
  ASSERT_TRUE(save_configuration(cat, path));
  // No file existed before the first save, so there was nothing to back up.
  EXPECT_FALSE(plat::file_exists(path + ".bak"));
  const std::string first = read(path);
  setup_find(cat, "fps_max")->value = 20;
  ASSERT_TRUE(save_configuration(cat, path));
  setup_find(cat, "fps_max")->value = 30;
  ASSERT_TRUE(save_configuration(cat, path));
  EXPECT_NE(read(path).find("fps_max=30"), std::string::npos);
  // The backup holds the previous save (20), not the first one (10): a single backup, replaced on
  // each save.
  EXPECT_NE(read(path + ".bak").find("fps_max=20"), std::string::npos);
  EXPECT_EQ(first.find("fps_max=20"), std::string::npos);

  // A directory sits where the temporary file would go: nothing is written or moved.
  const std::string before = read(path), backup = read(path + ".bak");
  // The temporary name is the target plus ".tmp" and the process id; the save runs in this
  // process, so getpid gives the same name.
  ASSERT_EQ(mkdir((path + ".tmp" + std::to_string(getpid())).c_str(), 0755), 0);
  setup_find(cat, "fps_max")->value = 40;
  log_reset();
  EXPECT_FALSE(save_configuration(cat, path));
  // The log carries the system's error text for the failed step.
  EXPECT_TRUE(logged("!! config: can't save " + path + ": Is a directory"));
  EXPECT_EQ(read(path), before);
  // Neither the target nor the backup changed, so the backup is not rotated before the temporary
  // file has been written.
  EXPECT_EQ(read(path + ".bak"), backup);

  // The target's directory is a regular file.
  const std::string blocked = dir.path + "/plain/vexmira.cfg";
  // A regular file named plain makes the target's parent a file rather than a directory.
  ASSERT_TRUE(plat::write_file_atomic(dir.path + "/plain", "x", 1));
  log_reset();
  EXPECT_FALSE(save_configuration(cat, blocked));
  EXPECT_TRUE(logged("!! config: can't save " + blocked + ": Not a directory"));
  EXPECT_EQ(read(dir.path + "/plain"), "x");
}

TEST_F(SetupConfigTest, TheErrorReportNamesEveryMissingFolderAndFile) {
  // Relative names in the items resolve under this scratch data root.
  set_data_root(dir.path + "/dat");
  ASSERT_TRUE(plat::make_directories(dir.path + "/dat/vexmira"));
  ASSERT_TRUE(plat::make_directories(dir.path + "/snaps"));
  ASSERT_TRUE(plat::write_file_atomic(dir.path + "/dat/show.ctl", "x", 1));
  SetupCatalogue cat = setup_catalogue();
  auto set = [&](const char* key, const std::string& text, bool on = true) {
    setup_find(cat, key)->text = text;
    setup_find(cat, key)->enabled = on;
  };
  set("avi_dir", dir.path + "/no_avi");
  set("snap_dir", dir.path + "/snaps");
  set("state_dir", dir.path + "/no_states", false);  // not checked while disabled
  set("replay", "show.ctl");
  set("output_shader", "vexmira\\missing.tga");
  set("gui_wallpaper", "vexmira\\paper.tga");
  std::string report;
  // Three errors: the missing AVI folder, the missing shader image and the missing wallpaper; the
  // existing snaps folder, the disabled state folder and the replay present in dat are not
  // reported.
  EXPECT_EQ(configuration_report(cat, "my.cfg", report), 3);
  EXPECT_EQ(report.rfind("*** CONFIG #F1#MY.CFG#F7# ERROR REPORT ***\n \n", 0), 0u);
  EXPECT_NE(report.find("* INVALID OUTPUT DIRECTORY for saving AVI video files: " + dir.path + "/no_avi\n"),
            std::string::npos);
  // The report names the file as "dat\" followed by the item's text, not the full scratch path.
  EXPECT_NE(report.find("* MISSING IMAGE FILE for output shader: dat\\vexmira\\missing.tga\n"), std::string::npos);
  EXPECT_NE(report.find("* MISSING IMAGE FILE for gui wallpaper"), std::string::npos);
  EXPECT_EQ(report.find("snaps"), std::string::npos);
  EXPECT_EQ(report.find("no_states"), std::string::npos);
  EXPECT_EQ(report.find("REPLAY FILE"), std::string::npos);
  EXPECT_NE(report.find("#FD#[! ^O3^O ERRORS FOUND !]\n"), std::string::npos);

  set("replay", "gone.ctl");
  set("avi_dir", dir.path + "/snaps");
  set("output_shader", "show.ctl");
  set("gui_wallpaper", "", false);
  // Only the missing replay counts now: avi_dir names an existing folder, the shader check is
  // satisfied by show.ctl simply existing, and the wallpaper is disabled.
  EXPECT_EQ(configuration_report(cat, "my.cfg", report), 1);
  EXPECT_NE(report.find("* MISSING REPLAY FILE for CTL timeline script recordings: dat\\gone.ctl\n"),
            std::string::npos);
  // With exactly one error the count line uses the singular wording.
  EXPECT_NE(report.find("[! ^O1^O ERROR FOUND !]"), std::string::npos);
  set("replay", "show.ctl");
  EXPECT_EQ(configuration_report(cat, "my.cfg", report), 0);
  EXPECT_NE(report.find("#F3#NO ERRORS FOUND"), std::string::npos);
}

}  // namespace
