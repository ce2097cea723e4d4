#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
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

// ---- The S-DSP's schedule seen from the sound CPU ----------------------------
// Cycle k of the unit (counted from reset, no wait states) first runs the
// S-DSP's cycle (k + 28) & 31 and then makes the SPC700's access, so an access
// in cycle k is seen by the stages of cycles k + 1 on. Each case's program sets
// the chip up through $F2/$F3, points $F2 at the register under test and
// waits on port 0; the test releases it so that the timed write lands exactly
// in the stage's cycle + offset (-1: just in time, 0: one cycle late).

// Voice 0 plays a looping block of constant samples (1024, stored doubled) at
// pitch 1.0 through a direct GAIN of $7F (envelope 2032), full volumes.
const std::vector<std::pair<u8, u8>> kVoiceSetup = {
    {0x6C, 0x20}, {0x5D, 0x02}, {0x04, 0x00}, {0x00, 0x7F}, {0x01, 0x7F}, {0x0C, 0x7F},
    {0x1C, 0x7F}, {0x05, 0x00}, {0x07, 0x7F}, {0x03, 0x10},
};

// Source 8 of a directory at $0000: its entry at $0020 starts and loops at $0030,
// a block in page 0 that a timed MOV dp,#imm can rewrite.
const std::vector<std::pair<u8, u8>> kPageZeroSource = {{0x5D, 0x00}, {0x04, 0x08}};
const std::vector<std::pair<u8, u8>> kPageZeroBlock = {
    {0x20, 0x30}, {0x21, 0x00}, {0x22, 0x30}, {0x23, 0x00}, {0x30, 0xB3}, {0x31, 0x11},
    {0x32, 0x11}, {0x33, 0x11}, {0x34, 0x11}, {0x35, 0x11}, {0x36, 0x11}, {0x37, 0x11},
    {0x38, 0x11},
};

struct TimedWrite {
  const char* name;
  std::vector<std::pair<u8, u8>> extra;  // after kVoiceSetup
  bool keyOn;                            // voice 0 keyed on before the timed write
  u8 reg, value;
  int phase;       // the S-DSP cycle of the stage that takes the register
  int poll;        // 1: the stage's sample polls key-on and key-off, 2: it does not, 0: either
  int offset;      // -1: the write lands one cycle before the stage, 0: in its cycle
  int after;       // cycles after the stage's cycle when the result is read
  std::function<int(Apu*)> observe;
  int expected;
  u8 dest = 0xF3;  // where the timed MOV dp,#value writes: $F3, or a byte of page 0
  std::vector<std::pair<u8, u8>> memory = {};  // page-0 bytes the program writes first
  // Writes that follow the timed one, each landing `at` cycles after the stage's cycle
  // (after the timed write, in order): a second write placed against the first.
  struct Later {
    u8 dest, reg, value;
    int at;
  };
  std::vector<Later> later = {};
  // 0 or more: the case's result is whether `observe` differs from a run in which the
  // last write stores this value instead (the register's previous value).
  int baseline = -1;
};

struct DspScheduleFixture : ApuFixture {
  static u8 dspReg(Apu* a, u8 reg) { return dsp_read(a->dsp, reg); }
  static std::pair<int, int> lastSample(Apu* a) {
    const i16* s = a->dsp->sampleRing[(a->dsp->sampleWrite - 1) & 1023];
    return {s[0], s[1]};
  }

  // Runs one case; returns what `observe` reads (or, with a baseline, whether it
  // differs from what the baseline run reads).
  int run(const TimedWrite& c) {
    failed = false;
    const int got = runOnce(c, -1);
    if (c.baseline < 0 || failed) return got;
    const int base = runOnce(c, c.baseline);
    return failed ? base : int(got != base);
  }
  bool failed = false;  // the program could not be set up or timed (the result is a code)
  int fail(int code) {
    failed = true;
    return code;
  }

  int runOnce(const TimedWrite& c, int lastValue) {
    apu_reset(apu);
    std::vector<u8> image(0x100, 0);
    // Directory at $0200: source 0 starts and loops at $0210; its block ends and loops.
    image[0x00] = 0x10; image[0x01] = 0x02; image[0x02] = 0x10; image[0x03] = 0x02;
    image[0x10] = 0xB3;
    for (int i = 1; i < 9; i++) image[0x10 + i] = 0x11;
    // Source 1 starts and loops at $0230, a block that ends without looping (silence);
    // source 2 at $0240 loops a block of samples alternating 7168 and -7168.
    image[0x04] = 0x30; image[0x05] = 0x02; image[0x06] = 0x30; image[0x07] = 0x02;
    image[0x30] = 0xB1;
    image[0x08] = 0x40; image[0x09] = 0x02; image[0x0A] = 0x40; image[0x0B] = 0x02;
    image[0x40] = 0xB3;
    for (int i = 1; i < 9; i++) image[0x30 + i] = 0x11, image[0x40 + i] = 0x79;
    std::vector<u8> code;
    auto dspWrite = [&](u8 reg, u8 value) {
      for (u8 b : {u8(0x8F), reg, u8(0xF2), u8(0x8F), value, u8(0xF3)}) code.push_back(b);
    };
    for (auto [a, v] : c.memory) {
      for (u8 b : {u8(0x8F), v, a}) code.push_back(b);  // MOV a,#v
    }
    for (auto [r, v] : kVoiceSetup) dspWrite(r, v);
    for (auto [r, v] : c.extra) dspWrite(r, v);
    if (c.keyOn) dspWrite(0x4C, 0x01);
    for (u8 b : {u8(0x8F), c.reg, u8(0xF2)}) code.push_back(b);  // MOV $F2,#reg
    const u16 loop = u16(0x0300 + code.size());
    for (u8 b : {0xE4, 0xF4, 0xF0, 0xFC}) code.push_back(b);          // MOV A,$F4 / BEQ loop
    const bool lastIsTimed = c.later.empty();
    const u8 timedValue = lastIsTimed && lastValue >= 0 ? u8(lastValue) : c.value;
    for (u8 b : {u8(0x8F), timedValue, c.dest}) code.push_back(b);  // MOV $F3,#value
    // Each later write: padding (NOPs, one 3-cycle MOV A,$F4 for an odd count), then
    // MOV $F2,#reg when it changes (5 cycles) and MOV dest,#value (5, the write last).
    int landed = c.offset;
    u8 dspAddr = c.reg;
    for (size_t i = 0; i < c.later.size(); i++) {
      const TimedWrite::Later& l = c.later[i];
      const bool select = l.dest == 0xF3 && l.reg != dspAddr;
      int pad = l.at - landed - (select ? 10 : 5);
      if (pad < 0 || pad == 1) return fail(-4000);
      if (pad & 1) {
        for (u8 b : {0xE4, 0xF4}) code.push_back(b);
        pad -= 3;
      }
      for (; pad > 0; pad -= 2) code.push_back(0x00);
      if (select) {
        for (u8 b : {u8(0x8F), l.reg, u8(0xF2)}) code.push_back(b);
        dspAddr = l.reg;
      }
      const u8 v = i + 1 == c.later.size() && lastValue >= 0 ? u8(lastValue) : l.value;
      for (u8 b : {u8(0x8F), v, l.dest}) code.push_back(b);
      landed = l.at;
    }
    const u16 spin = u16(0x0300 + code.size());
    for (u8 b : {0x2F, 0xFE}) code.push_back(b);                      // BRA spin
    image.insert(image.end(), code.begin(), code.end());
    if (!upload(0x0200, image, 0x0300)) return fail(-1000);
    apu->inPorts[0] = 0;  // the program's setup is still running: hold it at its loop
    for (int i = 0x4000; i < 0x6000; i++) apu->ram[i] = 0xAA;
    Spc* spc = apu->spc;
    for (int guard = 0; spc->pc != loop; guard++) {
      if (guard > 100000) return fail(-2000);
      spc_runOpcode(spc);
    }
    // From the loop's first cycle C the port is read in cycle C + 2 and the write lands
    // in C + 9. Let the voice settle, then release the program at the chosen cycle.
    const u32 settle = apu->cycles + 1200;
    u32 stage = 0;
    for (int guard = 0;; guard++) {
      if (guard > 100000) return fail(-3000);
      if (spc->pc == loop && apu->cycles >= settle) {
        stage = apu->cycles + 9 - u32(c.offset);
        const bool phaseOk = int((stage + 28) & 31) == c.phase;
        const bool polls = (stage - 2) % 64 == 0;
        const bool pollOk = c.poll == 0 || (c.poll == 1) == polls;
        if (phaseOk && pollOk) break;
      }
      spc_runOpcode(spc);
    }
    apu->inPorts[0] = 1;
    while (spc->pc != spin) spc_runOpcode(spc);
    if (apu->cycles > stage + u32(c.after) + 1) return fail(-5000);
    while (apu->cycles < stage + u32(c.after) + 1) apu_cycle(apu);
    apu_sync(apu);
    return c.observe(apu);
  }
};

TEST_F(DspScheduleFixture, RegistersAreTakenOnTheCycleOfTheirStage) {
  const auto envx = [](Apu* a) { return int(dspReg(a, 0x08)); };
  const auto endx0 = [](Apu* a) { return dspReg(a, 0x7C) & 1; };
  const auto outxNot55 = [](Apu* a) { return int(dspReg(a, 0x09) != 0x55); };
  const auto leftIsRight = [](Apu* a) { return int(lastSample(a).first == lastSample(a).second); };
  const auto leftSounds = [](Apu* a) { return int(lastSample(a).first != 0); };
  const auto echoByte = [](Apu* a) { return int(a->ram[0x5000]); };
  const TimedWrite cases[] = {
      // KON is polled on cycle 30 of every other sample; key-on clears ENDX at V5 and
      // writes it back at V7 (cycle 2), four cycles after the poll.
      {"KON in time for the poll", {}, false, 0x4C, 0x01, 30, true, -1, 8, endx0, 0},
      {"KON one cycle late waits two samples", {}, false, 0x4C, 0x01, 30, true, 0, 8, endx0, 1},
      // KOFF is taken by the same poll; release steps 8 per sample, and ENVX (V9, cycle
      // 4) shows the level before the sample's step: 2032 - 16 = 2016 two samples on.
      {"KOFF in time", {}, true, 0x5C, 0x01, 30, true, -1, 72, envx, 2016 >> 4},
      {"KOFF late", {}, true, 0x5C, 0x01, 30, true, 0, 72, envx, 2032 >> 4},
      // GAIN is read by voice 0's V3 on cycle 30: the new level shows in the next ENVX.
      {"GAIN in time", {}, true, 0x07, 0x40, 30, false, -1, 40, envx, 1024 >> 4},
      {"GAIN late", {}, true, 0x07, 0x40, 30, false, 0, 40, envx, 2032 >> 4},
      // ADSR1 is latched at V2 (cycle 21), nine cycles before the envelope uses it:
      // attack rate 31 lifts 1024 to 2047.
      {"ADSR1 in time", {{0x07, 0x40}}, true, 0x05, 0x8F, 21, false, -1, 48, envx, 2047 >> 4},
      {"ADSR1 late", {{0x07, 0x40}}, true, 0x05, 0x8F, 21, false, 0, 48, envx, 1024 >> 4},
      // FLG bit 7 silences after voice 0's output of cycle 30 is made: the next ENVX is 0.
      {"FLG soft reset in time", {}, true, 0x6C, 0xA0, 30, false, -1, 40, envx, 0},
      {"FLG soft reset late", {}, true, 0x6C, 0xA0, 30, false, 0, 40, envx, 2032 >> 4},
      // VOLL is read by V4 (cycle 31); the sample leaves on cycle 27, 28 cycles later.
      {"VOLL in time", {}, true, 0x00, 0x00, 31, false, -1, 28, leftIsRight, 0},
      {"VOLL late", {}, true, 0x00, 0x00, 31, false, 0, 28, leftIsRight, 1},
      // MVOLL is applied on cycle 26, the mute bit of FLG on cycle 27.
      {"MVOLL in time", {}, true, 0x0C, 0x00, 26, false, -1, 1, leftIsRight, 0},
      {"MVOLL late", {}, true, 0x0C, 0x00, 26, false, 0, 1, leftIsRight, 1},
      {"FLG mute in time", {}, true, 0x6C, 0x60, 27, false, -1, 0, leftSounds, 0},
      {"FLG mute late", {}, true, 0x6C, 0x60, 27, false, 0, 0, leftSounds, 1},
      // The chip writes ENVX at V9 (cycle 4) and OUTX at V8 (cycle 3) over what the CPU wrote.
      {"ENVX written just before V9 is replaced", {}, true, 0x08, 0x55, 4, false, -1, 1, envx, 2032 >> 4},
      {"ENVX written in V9's cycle stays a sample", {}, true, 0x08, 0x55, 4, false, 0, 1, envx, 0x55},
      {"OUTX written just before V8 is replaced", {}, true, 0x09, 0x55, 3, false, -1, 1, outxNot55, 1},
      {"OUTX written in V8's cycle stays a sample", {}, true, 0x09, 0x55, 3, false, 0, 1, outxNot55, 0},
      // ESA is latched on cycle 29 after the pointer of the sample was made (cycle 22):
      // with EDL 0 the next sample's writes (cycles 29, 30) land at the new base.
      {"ESA in time", {{0x6D, 0x40}, {0x7D, 0x00}, {0x6C, 0x00}}, true, 0x6D, 0x50, 29, false, -1, 34, echoByte, 0x00},
      {"ESA late", {{0x6D, 0x40}, {0x7D, 0x00}, {0x6C, 0x00}}, true, 0x6D, 0x50, 29, false, 0, 34, echoByte, 0xAA},
      // The BRR header byte is read at V3b (cycle 25); its end-without-loop code
      // silences the voice at V3c (cycle 30): ENVX reads 0 from the sample after.
      {"BRR header in time", kPageZeroSource, true, 0x00, 0xB1, 25, false, -1, 44, envx, 0, 0x30, kPageZeroBlock},
      {"BRR header late", kPageZeroSource, true, 0x00, 0xB1, 25, false, 0, 44, envx, 2032 >> 4, 0x30, kPageZeroBlock},
  };
  for (const TimedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// Key-on polled on cycle 30: five samples of start (the last one runs the first
// envelope step, with output 0), so the first output is made on the sixth
// sample's cycle 30 (poll + 192) and reaches OUTX at its V8 (cycle 3, poll + 197).
TEST_F(DspScheduleFixture, KeyOnStartsAfterFiveSamples) {
  const auto outxSounds = [](Apu* a) { return int(dspReg(a, 0x09) != 0); };
  const auto envx = [](Apu* a) { return int(dspReg(a, 0x08)); };
  const auto endx0 = [](Apu* a) { return dspReg(a, 0x7C) & 1; };
  const TimedWrite cases[] = {
      // Only every other sample polls: a KON in time for the cycle 30 of one that does
      // not is taken 32 cycles later.
      {"KON before a sample without a poll waits", {}, false, 0x4C, 0x01, 30, 2, -1, 8, endx0, 1},
      {"and is taken by the next sample's poll", {}, false, 0x4C, 0x01, 30, 2, -1, 40, endx0, 0},
      {"OUTX silent up to the sixth sample's V8", {}, false, 0x4C, 0x01, 30, true, -1, 196, outxSounds, 0},
      {"OUTX shows the first output at it", {}, false, 0x4C, 0x01, 30, true, -1, 197, outxSounds, 1},
      {"ENVX 0 after the fifth sample", {}, false, 0x4C, 0x01, 30, true, -1, 166, envx, 0},
      {"ENVX shows the GAIN level after the sixth", {}, false, 0x4C, 0x01, 30, true, -1, 198, envx, 2032 >> 4},
      {"a late KON starts two samples later", {}, false, 0x4C, 0x01, 30, true, 0, 197 + 64, outxSounds, 1},
      {"and is still silent 64 cycles after the timely one", {}, false, 0x4C, 0x01, 30, true, 0, 196 + 64, outxSounds, 0},
  };
  for (const TimedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// Cases anchored on a key-on taken by the poll of cycle 30 of sample s0 (the
// stage's cycle S): the start runs on s1-s5, three blocks' pairs are decoded on
// s2-s4, the first output is made on s6 and, at pitch 1.0, the block's last pair
// is decoded on s10 (V4, cycle 31), where the end flag sends the voice to the
// loop address. Cycle q of sample n (n >= 1) is S + 2 + 32 (n - 1) + q.
constexpr int at(int sample, int cycle) { return 2 + 32 * (sample - 1) + cycle; }

TimedWrite keyOnThen(const char* name, std::vector<TimedWrite::Later> later, int after,
                     std::function<int(Apu*)> observe, int expected,
                     std::vector<std::pair<u8, u8>> extra = {},
                     std::vector<std::pair<u8, u8>> memory = {}) {
  TimedWrite c{name, std::move(extra), false, 0x4C, 0x01, 30, 1, -1, after, std::move(observe),
               expected};
  c.memory = std::move(memory);
  c.later = std::move(later);
  return c;
}

// The same page-0 source with a second block at $0040 that ends without looping.
std::vector<std::pair<u8, u8>> pageZeroBlockAndSilence() {
  std::vector<std::pair<u8, u8>> m = kPageZeroBlock;
  m.push_back({0x40, 0xB1});
  return m;
}

// Voice registers and sample memory, each read by one stage of voice 0: SRCN at
// V1 (cycle 17), the directory entry at V2 (21, the start address while keying
// on, else the loop address), PITCHL at V2 and PITCHH at V3a (22), ADSR2 at V3c
// (30), the BRR byte pair at V3b (25) and V4 (31), VOLR at V5 (cycle 0), and
// ENDX, or-ed at V5 and written back at V7 (cycle 2).
TEST_F(DspScheduleFixture, VoiceRegistersAndSampleBytesAreTakenOnTheCycleOfTheirStage) {
  const auto envx = [](Apu* a) { return int(dspReg(a, 0x08)); };
  const auto outx = [](Apu* a) { return int(dspReg(a, 0x09)); };
  const auto endx0 = [](Apu* a) { return dspReg(a, 0x7C) & 1; };
  const auto left = [](Apu* a) { return lastSample(a).first; };
  const auto leftIsRight = [](Apu* a) { return int(lastSample(a).first == lastSample(a).second); };
  const auto full = 2032 >> 4;  // ENVX of the direct GAIN $7F
  std::vector<std::pair<u8, u8>> alternating = {{0x04, 0x02}};
  std::vector<std::pair<u8, u8>> sustain = {{0x05, 0x8F}, {0x06, 0xE0}};
  std::vector<std::pair<u8, u8>> pageZero = kPageZeroSource;
  std::vector<TimedWrite> cases = {
      // Source 1 starts at a block that ends without looping: the voice stays silent.
      keyOnThen("SRCN in time for the start", {{0xF3, 0x04, 0x01, at(1, 17) - 1}}, 198, envx, 0),
      keyOnThen("SRCN late for the start", {{0xF3, 0x04, 0x01, at(1, 17)}}, 198, envx, full),
      // The loop address taken at s10's block end comes from the SRCN read at s10's V1.
      keyOnThen("SRCN in time for the loop", {{0xF3, 0x04, 0x01, at(10, 17) - 1}}, 400, envx, 0),
      keyOnThen("SRCN late for the loop", {{0xF3, 0x04, 0x01, at(10, 17)}}, 400, envx, full),
      // Directory in page 0, source 8's entry at $0020 (start $0022 loop), rewritten
      // to point at the silent block at $0040.
      keyOnThen("start address in time", {{0x20, 0, 0x40, at(1, 21) - 1}}, 198, envx, 0, pageZero,
                pageZeroBlockAndSilence()),
      keyOnThen("start address late", {{0x20, 0, 0x40, at(1, 21)}}, 198, envx, full, pageZero,
                pageZeroBlockAndSilence()),
      keyOnThen("loop address in time", {{0x22, 0, 0x40, at(10, 21) - 1}}, 400, envx, 0, pageZero,
                pageZeroBlockAndSilence()),
      keyOnThen("loop address late", {{0x22, 0, 0x40, at(10, 21)}}, 400, envx, full, pageZero,
                pageZeroBlockAndSilence()),
      // The first output (s6) interpolates the pair decoded on s2 at position 0:
      // weights 370, 1305, 374 on samples 1024, 1024, 1024 (stored doubled) give
      // OUTX 7; a first byte of $77 (7168, 7168, 1024) gives 12098 -> output 12002,
      // OUTX 46; a second byte of $77 (1024, 1024, 7168) gives 4292 -> 4258, OUTX 16.
      keyOnThen("first BRR byte in time", {{0x31, 0, 0x77, at(2, 25) - 1}}, 200, outx, 46, pageZero,
                kPageZeroBlock),
      keyOnThen("first BRR byte late", {{0x31, 0, 0x77, at(2, 25)}}, 200, outx, 7, pageZero,
                kPageZeroBlock),
      keyOnThen("second BRR byte in time", {{0x32, 0, 0x77, at(2, 31) - 1}}, 200, outx, 16, pageZero,
                kPageZeroBlock),
      keyOnThen("second BRR byte late", {{0x32, 0, 0x77, at(2, 31)}}, 200, outx, 7, pageZero,
                kPageZeroBlock),
      // ENDX: the end flag is or-ed in at s11's V5 and shows from its V7; a write
      // (which clears the register) before V5 leaves the new bit, one in V5's cycle
      // clears it with the rest.
      keyOnThen("ENDX not yet set in the cycle before V7", {}, at(11, 1), endx0, 0),
      keyOnThen("ENDX set from V7", {}, at(11, 2), endx0, 1),
      keyOnThen("ENDX cleared before V5 is set again", {{0xF3, 0x7C, 0x00, at(11, 0) - 1}}, at(11, 8),
                endx0, 1),
      keyOnThen("ENDX cleared in V5's cycle stays clear", {{0xF3, 0x7C, 0x00, at(11, 0)}}, at(11, 8),
                endx0, 0),
      // Pitch on the alternating source moves the interpolation position of the
      // next sample's output (the mix 2 samples on); a late write the one after.
      {"PITCHL in time", alternating, true, 0x02, 0x80, 21, 0, -1, 70, left, 1},
      {"PITCHL late", alternating, true, 0x02, 0x80, 21, 0, 0, 70, left, 0},
      {"PITCHH in time", alternating, true, 0x03, 0x11, 22, 0, -1, 69, left, 1},
      {"PITCHH late", alternating, true, 0x03, 0x11, 22, 0, 0, 69, left, 0},
      // Sustain rate 31 in place of 0: the level steps on this sample's V3c.
      {"ADSR2 in time", sustain, true, 0x06, 0xFF, 30, 0, -1, 61, left, 1},
      {"ADSR2 late", sustain, true, 0x06, 0xFF, 30, 0, 0, 61, left, 0},
      // VOLR is read at V5, on cycle 0; the sample leaves on cycle 27.
      {"VOLR in time", {}, true, 0x01, 0x00, 0, false, -1, 27, leftIsRight, 0},
      {"VOLR late", {}, true, 0x01, 0x00, 0, false, 0, 27, leftIsRight, 1},
  };
  for (TimedWrite& c : cases) {
    if (std::string(c.name).rfind("PITCH", 0) == 0) c.baseline = c.reg == 0x02 ? 0x00 : 0x10;
    if (std::string(c.name).rfind("ADSR2", 0) == 0) c.baseline = 0xE0;
  }
  for (const TimedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// Global registers: PMON at cycle 27 (used by voice 1's V3c on cycle 1), NON, EON
// and DIR at 28, FLG's noise rate at 30 (before voice 0's V3c of the same cycle),
// EFB at 26, EDL at 29 (while the echo position is 0), the echo buffer read at 22
// (left) and 23 (right) and written at 29 and 30, the FIR taps at 22 (tap 0), 23
// (1, 2), 24 (3-5) and 25 (6, 7).
TEST_F(DspScheduleFixture, GlobalRegistersAndTheEchoBufferAreTakenOnTheCycleOfTheirStage) {
  const auto outx = [](Apu* a) { return int(dspReg(a, 0x09)); };
  const auto envx = [](Apu* a) { return int(dspReg(a, 0x08)); };
  const auto left = [](Apu* a) { return lastSample(a).first; };
  const auto right = [](Apu* a) { return lastSample(a).second; };
  const auto byteAt = [](u16 addr) { return [addr](Apu* a) { return int(a->ram[addr]); }; };
  // Voice 1 plays the alternating source; voice 0 (output 2032) modulates it.
  std::vector<std::pair<u8, u8>> twoVoices = {{0x14, 0x02}, {0x10, 0x7F}, {0x11, 0x7F}, {0x15, 0x00},
                                              {0x17, 0x7F}, {0x13, 0x10}, {0x4C, 0x03}};
  // Echo at $5000 with EDL 0 (four bytes), writes on; voice 0 (2032 -> 2016 after
  // its volume) into the echo mix where EON is set.
  std::vector<std::pair<u8, u8>> echo = {{0x6D, 0x50}, {0x7D, 0x00}, {0x6C, 0x00}};
  std::vector<std::pair<u8, u8>> feedback = {{0x6D, 0x50}, {0x7D, 0x00}, {0x6C, 0x00},
                                             {0x4D, 0x01}, {0x7F, 0x40}};
  // Echo at $0000, writes on or off, FIR tap 7 at 64 and both echo volumes 127.
  std::vector<std::pair<u8, u8>> echoPageZero = {{0x6D, 0x00}, {0x7D, 0x00}, {0x6C, 0x00}};
  std::vector<std::pair<u8, u8>> echoRead = {{0x6D, 0x00}, {0x7D, 0x00}, {0x6C, 0x20},
                                             {0x7F, 0x40}, {0x2C, 0x7F}, {0x3C, 0x7F}};
  std::vector<std::pair<u8, u8>> firOnly = {{0x6D, 0x00}, {0x7D, 0x00}, {0x6C, 0x20}, {0x2C, 0x7F}};
  const std::vector<std::pair<u8, u8>> clearBuffer = {{0x00, 0}, {0x01, 0}, {0x02, 0}, {0x03, 0}};
  // Left word $4000 (8192 after the read's halving) in every history slot.
  const std::vector<std::pair<u8, u8>> impulse = {{0x00, 0}, {0x01, 0x40}, {0x02, 0}, {0x03, 0}};
  auto with = [](TimedWrite c, u8 dest, std::vector<std::pair<u8, u8>> memory) {
    c.dest = dest;
    c.memory = std::move(memory);
    return c;
  };
  std::vector<TimedWrite> cases = {
      {"PMON in time", twoVoices, false, 0x2D, 0x02, 27, 0, -1, 64, left, 1},
      {"PMON late", twoVoices, false, 0x2D, 0x02, 27, 0, 0, 64, left, 0},
      // Noise at its reset value $4000 gives -32768 -> output -32512, OUTX $81.
      {"NON in time", {}, true, 0x3D, 0x01, 28, 0, -1, 7, outx, 0x81},
      {"NON late", {}, true, 0x3D, 0x01, 28, 0, 0, 7, outx, 0x07},
      // Rate 31 steps the noise to $2000 before voice 0 uses it: 16384 -> 16256, OUTX $3F.
      {"FLG noise rate in time", {{0x3D, 0x01}}, true, 0x6C, 0x3F, 30, 0, -1, 5, outx, 0x3F},
      {"FLG noise rate late", {{0x3D, 0x01}}, true, 0x6C, 0x3F, 30, 0, 0, 5, outx, 0x81},
      // The echo write of the next sample (cycle 29) holds voice 0's 2016 ($07E0).
      {"EON in time", echo, true, 0x4D, 0x01, 28, 0, -1, 34, byteAt(0x5000), 0xE0},
      {"EON late", echo, true, 0x4D, 0x01, 28, 0, 0, 34, byteAt(0x5000), 0x00},
      // Tap 7 at 64 on the re-read 2016 (1008) gives 1008; feedback 127 adds 1000:
      // 3016 ($0BC8) is written on cycle 29.
      {"EFB in time", feedback, true, 0x0D, 0x7F, 26, 0, -1, 3, byteAt(0x5001), 0x0B},
      {"EFB late", feedback, true, 0x0D, 0x7F, 26, 0, 0, 3, byteAt(0x5001), 0x07},
      // EDL 1 taken at position 0: the next sample writes at $5004 (0, no voice in echo).
      {"EDL in time", echo, true, 0x7D, 0x01, 29, 0, -1, 32, byteAt(0x5004), 0x00},
      {"EDL late", echo, true, 0x7D, 0x01, 29, 0, 0, 32, byteAt(0x5004), 0xAA},
      // The chip's write (0) replaces a byte the CPU wrote before it, not one after.
      with({"echo write left in time", echoPageZero, true, 0, 0x55, 29, 0, -1, 1, byteAt(0x0000), 0},
           0x00, clearBuffer),
      with({"echo write left late", echoPageZero, true, 0, 0x55, 29, 0, 0, 1, byteAt(0x0000), 0x55},
           0x00, clearBuffer),
      with({"echo write right in time", echoPageZero, true, 0, 0x55, 30, 0, -1, 1, byteAt(0x0002), 0},
           0x02, clearBuffer),
      with({"echo write right late", echoPageZero, true, 0, 0x55, 30, 0, 0, 1, byteAt(0x0002), 0x55},
           0x02, clearBuffer),
      // $4000 in the buffer is 8192 through tap 7: the sample adds (8192 * 127) >> 7 =
      // 8128 to the voice's (2016 * 127) >> 7 = 2000.
      with({"echo read left in time", echoRead, true, 0, 0x40, 22, 0, -1, 5, left, 10128}, 0x01,
           clearBuffer),
      with({"echo read left late", echoRead, true, 0, 0x40, 22, 0, 0, 5, left, 2000}, 0x01,
           clearBuffer),
      with({"echo read right in time", echoRead, true, 0, 0x40, 23, 0, -1, 4, right, 10128}, 0x03,
           clearBuffer),
      with({"echo read right late", echoRead, true, 0, 0x40, 23, 0, 0, 4, right, 2000}, 0x03,
           clearBuffer),
      with({"FIR tap 0 in time", firOnly, true, 0x0F, 0x40, 22, 0, -1, 5, left, 10128}, 0xF3, impulse),
      with({"FIR tap 0 late", firOnly, true, 0x0F, 0x40, 22, 0, 0, 5, left, 2000}, 0xF3, impulse),
      with({"FIR tap 1 in time", firOnly, true, 0x1F, 0x40, 23, 0, -1, 4, left, 10128}, 0xF3, impulse),
      with({"FIR tap 1 late", firOnly, true, 0x1F, 0x40, 23, 0, 0, 4, left, 2000}, 0xF3, impulse),
      with({"FIR tap 3 in time", firOnly, true, 0x3F, 0x40, 24, 0, -1, 3, left, 10128}, 0xF3, impulse),
      with({"FIR tap 3 late", firOnly, true, 0x3F, 0x40, 24, 0, 0, 3, left, 2000}, 0xF3, impulse),
      with({"FIR tap 7 in time", firOnly, true, 0x7F, 0x40, 25, 0, -1, 2, left, 10128}, 0xF3, impulse),
      with({"FIR tap 7 late", firOnly, true, 0x7F, 0x40, 25, 0, 0, 2, left, 2000}, 0xF3, impulse),
      // DIR is latched on cycle 28 of the sample before the one whose V2 reads the
      // entry: page 0's entry 0 points at the silent block, for s10's loop.
      keyOnThen("DIR in time for the loop", {{0xF3, 0x5D, 0x00, at(9, 28) - 1}}, 400, envx, 0, {},
                {{0x00, 0x30}, {0x01, 0x02}, {0x02, 0x30}, {0x03, 0x02}}),
      keyOnThen("DIR late for the loop", {{0xF3, 0x5D, 0x00, at(9, 28)}}, 400, envx, 2032 >> 4, {},
                {{0x00, 0x30}, {0x01, 0x02}, {0x02, 0x30}, {0x03, 0x02}}),
  };
  cases[0].baseline = cases[1].baseline = 0x00;
  for (const TimedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// The order of the stages within a sample, and key-on against the writes that
// follow it (cases anchored on the key-on's poll as above).
TEST_F(DspScheduleFixture, StagesRunInTheirOrderAroundAKeyOn) {
  const auto envx = [](Apu* a) { return int(dspReg(a, 0x08)); };
  const auto envx1 = [](Apu* a) { return int(dspReg(a, 0x18)); };
  const auto endx0 = [](Apu* a) { return dspReg(a, 0x7C) & 1; };
  const auto outxSounds = [](Apu* a) { return int(dspReg(a, 0x09) != 0); };
  const int full = 2032 >> 4;
  // Voice 1 keyed on in the setup (polled before its last writes) plays like voice 0.
  const std::vector<std::pair<u8, u8>> voice1 = {{0x4C, 0x02}, {0x14, 0x00}, {0x15, 0x00}, {0x17, 0x7F},
                                                 {0x13, 0x10}, {0x10, 0x7F}, {0x11, 0x7F}, {0x14, 0x00}};
  std::vector<TimedWrite> cases = {
      // s10's block end takes the end flag of the header read at its own V3b (cycle 25).
      keyOnThen("the block's end uses the header read in time", {{0x30, 0, 0xB0, at(10, 25) - 1}},
                at(11, 8), endx0, 0, kPageZeroSource, kPageZeroBlock),
      keyOnThen("and not one written after it", {{0x30, 0, 0xB0, at(10, 25)}}, at(11, 8), endx0, 1,
                kPageZeroSource, kPageZeroBlock),
      // V4 decodes from the position before it adds the pitch: s10's decode comes from
      // s9's step, so pitch 0 in time for s9 leaves the position at $3000 for good.
      keyOnThen("pitch of the sample before the decode", {{0xF3, 0x03, 0x00, at(9, 22) - 1}},
                at(11, 8), endx0, 0),
      keyOnThen("pitch of the decode's own sample comes after it", {{0xF3, 0x03, 0x00, at(9, 22)}},
                at(11, 8), endx0, 1),
      // A second key-on in time for the next poll (s2) restarts the start: the first
      // output moves from s6 to s8 (OUTX at s9's V8); one cycle late it waits for s4.
      keyOnThen("key-on then key-on restarts", {{0xF3, 0x4C, 0x01, at(2, 30) - 1}}, at(7, 3),
                outxSounds, 0),
      keyOnThen("and sounds two samples later", {{0xF3, 0x4C, 0x01, at(2, 30) - 1}}, at(9, 3),
                outxSounds, 1),
      keyOnThen("a late second key-on waits for the poll after", {{0xF3, 0x4C, 0x01, at(2, 30)}},
                at(9, 3), outxSounds, 0),
      keyOnThen("and sounds four samples later", {{0xF3, 0x4C, 0x01, at(2, 30)}}, at(11, 3),
                outxSounds, 1),
      // The poll's sample clears the pending key-on of the voices the last poll
      // started (cycle 29), not of the others: KON $03 written before it starts
      // voice 1 at s2 and leaves voice 0 playing.
      keyOnThen("a pending key-on loses the voices already started",
                {{0xF3, 0x4C, 0x03, at(2, 29) - 1}}, at(7, 3), outxSounds, 1, voice1),
      keyOnThen("and keeps the others", {{0xF3, 0x4C, 0x03, at(2, 29) - 1}}, at(4, 8), envx1, 0, voice1),
      keyOnThen("a voice not keyed on plays on", {}, at(4, 8), envx1, full, voice1),
      // Pitch is not added during the start: pitch $3F00 written on s2 first moves the
      // position on s6, so the block ends on s8's V4 (ENDX from s9's V7), not a sample earlier.
      keyOnThen("key-on unaffected by pitch", {{0xF3, 0x03, 0x3F, at(2, 22) - 1}}, at(9, 1), endx0, 0),
      keyOnThen("which applies from the first output", {{0xF3, 0x03, 0x3F, at(2, 22) - 1}}, at(9, 2),
                endx0, 1),
      // Soft reset or key-off during the start releases the voice: it stays silent
      // after the start although FLG and KOFF are cleared again before the next poll.
      keyOnThen("key-on then FLG bit 7",
                {{0xF3, 0x6C, 0xA0, at(2, 30) - 1}, {0xF3, 0x6C, 0x20, at(2, 30) + 10}}, at(7, 8), envx, 0),
      keyOnThen("key-on then key-off",
                {{0xF3, 0x5C, 0x01, at(2, 30) - 1}, {0xF3, 0x5C, 0x00, at(2, 30) + 14}}, at(7, 8), envx, 0),
      // Key-off taken by the key-on's own poll is overridden by the key-on.
      keyOnThen("key-off and key-on at the same poll", {{0xF3, 0x5C, 0x00, at(1, 10)}}, at(7, 8), envx,
                full, {{0x5C, 0x01}}),
  };
  for (const TimedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }
}

// TEST ($F0): bits 4-7 set the timers' speed (each cycle adds (1 << bits 6-7) +
// (2 << bits 4-5) to a prescaler that toggles the tick line every 24 for timer
// 2, a tick every other toggle); bit 3 clear or bit 0 set holds the line low.
TEST_F(ApuFixture, TestRegisterSetsTimerSpeedAndGate) {
  struct Case {
    u8 test;
    int cycles;
    int ticks;  // of timer 2 with target 1 (wraps at 16: kept below)
  };
  // ticks = (cycles * step / 24 toggles) / 2, the line starting low.
  const Case cases[] = {
      {0x0A, 80, 5},   // step 1 + 2 = 3: 10 toggles
      {0x1A, 80, 8},   // step 1 + 4 = 5: 16 toggles
      {0x2A, 80, 15},  // step 1 + 8 = 9: 30 toggles
      {0x3A, 40, 14},  // step 1 + 16 = 17: 28 toggles
      {0x4A, 80, 6},   // step 2 + 2 = 4: 13 toggles
      {0x8A, 80, 10},  // step 4 + 2 = 6: 20 toggles
      {0xCA, 60, 12},  // step 8 + 2 = 10: 25 toggles
      {0xFA, 20, 10},  // step 8 + 16 = 24: 20 toggles
      {0x02, 240, 0},  // bit 3 clear: halted
      {0x0B, 240, 0},  // bit 0 set: halted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "TEST $" << std::hex << int(c.test));
    apu_reset(apu);
    apu_write(apu, 0xf0, c.test);
    apu_write(apu, 0xfc, 1);
    apu_write(apu, 0xf1, 0x04);
    for (int k = 0; k < c.cycles; k++) apu_cycle(apu);
    EXPECT_EQ(apu_read(apu, 0xff), c.ticks & 15);
  }
}

TEST_F(ApuFixture, TestRegisterGatesRamWritesAndNeedsDirectPageZero) {
  apu_write(apu, 0xf0, 0x08);  // RAM write enable clear
  apu_write(apu, 0x0400, 0x55);
  apu_write(apu, 0xf4, 0x66);  // registers still take writes
  EXPECT_EQ(apu->ram[0x0400], 0x00);
  EXPECT_EQ(apu->outPorts[0], 0x66);
  apu_write(apu, 0xf0, 0x0A);
  apu_write(apu, 0x0401, 0x55);
  EXPECT_EQ(apu->ram[0x0401], 0x55);
  // With the P flag set (direct page 1) TEST ignores writes.
  apu->spc->p = true;
  apu_write(apu, 0xf0, 0x08);
  apu->spc->p = false;
  apu_write(apu, 0x0402, 0x55);
  EXPECT_EQ(apu->ram[0x0402], 0x55);
}

// Closing the timer gate while the tick line is high is a falling edge: one tick.
TEST_F(ApuFixture, ClosingTheTimerGateWhileTheLineIsHighTicks) {
  apu_write(apu, 0xfc, 1);
  apu_write(apu, 0xf1, 0x04);
  for (int k = 0; k < 8; k++) apu_cycle(apu);  // line high after 8 cycles (24 / 3)
  apu_write(apu, 0xf0, 0x0B);
  EXPECT_EQ(apu_read(apu, 0xff), 1);
  for (int k = 0; k < 64; k++) apu_cycle(apu);
  EXPECT_EQ(apu_read(apu, 0xff), 0);
}

// The lazy S-DSP and timers against the reference that runs both on every cycle:
// a program keying voices on and off, changing pitch, volumes and echo at
// irregular times, reading ENVX/OUTX/ENDX and the timers, gives the same
// samples, memory and registers.
TEST_F(ApuFixture, LaggingChipAndTimersMatchTheCycleByCycleReference) {
  std::mt19937 rng(77);
  std::vector<u8> image(0x100, 0);
  image[0x00] = 0x10; image[0x01] = 0x02; image[0x02] = 0x19; image[0x03] = 0x02;
  image[0x10] = 0xB0;
  image[0x19] = 0xC3;
  for (int i = 1; i < 9; i++) {
    image[0x10 + i] = u8(rng());
    image[0x19 + i] = u8(rng());
  }
  std::vector<u8> code;
  auto dspWrite = [&](u8 reg, u8 value) {
    for (u8 b : {u8(0x8F), reg, u8(0xF2), u8(0x8F), value, u8(0xF3)}) code.push_back(b);
  };
  for (auto [r, v] : kVoiceSetup) dspWrite(r, v);
  // All eight voices play, on both sources, at different pitches and levels.
  for (int v = 0; v < 8; v++) {
    const u8 x = u8(v << 4);
    for (auto [r, val] : {std::pair<int, int>{0x0, 0x30 + 8 * v}, {0x1, 0x50 - 4 * v}, {0x3, 0x08 + v},
                          {0x4, v & 1}, {0x5, 0x80 | (v * 2)}, {0x6, 0x20 + 3 * v}}) {
      dspWrite(u8(x | r), u8(val));
    }
  }
  dspWrite(0x4C, 0xFF);
  dspWrite(0x6C, 0x05);  // echo writes on, noise rate 5
  dspWrite(0x6D, 0x40);
  dspWrite(0x7D, 0x01);
  dspWrite(0x0D, 0x40);
  dspWrite(0x2C, 0x40);
  dspWrite(0x0F, 0x40);
  for (u8 b : {0x8F, 0x03, 0xFA, 0x8F, 0x07, 0xF1}) code.push_back(b);  // timers 0-2 on
  const u8 regs[] = {0x4C, 0x5C, 0x02, 0x13, 0x10, 0x07, 0x17, 0x05, 0x3D, 0x4D, 0x2D, 0x14, 0x0C};
  for (int i = 0; i < 120; i++) {
    dspWrite(regs[rng() % sizeof regs], u8(rng()));
    const int idle = int(rng() % 6);
    for (int k = 0; k < idle; k++) code.push_back(0x00);  // NOP
    for (u8 b : {u8(0xE4), u8(0xF3), u8(0xC4), u8(0xF5), u8(0xE4), u8(0xFD), u8(0xC5),
                 u8(i), u8(0xF0)}) {
      code.push_back(b);  // MOV A,$F3 / MOV $F5,A / MOV A,$FD / MOV !$F0xx,A
    }
  }
  // Then a driver's idle loop: wait for timer 0, hand its count to voice 0's pitch.
  for (u8 b : {0xE4, 0xFD, 0xF0, 0xFC, 0xC4, 0xF5, 0x8F, 0x02, 0xF2, 0xC4, 0xF3, 0x2F, 0xF3}) {
    code.push_back(b);
  }
  image.insert(image.end(), code.begin(), code.end());

  auto runOnce = [&](bool reference) {
    apu_reset(apu);
    apu_setReferenceStepping(apu, reference);
    EXPECT_TRUE(upload(0x0200, image, 0x0300));
    std::vector<i16> samples;
    for (int f = 0; f < 40; f++) {
      apu_runCycles(apu, 1000 + f * 37);
      // Where the CPU stands after each call, and what it has shown on port 1.
      for (u8 v : {u8(apu->spc->pc), u8(apu->spc->pc >> 8), apu->spc->a, spc_getFlags(apu->spc),
                   apu->outPorts[1], u8(apu->cycles)}) {
        samples.push_back(v);
      }
      for (int i = 0; i < 8; i++) {
        const i16* s = apu->dsp->sampleRing[(apu->dsp->sampleWrite - 1 - i) & 1023];
        samples.push_back(s[0]);
        samples.push_back(s[1]);
      }
    }
    std::vector<u8> out(apu->ram, apu->ram + 0x10000);
    out.insert(out.end(), apu->dsp->regs, apu->dsp->regs + 128);
    for (const ApuTimer& t : apu->timer) {
      for (u8 v : {t.prescaler, t.divider, t.counter, u8(t.line), u8(t.level)}) out.push_back(v);
    }
    for (i16 s : samples) {
      out.push_back(u8(s));
      out.push_back(u8(s >> 8));
    }
    apu_setReferenceStepping(apu, false);
    return out;
  };
  const std::vector<u8> lazy = runOnce(false);
  const std::vector<u8> reference = runOnce(true);
  ASSERT_EQ(lazy.size(), reference.size());
  size_t firstDiff = lazy.size();
  for (size_t i = 0; i < lazy.size(); i++) {
    if (lazy[i] != reference[i]) {
      firstDiff = i;
      break;
    }
  }
  EXPECT_EQ(firstDiff, lazy.size()) << "first difference at byte " << firstDiff;
  bool audible = false;
  for (size_t i = 0x10000 + 128 + 15; i < lazy.size(); i++) audible |= lazy[i] != 0;
  EXPECT_TRUE(audible);
}

// TEST bits 4-5 stretch every RAM access, bits 6-7 every register, boot-program
// and idle cycle, to 1, 2, 5 or 10 cycles: NOP is two RAM reads, MOV A,$F4 two
// RAM reads and a register read, MOV A,(X)+ three RAM reads and an idle cycle.
TEST_F(ApuFixture, TestRegisterWaitStatesStretchAccesses) {
  struct Case {
    u8 test;
    int nop, movPort, movXInc;
  };
  const Case cases[] = {
      {0x0A, 2, 3, 4}, {0x1A, 4, 5, 7}, {0x2A, 10, 11, 16}, {0x3A, 20, 21, 31},
      {0x4A, 2, 4, 5}, {0x8A, 2, 7, 8}, {0xCA, 2, 12, 13}, {0x5A, 4, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "TEST $" << std::hex << int(c.test));
    apu_reset(apu);
    apu_runCycles(apu, 1);  // the reset sequence
    apu_write(apu, 0xf0, c.test);
    apu->ram[0x0400] = 0x00;                          // NOP
    apu->ram[0x0401] = 0xE4; apu->ram[0x0402] = 0xF4;  // MOV A,$F4
    apu->ram[0x0403] = 0xBF;                          // MOV A,(X)+ (X = 0: reads $0000)
    apu->spc->pc = 0x0400;
    EXPECT_EQ(apu_runCycles(apu, 1), c.nop);
    EXPECT_EQ(apu_runCycles(apu, 1), c.movPort);
    EXPECT_EQ(apu_runCycles(apu, 1), c.movXInc);
  }
}

}  // namespace
