/*
 * Tests how state files are found and applied: listings, random and browsed inserts, the presets
 * launcher, the timeline editor file and the timeline music. Each test writes `.crs` files under
 * the data tree, and can also open a data pack built by `open_pack`. It then drives the engine
 * through `act`, `browse_states` or the timeline calls, and checks the log, the scheduled events
 * or the launcher. The fixture closes any pack and resets sound both before and after each test,
 * so no test sees another's pack or playing slot. `write_music` makes the WAV file that the two
 * music tests play.
 */
#include <sndfile.h>

#include <set>

#include <cmath>

#include "control_test_util.h"
#include "data/pack.h"
#include "platform/music.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "timeline/editor.h"
#include "timeline/states.h"

using namespace vx;
using namespace vxtest;

namespace {

struct StatesTest : ControlFixture {
  void SetUp() override {
    ControlFixture::SetUp();
    plat::platform_set(plat::make_headless_platform(1));
    sound_reset();
    // Closing here means a pack left open by an earlier run cannot join this test's listings.
    pack_close();
  }
  void TearDown() override {
    pack_close();
    sound_reset();
    // The platform's music object is reset as well, so a track loaded by a music test does not
    // carry into the next one.
    plat::platform().music.reset();
    ControlFixture::TearDown();
  }
  // A data pack with these text entries, opened as the process's pack.
  void open_pack(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<PackInput> in;
    for (const auto& [name, text] : entries) {
      PackInput p;
      p.name = name;
      p.data = bytes_of(text);
      in.push_back(p);
    }
    std::vector<uint8_t> img;
    std::string err;
    // An ASSERT inside this void helper only returns from the helper; on failure `err` carries the
    // encoder's message.
    ASSERT_TRUE(pack_encode(in, img, &err)) << err;
    // The pack is opened from a file on disk, the way a real pack is; `pack_open_file` returns 0
    // on success.
    write_bytes(data / "pack.dat", img);
    ASSERT_EQ(pack_open_file((data / "pack.dat").c_str()), 0);
  }
};

TEST_F(StatesTest, ListingsJoinThePackAndTheTree) {
  write_text(data / "states/b.crs", "log,b\n");
  write_text(data / "states/d.crs", "log,d tree\n");
  write_text(data / "states/notes.txt", "");
  write_text(data / "states/deeper/x.crs", "");
  open_pack({{"states\\a.crs", "log,a\n"},
             {"states\\d.crs", "log,d pack\n"},
             {"states\\sub\\y.crs", ""},
             {"other\\c.crs", ""}});
  // The tree's and the pack's entries are merged, sorted, and listed once: `d.crs` is in both but
  // appears once. `notes.txt`, the files in subfolders and `other\c.crs` are left out.
  EXPECT_EQ(list_states("states"), (std::vector<std::string>{"a.crs", "b.crs", "d.crs"}));
  // The directory name matches regardless of case, and a trailing backslash is accepted.
  EXPECT_EQ(list_states("STATES\\"), (std::vector<std::string>{"a.crs", "b.crs", "d.crs"}));
  EXPECT_TRUE(list_states("nothing").empty());
  // A path that climbs out with `..` lists nothing, even though `states` exists.
  EXPECT_TRUE(list_states("..\\states").empty());
  // A state in the pack is inserted like one in the tree.
  act("insert,states\\a.crs", 100);
  EXPECT_TRUE(logged("a"));
}

TEST_F(StatesTest, InsertRandPicksEveryStateOfTheDirectory) {
  for (const char* n : {"s1", "s2", "s3"}) write_text(data / (std::string("rnd/") + n + ".crs"), std::string("log,") + n + "\n");
  std::set<std::string> seen;
  // Sixty random picks from three files are expected to reach each of them; the log lines "s1",
  // "s2" and "s3" come from the states' own `log` commands.
  for (int i = 0; i < 60; ++i) act("insert_rand,rnd", i);
  for (const auto& l : log_lines())
    if (l.size() == 2 && l[0] == 's') seen.insert(l);
  EXPECT_EQ(seen, (std::set<std::string>{"s1", "s2", "s3"}));
  act("insert_rand,empty_dir", 100);
  EXPECT_TRUE(logged("WARNING (insert_rand) >> no *.crs files here empty_dir"));
}

TEST_F(StatesTest, BrowsingWrapsAtBothEnds) {
  for (const char* n : {"a", "b", "c"}) write_text(data / (std::string("br/") + n + ".crs"), "");
  // Without `browse_states_dir` in the config, browsing does nothing and returns false.
  EXPECT_FALSE(browse_states(1)) << "no browse_states_dir";
  config_add_line("browse_states_dir=br");
  std::vector<std::string> got;
  // With no earlier position, -1 gives the last file (c), then b. +1 goes back to c, wraps past
  // the end to a, then reaches b.
  for (int step : {-1, -1, 1, 1, 1}) {
    clear_events();
    ASSERT_TRUE(browse_states(step));
    // Each step schedules exactly one `insert` event, unplayed, whose value is the state's path.
    ASSERT_EQ(event_count(), 1);
    EXPECT_STREQ(event_at(0)->key, "insert");
    EXPECT_EQ(event_at(0)->played, 0);
    got.push_back(event_at(0)->value);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"br\\c.crs", "br\\b.crs", "br\\c.crs", "br\\a.crs", "br\\b.crs"}));
  EXPECT_TRUE(logged("br\\c.crs"));
}

TEST_F(StatesTest, PresetSelectsTheFirstUsedEntryByName) {
  // The arguments read as page, index, name and value, as the expected `current` values show.
  preset_set(3, 5, "calm", 35);
  preset_set(1, 9, "calm", 19);
  preset_set(0, 0, "storm", 1);
  preset_set(9, 0, "nowhere", 2);  // no such page
  // Two entries are named "calm". Page 1 index 9 (value 19) wins over page 3 index 5, so entries
  // are searched page by page.
  act("preset,calm");
  EXPECT_EQ(presets_launcher.current, 19);
  act("preset,unknown");
  // An unknown name leaves the current selection as it was.
  EXPECT_EQ(presets_launcher.current, 19);
  control_reset(0, 0);  // the launcher is emptied at engine start
  act("preset,storm");
  // After the reset, "storm" no longer exists, and `current` reads 0.
  EXPECT_EQ(presets_launcher.current, 0);
}

TEST_F(StatesTest, PresetsLauncherIsFilledFromTheStateFolders) {
  for (const char* n : {"st/b.crs", "st/a.crs", "st/zeta/z.crs", "st/alpha/y.crs", "st/alpha/x.crs"})
    write_text(data / n, std::string("log,") + n + "\n");
  write_text(data / "st/empty/readme.txt", "");
  // A subfolder that only the data pack holds is a page too.
  open_pack({{"st\\packed\\p.crs", "log,packed\n"}});
  config_add_line("state_dir=st");
  // `control_reset` fills the launcher from `state_dir`. Page 0 holds the root's files, sorted (a,
  // b). Then each subfolder with states gets a page in name order: alpha 1, packed 2 (pack only),
  // zeta 3.
  control_reset(0, 0);
  struct Want {
    int page, index;
    const char* name;
  } want[] = {{0, 0, "a.crs"}, {0, 1, "b.crs"}, {1, 0, "x.crs"}, {1, 1, "y.crs"}, {2, 0, "p.crs"}, {3, 0, "z.crs"}};
  for (const auto& w : want) {
    const preset_entry& e = presets_launcher.entries[w.page][w.index];
    EXPECT_TRUE(e.used) << w.name;
    EXPECT_STREQ(e.name, w.name);
    // An entry's value encodes its place: page times `kPresetsPerPage` plus index.
    EXPECT_EQ(e.value, w.page * kPresetsPerPage + w.index);
  }
  EXPECT_FALSE(presets_launcher.entries[4][0].used) << "the folder without states has no page";
  // The second page (index 1) is keyed '2'.
  EXPECT_EQ(presets_launcher.page_key[1], '2');
  // Selecting an entry applies its state.
  act("preset,y.crs", 100);
  // 65 is the value of `y.crs`, which sits on page 1 at index 1.
  EXPECT_EQ(presets_launcher.current, 65);
  EXPECT_TRUE(logged("st/alpha/y.crs"));
  act("preset,p.crs", 200);
  EXPECT_TRUE(logged("packed"));
}

TEST_F(StatesTest, EditorEntriesBecomeEventsWithTheirCrossfades) {
  // Fields: file, time in ms, fade flag, fade length in ms, fade type. The first line starts with
  // ';' and is not counted.
  write_text(data / "timeline.ctd",
             "; preset time xfade xfade_time xfade_type\r\n"
             "States\\A.crs 10000 1 2000 MOTION\r\n"
             "states\\b.crs 70000 1 500 2\r\n"
             "states\\c.crs 5000 0 0 cross\r\n"
             "states\\d.crs 80000 1 100 sideways\r\n");
  timeline_editor_init();
  ASSERT_EQ(timeline_editor.count, 4);
  // File names are lowercased when read: "States\\A.crs" becomes "states\\a.crs".
  EXPECT_STREQ(timeline_editor.entries[0].file, "states\\a.crs");
  EXPECT_EQ(timeline_editor.entries[1].crossfade_type, 2);
  // A numeric type is kept as given (2). The unknown word "sideways" becomes 0, the type that is
  // saved as "cross".
  EXPECT_EQ(timeline_editor.entries[3].crossfade_type, 0);
  timeline_start();
  // Events come out sorted by time. `c.crs`, with no fade, gets only its insert. The motion fade
  // comes one second before its insert, while the blow and cross fades share their insert's time.
  EXPECT_EQ(event_lines(), (std::vector<std::string>{
                               "00:00:05.000,insert,states\\c.crs",
                               "00:00:09.000,fx_scene_fade,2000,motion,10",
                               "00:00:10.000,insert,states\\a.crs",
                               "00:01:10.000,insert,states\\b.crs",
                               "00:01:10.000,fx_scene_fade,500,blow,10",
                               "00:01:20.000,insert,states\\d.crs",
                               "00:01:20.000,fx_scene_fade,100,cross,10",
                           }));
  // A plain start leaves the clock at 0.
  EXPECT_EQ(engine_time(), 0);
  // Starting from 60 s: earlier entries go in already played and the clock starts there.
  clear_events();
  timeline_editor.start_from = true;
  timeline_editor.start_time = 60000;
  timeline_start();
  EXPECT_EQ(engine_time(), 60000);
  for (int i = 0; i < event_count(); ++i)
    EXPECT_EQ(event_at(i)->played, event_at(i)->time < 60000 ? 1 : 0) << event_at(i)->value;
  // Saved and read again: the same entries, types as words.
  ASSERT_TRUE(timeline_editor_save());
  const auto bytes = read_bytes(data / "timeline.ctd");
  // The saved file drops the comment line, uses CRLF, and writes the types as words: 2 as "blow",
  // 0 as "cross".
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "states\\a.crs 10000 1 2000 motion\r\nstates\\b.crs 70000 1 500 blow\r\n"
            "states\\c.crs 5000 0 0 cross\r\nstates\\d.crs 80000 1 100 cross\r\n");
  timeline_editor_load();
  EXPECT_EQ(timeline_editor.count, 4);
  // Reading "motion" back gives type 5.
  EXPECT_EQ(timeline_editor.entries[0].crossfade_type, 5);
  // Stop empties the list and rewinds.
  timeline_stop();
  EXPECT_EQ(event_count(), 0);
  EXPECT_EQ(engine_time(), 0);
}

TEST_F(StatesTest, EditorFileComesFromThePackAndAMissingOneIsOnlyLogged) {
  timeline_editor_init();
  // With no file in the tree or the pack, the list stays empty and the failure is only logged.
  EXPECT_EQ(timeline_editor.count, 0);
  EXPECT_TRUE(logged("TIMELINE: can't open default config: timeline.ctd"));
  open_pack({{"timeline.ctd", "p\\x.crs 100 0 0 cross\n"}});
  // The second init finds the file in the pack that has just been opened.
  timeline_editor_init();
  ASSERT_EQ(timeline_editor.count, 1);
  EXPECT_STREQ(timeline_editor.entries[0].file, "p\\x.crs");
}

// 70 s of a tone whose frequency tells the second: enough to seek to 65 s.
std::string write_music(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // An empty path tells callers the file could not be made; each caller asserts on this.
  if (!f) return "";
  // 8000 samples per second for 70 s gives 560000 mono samples.
  std::vector<short> buf(8000 * 70);
  // A fixed step of 0.1 radian per sample, at amplitude 8000 on the 16-bit scale.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<short>(8000 * std::sin(i * 0.1));
  sf_write_short(f, buf.data(), static_cast<sf_count_t>(buf.size()));
  sf_close(f);
  return path;
}

TEST_F(StatesTest, TimelineTimeStartsClockAndMusicThere) {
  const std::string music = write_music(data / "tl.wav");
  ASSERT_FALSE(music.empty());
  config_add_line("timeline_time=65500");
  config_add_line(("timeline_music=" + music).c_str());
  timeline_editor_init();
  ASSERT_TRUE(timeline_editor.music_loaded);
  // The clock is zeroed first, so a reading of 65500 after start can only come from
  // `timeline_time`.
  engine_clock.time = 0;
  timeline_start();
  EXPECT_EQ(engine_time(), 65500);
  EXPECT_EQ(engine_clock.restart_offset, 65500);
  EXPECT_TRUE(sound_slots[kTimelineMusicSlot].playing);
  // Positions are whole seconds of music: clock 65500 gives 65 × `kMusicRate` and 66500 gives 66 ×
  // `kMusicRate`.
  EXPECT_EQ(sound_position(kTimelineMusicSlot, 65500), int64_t{65} * plat::kMusicRate);
  EXPECT_EQ(sound_position(kTimelineMusicSlot, 66500), int64_t{66} * plat::kMusicRate);

  sound_reset();
  // The config is cleared so that only the missing file is configured for the second init.
  config_clear();
  config_add_line("timeline_music=no_such_file.mp3");
  timeline_editor_init();
  EXPECT_FALSE(timeline_editor.music_loaded);
  EXPECT_TRUE(logged("> timeline < error init sound file: no_such_file.mp3"));
}

}  // namespace

TEST_F(StatesTest, TheMusicSwitchStopsTheTimelineMusicAndBringsItBackWhereTheClockIs) {
  const std::string music = write_music(data / "tl.wav");
  ASSERT_FALSE(music.empty());
  config_add_line(("timeline_music=" + music).c_str());
  timeline_editor_init();
  ASSERT_TRUE(timeline_editor.music_loaded);
  engine_clock.time = 0;
  timeline_start();
  EXPECT_TRUE(sound_slots[kTimelineMusicSlot].playing);
  engine_clock.time = 5000;
  // Switching off at 5 s stops the slot.
  ASSERT_TRUE(timeline_command("music,off"));
  EXPECT_FALSE(sound_slots[kTimelineMusicSlot].playing);
  engine_clock.time = 12000;
  ASSERT_TRUE(timeline_command("music,toggle"));
  EXPECT_TRUE(timeline_editor.music_enabled);
  EXPECT_TRUE(sound_slots[kTimelineMusicSlot].playing);
  // Switched back on at 12 s, the music resumes at the clock's position, 12 × `kMusicRate`, not
  // where it stopped.
  EXPECT_EQ(sound_position(kTimelineMusicSlot, 12000), int64_t{12} * plat::kMusicRate);
  // Stopped, the switch on again plays nothing until the timeline plays.
  timeline_stop();
  timeline_command("music,off");
  timeline_command("music,on");
  EXPECT_FALSE(sound_slots[kTimelineMusicSlot].playing);
}
