// The 8086 interpreter against values worked out by hand: flags of the arithmetic, shifts
// and decimal adjusts, string instructions with REP and direction, far calls, interrupts,
// segment arithmetic, the decoding-table block, and the bound on work per call.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "sources/msdos_cpu.h"

using namespace vx::pc;

namespace {

constexpr uint16_t kCodeSeg = 0x0100;
constexpr uint16_t kAllArith = CF | PF | AF | ZF | SF | OF;

struct Machine {
  Cpu cpu;
  Machine() {
    cpu.set_tables(make_decode_tables());
    cpu.s[CS] = kCodeSeg;
    cpu.s[DS] = cpu.s[ES] = 0x0200;
    cpu.s[SS] = 0x0300;
    cpu.r[SP] = 0x0100;
    cpu.ip = 0;
  }
  // Places the code (followed by HLT) at CS:0 and runs to the HLT.
  void run(const std::vector<uint8_t>& code, int budget = 10000) {
    for (size_t i = 0; i < code.size(); ++i) cpu.wr8(kCodeSeg, uint16_t(i), code[i]);
    cpu.wr8(kCodeSeg, uint16_t(code.size()), 0xF4);
    cpu.run(budget);
  }
  void poke(uint16_t seg, uint16_t off, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) cpu.wr8(seg, uint16_t(off + i), uint8_t(bytes[i]));
  }
  std::string peek(uint16_t seg, uint16_t off, size_t n) const {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(cpu.rd8(seg, uint16_t(off + i)));
    return s;
  }
};

std::string flag_names(uint16_t f) {
  std::string s;
  const std::pair<uint16_t, const char*> names[] = {{CF, "C"}, {PF, "P"}, {AF, "A"}, {ZF, "Z"}, {SF, "S"}, {OF, "O"}};
  for (auto [bit, n] : names) s += (f & bit) ? n : "-";
  return s;
}

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, flags = 0;
};

struct Case {
  const char* name;
  std::vector<uint8_t> code;
  Regs in;
  Regs out;
  uint16_t checked;  // flags defined after the instruction
};

// Opcodes: 00 D8 add al,bl / 01 D8 add ax,bx / 10 D8 adc al,bl / 11 D8 adc ax,bx / 28 D8 sub
// al,bl / 18 D8 sbb al,bl / 19 D8 sbb ax,bx / 38 D8 cmp al,bl / 3D iw cmp ax,iw / F6 E3 mul bl /
// F7 E3 mul bx / F6 EB imul bl / F7 EB imul bx / F6 F3 div bl / F7 F3 div bx / F6 FB idiv bl /
// F7 FB idiv bx / D0 /r by 1 / D2, D3 /r by CL (reg field: 0 rol 1 ror 2 rcl 3 rcr 4 shl 5 shr
// 7 sar) / 27 daa / 2F das / 37 aaa / 3F aas.
const Case kCases[] = {
    // ADD, ADC
    {"add 7f+01 overflows into the sign", {0x00, 0xD8}, {0x7F, 0x01}, {0x80, 0x01, 0, 0, SF | OF | AF}, kAllArith},
    {"add ff+01 wraps to zero", {0x00, 0xD8}, {0xFF, 0x01}, {0x00, 0x01, 0, 0, CF | ZF | AF | PF}, kAllArith},
    {"add word 8000+8000", {0x01, 0xD8}, {0x8000, 0x8000}, {0x0000, 0x8000, 0, 0, CF | OF | ZF | PF}, kAllArith},
    {"adc carries in", {0x10, 0xD8}, {0x0F, 0x00, 0, 0, CF}, {0x10, 0x00, 0, 0, AF}, kAllArith},
    {"adc word ffff+0+1", {0x11, 0xD8}, {0xFFFF, 0, 0, 0, CF}, {0x0000, 0, 0, 0, CF | ZF | AF | PF}, kAllArith},
    // SUB, SBB, CMP
    {"sub 00-01 borrows", {0x28, 0xD8}, {0x00, 0x01}, {0xFF, 0x01, 0, 0, CF | SF | AF | PF}, kAllArith},
    {"sub 80-01 overflows", {0x28, 0xD8}, {0x80, 0x01}, {0x7F, 0x01, 0, 0, OF | AF}, kAllArith},
    {"sbb 05-05-1", {0x18, 0xD8}, {0x05, 0x05, 0, 0, CF}, {0xFF, 0x05, 0, 0, CF | SF | AF | PF}, kAllArith},
    {"sbb word 8000-0-1", {0x19, 0xD8}, {0x8000, 0, 0, 0, CF}, {0x7FFF, 0, 0, 0, OF | AF | PF}, kAllArith},
    {"cmp leaves AL, sets flags of 10-20", {0x38, 0xD8}, {0x10, 0x20}, {0x10, 0x20, 0, 0, CF | SF | PF}, kAllArith},
    {"cmp ax,1234 equal", {0x3D, 0x34, 0x12}, {0x1234}, {0x1234, 0, 0, 0, ZF | PF}, kAllArith},
    // MUL, IMUL: CF and OF tell whether the high half is needed
    {"mul 80*2", {0xF6, 0xE3}, {0x80, 0x02}, {0x0100, 0x02, 0, 0, CF | OF}, CF | OF},
    {"mul 0f*0f fits", {0xF6, 0xE3}, {0x0F, 0x0F}, {0x00E1, 0x0F, 0, 0, 0}, CF | OF},
    {"mul word ffff*ffff", {0xF7, 0xE3}, {0xFFFF, 0xFFFF}, {0x0001, 0xFFFF, 0, 0xFFFE, CF | OF}, CF | OF},
    {"imul -1*2 fits", {0xF6, 0xEB}, {0xFF, 0x02}, {0xFFFE, 0x02, 0, 0, 0}, CF | OF},
    {"imul 64*2 does not fit a byte", {0xF6, 0xEB}, {0x40, 0x02}, {0x0080, 0x02, 0, 0, CF | OF}, CF | OF},
    {"imul word -32768*-1", {0xF7, 0xEB}, {0x8000, 0xFFFF}, {0x8000, 0xFFFF, 0, 0x0000, CF | OF}, CF | OF},
    // DIV, IDIV: quotient in the low half, remainder in the high half
    {"div 263/16", {0xF6, 0xF3}, {0x0107, 0x10}, {0x0710, 0x10}, 0},
    {"div word 65536/3", {0xF7, 0xF3}, {0x0000, 0x0003, 0, 0x0001}, {0x5555, 0x0003, 0, 0x0001}, 0},
    {"idiv -7/2 truncates", {0xF6, 0xFB}, {0xFFF9, 0x02}, {0xFFFD, 0x02}, 0},
    {"idiv word -7/-2", {0xF7, 0xFB}, {0xFFF9, 0xFFFE, 0, 0xFFFF}, {0x0003, 0xFFFE, 0, 0xFFFF}, 0},
    // Shifts and rotates by 1: CF the bit shifted out, OF by the count-1 rule
    {"shl 81 by 1", {0xD0, 0xE0}, {0x81}, {0x02, 0, 0, 0, CF | OF}, CF | OF | SF | ZF | PF},
    {"shr 81 by 1", {0xD0, 0xE8}, {0x81}, {0x40, 0, 0, 0, CF | OF}, CF | OF | SF | ZF | PF},
    {"sar 81 by 1", {0xD0, 0xF8}, {0x81}, {0xC0, 0, 0, 0, CF | SF | PF}, CF | OF | SF | ZF | PF},
    {"rol 81 by 1", {0xD0, 0xC0}, {0x81}, {0x03, 0, 0, 0, CF | OF}, CF | OF},
    {"ror 81 by 1", {0xD0, 0xC8}, {0x81}, {0xC0, 0, 0, 0, CF}, CF | OF},
    {"rcl 81 by 1, CF clear", {0xD0, 0xD0}, {0x81}, {0x02, 0, 0, 0, CF | OF}, CF | OF},
    {"rcr 01 by 1, CF set", {0xD0, 0xD8}, {0x01, 0, 0, 0, CF}, {0x80, 0, 0, 0, CF | OF}, CF | OF},
    // By CL: the count is not masked, a count of 0 changes nothing
    {"shl word 1234 by 4", {0xD3, 0xE0}, {0x1234, 0, 4}, {0x2340, 0, 4, 0, CF}, CF | SF | ZF | PF},
    {"shr word 1234 by 4", {0xD3, 0xE8}, {0x1234, 0, 4}, {0x0123, 0, 4, 0, 0}, CF | SF | ZF | PF},
    {"sar word 8000 by 4", {0xD3, 0xF8}, {0x8000, 0, 4}, {0xF800, 0, 4, 0, SF | PF}, CF | SF | ZF | PF},
    {"rol word 1234 by 4", {0xD3, 0xC0}, {0x1234, 0, 4}, {0x2341, 0, 4, 0, CF}, CF},
    {"ror word 1234 by 4", {0xD3, 0xC8}, {0x1234, 0, 4}, {0x4123, 0, 4, 0, 0}, CF},
    {"rcl 55 by 9 comes full circle", {0xD2, 0xD0}, {0x55, 0, 9}, {0x55, 0, 9, 0, 0}, CF},
    {"rcr 01 by 2, CF set", {0xD2, 0xD8}, {0x01, 0, 2, 0, CF}, {0xC0, 0, 2, 0, 0}, CF},
    {"shl by 0 keeps flags", {0xD2, 0xE0}, {0x81, 0, 0, 0, CF | ZF}, {0x81, 0, 0, 0, CF | ZF}, kAllArith},
    {"shr ff by 9", {0xD2, 0xE8}, {0xFF, 0, 9}, {0x00, 0, 9, 0, ZF | PF}, CF | SF | ZF | PF},
    // Decimal adjust after ADD and SUB
    {"15+27 daa", {0x00, 0xD8, 0x27}, {0x15, 0x27}, {0x42, 0x27, 0, 0, AF | PF}, CF | AF | SF | ZF | PF},
    {"99+01 daa carries", {0x00, 0xD8, 0x27}, {0x99, 0x01}, {0x00, 0x01, 0, 0, CF | AF | ZF | PF}, CF | AF | SF | ZF | PF},
    {"42-15 das", {0x28, 0xD8, 0x2F}, {0x42, 0x15}, {0x27, 0x15, 0, 0, AF | PF}, CF | AF | SF | ZF | PF},
    {"10-20 das borrows", {0x28, 0xD8, 0x2F}, {0x10, 0x20}, {0x90, 0x20, 0, 0, CF | SF | PF}, CF | AF | SF | ZF | PF},
    {"8+9 aaa", {0x00, 0xD8, 0x37}, {0x0008, 0x09}, {0x0107, 0x09, 0, 0, CF | AF}, CF | AF},
    {"2+3 aaa no adjust", {0x00, 0xD8, 0x37}, {0x0002, 0x03}, {0x0005, 0x03, 0, 0, 0}, CF | AF},
    {"23-5 aas", {0x28, 0xD8, 0x3F}, {0x0203, 0x05}, {0x0108, 0x05, 0, 0, CF | AF}, CF | AF},
    // INC and DEC keep CF
    {"inc ax 7fff keeps CF", {0x40}, {0x7FFF, 0, 0, 0, CF}, {0x8000, 0, 0, 0, CF | OF | SF | AF | PF}, kAllArith},
    {"dec bl 00", {0xFE, 0xCB}, {0, 0x00}, {0, 0xFF, 0, 0, SF | AF | PF}, kAllArith},
    {"neg 01", {0xF6, 0xD8}, {0x01}, {0xFF, 0, 0, 0, CF | SF | AF | PF}, kAllArith},
    {"neg 00 clears CF", {0xF6, 0xD8}, {0x00, 0, 0, 0, CF}, {0x00, 0, 0, 0, ZF | PF}, kAllArith},
};

class InstructionTable : public ::testing::TestWithParam<Case> {};

TEST_P(InstructionTable, RegistersAndFlags) {
  const Case& c = GetParam();
  Machine m;
  m.cpu.r[AX] = c.in.ax, m.cpu.r[BX] = c.in.bx, m.cpu.r[CX] = c.in.cx, m.cpu.r[DX] = c.in.dx;
  m.cpu.flags = uint16_t(kFlagsFixed | c.in.flags);
  m.run(c.code);
  ASSERT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.r[AX], c.out.ax);
  EXPECT_EQ(m.cpu.r[BX], c.out.bx);
  EXPECT_EQ(m.cpu.r[CX], c.out.cx);
  EXPECT_EQ(m.cpu.r[DX], c.out.dx);
  EXPECT_EQ(flag_names(m.cpu.flags & c.checked), flag_names(c.out.flags & c.checked));
}

INSTANTIATE_TEST_SUITE_P(ByHand, InstructionTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ------------------------------------------------------------------ string instructions

TEST(CpuStrings, RepMovsForwardAndBackward) {
  Machine m;
  m.poke(0x0200, 0x10, "ABCD");
  m.cpu.r[SI] = 0x10, m.cpu.r[DI] = 0x40, m.cpu.r[CX] = 4;
  m.run({0xF3, 0xA4});  // rep movsb
  EXPECT_EQ(m.peek(0x0200, 0x40, 4), "ABCD");
  EXPECT_EQ(m.cpu.r[CX], 0);
  EXPECT_EQ(m.cpu.r[SI], 0x14);
  EXPECT_EQ(m.cpu.r[DI], 0x44);

  Machine b;
  b.poke(0x0200, 0x10, "abcd");
  b.cpu.r[SI] = 0x12, b.cpu.r[DI] = 0x32, b.cpu.r[CX] = 2;
  b.run({0xFD, 0xF3, 0xA5});  // std; rep movsw: words at 12 then 10
  EXPECT_EQ(b.peek(0x0200, 0x30, 4), "abcd");
  EXPECT_EQ(b.cpu.r[SI], 0x0E);
  EXPECT_EQ(b.cpu.r[DI], 0x2E);
}

TEST(CpuStrings, CompareAndScanStopOnTheirCondition) {
  struct {
    const char* a;
    const char* b;
    std::vector<uint8_t> code;
    uint16_t cx, si_moved;
    uint16_t flags;
  } cases[] = {
      {"ABXD", "ABYD", {0xF3, 0xA6}, 1, 3, CF | SF | AF | PF},  // repe cmpsb stops at the mismatch
      {"ABCD", "ABCD", {0xF3, 0xA6}, 0, 4, ZF | PF},            // runs out with all equal
      {"QQQZ", "QQQZ", {0xF2, 0xA6}, 3, 1, ZF | PF},            // repne cmpsb stops at the first match
  };
  for (const auto& c : cases) {
    Machine m;
    m.poke(0x0200, 0x10, c.a);
    m.poke(0x0200, 0x40, c.b);
    m.cpu.r[SI] = 0x10, m.cpu.r[DI] = 0x40, m.cpu.r[CX] = 4;
    m.run(c.code);
    EXPECT_EQ(m.cpu.r[CX], c.cx) << c.a;
    EXPECT_EQ(m.cpu.r[SI], 0x10 + c.si_moved) << c.a;
    EXPECT_EQ(flag_names(m.cpu.flags & kAllArith), flag_names(c.flags)) << c.a;
  }

  Machine s;
  s.poke(0x0200, 0x40, "ABCD");
  s.cpu.r[AX] = 'C', s.cpu.r[DI] = 0x40, s.cpu.r[CX] = 4;
  s.run({0xF2, 0xAE});  // repne scasb finds 'C'
  EXPECT_EQ(s.cpu.r[CX], 1);
  EXPECT_EQ(s.cpu.r[DI], 0x43);
  EXPECT_TRUE(s.cpu.flags & ZF);
}

TEST(CpuStrings, StosLodsOverrideAndZeroCount) {
  Machine m;
  m.cpu.r[AX] = 0xBEEF, m.cpu.r[DI] = 0x20, m.cpu.r[CX] = 3;
  m.run({0xF3, 0xAB});  // rep stosw
  EXPECT_EQ(m.peek(0x0200, 0x20, 6), std::string("\xEF\xBE\xEF\xBE\xEF\xBE", 6));
  EXPECT_EQ(m.cpu.r[DI], 0x26);

  Machine l;
  l.poke(0x0200, 0x08, "xy");
  l.cpu.r[SI] = 0x09;
  l.run({0xFD, 0xAC, 0xAC});  // std; lodsb; lodsb: 'y' then 'x'
  EXPECT_EQ(l.cpu.r[AX] & 0xFF, 'x');
  EXPECT_EQ(l.cpu.r[SI], 0x07);

  Machine o;  // ES: override takes the source from ES; the destination is always ES
  o.cpu.s[ES] = 0x0400;
  o.poke(0x0400, 0x00, "E");
  o.poke(0x0200, 0x00, "D");
  o.cpu.r[SI] = 0, o.cpu.r[DI] = 0x10;
  o.run({0x26, 0xA4});
  EXPECT_EQ(o.peek(0x0400, 0x10, 1), "E");

  Machine z;  // REP with CX = 0 does nothing
  z.cpu.r[SI] = 0x10, z.cpu.r[DI] = 0x20, z.cpu.r[CX] = 0;
  z.run({0xF3, 0xA4});
  EXPECT_EQ(z.cpu.r[SI], 0x10);
  EXPECT_EQ(z.cpu.r[DI], 0x20);
}

TEST(CpuStrings, RepResumesWhenTheBudgetRunsOutMidway) {
  Machine m;
  m.cpu.s[ES] = 0x0400;
  m.poke(0x0200, 0x00, "12345");
  m.cpu.r[SI] = 0, m.cpu.r[DI] = 0x10, m.cpu.r[CX] = 5;
  const uint8_t code[] = {0x3E, 0xF3, 0xA4, 0xF4};  // ds: rep movsb; hlt
  for (int i = 0; i < 4; ++i) m.cpu.wr8(kCodeSeg, uint16_t(i), code[i]);
  EXPECT_EQ(m.cpu.run(2), 2);
  EXPECT_EQ(m.cpu.r[CX], 3);
  EXPECT_EQ(m.cpu.ip, 0);  // back at the first prefix, so the override holds when it goes on
  m.cpu.run(100);
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.r[CX], 0);
  EXPECT_EQ(m.peek(0x0400, 0x10, 5), "12345");
}

// ------------------------------------------------------------------ calls and interrupts

TEST(CpuControl, FarCallAndReturnWithImmediate) {
  Machine m;
  // call 0500:0000 / hlt at 0500:0000+: retf 4
  m.cpu.wr8(0x0500, 0, 0xCA);
  m.cpu.wr8(0x0500, 1, 0x04);
  m.cpu.wr8(0x0500, 2, 0x00);
  m.cpu.r[SP] = 0x0100;
  m.run({0x9A, 0x00, 0x00, 0x00, 0x05});
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.s[CS], kCodeSeg);
  EXPECT_EQ(m.cpu.ip, 6);  // after the HLT that follows the call
  EXPECT_EQ(m.cpu.r[SP], 0x0104);
  EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FE), kCodeSeg);  // pushed CS
  EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FC), 5);         // pushed IP

  Machine i;  // call far [bx]: the pointer in memory
  i.cpu.wr16(0x0200, 0x30, 0x0000);
  i.cpu.wr16(0x0200, 0x32, 0x0500);
  i.cpu.wr8(0x0500, 0, 0xCB);  // retf
  i.cpu.r[BX] = 0x30;
  i.run({0xFF, 0x1F});
  EXPECT_TRUE(i.cpu.halted);
  EXPECT_EQ(i.cpu.ip, 3);
  EXPECT_EQ(i.cpu.r[SP], 0x0100);
}

TEST(CpuControl, IntAndIretSaveAndRestoreFlags) {
  Machine m;
  m.cpu.wr16(0, 0x21 * 4, 0x0010);  // INT 21h -> 0600:0010: sets BX, IRET
  m.cpu.wr16(0, 0x21 * 4 + 2, 0x0600);
  const uint8_t handler[] = {0xBB, 0x34, 0x12, 0xCF};
  for (int k = 0; k < 4; ++k) m.cpu.wr8(0x0600, uint16_t(0x10 + k), handler[k]);
  m.cpu.flags = uint16_t(kFlagsFixed | IF | CF);
  m.cpu.wr8(kCodeSeg, 0, 0xCD);
  m.cpu.wr8(kCodeSeg, 1, 0x21);
  m.cpu.wr8(kCodeSeg, 2, 0xF4);
  m.cpu.run(2);  // INT and the MOV inside the handler
  EXPECT_EQ(m.cpu.s[CS], 0x0600);
  EXPECT_FALSE(m.cpu.flags & IF);
  EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FA), 2);                          // return IP
  EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FC), kCodeSeg);                   // return CS
  EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FE), uint16_t(kFlagsFixed | IF | CF));  // flags
  m.cpu.run(10);
  EXPECT_TRUE(m.cpu.halted);
  EXPECT_EQ(m.cpu.r[BX], 0x1234);
  EXPECT_TRUE(m.cpu.flags & IF);
  EXPECT_TRUE(m.cpu.flags & CF);
  EXPECT_EQ(m.cpu.r[SP], 0x0100);
}

TEST(CpuControl, ExceptionsEnterTheirVectors) {
  struct {
    const char* name;
    std::vector<uint8_t> code;
    uint16_t ax, bx, flags;
    uint8_t vector;  // 0xFF: none
    uint16_t return_ip;
  } cases[] = {
      {"divide by zero", {0xF6, 0xF3}, 0x0100, 0x00, 0, 0, 2},
      {"quotient too large", {0xF6, 0xF3}, 0x1000, 0x10, 0, 0, 2},
      {"idiv quotient -128 faults on the 8086", {0xF6, 0xFB}, 0xFF00, 0x02, 0, 0, 2},
      {"aam 0", {0xD4, 0x00}, 0x0010, 0, 0, 0, 2},
      {"into with OF", {0xCE}, 0, 0, OF, 4, 1},
      {"into without OF", {0xCE}, 0, 0, 0, 0xFF, 0},
      {"int3", {0xCC}, 0, 0, 0, 3, 1},
  };
  for (const auto& c : cases) {
    Machine m;
    for (int v = 0; v < 8; ++v) {
      m.cpu.wr16(0, uint16_t(v * 4), uint16_t(0x40 + v));  // vector v -> 0700:0040+v, each a HLT
      m.cpu.wr16(0, uint16_t(v * 4 + 2), 0x0700);
      m.cpu.wr8(0x0700, uint16_t(0x40 + v), 0xF4);
    }
    m.cpu.r[AX] = c.ax, m.cpu.r[BX] = c.bx;
    m.cpu.flags = uint16_t(kFlagsFixed | c.flags);
    m.run(c.code);
    if (c.vector == 0xFF) {
      EXPECT_EQ(m.cpu.s[CS], kCodeSeg) << c.name;
      continue;
    }
    EXPECT_EQ(m.cpu.s[CS], 0x0700) << c.name;
    EXPECT_EQ(m.cpu.ip, 0x40 + c.vector + 1) << c.name;
    EXPECT_EQ(m.cpu.rd16(0x0300, 0x00FA), c.return_ip) << c.name;
  }
}

TEST(CpuControl, HardwareInterruptsFollowIfMaskAndTheShadowAfterSti) {
  auto machine = [] {
    auto m = std::make_unique<Machine>();
    m->cpu.wr16(0, 8 * 4, 0x0000);  // line 0 -> vector 8 -> 0700:0000, HLT
    m->cpu.wr16(0, 8 * 4 + 2, 0x0700);
    m->cpu.wr8(0x0700, 0, 0xF4);
    return m;
  };
  {  // IF clear: the request waits
    auto m = machine();
    m->cpu.irq_request = 1;
    m->run({0x90, 0x90});
    EXPECT_EQ(m->cpu.s[CS], kCodeSeg);
    EXPECT_EQ(m->cpu.irq_request, 1);
  }
  {  // masked: waits too
    auto m = machine();
    m->cpu.flags |= IF;
    m->cpu.irq_mask = 1;
    m->cpu.irq_request = 1;
    m->run({0x90});
    EXPECT_EQ(m->cpu.s[CS], kCodeSeg);
  }
  {  // STI lets one more instruction run first: INC AX happens before the interrupt
    auto m = machine();
    m->cpu.irq_request = 1;
    m->run({0xFB, 0x40, 0x40});
    EXPECT_EQ(m->cpu.s[CS], 0x0700);
    EXPECT_EQ(m->cpu.r[AX], 1);
    EXPECT_EQ(m->cpu.irq_service, 1);
    EXPECT_EQ(m->cpu.irq_request, 0);
  }
  {  // a line in service holds back lines of lower priority until the end of interrupt
    auto m = machine();
    m->cpu.flags |= IF;
    m->cpu.irq_service = 1;
    m->cpu.irq_request = 2;
    m->run({0x90});
    EXPECT_EQ(m->cpu.s[CS], kCodeSeg);
    m->cpu.end_of_interrupt();
    m->cpu.halted = false;
    m->cpu.wr16(0, 9 * 4, 0x0000);
    m->cpu.wr16(0, 9 * 4 + 2, 0x0700);
    m->cpu.run(5);
    EXPECT_EQ(m->cpu.s[CS], 0x0700);
  }
  {  // HLT waits for the interrupt, and the interrupt ends the halt
    auto m = machine();
    m->cpu.flags |= IF;
    m->run({});
    EXPECT_TRUE(m->cpu.halted);
    EXPECT_EQ(m->cpu.run(10), 0);
    m->cpu.irq_request = 1;
    EXPECT_GT(m->cpu.run(10), 0);
    EXPECT_EQ(m->cpu.s[CS], 0x0700);
  }
}

TEST(CpuControl, TrapFlagStepsOneInstruction) {
  Machine m;
  m.cpu.wr16(0, 1 * 4, 0x0000);
  m.cpu.wr16(0, 1 * 4 + 2, 0x0700);
  m.cpu.wr8(0x0700, 0, 0xF4);
  m.cpu.flags |= TF;
  m.run({0x40, 0x40});
  EXPECT_EQ(m.cpu.r[AX], 1);
  EXPECT_EQ(m.cpu.s[CS], 0x0700);
  EXPECT_FALSE(m.cpu.flags & TF);
}

// ------------------------------------------------------------------ memory

TEST(CpuMemory, SegmentArithmeticWrapsLikeThe8086) {
  Machine m;
  m.cpu.wr8(0x00000, 0x5A);
  EXPECT_EQ(m.cpu.rd8(0xFFFF, 0x0010), 0x5A);  // FFFF:0010 is linear 0 (no 21st address line)

  m.cpu.wr8(0x0200, 0xFFFF, 0x34);  // a word at offset FFFF takes its high byte from offset 0
  m.cpu.wr8(0x0200, 0x0000, 0x12);
  m.cpu.r[BX] = 0xFFFF;
  m.run({0x8B, 0x07});  // mov ax,[bx]
  EXPECT_EQ(m.cpu.r[AX], 0x1234);

  Machine b;  // [bp+2] reads the stack segment, [bx+si+2] the data segment
  b.cpu.wr8(0x0300, 0x12, 0xAA);
  b.cpu.wr8(0x0200, 0x12, 0xBB);
  b.cpu.r[BP] = 0x10, b.cpu.r[BX] = 0x08, b.cpu.r[SI] = 0x08;
  b.run({0x8A, 0x46, 0x02, 0x8A, 0x60, 0x02});  // mov al,[bp+2]; mov ah,[bx+si+2]
  EXPECT_EQ(b.cpu.r[AX], 0xBBAA);
}

TEST(CpuMemory, BiosSegmentIsReadOnlyForTheGuest) {
  Machine m;
  m.cpu.mem[0xF1234] = 0x77;
  m.cpu.s[ES] = 0xF000;
  m.cpu.r[DI] = 0x1234;
  m.run({0xB0, 0x11, 0xAA});  // mov al,11h; stosb
  EXPECT_EQ(m.cpu.mem[0xF1234], 0x77);
}

TEST(CpuMemory, StackQuirksOfThe8086) {
  Machine m;
  m.cpu.r[SP] = 0x0100;
  m.run({0x54, 0x5B});  // push sp; pop bx: the value pushed is SP after the decrement
  EXPECT_EQ(m.cpu.r[BX], 0x00FE);

  Machine f;  // flags bits 12..15 always read as set
  f.run({0x31, 0xC0, 0x50, 0x9D, 0x9C, 0x58});  // xor ax,ax; push ax; popf; pushf; pop ax
  EXPECT_EQ(f.cpu.r[AX], 0xF002);
}

// ------------------------------------------------------------------ tables and bounds

TEST(CpuTables, BlockRoundTripsAndRefusesWhatIsNotOurs) {
  std::vector<uint8_t> block(kTableBlockBytes);
  write_table_block(block.data());
  DecodeTables t;
  const char* why = nullptr;
  ASSERT_TRUE(read_table_block(block.data(), block.size(), t, &why));
  EXPECT_EQ(t, make_decode_tables());

  struct {
    const char* name;
    size_t at;
    uint8_t value;
    size_t length;
  } bad[] = {
      {"short", 0, 'V', 100},
      {"magic", 0, 'X', kTableBlockBytes},
      {"version", 4, 2, kTableBlockBytes},
      {"count", 5, kTableCount + 1, kTableBlockBytes},
      {"kind past the handlers", 8 + kTabKind * 256 + 0x90, kKindCount, kTableBlockBytes},
      {"immediate size 5", 8 + kTabImm * 256 + 0x04, 5, kTableBlockBytes},
      {"segment register 4", 8 + kTabEaSeg * 256 + 0x46, 4, kTableBlockBytes},
      {"register 9", 8 + kTabEaBase * 256 + 0x00, 9, kTableBlockBytes},
  };
  for (const auto& b : bad) {
    std::vector<uint8_t> copy = block;
    copy[b.at] = b.value;
    why = nullptr;
    EXPECT_FALSE(read_table_block(copy.data(), b.length, t, &why)) << b.name;
    EXPECT_NE(why, nullptr) << b.name;
  }
}

TEST(CpuTables, TheDecoderUsesTheTablesItIsGiven) {
  // A table block in which opcode 40h (INC AX) decodes as DEC AX.
  DecodeTables t = make_decode_tables();
  t[kTabKind][0x40] = kDecReg;
  Machine m;
  m.cpu.set_tables(t);
  m.cpu.r[AX] = 5;
  m.run({0x40});
  EXPECT_EQ(m.cpu.r[AX], 4);

  Cpu none;  // without tables nothing runs
  EXPECT_EQ(none.run(100), 0);
}

TEST(CpuBounds, AnEndlessLoopStopsAtTheBudget) {
  const std::vector<std::vector<uint8_t>> loops = {
      {0xEB, 0xFE},                    // jmp $
      {0xB9, 0xFF, 0xFF, 0xF3, 0xAA},  // rep stosb, 65535 times
      std::vector<uint8_t>(65536, 0x26),  // a whole segment of ES: prefixes
  };
  for (const auto& code : loops) {
    Machine m;
    for (size_t i = 0; i < code.size(); ++i) m.cpu.wr8(kCodeSeg, uint16_t(i), code[i]);
    EXPECT_EQ(m.cpu.run(5000), 5000);
    EXPECT_EQ(m.cpu.run(1), 1);
  }
}

}  // namespace
