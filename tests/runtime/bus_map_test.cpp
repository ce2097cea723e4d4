// Native reads and writes see the machine's memory map exactly: the adapter's shortcuts
// for work RAM and ROM give the same bytes, memory and open bus as snes_read/snes_write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime_harness.h"

using namespace rt;

namespace {

// An idle program, with ROM bytes that differ from their neighbours so a wrong ROM
// index shows.
TestRom patterned_rom() {
  TestRom rom;
  for (size_t i = 0x1000; i < 0x7000; i++) rom.data[i] = u8(i * 7 ^ i >> 8);
  rom.put(kMain, {0x80, 0xFE});
  return rom;
}

void fill_wram(Snes* s) {
  for (u32 i = 0; i < sizeof s->wram; i++) s->wram[i] = u8(i * 13 ^ i >> 9);
}

struct Where {
  u8 bank;
  u16 addr;
};

// Work RAM and its low mirror, LoROM ROM in both halves and the $40+ banks, the SRAM
// window (none on this cartridge), unmapped space and an I/O register.
constexpr Where kReads[] = {
    {0x00, 0x0000}, {0x00, 0x1FFF}, {0x3F, 0x1234}, {0x80, 0x0100}, {0xBF, 0x1FFE}, {0x7E, 0x0000},
    {0x7E, 0x2122}, {0x7E, 0x8000}, {0x7F, 0xFFFF}, {0x00, 0x9234}, {0x80, 0x9234}, {0x3F, 0xF000},
    {0x40, 0x1234}, {0x45, 0x9234}, {0xC0, 0x1234}, {0xFF, 0xFFFF}, {0x7D, 0x9000}, {0x70, 0x0000},
    {0x00, 0x6000}, {0x00, 0x2000}, {0x00, 0x4302},
};

TEST(BusMap, ReadsGiveTheMemoryMapsByteAndOpenBus) {
  Machine m(patterned_rom());
  fill_wram(m.snes);
  for (const Where& w : kReads) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(w.bank) << ":" << w.addr);
    m.snes->openBus = 0x5A;
    u8 native = bus_read8(w.bank, w.addr);
    u8 nativeBus = m.snes->openBus;
    m.snes->openBus = 0x5A;
    u8 mapped = snes_read(m.snes, u32(w.bank) << 16 | w.addr);
    EXPECT_EQ(native, mapped);
    EXPECT_EQ(nativeBus, m.snes->openBus);
  }
}

// Work RAM through every route, offsets that have follow-ups in any bank, and ROM.
constexpr Where kWrites[] = {
    {0x00, 0x0000}, {0x3F, 0x1FFF}, {0x80, 0x1000}, {0x7E, 0x0000}, {0x7E, 0x1FFF}, {0x7E, 0x2122},
    {0x7F, 0x4300}, {0x7F, 0xFFFF}, {0x40, 0x0000}, {0x00, 0x8000}, {0x00, 0x2000},
};

TEST(BusMap, WritesChangeWhatTheMemoryMapChanges) {
  Machine m(patterned_rom());
  fill_wram(m.snes);
  std::vector<u8> before(m.snes->wram, m.snes->wram + sizeof m.snes->wram);
  for (const Where& w : kWrites) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(w.bank) << ":" << w.addr);
    memcpy(m.snes->wram, before.data(), before.size());
    m.snes->openBus = 0x5A;
    bus_write8(w.bank, w.addr, 0xC3);
    std::vector<u8> native(m.snes->wram, m.snes->wram + sizeof m.snes->wram);
    u8 nativeBus = m.snes->openBus;
    memcpy(m.snes->wram, before.data(), before.size());
    m.snes->openBus = 0x5A;
    snes_write(m.snes, u32(w.bank) << 16 | w.addr, 0xC3);
    EXPECT_TRUE(native == std::vector<u8>(m.snes->wram, m.snes->wram + sizeof m.snes->wram));
    EXPECT_EQ(nativeBus, m.snes->openBus);
  }
}

TEST(BusMap, WatchedWorkRamByteIsReportedForNativeWrites) {
  in_child([] {
    setenv("ZUL_WATCH_WRAM", "1234", 1);
    Machine m(patterned_rom());
    std::string err = stderr_of([] {
      bus_write8(0x7E, 0x1234, 0x56);
      bus_write8(0x80, 0x1234, 0x57);
      bus_write8(0x7E, 0x1235, 0x58);
    });
    EXPECT_NE(err.find("WRAM $01234 <- 56"), std::string::npos) << err;
    EXPECT_NE(err.find("WRAM $01234 <- 57"), std::string::npos) << err;
    EXPECT_EQ(err.find("<- 58"), std::string::npos) << err;
    EXPECT_EQ(m.wram(0x1235), 0x58);
  });
}

}  // namespace
