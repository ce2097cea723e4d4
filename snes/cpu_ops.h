// The 65816 instruction table: one record per opcode with everything the CPU core, the
// translator, the lockstep twin and the fuzz generator need to know about it, and the
// two pieces of arithmetic that every executor of 65816 code must share (decimal
// ADC/SBC and the packing of P).
#pragma once
#include "snes/types.h"

enum OpMode : u8 {
  OM_IMP,      // implied (and accumulator forms)
  OM_IMM_M,    // #, width of the accumulator
  OM_IMM_X,    // #, width of the index registers
  OM_IMM8,     // #, always one byte (REP, SEP, WDM, BRK, COP)
  OM_DP, OM_DPX, OM_DPY, OM_IDP, OM_IDPX, OM_IDPY, OM_IDPL, OM_IDPLY,
  OM_ABS, OM_ABSX, OM_ABSY, OM_LNG, OM_LNGX, OM_SR, OM_ISRY,
  OM_REL8, OM_REL16,
  OM_JABS,     // JMP/JSR absolute target
  OM_JLNG,     // JML/JSL long target
  OM_JIND,     // JMP (a)
  OM_JINDX,    // JMP/JSR (a,X)
  OM_JINDL,    // JML [a]
  OM_BLK,      // MVN/MVP dest,src
  OM_PEA,      // PEA #a
  OM_PEI,      // PEI (d)
  OM_PER,      // PER rel16
};

// How the instruction touches data at its effective address.
enum OpAccess : u8 {
  OA_NONE,   // no data bytes (implied, control flow, immediate)
  OA_READ,   // reads one operand of its width
  OA_WRITE,  // writes one operand of its width
  OA_RMW,    // reads and writes one operand of its width
};

// Which register width sizes an operand.
enum OpWidth : u8 { OW_NONE, OW_M, OW_X, OW_BYTE, OW_WORD };

// Where control goes after the instruction.
enum OpFlow : u8 {
  OF_NEXT,       // the next instruction
  OF_BRANCH,     // a conditional branch (BRA, BRL: always taken)
  OF_JUMP,       // JMP, JML in all their modes
  OF_CALL,       // JSR, JSL
  OF_RETURN,     // RTS, RTL, RTI
  OF_INTERRUPT,  // BRK, COP
  OF_HALT,       // WAI, STP
};

// The operation, one per mnemonic.
enum OpKind : u8 {
  OK_ADC, OK_AND, OK_ASL, OK_BCC, OK_BCS, OK_BEQ, OK_BIT, OK_BMI, OK_BNE, OK_BPL, OK_BRA, OK_BRK,
  OK_BRL, OK_BVC, OK_BVS, OK_CLC, OK_CLD, OK_CLI, OK_CLV, OK_CMP, OK_COP, OK_CPX, OK_CPY, OK_DEC,
  OK_DEX, OK_DEY, OK_EOR, OK_INC, OK_INX, OK_INY, OK_JML, OK_JMP, OK_JSL, OK_JSR, OK_LDA, OK_LDX,
  OK_LDY, OK_LSR, OK_MVN, OK_MVP, OK_NOP, OK_ORA, OK_PEA, OK_PEI, OK_PER, OK_PHA, OK_PHB, OK_PHD,
  OK_PHK, OK_PHP, OK_PHX, OK_PHY, OK_PLA, OK_PLB, OK_PLD, OK_PLP, OK_PLX, OK_PLY, OK_REP, OK_ROL,
  OK_ROR, OK_RTI, OK_RTL, OK_RTS, OK_SBC, OK_SEC, OK_SED, OK_SEI, OK_SEP, OK_STA, OK_STP, OK_STX,
  OK_STY, OK_STZ, OK_TAX, OK_TAY, OK_TCD, OK_TCS, OK_TDC, OK_TRB, OK_TSB, OK_TSC, OK_TSX, OK_TXA,
  OK_TXS, OK_TXY, OK_TYA, OK_TYX, OK_WAI, OK_WDM, OK_XBA, OK_XCE,
  OK_COUNT
};

// Registers, as bits of OpInfo::reads and OpInfo::writes.
enum : u8 { OR_A = 1, OR_X = 2, OR_Y = 4, OR_S = 8, OR_D = 16, OR_DB = 32, OR_PB = 64, OR_P = 128 };
// Flags, as bits of P.
enum : u8 { OP_C = 1, OP_Z = 2, OP_I = 4, OP_D = 8, OP_X = 16, OP_M = 32, OP_V = 64, OP_N = 128 };

struct OpInfo {
  const char* mnem;
  OpMode mode;
  OpAccess access;
  OpWidth width;       // the data operand's width rule
  OpKind kind;
  OpFlow flow;
  // Stack bytes pushed (> 0) or pulled (< 0) in native mode, in units of `stackUnit`
  // (M- or X-sized for the register pushes and pulls, else bytes).
  i8 stack;
  OpWidth stackUnit;
  u8 reads;    // registers read (OR_ bits), addressing included
  u8 writes;   // registers written; the high bytes of X and Y that SEP, PLP and XCE
               // may clear through the width rule are not counted
  u8 flags;    // flags the instruction may change (OP_ bits)
  bool translated;  // native code renders it (the others leave for the CPU core)
  // The bus cycles in native mode, in the order the 65816 performs them (letters below;
  // cpu_opBusCycles resolves them for a state, emulation mode included).
  char cycles[12];
};

const OpInfo& cpu_opInfo(u8 opcode);
// Length in bytes under the given widths (m8, x8: 8-bit accumulator / index).
int cpu_opLength(u8 opcode, bool m8, bool x8);
// True when the data operand is 16 bits under the given widths.
bool cpu_opWide(u8 opcode, bool m8, bool x8);
// Stack bytes the instruction pushes (> 0) or pulls (< 0) under the given widths.
int cpu_opStackBytes(u8 opcode, bool m8, bool x8);

// Bus cycles of one instruction. The cycle string of the table has one letter per
// cycle, in the 65816's order; a letter that depends on the state is dropped when its
// condition does not hold:
//   o  opcode fetch                 p  operand byte          P  operand byte, 16-bit immediate only
//   r  data read (low byte)         R  data read, high byte, 16-bit only
//   w  data write (low byte)        W  data write, high byte, 16-bit only
//   k  pointer byte (indirect modes, vectors)
//   s  stack push                   S  stack push, 16-bit register only
//   u  stack pull                   U  stack pull, 16-bit register only
//   i  internal (I/O) cycle
//   d  I/O when the low byte of D is not 0
//   x  I/O for the index: always for writes, else when X is 16-bit or a page is crossed
//   b  I/O of a taken branch        e  I/O of a taken branch crossing a page in emulation mode
//   m  I/O of a read-modify-write; in emulation mode a write of the unmodified value
//   c  dummy read of the opcode's bank at PC (the cycle an implied instruction turns into
//      when an interrupt is about to be taken), else I/O
// In emulation mode RTI pulls no program bank and BRK and COP push none (one pull or push
// fewer). The CPU core performs each instruction's cycles in its own code; a test holds
// them equal to these for every opcode in every state.
struct OpCycleCounts {
  int program;  // opcode and operand fetches
  int data;     // data, pointer and stack accesses
  int io;       // I/O cycles (6 master cycles each on this console)
};
struct OpCycleState {
  bool m8, x8, e;
  bool dlNonZero;    // low byte of D
  bool pageCrossed;  // the index crossed a page (abs,X / abs,Y / (d),Y reads)
  bool taken;        // a branch is taken
  bool branchPage;   // a taken branch lands in another page
};
OpCycleCounts cpu_opCycles(u8 opcode, const OpCycleState& s);
// The instruction's bus cycles in order, one letter each: 'p' a read at the program
// counter (opcode, operands), 'r' another read, 'w' a write, 'i' I/O. Writes `out`
// (16 bytes at least) with a terminating 0 and returns the count.
int cpu_opBusCycles(u8 opcode, const OpCycleState& s, char* out);

// P from the flags: bit 0 C, 1 Z, 2 I, 3 D, 4 X, 5 M, 6 V, 7 N.
inline u8 cpu_packP(bool c, bool z, bool i, bool d, bool x, bool m, bool v, bool n) {
  return u8(c | z << 1 | i << 2 | d << 3 | x << 4 | m << 5 | v << 6 | n << 7);
}
// P of any register record with the CPU's flag names (the core's and the native one).
template <class R>
inline u8 cpu_packFlags(const R& r) {
  return cpu_packP(r.flagC, r.flagZ, r.flagI, r.flagD, r.flagX, r.flagM, r.flagV, r.flagN);
}

// ADC and SBC of the 65816, binary and decimal. `r` is the result at the width; the
// caller sets Z and N from it.
struct CpuAluResult {
  u32 r;
  bool c, v;
};

inline CpuAluResult cpu_adc(u32 a, u32 b, bool wide, bool carry, bool decimal) {
  const i32 top = wide ? 0x8000 : 0x80;
  i32 r;
  if (decimal) {
    // Each nibble is added and, past 9, corrected by 6 with the carry into the next.
    r = i32(a & 0x0F) + i32(b & 0x0F) + carry;
    if (r >= 0x0A) r = ((r + 0x06) & 0x0F) + 0x10;
    r = i32(a & 0xF0) + i32(b & 0xF0) + r;
    if (wide) {
      if (r >= 0xA0) r = ((r + 0x60) & 0xFF) + 0x100;
      r = i32(a & 0xF00) + i32(b & 0xF00) + r;
      if (r >= 0xA00) r = ((r + 0x600) & 0xFFF) + 0x1000;
      r = i32(a & 0xF000) + i32(b & 0xF000) + r;
    }
  } else {
    r = i32(a + b) + carry;
  }
  // V is taken before the top nibble's decimal correction, as the chip does.
  const bool v = !((i32(a) ^ i32(b)) & top) && ((i32(b) ^ r) & top);
  if (decimal) {
    if (wide && r > 0x9FFF) r += 0x6000;
    if (!wide && r > 0x9F) r += 0x60;
  }
  return {u32(r) & (wide ? 0xFFFFu : 0xFFu), r > (wide ? 0xFFFF : 0xFF), v};
}

// Binary SBC is ADC of the inverted operand; decimal SBC has its own nibble corrections.
inline CpuAluResult cpu_sbc(u32 a, u32 value, bool wide, bool carry, bool decimal) {
  const u32 v = value ^ (wide ? 0xFFFFu : 0xFFu);
  if (!decimal) return cpu_adc(a, v, wide, carry, false);
  const i32 top = wide ? 0x8000 : 0x80;
  i32 r = i32(a & 0x0F) + i32(v & 0x0F) + carry;
  if (r <= 0x0F) r = (r - 0x06) & ((r - 0x06 < 0) ? 0x0F : 0x1F);
  r = i32(a & 0xF0) + i32(v & 0xF0) + r;
  if (wide) {
    if (r <= 0xFF) r = (r - 0x60) & ((r - 0x60 < 0) ? 0xFF : 0x1FF);
    r = i32(a & 0xF00) + i32(v & 0xF00) + r;
    if (r <= 0xFFF) r = (r - 0x600) & ((r - 0x600 < 0) ? 0xFFF : 0x1FFF);
    r = i32(a & 0xF000) + i32(v & 0xF000) + r;
  }
  const bool ov = !((i32(a) ^ i32(v)) & top) && ((i32(v) ^ r) & top);
  if (wide && r < 0x10000) r -= 0x6000;
  if (!wide && r < 0x100) r -= 0x60;
  return {u32(r) & (wide ? 0xFFFFu : 0xFFu), r > (wide ? 0xFFFF : 0xFF), ov};
}
