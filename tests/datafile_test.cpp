/*
 * These tests cover how data files are found and handled. A name is looked up first in an opened
 * pack and then in the disk tree under the data root. The tests also cover the checks on names
 * that come from outside, memory-backed streams and the two line readers. Further tests cover
 * numbered names for new files, wildcard listings, extension changes and field parsing.
 * DataFileTest points the data root at a scratch tree, closes any pack and clears the log before
 * each test, and puts the defaults back afterwards, so no pack or root carries over. Results are
 * checked both by return values and by exact log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/fields.h"
#include "data/pack.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "gfx/frames.h"

using namespace vx;
using namespace vxtest;

namespace {

// Matches a whole log line exactly; a line that only contains the text does not count.
bool logged(const std::string& line) {
  auto l = log_lines();
  return std::find(l.begin(), l.end(), line) != l.end();
}

// Reads from the current position until fread returns 0, so it works the same on pack-backed and
// disk-backed streams.
std::string slurp(FILE* f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// A data tree in a scratch directory and, on request, a pack beside it.
struct DataFileTest : ::testing::Test {
  ScratchDir dir;
  std::string tree;
  void SetUp() override {
    // The tree is a subdirectory of the scratch directory, so open_pack can put the pack file
    // beside it rather than inside it.
    tree = dir / "dat";
    fs::create_directories(tree);
    set_data_root(tree);
    // An earlier test may have left a pack open, and that pack would otherwise answer lookups
    // ahead of the tree.
    pack_close();
    log_reset();
  }
  void TearDown() override {
    pack_close();
    // Clears the missing-pack notice so that the once-only count in the next test starts fresh.
    pack_note_missing(false);
    set_data_root("dat");
    log_reset();
  }
  // Encodes the entries into a pack image, writes it next to the tree and opens it. A failed
  // encode or open stops the helper.
  void open_pack(const std::vector<PackInput>& in) {
    std::vector<uint8_t> img;
    std::string err;
    ASSERT_TRUE(pack_encode(in, img, &err)) << err;
    write_bytes(dir / "vexmira.dat", img);
    ASSERT_EQ(pack_open_file((dir / "vexmira.dat").c_str()), 0);
  }
};

TEST_F(DataFileTest, PackFirstThenTree) {
  // The third field is false here and true for b; the test expects both entries to be read whole.
  PackInput a{"twister\\list.txt", bytes_of("from pack\n"), false};
  PackInput b{"pics\\logo.jpg", {0xFF, 0xD8, 0, 1}, true};
  open_pack({a, b});
  write_text(tree + "/twister/list.txt", "from tree\n");
  write_text(tree + "/only/tree.txt", "tree text");

  uint8_t* buf = nullptr;
  // The uppercase name still finds the pack entry. The result is the byte count: "from pack\n" is
  // 10 bytes.
  ASSERT_EQ(read_data_file("TWISTER\\LIST.TXT", &buf), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "from pack\n");
  engine_free(buf);
  ASSERT_EQ(read_data_file("pics\\logo.jpg", &buf), 4);  // raw entries read whole too
  EXPECT_EQ(buf[0], 0xFF);
  engine_free(buf);

  // Not in the pack: the notice, then the tree; disk buffers end in a zero byte.
  ASSERT_EQ(read_data_file("Only\\Tree.TXT", &buf), 9);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "tree text");
  engine_free(buf);
  // The notice logs the name in lowercase, even though it was asked for in mixed case.
  EXPECT_TRUE(logged("Datapack file not found: only\\tree.txt"));

  // A miss returns -1, leaves the pointer null and logs the name exactly as given. It is not
  // counted as an allocation failure.
  EXPECT_EQ(read_data_file("Missing\\X.txt", &buf), -1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(logged("FILEREAD ERROR: Missing\\X.txt"));
  EXPECT_FALSE(alloc_failed);

  std::string text;
  // The text reader goes through the same pack-first lookup.
  ASSERT_TRUE(read_data_text("twister\\list.txt", text));
  EXPECT_EQ(text, "from pack\n");

  // Raw: a disk path, used as given.
  ASSERT_EQ(read_data_file((tree + "/only/tree.txt").c_str(), &buf, true), 9);
  engine_free(buf);
}

// With no pack open and the notice turned on, three reads from the tree log "no data pack" only
// once and never log a per-file Datapack notice.
TEST_F(DataFileTest, WithoutAPackTheTreeServesQuietlyAndTheMissingPackIsNotedOnce) {
  write_text(tree + "/a.txt", "A");
  pack_note_missing(true);
  uint8_t* buf = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(read_data_file("a.txt", &buf), 1);
    engine_free(buf);
  }
  auto l = log_lines();
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.find("no data pack") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.find("Datapack") != std::string::npos; }),
            0);
}

TEST_F(DataFileTest, NamesFromOutsideInputAreChecked) {
  write_text(dir / "secret.txt", "no");
  uint8_t* buf = nullptr;
  // These names climb out with "..", are absolute or carry a drive letter, or are empty. Reading,
  // creating, deleting and changing attributes must all refuse every one.
  for (const char* name : {"..\\secret.txt", "a\\..\\..\\secret.txt", "/etc/passwd", "\\x.txt", "c:\\x.txt", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_data_file_checked(name, &buf), -1);
    EXPECT_EQ(create_data_file(name, false), nullptr);
    EXPECT_FALSE(delete_data_file(name));
    EXPECT_FALSE(set_data_file_attributes(name, 0x80));
  }
  // The file outside the tree survives, so no delete reached it.
  EXPECT_TRUE(fs::exists(dir / "secret.txt"));
}

TEST_F(DataFileTest, StreamsServePackEntriesFromMemory) {
  // The CR LF, the zero byte and 0xFF make slurp check a byte-exact passthrough. The line reader
  // must still stop at the CR LF and give "l1".
  const std::vector<uint8_t> binary = {'l', '1', '\r', '\n', 0, 0xFF, 'x', '\n', 'L', 'a', 's', 't'};
  open_pack({{"data\\bin.dat", binary, false}, {"data\\empty.txt", {}, false}});
  write_text(tree + "/data/disk.txt", "Disk Line\r\nsecond\n");

  // A pack entry comes back as an ordinary FILE*, so rewind and fclose work on it.
  FILE* f = open_data_file("DATA\\BIN.DAT");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slurp(f), std::string(binary.begin(), binary.end()));
  std::rewind(f);
  char line[64];
  ASSERT_EQ(next_line_from_file(f, line, sizeof line, false), 1);
  EXPECT_STREQ(line, "l1");
  std::fclose(f);

  f = open_data_file("data\\empty.txt");
  ASSERT_NE(f, nullptr);
  // An empty entry still opens, but it yields no lines.
  EXPECT_EQ(next_line_from_file(f, line, sizeof line, false), 0);
  std::fclose(f);

  f = open_data_file("data\\disk.txt");
  ASSERT_NE(f, nullptr);
  // With trim on, the disk line "Disk Line" comes back trimmed and lowercased.
  ASSERT_EQ(next_line_from_file(f, line, sizeof line, true), 1);
  EXPECT_STREQ(line, "disk line");
  std::fclose(f);

  EXPECT_EQ(open_data_file("data\\none.txt"), nullptr);
  EXPECT_EQ(data_file_exists("Data\\Bin.dat"), 1);
  EXPECT_EQ(data_file_exists("data\\disk.txt"), 1);
  EXPECT_EQ(data_file_exists("data\\none.txt"), 0);
}

// Both line readers, over the same texts.
TEST(DataLines, BufferAndFileReadersAgree) {
  // Each case gives the text, the line buffer size, the trim flag and the lines both readers must
  // produce.
  struct Case {
    std::string text;
    size_t cap;
    bool trim;
    std::vector<std::string> lines;
  };
  const std::string l300(300, 'x');
  // With a 300-character line and a 128-byte buffer, each piece holds at most 127 characters plus
  // the terminator: 127 + 127 + 46 = 300. The 0x0F case shows that this control byte also ends a
  // line.
  const Case cases[] = {
      {l300 + "\n", 128, false, {std::string(127, 'x'), std::string(127, 'x'), std::string(46, 'x')}},
      {"a\r\nb", 16, false, {"a", "b"}},
      {"a\n\nb\n", 16, false, {"a", "", "b"}},
      {std::string("one\x0ftwo"), 16, false, {"one", "two"}},
      {"  Mixed Case  \n", 32, true, {"mixed case"}},
      // A line that fills the buffer exactly ends with its own line feed, not with an extra empty line.
      {"abcdefg\nh\n", 8, false, {"abcdefg", "h"}},
      {"abcdefg\r\nh", 8, false, {"abcdefg", "h"}},
      {"", 8, false, {}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    std::vector<std::string> from_buf, from_file;
    std::vector<char> line(c.cap);
    size_t pos = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(c.text.data());
    while (next_line(data, c.text.size(), pos, line.data(), c.cap, c.trim)) from_buf.emplace_back(line.data());
    write_text(dir / "t.txt", c.text);
    // The file is opened in binary mode, so CR bytes reach the file reader just as they reach the
    // buffer reader.
    FILE* f = std::fopen((dir / "t.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    while (next_line_from_file(f, line.data(), c.cap, c.trim)) from_file.emplace_back(line.data());
    std::fclose(f);
    EXPECT_EQ(from_buf, c.lines);
    EXPECT_EQ(from_file, c.lines);
  }
}

TEST_F(DataFileTest, CreatingATakenNameNumbersIt) {
  struct Step {
    const char* name;
    bool replace;
    const char* used;
  };
  // Without replace, a taken name gets the next three-digit number before its extension. With
  // replace, the same name is reused. The dot in "v1.2" belongs to the directory, so the number
  // goes at the very end. Used names are always lowercased.
  const Step steps[] = {
      {"Rec\\Take.ctl", false, "rec\\take.ctl"},      {"rec\\take.ctl", false, "rec\\take001.ctl"},
      {"rec\\take.ctl", false, "rec\\take002.ctl"},   {"rec\\take.ctl", true, "rec\\take.ctl"},
      {"noext", false, "noext"},                      {"noext", false, "noext001"},
      {"v1.2\\state", false, "v1.2\\state"},          {"v1.2\\state", false, "v1.2\\state001"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.used);
    std::string used;
    FILE* f = create_data_file(s.name, s.replace, &used);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(used, s.used);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(data_disk_path(s.used)));
  }
  // take001 and take002 exist, so the next free name is take003. A name not yet taken comes back
  // unchanged, and an escaping name gives an empty string.
  EXPECT_EQ(free_data_name("REC\\TAKE.CTL"), "rec\\take003.ctl");
  EXPECT_EQ(free_data_name("rec\\new.ctl"), "rec\\new.ctl");
  EXPECT_EQ(free_data_name("..\\x.ctl"), "");
  // Replacing truncates and also replaces a read-only file.
  ASSERT_TRUE(set_data_file_attributes("rec\\take.ctl", 0));
  FILE* f = create_data_file("rec\\take.ctl", true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Replacing cut the file down to zero bytes.
  EXPECT_EQ(fs::file_size(data_disk_path("rec\\take.ctl")), 0u);

  ASSERT_TRUE(set_data_file_attributes("rec\\take001.ctl", 0));
  // The delete is case-insensitive. A second delete of the same name fails because the file is
  // gone.
  EXPECT_TRUE(delete_data_file("REC\\TAKE001.CTL"));
  EXPECT_FALSE(fs::exists(data_disk_path("rec\\take001.ctl")));
  EXPECT_FALSE(delete_data_file("rec\\take001.ctl"));
}

TEST_F(DataFileTest, ListingsAreSortedAndMatchWildcards) {
  for (const char* n : {"states/b.crs", "states/a.crs", "states/c.txt", "states/ab.crs"}) write_text(tree + "/" + n, "s");
  fs::create_directories(tree + "/states/sub.crs");
  // Four entries match: a.crs, ab.crs and b.crs, plus the directory sub.crs. c.txt does not match.
  EXPECT_EQ(count_data_files("States\\*.CRS", false), 4);
  const char* expect[] = {"a.crs", "ab.crs", "b.crs", "sub.crs"};
  for (int i = 0; i < 4; ++i) {
    bool is_dir = true;
    const char* n = data_file_name("states\\*.crs", i, false, &is_dir);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, expect[i]);
    // Names come back sorted, and the flag is set only for the directory sub.crs.
    EXPECT_EQ(is_dir, i == 3);
  }
  EXPECT_EQ(data_file_name("states\\*.crs", 4, false, nullptr), nullptr);
  EXPECT_EQ(data_file_name("states\\*.crs", -1, false, nullptr), nullptr);
  // "?" matches exactly one character, so only a.crs and b.crs match. "*" also takes c.txt, giving
  // 5. The last argument true takes the pattern as a disk path.
  EXPECT_EQ(count_data_files("states\\?.crs", false), 2);
  EXPECT_EQ(count_data_files("states\\*", false), 5);
  EXPECT_EQ(count_data_files("nowhere\\*", false), 0);
  EXPECT_EQ(count_data_files((tree + "/states/*.txt").c_str(), true), 1);

  EXPECT_EQ(data_path_exists("states", true), 1);
  EXPECT_EQ(data_path_exists("STATES\\A.CRS", true), 1);
  EXPECT_EQ(data_path_exists("states\\zz.crs", true), 0);
  // With false, the full disk path is used, and the trailing slash still finds the directory.
  EXPECT_EQ(data_path_exists((tree + "/states/").c_str(), false), 1);
}

TEST(DataNames, ChangeExtension) {
  struct Case {
    const char* name;
    const char* ext;
    size_t cap;
    const char* out;
    size_t dot;
  };
  // The result is the index of the last dot in the final path part, for example 11 in
  // "states\\live.crs". A name with no extension, or a dot only in a directory, is left alone and
  // gives 0. With a size of 8, "picture" fills the buffer, so the new extension is dropped.
  const Case cases[] = {
      {"states\\live.crs", ".bak", 64, "states\\live.bak", 11},
      {"a.b.c", ".tga", 64, "a.b.tga", 3},
      {"noext", ".tga", 64, "noext", 0},
      {"dir.v2\\file", ".tga", 64, "dir.v2\\file", 0},
      {"picture.jpg", ".thumb", 8, "picture", 7},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_EQ(change_extension(out, c.cap, c.name, c.ext), c.dot) << c.name;
    EXPECT_STREQ(out, c.out);
  }
}

TEST(DataNames, FieldReadersRespectTheDestinationSize) {
  char buf[8];
  // The field "  Second Field " is cut to 7 characters ("  Secon") and then trimmed and lowercased
  // to "secon".
  read_field("first,  Second Field ,third", buf, sizeof buf, 1, ',', true);
  EXPECT_STREQ(buf, "secon");  // cut to 7 characters, then trimmed
  read_field("a,,c", buf, sizeof buf, 1, ',', false);
  EXPECT_STREQ(buf, "");
  read_field("a,b", buf, sizeof buf, 5, ',', false);
  EXPECT_STREQ(buf, "");
  // The quotes keep the space inside the field. The 8-byte buffer cuts "two words" to "two wor".
  read_quoted_field("\"Two Words\" next", buf, sizeof buf, 0, ' ', '"');
  EXPECT_STREQ(buf, "two wor");
  read_quoted_field("\"Two Words\" Next", buf, sizeof buf, 1, ' ', '"');
  EXPECT_STREQ(buf, "next");
  EXPECT_EQ(read_field_number("x, 42 ,y", 1, ','), 42);
  read_first_field(" Source , down", buf, sizeof buf);
  EXPECT_STREQ(buf, "source");
  // The disk path is lowercased, and its backslashes become slashes under the data root.
  EXPECT_EQ(data_disk_path("TWISTER\\LIST.TXT"), data_root() + "/twister/list.txt");
}

}  // namespace
