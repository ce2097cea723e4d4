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
