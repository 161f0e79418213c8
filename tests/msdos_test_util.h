// Helpers for the emulated PC tests: our images written by the tool into a scratch folder,
// boot sectors from a few bytes of code, a PC booted from memory disks, typing.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_test_util.h"
#include "sources/msdos_bios.h"

namespace vxtest {

// Writes bios_new, Dos6.22.img and hd.img into `dir` with the build's tool.
inline void write_pc_images(const std::string& dir) {
  const std::string tool = std::string(VX_BINARY_DIR) + "/gen_pc";
  ASSERT_EQ(run(quote(tool) + " " + quote(dir) + " >/dev/null"), 0);
}

// A 512-byte boot sector with `code` at its start and the boot signature.
inline std::vector<uint8_t> boot_sector(const std::vector<uint8_t>& code) {
  std::vector<uint8_t> s(512, 0);
  std::copy(code.begin(), code.end(), s.begin());
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

struct TestPc {
  vx::pc::Pc pc;
  // Our BIOS, the floppy (drive 0) and, when given, a hard disk, both in memory.
  explicit TestPc(std::vector<uint8_t> floppy, std::vector<uint8_t> hd = {}, uint8_t boot = 0,
                  bool floppy_writable = true) {
    const std::vector<uint8_t> bios = vx::pc::build_bios_image();
    std::string why;
    EXPECT_TRUE(pc.load_bios(bios.data(), bios.size(), why)) << why;
    if (!floppy.empty()) pc.set_disk(0, vx::pc::memory_disk(std::move(floppy), floppy_writable));
    if (!hd.empty()) pc.set_disk(1, vx::pc::memory_disk(std::move(hd), true));
    pc.power_on(boot);
  }
  // Runs in frames of 20 ms; returns the instructions executed.
  long run(int ms) {
    long n = 0;
    for (; ms > 0; ms -= 20) n += pc.run_ms(ms < 20 ? ms : 20);
    return n;
  }
  std::string screen() const {
    vx::pc::TextScreen s;
    pc.text_screen(s);
    return s.text();
  }
  // Types the text a character at a time, giving the guest time for each.
  void type(const std::string& text) {
    for (char ch : text) {
      vx::pc::KeyStroke k[6];
      int n = 0;
      ASSERT_TRUE(vx::pc::strokes_for_character(static_cast<unsigned char>(ch), false, false, k, n, 6)) << ch;
      for (int i = 0; i < n; ++i) pc.key(k[i]);
      run(60);
    }
  }
};

}  // namespace vxtest
