// The untimed bus for native code, its DMA start path and diagnostics, and the tick.
#include <gtest/gtest.h>

#include "runtime_harness.h"
#include "snes/ppu.h"

using namespace rt;

namespace {

// $80 $FE is BRA with offset -2, a branch back to its own opcode. The CPU stays at kMain, so what
// the tests see change comes from their own bus calls and ticks.
TestRom idle_rom() {
  TestRom rom;
  rom.put(kMain, {0x80, 0xFE});
  return rom;
}

TEST(Bus, WithoutMachineReadsZeroAndIgnoresWrites) {
  hexforge_set_snes(nullptr);
  EXPECT_EQ(hexforge_get_snes(), nullptr);
  bus_write8(0x7E, 0x0000, 0x12);
  bus_write16(0x00, 0x420B, 0xFFFF);
  bus_wram_write16(0, 0x1234);
  EXPECT_EQ(bus_read8(0x7E, 0x0000), 0);
  EXPECT_EQ(bus_read16(0x7E, 0x0000), 0);
  EXPECT_EQ(bus_wram_read16(0), 0);
  EXPECT_EQ(bus_get_wram(), nullptr);
  // The -1 is a sentinel: with no machine bus_get_rom must leave the caller's size as it was, not
  // set it to 0.
  int size = -1;
  EXPECT_EQ(bus_get_rom(&size), nullptr);
  EXPECT_EQ(size, -1);
  EXPECT_FALSE(bus_has_gsu());
  EXPECT_EQ(bus_gsu_read(0x3000), 0);
  // Nothing is checked after this; the tick only has to return when there is no machine to
  // advance.
  recomp_tick(100);
}

TEST(Bus, WordAccessesCrossBankAndWorkRamEnds) {
  Machine m(idle_rom());
  bus_write16(0x7E, 0xFFFF, 0xBEEF);
  EXPECT_EQ(m.wram(0xFFFF), 0xEF);
  EXPECT_EQ(m.wram(0x10000), 0xBE) << "second byte in the next bank";
  EXPECT_EQ(bus_read16(0x7E, 0xFFFF), 0xBEEF);
  m.snes->wram[0] = 0xAB;
  // $FF:FFFF is the last ROM byte (the reset vector's high byte); $00:0000 follows.
  EXPECT_EQ(bus_read16(0xFF, 0xFFFF), 0xAB80);
  // Work RAM is 0x20000 bytes, so the high byte of a word at 0x1FFFF wraps to offset 0. The 0xAB
  // planted there above is replaced by 0x56.
  bus_wram_write16(0x1FFFF, 0x5678);
  EXPECT_EQ(m.wram(0x1FFFF), 0x78);
  EXPECT_EQ(m.wram(0), 0x56);
  EXPECT_EQ(bus_wram_read16(0x1FFFF), 0x5678);
  EXPECT_EQ(bus_wram_read8(0x3FFFF), 0x78) << "offsets are masked to 17 bits";
  int size = 0;
  EXPECT_NE(bus_get_rom(nullptr), nullptr);
  EXPECT_EQ(bus_get_rom(&size)[0x7FFD], 0x80);
  EXPECT_EQ(size, 0x8000);
  EXPECT_EQ(bus_get_wram(), m.snes->wram);
}

// Channel 0: four bytes from $7E:0200 to VRAM word 0 in mode 1.
void setup_vram_dma() {
  // $2100=$80 forces blanking, so VRAM takes writes at any point of the frame. $2115=$80 moves the
  // VRAM address on after the high byte at $2119, which fits mode 1's alternation between $2118
  // and $2119.
  const u16 regs[][2] = {{0x2100, 0x80}, {0x2115, 0x80}, {0x2116, 0x00}, {0x2117, 0x00},
                         {0x4300, 0x01}, {0x4301, 0x18}, {0x4302, 0x00}, {0x4303, 0x02},
                         {0x4304, 0x7E}, {0x4305, 0x04}, {0x4306, 0x00}};
  for (const auto& r : regs) bus_write8(0, r[0], u8(r[1]));
}

TEST(Bus, DmaStartedByNativeWriteHasFinishedWhenTheWriteReturns) {
  in_child([] {
    Machine m(idle_rom());
    ASSERT_TRUE(m.run_until(kMain));
    const u8 data[] = {0x11, 0x22, 0x33, 0x44};
    memcpy(m.snes->wram + 0x200, data, 4);
    setup_vram_dma();
    setenv("ZUL_DMA_DEBUG", "", 1);
    u64 before = m.snes->masterCycles;
    std::string err = stderr_of([] { bus_write8(0, 0x420B, 0x01); });
    EXPECT_EQ(err, "[DMA] ch0 $420B=01 -> $2118  src=7E:0200 size=0004 mode=1\n");
    // Mode 1 sends $11 to $2118 (low) and $22 to $2119 (high), giving the word 0x2211; the next
    // pair lands in word 1.
    EXPECT_EQ(m.snes->ppu->vram[0], 0x2211);
    EXPECT_EQ(m.snes->ppu->vram[1], 0x4433);
    EXPECT_GT(m.snes->masterCycles, before) << "the transfer's cycles are charged";
  });
}

TEST(Bus, SetupAndPaletteDiagnostics) {
  in_child([] {
    Machine m(idle_rom());
    ASSERT_TRUE(m.run_until(kMain));
    setenv("ZUL_DMASETUP_DEBUG", "1", 1);
    setenv("ZUL_CG_DEBUG", "1", 1);
    std::string err = stderr_of([] {
      bus_write8(0x80, 0x2122, 0x12);
      bus_write8(0x00, 0x2122, 0x34);
      bus_write8(0x00, 0x4302, 0x56);
      bus_write8(0x00, 0x4310, 0x01);
      bus_write8(0x00, 0x420B, 0x00);
    });
    // The comparison is exact, so it also proves that the write to $4310 prints nothing. The
    // palette count runs on across banks $80 and $00, and $420B is logged even with no channel
    // selected.
    EXPECT_EQ(err,
              "[CG] #0 $2122 <- 12 (bank=80)\n"
              "[CG] #1 $2122 <- 34 (bank=00)\n"
              "[SET] $4302 <- 56  pc=00:8100\n"
              "[SET] $420B <- 00  pc=00:8100\n");
  });
}

TEST(Bus, TickFollowsTheCycleAccurateSwitch) {
  struct Case {
    const char* value;
    // Off is expected for "off" as well as "0", while a negative number and one too big for 32
    // bits both count as on.
    bool runs;
  } cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"", false},
               {"off", false},  {"-4", true}, {"99999999999", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    in_child([&] {
      set_env("ZUL_RECOMP_CYCLEACCURATE", c.value);
      Machine m(idle_rom());
      ASSERT_TRUE(m.run_until(kMain));
      u64 before = m.snes->masterCycles;
      u32 frame = m.snes->frameCount;
      // Zero and negative amounts must charge nothing, even with the switch on.
      recomp_tick(0);
      recomp_tick(-8);
      EXPECT_EQ(m.snes->masterCycles, before);
      // An NTSC frame is about 262 lines of 1364 master cycles, some 357,000, so 400,000 must pass
      // at least one frame boundary wherever the tick starts.
      recomp_tick(400000);  // more than a frame
      u64 spent = m.snes->masterCycles - before;
      if (c.runs) {
        EXPECT_GE(spent, 400000u);
        EXPECT_GT(m.snes->frameCount, frame);
      } else {
        EXPECT_EQ(spent, 0u);
        EXPECT_EQ(m.snes->frameCount, frame);
      }
    });
  }
}

}  // namespace
