// 65816 core driven through its three callbacks over a flat 16 MiB memory.
// Every bus cycle is logged so the tests can check cycle order exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/statehandler.h"

#include "support/test_env.h"

namespace {

// Trace list read once per process before the first instruction: ten entries,
// of which only the first eight count. Bank $12 is used by no other test.
const bool kTraceEnvSet = [] {
  // The fillers 1 to 6 take places three to eight, which pushes 128001 and 128002 to places nine
  // and ten. The trace test at the end relies on those two printing nothing. A namespace-scope
  // initializer is used so the variable is in place before a test steps a CPU.
  test_setenv("ZUL_PC_TRACE", "128000,128003,1,2,3,4,5,6,128001,128002");
  return true;
}();

// 24-bit address space, one 64 KiB bank allocated on first touch.
struct Memory {
  // A null entry is a bank nobody has touched yet. Reads allocate as well as writes, so an address
  // no test has set reads as 0, and many cycle cases count on that for operands and data.
  std::unique_ptr<u8[]> banks[256];
  u8& operator[](u32 addr) {
    // Bits 16 to 23 pick the bank and the low 16 bits the byte, so $7E1234 is byte $1234 of bank
    // $7E. The mask folds anything above 24 bits back into range and keeps the index inside the
    // array.
    auto& bank = banks[(addr >> 16) & 0xFF];
    if (!bank) bank = std::make_unique<u8[]>(0x10000);  // zero-filled
    return bank[addr & 0xFFFF];
  }
};

// Takes the place of the Snes object: its address goes to cpu_init as a Snes pointer and comes
// back through the callbacks. It is not a real Snes, so nothing may read it as one; busOf must
// turn it back first.
struct Bus {
  Memory mem;
  std::string log;
  int cycles = 0;
  Cpu* cpu = nullptr;
  // Runs after each cycle is logged; lets a test raise interrupt lines mid-instruction.
  std::function<void(int)> onCycle;
  // Index of the first cycle that saw intPending set (-1: none).
  int pendingSeenAt = -1;

  // Order matters here. The pending flag is sampled first, while cycles still holds this cycle's
  // index, and onCycle runs last. An interrupt raised by onCycle in cycle 2 can therefore be seen
  // in cycle 3 at the earliest. The cpu pointer must be set before the first cycle.
  void note(const char* text) {
    if (cpu->intPending && pendingSeenAt < 0) pendingSeenAt = cycles;
    if (!log.empty()) log += ' ';
    log += text;
    // The callback gets the zero-based index of the cycle just logged, while the counter has
    // already moved on to the next one.
    int index = cycles++;
    if (onCycle) onCycle(index);
  }
};

Bus* busOf(Snes* s) { return reinterpret_cast<Bus*>(s); }

// The expectation checks that the core has already wrapped the address to 24 bits; the masks only
// keep the array access in range after such a failure. The cycle is logged before memory is read,
// so a callback that changes the byte affects the value returned.
u8 busRead(Snes* s, u32 addr) {
  Bus* b = busOf(s);
  EXPECT_LE(addr, 0xFFFFFFu);
  char text[16];
  snprintf(text, sizeof text, "R%06X", addr);
  b->note(text);
  return b->mem[addr & 0xFFFFFF];
}

// Logs address and value together, for example W0001FF=80, so one string comparison covers both.
// The byte is stored after the cycle's callback has run, so the callback still sees the old
// contents.
void busWrite(Snes* s, u32 addr, u8 v) {
  Bus* b = busOf(s);
  EXPECT_LE(addr, 0xFFFFFFu);
  char text[24];
  snprintf(text, sizeof text, "W%06X=%02X", addr, v);
  b->note(text);
  b->mem[addr & 0xFFFFFF] = v;
}

void busIdle(Snes* s, bool waiting) { busOf(s)->note(waiting ? "H" : "I"); }

// One CPU with its own memory and log. Tests that need an untouched machine build a new fixture
// for it, since a step changes registers and memory alike.
struct CpuFixture {
  // Held by pointer so that its address, which the core keeps as its Snes, stays fixed for the
  // life of the fixture.
  std::unique_ptr<Bus> bus = std::make_unique<Bus>();
  Cpu* cpu;

  CpuFixture() {
    cpu = cpu_init(reinterpret_cast<Snes*>(bus.get()), busRead, busWrite, busIdle);
    bus->cpu = cpu;
    // A running CPU in native mode, 8-bit registers, program at $00:8000.
    cpu_reset(cpu, true);
    // With the request left set, the first step would play the reset sequence checked in
    // HardResetSequence instead of running the opcode at $8000.
    cpu->resetRequest = false;
    cpu->sp = 0x01FF;
    cpu->pc = 0x8000;
    // Bank $7E makes data accesses stand out in the log: R7E1234 went through the data bank, while
    // R000010 came from the direct page or the stack in bank 0.
    cpu->dbr = 0x7E;
    cpu->flagM = cpu->flagX = true;
  }
  // The destructor body runs before the members are destroyed, so the bus still exists while the
  // CPU is being freed.
  ~CpuFixture() { cpu_free(cpu); }

  // Writes straight into memory, so nothing is logged and no cycle is counted. The address wraps
  // from $FFFFFF to 0, and an empty list stores nothing.
  void load(u32 addr, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) bus->mem[addr++ & 0xFFFFFF] = b;
  }
  // Log, counter and pendingSeenAt start afresh, so cycle indexes are relative to this step. One
  // step is one cpu_runOpcode call, which may be an instruction, one byte of a block move, an
  // interrupt entry, the reset sequence or a single halted cycle.
  std::string step() {
    bus->log.clear();
    bus->cycles = 0;
    bus->pendingSeenAt = -1;
    cpu_runOpcode(cpu);
    return bus->log;
  }
};

// ---------------------------------------------------------------------------
// Cycle lists. "|" marks where the instruction polls for interrupts: the test
// runs each case a second time with an NMI already latched and checks that the
// pending flag first becomes visible at that cycle.

struct Preset {
  // A full 24-bit address: $10 lies in bank 0, where the direct page and the stack are, and
  // $7E1234 in the fixture's data bank.
  u32 addr;
  u8 value;
};

// The tables fill this struct by position, so adding or moving a field means editing every row.
// Register values are the state before the instruction; the last three fields are the expected
// outcome.
struct CycleCase {
  const char* name;
  std::vector<u8> code;
  bool m8, x8, e;
  u16 a, x, y, dp, sp;
  std::vector<Preset> mem;
  // Cycles in order, separated by one space, in the form the bus log uses. The bar is followed by
  // one space and stands before the first cycle that sees a latched NMI as pending; a list without
  // a bar says that the instruction does not poll.
  const char* cycles;
  int pc;  // expected pc afterwards, -1 to skip
  int reg; // expected a (or x for LDX cases marked below), -1 to skip
};

// Pairs of rows pin down one extra cycle each. LDA (dp),Y with pointer $12F0 and Y=$20 reaches
// $1310, another page, and pays an idle cycle; with Y=$0F it reaches $12FF and does not. A 16-bit
// index pays even without a crossing, as do stores. A direct page register whose low byte is not
// zero costs one more: D=$0101 plus operand $10 reads $0111 after an idle.
const CycleCase kCycleCases[] = {
    {"LDA #8", {0xA9, 0x12}, 1, 1, 0, 0xAB00, 0, 0, 0, 0x1FF, {}, "R008000 | R008001", 0x8002, 0xAB12},
    {"LDA #16", {0xA9, 0x34, 0x12}, 0, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 R008001 | R008002", 0x8003, 0x1234},
    {"LDA dp", {0xA5, 0x10}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x10, 0x55}}, "R008000 R008001 | R000010", 0x8002, 0x55},
    {"LDA dp16 D unaligned", {0xA5, 0x10}, 0, 1, 0, 0, 0, 0, 0x0101, 0x1FF, {{0x111, 0x34}, {0x112, 0x12}},
     "R008000 R008001 I R000111 | R000112", 0x8002, 0x1234},
    {"LDA dp,X crosses page", {0xB5, 0xF0}, 1, 1, 0, 0, 0x20, 0, 0, 0x1FF, {}, "R008000 R008001 I | R000110", 0x8002, -1},
    {"LDA dp,X 16-bit wrap", {0xB5, 0xFF}, 1, 0, 0, 0, 0xFFFF, 0, 0xFF00, 0x1FF, {},
     "R008000 R008001 I | R00FFFE", 0x8002, -1},
    {"LDA (dp),Y page cross", {0xB1, 0x10}, 1, 1, 0, 0, 0, 0x20, 0, 0x1FF, {{0x10, 0xF0}, {0x11, 0x12}},
     "R008000 R008001 R000010 R000011 I | R7E1310", 0x8002, -1},
    {"LDA (dp),Y same page", {0xB1, 0x10}, 1, 1, 0, 0, 0, 0x0F, 0, 0x1FF, {{0x10, 0xF0}, {0x11, 0x12}},
     "R008000 R008001 R000010 R000011 | R7E12FF", 0x8002, -1},
    {"LDA (dp),Y 16-bit index", {0xB1, 0x10}, 1, 0, 0, 0, 0, 0x01, 0, 0x1FF, {{0x10, 0x00}, {0x11, 0x12}},
     "R008000 R008001 R000010 R000011 I | R7E1201", 0x8002, -1},
    {"LDA (dp,X)", {0xA1, 0x10}, 1, 1, 0, 0, 0x04, 0, 0, 0x1FF, {{0x14, 0x00}, {0x15, 0x90}},
     "R008000 R008001 I R000014 R000015 | R7E9000", 0x8002, -1},
    {"LDA (dp)", {0xB2, 0x10}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x10, 0xFF}, {0x11, 0xFF}},
     "R008000 R008001 R000010 R000011 | R7EFFFF", 0x8002, -1},
    {"LDA (dp) 16 crosses bank", {0xB2, 0x10}, 0, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x10, 0xFF}, {0x11, 0xFF}},
     "R008000 R008001 R000010 R000011 R7EFFFF | R7F0000", 0x8002, -1},
    {"LDA [dp],Y", {0xB7, 0x10}, 1, 1, 0, 0, 0, 0x05, 0, 0x1FF, {{0x10, 0x00}, {0x11, 0x80}, {0x12, 0x12}},
     "R008000 R008001 R000010 R000011 R000012 | R128005", 0x8002, -1},
    {"LDA abs", {0xAD, 0x34, 0x12}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x7E1234, 0x99}},
     "R008000 R008001 R008002 | R7E1234", 0x8003, 0x99},
    {"LDA abs,X page cross", {0xBD, 0xFF, 0x12}, 1, 1, 0, 0, 0x01, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 I | R7E1300", 0x8003, -1},
    {"LDA abs,X same page", {0xBD, 0x00, 0x12}, 1, 1, 0, 0, 0x01, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 | R7E1201", 0x8003, -1},
    {"LDX abs,Y 16-bit", {0xBE, 0x34, 0x12}, 1, 0, 0, 0, 0, 0, 0, 0x1FF, {{0x7E1234, 0x78}, {0x7E1235, 0x56}},
     "R008000 R008001 R008002 I R7E1234 | R7E1235", 0x8003, -1},
    {"LDA long,X wraps 24 bits", {0xBF, 0xFF, 0xFF, 0xFF}, 1, 1, 0, 0, 0x01, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 R008003 | R000000", 0x8004, -1},
    {"LDA sr,S", {0xA3, 0x02}, 1, 1, 0, 0, 0, 0, 0, 0x1F0, {}, "R008000 R008001 I | R0001F2", 0x8002, -1},
    {"LDA (sr,S),Y", {0xB3, 0x02}, 1, 1, 0, 0, 0, 0x05, 0, 0x1F0, {{0x1F2, 0x00}, {0x1F3, 0x20}},
     "R008000 R008001 I R0001F2 R0001F3 I | R7E2005", 0x8002, -1},
    {"STA abs,X always idles", {0x9D, 0x00, 0x12}, 1, 1, 0, 0x42, 0x01, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 I | W7E1201=42", 0x8003, -1},
    {"STA abs 16", {0x8D, 0x34, 0x12}, 0, 1, 0, 0xBEEF, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 W7E1234=EF | W7E1235=BE", 0x8003, -1},
    {"STA (dp),Y always idles", {0x91, 0x10}, 1, 1, 0, 0x42, 0, 0x01, 0, 0x1FF, {{0x10, 0x00}, {0x11, 0x12}},
     "R008000 R008001 R000010 R000011 I | W7E1201=42", 0x8002, -1},
    {"STZ dp,X", {0x74, 0x10}, 1, 1, 0, 0x42, 0x01, 0, 0, 0x1FF, {}, "R008000 R008001 I | W000011=00", 0x8002, -1},
    {"STX dp,Y", {0x96, 0x10}, 1, 1, 0, 0, 0x42, 0x02, 0, 0x1FF, {}, "R008000 R008001 I | W000012=42", 0x8002, -1},
    {"INC dp", {0xE6, 0x10}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x10, 0x7F}},
     "R008000 R008001 R000010 I | W000010=80", 0x8002, -1},
    {"ASL abs 16", {0x0E, 0x34, 0x12}, 0, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x7E1234, 0x01}, {0x7E1235, 0x40}},
     "R008000 R008001 R008002 R7E1234 R7E1235 I W7E1235=80 | W7E1234=02", 0x8003, -1},
    {"DEC abs,X same page idles", {0xDE, 0x00, 0x12}, 1, 1, 0, 0, 0x01, 0, 0, 0x1FF, {{0x7E1201, 0x00}},
     "R008000 R008001 R008002 I R7E1201 I | W7E1201=FF", 0x8003, -1},
    {"TSB dp", {0x04, 0x10}, 1, 1, 0, 0x0F, 0, 0, 0, 0x1FF, {{0x10, 0xF0}},
     "R008000 R008001 R000010 I | W000010=FF", 0x8002, -1},
    {"TRB dp", {0x14, 0x10}, 1, 1, 0, 0x0F, 0, 0, 0, 0x1FF, {{0x10, 0xFF}},
     "R008000 R008001 R000010 I | W000010=F0", 0x8002, -1},
    {"INC A keeps B", {0x1A}, 1, 1, 0, 0x12FF, 0, 0, 0, 0x1FF, {}, "R008000 | I", 0x8001, 0x1200},
    {"BNE taken", {0xD0, 0xFE}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 R008001 | I", 0x8000, -1},
    {"BEQ not taken", {0xF0, 0x10}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 | R008001", 0x8002, -1},
    {"BRA in emulation, no page penalty", {0x80, 0x7F}, 1, 1, 1, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 | I", 0x8081, -1},
    {"BRL", {0x82, 0xFD, 0xFF}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 R008001 R008002 | I", 0x8000, -1},
    {"JMP abs", {0x4C, 0x34, 0x12}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 R008001 | R008002", 0x1234, -1},
    {"JML long", {0x5C, 0x34, 0x12, 0x05}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 | R008003", 0x1234, -1},
    {"JMP (abs)", {0x6C, 0x00, 0x90}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x9000, 0x78}, {0x9001, 0x56}},
     "R008000 R008001 R008002 R009000 | R009001", 0x5678, -1},
    {"JMP (abs,X)", {0x7C, 0x00, 0x90}, 1, 1, 0, 0, 0x02, 0, 0, 0x1FF, {{0x9002, 0x78}, {0x9003, 0x56}},
     "R008000 R008001 R008002 I R009002 | R009003", 0x5678, -1},
    {"JML [abs]", {0xDC, 0x00, 0x90}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x9000, 0x78}, {0x9001, 0x56}, {0x9002, 0x03}},
     "R008000 R008001 R008002 R009000 R009001 | R009002", 0x5678, -1},
    {"JSR abs", {0x20, 0x34, 0x12}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 I W0001FF=80 | W0001FE=02", 0x1234, -1},
    {"JSL", {0x22, 0x56, 0x34, 0x12}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 W0001FF=00 I R008003 W0001FE=80 | W0001FD=03", 0x3456, -1},
    {"JSR (abs,X)", {0xFC, 0x00, 0x90}, 1, 1, 0, 0, 0x02, 0, 0, 0x1FF, {{0x9002, 0x78}, {0x9003, 0x56}},
     "R008000 R008001 W0001FF=80 W0001FE=02 R008002 I R009002 | R009003", 0x5678, -1},
    {"RTS", {0x60}, 1, 1, 0, 0, 0, 0, 0, 0x1FD, {{0x1FE, 0x02}, {0x1FF, 0x90}},
     "R008000 I I R0001FE R0001FF | I", 0x9003, -1},
    {"RTL", {0x6B}, 1, 1, 0, 0, 0, 0, 0, 0x1FC, {{0x1FD, 0x03}, {0x1FE, 0x80}, {0x1FF, 0x00}},
     "R008000 I I R0001FD R0001FE | R0001FF", 0x8004, -1},
    {"RTI", {0x40}, 1, 1, 0, 0, 0, 0, 0, 0x1FB, {{0x1FC, 0x30}, {0x1FD, 0x00}, {0x1FE, 0x90}, {0x1FF, 0x00}},
     "R008000 I I R0001FC R0001FD R0001FE | R0001FF", 0x9000, -1},
    {"RTI in emulation pulls no bank", {0x40}, 1, 1, 1, 0, 0, 0, 0, 0x1FC,
     {{0x1FD, 0x30}, {0x1FE, 0x00}, {0x1FF, 0x90}}, "R008000 I I R0001FD R0001FE | R0001FF", 0x9000, -1},
    {"BRK", {0x00, 0xEE}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0xFFE6, 0x00}, {0xFFE7, 0xA0}},
     "R008000 R008001 W0001FF=00 W0001FE=80 W0001FD=02 W0001FC=30 R00FFE6 | R00FFE7", 0xA000, -1},
    {"COP in emulation: no bank, the emulation vector", {0x02, 0xEE}, 1, 1, 1, 0, 0, 0, 0, 0x1FF,
     {{0xFFE4, 0x00}, {0xFFE5, 0xA0}, {0xFFF4, 0x00}, {0xFFF5, 0xB0}},
     "R008000 R008001 W0001FF=80 W0001FE=02 W0001FD=30 R00FFF4 | R00FFF5", 0xB000, -1},
    {"PHA 8", {0x48}, 1, 1, 0, 0x1234, 0, 0, 0, 0x1FF, {}, "R008000 I | W0001FF=34", 0x8001, -1},
    {"PHA 16", {0x48}, 0, 1, 0, 0x1234, 0, 0, 0, 0x1FF, {}, "R008000 I W0001FF=12 | W0001FE=34", 0x8001, -1},
    {"PHP", {0x08}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 I | W0001FF=30", 0x8001, -1},
    {"PHD", {0x0B}, 1, 1, 0, 0, 0, 0, 0x4321, 0x1FF, {}, "R008000 I W0001FF=43 | W0001FE=21", 0x8001, -1},
    {"PEA", {0xF4, 0x34, 0x12}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 W0001FF=12 | W0001FE=34", 0x8003, -1},
    {"PEI", {0xD4, 0x10}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {{0x10, 0xCD}, {0x11, 0xAB}},
     "R008000 R008001 R000010 R000011 W0001FF=AB | W0001FE=CD", 0x8002, -1},
    {"PER", {0x62, 0x10, 0x00}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {},
     "R008000 R008001 R008002 I W0001FF=80 | W0001FE=13", 0x8003, -1},
    {"PLA 8", {0x68}, 1, 1, 0, 0xAB00, 0, 0, 0, 0x1FE, {{0x1FF, 0x80}}, "R008000 I I | R0001FF", 0x8001, 0xAB80},
    {"PLD", {0x2B}, 1, 1, 0, 0, 0, 0, 0, 0x1FD, {{0x1FE, 0x34}, {0x1FF, 0x12}},
     "R008000 I I R0001FE | R0001FF", 0x8001, -1},
    {"PLB", {0xAB}, 1, 1, 0, 0, 0, 0, 0, 0x1FE, {{0x1FF, 0x12}}, "R008000 I I | R0001FF", 0x8001, -1},
    {"REP", {0xC2, 0x30}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 R008001 | I", 0x8002, -1},
    {"XBA", {0xEB}, 1, 1, 0, 0x1234, 0, 0, 0, 0x1FF, {}, "R008000 I | I", 0x8001, 0x3412},
    {"WDM", {0x42, 0x00}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 | R008001", 0x8002, -1},
    {"WAI does not poll", {0xCB}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 I I", 0x8001, -1},
    {"STP does not poll", {0xDB}, 1, 1, 0, 0, 0, 0, 0, 0x1FF, {}, "R008000 I I", 0x8001, -1},
    {"MVN", {0x54, 0x7F, 0x7E}, 1, 0, 0, 0, 0x0010, 0x0020, 0, 0x1FF, {{0x7E0010, 0x5A}},
     "R008000 R008001 R008002 R7E0010 W7F0020=5A I | I", 0x8003, 0xFFFF},
};

// Direct-page addresses in emulation mode, worked out by hand. With the low byte of D
// zero the 6502-era modes (d, d,X, d,Y, (d), (d,X), (d),Y) wrap within D's page, pointer
// high bytes included; [d], [d],Y and PEI never do; with E=0 or a D off a page boundary
// nothing wraps. The cycle lists are those of native mode.
const CycleCase kDirectPageCases[] = {
    {"ADC (d,X) E=1 D=$0100 pointer $01FF/$0100", {0x61, 0xEF}, 1, 1, 1, 0x01, 0x10, 0, 0x0100, 0x1FF,
     {{0x1FF, 0x34}, {0x100, 0x12}, {0x200, 0x56}, {0x7E1234, 0x41}, {0x7E5634, 0x07}},
     "R008000 R008001 I R0001FF R000100 | R7E1234", 0x8002, 0x42},
    {"ADC (d,X) E=0 D=$0100 pointer $01FF/$0200", {0x61, 0xEF}, 1, 1, 0, 0x01, 0x10, 0, 0x0100, 0x1FF,
     {{0x1FF, 0x34}, {0x100, 0x12}, {0x200, 0x56}, {0x7E1234, 0x41}, {0x7E5634, 0x07}},
     "R008000 R008001 I R0001FF R000200 | R7E5634", 0x8002, 0x08},
    {"LDA (d,X) E=1 D=$0180 no wrap", {0xA1, 0xEF}, 1, 1, 1, 0, 0x10, 0, 0x0180, 0x1FF,
     {{0x27F, 0x00}, {0x280, 0x30}, {0x180, 0x40}},
     "R008000 R008001 I I R00027F R000280 | R7E3000", 0x8002, -1},
    {"LDA (d,X) E=1 D=$0200 index crosses the page", {0xA1, 0xF8}, 1, 1, 1, 0, 0x10, 0, 0x0200, 0x1FF,
     {{0x208, 0x00}, {0x209, 0x30}}, "R008000 R008001 I R000208 R000209 | R7E3000", 0x8002, -1},
    {"STA (d,X) E=1 D=0 pointer $00FF/$0000", {0x81, 0xFE}, 1, 1, 1, 0x42, 0x01, 0, 0, 0x1FF,
     {{0xFF, 0x00}, {0x00, 0x20}, {0x100, 0x30}}, "R008000 R008001 I R0000FF R000000 | W7E2000=42", 0x8002, -1},
    {"LDA d,X E=1 D=0 wraps", {0xB5, 0xF0}, 1, 1, 1, 0, 0x20, 0, 0, 0x1FF, {}, "R008000 R008001 I | R000010",
     0x8002, -1},
    {"LDA d,X E=0 D=$0200 runs on", {0xB5, 0xF0}, 1, 1, 0, 0, 0x20, 0, 0x0200, 0x1FF, {},
     "R008000 R008001 I | R000310", 0x8002, -1},
    {"LDA d,X E=1 D=$0201 runs on", {0xB5, 0xF0}, 1, 1, 1, 0, 0x20, 0, 0x0201, 0x1FF, {},
     "R008000 R008001 I I | R000311", 0x8002, -1},
    {"LDX d,Y E=1 D=$0300 wraps", {0xB6, 0xF0}, 1, 1, 1, 0, 0, 0x20, 0x0300, 0x1FF, {}, "R008000 R008001 I | R000310",
     0x8002, -1},
    {"INC d,X E=1 D=$0200 writes back in the page", {0xF6, 0xFF}, 1, 1, 1, 0, 0x01, 0, 0x0200, 0x1FF,
     {{0x200, 0x7F}, {0x300, 0x10}}, "R008000 R008001 I R000200 W000200=7F | W000200=80", 0x8002, -1},
    {"LDA d 16 E=0 D=$0200 high byte runs on", {0xA5, 0xFF}, 0, 1, 0, 0, 0, 0, 0x0200, 0x1FF, {},
     "R008000 R008001 R0002FF | R000300", 0x8002, -1},
    {"LDA (d) E=1 D=$0200 pointer $02FF/$0200", {0xB2, 0xFF}, 1, 1, 1, 0, 0, 0, 0x0200, 0x1FF,
     {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 R0002FF R000200 | R7E4000", 0x8002, -1},
    {"LDA (d) E=0 D=$0200 pointer $02FF/$0300", {0xB2, 0xFF}, 1, 1, 0, 0, 0, 0, 0x0200, 0x1FF,
     {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 R0002FF R000300 | R7E5000", 0x8002, -1},
    {"LDA (d) E=1 D=$02FF no wrap", {0xB2, 0x00}, 1, 1, 1, 0, 0, 0, 0x02FF, 0x1FF,
     {{0x2FF, 0x00}, {0x300, 0x50}, {0x200, 0x40}}, "R008000 R008001 I R0002FF R000300 | R7E5000", 0x8002, -1},
    {"LDA (d),Y E=1 D=$0200 pointer $02FF/$0200", {0xB1, 0xFF}, 1, 1, 1, 0, 0, 0x01, 0x0200, 0x1FF,
     {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 R0002FF R000200 | R7E4001", 0x8002, -1},
    {"LDA (d),Y E=1 D=$0200 data crosses a page", {0xB1, 0xFF}, 1, 1, 1, 0, 0, 0x10, 0x0200, 0x1FF,
     {{0x2FF, 0xF8}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 R0002FF R000200 I | R7E4108", 0x8002, -1},
    {"LDA [d] E=1 D=$0200 never wraps", {0xA7, 0xFF}, 1, 1, 1, 0, 0, 0, 0x0200, 0x1FF,
     {{0x2FF, 0x00}, {0x300, 0x50}, {0x301, 0x12}, {0x200, 0x40}, {0x201, 0x13}},
     "R008000 R008001 R0002FF R000300 R000301 | R125000", 0x8002, -1},
    {"LDA [d],Y E=1 D=$0200 never wraps", {0xB7, 0xFE}, 1, 1, 1, 0, 0, 0x02, 0x0200, 0x1FF,
     {{0x2FE, 0x00}, {0x2FF, 0x60}, {0x300, 0x12}, {0x200, 0x13}},
     "R008000 R008001 R0002FE R0002FF R000300 | R126002", 0x8002, -1},
    {"PEI E=1 D=$0200 never wraps", {0xD4, 0xFF}, 1, 1, 1, 0, 0, 0, 0x0200, 0x1FF,
     {{0x2FF, 0x00}, {0x300, 0x50}, {0x200, 0x40}}, "R008000 R008001 R0002FF R000300 W0001FF=50 | W0001FE=00",
     0x8002, -1},
};

// Turns a table entry into the text the bus logs: "R008000 | I" becomes "R008000 I". A string
// without a bar comes back unchanged.
std::string stripPoll(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '|') {
      i++;  // and the space after it
      // The increment above stepped onto the space and the loop's own increment steps past it, so
      // no double space is left behind.
      continue;
    }
    out += s[i];
  }
  return out;
}

// Each cycle before the bar is followed by one space, so the number of spaces is the index of the
// cycle after it. In "R008000 R008001 | R000010" there are two, and cycle 2 is R000010. Without a
// bar the result is -1, the value pendingSeenAt keeps when no cycle saw a pending interrupt.
int pollIndex(const std::string& s) {
  size_t bar = s.find('|');
  if (bar == std::string::npos) return -1;
  int n = 0;
  for (size_t i = 0; i < bar; i++) n += s[i] == ' ';
  return n;
}

// Puts the CPU into the state a row describes.
void setup(CpuFixture& f, const CycleCase& c) {
  f.cpu->flagE = c.e;
  f.cpu->a = c.a;
  f.cpu->x = c.x;
  f.cpu->y = c.y;
  f.cpu->dp = c.dp;
  f.cpu->sp = c.sp;
  // This replaces the whole status byte, so every flag other than M and X ends up clear. The rows
  // depend on it: BNE is taken, BEQ is not, and PHP pushes exactly $30 with both registers at 8
  // bits.
  cpu_setFlags(f.cpu, u8((c.m8 ? 0x20 : 0) | (c.x8 ? 0x10 : 0)));
  f.load(0x8000, {});
  for (size_t i = 0; i < c.code.size(); i++) f.bus->mem[0x8000 + i] = c.code[i];
  // Presets go in after the code, so a preset on the same address would win.
  for (const Preset& p : c.mem) f.bus->mem[p.addr] = p.value;
}

// Runs the row twice, each time in a new fixture because the first run has changed registers and
// memory. The first run checks bus cycles and results, the second only where the interrupt poll
// sits. The second run's cycle text is not compared, since a pending interrupt can turn an implied
// instruction's idle into an opcode read.
void checkCycles(const CycleCase& c) {
  SCOPED_TRACE(c.name);
  {
    CpuFixture f;
    setup(f, c);
    EXPECT_EQ(f.step(), stripPoll(c.cycles));
    if (c.pc >= 0) {
      EXPECT_EQ(f.cpu->pc, c.pc);
    }
    // The comparison covers all 16 bits of A, so an 8-bit row must include the untouched high
    // byte: LDA #$12 with A=$AB00 expects $AB12.
    if (c.reg >= 0) {
      EXPECT_EQ(f.cpu->a, c.reg);
    }
    // No interrupt line was active, so the instruction's poll must not have found anything.
    EXPECT_FALSE(f.cpu->intPending);
  }
  {
    CpuFixture f;
    setup(f, c);
    // Only the request is latched, not intPending, so this step still runs the instruction, and
    // the flag can become visible only through the instruction's own poll.
    f.cpu->nmiRequest = true;
    f.step();
    EXPECT_EQ(f.bus->pendingSeenAt, pollIndex(c.cycles));
  }
}

TEST(CpuCycles, InstructionsFollowTheirBusCycleListsAndPollPlacement) {
  for (const CycleCase& c : kCycleCases) checkCycles(c);
}

// Worked example with operand $F0 and X=$20: with D=0 in emulation mode the sum $0110 wraps to
// $0010, while D=$0201 gives $0311 with no wrap, because its low byte is not zero.
TEST(CpuCycles, DirectPageWrapsInEmulationModeOnlyWhereThe6502Did) {
  for (const CycleCase& c : kDirectPageCases) checkCycles(c);
}

// Operand lengths of the whole opcode map at both register widths: every opcode
// must consume exactly its operand bytes (jumps, calls and returns excluded).
constexpr u8 kLength8[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

// Only the opcode byte is set, so all operands read as 0. Relative branches need no exclusion:
// with offset 0 they land on the next instruction whether taken or not. The block moves need A at
// 0, so that a single byte finishes them and the program counter moves on by 3.
TEST(CpuCycles, EveryOpcodeConsumesItsOperandBytes) {
  const std::vector<u8> controlFlow = {0x00, 0x02, 0x20, 0x22, 0x40, 0x4C, 0x5C,
                                       0x60, 0x6B, 0x6C, 0x7C, 0xDC, 0xFC};
  // These take an immediate operand as wide as A, so it grows by one byte when M is clear; the
  // next list does the same for the index registers and X. The wide pass clears both flags, so one
  // added byte serves both lists.
  const std::vector<u8> immM = {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9};
  const std::vector<u8> immX = {0xA0, 0xA2, 0xC0, 0xE0};
  auto contains = [](const std::vector<u8>& v, int op) {
    for (u8 b : v) if (b == op) return true;
    return false;
  };
  for (int wide = 0; wide < 2; wide++) {
    for (int op = 0; op < 256; op++) {
      SCOPED_TRACE("opcode " + std::to_string(op) + (wide ? " 16-bit" : " 8-bit"));
      CpuFixture f;
      cpu_setFlags(f.cpu, wide ? 0x00 : 0x30);
      f.bus->mem[0x8000] = u8(op);
      f.step();
      // Checked before the control-flow opcodes are skipped, so it holds for all 256: no
      // instruction is shorter than two cycles.
      EXPECT_GE(f.bus->cycles, 2);
      if (contains(controlFlow, op)) continue;
      // LDA # shows the sum: the table gives 2, and the wide pass adds 1 for the second operand
      // byte, so the program counter must end at $8003.
      int len = kLength8[op] + (wide && (contains(immM, op) || contains(immX, op)) ? 1 : 0);
      EXPECT_EQ(f.cpu->pc, 0x8000 + len);
    }
  }
}

// The instruction table's bus cycles against the core's, for every opcode in every width
// state, in both modes, with the low byte of D zero and not: the same reads at the
// program counter, other reads, writes and I/O cycles in the same order. The code sits at
// $00:8000 with zero operands, so no index crosses a page and branches stay in theirs.
TEST(CpuCycles, EveryOpcodeFollowsTheInstructionTablesCycleList) {
  // Reduces a log to one letter per cycle: p for a read at $8000 to $8003, r for another read, w
  // for a write and i for an idle. Only the character that starts a cycle is looked at, so the
  // digits after it cannot be mistaken for one.
  auto kinds = [](const std::string& log) {
    std::string out;
    for (size_t i = 0; i < log.size(); i++) {
      if (i > 0 && log[i - 1] != ' ') continue;
      if (log[i] == 'I') out += 'i';
      if (log[i] == 'W') out += 'w';
      if (log[i] == 'R') {
        const u32 addr = u32(strtoul(log.substr(i + 1, 6).c_str(), nullptr, 16));
        out += addr >= 0x8000 && addr <= 0x8003 ? 'p' : 'r';
      }
    }
    return out;
  };
  // States 0 to 7 are native mode, with bit 0 for a nonzero low byte of D, bit 1 for X and bit 2
  // for M. State 5 is thus 8-bit A, 16-bit indexes and D=$0001. States 8 and 9 are emulation mode,
  // where both widths are forced to 8 bits.
  for (int st = 0; st < 10; st++) {
    const bool e = st >= 8, dl = st & 1;
    const bool m8 = e || (st & 4), x8 = e || (st & 2);
    for (int op = 0; op < 256; op++) {
      CpuFixture f;
      f.cpu->flagE = e;
      cpu_setFlags(f.cpu, u8((m8 ? 0x20 : 0) | (x8 ? 0x10 : 0)));
      f.cpu->x = f.cpu->y = 0;
      f.cpu->dp = dl ? 0x0001 : 0x0000;
      // Far enough from both ends of page 1 that no push or pull wraps, and clear of $8000 to
      // $8003, so stack reads count as r and not as p.
      f.cpu->sp = 0x01F0;
      f.bus->mem[0x8000] = u8(op);
      const std::string got = kinds(f.step());
      // All flags are clear: BPL, BVC, BCC, BNE and BRA are taken.
      const bool taken = op == 0x10 || op == 0x50 || op == 0x90 || op == 0xD0 || op == 0x80;
      char want[16];
      // The state's fields go by position: the two widths, emulation mode, nonzero low byte of D,
      // index crossing a page, branch taken, branch into another page. The two crossing fields
      // stay false because of the zero operands and indexes. The result has to be a terminated
      // string, since it is compared as one.
      cpu_opBusCycles(u8(op), OpCycleState{m8, x8, e, dl, false, taken, false}, want);
      EXPECT_EQ(got, want) << cpu_opInfo(u8(op)).mnem << " $" << std::hex << op << std::dec << " m8=" << m8
                           << " x8=" << x8 << " e=" << e << " dl=" << dl;
    }
  }
}

// The instruction table's registers, flags and stack effect against what the core does,
// for every opcode in the four native width states from many random register states: a
// register or flag the table says the instruction leaves alone keeps its value, E changes
// only by XCE, and S moves by the table's stack bytes (TCS and TXS set it, XCE into
// emulation mode puts it in page 1).
TEST(CpuRegisters, InstructionTableNamesEveryRegisterAndFlagAnInstructionChanges) {
  // A fixed seed repeats the same register states on every run with the same C library, so a
  // failure can be reproduced.
  std::srand(7);
  auto rnd16 = [] { return u16(std::rand() & 0xFFFF); };
  for (int op = 0; op < 256; op++) {
    const OpInfo& info = cpu_opInfo(u8(op));
    // SEP, PLP, RTI and XCE may clear the high bytes of X and Y by the width rule.
    const bool widthRule = info.kind == OK_SEP || info.kind == OK_PLP || info.kind == OK_RTI || info.kind == OK_XCE;
    // The width state is not looped over: it comes from the random status byte, and the 64 trials
    // per opcode are what brings up the four combinations of M and X.
    for (int trial = 0; trial < 64; trial++) {
      CpuFixture f;
      Cpu* c = f.cpu;
      const u8 p = u8(std::rand() & 0xFF);
      // The flags come first because the lines below ask flagX how wide X and Y may be. An index
      // with a high byte while flagX is set would break the core's width rule and could show up as
      // a change the instruction did not make.
      cpu_setFlags(c, p);
      c->a = rnd16();
      c->x = c->flagX ? u16(std::rand() & 0xFF) : rnd16();
      c->y = c->flagX ? u16(std::rand() & 0xFF) : rnd16();
      c->dp = rnd16();
      c->dbr = u8(std::rand());
      // S between $1000 and $1FFF leaves room on both sides, so no push or pull runs through the
      // 16-bit wrap and the difference checked below is just the byte count.
      c->sp = u16(0x1000 + (std::rand() & 0x0FFF));
      // The opcode and three random bytes cover the longest instruction, which is four bytes.
      for (int i = 0; i < 4; i++) f.bus->mem[0x8000 + i] = i == 0 ? u8(op) : u8(std::rand());
      // A copy of the whole struct, taken after the setup and before the step, so later
      // differences belong to the instruction.
      const Cpu before = *c;
      f.step();
      const std::string what = std::string(info.mnem) + " $" + std::to_string(op) + " P=" + std::to_string(p);
      // The checks go one way only. A register the table lists as written may happen to keep its
      // value, for example when the same number is loaded, so only registers that are not listed
      // are compared.
      if (!(info.writes & OR_A)) {
        EXPECT_EQ(c->a, before.a) << what;
      }
      if (!(info.writes & OR_X) && !widthRule) {
        EXPECT_EQ(c->x, before.x) << what;
      }
      if (!(info.writes & OR_Y) && !widthRule) {
        EXPECT_EQ(c->y, before.y) << what;
      }
      if (!(info.writes & OR_D)) {
        EXPECT_EQ(c->dp, before.dp) << what;
      }
      if (!(info.writes & OR_DB)) {
        EXPECT_EQ(c->dbr, before.dbr) << what;
      }
      if (!(info.writes & OR_PB)) {
        EXPECT_EQ(c->pbr, before.pbr) << what;
      }
      // The exclusive or leaves the status bits that differ, and they must all lie within the
      // table's mask. With mask $82, a change of $80 passes and a change of $81 fails on bit 0.
      const u8 changed = u8(cpu_getFlags(c) ^ cpu_getFlags(&before));
      EXPECT_EQ(changed & ~info.flags, 0) << what;
      // E is not part of the status byte, so the mask above cannot cover it.
      if (info.kind != OK_XCE) {
        EXPECT_EQ(c->flagE, before.flagE) << what;
      }
      // Pushes lower S and give a positive count, pulls a negative one. Both sides are cut to 16
      // bits so that they compare equal: a one-byte pull is $FFFF on each. The widths are those
      // from before the step, because PLP and RTI may change them.
      if (info.kind != OK_TCS && info.kind != OK_TXS && info.kind != OK_XCE) {
        EXPECT_EQ(u16(before.sp - c->sp), u16(cpu_opStackBytes(u8(op), before.flagM, before.flagX))) << what;
      }
    }
  }
}

// The conditions the table cannot see from zero operands: an index crossing a page and
// a taken branch into another page in emulation mode.
TEST(CpuCycles, TablePenaltiesForCrossingAPage) {
  // Each row states the crossing by hand in its OpCycleState, and the code and registers have to
  // produce that same crossing on the real core. The last two rows differ only in mode: the branch
  // leaves its page in both, but the extra cycle is due with E=1 alone.
  struct Case {
    const char* name;
    std::vector<u8> code;
    bool e;
    u16 x, y;
    OpCycleState state;
  } cases[] = {
      {"LDA abs,X crossing", {0xBD, 0xFF, 0x12}, false, 1, 0, {true, true, false, false, true, false, false}},
      {"LDA abs,X same page", {0xBD, 0x00, 0x12}, false, 1, 0, {true, true, false, false, false, false, false}},
      {"BNE into the next page, E=1", {0xD0, 0x7F}, true, 0, 0, {true, true, true, false, false, true, true}},
      {"BNE into the next page, E=0", {0xD0, 0x7F}, false, 0, 0, {true, true, false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    CpuFixture f;
    f.cpu->flagE = c.e;
    f.cpu->x = c.x;
    f.cpu->y = c.y;
    // Starting at $80F0 puts the branch near the end of its page: the next instruction would be at
    // $80F2, and adding $7F gives $8171 in the next page.
    f.cpu->pc = 0x80F0;
    for (size_t i = 0; i < c.code.size(); i++) f.bus->mem[0x80F0 + i] = c.code[i];
    f.step();
    const OpCycleCounts n = cpu_opCycles(c.code[0], c.state);
    EXPECT_EQ(f.bus->cycles, n.program + n.data + n.io) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Flag and arithmetic results

struct AluCase {
  // An 8-bit row still gives A as 16 bits, so its result also says what becomes of the high byte.
  const char* name;
  u8 opcode;  // an immediate-mode instruction
  bool m8, decimal, carry;
  u16 a, operand;
  u16 result;  // expected A (compares: unchanged A)
  const char* flags;  // expected N V Z C as "nvzc" letters, upper case when set
};

// Decimal 58+46 is 104, so A keeps $04 and C takes the hundred. In subtraction C means that no
// borrow happened: $10-$01 ends with C set, while $00-$01 gives $99 with C clear. The rows marked
// as keeping B check that an 8-bit operation leaves the high byte alone: $AB01 plus 1 plus carry
// is $AB03.
const AluCase kAluCases[] = {
    {"ADC dec 58+46", 0x69, 1, 1, 0, 0x58, 0x46, 0x04, "nVzC"},
    {"ADC dec 99+01", 0x69, 1, 1, 0, 0x99, 0x01, 0x00, "nvZC"},
    {"ADC dec 09+01 carry in", 0x69, 1, 1, 1, 0x09, 0x01, 0x11, "nvzc"},
    {"ADC dec 16 1234+8766", 0x69, 0, 1, 0, 0x1234, 0x8766, 0x0000, "nvZC"},
    {"ADC dec 16 0999+0001", 0x69, 0, 1, 0, 0x0999, 0x0001, 0x1000, "nvzc"},
    {"SBC dec 10-01", 0xE9, 1, 1, 1, 0x10, 0x01, 0x09, "nvzC"},
    {"SBC dec 00-01", 0xE9, 1, 1, 1, 0x00, 0x01, 0x99, "Nvzc"},
    {"SBC dec 16 1000-0001", 0xE9, 0, 1, 1, 0x1000, 0x0001, 0x0999, "nvzC"},
    {"SBC dec 16 0000-0001", 0xE9, 0, 1, 1, 0x0000, 0x0001, 0x9999, "Nvzc"},
    {"ADC bin 7F+01", 0x69, 1, 0, 0, 0x7F, 0x01, 0x80, "NVzc"},
    {"ADC bin FF+01", 0x69, 1, 0, 0, 0xFF, 0x01, 0x00, "nvZC"},
    {"ADC bin keeps B", 0x69, 1, 0, 1, 0xAB01, 0x01, 0xAB03, "nvzc"},
    {"ADC bin 16 7FFF+1", 0x69, 0, 0, 0, 0x7FFF, 0x0001, 0x8000, "NVzc"},
    {"SBC bin 80-01", 0xE9, 1, 0, 1, 0x80, 0x01, 0x7F, "nVzC"},
    {"SBC bin 16 0-1", 0xE9, 0, 0, 1, 0x0000, 0x0001, 0xFFFF, "Nvzc"},
    {"CMP equal", 0xC9, 1, 0, 0, 0x42, 0x42, 0x42, "nvZC"},
    {"CMP less", 0xC9, 1, 0, 1, 0x41, 0x42, 0x41, "Nvzc"},
    {"CMP 16 greater", 0xC9, 0, 0, 0, 0x8000, 0x0001, 0x8000, "nvzC"},
    {"AND 16", 0x29, 0, 0, 0, 0xF0F0, 0x8F0F, 0x8000, "Nvzc"},
    {"EOR 8 keeps B", 0x49, 1, 0, 0, 0x12FF, 0xFF, 0x1200, "nvZc"},
    {"BIT # sets only Z", 0x89, 1, 0, 0, 0x01, 0xC0, 0x01, "nvZc"},
};

// Spells the four flags in a fixed order, a capital for set, so that a failure shows them all in
// one readable string.
std::string nvzc(const Cpu* c) {
  std::string s;
  s += c->flagN ? 'N' : 'n';
  s += c->flagV ? 'V' : 'v';
  s += c->flagZ ? 'Z' : 'z';
  s += c->flagC ? 'C' : 'c';
  return s;
}

TEST(CpuAlu, ArithmeticLogicAndCompareResults) {
  for (const AluCase& c : kAluCases) {
    SCOPED_TRACE(c.name);
    CpuFixture f;
    // X stays at 8 bits throughout, as no row here uses an index register. The flags not named, V
    // and N among them, start clear.
    cpu_setFlags(f.cpu, u8((c.m8 ? 0x20 : 0) | 0x10 | (c.decimal ? 0x08 : 0) | (c.carry ? 0x01 : 0)));
    f.cpu->a = c.a;
    // Low byte first. With 8-bit A the instruction takes only the low byte, and the high byte
    // after it is not reached in this single step.
    f.load(0x8000, {c.opcode, u8(c.operand), u8(c.operand >> 8)});
    f.step();
    EXPECT_EQ(f.cpu->a, c.result);
    EXPECT_EQ(nvzc(f.cpu), c.flags);
  }
}

struct ShiftCase {
  const char* name;
  u8 opcode;  // accumulator form
  bool m8, carry;
  u16 a, result;
  const char* flags;
};

// ROR on $0002 with carry in gives $0001 plus the old carry in bit 15, so $8001 with N set and C
// clear. ASL on $1281 in 8 bits shifts $81 to $102: $02 stays, bit 8 goes to C, and the high byte
// $12 is kept.
const ShiftCase kShiftCases[] = {
    {"ASL 8", 0x0A, 1, 0, 0x1281, 0x1202, "nvzC"},
    {"LSR 16", 0x4A, 0, 0, 0x8001, 0x4000, "nvzC"},
    {"ROL 8 carry in", 0x2A, 1, 1, 0x0040, 0x0081, "Nvzc"},
    {"ROR 16 carry in", 0x6A, 0, 1, 0x0002, 0x8001, "Nvzc"},
    {"ROR 8 to zero", 0x6A, 1, 0, 0x0001, 0x0000, "nvZC"},
    {"DEC 16 wraps", 0x3A, 0, 0, 0x0000, 0xFFFF, "Nvzc"},
    {"INC 8 wraps keeps B", 0x1A, 1, 0, 0x34FF, 0x3400, "nvZc"},
};

TEST(CpuAlu, AccumulatorShiftsAndIncrements) {
  for (const ShiftCase& c : kShiftCases) {
    SCOPED_TRACE(c.name);
    CpuFixture f;
    cpu_setFlags(f.cpu, u8((c.m8 ? 0x20 : 0) | 0x10 | (c.carry ? 0x01 : 0)));
    f.cpu->a = c.a;
    f.load(0x8000, {c.opcode});
    f.step();
    EXPECT_EQ(f.cpu->a, c.result);
    EXPECT_EQ(nvzc(f.cpu), c.flags);
  }
}

// BIT takes N and V from bits 7 and 6 of the memory byte, both set in $C0, and Z from A AND
// memory, here $01 AND $C0 = 0. TSB then works on $01, whose top bits are clear, so N and V would
// fall if it touched them.
TEST(CpuAlu, BitAndTestAndSetKeepTheirFlagRules) {
  CpuFixture f;
  f.cpu->a = 0x01;
  // Cleared first, so that finding them set afterwards proves BIT did it.
  f.cpu->flagN = f.cpu->flagV = false;
  f.load(0x8000, {0x24, 0x10, 0x04, 0x11});  // BIT $10; TSB $11
  f.bus->mem[0x10] = 0xC0;
  f.bus->mem[0x11] = 0x01;
  f.step();
  EXPECT_TRUE(f.cpu->flagN);
  EXPECT_TRUE(f.cpu->flagV);
  EXPECT_TRUE(f.cpu->flagZ);
  f.step();  // TSB leaves N and V alone and reports A AND old value
  EXPECT_EQ(f.bus->mem[0x11], 0x01);
  EXPECT_FALSE(f.cpu->flagZ);
  EXPECT_TRUE(f.cpu->flagN);
  EXPECT_TRUE(f.cpu->flagV);
}

TEST(CpuRegisters, TransfersFollowRegisterWidths) {
  CpuFixture f;
  f.cpu->a = 0x12FF;
  f.load(0x8000, {0xAA, 0x8A, 0x9A, 0x5B, 0xFB, 0x9A});  // TAX TXA TXS TCD XCE TXS
  // A is now 16 bits wide and X still 8, so the two transfers that follow run with different
  // widths: TAX takes $FF out of $12FF, and N comes from bit 7.
  f.cpu->flagM = false;
  f.step();  // TAX with 8-bit X
  EXPECT_EQ(f.cpu->x, 0x00FF);
  EXPECT_TRUE(f.cpu->flagN);
  f.step();  // TXA with 16-bit A copies all of X
  EXPECT_EQ(f.cpu->a, 0x00FF);
  f.cpu->x = 0x0042;
  f.step();  // TXS native
  EXPECT_EQ(f.cpu->sp, 0x0042);
  f.cpu->a = 0x0000;
  f.step();  // TCD: 16-bit Z
  EXPECT_EQ(f.cpu->dp, 0x0000);
  EXPECT_TRUE(f.cpu->flagZ);
  // XCE swaps C with E, so a set carry enters emulation mode, and the old E, which was 0, ends up
  // in C.
  f.cpu->flagC = true;
  f.cpu->x = 0x0042;
  f.step();  // XCE enters emulation: page 1 stack, 8-bit registers
  EXPECT_TRUE(f.cpu->flagE);
  EXPECT_FALSE(f.cpu->flagC);
  EXPECT_EQ(f.cpu->sp, 0x0142);
  f.cpu->x = 0x0042;
  // The previous step left S at $0142, the value expected next, so it is moved away to make the
  // result of TXS visible.
  f.cpu->sp = 0x01FF;
  f.step();  // TXS in emulation keeps the high byte at 1
  EXPECT_EQ(f.cpu->sp, 0x0142);
}

TEST(CpuRegisters, StatusRegisterRulesOnRepSepAndXce) {
  CpuFixture f;
  f.cpu->x = 0x00FF;
  f.cpu->y = 0x0012;
  // REP #$30, LDX #$1234, SEP #$10, SEC, XCE, REP #$30. The three-byte LDX is decoded correctly
  // only because the first REP has made X 16 bits wide.
  f.load(0x8000, {0xC2, 0x30, 0xA2, 0x34, 0x12, 0xE2, 0x10, 0x38, 0xFB, 0xC2, 0x30});
  f.step();  // REP #$30
  EXPECT_FALSE(f.cpu->flagM);
  EXPECT_FALSE(f.cpu->flagX);
  f.step();  // LDX #$1234
  EXPECT_EQ(f.cpu->x, 0x1234);
  f.cpu->a = 0xABCD;
  f.step();  // SEP #$10 drops the index high bytes, never A's
  EXPECT_EQ(f.cpu->x, 0x0034);
  EXPECT_EQ(f.cpu->a, 0xABCD);
  // A stack pointer outside page 1, so that the switch to emulation has something to correct: the
  // low byte $34 stays and the high byte becomes 1.
  f.cpu->sp = 0x1234;
  f.step();  // SEC
  f.step();  // XCE into emulation
  EXPECT_TRUE(f.cpu->flagE && f.cpu->flagM && f.cpu->flagX);
  EXPECT_EQ(f.cpu->sp, 0x0134);
  f.step();  // REP #$30 cannot clear M and X in emulation
  EXPECT_TRUE(f.cpu->flagM && f.cpu->flagX);
}

// ---------------------------------------------------------------------------
// Stack in emulation mode

TEST(CpuStack, EmulationStackWrapsInPageOneNativeDoesNot) {
  // Both modes write the byte to $0100; they part only in the decrement, which gives $01FF in
  // emulation mode and $00FF in native mode.
  struct Case {
    bool e;
    const char* cycles;
    u16 sp;
  } cases[] = {
      {true, "R008000 I W000100=42", 0x01FF},
      {false, "R008000 I W000100=42", 0x00FF},
  };
  for (const Case& c : cases) {
    CpuFixture f;
    f.cpu->flagE = c.e;
    f.cpu->sp = 0x0100;
    f.cpu->a = 0x42;
    f.load(0x8000, {0x48});  // PHA
    EXPECT_EQ(f.step(), c.cycles);
    EXPECT_EQ(f.cpu->sp, c.sp);
  }
  CpuFixture f;  // a pull at $01FF in emulation comes from $0100
  f.cpu->flagE = true;
  f.load(0x8000, {0x68});
  f.bus->mem[0x100] = 0x77;
  EXPECT_EQ(f.step(), "R008000 I I R000100");
  EXPECT_EQ(f.cpu->a & 0xFF, 0x77);
}

// Emulation mode at the page's edges, worked out by hand from the data sheet's rules:
// the 6502's own stack instructions wrap every byte within page 1; the 65816's (PEA, PEI,
// PER, PHD, PLD, PLB, JSL, RTL, JSR (a,X)) count S through 16 bits and only put it back
// into page 1 when they end; BRK, COP and RTI are the 6502's (no bank, emulation
// vectors, break bit set in the pushed P). (d,X) with D off a page boundary takes the
// pointer's high byte from the low byte's page.
struct EmulationCase {
  CycleCase c;
  // S once the instruction has ended. PHD from $0100 counts down to $00FE and is put back at
  // $01FE; PLD from $01FF counts up to $0201 and ends at $0101.
  u16 spAfter;
};

// The two JSR rows show why the write addresses matter as well as S. Both start at $0100 and end
// at $01FE, but JSR abs writes its second byte to $01FF while JSR (a,X) writes it to $00FF. In the
// pointer rows D=$0201 plus $FE is $02FF, so the high byte comes from $0200 in emulation mode and
// from $0300 in native mode.
const EmulationCase kEmulationCases[] = {
    {{"PHD at S=$0100 runs on to $00FF", {0x0B}, 1, 1, 1, 0, 0, 0, 0x1234, 0x100, {},
      "R008000 I W000100=12 | W0000FF=34", 0x8001, -1}, 0x01FE},
    {{"PEA at S=$0100", {0xF4, 0x78, 0x56}, 1, 1, 1, 0, 0, 0, 0, 0x100, {},
      "R008000 R008001 R008002 W000100=56 | W0000FF=78", 0x8003, -1}, 0x01FE},
    {{"PEI at S=$0100", {0xD4, 0x10}, 1, 1, 1, 0, 0, 0, 0, 0x100, {{0x10, 0xCD}, {0x11, 0xAB}},
      "R008000 R008001 R000010 R000011 W000100=AB | W0000FF=CD", 0x8002, -1}, 0x01FE},
    {{"PER at S=$0100", {0x62, 0x10, 0x00}, 1, 1, 1, 0, 0, 0, 0, 0x100, {},
      "R008000 R008001 R008002 I W000100=80 | W0000FF=13", 0x8003, -1}, 0x01FE},
    {{"PLD at S=$01FF pulls from $0200", {0x2B}, 1, 1, 1, 0, 0, 0, 0, 0x1FF, {{0x200, 0x34}, {0x201, 0x12}},
      "R008000 I I R000200 | R000201", 0x8001, -1}, 0x0101},
    {{"PLB at S=$01FF pulls from $0200", {0xAB}, 1, 1, 1, 0, 0, 0, 0, 0x1FF, {{0x200, 0x7F}},
      "R008000 I I | R000200", 0x8001, -1}, 0x0100},
    {{"JSL at S=$0100", {0x22, 0x56, 0x34, 0x12}, 1, 1, 1, 0, 0, 0, 0, 0x100, {},
      "R008000 R008001 R008002 W000100=00 I R008003 W0000FF=80 | W0000FE=03", 0x3456, -1}, 0x01FD},
    {{"RTL at S=$01FF pulls from $0200", {0x6B}, 1, 1, 1, 0, 0, 0, 0, 0x1FF,
      {{0x200, 0x03}, {0x201, 0x90}, {0x202, 0x00}}, "R008000 I I R000200 R000201 | R000202", 0x9004, -1}, 0x0102},
    {{"JSR (a,X) at S=$0100", {0xFC, 0x00, 0x90}, 1, 1, 1, 0, 0x02, 0, 0, 0x100, {{0x9002, 0x78}, {0x9003, 0x56}},
      "R008000 R008001 W000100=80 W0000FF=02 R008002 I R009002 | R009003", 0x5678, -1}, 0x01FE},
    {{"JSR abs at S=$0100 wraps", {0x20, 0x34, 0x12}, 1, 1, 1, 0, 0, 0, 0, 0x100, {},
      "R008000 R008001 R008002 I W000100=80 | W0001FF=02", 0x1234, -1}, 0x01FE},
    {{"RTS at S=$01FF wraps", {0x60}, 1, 1, 1, 0, 0, 0, 0, 0x1FF, {{0x100, 0x02}, {0x101, 0x90}, {0x200, 0x55}},
      "R008000 I I R000100 R000101 | I", 0x9003, -1}, 0x0101},
    {{"RTI at S=$01FE wraps, no bank", {0x40}, 1, 1, 1, 0, 0, 0, 0, 0x1FE,
      {{0x1FF, 0x30}, {0x100, 0x00}, {0x101, 0x90}}, "R008000 I I R0001FF R000100 | R000101", 0x9000, -1}, 0x0101},
    {{"BRK at S=$0101 wraps, emulation vector", {0x00, 0xEE}, 1, 1, 1, 0, 0, 0, 0, 0x101,
      {{0xFFE6, 0x00}, {0xFFE7, 0xA0}, {0xFFFE, 0x00}, {0xFFFF, 0xB0}},
      "R008000 R008001 W000101=80 W000100=02 W0001FF=30 R00FFFE | R00FFFF", 0xB000, -1}, 0x01FE},
    {{"COP at S=$0100 wraps, emulation vector", {0x02, 0xEE}, 1, 1, 1, 0, 0, 0, 0, 0x100,
      {{0xFFF4, 0x00}, {0xFFF5, 0xB0}}, "R008000 R008001 W000100=80 W0001FF=02 W0001FE=30 R00FFF4 | R00FFF5",
      0xB000, -1}, 0x01FD},
    {{"LDA (d,X) D=$0201 pointer $02FF/$0200", {0xA1, 0xFE}, 1, 1, 1, 0, 0, 0, 0x0201, 0x1FF,
      {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}, {0x7E4000, 0x11}},
      "R008000 R008001 I I R0002FF R000200 | R7E4000", 0x8002, 0x11}, 0x01FF},
    {{"STA (d,X) D=$0280 X=$7F pointer $02FF/$0200", {0x81, 0x00}, 1, 1, 1, 0x42, 0x7F, 0, 0x0280, 0x1FF,
      {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 I I R0002FF R000200 | W7E4000=42", 0x8002, -1},
     0x01FF},
    {{"LDA (d,X) native D=$0201 pointer $02FF/$0300", {0xA1, 0xFE}, 1, 1, 0, 0, 0, 0, 0x0201, 0x1FF,
      {{0x2FF, 0x00}, {0x200, 0x40}, {0x300, 0x50}}, "R008000 R008001 I I R0002FF R000300 | R7E5000", 0x8002, -1},
     0x01FF},
};

TEST(CpuStack, EmulationModeStackAndPointerRulesAtThePageEdges) {
  for (const EmulationCase& e : kEmulationCases) {
    checkCycles(e.c);
    // A further run is needed because the fixtures inside checkCycles are gone by now, and with
    // them the final S.
    CpuFixture f;
    setup(f, e.c);
    f.step();
    EXPECT_EQ(f.cpu->sp, e.spAfter) << e.c.name;
  }
}

// JSR at $8000 is three bytes long, so it pushes $8002, high byte first. RTS adds one to what it
// pulls and continues at $8003.
TEST(CpuStack, JsrPushesItsLastByteAndRtsReturnsAfterIt) {
  CpuFixture f;
  f.load(0x8000, {0x20, 0x00, 0x90});
  f.load(0x9000, {0x60});
  f.step();
  EXPECT_EQ(f.bus->mem[0x1FF], 0x80);
  EXPECT_EQ(f.bus->mem[0x1FE], 0x02);
  f.step();
  EXPECT_EQ(f.cpu->pc, 0x8003);
  EXPECT_EQ(f.cpu->sp, 0x01FF);
}

// ---------------------------------------------------------------------------
// Reset, interrupts, WAI and STP

TEST(CpuControl, HardResetSequence) {
  CpuFixture f;
  // Values a reset must get rid of; the first read at $000000 shows that the bank and the counter
  // are both zero before the sequence starts.
  f.cpu->pbr = 0x12;
  f.cpu->pc = 0x3456;
  cpu_reset(f.cpu, true);
  EXPECT_EQ(f.cpu->pc, 0);
  f.load(0xFFFC, {0x00, 0x80});
  // Where an interrupt would push three bytes, the reset sequence reads instead. S counts down
  // through page 1 from $0100 over $01FF and $01FE, and so ends at $01FD. The start address comes
  // from the vector at $FFFC last.
  EXPECT_EQ(f.step(), "R000000 I R000100 R0001FF R0001FE R00FFFC R00FFFD");
  EXPECT_EQ(f.cpu->sp, 0x01FD);
  EXPECT_TRUE(f.cpu->flagE && f.cpu->flagM && f.cpu->flagX && f.cpu->flagI);
  EXPECT_FALSE(f.cpu->flagD);
  EXPECT_EQ(f.cpu->pbr, 0);
  EXPECT_EQ(f.cpu->pc, 0x8000);
  EXPECT_FALSE(f.cpu->resetRequest);
}

TEST(CpuControl, SoftResetKeepsRegistersAndClearsHalts) {
  CpuFixture f;
  f.cpu->sp = 0x01F0;
  f.cpu->a = 0x1234;
  f.cpu->stopped = true;
  f.cpu->nmiRequest = true;
  f.cpu->flagD = true;
  cpu_reset(f.cpu, false);
  EXPECT_FALSE(f.cpu->stopped || f.cpu->nmiRequest);
  f.step();
  // The sequence's three stack accesses move S down from $01F0 to $01ED, where a hard reset would
  // have ended at $01FD.
  EXPECT_EQ(f.cpu->sp, 0x01ED);
  EXPECT_EQ(f.cpu->a, 0x1234);
  EXPECT_FALSE(f.cpu->flagD);
}

// In emulation mode an interrupt is the 6502's: three bytes (no bank), bit 4 of the
// pushed P clear, the vectors at $FFFA and $FFFE.
TEST(CpuControl, InterruptEntryPushesTheBankInNativeModeOnly) {
  struct Case {
    const char* name;
    bool e, nmi;
    const char* cycles;
  } cases[] = {
      {"NMI native", false, true,
       "R058000 I W0001FF=05 W0001FE=80 W0001FD=00 W0001FC=38 R00FFEA R00FFEB"},
      {"IRQ emulation", true, false, "R058000 I W0001FF=80 W0001FE=00 W0001FD=28 R00FFFE R00FFFF"},
      {"NMI emulation", true, true, "R058000 I W0001FF=80 W0001FE=00 W0001FD=28 R00FFFA R00FFFB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuFixture f;
    f.cpu->flagE = c.e;
    f.cpu->flagD = true;
    f.cpu->pbr = 0x05;
    if (c.nmi) cpu_nmi(f.cpu);
    cpu_setIrq(f.cpu, !c.nmi);
    // Set by hand so that the next step is the interrupt entry itself, with no instruction polling
    // before it. The opcode read at $058000 is dropped, which is why the pushed address is still
    // $8000.
    f.cpu->intPending = true;
    // NMI vectors point to $A000 and IRQ vectors to $B000 in both modes, so pc tells which
    // interrupt was taken; which mode's vector was used shows in the addresses of the cycle list.
    // The pushed status is $38 in native mode (M, X and D) and $28 in emulation mode with bit 4
    // clear.
    f.load(0xFFEA, {0x00, 0xA0});
    f.load(0xFFEE, {0x00, 0xB0});
    f.load(0xFFFA, {0x00, 0xA0});
    f.load(0xFFFE, {0x00, 0xB0});
    EXPECT_EQ(f.step(), c.cycles);
    EXPECT_EQ(f.cpu->pc, c.nmi ? 0xA000 : 0xB000);
    EXPECT_EQ(f.cpu->pbr, 0);
    EXPECT_TRUE(f.cpu->flagI);
    EXPECT_FALSE(f.cpu->flagD || f.cpu->intPending || f.cpu->nmiRequest);
  }
}

TEST(CpuControl, NmiWinsOverIrqAndIrqFollowsOnceEnabled) {
  CpuFixture f;
  f.load(0x8000, {0xEA});
  f.load(0xFFEA, {0x00, 0xA0});
  f.load(0xFFEE, {0x00, 0xB0});
  f.load(0xA000, {0x58, 0xEA, 0xEA});  // CLI NOP NOP
  cpu_nmi(f.cpu);
  cpu_setIrq(f.cpu, true);
  f.step();  // NOP polls: both lines active
  EXPECT_TRUE(f.cpu->intPending);
  // This step is the NMI entry. It sets I, which holds the IRQ back, but the IRQ line is a level
  // and stays active until someone lowers it.
  f.step();
  EXPECT_EQ(f.cpu->pc, 0xA000);
  EXPECT_TRUE(f.cpu->irqLine);
  f.step();  // CLI: its poll saw I still set
  EXPECT_FALSE(f.cpu->intPending);
  f.step();  // NOP sees I clear
  EXPECT_TRUE(f.cpu->intPending);
  f.step();
  EXPECT_EQ(f.cpu->pc, 0xB000);
}

TEST(CpuControl, NmiDuringLastIdleOfBranchWaitsOneInstruction) {
  CpuFixture f;
  f.load(0x8000, {0x80, 0x00, 0xEA});  // BRA +0; NOP
  f.bus->onCycle = [&](int i) {
    // Cycles 0 and 1 fetch the branch and cycle 2 is its idle. The branch polls before that idle,
    // so a request raised here is left for the next instruction's poll.
    if (i == 2) cpu_nmi(f.cpu);  // the branch's final idle
  };
  f.step();
  EXPECT_FALSE(f.cpu->intPending);
  // The callback would otherwise fire again: the interrupt entry below also has a cycle 2 and
  // would latch a second NMI.
  f.bus->onCycle = nullptr;
  // The implied form turns its idle into an opcode read when an interrupt follows.
  EXPECT_EQ(f.step(), "R008002 R008003");
  EXPECT_TRUE(f.cpu->intPending);
  f.step();
  EXPECT_EQ(f.bus->mem[0x1FE], 0x80);
  EXPECT_EQ(f.bus->mem[0x1FD], 0x03);  // return address is after the NOP
}

TEST(CpuControl, WaitResumesOnIrqWithOrWithoutEnteringHandler) {
  struct Case {
    bool flagI;
    u16 pcAfter;
  } cases[] = {{true, 0x8002}, {false, 0xB000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flagI ? "I set" : "I clear");
    CpuFixture f;
    f.cpu->flagI = c.flagI;
    f.load(0x8000, {0xCB, 0xEA});  // WAI NOP
    f.load(0xFFEE, {0x00, 0xB0});
    f.step();
    EXPECT_TRUE(f.cpu->waiting);
    // While waiting, a step is a single halted cycle and the program counter does not move.
    EXPECT_EQ(f.step(), "H");
    EXPECT_EQ(f.step(), "H");
    cpu_setIrq(f.cpu, true);
    // Two idle cycles lead out of the wait and use up a whole step, so the NOP or the interrupt
    // entry comes with the next one.
    EXPECT_EQ(f.step(), "I I");
    EXPECT_FALSE(f.cpu->waiting);
    EXPECT_EQ(f.cpu->intPending, !c.flagI);
    f.step();
    EXPECT_EQ(f.cpu->pc, c.pcAfter);
  }
}

TEST(CpuControl, StopHaltsUntilReset) {
  CpuFixture f;
  f.load(0x8000, {0xDB});
  f.step();
  cpu_nmi(f.cpu);
  cpu_setIrq(f.cpu, true);
  // Both interrupts are requested, yet each step is still one halted cycle. Unlike WAI, STP is not
  // ended by them.
  for (int i = 0; i < 3; i++) EXPECT_EQ(f.step(), "H");
  EXPECT_EQ(f.cpu->pc, 0x8001);
  cpu_reset(f.cpu, false);
  f.load(0xFFFC, {0x00, 0x90});
  // cpu_reset only requests the sequence; this step runs it and loads the vector written just
  // above.
  f.step();
  EXPECT_FALSE(f.cpu->stopped);
  EXPECT_EQ(f.cpu->pc, 0x9000);
}

// ---------------------------------------------------------------------------
// Block moves

TEST(CpuBlockMove, MvnMovesOneBytePerStepUntilCountExpires) {
  CpuFixture f;
  f.cpu->flagX = false;
  // A holds the number of bytes less one, so 2 moves three bytes. Until A passes zero and becomes
  // $FFFF, the program counter stays on the instruction and the next step moves another byte.
  f.cpu->a = 2;
  f.cpu->x = 0x1000;
  f.cpu->y = 0x2000;
  f.load(0x8000, {0x54, 0x7F, 0x7E});  // MVN src $7E, dest $7F
  f.load(0x7E1000, {1, 2, 3, 4});
  f.step();
  EXPECT_EQ(f.cpu->pc, 0x8000);
  f.step();
  f.step();
  EXPECT_EQ(f.cpu->a, 0xFFFF);
  EXPECT_EQ(f.cpu->pc, 0x8003);
  EXPECT_EQ(f.cpu->x, 0x1003);
  EXPECT_EQ(f.cpu->y, 0x2003);
  // The destination bank is the first operand byte, and the move leaves it in the data bank
  // register.
  EXPECT_EQ(f.cpu->dbr, 0x7F);
  EXPECT_EQ(f.bus->mem[0x7F2000], 1);
  EXPECT_EQ(f.bus->mem[0x7F2002], 3);
  // The fourth source byte was not copied, which shows that the move stopped on time.
  EXPECT_EQ(f.bus->mem[0x7F2003], 0);
}

TEST(CpuBlockMove, MvpCountsDownWithEightBitIndexesAndYieldsToInterrupts) {
  CpuFixture f;
  f.cpu->a = 1;
  f.cpu->x = 0x00;
  f.cpu->y = 0x10;
  f.load(0x8000, {0x44, 0x7E, 0x7E});  // MVP
  f.load(0x7E0000, {0xAA});
  f.load(0x7EFFFF, {0xBB});
  f.load(0xFFEA, {0x00, 0xA0});
  // Latched before the move starts, so the first byte's poll already finds it. With A=1 one byte
  // is still to come, so the interrupt falls in the middle of the move.
  cpu_nmi(f.cpu);
  f.step();
  EXPECT_EQ(f.cpu->x, 0x00FF);  // 8-bit index wraps within its byte
  EXPECT_EQ(f.cpu->y, 0x000F);
  EXPECT_EQ(f.bus->mem[0x7E0010], 0xAA);
  EXPECT_EQ(f.cpu->pc, 0x8000);
  EXPECT_TRUE(f.cpu->intPending);
  f.step();  // interrupt between two bytes returns to the move itself
  EXPECT_EQ(f.bus->mem[0x1FE], 0x80);
  EXPECT_EQ(f.bus->mem[0x1FD], 0x00);
}

// ---------------------------------------------------------------------------
// Native-code hook and PC trace

int g_hookCalls = 0;
// Read by the hook below. It is global, like the call counter, because the hook is a plain
// function that receives only the Cpu.
bool g_hookResult = false;
// Returning true tells the core that the hook has done the work, so it must leave pc where
// execution goes on. Returning false lets the core run the instruction as usual.
bool testHook(Cpu* cpu) {
  g_hookCalls++;
  if (g_hookResult) cpu->pc = 0x9000;
  return g_hookResult;
}

TEST(CpuHook, HookRunsBeforeEachInstructionAndCanReplaceIt) {
  CpuFixture f;
  f.load(0x8000, {0xEA, 0xEA});
  // The hook pointer is global to the process. It is set back to null at the end of the test, or
  // every later fixture would call testHook as well.
  g_cpuRecompHook = testHook;
  g_hookCalls = 0;
  g_hookResult = true;
  EXPECT_EQ(f.step(), "");  // no fetch, no cycle
  EXPECT_EQ(f.cpu->pc, 0x9000);
  g_hookResult = false;
  f.cpu->pc = 0x8000;
  EXPECT_EQ(f.step(), "R008000 I");
  // Not offered an interrupt entry step.
  f.cpu->intPending = true;
  f.step();
  // Three steps but two calls: one for the replaced instruction and one for the NOP that ran, none
  // for the interrupt entry.
  EXPECT_EQ(g_hookCalls, 2);
  g_cpuRecompHook = nullptr;
}

TEST(CpuTrace, ListedAddressesPrintOneLineEachTime) {
  ASSERT_TRUE(kTraceEnvSet);
  CpuFixture f;
  // The trace compares full 24-bit addresses, so the program has to run in bank $12 to match the
  // list.
  f.cpu->pbr = 0x12;
  f.cpu->a = 0x00AB;
  f.cpu->x = 0x0005;
  // NOP NOP NOP BRA -5: visits $8000 twice; $8001/$8002 are past the eighth entry.
  f.load(0x128000, {0xEA, 0xEA, 0xEA, 0x80, 0xFB});
  testing::internal::CaptureStderr();
  // The visits are $8000, $8001, $8002, $8003 and $8000 again, since the branch ends at $8005 and
  // goes back 5. Three of the five are among the first eight entries, so three lines are expected.
  for (int i = 0; i < 5; i++) f.step();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "PCT 128000 a=00AB x=0005\n"
            "PCT 128003 a=00AB x=0005\n"
            "PCT 128000 a=00AB x=0005\n");
}

// ---------------------------------------------------------------------------
// Save state

TEST(CpuState, FieldsRoundTripInTheirStreamOrder) {
  CpuFixture f;
  Cpu* c = f.cpu;
  c->flagC = true;
  c->flagE = false;
  c->resetRequest = true;
  c->intPending = true;
  c->pbr = 0x12;
  c->dbr = 0x34;
  // Each 16-bit register gets its own value, so two fields swapped in the stream show up in the
  // comparison.
  c->a = 0x1111;
  c->x = 0x2222;
  c->y = 0x3333;
  c->sp = 0x4444;
  c->pc = 0x5555;
  c->dp = 0x6666;
  // True makes a handler that collects data and false, used further down, one that reads it back;
  // cpu_handleState is the same call for both directions, so one field order serves saving and
  // loading.
  StateHandler* out = sh_init(true, nullptr, 0);
  cpu_handleState(c, out);
  // 15 booleans take one byte each, then two bank bytes and six 16-bit registers follow: 15 + 2 +
  // 12 = 29 bytes. The pair of ones in the middle is flagM and flagX, which the fixture sets.
  const std::vector<u8> expected = {1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1,  // booleans
                                    0x12, 0x34,
                                    0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66};
  // The size is asserted before the bytes are compared, because the comparison reads offset bytes
  // from data.
  ASSERT_EQ(out->offset, int(expected.size()));
  EXPECT_EQ(std::vector<u8>(out->data, out->data + out->offset), expected);

  // A new fixture starts with other values, such as S at $01FF and no reset request, so what is
  // found after loading must have come from the stream.
  CpuFixture g;
  StateHandler* in = sh_init(false, out->data, out->offset);
  cpu_handleState(g.cpu, in);
  EXPECT_EQ(g.cpu->pbr, 0x12);
  EXPECT_EQ(g.cpu->dp, 0x6666);
  EXPECT_EQ(g.cpu->sp, 0x4444);
  EXPECT_TRUE(g.cpu->flagX && g.cpu->flagM && g.cpu->intPending && g.cpu->resetRequest);
  EXPECT_FALSE(g.cpu->flagE || g.cpu->stopped);
  // The reading handler was made from the writer's buffer, so it is released first.
  sh_free(in);
  sh_free(out);
}

}  // namespace
