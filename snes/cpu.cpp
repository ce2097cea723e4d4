// 65816 interpreter. Every bus cycle goes out through the machine's callbacks in
// the exact order the real chip performs them, because DMA, the PPU and the
// timers are advanced from inside those callbacks.
#include "snes/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/cpu_ops.h"
#include "snes/statehandler.h"

// Asked before each ordinary instruction. A true result means the hook has done this step, and
// cpu_runOpcode() then returns without fetching; null leaves everything to the interpreter.
CpuRecompHook g_cpuRecompHook = nullptr;

// ---------------------------------------------------------------------------
// Bus primitives

static inline u8 rd(Cpu* cpu, u32 addr) { return cpu->readFn(cpu->machine, addr & 0xFFFFFF); }
static inline void wr(Cpu* cpu, u32 addr, u8 v) { cpu->writeFn(cpu->machine, addr & 0xFFFFFF, v); }
// The false marks an ordinary internal cycle; cpu_runOpcode() passes true instead while the CPU is
// stopped or waiting.
static inline void idle(Cpu* cpu) { cpu->idleFn(cpu->machine, false); }

static inline void poll(Cpu* cpu) {
  cpu->intPending = cpu->nmiRequest || (cpu->irqLine && !cpu->flagI);
}

static inline u32 pcAddr(const Cpu* cpu) { return (u32(cpu->pbr) << 16) | cpu->pc; }

// Only the 16-bit pc moves, so code running past $FFFF continues at $0000 of the same bank.
static inline u8 fetch(Cpu* cpu) {
  u8 v = rd(cpu, pcAddr(cpu));
  cpu->pc++;
  return v;
}

static inline u16 fetchWord(Cpu* cpu) {
  u8 lo = fetch(cpu);
  return u16(lo | (fetch(cpu) << 8));
}

// In emulation mode the stack pointer never leaves page 1 (PageOne), but the 65816's
// own stack instructions (PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL and JSR (a,X)) count S
// through all 16 bits even there (Linear): a push at S=$0100 goes on to $00FF. Only
// when such an instruction ends is S put back into page 1 (stackToPageOne).
enum class Stack : u8 { PageOne, Linear };

static inline u16 stepSp(const Cpu* cpu, int delta, Stack span) {
  const u16 s = u16(cpu->sp + delta);
  return cpu->flagE && span == Stack::PageOne ? u16(0x100 | (s & 0xFF)) : s;
}

static inline void pushByte(Cpu* cpu, u8 v, Stack span = Stack::PageOne) {
  wr(cpu, cpu->sp, v);
  cpu->sp = stepSp(cpu, -1, span);
}

static inline u8 pullByte(Cpu* cpu, Stack span = Stack::PageOne) {
  cpu->sp = stepSp(cpu, 1, span);
  return rd(cpu, cpu->sp);
}

static inline void pushWord(Cpu* cpu, u16 v, bool doPoll, Stack span = Stack::PageOne) {
  pushByte(cpu, u8(v >> 8), span);
  if (doPoll) poll(cpu);
  pushByte(cpu, u8(v), span);
}

static inline u16 pullWord(Cpu* cpu, bool doPoll, Stack span = Stack::PageOne) {
  u8 lo = pullByte(cpu, span);
  if (doPoll) poll(cpu);
  return u16(lo | (pullByte(cpu, span) << 8));
}

static inline void stackToPageOne(Cpu* cpu) {
  if (cpu->flagE) cpu->sp = u16(0x100 | (cpu->sp & 0xFF));
}

// Two-cycle implied form: the dummy cycle becomes an opcode read when an
// interrupt is about to be taken.
static inline void impliedCycle(Cpu* cpu) {
  // poll() must come first, as its result decides which kind of bus cycle follows.
  poll(cpu);
  if (cpu->intPending) {
    rd(cpu, pcAddr(cpu));
  } else {
    idle(cpu);
  }
}

// ---------------------------------------------------------------------------
// Status register

u8 cpu_getFlags(const Cpu* cpu) { return cpu_packFlags(*cpu); }

// Flag loads that can touch M or X go through here because those bits carry side effects.
// Emulation mode forces both on and keeps sp in page 1, so loading 0 there still leaves M and X
// set. The X test comes after that forcing, and clearing the high bytes of x and y loses them for
// good: widening later brings back zeros.
void cpu_setFlags(Cpu* cpu, u8 v) {
  cpu->flagC = v & 0x01;
  cpu->flagZ = v & 0x02;
  cpu->flagI = v & 0x04;
  cpu->flagD = v & 0x08;
  cpu->flagX = v & 0x10;
  cpu->flagM = v & 0x20;
  cpu->flagV = v & 0x40;
  cpu->flagN = v & 0x80;
  if (cpu->flagE) {
    cpu->flagM = true;
    cpu->flagX = true;
    cpu->sp = u16(0x100 | (cpu->sp & 0xFF));
  }
  if (cpu->flagX) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// ---------------------------------------------------------------------------
// Addressing modes

enum Mode : u8 {
  IMM,    // #
  DP,     // dp
  DPX,    // dp,X
  DPY,    // dp,Y
  IDP,    // (dp)
  IDPX,   // (dp,X)
  IDPY,   // (dp),Y
  IDPL,   // [dp]
  IDPLY,  // [dp],Y
  ABS,    // abs
  ABSX,   // abs,X
  ABSY,   // abs,Y
  LNG,    // long
  LNGX,   // long,X
  SR,     // sr,S
  ISRY,   // (sr,S),Y
};

// Addresses of an operand's two bytes. They are worked out together because where the second one
// wraps depends on the addressing mode; 8-bit operations use only `low`.
struct Ea {
  u32 low;
  u32 high;
};

// Direct page access costs one more cycle when D is not page-aligned.
static inline void dpPenalty(Cpu* cpu) {
  if (cpu->dp & 0xFF) idle(cpu);
}

static inline Ea bank0(u32 low) { return {low & 0xFFFF, (low + 1) & 0xFFFF}; }
// Unlike bank0(), which wraps $00FFFF to $000000, data addresses carry into the next bank: $7EFFFF
// is followed by $7F0000.
static inline Ea full(u32 low) { return {low & 0xFFFFFF, (low + 1) & 0xFFFFFF}; }

// Byte `offset` (operand plus index plus byte number) of the direct page. In emulation
// mode with the low byte of D zero the 65816 keeps the 6502's zero-page behaviour for
// the addressing modes the 6502 and 65C02 had (d, d,X, d,Y, (d), (d,X), (d),Y): the
// address wraps within the page D selects, pointer high bytes included, so that 6502
// code finds its $FF/$00 pointer pairs. Otherwise (native mode, or D not page-aligned)
// the sum runs on through bank 0.
static inline u16 dpWrapped(const Cpu* cpu, u32 offset) {
  // With D = $0200, offset $100 gives $0200 here, but $0300 in the other case.
  if (cpu->flagE && (cpu->dp & 0xFF) == 0) return u16(cpu->dp | (offset & 0xFF));
  return u16(cpu->dp + offset);
}
// Each byte is wrapped on its own, so a word at offset $FF can take its high byte from the start
// of the page.
static inline Ea dpEa(const Cpu* cpu, u32 offset) { return {dpWrapped(cpu, offset), dpWrapped(cpu, offset + 1)}; }

// `writes` marks stores and read-modify-write instructions, which always spend
// the index idle cycle; `wide` is the operand width for immediates.
static Ea address(Cpu* cpu, Mode mode, bool writes, bool wide) {
  switch (mode) {
    case IMM: {
      Ea ea{pcAddr(cpu), (u32(cpu->pbr) << 16) | u16(cpu->pc + 1)};
      cpu->pc += wide ? 2 : 1;
      return ea;
    }
    case DP: {
      u8 o = fetch(cpu);
      dpPenalty(cpu);
      return dpEa(cpu, o);
    }
    case DPX:
    case DPY: {
      u8 o = fetch(cpu);
      dpPenalty(cpu);
      idle(cpu);
      return dpEa(cpu, u32(o) + (mode == DPX ? cpu->x : cpu->y));
    }
    case IDP:
    case IDPX:
    case IDPY: {
      u8 o = fetch(cpu);
      dpPenalty(cpu);
      u32 offset = o;
      if (mode == IDPX) {
        idle(cpu);
        offset += cpu->x;
      }
      Ea ptr = dpEa(cpu, offset);
      // In emulation mode with the low byte of D not zero, (d,X) still takes the
      // pointer's high byte from the same page as its low byte (the +1 wraps within
      // the page), where (d) and (d),Y run on into the next page.
      if (mode == IDPX && cpu->flagE && (cpu->dp & 0xFF)) ptr.high = (ptr.low & 0xFF00) | ((ptr.low + 1) & 0xFF);
      u32 p = rd(cpu, ptr.low);
      p |= u32(rd(cpu, ptr.high)) << 8;
      if (mode != IDPY) return full((u32(cpu->dbr) << 16) + p);
      if (writes || !cpu->flagX || (p & 0xFF) + cpu->y > 0xFF) idle(cpu);
      return full((u32(cpu->dbr) << 16) + p + cpu->y);
    }
    case IDPL:
    case IDPLY: {
      // [d] and [d],Y are the 65816's own: their pointers never wrap within the page.
      u8 o = fetch(cpu);
      dpPenalty(cpu);
      u32 ptr = u32(cpu->dp) + o;
      u32 p = rd(cpu, ptr & 0xFFFF);
      p |= u32(rd(cpu, (ptr + 1) & 0xFFFF)) << 8;
      p |= u32(rd(cpu, (ptr + 2) & 0xFFFF)) << 16;
      return full(mode == IDPLY ? p + cpu->y : p);
    }
    case ABS:
      return full((u32(cpu->dbr) << 16) + fetchWord(cpu));
    case ABSX:
    case ABSY: {
      u16 w = fetchWord(cpu);
      u16 index = mode == ABSX ? cpu->x : cpu->y;
      if (writes || !cpu->flagX || (w & 0xFF) + index > 0xFF) idle(cpu);
      return full((u32(cpu->dbr) << 16) + w + index);
    }
    case LNG:
    case LNGX: {
      u32 l = fetchWord(cpu);
      l |= u32(fetch(cpu)) << 16;
      return full(mode == LNGX ? l + cpu->x : l);
    }
    case SR: {
      u8 o = fetch(cpu);
      idle(cpu);
      return bank0(u32(cpu->sp) + o);
    }
    case ISRY: {
      u8 o = fetch(cpu);
      idle(cpu);
      u32 ptr = u32(cpu->sp) + o;
      u32 p = rd(cpu, ptr & 0xFFFF);
      p |= u32(rd(cpu, (ptr + 1) & 0xFFFF)) << 8;
      idle(cpu);
      return full((u32(cpu->dbr) << 16) + p + cpu->y);
    }
  }
  return {0, 0};
}

// ---------------------------------------------------------------------------
// Register helpers

static inline void setZN(Cpu* cpu, u32 v, bool wide) {
  // Bits above the operand width are ignored, so callers may pass sums that still hold a carry.
  if (wide) {
    cpu->flagZ = (v & 0xFFFF) == 0;
    cpu->flagN = v & 0x8000;
  } else {
    cpu->flagZ = (v & 0xFF) == 0;
    cpu->flagN = v & 0x80;
  }
}

// 8-bit results keep B; 16-bit results replace the whole of C.
static inline void setA(Cpu* cpu, u32 v) {
  if (cpu->flagM) {
    cpu->a = u16((cpu->a & 0xFF00) | (v & 0xFF));
  } else {
    cpu->a = u16(v);
  }
  setZN(cpu, v, !cpu->flagM);
}

// Keeps the rule that x and y have a zero high byte while flagX is set; address() adds them
// without masking and depends on it.
static inline u16 indexValue(const Cpu* cpu, u32 v) { return cpu->flagX ? u16(v & 0xFF) : u16(v); }

static inline u16 aValue(const Cpu* cpu) { return cpu->flagM ? (cpu->a & 0xFF) : cpu->a; }

// ---------------------------------------------------------------------------
// Arithmetic

static void adc(Cpu* cpu, u32 value) {
  const CpuAluResult r = cpu_adc(aValue(cpu), value, !cpu->flagM, cpu->flagC, cpu->flagD);
  cpu->flagV = r.v;
  cpu->flagC = r.c;
  setA(cpu, r.r);
}

static void sbc(Cpu* cpu, u32 value) {
  const CpuAluResult r = cpu_sbc(aValue(cpu), value, !cpu->flagM, cpu->flagC, cpu->flagD);
  cpu->flagV = r.v;
  cpu->flagC = r.c;
  setA(cpu, r.r);
}

// Subtracts as if carry were set, whatever flagC holds, and keeps only the flags; V and D play no
// part. Carry ends set when reg >= v: $10 against $20 gives $10 + $DF + 1 = $F0, so C is clear and
// N set.
static void compare(Cpu* cpu, u16 reg, u32 v, bool wide) {
  u32 mask = wide ? 0xFFFF : 0xFF;
  u32 r = u32(reg & mask) + ((v ^ mask) & mask) + 1;
  cpu->flagC = r > mask;
  setZN(cpu, r, wide);
}

// ---------------------------------------------------------------------------
// Instruction classes

enum ReadOp : u8 { LDA, LDX, LDY, ORA, AND, EOR, ADC, SBC, CMP, CPX, CPY, BIT };

// X decides the width for index register operations and M for the rest. The width has to be known
// before address() runs, since an immediate operand's length depends on it.
static void readOp(Cpu* cpu, ReadOp op, Mode mode) {
  bool indexOp = op == LDX || op == LDY || op == CPX || op == CPY;
  bool wide = indexOp ? !cpu->flagX : !cpu->flagM;
  Ea ea = address(cpu, mode, false, wide);
  u32 v;
  if (wide) {
    v = rd(cpu, ea.low);
    // Placed between the two reads because the high byte is the last bus cycle; the 8-bit path
    // polls before its single read for the same reason.
    poll(cpu);
    v |= u32(rd(cpu, ea.high)) << 8;
  } else {
    poll(cpu);
    v = rd(cpu, ea.low);
  }
  switch (op) {
    case LDA: setA(cpu, v); break;
    case LDX: cpu->x = indexValue(cpu, v); setZN(cpu, v, wide); break;
    case LDY: cpu->y = indexValue(cpu, v); setZN(cpu, v, wide); break;
    case ORA: setA(cpu, aValue(cpu) | v); break;
    case AND: setA(cpu, aValue(cpu) & v); break;
    case EOR: setA(cpu, aValue(cpu) ^ v); break;
    case ADC: adc(cpu, v); break;
    case SBC: sbc(cpu, v); break;
    case CMP: compare(cpu, cpu->a, v, wide); break;
    case CPX: compare(cpu, cpu->x, v, wide); break;
    case CPY: compare(cpu, cpu->y, v, wide); break;
    case BIT:
      cpu->flagZ = (aValue(cpu) & v) == 0;
      // N and V copy the top two bits of the memory operand, not of the AND result. The immediate
      // form changes Z alone.
      if (mode != IMM) {
        cpu->flagN = v & (wide ? 0x8000 : 0x80);
        cpu->flagV = v & (wide ? 0x4000 : 0x40);
      }
      break;
  }
}

enum StoreReg : u8 { STA, STX, STY, STZ };

// Stores touch no flags. STZ has no register of its own: it stores the fallback 0 at the
// accumulator's width.
static void storeOp(Cpu* cpu, StoreReg reg, Mode mode) {
  bool wide = (reg == STX || reg == STY) ? !cpu->flagX : !cpu->flagM;
  Ea ea = address(cpu, mode, true, wide);
  u16 v = reg == STA ? cpu->a : reg == STX ? cpu->x : reg == STY ? cpu->y : 0;
  if (wide) {
    wr(cpu, ea.low, u8(v));
    poll(cpu);
    wr(cpu, ea.high, u8(v >> 8));
  } else {
    poll(cpu);
    wr(cpu, ea.low, u8(v));
  }
}

enum RmwOp : u8 { ASL, LSR, ROL, ROR, INC, DEC, TSB, TRB };

// Computes the new value and flags, leaving bus cycles to rmwOp() and rmwAcc(). `v` must already
// be limited to the operand width, since the right shifts do not mask it.
static u32 modify(Cpu* cpu, RmwOp op, u32 v, bool wide) {
  u32 mask = wide ? 0xFFFF : 0xFF;
  u32 top = wide ? 0x8000 : 0x80;
  u32 r = 0;
  switch (op) {
    case ASL: cpu->flagC = v & top; r = (v << 1) & mask; break;
    case LSR: cpu->flagC = v & 1; r = v >> 1; break;
    // The result is built before flagC is overwritten, because the old carry enters at bit 0:
    // 8-bit $80 with carry set becomes $01, and carry is set again from bit 7.
    case ROL: r = ((v << 1) | cpu->flagC) & mask; cpu->flagC = v & top; break;
    case ROR: r = (v >> 1) | (cpu->flagC ? top : 0); cpu->flagC = v & 1; break;
    case INC: r = (v + 1) & mask; break;
    case DEC: r = (v - 1) & mask; break;
    // TSB and TRB return early so that setZN() cannot run: they set Z from A AND the old memory
    // value and leave N alone.
    case TSB:
      cpu->flagZ = (aValue(cpu) & v) == 0;
      return v | aValue(cpu);
    case TRB:
      cpu->flagZ = (aValue(cpu) & v) == 0;
      return v & ~u32(aValue(cpu)) & mask;
  }
  setZN(cpu, r, wide);
  return r;
}

static void rmwOp(Cpu* cpu, RmwOp op, Mode mode) {
  bool wide = !cpu->flagM;
  Ea ea = address(cpu, mode, true, wide);
  if (wide) {
    u32 v = rd(cpu, ea.low);
    v |= u32(rd(cpu, ea.high)) << 8;
    idle(cpu);
    u32 r = modify(cpu, op, v, true);
    wr(cpu, ea.high, u8(r >> 8));
    poll(cpu);
    wr(cpu, ea.low, u8(r));
  } else {
    u32 v = rd(cpu, ea.low);
    // In emulation mode the modify cycle writes the unmodified value back, as the 6502
    // did: a bus write (with the memory's speed and any register side effect), not I/O.
    if (cpu->flagE) {
      wr(cpu, ea.low, u8(v));
    } else {
      idle(cpu);
    }
    u32 r = modify(cpu, op, v, false);
    poll(cpu);
    wr(cpu, ea.low, u8(r));
  }
}

static void rmwAcc(Cpu* cpu, RmwOp op) {
  impliedCycle(cpu);
  setA(cpu, modify(cpu, op, aValue(cpu), !cpu->flagM));
}

static void branch(Cpu* cpu, bool taken) {
  if (taken) {
    i8 o = i8(fetch(cpu));
    const u16 target = u16(cpu->pc + o);
    // In emulation mode a taken branch into another page spends one more I/O cycle,
    // as on the 6502; the poll stays before the last cycle.
    if (cpu->flagE && ((target ^ cpu->pc) & 0xFF00)) idle(cpu);
    poll(cpu);
    idle(cpu);
    cpu->pc = target;
  } else {
    poll(cpu);
    fetch(cpu);
  }
}

// Transfers into X or Y take the index width; 8-bit results clear the high byte.
static void transferIndex(Cpu* cpu, u16* dst, u16 src) {
  impliedCycle(cpu);
  *dst = indexValue(cpu, src);
  setZN(cpu, *dst, !cpu->flagX);
}

// Going below zero wraps at the current width: 0 - 1 gives $FF with 8-bit indexes and $FFFF with
// 16-bit ones.
static void incIndex(Cpu* cpu, u16* reg, int delta) {
  impliedCycle(cpu);
  *reg = indexValue(cpu, u32(*reg + delta));
  setZN(cpu, *reg, !cpu->flagX);
}

static void pushReg(Cpu* cpu, u16 v, bool wide, Stack span = Stack::PageOne) {
  idle(cpu);
  if (wide) {
    pushWord(cpu, v, true, span);
  } else {
    poll(cpu);
    pushByte(cpu, u8(v), span);
  }
}

static u16 pullReg(Cpu* cpu, bool wide, Stack span = Stack::PageOne) {
  idle(cpu);
  idle(cpu);
  if (wide) return pullWord(cpu, true, span);
  poll(cpu);
  return pullByte(cpu, span);
}

// Every interrupt's frame: the program bank (none in emulation mode, as on the 6502),
// PC and P; the handler then runs in bank 0 with I set and decimal mode off. In
// emulation mode P's bit 4 (X's place) is the 6502's break flag: set by BRK and COP,
// clear for NMI and IRQ so that a handler can tell them apart.
static void pushInterruptFrame(Cpu* cpu, bool hardware) {
  const bool e = cpu->flagE;
  if (!e) pushByte(cpu, cpu->pbr);
  pushWord(cpu, cpu->pc, false);
  pushByte(cpu, e && hardware ? u8(cpu_getFlags(cpu) & ~0x10) : cpu_getFlags(cpu));
  cpu->pbr = 0;
  cpu->flagI = true;
  cpu->flagD = false;
}

// BRK and COP; in emulation mode they read the emulation vectors.
static void softInterrupt(Cpu* cpu, u16 vector, u16 emulationVector) {
  fetch(cpu);
  if (cpu->flagE) vector = emulationVector;
  pushInterruptFrame(cpu, false);
  u16 pc = rd(cpu, vector);
  poll(cpu);
  cpu->pc = u16(pc | (rd(cpu, vector + 1) << 8));
}

// Moves one byte per call, destination bank operand first. Since the instruction repeats by
// stepping pc back, interrupts can be taken between bytes, with all progress held in a, x and y.
// dbr stays at the destination bank afterwards.
static void blockMove(Cpu* cpu, int step) {
  u8 dest = fetch(cpu);
  u8 src = fetch(cpu);
  cpu->dbr = dest;
  u8 v = rd(cpu, (u32(src) << 16) | cpu->x);
  wr(cpu, (u32(dest) << 16) | cpu->y, v);
  // The count uses all 16 bits whatever M says, and is one less than the number of bytes: A = 2
  // moves three, ending when A reaches $FFFF.
  cpu->a--;
  cpu->x = indexValue(cpu, u32(cpu->x + step));
  cpu->y = indexValue(cpu, u32(cpu->y + step));
  if (cpu->a != 0xFFFF) cpu->pc -= 3;
  idle(cpu);
  poll(cpu);
  idle(cpu);
}

// ---------------------------------------------------------------------------
// Opcode dispatch

void cpu_doOpcode(Cpu* cpu, u8 opcode) {
  switch (opcode) {
    // ORA, AND, EOR, ADC, STA, LDA, CMP, SBC share one column layout.
#define ALU_GROUP(base, op)              \
  case base + 0x01: readOp(cpu, op, IDPX); break;  \
  case base + 0x03: readOp(cpu, op, SR); break;    \
  case base + 0x05: readOp(cpu, op, DP); break;    \
  case base + 0x07: readOp(cpu, op, IDPL); break;  \
  case base + 0x09: readOp(cpu, op, IMM); break;   \
  case base + 0x0D: readOp(cpu, op, ABS); break;   \
  case base + 0x0F: readOp(cpu, op, LNG); break;   \
  case base + 0x11: readOp(cpu, op, IDPY); break;  \
  case base + 0x12: readOp(cpu, op, IDP); break;   \
  case base + 0x13: readOp(cpu, op, ISRY); break;  \
  case base + 0x15: readOp(cpu, op, DPX); break;   \
  case base + 0x17: readOp(cpu, op, IDPLY); break; \
  case base + 0x19: readOp(cpu, op, ABSY); break;  \
  case base + 0x1D: readOp(cpu, op, ABSX); break;  \
  case base + 0x1F: readOp(cpu, op, LNGX); break;
    ALU_GROUP(0x00, ORA)
    ALU_GROUP(0x20, AND)
    ALU_GROUP(0x40, EOR)
    ALU_GROUP(0x60, ADC)
    ALU_GROUP(0xA0, LDA)
    ALU_GROUP(0xC0, CMP)
    ALU_GROUP(0xE0, SBC)
#undef ALU_GROUP

    case 0x81: storeOp(cpu, STA, IDPX); break;
    case 0x83: storeOp(cpu, STA, SR); break;
    case 0x85: storeOp(cpu, STA, DP); break;
    case 0x87: storeOp(cpu, STA, IDPL); break;
    case 0x8D: storeOp(cpu, STA, ABS); break;
    case 0x8F: storeOp(cpu, STA, LNG); break;
    case 0x91: storeOp(cpu, STA, IDPY); break;
    case 0x92: storeOp(cpu, STA, IDP); break;
    case 0x93: storeOp(cpu, STA, ISRY); break;
    case 0x95: storeOp(cpu, STA, DPX); break;
    case 0x97: storeOp(cpu, STA, IDPLY); break;
    case 0x99: storeOp(cpu, STA, ABSY); break;
    case 0x9D: storeOp(cpu, STA, ABSX); break;
    case 0x9F: storeOp(cpu, STA, LNGX); break;
    case 0x84: storeOp(cpu, STY, DP); break;
    case 0x8C: storeOp(cpu, STY, ABS); break;
    case 0x94: storeOp(cpu, STY, DPX); break;
    case 0x86: storeOp(cpu, STX, DP); break;
    case 0x8E: storeOp(cpu, STX, ABS); break;
    case 0x96: storeOp(cpu, STX, DPY); break;
    case 0x64: storeOp(cpu, STZ, DP); break;
    case 0x74: storeOp(cpu, STZ, DPX); break;
    case 0x9C: storeOp(cpu, STZ, ABS); break;
    case 0x9E: storeOp(cpu, STZ, ABSX); break;

    case 0xA0: readOp(cpu, LDY, IMM); break;
    case 0xA4: readOp(cpu, LDY, DP); break;
    case 0xAC: readOp(cpu, LDY, ABS); break;
    case 0xB4: readOp(cpu, LDY, DPX); break;
    case 0xBC: readOp(cpu, LDY, ABSX); break;
    case 0xA2: readOp(cpu, LDX, IMM); break;
    case 0xA6: readOp(cpu, LDX, DP); break;
    case 0xAE: readOp(cpu, LDX, ABS); break;
    case 0xB6: readOp(cpu, LDX, DPY); break;
    case 0xBE: readOp(cpu, LDX, ABSY); break;
    case 0xC0: readOp(cpu, CPY, IMM); break;
    case 0xC4: readOp(cpu, CPY, DP); break;
    case 0xCC: readOp(cpu, CPY, ABS); break;
    case 0xE0: readOp(cpu, CPX, IMM); break;
    case 0xE4: readOp(cpu, CPX, DP); break;
    case 0xEC: readOp(cpu, CPX, ABS); break;
    case 0x24: readOp(cpu, BIT, DP); break;
    case 0x2C: readOp(cpu, BIT, ABS); break;
    case 0x34: readOp(cpu, BIT, DPX); break;
    case 0x3C: readOp(cpu, BIT, ABSX); break;
    case 0x89: readOp(cpu, BIT, IMM); break;

    // Shifts, increments and bit tests on memory.
#define RMW_GROUP(base, op)                      \
  case base + 0x06: rmwOp(cpu, op, DP); break;   \
  case base + 0x0E: rmwOp(cpu, op, ABS); break;  \
  case base + 0x16: rmwOp(cpu, op, DPX); break;  \
  case base + 0x1E: rmwOp(cpu, op, ABSX); break;
    RMW_GROUP(0x00, ASL)
    RMW_GROUP(0x20, ROL)
    RMW_GROUP(0x40, LSR)
    RMW_GROUP(0x60, ROR)
    RMW_GROUP(0xC0, DEC)
    RMW_GROUP(0xE0, INC)
#undef RMW_GROUP
    case 0x04: rmwOp(cpu, TSB, DP); break;
    case 0x0C: rmwOp(cpu, TSB, ABS); break;
    case 0x14: rmwOp(cpu, TRB, DP); break;
    case 0x1C: rmwOp(cpu, TRB, ABS); break;

    case 0x0A: rmwAcc(cpu, ASL); break;
    case 0x2A: rmwAcc(cpu, ROL); break;
    case 0x4A: rmwAcc(cpu, LSR); break;
    case 0x6A: rmwAcc(cpu, ROR); break;
    case 0x1A: rmwAcc(cpu, INC); break;
    case 0x3A: rmwAcc(cpu, DEC); break;

    // Branches.
    case 0x10: branch(cpu, !cpu->flagN); break;
    case 0x30: branch(cpu, cpu->flagN); break;
    case 0x50: branch(cpu, !cpu->flagV); break;
    case 0x70: branch(cpu, cpu->flagV); break;
    case 0x90: branch(cpu, !cpu->flagC); break;
    case 0xB0: branch(cpu, cpu->flagC); break;
    case 0xD0: branch(cpu, !cpu->flagZ); break;
    case 0xF0: branch(cpu, cpu->flagZ); break;
    case 0x80: branch(cpu, true); break;
    case 0x82: {  // BRL
      u16 w = fetchWord(cpu);
      cpu->pc = u16(cpu->pc + w);
      poll(cpu);
      idle(cpu);
      break;
    }

    // Jumps, calls and returns.
    case 0x4C: {  // JMP abs
      u8 lo = fetch(cpu);
      poll(cpu);
      u8 hi = fetch(cpu);
      cpu->pc = u16(lo | (hi << 8));
      break;
    }
    case 0x5C: {  // JML long
      u16 w = fetchWord(cpu);
      poll(cpu);
      u8 bank = fetch(cpu);
      cpu->pc = w;
      cpu->pbr = bank;
      break;
    }
    case 0x6C: {  // JMP (abs)
      u16 p = fetchWord(cpu);
      u8 lo = rd(cpu, p);
      poll(cpu);
      u8 hi = rd(cpu, u16(p + 1));
      cpu->pc = u16(lo | (hi << 8));
      break;
    }
    case 0x7C: {  // JMP (abs,X)
      u16 w = fetchWord(cpu);
      idle(cpu);
      u16 p = u16(w + cpu->x);
      u32 bank = u32(cpu->pbr) << 16;
      u8 lo = rd(cpu, bank | p);
      poll(cpu);
      u8 hi = rd(cpu, bank | u16(p + 1));
      cpu->pc = u16(lo | (hi << 8));
      break;
    }
    case 0xDC: {  // JML [abs]
      u16 p = fetchWord(cpu);
      u8 lo = rd(cpu, p);
      u8 hi = rd(cpu, u16(p + 1));
      poll(cpu);
      u8 bank = rd(cpu, u16(p + 2));
      cpu->pc = u16(lo | (hi << 8));
      cpu->pbr = bank;
      break;
    }
    case 0x20: {  // JSR abs
      u16 w = fetchWord(cpu);
      idle(cpu);
      pushWord(cpu, u16(cpu->pc - 1), true);
      cpu->pc = w;
      break;
    }
    case 0x22: {  // JSL
      u16 w = fetchWord(cpu);
      pushByte(cpu, cpu->pbr, Stack::Linear);
      idle(cpu);
      u8 bank = fetch(cpu);
      pushWord(cpu, u16(cpu->pc - 1), true, Stack::Linear);
      stackToPageOne(cpu);
      cpu->pc = w;
      cpu->pbr = bank;
      break;
    }
    case 0xFC: {  // JSR (abs,X)
      u8 lo = fetch(cpu);
      pushWord(cpu, cpu->pc, false, Stack::Linear);
      stackToPageOne(cpu);
      u8 hi = fetch(cpu);
      idle(cpu);
      u16 p = u16((lo | (hi << 8)) + cpu->x);
      u32 bank = u32(cpu->pbr) << 16;
      u8 plo = rd(cpu, bank | p);
      poll(cpu);
      u8 phi = rd(cpu, bank | u16(p + 1));
      cpu->pc = u16(plo | (phi << 8));
      break;
    }
    case 0x60: {  // RTS
      idle(cpu);
      idle(cpu);
      cpu->pc = u16(pullWord(cpu, false) + 1);
      poll(cpu);
      idle(cpu);
      break;
    }
    case 0x6B: {  // RTL
      idle(cpu);
      idle(cpu);
      cpu->pc = u16(pullWord(cpu, false, Stack::Linear) + 1);
      poll(cpu);
      cpu->pbr = pullByte(cpu, Stack::Linear);
      stackToPageOne(cpu);
      break;
    }
    case 0x40: {  // RTI
      idle(cpu);
      idle(cpu);
      cpu_setFlags(cpu, pullByte(cpu));
      if (cpu->flagE) {  // the 6502's RTI: no program bank
        cpu->pc = pullWord(cpu, true);
        break;
      }
      cpu->pc = pullWord(cpu, false);
      poll(cpu);
      cpu->pbr = pullByte(cpu);
      break;
    }
    case 0x00: softInterrupt(cpu, 0xFFE6, 0xFFFE); break;  // BRK
    case 0x02: softInterrupt(cpu, 0xFFE4, 0xFFF4); break;  // COP

    // Stack.
    case 0x48: pushReg(cpu, cpu->a, !cpu->flagM); break;  // PHA
    case 0xDA: pushReg(cpu, cpu->x, !cpu->flagX); break;  // PHX
    case 0x5A: pushReg(cpu, cpu->y, !cpu->flagX); break;  // PHY
    case 0x8B: pushReg(cpu, cpu->dbr, false); break;      // PHB
    case 0x4B: pushReg(cpu, cpu->pbr, false); break;      // PHK
    case 0x08: pushReg(cpu, cpu_getFlags(cpu), false); break;  // PHP
    case 0x0B:  // PHD
      pushReg(cpu, cpu->dp, true, Stack::Linear);
      stackToPageOne(cpu);
      break;
    case 0xF4:  // PEA
      pushWord(cpu, fetchWord(cpu), true, Stack::Linear);
      stackToPageOne(cpu);
      break;
    case 0xD4: {  // PEI: a 65816 instruction, its pointer never wraps within the page
      u8 o = fetch(cpu);
      dpPenalty(cpu);
      Ea ea = bank0(u32(cpu->dp) + o);
      u16 w = rd(cpu, ea.low);
      w |= u16(rd(cpu, ea.high) << 8);
      pushWord(cpu, w, true, Stack::Linear);
      stackToPageOne(cpu);
      break;
    }
    case 0x62: {  // PER
      u16 w = fetchWord(cpu);
      idle(cpu);
      pushWord(cpu, u16(cpu->pc + w), true, Stack::Linear);
      stackToPageOne(cpu);
      break;
    }
    case 0x68: setA(cpu, pullReg(cpu, !cpu->flagM)); break;  // PLA
    case 0xFA: {  // PLX
      bool wide = !cpu->flagX;
      cpu->x = pullReg(cpu, wide);
      setZN(cpu, cpu->x, wide);
      break;
    }
    case 0x7A: {  // PLY
      bool wide = !cpu->flagX;
      cpu->y = pullReg(cpu, wide);
      setZN(cpu, cpu->y, wide);
      break;
    }
    case 0xAB:  // PLB
      cpu->dbr = u8(pullReg(cpu, false, Stack::Linear));
      stackToPageOne(cpu);
      setZN(cpu, cpu->dbr, false);
      break;
    case 0x2B:  // PLD
      cpu->dp = pullReg(cpu, true, Stack::Linear);
      stackToPageOne(cpu);
      setZN(cpu, cpu->dp, true);
      break;
    case 0x28:  // PLP
      cpu_setFlags(cpu, u8(pullReg(cpu, false)));
      break;

    // Flags and status.
    case 0x18: impliedCycle(cpu); cpu->flagC = false; break;
    case 0x38: impliedCycle(cpu); cpu->flagC = true; break;
    case 0x58: impliedCycle(cpu); cpu->flagI = false; break;
    case 0x78: impliedCycle(cpu); cpu->flagI = true; break;
    case 0xD8: impliedCycle(cpu); cpu->flagD = false; break;
    case 0xF8: impliedCycle(cpu); cpu->flagD = true; break;
    case 0xB8: impliedCycle(cpu); cpu->flagV = false; break;
    case 0xC2:
    case 0xE2: {  // REP, SEP
      u8 v = fetch(cpu);
      poll(cpu);
      u8 p = cpu_getFlags(cpu);
      cpu_setFlags(cpu, opcode == 0xC2 ? u8(p & ~v) : u8(p | v));
      idle(cpu);
      break;
    }
    case 0xFB: {  // XCE
      impliedCycle(cpu);
      bool c = cpu->flagC;
      cpu->flagC = cpu->flagE;
      cpu->flagE = c;
      cpu_setFlags(cpu, cpu_getFlags(cpu));
      break;
    }

    // Register transfers and index arithmetic.
    case 0xAA: transferIndex(cpu, &cpu->x, cpu->a); break;   // TAX
    case 0xA8: transferIndex(cpu, &cpu->y, cpu->a); break;   // TAY
    case 0xBA: transferIndex(cpu, &cpu->x, cpu->sp); break;  // TSX
    case 0x9B: transferIndex(cpu, &cpu->y, cpu->x); break;   // TXY
    case 0xBB: transferIndex(cpu, &cpu->x, cpu->y); break;   // TYX
    case 0x8A: impliedCycle(cpu); setA(cpu, cpu->x); break;  // TXA
    case 0x98: impliedCycle(cpu); setA(cpu, cpu->y); break;  // TYA
    case 0x5B:  // TCD
      impliedCycle(cpu);
      cpu->dp = cpu->a;
      setZN(cpu, cpu->dp, true);
      break;
    case 0x7B:  // TDC
      impliedCycle(cpu);
      cpu->a = cpu->dp;
      setZN(cpu, cpu->a, true);
      break;
    case 0x3B:  // TSC
      impliedCycle(cpu);
      cpu->a = cpu->sp;
      setZN(cpu, cpu->a, true);
      break;
    case 0x1B:  // TCS
    case 0x9A:  // TXS
      impliedCycle(cpu);
      cpu->sp = opcode == 0x1B ? cpu->a : cpu->x;
      if (cpu->flagE) cpu->sp = u16(0x100 | (cpu->sp & 0xFF));
      break;
    case 0xE8: incIndex(cpu, &cpu->x, 1); break;   // INX
    case 0xC8: incIndex(cpu, &cpu->y, 1); break;   // INY
    case 0xCA: incIndex(cpu, &cpu->x, -1); break;  // DEX
    case 0x88: incIndex(cpu, &cpu->y, -1); break;  // DEY
    case 0xEB: {  // XBA
      cpu->a = u16((cpu->a >> 8) | (cpu->a << 8));
      setZN(cpu, cpu->a, false);
      idle(cpu);
      poll(cpu);
      idle(cpu);
      break;
    }

    // Miscellaneous.
    case 0xEA: impliedCycle(cpu); break;  // NOP
    case 0x42:                            // WDM
      poll(cpu);
      fetch(cpu);
      break;
    case 0xCB:  // WAI
      cpu->waiting = true;
      idle(cpu);
      idle(cpu);
      break;
    case 0xDB:  // STP
      cpu->stopped = true;
      idle(cpu);
      idle(cpu);
      break;
    case 0x54: blockMove(cpu, 1); break;   // MVN
    case 0x44: blockMove(cpu, -1); break;  // MVP
  }
}

// ---------------------------------------------------------------------------
// PC trace: a debugging aid that reports when execution reaches listed
// addresses. The list is read from the environment once per process.

static bool s_traceLoaded = false;
static int s_traceCount = 0;
static u32 s_traceAddrs[8];

static void traceLoad() {
  // Set before the lookup, so an absent variable is not searched for again at each instruction.
  s_traceLoaded = true;
  const char* env = getenv("ZUL_PC_TRACE");
  if (!env) return;
  // strtok_r() writes into its input, so it works on a copy; text past 127 characters is cut off.
  char buf[128];
  strncpy(buf, env, 127);
  buf[127] = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(buf, ",", &save); tok && s_traceCount < 8;
       tok = strtok_r(nullptr, ",", &save)) {
    // Entries are hexadecimal bank and address together, such as 808123 for $80:8123, compared
    // with the full program address. Entries after the eighth are ignored.
    s_traceAddrs[s_traceCount++] = u32(strtoul(tok, nullptr, 16));
  }
}

static void traceCheck(const Cpu* cpu) {
  if (!s_traceLoaded) traceLoad();
  if (s_traceCount == 0) return;
  u32 addr = pcAddr(cpu);
  for (int i = 0; i < s_traceCount; i++) {
    if (s_traceAddrs[i] == addr) {
      fprintf(stderr, "PCT %06X a=%04X x=%04X\n", addr, cpu->a, cpu->x);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Life cycle and run loop

Cpu* cpu_init(Snes* machine, CpuReadFn read, CpuWriteFn write, CpuIdleFn idleFn) {
  // Zeroed memory has no reset pending, so cpu_reset() must come before the first cpu_runOpcode(),
  // or execution would begin at $00:0000.
  Cpu* cpu = static_cast<Cpu*>(calloc(1, sizeof(Cpu)));
  cpu->machine = machine;
  cpu->readFn = read;
  cpu->writeFn = write;
  cpu->idleFn = idleFn;
  return cpu;
}

void cpu_free(Cpu* cpu) { free(cpu); }

// Only requests the reset; the bus cycles and the vector fetch happen in runReset() at the next
// cpu_runOpcode(). A soft reset keeps the registers and the IRQ line level.
void cpu_reset(Cpu* cpu, bool hard) {
  if (hard) {
    cpu->a = cpu->x = cpu->y = cpu->sp = cpu->pc = cpu->dp = 0;
    cpu->pbr = cpu->dbr = 0;
    cpu->flagC = cpu->flagZ = cpu->flagV = cpu->flagN = false;
    cpu->flagI = cpu->flagD = cpu->flagX = cpu->flagM = cpu->flagE = false;
    cpu->irqLine = false;
  }
  cpu->resetRequest = true;
  cpu->waiting = false;
  cpu->stopped = false;
  cpu->nmiRequest = false;
  cpu->intPending = false;
}

// Latched until runInterrupt() takes it, so two calls before then give one NMI. The IRQ input
// below is a level that stays until its source lowers it.
void cpu_nmi(Cpu* cpu) { cpu->nmiRequest = true; }

void cpu_setIrq(Cpu* cpu, bool level) { cpu->irqLine = level; }

static void runReset(Cpu* cpu) {
  cpu->resetRequest = false;
  rd(cpu, pcAddr(cpu));
  idle(cpu);
  for (int i = 0; i < 3; i++) {
    // Reset makes the stack accesses of an interrupt as reads, so memory stays intact while sp
    // still drops by three: starting from 0, it ends at $01FD.
    rd(cpu, 0x100 | (cpu->sp & 0xFF));
    cpu->sp--;
  }
  cpu->sp = u16(0x100 | (cpu->sp & 0xFF));
  cpu->flagE = true;
  cpu_setFlags(cpu, u8((cpu_getFlags(cpu) | 0x04) & ~0x08));
  cpu->pbr = 0;
  u16 pc = rd(cpu, 0xFFFC);
  cpu->pc = u16(pc | (rd(cpu, 0xFFFD) << 8));
}

// NMI and IRQ; in emulation mode they read the emulation vectors $FFFA (NMI) and
// $FFFE (IRQ).
static void runInterrupt(Cpu* cpu) {
  rd(cpu, pcAddr(cpu));
  idle(cpu);
  const bool e = cpu->flagE;
  pushInterruptFrame(cpu, true);
  cpu->intPending = false;
  u16 vector = e ? 0xFFFE : 0xFFEE;
  if (cpu->nmiRequest) {
    cpu->nmiRequest = false;
    vector = e ? 0xFFFA : 0xFFEA;
    cpu->nmisTaken++;
  } else {
    cpu->irqsTaken++;
  }
  u16 pc = rd(cpu, vector);
  cpu->pc = u16(pc | (rd(cpu, vector + 1) << 8));
}

// Performs one step: a reset, an idle step, an interrupt entry or an instruction. The order of the
// tests is the priority: reset ends even a stop, and a pending interrupt goes ahead of the hook,
// so the hook is never asked at an instruction about to be interrupted.
void cpu_runOpcode(Cpu* cpu) {
  if (cpu->resetRequest) {
    runReset(cpu);
    return;
  }
  if (cpu->stopped) {
    cpu->idleFn(cpu->machine, true);
    return;
  }
  if (cpu->waiting) {
    if (cpu->irqLine || cpu->nmiRequest) {
      cpu->waiting = false;
      idle(cpu);
      poll(cpu);
      idle(cpu);
    } else {
      cpu->idleFn(cpu->machine, true);
    }
    return;
  }
  if (cpu->intPending) {
    runInterrupt(cpu);
    return;
  }
  if (g_cpuRecompHook && g_cpuRecompHook(cpu)) return;
  // Reached only when the hook declined, so steps the hook carries out are not traced.
  traceCheck(cpu);
  cpu_doOpcode(cpu, fetch(cpu));
}

// The pending and request flags are included, so a state taken between instructions resumes with
// the same interrupt decision. The counters nmisTaken and irqsTaken are not.
void cpu_handleState(Cpu* cpu, StateHandler* sh) {
  sh_handleBools(sh, &cpu->flagC, &cpu->flagZ, &cpu->flagV, &cpu->flagN, &cpu->flagI,
                 &cpu->flagD, &cpu->flagX, &cpu->flagM, &cpu->flagE, &cpu->waiting,
                 &cpu->stopped, &cpu->irqLine, &cpu->nmiRequest, &cpu->intPending,
                 &cpu->resetRequest, nullptr);
  sh_handleBytes(sh, &cpu->pbr, &cpu->dbr, nullptr);
  sh_handleWords(sh, &cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp, nullptr);
}
