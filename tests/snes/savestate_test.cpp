/*
 * Checks save states and battery images of the emulated SNES from the outside, through the save,
 * load and state-check calls, plus direct pokes into the machine's fields. Small synthetic
 * cartridges give a machine whose stream is known byte by byte, and optional real programs show
 * that a reloaded machine runs on identically. Two tables drive the rest: single-field corruptions
 * that a load must refuse by name, and a field-by-field fill whose stream is held against golden
 * files. The fill functions follow the order of the stream, so a change to the saved layout has to
 * be made in them too.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/dsp.h"
#include "snes/dsp1.h"
#include "snes/gsu.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/spc.h"
#include "snes/statehandler.h"
#include "support/conformance.h"

#include "support/test_files.h"

namespace {

using Bytes = std::vector<u8>;

// A 32 KiB LoROM image whose program spins in place: SEI, then BRA back to it.
Bytes tinyLoRom(int size = 0x8000, u8 ramCode = 3) {
  // The size must be at least 0x8000, because the header is written at 0x7FC0 to 0x7FFD whatever
  // the size is. The branch offset 0xFD is -3, counted from $8003, so it lands on $8000 again.
  Bytes rom(size, 0);
  rom[0] = 0x78;
  rom[1] = 0x80;
  rom[2] = 0xFD;
  u8* h = &rom[0x7FC0];
  std::memcpy(h, "STATE TEST           ", 21);
  h[21] = 0x20;
  h[22] = ramCode ? 0x02 : 0x00;  // ROM + RAM + battery
  // RAM size code, 1024 shifted left by the code: the default 3 gives 8192 bytes, the 0x2000 the
  // layout and battery tests expect. Code 0 also clears the chipset byte above, which makes a
  // cartridge without RAM.
  h[24] = ramCode;
  h[28] = 0xCB; h[29] = 0xED;  // complement of $1234
  h[30] = 0x34; h[31] = 0x12;
  h[60] = 0x00; h[61] = 0x80;  // reset vector $8000
  return rom;
}

// Owns one emulated machine for the length of a scope. A failed load is only recorded in `loaded`,
// since a constructor cannot use ASSERT macros to stop the test; each test checks the flag where
// it matters.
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

// Called with null, snes_saveState returns the number of bytes needed; the second call fills a
// buffer of that size. Both calls must agree on the size, or the layout would depend on something
// other than the machine.
Bytes saveState(Snes* snes) {
  Bytes state(snes_saveState(snes, nullptr));
  const int size = snes_saveState(snes, state.data());
  EXPECT_EQ(size, static_cast<int>(state.size()));
  return state;
}

// Reads a little-endian word. The top byte is widened to u32 first because a byte of 0x80 or more
// shifted by 24 does not fit a signed int.
u32 le32(const Bytes& b, int at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (u32{b[at + 3]} << 24);
}

// What one frame leaves behind, compared field by field for a readable failure.
struct Snapshot {
  Bytes wram;
  std::vector<u16> vram, cgram, oam;
  u64 masterCycles;
  // Covers what the separate fields above leave out, such as processor registers, sound and ports.
  // Those fields exist so that a failure can say which memory went wrong.
  Bytes state;
};

Snapshot snapshot(Snes* snes) {
  const Ppu* ppu = snes->ppu;
  // The values are given in the order the struct declares its members, so reordering Snapshot
  // means reordering this list. VRAM is 0x8000 words, CGRAM and OAM 256 words each.
  return {Bytes(snes->wram, snes->wram + sizeof snes->wram),
          std::vector<u16>(ppu->vram, ppu->vram + 0x8000),
          std::vector<u16>(ppu->cgram, ppu->cgram + 256),
          std::vector<u16>(ppu->oam, ppu->oam + 256),
          snes->masterCycles,
          saveState(snes)};
}

// Element i holds the machine after i + 1 further frames, which is why a mismatch is reported with
// i + 1.
std::vector<Snapshot> runFrames(Snes* snes, int frames) {
  std::vector<Snapshot> trace;
  for (int i = 0; i < frames; i++) {
    snes_runFrame(snes);
    trace.push_back(snapshot(snes));
  }
  return trace;
}

// The memories are compared inside EXPECT_TRUE, not with EXPECT_EQ, so that a failure prints a
// short message and not tens of thousands of values. The size check comes first because the loop
// indexes both lists by the length of the first.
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

// Each program is added only if it can be read, so the list may be empty and the caller then skips
// its test. Of the SPC700 programs just the first is taken.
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
    // The state is taken before the reference frames are run, so both replays below start from the
    // same point in the middle of the picture.
    const Bytes state = saveState(m.snes);
    const std::vector<Snapshot> first = runFrames(m.snes, 3);

    // This machine has already moved three frames past the state, so the load has to undo all of
    // that. Anything missing from the stream would keep its later value here and show up in the
    // trace.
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
  // A pattern that varies with the position, so that battery RAM written at a shifted offset would
  // not compare equal. The index is cut to a byte, so it repeats every 256 bytes.
  Bytes battery(0x2000);
  for (size_t i = 0; i < battery.size(); i++) battery[i] = static_cast<u8>(i ^ 0x5A);
  ASSERT_TRUE(snes_loadBattery(m.snes, battery.data(), 0x2000));
  Snes* s = m.snes;
  // Each poked value has distinct bytes where it is wider than one byte, so the checks below pin
  // the byte order as well as the offset.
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
  // Header, machine 131,145, CPU 29, DMA 171, PPU 67,301, audio 66,128, ports 48, SRAM.
  constexpr int kWithoutSram = 264843;
  // The sections add up as 21 + 131145 + 29 + 171 + 67301 + 66128 + 48 = 264843, and the 0x2000
  // bytes of battery RAM follow as the last section.
  ASSERT_EQ(state.size(), static_cast<size_t>(kWithoutSram + 0x2000));
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "KRTA");
  EXPECT_EQ(le32(state, 4), 3u);
  EXPECT_EQ(le32(state, 8), state.size());
  // The 21 header bytes are the magic, version and total length at 0, 4 and 8, then the cartridge
  // type at 12 and the ROM and RAM sizes at 13 and 17. The machine section starts right after
  // them, at 21.
  EXPECT_EQ(state[12], CART_LOROM);
  EXPECT_EQ(le32(state, 13), 0x8000u);
  EXPECT_EQ(le32(state, 17), 0x2000u);
  // Twelve one-byte flags take offsets 21 to 32, which puts the multiplicand at 33. Four more
  // single bytes follow it, so hPos, the first 16-bit field, sits at 38.
  EXPECT_EQ(state[21], 1);                   // palTiming
  EXPECT_EQ(state[33], 0xC3);                // multiplicand
  EXPECT_EQ(state[38], 0x46);                // hPos
  EXPECT_EQ(state[39], 0x02);
  EXPECT_EQ(le32(state, 70), 0x05060708u);   // masterCycles
  EXPECT_EQ(le32(state, 74), 0x01020304u);
  // Work RAM closes the machine section: 73 bytes of smaller fields, then 0x20000 bytes from 94
  // on. The CPU section therefore begins at 131166.
  EXPECT_EQ(state[94], 0xAA);                // wram
  EXPECT_EQ(state[94 + 0x1FFFF], 0xBB);
  // 15 flags, two bank bytes and the four words a, x, y and sp come before pc: 131166 + 15 + 2 + 8
  // = 131191.
  EXPECT_EQ(state[131191], 0xEF);            // CPU pc
  EXPECT_EQ(state[131192], 0xBE);
  EXPECT_EQ(state[131563], 0x34);            // VRAM
  EXPECT_EQ(state[131564], 0x12);
  EXPECT_EQ(state[198705], 0x77);            // audio RAM
  // The two ports take 24 bytes each from 264795. Eight single-byte fields come before the
  // buttons, hence 264803.
  EXPECT_EQ(state[264803], 0xCD);            // port 1 buttons
  EXPECT_EQ(state[264804], 0xAB);
  EXPECT_TRUE(Bytes(state.begin() + kWithoutSram, state.end()) == battery);
}

TEST(SaveState, LoadingRestoresEveryComponentAndTheCartridgeRam) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  snes_runFrame(m.snes);
  const Bytes state = saveState(m.snes);
  // A further frame moves the machine on, and then one value is changed in each of several
  // components, so that a load which skipped one of them would leave a difference.
  snes_runFrame(m.snes);
  m.snes->wram[5] ^= 0xFF;
  m.snes->cart->sram[7] ^= 0xFF;
  m.snes->cpu->pc ^= 0x1111;
  m.snes->ppu->cgram[3] ^= 0x7FFF;
  m.snes->apu->ram[9] ^= 0xFF;
  // Guards against an empty test: without a difference here, a load that did nothing would pass
  // the comparison below.
  ASSERT_NE(saveState(m.snes), state);
  ASSERT_TRUE(snes_loadState(m.snes, state.data(), static_cast<int>(state.size())));
  EXPECT_EQ(saveState(m.snes), state);
}

TEST(SaveState, RefusesAForeignOrDamagedStateAndLeavesTheMachineAlone) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  snes_runFrame(m.snes);
  const Bytes good = saveState(m.snes);
  // Same program in a ROM twice as large, so its state has a valid form and differs from what this
  // machine accepts in the ROM size in its header.
  Machine other(tinyLoRom(0x10000));
  ASSERT_TRUE(other.loaded);
  const Bytes otherRom = saveState(other.snes);
  Machine noRam(tinyLoRom(0x8000, 0));
  ASSERT_TRUE(noRam.loaded);
  const Bytes otherRam = saveState(noRam.snes);

  // The size is kept apart from the data so that a case can announce a length its buffer does not
  // have, as "one byte short" and "empty" do.
  struct Case {
    const char* name;
    Bytes data;
    int size;
  };
  // Flips the lowest bit of one byte in a copy of the good state. At offset 13, for example, the
  // stored ROM size 0x8000 becomes 0x8001.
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
  // The reference is taken after the extra frame and must differ from the good state, because most
  // cases are copies of that state with one small change. A load that went through would bring the
  // old frame back.
  const Bytes now = saveState(m.snes);
  ASSERT_NE(now, good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(snes_loadState(m.snes, c.data.data(), c.size));
    EXPECT_TRUE(saveState(m.snes) == now);
  }
  EXPECT_FALSE(snes_loadState(m.snes, nullptr, 0));
  // The unchanged state is still accepted after all the refusals, so those were caused by the
  // damage and not by the machine or by the state itself.
  EXPECT_TRUE(snes_loadState(m.snes, good.data(), static_cast<int>(good.size())));
}

// --- hostile states: checked whole before anything is loaded --------------------

Bytes dsp1Rom() {
  // RAM code 0 does not mean no RAM once the chipset byte is 0x03: the size is then 1024 << 0. The
  // byte at 0x7FD6 is header byte 22, which tinyLoRom left at 0 for this code.
  Bytes rom = tinyLoRom(0x8000, 0);
  rom[0x7FD6] = 0x03;  // DSP-1 LoROM with 1 KiB of battery RAM
  return rom;
}

Bytes superFxRom() {
  Bytes rom = tinyLoRom(0x8000, 0);
  rom[0x7FD6] = 0x15;  // Super FX, RAM 1024 << 0
  return rom;
}

// One entry of the table below: a change to a live machine and the exact text the refusal must
// give. Reasons may repeat, since a field can be wrong in more than one way, such as an odd hPos
// of 101 and one of 1370 that is too large.
struct BadField {
  const char* reason;  // what the refusal names
  bool superFx;        // made on the Super FX cartridge, else the DSP-1 one
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*set)(Snes*);
};

// Each case puts one field just outside what the hardware can hold (or far
// outside, where the renderer or the S-DSP would index past a table).
const BadField kBadFields[] = {
    {"dot position", false, [](Snes* s) { s->hPos = 101; }},
    {"dot position", false, [](Snes* s) { s->hPos = 1370; }},
    {"line position", false, [](Snes* s) { s->vPos = 313; }},
    {"timer position", false, [](Snes* s) { s->vTime = 0x200; }},
    {"work RAM port address", false, [](Snes* s) { s->wramAddr = 0x20000; }},
    {"multiply/divide progress", false, [](Snes* s) { s->mathSteps = 9; }},
    {"timer IRQ delay", false, [](Snes* s) { s->irqDelay = 3; }},
    {"multiply/divide progress", false, [](Snes* s) { s->mathDivide = true, s->mathSteps = 17; }},
    {"auto-joypad time", false, [](Snes* s) { s->autoJoyBusy = 4226; }},
    {"auto-joypad time", false, [](Snes* s) { s->autoJoyBusy = 3; }},
    {"audio cycles owed", false, [](Snes* s) { s->apuCyclesOwed = std::nan(""); }},
    {"audio cycles owed", false, [](Snes* s) { s->apuCyclesOwed = 1e12; }},
    {"DMA state", false, [](Snes* s) { s->dma->dmaState = 3; }},
    {"DMA transfer mode", false, [](Snes* s) { s->dma->channel[7].mode = 8; }},
    {"PPU mode", false, [](Snes* s) { s->ppu->mode = 200; }},
    {"PPU mode", false, [](Snes* s) { s->ppu->mode = 8; }},
    {"PPU sprite size", false, [](Snes* s) { s->ppu->objSizeSel = 8; }},
    {"PPU VRAM remap", false, [](Snes* s) { s->ppu->vramRemap = 4; }},
    {"PPU VRAM step", false, [](Snes* s) { s->ppu->vramStep = 2; }},
    {"PPU mosaic size", false, [](Snes* s) { s->ppu->mosaicSize = 0; }},
    {"PPU mosaic size", false, [](Snes* s) { s->ppu->mosaicSize = 17; }},
    {"PPU brightness", false, [](Snes* s) { s->ppu->brightness = 16; }},
    {"PPU colour window mode", false, [](Snes* s) { s->ppu->mathWindowMode = 4; }},
    {"PPU fixed colour", false, [](Snes* s) { s->ppu->fixedB = 32; }},
    {"PPU window logic", false, [](Snes* s) { s->ppu->window[5].logic = 4; }},
    {"PPU scroll", false, [](Snes* s) { s->ppu->bg[3].vScroll = 0x400; }},
    {"PPU layer base", false, [](Snes* s) { s->ppu->bg[1].mapBase = 0x0200; }},
    {"PPU layer base", false, [](Snes* s) { s->ppu->bg[2].tileBase = 0x0800; }},
    {"PPU sprite tile base", false, [](Snes* s) { s->ppu->objTileBase2 = 0x0800; }},
    {"PPU mode 7 offset", false, [](Snes* s) { s->ppu->m7Param[7] = 0x2000; }},
    {"PPU mode 7 offset", false, [](Snes* s) { s->ppu->m7Param[4] = -1; }},
    {"PPU mode 7 line start", false, [](Snes* s) { s->ppu->m7StartX = INT_MAX; }},
    {"PPU mode 7 line start", false, [](Snes* s) { s->ppu->m7StartY = -(1 << 27); }},
    {"PPU counter latch", false, [](Snes* s) { s->ppu->vCounter = 0x200; }},
    {"audio timer prescaler", false, [](Snes* s) { s->apu->timer[0].prescaler = 192; }},
    {"audio timer prescaler", false, [](Snes* s) { s->apu->timer[2].prescaler = 24; }},
    {"audio timer counter", false, [](Snes* s) { s->apu->timer[1].counter = 16; }},
    {"S-DSP clock", false, [](Snes* s) { s->apu->dsp->clock += 1; }},
    {"S-DSP cycle", false, [](Snes* s) { s->apu->dsp->phase = 32; }},
    {"S-DSP echo filter position", false, [](Snes* s) { s->apu->dsp->echoHistPos = 8; }},
    {"S-DSP rate counter", false, [](Snes* s) { s->apu->dsp->counter = 30720; }},
    {"S-DSP decode position", false, [](Snes* s) { s->apu->dsp->voice[3].decodedPos = 200; }},
    {"S-DSP decode position", false, [](Snes* s) { s->apu->dsp->voice[0].decodedPos = 1; }},
    {"S-DSP block position", false, [](Snes* s) { s->apu->dsp->voice[2].blockPos = 9; }},
    {"S-DSP block position", false, [](Snes* s) { s->apu->dsp->voice[4].blockPos = 2; }},
    {"S-DSP envelope phase", false, [](Snes* s) { s->apu->dsp->voice[5].envPhase = 4; }},
    {"S-DSP envelope level", false, [](Snes* s) { s->apu->dsp->voice[0].env = 2048; }},
    {"S-DSP key-on delay", false, [](Snes* s) { s->apu->dsp->voice[1].startDelay = 6; }},
    {"mouse report bit", false, [](Snes* s) { s->port2->mouseBitIndex = 33; }},
    {"DSP-1 status boundary", false, [](Snes* s) { s->cart->dsp1->statusBoundary = 0x7000; }},
    {"DSP-1 phase", false, [](Snes* s) { s->cart->dsp1->phase = 4; }},
    {"DSP-1 parameter count", false, [](Snes* s) { s->cart->dsp1->paramWords = 9; }},
    {"DSP-1 result count", false, [](Snes* s) { s->cart->dsp1->resultWords = 5; }},
    {"DSP-1 byte index", false,
     [](Snes* s) { Dsp1State& dsp1 = *s->cart->dsp1; dsp1.phase = 1, dsp1.paramWords = 2, dsp1.byteIndex = 4; }},
    {"DSP-1 byte index", false,
     [](Snes* s) { Dsp1State& dsp1 = *s->cart->dsp1; dsp1.phase = 3, dsp1.resultWords = 4, dsp1.byteIndex = 0xFFFF; }},
    {"Super FX source register", true, [](Snes* s) { s->cart->gsu->sreg = 16; }},
    {"Super FX destination register", true, [](Snes* s) { s->cart->gsu->dreg = 0xFF; }},
    {"Super FX clock select", true, [](Snes* s) { s->cart->gsu->clsr = 2; }},
    {"Super FX cycle budget", true, [](Snes* s) { s->cart->gsu->budget = INT_MAX; }},
};

// The state `set` makes of the machine's current one; the machine is put back.
Bytes stateWith(Snes* snes, void (*set)(Snes*)) {
  // Building the bad state through a real save needs no knowledge of stream offsets. The good
  // state is loaded back before returning, so the bad value is gone again and cases cannot build
  // on each other.
  const Bytes good = saveState(snes);
  set(snes);
  Bytes bad = saveState(snes);
  EXPECT_TRUE(snes_loadState(snes, good.data(), static_cast<int>(good.size())));
  return bad;
}

// Sets the stored length of a state to its size.
void fixLength(Bytes& state) {
  // The length sits little-endian at offset 8: a size of 264843, which is 0x40A8B, is stored as 8B
  // 0A 04 00. Damaged states need this so that they get past the length check and are refused for
  // their contents.
  const u32 n = static_cast<u32>(state.size());
  for (int i = 0; i < 4; i++) state[8 + i] = static_cast<u8>(n >> (8 * i));
}

TEST(SaveState, RefusesEveryFieldTheHardwareCannotHoldAndChangesNothing) {
  Machine dsp1Machine(dsp1Rom());
  Machine fxMachine(superFxRom());
  ASSERT_TRUE(dsp1Machine.loaded && fxMachine.loaded);
  // One frame each, so that the states hold a machine that has run and not just its power-on
  // values.
  for (Snes* s : {dsp1Machine.snes, fxMachine.snes}) snes_runFrame(s);
  for (const BadField& c : kBadFields) {
    SCOPED_TRACE(c.reason);
    Snes* snes = c.superFx ? fxMachine.snes : dsp1Machine.snes;
    const Bytes bad = stateWith(snes, c.set);
    const Bytes before = saveState(snes);
    // Fails if a setter wrote the value the field already had, in which case there would be
    // nothing to refuse.
    ASSERT_NE(bad, before);
    // The check is asked directly first, then the load is tried. Both must give the same reason:
    // one as its return value, the other in its line on stderr.
    const char* why = snes_stateProblem(snes, bad.data(), static_cast<int>(bad.size()), false);
    EXPECT_STREQ(why, c.reason);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(snes_loadState(snes, bad.data(), static_cast<int>(bad.size())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Save state refused: ") + c.reason + "\n");
    EXPECT_TRUE(saveState(snes) == before) << "the refused state changed the machine";
  }
}

// A refused state's sound clocks stay on the machine that checked it; the next load must not
// catch its S-DSP up to them first (2^31 cycles: seconds, minutes under the sanitizers, before
// the good state below was read).
TEST(SaveState, ARefusedStatesSoundClocksAreNotRunAtTheNextLoad) {
  Machine m(dsp1Rom());
  ASSERT_TRUE(m.loaded);
  for (int f = 0; f < 3; f++) snes_runFrame(m.snes);
  const Bytes good = saveState(m.snes);
  // Read after the save, because this value is searched for in the stream just made and must match
  // it.
  const u32 cycles = m.snes->apu->cycles;
  Bytes bad = good;
  size_t at = 0;
  // Finds the cycle count by its value and not by a fixed offset, taking the first match. The
  // search starts at 12 to skip the magic, version and length; at == 0 stands for not found, which
  // no real match can give.
  for (size_t i = 12; i + 4 <= bad.size() && at == 0; i++) {
    if (le32(bad, static_cast<int>(i)) == cycles) at = i;
  }
  ASSERT_NE(at, 0u);
  // Puts the sound unit's count 2147483632 cycles ahead and leaves the rest of the stream as it
  // was. The S-DSP clock, which has to equal that count, no longer does, so the state is refused.
  const u32 ahead = cycles + 0x7FFFFFF0u;
  for (int i = 0; i < 4; i++) bad[at + i] = static_cast<u8>(ahead >> (8 * i));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(snes_loadState(m.snes, bad.data(), static_cast<int>(bad.size())));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(snes_loadState(m.snes, good.data(), static_cast<int>(good.size())));
  // The good state must load and save back exactly even though a refused one was checked on the
  // same machine just before.
  EXPECT_TRUE(saveState(m.snes) == good);
}

TEST(SaveState, RefusesContentsThatDoNotFillTheStoredLengthExactly) {
  Machine m(dsp1Rom());
  ASSERT_TRUE(m.loaded);
  snes_runFrame(m.snes);
  const Bytes good = saveState(m.snes);
  // The stored length is corrected in both variants. Otherwise the mismatch between header and
  // size would be found first, and walking through the contents would never be tried.
  Bytes shorter(good.begin(), good.end() - 1);
  fixLength(shorter);
  Bytes longer = good;
  longer.push_back(0);
  fixLength(longer);
  EXPECT_STREQ(snes_stateProblem(m.snes, shorter.data(), static_cast<int>(shorter.size()), false),
               "shorter than its contents");
  EXPECT_STREQ(snes_stateProblem(m.snes, longer.data(), static_cast<int>(longer.size()), false),
               "longer than its contents");
  EXPECT_EQ(snes_stateProblem(m.snes, good.data(), static_cast<int>(good.size()), false), nullptr);
}

// The largest and smallest values of each checked field that the hardware can
// hold all load together, and the machine saves them back unchanged.
TEST(SaveState, EdgeValuesTheHardwareCanHoldLoadExactly) {
  // The DSP-1 and Super FX cartridges carry different coprocessor fields, so one round each is
  // needed to reach both sets.
  for (bool fx : {false, true}) {
    SCOPED_TRACE(fx ? "Super FX" : "DSP-1");
    Machine m(fx ? superFxRom() : dsp1Rom());
    ASSERT_TRUE(m.loaded);
    snes_runFrame(m.snes);
    Snes* s = m.snes;
    // The horizontal position counts in steps of two, so 1368 is the last legal value: the table
    // refuses 101 for being odd and 1370 for being too large.
    s->hPos = 1368;
    s->vPos = 312;
    s->hTime = s->vTime = 0x1FF;
    s->wramAddr = 0x1FFFF;
    // The limit on the steps depends on the kind of operation: 16 for a division, 8 for a
    // multiplication. The flag must be set for 16 to be legal.
    s->mathDivide = true;
    s->mathSteps = 16;
    s->autoJoyBusy = 4224;
    // The balance of sound cycles may be negative and fractional. The table refuses NaN and a
    // value as large as 1e12.
    s->apuCyclesOwed = -3.5;
    s->dma->dmaState = 2;
    s->dma->channel[0].mode = 7;
    Ppu* p = s->ppu;
    p->mode = 7;
    p->objSizeSel = 7;
    p->vramRemap = 3;
    p->vramStep = 128;
    p->mosaicSize = 16;
    p->brightness = 15;
    p->clipMode = p->mathWindowMode = 3;
    p->fixedR = p->fixedG = p->fixedB = 31;
    p->window[0].logic = 3;
    p->bg[0].hScroll = p->bg[0].vScroll = 0x3FF;
    // Map bases are multiples of 0x400 and tile bases multiples of 0x1000, so these are the
    // highest ones a 16-bit address can hold.
    p->bg[0].mapBase = 0xFC00;
    p->bg[0].tileBase = 0xF000;
    p->objTileBase = 0xE000;
    p->objTileBase2 = 0x2000;
    p->m7Param[4] = 0x1FFF;
    // Both starts may use the open range between -2^27 and 2^27; the ends themselves are refused,
    // as the table shows with -(1 << 27).
    p->m7StartX = (1 << 27) - 1;
    p->m7StartY = -(1 << 27) + 1;
    p->hCounter = p->vCounter = 0x1FF;
    Apu* a = s->apu;
    // Timers 0 and 1 count their prescaler from 0 to 191 and timer 2 from 0 to 23, as it runs
    // eight times as fast.
    a->timer[0].prescaler = 191;
    a->timer[2].prescaler = 23;
    a->timer[1].counter = 15;
    Dsp* d = a->dsp;
    d->phase = 31;
    d->echoHistPos = 7;
    d->counter = 30719;
    // Decode positions move in groups of four samples, so 0, 4 and 8 are the possible values;
    // block positions are the odd numbers 1 to 7.
    d->voice[0].decodedPos = 8;
    d->voice[1].decodedPos = 4;
    d->voice[0].blockPos = 7;
    d->voice[0].envPhase = 3;
    d->voice[0].env = 2047;
    d->voice[0].startDelay = 5;
    s->port1->mouseBitIndex = 32;
    if (fx) {
      Gsu* g = s->cart->gsu;
      g->sreg = g->dreg = 15;
      g->clsr = 1;
      g->budget = -(1 << 24);
    } else {
      Dsp1State& dsp1 = *s->cart->dsp1;
      dsp1.phase = 2;
      dsp1.resultWords = 4;
      // Four result words are eight bytes, so 7 is the last byte index this phase allows. The
      // limit comes from the result count here, not from the parameter count below.
      dsp1.byteIndex = 7;
      dsp1.paramWords = 8;
    }
    const Bytes state = saveState(s);
    Machine fresh(fx ? superFxRom() : dsp1Rom());
    ASSERT_TRUE(snes_loadState(fresh.snes, state.data(), static_cast<int>(state.size())));
    EXPECT_TRUE(saveState(fresh.snes) == state);
  }
}

// The load's check steps over the memories; stepping must end where copying them
// does, whatever the bytes, so both give the same answer on damaged states too.
TEST(SaveState, CheckThatStepsOverMemoriesAgreesWithTheCopyingCheck) {
  Machine dsp1Machine(dsp1Rom());
  Machine fxMachine(superFxRom());
  ASSERT_TRUE(dsp1Machine.loaded && fxMachine.loaded);
  // A fixed seed makes the damage repeat from run to run, so a failure can be reproduced.
  std::mt19937 rng(14);
  int refused = 0;
  for (Snes* snes : {dsp1Machine.snes, fxMachine.snes}) {
    snes_runFrame(snes);
    const Bytes good = saveState(snes);
    std::vector<Bytes> states = {good};
    for (const BadField& c : kBadFields) {
      // Takes just the cases made for this cartridge, since the coprocessor setters write through
      // a pointer that belongs to the matching type. The case for the whole machine's fields is
      // therefore covered on the DSP-1 cartridge.
      if (c.superFx == (snes == fxMachine.snes)) states.push_back(stateWith(snes, c.set));
    }
    for (int i = 0; i < 300; i++) {
      Bytes b = good;
      switch (i % 3) {
        case 0:  // a few bytes anywhere
          // Offsets start at 21, so the header stays intact and the damage reaches the contents. A
          // random byte may equal the old one or be legal, so these states are not all refused.
          for (int k = 0; k < 4; k++) b[21 + rng() % (b.size() - 21)] = static_cast<u8>(rng());
          break;
        case 1:  // cut short or lengthened, the header still agreeing
          b.resize(21 + rng() % (b.size() - 21) + (rng() % 2) * 100);
          fixLength(b);
          break;
        default:  // a byte at the end, where the last sections' fields are
          // The XOR value lies between 1 and 255, never 0, so the chosen byte among the last 200
          // is sure to change.
          b[b.size() - 1 - rng() % 200] ^= static_cast<u8>(1 + rng() % 255);
          break;
      }
      states.push_back(b);
    }
    for (const Bytes& st : states) {
      const int n = static_cast<int>(st.size());
      const char* fast = snes_stateProblem(snes, st.data(), n, false);
      const char* thorough = snes_stateProblem(snes, st.data(), n, true);
      // Both checks must agree on whether a state is acceptable, and for a refused one also on the
      // reason, so they have to meet the first problem at the same field.
      ASSERT_EQ(fast == nullptr, thorough == nullptr);
      if (fast != nullptr) {
        EXPECT_STREQ(fast, thorough);
        refused++;
      }
    }
  }
  EXPECT_GT(refused, 100);  // the damaged states did exercise the refusals
}

// --- the save-state layout as a golden byte image ------------------------------

// Gives every field it is handed the next value of one running sequence, so no two
// nearby fields of one width hold the same value and two fields swapped in the stream
// change its bytes. Fields are handed over in stream order, so neighbouring bools
// alternate. Arrays get a pattern that depends on the position and differs per
// array. `inverted` flips every bit of every value: comparing the two streams shows
// any byte that no field of the fill reached.
struct Filler {
  // Two fills that differ in this flag alone give complementary values field by field, since the
  // numbering restarts with each new Filler.
  bool inverted;
  u64 k = 0;
  // Arrays are numbered apart from the single fields, so adding an array does not shift the values
  // the single fields get.
  u32 arrays = 0;

  template <class T>
  void operator()(T& field) {
    const u64 n = k++;
    if constexpr (std::is_same_v<T, bool>) {
      field = ((n & 1) != 0) != inverted;
    } else if constexpr (std::is_same_v<T, double>) {
      // Built from bits: 1 << 36 is a step of 1/64 at this magnitude. The machine's apuCyclesOwed
      // is the field with n = 33 and so gets 1024 + 33/64 = 1024.515625, a finite number that uses
      // more than the top bytes.
      u64 bits = 0x4090000000000000ull + (n << 36);  // 1024.0 and upwards, in steps
      if (inverted) bits = ~bits;
      std::memcpy(&field, &bits, sizeof bits);
    } else {
      static_assert(std::is_integral_v<T>);
      using U = std::make_unsigned_t<T>;
      u64 v = 0;
      // The multipliers are odd, so a value comes back only after the whole range of its width.
      // For bytes, n = 12 gives 12 * 0x35 + 0x11 = 0x28D, cut to 0x8D, and n = 13 gives 0xC2.
      switch (sizeof(T)) {
        case 1: v = n * 0x35 + 0x11; break;
        case 2: v = n * 0x3B49 + 0x1234; break;
        case 4: v = n * 0x9E3779B1u + 0x01020304; break;
        default: v = n * 0x9E3779B97F4A7C15ull + 0x0102030405060708ull; break;
      }
      if (inverted) v = ~v;
      field = static_cast<T>(static_cast<U>(v));
    }
  }
  template <class T>
  void array(T* a, size_t count) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using U = std::make_unsigned_t<T>;
    // The count is raised before it is used, so the first array already has a non-zero seed and no
    // two arrays in a fill share a pattern.
    const u32 seed = 0x7F4A7C15u * ++arrays;
    for (size_t i = 0; i < count; i++) {
      u32 v = (static_cast<u32>(i) + 1) * 2654435761u ^ seed;
      v ^= v >> 15;
      v *= 0x2C1B3C6Du;
      v ^= v >> 12;
      if (inverted) v = ~v;
      // Keeps the top bytes of the mixed word: a shift by 24 for bytes, 16 for 16-bit and 0 for
      // 32-bit elements.
      a[i] = static_cast<T>(static_cast<U>(v >> (32 - 8 * sizeof(T))));
    }
  }
  template <class T, size_t N>
  void array(T (&a)[N]) {
    array(a, N);
  }
};

// Groups the fields by width in stream order, as the fill functions after it do. The same order
// gives the offsets in the layout test: 12 flags, 5 bytes, 12 words, then the wider fields and
// work RAM. A field that is saved but left out here makes expectEveryFieldFilled fail.
void fillMachine(Snes* s, Filler& f) {
  for (bool* b : {&s->palTiming, &s->hIrqEnable, &s->vIrqEnable, &s->nmiEnable, &s->nmiFlag,
                  &s->timerMatch, &s->irqFlag, &s->inVblank, &s->autoJoyEnable,
                  &s->latchEnable, &s->fastRom, &s->mathDivide}) {
    f(*b);
  }
  f(s->multiplicand);
  f(s->openBus);
  f(s->mathSteps);
  f(s->mathOperand);
  f(s->irqDelay);
  for (u16* w : {&s->hPos, &s->vPos, &s->hTime, &s->vTime, &s->joyData[0], &s->joyData[1],
                 &s->joyData[2], &s->joyData[3], &s->autoJoyBusy, &s->product, &s->dividend,
                 &s->quotient}) {
    f(*w);
  }
  f(s->wramAddr);
  f(s->frameCount);
  f(s->masterCycles);
  f(s->syncBase);
  f(s->apuCyclesOwed);
  f.array(s->wram);
}

void fillCpu(Cpu* c, Filler& f) {
  for (bool* b : {&c->flagC, &c->flagZ, &c->flagV, &c->flagN, &c->flagI, &c->flagD, &c->flagX,
                  &c->flagM, &c->flagE, &c->waiting, &c->stopped, &c->irqLine, &c->nmiRequest,
                  &c->intPending, &c->resetRequest}) {
    f(*b);
  }
  f(c->pbr);
  f(c->dbr);
  for (u16* w : {&c->a, &c->x, &c->y, &c->sp, &c->pc, &c->dp}) f(*w);
}

void fillDma(Dma* d, Filler& f) {
  f(d->hdmaInitPending);
  f(d->hdmaRunPending);
  f(d->dmaState);
  // A channel is 9 flags, 6 bytes and 3 words, 21 bytes. Eight channels and the three bytes above
  // make the 171 bytes of the DMA section.
  for (DmaChannel& ch : d->channel) {
    for (bool* b : {&ch.dmaOn, &ch.hdmaOn, &ch.fixed, &ch.decrement, &ch.indirect, &ch.fromB,
                    &ch.spareBit, &ch.doTransfer, &ch.terminated}) {
      f(*b);
    }
    for (u8* v : {&ch.bAddr, &ch.aBank, &ch.indBank, &ch.lineCounter, &ch.spare, &ch.mode}) f(*v);
    for (u16* w : {&ch.aAddr, &ch.count, &ch.tableAddr}) f(*w);
  }
}

void fillPpu(Ppu* p, Filler& f) {
  for (bool* b :
       {&p->vramStepOnHigh, &p->cgramHighNext, &p->oamHighSelect, &p->oamHighSelectReload,
        &p->oamOddByte, &p->objRotate, &p->objTimeOver, &p->objRangeOver, &p->objInterlace,
        &p->m7LargeField, &p->m7CharFill, &p->m7FlipX, &p->m7FlipY, &p->m7ExtBg, &p->mathUseSub,
        &p->mathSubtract, &p->mathHalf, &p->mathLayers[0], &p->mathLayers[1], &p->mathLayers[2],
        &p->mathLayers[3], &p->mathLayers[4], &p->mathLayers[5], &p->forcedBlank, &p->bg3High,
        &p->evenFrame, &p->pseudoHires, &p->overscan, &p->frameOverscan, &p->interlace,
        &p->frameInterlace, &p->directColor, &p->hCounterHigh, &p->vCounterHigh,
        &p->countersLatched, &p->objFetchBlanked}) {
    f(*b);
  }
  for (u8* v : {&p->vramRemap, &p->cgramAddr, &p->cgramLatch, &p->oamAddr, &p->oamAddrReload,
                &p->oamLatch, &p->objSizeSel, &p->scrollLatch, &p->hScrollLatch, &p->mosaicSize,
                &p->mosaicStartLine, &p->m7Latch, &p->w1Left, &p->w1Right, &p->w2Left,
                &p->w2Right, &p->clipMode, &p->mathWindowMode, &p->fixedR, &p->fixedG, &p->fixedB,
                &p->brightness, &p->mode, &p->ppu1Bus, &p->ppu2Bus}) {
    f(*v);
  }
  for (u16* w : {&p->vramAddr, &p->vramStep, &p->vramPrefetch, &p->objTileBase,
                 &p->objTileBase2, &p->hCounter, &p->vCounter}) {
    f(*w);
  }
  // From here to the video memories come signed words, the 32-bit line starts and the per-layer
  // groups. With the flags, bytes and words above they make 197 bytes, which is why VRAM starts at
  // 131366 + 197 = 131563.
  for (i16& w : p->m7Param) f(w);
  f(p->m7StartX);
  f(p->m7StartY);
  for (BgLayer& bg : p->bg) {
    for (bool* b : {&bg.mapWide, &bg.mapTall, &bg.bigTiles, &bg.mosaic}) f(*b);
    for (u16* w : {&bg.hScroll, &bg.vScroll, &bg.mapBase, &bg.tileBase}) f(*w);
  }
  for (LayerScreens& ls : p->layer) {
    for (bool* b : {&ls.main, &ls.sub, &ls.mainWindow, &ls.subWindow}) f(*b);
  }
  for (WindowMask& w : p->window) {
    for (bool* b : {&w.w1On, &w.w1Invert, &w.w2On, &w.w2Invert}) f(*b);
    f(w.logic);
  }
  f.array(p->vram);
  f.array(p->cgram);
  f.array(p->oam);
  f.array(p->oamHigh);
  f.array(p->objLinePixel);
  f.array(p->objLinePriority);
}

void fillApu(Apu* a, Filler& f) {
  f(a->romReadable);
  f(a->dspAddr);
  for (u8& v : a->inPorts) f(v);
  for (u8& v : a->outPorts) f(v);
  // Must be filled before the clocks further down, which copy it.
  f(a->cycles);
  f(a->test);
  for (ApuTimer& t : a->timer) {
    f(t.enabled);
    f(t.line);
    f(t.level);
    for (u8* v : {&t.prescaler, &t.divider, &t.target, &t.counter}) f(*v);
  }
  f.array(a->ram);
  Spc* c = a->spc;
  for (bool* b : {&c->c, &c->z, &c->v, &c->n, &c->i, &c->h, &c->p, &c->b, &c->stopped,
                  &c->resetPending}) {
    f(*b);
  }
  for (u8* v : {&c->a, &c->x, &c->y, &c->sp}) f(*v);
  f(c->pc);
  Dsp* d = a->dsp;
  f(d->everyOther);
  for (u8* v : {&d->phase, &d->newKon, &d->kon, &d->tKoff, &d->tPmon, &d->tNon, &d->tEon,
                &d->tDir, &d->tSrcn, &d->tEsa, &d->tEchoFlags, &d->tAdsr1, &d->tBrrHeader,
                &d->tBrrByte, &d->tLooped, &d->endxBuf, &d->envxBuf, &d->outxBuf,
                &d->echoHistPos}) {
    f(*v);
  }
  for (u16* w : {&d->counter, &d->tDirAddr, &d->tBrrNextAddr, &d->tPitch, &d->tEchoPtr,
                 &d->echoOffset, &d->echoLength}) {
    f(*w);
  }
  f(d->noise);
  f(d->tOutput);
  // The chip and the timers stand level with the unit's cycle count in any saved state.
  d->clock = a->cycles;
  for (u32& c : a->timerClock) c = a->cycles;
  for (i32* v : {&d->tMainOut[0], &d->tMainOut[1], &d->tEchoOut[0], &d->tEchoOut[1],
                 &d->tEchoIn[0], &d->tEchoIn[1]}) {
    f(*v);
  }
  for (auto& h : d->echoHist) {
    f(h[0]);
    f(h[1]);
  }
  for (DspVoice& v : d->voice) {
    for (u8* x : {&v.decodedPos, &v.blockPos, &v.startDelay, &v.envPhase, &v.envxOut}) f(*x);
    for (u16* w : {&v.pitchCounter, &v.blockAddr, &v.env, &v.envRaw}) f(*w);
    // Each voice's buffer counts as an array of its own, so samples saved under the wrong voice
    // would change the stream.
    f.array(v.decoded);
    f(v.out);
  }
  f.array(d->regs);
}

void fillPort(Input* p, Filler& f) {
  // Five bytes and three flags come first, which puts the buttons eight bytes into the port's 24.
  for (u8* v : {&p->device, &p->mouseButtons, &p->mouseSpeed, &p->mouseBitIndex,
                &p->scopeButtons}) {
    f(*v);
  }
  for (bool* b : {&p->latchLine, &p->scopeOffscreen, &p->scopeLatched}) f(*b);
  for (u16* w : {&p->buttons, &p->shiftReg, &p->scopeX, &p->scopeY}) f(*w);
  f(p->mouseDx);
  f(p->mouseDy);
  f(p->mouseReport);
}

void fillDsp1(Dsp1State& dsp1, Filler& f) {
  // The values may lie far outside what a load accepts, such as a phase above 3. That is fine for
  // saving; legalise has to run before the state can be loaded.
  f(dsp1.statusBoundary);
  f(dsp1.phase);
  f(dsp1.command);
  for (u16* w : {&dsp1.byteIndex, &dsp1.paramWords, &dsp1.resultWords}) f(*w);
  f.array(dsp1.params);
  f.array(dsp1.results);
  for (i16* w : {&dsp1.fx, &dsp1.fy, &dsp1.fz, &dsp1.lfe, &dsp1.les, &dsp1.aas, &dsp1.azs}) {
    f(*w);
  }
  for (Dsp1Attitude& a : dsp1.attitude) {
    for (i16* w : {&a.scale, &a.zr, &a.yr, &a.xr}) f(*w);
  }
  f(dsp1.rasterVs);
}

void fillGsu(Gsu* g, Filler& f) {
  f.array(g->r);
  for (bool* b : {&g->z, &g->cy, &g->s, &g->ov, &g->go, &g->alt1, &g->alt2, &g->withPrefix,
                  &g->irq}) {
    f(*b);
  }
  for (u8* v : {&g->regLatch, &g->sreg, &g->dreg, &g->pbr, &g->rombr, &g->rambr, &g->scbr,
                &g->scmr, &g->colr, &g->por, &g->bramr, &g->cfgr, &g->clsr, &g->pipe,
                &g->romBuffer}) {
    f(*v);
  }
  f(g->cbr);
  f(g->ramAddr);
  f.array(g->cache);
  // One call per flag, because the array fill rejects bool at compile time.
  for (bool& valid : g->cacheValid) f(valid);
  f(g->budget);
  // This RAM is reached through a pointer and its size depends on the cartridge, so the length is
  // passed explicitly.
  f.array(g->ram, static_cast<size_t>(g->ramSize));
}

// Every component of the machine and the cartridge, in stream order.
void fillEverything(Snes* s, bool inverted) {
  // A new Filler per call restarts both counters. That makes the normal and the inverted fill
  // comparable byte by byte, and the golden images repeatable.
  Filler f{inverted};
  fillMachine(s, f);
  fillCpu(s->cpu, f);
  fillDma(s->dma, f);
  fillPpu(s->ppu, f);
  fillApu(s->apu, f);
  fillPort(s->port1, f);
  fillPort(s->port2, f);
  Cart* cart = s->cart;
  // Battery RAM and the coprocessors exist only on some cartridges, so each is filled only where
  // the cartridge has it.
  if (cart->sram != nullptr) f.array(cart->sram, static_cast<size_t>(cart->sramSize));
  if (cart->type == CART_DSP1_LOROM || cart->type == CART_DSP1_HIROM) fillDsp1(*cart->dsp1, f);
  if (cart->gsu != nullptr) fillGsu(cart->gsu, f);
}

// The bytes of the cartridge's own part of a save state: its type triple, then its
// section (battery RAM and coprocessor).
Bytes cartSection(Cart* cart) {
  // A handler created for saving grows its own buffer. The bytes must be copied out before sh_free
  // releases it.
  StateHandler* sh = sh_init(true, nullptr, 0);
  cart_handleTypeState(cart, sh);
  cart_handleState(cart, sh);
  Bytes out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

// Every byte from `from` on must differ between the normal and the inverted fill:
// a byte equal in both belongs to a field the fill does not reach.
void expectEveryFieldFilled(const Bytes& normal, const Bytes& inverted, size_t from) {
  // Stops at the first untouched byte. The caller passes `from` to skip the leading bytes that
  // describe the cartridge, as these are the same in both fills: 21 for a whole state, 9 for the
  // cartridge's part.
  ASSERT_EQ(normal.size(), inverted.size());
  for (size_t i = from; i < normal.size(); i++) {
    ASSERT_NE(normal[i], inverted[i]) << "byte " << i << " of " << normal.size()
                                      << " is not set by the fill";
  }
}

// Compares with tests/snes/golden/<name>; VH_UPDATE_GOLDEN=1 rewrites the file instead
// (scripts/update_golden.sh).
void expectGolden(const Bytes& produced, const std::string& name) {
  const std::string golden = std::string(VH_SOURCE_DIR) + "/tests/snes/golden/" + name;
  const char* update = std::getenv("VH_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    // In update mode nothing is compared with the old file. The new one is only read back, to
    // prove that it was written in full.
    write_bytes(golden, produced);
    ASSERT_EQ(read_bytes(golden), produced) << golden;
    return;
  }
  const Bytes expected = read_bytes(golden);
  ASSERT_FALSE(expected.empty()) << "missing " << golden
                                 << " (scripts/update_golden.sh writes it)";
  if (produced == expected) return;
  // If one stream is the beginning of the other, the search ends at the length of the shorter one,
  // and that is the position reported.
  size_t at = 0;
  while (at < produced.size() && at < expected.size() && produced[at] == expected[at]) at++;
  const std::string out_dir = std::string(VH_BINARY_DIR) + "/golden-out";
  std::filesystem::create_directories(out_dir);
  write_bytes(out_dir + "/" + name, produced);
  ADD_FAILURE() << name << ": first difference at byte " << at << " (produced "
                << produced.size() << " bytes, golden " << expected.size() << "); produced "
                << "stream written to " << out_dir;
}

// Brings every field that a load checks into the range the hardware can hold,
// keeping as much of the filled value as fits, so that a filled machine's state
// loads.
void legalise(Snes* s) {
  // The remainder keeps 0 to 1368 and the mask makes it even: the fill gives hPos 525, which
  // becomes 524. Fields already in range keep their value, so the golden image stays varied.
  s->hPos = static_cast<u16>((s->hPos % 1369) & ~1);
  s->vPos %= 313;
  s->hTime &= 0x1FF;
  s->vTime &= 0x1FF;
  s->wramAddr &= 0x1FFFF;
  // Depends on mathDivide as filled. That flag is true in the normal fill and mathSteps is 247, so
  // 247 % 17 = 9 remains, a value too large for a multiplication.
  s->mathSteps %= s->mathDivide ? 17 : 9;
  s->irqDelay %= 3;
  s->autoJoyBusy = static_cast<u16>((s->autoJoyBusy % 4225) & ~1);
  Dma* d = s->dma;
  d->dmaState %= 3;
  for (DmaChannel& ch : d->channel) ch.mode &= 7;
  Ppu* p = s->ppu;
  p->mode &= 7;
  p->objSizeSel &= 7;
  p->vramRemap &= 3;
  // Only the steps 1, 32 and 128 exist, so the filled value merely picks one of the three.
  p->vramStep = std::array<u16, 3>{1, 32, 128}[p->vramStep % 3];
  p->mosaicSize = static_cast<u8>(p->mosaicSize % 16 + 1);
  p->brightness &= 15;
  p->clipMode &= 3;
  p->mathWindowMode &= 3;
  p->fixedR &= 31;
  p->fixedG &= 31;
  p->fixedB &= 31;
  for (WindowMask& w : p->window) w.logic &= 3;
  for (BgLayer& bg : p->bg) {
    bg.hScroll &= 0x3FF;
    bg.vScroll &= 0x3FF;
    bg.mapBase &= 0xFC00;
    bg.tileBase &= 0xF000;
  }
  p->objTileBase &= 0xE000;
  p->objTileBase2 &= 0xF000;
  for (int i = 4; i < 8; i++) p->m7Param[i] &= 0x1FFF;
  // The remainder keeps the sign of a negative number, so the result lies strictly between -2^27
  // and 2^27, just the range a load accepts.
  p->m7StartX %= 1 << 27;
  p->m7StartY %= 1 << 27;
  p->hCounter &= 0x1FF;
  p->vCounter &= 0x1FF;
  Apu* a = s->apu;
  for (int i = 0; i < 3; i++) {
    a->timer[i].prescaler %= i == 2 ? 24 : 192;
    a->timer[i].counter &= 15;
  }
  Dsp* dsp = a->dsp;
  dsp->clock = a->cycles;
  dsp->phase &= 31;
  dsp->echoHistPos &= 7;
  dsp->counter %= 30720;
  for (DspVoice& v : dsp->voice) {
    // Maps any byte onto 0, 4 or 8, and the next line maps onto 1, 3, 5 or 7. For example 200 % 3
    // = 2 gives 8.
    v.decodedPos = static_cast<u8>(4 * (v.decodedPos % 3));
    v.blockPos = static_cast<u8>(1 + 2 * (v.blockPos % 4));
    v.envPhase &= 3;
    v.env &= 2047;
    v.startDelay %= 6;
  }
  for (Input* port : {s->port1, s->port2}) port->mouseBitIndex %= 33;
  Cart* cart = s->cart;
  if (cart->type == CART_DSP1_LOROM || cart->type == CART_DSP1_HIROM) {
    Dsp1State& dsp1 = *cart->dsp1;
    // The boundary is fixed by the cartridge's mapping, so it is set outright and not masked.
    // 0x7000 is legal on HiROM but refused on LoROM.
    dsp1.statusBoundary = cart->type == CART_DSP1_LOROM ? 0xC000 : 0x7000;
    dsp1.phase &= 3;
    dsp1.paramWords = static_cast<u16>(dsp1.paramWords % 8 + 1);
    dsp1.resultWords = static_cast<u16>(dsp1.resultWords % 4 + 1);
    // The byte index must stay below two bytes per word of the transfer in progress: parameters in
    // phase 1, results otherwise. Phase and counts are therefore brought into range first, and
    // counts of at least 1 keep the remainder below from dividing by zero.
    const int transfer = dsp1.phase == 1 ? 2 * dsp1.paramWords : 2 * dsp1.resultWords;
    dsp1.byteIndex = static_cast<u16>(dsp1.byteIndex % transfer);
  }
  if (Gsu* g = cart->gsu) {
    g->sreg &= 15;
    g->dreg &= 15;
    g->clsr &= 1;
    g->budget %= 1 << 24;
  }
}

// A DSP-1 LoROM cartridge with 1 KiB of battery RAM covers every section but the
// Super FX; the Super FX cartridge's own part is compared on its own. The plain
// fill reaches every byte; the golden images hold the legalised fill, so they
// also load, and save again byte for byte.
TEST(SaveStateGolden, EveryFieldInItsPlace) {
  Bytes dsp1Rom = tinyLoRom(0x8000, 0);
  dsp1Rom[0x7FD6] = 0x03;  // DSP-1 (coprocessor 0, chips 3): RAM 1024 << 0
  Machine m(dsp1Rom);
  ASSERT_TRUE(m.loaded);
  ASSERT_EQ(m.snes->cart->type, CART_DSP1_LOROM);
  ASSERT_EQ(m.snes->cart->sramSize, 1024);
  // The inverted fill goes first so that the machine is left holding the normal one, which
  // legalise then trims for the golden image.
  fillEverything(m.snes, true);
  const Bytes inverted = saveState(m.snes);
  fillEverything(m.snes, false);
  expectEveryFieldFilled(saveState(m.snes), inverted, 21);
  legalise(m.snes);
  const Bytes state = saveState(m.snes);
  expectGolden(state, "savestate_dsp1_lorom.bin");
  // Loads the bytes from the file and not the state just produced, which shows that the stored
  // image itself is accepted and saves back unchanged.
  const Bytes golden = read_bytes(std::string(VH_SOURCE_DIR) + "/tests/snes/golden/savestate_dsp1_lorom.bin");
  Machine fresh(dsp1Rom);
  ASSERT_TRUE(snes_loadState(fresh.snes, golden.data(), static_cast<int>(golden.size())));
  EXPECT_TRUE(saveState(fresh.snes) == golden);

  Bytes fxRom = tinyLoRom(0x8000, 0);
  fxRom[0x7FD6] = 0x15;  // Super FX (coprocessor 1), RAM 1024 << 0
  Machine fx(fxRom);
  ASSERT_TRUE(fx.loaded);
  ASSERT_EQ(fx.snes->cart->type, CART_LOROM_SUPERFX);
  ASSERT_NE(fx.snes->cart->gsu, nullptr);
  fillEverything(fx.snes, true);
  const Bytes fxInverted = cartSection(fx.snes->cart);
  fillEverything(fx.snes, false);
  // The cartridge's part begins with its type byte and two 32-bit sizes, 9 bytes the fill does not
  // touch.
  expectEveryFieldFilled(cartSection(fx.snes->cart), fxInverted, 9);
  legalise(fx.snes);
  expectGolden(cartSection(fx.snes->cart), "savestate_superfx_cart.bin");
  // The golden file covers just the cartridge's part here, so the complete state is also loaded
  // into a new machine to show that the Super FX section works within a full stream.
  const Bytes fxState = saveState(fx.snes);
  Machine fxFresh(fxRom);
  ASSERT_TRUE(snes_loadState(fxFresh.snes, fxState.data(), static_cast<int>(fxState.size())));
  EXPECT_TRUE(saveState(fxFresh.snes) == fxState);
}

TEST(Battery, TransfersOnlyImagesOfTheCartridgeRamSize) {
  Machine m(tinyLoRom());
  ASSERT_TRUE(m.loaded);
  ASSERT_EQ(snes_saveBattery(m.snes, nullptr), 0x2000);
  Bytes image(0x2000);
  for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<u8>(i * 13 + 1);

  for (int size : {0, 0x1FFF, 0x2001}) {
    SCOPED_TRACE(size);
    // The buffer holds 0x2001 bytes for every size tried, so even the longest request stays inside
    // it. Filled with 0xEE, it would show in the RAM, still 0, if a refused image were copied in
    // part.
    Bytes wrong(0x2001, 0xEE);
    EXPECT_FALSE(snes_loadBattery(m.snes, wrong.data(), size));
    EXPECT_EQ(cart_read(m.snes->cart, 0x70, 0x0000), 0);
  }
  EXPECT_TRUE(snes_loadBattery(m.snes, image.data(), 0x2000));
  // Bank $70 is where this cartridge's RAM is read: offset 0x123 must give 0x123 * 13 + 1 = 0xEC8,
  // cut to 0xC8.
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
  // Without cartridge RAM there is nothing to copy and the size is 0 whether or not a buffer is
  // given. An image of 0 bytes then matches the RAM size and is accepted, while one byte is
  // already too many.
  EXPECT_EQ(snes_saveBattery(bare.snes, out.data()), 0);
  EXPECT_TRUE(snes_loadBattery(bare.snes, image.data(), 0));
  EXPECT_FALSE(snes_loadBattery(bare.snes, image.data(), 1));
}

}  // namespace
