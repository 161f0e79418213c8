// The emulated PC with our BIOS: booting our floppy, the disk, keyboard, timer and video
// services as a guest program sees them, and the bound on the work a call may do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msdos_test_util.h"
#include "platform/files.h"

using namespace vx::pc;
using namespace vxtest;

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::string s;
  EXPECT_TRUE(vx::plat::read_file_whole(path, s)) << path;
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(PcBoot, OurFloppyGreetsAndEchoesTheKeysTyped) {
  ScratchDir dir;
  write_pc_images(dir.str());
  const std::vector<uint8_t> bios = read_all(dir / "bios_new");
  EXPECT_LE(bios.size(), kRomMaxBytes);
  EXPECT_EQ(vx::plat::file_size(dir / "Dos6.22.img"), 1474560);
  EXPECT_EQ(vx::plat::file_size(dir / "hd.img"), 20 * 16 * 63 * 512);

  Pc pc;
  std::string why;
  ASSERT_TRUE(pc.load_bios(bios.data(), bios.size(), why)) << why;
  pc.set_disk(0, open_disk_file(dir / "Dos6.22.img"));
  pc.set_disk(1, open_disk_file(dir / "hd.img"));
  ASSERT_TRUE(pc.has_disk(0) && pc.has_disk(1));
  pc.power_on(0x00);
  for (int f = 0; f < 10; ++f) pc.run_ms(20);

  TextScreen s;
  pc.text_screen(s);
  EXPECT_EQ(s.text(),
            "Vexmira PC\n"
            "Booted from the floppy. Type, and the keys come back.\n"
            ">");
  EXPECT_EQ(s.cursor_col, 2);
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.attr[0], 0x07);

  // Keys arrive through the keyboard controller, its interrupt and the BIOS buffer.
  auto type = [&](const std::string& text) {
    for (char ch : text) {
      KeyStroke k[6];
      int n = 0;
      ASSERT_TRUE(strokes_for_character(static_cast<unsigned char>(ch), ch >= 'A' && ch <= 'Z', false, k, n, 6));
      for (int i = 0; i < n; ++i) pc.key(k[i]);
      for (int f = 0; f < 3; ++f) pc.run_ms(20);
    }
  };
  type("Hi!\rab\b");
  pc.text_screen(s);
  EXPECT_EQ(s.line(2).substr(0, 6), "> Hi! ");
  EXPECT_EQ(s.line(3).substr(0, 4), "> a ");
  EXPECT_EQ(s.cursor_col, 3);
  EXPECT_EQ(s.cursor_row, 3);
}

TEST(PcBoot, TheToolKeepsAUsersFloppyAndAnExistingHardDisk) {
  ScratchDir dir;
  write_text(dir / "Dos6.22.img", std::string(1474560, 'u'));
  write_text(dir / "hd.img", "the guest's own files");
  write_pc_images(dir.str());
  EXPECT_EQ(read_all(dir / "Dos6.22.img"), std::vector<uint8_t>(1474560, 'u'));
  EXPECT_EQ(read_all(dir / "hd.img"), bytes_of("the guest's own files"));

  // Our own floppy is ours to replace.
  std::vector<uint8_t> old = read_all(dir / "bios_new");
  std::vector<uint8_t> floppy(1474560, 0);
  std::memcpy(&floppy[3], "VEXMIRA ", 8);
  write_bytes(dir / "Dos6.22.img", floppy);
  write_pc_images(dir.str());
  EXPECT_EQ(read_all(dir / "Dos6.22.img")[510], 0x55);
  EXPECT_EQ(read_all(dir / "bios_new"), old);
}

TEST(PcBoot, NoBootableDiskSaysSoAndHalts) {
  struct {
    const char* name;
    std::vector<uint8_t> floppy, hd;
    uint8_t boot;
    const char* message;
  } cases[] = {
      {"no floppy", {}, {}, 0x00, "No boot disk in drive A:"},
      {"hard disk without a boot signature", {}, std::vector<uint8_t>(16 * 63 * 512, 0), 0x80,
       "No boot disk in drive C:"},
      {"no hard disk", boot_sector({0xF4}), {}, 0x80, "No boot disk in drive C:"},
  };
  for (auto& c : cases) {
    TestPc t(c.floppy, c.hd, c.boot);
    t.run(100);
    EXPECT_EQ(t.screen(), c.message) << c.name;
    EXPECT_TRUE(t.pc.cpu.halted) << c.name;
    EXPECT_EQ(t.run(100), 0) << c.name;
  }
}

TEST(PcBoot, GuestWorkIsBoundedPerCall) {
  TestPc loop(boot_sector({0xEB, 0xFE}));  // jmp $
  loop.run(20);
  EXPECT_EQ(loop.pc.run_ms(20), 20 * kInstructionsPerMs);
  EXPECT_EQ(loop.pc.run_ms(5000), kMaxMsPerRun * kInstructionsPerMs);  // a long stall is not made up

  TestPc waiting(boot_sector({0x30, 0xE4, 0xCD, 0x16, 0xEB, 0xFA}));  // wait for a key, forever
  waiting.run(20);
  EXPECT_LT(waiting.pc.run_ms(20), 20 * kInstructionsPerMs / 10);

  TestPc crashed(boot_sector({0xFA, 0xF4}));  // cli; hlt
  crashed.run(20);
  EXPECT_EQ(crashed.pc.run_ms(20), 0);

  Pc unpowered;  // no BIOS, never powered on
  EXPECT_EQ(unpowered.run_ms(20), 0);
}

TEST(PcBoot, ABiosImageWithoutOurTablesIsRefused) {
  Pc pc;
  std::string why;
  const std::vector<uint8_t> zeros(kRomMaxBytes, 0);
  EXPECT_FALSE(pc.load_bios(zeros.data(), zeros.size(), why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(pc.load_bios(nullptr, 0, why));
  // A longer image is cut at the end of the segment.
  std::vector<uint8_t> big = build_bios_image();
  big.resize(100000, 0xEE);
  EXPECT_TRUE(pc.load_bios(big.data(), big.size(), why)) << why;
  EXPECT_EQ(pc.cpu.mem[kMemBytes - 1], build_bios_image().back());
}

// ------------------------------------------------------------------ disk services

// A guest halted after boot; `call` runs INT 13h with the registers given and returns AX, the
// carry flag and the sector bytes it read to 1000:0000.
struct DiskPc {
  TestPc t;
  DiskPc(std::vector<uint8_t> floppy, std::vector<uint8_t> hd, bool floppy_writable = true)
      : t(std::move(floppy), std::move(hd), 0, floppy_writable) {
    t.run(40);
  }
  struct Result {
    uint16_t ax, bx, cx, dx;
    bool carry;
  };
  Result call(uint16_t ax, uint16_t cx, uint16_t dx) {
    Cpu& c = t.pc.cpu;
    c.r[AX] = ax, c.r[CX] = cx, c.r[DX] = dx, c.r[BX] = 0;
    c.s[ES] = 0x1000;
    c.s[SS] = 0, c.r[SP] = 0x7000;
    c.s[CS] = 0, c.ip = 0x0600;
    c.wr8(0, 0x600, 0xCD), c.wr8(0, 0x601, 0x13), c.wr8(0, 0x602, 0xF4);
    c.halted = false;
    c.flags = kFlagsFixed;
    c.run(100);
    return {c.r[AX], c.r[BX], c.r[CX], c.r[DX], (c.flags & CF) != 0};
  }
  uint8_t read_back(int i) const { return t.pc.cpu.rd8(0x1000, uint16_t(i)); }
};

// Sector n of these images is filled with the byte n.
std::vector<uint8_t> numbered(size_t sectors) {
  std::vector<uint8_t> d(sectors * 512);
  for (size_t n = 0; n < sectors; ++n) std::memset(&d[n * 512], int(n & 0xFF), 512);
  d[0] = 0xFA, d[1] = 0xF4;  // the boot sector: cli; hlt
  return d;
}

TEST(PcDisk, ReadsByCylinderHeadAndSector) {
  DiskPc d(numbered(2880), numbered(2 * 16 * 63));
  struct {
    const char* name;
    uint16_t ax, cx, dx;
    uint16_t result_ax;
    bool carry;
    int first_byte;  // of the last sector read; -1 when nothing is read
  } cases[] = {
      {"floppy c0 h1 s1 is sector 18", 0x0201, 0x0001, 0x0100, 0x0001, false, 18},
      {"floppy c1 h0 s1 is sector 36", 0x0201, 0x0101, 0x0000, 0x0001, false, 36},
      {"three sectors across the head", 0x0203, 0x0011, 0x0000, 0x0003, false, 18},
      {"sector 0 does not exist", 0x0201, 0x0000, 0x0000, 0x0400, true, -1},
      {"sector 19 does not exist", 0x0201, 0x0013, 0x0000, 0x0400, true, -1},
      {"head 2 does not exist", 0x0201, 0x0001, 0x0200, 0x0400, true, -1},
      {"cylinder 80 does not exist", 0x0201, 0x5001, 0x0000, 0x0400, true, -1},
      {"no sectors asked for", 0x0200, 0x0001, 0x0000, 0x0100, true, -1},
      {"drive B: is not there", 0x0201, 0x0001, 0x0001, 0x8001, true, -1},
      {"hard disk c1 h0 s1 is sector 1008", 0x0201, 0x0101, 0x0080, 0x0001, false, 1008 & 0xFF},
      {"hard disk c0 h15 s63 is sector 1007", 0x0201, 0x003F, 0x0F80, 0x0001, false, 1007 & 0xFF},
      {"no second hard disk", 0x0201, 0x0001, 0x0081, 0x0101, true, -1},
      {"unknown function", 0x5000, 0, 0x0000, 0x0100, true, -1},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 3 * 512; ++i) d.t.pc.cpu.wr8(0x1000, uint16_t(i), 0xEE);
    const auto r = d.call(c.ax, c.cx, c.dx);
    EXPECT_EQ(r.ax, c.result_ax) << c.name;
    EXPECT_EQ(r.carry, c.carry) << c.name;
    if (c.first_byte >= 0) EXPECT_EQ(d.read_back(((r.ax & 0xFF) - 1) * 512 + 7), c.first_byte) << c.name;
    else EXPECT_EQ(d.read_back(7), 0xEE) << c.name;
  }
}

TEST(PcDisk, ParametersTypeAndWrites) {
  DiskPc d(numbered(2880), numbered(2 * 16 * 63), /*floppy_writable=*/false);
  auto r = d.call(0x0800, 0, 0x0000);  // floppy: 80 cylinders, 18 sectors, 2 heads, a 1.44 MB drive
  EXPECT_EQ(r.cx, 0x4F12);
  EXPECT_EQ(r.dx, 0x0101);
  EXPECT_EQ(r.bx & 0xFF, 4);
  EXPECT_FALSE(r.carry);
  r = d.call(0x0800, 0, 0x0080);  // hard disk: 2 cylinders, 63 sectors, 16 heads
  EXPECT_EQ(r.cx, 0x013F);
  EXPECT_EQ(r.dx, 0x0F01);
  r = d.call(0x1500, 0, 0x0080);  // type 3 with its size in sectors
  EXPECT_EQ(r.ax >> 8, 3);
  EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, 2u * 16 * 63);

  for (int i = 0; i < 512; ++i) d.t.pc.cpu.wr8(0x1000, uint16_t(i), uint8_t(0xA0 + (i & 15)));
  r = d.call(0x0301, 0x0101, 0x0080);  // write c1 h0 s1 of the hard disk, then read it back
  EXPECT_EQ(r.ax, 0x0001);
  EXPECT_FALSE(r.carry);
  for (int i = 0; i < 512; ++i) d.t.pc.cpu.wr8(0x1000, uint16_t(i), 0);
  r = d.call(0x0201, 0x0101, 0x0080);
  EXPECT_EQ(d.read_back(17), 0xA1);

  r = d.call(0x0301, 0x0001, 0x0000);  // the floppy is write-protected
  EXPECT_EQ(r.ax, 0x0300);
  EXPECT_TRUE(r.carry);
  r = d.call(0x0100, 0, 0x0000);  // and the status call reports it
  EXPECT_EQ(r.ax, 0x0303);
}

TEST(PcDisk, GeometriesFromImageSizes) {
  struct {
    uint64_t bytes;
    Geometry g;
  } floppies[] = {{368640, {40, 2, 9}}, {737280, {80, 2, 9}}, {1228800, {80, 2, 15}}, {1474560, {80, 2, 18}},
                  {12345, {80, 2, 18}}};
  for (const auto& f : floppies) {
    const Geometry g = floppy_geometry(f.bytes);
    EXPECT_EQ(g.cylinders * 100 + g.heads * 10 + g.sectors, f.g.cylinders * 100 + f.g.heads * 10 + f.g.sectors)
        << f.bytes;
  }
  EXPECT_EQ(hard_disk_geometry(0).sectors, 0u);
  EXPECT_EQ(hard_disk_geometry(100 * 512).cylinders, 1u);  // one track of 63
  EXPECT_EQ(hard_disk_geometry(uint64_t(4) << 30).cylinders, 1024u);
}

// ------------------------------------------------------------------ keyboard

TEST(PcKeyboard, ScanCodesBecomeBiosKeys) {
  // Reads 9 keys with INT 16h into 0000:0500 and halts.
  TestPc t(boot_sector({0x31, 0xC0, 0x8E, 0xC0, 0xFC, 0xBF, 0x00, 0x05, 0xB9, 9, 0x00, 0x30, 0xE4, 0xCD, 0x16,
                        0xAB, 0xE2, 0xF9, 0xFA, 0xF4}));
  t.run(40);
  const std::vector<std::vector<KeyStroke>> keys = {
      {{0x1E}, {0x9E}},                                  // a
      {{0x2A}, {0x1E}, {0x9E}, {0xAA}},                  // Shift+a
      {{0x2A}, {0x02}, {0x82}, {0xAA}},                  // Shift+1
      {{0x1C}, {0x9C}},                                  // Enter
      {{0x1D}, {0x2E}, {0xAE}, {0x9D}},                  // Ctrl+c
      {{0x3B}, {0xBB}},                                  // F1
      {{0x48, true}, {0xC8, true}},                      // the Up key of the cursor block
      {{0x45}, {0xC5}, {0x48}, {0xC8}, {0x45}, {0xC5}},  // Num Lock: keypad 8, Num Lock off
      {{0x3A}, {0xBA}, {0x1E}, {0x9E}, {0x3A}, {0xBA}},  // Caps Lock: a
  };
  for (const auto& k : keys) {
    for (const KeyStroke& s : k) t.pc.key(s);
    t.run(100);
  }
  const uint16_t want[] = {0x1E61, 0x1E41, 0x0221, 0x1C0D, 0x2E03, 0x3B00, 0x4800, 0x4838, 0x1E41};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.pc.cpu.rd16(0, uint16_t(0x500 + 2 * i)), want[i]) << i;
  EXPECT_TRUE(t.pc.cpu.halted);
}

TEST(PcKeyboard, CharactersAndVirtualKeysToScanCodes) {
  struct {
    int c;
    bool shift, ctrl;
    std::vector<uint8_t> scans;
  } chars[] = {
      {'H', false, false, {0x23, 0xA3}},
      {'H', true, false, {0x2A, 0x23, 0xA3, 0xAA}},
      {'!', false, false, {0x2A, 0x02, 0x82, 0xAA}},
      {'~', false, false, {0x2A, 0x29, 0xA9, 0xAA}},
      {'\r', false, false, {0x1C, 0x9C}},
      {'C', false, true, {0x1D, 0x2E, 0xAE, 0x9D}},
      {' ', false, false, {0x39, 0xB9}},
      {1, false, false, {}},
      {200, false, false, {}},
  };
  for (const auto& c : chars) {
    KeyStroke k[6];
    int n = -1;
    const bool ok = strokes_for_character(c.c, c.shift, c.ctrl, k, n, 6);
    EXPECT_EQ(ok, !c.scans.empty()) << c.c;
    std::vector<uint8_t> got;
    for (int i = 0; ok && i < n; ++i) got.push_back(k[i].scan);
    EXPECT_EQ(got, c.scans) << c.c;
  }
  struct {
    uint32_t vk;
    uint8_t scan;
    bool extended;
  } vks[] = {{'A', 0x1E, false}, {'0', 0x0B, false}, {0x25, 0x4B, true}, {0x70, 0x3B, false},
             {0x68, 0x48, false}, {0xA3, 0x1D, true}, {0x0D, 0x1C, false}, {0xFF, 0, false}};
  for (const auto& v : vks) {
    bool ext = !v.extended;
    EXPECT_EQ(scan_for_virtual_key(v.vk, ext), v.scan) << v.vk;
    EXPECT_EQ(ext, v.extended) << v.vk;
  }
}

// ------------------------------------------------------------------ timer and video

TEST(PcTimer, TicksFollowTheGuestClock) {
  TestPc t(boot_sector({0xFB, 0xF4, 0xEB, 0xFD}));  // sti; hlt forever
  t.run(1000);
  const uint32_t ticks = t.pc.cpu.rd16(0x40, 0x6C);
  EXPECT_GE(ticks, 18u);
  EXPECT_LE(ticks, 19u);

  // The timer's counter falls between two reads a hundred instructions apart (1.19 MHz
  // against 2000 instructions a millisecond: about 60 counts).
  TestPc p(boot_sector({0xB0, 0x00, 0xE6, 0x43, 0xE4, 0x40, 0x88, 0xC3, 0xE4, 0x40, 0x88, 0xC7,  // latch: BX
                        0xB9, 0x62, 0x00, 0xE2, 0xFE,                                          // 98 x loop
                        0xB0, 0x00, 0xE6, 0x43, 0xE4, 0x40, 0x88, 0xC1, 0xE4, 0x40, 0x88, 0xC5,  // latch: CX
                        0xFA, 0xF4}));
  p.run(20);
  const int fell = int(p.pc.cpu.r[BX]) - int(p.pc.cpu.r[CX]);
  EXPECT_GE(fell, 55);
  EXPECT_LE(fell, 65);
}

TEST(PcVideo, TeletypeScrollsAndTheScreenServicesWork) {
  // Prints A..Z, each on its own line: the screen scrolls twice.
  TestPc t(boot_sector({0xB9, 0x1A, 0x00, 0xB0, 0x41, 0xB4, 0x0E, 0x50, 0xCD, 0x10, 0xB0, 0x0D, 0xCD, 0x10,
                        0xB0, 0x0A, 0xCD, 0x10, 0x58, 0xFE, 0xC0, 0xE2, 0xEE, 0xFA, 0xF4}));
  t.run(100);
  TextScreen s;
  t.pc.text_screen(s);
  EXPECT_EQ(s.line(0)[0], 'C');
  EXPECT_EQ(s.line(23)[0], 'Z');
  EXPECT_EQ(s.line(24)[0], ' ');
  EXPECT_EQ(s.cursor_row, 24);

  // 40 columns; three blue Qs; the cursor hidden.
  TestPc v(boot_sector({0xB8, 0x01, 0x00, 0xCD, 0x10,                          // mode 1
                        0xB8, 0x51, 0x09, 0xBB, 0x1E, 0x00, 0xB9, 0x03, 0x00,  // 3 x 'Q', attribute 1Eh
                        0xCD, 0x10, 0xB4, 0x01, 0xB9, 0x00, 0x20, 0xCD, 0x10, 0xFA, 0xF4}));
  v.run(100);
  v.pc.text_screen(s);
  EXPECT_EQ(s.cols, 40);
  EXPECT_EQ(s.line(0).substr(0, 4), "QQQ ");
  EXPECT_EQ(s.attr[2], 0x1E);
  EXPECT_EQ(s.attr[3], 0x07);
  EXPECT_FALSE(s.cursor_visible);
}

}  // namespace
