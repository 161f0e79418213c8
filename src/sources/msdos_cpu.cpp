/*
 * Builds the 8086 decoding tables (opcode kind and operand form, effective-address rules, parity,
 * branch conditions), writes them as a block behind a small header, and reads such a block back,
 * checking every entry against a bound. Cpu::run then offers pending interrupt lines and calls
 * step until the budget is spent, the processor halts or stop is set. step gathers prefixes,
 * decodes through the tables given to set_tables, and dispatches on the opcode kind to helpers
 * (alu, shift, bcd, group3, string_op) that compute results and flags. Ports and host services go
 * through bus_. run does nothing until set_tables has been called.
 */
#include "sources/msdos_cpu.h"

#include <bit>
#include <cstring>

namespace vx::pc {

static_assert(std::endian::native == std::endian::little, "the register file assumes a little-endian host");

namespace {

// Header of the table block: magic, then format version; read_table_block refuses a block whose
// magic, version or table count differ.
constexpr char kMagic[4] = {'V', 'X', 'D', 'T'};
constexpr uint8_t kVersion = 1;
// Eight is one past the last register number, so the bounds check in decode_modrm adds nothing for
// it.
constexpr uint8_t kNone = 8;  // no base or index register
// An instruction is at most this many prefixes long; a run of more (memory full of them)
// ends the instruction, so decoding never loops.
constexpr int kMaxPrefixes = 15;

// Largest value each table may hold; every handler masks what it indexes with, so these
// bounds are what keeps any table content inside defined behaviour.
constexpr uint8_t kTableMax[kTableCount] = {
    kKindCount - 1,  // kind
    15,              // arg
    1, 1, 1,         // modrm, wide, toreg
    4,               // imm
    kNone, kNone,    // ea_base, ea_index
    2,               // ea_disp
    3,               // ea_seg
    1, 1,            // parity, cond
};

}  // namespace

// Each opcode gets six entries: kind, arg (ALU op, register, segment or condition number), whether
// a ModRM byte follows, word width, direction into the register, and immediate size (0 none, 1
// byte, 2 word, 3 byte sign-extended to a word, 4 two words as offset then segment). Opcodes never
// passed to set keep zero in all six.
DecodeTables make_decode_tables() {
  DecodeTables t{};
  auto set = [&](int op, Kind kind, int arg = 0, int modrm = 0, int wide = 0, int toreg = 0, int imm = 0) {
    t[kTabKind][op] = kind;
    t[kTabArg][op] = uint8_t(arg);
    t[kTabModrm][op] = uint8_t(modrm);
    t[kTabWide][op] = uint8_t(wide);
    t[kTabToReg][op] = uint8_t(toreg);
    t[kTabImm][op] = uint8_t(imm);
  };
  // The eight ALU ops share one layout: op number in bits 3..5, then r/m byte, r/m word,
  // to-register byte, to-register word, AL with immediate byte, AX with immediate word. Example:
  // 0x2B is 5*8+3, SUB word into the register.
  for (int a = 0; a < 8; ++a) {
    const int b = a * 8;
    set(b + 0, kAluRm, a, 1, 0, 0);
    set(b + 1, kAluRm, a, 1, 1, 0);
    set(b + 2, kAluRm, a, 1, 0, 1);
    set(b + 3, kAluRm, a, 1, 1, 1);
    set(b + 4, kAluAcc, a, 0, 0, 0, 1);
    set(b + 5, kAluAcc, a, 0, 1, 0, 2);
  }
  // Segment register number sr in bits 3..4; the BCD arg 0..3 becomes bcd's op, so 0x27, 0x2F,
  // 0x37, 0x3F run DAA, DAS, AAA, AAS.
  for (int sr = 0; sr < 4; ++sr) {
    set(0x06 + sr * 8, kPushSeg, sr);
    set(0x07 + sr * 8, kPopSeg, sr);  // 0x0F pops CS, as the 8086 does
    set(0x26 + sr * 8, kSegPrefix, sr);
    set(0x27 + sr * 8, kBcd, sr);
  }
  // Register number in the low three bits; byte moves B0..B7 use byte-register numbering, word
  // moves B8..BF the word registers.
  for (int rg = 0; rg < 8; ++rg) {
    set(0x40 + rg, kIncReg, rg);
    set(0x48 + rg, kDecReg, rg);
    set(0x50 + rg, kPushReg, rg);
    set(0x58 + rg, kPopReg, rg);
    set(0x90 + rg, kXchgAx, rg);
    set(0xB0 + rg, kMovRegImm, rg, 0, 0, 0, 1);
    set(0xB8 + rg, kMovRegImm, rg, 0, 1, 0, 2);
  }
  // condition() takes cc>>1 as the row of the condition table and cc&1 to invert it: 0x74 is row 2
  // (Z), so jump if zero, and 0x75 jump if not zero.
  for (int cc = 0; cc < 16; ++cc) {
    set(0x60 + cc, kJcc, cc, 0, 0, 0, 1);  // the 8086 decodes 60..6F as 70..7F
    set(0x70 + cc, kJcc, cc, 0, 0, 0, 1);
  }
  set(0x80, kAluGroup, 0, 1, 0, 0, 1);
  set(0x81, kAluGroup, 0, 1, 1, 0, 2);
  set(0x82, kAluGroup, 0, 1, 0, 0, 1);
  set(0x83, kAluGroup, 0, 1, 1, 0, 3);
  set(0x84, kTestRm, 0, 1, 0);
  set(0x85, kTestRm, 0, 1, 1);
  set(0x86, kXchgRm, 0, 1, 0);
  set(0x87, kXchgRm, 0, 1, 1);
  set(0x88, kMovRm, 0, 1, 0, 0);
  set(0x89, kMovRm, 0, 1, 1, 0);
  set(0x8A, kMovRm, 0, 1, 0, 1);
  set(0x8B, kMovRm, 0, 1, 1, 1);
  set(0x8C, kMovFromSeg, 0, 1, 1);
  set(0x8D, kLea, 0, 1, 1, 1);
  set(0x8E, kMovToSeg, 0, 1, 1);
  set(0x8F, kPopRm, 0, 1, 1);
  set(0x98, kCbw);
  set(0x99, kCwd);
  set(0x9A, kCallFar, 0, 0, 0, 0, 4);
  set(0x9B, kWait);
  set(0x9C, kPushf);
  set(0x9D, kPopf);
  set(0x9E, kSahf);
  set(0x9F, kLahf);
  set(0xA0, kMovMoffs, 0, 0, 0, 0, 2);
  set(0xA1, kMovMoffs, 0, 0, 1, 0, 2);
  set(0xA2, kMovMoffs, 1, 0, 0, 0, 2);
  set(0xA3, kMovMoffs, 1, 0, 1, 0, 2);
  // Pairs the byte-form opcode with string_op's operation number (MOVS 0, CMPS 1, STOS 2, LODS 3,
  // SCAS 4); the next opcode is the word form.
  const int strings[5][2] = {{0xA4, 0}, {0xA6, 1}, {0xAA, 2}, {0xAC, 3}, {0xAE, 4}};
  for (const auto& s : strings) {
    set(s[0], kString, s[1], 0, 0);
    set(s[0] + 1, kString, s[1], 0, 1);
  }
  set(0xA8, kTestAcc, 0, 0, 0, 0, 1);
  set(0xA9, kTestAcc, 0, 0, 1, 0, 2);
  set(0xC0, kRetNear, 0, 0, 0, 0, 2);  // 8086 aliases of C2 and C3
  set(0xC1, kRetNear);
  set(0xC2, kRetNear, 0, 0, 0, 0, 2);
  set(0xC3, kRetNear);
  set(0xC4, kLoadFar, ES, 1, 1, 1);
  set(0xC5, kLoadFar, DS, 1, 1, 1);
  set(0xC6, kMovRmImm, 0, 1, 0, 0, 1);
  set(0xC7, kMovRmImm, 0, 1, 1, 0, 2);
  set(0xC8, kRetFar, 0, 0, 0, 0, 2);  // 8086 aliases of CA and CB
  set(0xC9, kRetFar);
  set(0xCA, kRetFar, 0, 0, 0, 0, 2);
  set(0xCB, kRetFar);
  set(0xCC, kInt3);
  set(0xCD, kInt, 0, 0, 0, 0, 1);
  set(0xCE, kInto);
  set(0xCF, kIret);
  set(0xD0, kShift, 0, 1, 0);
  set(0xD1, kShift, 0, 1, 1);
  set(0xD2, kShift, 1, 1, 0);
  set(0xD3, kShift, 1, 1, 1);
  set(0xD4, kAam, 0, 0, 0, 0, 1);
  set(0xD5, kAad, 0, 0, 0, 0, 1);
  set(0xD6, kSalc);
  set(0xD7, kXlat);
  for (int op = 0xD8; op <= 0xDF; ++op) set(op, kEsc, 0, 1, 1);
  // E0..E3 give kLoop k 0..3: loop while not zero, loop while zero, plain loop, and jump if CX is
  // zero.
  for (int k = 0; k < 4; ++k) set(0xE0 + k, kLoop, k, 0, 0, 0, 1);
  set(0xE4, kInImm, 0, 0, 0, 0, 1);
  set(0xE5, kInImm, 0, 0, 1, 0, 1);
  set(0xE6, kOutImm, 0, 0, 0, 0, 1);
  set(0xE7, kOutImm, 0, 0, 1, 0, 1);
  set(0xE8, kCallNear, 0, 0, 0, 0, 2);
  set(0xE9, kJmpNear, 0, 0, 0, 0, 2);
  set(0xEA, kJmpFar, 0, 0, 0, 0, 4);
  set(0xEB, kJmpShort, 0, 0, 0, 0, 1);
  set(0xEC, kInDx, 0, 0, 0);
  set(0xED, kInDx, 0, 0, 1);
  set(0xEE, kOutDx, 0, 0, 0);
  set(0xEF, kOutDx, 0, 0, 1);
  set(0xF0, kLock);
  set(0xF1, kHostTrap);
  set(0xF2, kRep, 0);
  set(0xF3, kRep, 1);
  set(0xF4, kHlt);
  set(0xF5, kCmc);
  set(0xF6, kGroup3, 0, 1, 0);
  set(0xF7, kGroup3, 0, 1, 1);
  // F8..FD give kFlagOp arg 0..5: clear and set CF, IF, DF in that order.
  for (int k = 0; k < 6; ++k) set(0xF8 + k, kFlagOp, k);
  set(0xFE, kGroup4, 0, 1, 0);
  set(0xFF, kGroup5, 0, 1, 1);

  // Effective addresses of the memory forms.
  static const uint8_t kBase[8] = {BX, BX, BP, BP, kNone, kNone, BP, BX};
  // Base and index by the r/m field: e.g. r/m 0 is BX+SI, r/m 6 BP alone (or a direct address when
  // mod is 0).
  static const uint8_t kIndex[8] = {SI, DI, SI, DI, SI, DI, kNone, kNone};
  // Every ModRM byte gets its own entries, so decode_modrm needs no branching on mod and r/m.
  for (int m = 0; m < 256; ++m) {
    const int mod = m >> 6, rm = m & 7;
    // Register operand: decode_modrm returns before reading these entries.
    if (mod == 3) {
      t[kTabEaBase][m] = kNone;
      t[kTabEaIndex][m] = kNone;
      t[kTabEaDisp][m] = 0;
      t[kTabEaSeg][m] = DS;
      continue;
    }
    // mod 0 with r/m 6 is a bare 16-bit address; other forms take mod bytes of displacement (0, 1,
    // 2) and default to SS when the base is BP. Example: 0x46 is mod 1, r/m 6: BP plus a signed
    // byte, segment SS.
    const bool direct = mod == 0 && rm == 6;
    t[kTabEaBase][m] = direct ? kNone : kBase[rm];
    t[kTabEaIndex][m] = kIndex[rm];
    t[kTabEaDisp][m] = uint8_t(direct ? 2 : mod);
    t[kTabEaSeg][m] = uint8_t(!direct && kBase[rm] == BP ? SS : DS);
  }

  // PF is set for an even count of set bits in the low byte: 0x03 has two, entry 1; 0x07 has
  // three, entry 0.
  for (int v = 0; v < 256; ++v) t[kTabParity][v] = (std::popcount(unsigned(v)) & 1) == 0 ? 1 : 0;

  // Eight rows of 32, indexed by row*32 plus packed flags: CF bit 0, ZF bit 1, SF bit 2, OF bit 3,
  // PF bit 4, the order condition() packs them in.
  for (int k = 0; k < 8; ++k)
    for (int f = 0; f < 32; ++f) {
      const bool c = f & 1, z = f & 2, s = f & 4, o = f & 8, p = f & 16;
      bool v = false;
      switch (k) {
        case 0: v = o; break;                    // O
        case 1: v = c; break;                    // B
        case 2: v = z; break;                    // Z
        case 3: v = c || z; break;               // BE
        case 4: v = s; break;                    // S
        case 5: v = p; break;                    // P
        case 6: v = s != o; break;               // L
        case 7: v = z || (s != o); break;        // LE
      }
      t[kTabCond][k * 32 + f] = v ? 1 : 0;
    }
  return t;
}

// Layout: magic, version, table count, two zero bytes, then each table's 256 entries in table
// order; out needs room for the header plus kTableCount*256 bytes.
void write_table_block(uint8_t* out) {
  const DecodeTables t = make_decode_tables();
  std::memcpy(out, kMagic, 4);
  out[4] = kVersion;
  out[5] = kTableCount;
  out[6] = out[7] = 0;
  for (int i = 0; i < kTableCount; ++i) std::memcpy(out + 8 + i * 256, t[i].data(), 256);
}

// Copies into a local set first, so out changes only when every table passed its bounds check; why
// is optional and gets a fixed message.
bool read_table_block(const uint8_t* in, size_t n, DecodeTables& out, const char** why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (!in || n < size_t(kTableBlockBytes)) return fail("no decoding tables (image too short)");
  if (std::memcmp(in, kMagic, 4) != 0) return fail("no decoding tables");
  if (in[4] != kVersion || in[5] != kTableCount) return fail("decoding tables of another format");
  DecodeTables t{};
  for (int i = 0; i < kTableCount; ++i) {
    std::memcpy(t[i].data(), in + 8 + i * 256, 256);
    for (uint8_t v : t[i])
      if (v > kTableMax[i]) return fail("decoding table entry out of range");
  }
  out = t;
  return true;
}

// ------------------------------------------------------------------ the processor

struct Cpu::Decoded {
  // op is the opcode after all prefixes; kind and arg are its table entries.
  uint8_t op = 0, kind = 0, arg = 0;
  bool wide = false, toreg = false;
  // Segment register index from a segment prefix, -1 when none; the last prefix of a run wins.
  int seg_ovr = -1;
  int rep = -1;  // 0 REPNZ, 1 REP/REPZ
  // Stays true for opcodes without a ModRM byte and for mod 3; decode_modrm clears it for memory
  // forms.
  bool is_reg = true;
  uint8_t reg = 0, rm = 0;
  // Offset of the memory operand, wrapped to 16 bits, and the index into s of its segment.
  uint16_t ea = 0;
  int ea_seg = DS;
  // Far forms (CALL FAR, JMP FAR) read the offset into imm and the segment into imm2.
  uint16_t imm = 0, imm2 = 0;
};

// Memory starts zeroed; reset sets the registers, the tables still have to come from set_tables.
Cpu::Cpu() : mem(kMemBytes, 0) { reset(); }

// Copies the tables; until this runs, run returns 0 without executing.
void Cpu::set_tables(const DecodeTables& t) {
  t_ = t;
  has_tables_ = true;
}

// Execution resumes at the reset vector F000:FFF0 with flags holding only their fixed bits; memory
// and tables are kept.
void Cpu::reset() {
  for (auto& x : r) x = 0;
  for (auto& x : s) x = 0;
  s[CS] = 0xF000;
  ip = 0xFFF0;
  flags = kFlagsFixed;
  halted = stop = shadow_ = false;
  irq_request = irq_service = 0;
  irq_mask = 0;
}

// The low byte is fetched in its own statement: inside one expression the two fetches would be
// unsequenced and the bytes could swap.
uint16_t Cpu::fetch16() {
  const uint8_t lo = fetch8();
  return uint16_t(lo | fetch8() << 8);
}

// The flags are pushed before IF and TF are cleared, so IRET restores the caller's values. The
// vector is read from segment 0 as offset then segment word: interrupt 0x10 takes 0000:0040 and
// 0000:0042.
void Cpu::interrupt(uint8_t n) {
  push(uint16_t(flags | kFlagsFixed));
  flags = uint16_t(flags & ~(IF | TF));
  push(s[CS]);
  push(ip);
  const uint16_t off = rd16(0, uint16_t(n * 4));
  const uint16_t seg = rd16(0, uint16_t(n * 4 + 2));
  far_jump(seg, off);
}

// Nothing is taken with IF clear or in the one-instruction shadow after STI or a load of SS. Lines
// in irq_service are cleared elsewhere; until then lower-priority lines wait.
bool Cpu::take_irq() {
  uint8_t ready = uint8_t(irq_request & ~irq_mask);
  if (!ready || !(flags & IF) || shadow_) return false;
  // Fully nested: only lines of higher priority (lower number) than the one in service.
  if (irq_service) ready &= uint8_t((irq_service & -irq_service) - 1);
  if (!ready) return false;
  // The lowest-numbered ready line wins; it moves from request to service, wakes a halted
  // processor, and vectors to interrupt 8 + line.
  const int line = std::countr_zero(unsigned(ready));
  irq_request = uint8_t(irq_request & ~(1u << line));
  irq_service = uint8_t(irq_service | 1u << line);
  halted = false;
  interrupt(uint8_t(8 + line));
  return true;
}

// step decrements run_left_ through its reference. Interrupts are offered before each instruction,
// which is also how a halted processor resumes; halting with none pending ends the run. The return
// is the budget actually spent.
int Cpu::run(int budget) {
  if (!has_tables_ || budget <= 0) return 0;
  stop = false;
  run_budget_ = run_left_ = budget;
  while (run_left_ > 0) {
    if (irq_request) take_irq();
    if (halted) break;
    step(run_left_);
    if (stop) break;
  }
  const int done = budget - run_left_;
  run_budget_ = run_left_ = 0;
  return done;
}

// PF looks only at the low byte, even for word results; CF, OF and AF are left to the caller.
void Cpu::set_szp(uint16_t v, bool wide) {
  const uint16_t sign = wide ? 0x8000 : 0x80;
  const uint16_t mask = wide ? 0xFFFF : 0xFF;
  uint16_t f = uint16_t(flags & ~(SF | ZF | PF));
  if (v & sign) f |= SF;
  if ((v & mask) == 0) f |= ZF;
  if (t_[kTabParity][v & 0xFF]) f |= PF;
  flags = f;
}

// Bit 0 of cc inverts the row's answer, giving the sixteen conditions from eight rows.
bool Cpu::condition(int cc) const {
  const int f = ((flags & CF) ? 1 : 0) | ((flags & ZF) ? 2 : 0) | ((flags & SF) ? 4 : 0) |
                ((flags & OF) ? 8 : 0) | ((flags & PF) ? 16 : 0);
  const bool v = t_[kTabCond][((cc >> 1) & 7) * 32 + f] != 0;
  return (cc & 1) ? !v : v;
}

// Fetches run in encoding order: ModRM, then its displacement, so step's immediate fetch that
// follows reads the right bytes. A register form only sets reg and rm.
void Cpu::decode_modrm(Decoded& d, uint8_t op) {
  if (!t_[kTabModrm][op]) return;
  const uint8_t m = fetch8();
  d.reg = (m >> 3) & 7;
  d.rm = m & 7;
  if ((m >> 6) == 3) return;
  d.is_reg = false;
  uint16_t off = 0;
  const uint8_t b = t_[kTabEaBase][m], x = t_[kTabEaIndex][m];
  if (b < 8) off = uint16_t(off + r[b]);
  if (x < 8) off = uint16_t(off + r[x]);
  switch (t_[kTabEaDisp][m]) {
    // An 8-bit displacement is sign-extended: 0xFE adds -2.
    case 1: off = uint16_t(off + int8_t(fetch8())); break;
    case 2: off = uint16_t(off + fetch16()); break;
    default: break;
  }
  d.ea = off;
  // A segment prefix replaces the default segment of every memory form, including BP ones.
  d.ea_seg = d.seg_ovr >= 0 ? d.seg_ovr : (t_[kTabEaSeg][m] & 3);
}

// Byte registers go through reg8's numbering; memory is read at s[ea_seg]:ea.
uint16_t Cpu::read_rm(const Decoded& d) const {
  if (d.is_reg) return d.wide ? r[d.rm] : reg8(d.rm);
  return d.wide ? rd16(s[d.ea_seg], d.ea) : rd8(s[d.ea_seg], d.ea);
}

void Cpu::write_rm(const Decoded& d, uint16_t v) {
  if (d.is_reg) {
    if (d.wide) r[d.rm] = v;
    else set_reg8(d.rm, uint8_t(v));
  } else if (d.wide) {
    wr16(s[d.ea_seg], d.ea, v);
  } else {
    wr8(s[d.ea_seg], d.ea, uint8_t(v));
  }
}

uint16_t Cpu::read_reg(const Decoded& d) const { return d.wide ? r[d.reg] : reg8(d.reg); }

void Cpu::write_reg(const Decoded& d, uint16_t v) {
  if (d.wide) r[d.reg] = v;
  else set_reg8(d.reg, uint8_t(v));
}

// op's low three bits pick ADD, OR, ADC, SBB, AND, SUB, XOR, CMP; CMP computes like SUB and its
// callers drop the result. OR, AND, XOR clear CF, OF and AF.
uint16_t Cpu::alu(int op, uint16_t a16, uint16_t b16, bool wide) {
  const uint32_t mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
  const uint32_t a = a16 & mask, b = b16 & mask, c = (flags & CF) ? 1 : 0;
  uint32_t res = 0;
  bool carry = false, over = false, arith = true;
  switch (op & 7) {
    case 0:  // ADD
    case 2:  // ADC
      res = a + b + (op == 2 ? c : 0);
      // Example, byte ADD 0xF0 + 0x20: res 0x110 exceeds 0xFF, so CF is set and the result is
      // 0x10.
      carry = res > mask;
      over = ((a ^ res) & (b ^ res) & sign) != 0;
      break;
    case 3:  // SBB
    case 5:  // SUB
    case 7:  // CMP
    {
      const uint32_t borrow = op == 3 ? c : 0;
      res = a - b - borrow;
      // Borrow when the subtrahend plus incoming borrow exceeds a: 0x05 - 0x07 sets CF and gives
      // 0xFE.
      carry = a < b + borrow;
      over = ((a ^ b) & (a ^ res) & sign) != 0;
      break;
    }
    case 1: res = a | b; arith = false; break;
    case 4: res = a & b; arith = false; break;
    case 6: res = a ^ b; arith = false; break;
  }
  res &= mask;
  uint16_t f = uint16_t(flags & ~(CF | OF | AF));
  if (carry) f |= CF;
  if (over) f |= OF;
  // AF is the carry out of bit 3, seen in bit 4 of a ^ b ^ res.
  if (arith && ((a ^ b ^ res) & 0x10)) f |= AF;
  flags = f;
  set_szp(uint16_t(res), wide);
  return uint16_t(res);
}

// CF is never touched. OF is set only when INC reaches the sign value (0x7F to 0x80) or DEC leaves
// it (0x80 to 0x7F).
uint16_t Cpu::inc_dec(uint16_t v, bool dec, bool wide) {
  const uint16_t mask = wide ? 0xFFFF : 0xFF, sign = wide ? 0x8000 : 0x80;
  v &= mask;
  const uint16_t res = uint16_t((dec ? v - 1 : v + 1) & mask);
  uint16_t f = uint16_t(flags & ~(OF | AF));
  if (dec ? v == sign : res == sign) f |= OF;
  if ((v ^ res) & 0x10) f |= AF;
  flags = f;
  set_szp(res, wide);
  return res;
}

// The count is not masked (the 8086 shifts CL times, up to 255); undefined flags keep their
// values, and OF follows the count-1 rule applied to the last step.
uint16_t Cpu::shift(int op, uint16_t v16, unsigned count, bool wide) {
  // A zero count leaves the value and every flag as they were.
  if (count == 0) return v16;
  const int bits = wide ? 16 : 8;
  const uint32_t mask = wide ? 0xFFFF : 0xFF, msb = 1u << (bits - 1);
  uint32_t v = v16 & mask;
  uint32_t cf = (flags & CF) ? 1 : 0;
  bool of = false;
  switch (op & 7) {
    case 0:  // ROL
      for (unsigned i = 0; i < count; ++i) {
        cf = (v & msb) ? 1 : 0;
        v = ((v << 1) | cf) & mask;
      }
      of = ((v & msb) != 0) != (cf != 0);
      break;
    case 1:  // ROR
      for (unsigned i = 0; i < count; ++i) {
        cf = v & 1;
        v = (v >> 1) | (cf ? msb : 0);
      }
      of = ((v & msb) != 0) != ((v & (msb >> 1)) != 0);
      break;
    case 2:  // RCL
      for (unsigned i = 0; i < count; ++i) {
        const uint32_t out = (v & msb) ? 1 : 0;
        v = ((v << 1) | cf) & mask;
        cf = out;
      }
      of = ((v & msb) != 0) != (cf != 0);
      break;
    case 3:  // RCR
      for (unsigned i = 0; i < count; ++i) {
        const uint32_t out = v & 1;
        v = (v >> 1) | (cf ? msb : 0);
        cf = out;
      }
      of = ((v & msb) != 0) != ((v & (msb >> 1)) != 0);
      break;
    case 4:  // SHL
    case 6:  // SAL (the 8086 decodes /6 as /4)
      for (unsigned i = 0; i < count; ++i) {
        cf = (v & msb) ? 1 : 0;
        v = (v << 1) & mask;
      }
      of = ((v & msb) != 0) != (cf != 0);
      break;
    case 5:  // SHR
      for (unsigned i = 0; i < count; ++i) {
        of = (v & msb) != 0;
        cf = v & 1;
        v >>= 1;
      }
      break;
    case 7:  // SAR
      // After 16 steps a word is all sign bits and CF holds the sign, so capping the loop at 17
      // steps changes no result for any count up to 255.
      for (unsigned i = 0; i < count && i < 17; ++i) {
        cf = v & 1;
        v = (v >> 1) | (v & msb);
      }
      of = false;
      break;
  }
  set_flag(CF, cf != 0);
  set_flag(OF, of);
  // Rotates (op 0..3) leave SF, ZF and PF alone; only the shifts set them.
  if ((op & 7) >= 4) set_szp(uint16_t(v), wide);
  return uint16_t(v);
}

// AL is adjusted in place: DAA adds 6 when the low digit exceeds 9 or AF is set, and 0x60 when the
// original AL exceeds 0x99 or CF is set. Example: 0x15 + 0x27 leaves 0x3C; the low digit C gives
// 0x42 with AF set and CF clear.
void Cpu::bcd(int op) {
  uint8_t al = reg8(0);
  const bool cf = flags & CF, af = flags & AF;
  switch (op & 3) {
    case 0: {  // DAA
      const uint8_t old = al;
      bool c = false, a = false;
      if ((al & 0x0F) > 9 || af) {
        c = cf || al > 0xF9;
        al = uint8_t(al + 6);
        a = true;
      }
      if (old > 0x99 || cf) {
        al = uint8_t(al + 0x60);
        c = true;
      } else {
        c = false;
      }
      set_reg8(0, al);
      set_flag(CF, c);
      set_flag(AF, a);
      set_szp(al, false);
      break;
    }
    case 1: {  // DAS
      const uint8_t old = al;
      bool c = false, a = false;
      if ((al & 0x0F) > 9 || af) {
        c = cf || al < 6;
        al = uint8_t(al - 6);
        a = true;
      }
      if (old > 0x99 || cf) {
        al = uint8_t(al - 0x60);
        c = true;
      }
      set_reg8(0, al);
      set_flag(CF, c);
      set_flag(AF, a);
      set_szp(al, false);
      break;
    }
    case 2:    // AAA
    case 3: {  // AAS
      // Example AAA: AL 0x0B becomes 0x11, AH grows by one, AL is masked to 0x01, and CF and AF
      // are set.
      const bool adjust = (al & 0x0F) > 9 || af;
      if (adjust) {
        // The 8086 form: AL and AH are adjusted separately, no carry from AL into AH.
        set_reg8(0, uint8_t(op == 2 ? al + 6 : al - 6));
        set_reg8(4, uint8_t(op == 2 ? reg8(4) + 1 : reg8(4) - 1));
      }
      set_reg8(0, reg8(0) & 0x0F);
      set_flag(CF, adjust);
      set_flag(AF, adjust);
      break;
    }
  }
}

// The operation is in the ModRM reg field. Division by zero or a quotient too large leaves the
// switch and ends in interrupt 0, with the registers unchanged.
void Cpu::group3(Decoded& d) {
  const uint16_t v = read_rm(d);
  switch (d.reg) {
    case 0:
    case 1:  // TEST r/m, imm
      // F6 and F7 have no immediate in the tables, so TEST fetches its own here, after any
      // displacement.
      alu(4, v, d.wide ? fetch16() : fetch8(), d.wide);
      return;
    case 2: write_rm(d, uint16_t(~v)); return;  // NOT
    // Computed as 0 - v through SUB, so CF is set for any nonzero operand.
    case 3: write_rm(d, alu(5, 0, v, d.wide)); return;  // NEG (CF = operand != 0)
    default: break;
  }
  // MUL IMUL DIV IDIV; flags other than CF and OF after MUL, and all after DIV, are undefined
  // and keep their values.
  if (!d.wide) {
    const uint8_t al = reg8(0);
    const uint8_t src = uint8_t(v);
    switch (d.reg) {
      case 4: {
        // Example: 0x10 * 0x10 = 0x0100; AH is nonzero, so CF and OF are set.
        r[AX] = uint16_t(al * src);
        const bool hi = (r[AX] >> 8) != 0;
        set_flag(CF, hi);
        set_flag(OF, hi);
        return;
      }
      case 5: {
        const int16_t p = int16_t(int8_t(al) * int8_t(src));
        r[AX] = uint16_t(p);
        const bool fits = p == int8_t(p);
        set_flag(CF, !fits);
        set_flag(OF, !fits);
        return;
      }
      case 6: {
        if (src == 0) break;
        // AX / src must fit a byte: AX 0x0200 by 2 gives 0x100 and takes interrupt 0. Otherwise AH
        // gets the remainder and AL the quotient.
        const unsigned q = r[AX] / src;
        if (q > 0xFF) break;
        r[AX] = uint16_t((r[AX] % src) << 8 | q);
        return;
      }
      case 7: {
        if (src == 0) break;
        const int dividend = int16_t(r[AX]), divisor = int8_t(src);
        const int q = dividend / divisor, rem = dividend % divisor;
        if (q > 127 || q < -127) break;  // the 8086 also refuses -128
        r[AX] = uint16_t((uint8_t(rem) << 8) | uint8_t(q));
        return;
      }
    }
    interrupt(0);
    return;
  }
  switch (d.reg) {
    case 4: {
      const uint32_t p = uint32_t(r[AX]) * v;
      r[AX] = uint16_t(p);
      r[DX] = uint16_t(p >> 16);
      set_flag(CF, r[DX] != 0);
      set_flag(OF, r[DX] != 0);
      return;
    }
    case 5: {
      const int32_t p = int32_t(int16_t(r[AX])) * int16_t(v);
      r[AX] = uint16_t(p);
      r[DX] = uint16_t(uint32_t(p) >> 16);
      const bool fits = p == int16_t(p);
      set_flag(CF, !fits);
      set_flag(OF, !fits);
      return;
    }
    case 6: {
      if (v == 0) break;
      // DX:AX divided by v; the quotient must fit AX, the remainder goes to DX.
      const uint32_t dividend = uint32_t(r[DX]) << 16 | r[AX];
      const uint32_t q = dividend / v;
      if (q > 0xFFFF) break;
      r[AX] = uint16_t(q);
      r[DX] = uint16_t(dividend % v);
      return;
    }
    case 7: {
      if (v == 0) break;
      const int64_t dividend = int32_t(uint32_t(r[DX]) << 16 | r[AX]);
      const int64_t divisor = int16_t(v);
      const int64_t q = dividend / divisor, rem = dividend % divisor;
      if (q > 32767 || q < -32767) break;
      r[AX] = uint16_t(q);
      r[DX] = uint16_t(rem);
      return;
    }
  }
  interrupt(0);
}

// The source segment may be overridden; the destination is always ES:DI. DF set steps SI and DI
// down by the operand size. left pays one unit per iteration carried out.
void Cpu::string_op(const Decoded& d, int op, int& left, uint16_t start_ip) {
  const int size = d.wide ? 2 : 1;
  const uint16_t delta = uint16_t((flags & DF) ? -size : size);
  const int src = d.seg_ovr >= 0 ? d.seg_ovr : DS;
  auto once = [&] {
    switch (op) {
      case 0:  // MOVS
        if (d.wide) wr16(s[ES], r[DI], rd16(s[src], r[SI]));
        else wr8(s[ES], r[DI], rd8(s[src], r[SI]));
        r[SI] = uint16_t(r[SI] + delta);
        r[DI] = uint16_t(r[DI] + delta);
        break;
      case 1:  // CMPS
        alu(7, d.wide ? rd16(s[src], r[SI]) : rd8(s[src], r[SI]), d.wide ? rd16(s[ES], r[DI]) : rd8(s[ES], r[DI]),
            d.wide);
        r[SI] = uint16_t(r[SI] + delta);
        r[DI] = uint16_t(r[DI] + delta);
        break;
      case 2:  // STOS
        if (d.wide) wr16(s[ES], r[DI], r[AX]);
        else wr8(s[ES], r[DI], reg8(0));
        r[DI] = uint16_t(r[DI] + delta);
        break;
      case 3:  // LODS
        if (d.wide) r[AX] = rd16(s[src], r[SI]);
        else set_reg8(0, rd8(s[src], r[SI]));
        r[SI] = uint16_t(r[SI] + delta);
        break;
      case 4:  // SCAS
        alu(7, d.wide ? r[AX] : reg8(0), d.wide ? rd16(s[ES], r[DI]) : rd8(s[ES], r[DI]), d.wide);
        r[DI] = uint16_t(r[DI] + delta);
        break;
      default: break;
    }
  };
  // The first iteration is paid for up front, so a REP with CX already zero still costs one unit
  // and does nothing.
  --left;
  if (d.rep < 0) {
    once();
    return;
  }
  const bool compares = op == 1 || op == 4;
  while (r[CX] != 0) {
    once();
    r[CX] = uint16_t(r[CX] - 1);
    // CMPS and SCAS end early when ZF disagrees with the prefix: REPZ stops on ZF clear, REPNZ on
    // ZF set.
    if (compares && ((flags & ZF) != 0) != (d.rep == 1)) return;
    // Example: CX 5 with 3 units left runs three iterations, leaves CX at 2 and rewinds IP; the
    // next step resumes there after any pending interrupt.
    if (r[CX] != 0 && left <= 0) {
      // Out of budget: the instruction starts over (prefixes included) with the count left.
      ip = start_ip;
      return;
    }
    if (r[CX] != 0) --left;
  }
}

// start_ip is the first prefix byte, the point a restarted string instruction returns to. TF is
// sampled before executing, so the instruction that sets it does not trap and the one that clears
// it still does. Clearing shadow_ first makes it last one instruction.
void Cpu::step(int& left) {
  const uint16_t start_ip = ip;
  const bool trap = (flags & TF) != 0;
  shadow_ = false;
  Decoded d;
  uint8_t op = 0;
  for (int prefixes = 0;; ++prefixes) {
    // A run of prefixes costs one unit and ends the step; IP stays past them and the next step
    // decodes on from there.
    if (prefixes == kMaxPrefixes) {
      --left;
      return;
    }
    op = fetch8();
    const uint8_t kind = t_[kTabKind][op];
    if (kind == kSegPrefix) d.seg_ovr = t_[kTabArg][op] & 3;
    else if (kind == kRep) d.rep = t_[kTabArg][op] & 1;
    else if (kind == kLock || (kind == kHostTrap && s[CS] != kBiosSegment)) continue;
    else break;
  }
  // The ModRM byte and its displacement are fetched before the immediate, as the encoding orders
  // them.
  d.op = op;
  d.kind = t_[kTabKind][op];
  d.arg = t_[kTabArg][op];
  d.wide = t_[kTabWide][op] != 0;
  d.toreg = t_[kTabToReg][op] != 0;
  decode_modrm(d, op);
  switch (t_[kTabImm][op]) {
    case 1: d.imm = fetch8(); break;
    case 2: d.imm = fetch16(); break;
    case 3: d.imm = uint16_t(int8_t(fetch8())); break;
    case 4:
      d.imm = fetch16();
      d.imm2 = fetch16();
      break;
    default: break;
  }
  const int rg = d.arg & 7;
  // The low byte of imm sign-extended, the displacement for short jumps and loops.
  const uint16_t rel8 = uint16_t(int8_t(uint8_t(d.imm)));

  if (d.kind == kString) {
    string_op(d, d.arg, left, start_ip);
    // A rewound string instruction has IP back at start_ip and so does not trap until it finishes.
    if (trap && ip != start_ip) interrupt(1);
    return;
  }
  --left;
  switch (d.kind) {
    case kAluRm:
      if (d.toreg) {
        const uint16_t v = alu(d.arg, read_reg(d), read_rm(d), d.wide);
        // Op 7 is CMP: flags only, no write-back.
        if ((d.arg & 7) != 7) write_reg(d, v);
      } else {
        const uint16_t v = alu(d.arg, read_rm(d), read_reg(d), d.wide);
        if ((d.arg & 7) != 7) write_rm(d, v);
      }
      break;
    case kAluAcc: {
      const uint16_t v = alu(d.arg, d.wide ? r[AX] : reg8(0), d.imm, d.wide);
      if ((d.arg & 7) != 7) {
        if (d.wide) r[AX] = v;
        else set_reg8(0, uint8_t(v));
      }
      break;
    }
    case kAluGroup: {
      const uint16_t v = alu(d.reg, read_rm(d), d.imm, d.wide);
      if (d.reg != 7) write_rm(d, v);
      break;
    }
    case kPushSeg: push(s[d.arg & 3]); break;
    case kPopSeg:
      s[d.arg & 3] = pop();
      // Loading SS holds off interrupts for one instruction, so the SP load that follows completes
      // first.
      if ((d.arg & 3) == SS) shadow_ = true;
      break;
    case kBcd: bcd(d.arg); break;
    case kIncReg: r[rg] = inc_dec(r[rg], false, true); break;
    case kDecReg: r[rg] = inc_dec(r[rg], true, true); break;
    // PUSH SP stores the value SP has after its own decrement.
    case kPushReg: push(rg == SP ? uint16_t(r[SP] - 2) : r[rg]); break;  // the 8086 pushes SP after the decrement
    case kPopReg: {
      const uint16_t v = pop();
      r[rg] = v;
      break;
    }
    case kJcc:
      // IP already points past the instruction, so the displacement counts from the next one.
      if (condition(d.arg & 15)) ip = uint16_t(ip + rel8);
      break;
    case kTestRm: alu(4, read_rm(d), read_reg(d), d.wide); break;
    case kXchgRm: {
      const uint16_t a = read_rm(d), b = read_reg(d);
      write_rm(d, b);
      write_reg(d, a);
      break;
    }
    case kMovRm:
      if (d.toreg) write_reg(d, read_rm(d));
      else write_rm(d, read_reg(d));
      break;
    case kMovFromSeg: write_rm(d, s[d.reg & 3]); break;
    case kLea:
      // LEA with a register operand has no address and leaves the register unchanged.
      if (!d.is_reg) r[d.reg] = d.ea;
      break;
    case kMovToSeg:
      s[d.reg & 3] = read_rm(d);
      if ((d.reg & 3) == SS) shadow_ = true;
      break;
    case kPopRm: write_rm(d, pop()); break;
    case kXchgAx: {
      const uint16_t a = r[AX];
      r[AX] = r[rg];
      r[rg] = a;
      break;
    }
    case kCbw: r[AX] = uint16_t(int16_t(int8_t(reg8(0)))); break;
    case kCwd: r[DX] = (r[AX] & 0x8000) ? 0xFFFF : 0; break;
    case kCallFar:
      push(s[CS]);
      push(ip);
      // The return address pushed is the instruction after the call; imm is the offset, imm2 the
      // segment.
      far_jump(d.imm2, d.imm);
      break;
    case kWait: break;
    case kPushf: push(uint16_t(flags | kFlagsFixed)); break;
    // Only the writable bits come from the stack; the fixed bits are always set.
    case kPopf: flags = uint16_t((pop() & kFlagsWritable) | kFlagsFixed); break;
    // The low byte takes SF, ZF, AF, PF, CF from AH with bit 1 forced on; the high byte keeps OF,
    // DF, IF and TF.
    case kSahf: flags = uint16_t((flags & 0xFF00) | (reg8(4) & (SF | ZF | AF | PF | CF)) | 0x02); break;
    case kLahf: set_reg8(4, uint8_t(flags)); break;
    case kMovMoffs: {
      const uint16_t seg = s[d.seg_ovr >= 0 ? d.seg_ovr : DS];
      // arg bit 0 is the store direction (A2, A3); A0 and A1 load the accumulator.
      if (d.arg & 1) {
        if (d.wide) wr16(seg, d.imm, r[AX]);
        else wr8(seg, d.imm, reg8(0));
      } else if (d.wide) {
        r[AX] = rd16(seg, d.imm);
      } else {
        set_reg8(0, rd8(seg, d.imm));
      }
      break;
    }
    case kTestAcc: alu(4, d.wide ? r[AX] : reg8(0), d.imm, d.wide); break;
    case kMovRegImm:
      if (d.wide) r[rg] = d.imm;
      else set_reg8(rg, uint8_t(d.imm));
      break;
    case kRetNear:
      ip = pop();
      // The immediate (C2, C0) releases that many bytes of arguments after the return address is
      // popped.
      r[SP] = uint16_t(r[SP] + d.imm);
      break;
    case kLoadFar:
      if (!d.is_reg) {
        r[d.reg] = rd16(s[d.ea_seg], d.ea);
        // Offset word to the register, segment word from ea+2 into the segment register named by
        // arg; the register form does nothing.
        s[d.arg & 3] = rd16(s[d.ea_seg], uint16_t(d.ea + 2));
      }
      break;
    case kMovRmImm: write_rm(d, d.imm); break;
    case kRetFar: {
      const uint16_t off = pop();
      const uint16_t seg = pop();
      far_jump(seg, off);
      r[SP] = uint16_t(r[SP] + d.imm);
      break;
    }
    case kInt3: interrupt(3); break;
    case kInt: interrupt(uint8_t(d.imm)); break;
    case kInto:
      if (flags & OF) interrupt(4);
      break;
    case kIret: {
      const uint16_t off = pop();
      const uint16_t seg = pop();
      far_jump(seg, off);
      // IRET pops IP, CS and flags in that order, the reverse of interrupt's pushes.
      flags = uint16_t((pop() & kFlagsWritable) | kFlagsFixed);
      break;
    }
    // D2 and D3 shift by byte register 1 (CL in the 8086 numbering), D0 and D1 by one.
    case kShift: write_rm(d, shift(d.reg, read_rm(d), (d.arg & 1) ? reg8(1) : 1u, d.wide)); break;
    // Example base 10 with AL 47: AH becomes 4, AL 7; base 0 takes interrupt 0.
    case kAam: {
      const uint8_t base = uint8_t(d.imm);
      if (base == 0) {
        interrupt(0);
        break;
      }
      const uint8_t al = reg8(0);
      set_reg8(4, uint8_t(al / base));
      set_reg8(0, uint8_t(al % base));
      set_szp(reg8(0), false);
      break;
    }
    // The inverse of AAM: AH 4, AL 7, base 10 gives AL 47 and AH 0; the sum wraps at 8 bits.
    case kAad:
      set_reg8(0, uint8_t(reg8(0) + reg8(4) * uint8_t(d.imm)));
      set_reg8(4, 0);
      set_szp(reg8(0), false);
      break;
    case kSalc: set_reg8(0, (flags & CF) ? 0xFF : 0x00); break;
    // BX + AL wraps at 16 bits within the segment.
    case kXlat: set_reg8(0, rd8(s[d.seg_ovr >= 0 ? d.seg_ovr : DS], uint16_t(r[BX] + reg8(0)))); break;
    case kEsc: break;
    case kLoop: {
      const int k = d.arg & 3;
      // JCXZ (k 3) tests CX without decrementing; the loops decrement first and jump while CX is
      // still nonzero.
      if (k == 3) {
        if (r[CX] == 0) ip = uint16_t(ip + rel8);
        break;
      }
      r[CX] = uint16_t(r[CX] - 1);
      bool go = r[CX] != 0;
      if (k == 0) go = go && !(flags & ZF);
      if (k == 1) go = go && (flags & ZF);
      if (go) ip = uint16_t(ip + rel8);
      break;
    }
    case kInImm:
    case kInDx: {
      const uint16_t port = d.kind == kInDx ? r[DX] : uint16_t(d.imm & 0xFF);
      // With no bus, every port reads as 0xFF; a word read takes port and port + 1.
      const uint8_t lo = bus_ ? bus_->in(port) : 0xFF;
      if (d.wide) r[AX] = uint16_t(lo | (bus_ ? bus_->in(uint16_t(port + 1)) : 0xFF) << 8);
      else set_reg8(0, lo);
      break;
    }
    case kOutImm:
    case kOutDx: {
      const uint16_t port = d.kind == kOutDx ? r[DX] : uint16_t(d.imm & 0xFF);
      if (bus_) {
        bus_->out(port, uint8_t(r[AX]));
        if (d.wide) bus_->out(uint16_t(port + 1), uint8_t(r[AX] >> 8));
      }
      break;
    }
    case kCallNear:
      push(ip);
      ip = uint16_t(ip + d.imm);
      break;
    case kJmpNear: ip = uint16_t(ip + d.imm); break;
    case kJmpFar: far_jump(d.imm2, d.imm); break;
    case kJmpShort: ip = uint16_t(ip + rel8); break;
    case kHostTrap: {
      // The service number is the byte after F1; step reaches here only with CS at the BIOS
      // segment, elsewhere F1 is skipped like LOCK.
      const uint8_t service = fetch8();
      if (bus_) bus_->trap(service);
      break;
    }
    // run stops at the next loop pass unless an interrupt line is taken.
    case kHlt: halted = true; break;
    case kCmc: flags ^= CF; break;
    case kGroup3: group3(d); break;
    case kFlagOp:
      switch (d.arg) {
        case 0: set_flag(CF, false); break;
        case 1: set_flag(CF, true); break;
        case 2: set_flag(IF, false); break;
        case 3:
          // STI with IF clear delays interrupts by one instruction; STI with IF already set adds
          // no delay.
          if (!(flags & IF)) shadow_ = true;
          set_flag(IF, true);
          break;
        case 4: set_flag(DF, false); break;
        case 5: set_flag(DF, true); break;
        default: break;
      }
      break;
    case kGroup4:
      // Only INC and DEC are defined for FE.
      if (d.reg < 2) write_rm(d, inc_dec(read_rm(d), d.reg == 1, false));
      break;
    case kGroup5: {
      switch (d.reg) {
        case 0:
        case 1: write_rm(d, inc_dec(read_rm(d), d.reg == 1, true)); break;
        case 2: {
          // The target is read before the push, so an operand addressed through SP sees the stack
          // before the return address lands.
          const uint16_t target = read_rm(d);
          push(ip);
          ip = target;
          break;
        }
        case 3:
          // CALL FAR and JMP FAR through memory read offset then segment from ea; register forms
          // do nothing.
          if (!d.is_reg) {
            const uint16_t off = rd16(s[d.ea_seg], d.ea), seg = rd16(s[d.ea_seg], uint16_t(d.ea + 2));
            push(s[CS]);
            push(ip);
            far_jump(seg, off);
          }
          break;
        case 4: ip = read_rm(d); break;
        case 5:
          if (!d.is_reg) far_jump(rd16(s[d.ea_seg], uint16_t(d.ea + 2)), rd16(s[d.ea_seg], d.ea));
          break;
        default: push(read_rm(d)); break;  // 6, and 7 as the 8086 decodes it
      }
      break;
    }
    default: break;
  }
  // The single-step trap comes after the instruction, so the pushed IP is that of the next one.
  if (trap) interrupt(1);
}

}  // namespace vx::pc
