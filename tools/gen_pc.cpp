// Writes the emulated PC's disk images into a folder (the folder the engine runs in):
//
//   bios_new      our BIOS image (decoding tables, service stubs, reset vector)
//   Dos6.22.img   a 1.44 MB FAT12 floppy of ours whose boot sector greets, shows README.TXT
//                 from the disk and echoes the keys typed
//   hd.img        a blank hard disk of 20 cylinders, 16 heads, 63 sectors (about 10 MB)
//
// The floppy is rewritten only when the one in the folder is ours (its boot sector names
// "VEXMIRA"), so a user's own bootable floppy under that name stays; the hard disk is
// written only when it is missing, so what a guest wrote to it stays as well.
//
// Usage: gen_pc DIR
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "sources/msdos_bios.h"

namespace {

const char kOem[8] = {'V', 'E', 'X', 'M', 'I', 'R', 'A', ' '};
constexpr uint32_t kHdCylinders = 20, kHdHeads = 16, kHdSectors = 63;

// Just enough of an 8086 assembler for a boot sector: bytes, labels, and the jumps, calls
// and addresses that refer to them.
class Asm {
 public:
  explicit Asm(uint16_t origin) : origin_(origin) {}
  void db(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }
  void text(const char* s) {
    for (; *s; ++s) code_.push_back(uint8_t(*s));
    code_.push_back(0);
  }
  void label(const std::string& name) { labels_[name] = here(); }
  // Opcode followed by a signed byte to `name` (Jcc, JMP short).
  void jump8(uint8_t opcode, const std::string& name) {
    code_.push_back(opcode);
    fixes_.push_back({code_.size(), name, Fix::Rel8});
    code_.push_back(0);
  }
  void call(const std::string& name) {
    code_.push_back(0xE8);
    fixes_.push_back({code_.size(), name, Fix::Rel16});
    code_.insert(code_.end(), {0, 0});
  }
  // Opcode bytes followed by the address of `name` as a 16-bit operand.
  void address(std::initializer_list<uint8_t> opcode, const std::string& name) {
    db(opcode);
    fixes_.push_back({code_.size(), name, Fix::Abs16});
    code_.insert(code_.end(), {0, 0});
  }
  // Resolves the references; false (with the name) when a label is missing or out of reach.
  bool finish(std::string& bad) {
    for (const Fix& f : fixes_) {
      auto it = labels_.find(f.name);
      if (it == labels_.end()) {
        bad = f.name;
        return false;
      }
      const int target = it->second;
      if (f.kind == Fix::Abs16) {
        code_[f.at] = uint8_t(target);
        code_[f.at + 1] = uint8_t(target >> 8);
      } else if (f.kind == Fix::Rel16) {
        const int rel = target - (origin_ + int(f.at) + 2);
        code_[f.at] = uint8_t(rel);
        code_[f.at + 1] = uint8_t(rel >> 8);
      } else {
        const int rel = target - (origin_ + int(f.at) + 1);
        if (rel < -128 || rel > 127) {
          bad = f.name;
          return false;
        }
        code_[f.at] = uint8_t(int8_t(rel));
      }
    }
    return true;
  }
  const std::vector<uint8_t>& code() const { return code_; }

 private:
  struct Fix {
    size_t at;
    std::string name;
    enum Kind { Rel8, Rel16, Abs16 } kind;
  };
  int here() const { return origin_ + int(code_.size()); }
  uint16_t origin_;
  std::vector<uint8_t> code_;
  std::map<std::string, int> labels_;
  std::vector<Fix> fixes_;
};

// The boot program, placed after the BIOS parameter block (offset 0x3E, address 0x7C3E).
bool boot_code(std::vector<uint8_t>& out, std::string& bad) {
  Asm a(0x7C3E);
  a.db({0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xD0});  // cli; ds = es = ss = 0
  a.db({0xBC, 0x00, 0x7C, 0xFB, 0xFC});                          // sp = 7C00h; sti; cld
  a.address({0x88, 0x16}, "drive");                              // mov [drive], dl
  a.db({0xB8, 0x03, 0x00, 0xCD, 0x10});                          // 80 x 25 colour text
  a.db({0xBF, 0x03, 0x00});                                      // di = 3 tries
  a.label("read");
  a.db({0xB8, 0x01, 0x02, 0xBB, 0x00, 0x7E});  // read one sector to 0000:7E00
  a.db({0xB9, 0x10, 0x00, 0xB6, 0x01});        // cylinder 0, sector 16, head 1: LBA 33, README.TXT
  a.address({0x8A, 0x16}, "drive");            // mov dl, [drive]
  a.db({0xCD, 0x13});
  a.jump8(0x73, "loaded");                 // jnc
  a.db({0x31, 0xC0, 0xCD, 0x13, 0x4F});    // reset the drive; dec di
  a.jump8(0x75, "read");                   // jnz
  a.address({0xBE}, "error");
  a.call("print");
  a.jump8(0xEB, "prompt");
  a.label("loaded");
  a.db({0xBE, 0x00, 0x7E});  // si = 7E00h: the text read from the disk
  a.call("print");
  a.label("prompt");
  a.address({0xBE}, "prompt_text");
  a.call("print");
  a.label("key");
  a.db({0x30, 0xE4, 0xCD, 0x16});  // wait for a key
  a.db({0x3C, 0x0D});
  a.jump8(0x74, "enter");
  a.db({0x3C, 0x08});
  a.jump8(0x74, "backspace");
  a.db({0x3C, 0x20});
  a.jump8(0x72, "key");  // other control and extended keys: nothing to show
  a.call("putc");
  a.jump8(0xEB, "key");
  a.label("backspace");
  a.address({0xBE}, "rubout");
  a.call("print");
  a.jump8(0xEB, "key");
  a.label("enter");
  a.address({0xBE}, "newline");
  a.call("print");
  a.jump8(0xEB, "key");
  a.label("print");  // the zero-terminated text at DS:SI
  a.db({0xAC, 0x08, 0xC0});
  a.jump8(0x74, "done");
  a.call("putc");
  a.jump8(0xEB, "print");
  a.label("done");
  a.db({0xC3});
  a.label("putc");  // teletype AL
  a.db({0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xC3});
  a.label("drive");
  a.db({0});
  a.label("error");
  a.text("Disk read error.\r\n");
  a.label("prompt_text");
  a.text("> ");
  a.label("newline");
  a.text("\r\n> ");
  a.label("rubout");
  a.text("\b \b");
  if (!a.finish(bad)) return false;
  out = a.code();
  return true;
}

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

bool floppy(std::vector<uint8_t>& img, std::string& bad) {
  const char* readme =
      "Vexmira PC\r\n"
      "Booted from the floppy. Type, and the keys come back.\r\n";
  img.assign(2880u * 512, 0);
  // Boot sector with the parameter block of a 1.44 MB disk.
  img[0] = 0xEB, img[1] = 0x3C, img[2] = 0x90;
  std::memcpy(&img[3], kOem, 8);
  put16(img, 0x0B, 512);
  img[0x0D] = 1;           // sectors per cluster
  put16(img, 0x0E, 1);     // reserved sectors
  img[0x10] = 2;           // FATs
  put16(img, 0x11, 224);   // root entries
  put16(img, 0x13, 2880);  // sectors
  img[0x15] = 0xF0;
  put16(img, 0x16, 9);  // sectors per FAT
  put16(img, 0x18, 18);
  put16(img, 0x1A, 2);
  img[0x26] = 0x29;
  put32(img, 0x27, 0x56584D50);
  std::memcpy(&img[0x2B], "VEXMIRA PC ", 11);
  std::memcpy(&img[0x36], "FAT12   ", 8);
  std::vector<uint8_t> code;
  if (!boot_code(code, bad)) return false;
  if (code.size() > 510 - 0x3E) {
    bad = "boot code too long";
    return false;
  }
  std::memcpy(&img[0x3E], code.data(), code.size());
  img[510] = 0x55, img[511] = 0xAA;
  // Both FATs: media byte, end marker, README.TXT in cluster 2 alone.
  for (int fat = 0; fat < 2; ++fat) {
    const size_t at = size_t(1 + fat * 9) * 512;
    const uint8_t head[5] = {0xF0, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(&img[at], head, sizeof head);
  }
  // Root directory (sector 19): the volume label and the file.
  const size_t root = 19 * 512;
  std::memcpy(&img[root], "VEXMIRA PC ", 11);
  img[root + 11] = 0x08;
  std::memcpy(&img[root + 32], "README  TXT", 11);
  img[root + 32 + 11] = 0x20;
  put16(img, root + 32 + 26, 2);
  put32(img, root + 32 + 28, uint32_t(std::strlen(readme)));
  // Data area: cluster 2 is sector 33.
  std::memcpy(&img[33 * 512], readme, std::strlen(readme));
  return true;
}

bool ours(const std::string& path) {
  std::string head;
  if (!vx::plat::read_file_whole(path, head)) return true;  // missing: ours to write
  return head.size() >= 11 && std::memcmp(head.data() + 3, kOem, 8) == 0;
}

bool write(const std::string& path, const std::vector<uint8_t>& b) {
  if (vx::plat::write_file_atomic(path, b.data(), b.size())) return true;
  std::fprintf(stderr, "gen_pc: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  vx::plat::make_directories(dir);
  if (!write(dir + "/bios_new", vx::pc::build_bios_image())) return 1;

  const std::string fd = dir + "/Dos6.22.img";
  if (ours(fd)) {
    std::vector<uint8_t> img;
    std::string bad;
    if (!floppy(img, bad)) {
      std::fprintf(stderr, "gen_pc: boot program: %s\n", bad.c_str());
      return 1;
    }
    if (!write(fd, img)) return 1;
  }

  const std::string hd = dir + "/hd.img";
  if (!vx::plat::file_exists(hd) &&
      !write(hd, std::vector<uint8_t>(size_t(kHdCylinders) * kHdHeads * kHdSectors * 512, 0)))
    return 1;
  return 0;
}
