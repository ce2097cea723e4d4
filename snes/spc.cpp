// SPC700 interpreter. Every cycle is exactly one callback (read, write or
// idle), so the owner's clock advances with the instruction's real bus timing.
#include "snes/spc.h"

#include <cstdlib>

#include "snes/statehandler.h"

// Steps the processor one instruction per call: spc_runOpcode fetches an opcode, and execute hands
// it by bit pattern to the regular groups or to a switch for the rest. The address helpers consume
// operand bytes and spend cycles as they go, so the order of calls inside an instruction is the
// order the owner sees on the bus. Registers, flags and the two run-state flags live in Spc, which
// the helpers modify directly. A fresh Spc is all zero with no reset pending, so spc_reset has to
// come before the first spc_runOpcode for pc to be loaded from the reset vector.
Spc* spc_init(void* owner, SpcReadFn read, SpcWriteFn write, SpcIdleFn idle) {
  Spc* spc = static_cast<Spc*>(calloc(1, sizeof(Spc)));
  spc->mem = owner;
  spc->read = read;
  spc->write = write;
  spc->idle = idle;
  return spc;
}

void spc_free(Spc* spc) { free(spc); }

// Only arms the reset; the bus cycles and the vector fetch happen in the next spc_runOpcode, on
// the owner's clock. A soft reset keeps the registers and flags, while both kinds end a SLEEP or
// STOP.
void spc_reset(Spc* spc, bool hard) {
  if (hard) {
    spc->a = spc->x = spc->y = spc->sp = 0;
    spc->pc = 0;
    spc->c = spc->z = spc->v = spc->n = false;
    spc->i = spc->h = spc->p = spc->b = false;
  }
  spc->stopped = false;
  spc->resetPending = true;
}

// The same calls save and load, so their order is the layout of the state: moving or adding a
// field changes what older states mean. The nullptr ends each variable-length list.
void spc_handleState(Spc* spc, StateHandler* sh) {
  sh_handleBools(sh, &spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b,
                 &spc->stopped, &spc->resetPending, nullptr);
  sh_handleBytes(sh, &spc->a, &spc->x, &spc->y, &spc->sp, nullptr);
  sh_handleWords(sh, &spc->pc, nullptr);
}

// Packs the flags with n in bit 7 down to c in bit 0; n and c alone give 0x81.
u8 spc_getFlags(const Spc* spc) {
  return static_cast<u8>(spc->n << 7 | spc->v << 6 | spc->p << 5 | spc->b << 4 | spc->h << 3 |
                         spc->i << 2 | spc->z << 1 | spc->c);
}

// Inverse of spc_getFlags. It relies on the fields being bool: a masked 0x80 is stored as 1, which
// the shifts in spc_getFlags and the carry arithmetic need.
void spc_setFlags(Spc* spc, u8 value) {
  spc->n = value & 0x80;
  spc->v = value & 0x40;
  spc->p = value & 0x20;
  spc->b = value & 0x10;
  spc->h = value & 0x08;
  spc->i = value & 0x04;
  spc->z = value & 0x02;
  spc->c = value & 0x01;
}

// ---- bus primitives ----

static u8 rd(Spc* s, u16 adr) { return s->read(s->mem, adr); }
static void wr(Spc* s, u16 adr, u8 val) { s->write(s->mem, adr, val); }
// The false argument marks a normal internal cycle; only the halted path in spc_runOpcode passes
// true.
static void idle(Spc* s) { s->idle(s->mem, false); }
static u8 readPc(Spc* s) { return rd(s, s->pc++); }
// Reads at pc without advancing it and drops the byte: the cycle still reaches the owner as a real
// read.
static void dummyPc(Spc* s) { rd(s, s->pc); }
// The low byte gets its own statement because C++ does not fix the evaluation order of the two
// sides of |, and both reads move pc.
static u16 readPcWord(Spc* s) {
  u8 lo = readPc(s);
  return static_cast<u16>(lo | readPc(s) << 8);
}
// Flag p selects page 0 or page 1. The offset is a u8, so callers that cast a sum to u8 wrap
// inside the page: with p set, 0xFF + 1 gives 0x0100, not 0x0200.
static u16 dpa(const Spc* s, u8 offset) { return static_cast<u16>((s->p ? 0x100 : 0) | offset); }
// The stack sits in page 1 and sp names the next free byte: push stores and then decrements, pull
// increments and then reads. The u8 sp wraps, so the stack never leaves 0x0100-0x01FF.
static void push(Spc* s, u8 val) { wr(s, static_cast<u16>(0x100 | s->sp--), val); }
static u8 pull(Spc* s) { return rd(s, static_cast<u16>(0x100 | ++s->sp)); }
static void setZN(Spc* s, u8 val) {
  s->z = val == 0;
  s->n = val & 0x80;
}

// ---- addressing modes: each returns the operand's effective address ----

static u16 adrDp(Spc* s) { return dpa(s, readPc(s)); }
// The index wraps within the direct page: operand 0xF0 with index 0x20 reaches offset 0x10.
static u16 adrDpIndex(Spc* s, u8 index) {
  u8 d = readPc(s);
  idle(s);
  return dpa(s, static_cast<u8>(d + index));
}
// Unlike the direct-page form, the sum is 16 bits wide and carries into the next page.
static u16 adrAbsIndex(Spc* s, u8 index) {
  u16 a = readPcWord(s);
  idle(s);
  return static_cast<u16>(a + index);
}
static u16 adrIndX(Spc* s) {
  dummyPc(s);
  return dpa(s, s->x);
}
// X is added before the pointer is fetched, and the pointer's high byte wraps to the start of the
// page when its low byte is at offset 0xFF.
static u16 adrDpxInd(Spc* s) {
  u8 d = static_cast<u8>(readPc(s) + s->x);
  idle(s);
  u8 lo = rd(s, dpa(s, d));
  u8 hi = rd(s, dpa(s, static_cast<u8>(d + 1)));
  return static_cast<u16>(lo | hi << 8);
}
// Y is added after the pointer is fetched, as a 16-bit sum that may cross pages. The idle cycle
// comes after the pointer reads here, but before them in adrDpxInd.
static u16 adrDpIndY(Spc* s) {
  u8 d = readPc(s);
  u8 lo = rd(s, dpa(s, d));
  u8 hi = rd(s, dpa(s, static_cast<u8>(d + 1)));
  idle(s);
  return static_cast<u16>((lo | hi << 8) + s->y);
}

// ---- arithmetic ----

static u8 adc(Spc* s, u8 a, u8 b) {
  int r = a + b + s->c;
  // Overflow means both operands share a sign that the result lacks: 0x7F + 0x01 gives 0x80 and
  // sets v.
  s->v = (~(a ^ b) & (a ^ r) & 0x80) != 0;
  // XORing the operands out of the sum leaves the carries, so bit 4 shows the carry out of the low
  // nibble.
  s->h = ((a ^ b ^ r) & 0x10) != 0;
  s->c = r > 0xff;
  setZN(s, static_cast<u8>(r));
  return static_cast<u8>(r);
}

// Carry set means no borrow: 5 against 7 gives -2, so c is clear and the byte 0xFE sets n. Unlike
// a subtraction through adc, it leaves v and h alone.
static void compare(Spc* s, u8 a, u8 b) {
  int r = a - b;
  s->c = r >= 0;
  setZN(s, static_cast<u8>(r));
}

// The order is fixed by the instruction set: aluGroup uses the top three opcode bits directly as
// this value.
enum AluOp { kOr, kAnd, kEor, kCmp, kAdc, kSbc };

// Returns the value to store back; compare leaves the first operand as is.
static u8 alu(Spc* s, int op, u8 a, u8 b) {
  switch (op) {
    case kOr: a |= b; break;
    case kAnd: a &= b; break;
    case kEor: a ^= b; break;
    // Returns early because compare has already set z and n from the difference; the shared setZN
    // below would overwrite them with those of the operand.
    case kCmp: compare(s, a, b); return a;
    case kAdc: return adc(s, a, b);
    // Subtracts by adding the complement, with c meaning "no borrow": 5 - 3 with c set is 5 + 0xFC
    // + 1 = 0x102, giving 2 with c still set.
    default: return adc(s, a, static_cast<u8>(~b));
  }
  setZN(s, a);
  return a;
}

// Also indexed by the top three opcode bits, in shiftGroup, so the order must stay.
enum ShiftOp { kAsl, kRol, kLsr, kRor, kDec, kInc };

static u8 shift(Spc* s, int op, u8 v) {
  // Saved first because the rotates overwrite c before they use the old carry: ROR of 0x01 with c
  // set gives 0x80 and leaves c set.
  bool carryIn = s->c;
  switch (op) {
    case kAsl: s->c = v & 0x80; v = static_cast<u8>(v << 1); break;
    case kRol: s->c = v & 0x80; v = static_cast<u8>(v << 1 | carryIn); break;
    case kLsr: s->c = v & 1; v >>= 1; break;
    case kRor: s->c = v & 1; v = static_cast<u8>(v >> 1 | carryIn << 7); break;
    case kDec: v--; break;
    default: v++; break;
  }
  setZN(s, v);
  return v;
}

// The offset byte is fetched whether or not the branch is taken; only a taken branch costs the two
// idle cycles. The offset counts from the byte after itself, so 0xFE (-2) in a two-byte branch
// jumps back to its own opcode.
static void branch(Spc* s, bool take) {
  i8 off = static_cast<i8>(readPc(s));
  if (take) {
    idle(s);
    idle(s);
    s->pc = static_cast<u16>(s->pc + off);
  }
}

// The high byte wraps within the direct page: a low address of 0x01FF pairs with 0x0100. The flag
// exists because CMPW has no idle cycle between the reads, while ADDW, SUBW and MOVW do.
static u16 readWordDp(Spc* s, u16 lowAdr, bool idleBetween) {
  u8 lo = rd(s, lowAdr);
  if (idleBetween) idle(s);
  u8 hi = rd(s, dpa(s, static_cast<u8>(lowAdr + 1)));
  return static_cast<u16>(lo | hi << 8);
}

static u16 getYA(const Spc* s) { return static_cast<u16>(s->y << 8 | s->a); }
static void setYA(Spc* s, u16 v) {
  s->a = static_cast<u8>(v);
  s->y = static_cast<u8>(v >> 8);
}

// Divides YA by X in nine shift-and-subtract steps on a 17-bit value, leaving the quotient in A
// with its ninth bit in v, and the remainder in Y. For 7 / 2, w ends at 0x203: A = 3, Y = 1, v
// clear. X = 0 needs no special case, since no host division takes place.
static void divide(Spc* s) {
  // Has to come first: Y is replaced by the remainder below.
  s->h = (s->y & 15) >= (s->x & 15);
  u32 w = static_cast<u32>(s->y) << 8 | s->a;
  u32 d = static_cast<u32>(s->x) << 9;
  for (int step = 0; step < 9; step++) {
    // A rotate, not a shift: bit 16 comes back in bit 0 and takes part in the next test.
    w = ((w << 1) & 0x1ffff) | ((w >> 16) & 1);
    // Toggles rather than sets bit 0, so the subtraction runs when exactly one of "w >= d" and "a
    // 1 was rotated in" holds. This decides the results when the quotient does not fit in nine
    // bits.
    if (w >= d) w ^= 1;
    if (w & 1) w = (w - d) & 0x1ffff;
  }
  s->a = static_cast<u8>(w);
  s->y = static_cast<u8>(w >> 9);
  s->v = (w >> 8) & 1;
  // Looks at the low eight quotient bits only: 0x0200 / 2 = 0x100 leaves A = 0 and sets both z and
  // v.
  setZN(s, s->a);
}

// Operand word of the single-bit ops: 13-bit address, bit number on top.
struct BitAdr {
  u16 adr;
  u8 bit;
};
// For example, the word 0xA123 means bit 5 of address 0x0123.
static BitAdr readBitAdr(Spc* s) {
  u16 w = readPcWord(s);
  return {static_cast<u16>(w & 0x1fff), static_cast<u8>(w >> 13)};
}

// Opcodes $x4-$x9 with x < $C: OR, AND, EOR, CMP, ADC, SBC in six operand forms each.
static void aluGroup(Spc* s, u8 opcode) {
  // The top three bits pick the operation, bit 4 one of two addressing forms, and the low nibble
  // the column. Columns 4 to 7 only compute an address and share the final line, which works on A;
  // columns 8 and 9 finish in their own case.
  int op = opcode >> 5;
  bool odd = opcode & 0x10;
  u16 adr;
  switch (opcode & 15) {
    case 4: adr = odd ? adrDpIndex(s, s->x) : adrDp(s); break;
    case 5: adr = odd ? adrAbsIndex(s, s->x) : readPcWord(s); break;
    case 6: adr = odd ? adrAbsIndex(s, s->y) : adrIndX(s); break;
    case 7: adr = odd ? adrDpIndY(s) : adrDpxInd(s); break;
    case 8:
      if (!odd) {
        s->a = alu(s, op, s->a, readPc(s));
        return;
      } else {  // dp,#imm
        // The immediate precedes the destination in the instruction bytes, so it must be fetched
        // first.
        u8 imm = readPc(s);
        u16 dst = adrDp(s);
        u8 r = alu(s, op, rd(s, dst), imm);
        // CMP stores nothing but spends the write's cycle idling, so it takes as long as the other
        // operations.
        if (op == kCmp) idle(s); else wr(s, dst, r);
        return;
      }
    default:
      if (!odd) {  // dp,dp
        // The source is encoded first, and its data is read before the destination's operand byte
        // is fetched.
        u8 src = rd(s, adrDp(s));
        u16 dst = adrDp(s);
        u8 r = alu(s, op, rd(s, dst), src);
        if (op == kCmp) idle(s); else wr(s, dst, r);
      } else {  // (X),(Y)
        dummyPc(s);
        u8 src = rd(s, dpa(s, s->y));
        u16 dst = dpa(s, s->x);
        u8 r = alu(s, op, rd(s, dst), src);
        if (op == kCmp) idle(s); else wr(s, dst, r);
      }
      return;
  }
  s->a = alu(s, op, s->a, rd(s, adr));
}

// Opcodes $xB/$xC with x < $C: ASL, ROL, LSR, ROR, DEC, INC on dp, dp+X, !abs or A.
static void shiftGroup(Spc* s, u8 opcode) {
  int op = opcode >> 5;
  bool odd = opcode & 0x10;
  // Column $C with bit 4 set is the accumulator form; the remaining forms read, modify and write
  // memory.
  if ((opcode & 15) == 0xc && odd) {
    dummyPc(s);
    s->a = shift(s, op, s->a);
    return;
  }
  u16 adr = (opcode & 15) == 0xc ? readPcWord(s) : odd ? adrDpIndex(s, s->x) : adrDp(s);
  wr(s, adr, shift(s, op, rd(s, adr)));
}

// Reads the target before writing it, so a store also triggers whatever the owner's read callback
// does at that address.
static void store(Spc* s, u16 adr, u8 val) {
  rd(s, adr);
  wr(s, adr, val);
}

// Spends the cycles of an instruction without operand bytes. Callers run it before applying the
// effect.
static void implied(Spc* s, int idles) {
  dummyPc(s);
  for (int k = 0; k < idles; k++) idle(s);
}

static void execute(Spc* s, u8 opcode) {
  u8 lo = opcode & 15;
  // The limit matters: from 0xC0 up, these columns hold the MOV forms and other irregular opcodes,
  // which the switch handles. The tests for columns 1, 2 and 3 further down have no such limit.
  if (opcode < 0xc0 && lo >= 4 && lo <= 9) return aluGroup(s, opcode);
  if (opcode < 0xc0 && (lo == 0xb || lo == 0xc)) return shiftGroup(s, opcode);
  if (lo == 1) {  // TCALL n
    dummyPc(s);
    idle(s);
    // pc already points past the opcode, so it is the return address. The high byte goes first so
    // that RET pulls the low byte first.
    push(s, static_cast<u8>(s->pc >> 8));
    push(s, static_cast<u8>(s->pc));
    idle(s);
    // The vectors run downwards: TCALL 0 uses 0xFFDE and TCALL 15 uses 0xFFC0.
    u16 vec = static_cast<u16>(0xffde - 2 * (opcode >> 4));
    u8 l = rd(s, vec);
    s->pc = static_cast<u16>(l | rd(s, static_cast<u16>(vec + 1)) << 8);
    return;
  }
  if (lo == 2) {  // SET1 / CLR1 dp.b
    u16 adr = adrDp(s);
    u8 v = rd(s, adr);
    // The top three opcode bits are the bit number and bit 4 selects clearing: 0x52 clears bit 2.
    u8 mask = static_cast<u8>(1 << (opcode >> 5));
    wr(s, adr, (opcode & 0x10) ? static_cast<u8>(v & ~mask) : static_cast<u8>(v | mask));
    return;
  }
  if (lo == 3) {  // BBS / BBC dp.b,rel
    u8 v = rd(s, adrDp(s));
    idle(s);
    bool set = v & (1 << (opcode >> 5));
    branch(s, (opcode & 0x10) ? !set : set);
    return;
  }
  if ((opcode & 0x1f) == 0x10) {  // BPL BMI BVC BVS BCC BCS BNE BEQ
    bool flag;
    switch (opcode >> 6) {
      case 0: flag = s->n; break;
      case 1: flag = s->v; break;
      case 2: flag = s->c; break;
      default: flag = s->z; break;
    }
    // Opcode bit 5 is the flag value that takes the branch: 0x10 branches when n is clear, 0x30
    // when it is set.
    branch(s, ((opcode >> 5) & 1) == flag);
    return;
  }

  switch (opcode) {
    case 0x00: implied(s, 0); break;  // NOP
    case 0x20: implied(s, 0); s->p = false; break;
    case 0x40: implied(s, 0); s->p = true; break;
    case 0x60: implied(s, 0); s->c = false; break;
    case 0x80: implied(s, 0); s->c = true; break;
    case 0xa0: implied(s, 1); s->i = true; break;
    case 0xc0: implied(s, 1); s->i = false; break;
    // Clearing overflow clears the half carry too.
    case 0xe0: implied(s, 0); s->v = s->h = false; break;
    case 0xed: implied(s, 1); s->c = !s->c; break;

    // MOV register stores
    case 0xc4: store(s, adrDp(s), s->a); break;
    case 0xd4: store(s, adrDpIndex(s, s->x), s->a); break;
    case 0xc5: store(s, readPcWord(s), s->a); break;
    case 0xd5: store(s, adrAbsIndex(s, s->x), s->a); break;
    case 0xc6: store(s, adrIndX(s), s->a); break;
    case 0xd6: store(s, adrAbsIndex(s, s->y), s->a); break;
    case 0xc7: store(s, adrDpxInd(s), s->a); break;
    case 0xd7: store(s, adrDpIndY(s), s->a); break;
    case 0xd8: store(s, adrDp(s), s->x); break;
    case 0xd9: store(s, adrDpIndex(s, s->y), s->x); break;
    case 0xc9: store(s, readPcWord(s), s->x); break;
    case 0xcb: store(s, adrDp(s), s->y); break;
    case 0xdb: store(s, adrDpIndex(s, s->x), s->y); break;
    case 0xcc: store(s, readPcWord(s), s->y); break;
    case 0x8f: {  // MOV dp,#imm
      u8 imm = readPc(s);
      store(s, adrDp(s), imm);
      break;
    }
    // Goes through wr instead of store because this form has no extra read of the destination.
    case 0xfa: {  // MOV dp,dp
      u8 v = rd(s, adrDp(s));
      wr(s, adrDp(s), v);
      break;
    }
    // Writes through the old X, which then wraps from 0xFF to 0. The idle cycle comes before the
    // write, whereas the matching load idles after its read.
    case 0xaf:  // MOV (X)+,A
      dummyPc(s);
      idle(s);
      wr(s, dpa(s, s->x++), s->a);
      break;

    // MOV register loads
    case 0xe4: s->a = rd(s, adrDp(s)); setZN(s, s->a); break;
    case 0xf4: s->a = rd(s, adrDpIndex(s, s->x)); setZN(s, s->a); break;
    case 0xe5: s->a = rd(s, readPcWord(s)); setZN(s, s->a); break;
    case 0xf5: s->a = rd(s, adrAbsIndex(s, s->x)); setZN(s, s->a); break;
    case 0xe6: s->a = rd(s, adrIndX(s)); setZN(s, s->a); break;
    case 0xf6: s->a = rd(s, adrAbsIndex(s, s->y)); setZN(s, s->a); break;
    case 0xe7: s->a = rd(s, adrDpxInd(s)); setZN(s, s->a); break;
    case 0xf7: s->a = rd(s, adrDpIndY(s)); setZN(s, s->a); break;
    case 0xe8: s->a = readPc(s); setZN(s, s->a); break;
    case 0xbf:  // MOV A,(X)+
      dummyPc(s);
      s->a = rd(s, dpa(s, s->x++));
      idle(s);
      setZN(s, s->a);
      break;
    case 0xcd: s->x = readPc(s); setZN(s, s->x); break;
    case 0xf8: s->x = rd(s, adrDp(s)); setZN(s, s->x); break;
    case 0xf9: s->x = rd(s, adrDpIndex(s, s->y)); setZN(s, s->x); break;
    case 0xe9: s->x = rd(s, readPcWord(s)); setZN(s, s->x); break;
    case 0x8d: s->y = readPc(s); setZN(s, s->y); break;
    case 0xeb: s->y = rd(s, adrDp(s)); setZN(s, s->y); break;
    case 0xfb: s->y = rd(s, adrDpIndex(s, s->x)); setZN(s, s->y); break;
    case 0xec: s->y = rd(s, readPcWord(s)); setZN(s, s->y); break;

    // register transfers and register increments
    case 0x5d: implied(s, 0); s->x = s->a; setZN(s, s->x); break;
    case 0x7d: implied(s, 0); s->a = s->x; setZN(s, s->a); break;
    case 0xdd: implied(s, 0); s->a = s->y; setZN(s, s->a); break;
    case 0xfd: implied(s, 0); s->y = s->a; setZN(s, s->y); break;
    case 0x9d: implied(s, 0); s->x = s->sp; setZN(s, s->x); break;
    // The one register transfer here that leaves z and n unchanged.
    case 0xbd: implied(s, 0); s->sp = s->x; break;
    case 0x1d: implied(s, 0); s->x--; setZN(s, s->x); break;
    case 0x3d: implied(s, 0); s->x++; setZN(s, s->x); break;
    case 0xdc: implied(s, 0); s->y--; setZN(s, s->y); break;
    case 0xfc: implied(s, 0); s->y++; setZN(s, s->y); break;

    // compares with X and Y
    case 0xc8: compare(s, s->x, readPc(s)); break;
    case 0x3e: compare(s, s->x, rd(s, adrDp(s))); break;
    case 0x1e: compare(s, s->x, rd(s, readPcWord(s))); break;
    case 0xad: compare(s, s->y, readPc(s)); break;
    case 0x7e: compare(s, s->y, rd(s, adrDp(s))); break;
    case 0x5e: compare(s, s->y, rd(s, readPcWord(s))); break;

    // single-bit operations on m.b
    case 0x0a: case 0x2a: case 0x4a: case 0x6a: case 0x8a: case 0xaa: {
      BitAdr m = readBitAdr(s);
      bool bit = (rd(s, m.adr) >> m.bit) & 1;
      // The OR and exclusive-OR forms spend an extra idle cycle; the AND forms and the plain load
      // into c do not.
      switch (opcode) {
        case 0x0a: idle(s); s->c = s->c || bit; break;
        case 0x2a: idle(s); s->c = s->c || !bit; break;
        case 0x4a: s->c = s->c && bit; break;
        case 0x6a: s->c = s->c && !bit; break;
        case 0x8a: idle(s); s->c = s->c != bit; break;
        default: s->c = bit; break;
      }
      break;
    }
    case 0xca: {  // MOV1 m.b,C
      BitAdr m = readBitAdr(s);
      u8 v = rd(s, m.adr);
      idle(s);
      v = static_cast<u8>((v & ~(1 << m.bit)) | s->c << m.bit);
      wr(s, m.adr, v);
      break;
    }
    case 0xea: {  // NOT1 m.b
      BitAdr m = readBitAdr(s);
      wr(s, m.adr, static_cast<u8>(rd(s, m.adr) ^ (1 << m.bit)));
      break;
    }
    // z and n come from A - v as in a compare, but c must survive, hence setZN instead of compare.
    // The second read only fills a cycle.
    case 0x0e: case 0x4e: {  // TSET1 / TCLR1 !abs
      u16 adr = readPcWord(s);
      u8 v = rd(s, adr);
      setZN(s, static_cast<u8>(s->a - v));
      rd(s, adr);
      wr(s, adr, opcode == 0x0e ? static_cast<u8>(v | s->a) : static_cast<u8>(v & ~s->a));
      break;
    }

    // 16-bit operations
    case 0x1a: case 0x3a: {  // DECW / INCW dp
      u8 d = readPc(s);
      u16 v = rd(s, dpa(s, d));
      // v is 16 bits wide so that it carries into the high byte. Decrementing 0x1200 makes v
      // 0xFFFF: 0xFF is written low, and 0x1200 + 0xFFFF cut to 16 bits is 0x11FF.
      v = static_cast<u16>(v + (opcode == 0x3a ? 1 : -1));
      // The low byte is written before the high byte is read, which the owner can observe on the
      // bus.
      wr(s, dpa(s, d), static_cast<u8>(v));
      u16 hiAdr = dpa(s, static_cast<u8>(d + 1));
      u16 r = static_cast<u16>((rd(s, hiAdr) << 8) + v);
      wr(s, hiAdr, static_cast<u8>(r >> 8));
      s->z = r == 0;
      s->n = r & 0x8000;
      break;
    }
    // Sets c, z and n from the 16-bit difference and leaves v and h alone.
    case 0x5a: {  // CMPW YA,dp
      u16 m = readWordDp(s, adrDp(s), false);
      int r = getYA(s) - m;
      s->c = r >= 0;
      s->z = (r & 0xffff) == 0;
      s->n = r & 0x8000;
      break;
    }
    case 0x7a: case 0x9a: {  // ADDW / SUBW YA,dp
      u16 m = readWordDp(s, adrDp(s), true);
      // SUBW adds the complement plus one. The incoming carry is replaced in both cases, so
      // neither instruction chains with an earlier one.
      if (opcode == 0x9a) {
        m = static_cast<u16>(~m);
        s->c = true;
      } else {
        s->c = false;
      }
      u16 ya = getYA(s);
      u32 r = ya + m + s->c;
      s->v = (~(ya ^ m) & (ya ^ r) & 0x8000) != 0;
      // The half carry is taken at bit 12, out of the upper byte's low nibble: 0x0FFF + 1 sets it.
      s->h = ((ya ^ m ^ r) & 0x1000) != 0;
      s->c = r > 0xffff;
      s->z = (r & 0xffff) == 0;
      s->n = r & 0x8000;
      setYA(s, static_cast<u16>(r));
      break;
    }
    case 0xba: {  // MOVW YA,dp
      u16 m = readWordDp(s, adrDp(s), true);
      setYA(s, m);
      s->z = m == 0;
      s->n = m & 0x8000;
      break;
    }
    // Only the low address gets the extra read before the writes, so store is not used for the
    // high byte. Flags stay as they are.
    case 0xda: {  // MOVW dp,YA
      u8 d = readPc(s);
      rd(s, dpa(s, d));
      wr(s, dpa(s, d), s->a);
      wr(s, dpa(s, static_cast<u8>(d + 1)), s->y);
      break;
    }

    // multiply, divide, decimal adjust, nibble swap
    case 0xcf: {
      implied(s, 7);
      // The largest product, 255 * 255 = 0xFE01, fits in YA. The flags follow Y alone, so a
      // product of 0x0010 sets z although it is not zero.
      setYA(s, static_cast<u16>(s->y * s->a));
      setZN(s, s->y);
      break;
    }
    case 0x9e: implied(s, 10); divide(s); break;
    case 0xdf:
      implied(s, 1);
      // The high digit is judged before the low digit is corrected; testing against 0x99 allows
      // for the carry that correction will produce. 0x19 + 0x28 = 0x41 with h set becomes 0x47;
      // 0x9A becomes 0x00 with c set.
      if (s->a > 0x99 || s->c) {
        s->a += 0x60;
        s->c = true;
      }
      if ((s->a & 15) > 9 || s->h) s->a += 6;
      setZN(s, s->a);
      break;
    case 0xbe:
      implied(s, 1);
      // Mirror of the adjustment after addition, where a clear c or h means a borrow: 0x42 - 0x15
      // = 0x2D with h clear becomes 0x27.
      if (s->a > 0x99 || !s->c) {
        s->a -= 0x60;
        s->c = false;
      }
      if ((s->a & 15) > 9 || !s->h) s->a -= 6;
      setZN(s, s->a);
      break;
    case 0x9f:
      implied(s, 3);
      s->a = static_cast<u8>(s->a >> 4 | s->a << 4);
      setZN(s, s->a);
      break;

    // conditional loops
    case 0x2e: {  // CBNE dp,rel
      u8 v = rd(s, adrDp(s));
      idle(s);
      branch(s, v != s->a);
      break;
    }
    case 0xde: {  // CBNE dp+X,rel
      u8 v = rd(s, adrDpIndex(s, s->x));
      idle(s);
      branch(s, v != s->a);
      break;
    }
    case 0x6e: {  // DBNZ dp,rel
      // The address is kept because calling adrDp again would consume another operand byte. Flags
      // are untouched, and a counter starting at 0 wraps to 0xFF and branches, giving 256 passes.
      u16 adr = adrDp(s);
      u8 v = static_cast<u8>(rd(s, adr) - 1);
      wr(s, adr, v);
      branch(s, v != 0);
      break;
    }
    case 0xfe:  // DBNZ Y,rel
      implied(s, 1);
      s->y--;
      branch(s, s->y != 0);
      break;

    // jumps, calls and returns
    case 0x2f: branch(s, true); break;
    case 0x5f: s->pc = readPcWord(s); break;
    case 0x1f: {  // JMP [!abs+X]
      u16 adr = adrAbsIndex(s, s->x);
      u8 l = rd(s, adr);
      s->pc = static_cast<u16>(l | rd(s, static_cast<u16>(adr + 1)) << 8);
      break;
    }
    case 0x3f: {  // CALL !abs
      // Fetching the whole target first leaves pc just past the instruction, which is the return
      // address to push.
      u16 target = readPcWord(s);
      idle(s);
      push(s, static_cast<u8>(s->pc >> 8));
      push(s, static_cast<u8>(s->pc));
      idle(s);
      idle(s);
      s->pc = target;
      break;
    }
    case 0x4f: {  // PCALL u
      u8 u = readPc(s);
      idle(s);
      push(s, static_cast<u8>(s->pc >> 8));
      push(s, static_cast<u8>(s->pc));
      idle(s);
      // The operand supplies only the low byte, so the target always lies in 0xFF00-0xFFFF.
      s->pc = static_cast<u16>(0xff00 | u);
      break;
    }
    case 0x0f: {  // BRK
      dummyPc(s);
      push(s, static_cast<u8>(s->pc >> 8));
      push(s, static_cast<u8>(s->pc));
      // Pushed before b and i change, so RETI restores the flags as they were before the BRK. RETI
      // pulls in reverse: flags, low byte, high byte.
      push(s, spc_getFlags(s));
      idle(s);
      s->b = true;
      s->i = false;
      // The same vector as TCALL 0.
      u8 l = rd(s, 0xffde);
      s->pc = static_cast<u16>(l | rd(s, 0xffdf) << 8);
      break;
    }
    case 0x6f: {  // RET
      implied(s, 1);
      u8 l = pull(s);
      s->pc = static_cast<u16>(l | pull(s) << 8);
      break;
    }
    case 0x7f: {  // RETI
      implied(s, 1);
      spc_setFlags(s, pull(s));
      u8 l = pull(s);
      s->pc = static_cast<u16>(l | pull(s) << 8);
      break;
    }

    // stack
    case 0x0d: case 0x2d: case 0x4d: case 0x6d: {
      dummyPc(s);
      u8 v = opcode == 0x0d ? spc_getFlags(s) : opcode == 0x2d ? s->a : opcode == 0x4d ? s->x : s->y;
      push(s, v);
      idle(s);
      break;
    }
    case 0x8e: implied(s, 1); spc_setFlags(s, pull(s)); break;
    case 0xae: implied(s, 1); s->a = pull(s); break;
    case 0xce: implied(s, 1); s->x = pull(s); break;
    case 0xee: implied(s, 1); s->y = pull(s); break;

    case 0xef: case 0xff:  // SLEEP / STOP: nothing but a reset leaves this state
      implied(s, 1);
      s->stopped = true;
      break;
  }
}

// Performs one instruction, one pending reset sequence or, while halted, a single idle cycle. It
// therefore returns even after SLEEP or STOP, and the owner's clock keeps moving.
void spc_runOpcode(Spc* spc) {
  if (spc->resetPending) {
    spc->resetPending = false;
    dummyPc(spc);
    dummyPc(spc);
    // The reset goes through three stack accesses as reads, so sp drops by three and nothing is
    // written. After a hard reset sp goes from 0 to 0xFD.
    for (int k = 0; k < 3; k++) rd(spc, static_cast<u16>(0x100 | spc->sp--));
    idle(spc);
    spc->i = false;
    u8 l = rd(spc, 0xfffe);
    spc->pc = static_cast<u16>(l | rd(spc, 0xffff) << 8);
    return;
  }
  if (spc->stopped) {
    // The true argument lets the owner tell a halted cycle from an ordinary internal one.
    spc->idle(spc->mem, true);
    return;
  }
  execute(spc, readPc(spc));
}
