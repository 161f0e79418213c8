// Our BIOS. The image holds data and a few bytes of code per service: each interrupt vector
// points at a stub "host trap n; IRET" (the trap opcode 0xF1 is only a trap inside the BIOS
// segment), and the service itself runs here on the host. Services that return flags change
// the flags word the interrupt pushed, so the caller's interrupt flag comes back unchanged.
//
// BIOS segment layout (offsets in segment 0xF000; the image starts at 0x0100):
//   0x0100  decoding tables (msdos_cpu.h)
//   0xE000  stub of service n at 0xE000 + 8 * n, n < 0x20
//   0xE100  IRET, the target of every vector without a service
//   0xE108  start-up: host trap 0xF0 (power-on set-up), INT 19h, halt
//   0xE200  diskette parameter table (11 bytes)
//   0xE220  fixed-disk parameter table (16 bytes), filled at start-up
//   0xE300  identification text
//   0xFFF0  reset vector: JMP F000:E108; 0xFFF5 date; 0xFFFE machine model byte
#include "sources/msdos_bios.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vx::pc {

namespace {

// Each service n in kServices gets an 8-byte stub at kStubBase + 8 * n; the highest, 0x1A, starts
// at 0xE0D0, and the longest stub is six bytes, so every stub ends before kIretStub.
constexpr uint16_t kStubBase = 0xE000;
constexpr uint16_t kIretStub = 0xE100;
constexpr uint16_t kStartup = 0xE108;
constexpr uint16_t kDisketteTable = 0xE200;
constexpr uint16_t kFixedDiskTable = 0xE220;
constexpr uint16_t kIdText = 0xE300;
// Trap number for the power-on set-up; it is not in kServices, so trap() can tell it apart from
// the services.
constexpr uint8_t kTrapStartup = 0xF0;
// 8086 opcode bytes the stubs are built from; kOpTrap is the host trap, followed in each stub by
// its service number.
constexpr uint8_t kOpTrap = 0xF1, kOpIret = 0xCF, kOpInt = 0xCD, kOpSti = 0xFB, kOpCli = 0xFA, kOpHlt = 0xF4;

// BIOS data area (segment 0x40) offsets.
constexpr uint16_t kBda = 0x40;
// The keyboard buffer words at kBufStart and kBufEnd hold offsets inside this same segment, which
// is why post() stores 0x1E and 0x3E there and buffer_put writes key words with kBda as segment.
constexpr uint16_t kEquipment = 0x10, kMemoryKb = 0x13, kShiftFlags = 0x17, kBufHead = 0x1A, kBufTail = 0x1C,
                   kFloppyStatus = 0x41, kVideoMode = 0x49, kColumns = 0x4A, kPageSize = 0x4C, kPageStart = 0x4E,
                   kCursorPos = 0x50, kCursorShape = 0x60, kActivePage = 0x62, kCrtcPort = 0x63, kTicks = 0x6C,
                   kMidnight = 0x70, kResetFlag = 0x72, kDiskStatus = 0x74, kHardDisks = 0x75, kBufStart = 0x80,
                   kBufEnd = 0x82, kRowsMinus1 = 0x84;
// timer_tick wraps the 32-bit tick count to 0 when it reaches this value and sets the midnight
// byte, which time function AH 0 reports once and then clears.
constexpr uint32_t kTicksPerDay = 0x1800B0;
// Every text mode has 25 rows; cursor rows and scroll windows are clamped to it.
constexpr int kRows = 25;
// A write-string call puts at most this many characters on the screen (more would only
// scroll past) so one call stays a bounded amount of host work.
constexpr int kMaxStringChars = 2000;
// Instructions between two looks at the keyboard queue.
constexpr int kSlice = 1000;

// Services the BIOS answers; every other vector points at the plain IRET.
const uint8_t kServices[] = {0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A};

// Packs 0..99 as two decimal digits, one per nibble: 45 becomes 0x45; from_bcd undoes it, 0x59
// giving 59.
uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Set-1 scan codes to characters, US layout.
const char kNormal[0x3A] = {0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,
                            'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',
                            'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
                            'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
const char kShifted[0x3A] = {0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   0,
                             'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S',
                             'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
                             'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
// Keypad 0x47..0x53 with Num Lock on.
const char kKeypad[13] = {'7', '8', '9', '-', '4', '5', '6', '+', '1', '2', '3', '0', '.'};

// Scan codes keyboard_irq treats specially: the modifiers and lock keys update the shift-flags
// byte, Insert toggles its top bit and Delete completes the Ctrl+Alt reset.
constexpr uint8_t kScanLShift = 0x2A, kScanRShift = 0x36, kScanCtrl = 0x1D, kScanAlt = 0x38, kScanCaps = 0x3A,
                  kScanNum = 0x45, kScanScroll = 0x46, kScanIns = 0x52, kScanDel = 0x53;

// A disk image kept in an open file it owns and closes; its size is taken once at construction, so
// a file whose end cannot be found counts as 0 bytes and every access fails. Sectors are 512 bytes
// addressed by LBA.
class FileDisk final : public DiskImage {
 public:
  FileDisk(std::FILE* f, bool writable) : f_(f), writable_(writable) {
    if (std::fseek(f_, 0, SEEK_END) == 0) {
      const long n = std::ftell(f_);
      bytes_ = n > 0 ? uint64_t(n) : 0;
    }
  }
  ~FileDisk() override { std::fclose(f_); }
  bool read(uint32_t lba, uint8_t* dst) override {
    const uint64_t at = uint64_t(lba) * 512;
    if (at >= bytes_ || std::fseek(f_, long(at), SEEK_SET) != 0) return false;
    const size_t got = std::fread(dst, 1, 512, f_);
    // A short last sector is padded with zeros; only a read that gets no bytes at all fails.
    if (got == 0) return false;
    std::memset(dst + got, 0, 512 - got);
    return true;
  }
  bool write(uint32_t lba, const uint8_t* src) override {
    const uint64_t at = uint64_t(lba) * 512;
    if (!writable_ || at >= bytes_ || std::fseek(f_, long(at), SEEK_SET) != 0) return false;
    // Writes are clipped to the measured size, so the image never grows; each write is flushed
    // before success is reported.
    const size_t n = size_t(std::min<uint64_t>(512, bytes_ - at));
    const bool ok = std::fwrite(src, 1, n, f_) == n;
    return std::fflush(f_) == 0 && ok;
  }
  uint64_t bytes() const override { return bytes_; }
  bool writable() const override { return writable_; }
  int handle() const override { return fileno(f_); }

 private:
  std::FILE* f_;
  bool writable_;
  uint64_t bytes_ = 0;
};

// The same sector rules over a byte vector it owns: reads past the end fail, a partial last sector
// reads zero-padded and writes never grow the vector.
class MemoryDisk final : public DiskImage {
 public:
  MemoryDisk(std::vector<uint8_t> b, bool writable) : b_(std::move(b)), writable_(writable) {}
  bool read(uint32_t lba, uint8_t* dst) override {
    const uint64_t at = uint64_t(lba) * 512;
    if (at >= b_.size()) return false;
    const size_t n = size_t(std::min<uint64_t>(512, b_.size() - at));
    std::memcpy(dst, b_.data() + at, n);
    std::memset(dst + n, 0, 512 - n);
    return true;
  }
  bool write(uint32_t lba, const uint8_t* src) override {
    const uint64_t at = uint64_t(lba) * 512;
    if (!writable_ || at >= b_.size()) return false;
    std::memcpy(b_.data() + at, src, size_t(std::min<uint64_t>(512, b_.size() - at)));
    return true;
  }
  uint64_t bytes() const override { return b_.size(); }
  bool writable() const override { return writable_; }

 private:
  std::vector<uint8_t> b_;
  bool writable_;
};

}  // namespace

// ------------------------------------------------------------------ image and disks

std::vector<uint8_t> build_bios_image() {
  // Starts from kRomMaxBytes zeros; at() maps a BIOS-segment offset to its byte, kRomLoadOffset
  // being the image's first, so at(0xE000) is img[0xE000 - kRomLoadOffset].
  std::vector<uint8_t> img(kRomMaxBytes, 0);
  auto at = [&](uint16_t off) -> uint8_t* { return &img[off - kRomLoadOffset]; };
  auto put = [&](uint16_t off, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), at(off));
  };
  // The decoding tables go first: Pc::load_bios reads them back from the image's start with
  // read_table_block and refuses an image without them.
  write_table_block(at(kRomLoadOffset));
  for (uint8_t n : kServices) {
    const uint16_t stub = uint16_t(kStubBase + 8 * n);
    switch (n) {
      // Tick: the host counts the tick and ends the interrupt, then the stub calls INT 1Ch so a
      // guest hook runs on every tick.
      case 0x08: put(stub, {kOpTrap, n, kOpInt, 0x1C, kOpIret}); break;  // then the user tick hook
      // STI comes before the trap because keyboard_service, finding the buffer empty, steps IP
      // back onto the 2-byte trap to repeat it; with interrupts on, timer and keyboard interrupts
      // can fill the buffer between attempts.
      case 0x16: put(stub, {kOpSti, kOpTrap, n, kOpIret}); break;        // waits with interrupts on
      case 0x18:
      // A successful boot moves CS:IP to the boot sector, so this tail runs only after a failed
      // boot or INT 18h's message: CLI, HLT and a short jump back to the HLT keep the CPU halted.
      case 0x19: put(stub, {kOpTrap, n, kOpCli, kOpHlt, 0xEB, 0xFD}); break;  // on failure: halt
      default: put(stub, {kOpTrap, n, kOpIret}); break;
    }
  }
  put(kIretStub, {kOpIret});
  // Start-up: the power-on set-up trap, then INT 19h to boot; if that ever returns, the same
  // halting tail.
  put(kStartup, {kOpTrap, kTrapStartup, kOpInt, 0x19, kOpCli, kOpHlt, 0xEB, 0xFD});
  // Step rate and head unload, head load, motor off delay, 512-byte sectors, sectors per track
  // (set at start-up), gap length, data length, format gap, fill byte, head settle, motor start.
  put(kDisketteTable, {0xDF, 0x02, 0x25, 0x02, 18, 0x1B, 0xFF, 0x54, 0xF6, 0x0F, 0x08});
  // Copied with its terminating zero.
  const char id[] = "Vexmira PC BIOS";
  std::memcpy(at(kIdText), id, sizeof id);
  // Reset vector: the far jump opcode 0xEA, then offset kStartup and segment 0xF000, low bytes
  // first.
  put(0xFFF0, {0xEA, uint8_t(kStartup & 0xFF), uint8_t(kStartup >> 8), 0x00, 0xF0});
  // Only the eight characters are copied, no terminating zero, filling 0xFFF5..0xFFFC.
  const char date[] = "01/01/25";
  std::memcpy(at(0xFFF5), date, 8);
  *at(0xFFFE) = 0xFF;
  return img;
}

// Opens the image read-write when it can and read-only otherwise, as writable() then reports; a
// path that opens neither way gives null, which set_disk takes as no drive.
std::unique_ptr<DiskImage> open_disk_file(const std::string& path) {
  bool writable = true;
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) {
    writable = false;
    f = std::fopen(path.c_str(), "rb");
  }
  if (!f) return nullptr;
  return std::make_unique<FileDisk>(f, writable);
}

std::unique_ptr<DiskImage> memory_disk(std::vector<uint8_t> bytes, bool writable) {
  return std::make_unique<MemoryDisk>(std::move(bytes), writable);
}

// Picks the geometry (cylinders, heads, sectors per track) of the standard format whose size
// matches exactly: 737280 bytes is 720 KB and gives 80, 2, 9. Any other size is read as 80, 2, 18.
Geometry floppy_geometry(uint64_t bytes) {
  struct Format {
    uint64_t kb;
    Geometry g;
  };
  static const Format kFormats[] = {{160, {40, 1, 8}},  {180, {40, 1, 9}},   {320, {40, 2, 8}},   {360, {40, 2, 9}},
                                    {720, {80, 2, 9}},  {1200, {80, 2, 15}}, {1440, {80, 2, 18}}, {2880, {80, 2, 36}}};
  for (const Format& f : kFormats)
    if (bytes == f.kb * 1024) return f.g;
  return {80, 2, 18};
}

// Below 16 * 63 = 1008 sectors, one head and up to 63 sectors per track, any remainder past whole
// tracks unreachable: 600 sectors give 9 cylinders of 63, reaching 567. Larger images use 16 heads
// of 63 and at most 1024 cylinders: 20480 sectors give 20. Under one sector gives all zeros, which
// set_disk treats as no hard disk.
Geometry hard_disk_geometry(uint64_t bytes) {
  const uint64_t sectors = bytes / 512;
  if (sectors == 0) return {};
  if (sectors < 16 * 63) {
    const uint32_t spt = uint32_t(std::min<uint64_t>(63, sectors));
    return {uint32_t(sectors / spt), 1, spt};
  }
  return {uint32_t(std::min<uint64_t>(1024, sectors / (16 * 63))), 16, 63};
}

// The row's raw character bytes, zeros included; a row outside the screen gives an empty string.
std::string TextScreen::line(int row) const {
  if (row < 0 || row >= rows) return {};
  return std::string(reinterpret_cast<const char*>(ch + row * cols), size_t(cols));
}

// Zero bytes become spaces and each row loses its trailing spaces (an all-blank row becomes empty,
// since npos + 1 is 0); rows are joined by newlines and trailing newlines dropped, so a blank
// screen gives an empty string.
std::string TextScreen::text() const {
  std::string out;
  for (int y = 0; y < rows; ++y) {
    std::string l = line(y);
    for (char& c : l)
      if (c == 0) c = ' ';
    l.erase(l.find_last_not_of(' ') + 1);
    out += l;
    if (y + 1 < rows) out += '\n';
  }
  out.erase(out.find_last_not_of('\n') + 1);
  return out;
}

// ------------------------------------------------------------------ keyboard mapping

bool strokes_for_character(int c, bool shift, bool ctrl, KeyStroke* out, int& n, int max) {
  // A character gives a make and break of its key, wrapped in Ctrl and Shift make and break when
  // asked or needed: '!' is not in kNormal, is found in kShifted at 0x02, and gives Shift down,
  // 0x02, 0x82, Shift up. False, with nothing written, for characters with no key or when out
  // holds fewer than six strokes, the most one character needs.
  n = 0;
  uint8_t scan = 0;
  bool need_shift = shift;
  if (c == '\r' || c == '\n') scan = 0x1C;
  else if (c == '\b') scan = 0x0E;
  else if (c == 27) scan = 0x01;
  else if (c == '\t') scan = 0x0F;
  else if (c > 0 && c < 128) {
    const int lower = std::tolower(c);
    for (int s = 0; s < 0x3A && !scan; ++s)
      if (kNormal[s] == lower && lower >= ' ') scan = uint8_t(s);
    for (int s = 0; s < 0x3A && !scan; ++s)
      if (kShifted[s] == c && c >= ' ') {
        scan = uint8_t(s);
        need_shift = true;
      }
  }
  if (!scan || max < 6) return false;
  if (ctrl) out[n++] = {kScanCtrl, false};
  if (need_shift) out[n++] = {kScanLShift, false};
  out[n++] = {scan, false};
  // A break code is the make code with bit 7 set.
  out[n++] = {uint8_t(scan | 0x80), false};
  if (need_shift) out[n++] = {uint8_t(kScanLShift | 0x80), false};
  if (ctrl) out[n++] = {uint8_t(kScanCtrl | 0x80), false};
  return true;
}

// Maps a virtual-key code to a scan code: letters, digits, the numeric keypad and F1..F10 by
// range, the rest from the table, which also says whether the key is extended; 0 means no mapping
// and leaves extended false.
uint8_t scan_for_virtual_key(uint32_t vk, bool& extended) {
  extended = false;
  static const uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                       0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  static const uint8_t kNumpad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (vk >= 'A' && vk <= 'Z') return kLetters[vk - 'A'];
  if (vk >= '1' && vk <= '9') return uint8_t(0x02 + (vk - '1'));
  if (vk == '0') return 0x0B;
  if (vk >= 0x60 && vk <= 0x69) return kNumpad[vk - 0x60];
  if (vk >= 0x70 && vk <= 0x79) return uint8_t(0x3B + (vk - 0x70));
  struct Map {
    uint32_t vk;
    uint8_t scan;
    bool ext;
  };
  static const Map kMap[] = {
      {0x08, 0x0E, false}, {0x09, 0x0F, false}, {0x0D, 0x1C, false}, {0x10, 0x2A, false}, {0x11, 0x1D, false},
      {0x12, 0x38, false}, {0x14, 0x3A, false}, {0x1B, 0x01, false}, {0x20, 0x39, false}, {0x21, 0x49, true},
      {0x22, 0x51, true},  {0x23, 0x4F, true},  {0x24, 0x47, true},  {0x25, 0x4B, true},  {0x26, 0x48, true},
      {0x27, 0x4D, true},  {0x28, 0x50, true},  {0x2D, 0x52, true},  {0x2E, 0x53, true},  {0x6A, 0x37, false},
      {0x6B, 0x4E, false}, {0x6D, 0x4A, false}, {0x6E, 0x53, false}, {0x6F, 0x35, true},  {0x7A, 0x57, false},
      {0x7B, 0x58, false}, {0x90, 0x45, false}, {0x91, 0x46, false}, {0xA0, 0x2A, false}, {0xA1, 0x36, false},
      {0xA2, 0x1D, false}, {0xA3, 0x1D, true},  {0xA4, 0x38, false}, {0xA5, 0x38, true},  {0xBA, 0x27, false},
      {0xBB, 0x0D, false}, {0xBC, 0x33, false}, {0xBD, 0x0C, false}, {0xBE, 0x34, false}, {0xBF, 0x35, false},
      {0xC0, 0x29, false}, {0xDB, 0x1A, false}, {0xDC, 0x2B, false}, {0xDD, 0x1B, false}, {0xDE, 0x28, false},
  };
  for (const Map& m : kMap)
    if (m.vk == vk) {
      extended = m.ext;
      return m.scan;
    }
  return 0;
}

// ------------------------------------------------------------------ the PC

Pc::Pc() { cpu.set_bus(this); }
Pc::~Pc() = default;

// Zeroes the whole ROM window before copying at most kRomMaxBytes, so bytes past a short image
// read as zero; the image is accepted only if its decoding tables read back, which then go to the
// CPU. On failure why gets the table reader's reason, or "unreadable" when it gives none.
bool Pc::load_bios(const uint8_t* data, size_t n, std::string& why) {
  n = std::min(n, kRomMaxBytes);
  uint8_t* rom = cpu.mem.data() + kRomBase + kRomLoadOffset;
  std::fill(rom, rom + kRomMaxBytes, uint8_t(0));
  if (n) std::memcpy(rom, data, n);
  DecodeTables t;
  const char* reason = nullptr;
  if (!read_table_block(rom, n, t, &reason)) {
    why = reason ? reason : "unreadable";
    return false;
  }
  cpu.set_tables(t);
  return true;
}

// Drive 0 is the floppy and 1 the hard disk, other numbers are ignored; the geometry comes from
// the image size and is what post() and the disk service use.
void Pc::set_disk(int drive, std::unique_ptr<DiskImage> disk) {
  if (drive < 0 || drive > 1) return;
  Drive& d = drives_[drive];
  d.image = std::move(disk);
  d.geo = {};
  if (d.image) d.geo = drive == 0 ? floppy_geometry(d.image->bytes()) : hard_disk_geometry(d.image->bytes());
  // A hard-disk image too small for one track is no drive.
  if (drive == 1 && d.geo.sectors == 0) d.image.reset();
}

bool Pc::has_disk(int drive) const { return drive >= 0 && drive <= 1 && drives_[drive].image != nullptr; }

// BIOS drive numbers 0x00 and 0x80 select drives 0 and 1; any other number, or a slot without an
// image, gives null, which the services report as no drive.
Pc::Drive* Pc::drive_for(uint8_t dl) {
  Drive* d = dl == 0x00 ? &drives_[0] : dl == 0x80 ? &drives_[1] : nullptr;
  return d && d->image ? d : nullptr;
}

// Resets the CPU, clears the keyboard queue, the latch and the timer state, and schedules the
// first tick one period ahead; the BIOS set-up itself runs later, from the start-up trap.
void Pc::power_on(uint8_t boot_drive) {
  boot_drive_ = boot_drive;
  cpu.reset();
  powered_ = true;
  queue_len_ = 0;
  latched_full_ = false;
  pit_reload_ = 0;
  pit_access_ = 0;
  pit_latched_ = false;
  next_tick_ = clock_ + tick_period();
}

// clock_ advances only between CPU runs, so adding what the current run has executed lets port
// reads in mid-slice see the exact instruction time.
uint64_t Pc::now() const { return clock_ + uint64_t(cpu.executed_in_run()); }

// The timer counts down from its reload value, 0 meaning 65536; elapsed instructions become timer
// counts at 1193182 counts per kInstructionsPerMs * 1000 instructions. With reload 0 and 1000
// counts elapsed, the read value is 64536.
uint16_t Pc::pit_count() const {
  const uint64_t reload = pit_reload_ ? pit_reload_ : 65536;
  const uint64_t pit_ticks = now() * 1193182 / (uint64_t(kInstructionsPerMs) * 1000);
  return uint16_t(reload - pit_ticks % reload);
}

// Instructions between two timer interrupts for the current reload, never below 64: a reload of
// 1193 gives about kInstructionsPerMs instructions, one millisecond.
uint32_t Pc::tick_period() const {
  const uint64_t reload = pit_reload_ ? pit_reload_ : 65536;
  return uint32_t(std::max<uint64_t>(64, reload * uint64_t(kInstructionsPerMs) * 1000 / 1193182));
}

// Strokes beyond the queue's capacity are dropped.
void Pc::key(KeyStroke k) {
  if (queue_len_ < int(sizeof queue_ / sizeof queue_[0])) queue_[queue_len_++] = k;
}

// Needs a non-empty queue (run_ms checks). Moves the oldest stroke to where port 0x60 reads it,
// sets port 0x64's output-full bit and requests IRQ 1.
void Pc::latch_key() {
  latched_ = queue_[0];
  std::memmove(queue_, queue_ + 1, sizeof(KeyStroke) * size_t(queue_len_ - 1));
  --queue_len_;
  latched_full_ = true;
  cpu.irq_request = uint8_t(cpu.irq_request | 2);
}

// Runs ms milliseconds of instruction time, capped at kMaxMsPerRun, in slices ending at the run's
// end, the next tick or kSlice instructions, whichever is first, so keys and ticks arrive between
// slices. Returns instructions actually executed, excluding time skipped while idle; 0 when
// powered off, without decoding tables or for ms <= 0.
int Pc::run_ms(int ms) {
  if (!powered_ || !cpu.has_tables() || ms <= 0) return 0;
  const uint64_t end = clock_ + uint64_t(std::min(ms, kMaxMsPerRun)) * kInstructionsPerMs;
  int executed = 0;
  while (clock_ < end) {
    // A key is latched only when IRQ 1 is neither pending nor in service, so a latched stroke is
    // not replaced before its handler has taken it.
    if (queue_len_ > 0 && !latched_full_ && !(cpu.irq_service & 2) && !(cpu.irq_request & 2)) latch_key();
    const uint64_t slice_end = std::min({end, next_tick_, clock_ + kSlice});
    const int n = cpu.run(int(slice_end - clock_));
    executed += n;
    clock_ += uint64_t(n);
    // Waiting for a key or halted: the guest's time passes all the same.
    if (cpu.idle() && clock_ < slice_end) clock_ = slice_end;
    // Raises IRQ 0; if the schedule has fallen behind, as after a long idle skip, it restarts from
    // now instead of queuing a burst of ticks.
    if (clock_ >= next_tick_) {
      cpu.irq_request = uint8_t(cpu.irq_request | 1);
      next_tick_ += tick_period();
      if (next_tick_ <= clock_) next_tick_ = clock_ + tick_period();
    }
  }
  return executed;
}

// Copies the visible text as the adapter would show it: mode 7 reads segment 0xB000 wrapping at 4
// KB, any other mode 0xB800 wrapping at 16 KB, from the CRTC start address (in words, hence * 2).
// The cursor comes from the CRTC cursor address relative to that start; off the screen it is
// hidden and reported at 0, 0.
void Pc::text_screen(TextScreen& out) const {
  const uint8_t mode = cpu.rd8(kBda, kVideoMode);
  const uint16_t seg = mode == 7 ? 0xB000 : 0xB800;
  const uint16_t mask = mode == 7 ? 0x0FFF : 0x3FFF;
  // 40 columns only when the data area says 40, otherwise 80, whatever the mode.
  out.cols = cpu.rd16(kBda, kColumns) == 40 ? 40 : 80;
  out.rows = kRows;
  const uint16_t start = uint16_t((crtc_[0x0C] << 8 | crtc_[0x0D]) * 2);
  for (int i = 0; i < out.cols * out.rows; ++i) {
    const uint16_t off = uint16_t((start + i * 2) & mask);
    out.ch[i] = cpu.rd8(seg, off);
    out.attr[i] = cpu.rd8(seg, uint16_t((off + 1) & mask));
  }
  const int pos = (crtc_[0x0E] << 8 | crtc_[0x0F]) - start / 2;
  const bool on_screen = pos >= 0 && pos < out.cols * out.rows;
  out.cursor_col = on_screen ? pos % out.cols : 0;
  out.cursor_row = on_screen ? pos / out.cols : 0;
  // Visible when powered and on screen, with bit 0x20 of register 0x0A clear and the start scan
  // line not below the end line.
  out.cursor_visible = powered_ && on_screen && !(crtc_[0x0A] & 0x20) && (crtc_[0x0A] & 0x1F) <= (crtc_[0x0B] & 0x1F);
}

// ------------------------------------------------------------------ ports

uint8_t Pc::in(uint16_t port) {
  // Port reads: the interrupt controller's request and mask, timer channel 0, keyboard data and
  // status, CRTC index and data, and display status; any other port reads 0xFF.
  switch (port) {
    case 0x20: return cpu.irq_request;
    case 0x21: return cpu.irq_mask;
    // Low byte, then high byte; a latched value is held until its high byte has been read.
    case 0x40: {
      const uint16_t v = pit_latched_ ? pit_latch_ : pit_count();
      const uint8_t b = pit_read_ ? uint8_t(v >> 8) : uint8_t(v);
      pit_read_ ^= 1;
      if (!pit_read_) pit_latched_ = false;
      return b;
    }
    case 0x60: return latched_.scan;
    case 0x61: return port61_;
    // Bit 0 is set while a latched key waits for the guest.
    case 0x64: return uint8_t(0x14 | (latched_full_ ? 1 : 0));
    case 0x3B4:
    case 0x3D4: return crtc_index_;
    case 0x3B5:
    // An index beyond the register array reads 0, and the matching write is dropped.
    case 0x3D5: return crtc_index_ < sizeof crtc_ ? crtc_[crtc_index_] : 0;
    case 0x3BA:
    case 0x3DA: {
      // Retrace comes and goes as the guest polls, so a wait for it always ends.
      const uint8_t v = uint8_t(++status_reads_ & 0x1F);
      // Over every 32 reads, bit 0 alternates and bit 3, retrace, is set for the last 8.
      return uint8_t((v & 1) | (v >= 0x18 ? 8 : 0));
    }
    default: return 0xFF;
  }
}

// Port writes: interrupt-controller end-of-interrupt and mask, channel 0 reload and mode, port
// 0x61, and CRTC index and registers; other ports are ignored.
void Pc::out(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x20:
      // 0x60..0x67 clears the in-service bit of level value & 7; any other value with bit 5 set
      // ends the current interrupt.
      if ((value & 0xE0) == 0x60) cpu.irq_service = uint8_t(cpu.irq_service & ~(1u << (value & 7)));
      else if (value & 0x20) cpu.end_of_interrupt();
      break;
    case 0x21: cpu.irq_mask = value; break;
    case 0x40:
      // The reload comes low byte first; once the high byte arrives the next tick is rescheduled
      // one new period from now.
      if (pit_access_ == 0) {
        pit_reload_ = value;
        pit_access_ = 1;
      } else {
        pit_reload_ = uint16_t(pit_reload_ | value << 8);
        pit_access_ = 0;
        next_tick_ = now() + tick_period();
      }
      break;
    case 0x43:
      if ((value >> 6) == 0) {  // channel 0: a latch command, or a new mode with lo/hi access
        pit_read_ = 0;
        // Access bits 00 latch the current count for the next reads; any other mode restarts the
        // low/high write order. Channels 1 and 2 are ignored.
        pit_latched_ = (value & 0x30) == 0;
        if (pit_latched_) pit_latch_ = pit_count();
        else pit_access_ = 0;
      }
      break;
    case 0x61: port61_ = value; break;
    case 0x3B4:
    case 0x3D4: crtc_index_ = value; break;
    case 0x3B5:
    case 0x3D5:
      if (crtc_index_ < sizeof crtc_) crtc_[crtc_index_] = value;
      break;
    default: break;
  }
}

// ------------------------------------------------------------------ services

void Pc::set_return_flags(uint16_t set, uint16_t clear) {
  // The interrupt pushed IP, CS and the flags: the flags sit 4 bytes above the stack pointer.
  const uint16_t at = uint16_t(cpu.r[SP] + 4);
  // Valid only while the trap runs straight from a stub entered by an interrupt, with nothing
  // pushed since; IRET then restores the flags with only the requested bits changed.
  const uint16_t f = cpu.rd16(cpu.s[SS], at);
  cpu.wr16(cpu.s[SS], at, uint16_t((f & ~clear) | set));
}

// Dispatches a host trap from a stub; AH is the function number. Equipment and memory size are
// read straight from the data area; serial and printer report time-outs.
void Pc::trap(uint8_t service) {
  Cpu& c = cpu;
  const uint8_t ah = uint8_t(c.r[AX] >> 8);
  switch (service) {
    case kTrapStartup: post(); break;
    case 0x08: timer_tick(); break;
    case 0x09: keyboard_irq(); break;
    case 0x10: video(c.r[AX]); break;
    case 0x11: c.r[AX] = c.rd16(kBda, kEquipment); break;
    case 0x12: c.r[AX] = c.rd16(kBda, kMemoryKb); break;
    case 0x13: disk(uint8_t(c.r[DX])); break;
    case 0x14: c.r[AX] = 0x8000; break;  // no serial port: time-out
    // Only AH 88h (0 KB extended memory), 90h and 91h succeed; every other function returns AH 86h
    // with carry set. set_reg8(4, ...) writes AH in the 8086 register numbering.
    case 0x15:
      if (ah == 0x88) {
        c.r[AX] = 0;  // no extended memory
        set_return_flags(0, CF);
      } else if (ah == 0x90 || ah == 0x91) {
        c.set_reg8(4, 0);
        set_return_flags(0, CF);
      } else {
        c.set_reg8(4, 0x86);
        set_return_flags(CF, 0);
      }
      break;
    case 0x16: keyboard_service(); break;
    case 0x17: c.set_reg8(4, 0x01); break;  // no printer: time-out
    // Prints, then the stub halts the CPU.
    case 0x18: print("No bootable disk. The PC has halted.\r\n"); break;
    case 0x19: boot(); break;
    case 0x1A: time_service(); break;
    default: break;
  }
}

// Every vector first points at the plain IRET, then the services at their stubs; vectors 1Dh, 1Fh,
// 46h and 60h..67h are zeroed, 1Eh points at the diskette table and 41h at the fixed-disk table
// only when a hard disk is present.
void Pc::post() {
  Cpu& c = cpu;
  for (int n = 0; n < 256; ++n) {
    c.wr16(0, uint16_t(n * 4), kIretStub);
    c.wr16(0, uint16_t(n * 4 + 2), kBiosSegment);
  }
  for (uint8_t n : kServices) c.wr16(0, uint16_t(n * 4), uint16_t(kStubBase + 8 * n));
  auto vector = [&](int n, uint16_t seg, uint16_t off) {
    c.wr16(0, uint16_t(n * 4), off);
    c.wr16(0, uint16_t(n * 4 + 2), seg);
  };
  vector(0x1D, 0, 0);
  vector(0x1E, kBiosSegment, kDisketteTable);
  vector(0x1F, 0, 0);
  vector(0x41, drives_[1].image ? kBiosSegment : 0, drives_[1].image ? kFixedDiskTable : 0);
  vector(0x46, 0, 0);
  for (int n = 0x60; n < 0x68; ++n) vector(n, 0, 0);

  // The BIOS writes its own tables in the BIOS segment.
  uint8_t* rom = c.mem.data() + kRomBase;
  // The floppy's sectors per track, 18 without one.
  rom[kDisketteTable + 4] = uint8_t(drives_[0].image ? drives_[0].geo.sectors : 18);
  std::memset(rom + kFixedDiskTable, 0, 16);
  if (drives_[1].image) {
    const Geometry& g = drives_[1].geo;
    rom[kFixedDiskTable + 0] = uint8_t(g.cylinders);
    rom[kFixedDiskTable + 1] = uint8_t(g.cylinders >> 8);
    rom[kFixedDiskTable + 2] = uint8_t(g.heads);
    rom[kFixedDiskTable + 5] = 0xFF;  // no write precompensation
    // Bit 3 is set for more than eight heads.
    rom[kFixedDiskTable + 8] = g.heads > 8 ? 0x08 : 0x00;
    rom[kFixedDiskTable + 12] = uint8_t(g.cylinders);
    rom[kFixedDiskTable + 13] = uint8_t(g.cylinders >> 8);
    rom[kFixedDiskTable + 14] = uint8_t(g.sectors);
  }

  // The data area is cleared before any field is set, and the equipment word written before
  // video(0x0003), which rewrites its display bits and sets the video fields, cursor and CRTC
  // registers.
  for (uint16_t off = 0; off < 0x100; ++off) c.wr8(kBda, off, 0);
  uint16_t equipment = 0x0020;  // 80-column colour display
  if (drives_[0].image) equipment |= 0x0001;
  c.wr16(kBda, kEquipment, equipment);
  c.wr16(kBda, kMemoryKb, 640);
  c.wr16(kBda, kBufStart, 0x1E);
  c.wr16(kBda, kBufEnd, 0x3E);
  c.wr16(kBda, kBufHead, 0x1E);
  c.wr16(kBda, kBufTail, 0x1E);
  c.wr8(kBda, kHardDisks, drives_[1].image ? 1 : 0);
  c.wr16(kBda, kCrtcPort, 0x3D4);
  video(0x0003);

  // Only IRQ 0 and 1 stay enabled.
  c.irq_mask = 0xFC;  // timer and keyboard
  c.irq_request = c.irq_service = 0;
  pit_reload_ = 0;
  next_tick_ = now() + tick_period();
  // A stack for the start-up stub's INT 19h.
  c.s[SS] = 0x0030;
  c.r[SP] = 0x0100;
  c.s[DS] = c.s[ES] = 0;
  c.set_flag(IF, true);
}

// Reads sector 0 of the boot drive to 0000:7C00 and jumps there with DL holding the drive number;
// a hard disk's sector must end with 55h AAh, a floppy's needs no signature. On failure it prints
// and returns into the stub, which halts.
void Pc::boot() {
  Cpu& c = cpu;
  uint8_t sector[512];
  Drive* d = drive_for(boot_drive_);
  const bool hard = (boot_drive_ & 0x80) != 0;
  if (!d || !d->image->read(0, sector) || (hard && !(sector[510] == 0x55 && sector[511] == 0xAA))) {
    print(hard ? "No boot disk in drive C:\r\n" : "No boot disk in drive A:\r\n");
    return;  // the stub halts
  }
  for (int i = 0; i < 512; ++i) c.wr8(0, uint16_t(0x7C00 + i), sector[i]);
  c.s[CS] = 0;
  c.ip = 0x7C00;
  c.r[DX] = boot_drive_;
  c.set_flag(IF, true);
}

// Counts one tick in the 32-bit value stored as two words, and ends the interrupt here, before the
// stub's INT 1Ch runs.
void Pc::timer_tick() {
  Cpu& c = cpu;
  uint32_t ticks = uint32_t(c.rd16(kBda, kTicks)) | uint32_t(c.rd16(kBda, kTicks + 2)) << 16;
  if (++ticks >= kTicksPerDay) {
    ticks = 0;
    c.wr8(kBda, kMidnight, 1);
  }
  c.wr16(kBda, kTicks, uint16_t(ticks));
  c.wr16(kBda, kTicks + 2, uint16_t(ticks >> 16));
  c.end_of_interrupt();
}

// AH 0 reads ticks into CX:DX and the midnight flag into AL, clearing it; AH 1 sets the ticks. AH
// 2 and 3 convert between ticks and BCD time: 1093 ticks are 60 seconds, CX 0x0001 and DH 0x00. AH
// 4 and 5 read and store the four date bytes as given. Other functions return carry set.
void Pc::time_service() {
  Cpu& c = cpu;
  const uint8_t ah = uint8_t(c.r[AX] >> 8);
  const uint32_t ticks = uint32_t(c.rd16(kBda, kTicks)) | uint32_t(c.rd16(kBda, kTicks + 2)) << 16;
  switch (ah) {
    case 0x00:
      c.r[CX] = uint16_t(ticks >> 16);
      c.r[DX] = uint16_t(ticks);
      c.set_reg8(0, c.rd8(kBda, kMidnight));
      c.wr8(kBda, kMidnight, 0);
      break;
    case 0x01:
      c.wr16(kBda, kTicks, c.r[DX]);
      c.wr16(kBda, kTicks + 2, c.r[CX]);
      break;
    case 0x02: {  // the clock chip reads the tick count back (the guest starts at midnight)
      const uint32_t secs = uint32_t(uint64_t(ticks) * 65536 / 1193182);
      c.r[CX] = uint16_t(bcd(int(secs / 3600 % 24)) << 8 | bcd(int(secs / 60 % 60)));
      c.r[DX] = uint16_t(bcd(int(secs % 60)) << 8);
      set_return_flags(0, CF);
      break;
    }
    case 0x03: {
      const int secs = from_bcd(uint8_t(c.r[CX] >> 8)) * 3600 + from_bcd(uint8_t(c.r[CX])) * 60 +
                       from_bcd(uint8_t(c.r[DX] >> 8));
      const uint32_t t = uint32_t(uint64_t(secs) * 1193182 / 65536);
      c.wr16(kBda, kTicks, uint16_t(t));
      c.wr16(kBda, kTicks + 2, uint16_t(t >> 16));
      set_return_flags(0, CF);
      break;
    }
    case 0x04:
      c.r[CX] = uint16_t(date_[0] << 8 | date_[1]);
      c.r[DX] = uint16_t(date_[2] << 8 | date_[3]);
      set_return_flags(0, CF);
      break;
    case 0x05:
      date_[0] = uint8_t(c.r[CX] >> 8);
      date_[1] = uint8_t(c.r[CX]);
      date_[2] = uint8_t(c.r[DX] >> 8);
      date_[3] = uint8_t(c.r[DX]);
      set_return_flags(0, CF);
      break;
    default: set_return_flags(CF, 0); break;
  }
}

// ---------------------------------------------------------------- keyboard

bool Pc::buffer_put(uint16_t word) {
  Cpu& c = cpu;
  uint16_t start = c.rd16(kBda, kBufStart), end = c.rd16(kBda, kBufEnd);
  if (start >= end) start = 0x1E, end = 0x3E;
  const uint16_t tail = c.rd16(kBda, kBufTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  if (next == c.rd16(kBda, kBufHead)) return false;  // full
  c.wr16(kBda, tail, word);
  c.wr16(kBda, kBufTail, next);
  return true;
}

// Takes the latched stroke, frees the latch for the next key, ends the interrupt and updates the
// shift flags. Break codes stop there; make codes become a scan/character word in the buffer,
// except modifiers, lock keys and combinations without a meaning.
void Pc::keyboard_irq() {
  Cpu& c = cpu;
  const KeyStroke k = latched_;
  latched_full_ = false;
  c.end_of_interrupt();
  const bool brk = (k.scan & 0x80) != 0;
  const uint8_t code = k.scan & 0x7F;
  uint8_t flags = c.rd8(kBda, kShiftFlags);
  // Shift, Ctrl and Alt are held flags set on make and cleared on break; the lock keys toggle on
  // make only.
  auto hold = [&](uint8_t bit) { flags = brk ? uint8_t(flags & ~bit) : uint8_t(flags | bit); };
  switch (code) {
    case kScanRShift: hold(0x01); break;
    case kScanLShift: hold(0x02); break;
    case kScanCtrl: hold(0x04); break;
    case kScanAlt: hold(0x08); break;
    case kScanScroll:
      if (!brk) flags ^= 0x10;
      break;
    case kScanNum:
      if (!brk) flags ^= 0x20;
      break;
    case kScanCaps:
      if (!brk) flags ^= 0x40;
      break;
    default: break;
  }
  c.wr8(kBda, kShiftFlags, flags);
  if (brk) return;
  const bool shift = flags & 0x03, ctrl = flags & 0x04, alt = flags & 0x08;
  if (ctrl && alt && code == kScanDel) {  // the three-finger reset
    // Stores the warm-reset word, resets the CPU and restores the interrupt mask; no key is
    // stored.
    c.wr16(kBda, kResetFlag, 0x1234);
    c.reset();
    c.irq_mask = 0xFC;
    return;
  }
  if (code == kScanIns) c.wr8(kBda, kShiftFlags, uint8_t(flags ^ 0x80));
  uint8_t scan = code, ascii = 0;
  bool store = true;
  if (code == kScanLShift || code == kScanRShift || code == kScanCtrl || code == kScanAlt || code == kScanCaps ||
      code == kScanNum || code == kScanScroll) {
    store = false;
  } else if (code >= 0x3B && code <= 0x44) {  // F1..F10
    const uint8_t f = uint8_t(code - 0x3B);
    // With a modifier F1..F10 move to other scan codes, Alt first: F1 gives 0x68 with Alt, 0x5E
    // with Ctrl, 0x54 with Shift, each with no character.
    scan = alt ? uint8_t(0x68 + f) : ctrl ? uint8_t(0x5E + f) : shift ? uint8_t(0x54 + f) : code;
  } else if (code == 0x57 || code == 0x58) {  // F11, F12
    scan = uint8_t(code == 0x57 ? 0x85 : 0x86);
  } else if (code >= 0x47 && code <= 0x53 && !k.extended) {
    // Keypad digits come when exactly one of Num Lock and Shift is on; minus and plus always give
    // their character.
    const bool digits = ((flags & 0x20) != 0) != shift;
    const char kp = kKeypad[code - 0x47];
    if (digits || kp == '-' || kp == '+') ascii = uint8_t(kp);
  } else if (k.extended && code >= 0x47 && code <= 0x53) {
    ascii = 0;  // the cursor block
  } else if (code < 0x3A) {
    const char n = kNormal[code];
    // Alt gives no character; on the digit row the scan code moves to 0x78 onward.
    if (alt) {
      ascii = 0;
      if (code >= 0x02 && code <= 0x0D) scan = uint8_t(0x78 + code - 0x02);
    } else if (ctrl) {
      // Ctrl with a letter gives its place in the alphabet, Ctrl+C giving 3; other keys with Ctrl
      // store nothing unless listed.
      if (std::isalpha(static_cast<unsigned char>(n))) ascii = uint8_t(n - 'a' + 1);
      else if (code == 0x1C) ascii = 0x0A;
      else if (code == 0x0E) ascii = 0x7F;
      else if (code == 0x01) ascii = 0x1B;
      else if (code == 0x39) ascii = ' ';
      else store = false;
    } else {
      const bool letter = std::isalpha(static_cast<unsigned char>(n));
      // Caps Lock inverts Shift only for letters.
      const bool upper = letter ? (shift != ((flags & 0x40) != 0)) : shift;
      ascii = uint8_t(upper ? kShifted[code] : n);
      if (code == 0x35 && k.extended) ascii = '/';
    }
  } else {
    store = false;
  }
  if (store) buffer_put(uint16_t(scan << 8 | ascii));
}

// AH 0/10h takes the next word into AX, waiting if none; AH 1/11h looks at it and sets ZF when
// empty; AH 2/12h gives the shift flags in AL; AH 5 stores CX as a key, AL 1 when the buffer is
// full.
void Pc::keyboard_service() {
  Cpu& c = cpu;
  const uint8_t ah = uint8_t(c.r[AX] >> 8);
  uint16_t start = c.rd16(kBda, kBufStart), end = c.rd16(kBda, kBufEnd);
  if (start >= end) start = 0x1E, end = 0x3E;
  const uint16_t head = c.rd16(kBda, kBufHead), tail = c.rd16(kBda, kBufTail);
  const bool empty = head == tail;
  switch (ah) {
    case 0x00:
    case 0x10: {
      if (empty) {
        // Come back to this trap once a key may have arrived.
        c.ip = uint16_t(c.ip - 2);
        // Rewinding IP over the 2-byte trap makes the stub repeat it when the CPU runs again; stop
        // ends the current run.
        c.stop = true;
        return;
      }
      c.r[AX] = c.rd16(kBda, head);
      uint16_t next = uint16_t(head + 2);
      if (next >= end) next = start;
      c.wr16(kBda, kBufHead, next);
      break;
    }
    case 0x01:
    case 0x11:
      if (empty) {
        set_return_flags(ZF, 0);
      } else {
        c.r[AX] = c.rd16(kBda, head);
        set_return_flags(0, ZF);
      }
      break;
    case 0x02:
    case 0x12: c.set_reg8(0, c.rd8(kBda, kShiftFlags)); break;
    case 0x05: c.set_reg8(0, buffer_put(c.r[CX]) ? 0 : 1); break;
    default: break;
  }
}

// ---------------------------------------------------------------- video

void Pc::sync_crtc() {
  Cpu& c = cpu;
  const uint16_t start = uint16_t(c.rd16(kBda, kPageStart) / 2);
  const uint8_t page = c.rd8(kBda, kActivePage) & 7;
  const uint16_t pos = c.rd16(kBda, uint16_t(kCursorPos + page * 2));
  const int cols = c.rd16(kBda, kColumns) == 40 ? 40 : 80;
  const uint16_t cursor = uint16_t(start + (pos >> 8) * cols + (pos & 0xFF));
  const uint16_t shape = c.rd16(kBda, kCursorShape);
  crtc_[0x0A] = uint8_t(shape >> 8);
  crtc_[0x0B] = uint8_t(shape);
  crtc_[0x0C] = uint8_t(start >> 8);
  crtc_[0x0D] = uint8_t(start);
  crtc_[0x0E] = uint8_t(cursor >> 8);
  crtc_[0x0F] = uint8_t(cursor);
}

// Only the active page's cursor reaches the CRTC registers.
void Pc::set_cursor(uint8_t page, int col, int row) {
  page &= 7;
  cpu.wr16(kBda, uint16_t(kCursorPos + page * 2), uint16_t((row & 0xFF) << 8 | (col & 0xFF)));
  if (page == (cpu.rd8(kBda, kActivePage) & 7)) sync_crtc();
}

namespace {

// cell gives a character's byte offset, its attribute at the next byte: base 0x1000, 80 columns,
// column 3 of row 2 is 0x1000 + 163 * 2 = 0x1146.
struct TextPage {
  uint16_t seg;
  uint16_t base;  // byte offset of the page
  int cols;
  uint16_t cell(int col, int row) const { return uint16_t(base + (row * cols + col) * 2); }
};

// Pages are 2 KB at 40 columns and 4 KB at 80; page numbers wrap at 8.
TextPage text_page(const Cpu& c, uint8_t page) {
  const uint8_t mode = c.rd8(kBda, kVideoMode);
  const int cols = c.rd16(kBda, kColumns) == 40 ? 40 : 80;
  const uint16_t size = uint16_t(cols == 40 ? 0x800 : 0x1000);
  return {uint16_t(mode == 7 ? 0xB000 : 0xB800), uint16_t((page & 7) * size), cols};
}

}  // namespace

void Pc::scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up) {
  Cpu& c = cpu;
  const TextPage p = text_page(c, c.rd8(kBda, kActivePage));
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, p.cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  for (int i = 0; i < height; ++i) {
    const int row = up ? top + i : bottom - i;
    const int from = up ? row + lines : row - lines;
    const bool blank = up ? from > bottom : from < top;
    for (int col = left; col <= right; ++col) {
      uint16_t w = uint16_t(attr << 8 | ' ');
      if (!blank) w = c.rd16(p.seg, p.cell(col, from));
      c.wr16(p.seg, p.cell(col, row), w);
    }
  }
}

// Bell does nothing, backspace moves left without erasing, line feed moves down, carriage return
// to column 0; anything else is stored keeping the cell's attribute and advances, wrapping. Past
// the last row the page scrolls up one line, blanked with the attribute at the cursor's column on
// the last row.
void Pc::teletype(uint8_t ch, uint8_t page) {
  Cpu& c = cpu;
  const TextPage p = text_page(c, page);
  const uint16_t pos = c.rd16(kBda, uint16_t(kCursorPos + (page & 7) * 2));
  int col = std::min(pos & 0xFF, p.cols - 1), row = std::min(pos >> 8, kRows - 1);
  switch (ch) {
    case 7: return;
    case 8:
      if (col > 0) --col;
      break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default:
      c.wr8(p.seg, p.cell(col, row), ch);
      if (++col >= p.cols) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row >= kRows) {
    const uint8_t attr = c.rd8(p.seg, uint16_t(p.cell(col, kRows - 1) + 1));
    scroll(1, attr, 0, 0, kRows - 1, p.cols - 1, true);
    row = kRows - 1;
  }
  set_cursor(page, col, row);
}

// Writes a zero-terminated string through teletype on the active page.
void Pc::print(const char* text) {
  const uint8_t page = cpu.rd8(kBda, kActivePage);
  for (; *text; ++text) teletype(uint8_t(*text), page);
}

void Pc::video(uint16_t ax) {
  Cpu& c = cpu;
  const uint8_t ah = uint8_t(ax >> 8), al = uint8_t(ax);
  const uint8_t bh = uint8_t(c.r[BX] >> 8), bl = uint8_t(c.r[BX]);
  const uint8_t active = c.rd8(kBda, kActivePage) & 7;
  switch (ah) {
    case 0x00: {  // set mode: text modes 0..3 and 7; any other number keeps an 80-column text screen
      // Modes 0 and 1 have 40 columns, 7 is monochrome; unless AL bit 7 is set, all of the
      // adapter's memory is filled with spaces of attribute 7.
      const uint8_t mode = al & 0x7F;
      const bool mono = mode == 7;
      const int cols = mode <= 1 ? 40 : 80;
      c.wr8(kBda, kVideoMode, mode);
      c.wr16(kBda, kColumns, uint16_t(cols));
      c.wr16(kBda, kPageSize, uint16_t(cols == 40 ? 0x800 : 0x1000));
      c.wr16(kBda, kPageStart, 0);
      for (int pg = 0; pg < 8; ++pg) c.wr16(kBda, uint16_t(kCursorPos + pg * 2), 0);
      c.wr16(kBda, kCursorShape, mono ? 0x0B0C : 0x0607);
      c.wr8(kBda, kActivePage, 0);
      c.wr16(kBda, kCrtcPort, mono ? 0x3B4 : 0x3D4);
      c.wr8(kBda, kRowsMinus1, kRows - 1);
      c.wr16(kBda, kEquipment, uint16_t((c.rd16(kBda, kEquipment) & ~0x30) | (mono ? 0x30 : 0x20)));
      if (!(al & 0x80)) {
        const uint16_t seg = mono ? 0xB000 : 0xB800;
        const int words = mono ? 0x800 : 0x2000;
        for (int i = 0; i < words; ++i) c.wr16(seg, uint16_t(i * 2), 0x0720);
      }
      sync_crtc();
      break;
    }
    case 0x01:
      c.wr16(kBda, kCursorShape, c.r[CX]);
      sync_crtc();
      break;
    // DL is the column and DH the row.
    case 0x02: set_cursor(bh, uint8_t(c.r[DX]), uint8_t(c.r[DX] >> 8)); break;
    case 0x03:
      c.r[DX] = c.rd16(kBda, uint16_t(kCursorPos + (bh & 7) * 2));
      c.r[CX] = c.rd16(kBda, kCursorShape);
      break;
    case 0x05: {
      const uint8_t page = al & 7;
      c.wr8(kBda, kActivePage, page);
      c.wr16(kBda, kPageStart, uint16_t(page * c.rd16(kBda, kPageSize)));
      sync_crtc();
      break;
    }
    case 0x06:
    case 0x07:
      scroll(al, bh, uint8_t(c.r[CX] >> 8), uint8_t(c.r[CX]), uint8_t(c.r[DX] >> 8), uint8_t(c.r[DX]), ah == 0x06);
      break;
    case 0x08: {
      const TextPage p = text_page(c, bh);
      const uint16_t pos = c.rd16(kBda, uint16_t(kCursorPos + (bh & 7) * 2));
      const int col = std::min(pos & 0xFF, p.cols - 1), row = std::min(pos >> 8, kRows - 1);
      c.r[AX] = c.rd16(p.seg, p.cell(col, row));
      break;
    }
    case 0x09:
    case 0x0A: {
      const TextPage p = text_page(c, bh);
      const uint16_t pos = c.rd16(kBda, uint16_t(kCursorPos + (bh & 7) * 2));
      const int col = std::min(pos & 0xFF, p.cols - 1), row = std::min(pos >> 8, kRows - 1);
      const int first = row * p.cols + col;
      // CX is cut at the end of the page; AH 9 also writes BL as attribute, AH 0Ah only
      // characters, and the cursor does not move.
      const int count = std::min<int>(c.r[CX], kRows * p.cols - first);
      for (int i = 0; i < count; ++i) {
        const uint16_t cell = uint16_t(p.base + (first + i) * 2);
        c.wr8(p.seg, cell, al);
        if (ah == 0x09) c.wr8(p.seg, uint16_t(cell + 1), bl);
      }
      break;
    }
    case 0x0E: teletype(al, active); break;
    case 0x0F:
      c.r[AX] = uint16_t(c.rd16(kBda, kColumns) << 8 | c.rd8(kBda, kVideoMode));
      c.set_reg8(7, active);
      break;
    case 0x13: {  // write string: AL bit 0 moves the cursor, bit 1 means character and attribute pairs
      const uint8_t page = bh & 7;
      // The string starts at row DH, column DL, from ES:BP; the old position is restored
      // afterwards unless AL bit 0 is set.
      const uint16_t saved = c.rd16(kBda, uint16_t(kCursorPos + page * 2));
      set_cursor(page, uint8_t(c.r[DX]), uint8_t(c.r[DX] >> 8));
      const bool pairs = al & 2;
      const int count = std::min<int>(c.r[CX], kMaxStringChars);
      uint16_t src = c.r[BP];
      const TextPage p = text_page(c, page);
      for (int i = 0; i < count; ++i) {
        const uint8_t ch = c.rd8(c.s[ES], src);
        src = uint16_t(src + 1);
        uint8_t attr = bl;
        if (pairs) {
          attr = c.rd8(c.s[ES], src);
          src = uint16_t(src + 1);
        }
        // Printable characters get their attribute first, then teletype writes the character into
        // that cell and moves on.
        if (ch != 7 && ch != 8 && ch != 10 && ch != 13) {
          const uint16_t pos = c.rd16(kBda, uint16_t(kCursorPos + page * 2));
          const int col = std::min(pos & 0xFF, p.cols - 1), row = std::min(pos >> 8, kRows - 1);
          c.wr8(p.seg, uint16_t(p.cell(col, row) + 1), attr);
        }
        teletype(ch, page);
      }
      if (!(al & 1)) set_cursor(page, saved & 0xFF, saved >> 8);
      break;
    }
    default: break;  // no graphics, palette or font services: a plain colour text adapter
  }
}

// ---------------------------------------------------------------- disks

void Pc::disk(uint8_t dl) {
  Cpu& c = cpu;
  const uint8_t ah = uint8_t(c.r[AX] >> 8);
  const bool hard = (dl & 0x80) != 0;
  const uint16_t status_at = hard ? kDiskStatus : kFloppyStatus;
  Drive* d = drive_for(dl);
  auto finish = [&](uint8_t status) {
    c.set_reg8(4, status);
    c.wr8(kBda, status_at, status);
    if (status) set_return_flags(CF, 0);
    else set_return_flags(0, CF);
  };
  // Returns the last status in AL and as this call's own status.
  if (ah == 0x01) {  // status of the last operation
    const uint8_t last = c.rd8(kBda, status_at);
    c.set_reg8(0, last);
    finish(last);
    return;
  }
  // Drive type in AH: 0 none, 1 the floppy, 3 the hard disk with its sector count in CX:DX.
  if (ah == 0x15) {  // drive type
    if (!d) {
      c.set_reg8(4, 0);
    } else if (hard) {
      const uint32_t sectors = uint32_t(std::min<uint64_t>(d->image->bytes() / 512, 0xFFFFFFFF));
      c.set_reg8(4, 3);
      c.r[CX] = uint16_t(sectors >> 16);
      c.r[DX] = uint16_t(sectors);
    } else {
      c.set_reg8(4, 1);
    }
    set_return_flags(0, CF);
    return;
  }
  if (!d) {
    finish(hard ? 0x01 : 0x80);  // no such drive: invalid / time-out
    return;
  }
  const Geometry& g = d->geo;
  switch (ah) {
    case 0x00:  // reset, and the hard-disk house-keeping calls that need no work here
    case 0x0C:
    case 0x0D:
    case 0x10:
    case 0x11:
    case 0x14: finish(0); return;
    case 0x16: finish(0); return;  // the disk was not changed
    case 0x05: finish(d->image->writable() ? 0 : 0x03); return;  // format: the image is already laid out
    case 0x08: {
      const uint32_t last_cyl = g.cylinders ? g.cylinders - 1 : 0;
      // CH holds the last cylinder's low 8 bits, CL bits 6..7 its bits 8..9 and bits 0..5 the
      // sectors per track: 80 cylinders of 18 give CX 0x4F12, 1024 of 63 give 0xFFFF. DH is the
      // last head.
      c.r[CX] = uint16_t((last_cyl & 0xFF) << 8 | ((last_cyl >> 2) & 0xC0) | (g.sectors & 0x3F));
      c.r[DX] = uint16_t(((g.heads ? g.heads - 1 : 0) & 0xFF) << 8 | 1);  // one drive of the kind
      if (!hard) {
        // BL gives a floppy type chosen from the geometry, and ES:DI the diskette table.
        c.set_reg8(3, g.sectors == 18 ? 4 : g.sectors == 36 ? 6 : g.sectors == 15 ? 2 : g.cylinders == 80 ? 3 : 1);
        c.s[ES] = kBiosSegment;
        c.r[DI] = kDisketteTable;
      }
      c.set_reg8(0, 0);
      finish(0);
      return;
    }
    case 0x02:
    case 0x03:
    case 0x04: {
      const uint8_t count = uint8_t(c.r[AX]);
      // Cylinder bits 8..9 come from CL only for a hard disk. Only the first sector's address is
      // checked, so a count may run past the track.
      const uint32_t cyl = uint32_t(c.r[CX] >> 8) | (hard ? uint32_t(c.r[CX] & 0xC0) << 2 : 0);
      const uint32_t sec = c.r[CX] & 0x3F, head = c.r[DX] >> 8;
      if (count == 0 || sec == 0 || sec > g.sectors || head >= g.heads || cyl >= g.cylinders) {
        c.set_reg8(0, 0);
        finish(count == 0 ? 0x01 : 0x04);
        return;
      }
      // With 2 heads of 18 sectors, cylinder 1, head 0, sector 1 is LBA (1 * 2 + 0) * 18 + 0 = 36.
      const uint32_t lba = (cyl * g.heads + head) * g.sectors + sec - 1;
      uint32_t lin = Cpu::linear(c.s[ES], c.r[BX]);
      uint8_t buf[512];
      int done = 0;
      uint8_t status = 0;
      // Stops at the first failing sector and reports in AL the sectors done before it; verify
      // reads without copying.
      for (; done < count; ++done) {
        if (ah == 0x03) {
          if (!d->image->writable()) {
            status = 0x03;
            break;
          }
          for (int i = 0; i < 512; ++i) buf[i] = c.rd8(lin + uint32_t(i));
          if (!d->image->write(lba + uint32_t(done), buf)) {
            status = 0x04;
            break;
          }
        } else {
          if (!d->image->read(lba + uint32_t(done), buf)) {
            status = 0x04;
            break;
          }
          if (ah == 0x02)
            for (int i = 0; i < 512; ++i) c.wr8(lin + uint32_t(i), buf[i]);
        }
        lin += 512;
      }
      c.set_reg8(0, uint8_t(done));
      finish(status);
      return;
    }
    default: finish(0x01); return;
  }
}

}  // namespace vx::pc
