// ms-dos: a 16-bit PC in a row. An 8086 with our BIOS boots from the disk images in the working
// folder; every frame it runs for the engine time that has passed (a bounded number of
// instructions, whatever the guest does) and its text screen is drawn into the row. There is
// one PC: the first row to render in a frame runs it, every row holding the source draws the
// same screen, and the keyboard goes to it while any row holds the source.
#include "sources/msdos.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "sources/modules.h"
#include "sources/source.h"

namespace vx {

namespace {

// A disk name starting with '@' boots the hard disk instead of the floppy; the '@' is not
// part of the file name.
const char* const kBiosName = "bios_new";
const char* const kDiskName = "Dos6.22.img";
const char* const kHardDiskName = "hd.img";

// The colour text adapter's sixteen colours (r * 65536 + g * 256 + b).
constexpr uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                   0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// An 8 x 8 glyph fills a cell two pixels a column and three a row, from this row on.
constexpr int kGlyphTop = 2, kGlyphRowHeight = 3;
constexpr int kCursorLeft = 2, kCursorTop = 26, kCursorWidth = 12, kCursorHeight = 2;

// Glyph row bits to 16 pixel masks (bit 7 the two leftmost pixels).
using RowMasks = std::array<std::array<uint32_t, kMsdosCellWidth>, 256>;
const RowMasks kRowMasks = [] {
  RowMasks m{};
  for (int bits = 0; bits < 256; ++bits)
    for (int x = 0; x < kMsdosCellWidth; ++x) m[bits][x] = (bits >> (7 - x / 2)) & 1 ? 0xFFFFFFFFu : 0u;
  return m;
}();

struct Module {
  std::mutex lock;
  std::unique_ptr<pc::Pc> pc;
  int rows = 0;  // rows holding the source
  bool clock_started = false;
  int32_t last_time = 0;
  int last_instructions = 0;
  pc::TextScreen screen;  // as the last run left it
  // The characters' rows: none until the engine has its bitmap font, so the cells are drawn
  // with their colours and the cursor, without characters.
  GlyphRows glyph = nullptr;
  std::string folder;
};
Module g;

std::string image_path(const char* name) { return g.folder.empty() ? std::string(name) : g.folder + "/" + name; }

// One cell: background, the glyph's set bits in the foreground colour (w x h of it visible).
void draw_cell(uint32_t* dst, int pitch, int w, int h, const uint8_t* glyph, uint32_t fg, uint32_t bg) {
  const uint32_t diff = fg ^ bg;
  for (int y = 0; y < h; ++y) {
    const int gy = y - kGlyphTop;
    const uint8_t bits = glyph && gy >= 0 && gy < 8 * kGlyphRowHeight ? glyph[gy / kGlyphRowHeight] : 0;
    const uint32_t* mask = kRowMasks[bits].data();
    uint32_t* line = dst + static_cast<ptrdiff_t>(y) * pitch;
    for (int x = 0; x < w; ++x) line[x] = bg ^ (diff & mask[x]);
  }
}

void load(source_call& c) {
  std::lock_guard<std::mutex> lk(g.lock);
  g.pc.reset();
  g.rows = 0;
  g.clock_started = false;
  g.last_instructions = 0;
  g.screen = pc::TextScreen();
  const bool hard = kDiskName[0] == '@';
  const char* disk = hard ? kDiskName + 1 : kDiskName;
  const uint8_t drive = hard ? 0x80 : 0x00;
  log_message("DL: %x - %s", drive, kDiskName);

  // The BIOS is only read, and closed once it is in memory.
  std::FILE* bios_file = std::fopen(image_path(kBiosName).c_str(), "rb");
  auto floppy = pc::open_disk_file(image_path(disk));
  auto hd = pc::open_disk_file(image_path(kHardDiskName));
  const int bios_handle = bios_file ? fileno(bios_file) : 0;
  log_message("bios: %d floppy: %d disk: %d (%s)", bios_handle, floppy ? floppy->handle() : 0, hd ? hd->handle() : 0,
              kDiskName);
  std::vector<uint8_t> bios;
  if (bios_file) {
    bios.resize(pc::kRomMaxBytes);
    bios.resize(std::fread(bios.data(), 1, bios.size(), bios_file));
    std::fclose(bios_file);
  }

  auto p = std::make_unique<pc::Pc>();
  std::string why = "not found";
  if (!bios_handle || !p->load_bios(bios.data(), bios.size(), why)) {
    log_message("!! ms-dos: %s: %s", kBiosName, why.c_str());
    c.error = 1;
    return;
  }
  p->set_disk(0, std::move(floppy));
  p->set_disk(1, std::move(hd));
  p->power_on(drive);
  g.pc = std::move(p);
}

void render(const source_call& c) {
  if (!c.frame || c.width <= 0 || c.height <= 0) return;
  pc::TextScreen s;
  GlyphRows glyph = nullptr;
  {
    std::lock_guard<std::mutex> lk(g.lock);
    if (g.pc) {
      if (!g.clock_started) {
        g.clock_started = true;
        g.last_time = c.time;
        g.pc->text_screen(g.screen);
      }
      const int32_t dt = c.time - g.last_time;
      if (dt != 0) {
        // Time that runs back (a restart, a jump in the timeline) runs nothing.
        g.last_time = c.time;
        g.last_instructions = dt > 0 ? g.pc->run_ms(dt) : 0;
        g.pc->text_screen(g.screen);
      }
    }
    s = g.screen;
    glyph = g.glyph;
  }
  msdos_draw_screen(c.frame, c.width, c.height, s, glyph);
}

void type(const source_input& in) {
  if (in.kind != kInputKeyDown) return;
  pc::KeyStroke k[6];
  int n = 0;
  if (!pc::strokes_for_character(in.character, (in.modifiers & kModShift) != 0, (in.modifiers & kModCtrl) != 0, k, n,
                                 6))
    return;
  std::lock_guard<std::mutex> lk(g.lock);
  if (!g.pc) return;
  for (int i = 0; i < n; ++i) g.pc->key(k[i]);
}

}  // namespace

void msdos_draw_screen(uint32_t* frame, int width, int height, const pc::TextScreen& s, GlyphRows glyph) {
  if (!frame || width <= 0 || height <= 0) return;
  const int cols = std::clamp(s.cols, 0, pc::TextScreen::kMaxCols);
  const int rows = std::clamp(s.rows, 0, pc::TextScreen::kMaxRows);
  const int used_w = std::min(width, cols * kMsdosCellWidth), used_h = std::min(height, rows * kMsdosCellHeight);
  for (int y = 0; y < height; ++y) {
    uint32_t* line = frame + static_cast<size_t>(y) * static_cast<size_t>(width);
    const int from = y < used_h ? used_w : 0;
    if (from < width) std::memset(line + from, 0, static_cast<size_t>(width - from) * 4);
  }
  for (int r = 0; r < rows && r * kMsdosCellHeight < height; ++r) {
    const int y0 = r * kMsdosCellHeight, h = std::min(kMsdosCellHeight, height - y0);
    for (int col = 0; col < cols && col * kMsdosCellWidth < width; ++col) {
      const int x0 = col * kMsdosCellWidth;
      const int i = r * cols + col;
      const uint8_t a = s.attr[i];
      draw_cell(frame + static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x0), width,
                std::min(kMsdosCellWidth, width - x0), h, glyph ? glyph(s.ch[i]) : nullptr, kPalette[a & 15],
                kPalette[(a >> 4) & 7]);
    }
  }
  if (!s.cursor_visible || s.cursor_col < 0 || s.cursor_col >= cols || s.cursor_row < 0 || s.cursor_row >= rows)
    return;
  const uint32_t colour = kPalette[s.attr[s.cursor_row * cols + s.cursor_col] & 15];
  const int x0 = s.cursor_col * kMsdosCellWidth + kCursorLeft, y0 = s.cursor_row * kMsdosCellHeight + kCursorTop;
  for (int y = y0; y < std::min(height, y0 + kCursorHeight); ++y)
    for (int x = x0; x < std::min(width, x0 + kCursorWidth); ++x)
      frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
}

bool msdos_key_event(const plat::Event& ev) {
  if (ev.type != plat::EventType::Key) return false;
  bool extended = (ev.flags & plat::kKeyFlagExtended) != 0;
  uint8_t scan = static_cast<uint8_t>(ev.scan & 0x7F);
  if (!scan) scan = pc::scan_for_virtual_key(ev.vk, extended);
  if (!scan) return false;
  std::lock_guard<std::mutex> lk(g.lock);
  if (!g.pc || g.rows <= 0) return false;
  g.pc->key({static_cast<uint8_t>(scan | (ev.down ? 0 : 0x80)), extended});
  return true;
}

void msdos_text_screen(pc::TextScreen& out) {
  std::lock_guard<std::mutex> lk(g.lock);
  out = g.screen;
}

int msdos_last_instructions() {
  std::lock_guard<std::mutex> lk(g.lock);
  return g.last_instructions;
}

void msdos_set_image_folder(const std::string& dir) {
  std::lock_guard<std::mutex> lk(g.lock);
  g.folder = dir;
}


// The generic panel: the parameter table and the words the module takes besides it.
const param_panel kPanel{nullptr, 0, "MS-DOS: typing reaches the emulated PC"};

void msdos_proc(int msg, source_call& c) {
  switch (msg) {
    case msg_gui:
      answer_gui(c, kPanel);
      break;
    case msg_load: load(c); break;
    case msg_attach:
    case msg_copy: {
      std::lock_guard<std::mutex> lk(g.lock);
      ++g.rows;
      break;
    }
    case msg_detach: {
      std::lock_guard<std::mutex> lk(g.lock);
      if (g.rows > 0) --g.rows;
      break;
    }
    case msg_render: render(c); break;
    case msg_input:
      if (c.input) type(*c.input);
      break;
    case msg_shutdown: {
      std::lock_guard<std::mutex> lk(g.lock);
      g.pc.reset();
      g.rows = 0;
      break;
    }
    default: break;
  }
  // No parameter lines: no record to keep per row.
  c.block = nullptr;
  c.block_size = 0;
}

}  // namespace vx
