#include "snes/gsu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/statehandler.h"

namespace {

constexpr int kRomSize = 0x10000;
constexpr int kRamSize = 0x20000;

// Flag bits used by the tables below.
constexpr int Z = 1, C = 2, S = 4, V = 8;

int flagsOf(const Gsu* g) {
  return (g->z ? Z : 0) | (g->cy ? C : 0) | (g->s ? S : 0) | (g->ov ? V : 0);
}

// A coprocessor without a machine: ROM of 64 KiB, work RAM of 128 KiB.
// Bank $00:8000 and $00:0000 both reach ROM offset 0, where programs go.
struct Fx {
  std::vector<u8> rom = std::vector<u8>(kRomSize, 0);
  Gsu* g = nullptr;

  Fx() {
    g = gsu_init(nullptr);
    gsu_load(g, rom.data(), kRomSize, static_cast<u8*>(std::calloc(kRamSize, 1)), kRamSize);
    gsu_power(g);
  }
  ~Fx() { gsu_free(g); }
  Fx(const Fx&) = delete;
  Fx& operator=(const Fx&) = delete;

  void code(u32 at, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) rom[at++] = b;
  }
  // Starts the coprocessor at pc the way the CPU does: R15 low, then high byte.
  void start(u16 pc) {
    gsu_write(g, 0x301E, static_cast<u8>(pc));
    gsu_write(g, 0x301F, static_cast<u8>(pc >> 8));
  }
  void run(u16 pc) {
    start(pc);
    gsu_run(g);
  }
  // Master cycles charged by the next instruction.
  int stepCost() {
    g->budget = 0;
    gsu_tick(g, 1);
    return 1 - g->budget;
  }
};

// --- instruction timing ------------------------------------------------------

TEST(GsuTiming, FetchAndDataCosts) {
  struct Case {
    const char* name;
    u16 pc;  // ROM offset pc & $7FFF holds the program
    u8 clsr;
    std::vector<u8> program;
    int cost;  // of the first instruction, in master cycles
  };
  const Case cases[] = {
      {"NOP from ROM, full speed", 0x8000, 1, {0x01, 0x01}, 5},
      {"NOP from ROM, half speed", 0x8000, 0, {0x01, 0x01}, 6},
      // The start fetch loads line 0; the next fetch opens line 1.
      {"fill of an invalid cache line", 0x000F, 1, {0x01, 0x01}, 81},
      {"fetch from a valid cache line", 0x0000, 1, {0x01, 0x01}, 1},
      {"IWT: three fetches", 0x8000, 1, {0xF0, 0x34, 0x12, 0x01}, 15},
      {"LDW full speed", 0x8000, 1, {0x40, 0x01}, 15},
      {"LDW half speed", 0x8000, 0, {0x40, 0x01}, 18},
      {"LDB full speed", 0x8000, 1, {0x3D, 0x40, 0x01}, 10},
      {"STW full speed", 0x8000, 1, {0x30, 0x01}, 15},
      {"STW half speed", 0x8000, 0, {0x30, 0x01}, 18},
      {"RPIX", 0x8000, 1, {0x3D, 0x4C, 0x01}, 25},
      {"MULT half speed without the fast multiplier", 0x8000, 0, {0x81, 0x01}, 8},
      {"MULT at full speed", 0x8000, 1, {0x81, 0x01}, 5},
      {"FMULT", 0x8000, 1, {0x9F, 0x01}, 12},
  };
  for (const Case& c : cases) {
    Fx fx;
    for (size_t i = 0; i < c.program.size(); i++) fx.rom[(c.pc & 0x7FFF) + i] = c.program[i];
    fx.g->clsr = c.clsr;
    fx.start(c.pc);
    // A prefix instruction is charged separately: step over it first.
    if (c.program[0] == 0x3D) fx.stepCost();
    EXPECT_EQ(fx.stepCost(), c.cost) << c.name;
  }
}

TEST(GsuTiming, FastMultiplierAndPlotCosts) {
  Fx fx;
  fx.code(0, {0x9F, 0x81, 0x4C, 0x4C, 0x01});  // FMULT, MULT R1, PLOT, PLOT
  fx.g->clsr = 1;
  fx.g->cfgr = 0x20;
  fx.g->scmr = 0x01;  // 4 bits per pixel
  fx.g->colr = 0;     // first plot transparent, second opaque
  fx.start(0x8000);
  EXPECT_EQ(fx.stepCost(), 5 + 3);
  EXPECT_EQ(fx.stepCost(), 5);
  EXPECT_EQ(fx.stepCost(), 5);
  fx.g->colr = 5;
  EXPECT_EQ(fx.stepCost(), 5 + 2);
}

TEST(GsuTiming, TickRunsOnlyWhileBudgetLastsAndClearsItOnStop) {
  Fx loop;
  loop.code(0, {0x05, 0xFE, 0x01});  // BRA to itself with a NOP delay slot
  loop.g->clsr = 1;
  gsu_tick(loop.g, 1000);  // not running: nothing accrues
  EXPECT_EQ(loop.g->budget, 0);
  loop.start(0x8000);
  gsu_tick(loop.g, 100);
  EXPECT_TRUE(loop.g->go);
  EXPECT_LE(loop.g->budget, 0);
  EXPECT_GT(loop.g->budget, -10);  // no instruction here costs 10 or more

  Fx stops;
  stops.code(0, {0x01, 0x00, 0x01});
  stops.start(0x8000);
  gsu_tick(stops.g, 1000);
  EXPECT_FALSE(stops.g->go);
  EXPECT_EQ(stops.g->budget, 0);
}

// --- arithmetic and logic ----------------------------------------------------

struct AluCase {
  const char* name;
  std::vector<std::pair<int, u16>> regs;  // initial registers
  int flagsIn;                            // initial flags
  std::vector<u8> program;                // STOP is appended
  int reg;                                // register checked
  u16 value;
  int flags;  // expected flags among `checked`
  int checked;
};

void runAlu(const AluCase& c) {
  Fx fx;
  u32 at = 0;
  for (u8 b : c.program) fx.rom[at++] = b;
  fx.rom[at] = 0x00;
  for (auto [n, v] : c.regs) fx.g->r[n] = v;
  fx.g->z = c.flagsIn & Z;
  fx.g->cy = c.flagsIn & C;
  fx.g->s = c.flagsIn & S;
  fx.g->ov = c.flagsIn & V;
  fx.run(0x8000);
  EXPECT_FALSE(fx.g->go) << c.name;
  EXPECT_EQ(fx.g->r[c.reg], c.value) << c.name;
  EXPECT_EQ(flagsOf(fx.g) & c.checked, c.flags) << c.name;
}

TEST(GsuInstructions, AddSubtractAndCompare) {
  const AluCase cases[] = {
      // FROM R1, TO R3, ADD R2
      {"ADD overflow", {{1, 0x7FFF}, {2, 1}}, 0, {0xB1, 0x13, 0x52}, 3, 0x8000, S | V, Z | C | S | V},
      {"ADD carry and zero", {{1, 0xFFFF}, {2, 1}}, 0, {0xB1, 0x13, 0x52}, 3, 0, Z | C, Z | C | S | V},
      {"ADC adds the carry", {{0, 5}, {2, 1}}, C, {0x3D, 0x52}, 0, 7, 0, Z | C | S | V},
      {"ADD #n", {{0, 0x10}}, C, {0x3E, 0x55}, 0, 0x15, 0, Z | C | S | V},
      {"ADC #n", {{0, 0x10}}, C, {0x3F, 0x55}, 0, 0x16, 0, Z | C | S | V},
      {"SUB borrows", {{0, 0}, {2, 1}}, C, {0x62}, 0, 0xFFFF, S, Z | C | S | V},
      {"SUB overflow", {{0, 0x8000}, {2, 1}}, 0, {0x62}, 0, 0x7FFF, C | V, Z | C | S | V},
      {"SBC without carry subtracts one more", {{0, 5}, {2, 1}}, 0, {0x3D, 0x62}, 0, 3, C, Z | C},
      {"SBC with carry", {{0, 5}, {2, 1}}, C, {0x3D, 0x62}, 0, 4, C, Z | C},
      {"SUB #n", {{0, 3}}, 0, {0x3E, 0x63}, 0, 0, Z | C, Z | C | S | V},
      {"CMP keeps Rd", {{0, 3}, {4, 3}}, 0, {0x3F, 0x64}, 0, 3, Z | C, Z | C | S | V},
      {"CMP less", {{0, 2}, {4, 3}}, C, {0x3F, 0x64}, 0, 2, S, Z | C | S},
      {"INC wraps", {{5, 0xFFFF}}, 0, {0xD5}, 5, 0, Z, Z | S},
      {"DEC wraps", {{5, 0}}, Z, {0xE5}, 5, 0xFFFF, S, Z | S},
      {"MERGE sets every flag", {{7, 0xAB00}, {8, 0xCD00}}, 0, {0x70}, 0, 0xABCD, Z | C | S | V, Z | C | S | V},
      {"MERGE clears every flag", {{7, 0x0100}, {8, 0x0200}}, Z | C | S | V, {0x70}, 0, 0x0102, 0, Z | C | S | V},
  };
  for (const AluCase& c : cases) runAlu(c);
}

TEST(GsuInstructions, LogicShiftsAndBytes) {
  const AluCase cases[] = {
      {"AND", {{0, 0xF0F0}, {1, 0x1F00}}, 0, {0x71}, 0, 0x1000, 0, Z | S},
      {"BIC", {{0, 0xF0F0}, {1, 0x1F00}}, 0, {0x3D, 0x71}, 0, 0xE0F0, S, Z | S},
      {"AND #n", {{0, 0xF0F3}}, 0, {0x3E, 0x7C}, 0, 0x0000, Z, Z | S},
      {"BIC #n", {{0, 0x00FF}}, 0, {0x3F, 0x7F}, 0, 0x00F0, 0, Z | S},
      {"OR", {{0, 0x8000}, {1, 0x0001}}, 0, {0xC1}, 0, 0x8001, S, Z | S},
      {"XOR", {{0, 0x00FF}, {1, 0x0F0F}}, 0, {0x3D, 0xC1}, 0, 0x0FF0, 0, Z | S},
      {"OR #n", {{0, 0x0100}}, 0, {0x3E, 0xC5}, 0, 0x0105, 0, Z | S},
      {"XOR #n", {{0, 0x0005}}, 0, {0x3F, 0xC5}, 0, 0, Z, Z | S},
      {"NOT", {{0, 0x00FF}}, 0, {0x4F}, 0, 0xFF00, S, Z | S},
      {"SWAP", {{0, 0x12F4}}, 0, {0x4D}, 0, 0xF412, S, Z | S},
      {"LSR", {{0, 0x8001}}, 0, {0x03}, 0, 0x4000, C, Z | C | S},
      {"ROL through carry", {{0, 0x8001}}, C, {0x04}, 0, 0x0003, C, Z | C | S},
      {"ROR through carry", {{0, 0x0002}}, C, {0x97}, 0, 0x8001, S, Z | C | S},
      {"ASR", {{0, 0x8003}}, 0, {0x96}, 0, 0xC001, C | S, Z | C | S},
      {"ASR of -1", {{0, 0xFFFF}}, 0, {0x96}, 0, 0xFFFF, C | S, Z | C | S},
      {"DIV2 of -1 gives 0", {{0, 0xFFFF}}, 0, {0x3D, 0x96}, 0, 0, Z | C, Z | C | S},
      {"DIV2 otherwise shifts", {{0, 0xFFFC}}, 0, {0x3D, 0x96}, 0, 0xFFFE, S, Z | C | S},
      {"SEX", {{0, 0x1280}}, 0, {0x95}, 0, 0xFF80, S, Z | S},
      {"LOB takes S from bit 7", {{0, 0x1280}}, 0, {0x9E}, 0, 0x0080, S, Z | S},
      {"HIB", {{0, 0x8012}}, S, {0xC0}, 0, 0x0080, S, Z | S},
      {"HIB of zero", {{0, 0x0012}}, S, {0xC0}, 0, 0x0000, Z, Z | S},
  };
  for (const AluCase& c : cases) runAlu(c);
}

TEST(GsuInstructions, Multiplication) {
  const AluCase cases[] = {
      {"MULT signed low bytes", {{0, 0x12FE}, {3, 0x5503}}, 0, {0x83}, 0, 0xFFFA, S, Z | S},
      {"UMULT unsigned low bytes", {{0, 0x12FE}, {3, 0x5503}}, 0, {0x3D, 0x83}, 0, 0x02FA, 0, Z | S},
      {"MULT #n", {{0, 0x00FF}}, 0, {0x3E, 0x85}, 0, 0xFFFB, S, Z | S},
      {"UMULT #n", {{0, 0x00FF}}, 0, {0x3F, 0x85}, 0, 0x04FB, 0, Z | S},
      {"UMULT zero", {{0, 0x0100}}, 0, {0x3F, 0x85}, 0, 0, Z, Z | S},
      // FROM R0, TO R2, FMULT: p = -32768 * 3 = $FFFE8000.
      {"FMULT", {{0, 0x8000}, {6, 3}}, 0, {0xB0, 0x12, 0x9F}, 2, 0xFFFE, C | S, Z | C | S},
      {"FMULT positive", {{0, 0x4000}, {6, 0x4000}}, 0, {0x9F}, 0, 0x1000, 0, Z | C | S},
      {"LMULT high word", {{0, 0x8000}, {6, 3}}, 0, {0x3D, 0x9F}, 0, 0xFFFE, C | S, Z | C | S},
      {"LMULT low word into R4", {{0, 0x8000}, {6, 3}}, 0, {0x3D, 0x9F}, 4, 0x8000, C | S, Z | C | S},
  };
  for (const AluCase& c : cases) runAlu(c);
}

TEST(GsuInstructions, PrefixesAndMoves) {
  const AluCase cases[] = {
      // WITH R1, TO R3: MOVE copies the WITH register into R3, flags kept.
      {"MOVE", {{1, 0x8000}}, Z, {0x21, 0x13}, 3, 0x8000, Z, Z | S},
      // WITH R3, FROM R1: MOVES copies R1 into R3 with flags.
      {"MOVES", {{1, 0x0080}}, Z, {0x23, 0xB1}, 3, 0x0080, V, Z | S | V},
      {"MOVES zero", {{1, 0}}, 0, {0x23, 0xB1}, 3, 0, Z, Z | S | V},
      // WITH R2 then INC R0: the prefix is consumed, the next TO is a plain TO.
      {"prefix state ends after an instruction", {{0, 1}, {2, 9}}, 0, {0x22, 0xD0, 0x14, 0x4F}, 4, 0xFFFD, S, Z | S},
      // TO R5 then FROM R2: both apply to the following NOT.
      {"TO and FROM combine", {{2, 0x00FF}}, 0, {0x15, 0xB2, 0x4F}, 5, 0xFF00, S, Z | S},
      {"IBT sign-extends", {}, 0, {0xA7, 0x80}, 7, 0xFF80, 0, 0},
      {"IWT", {}, 0, {0xF7, 0x34, 0x12}, 7, 0x1234, 0, 0},
      {"LINK", {}, 0, {0x01, 0x93}, 11, 0x8005, 0, 0},
  };
  for (const AluCase& c : cases) runAlu(c);
}

TEST(GsuInstructions, RomBufferReads) {
  // R14 is loaded from the ROM data bank when written; GETB* combine it.
  const AluCase cases[] = {
      {"GETB", {{0, 0x1234}}, 0, {0xFE, 0x00, 0x81, 0x01, 0xEF}, 0, 0x00C3, 0, 0},
      {"GETBH", {{0, 0x1234}}, 0, {0xFE, 0x00, 0x81, 0x3D, 0xEF}, 0, 0xC334, 0, 0},
      {"GETBL", {{0, 0x1234}}, 0, {0xFE, 0x00, 0x81, 0x3E, 0xEF}, 0, 0x12C3, 0, 0},
      {"GETBS", {{0, 0x1234}}, 0, {0xFE, 0x00, 0x81, 0x3F, 0xEF}, 0, 0xFFC3, 0, 0},
  };
  for (const AluCase& c : cases) {
    Fx fx;
    fx.rom[0x0100] = 0xC3;  // $00:8100
    u32 at = 0;
    for (u8 b : c.program) fx.rom[at++] = b;
    for (auto [n, v] : c.regs) fx.g->r[n] = v;
    fx.run(0x8000);
    EXPECT_EQ(fx.g->r[c.reg], c.value) << c.name;
  }
}

TEST(GsuInstructions, RombRambAndColours) {
  Fx fx;
  fx.rom[0x18000 & (kRomSize - 1)] = 0;
  fx.code(0, {
                 0xA0, 0x41,        // IBT R0, #$41
                 0x3F, 0xDF,        // ROMB: bank $41
                 0xFE, 0x34, 0x12,  // IWT R14, #$1234 -> ROM[$10000 + $1234] (masked to 64 KiB)
                 0xA0, 0x01,        // IBT R0, #1
                 0x3E, 0xDF,        // RAMB: bank 1
                 0xA1, 0x10,        // IBT R1, #$10
                 0x3D, 0x31,        // STB (R1): R0 low byte to RAM $1:0010
                 0xDF,              // GETC
                 0x00,
             });
  fx.rom[0x1234] = 0xA7;
  fx.run(0x8000);
  EXPECT_EQ(fx.g->rombr, 0x41);
  EXPECT_EQ(fx.g->romBuffer, 0xA7);
  EXPECT_EQ(fx.g->rambr, 1);
  EXPECT_EQ(fx.g->ram[0x10010], 0x01);
  EXPECT_EQ(fx.g->ram[0x00010], 0x00);
  EXPECT_EQ(fx.g->colr, 0xA7);

  struct ColourCase {
    u8 por, colrBefore, value, colr;
  };
  const ColourCase colours[] = {
      {0x00, 0x00, 0x5A, 0x5A},
      {0x04, 0x00, 0x5A, 0x55},  // high nibble into both
      {0x08, 0x30, 0x5A, 0x3A},  // high nibble of colr frozen
      {0x0C, 0x30, 0x5A, 0x35},
  };
  for (const ColourCase& c : colours) {
    Fx f;
    f.code(0, {0x4E, 0x00});  // COLOR
    f.g->por = c.por;
    f.g->colr = c.colrBefore;
    f.g->r[0] = c.value;
    f.run(0x8000);
    EXPECT_EQ(f.g->colr, c.colr) << "por " << int(c.por);
  }
  Fx cm;
  cm.code(0, {0x3D, 0x4E, 0x00});  // CMODE
  cm.g->r[0] = 0xFF;
  cm.run(0x8000);
  EXPECT_EQ(cm.g->por, 0x1F);
}

// --- memory --------------------------------------------------------------------

TEST(GsuInstructions, LoadsAndStores) {
  Fx fx;
  fx.code(0, {
                 0xF1, 0x01, 0x01,  // IWT R1, #$0101
                 0xF0, 0x34, 0x12,  // IWT R0, #$1234
                 0x31,              // STW (R1): $34 at $0101, $12 at $0100
                 0xF2, 0x00, 0x02,  // IWT R2, #$0200
                 0x3D, 0x32,        // STB (R2): $34 at $0200
                 0x13, 0x41,        // TO R3, LDW (R1)
                 0x14, 0x3D, 0x42,  // TO R4, LDB (R2)
                 0x3E, 0xA3, 0x08,  // SMS ($0010), R3
                 0x3D, 0xA5, 0x08,  // LMS R5, ($0010)
                 0x3E, 0xF5, 0x00, 0x03,  // SM ($0300), R5
                 0x3D, 0xF6, 0x00, 0x03,  // LM R6, ($0300)
                 0xF0, 0xCD, 0xAB,  // IWT R0, #$ABCD
                 0x90,              // SBK: back to $0300
                 0x00,
             });
  fx.run(0x8000);
  const u8* ram = fx.g->ram;
  EXPECT_EQ(ram[0x0101], 0x34);
  EXPECT_EQ(ram[0x0100], 0x12);
  EXPECT_EQ(ram[0x0200], 0x34);
  EXPECT_EQ(ram[0x0201], 0x00);
  EXPECT_EQ(fx.g->r[3], 0x1234);
  EXPECT_EQ(fx.g->r[4], 0x0034);
  EXPECT_EQ(ram[0x0010], 0x34);
  EXPECT_EQ(ram[0x0011], 0x12);
  EXPECT_EQ(fx.g->r[5], 0x1234);
  EXPECT_EQ(fx.g->r[6], 0x1234);
  EXPECT_EQ(ram[0x0300], 0xCD);
  EXPECT_EQ(ram[0x0301], 0xAB);
}

// --- control flow ---------------------------------------------------------------

TEST(GsuControlFlow, BranchConditions) {
  struct Case {
    u8 opcode;
    int flags;
    bool taken;
  };
  const Case cases[] = {
      {0x05, 0, true},      {0x06, S | V, true}, {0x06, S, false},   {0x07, V, true},
      {0x07, 0, false},     {0x08, 0, true},     {0x08, Z, false},   {0x09, Z, true},
      {0x09, 0, false},     {0x0A, 0, true},     {0x0A, S, false},   {0x0B, S, true},
      {0x0B, 0, false},     {0x0C, 0, true},     {0x0C, C, false},   {0x0D, C, true},
      {0x0D, 0, false},     {0x0E, 0, true},     {0x0E, V, false},   {0x0F, V, true},
      {0x0F, 0, false},
  };
  for (const Case& c : cases) {
    Fx fx;
    // Bxx +2 (to $8004); delay slot INC R0; INC R1 (skipped when taken); INC R2; STOP
    fx.code(0, {c.opcode, 0x02, 0xD0, 0xD1, 0xD2, 0x00});
    fx.g->z = c.flags & Z;
    fx.g->cy = c.flags & C;
    fx.g->s = c.flags & S;
    fx.g->ov = c.flags & V;
    fx.run(0x8000);
    EXPECT_EQ(fx.g->r[0], 1) << "opcode " << int(c.opcode);
    EXPECT_EQ(fx.g->r[1], c.taken ? 0 : 1) << "opcode " << int(c.opcode);
    EXPECT_EQ(fx.g->r[2], 1) << "opcode " << int(c.opcode);
  }
}

TEST(GsuControlFlow, BranchDelaySlotKeepsPrefixes) {
  Fx fx;
  // ALT1; BRA +4 at $8001 -> $8007; delay slot $8003 runs as CMODE (ALT1 kept).
  fx.code(0, {0x3D, 0x05, 0x04, 0x4E, 0xD1, 0xD1, 0xD1, 0xD2, 0x00});
  fx.g->r[0] = 3;
  fx.start(0x8000);
  fx.stepCost();  // ALT1
  fx.stepCost();  // BRA
  EXPECT_TRUE(fx.g->alt1);
  EXPECT_EQ(fx.g->r[15], 0x8007);
  gsu_run(fx.g);
  EXPECT_EQ(fx.g->por, 3);
  EXPECT_EQ(fx.g->colr, 0);
  EXPECT_EQ(fx.g->r[1], 0);
  EXPECT_EQ(fx.g->r[2], 1);
}

TEST(GsuControlFlow, JumpsLinkAndLoop) {
  Fx fx;
  fx.code(0, {
                 0xAC, 0x05,  // $8000 IBT R12, #5
                 0x2F, 0x1D,  // $8002 MOVE R13, R15 (= $8004)
                 0xD0,        // $8004 INC R0
                 0x3C,        // $8005 LOOP
                 0x01,        // $8006 delay slot
                 0x94,        // $8007 LINK #4 -> R11 = $800C
                 0xF8, 0x20, 0x80,  // $8008 IWT R8, #$8020
                 0x98,        // $800B JMP R8
                 0xD3,        // $800C delay slot INC R3, then the return lands here again
                 0x00,        // $800D STOP
             });
  fx.code(0x20, {0xD4, 0x9B, 0x01});  // $8020 INC R4; JMP R11; NOP
  fx.run(0x8000);
  EXPECT_EQ(fx.g->r[0], 5);
  EXPECT_EQ(fx.g->r[12], 0);
  EXPECT_EQ(fx.g->r[11], 0x800C);
  EXPECT_EQ(fx.g->r[3], 2);
  EXPECT_EQ(fx.g->r[4], 1);
  EXPECT_FALSE(fx.g->go);
}

TEST(GsuControlFlow, LongJumpAndCache) {
  Fx fx;
  // $8000: IWT R9,#$8000; IBT R8,#1; ALT1 LJMP R8 (bank 1, R15 = R9 via FROM R9); NOP
  fx.code(0, {0xF9, 0x00, 0x80, 0xA8, 0x01, 0xB9, 0x3D, 0x98, 0x01});
  // Bank 1 at $8000 is ROM $8000: CACHE then STOP.
  fx.code(0x8000, {0x01, 0x02, 0x00, 0x01});
  fx.run(0x8000);
  EXPECT_EQ(fx.g->pbr, 1);
  EXPECT_FALSE(fx.g->go);
  EXPECT_EQ(fx.g->cbr, 0x8000);
  EXPECT_EQ(gsu_read(fx.g, 0x303E), 0x00);
  EXPECT_EQ(gsu_read(fx.g, 0x303F), 0x80);
  EXPECT_EQ(gsu_read(fx.g, 0x3034), 1);
}

TEST(GsuControlFlow, R15WrittenInADelaySlot) {
  Fx fx;
  fx.g->r[8] = 0x8010;
  fx.g->r[9] = 0x8020;
  // JMP R8 with JMP R9 in its delay slot: one instruction at $8010 runs,
  // then execution continues at $8020.
  fx.code(0, {0x98, 0x99, 0x00});
  fx.code(0x10, {0xD1, 0xD5, 0x00});
  fx.code(0x20, {0xD2, 0x00});
  fx.run(0x8000);
  EXPECT_EQ(fx.g->r[1], 1);
  EXPECT_EQ(fx.g->r[5], 0);
  EXPECT_EQ(fx.g->r[2], 1);
  EXPECT_FALSE(fx.g->go);
}

TEST(GsuControlFlow, RunawayProgramsAreBounded) {
  {
    // Never stops: gsu_run gives up after its instruction cap.
    Fx fx;
    fx.code(0, {0x05, 0xFE, 0x01});
    fx.g->budget = 77;
    fx.run(0x0000);
    EXPECT_TRUE(fx.g->go);
    EXPECT_EQ(fx.g->budget, 0);
  }
  {
    // Unmapped bank $60 reads 0, which is STOP.
    Fx fx;
    fx.code(0, {0xA8, 0x60, 0x3D, 0x98, 0x01, 0x01});  // IBT R8,#$60; LJMP R8
    fx.run(0x8000);
    EXPECT_FALSE(fx.g->go);
    EXPECT_EQ(fx.g->pbr, 0x60);
  }
  {
    // Code in RAM bank $7F with a 128 KiB RAM: runs from RAM[$1xxxx].
    Fx fx;
    fx.g->ram[0x10400] = 0xD6;  // INC R6
    fx.g->ram[0x10401] = 0x00;
    gsu_write(fx.g, 0x3034, 0xFF);
    EXPECT_EQ(fx.g->pbr, 0x7F);
    fx.run(0x0400);
    EXPECT_EQ(fx.g->r[6], 1);
  }
}

// --- pixels -----------------------------------------------------------------------

struct PlotCase {
  const char* name;
  u8 scmr, por, scbr, colr;
  u16 x, y;
  u32 planeByte;  // work-RAM offset of plane 0's byte
  u8 bit;
};

// Byte of plane p given plane 0's byte.
u32 planeOffset(u32 base, int p) { return base + (p & 1) + (p >> 1) * 16; }

int bppOf(u8 scmr) { return (scmr & 3) == 0 ? 2 : (scmr & 3) == 1 ? 4 : 8; }

TEST(GsuPlot, DepthsHeightsAndLayouts) {
  // Offsets worked out by hand: tile = row + column * (16, 20, 24) or the
  // sprite layout; byte = scbr*1024 + (y&7)*2 + tile*bpp*8.
  const PlotCase cases[] = {
      {"2bpp 128 lines", 0x00, 0x00, 0, 0x02, 9, 10, 2 * 2 + 17 * 16, 0x40},
      {"4bpp 128 lines", 0x01, 0x00, 0, 0x0A, 9, 10, 2 * 2 + 17 * 32, 0x40},
      {"8bpp 128 lines", 0x03, 0x00, 0, 0xA5, 9, 10, 2 * 2 + 17 * 64, 0x40},
      {"4bpp 160 lines", 0x05, 0x00, 0, 0x0F, 16, 0, 20 * 2 * 32, 0x80},
      {"4bpp 192 lines", 0x21, 0x00, 0, 0x0F, 16, 0, 24 * 2 * 32, 0x80},
      {"4bpp sprite layout", 0x25, 0x00, 0, 0x0F, 130, 137, 1 * 2 + ((3 * 16 + 1) * 16 + 0) * 32, 0x20},
      {"OBJ flag forces sprite layout", 0x01, 0x10, 0, 0x0F, 130, 137, 1 * 2 + ((3 * 16 + 1) * 16 + 0) * 32, 0x20},
      {"screen base", 0x01, 0x00, 3, 0x01, 7, 7, 3 * 1024 + 14, 0x01},
  };
  for (const PlotCase& c : cases) {
    Fx fx;
    fx.code(0, {0x4C, 0x3D, 0x4C, 0x00});  // PLOT; RPIX reads back the next x
    fx.g->scmr = c.scmr;
    fx.g->por = c.por;
    fx.g->scbr = c.scbr;
    fx.g->colr = c.colr;
    fx.g->r[1] = c.x;
    fx.g->r[2] = c.y;
    fx.start(0x8000);
    fx.stepCost();
    const int bpp = bppOf(c.scmr);
    for (int p = 0; p < bpp; p++) {
      const u8 expected = ((c.colr >> p) & 1) ? c.bit : 0;
      EXPECT_EQ(fx.g->ram[planeOffset(c.planeByte, p)], expected) << c.name << " plane " << p;
    }
    EXPECT_EQ(fx.g->r[1], c.x + 1) << c.name;
    fx.g->r[1] = c.x;  // RPIX at the plotted pixel
    gsu_run(fx.g);
    EXPECT_EQ(fx.g->r[0], c.colr) << c.name;
    EXPECT_EQ(fx.g->z, c.colr == 0) << c.name;
  }
}

TEST(GsuPlot, TransparencyDitherAndOverwrite) {
  struct Case {
    const char* name;
    u8 scmr, por, colr;
    u16 x, y;
    u8 pixel;  // value read back (the RAM starts all ones)
  };
  const Case cases[] = {
      {"colour 0 is transparent", 0x01, 0x00, 0x00, 0, 0, 0x0F},
      {"colour 0 plotted with por bit 0", 0x01, 0x01, 0x00, 0, 0, 0x00},
      {"high nibble alone is transparent at 4bpp", 0x01, 0x00, 0x30, 0, 0, 0x0F},
      {"2bpp masks with 3", 0x00, 0x00, 0x04, 0, 0, 0x03},
      {"8bpp full colour", 0x03, 0x00, 0x30, 0, 0, 0x30},
      {"8bpp with freeze masks with 15", 0x03, 0x08, 0x30, 0, 0, 0xFF},
      {"dither even uses low nibble", 0x01, 0x02, 0x52, 1, 1, 0x02},
      {"dither odd uses high nibble", 0x01, 0x02, 0x52, 1, 0, 0x05},
      {"no dither at 8bpp", 0x03, 0x02, 0x52, 1, 0, 0x52},
  };
  for (const Case& c : cases) {
    Fx fx;
    std::memset(fx.g->ram, 0xFF, kRamSize);
    fx.code(0, {0x4C, 0x3D, 0x4C, 0x00});
    fx.g->scmr = c.scmr;
    fx.g->por = c.por;
    fx.g->colr = c.colr;
    fx.g->r[1] = c.x;
    fx.g->r[2] = c.y;
    fx.start(0x8000);
    fx.stepCost();
    EXPECT_EQ(fx.g->r[1], c.x + 1) << c.name;
    fx.g->r[1] = c.x;
    gsu_run(fx.g);
    const u8 all = (c.scmr & 3) == 0 ? 0x03 : (c.scmr & 3) == 1 ? 0x0F : 0xFF;
    EXPECT_EQ(fx.g->r[0], c.pixel & all) << c.name;
  }
}

TEST(GsuPlot, FarOutsideTheScreenStaysInsideWorkRam) {
  for (u8 scmr : {0x00, 0x01, 0x03, 0x25}) {
    Fx fx;
    fx.code(0, {0x4C, 0x4C, 0x3D, 0x4C, 0x00});
    fx.g->scmr = scmr;
    fx.g->scbr = 0xFF;
    fx.g->colr = 0xFF;
    fx.g->r[1] = 0xFFFF;
    fx.g->r[2] = 0xFFFF;
    fx.run(0x8000);
    EXPECT_EQ(fx.g->r[1], 1);  // wrapped past $FFFF
    EXPECT_FALSE(fx.g->go);
  }
}

// --- CPU-side registers ---------------------------------------------------------------

TEST(GsuRegisters, CpuInterface) {
  Fx fx;
  Gsu* g = fx.g;
  gsu_write(g, 0x3004, 0x34);
  EXPECT_EQ(g->r[2], 0);  // latched until the high byte
  gsu_write(g, 0x3005, 0x12);
  EXPECT_EQ(g->r[2], 0x1234);
  EXPECT_EQ(gsu_read(g, 0x3004), 0x34);
  EXPECT_EQ(gsu_read(g, 0x3005), 0x12);
  fx.rom[0x0123] = 0x5E;  // writing R14 loads the ROM buffer
  gsu_write(g, 0x301C, 0x23);
  gsu_write(g, 0x301D, 0x81);
  EXPECT_EQ(g->romBuffer, 0x5E);

  gsu_write(g, 0x3030, 0x1E);
  EXPECT_TRUE(g->z && g->cy && g->s && g->ov);
  EXPECT_FALSE(g->go);
  EXPECT_EQ(gsu_read(g, 0x3030), 0x1E);
  EXPECT_EQ(gsu_read(g, 0x3020), 0x1E);  // $20-$2F act as $30-$3F

  gsu_write(g, 0x3033, 0xFF);
  gsu_write(g, 0x3034, 0xC5);
  gsu_write(g, 0x3037, 0xA0);
  gsu_write(g, 0x3038, 0x12);
  gsu_write(g, 0x3039, 0xFF);
  gsu_write(g, 0x303A, 0x3F);
  EXPECT_EQ(g->bramr, 1);
  EXPECT_EQ(g->pbr, 0x45);
  EXPECT_EQ(g->cfgr, 0xA0);
  EXPECT_EQ(g->scbr, 0x12);
  EXPECT_EQ(g->clsr, 1);
  EXPECT_EQ(g->scmr, 0x3F);
  EXPECT_EQ(gsu_read(g, 0x3034), 0x45);
  EXPECT_EQ(gsu_read(g, 0x303B), 4);
  EXPECT_EQ(gsu_read(g, 0x3038), 0);  // write-only
  EXPECT_EQ(gsu_read(g, 0x3400), gsu_read(g, 0x3000));

  // Cache: a write ending a 16-byte line marks it valid.
  gsu_write(g, 0x3120, 0xAA);
  EXPECT_EQ(gsu_read(g, 0x3120), 0xAA);
  EXPECT_FALSE(g->cacheValid[2]);
  gsu_write(g, 0x312F, 0xBB);
  EXPECT_TRUE(g->cacheValid[2]);
  EXPECT_EQ(g->cache[0x2F], 0xBB);
}

TEST(GsuRegisters, StatusGoStartsAndStops) {
  Fx fx;
  Gsu* g = fx.g;
  fx.code(0, {0x05, 0xFE, 0x01});
  g->r[15] = 0x8000;
  gsu_write(g, 0x303A, 0x18);
  gsu_write(g, 0x3030, 0x20);
  EXPECT_TRUE(g->go);
  EXPECT_EQ(g->r[15], 0x8001);
  EXPECT_EQ(g->pipe, 0x05);
  EXPECT_TRUE(gsu_ownsRom(g));
  EXPECT_TRUE(gsu_ownsRam(g));
  g->cbr = 0x1230;
  g->cacheValid[4] = true;
  gsu_write(g, 0x3030, 0x00);
  EXPECT_FALSE(g->go);
  EXPECT_EQ(g->cbr, 0);
  EXPECT_FALSE(g->cacheValid[4]);
  EXPECT_FALSE(gsu_ownsRom(g));
  EXPECT_FALSE(gsu_ownsRam(g));
}

TEST(GsuRegisters, StopRaisesTheInterruptUntilStatusIsRead) {
  Fx fx;
  Gsu* g = fx.g;
  fx.code(0, {0x3D, 0x00, 0x01});  // ALT1 is visible in $3031 only while running
  fx.run(0x8000);
  EXPECT_TRUE(g->irq);
  EXPECT_TRUE(gsu_irqPending(g));
  gsu_write(g, 0x3037, 0x80);
  EXPECT_FALSE(gsu_irqPending(g));
  gsu_write(g, 0x3037, 0x00);
  EXPECT_EQ(gsu_read(g, 0x3031), 0x80);
  EXPECT_FALSE(g->irq);
  EXPECT_EQ(gsu_read(g, 0x3031), 0x00);
  EXPECT_FALSE(gsu_irqPending(g));
}

TEST(GsuRegisters, ResetKeepsMemoryAndClearsTheRest) {
  Fx fx;
  Gsu* g = fx.g;
  g->ram[5] = 0x77;
  g->r[3] = 9;
  g->go = true;
  g->cacheValid[1] = true;
  g->scmr = 0x18;
  gsu_reset(g);
  EXPECT_EQ(g->ram[5], 0x77);
  EXPECT_EQ(g->rom, fx.rom.data());
  EXPECT_EQ(g->ramSize, kRamSize);
  EXPECT_EQ(g->r[3], 0);
  EXPECT_FALSE(g->go);
  EXPECT_FALSE(g->cacheValid[1]);
  EXPECT_EQ(g->scmr, 0);
}

// --- save states -------------------------------------------------------------------

TEST(GsuState, RoundTripResumesIdentically) {
  Fx a;
  // A counting loop with plots: stop it half-way, save, and run both copies on.
  a.code(0, {0xAC, 0x40, 0x2F, 0x1D, 0xD0, 0x4C, 0x3C, 0x01, 0x00});
  a.g->colr = 3;
  a.g->scmr = 0x01;
  a.start(0x0000);
  gsu_tick(a.g, 150);
  ASSERT_TRUE(a.g->go);

  StateHandler* save = sh_init(true, nullptr, 0);
  gsu_handleState(a.g, save);
  Fx b;
  b.g->sreg = 0;
  StateHandler* load = sh_init(false, save->data, save->offset);
  gsu_handleState(b.g, load);
  EXPECT_EQ(load->offset, save->offset);
  sh_free(save);
  sh_free(load);

  EXPECT_EQ(0, std::memcmp(a.g->r, b.g->r, sizeof a.g->r));
  EXPECT_EQ(a.g->budget, b.g->budget);
  EXPECT_EQ(a.g->pipe, b.g->pipe);
  gsu_run(a.g);
  gsu_run(b.g);
  EXPECT_EQ(0, std::memcmp(a.g->r, b.g->r, sizeof a.g->r));
  EXPECT_EQ(0, std::memcmp(a.g->ram, b.g->ram, kRamSize));
  EXPECT_EQ(b.g->r[0], 0x40);
}

// --- inside the machine ----------------------------------------------------------------

// A LoROM+SuperFX image: the CPU spins at $8000, the coprocessor program at
// $00:9000 (ROM $1000) plots a pixel, stores a word and stops.
std::vector<u8> superFxImage(u8 expansionCode) {
  std::vector<u8> image(0x10000, 0);
  image[0x0000] = 0x78;  // SEI
  image[0x0001] = 0x80;  // BRA -2
  image[0x0002] = 0xFE;
  const u8 program[] = {0xF0, 0x34, 0x12,  // IWT R0, #$1234
                        0xF1, 0x00, 0x20,  // IWT R1, #$2000
                        0x31,              // STW (R1)
                        0xA1, 0x00,        // IBT R1, #0
                        0x00, 0x01};       // STOP
  std::memcpy(&image[0x1000], program, sizeof program);
  const char title[] = "GSU MACHINE TEST     ";
  std::memcpy(&image[0x7FC0], title, 21);
  image[0x7FBD] = expansionCode;
  image[0x7FD5] = 0x20;
  image[0x7FD6] = 0x13;
  image[0x7FD8] = 0x05;
  image[0x7FD9] = 0x01;
  image[0x7FDA] = 0x33;
  image[0x7FDC] = 0xFF;
  image[0x7FDD] = 0xFF;
  image[0x7FFC] = 0x00;
  image[0x7FFD] = 0x80;
  return image;
}

TEST(GsuMachine, LoadCreatesTheCoprocessorWithClampedWorkRam) {
  struct Case {
    u8 code;
    int ramSize;
  };
  for (const Case& c : {Case{0x00, 0x10000}, Case{0x06, 0x10000}, Case{0x07, 0x20000},
                        Case{0x0A, 0x20000}, Case{0x1F, 0x20000}}) {
    Snes* snes = snes_init();
    std::vector<u8> image = superFxImage(c.code);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(snes_loadRom(snes, image.data(), static_cast<int>(image.size())));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(snes->cart->type, CART_LOROM_SUPERFX);
    ASSERT_NE(snes->cart->gsu, nullptr);
    EXPECT_EQ(snes->cart->gsu->ramSize, c.ramSize);
    EXPECT_EQ(snes->cart->gsu->rom, snes->cart->rom);
    EXPECT_NE(out.find("Super FX GSU-2 initialized (" + std::to_string(c.ramSize / 1024) +
                       " KB work RAM)\n"),
              std::string::npos)
        << out;
    // A second load replaces the coprocessor (ASan sees any leak or stale use).
    testing::internal::CaptureStdout();
    ASSERT_TRUE(snes_loadRom(snes, image.data(), static_cast<int>(image.size())));
    testing::internal::GetCapturedStdout();
    snes_free(snes);
  }
}

TEST(GsuMachine, LoadingAnotherCartridgeDropsARunningCoprocessor) {
  Snes* snes = snes_init();
  std::vector<u8> image = superFxImage(0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(snes_loadRom(snes, image.data(), static_cast<int>(image.size())));
  snes_write(snes, 0x00301E, 0x00);
  snes_write(snes, 0x00301F, 0x90);
  image[0x7FD6] = 0x00;  // plain LoROM now
  ASSERT_TRUE(snes_loadRom(snes, image.data(), static_cast<int>(image.size())));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(snes->cart->type, CART_LOROM);
  EXPECT_EQ(snes->cart->gsu, nullptr);
  snes_runCycles(snes, 2000);  // nothing left to clock the old program on the freed ROM
  snes_free(snes);
}

struct Machine {
  Snes* snes = snes_init();
  Machine() {
    std::vector<u8> image = superFxImage(0x06);
    testing::internal::CaptureStdout();
    snes_loadRom(snes, image.data(), static_cast<int>(image.size()));
    testing::internal::GetCapturedStdout();
  }
  ~Machine() { snes_free(snes); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  Gsu* gsu() { return snes->cart->gsu; }
};

TEST(GsuMachine, BusOwnershipSeenByTheCpu) {
  Machine m;
  Snes* s = m.snes;
  snes_write(s, 0x700010, 0x5A);  // work RAM window
  EXPECT_EQ(m.gsu()->ram[0x10], 0x5A);
  EXPECT_EQ(snes_read(s, 0x006010), 0x5A);
  EXPECT_EQ(snes_read(s, 0x00FFFD), 0x80);
  // Running with ROM and RAM owned: vectors point into work RAM, RAM window shut.
  snes_write(s, 0x00303A, 0x18);
  snes_write(s, 0x003034, 0x00);
  snes_write(s, 0x00301E, 0x00);
  snes_write(s, 0x00301F, 0x90);
  EXPECT_TRUE(m.gsu()->go);
  EXPECT_EQ(snes_read(s, 0x00FFEA), 0x08);
  EXPECT_EQ(snes_read(s, 0x00FFEB), 0x01);
  EXPECT_EQ(snes_read(s, 0x00FFE0), 0x00);
  EXPECT_EQ(snes_read(s, 0x400004), 0x04);
  snes_write(s, 0x700010, 0x77);
  EXPECT_EQ(m.gsu()->ram[0x10], 0x5A);
  EXPECT_EQ(snes_read(s, 0x003030), 0x20);
  EXPECT_EQ(snes_read(s, 0x80303B), 0x04);
}

TEST(GsuMachine, ClockedByTheMachineAndRaisesTheCpuInterrupt) {
  Machine m;
  Snes* s = m.snes;
  snes_write(s, 0x00301E, 0x00);
  snes_write(s, 0x00301F, 0x90);
  ASSERT_TRUE(m.gsu()->go);
  snes_runCycles(s, 2000);
  EXPECT_FALSE(m.gsu()->go);
  EXPECT_EQ(m.gsu()->ram[0x2000], 0x34);
  EXPECT_EQ(m.gsu()->ram[0x2001], 0x12);
  EXPECT_EQ(snes_read(s, 0x702001), 0x12);
  EXPECT_TRUE(s->cpu->irqLine);
  // Reading $4211 leaves the line to the coprocessor, $3031 releases it.
  snes_read(s, 0x004211);
  EXPECT_TRUE(s->cpu->irqLine);
  snes_write(s, 0x004200, 0x00);
  EXPECT_TRUE(s->cpu->irqLine);
  EXPECT_EQ(snes_read(s, 0x003031), 0x80);
  EXPECT_FALSE(s->cpu->irqLine);
  snes_read(s, 0x004211);
  EXPECT_FALSE(s->cpu->irqLine);

  // Masked by cfgr bit 7: STOP leaves the line low.
  snes_write(s, 0x003037, 0x80);
  snes_write(s, 0x00301E, 0x00);
  snes_write(s, 0x00301F, 0x90);
  snes_runCycles(s, 2000);
  EXPECT_FALSE(m.gsu()->go);
  EXPECT_TRUE(m.gsu()->irq);
  EXPECT_FALSE(s->cpu->irqLine);
}

TEST(GsuMachine, SaveStateCarriesTheCoprocessor) {
  Machine m;
  Snes* s = m.snes;
  m.gsu()->ram[0x1234] = 0x99;
  m.gsu()->r[7] = 0x4321;
  const int size = snes_saveState(s, nullptr);
  std::vector<u8> state(size);
  snes_saveState(s, state.data());
  m.gsu()->ram[0x1234] = 0;
  m.gsu()->r[7] = 0;
  ASSERT_TRUE(snes_loadState(s, state.data(), size));
  EXPECT_EQ(m.gsu()->ram[0x1234], 0x99);
  EXPECT_EQ(m.gsu()->r[7], 0x4321);
}

}  // namespace
