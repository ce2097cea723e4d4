// The one comparison of two machines: what it looks at, in which order, what it leaves
// out, and how it names the first difference.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/machine_diff.h"

namespace {

// Two equal captures; a case changes the second.
struct Pair {
  // The buffers live here and view holds raw pointers into them, so a vector must not be
  // reallocated after construction, and a copied Pair would still point at the buffers of the
  // first.
  std::vector<u8> wram[2], oamHigh[2], aram[2];
  std::vector<u16> vram[2], cgram[2], oam[2];
  std::vector<u8> ppu[2], apu[2];
  MachineView view[2];
  Pair() {
    for (int s = 0; s < 2; s++) {
      wram[s].assign(0x20000, 0x11);
      vram[s].assign(0x8000, 0x2222);
      cgram[s].assign(256, 0x3333);
      oam[s].assign(256, 0x4444);
      oamHigh[s].assign(32, 0x55);
      aram[s].assign(0x10000, 0x66);
      MachineView& v = view[s];
      // Zeroes the fields not set below, so it has to run before the pointers are stored. The DMA
      // and clock cases rely on it for their expected a=00 and a=0.
      std::memset(&v, 0, sizeof v);
      v.wram = wram[s].data(), v.vram = vram[s].data(), v.cgram = cgram[s].data();
      v.oam = oam[s].data(), v.oamHigh = oamHigh[s].data(), v.aram = aram[s].data();
      v.regs = DiffRegs{0x1234, 2, 3, 0x1FF0, 0, 0x8000, 0, 0x7E, 0x30, 0};
      ppu[s].assign(40, 0x77);
      apu[s].assign(12, 0x88);
      v.parts[0] = DiffStatePart{"ppu", ppu[s].data(), 40};
      v.parts[1] = DiffStatePart{"audio unit", apu[s].data(), 12};
    }
  }
};

// Together the rows pin the order of comparison: memories, CPU registers, master clock, then state
// parts.
TEST(MachineDiff, FirstDifferenceAndCount) {
  struct Case {
    const char* name;
    std::function<void(Pair&, DiffOptions&)> change;
    // The expected return value. Without countAll it is 1 however many places differ, so a row may
    // change two things and still expect 1.
    int count;
    const char* text;  // "" when equal
  } cases[] = {
      {"equal", [](Pair&, DiffOptions&) {}, 0, ""},
      {"work RAM by offset", [](Pair& p, DiffOptions&) { p.wram[1][0x120] = 0x35; }, 1,
       "wram $00120 a=11 b=35"},
      {"work RAM by bus address",
       [](Pair& p, DiffOptions& o) {
         // Offset $11F40 lies in the second 64 KB, so counted from $7E0000 it becomes $7F1F40.
         p.wram[1][0x11F40] = 0x35;
         o.wramBusAddress = true;
       },
       1, "wram $7F1F40 a=11 b=35"},
      {"inside the skipped window",
       [](Pair& p, DiffOptions& o) {
         o.skipFrom = 0x1F00, o.skipTo = 0x1FFF;
         // Both ends of the window belong to it: changing its first and last byte must leave the
         // machines equal.
         p.wram[1][0x1F00] = p.wram[1][0x1FFF] = 0;
       },
       0, ""},
      {"the window's edges beside a difference outside it",
       [](Pair& p, DiffOptions& o) {
         o.skipFrom = 0x1F00, o.skipTo = 0x1FFF;
         o.countAll = true;
         p.wram[1][0x1F00] = p.wram[1][0x1FFF] = 0;
         // With countAll set, a window edge that was compared by mistake would raise the count
         // above 1.
         p.wram[1][0x2001] = 0;
       },
       1, "wram $02001 a=11 b=00"},
      {"just outside the skipped window",
       [](Pair& p, DiffOptions& o) {
         o.skipFrom = 0x1F00, o.skipTo = 0x1FFF;
         p.wram[1][0x2000] = 0;
       },
       1, "wram $02000 a=11 b=00"},
      {"window below zero",
       [](Pair& p, DiffOptions& o) {
         // A negative start must not disturb the comparison: offsets 0 to $10 are skipped and $11
         // is the first one reported.
         o.skipFrom = -200, o.skipTo = 0x10;
         p.wram[1][0x10] = 0;
         p.wram[1][0x11] = 0;
       },
       1, "wram $00011 a=11 b=00"},
      {"memories before registers",
       [](Pair& p, DiffOptions& o) {
         o.compare = kDiffA;
         p.view[1].regs.a = 0;
         // The last byte of audio RAM still comes before register A, although A was changed first.
         p.aram[1][0xFFFF] = 0;
       },
       1, "audio ram $FFFF a=66 b=00"},
      {"every difference counted, the first described",
       [](Pair& p, DiffOptions& o) {
         o.countAll = true;
         o.compare = kDiffA;
         p.vram[1][7] = 0;
         p.cgram[1][1] = 0;
         p.oamHigh[1][31] = 0;
         // One difference each in VRAM, CGRAM, high OAM and A makes 4.
         p.view[1].regs.a = 0;
       },
       4, "vram word $0007 a=2222 b=0000"},
      {"register outside the compared set", [](Pair& p, DiffOptions& o) {
         o.compare = kDiffA;
         p.view[1].regs.x = 9;
       },
       0, ""},
      {"flag outside the compared bits",
       [](Pair& p, DiffOptions& o) {
         o.compare = kDiffP;
         o.flags = 0xF3;
         // $30 and $34 differ in bit $04, which the mask $F3 clears.
         p.view[1].regs.p = 0x34;  // I differs
       },
       0, ""},
      {"flag inside the compared bits",
       [](Pair& p, DiffOptions& o) {
         o.compare = kDiffP;
         o.flags = 0xF3;
         // $30 and $31 differ in bit $01, which $F3 keeps. The message shows the whole of P, not
         // the masked value.
         p.view[1].regs.p = 0x31;  // C differs
       },
       1, "cpu register P a=0030 b=0031"},
      {"a memory missing on one side is left out", [](Pair& p, DiffOptions&) {
         p.oam[1][0] = 0;
         p.view[0].oam = nullptr;
       },
       0, ""},
      {"DMA register", [](Pair& p, DiffOptions& o) {
         o.compare = kDiffDma;
         // Each channel takes 13 bytes, so index 18 is channel 1, register 5, named $4315.
         p.view[1].dma[1 * 13 + 5] = 0x80;
       },
       1, "dma register $4315 a=00 b=80"},
      {"clock after the registers",
       [](Pair& p, DiffOptions& o) {
         o.compare = kDiffPC | kDiffClock;
         p.view[1].clock = 5;
         p.view[1].regs.pc = 0x8001;
       },
       1, "cpu register PC a=8000 b=8001"},
      {"state parts after the clock",
       [](Pair& p, DiffOptions& o) {
         o.compare = kDiffClock;
         p.view[1].clock = 5;
         p.ppu[1][3] = 0;
       },
       1, "master clock a=0 b=5"},
      {"state part byte, counted in order",
       [](Pair& p, DiffOptions& o) {
         o.countAll = true;
         p.ppu[1][0x21] = 0x70;
         // Parts are compared by index, so the ppu byte is described and this one only adds to the
         // count.
         p.apu[1][0] = 0;
       },
       2, "ppu state byte $0021 a=77 b=70"},
      {"state part length", [](Pair& p, DiffOptions&) { p.view[1].parts[1].size = 11; }, 1,
       "audio unit state length a=12 b=11"},
      {"a part named differently is left out",
       [](Pair& p, DiffOptions&) {
         p.view[1].parts[0].name = "dma";
         p.ppu[1][0] = 0;
       },
       0, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each row, since the change alters it in place.
    Pair p;
    DiffOptions o{"a", "b"};
    c.change(p, o);
    // Starts empty so that an equal row compares against a defined string.
    char text[200] = "";
    EXPECT_EQ(machine_diff(p.view[0], p.view[1], o, text, sizeof text), c.count);
    EXPECT_EQ(std::string(text), c.text);
  }
}

}  // namespace
