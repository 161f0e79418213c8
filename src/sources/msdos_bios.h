// The emulated PC around the processor: our BIOS (its services run on the host, entered from
// small stubs in the BIOS image), the disks, the keyboard, the timer and the text screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sources/msdos_cpu.h"

namespace vx::pc {

// The BIOS image is loaded at F000:0100 and may fill the segment up to its end.
constexpr uint16_t kRomLoadOffset = 0x0100;
constexpr size_t kRomMaxBytes = 0x10000 - kRomLoadOffset;  // 65280
// Our BIOS image: the decoding tables, the service stubs, the reset vector.
std::vector<uint8_t> build_bios_image();

// Guest speed: instructions per millisecond of engine time (a PC of about 2 MIPS, a fast AT;
// a guest that never rests runs some 34000 instructions a 60 fps frame, about half a
// millisecond of one core here), and the most engine time one call makes up for (a stalled
// frame does not turn into a burst).
constexpr int kInstructionsPerMs = 2000;
constexpr int kMaxMsPerRun = 100;

// ------------------------------------------------------------------ disks

class DiskImage {
 public:
  virtual ~DiskImage() = default;
  // Sector `lba` (512 bytes) into dst; a sector past the end of a short image reads as zeros
  // after its last byte, one wholly past the end fails.
  virtual bool read(uint32_t lba, uint8_t* dst) = 0;
  virtual bool write(uint32_t lba, const uint8_t* src) = 0;
  virtual uint64_t bytes() const = 0;
  virtual bool writable() const = 0;
  // The open file's descriptor for the log, 0 for an image in memory.
  virtual int handle() const { return 0; }
};

// An image file, read and written in place (opened read-write, or read-only when it cannot be).
std::unique_ptr<DiskImage> open_disk_file(const std::string& path);
// An image held in memory (tests, the fuzzer).
std::unique_ptr<DiskImage> memory_disk(std::vector<uint8_t> bytes, bool writable);

struct Geometry {
  uint32_t cylinders = 0, heads = 0, sectors = 0;  // sectors per track
};
// The floppy format with this image size (the 1.44 MB layout for sizes of no standard format).
Geometry floppy_geometry(uint64_t bytes);
// A hard disk of 63 sectors and 16 heads a cylinder, as many cylinders as fit (at most 1024).
Geometry hard_disk_geometry(uint64_t bytes);

// ------------------------------------------------------------------ keyboard

// One key as the keyboard controller sends it: a set-1 scan code (make, or break with bit 7)
// and whether it is one of the extended keys (cursor block, right-hand Ctrl and Alt, ...).
struct KeyStroke {
  uint8_t scan = 0;
  bool extended = false;
};

// The text screen as the row draws it.
struct TextScreen {
  static constexpr int kMaxCols = 80, kMaxRows = 25;
  int cols = 80, rows = 25;
  uint8_t ch[kMaxRows * kMaxCols] = {};
  uint8_t attr[kMaxRows * kMaxCols] = {};
  int cursor_col = 0, cursor_row = 0;
  bool cursor_visible = true;
  // The characters of one line (trailing blanks kept).
  std::string line(int row) const;
  // The whole screen, lines joined by '\n', trailing blanks dropped.
  std::string text() const;
};

// ------------------------------------------------------------------ the PC

class Pc final : public Bus {
 public:
  Pc();
  ~Pc() override;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Loads the BIOS image at F000:0100 (at most kRomMaxBytes) and takes its decoding tables;
  // false with the reason when the image carries none.
  bool load_bios(const uint8_t* data, size_t n, std::string& why);
  // Drive 0 is the floppy, drive 1 the hard disk; null removes the drive.
  void set_disk(int drive, std::unique_ptr<DiskImage> disk);
  bool has_disk(int drive) const;
  // Resets the processor to the reset vector; the BIOS then boots from `boot_drive`
  // (0x00 the floppy, 0x80 the hard disk).
  void power_on(uint8_t boot_drive);
  bool running() const { return powered_; }

  // Runs the guest for `ms` of engine time (at most kMaxMsPerRun): at most
  // ms * kInstructionsPerMs instructions, fewer when it waits for a key or halts; timer
  // interrupts follow the guest's own clock. Returns the instructions executed.
  int run_ms(int ms);
  // Queues a key for the keyboard controller (16 strokes wait at most; more are dropped).
  void key(KeyStroke k);
  void text_screen(TextScreen& out) const;

  Cpu cpu;

  // Bus
  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  void trap(uint8_t service) override;

 private:
  struct Drive {
    std::unique_ptr<DiskImage> image;
    Geometry geo;
  };
  Drive* drive_for(uint8_t dl);
  void post();
  void boot();
  void video(uint16_t ax);
  void disk(uint8_t dl);
  void keyboard_service();
  void keyboard_irq();
  void time_service();
  void timer_tick();
  void set_return_flags(uint16_t set, uint16_t clear);
  void teletype(uint8_t ch, uint8_t page);
  void scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up);
  void set_cursor(uint8_t page, int col, int row);
  void sync_crtc();
  void print(const char* text);
  bool buffer_put(uint16_t word);
  void latch_key();
  uint32_t tick_period() const;
  uint16_t pit_count() const;
  // The guest's time, in instructions, up to the instruction running now.
  uint64_t now() const;

  Drive drives_[2];
  bool powered_ = false;
  uint8_t boot_drive_ = 0;
  // Guest time in instructions, and when the next timer interrupt falls due.
  uint64_t clock_ = 0;
  uint64_t next_tick_ = 0;
  uint16_t pit_reload_ = 0;  // 0 = 65536
  uint8_t pit_access_ = 0;   // bytes of a reload written so far
  uint16_t pit_latch_ = 0;
  bool pit_latched_ = false;
  uint8_t pit_read_ = 0;  // the next read of port 0x40 gives the high byte
  // Keyboard controller: strokes waiting, the one on port 0x60.
  KeyStroke queue_[16];
  int queue_len_ = 0;
  KeyStroke latched_;
  bool latched_full_ = false;
  uint8_t port61_ = 0;
  // CRT controller and status polling.
  uint8_t crtc_index_ = 0;
  uint8_t crtc_[18] = {};
  uint8_t status_reads_ = 0;
  // The date the clock chip reports, BCD: century, year, month, day.
  uint8_t date_[4] = {0x20, 0x00, 0x01, 0x01};
};

// Scan codes of the keyboard (set 1, US layout) for the character `c` as the control input
// gives it (upper-case letters, digits and signs; '\r' Enter, '\b' Backspace, 27 Escape),
// with Shift when the character needs it or `shift` asks for it. False for characters the
// keyboard cannot type.
bool strokes_for_character(int c, bool shift, bool ctrl, KeyStroke* out, int& n, int max);
// Set-1 scan code for a virtual-key code (letters, digits, the editing and cursor keys,
// function keys, modifiers); 0 when it has none. `extended` tells the cursor block apart.
uint8_t scan_for_virtual_key(uint32_t vk, bool& extended);

}  // namespace vx::pc
