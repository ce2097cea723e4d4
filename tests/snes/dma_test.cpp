// DMA/HDMA controller: registers, transfer patterns and rules, timing, HDMA tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "port/frame.h"
#include "snes/apu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

#include "support/test_env.h"

namespace {

struct DmaTest : ::testing::Test {
  Snes* snes = nullptr;
  Dma* dma = nullptr;
  void SetUp() override {
    snes = snes_init();
    snes_reset(snes, true);
    dma = snes->dma;
  }
  void TearDown() override { snes_free(snes); }

  void setChannel(int c, u8 control, u8 bReg, u32 aAddr, u16 count) {
    const u16 base = static_cast<u16>(0x4300 + c * 0x10);
    snes_write(snes, base + 0, control);
    snes_write(snes, base + 1, bReg);
    snes_write(snes, base + 2, aAddr & 0xFF);
    snes_write(snes, base + 3, (aAddr >> 8) & 0xFF);
    snes_write(snes, base + 4, aAddr >> 16);
    snes_write(snes, base + 5, count & 0xFF);
    snes_write(snes, base + 6, count >> 8);
  }
  // Starts a general DMA and lets the CPU make the two accesses that run it.
  void runDma(u8 channels) {
    snes_write(snes, 0x00420B, channels);
    snes_cpuIdle(snes, false);
    snes_cpuIdle(snes, false);
  }
  u8* apuPorts() { return snes->apu->inPorts; }
  // Puts the clock at a known place: line, dot and the master-cycle count the
  // 8-cycle DMA grid is measured from.
  void placeClock(u16 line, u16 dot, u64 cycles) {
    snes->vPos = line;
    snes->hPos = dot;
    snes->masterCycles = cycles;
  }
  // Master cycles that one CPU read of `addr` takes, DMA/HDMA run before it included.
  u64 timedRead(u32 addr) {
    const u64 before = snes->masterCycles;
    snes_cpuRead(snes, addr);
    return snes->masterCycles - before;
  }
  u64 timedIdle() {
    const u64 before = snes->masterCycles;
    snes_cpuIdle(snes, false);
    return snes->masterCycles - before;
  }
};

TEST_F(DmaTest, ResetValuesAndRegisterFile) {
  EXPECT_EQ(dma_read(dma, 0x4350), 0xFF);
  EXPECT_EQ(dma_read(dma, 0x4355), 0xFF);
  EXPECT_FALSE(dma->channel[5].dmaOn);

  const u8 values[16] = {0xA5, 0x18, 0x34, 0x12, 0x7E, 0x00, 0x80, 0x9F,
                         0x21, 0x43, 0x83, 0x5C, 0xEE, 0xEE, 0xEE, 0x66};
  for (int r = 0; r < 16; r++) dma_write(dma, static_cast<u16>(0x4330 + r), values[r]);
  const DmaChannel& ch = dma->channel[3];
  EXPECT_EQ(ch.mode, 5);
  EXPECT_FALSE(ch.fixed);
  EXPECT_FALSE(ch.decrement);
  EXPECT_TRUE(ch.spareBit);
  EXPECT_FALSE(ch.indirect);
  EXPECT_TRUE(ch.fromB);
  EXPECT_EQ(ch.aAddr, 0x1234);
  EXPECT_EQ(ch.count, 0x8000);
  EXPECT_EQ(ch.tableAddr, 0x4321);
  EXPECT_EQ(ch.spare, 0x66) << "$43xB and $43xF share one byte";
  snes->openBus = 0x3C;
  for (int r = 0; r < 16; r++) {
    const u8 expected = r >= 0xC && r <= 0xE ? 0x3C : (r == 0xB ? 0x66 : values[r]);
    EXPECT_EQ(dma_read(dma, static_cast<u16>(0x4330 + r)), expected) << "register " << r;
  }
  EXPECT_EQ(dma->channel[2].bAddr, 0xFF) << "other channels untouched";
}

TEST_F(DmaTest, TransferPatternsPerMode) {
  // Eight bytes from WRAM to the four audio ports; each port keeps the last byte it got.
  struct Case {
    u8 mode;
    u8 ports[4];
  };
  const Case cases[] = {
      {0, {0x17, 0xEE, 0xEE, 0xEE}}, {1, {0x16, 0x17, 0xEE, 0xEE}},
      {2, {0x17, 0xEE, 0xEE, 0xEE}}, {3, {0x15, 0x17, 0xEE, 0xEE}},
      {4, {0x14, 0x15, 0x16, 0x17}}, {5, {0x16, 0x17, 0xEE, 0xEE}},
      {6, {0x17, 0xEE, 0xEE, 0xEE}}, {7, {0x15, 0x17, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 8; i++) snes->wram[0x1000 + i] = static_cast<u8>(0x10 + i);
    for (int p = 0; p < 4; p++) apuPorts()[p] = 0xEE;
    setChannel(1, c.mode, 0x40, 0x7E1000, 8);
    runDma(0x02);
    for (int p = 0; p < 4; p++) {
      EXPECT_EQ(apuPorts()[p], c.ports[p]) << "mode " << int(c.mode) << " port " << p;
    }
    EXPECT_EQ(dma->channel[1].aAddr, 0x1008);
    EXPECT_EQ(dma->channel[1].count, 0);
    EXPECT_FALSE(dma->channel[1].dmaOn);
  }
}

TEST_F(DmaTest, AddressSteppingFixedAndDecrement) {
  struct Case {
    u8 control;
    u16 endAddr;
    u8 lastByte;
  };
  for (Case c : {Case{0x00, 0x1004, 0x13}, Case{0x08, 0x1000, 0x10}, Case{0x10, 0x0FFC, 0x0D}}) {
    for (int i = -4; i < 4; i++) snes->wram[0x1000 + i] = static_cast<u8>(0x10 + i);
    setChannel(0, c.control, 0x40, 0x7E1000, 4);
    runDma(0x01);
    EXPECT_EQ(dma->channel[0].aAddr, c.endAddr) << std::hex << int(c.control);
    EXPECT_EQ(apuPorts()[0], c.lastByte) << std::hex << int(c.control);
  }
}

TEST_F(DmaTest, FixedByteToVramDataPortsAlternates) {
  snes_write(snes, 0x002115, 0x80);  // step after the high byte
  snes_write(snes, 0x002116, 0x00);
  snes_write(snes, 0x002117, 0x00);
  snes->wram[0x0200] = 0x5A;
  setChannel(0, 0x09, 0x18, 0x000200, 8);  // mode 1, fixed
  runDma(0x01);
  for (int w = 0; w < 4; w++) EXPECT_EQ(snes->ppu->vram[w], 0x5A5A) << w;
  EXPECT_EQ(snes->ppu->vram[4], 0x0000);
}

TEST_F(DmaTest, CountZeroMovesWholeBankAndWrapsWithinIt) {
  for (u32 i = 0; i < 0x10000; i++) {
    snes->wram[i] = 0x00;
    snes->wram[0x10000 + i] = static_cast<u8>(i >> 8);
  }
  snes_write(snes, 0x002115, 0x80);
  snes_write(snes, 0x002116, 0x00);
  snes_write(snes, 0x002117, 0x00);
  setChannel(0, 0x01, 0x18, 0x7F8000, 0);
  const u64 before = snes->masterCycles;
  runDma(0x01);
  EXPECT_EQ(dma->channel[0].aAddr, 0x8000);
  EXPECT_EQ(snes->ppu->vram[0x0000], 0x8080);
  EXPECT_EQ(snes->ppu->vram[0x3FFF], 0xFFFF);
  EXPECT_EQ(snes->ppu->vram[0x4000], 0x0000) << "continues at $7F:0000, not the next bank";
  EXPECT_EQ(snes->ppu->vram[0x7FFF], 0x7F7F);
  EXPECT_GE(snes->masterCycles - before, 65536u * 8 + 16);
}

TEST_F(DmaTest, WramToWramThroughThePortIsBlocked) {
  struct Case {
    u8 control;
    u32 aAddr;
    u8 expectedAtA;
    u8 expectedAtPort;
  };
  // A->B from WRAM to $2180 reads but writes nothing; B->A writes the open-bus value.
  for (Case c : {Case{0x00, 0x7E1000, 0x77, 0x55}, Case{0x80, 0x7E1000, 0xC1, 0x55},
                 Case{0x80, 0x001000, 0xC1, 0x55}}) {
    snes_reset(snes, true);
    snes->wram[0x1000] = 0x77;
    setChannel(0, c.control, 0x80, c.aAddr, 1);  // the last register write leaves $01 on the bus
    snes_write(snes, 0x002181, 0x00);
    snes_write(snes, 0x002182, 0x30);
    snes_write(snes, 0x002183, 0x00);
    snes->openBus = 0xC1;
    snes_write(snes, 0x00420B, 0x01);
    snes->openBus = 0xC1;
    snes_cpuIdle(snes, false);
    snes_cpuIdle(snes, false);
    EXPECT_EQ(snes->wram[0x1000], c.expectedAtA) << std::hex << int(c.control);
    EXPECT_EQ(snes->wram[0x3000], c.expectedAtPort);
    EXPECT_EQ(snes->wramAddr, 0x3000u) << "the port address did not move";
  }
}

TEST_F(DmaTest, RegisterAddressesOnTheABusAreNotAccessed) {
  // A->B from $00:420B: the B register receives the open-bus value instead.
  apuPorts()[0] = 0xEE;
  setChannel(0, 0x00, 0x40, 0x00420B, 1);
  snes_write(snes, 0x00420B, 0x01);
  snes->openBus = 0x6D;
  snes_cpuIdle(snes, false);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(apuPorts()[0], 0x6D);
  EXPECT_EQ(dma->dmaState, 0);
}

TEST_F(DmaTest, StartsAtTheSecondAccessAndResumesOnTheCpuGrid) {
  for (int i = 0; i < 4; i++) snes->wram[0x1000 + i] = static_cast<u8>(0x20 + i);
  apuPorts()[0] = 0xEE;
  setChannel(0, 0x00, 0x40, 0x7E1000, 4);
  while (snes->hPos != 700) snes_runCycle(snes);
  snes_write(snes, 0x00420B, 0x01);
  EXPECT_EQ(dma->dmaState, 1);
  snes_cpuRead(snes, 0x000000);  // the access right after the write is still the CPU's
  EXPECT_EQ(dma->dmaState, 2);
  EXPECT_EQ(apuPorts()[0], 0xEE);
  const u64 before = snes->masterCycles;
  snes_cpuRead(snes, 0x004000);  // 12-cycle access: the DMA runs first
  EXPECT_EQ(dma->dmaState, 0);
  EXPECT_EQ(apuPorts()[0], 0x23);
  // Alignment, one wait, 8 per channel, 8 per byte, then back onto the access grid.
  EXPECT_GE(snes->masterCycles - before, 8u + 8 + 8 + 4 * 8 + 12);
  EXPECT_EQ((snes->masterCycles - snes->syncBase) % 12, 0u);
}

// Exact cost of a general DMA. The CPU writes $420B (a 6-cycle access), makes one
// more 8-cycle read, and the DMA runs in front of its next access. With the
// clock at M when $420B is written, the DMA starts at M0 = M + 14 and takes:
//   a = 8 - M0 mod 8                      alignment to the 8-cycle grid (never 0)
//   + 8                                   one wait step before the channels
//   + per channel 8 + 8 per byte
//   + r = t - (cycles so far) mod t       back onto the grid of the access (never 0)
//   + 40 when a span starts at or carries hPos over master cycle 538 (DRAM refresh)
// and then the access itself, t cycles.
TEST_F(DmaTest, GeneralDmaCostsAlignmentSetUpBytesAndRealignmentExactly) {
  enum Access { kIdle6, kWram8, kSlow12 };
  struct Case {
    const char* name;
    u16 counts[4];  // bytes per channel 0-3; 0: channel not started
    u16 dot;        // hPos when $420B is written
    u64 cycles;     // masterCycles then
    Access access;  // the access the DMA runs in front of
    u64 cost;       // master cycles of that access, the DMA included
  };
  const Case cases[] = {
      // M0 = 1014: a = 2; 2 + 8 + 8 + 32 = 50; r = 8 - 50 % 8 = 6; 56 + 8.
      {"one channel, 4 bytes", {4, 0, 0, 0}, 700, 1000, kWram8, 64},
      // M0 = 1016 already on the grid: a = 8; 8 + 8 + 8 + 32 = 56; r = 8 - 0 = 8; 64 + 8.
      {"clock on the grid", {4, 0, 0, 0}, 700, 1002, kWram8, 72},
      // 50 as above; r = 12 - 50 % 12 = 10; 60 + 12.
      {"12-cycle access", {4, 0, 0, 0}, 700, 1000, kSlow12, 72},
      // 50 as above; r = 6 - 50 % 6 = 4; 54 + 6.
      {"idle cycle", {4, 0, 0, 0}, 700, 1000, kIdle6, 60},
      // 2 + 8 + (8 + 32) + (8 + 8) = 66; r = 8 - 66 % 8 = 6; 72 + 8.
      {"two channels", {4, 0, 1, 0}, 700, 1000, kWram8, 80},
      // Starts at dot 514: a = 2 (516), wait (524), channel (532); the first byte's span
      // starts at 532 and passes 538: 8 + 40 (580); three bytes (604).
      // 2 + 8 + 8 + 48 + 24 = 90; r = 8 - 90 % 8 = 6; 96 + 8.
      {"refresh inside the transfer", {4, 0, 0, 0}, 500, 1000, kWram8, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes_reset(snes, true);
    u8 mask = 0;
    for (int ch = 0; ch < 4; ch++) {
      if (c.counts[ch] == 0) continue;
      mask |= 1 << ch;
      for (int i = 0; i < c.counts[ch]; i++) {
        snes->wram[0x1000 + ch * 0x100 + i] = static_cast<u8>(0x10 * (ch + 1) + i);
      }
      setChannel(ch, 0x00, static_cast<u8>(0x40 + ch), 0x7E1000 + ch * 0x100, c.counts[ch]);
      apuPorts()[ch] = 0xEE;
    }
    placeClock(10, c.dot, c.cycles);

    u64 before = snes->masterCycles;
    snes_cpuWrite(snes, 0x00420B, mask);
    EXPECT_EQ(snes->masterCycles - before, 6u);
    EXPECT_EQ(timedRead(0x7E0000), 8u) << "the access after the write is still the CPU's";
    EXPECT_EQ(dma->dmaState, 2);

    u64 cost = 0;
    switch (c.access) {
      case kIdle6: cost = timedIdle(); break;
      case kWram8: cost = timedRead(0x7E0000); break;
      case kSlow12: cost = timedRead(0x004100); break;
    }
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(snes->hPos, c.dot + 14 + c.cost);
    EXPECT_EQ(dma->dmaState, 0);
    for (int ch = 0; ch < 4; ch++) {
      if (c.counts[ch] == 0) continue;
      const DmaChannel& d = dma->channel[ch];
      EXPECT_FALSE(d.dmaOn) << ch;
      EXPECT_EQ(d.count, 0) << ch;
      EXPECT_EQ(d.aAddr, 0x1000 + ch * 0x100 + c.counts[ch]) << ch;
      EXPECT_EQ(apuPorts()[ch], 0x10 * (ch + 1) + c.counts[ch] - 1) << "last byte, channel " << ch;
    }
  }
}

TEST_F(DmaTest, WritingZeroTo420BCancels) {
  setChannel(0, 0x00, 0x40, 0x7E1000, 4);
  snes_write(snes, 0x00420B, 0x01);
  snes_write(snes, 0x00420B, 0x00);
  EXPECT_EQ(dma->dmaState, 0);
  EXPECT_FALSE(dma->channel[0].dmaOn);
}

TEST_F(DmaTest, CgramUploadIsLoggedWhenAsked) {
  setChannel(0, 0x02, 0x22, 0x7E2000, 0x20);
  snes_write(snes, 0x002121, 0x10);
  test_setenv("ZUL_DMA_LOG", "1");
  ::testing::internal::CaptureStderr();
  runDma(0x01);
  setChannel(1, 0x00, 0x18, 0x7E2000, 2);  // not CGRAM: no line
  runDma(0x02);
  const std::string log = ::testing::internal::GetCapturedStderr();
  test_setenv("ZUL_DMA_LOG", nullptr);
  EXPECT_EQ(log, "[CGDMA] ch0 src=7E:2000 size=0020 mode=2 CGADD=10\n");

  ::testing::internal::CaptureStderr();
  setChannel(0, 0x02, 0x22, 0x7E2000, 0x20);
  runDma(0x01);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "silent without the variable";
}

// Runs the machine as an idle CPU would for `lines` lines from frame start and
// records what port 0 received on each line (0xEE: nothing).
struct HdmaCase {
  const char* name;
  u8 control;
  std::vector<u8> table;
  std::vector<u8> perLine;
};

TEST_F(DmaTest, HdmaTables) {
  const HdmaCase cases[] = {
      {"repeat then single", 0x00, {0x83, 0x11, 0x12, 0x13, 0x03, 0x21, 0x00},
       {0x11, 0x12, 0x13, 0x21, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"empty table", 0x00, {0x00, 0x11}, {0xEE, 0xEE, 0xEE}},
      {"indirect", 0x40, {0x82, 0x00, 0x30, 0x81, 0x10, 0x30, 0x00},
       {0x31, 0x32, 0x41, 0xEE, 0xEE}},
  };
  for (const HdmaCase& c : cases) {
    snes_reset(snes, true);
    for (size_t i = 0; i < c.table.size(); i++) snes->wram[0x2000 + i] = c.table[i];
    for (int i = 0; i < 4; i++) {
      snes->wram[0x3000 + i] = static_cast<u8>(0x31 + i);
      snes->wram[0x3010 + i] = static_cast<u8>(0x41 + i);
    }
    setChannel(2, c.control, 0x40, 0x7E2000, 0);
    snes_write(snes, 0x004307 + 0x20, 0x7E);  // indirect data bank
    snes_write(snes, 0x00420C, 0x04);
    apuPorts()[0] = 0xEE;
    std::vector<u8> got;
    u16 line = snes->vPos;
    while (got.size() < c.perLine.size()) {
      snes_cpuIdle(snes, false);
      if (snes->vPos != line) {
        line = snes->vPos;
        got.push_back(apuPorts()[0]);
        apuPorts()[0] = 0xEE;
      }
    }
    EXPECT_EQ(got, c.perLine) << c.name;
  }
}

// Exact cost of HDMA initialisation and of one HDMA line, served in front of an
// 8-cycle CPU read. Both start at masterCycles 1006 (a 6-cycle idle at 1000 sees the
// request raised: dot 16 of line 0, dot 1104 of a visible line), so the alignment
// is 8 - 1006 % 8 = 2. Every later part is a multiple of 8, so the realignment back
// onto the read's grid is 8 - (2 + 8) % 8 = 6 after the initialisation's overhead of 8
// and 8 - (2 + 18) % 8 = 4 after a line's overhead of 18, and each cost is
//   initialisation: 2 + 8 + body + 6 + 8 (the read) = 24 + body, the body per enabled
//     channel 8, plus 16 for an indirect pointer;
//   line: 2 + 18 + body + 4 + 8 = 32 + body, the body 8 per byte moved (unit of the
//         mode) on channels transferring this line,
//         then per live channel 8, plus 16 for an indirect pointer on a reload,
//         or only 8 when the table ends on the last live channel (no low byte).
TEST_F(DmaTest, HdmaInitialisationAndLineCostPerChannelExactly) {
  struct Setup {
    int ch;
    u8 control;  // $43x0: bit 6 indirect, bits 0-2 mode
    u8 bReg;     // $41-$43: the audio ports 0-3
    u16 table;   // in bank $7E; indirect data is at $7E:3000 + i = $50 + i
    std::vector<u8> bytes;
  };
  struct After {
    int ch;
    u8 lineCounter;
    u16 tableAddr;
    u16 count;
    bool doTransfer, terminated;
  };
  struct Case {
    const char* name;
    std::vector<Setup> channels;
    int linesBefore;  // lines run before the measured one
    u64 initCost, lineCost;
    std::vector<After> after;
    u8 ports[4];  // what ports 0-3 hold after the measured line ($EE: untouched)
  };
  const Case cases[] = {
      // init 24 + 8 = 32; line 32 + 8 (1 byte) + 8 = 48.
      {"one direct channel, transfer",
       {{0, 0x00, 0x40, 0x2000, {0x83, 0x11, 0x12, 0x13, 0x00}}},
       0, 32, 48, {{0, 0x82, 0x2002, 0, true, false}}, {0x11, 0xEE, 0xEE, 0xEE}},
      // Line 1 moved $11 and cleared doTransfer ($03 -> $02); line 2: 32 + 0 + 8 = 40.
      {"one direct channel, no transfer",
       {{0, 0x00, 0x40, 0x2000, {0x03, 0x11, 0x00}}},
       1, 32, 40, {{0, 0x01, 0x2002, 0, false, false}}, {0xEE, 0xEE, 0xEE, 0xEE}},
      // init 24 + 16 = 40; line 32 + (2 + 4) x 8 + 2 x 8 = 96. Channel 0 reloads $00 and ends.
      {"two direct channels",
       {{0, 0x01, 0x40, 0x2000, {0x81, 0x21, 0x22, 0x00}},
        {1, 0x03, 0x42, 0x2020, {0x05, 0x31, 0x32, 0x33, 0x34, 0x00}}},
       0, 40, 96,
       {{0, 0x00, 0x2004, 0, true, true}, {1, 0x04, 0x2025, 0, false, false}},
       {0x21, 0x22, 0x32, 0x34}},
      // init 24 + 8 + 16 = 48; line 32 + 8 + 8 + 16 (new pointer $3010) = 64.
      {"one indirect channel, reload",
       {{0, 0x40, 0x40, 0x2000, {0x01, 0x00, 0x30, 0x02, 0x10, 0x30, 0x00}}},
       0, 48, 64, {{0, 0x02, 0x2006, 0x3010, true, false}}, {0x50, 0xEE, 0xEE, 0xEE}},
      // The table ends on the last live channel: 8, high byte $56 only.
      // line 32 + 8 + 8 + 8 = 56; count $5600.
      {"indirect end on the last live channel",
       {{1, 0x40, 0x41, 0x2000, {0x01, 0x00, 0x30, 0x00, 0x56, 0x78}}},
       0, 48, 56, {{1, 0x00, 0x2005, 0x5600, true, true}}, {0xEE, 0x50, 0xEE, 0xEE}},
      // Channel 3 is still live above it: both bytes, count $7856.
      // init 24 + 24 + 8 = 56; line 32 + 8 + 8 + (8 + 16) + 8 = 80.
      {"indirect end below a live channel",
       {{1, 0x40, 0x41, 0x2000, {0x01, 0x00, 0x30, 0x00, 0x56, 0x78}},
        {3, 0x00, 0x43, 0x2020, {0x05, 0x61, 0x00}}},
       0, 56, 80,
       {{1, 0x00, 0x2006, 0x7856, true, true}, {3, 0x04, 0x2022, 0, false, false}},
       {0xEE, 0x50, 0xEE, 0x61}},
      // Channel 3's table is empty: terminated at initialisation (still 8 there), so
      // channel 1 is the last live one. init 56; line 32 + 8 + 8 + 8 = 56.
      {"indirect end below a terminated channel",
       {{1, 0x40, 0x41, 0x2000, {0x01, 0x00, 0x30, 0x00, 0x56, 0x78}},
        {3, 0x00, 0x43, 0x2020, {0x00}}},
       0, 56, 56,
       {{1, 0x00, 0x2005, 0x5600, true, true}, {3, 0x00, 0x2021, 0, true, true}},
       {0xEE, 0x50, 0xEE, 0xEE}},
      // init 24 + 8 + 24 + 8 + 24 = 88.
      // line 32 + bytes (2 + 1 + 4 + 1) x 8 + tables 8 + 8 + 8 + (8 + 8, channel 7 ends
      // last) = 32 + 64 + 40 = 136.
      {"four channels",
       {{0, 0x01, 0x40, 0x2000, {0x82, 0x01, 0x02, 0x03, 0x04, 0x00}},
        {2, 0x40, 0x42, 0x2010, {0x03, 0x00, 0x30, 0x00}},
        {5, 0x04, 0x40, 0x2020, {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x00}},
        {7, 0x40, 0x43, 0x2030, {0x01, 0x20, 0x30, 0x00, 0x9A, 0xBC}}},
       0, 88, 136,
       {{0, 0x81, 0x2003, 0, true, false},
        {2, 0x02, 0x2013, 0x3001, false, false},
        {5, 0x01, 0x2025, 0, false, false},
        {7, 0x00, 0x2035, 0x9A00, true, true}},
       {0x0A, 0x0B, 0x0C, 0x70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snes_reset(snes, true);
    for (int i = 0; i < 0x40; i++) snes->wram[0x3000 + i] = static_cast<u8>(0x50 + i);
    u8 mask = 0;
    for (const Setup& s : c.channels) {
      for (size_t i = 0; i < s.bytes.size(); i++) snes->wram[s.table + i] = s.bytes[i];
      setChannel(s.ch, s.control, s.bReg, 0x7E0000 | s.table, 0);
      snes_write(snes, static_cast<u16>(0x4307 + s.ch * 0x10), 0x7E);
      mask |= 1 << s.ch;
    }
    snes_write(snes, 0x00420C, mask);

    placeClock(0, 12, 1000);
    EXPECT_EQ(timedIdle(), 6u);
    ASSERT_TRUE(dma->hdmaInitPending);
    EXPECT_EQ(timedRead(0x7E0000), c.initCost) << "initialisation";
    for (int line = 0; line <= c.linesBefore; line++) {
      if (line == c.linesBefore) {
        for (int p = 0; p < 4; p++) apuPorts()[p] = 0xEE;
      }
      placeClock(10, 1100, 1000);
      EXPECT_EQ(timedIdle(), 6u);
      ASSERT_TRUE(dma->hdmaRunPending);
      const u64 cost = timedRead(0x7E0000);
      if (line == c.linesBefore) {
        EXPECT_EQ(cost, c.lineCost) << "line";
      }
    }
    for (const After& a : c.after) {
      const DmaChannel& d = dma->channel[a.ch];
      EXPECT_EQ(d.lineCounter, a.lineCounter) << "channel " << a.ch;
      EXPECT_EQ(d.tableAddr, a.tableAddr) << "channel " << a.ch;
      EXPECT_EQ(d.count, a.count) << "channel " << a.ch;
      EXPECT_EQ(d.doTransfer, a.doTransfer) << "channel " << a.ch;
      EXPECT_EQ(d.terminated, a.terminated) << "channel " << a.ch;
    }
    for (int p = 0; p < 4; p++) EXPECT_EQ(apuPorts()[p], c.ports[p]) << "port " << p;
  }
}

// An HDMA request raised while a general DMA runs is served at the next byte
// boundary, without alignments of its own.
TEST_F(DmaTest, HdmaLineInsideAGeneralDmaRunsAtAByteBoundaryWithoutAlignment) {
  snes->wram[0x2000] = 0x83;  // HDMA channel 1: repeat, three lines, one byte each
  snes->wram[0x2001] = 0x61;
  setChannel(1, 0x00, 0x41, 0x7E2000, 0);
  snes_write(snes, 0x00420C, 0x02);
  placeClock(0, 12, 1000);
  snes_cpuIdle(snes, false);
  snes_cpuRead(snes, 0x7E0000);  // initialisation
  ASSERT_EQ(dma->channel[1].lineCounter, 0x83);

  for (int i = 0; i < 4; i++) snes->wram[0x1000 + i] = static_cast<u8>(0x20 + i);
  setChannel(0, 0x00, 0x40, 0x7E1000, 4);
  placeClock(10, 1070, 1000);
  snes_cpuWrite(snes, 0x00420B, 0x01);
  snes_cpuRead(snes, 0x7E0000);
  // The DMA starts at dot 1084, masterCycles 1014: align 2 (1086), wait 8 (1094),
  // channel 8 (1102), byte 1 (1110; the step at dot 1104 raises the HDMA request),
  // byte 2's wait step runs the line first: 18 + 8 (one byte) + 8 (table) = 34, then
  // bytes 2-4. 2 + 8 + 8 + 32 + 34 = 84; realign 8 - 84 % 8 = 4; the read 8: 96.
  EXPECT_EQ(timedRead(0x7E0000), 96u);
  EXPECT_EQ(snes->hPos, 1084 + 96);
  EXPECT_FALSE(dma->hdmaRunPending);
  EXPECT_EQ(dma->channel[1].lineCounter, 0x82);
  EXPECT_EQ(apuPorts()[1], 0x61);
  EXPECT_EQ(apuPorts()[0], 0x23);
  EXPECT_EQ(timedRead(0x7E0000), 8u) << "the line is not run a second time";
}

TEST_F(DmaTest, HdmaTakesOverAPendingGeneralDma) {
  snes->wram[0x2000] = 0x00;
  setChannel(0, 0x00, 0x40, 0x7E2000, 4);
  apuPorts()[0] = 0xEE;
  snes_write(snes, 0x00420C, 0x01);
  snes_write(snes, 0x00420B, 0x01);
  dma->hdmaInitPending = true;
  snes_cpuIdle(snes, false);
  EXPECT_FALSE(dma->channel[0].dmaOn);
  EXPECT_TRUE(dma->channel[0].terminated);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(dma->dmaState, 0);
  EXPECT_EQ(apuPorts()[0], 0xEE) << "the general DMA moved nothing";
}

// A general DMA on a channel whose HDMA table ended earlier in the frame: the later
// lines leave it running, through vertical blank, until the next frame's
// initialisation takes the channel; that reads the table from where the transfer left
// the A address.
TEST_F(DmaTest, GeneralDmaOnAnEndedHdmaChannelRunsUntilTheNextInitialisation) {
  snes->wram[0x2000] = 0x01;  // one line of $11 to APU port 1, then the end
  snes->wram[0x2001] = 0x11;
  snes->wram[0x2002] = 0x00;
  for (u32 a = 0x2003; a < 0x10000; a++) snes->wram[a] = static_cast<u8>(a ^ (a >> 8));
  setChannel(1, 0x00, 0x41, 0x7E2000, 0);  // count 0: 65536 bytes
  snes_write(snes, 0x00420C, 0x02);
  dma->hdmaInitPending = true;
  snes_cpuIdle(snes, false);
  dma->hdmaRunPending = true;
  snes_cpuIdle(snes, false);
  ASSERT_EQ(apuPorts()[1], 0x11);
  ASSERT_TRUE(dma->channel[1].terminated);

  placeClock(205, 100, 1000);
  runDma(0x02);
  const DmaChannel& ch = dma->channel[1];
  EXPECT_EQ(snes->vPos, 0);
  EXPECT_LT(snes->hPos, 200);
  EXPECT_FALSE(ch.dmaOn);
  // Lines 205-261 at 8 cycles a byte, less each line's refresh (40) and HDMA (16 at
  // most) cycles and the start of the first line.
  const u16 moved = static_cast<u16>(ch.aAddr - 0x2000);
  EXPECT_GT(moved, 56 * (1364 - 40 - 16) / 8);
  EXPECT_LT(moved, 57 * 1364 / 8);
  EXPECT_EQ(static_cast<u16>(ch.count + moved), 0) << "the count went down by the bytes moved";
  EXPECT_EQ(apuPorts()[1], snes->wram[static_cast<u16>(ch.aAddr - 1)]);
  EXPECT_EQ(ch.tableAddr, static_cast<u16>(ch.aAddr + 1));
  EXPECT_EQ(ch.lineCounter, snes->wram[ch.aAddr]);
}

// The same on a cartridge of ours (tests/snes/carts/dma_hdma_channel.s): its HDMA table
// keeps forced blank for 19 lines, and the general DMA started on the table's channel
// at line 205 of frame 1, after the table ended, leaves the channel's A address in the
// $0F bytes after the table, which the following frames' HDMA reads as "screen on" from
// the first line.
TEST(DmaCartridge, GeneralDmaOnTheHdmaChannelMovesTheTableStart) {
  std::ifstream in(std::string(VH_BINARY_DIR) + "/tests/carts/dma_hdma_channel.sfc", std::ios::binary);
  const std::vector<u8> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Snes* snes = snes_init();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
  snes_reset(snes, true);
  // The picture rows (line - 1) drawn so far in frame `frame`, once it reaches `line`;
  // each row is lit (the white backdrop) or black (forced blank).
  auto rowsAt = [&](u32 frame, int line) {
    while (snes->frameCount < frame || (snes->frameCount == frame && snes->vPos < line)) snes_runCpuCycle(snes);
    std::vector<u32> pixels(size_t(kGameFrameWidth) * kGameFrameHeight);
    vh_snes_take_picture(snes, pixels.data());
    std::string rows;
    for (int y = 0; y < line - 1; y++) {
      bool lit = true, black = true;
      for (int x = 0; x < kGameFrameWidth; x++) {
        const u32 p = pixels[size_t(y) * kGameFrameWidth + x] & 0xFFFFFF;
        lit = lit && p == 0xFFFFFF;
        black = black && p == 0;
      }
      rows += lit ? 'o' : black ? '.' : '?';
    }
    return rows;
  };
  EXPECT_EQ(rowsAt(1, 200), std::string(19, '.') + std::string(180, 'o')) << "the table as written";
  for (u32 frame : {3u, 8u})
    EXPECT_EQ(rowsAt(frame, 225), std::string(224, 'o')) << "frame " << frame;
  snes_free(snes);
}

TEST_F(DmaTest, HdmaInitialisationCostsAndClearsState) {
  dma->channel[4].terminated = true;
  dma->channel[4].doTransfer = true;
  dma->hdmaInitPending = true;
  const u64 before = snes->masterCycles;
  snes_cpuIdle(snes, false);
  EXPECT_FALSE(dma->channel[4].terminated);
  EXPECT_FALSE(dma->channel[4].doTransfer);
  EXPECT_EQ(snes->masterCycles - before, 6u) << "no channel enabled: no HDMA time";

  setChannel(1, 0x40, 0x40, 0x7E2000, 0);
  snes->wram[0x2000] = 0x05;
  snes->wram[0x2001] = 0x34;
  snes->wram[0x2002] = 0x12;
  snes_write(snes, 0x00420C, 0x02);
  dma->hdmaInitPending = true;
  const u64 start = snes->masterCycles;
  snes_cpuIdle(snes, false);
  EXPECT_EQ(dma->channel[1].lineCounter, 0x05);
  EXPECT_EQ(dma->channel[1].count, 0x1234);
  EXPECT_EQ(dma->channel[1].tableAddr, 0x2003);
  EXPECT_TRUE(dma->channel[1].doTransfer);
  // Align, 8 overhead, 8 per channel and 16 for the pointer, back to the grid, the access.
  EXPECT_GE(snes->masterCycles - start, 8u + 8 + 16 + 6);
  EXPECT_LE(snes->masterCycles - start, 8u + 8 + 8 + 16 + 6 + 6);
}

}  // namespace
