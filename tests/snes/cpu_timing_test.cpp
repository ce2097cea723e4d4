// Master cycles of single instructions on the whole machine, worked out by hand from the
// 65816 data sheet's cycle lists and the console's memory speeds: slow ROM and work RAM
// take 8 master cycles an access, FastROM (banks $80-$FF with bit 0 of $420D set) 6,
// every I/O cycle 6. The cases are those emulation mode changes: a taken branch into
// another page, the read-modify-write cycle (a write of the unmodified value), and the
// 6502's BRK, COP and RTI without a program bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

struct TimingCase {
  const char* name;
  u16 at;                 // where the instruction sits in ROM (bank $00, or $80 when fast)
  std::vector<u8> code;
  bool fast;              // FastROM: the code runs from bank $80 with $420D = 1
  bool e;
  u16 sp, x;
  int cycles;             // master cycles of the instruction
};

// Opcode and operand fetches: 8 (slow) or 6 (fast); stack, direct page and vectors in
// bank 0: 8.
const TimingCase kCases[] = {
    // BNE +$10 at $80FD lands at $810F: op, operand, I/O for the page, I/O.
    {"BNE taken into the next page, E=1, slow", 0x80FD, {0xD0, 0x10}, false, true, 0x1FF, 0, 8 + 8 + 6 + 6},
    {"BNE taken into the next page, E=1, fast", 0x80FD, {0xD0, 0x10}, true, true, 0x1FF, 0, 6 + 6 + 6 + 6},
    // INC $10: op, operand, read, write of the old value, write.
    {"INC dp, E=1, slow", 0x8000, {0xE6, 0x10}, false, true, 0x1FF, 0, 8 + 8 + 8 + 8 + 8},
    {"INC dp, E=1, fast", 0x8000, {0xE6, 0x10}, true, true, 0x1FF, 0, 6 + 6 + 8 + 8 + 8},
    // ROL $1234,X: op, two operands, index I/O, read, write of the old value, write.
    {"ROL abs,X, E=1, slow", 0x8000, {0x3E, 0x34, 0x12}, false, true, 0x1FF, 1, 8 * 3 + 6 + 8 * 3},
    // LSR $2100 (a PPU register, 6 cycles): the extra write is 6 like the I/O it replaces,
    // so only a register's side effect shows it there; here in the 12-cycle area $4000.
    {"LSR $4000, E=1, slow", 0x8000, {0x4E, 0x00, 0x40}, false, true, 0x1FF, 0, 8 * 3 + 12 + 12 + 12},
    // RTI: op, two I/O, three pulls.
    {"RTI, E=1, slow", 0x8000, {0x40}, false, true, 0x1FC, 0, 8 + 6 + 6 + 8 * 3},
    {"RTI, E=1, fast", 0x8000, {0x40}, true, true, 0x1FC, 0, 6 + 6 + 6 + 8 * 3},
    // BRK/COP: op, signature, three pushes, two vector bytes in bank 0 (slow ROM there).
    {"BRK, E=1, slow", 0x8000, {0x00, 0x00}, false, true, 0x1FF, 0, 8 + 8 + 8 * 3 + 8 * 2},
    {"BRK, E=1, fast", 0x8000, {0x00, 0x00}, true, true, 0x1FF, 0, 6 + 6 + 8 * 3 + 8 * 2},
    {"COP, E=1, slow", 0x8000, {0x02, 0x00}, false, true, 0x1FF, 0, 8 + 8 + 8 * 3 + 8 * 2},
};

std::vector<u8> romWith(u16 at, const std::vector<u8>& code) {
  std::vector<u8> rom(0x8000, 0xEA);
  std::copy(code.begin(), code.end(), rom.begin() + (at - 0x8000));
  const char title[] = "CPU TIMING TEST      ";
  std::copy(title, title + 21, rom.begin() + 0x7FC0);
  rom[0x7FD5] = 0x20;
  rom[0x7FD7] = 0x05;
  rom[0x7FD9] = 0x01;
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  return rom;
}

TEST(CpuTiming, EmulationModeInstructionsTakeTheDataSheetsCycles) {
  for (const TimingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Snes* snes = snes_init();
    snes->quietLoad = true;
    const std::vector<u8> rom = romWith(c.at, c.code);
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
    snes_reset(snes, true);
    Cpu* cpu = snes->cpu;
    cpu_runOpcode(cpu);  // the reset sequence
    if (c.fast) snes_write(snes, 0x420D, 1);
    cpu->pbr = c.fast ? 0x80 : 0x00;
    cpu->pc = c.at;
    cpu->flagE = c.e;
    cpu_setFlags(cpu, 0x34);  // I, and 8-bit registers
    cpu->flagZ = false;
    cpu->sp = c.sp;
    cpu->x = c.x;
    cpu->dp = 0;
    cpu->dbr = 0;
    // Well clear of the refresh pause and of the line's end.
    while (snes->hPos != 100) snes_runCycle(snes);
    const u64 before = snes->masterCycles;
    cpu_runOpcode(cpu);
    EXPECT_EQ(int(snes->masterCycles - before), c.cycles);
    snes_free(snes);
  }
}

}  // namespace

namespace {

// The data sheet's opcode matrix: each instruction's cycles with an 8-bit accumulator and
// index, the low byte of D zero, no page crossed, a branch not taken, native mode; then
// the letters of its footnotes:
//   m  +1 with a 16-bit accumulator       M  +2 with a 16-bit accumulator (read-modify-write)
//   X  +1 with 16-bit index registers     d  +1 when the low byte of D is not zero
//   x  +1 when the index crosses a page or the index registers are 16-bit
//   b  +1 when the branch is taken, +1 more in emulation mode when it lands in another page
//   B  (BRA) +1 in emulation mode when it lands in another page
//   e  -1 in emulation mode (no program bank pushed or pulled)
// Written out from the data sheet on its own, not from the instruction table it checks.
constexpr const char* kDataSheet[256] = {
    "8e", "6md", "8e", "4m", "5Md", "3md", "5Md", "6md", "3", "2m", "2", "4", "6M", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "5Md", "4md", "6Md", "6md", "2", "4mx", "2", "2", "6M", "4mx", "7M", "5m",
    "6", "6md", "8", "4m", "3md", "3md", "5Md", "6md", "4", "2m", "2", "5", "4m", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "4md", "4md", "6Md", "6md", "2", "4mx", "2", "2", "4mx", "4mx", "7M", "5m",
    "7e", "6md", "2", "4m", "7", "3md", "5Md", "6md", "3m", "2m", "2", "3", "3", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "7", "4md", "6Md", "6md", "2", "4mx", "3X", "2", "4", "4mx", "7M", "5m",
    "6", "6md", "6", "4m", "3md", "3md", "5Md", "6md", "4m", "2m", "2", "6", "5", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "4md", "4md", "6Md", "6md", "2", "4mx", "4X", "2", "6", "4mx", "7M", "5m",
    "3B", "6md", "4", "4m", "3Xd", "3md", "3Xd", "6md", "2", "2m", "2", "3", "4X", "4m", "4X", "5m",
    "2b", "6md", "5md", "7m", "4Xd", "4md", "4Xd", "6md", "2", "5m", "2", "2", "4m", "5m", "5m", "5m",
    "2X", "6md", "2X", "4m", "3Xd", "3md", "3Xd", "6md", "2", "2m", "2", "4", "4X", "4m", "4X", "5m",
    "2b", "5mdx", "5md", "7m", "4Xd", "4md", "4Xd", "6md", "2", "4mx", "2", "2", "4Xx", "4mx", "4Xx", "5m",
    "2X", "6md", "3", "4m", "3Xd", "3md", "5Md", "6md", "2", "2m", "2", "3", "4X", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "6d", "4md", "6Md", "6md", "2", "4mx", "3X", "3", "6", "4mx", "7M", "5m",
    "2X", "6md", "3", "4m", "3Xd", "3md", "5Md", "6md", "2", "2m", "2", "3", "4X", "4m", "6M", "5m",
    "2b", "5mdx", "5md", "7m", "5", "4md", "6Md", "6md", "2", "4mx", "4X", "2", "8", "4mx", "7M", "5m",
};


// The data sheet's internal-operation cycles (VDA and VPA both low: 6 master cycles on
// this console whatever the address) in the same states, with the footnotes above and
//   r  -1 in emulation mode (the modify cycle of a read-modify-write is a write there)
// A dummy read put where the data sheet has an internal cycle (or the other way round)
// keeps the count above and changes the time by the memory's speed: this catches it.
constexpr const char* kDataSheetIo[256] = {
    "0", "1d", "0", "1", "1dr", "0d", "1dr", "0d", "1", "0", "1", "1", "1r", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "1dr", "1d", "2dr", "0d", "1", "0x", "1", "1", "1r", "0x", "2r", "0",
    "1", "1d", "1", "1", "0d", "0d", "1dr", "0d", "2", "0", "1", "2", "0", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "1d", "1d", "2dr", "0d", "1", "0x", "1", "1", "0x", "0x", "2r", "0",
    "2", "1d", "0", "1", "2", "0d", "1dr", "0d", "1", "0", "1", "1", "0", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "2", "1d", "2dr", "0d", "1", "0x", "1", "1", "0", "0x", "2r", "0",
    "3", "1d", "1", "1", "0d", "0d", "1dr", "0d", "2", "0", "1", "2", "0", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "1d", "1d", "2dr", "0d", "1", "0x", "2", "1", "1", "0x", "2r", "0",
    "1B", "1d", "1", "1", "0d", "0d", "0d", "0d", "1", "0", "1", "1", "0", "0", "0", "0",
    "0b", "1d", "0d", "2", "1d", "1d", "1d", "0d", "1", "1", "1", "1", "0", "1", "1", "0",
    "0", "1d", "0", "1", "0d", "0d", "0d", "0d", "1", "0", "1", "2", "0", "0", "0", "0",
    "0b", "0dx", "0d", "2", "1d", "1d", "1d", "0d", "1", "0x", "1", "1", "0x", "0x", "0x", "0",
    "0", "1d", "1", "1", "0d", "0d", "1dr", "0d", "1", "0", "1", "2", "0", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "0d", "1d", "2dr", "0d", "1", "0x", "1", "2", "0", "0x", "2r", "0",
    "0", "1d", "1", "1", "0d", "0d", "1dr", "0d", "1", "0", "1", "2", "0", "0", "1r", "0",
    "0b", "0dx", "0d", "2", "0", "1d", "2dr", "0d", "1", "0x", "2", "1", "1", "0x", "2r", "0",
};

// A table entry's count in state `s`: its base figure and its footnotes.
int footnoted(const char* entry, const OpCycleState& s) {
  int n = entry[0] - '0';
  for (const char* f = entry + 1; *f; f++) {
    switch (*f) {
      case 'm': n += s.m8 ? 0 : 1; break;
      case 'M': n += s.m8 ? 0 : 2; break;
      case 'X': n += s.x8 ? 0 : 1; break;
      case 'd': n += s.dlNonZero ? 1 : 0; break;
      case 'x': n += s.pageCrossed || !s.x8 ? 1 : 0; break;
      case 'b': n += s.taken ? 1 + (s.e && s.branchPage ? 1 : 0) : 0; break;
      case 'B': n += s.e && s.branchPage ? 1 : 0; break;
      case 'e': case 'r': n -= s.e ? 1 : 0; break;
    }
  }
  return n;
}

// Every opcode in every state the footnotes tell apart: the instruction table's cycle count
// and its internal cycles (which the CPU core and native code both follow) against the
// data sheet's.
TEST(CpuTiming, EveryOpcodeTakesTheDataSheetsCyclesAndInternalCyclesInEveryState) {
  for (int op = 0; op < 256; op++) {
    const OpInfo& info = cpu_opInfo(u8(op));
    const bool always = info.kind == OK_BRA || info.kind == OK_BRL;
    for (int bits = 0; bits < 64; bits++) {
      OpCycleState s{};
      s.e = bits & 1;
      s.m8 = s.e || (bits & 2);
      s.x8 = s.e || (bits & 4);
      s.dlNonZero = bits & 8;
      s.pageCrossed = bits & 16;
      s.taken = always || (bits & 32);
      s.branchPage = s.taken && s.pageCrossed;
      const OpCycleCounts c = cpu_opCycles(u8(op), s);
      EXPECT_EQ(c.program + c.data + c.io, footnoted(kDataSheet[op], s))
          << "cycles of " << info.mnem << " $" << std::hex << op << std::dec << " e=" << s.e << " m8=" << s.m8
          << " x8=" << s.x8 << " dl=" << s.dlNonZero << " cross=" << s.pageCrossed
          << " taken=" << s.taken;
      EXPECT_EQ(c.io, footnoted(kDataSheetIo[op], s))
          << "I/O cycles of " << info.mnem << " $" << std::hex << op << std::dec << " e=" << s.e
          << " m8=" << s.m8 << " x8=" << s.x8 << " dl=" << s.dlNonZero
          << " cross=" << s.pageCrossed << " taken=" << s.taken;
    }
  }
}

}  // namespace
