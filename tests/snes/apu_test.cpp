#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/spc.h"
#include "snes/statehandler.h"

namespace {

struct ApuFixture : ::testing::Test {
  Apu* apu = nullptr;
  void SetUp() override {
    apu = apu_init(nullptr);
    apu_reset(apu);
  }
  void TearDown() override { apu_free(apu); }

  // Runs until the SPC700 shows `value` on output port `port` (as the main CPU would poll it).
  bool waitPort(int port, u8 value, int limit = 200000) {
    for (int spent = 0; spent < limit; spent += apu_runCycles(apu, 16))
      if (apu->outPorts[port] == value) return true;
    return false;
  }

  // Main-CPU side of the boot program's transfer protocol: one block to `dest`, then
  // execution from `entry`.
  bool upload(u16 dest, const std::vector<u8>& code, u16 entry) {
    if (!waitPort(0, 0xaa) || apu->outPorts[1] != 0xbb) return false;
    apu->inPorts[1] = 1;
    apu->inPorts[2] = dest & 0xff;
    apu->inPorts[3] = dest >> 8;
    apu->inPorts[0] = 0xcc;
    if (!waitPort(0, 0xcc)) return false;
    u8 index = 0;
    for (u8 byte : code) {
      apu->inPorts[1] = byte;
      apu->inPorts[0] = index;
      if (!waitPort(0, index)) return false;
      index++;
    }
    u8 kick = static_cast<u8>(index + 2);
    if (kick == 0) kick++;
    apu->inPorts[1] = 0;
    apu->inPorts[2] = entry & 0xff;
    apu->inPorts[3] = entry >> 8;
    apu->inPorts[0] = kick;
    return waitPort(0, kick);
  }
};

TEST_F(ApuFixture, ResetStartsBootProgramThroughItsVector) {
  Spc* spc = apu->spc;
  // The reset sequence is one call of eight cycles ending at the vector in the boot program.
  EXPECT_EQ(apu_runCycles(apu, 1), 8);
  EXPECT_EQ(spc->pc, 0xffc0);
  EXPECT_EQ(spc->sp, 0xfd);
  // Then whole instructions: MOV X,#$EF; MOV SP,X; MOV A,#0; MOV (X),A.
  for (int want : {2, 2, 2, 4}) EXPECT_EQ(apu_runCycles(apu, 1), want);
  EXPECT_EQ(spc->sp, 0xef);
  EXPECT_EQ(apu_runCycles(apu, 0), 0);
  EXPECT_EQ(apu_runCycles(apu, -5), 0);
  EXPECT_EQ(apu->cycles, 18u);
}

TEST_F(ApuFixture, RunCyclesOvershootsByLessThanOneInstruction) {
  for (int wanted : {1, 31, 100, 17088}) {
    u32 before = apu->cycles;
    int ran = apu_runCycles(apu, wanted);
    EXPECT_GE(ran, wanted);
    EXPECT_LT(ran, wanted + 12);
    EXPECT_EQ(apu->cycles - before, static_cast<u32>(ran));
  }
}

TEST_F(ApuFixture, SoundGeneratorRunsOnEveryThirtySecondCycle) {
  // One NTSC frame's share of audio cycles makes one frame of samples.
  int ran = apu_runCycles(apu, 17088);
  // A sample is output on the last of every 32 cycles.
  EXPECT_EQ(apu->dsp->sampleWrite, ran / 32);
  for (int k = 0; k < 64; k++) apu_cycle(apu);
  apu_sync(apu);
  EXPECT_EQ(apu->dsp->sampleWrite, (ran + 64) / 32);
}

// The boot program greets with $AA/$BB, takes a block through the ports and jumps to it.
TEST_F(ApuFixture, BootProgramUploadsAndRunsAProgram) {
  const std::vector<u8> program = {
      0xe8, 0x5a,        // MOV A,#$5A
      0xc4, 0xf5,        // MOV $F5,A
      0x8f, 0x77, 0xf6,  // MOV $F6,#$77
      0x8f, 0x00, 0xf1,  // MOV $F1,#$00 (boot program off)
      0xe5, 0xc0, 0xff,  // MOV A,$FFC0 (now the RAM beneath)
      0xc4, 0xf7,        // MOV $F7,A
      0xef,              // SLEEP
  };
  apu->ram[0xffc0] = 0x3c;  // RAM beneath the boot program, untouched by it
  ASSERT_TRUE(upload(0x0300, program, 0x0300));
  apu_runCycles(apu, 200);
  for (size_t k = 0; k < program.size(); k++) ASSERT_EQ(apu->ram[0x300 + k], program[k]) << k;
  EXPECT_EQ(apu->outPorts[1], 0x5a);
  EXPECT_EQ(apu->outPorts[2], 0x77);
  EXPECT_EQ(apu->outPorts[3], 0x3c);
  EXPECT_FALSE(apu->romReadable);
  EXPECT_TRUE(apu->spc->stopped);
  // Halted: every further call is one idle cycle.
  EXPECT_EQ(apu_runCycles(apu, 5), 5);
}

TEST_F(ApuFixture, RegisterWindowReadsAndWrites) {
  apu->inPorts[0] = 0x11;
  apu->inPorts[3] = 0x44;
  for (u16 adr = 0xf4; adr <= 0xf9; adr++) apu_write(apu, adr, static_cast<u8>(adr));
  EXPECT_EQ(apu_read(apu, 0xf4), 0x11);  // reads see the main CPU's bytes...
  EXPECT_EQ(apu_read(apu, 0xf7), 0x44);
  EXPECT_EQ(apu->outPorts[0], 0xf4);     // ...writes go the other way
  EXPECT_EQ(apu->outPorts[3], 0xf7);
  EXPECT_EQ(apu_read(apu, 0xf8), 0xf8);
  EXPECT_EQ(apu_read(apu, 0xf9), 0xf9);

  apu_write(apu, 0xfa, 0x20);
  apu_write(apu, 0xfc, 0x03);
  EXPECT_EQ(apu->timer[0].target, 0x20);
  EXPECT_EQ(apu->timer[2].target, 0x03);
  for (u16 adr : {0xf0, 0xf1, 0xfa, 0xfb, 0xfc}) EXPECT_EQ(apu_read(apu, adr), 0) << adr;
  // Every write also lands in RAM at its address.
  EXPECT_EQ(apu->ram[0xf4], 0xf4);
  EXPECT_EQ(apu->ram[0xfa], 0x20);
  apu_write(apu, 0xfd, 0x99);
  EXPECT_EQ(apu->ram[0xfd], 0x99);
  EXPECT_EQ(apu_read(apu, 0xfd), 0);  // the counter, not the RAM
  // Outside page 0 the same offsets are plain RAM.
  apu_write(apu, 0x01f4, 0x5e);
  EXPECT_EQ(apu->outPorts[0], 0xf4);
  EXPECT_EQ(apu_read(apu, 0x01f4), 0x5e);
}

TEST_F(ApuFixture, ControlClearsInputPortPairsAndMapsBootProgram) {
  struct Case {
    u8 control;
    u8 want[4];
  };
  const Case cases[] = {
      {0x10, {0, 0, 3, 4}}, {0x20, {1, 2, 0, 0}}, {0x30, {0, 0, 0, 0}}, {0x80, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; k++) apu->inPorts[k] = static_cast<u8>(k + 1);
    apu_write(apu, 0xf1, c.control);
    for (int k = 0; k < 4; k++) EXPECT_EQ(apu->inPorts[k], c.want[k]) << int(c.control) << " port " << k;
  }

  apu_write(apu, 0xffc0, 0x12);  // writes go beneath the boot program
  apu_write(apu, 0xffff, 0x34);
  EXPECT_EQ(apu_read(apu, 0xffc0), 0xcd);
  EXPECT_EQ(apu_read(apu, 0xfffe), 0xc0);
  EXPECT_EQ(apu_read(apu, 0xffff), 0xff);
  apu_write(apu, 0xf1, 0x00);
  EXPECT_EQ(apu_read(apu, 0xffc0), 0x12);
  EXPECT_EQ(apu_read(apu, 0xffff), 0x34);
  EXPECT_EQ(apu_read(apu, 0xffbf), 0x00);
}

TEST_F(ApuFixture, DspWindowIgnoresWritesAboveSeventyF) {
  apu_write(apu, 0xf2, 0x05);
  apu_write(apu, 0xf3, 0x12);
  EXPECT_EQ(apu->dsp->regs[0x05], 0x12);
  apu_write(apu, 0xf2, 0x85);
  EXPECT_EQ(apu_read(apu, 0xf2), 0x85);
  apu_write(apu, 0xf3, 0x34);
  EXPECT_EQ(apu->dsp->regs[0x05], 0x12);
  EXPECT_EQ(apu_read(apu, 0xf3), 0x12);  // reads mirror register $05
  apu_write(apu, 0xf2, 0x0c);            // main volume reaches the generator's registers
  apu_write(apu, 0xf3, 0x7f);
  EXPECT_EQ(apu->dsp->regs[0x0c], 0x7f);
}

// The timers' clocks run from reset: the first tick comes a whole period after
// it (128 cycles for timers 0 and 1, 16 for timer 2), then one every period.
TEST_F(ApuFixture, TimersCountAtTheirRates) {
  struct Case {
    u8 target;
    int cycles;
    u8 want[3];
  };
  const Case cases[] = {
      {1, 1, {0, 0, 0}},
      {1, 15, {0, 0, 0}},
      {1, 16, {0, 0, 1}},
      {1, 127, {0, 0, 7}},
      {1, 128, {1, 1, 8}},
      {1, 200, {1, 1, 12}},
      {2, 200, {0, 0, 6}},
      {0, 4095, {0, 0, 0}},  // target 0 means 256 ticks
      {0, 4096, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    apu_reset(apu);
    for (u16 adr = 0xfa; adr <= 0xfc; adr++) apu_write(apu, adr, c.target);
    apu_write(apu, 0xf1, 0x07);
    for (int k = 0; k < c.cycles; k++) apu_cycle(apu);
    for (int t = 0; t < 3; t++)
      EXPECT_EQ(apu_read(apu, static_cast<u16>(0xfd + t)), c.want[t])
          << "target " << int(c.target) << " after " << c.cycles << " cycles, timer " << t;
    for (int t = 0; t < 3; t++) EXPECT_EQ(apu_read(apu, static_cast<u16>(0xfd + t)), 0);  // read clears
  }
}

TEST_F(ApuFixture, TimerCounterWrapsAtSixteenAndOnlyRestartsOnEnable) {
  apu_write(apu, 0xfc, 1);
  apu_write(apu, 0xf1, 0x04);
  for (int k = 0; k < 16 * 18; k++) apu_cycle(apu);
  apu_sync(apu);
  EXPECT_EQ(apu->timer[2].counter, 18 & 15);
  apu_write(apu, 0xf1, 0x04);  // already enabled: keeps counting
  EXPECT_EQ(apu->timer[2].counter, 2);
  apu_write(apu, 0xf1, 0x00);
  for (int k = 0; k < 64; k++) apu_cycle(apu);
  apu_sync(apu);
  EXPECT_EQ(apu->timer[2].counter, 2);  // disabled: frozen
  apu_write(apu, 0xf1, 0x04);           // enable edge: restarts
  EXPECT_EQ(apu->timer[2].counter, 0);
  EXPECT_EQ(apu->timer[2].divider, 0);
}

TEST_F(ApuFixture, ResetClearsEverything) {
  apu_runCycles(apu, 5000);
  apu_write(apu, 0xf1, 0x07);
  apu_write(apu, 0xf2, 0x33);
  apu->inPorts[2] = 9;
  apu->outPorts[1] = 9;
  apu->ram[0x1234] = 9;
  apu_reset(apu);
  EXPECT_EQ(apu->cycles, 0u);
  EXPECT_TRUE(apu->romReadable);
  EXPECT_EQ(apu->dspAddr, 0);
  EXPECT_EQ(apu->inPorts[2], 0);
  EXPECT_EQ(apu->outPorts[1], 0);
  EXPECT_EQ(apu->ram[0x1234], 0);
  for (const ApuTimer& t : apu->timer) {
    EXPECT_FALSE(t.enabled);
    EXPECT_EQ(t.prescaler, 0);
    EXPECT_EQ(t.counter, 0);
  }
  EXPECT_TRUE(apu->spc->resetPending);
  EXPECT_EQ(apu_runCycles(apu, 1), 8);
}

TEST_F(ApuFixture, StateRoundTripContinuesIdentically) {
  apu_runCycles(apu, 3000);
  apu_write(apu, 0xfb, 5);
  apu_write(apu, 0xf1, 0x82);
  apu->inPorts[5] = 0x66;

  StateHandler* save = sh_init(true, nullptr, 0);
  apu_handleState(apu, save);
  // Fixed layout at the front: romReadable, dspAddr, six input and four output ports, cycles,
  // TEST, then per timer enabled, line, level, prescaler, divider, target, counter.
  EXPECT_EQ(save->data[0], 1);
  EXPECT_EQ(save->data[7], 0x66);
  u32 savedCycles;
  memcpy(&savedCycles, save->data + 12, 4);
  EXPECT_EQ(savedCycles, apu->cycles);
  EXPECT_EQ(save->data[16], 0x0A);  // TEST as after reset
  EXPECT_EQ(save->data[17 + 7], 1);  // timer 1 enabled
  EXPECT_EQ(save->data[17 + 7 + 5], 5);  // timer 1 target
  EXPECT_EQ(0, memcmp(save->data + 38, apu->ram, 0x10000));

  apu_runCycles(apu, 20000);
  std::vector<u8> ramAfter(apu->ram, apu->ram + 0x10000);
  u32 cyclesAfter = apu->cycles;
  u16 pcAfter = apu->spc->pc;
  u8 counterAfter = apu->timer[1].counter;

  Apu* other = apu_init(nullptr);
  apu_reset(other);
  StateHandler* load = sh_init(false, save->data, save->offset);
  apu_handleState(other, load);
  EXPECT_EQ(load->offset, save->offset);
  apu_runCycles(other, 20000);
  EXPECT_EQ(other->cycles, cyclesAfter);
  EXPECT_EQ(other->spc->pc, pcAfter);
  EXPECT_EQ(other->timer[1].counter, counterAfter);
  EXPECT_EQ(0, memcmp(other->ram, ramAfter.data(), ramAfter.size()));
  sh_free(load);
  sh_free(save);
  apu_free(other);
}

// Arbitrary programs and register writes in any order: the unit never leaves
// its arrays and its counters stay within their ranges.
TEST_F(ApuFixture, RandomProgramsAndRegisterWritesStayInRange) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 8; round++) {
    apu_reset(apu);
    for (u8& b : apu->ram) b = static_cast<u8>(rng());
    for (int k = 0; k < 64; k++) apu_write(apu, static_cast<u16>(0xf0 + rng() % 16), static_cast<u8>(rng()));
    apu->spc->resetPending = false;
    apu->spc->pc = static_cast<u16>(rng());
    int ran = 0;
    while (ran < 50000) {
      int step = apu_runCycles(apu, 1);
      ASSERT_GE(step, 1);
      ASSERT_LE(step, 12 * 10);  // TEST's wait states stretch a cycle up to ten
      ran += step;
      if (apu->spc->stopped) {  // resume elsewhere so the run covers many instructions
        apu->spc->stopped = false;
        apu->spc->pc = static_cast<u16>(rng());
      }
    }
    for (const ApuTimer& t : apu->timer) EXPECT_LE(t.counter, 15);
  }
}

}  // namespace
