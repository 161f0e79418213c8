// The emulated PC's processor: an 8086 interpreter with 1 MiB of memory.
//
// Addresses are 20 bits: a segment times 16 plus a 16-bit offset, wrapping at 1 MiB the way
// the 8086's twenty address lines do, so no access can leave the memory array. Offsets wrap
// inside their segment (a word at offset 0xFFFF takes its high byte from offset 0).
//
// The interpreter decodes with tables that travel in the BIOS image (see DecodeTables); it
// runs a bounded number of instructions per call, so a guest that loops forever costs a
// fixed amount of work per call and nothing more.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx::pc {

constexpr uint32_t kMemBytes = 1u << 20;
constexpr uint32_t kAddrMask = kMemBytes - 1;
// Guest writes at and above this address (the BIOS segment) are ignored.
constexpr uint32_t kRomBase = 0xF0000;
constexpr uint16_t kBiosSegment = 0xF000;

enum Reg16 : int { AX, CX, DX, BX, SP, BP, SI, DI };
enum SegReg : int { ES, CS, SS, DS };

enum Flag : uint16_t {
  CF = 0x0001,
  PF = 0x0004,
  AF = 0x0010,
  ZF = 0x0040,
  SF = 0x0080,
  TF = 0x0100,
  IF = 0x0200,
  DF = 0x0400,
  OF = 0x0800,
};
// What the 8086 keeps of a flags word: bits 12..15 read as ones, bit 1 as one, 3 and 5 as zero.
constexpr uint16_t kFlagsFixed = 0xF002;
constexpr uint16_t kFlagsWritable = 0x0FD5;

// ------------------------------------------------------------------ decoding tables
//
// The table block sits at the start of the BIOS image (segment 0xF000, offset 0x0100):
//
//   bytes 0..3   "VXDT"
//   byte  4      format version, 1
//   byte  5      number of tables that follow, kTableCount
//   bytes 6..7   zero
//   then kTableCount tables of 256 bytes each, in the order of enum Table.
//
// Tables indexed by the opcode byte:
//   kind     the handler group (enum Kind below)
//   arg      the group's argument: ALU operation 0..7 (ADD OR ADC SBB AND SUB XOR CMP),
//            register or segment register number, condition code 0..15, string operation,
//            flag operation, shift count source; 0 where the group takes none
//   modrm    1 when a ModRM byte follows the opcode
//   wide     1 for word operands, 0 for bytes
//   toreg    1 when the ModRM reg field is the destination
//   imm      immediate after ModRM and displacement: 0 none, 1 byte, 2 word, 3 byte sign-extended
//            to a word, 4 offset and segment (far pointer)
// Tables indexed by the ModRM byte (memory forms; entries for mod 3 are unused):
//   ea_base  base register (BX, BP, SI or DI as Reg16 numbers) or 8 for none
//   ea_index index register (SI or DI) or 8 for none
//   ea_disp  displacement bytes that follow: 0, 1 (sign-extended) or 2
//   ea_seg   default segment register (SS for BP-based forms, DS otherwise)
// Other tables:
//   parity   1 when the byte value has an even number of set bits (the PF rule)
//   cond     whether the even condition code 2k holds, at index k * 32 + (CF | ZF << 1 |
//            SF << 2 | OF << 3 | PF << 4); the odd code 2k + 1 is its negation
enum Table : int {
  kTabKind,
  kTabArg,
  kTabModrm,
  kTabWide,
  kTabToReg,
  kTabImm,
  kTabEaBase,
  kTabEaIndex,
  kTabEaDisp,
  kTabEaSeg,
  kTabParity,
  kTabCond,
  kTableCount
};
constexpr int kTableBlockBytes = 8 + kTableCount * 256;

// Handler groups of the kind table.
enum Kind : uint8_t {
  kAluRm,        // ALU op between ModRM operand and register (00-03, 08-0B, ...)
  kAluAcc,       // ALU op between AL/AX and an immediate
  kPushSeg,      // PUSH ES/CS/SS/DS
  kPopSeg,       // POP ES/CS/SS/DS
  kSegPrefix,    // ES:/CS:/SS:/DS:
  kBcd,          // DAA DAS AAA AAS (arg 0..3)
  kIncReg,       // INC r16
  kDecReg,       // DEC r16
  kPushReg,      // PUSH r16
  kPopReg,       // POP r16
  kJcc,          // conditional short jump, arg = condition code
  kAluGroup,     // 80-83: ALU op from the reg field, immediate operand
  kTestRm,       // TEST r/m, reg
  kXchgRm,       // XCHG r/m, reg
  kMovRm,        // MOV between r/m and reg
  kMovFromSeg,   // MOV r/m16, sreg
  kLea,          // LEA
  kMovToSeg,     // MOV sreg, r/m16
  kPopRm,        // POP r/m16
  kXchgAx,       // XCHG AX, r16 (NOP for AX)
  kCbw,          // CBW
  kCwd,          // CWD
  kCallFar,      // CALL seg:off
  kWait,         // WAIT (no coprocessor: nothing to wait for)
  kPushf,        // PUSHF
  kPopf,         // POPF
  kSahf,         // SAHF
  kLahf,         // LAHF
  kMovMoffs,     // MOV AL/AX <-> [imm16], arg 0 = load, 1 = store
  kString,       // MOVS CMPS STOS LODS SCAS, arg 0..4
  kTestAcc,      // TEST AL/AX, imm
  kMovRegImm,    // MOV reg, imm (arg = register number of the width)
  kRetNear,      // RET / RET imm16
  kLoadFar,      // LES / LDS, arg = segment register
  kMovRmImm,     // MOV r/m, imm
  kRetFar,       // RETF / RETF imm16
  kInt3,         // INT 3
  kInt,          // INT imm8
  kInto,         // INTO
  kIret,         // IRET
  kShift,        // D0-D3: shift or rotate from the reg field, arg 0 = by 1, 1 = by CL
  kAam,          // AAM imm8
  kAad,          // AAD imm8
  kSalc,         // SALC: AL = CF ? 0xFF : 0
  kXlat,         // XLAT
  kEsc,          // coprocessor escape: operand decoded, nothing done
  kLoop,         // LOOPNZ LOOPZ LOOP JCXZ, arg 0..3
  kInImm,        // IN AL/AX, imm8
  kOutImm,       // OUT imm8, AL/AX
  kCallNear,     // CALL rel16
  kJmpNear,      // JMP rel16
  kJmpFar,       // JMP seg:off
  kJmpShort,     // JMP rel8
  kInDx,         // IN AL/AX, DX
  kOutDx,        // OUT DX, AL/AX
  kLock,         // LOCK prefix
  kHostTrap,     // in the BIOS segment: a call into the host's BIOS services; elsewhere LOCK
  kRep,          // REPNZ (arg 0) / REP, REPZ (arg 1)
  kHlt,          // HLT
  kCmc,          // CMC
  kGroup3,       // F6/F7: TEST NOT NEG MUL IMUL DIV IDIV
  kFlagOp,       // CLC STC CLI STI CLD STD, arg 0..5
  kGroup4,       // FE: INC/DEC r/m8
  kGroup5,       // FF: INC DEC CALL CALLF JMP JMPF PUSH
  kKindCount
};

using DecodeTables = std::array<std::array<uint8_t, 256>, kTableCount>;

// The tables this interpreter is written against.
DecodeTables make_decode_tables();
// Writes the table block (kTableBlockBytes) to out.
void write_table_block(uint8_t* out);
// Reads a table block; false with a reason when the header is not ours or an entry is out of
// range for its table (so that no table content can send the decoder anywhere undefined).
bool read_table_block(const uint8_t* in, size_t n, DecodeTables& out, const char** why);

// ------------------------------------------------------------------ the machine around it

class Bus {
 public:
  virtual ~Bus() = default;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
  // A host trap in the BIOS segment: the BIOS service `service` runs on the host.
  virtual void trap(uint8_t service) = 0;
};

// ------------------------------------------------------------------ the processor

class Cpu {
 public:
  Cpu();

  // The decoding tables; run() does nothing until tables are set.
  void set_tables(const DecodeTables& t);
  bool has_tables() const { return has_tables_; }
  void set_bus(Bus* bus) { bus_ = bus; }

  // Registers to their power-on state: CS:IP = F000:FFF0, flags clear.
  void reset();
  // Runs at most `budget` instructions (each repetition of a REP string instruction counts
  // as one). Returns the number executed; fewer when the processor halted or a host trap
  // asked to stop (idle()).
  int run(int budget);
  // Enters interrupt `n` as the INT instruction does.
  void interrupt(uint8_t n);
  // Instructions the run() in progress has executed so far (0 outside run()), so that the
  // devices can tell the time between two instructions.
  int executed_in_run() const { return run_budget_ - run_left_; }

  // Why run() came back early: HLT, or a BIOS service that waits (the keyboard) and asked
  // to be called again.
  bool idle() const { return halted || stop; }

  // --- memory
  uint8_t rd8(uint32_t lin) const { return mem[lin & kAddrMask]; }
  void wr8(uint32_t lin, uint8_t v) {
    lin &= kAddrMask;
    if (lin < kRomBase) mem[lin] = v;
  }
  static uint32_t linear(uint16_t seg, uint16_t off) { return ((uint32_t(seg) << 4) + off) & kAddrMask; }
  uint8_t rd8(uint16_t seg, uint16_t off) const { return mem[linear(seg, off)]; }
  uint16_t rd16(uint16_t seg, uint16_t off) const {
    return uint16_t(rd8(seg, off) | rd8(seg, uint16_t(off + 1)) << 8);
  }
  void wr8(uint16_t seg, uint16_t off, uint8_t v) { wr8(linear(seg, off), v); }
  void wr16(uint16_t seg, uint16_t off, uint16_t v) {
    wr8(seg, off, uint8_t(v));
    wr8(seg, uint16_t(off + 1), uint8_t(v >> 8));
  }
  void push(uint16_t v) {
    r[SP] = uint16_t(r[SP] - 2);
    wr16(s[SS], r[SP], v);
  }
  uint16_t pop() {
    const uint16_t v = rd16(s[SS], r[SP]);
    r[SP] = uint16_t(r[SP] + 2);
    return v;
  }
  uint8_t reg8(int i) const { return i < 4 ? uint8_t(r[i & 3]) : uint8_t(r[i & 3] >> 8); }
  void set_reg8(int i, uint8_t v) {
    uint16_t& w = r[i & 3];
    w = i < 4 ? uint16_t((w & 0xFF00) | v) : uint16_t((w & 0x00FF) | v << 8);
  }
  void set_flag(uint16_t f, bool on) { flags = on ? uint16_t(flags | f) : uint16_t(flags & ~f); }

  // --- state, open to the BIOS services
  std::vector<uint8_t> mem;  // kMemBytes
  uint16_t r[8] = {};
  uint16_t s[4] = {};
  uint16_t ip = 0;
  uint16_t flags = kFlagsFixed;
  bool halted = false;
  bool stop = false;

  // The interrupt controller's three registers: requested lines, masked lines (port 0x21) and
  // lines in service until an end-of-interrupt. Line k enters vector 8 + k.
  uint8_t irq_request = 0;
  uint8_t irq_mask = 0;
  uint8_t irq_service = 0;
  // Clears the highest-priority line in service (a non-specific end of interrupt).
  void end_of_interrupt() { irq_service = uint8_t(irq_service & (irq_service - 1)); }

 private:
  struct Decoded;
  void step(int& left);
  bool take_irq();
  uint16_t fetch16();
  uint8_t fetch8() {
    const uint8_t b = rd8(s[CS], ip);
    ip = uint16_t(ip + 1);
    return b;
  }
  void decode_modrm(Decoded& d, uint8_t op);
  uint16_t read_rm(const Decoded& d) const;
  void write_rm(const Decoded& d, uint16_t v);
  uint16_t read_reg(const Decoded& d) const;
  void write_reg(const Decoded& d, uint16_t v);
  uint16_t alu(int op, uint16_t a, uint16_t b, bool wide);
  uint16_t inc_dec(uint16_t v, bool dec, bool wide);
  uint16_t shift(int op, uint16_t v, unsigned count, bool wide);
  void group3(Decoded& d);
  void string_op(const Decoded& d, int op, int& left, uint16_t start_ip);
  void set_szp(uint16_t v, bool wide);
  bool condition(int cc) const;
  void bcd(int op);
  void far_jump(uint16_t seg, uint16_t off) {
    s[CS] = seg;
    ip = off;
  }

  int run_budget_ = 0, run_left_ = 0;
  DecodeTables t_{};
  bool has_tables_ = false;
  Bus* bus_ = nullptr;
  // Interrupts wait one instruction after MOV SS, POP SS and STI.
  bool shadow_ = false;
};

}  // namespace vx::pc
