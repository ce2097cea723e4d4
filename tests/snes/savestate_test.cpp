#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/conformance.h"

#include "support/test_files.h"

namespace {

using Bytes = std::vector<u8>;

// A 32 KiB LoROM image whose program spins in place: SEI, then BRA back to it.
Bytes tinyLoRom(int size = 0x8000, u8 ramCode = 3) {
  Bytes rom(size, 0);
  rom[0] = 0x78;
  rom[1] = 0x80;
  rom[2] = 0xFD;
  u8* h = &rom[0x7FC0];
  std::memcpy(h, "STATE TEST           ", 21);
  h[21] = 0x20;
  h[22] = ramCode ? 0x02 : 0x00;  // ROM + RAM + battery
  h[24] = ramCode;
  h[28] = 0xCB; h[29] = 0xED;  // complement of $1234
  h[30] = 0x34; h[31] = 0x12;
  h[60] = 0x00; h[61] = 0x80;  // reset vector $8000
  return rom;
}

struct Machine {
  Snes* snes = snes_init();
  explicit Machine(const Bytes& rom) {
    testing::internal::CaptureStdout();  // the loader's lines
    loaded = snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()));
    testing::internal::GetCapturedStdout();
  }
  ~Machine() { snes_free(snes); }
  bool loaded = false;
};

Bytes saveState(Snes* snes) {
  Bytes state(snes_saveState(snes, nullptr));
  const int size = snes_saveState(snes, state.data());
  EXPECT_EQ(size, static_cast<int>(state.size()));
  return state;
}

u32 le32(const Bytes& b, int at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (u32{b[at + 3]} << 24);
}

// What one frame leaves behind, compared field by field for a readable failure.
struct Snapshot {
  Bytes wram;
  std::vector<u16> vram, cgram, oam;
  u64 masterCycles;
  Bytes state;
};

Snapshot snapshot(Snes* snes) {
  const Ppu* ppu = snes->ppu;
  return {Bytes(snes->wram, snes->wram + sizeof snes->wram),
          std::vector<u16>(ppu->vram, ppu->vram + 0x8000),
          std::vector<u16>(ppu->cgram, ppu->cgram + 256),
          std::vector<u16>(ppu->oam, ppu->oam + 256),
          snes->masterCycles,
          saveState(snes)};
}

std::vector<Snapshot> runFrames(Snes* snes, int frames) {
  std::vector<Snapshot> trace;
  for (int i = 0; i < frames; i++) {
    snes_runFrame(snes);
    trace.push_back(snapshot(snes));
  }
  return trace;
}

void expectSameTrace(const std::vector<Snapshot>& want, const std::vector<Snapshot>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(testing::Message() << "frame " << i + 1 << " after the state was taken");
    EXPECT_EQ(want[i].masterCycles, got[i].masterCycles);
    EXPECT_TRUE(want[i].wram == got[i].wram) << "work RAM differs";
    EXPECT_TRUE(want[i].vram == got[i].vram) << "VRAM differs";
    EXPECT_TRUE(want[i].cgram == got[i].cgram) << "CGRAM differs";
    EXPECT_TRUE(want[i].oam == got[i].oam) << "OAM differs";
    EXPECT_TRUE(want[i].state == got[i].state) << "some other part of the machine differs";
  }
}

std::vector<std::string> reproductionRoms() {
  std::vector<std::string> roms;
  if (!read_bytes(VH_DEMO_ROM).empty()) roms.push_back(VH_DEMO_ROM);
  // Conformance programs drive the sound CPU as well as the picture.
  for (const char* rel : {"roms/HelloWorld/HelloWorld.sfc"}) {
    const std::string path = conformance_path(rel);
    if (!path.empty() && !read_bytes(path).empty()) roms.push_back(path);
  }
  const std::vector<std::string> spc = conformance_roms("roms/CPUTest/SPC700");
  if (!spc.empty()) roms.push_back(spc.front());
  return roms;
}

TEST(SaveState, TakenMidFrameAndReloadedReproducesTheNextFramesByteForByte) {
  const std::vector<std::string> roms = reproductionRoms();
  if (roms.empty()) GTEST_SKIP() << "neither the demo cartridge nor the conformance folder is present";
  for (const std::string& path : roms) {
    SCOPED_TRACE(path);
    const Bytes rom = read_bytes(path);
    Machine m(rom);
    ASSERT_TRUE(m.loaded);
    for (int i = 0; i < 20; i++) snes_runFrame(m.snes);
    // Stop in the middle of the visible picture, between two instructions.
    while (m.snes->inVblank || m.snes->vPos < 100) snes_runCpuCycle(m.snes);
    const Bytes state = saveState(m.snes);
    const std::vector<Snapshot> first = runFrames(m.snes, 3);

    ASSERT_TRUE(snes_loadState(m.snes, state.data(), static_cast<int>(state.size())));
    expectSameTrace(first, runFrames(m.snes, 3));

    // A machine that never ran needs nothing but the state.
    Machine fresh(rom);
    ASSERT_TRUE(snes_loadState(fresh.snes, state.data(), static_cast<int>(state.size())));
    expectSameTrace(first, runFrames(fresh.snes, 3));
  }
}

TEST(SaveState, LayoutOfAKnownMachineStaysFixed) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  Bytes battery(0x2000);
  for (size_t i = 0; i < battery.size(); i++) battery[i] = static_cast<u8>(i ^ 0x5A);
  ASSERT_TRUE(snes_loadBattery(m.snes, battery.data(), 0x2000));
  Snes* s = m.snes;
  s->palTiming = true;
  s->multiplicand = 0xC3;
  s->hPos = 0x0246;
  s->masterCycles = 0x0102030405060708ull;
  s->wram[0] = 0xAA;
  s->wram[0x1FFFF] = 0xBB;
  s->cpu->pc = 0xBEEF;
  s->ppu->vram[0] = 0x1234;
  s->apu->ram[0] = 0x77;
  s->port1->buttons = 0xABCD;

  const Bytes state = saveState(s);
  // Header, machine 131,141, CPU 29, DMA 171, PPU 67,300, audio 66,264, ports 48, SRAM.
  constexpr int kWithoutSram = 264974;
  ASSERT_EQ(state.size(), static_cast<size_t>(kWithoutSram + 0x2000));
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "KRTA");
  EXPECT_EQ(le32(state, 4), 2u);
  EXPECT_EQ(le32(state, 8), state.size());
  EXPECT_EQ(state[12], CART_LOROM);
  EXPECT_EQ(le32(state, 13), 0x8000u);
  EXPECT_EQ(le32(state, 17), 0x2000u);
  EXPECT_EQ(state[21], 1);                   // palTiming
  EXPECT_EQ(state[32], 0xC3);                // multiplicand
  EXPECT_EQ(state[34], 0x46);                // hPos
  EXPECT_EQ(state[35], 0x02);
  EXPECT_EQ(le32(state, 66), 0x05060708u);   // masterCycles
  EXPECT_EQ(le32(state, 70), 0x01020304u);
  EXPECT_EQ(state[90], 0xAA);                // wram
  EXPECT_EQ(state[90 + 0x1FFFF], 0xBB);
  EXPECT_EQ(state[131187], 0xEF);            // CPU pc
  EXPECT_EQ(state[131188], 0xBE);
  EXPECT_EQ(state[131558], 0x34);            // VRAM
  EXPECT_EQ(state[131559], 0x12);
  EXPECT_EQ(state[198693], 0x77);            // audio RAM
  EXPECT_EQ(state[264934], 0xCD);            // port 1 buttons
  EXPECT_EQ(state[264935], 0xAB);
  EXPECT_TRUE(Bytes(state.begin() + kWithoutSram, state.end()) == battery);
}

TEST(SaveState, LoadingRestoresEveryComponentAndTheCartridgeRam) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  snes_runFrame(m.snes);
  const Bytes state = saveState(m.snes);
  snes_runFrame(m.snes);
  m.snes->wram[5] ^= 0xFF;
  m.snes->cart->sram[7] ^= 0xFF;
  m.snes->cpu->pc ^= 0x1111;
  m.snes->ppu->cgram[3] ^= 0x7FFF;
  m.snes->apu->ram[9] ^= 0xFF;
  ASSERT_NE(saveState(m.snes), state);
  ASSERT_TRUE(snes_loadState(m.snes, state.data(), static_cast<int>(state.size())));
  EXPECT_EQ(saveState(m.snes), state);
}

TEST(SaveState, RefusesAForeignOrDamagedStateAndLeavesTheMachineAlone) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  snes_runFrame(m.snes);
  const Bytes good = saveState(m.snes);
  Machine other(tinyLoRom(0x10000));
  ASSERT_TRUE(other.loaded);
  const Bytes otherRom = saveState(other.snes);
  Machine noRam(tinyLoRom(0x8000, 0));
  ASSERT_TRUE(noRam.loaded);
  const Bytes otherRam = saveState(noRam.snes);

  struct Case {
    const char* name;
    Bytes data;
    int size;
  };
  auto flipped = [&](int at) {
    Bytes b = good;
    b[at] ^= 1;
    return b;
  };
  const Case cases[] = {
      {"magic", flipped(0), static_cast<int>(good.size())},
      {"version", flipped(4), static_cast<int>(good.size())},
      {"stored length", flipped(8), static_cast<int>(good.size())},
      {"cartridge type", flipped(12), static_cast<int>(good.size())},
      {"ROM size", flipped(13), static_cast<int>(good.size())},
      {"SRAM size", flipped(17), static_cast<int>(good.size())},
      {"one byte short", good, static_cast<int>(good.size()) - 1},
      {"one byte more", [&] { Bytes b = good; b.push_back(0); return b; }(),
       static_cast<int>(good.size()) + 1},
      {"header only", Bytes(good.begin(), good.begin() + 21), 21},
      {"empty", Bytes(1, 0), 0},
      {"another ROM size", otherRom, static_cast<int>(otherRom.size())},
      {"another SRAM size", otherRam, static_cast<int>(otherRam.size())},
  };
  // The machine moves on, so a load that went through would show.
  snes_runFrame(m.snes);
  const Bytes now = saveState(m.snes);
  ASSERT_NE(now, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(snes_loadState(m.snes, c.data.data(), c.size));
    EXPECT_TRUE(saveState(m.snes) == now);
  }
  EXPECT_FALSE(snes_loadState(m.snes, nullptr, 0));
  EXPECT_TRUE(snes_loadState(m.snes, good.data(), static_cast<int>(good.size())));
}

TEST(Battery, TransfersOnlyImagesOfTheCartridgeRamSize) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  ASSERT_EQ(snes_saveBattery(m.snes, nullptr), 0x2000);
  Bytes image(0x2000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<u8>(i * 13 + 1);

  for (int size : {0, 0x1FFF, 0x2001}) {
    SCOPED_TRACE(size);
    Bytes wrong(0x2001, 0xEE);
    EXPECT_FALSE(snes_loadBattery(m.snes, wrong.data(), size));
    EXPECT_EQ(cart_read(m.snes->cart, 0x70, 0x0000), 0);
  }
  EXPECT_TRUE(snes_loadBattery(m.snes, image.data(), 0x2000));
  EXPECT_EQ(cart_read(m.snes->cart, 0x70, 0x0123), image[0x123]);
  // The game's own writes come back out in the next export.
  cart_write(m.snes->cart, 0x70, 0x0004, 0x99);
  image[4] = 0x99;
  Bytes out(0x2000);
  EXPECT_EQ(snes_saveBattery(m.snes, out.data()), 0x2000);
  EXPECT_TRUE(out == image);

  Machine bare(tinyLoRom(0x8000, 0));
  ASSERT_TRUE(bare.loaded);
  EXPECT_EQ(snes_saveBattery(bare.snes, nullptr), 0);
  EXPECT_EQ(snes_saveBattery(bare.snes, out.data()), 0);
  EXPECT_TRUE(snes_loadBattery(bare.snes, image.data(), 0));
  EXPECT_FALSE(snes_loadBattery(bare.snes, image.data(), 1));
}

}  // namespace
