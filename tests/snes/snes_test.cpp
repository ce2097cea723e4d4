// Machine: memory map, I/O registers, master-clock timing and interrupts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/statehandler.h"

#include "support/test_env.h"

namespace {

// Drives the emulated console through bus accesses, single clock steps and direct field writes,
// then checks registers and timing against worked numbers. Fixture tests run without a cartridge:
// each gets its own hard-reset machine, while cases looped inside one test share it and reset it
// where clock position matters. Time moves forward only, so runTo for a position already passed
// runs on into the next frame, and it never returns for a dot on which no step starts. The last
// test stands apart, building a ROM with loRom and running whole frames of real code.
struct Machine : ::testing::Test {
  Snes* snes = nullptr;
  void SetUp() override {
    snes = snes_init();
    snes_reset(snes, true);
  }
  void TearDown() override { snes_free(snes); }

  // Steps until the machine stands at (line, dot) at the start of a step.
  void runTo(int line, int dot) {
    while (snes->vPos != line || snes->hPos != dot) snes_runCycle(snes);
  }
};

// A 32 KiB LoROM image whose reset vector points at `program` placed at $8000,
// with both NMI vectors pointing at `nmi` placed at $8100.
std::vector<u8> loRom(std::vector<u8> program, std::vector<u8> nmi) {
  // File offset 0 appears at $8000, so a header or vector address is its offset plus $8000. The
  // copies check no lengths: a program over 0x100 bytes is overwritten by the handler, and a
  // handler over 0x7EC0 bytes runs into the header.
  std::vector<u8> rom(0x8000, 0);
  std::copy(program.begin(), program.end(), rom.begin());
  std::copy(nmi.begin(), nmi.end(), rom.begin() + 0x100);
  const char title[] = "MACHINE TEST         ";
  // Copies 21 characters and leaves out the terminating zero, so the title ends at 0x7FD4, right
  // before the map mode byte.
  std::copy(title, title + 21, rom.begin() + 0x7FC0);
  rom[0x7FD5] = 0x20;  // slow LoROM
  rom[0x7FD7] = 0x05;  // 32 KiB
  rom[0x7FD9] = 0x01;  // NTSC
  // The complement is $FFFF and the checksum after it stays $0000 from the zero fill. The two add
  // up to $FFFF as a header pair must, though the value is not the real sum of the bytes.
  rom[0x7FDC] = 0xFF;  // checksum complement / checksum
  rom[0x7FDD] = 0xFF;
  // $FFEA serves native mode and $FFFA emulation mode. The 65816 starts in emulation mode, so a
  // program that never switches takes the second one.
  for (int vec : {0x7FEA, 0x7FFA}) {  // NMI vectors
    rom[vec] = 0x00;
    rom[vec + 1] = 0x81;
  }
  rom[0x7FFC] = 0x00;  // reset vector $8000
  rom[0x7FFD] = 0x80;
  return rom;
}

TEST_F(Machine, HardResetFillsWorkRamAndSetsRegisterDefaults) {
  EXPECT_EQ(snes->wram[0], 0x55);
  EXPECT_EQ(snes->wram[0x1FFFF], 0x55);
  EXPECT_EQ(snes->hTime, 0x1FF);
  EXPECT_EQ(snes->vTime, 0x1FF);
  // The reset values match finished calculations: 0xFF * 0xFF = 0xFE01 and 0xFFFF / 0xFF = 0x0101.
  // Low bytes sit at the lower address.
  EXPECT_EQ(snes_read(snes, 0x004216), 0x01);  // product $FE01
  EXPECT_EQ(snes_read(snes, 0x004217), 0xFE);
  EXPECT_EQ(snes_read(snes, 0x004214), 0x01);  // quotient $0101
  EXPECT_EQ(snes_read(snes, 0x004215), 0x01);

  snes->wram[0x123] = 0x42;
  snes->frameCount = 9;
  // The second argument selects a hard reset. With false the 0x55 fill is skipped, so the byte
  // written above survives while the frame counter still restarts.
  snes_reset(snes, false);
  EXPECT_EQ(snes->wram[0x123], 0x42) << "a soft reset keeps work RAM";
  EXPECT_EQ(snes->frameCount, 0u);
}

TEST_F(Machine, WorkRamMirrorsAndBanks) {
  snes_write(snes, 0x000123, 0xA1);
  EXPECT_EQ(snes->wram[0x123], 0xA1);
  EXPECT_EQ(snes_read(snes, 0x7E0123), 0xA1);
  EXPECT_EQ(snes_read(snes, 0xBF0123), 0xA1) << "every system bank mirrors low RAM";
  // Bank $7F is the upper 64 KiB of work RAM, so $7F2000 is offset 0x10000 + 0x2000 = 0x12000. The
  // byte at 0x2000 must keep its fill value, which shows that the bank bit is not dropped.
  snes_write(snes, 0x7F2000, 0xB2);
  EXPECT_EQ(snes->wram[0x12000], 0xB2);
  EXPECT_EQ(snes->wram[0x2000], 0x55);
  // Nothing answers at $2000 here, so the read returns the last value on the bus, the 0xB2 just
  // written.
  EXPECT_EQ(snes_read(snes, 0x002000), 0xB2) << "$2000 is outside the mirror: open bus";
}

TEST_F(Machine, WramPortAutoIncrementsAndWraps) {
  snes_write(snes, 0x002181, 0xFF);
  snes_write(snes, 0x002182, 0xFF);
  // The port address has 17 bits: 0x03 is cut to 1, giving 0x1FFFF, the last byte of work RAM. The
  // next access must therefore wrap to 0 instead of running off the array.
  snes_write(snes, 0x002183, 0x03);  // only bit 0 counts
  EXPECT_EQ(snes->wramAddr, 0x1FFFFu);
  snes->wram[0x1FFFF] = 0x11;
  snes->wram[0] = 0x22;
  EXPECT_EQ(snes_read(snes, 0x002180), 0x11);
  EXPECT_EQ(snes->wramAddr, 0u);
  EXPECT_EQ(snes_read(snes, 0x002180), 0x22);
  // Reads and writes share one address. Two reads moved it from 0x1FFFF to 0 and then 1, so this
  // write lands at offset 1 and leaves the address at 2.
  snes_write(snes, 0x002180, 0x33);
  EXPECT_EQ(snes->wram[1], 0x33);
  EXPECT_EQ(snes->wramAddr, 2u);
}

// Untimed writers and readers (DMA, native code) see the unit's finished result.
TEST_F(Machine, MultiplyAndDivide) {
  const auto word = [&](u32 lo) {
    return static_cast<u16>(snes_read(snes, lo) | snes_read(snes, lo + 1) << 8);
  };
  struct Case {
    u8 multiplicand, multiplier;
    u16 product;
  };
  for (Case c : {Case{0xFF, 0xFF, 0xFE01}, Case{0x12, 0x00, 0x0000}, Case{0x10, 0x10, 0x0100}}) {
    snes_write(snes, 0x004202, c.multiplicand);
    snes_write(snes, 0x004203, c.multiplier);
    EXPECT_EQ(snes->product, c.product);
    EXPECT_EQ(snes->mathSteps, 0);
    EXPECT_EQ(word(0x004216), c.product);
    // The quotient register holds the multiplier, its high byte $00.
    EXPECT_EQ(word(0x004214), c.multiplier);
  }
  struct Div {
    u16 dividend;
    u8 divisor;
    u16 quotient, remainder;
  };
  for (Div d :
       {Div{1000, 7, 142, 6}, Div{0xFFFF, 0xFF, 0x0101, 0}, Div{0x1234, 0, 0xFFFF, 0x1234}}) {
    snes_write(snes, 0x004204, d.dividend & 0xFF);
    snes_write(snes, 0x004205, d.dividend >> 8);
    snes_write(snes, 0x004206, d.divisor);
    EXPECT_EQ(snes->quotient, d.quotient) << d.dividend << "/" << int(d.divisor);
    EXPECT_EQ(word(0x004214), d.quotient) << d.dividend << "/" << int(d.divisor);
    EXPECT_EQ(word(0x004216), d.remainder) << d.dividend << "%" << int(d.divisor);
  }
}

// The CPU reads the unit's registers as far as it got: one step per CPU cycle after
// the write, shift-and-add from the multiplier's low bit (8 steps) and restoring
// division from the top bit (16 steps). Worked by hand: $5A x $B3 (bits 0, 1, 4, 5, 7)
// gives $5A x (the multiplier's low k bits) after k steps; 1000 / 7 takes the divisor
// off at bits 7 (896), 3 (56), 2 (28) and 1 (14).
TEST_F(Machine, MultiplyAndDivideBuildUpOneStepPerCpuCycle) {
  const auto readAfter = [&](int cycles, u32 addr) {
    for (int i = 1; i < cycles; i++) snes_cpuIdle(snes, false);
    return static_cast<u16>(snes_cpuRead(snes, addr) | snes_cpuRead(snes, addr + 1) << 8);
  };
  struct Case {
    int steps;  // CPU cycles from the write to the read of the low byte
    u16 product;
  };
  snes_write(snes, 0x004202, 0x5A);
  for (const Case c : {Case{1, 0x005A}, Case{2, 0x010E}, Case{4, 0x010E}, Case{5, 0x06AE},
                       Case{6, 0x11EE}, Case{7, 0x11EE}, Case{8, 0x3EEE}, Case{20, 0x3EEE}}) {
    snes_cpuWrite(snes, 0x004203, 0xB3);
    for (int i = 1; i < c.steps; i++) snes_cpuIdle(snes, false);
    EXPECT_EQ(snes_cpuRead(snes, 0x004216), c.product & 0xFF) << "product after " << c.steps;
    EXPECT_EQ(snes->product, c.product) << "product after " << c.steps;
    EXPECT_EQ(snes->quotient, 0x00B3) << "quotient after " << c.steps;
  }
  struct Div {
    int steps;
    u16 quotient, remainder;
  };
  snes_write(snes, 0x004204, 1000 & 0xFF);
  snes_write(snes, 0x004205, 1000 >> 8);
  for (const Div d : {Div{1, 0x0000, 1000}, Div{8, 0x0000, 1000}, Div{9, 0x0080, 104},
                      Div{12, 0x0080, 104}, Div{13, 0x0088, 48}, Div{14, 0x008C, 20},
                      Div{15, 0x008E, 6}, Div{16, 0x008E, 6}}) {
    snes_cpuWrite(snes, 0x004206, 7);
    for (int i = 1; i < d.steps; i++) snes_cpuIdle(snes, false);
    // One register per division: each read is itself a cycle.
    snes_cpuRead(snes, 0x004214);  // the step's cycle
    EXPECT_EQ(snes->quotient, d.quotient) << "quotient after " << d.steps;
    EXPECT_EQ(snes->product, d.remainder) << "remainder after " << d.steps;
  }
  // A read by an untimed reader finishes the unit's work.
  snes_cpuWrite(snes, 0x004206, 7);
  EXPECT_EQ(snes_read(snes, 0x004214), 142);
  EXPECT_EQ(snes->mathSteps, 0);
  // A divisor written while a division runs starts it again from the dividend register.
  snes_cpuWrite(snes, 0x004206, 7);
  for (int i = 0; i < 9; i++) snes_cpuIdle(snes, false);
  EXPECT_EQ(snes->product, 104);
  snes_cpuWrite(snes, 0x004206, 7);
  EXPECT_EQ(snes->product, 1000);
  EXPECT_EQ(snes->quotient, 0);
  EXPECT_EQ(readAfter(16, 0x004216), 6);
}

TEST_F(Machine, AccessTimes) {
  struct Case {
    u32 addr;
    bool fastRom;
    int cycles;
  };
  // Pairs of addresses sit on both sides of each speed boundary, such as $1FFF at 8 cycles and
  // $2100 at 6. The fast ROM flag speeds up $808000 and $C00000, but leaves $008000, $400000 and
  // work RAM at 8.
  const Case cases[] = {
      {0x000000, false, 8}, {0x001FFF, false, 8}, {0x002100, false, 6}, {0x003FFF, false, 6},
      {0x004016, false, 12}, {0x0041FF, false, 12}, {0x004200, false, 6}, {0x005FFF, false, 6},
      {0x006000, false, 8}, {0x808000, false, 8}, {0x808000, true, 6}, {0x008000, true, 8},
      {0x7E0000, true, 8}, {0xC00000, true, 6}, {0x400000, true, 8}, {0x802100, true, 6},
  };
  for (const Case& c : cases) {
    snes->fastRom = c.fastRom;
    EXPECT_EQ(snes_getAccessTime(snes, c.addr), c.cycles) << std::hex << c.addr;
  }
  snes_write(snes, 0x00420D, 0x01);
  EXPECT_TRUE(snes->fastRom);
}

TEST_F(Machine, RefreshStretchesTheSpanThatCrossesIt) {
  struct Case {
    u16 startDot;
    bool idle;
    int advance;
  };
  // The refresh holds the CPU from master cycle 538: a cycle under way there or starting
  // there takes 40 more; one ending at 538 or starting after it does not.
  for (Case c : {Case{532, false, 48}, Case{538, false, 48}, Case{530, false, 8},
                 Case{540, false, 8}, Case{534, true, 46}, Case{538, true, 46},
                 Case{532, true, 6}, Case{540, true, 6}}) {
    snes_reset(snes, true);
    runTo(10, c.startDot);
    const u64 before = snes->masterCycles;
    if (c.idle) {
      snes_cpuIdle(snes, false);
    } else {
      snes_cpuRead(snes, 0x000000);
    }
    EXPECT_EQ(snes->masterCycles - before, u64(c.advance)) << "from dot " << c.startDot;
    EXPECT_EQ(snes->hPos, c.startDot + c.advance);
  }
}

TEST_F(Machine, SyncCyclesAlignsToThePeriod) {
  snes_runCycles(snes, 4);
  // With true, the current time is stored as syncBase and the clock moves to the next multiple of
  // the period, here from 4 to 8.
  snes_syncCycles(snes, true, 8);
  EXPECT_EQ(snes->masterCycles, 8u);
  EXPECT_EQ(snes->syncBase, 4u);
  snes_syncCycles(snes, true, 8);  // already aligned: a whole period
  EXPECT_EQ(snes->masterCycles, 16u);
  EXPECT_EQ(snes->syncBase, 8u);
  snes_runCycles(snes, 8);
  // With false, syncBase stays at 8. The clock stands at 24, which is 16 past the base; the next
  // multiple of 6 is 18, so it advances 2 cycles to 26.
  snes_syncCycles(snes, false, 6);  // back onto the 6-cycle grid counted from syncBase
  EXPECT_EQ(snes->masterCycles, 26u);
}

TEST_F(Machine, NtscFramesAlternateInLengthAndCountOnWrap) {
  std::vector<u64> lengths;
  u64 start = snes->masterCycles;
  u32 frame = snes->frameCount;
  while (lengths.size() < 3) {
    snes_runCycle(snes);
    if (snes->frameCount != frame) {
      EXPECT_EQ(snes->vPos, 0);
      EXPECT_EQ(snes->hPos, 0);
      EXPECT_EQ(snes->frameCount, frame + 1);
      frame = snes->frameCount;
      lengths.push_back(snes->masterCycles - start);
      start = snes->masterCycles;
    }
  }
  EXPECT_NE(lengths[0], lengths[1]);
  EXPECT_EQ(lengths[0], lengths[2]);
  // 357368 is 262 * 1364, and the shorter frame lacks 4 cycles. Which of them comes first is left
  // open.
  for (u64 len : lengths) EXPECT_TRUE(len == 357364 || len == 357368) << len;
}

TEST_F(Machine, PalFramesHave312FullLines) {
  snes->palTiming = true;
  while (snes->frameCount == 0) snes_runCycle(snes);
  // 312 lines of 1364 cycles make 425568.
  EXPECT_EQ(snes->masterCycles, 425568u);
  // The factor is the audio time added per 2 master cycles, about 20505.6 in total for this frame.
  // The debt is summed in floating point step by step, hence the tolerance.
  EXPECT_NEAR(snes->apuCyclesOwed, 425568 / 2 * 0.09636814798105121, 1e-6);
}

// Frame lengths counted from frame start to frame start by running the machine's
// steps. Lines are 1364 master cycles; an NTSC frame has 262 lines and a PAL frame
// 312, one more in the even field of an interlaced picture. A non-interlaced NTSC
// odd frame drops 4 cycles on line 240; an interlaced PAL odd frame adds 4 to its
// last line, 311.
TEST_F(Machine, FrameLengthsByStandardInterlaceAndParity) {
  struct Case {
    bool pal, interlace, evenFrame;
    int lines;
    u64 cycles;
    int oddLine;  // the one line not 1364 cycles long, or -1
    int oddLineCycles;
  };
  const Case cases[] = {
      {false, false, true, 262, 262 * 1364, -1, 0},             // 357,368
      {false, false, false, 262, 262 * 1364 - 4, 240, 1360},    // 357,364
      {false, true, true, 263, 263 * 1364, -1, 0},              // 358,732
      {false, true, false, 262, 262 * 1364, -1, 0},             // 357,368
      {true, false, true, 312, 312 * 1364, -1, 0},              // 425,568
      {true, false, false, 312, 312 * 1364, -1, 0},             // 425,568
      {true, true, true, 313, 313 * 1364, -1, 0},               // 426,932
      {true, true, false, 312, 312 * 1364 + 4, 311, 1368},      // 425,572
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pal ? "PAL" : "NTSC")
                                    << (c.interlace ? " interlaced" : "") << " "
                                    << (c.evenFrame ? "even" : "odd") << " frame");
    snes_reset(snes, true);
    snes->palTiming = c.pal;
    snes_write(snes, 0x002133, c.interlace ? 0x01 : 0x00);
    // Interlace takes effect at the first vertical blank, so frame 0 is not measured.
    while (snes->frameCount == 0) snes_runCycle(snes);
    bool measured = false;
    // Parity toggles each frame, so frames 1 and 2 include one of each kind and one of them
    // matches the case.
    for (int frame = 1; frame <= 2; frame++) {
      ASSERT_EQ(snes->vPos, 0);
      ASSERT_EQ(snes->hPos, 0);
      const u64 start = snes->masterCycles;
      snes_runCycle(snes);  // frame start: the parity toggles here
      const bool even = snes->ppu->evenFrame;
      int lines = 0;
      std::vector<std::pair<int, int>> unusual;  // (line, cycles) of lines not 1364 long
      u64 lineStart = start;
      u16 line = 0;
      while (snes->frameCount == static_cast<u32>(frame)) {
        snes_runCycle(snes);
        if (snes->vPos != line) {
          const int length = static_cast<int>(snes->masterCycles - lineStart);
          if (length != 1364) unusual.push_back({line, length});
          lineStart = snes->masterCycles;
          line = snes->vPos;
          lines++;
        }
      }
      if (even != c.evenFrame) continue;
      measured = true;
      EXPECT_EQ(snes->masterCycles - start, c.cycles);
      EXPECT_EQ(lines, c.lines);
      const std::vector<std::pair<int, int>> expected =
          c.oddLine < 0 ? std::vector<std::pair<int, int>>{}
                        : std::vector<std::pair<int, int>>{{c.oddLine, c.oddLineCycles}};
      EXPECT_EQ(unusual, expected);
    }
    EXPECT_TRUE(measured) << "no frame of this parity in two frames";
  }
}

TEST_F(Machine, VblankStartsAtLine225OrAt240WithOverscan) {
  for (bool overscan : {false, true}) {
    snes_reset(snes, true);
    snes_write(snes, 0x002133, overscan ? 0x04 : 0x00);
    while (!snes->inVblank) snes_runCycle(snes);
    EXPECT_EQ(snes->vPos, overscan ? 240 : 225);
    // Vertical blank begins in the step that starts at dot 0, and that step leaves the clock at
    // dot 2.
    EXPECT_EQ(snes->hPos, 2);
    EXPECT_TRUE(snes->nmiFlag);
  }
}

TEST_F(Machine, TimerIrqFiresOncePerMatch) {
  struct Case {
    u8 enable;  // $4200 bits 4 (H) and 5 (V)
    u16 hTime, vTime;
    int firstLine, firstDot, perFrame;
  };
  const Case cases[] = {
      // Raised one dot (4 master cycles) after the dot that matches.
      {0x20, 0, 100, 100, 4, 1},    // V only: dot 0 of the line
      {0x30, 10, 50, 50, 44, 1},    // H and V: dot 10 of line 50
      {0x10, 300, 0, 0, 1204, 262}, // H only: every line
  };
  for (const Case& c : cases) {
    snes_reset(snes, true);
    snes_write(snes, 0x004207, c.hTime & 0xFF);
    snes_write(snes, 0x004208, c.hTime >> 8);
    snes_write(snes, 0x004209, c.vTime & 0xFF);
    snes_write(snes, 0x00420A, c.vTime >> 8);
    snes_write(snes, 0x004200, c.enable);
    int fired = 0;
    while (snes->frameCount == 0) {
      const u16 line = snes->vPos, dot = snes->hPos;
      snes_runCycle(snes);
      if (snes->irqFlag) {
        if (fired == 0) {
          EXPECT_EQ(line, c.firstLine);
          EXPECT_EQ(dot, c.firstDot);
          EXPECT_TRUE(snes->cpu->irqLine);
        }
        fired++;
        EXPECT_EQ(snes_read(snes, 0x004211) & 0x80, 0x80);
        EXPECT_EQ(snes_read(snes, 0x004211) & 0x80, 0x00) << "reading $4211 acknowledges";
        EXPECT_FALSE(snes->cpu->irqLine);
      }
    }
    EXPECT_EQ(fired, c.perFrame) << "enable " << int(c.enable);
  }
}

TEST_F(Machine, DisablingTimerIrqDropsTheLine) {
  snes_write(snes, 0x004209, 5);
  snes_write(snes, 0x00420A, 0);
  snes_write(snes, 0x004200, 0x20);
  runTo(5, 8);
  ASSERT_TRUE(snes->irqFlag);
  ASSERT_TRUE(snes->cpu->irqLine);
  snes_write(snes, 0x004200, 0x00);
  EXPECT_FALSE(snes->irqFlag);
  EXPECT_FALSE(snes->cpu->irqLine);
}

TEST_F(Machine, NmiFlagAndLateNmiEnable) {
  while (!snes->inVblank) snes_runCycle(snes);
  EXPECT_FALSE(snes->cpu->nmiRequest) << "NMI disabled at vblank start";
  snes->openBus = 0;
  // Bit 7 is the vblank NMI flag and the low bits read as 2. Clearing openBus first keeps the
  // undriven bits at zero so that the whole byte can be compared.
  EXPECT_EQ(snes_read(snes, 0x004210), 0x82);
  EXPECT_EQ(snes_read(snes, 0x004210) & 0x83, 0x02) << "second read: flag clear, bit 1 set";

  // Enabling NMI while the flag is still set requests it at once; re-enabling does not.
  snes_reset(snes, true);
  while (!snes->inVblank) snes_runCycle(snes);
  // $4210 has not been read since vblank began, so the flag is still set when the enable bit goes
  // from 0 to 1.
  snes_write(snes, 0x004200, 0x80);
  EXPECT_TRUE(snes->cpu->nmiRequest);
  // Cleared by hand, so that a request raised by the second write would show. That write leaves
  // the enable bit at 1 and must raise none.
  snes->cpu->nmiRequest = false;
  snes_write(snes, 0x004200, 0x80);
  EXPECT_FALSE(snes->cpu->nmiRequest);
  // Enabled in time, the NMI comes with the next vblank.
  while (snes->inVblank) snes_runCycle(snes);
  while (!snes->inVblank) snes_runCycle(snes);
  EXPECT_TRUE(snes->cpu->nmiRequest);
}

TEST_F(Machine, Status4212ReportsBlanksAndAutoJoypadBusy) {
  snes->openBus = 0;
  runTo(10, 0);
  EXPECT_EQ(snes_rread(snes, 0x004212), 0x40) << "dot 0 is in hblank";
  runTo(10, 4);
  EXPECT_EQ(snes_rread(snes, 0x004212), 0x00);
  runTo(10, 1096);
  EXPECT_EQ(snes_rread(snes, 0x004212), 0x40);

  snes_write(snes, 0x004200, 0x01);
  // The register write above goes over the bus too, so the open bus value is cleared again before
  // the status is read.
  snes->openBus = 0;
  while (!snes->inVblank) snes_runCycle(snes);
  // The step that began vblank has already advanced 2 cycles, so the busy time is counted from
  // where that step started.
  const u64 start = snes->masterCycles - 2;
  EXPECT_EQ(snes_rread(snes, 0x004212) & 0x81, 0x81);
  while (snes_rread(snes, 0x004212) & 1) snes_runCycle(snes);
  // 4224 cycles are three full lines and 132 cycles more, so the busy bit must last across line
  // ends.
  EXPECT_EQ(snes->masterCycles - start, 4224u);
}

TEST_F(Machine, AutoJoypadPlacesFirstBitHighest) {
  snes_setButtonState(snes, 1, 0, true);   // B
  snes_setButtonState(snes, 1, 3, true);   // Start
  snes_setButtonState(snes, 2, 8, true);   // A on port 2
  snes_setButtonState(snes, 1, 16, true);  // no such button
  EXPECT_EQ(snes->port1->buttons, 0x0009);
  snes_write(snes, 0x004200, 0x01);
  while (!snes->inVblank) snes_runCycle(snes);
  // Button n ends up in bit 15 - n: buttons 0 and 3 give 0x8000 + 0x1000 = 0x9000, and button 8 on
  // port 2 gives 0x0080.
  EXPECT_EQ(snes->joyData[0], 0x9000);
  EXPECT_EQ(snes->joyData[1], 0x0080);
  EXPECT_EQ(snes->joyData[2], 0x0000);
  EXPECT_EQ(snes_read(snes, 0x004218), 0x00);
  EXPECT_EQ(snes_read(snes, 0x004219), 0x90);
  EXPECT_EQ(snes_read(snes, 0x00421A), 0x80);

  // Held buttons survive a soft reset.
  snes_reset(snes, false);
  EXPECT_EQ(snes->joyData[0], 0);
  // The reset cleared the read result but not the buttons, so a new read brings back 0x9000
  // without any button being set again.
  snes_doAutoJoypad(snes);
  EXPECT_EQ(snes->joyData[0], 0x9000);
  snes_setButtonState(snes, 1, 0, false);
  snes_doAutoJoypad(snes);
  EXPECT_EQ(snes->joyData[0], 0x1000);
}

TEST_F(Machine, ManualJoypadReadsThroughPorts) {
  snes_setButtonState(snes, 1, 0, true);
  // Writing 1 and then 0 latches the buttons, after which each read of the port returns the next
  // one.
  snes_write(snes, 0x004016, 1);
  snes_write(snes, 0x004016, 0);
  snes->openBus = 0xFF;
  // The held button gives bit 0 and bit 1 is clear, so 0xFC from the bus plus 1 makes 0xFD. The
  // next read returns button 1, which is not held.
  EXPECT_EQ(snes_rread(snes, 0x004016), 0xFD) << "B held, open bus in bits 2-7";
  snes->openBus = 0x00;
  EXPECT_EQ(snes_rread(snes, 0x004016), 0x00);
  EXPECT_EQ(snes_rread(snes, 0x004017), 0x1C) << "port 2 shows bits 2-4 set";
}

// Dots 323 and 327 last 6 master cycles, the others 4, so the H counter read from
// the latch lags the master cycle / 4 from dot 324 on, and an H-IRQ at dot n fires
// where that dot starts. Worked by hand: dot 324 starts at 4 * 324 + 2 = 1298, dot 328
// at 4 * 328 + 4 = 1316, dot 339 at 1360 (the last 4 cycles of a 1364-cycle line).
TEST_F(Machine, HCounterCountsTheTwoLongDots) {
  struct Case {
    u16 hPos, dot;
  };
  for (const Case c : {Case{0, 0}, Case{1290, 322}, Case{1292, 323}, Case{1296, 323},
                       Case{1298, 324}, Case{1308, 326}, Case{1310, 327}, Case{1314, 327},
                       Case{1316, 328}, Case{1360, 339}, Case{1362, 339}}) {
    snes_reset(snes, true);
    runTo(20, c.hPos);
    snes_rread(snes, 0x002137);
    EXPECT_EQ(snes->ppu->hCounter, c.dot) << "hPos " << c.hPos;
  }
  // The H-IRQ matches where its dot starts (and is raised a dot later).
  struct Irq {
    u16 hTime, hPos;
  };
  for (const Irq c : {Irq{323, 1292}, Irq{324, 1298}, Irq{327, 1310}, Irq{328, 1316}}) {
    snes_reset(snes, true);
    snes_write(snes, 0x004207, c.hTime & 0xFF);
    snes_write(snes, 0x004208, c.hTime >> 8);
    snes_write(snes, 0x004200, 0x10);
    runTo(3, 0);
    snes_read(snes, 0x004211);  // the lines before raised it too
    while (!snes->irqFlag) snes_runCycle(snes);
    EXPECT_EQ(snes->vPos, 3) << "hTime " << c.hTime;
    EXPECT_EQ(snes->hPos, c.hPos + 6) << "hTime " << c.hTime;
  }
}

// The short line (line 240 of a non-interlaced odd frame, 1360 master cycles) drops
// its last dot: an IRQ at V=240 H=339 fires after the even frame's line 240 only (one
// dot after dot 339 starts at 1360: the first step of line 241).
TEST_F(Machine, NoIrqAtDot339OfTheShortLine) {
  snes_write(snes, 0x004207, 339 & 0xFF);
  snes_write(snes, 0x004208, 339 >> 8);
  snes_write(snes, 0x004209, 240);
  snes_write(snes, 0x00420A, 0);
  snes_write(snes, 0x004200, 0x30);
  for (int frame = 0; frame < 4; frame++) {
    while (snes->vPos != 100) snes_runCycle(snes);
    const bool shortLine = !snes->ppu->evenFrame && !snes->ppu->frameInterlace;
    int fired = 0;
    while (snes->vPos != 0) {
      snes_runCycle(snes);
      if (snes->irqFlag) {
        fired++;
        EXPECT_EQ(snes->vPos, 241);
        EXPECT_EQ(snes->hPos, 2);
        snes_read(snes, 0x004211);
      }
    }
    EXPECT_EQ(fired, shortLine ? 0 : 1) << "frame " << frame << " even " << snes->ppu->evenFrame;
  }
}

// The next line's sprite tiles are fetched from dot 272 (master cycle 1088) to the end
// of the line, and not while forced blank is on: blanking the picture anywhere in
// that span leaves the next line without sprites, though the picture is back on when
// that line is drawn; blanking before the span does not.
TEST_F(Machine, ForcedBlankInHblankStopsTheNextLinesSprites) {
  struct Case {
    u16 blankAt, unblankAt;  // master cycles of line 3 (unblank past 1364: line 4)
    bool spritesOnLine4;
  };
  for (const Case c : {Case{600, 1000, true}, Case{1000, 1086, true}, Case{1000, 1090, false},
                       Case{1088, 1200, false}, Case{1300, 1362, false},
                       Case{1200, 1364 + 100, false}, Case{0, 0, true}}) {
    snes_reset(snes, true);
    // 128 sprites of tile 0 at (0, 0), on lines 1-8; tile 0 is colour 15 throughout.
    for (int i = 0; i < 16; i++) snes->ppu->vram[i] = 0xFFFF;
    snes_write(snes, 0x002100, 0x0F);
    snes_write(snes, 0x00212C, 0x10);
    runTo(3, 0);
    if (c.blankAt != 0) {
      runTo(3, c.blankAt);
      snes_write(snes, 0x002100, 0x80);
      if (c.unblankAt < 1364) {
        runTo(3, c.unblankAt);
      } else {
        runTo(4, c.unblankAt - 1364);
      }
      snes_write(snes, 0x002100, 0x0F);
    }
    runTo(4, 520);
    EXPECT_EQ(snes->ppu->objLinePixel[3] != 0, c.spritesOnLine4)
        << "blank " << c.blankAt << " to " << c.unblankAt;
    runTo(5, 520);
    EXPECT_NE(snes->ppu->objLinePixel[3], 0) << "line 5, blank " << c.blankAt;
  }
}

TEST_F(Machine, LatchEnableFallingEdgeLatchesCounters) {
  runTo(20, 400);
  snes_write(snes, 0x004201, 0x80);
  EXPECT_EQ(snes_rread(snes, 0x004213), 0x80);
  EXPECT_FALSE(snes->ppu->countersLatched);
  // Bit 7 going from 1 to 0 latches the counters; the write of 0x80 before it must not. Dot 400
  // gives a horizontal counter of 400 / 4 = 100.
  snes_write(snes, 0x004201, 0x00);
  EXPECT_TRUE(snes->ppu->countersLatched);
  EXPECT_EQ(snes->ppu->vCounter, 20);
  EXPECT_EQ(snes->ppu->hCounter, 100);
}

TEST_F(Machine, SuperScopeLatchesAtItsAimOncePerFrame) {
  snes_setInputDevice(snes, 2, 3);
  snes_setSuperScopeState(snes, 100, 50, 0);
  snes_write(snes, 0x004201, 0x80);
  runTo(51, 488);
  EXPECT_FALSE(snes->ppu->countersLatched);
  snes_runCycle(snes);
  EXPECT_TRUE(snes->port2->scopeLatched);
  EXPECT_TRUE(snes->ppu->countersLatched);
  EXPECT_EQ(snes->ppu->hCounter, 122);
  EXPECT_EQ(snes->ppu->vCounter, 51);
  while (snes->frameCount == 0) snes_runCycle(snes);
  snes_runCycle(snes);
  EXPECT_FALSE(snes->port2->scopeLatched) << "cleared at frame start";
}

TEST_F(Machine, HandleStateWritesTheMachineFieldsFirst) {
  snes->hPos = 0x1234;
  snes->masterCycles = 0x0102030405060708ull;
  snes->wram[0] = 0x9A;
  snes->palTiming = true;
  StateHandler* sh = sh_init(true, nullptr, 0);
  snes_handleState(snes, sh);
  // 12 flags, 5 bytes, then hPos.
  EXPECT_EQ(sh->data[0], 1);
  EXPECT_EQ(sh->data[17], 0x34);
  EXPECT_EQ(sh->data[18], 0x12);
  // 12 words, 2 ints, then masterCycles.
  EXPECT_EQ(sh->data[17 + 24 + 8], 0x08);
  EXPECT_EQ(sh->data[17 + 24 + 8 + 7], 0x01);
  EXPECT_EQ(sh->data[17 + 24 + 8 + 16 + 8], 0x9A) << "work RAM after the double";

  Snes* copy = snes_init();
  snes_reset(copy, true);
  StateHandler* in = sh_init(false, sh->data, sh->offset);
  snes_handleState(copy, in);
  EXPECT_EQ(in->offset, sh->offset);
  EXPECT_EQ(copy->hPos, 0x1234);
  EXPECT_EQ(copy->masterCycles, snes->masterCycles);
  EXPECT_TRUE(copy->palTiming);
  EXPECT_EQ(copy->wram[0], 0x9A);
  EXPECT_EQ(copy->product, snes->product);
  sh_free(in);
  sh_free(sh);
  snes_free(copy);
}

TEST_F(Machine, WramWatchReportsMatchingWrites) {
  // This style starts the test program afresh for each death test, where a plain fork would
  // inherit a watch value already read. SetUp still runs in the new process before the variable is
  // set, so the watch must be read no earlier than the first write after that.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* watch;
    u32 addr;
    bool reported;
  };
  // The watch is a hexadecimal offset into work RAM, not a bus address. 1F00 therefore matches
  // $7E1F00 and its mirror $001F00, but not $7F1F00, which is offset 11F00. The value -1 matches
  // nothing, not even offset 0.
  const Case cases[] = {
      {"1F00", 0x7E1F00, true}, {"1F00", 0x001F00, true}, {"1F00", 0x7F1F00, false},
      {"12000", 0x7F2000, true}, {"12000", 0x7E2000, false}, {"-1", 0x000000, false},
  };
  for (const Case& c : cases) {
    // The watch is read once per process, so each case runs in a fresh one.
    auto run = [&] {
      test_setenv("ZUL_WATCH_WRAM", c.watch);
      Snes* m = snes_init();
      snes_reset(m, true);
      snes_write(m, c.addr, 0xAB);
      std::exit(snes_rread(m, c.addr) == 0xAB ? 0 : 1);  // the write itself still happens
    };
    if (c.reported) {
      // \w, not [0-9A-F]{5}: GoogleTest's own regular expressions on Windows have no sets.
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "WRAM \\$\\w\\w\\w\\w\\w <- AB  pc=00:0000")
          << c.watch;
    } else {
      // The pattern is matched against the error output, so this demands that nothing at all was
      // printed.
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^$") << c.watch;
    }
  }
}

TEST(MachineRun, RunFrameStopsAtVblankStartAndRunsTheNmiHandler) {
  // SEI; STZ $0000; LDA #$81; STA $4200; loop: BRA loop. NMI: INC $0000; RTI.
  const std::vector<u8> rom =
      loRom({0x78, 0x9C, 0x00, 0x00, 0xA9, 0x81, 0x8D, 0x00, 0x42, 0x80, 0xFE},
            {0xEE, 0x00, 0x00, 0x40});
  Snes* snes = snes_init();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
  snes_setButtonState(snes, 1, 0, true);
  snes_runFrame(snes);
  EXPECT_TRUE(snes->inVblank);
  EXPECT_EQ(snes->vPos, 225);
  // The frame ends between CPU instructions, so the position can lie a little past dot 2, where
  // vblank is first seen.
  EXPECT_LT(snes->hPos, 64);
  EXPECT_EQ(snes->frameCount, 0u);
  EXPECT_EQ(snes->wram[0], 0) << "the NMI is requested but has not run yet";
  EXPECT_EQ(snes->joyData[0], 0x8000);
  // A negative value means that the audio unit ran ahead. It executes whole instructions, so it
  // can overshoot, and the longest one takes 12 cycles.
  EXPECT_GE(snes->apuCyclesOwed, -12.0);
  EXPECT_LT(snes->apuCyclesOwed, 1.0) << "the audio unit is brought level";

  snes_runFrame(snes);  // finishes this vblank, then runs to the next one
  EXPECT_EQ(snes->frameCount, 1u);
  EXPECT_EQ(snes->vPos, 225);
  // The first request is served at the start of this call. The second vblank raises another that
  // has not run yet, so the counter is 1 and not 2.
  EXPECT_EQ(snes->wram[0], 1);
  snes_free(snes);
}

}  // namespace
