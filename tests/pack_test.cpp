/*
 * Tests the data pack end to end: pack_encode builds an image from named inputs, pack_open_file
 * and pack_open load it into the reader's single open state, and pack_error names why an image was
 * refused. The directory, find, size, read and locate calls are then checked against the inputs,
 * both on hand-damaged images and on every truncation and on sampled byte flips. The packing tool
 * and the program itself are run as child processes to check appending, listing, verifying,
 * extracting and the fatal stop at startup. Because the open pack, log, data root and working
 * directory are shared, the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/pack.h"
#include "data/paths.h"
#include "data_test_util.h"
#include "gfx/frames.h"
#include "instance_util.h"

using namespace vx;
using namespace vxtest;
namespace pf = vx::packfmt;

namespace {

// Build directory holding the vexmira program and the vexpack tool, both run by the tests below.
const std::string kBin = VX_BINARY_DIR;

// Each byte is the low 8 bits of one generator draw, so a fixed seed always gives the same data.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A failed encode is recorded as a test failure and yields an empty image, rather than stopping
// the test.
std::vector<uint8_t> encode(const std::vector<PackInput>& in) {
  std::vector<uint8_t> out;
  std::string err;
  EXPECT_TRUE(pack_encode(in, out, &err)) << err;
  return out;
}

// A small pack with one entry of each kind the readers meet.
std::vector<PackInput> small_inputs() {
  std::mt19937 rng(7);
  std::vector<PackInput> in(4);
  in[0].name = "vexmira\\coltab.dat";
  in[0].data = random_bytes(rng, 48);
  in[1].name = "twister\\list.txt";
  in[1].data = bytes_of("# twister\r\nspiral.tga 3\r\nwave.tga 1\r\n");
  in[2].name = "pics\\logo.jpg";
  in[2].data = random_bytes(rng, 40);
  in[2].raw = true;
  in[3].name = "empty.txt";
  return in;
}

// Byte offset of directory record j in a container that ends the file.
size_t record_at(const std::vector<uint8_t>& img, size_t count, size_t j) {
  // Records sit in directory order directly before the trailer. With 4 entries, record 0 starts
  // kTrailerSize + 4 × kRecordSize bytes before the end, and record 3 starts kTrailerSize +
  // kRecordSize bytes before it.
  return img.size() - pf::kTrailerSize - pf::kRecordSize * (count - j);
}

// The reader keeps one global open pack, so it is closed and the log cleared before and after each
// test. TearDown also restores the working directory and the data root.
struct PackTest : ::testing::Test {
  ScratchDir dir;
  fs::path old_cwd = fs::current_path();
  void SetUp() override {
    pack_close();
    log_reset();
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    pack_close();
    log_reset();
    set_data_root("dat");
  }
  // Writes the image to p.dat in the scratch directory and opens it, returning pack_open_file's
  // result (0 on success, -1 on refusal).
  int open_image(const std::vector<uint8_t>& img) {
    write_bytes(dir / "p.dat", img);
    return pack_open_file((dir / "p.dat").c_str());
  }
};

TEST_F(PackTest, RefusalsCarryTheirReason) {
  const auto in = small_inputs();
  const auto good = encode(in);
  const size_t n = in.size();
  // The version byte lies just before the trailing marker. The damage cases find other fields by
  // their distance below it: the pack length 4 bytes under, the entry count 8 under, and the
  // integrity value 12 under. Length and count are stored XOR-ed with kLengthXor and kCountXor.
  const size_t version_at = good.size() - pf::kMarkerSize - 1;
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, size_t n, size_t version_at);
    const char* reason;
  };
  // Damage functions are capture-free so they fit the plain function pointer in Case, and they get
  // the entry count and the version position as arguments. Byte 260 of a record is the one the
  // cases call the flag, and byte 256 is the one they treat as part of the sizes.
  const Case cases[] = {
      {"version 2", [](std::vector<uint8_t>& b, size_t, size_t v) { b[v] = 2; }, "datapack version"},
      {"trailer marker", [](std::vector<uint8_t>& b, size_t, size_t) { b.back() ^= 1; }, "datapack version"},
      {"too short for a trailer", [](std::vector<uint8_t>& b, size_t, size_t) { b.resize(76); }, "datapack version"},
      {"head marker", [](std::vector<uint8_t>& b, size_t, size_t) { b[10] ^= 0x20; }, "datapack header"},
      {"pack length past the file start",
       [](std::vector<uint8_t>& b, size_t, size_t v) {
         // The stored length is one more than the whole image, so the pack would begin before the
         // file does.
         pf::put_u32(&b[v - 4], static_cast<uint32_t>(b.size() + 1) ^ pf::kLengthXor);
       },
       "datapack header"},
      {"count over capacity",
       [](std::vector<uint8_t>& b, size_t, size_t v) { pf::put_u32(&b[v - 8], 1025u ^ pf::kCountXor); },
       "datapack header"},
      {"count larger than the pack holds",
       [](std::vector<uint8_t>& b, size_t, size_t v) { pf::put_u32(&b[v - 8], 900u ^ pf::kCountXor); },
       "datapack header"},
      {"one flag byte", [](std::vector<uint8_t>& b, size_t n, size_t) { b[record_at(b, n, 1) + 260] ^= 0x40; },
       "datapack crc"},
      {"sizes not adding up",
       [](std::vector<uint8_t>& b, size_t n, size_t) { b[record_at(b, n, 0) + 256] ^= 0x01; }, "datapack crc"},
      {"integrity value", [](std::vector<uint8_t>& b, size_t, size_t v) { b[v - 12] ^= 0x01; }, "datapack crc"},
      {"name without terminator",
       [](std::vector<uint8_t>& b, size_t n, size_t) {
         // Writes a masked 'a' into every name byte of record 2, so after unmasking the name has
         // no terminator within kNameSize bytes.
         size_t r = record_at(b, n, 2);
         for (size_t i = 0; i < pf::kNameSize; ++i) b[r + i] = static_cast<uint8_t>('a' ^ pf::name_mask(2, i));
       },
       "datapack crc"},
  };
  // Each case damages a fresh copy of the good image; a refused open must leave no pack open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = good;
    c.damage(img, n, version_at);
    EXPECT_EQ(open_image(img), -1);
    EXPECT_STREQ(pack_error(), c.reason);
    EXPECT_FALSE(pack_is_open());
  }
  // After the refusals, the good image opens and the error text returns to empty, so a reason does
  // not outlive a later successful open.
  ASSERT_EQ(open_image(good), 0);
  EXPECT_STREQ(pack_error(), "");
}

// With no entries the image is only the fixed part, and its integrity value is 0. Lookups report
// not found as position 0 from pack_find and -1 from pack_size.
TEST_F(PackTest, ZeroEntriesOpen) {
  auto img = encode({});
  EXPECT_EQ(img.size(), pf::kFixedSize);
  EXPECT_EQ(pf::get_u32(&img[img.size() - pf::kTrailerSize]), 0u);  // integrity value
  ASSERT_EQ(open_image(img), 0);
  EXPECT_TRUE(pack_directory().entries.empty());
  EXPECT_EQ(pack_find("anything"), 0u);
  EXPECT_EQ(pack_size("anything"), -1);
}

// 333 filler bytes before the pack check that positions are measured from the end of the file, not
// from its start.
TEST_F(PackTest, LookupPositionsAndReads) {
  const auto in = small_inputs();
  auto img = encode(in);
  // Something in front, as when the pack follows a program.
  std::vector<uint8_t> prog(333 + img.size(), 0x90);
  std::copy(img.begin(), img.end(), prog.begin() + 333);
  ASSERT_EQ(open_image(prog), 0);
  const auto& d = pack_directory();
  ASSERT_EQ(d.entries.size(), in.size());
  // Entry j begins 81 + 261 * count + (sizes of j..count-1) bytes before the end.
  uint64_t behind = 81 + 261 * in.size();
  // Walking from the last entry back adds each size. With 4 entries, `behind` starts at 81 + 1044
  // = 1125: empty.txt ends there, and logo.jpg (40 bytes) ends at 1165.
  for (size_t j = in.size(); j-- > 0;) {
    behind += d.entries[j].size;
    EXPECT_EQ(d.entries[j].end_pos, behind);
    EXPECT_EQ(pack_find(in[j].name.c_str()), behind);
  }
  EXPECT_EQ(pack_size("pics\\logo.jpg"), 40);
  EXPECT_EQ(pack_find("PICS\\LOGO.JPG"), 0u) << "callers lower-case the name";

  for (const auto& e : in) {
    SCOPED_TRACE(e.name);
    uint8_t* buf = nullptr;
    // pack_read allocates the data plus a terminating zero byte, checked below, and the buffer
    // must be freed with engine_free.
    int64_t got = pack_read(e.name.c_str(), &buf);
    ASSERT_EQ(got, static_cast<int64_t>(e.data.size()));
    EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), buf));
    EXPECT_EQ(buf[got], 0);
    engine_free(buf);
  }
  // pack_locate gives the container path, offset and size; for a raw entry the stored bytes at
  // that offset equal the input as is.
  PackLocation loc;
  ASSERT_TRUE(pack_locate("pics\\logo.jpg", loc));
  EXPECT_TRUE(loc.raw);
  auto file = read_bytes(loc.path);
  ASSERT_LE(loc.offset + loc.size, file.size());
  EXPECT_TRUE(std::equal(in[2].data.begin(), in[2].data.end(), file.begin() + static_cast<long>(loc.offset)));
  EXPECT_FALSE(pack_locate("nothere", loc));
  uint8_t* buf = nullptr;
  // A missing name returns -1 and leaves the buffer pointer null.
  EXPECT_EQ(pack_read("nothere", &buf), -1);
  EXPECT_EQ(buf, nullptr);
}

// What the appended program and the separate file do when one of them is missing or damaged.
TEST_F(PackTest, ProgramFileThenSeparateFile) {
  // The scratch directory becomes the working directory, so "prog" and "vexmira.dat" below are
  // relative to it; TearDown restores the old one.
  fs::current_path(dir.path);
  const auto good = encode(small_inputs());
  auto version2 = good;
  version2[version2.size() - 65] = 2;
  auto bad_flag = good;
  bad_flag[record_at(bad_flag, 4, 0) + 260] ^= 1;
  std::vector<uint8_t> plain_program(5000, 0x7F);
  auto with_pack = plain_program;
  with_pack.insert(with_pack.end(), good.begin(), good.end());
  auto with_bad_pack = plain_program;
  with_bad_pack.insert(with_bad_pack.end(), bad_flag.begin(), bad_flag.end());

  struct Case {
    const char* what;
    const std::vector<uint8_t>* program;  // null: no program file
    const std::vector<uint8_t>* separate;  // null: no vexmira.dat
    int result;
    const char* container;
    const char* reason;
  };
  // An appended pack that opens wins even when vexmira.dat is damaged. A program without a pack
  // falls back to vexmira.dat, as does a missing program file. With neither, the result is -1 but
  // no reason is given. A damaged appended directory is reported rather than replaced by a good
  // separate file.
  const Case cases[] = {
      {"appended pack", &with_pack, &version2, 0, "prog", ""},
      {"plain program, separate pack", &plain_program, &good, 0, "vexmira.dat", ""},
      {"no program file, separate pack", nullptr, &good, 0, "vexmira.dat", ""},
      {"nothing at all", &plain_program, nullptr, -1, "", ""},
      {"damaged separate pack", &plain_program, &version2, -1, "", "datapack version"},
      {"damaged directory is not hidden by the fallback", &with_bad_pack, &good, -1, "", "datapack crc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("prog");
    fs::remove("vexmira.dat");
    if (c.program) write_bytes("prog", *c.program);
    if (c.separate) write_bytes("vexmira.dat", *c.separate);
    log_reset();
    // The argument is a quoted program name followed by another word; the cases show that "prog"
    // is the file checked for an appended pack.
    EXPECT_EQ(pack_open("\"prog\" 1"), c.result);
    EXPECT_EQ(pack_directory().path, c.container);
    EXPECT_STREQ(pack_error(), c.reason);
    // A refusal reason must also appear as a log line; a case with no reason must log nothing at
    // all.
    auto lines = log_lines();
    if (*c.reason)
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.reason), lines.end());
    else
      EXPECT_TRUE(lines.empty());
  }
}

// The reader must survive any damage: refuse, fail the read, or deliver the stored bytes.
// Names are outside the integrity value, so a damaged name may still read: then it reads the
// bytes of the entry at its place in the directory.
void expect_refused_or_correct(const std::vector<PackInput>& in, size_t changed_at) {
  // A refused image has nothing to read, which counts as surviving.
  if (!pack_is_open()) return;
  const auto& d = pack_directory();
  ASSERT_EQ(d.entries.size(), in.size());
  for (const auto& e : d.entries) {
    // Each entry must lie inside the file: the second check holds only when the size is no larger
    // than end_pos, so the offset cannot go below zero.
    ASSERT_LE(e.end_pos, d.file_size);
    ASSERT_LE(d.file_size - e.end_pos + e.size, d.file_size);
    uint8_t* buf = nullptr;
    int64_t got = pack_read(e.name, &buf);
    // A failed read is acceptable damage handling; only a read that succeeds must deliver the
    // right bytes.
    if (got < 0) continue;
    size_t j = 0;
    while (std::strcmp(d.entries[j].name, e.name) != 0) ++j;  // the first of that name answers
    // The entry's offset from the file start, which is where its stored bytes begin.
    uint64_t off = d.file_size - d.entries[j].end_pos;
    // A raw entry whose own bytes contain the changed position reads those changed bytes, so only
    // that case is exempt from the exact comparison.
    bool inside_raw = in[j].raw && changed_at >= off && changed_at < off + d.entries[j].size;
    if (!inside_raw) {
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), in[j].data) << e.name << " changed at " << changed_at;
    }
    engine_free(buf);
  }
}

// Every cut from 0 bytes up to one short of the full image is written and opened, and none may
// open.
TEST_F(PackTest, EveryTruncationAndByteFlipIsRefusedOrReadsCorrectly) {
  const auto in = small_inputs();
  const auto good = encode(in);
  const std::string path = dir / "p.dat";
  int opened = 0;
  for (size_t len = 0; len < good.size(); ++len) {
    write_bytes(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
    if (pack_open_file(path.c_str()) == 0) ++opened;
    expect_refused_or_correct(in, len);
  }
  EXPECT_EQ(opened, 0) << "no cut of this pack can be a pack";

  int refused = 0, flips = 0;
  // Every byte is fully inverted; on every fifth byte the lowest and highest bits are also flipped
  // alone.
  for (size_t pos = 0; pos < good.size(); ++pos) {
    for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
      if (mask != 0xFF && pos % 5 != 0) continue;  // a sample of single-bit flips
      auto img = good;
      img[pos] ^= mask;
      write_bytes(path, img);
      ++flips;
      if (pack_open_file(path.c_str()) != 0) {
        ++refused;
        continue;
      }
      expect_refused_or_correct(in, pos);
      // Stops at the first fatal failure so one broken image does not flood the output.
      if (HasFatalFailure()) return;
    }
  }
  // Some flips must be refused, and some must still open (for example in names or raw data), so
  // not every damaged image is rejected.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, flips);
}

TEST_F(PackTest, BuilderRefusesWhatCannotBeStored) {
  std::vector<uint8_t> out;
  std::string err;
  std::vector<PackInput> too_long(1);
  // Two characters plus 254 makes 256, one over the limit that the error names; dropping the last
  // character gives 255, which is accepted.
  too_long[0].name = "d\\" + std::string(254, 'n');  // 256 characters
  EXPECT_FALSE(pack_encode(too_long, out, &err));
  EXPECT_NE(err.find("255"), std::string::npos);
  too_long[0].name.pop_back();
  EXPECT_TRUE(pack_encode(too_long, out, &err));

  std::vector<PackInput> twice(2);
  twice[0].name = "A.TXT";
  twice[1].name = "a.txt";
  // Names equal apart from case are refused, and the output is left empty.
  EXPECT_FALSE(pack_encode(twice, out, &err));
  EXPECT_TRUE(out.empty());

  // One entry over kEntryCapacity is refused; exactly the capacity encodes and opens with every
  // entry listed.
  std::vector<PackInput> full(pf::kEntryCapacity + 1);
  for (size_t i = 0; i < full.size(); ++i) full[i].name = std::to_string(i) + ".f";
  EXPECT_FALSE(pack_encode(full, out, &err));
  full.pop_back();
  ASSERT_TRUE(pack_encode(full, out, &err));
  ASSERT_EQ(open_image(out), 0);
  EXPECT_EQ(pack_directory().entries.size(), pf::kEntryCapacity);

  struct Kind {
    const char* name;
    bool raw;
  };
  // Raw is decided by the extension of the last path part, in any case: jpg, jpeg, ttf, 3ds and 3d
  // are raw. An extension on a directory name does not count.
  for (const auto& k : {Kind{"a\\b.JPG", true}, Kind{"x.jpeg", true}, Kind{"f\\font.ttf", true}, Kind{"m\\ship.3ds", true},
                        Kind{"m\\cube.3d", true}, Kind{"p\\pic.tga", false}, Kind{"list.txt", false},
                        Kind{"dir.jpg\\noext", false}, Kind{"gui\\guidev6.fnt", false}})
    EXPECT_EQ(pack_kind_is_raw(k.name), k.raw) << k.name;
}

// A few hundred files of mixed kinds, packed by the tool onto a copy of the program, read back
// through the data file functions and, for raw entries, by position.
TEST_F(PackTest, RoundTripAppendedToTheProgram) {
  // A fixed seed gives the same 300 files on every run.
  std::mt19937 rng(2024);
  const std::string tree = dir / "tree";
  std::map<std::string, std::vector<uint8_t>> files;  // data name -> bytes
  // Files are written under the tree with '/' and recorded under the name the pack uses: lower
  // case, with backslashes.
  auto add = [&](const std::string& rel, std::vector<uint8_t> data) {
    write_bytes(tree + "/" + rel, data);
    std::string name = rel;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    files[name] = std::move(data);
  };
  // Five kinds in turn, 60 of each, spread over seven directories; the fifth kind sits one level
  // deeper.
  for (int i = 0; i < 300; ++i) {
    std::string d = "set" + std::to_string(i % 7);
    switch (i % 5) {
      case 0: {
        std::string text;
        for (int l = 0; l < i; ++l) text += "line " + std::to_string(l) + ",value\r\n";
        add(d + "/list" + std::to_string(i) + ".txt", bytes_of(text));
        break;
      }
      case 1: {  // a picture with long runs
        // An uncompressed 16×16 32-bit TGA whose pixel bytes change only every 64 bytes, so it has
        // long runs; one byte is set from i to keep each picture distinct.
        std::vector<uint8_t> tga(18 + 16 * 16 * 4, 0);
        tga[2] = 2;
        tga[12] = 16;
        tga[14] = 16;
        tga[16] = 32;
        for (size_t p = 18; p < tga.size(); ++p) tga[p] = static_cast<uint8_t>((p / 64) * 9);
        tga[18 + i] = static_cast<uint8_t>(i);
        add(d + "/Pic" + std::to_string(i) + ".TGA", tga);
        break;
      }
      case 2: add(d + "/photo" + std::to_string(i) + ".jpg", random_bytes(rng, 100 + rng() % 3000)); break;
      case 3: add(d + "/blob" + std::to_string(i) + ".bin", random_bytes(rng, rng() % 5000)); break;
      default: add(d + "/sub/model" + std::to_string(i) + ".3ds", random_bytes(rng, 1 + rng() % 700)); break;
    }
  }
  add("empty.txt", {});
  add("empty.jpg", {});
  // The longest name the builder accepts, 255 characters, checked to be stored and found under
  // exactly that name.
  const std::string long_name = "long\\" + std::string(246, 'q') + ".txt";
  ASSERT_EQ(long_name.size(), 255u);
  add("long/" + std::string(246, 'q') + ".txt", bytes_of("long name"));
  ASSERT_TRUE(files.count(long_name));

  const std::string program = dir / "vexmira-show";
  fs::copy_file(kBin + "/vexmira", program);
  // The tool appends the tree's pack to a copy of the program; its output is discarded, and only
  // its exit code is checked.
  ASSERT_EQ(run(quote(kBin + "/vexpack") + " append " + quote(tree) + " " + quote(program) + " >/dev/null"), 0);
  const auto image = read_bytes(program);
  // The trailing pack size equals exactly the bytes added to the original program, and the copy
  // stays executable.
  EXPECT_EQ(pack_trailing_size(image.data(), image.size()), image.size() - fs::file_size(kBin + "/vexmira"));
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);

  ASSERT_EQ(pack_open(program.c_str()), 0);
  ASSERT_EQ(pack_directory().entries.size(), files.size());
  // Pointing the data root at a directory that does not exist means every read below can only be
  // served from the pack. Names are passed in upper case, so read_data_file must match them
  // case-insensitively.
  set_data_root(dir / "no-tree");
  int raw = 0;
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    uint8_t* buf = nullptr;
    int64_t got = read_data_file(upper.c_str(), &buf);
    ASSERT_EQ(got, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf));
    engine_free(buf);
    PackLocation loc;
    ASSERT_TRUE(pack_locate(name.c_str(), loc));
    EXPECT_EQ(loc.path, program);
    // Raw entries are the 60 .jpg, the 60 .3ds and empty.jpg, 121 in all, which is why more than
    // 100 are expected.
    if (pack_kind_is_raw(name)) {
      ++raw;
      EXPECT_TRUE(loc.raw);
      ASSERT_EQ(loc.size, data.size());
      ASSERT_LE(loc.offset + loc.size, image.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + static_cast<long>(loc.offset)));
    }
  }
  EXPECT_GT(raw, 100);
  auto lines = log_lines();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("ERROR") != std::string::npos; }));

  // The program with its pack starts; the plain program next to it has none.
  EXPECT_EQ(run(quote(program) + " 1 --headless --frames 2 --instance " + vxtest::test_instance("vxpack-rt") + " >/dev/null 2>&1"), 0);
  // The plain program has nothing appended, so its trailing pack size is 0.
  EXPECT_EQ(pack_trailing_size(read_bytes(kBin + "/vexmira").data(), fs::file_size(kBin + "/vexmira")), 0u);
}

// Each damaged vexmira.dat sits beside a copy of the program in its working directory. Startup
// must exit nonzero and write both the fatal banner and the specific reason to stderr.
TEST_F(PackTest, StartupStopsOnADamagedPack) {
  const auto good = encode(small_inputs());
  auto version2 = good;
  version2[version2.size() - 65] = 2;
  auto header = good;
  header[3] ^= 1;
  auto flag = good;
  flag[record_at(flag, 4, 3) + 260] ^= 1;
  const std::string program = dir / "vexmira";
  fs::copy_file(kBin + "/vexmira", program);
  struct Case {
    const std::vector<uint8_t>* pack;
    const char* reason;
  };
  for (const auto& c : {Case{&version2, "datapack version"}, Case{&header, "datapack header"},
                        Case{&flag, "datapack crc"}}) {
    SCOPED_TRACE(c.reason);
    write_bytes(dir / "vexmira.dat", *c.pack);
    int rc = run("cd " + quote(dir.str()) + " && ./vexmira 1 --headless --frames 2 --instance " + vxtest::test_instance("vxpack-bad") + " 2>err.txt >/dev/null");
    EXPECT_NE(rc, 0);
    auto err = read_bytes(dir / "err.txt");
    std::string text(err.begin(), err.end());
    EXPECT_NE(text.find("FATAL: DONT MESS WITH ORVANE DATAPACK - LEET THE RITES"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  // A good separate pack, and no pack at all, both run.
  write_bytes(dir / "vexmira.dat", good);
  // The program starts with a good separate pack, and again after the file is removed, so a
  // missing pack is not fatal.
  EXPECT_EQ(run("cd " + quote(dir.str()) + " && ./vexmira 1 --headless --frames 2 --instance " + vxtest::test_instance("vxpack-bad") + " >/dev/null 2>&1"), 0);
  fs::remove(dir / "vexmira.dat");
  EXPECT_EQ(run("cd " + quote(dir.str()) + " && ./vexmira 1 --headless --frames 2 --instance " + vxtest::test_instance("vxpack-bad") + " >/dev/null 2>&1"), 0);
}

// A three-file tree is built into a separate pack. The listing must show the lower-case backslash
// name, a raw entry (the .ttf) and the count of 3.
TEST_F(PackTest, ToolListsVerifiesAndExtracts) {
  const std::string tree = dir / "tree";
  write_text(tree + "/Twister/List.txt", "spiral.tga\n");
  write_bytes(tree + "/fonts/face.ttf", {1, 2, 3, 0, 5});
  write_text(tree + "/empty.txt", "");
  const std::string tool = quote(kBin + "/vexpack");
  const std::string pack = dir / "out.dat";
  ASSERT_EQ(run(tool + " build " + quote(tree) + " " + quote(pack) + " >/dev/null"), 0);
  ASSERT_EQ(run(tool + " list " + quote(pack) + " >" + quote(dir / "list.txt")), 0);
  auto l = read_bytes(dir / "list.txt");
  std::string listing(l.begin(), l.end());
  EXPECT_NE(listing.find("twister\\list.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("raw"), std::string::npos);
  EXPECT_NE(listing.find("3 entries"), std::string::npos);
  EXPECT_EQ(run(tool + " verify " + quote(pack) + " >/dev/null"), 0);
  // Extraction finds names given in upper case with backslashes or with forward slashes. An
  // unknown name and an unknown command both fail.
  EXPECT_EQ(run(tool + " extract " + quote(pack) + " 'TWISTER\\LIST.TXT' " + quote(dir / "x.txt")), 0);
  EXPECT_EQ(read_bytes(dir / "x.txt"), bytes_of("spiral.tga\n"));
  EXPECT_EQ(run(tool + " extract " + quote(pack) + " fonts/face.ttf " + quote(dir / "f.ttf")), 0);
  EXPECT_EQ(read_bytes(dir / "f.ttf"), (std::vector<uint8_t>{1, 2, 3, 0, 5}));
  EXPECT_NE(run(tool + " extract " + quote(pack) + " nothere 2>/dev/null"), 0);
  EXPECT_NE(run(tool + " frobnicate x y 2>/dev/null"), 0);

  // Flipping the flag byte of record 0 makes verify fail and print the crc reason to stderr.
  auto img = read_bytes(pack);
  img[record_at(img, 3, 0) + 260] ^= 1;
  write_bytes(pack, img);
  EXPECT_NE(run(tool + " verify " + quote(pack) + " 2>" + quote(dir / "err.txt")), 0);
  auto e = read_bytes(dir / "err.txt");
  EXPECT_NE(std::string(e.begin(), e.end()).find("datapack crc"), std::string::npos);
}

}  // namespace
