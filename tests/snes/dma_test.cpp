// DMA/HDMA controller: registers, transfer patterns and rules, timing, HDMA tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "snes/apu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"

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
  setenv("ZUL_DMA_LOG", "1", 1);
  ::testing::internal::CaptureStderr();
  runDma(0x01);
  setChannel(1, 0x00, 0x18, 0x7E2000, 2);  // not CGRAM: no line
  runDma(0x02);
  const std::string log = ::testing::internal::GetCapturedStderr();
  unsetenv("ZUL_DMA_LOG");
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
