#include "snes/ppu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "snes/snes.h"
#include "snes/statehandler.h"

namespace {

struct PpuTest : testing::Test {
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;

  void SetUp() override {
    snes = snes_init();
    ppu = snes->ppu;
    ppu_reset(ppu);
  }
  void TearDown() override { snes_free(snes); }

  void w(u8 reg, u8 v) { ppu_write(ppu, reg, v); }
  u8 r(u8 reg) { return ppu_read(ppu, reg); }

  static u16 bgr(int red, int green, int blue) {
    return static_cast<u16>(red | (green << 5) | (blue << 10));
  }

  // Visible picture state: display on, full brightness, nothing enabled.
  void displayOn() { w(0x00, 0x0F); }

  // Fills a background with one tile whose every pixel has `value`.
  void solidLayer(int layer, u16 mapBase, u16 tileBase, int depth, int tile, int value,
                  int priority, int palette) {
    ppu->bg[layer].mapBase = mapBase;
    ppu->bg[layer].tileBase = tileBase;
    for (int i = 0; i < 0x400; i++)
      ppu->vram[(mapBase + i) & 0x7FFF] =
          static_cast<u16>(tile | (palette << 10) | (priority << 13));
    for (int plane = 0; plane < depth; plane++) {
      for (int row = 0; row < 8; row++) {
        u16& word = ppu->vram[(tileBase + tile * depth * 4 + (plane / 2) * 8 + row) & 0x7FFF];
        const u16 bits = (value >> plane) & 1 ? 0xFF : 0;
        word = (plane & 1) ? static_cast<u16>((word & 0x00FF) | (bits << 8))
                           : static_cast<u16>((word & 0xFF00) | bits);
      }
    }
  }

  // 8-bit blue, green, red of the left (0) or right (1) pixel of a dot.
  std::array<int, 3> dot(int line, int x, int half = 0) const {
    const int row = ppu->evenFrame ? line - 1 : line + 238;
    const u8* p = ppu->renderBuffer + row * 2048 + x * 8 + half * 4 + ppu->pixelFormat;
    return {p[0], p[1], p[2]};
  }
  // The same as 5-bit red, green, blue (exact at full brightness).
  std::array<int, 3> dot5(int line, int x, int half = 0) const {
    const auto d = dot(line, x, half);
    return {d[2] >> 3, d[1] >> 3, d[0] >> 3};
  }

  // Sprite s at (x, y) with the given tile, attributes and size bit.
  void sprite(int s, int x, int y, int tile, int attr, bool large = false) {
    ppu->oam[2 * s] = static_cast<u16>((x & 0xFF) | (y << 8));
    ppu->oam[2 * s + 1] = static_cast<u16>(tile | (attr << 8));
    u8& high = ppu->oamHigh[s / 4];
    const int shift = 2 * (s % 4);
    high = static_cast<u8>((high & ~(3 << shift)) | ((((x >> 8) & 1) | (large << 1)) << shift));
  }
  // X = -256 is left of the screen for every size, on every line.
  void spritesOffscreen() {
    for (int s = 0; s < 128; s++) sprite(s, 256, 240, 0, 0);
  }
  // Every sprite tile of the first table: every pixel has colour value 1.
  void spriteTileOnes() {
    for (int t = 0; t < 256; t++)
      for (int row = 0; row < 8; row++)
        ppu->vram[(ppu->objTileBase + t * 16 + row) & 0x7FFF] = 0x00FF;
  }
};

// ---------------------------------------------------------------------------
// Registers and memories

TEST_F(PpuTest, VramPortPrefetchStepsAndRemaps) {
  // After reset: read returns the (zero) prefetch and steps by one.
  EXPECT_EQ(r(0x39), 0);
  EXPECT_EQ(ppu->vramAddr, 1);

  ppu->vram[0x1234] = 0xBEEF;
  w(0x16, 0x34);
  w(0x17, 0x12);
  EXPECT_EQ(ppu->vramPrefetch, 0xBEEF);  // refilled at once
  EXPECT_EQ(r(0x3A), 0xBE);              // high read does not step in low mode
  EXPECT_EQ(ppu->vramAddr, 0x1234);
  EXPECT_EQ(r(0x39), 0xEF);
  EXPECT_EQ(ppu->vramAddr, 0x1235);

  // Step on high byte, by 32; writes land at the current address.
  w(0x15, 0x81);
  w(0x16, 0x00);
  w(0x17, 0x7F);
  w(0x18, 0x11);
  EXPECT_EQ(ppu->vramAddr, 0x7F00);
  w(0x19, 0x22);
  EXPECT_EQ(ppu->vram[0x7F00], 0x2211);
  EXPECT_EQ(ppu->vramAddr, 0x7F20);

  // Address $FFFF maps to word $7FFF; stepping wraps the 16-bit register.
  w(0x15, 0x00);
  w(0x16, 0xFF);
  w(0x17, 0xFF);
  w(0x18, 0x5A);
  EXPECT_EQ(ppu->vram[0x7FFF] & 0xFF, 0x5A);
  EXPECT_EQ(ppu->vramAddr, 0);

  struct Case {
    u8 remap;
    u16 in, out;
  };
  for (const Case c : {Case{0, 0x1234, 0x1234}, Case{1, 0x0001, 0x0008}, Case{1, 0x0020, 0x0001},
                       Case{2, 0x0040, 0x0001}, Case{2, 0x0001, 0x0008},
                       Case{3, 0x0080, 0x0001}, Case{3, 0xFFFF, 0xFFFF}}) {
    w(0x15, static_cast<u8>(c.remap << 2));
    ppu->vramAddr = c.in;
    EXPECT_EQ(ppu_getVramRemap(ppu), c.out) << "remap " << int(c.remap) << " of " << c.in;
  }
}

TEST_F(PpuTest, OamWritesWrapIntoHighTableAndBack) {
  w(0x02, 0);
  w(0x03, 0);
  for (int i = 0; i < 512; i++) w(0x04, static_cast<u8>(i));
  EXPECT_EQ(ppu->oam[0], 0x0100);
  EXPECT_EQ(ppu->oam[255], (511 & 0xFF) << 8 | (510 & 0xFF));
  EXPECT_EQ(ppu->oamAddr, 0);
  EXPECT_TRUE(ppu->oamHighSelect);
  for (int i = 0; i < 32; i++) w(0x04, static_cast<u8>(0xA0 + i));
  for (int i = 0; i < 32; i++) EXPECT_EQ(ppu->oamHigh[i], 0xA0 + i);
  w(0x04, 0x55);  // only the low four address bits index the high table
  EXPECT_EQ(ppu->oamHigh[0], 0x55);
  for (int i = 33; i < 512; i++) w(0x04, 0x77);
  EXPECT_FALSE(ppu->oamHighSelect);
  EXPECT_EQ(ppu->oam[0], 0x0100);  // untouched while in the high table
  w(0x04, 0x34);
  w(0x04, 0x12);
  EXPECT_EQ(ppu->oam[0], 0x1234);

  // Reads walk the same way: low/high byte of a word, then step.
  w(0x02, 0);
  w(0x03, 0);
  EXPECT_EQ(r(0x38), 0x34);
  EXPECT_EQ(r(0x38), 0x12);
  EXPECT_EQ(ppu->oamAddr, 1);
  w(0x02, 0x05);
  w(0x03, 0x01);  // high table, address 5 -> bytes 10, 11
  EXPECT_EQ(r(0x38), ppu->oamHigh[10]);
  EXPECT_EQ(r(0x38), ppu->oamHigh[11]);
  EXPECT_EQ(ppu->oamAddr, 6);
  EXPECT_EQ(ppu->ppu1Bus, ppu->oamHigh[11]);

  // Vertical blank reloads the address, except during forced blank.
  ppu->oamAddr = 0x40;
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAddr, 0x40);
  w(0x00, 0x0F);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAddr, 0x05);
  EXPECT_TRUE(ppu->oamHighSelect);
  EXPECT_FALSE(ppu->oamOddByte);
}

TEST_F(PpuTest, CgramWriteAndReadBack) {
  w(0x21, 0xFF);
  w(0x22, 0x34);
  EXPECT_EQ(ppu->cgram[0xFF], 0);  // held until the high byte
  w(0x22, 0xF2);
  EXPECT_EQ(ppu->cgram[0xFF], 0xF234);
  EXPECT_EQ(ppu->cgramAddr, 0);  // wrapped

  w(0x21, 0xFF);
  ppu->ppu2Bus = 0;
  EXPECT_EQ(r(0x3B), 0x34);
  EXPECT_EQ(r(0x3B), 0x72);  // bit 7 comes from the bus byte (was 0x34)
  w(0x21, 0xFF);
  ppu->ppu2Bus = 0x80;
  r(0x3B);  // low byte 0x34 replaces the bus byte
  ppu->ppu2Bus = 0x80;
  EXPECT_EQ(r(0x3B), 0xF2);
}

TEST_F(PpuTest, Mode7ProductRegisters) {
  struct Case {
    u16 a;
    u8 bHigh;
    u8 low, mid, high;
  };
  for (const Case c : {Case{0xFFFF, 0x02, 0xFE, 0xFF, 0xFF}, Case{0x1234, 0x10, 0x40, 0x23, 0x01},
                       Case{0x8000, 0x80, 0x00, 0x00, 0x40}, Case{0x7FFF, 0x7F, 0x81, 0x7F, 0x3F}}) {
    w(0x1B, c.a & 0xFF);
    w(0x1B, c.a >> 8);
    w(0x1C, 0x99);
    w(0x1C, c.bHigh);
    EXPECT_EQ(r(0x34), c.low);
    EXPECT_EQ(r(0x35), c.mid);
    EXPECT_EQ(r(0x36), c.high);
    EXPECT_EQ(ppu->ppu1Bus, c.high);
  }
}

TEST_F(PpuTest, CountersLatchAndToggle) {
  // Dot $150 (336): past the two long dots, so it starts at 4 * 336 + 4.
  snes->hPos = 336 * 4 + 4 + 2;
  snes->vPos = 0x105;
  snes->openBus = 0x5C;
  EXPECT_EQ(r(0x37), 0x5C);
  EXPECT_TRUE(ppu->countersLatched);
  EXPECT_EQ(ppu->hCounter, 0x150);
  ppu->ppu2Bus = 0;
  EXPECT_EQ(r(0x3C), 0x50);
  EXPECT_EQ(r(0x3C), (0x50 & 0xFE) | 1);  // high bit, rest from the bus byte
  EXPECT_EQ(r(0x3D), 0x05);
  ppu->evenFrame = true;
  snes->palTiming = true;
  ppu->ppu2Bus = 0x20;
  EXPECT_EQ(r(0x3F), 0x80 | 0x40 | 0x20 | 0x10 | 3);
  EXPECT_FALSE(ppu->countersLatched);
  EXPECT_EQ(r(0x3C), 0x50);  // toggles were reset
  EXPECT_EQ(r(0x3D), 0x05);
  EXPECT_EQ(r(0x3F) & 0x40, 0);

  ppu->objTimeOver = true;
  ppu->ppu1Bus = 0x10;
  EXPECT_EQ(r(0x3E), 0x80 | 0x10 | 1);
  // Write-only registers read as the PPU1 bus or the CPU's open bus.
  EXPECT_EQ(r(0x05), ppu->ppu1Bus);
  EXPECT_EQ(r(0x00), snes->openBus);
  EXPECT_EQ(r(0x80), snes->openBus);
}

TEST_F(PpuTest, WriteOnlyRegisterLatches) {
  // Horizontal scroll keeps the low 3 bits of the previous horizontal write and
  // bits 3-7 of the previous write to any scroll register.
  w(0x0F, 0xFF);
  w(0x10, 0x48);  // vertical write updates only the shared latch
  w(0x0F, 0x01);
  EXPECT_EQ(ppu->bg[1].hScroll, 0x100 | 0x48 | 0x07);
  w(0x10, 0x03);
  EXPECT_EQ(ppu->bg[1].vScroll, 0x300 | 0x01);

  // BG1 scroll doubles as the mode 7 offsets (13 bits) through the mode 7 latch.
  w(0x0D, 0xFF);
  w(0x0D, 0xFF);
  EXPECT_EQ(ppu->m7Param[6], 0x1FFF);
  EXPECT_EQ(ppu->bg[0].hScroll, 0x3FF);
  w(0x20, 0x80);
  EXPECT_EQ(ppu->m7Param[5], (0x80FF & 0x1FFF));

  w(0x32, 0xE0 | 17);
  EXPECT_EQ(ppu->fixedR + ppu->fixedG * 100 + ppu->fixedB * 10000, 17 + 1700 + 170000);
  w(0x32, 0x40 | 3);
  EXPECT_EQ(ppu->fixedG, 3);
  EXPECT_EQ(ppu->fixedR, 17);

  w(0x01, 0xFF);  // the second table's base wraps at 16 bits
  EXPECT_EQ(ppu->objSizeSel, 7);
  EXPECT_EQ(ppu->objTileBase, 0xE000);
  EXPECT_EQ(ppu->objTileBase2, 0x2000);

  snes->vPos = 0x123;
  w(0x06, 0x35);
  EXPECT_EQ(ppu->mosaicSize, 4);
  EXPECT_EQ(ppu->mosaicStartLine, 0x23);
  EXPECT_TRUE(ppu->bg[0].mosaic && ppu->bg[2].mosaic && !ppu->bg[1].mosaic);

  w(0x25, 0x9C);  // sprites: w2On w2Invert; colour window: w1Invert w2On
  EXPECT_TRUE(ppu->window[4].w2On && ppu->window[4].w2Invert && !ppu->window[4].w1On);
  EXPECT_TRUE(ppu->window[5].w1Invert && ppu->window[5].w2On && !ppu->window[5].w1On);
  w(0x2B, 0x0E);
  EXPECT_EQ(ppu->window[4].logic, 2);
  EXPECT_EQ(ppu->window[5].logic, 3);
}

TEST_F(PpuTest, WindowLogicTable) {
  ppu->w1Left = 10, ppu->w1Right = 20, ppu->w2Left = 15, ppu->w2Right = 30;
  WindowMask& m = ppu->window[2];
  EXPECT_FALSE(ppu_getWindowState(ppu, 2, 12));  // no window on
  m.w1On = true;
  EXPECT_TRUE(ppu_getWindowState(ppu, 2, 10));
  EXPECT_TRUE(ppu_getWindowState(ppu, 2, 20));
  EXPECT_FALSE(ppu_getWindowState(ppu, 2, 21));
  m.w1Invert = true;
  EXPECT_TRUE(ppu_getWindowState(ppu, 2, 21));
  m.w1Invert = false;
  m.w2On = true;
  struct Case {
    u8 logic;
    bool at12, at17, at25, at40;  // in1 only, both, in2 only, neither
  };
  for (const Case c : {Case{0, 1, 1, 1, 0}, Case{1, 0, 1, 0, 0}, Case{2, 1, 0, 1, 0},
                       Case{3, 0, 1, 0, 1}}) {
    m.logic = c.logic;
    EXPECT_EQ(ppu_getWindowState(ppu, 2, 12), c.at12) << int(c.logic);
    EXPECT_EQ(ppu_getWindowState(ppu, 2, 17), c.at17) << int(c.logic);
    EXPECT_EQ(ppu_getWindowState(ppu, 2, 25), c.at25) << int(c.logic);
    EXPECT_EQ(ppu_getWindowState(ppu, 2, 40), c.at40) << int(c.logic);
  }
}

TEST_F(PpuTest, FrameHooksAndReset) {
  ppu->objRangeOver = ppu->objTimeOver = true;
  ppu->mosaicStartLine = 90;
  const bool parity = ppu->evenFrame;
  ppu_handleFrameStart(ppu);
  EXPECT_NE(ppu->evenFrame, parity);
  EXPECT_FALSE(ppu->objRangeOver || ppu->objTimeOver);
  EXPECT_EQ(ppu->mosaicStartLine, 1);

  w(0x33, 0x05);
  EXPECT_TRUE(ppu_checkOverscan(ppu));
  EXPECT_TRUE(ppu->frameOverscan);
  ppu_handleVblank(ppu);
  EXPECT_TRUE(ppu->frameInterlace);

  ppu_setPixelOutputFormat(ppu, 0);
  ppu->renderBuffer[5] = 9;
  ppu_reset(ppu);
  EXPECT_EQ(ppu->pixelFormat, 0);  // kept
  EXPECT_EQ(ppu->machine, snes);
  EXPECT_EQ(ppu->renderBuffer[5], 0);
  EXPECT_TRUE(ppu->forcedBlank);
  EXPECT_EQ(ppu->vramStep, 1);
  EXPECT_EQ(ppu->mosaicSize, 1);
  EXPECT_EQ(ppu->mosaicStartLine, 1);
  EXPECT_FALSE(ppu->overscan);
  ppu_setPixelOutputFormat(ppu, 7);
  EXPECT_EQ(ppu->pixelFormat, 1);
}

TEST_F(PpuTest, SaveStateRoundTripInFixedOrder) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; i++) ppu_write(ppu, rng() % 0x34, static_cast<u8>(rng()));
  for (u16& v : ppu->vram) v = static_cast<u16>(rng());
  for (u8& v : ppu->objLinePixel) v = static_cast<u8>(rng());
  ppu->m7StartX = -123456;
  ppu->vramStepOnHigh = true;
  ppu->vramRemap = 2;
  ppu->vram[3] = 0xA55A;

  StateHandler* save = sh_init(true, nullptr, 0);
  ppu_handleState(ppu, save);
  // 36 booleans, then the bytes (vramRemap first); VRAM starts at byte 197.
  EXPECT_EQ(save->data[0], 1);
  EXPECT_EQ(save->data[36], 2);
  EXPECT_EQ(save->data[197 + 6], 0x5A);
  EXPECT_EQ(save->data[197 + 7], 0xA5);
  EXPECT_EQ(save->offset, 197 + 65536 + 512 + 512 + 32 + 256 + 256);

  Snes* other = snes_init();
  Ppu* copy = other->ppu;
  ppu_reset(copy);
  StateHandler* load = sh_init(false, save->data, save->offset);
  ppu_handleState(copy, load);
  EXPECT_EQ(load->offset, save->offset);
  // Everything between the owner pointer and the render buffer is restored.
  const size_t begin = offsetof(Ppu, vram), end = offsetof(Ppu, renderBuffer);
  EXPECT_EQ(std::memcmp(reinterpret_cast<u8*>(ppu) + begin, reinterpret_cast<u8*>(copy) + begin,
                        end - begin),
            0);
  sh_free(save);
  sh_free(load);
  snes_free(other);
}

TEST_F(PpuTest, PutPixelsAssemblesFields) {
  for (int row = 0; row < 478; row++) ppu->renderBuffer[row * 2048 + 8] = static_cast<u8>(row);
  std::vector<u8> out(512 * 480 * 4, 0xEE);
  struct Case {
    bool overscan, interlace, even;
    int outRow, expectRow;  // output row -> render row it comes from
  };
  for (const Case c : {Case{false, false, true, 16, 0}, Case{false, false, true, 17, 0},
                       Case{false, false, false, 19, 240}, Case{false, true, false, 17, 239},
                       Case{true, false, true, 2, 0}, Case{true, true, true, 479, 477}}) {
    ppu->frameOverscan = c.overscan;
    ppu->frameInterlace = c.interlace;
    ppu->evenFrame = c.even;
    ppu_putPixels(ppu, out.data());
    EXPECT_EQ(out[c.outRow * 2048 + 8], c.expectRow & 0xFF)
        << c.overscan << c.interlace << c.even << " row " << c.outRow;
    EXPECT_EQ(out[1 * 2048 + 8], 0);
    if (!c.overscan) {
      EXPECT_EQ(out[15 * 2048 + 8], 0);
      EXPECT_EQ(out[464 * 2048 + 8], 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Renderer

TEST_F(PpuTest, OutputRowPixelFormatAndBrightness) {
  ppu->cgram[0] = bgr(31, 10, 1);
  struct Case {
    int brightness, format;
    bool even;
    int line;
    int red, green, blue;
  };
  for (const Case c : {Case{15, 1, true, 1, 255, 82, 8}, Case{15, 0, false, 224, 255, 82, 8},
                       Case{0, 1, false, 239, 0, 0, 0}, Case{7, 0, true, 100, 119, 38, 3}}) {
    w(0x00, static_cast<u8>(c.brightness));
    ppu_setPixelOutputFormat(ppu, c.format);
    ppu->evenFrame = c.even;
    const int row = c.even ? c.line - 1 : c.line + 238;
    std::memset(ppu->renderBuffer + row * 2048, 0x5A, 2048);
    ppu_runLine(ppu, c.line);
    const u8* p = ppu->renderBuffer + row * 2048 + 255 * 8;
    EXPECT_EQ(p[c.format + 0], c.blue);
    EXPECT_EQ(p[c.format + 1], c.green);
    EXPECT_EQ(p[c.format + 2], c.red);
    EXPECT_EQ(p[c.format + 6], c.red);
    EXPECT_EQ(p[c.format == 0 ? 3 : 0], 0x5A) << "fourth byte is never written";
    EXPECT_EQ(p[c.format == 0 ? 7 : 4], 0x5A) << "fourth byte is never written";
  }
  // Forced blank draws black and skips the sprites.
  spriteTileOnes();
  sprite(0, 0, 0, 0, 0x30);
  ppu->layer[4].main = true;
  w(0x00, 0x8F);
  ppu->evenFrame = true;
  ppu_runLine(ppu, 1);
  EXPECT_EQ(dot(1, 0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(ppu->objLinePixel[0], 0);
}

TEST_F(PpuTest, SpriteRangeAndTimeLimits) {
  displayOn();
  spriteTileOnes();
  spritesOffscreen();
  // 33 sprites on line 1: the 33rd (sprite 32, alone at x 0) is dropped.
  for (int s = 0; s < 32; s++) sprite(s, 100, 0, 0, (s & 7) << 1);
  sprite(32, 0, 0, 0, 0);
  ppu_runLine(ppu, 1);
  EXPECT_TRUE(ppu->objRangeOver);
  EXPECT_FALSE(ppu->objTimeOver);
  EXPECT_EQ(ppu->objLinePixel[0], 0);
  EXPECT_EQ(ppu->objLinePixel[100], 128 + 0 * 16 + 1) << "sprite 0 is in front";

  // Large 16x16 sprites: 18 of them need 36 slivers; the one found first is never drawn.
  struct Case {
    int count;
    bool timeOver;
  };
  for (const Case c : {Case{17, false}, Case{18, true}}) {
    spritesOffscreen();
    ppu_handleFrameStart(ppu);
    sprite(0, 0, 0, 0, 0x02, true);
    for (int s = 1; s < c.count; s++) sprite(s, 100, 0, 0, 0x04, true);
    ppu_runLine(ppu, 1);
    EXPECT_EQ(ppu->objTimeOver, c.timeOver) << c.count;
    EXPECT_FALSE(ppu->objRangeOver);
    EXPECT_EQ(ppu->objLinePixel[0], c.timeOver ? 0 : 128 + 16 + 1) << c.count;
    EXPECT_EQ(ppu->objLinePixel[100], 128 + 32 + 1) << c.count;
  }
}

TEST_F(PpuTest, SpritePositionsRotationAndFlips) {
  displayOn();
  spritesOffscreen();
  ppu_write(ppu, 0x01, 0x00);  // 8/16
  // X = 500 with a 16-pixel sprite: columns 0-3.
  spriteTileOnes();
  sprite(0, 500, 0, 0, 0, true);
  ppu_runLine(ppu, 1);
  for (int x = 0; x < 4; x++) EXPECT_NE(ppu->objLinePixel[x], 0) << x;
  EXPECT_EQ(ppu->objLinePixel[4], 0);
  // Y = 250: wraps around the top, rows 6-7 of an 8-pixel sprite on lines 1-2.
  spritesOffscreen();
  sprite(0, 10, 250, 0, 0);
  ppu_runLine(ppu, 2);
  EXPECT_NE(ppu->objLinePixel[10], 0);
  ppu_runLine(ppu, 3);
  EXPECT_EQ(ppu->objLinePixel[10], 0);

  // Rotation from oamAddr 7 starts at sprite 3; sprite 2 becomes the 33rd.
  struct Case {
    bool rotate;
    int dropped, front;
  };
  for (const Case c : {Case{false, 32, 0}, Case{true, 2, 3}}) {
    spritesOffscreen();
    for (int s = 0; s < 33; s++) sprite(s, 100, 0, 0, (s & 7) << 1);
    sprite(c.dropped, 0, 0, 0, 0);
    w(0x02, 7);
    w(0x03, c.rotate ? 0x80 : 0);
    ppu_runLine(ppu, 1);
    EXPECT_EQ(ppu->objLinePixel[0], 0) << c.rotate;
    EXPECT_EQ(ppu->objLinePixel[100], 128 + (c.front & 7) * 16 + 1) << c.rotate;
  }

  // Flips and the tile grid: a 16x16 sprite uses tiles n, n+1, n+16, n+17.
  spritesOffscreen();
  for (int t = 0; t < 256; t++)
    for (int row = 0; row < 8; row++)
      ppu->vram[t * 16 + row] = static_cast<u16>(row == 7 ? 0x8000 | (t & 0xFF) : 0);
  // Only row 7 of each tile is set: plane 0 holds the tile number, plane 1 pixel 0.
  w(0x03, 0);
  sprite(0, 0, 0, 0x0F, 0x00, true);  // line 16 = sprite row 15: tile 0x0F + 16 -> 0x1F
  ppu_runLine(ppu, 16);
  // tile 0x1F: bits 0-4 set -> pixels 3-7 have plane 0; pixel 0 has plane 1.
  EXPECT_EQ(ppu->objLinePixel[0], 128 + 2);
  EXPECT_EQ(ppu->objLinePixel[3], 128 + 1);
  // Second column: tile (0x0F + 1) & 15 | 0x10 = 0x10: bit 4 -> pixel 3.
  EXPECT_EQ(ppu->objLinePixel[8], 128 + 2);
  EXPECT_EQ(ppu->objLinePixel[8 + 3], 128 + 1);
  EXPECT_EQ(ppu->objLinePixel[8 + 4], 0);
  sprite(0, 0, 0, 0x0F, 0xC0, true);  // both flips: line 1 shows row 15, columns swapped
  ppu_runLine(ppu, 1);
  // Left column now shows tile 0x10 mirrored, the right one tile 0x1F mirrored.
  const u8 expected[16] = {0, 0, 0, 0, 129, 0, 0, 130, 129, 129, 129, 129, 129, 0, 0, 130};
  for (int x = 0; x < 16; x++) EXPECT_EQ(ppu->objLinePixel[x], expected[x]) << x;
}

TEST_F(PpuTest, RectangularSpriteSizes) {
  displayOn();
  spritesOffscreen();
  struct Case {
    u8 obsel;
    bool large, interlace;
    int width, lines;  // on-screen extent of a sprite at (0, 0)
  };
  for (const Case c : {Case{0xC0, true, false, 32, 64}, Case{0xC0, false, false, 16, 32},
                       Case{0xE0, false, false, 16, 32}, Case{0xE0, true, false, 32, 32},
                       Case{0xC0, true, true, 32, 32}, Case{0xA0, true, false, 64, 64}}) {
    w(0x01, c.obsel);
    w(0x33, c.interlace ? 0x02 : 0x00);
    spriteTileOnes();
    sprite(0, 0, 0, 0, 0x30, c.large);
    for (int line = 1; line <= 70; line++) {
      ppu_runLine(ppu, line);
      const bool onLine = line <= c.lines;
      EXPECT_EQ(ppu->objLinePixel[0] != 0, onLine) << std::hex << int(c.obsel) << " line " << line;
      EXPECT_EQ(ppu->objLinePixel[c.width - 1] != 0, onLine) << std::hex << int(c.obsel);
      EXPECT_EQ(ppu->objLinePixel[c.width], 0) << std::hex << int(c.obsel) << " line " << line;
    }
  }

  // Under sprite interlace each line shows every other row, this field's ones.
  // Only row 2 of tile 16 (sprite row 10) is set: line 6 shows it in the even field.
  std::memset(ppu->vram, 0, sizeof ppu->vram);
  w(0x01, 0xC0);
  w(0x33, 0x02);
  ppu->vram[16 * 16 + 2] = 0x00FF;
  for (const bool even : {true, false}) {
    ppu->evenFrame = even;
    ppu_runLine(ppu, 6);
    EXPECT_EQ(ppu->objLinePixel[0] != 0, even);
  }

  // Vertical flip turns a rectangular sprite's upper and lower squares over each in
  // place: with only row 0 of its first tile set, a 16x32 sprite shows it on row 15.
  w(0x33, 0x00);
  ppu->vram[16 * 16 + 2] = 0;
  ppu->vram[0] = 0x00FF;
  for (const bool vflip : {false, true}) {
    sprite(0, 0, 0, 0, vflip ? 0x80 : 0x00, false);
    for (int line = 1; line <= 32; line++) {
      ppu_runLine(ppu, line);
      EXPECT_EQ(ppu->objLinePixel[0] != 0, line == (vflip ? 16 : 1)) << vflip << " line " << line;
    }
  }
}


TEST_F(PpuTest, ColourMathAndClipCases) {
  displayOn();
  spritesOffscreen();
  w(0x05, 0x01);
  solidLayer(0, 0x1000, 0x2000, 4, 1, 3, 0, 0);  // BG1 value 3, used on the sub screen
  ppu->cgram[3] = bgr(20, 0, 31);
  struct Case {
    u16 backdrop;
    u8 fixedR, fixedG, fixedB;
    u8 r2130, r2131, subScreen;
    int red, green, blue;
  };
  const u16 grey = bgr(10, 10, 10);
  for (const Case c : {
           Case{grey, 5, 25, 31, 0x00, 0x20, 0, 15, 31, 31},       // add, clamps at 31
           Case{grey, 20, 5, 10, 0x00, 0xA0, 0, 0, 5, 0},          // subtract, clamps at 0
           Case{bgr(10, 20, 30), 2, 2, 2, 0x00, 0x60, 0, 6, 11, 16},  // add and halve
           Case{grey, 4, 4, 4, 0x02, 0x60, 0, 14, 14, 14},  // empty sub: fixed, no halving
           Case{grey, 4, 4, 4, 0x02, 0x60, 1, 15, 5, 20},   // sub colour, halved
           Case{grey, 4, 4, 4, 0x02, 0xA0, 1, 0, 10, 0},    // minus sub colour
           Case{grey, 4, 4, 4, 0x30, 0x20, 0, 10, 10, 10},  // math window: never
           Case{grey, 5, 25, 31, 0xC0, 0x20, 0, 5, 25, 31},  // clipped to black, then math
           Case{grey, 5, 25, 31, 0x00, 0x01, 0, 10, 10, 10},  // math only for BG1
       }) {
    ppu->cgram[0] = c.backdrop;
    w(0x32, 0x20 | c.fixedR);
    w(0x32, 0x40 | c.fixedG);
    w(0x32, 0x80 | c.fixedB);
    w(0x30, c.r2130);
    w(0x31, c.r2131);
    w(0x2D, c.subScreen);
    ppu_runLine(ppu, 10);
    EXPECT_EQ(dot5(10, 50), (std::array<int, 3>{c.red, c.green, c.blue}))
        << std::hex << int(c.r2130) << " " << int(c.r2131) << " sub " << int(c.subScreen);
  }

  // Sprites from palettes 0-3 never blend; 4-7 do.
  spriteTileOnes();
  ppu->cgram[128 + 2 * 16 + 1] = bgr(10, 0, 0);
  ppu->cgram[128 + 5 * 16 + 1] = bgr(10, 0, 0);
  w(0x2C, 0x10);
  w(0x2D, 0);
  w(0x30, 0);
  w(0x31, 0x10);
  w(0x32, 0xE0 | 5);
  for (const int palette : {2, 5}) {
    sprite(0, 40, 0, 0, 0x30 | (palette << 1));
    ppu_runLine(ppu, 1);
    EXPECT_EQ(dot5(1, 40)[0], palette < 4 ? 10 : 15) << palette;
    EXPECT_EQ(dot5(1, 40)[1], palette < 4 ? 0 : 5) << palette;
  }
}

TEST_F(PpuTest, LayerOrderAndDirectColour) {
  displayOn();
  spritesOffscreen();
  spriteTileOnes();
  // Mode 1: BG3 priority 1 against a priority-3 sprite, with and without bg3High.
  solidLayer(2, 0x1000, 0x2000, 2, 1, 2, 1, 1);  // V = 2 + 4 = 6
  ppu->cgram[6] = bgr(1, 2, 3);
  ppu->cgram[128 + 1] = bgr(31, 0, 0);
  sprite(0, 0, 0, 0, 0x30);
  w(0x2C, 0x14);
  for (const bool high : {false, true}) {
    w(0x05, high ? 0x09 : 0x01);
    ppu_runLine(ppu, 1);
    EXPECT_EQ(dot5(1, 3), high ? (std::array<int, 3>{1, 2, 3}) : (std::array<int, 3>{31, 0, 0}));
    EXPECT_EQ(dot5(1, 100), (std::array<int, 3>{1, 2, 3}));
  }
  // Mode 0 palettes are per layer: BG3 palette 1 value 2 -> 2 + (16 + 1) * 4.
  w(0x05, 0x00);
  ppu->cgram[70] = bgr(7, 7, 7);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(dot5(1, 100), (std::array<int, 3>{7, 7, 7}));
  // Mode 3 with direct colour: BG1 8 bpp value $FF, palette 7 -> all components full.
  w(0x05, 0x03);
  w(0x2C, 0x01);
  w(0x30, 0x01);
  solidLayer(0, 0x1800, 0x4000, 8, 2, 0xFF, 0, 7);  // bit 0 of each component is never set
  ppu_runLine(ppu, 1);
  EXPECT_EQ(dot5(1, 0), (std::array<int, 3>{30, 30, 28}));
  solidLayer(0, 0x1800, 0x4000, 8, 2, 0x47, 0, 2);  // r 7<<2 | 0, g 0 | 2, b 8 | 0
  ppu_runLine(ppu, 1);
  EXPECT_EQ(dot5(1, 0), (std::array<int, 3>{28, 2, 8}));
}

TEST_F(PpuTest, Mode7FieldEdges) {
  displayOn();
  spritesOffscreen();
  w(0x01, 0x03);  // sprite tiles at $6000, clear of the mode 7 map
  spriteTileOnes();
  w(0x05, 0x07);
  w(0x2C, 0x11);
  // Identity matrix, horizontal offset 1000: dot 24 reaches map X 1024.
  for (u8 reg : {0x1B, 0x1E}) {
    w(reg, 0x00);
    w(reg, 0x01);
  }
  w(0x0D, 1000 & 0xFF);
  w(0x0D, 1000 >> 8);
  // Map (0,0) holds tile 1 (colour $11); every other cell tile 0 (colour $22).
  for (int i = 0; i < 64; i++) {
    ppu->vram[i] = static_cast<u16>(0x2200 | ppu->vram[i]);
    ppu->vram[64 + i] = static_cast<u16>(0x1100 | (ppu->vram[64 + i] & 0xFF));
  }
  ppu->vram[0] = static_cast<u16>((ppu->vram[0] & 0xFF00) | 1);
  ppu->cgram[0x11] = bgr(17, 0, 0);
  ppu->cgram[0x22] = bgr(0, 22, 0);
  ppu->cgram[128 + 1] = bgr(0, 0, 9);
  sprite(0, 24, 0, 0, 0x00);  // priority 0: behind mode 7 BG1
  struct Case {
    u8 r211A;
    std::array<int, 3> at24;
  };
  for (const Case c : {Case{0x00, {17, 0, 0}}, Case{0x80, {0, 0, 9}}, Case{0xC0, {0, 22, 0}}}) {
    w(0x1A, c.r211A);
    ppu_runLine(ppu, 1);
    EXPECT_EQ(dot5(1, 23), (std::array<int, 3>{0, 22, 0})) << std::hex << int(c.r211A);
    EXPECT_EQ(dot5(1, 24), c.at24) << std::hex << int(c.r211A);
  }
  // Horizontal flip mirrors the screen column.
  w(0x1A, 0x01);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(dot5(1, 255 - 24), (std::array<int, 3>{17, 0, 0}));
  // Extreme matrix values stay inside memory (checked by the sanitizer build).
  for (u8 reg = 0x1B; reg <= 0x20; reg++) {
    w(reg, 0x00);
    w(reg, 0x80);
  }
  w(0x0D, 0xFF);
  w(0x0D, 0x1F);
  w(0x0E, 0x00);
  w(0x0E, 0x10);
  for (int line = 1; line <= 239; line += 17) ppu_runLine(ppu, line);
}

TEST_F(PpuTest, HiresAndOffsetPerTile) {
  displayOn();
  spritesOffscreen();
  // Pseudo-hires in mode 1: left pixel sub screen (BG2), right pixel main (BG1).
  w(0x05, 0x01);
  solidLayer(0, 0x1000, 0x2000, 4, 1, 1, 0, 0);
  solidLayer(1, 0x1400, 0x2000, 4, 2, 2, 0, 0);
  ppu->cgram[1] = bgr(31, 0, 0);
  ppu->cgram[2] = bgr(0, 31, 0);
  w(0x2C, 0x01);
  w(0x2D, 0x02);
  w(0x33, 0x08);
  ppu_runLine(ppu, 5);
  EXPECT_EQ(dot5(5, 77, 0), (std::array<int, 3>{0, 31, 0}));
  EXPECT_EQ(dot5(5, 77, 1), (std::array<int, 3>{31, 0, 0}));
  w(0x33, 0x00);
  ppu_runLine(ppu, 5);
  EXPECT_EQ(dot5(5, 77, 0), (std::array<int, 3>{31, 0, 0}));

  // Mode 2: BG3 row 1 holds vertical offsets for BG1 that move it to map row 4
  // (tile 2); the partial column 0 (hScroll 4: dots 0-3) takes none.
  w(0x05, 0x02);
  w(0x2D, 0x00);
  solidLayer(0, 0x1000, 0x2000, 4, 1, 1, 0, 0);
  for (int col = 0; col < 32; col++) ppu->vram[0x1000 + 4 * 32 + col] = 2;
  solidLayer(2, 0x1800, 0x6000, 2, 0, 0, 0, 0);
  for (int col = 0; col < 32; col++) {
    ppu->vram[0x1800 + col] = 0;                  // horizontal entries
    ppu->vram[0x1800 + 32 + col] = 0x2000 | 32;  // vertical entries
  }
  w(0x0D, 4);
  w(0x0D, 0);
  ppu_runLine(ppu, 1);
  for (int x : {0, 3}) EXPECT_EQ(dot5(1, x), (std::array<int, 3>{31, 0, 0})) << x;
  for (int x : {4, 200}) EXPECT_EQ(dot5(1, x), (std::array<int, 3>{0, 31, 0})) << x;
}

// The hires half-dot where the sub screen has no dot: with no layer enabled on the
// sub screen it shows the fixed colour (left; the right half is the main backdrop,
// palette colour 0); with a layer enabled there, whose dot is transparent, it shows
// palette colour 0, as a hires picture drawn on both screens does through its holes.
TEST_F(PpuTest, HiresSubScreenBackdropIsFixedColourOnlyWithNothingOnTheSubScreen) {
  displayOn();
  spritesOffscreen();
  ppu->cgram[0] = bgr(3, 5, 7);
  w(0x32, 0x20 | 20);
  w(0x32, 0x40 | 10);
  w(0x32, 0x80 | 1);
  // BG1 enabled on the sub screen and transparent everywhere (tile data all zero).
  ppu->bg[0].mapBase = 0x1000;
  ppu->bg[0].tileBase = 0x4000;
  using C = std::array<int, 3>;
  const C fixedColour{20, 10, 1}, colour0{3, 5, 7};
  struct Case {
    u8 mainScreen, subScreen;
    C left;
  };
  for (const Case c : {Case{0x00, 0x00, fixedColour}, Case{0x01, 0x00, fixedColour},
                       Case{0x00, 0x01, colour0}, Case{0x01, 0x01, colour0},
                       Case{0x00, 0x10, colour0}}) {  // sprites on the sub screen
    w(0x2C, c.mainScreen);
    w(0x2D, c.subScreen);
    for (const auto& [bgMode, setini] : {std::pair<u8, u8>{5, 0x00}, {6, 0x00}, {1, 0x08}}) {
      const u8 mode = bgMode;  // a lambda below captures it (a structured binding it may not)
      w(0x05, mode);
      w(0x33, setini);
      ppu_runLine(ppu, 7);
      for (int x : {0, 100, 255}) {
        const auto why = [&] {
          return ::testing::Message() << "main " << int(c.mainScreen) << " sub "
                                      << int(c.subScreen) << " mode " << int(mode) << " x " << x;
        };
        EXPECT_EQ(dot5(7, x, 0), c.left) << why();
        EXPECT_EQ(dot5(7, x, 1), colour0) << why();
      }
    }
  }
}

TEST_F(PpuTest, HiresHalfDotTakesColourMathWithPreviousMainDot) {
  displayOn();
  spritesOffscreen();
  // Pseudo-hires mode 1: BG1 red on the main screen, BG2 blue on the sub screen.
  w(0x05, 0x01);
  solidLayer(0, 0x1000, 0x2000, 4, 1, 1, 0, 0);
  solidLayer(1, 0x1400, 0x2000, 4, 2, 2, 0, 0);
  ppu->cgram[1] = bgr(30, 0, 0);
  ppu->cgram[2] = bgr(0, 0, 20);
  w(0x2C, 0x01);
  w(0x2D, 0x02);
  w(0x26, 10);  // colour window 1 covers dots 10-20
  w(0x27, 20);
  w(0x25, 0x20);
  w(0x32, 0xE0 | 4);
  w(0x33, 0x08);
  using C = std::array<int, 3>;
  struct Case {
    u8 r2130, r2131;
    int x;
    C left, right;
  };
  const C red{30, 0, 0}, blue{0, 0, 20}, purple{15, 0, 10};
  for (const Case c : {
           Case{0x02, 0x41, 50, purple, purple},  // add + half with the sub screen
           Case{0x02, 0x41, 0, blue, purple},     // dot 0 has no previous main dot
           Case{0x02, 0x40, 50, blue, red},       // math not enabled for BG1
           Case{0x00, 0x81, 50, {0, 0, 16}, {26, 0, 0}},  // minus the fixed colour
           Case{0xC2, 0x01, 50, blue, blue},  // main clipped to black: both halves blue
           // Math prevented inside the window: the left half follows dot x - 1.
           Case{0x22, 0x41, 10, purple, red},
           Case{0x22, 0x41, 21, blue, purple},
       }) {
    w(0x30, c.r2130);
    w(0x31, c.r2131);
    ppu_runLine(ppu, 3);
    EXPECT_EQ(dot5(3, c.x, 0), c.left) << std::hex << int(c.r2130) << " " << int(c.r2131)
                                       << std::dec << " x " << c.x;
    EXPECT_EQ(dot5(3, c.x, 1), c.right) << std::hex << int(c.r2130) << " " << int(c.r2131)
                                        << std::dec << " x " << c.x;
  }
}

TEST_F(PpuTest, HiresMosaicCountsHalfDotsAndKeepsFieldRows) {
  displayOn();
  spritesOffscreen();
  // Mode 5 BG1 (16-wide 4 bpp tiles) of 1-pixel vertical lines: the pixel at map
  // column px, row py has value 1 + (px AND 7) + 7 * (py AND 1), palette (px >> 4) AND 1,
  // and colour index i is red i, so each dot's red names the map pixel it shows.
  w(0x05, 0x05);
  w(0x2C, 0x01);
  w(0x2D, 0x01);
  ppu->bg[0].mapBase = 0x1000;
  ppu->bg[0].tileBase = 0x2000;
  for (int i = 0; i < 0x400; i++) ppu->vram[0x1000 + i] = static_cast<u16>((i & 1) << 10);
  for (int tile = 0; tile < 2; tile++)
    for (int row = 0; row < 8; row++)
      for (int col = 0; col < 8; col++) {
        const int v = 1 + col + 7 * (row & 1);
        const int bit = 7 - col;
        u16* words = &ppu->vram[0x2000 + tile * 16 + row];
        for (int plane = 0; plane < 4; plane++)
          if ((v >> plane) & 1) words[(plane / 2) * 8] |= static_cast<u16>(1 << (bit + 8 * (plane & 1)));
      }
  for (int i = 0; i < 32; i++) ppu->cgram[i] = bgr(i, 0, 0);
  struct Case {
    int size;
    bool interlace, even;
    int x;
    int left, right;  // colour index of the sub (left) and main (right) half-dot
  };
  // Line 5 with blocks counted from line 1: mosaic 16 uses line 1, mosaic 3 line 4.
  for (const Case c : {
           Case{16, true, false, 0, 8, 8},     // odd field: row 2 * 1 + 1 of the map
           Case{16, true, false, 7, 8, 8},     // half-dot 15 is still in block 0
           Case{16, true, false, 8, 24, 24},   // half-dots 16-31: px 16, palette 1
           Case{16, true, true, 8, 17, 17},    // even field: row 2
           Case{16, false, true, 8, 24, 24},   // row 1
           Case{3, false, true, 1, 1, 4},      // half-dots 2 and 3 fall in blocks 0 and 3
           Case{3, false, true, 4, 7, 2},      // half-dots 8 -> 6 and 9 -> 9
           Case{1, true, false, 4, 8, 9},      // no mosaic: half-dots 8 and 9, row 11
       }) {
    w(0x06, static_cast<u8>(((c.size - 1) << 4) | 1));
    ppu->mosaicStartLine = 1;
    w(0x33, c.interlace ? 0x01 : 0x00);
    ppu->evenFrame = c.even;
    ppu_runLine(ppu, 5);
    EXPECT_EQ(dot5(5, c.x, 0)[0], c.left) << c.size << c.interlace << c.even << " x " << c.x;
    EXPECT_EQ(dot5(5, c.x, 1)[0], c.right) << c.size << c.interlace << c.even << " x " << c.x;
  }
}

// Straightforward per-dot composition of one dot from ppu_getPixel, used to check
// the line renderer on random contents. Colours are 5-bit red, green, blue.
struct RefColour {
  int c[3];
  int layer;
};

static RefColour refPixel(Ppu* ppu, int x, int line, bool subScreen) {
  RefColour p;
  p.layer = ppu_getPixel(ppu, x, line, subScreen, &p.c[0], &p.c[1], &p.c[2]);
  return p;
}

// The main-screen pixel of dot x after the clip window, and whether colour math
// applies to it (its layer's enable and the math window).
static RefColour refClippedMain(Ppu* ppu, int x, int line, bool* math) {
  RefColour m = refPixel(ppu, x, line, false);
  const bool w = ppu_getWindowState(ppu, 5, x);
  const int clip = ppu->clipMode, mw = ppu->mathWindowMode;
  if (clip == 3 || (clip == 2 && w) || (clip == 1 && !w)) m.c[0] = m.c[1] = m.c[2] = 0;
  *math = m.layer <= 5 && ppu->mathLayers[m.layer] && mw != 3 && !(mw == 2 && w) &&
          !(mw == 1 && !w);
  return m;
}

static void refCombine(const Ppu* ppu, int* c, const int* other, bool half) {
  for (int i = 0; i < 3; i++) {
    int v = c[i] + (ppu->mathSubtract ? -other[i] : other[i]);
    if (half) v >>= 1;
    c[i] = v < 0 ? 0 : (v > 31 ? 31 : v);
  }
}

// The sprite line straight from the sprite table: every sprite examined in turn,
// the first 32 in range kept and drawn back to front, at most 34 slivers.
struct RefSpriteLine {
  u8 pixel[256] = {};
  u8 priority[256] = {};
  bool rangeOver = false, timeOver = false;
};

static RefSpriteLine referenceSprites(const Ppu* ppu, int line) {
  static constexpr int kWidth[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32},
                                       {16, 64}, {32, 64}, {16, 32}, {16, 32}};
  static constexpr int kHeight[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32},
                                        {16, 64}, {32, 64}, {32, 64}, {32, 32}};
  RefSpriteLine out;
  struct Found {
    int x, y, width, height, tile, attr;
  };
  std::vector<Found> found;
  const int first = ppu->objRotate ? (ppu->oamAddr & 0xFE) / 2 : 0;
  for (int n = 0; n < 128; n++) {
    const int s = (first + n) % 128;
    const int high = (ppu->oamHigh[s / 4] >> (2 * (s % 4))) & 3;
    int x = (ppu->oam[2 * s] & 0xFF) + ((high & 1) ? 256 : 0);
    if (x >= 256) x -= 512;
    const int y = ppu->oam[2 * s] >> 8;
    const int width = kWidth[ppu->objSizeSel][high >> 1];
    const int height = kHeight[ppu->objSizeSel][high >> 1];
    const int row = (line - 1 - y + 256) % 256;
    if (row < (ppu->objInterlace ? height / 2 : height) && x + width > 0) {
      if (found.size() == 32) {
        out.rangeOver = true;
        break;
      }
      found.push_back({x, y, width, height, ppu->oam[2 * s + 1] & 0xFF, ppu->oam[2 * s + 1] >> 8});
    }
  }
  int slivers = 0;
  for (int i = static_cast<int>(found.size()) - 1; i >= 0 && !out.timeOver; i--) {
    const Found& f = found[i];
    int row = (line - 1 - f.y + 256) % 256;
    if (ppu->objInterlace) row = 2 * row + (ppu->evenFrame ? 0 : 1);
    // Vertical flip turns each width-square of the sprite over in place.
    if (f.attr & 0x80) row = row / f.width * f.width + (f.width - 1 - row % f.width);
    for (int c = 0; c < f.width; c += 8) {
      if (f.x + c < -7 || f.x + c > 255) continue;
      if (++slivers == 35) {
        out.timeOver = true;
        break;
      }
      const int column = (f.attr & 0x40) ? f.width - 8 - c : c;
      const int tile = (((f.tile & 15) + column / 8) & 15) + ((((f.tile >> 4) + row / 8) & 15) << 4);
      const int base = (f.attr & 1) ? ppu->objTileBase2 : ppu->objTileBase;
      for (int p = 0; p < 8; p++) {
        const int sx = f.x + c + p;
        if (sx < 0 || sx > 255) continue;
        const int bit = (f.attr & 0x40) ? p : 7 - p;
        int value = 0;
        for (int plane = 0; plane < 4; plane++) {
          const u16 word = ppu->vram[(tile * 16 + base + row % 8 + (plane / 2) * 8) & 0x7FFF];
          value |= ((word >> (bit + 8 * (plane & 1))) & 1) << plane;
        }
        if (value == 0) continue;
        out.pixel[sx] = static_cast<u8>(128 + ((f.attr >> 1) & 7) * 16 + value);
        out.priority[sx] = static_cast<u8>((f.attr >> 4) & 3);
      }
    }
  }
  return out;
}

static void referenceDot(Ppu* ppu, int x, int line, int left[3], int right[3]) {
  const int fixed[3] = {ppu->fixedR, ppu->fixedG, ppu->fixedB};
  bool math;
  RefColour m = refClippedMain(ppu, x, line, &math);
  if (math) {
    if (!ppu->mathUseSub) {
      refCombine(ppu, m.c, fixed, ppu->mathHalf);
    } else {
      const RefColour sub = refPixel(ppu, x, line, true);
      if (sub.layer == 5) {
        refCombine(ppu, m.c, fixed, false);
      } else {
        refCombine(ppu, m.c, sub.c, ppu->mathHalf);
      }
    }
  }
  // Hires: the left half-dot is the sub pixel, combined with the main pixel of x - 1;
  // the sub screen's backdrop is colour 0, or the fixed colour when no layer is
  // enabled on the sub screen.
  RefColour l = m;
  if (ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6) {
    l = refPixel(ppu, x, line, true);
    bool subOff = true;
    for (int i = 0; i < 5; i++) subOff = subOff && !ppu->layer[i].sub;
    if (l.layer == 5 && subOff) std::copy(fixed, fixed + 3, l.c);
    bool prevMath = false;
    const RefColour prev = x > 0 ? refClippedMain(ppu, x - 1, line, &prevMath) : RefColour{};
    if (x > 0 && prevMath) refCombine(ppu, l.c, ppu->mathUseSub ? prev.c : fixed, ppu->mathHalf);
  }
  auto scale = [&](int c) { return ((c << 3) | (c >> 2)) * ppu->brightness / 15; };
  for (int i = 0; i < 3; i++) {
    right[2 - i] = scale(m.c[i]);
    left[2 - i] = scale(l.c[i]);
  }
}

TEST_F(PpuTest, LineRendererMatchesPerDotReferenceOnRandomContents) {
  std::mt19937 rng(1234);
  auto rnd = [&](u32 n) { return static_cast<int>(rng() % n); };
  for (int iter = 0; iter < 200; iter++) {
    ppu_reset(ppu);
    // Video memory of random words, or of a few words repeated as real tilemaps are.
    u16 pool[6];
    for (u16& v : pool) v = static_cast<u16>(rng());
    const bool repeated = rnd(3) == 0;
    for (u16& v : ppu->vram) v = repeated ? pool[rnd(6)] : static_cast<u16>(rng());
    for (u16& v : ppu->cgram) v = static_cast<u16>(rng());
    for (u16& v : ppu->oam) v = static_cast<u16>(rng());
    for (u8& v : ppu->oamHigh) v = static_cast<u8>(rng());
    // Registers in random order with random values, including reads.
    for (int i = 0; i < 300; i++) {
      ppu_write(ppu, static_cast<u8>(rnd(0x40)), static_cast<u8>(rng()));
      if (i % 7 == 0) ppu_read(ppu, static_cast<u8>(0x34 + rnd(12)));
    }
    const int mode = iter % 8;
    w(0x05, static_cast<u8>((rng() & 0xF8) | mode));
    w(0x00, static_cast<u8>(rng() & 0x0F));
    // Mosaic off for all layers, or on with a random size for random layers.
    w(0x06, static_cast<u8>(rnd(3) == 0 ? rng() & 0xF0 : rng()));
    // Reach the rarer paths often: the rectangular sprite sizes, interlace, sprite
    // interlace and pseudo-hires (with the random colour math above).
    w(0x01, static_cast<u8>((rng() & 0x1F) | ((rnd(2) ? 6 + rnd(2) : rnd(8)) << 5)));
    w(0x33, static_cast<u8>(rng() & 0x4B));
    w(0x2C, static_cast<u8>(rng() | rng()));  // most layers on both screens
    // The sub screen: most layers, or a few or none (where hires shows its backdrop).
    w(0x2D, static_cast<u8>(rnd(3) == 0 ? rng() & rng() & rng() : rng() | rng()));
    if (rnd(3) == 0) {  // the plain picture: no clipping, math or windows
      w(0x30, static_cast<u8>((rng() & 0x0F) | (rnd(2) ? 0x30 : 0)));
      if (rnd(2)) w(0x31, static_cast<u8>(rng() & 0xC0));
      for (u8 reg : {0x23, 0x24, 0x25}) w(reg, rnd(4) ? 0 : static_cast<u8>(rng()));
    }
    if (rnd(3) == 0)
      for (int s = 0; s < 128; s++) ppu->oam[2 * s] |= 0xF000;  // few sprites in range
    if (mode == 7 && rnd(2)) {  // a matrix near scale 1 that reaches the field's edges
      for (int i = 0; i < 4; i++) ppu->m7Param[i] = static_cast<i16>(rnd(1025) - 512);
      for (int i = 4; i < 8; i++) ppu->m7Param[i] = static_cast<i16>(rnd(2048) - 512);
    }
    ppu->mosaicStartLine = static_cast<u8>(rnd(2) ? 1 : rnd(256));
    ppu->evenFrame = rnd(2);
    ppu_setPixelOutputFormat(ppu, rnd(2));
    for (int n = 0; n < 6; n++) {
      // Colours, brightness and pixel format may change between lines.
      if (rnd(2)) ppu->cgram[rnd(256)] = static_cast<u16>(rng());
      if (rnd(4) == 0) w(0x00, static_cast<u8>(rng() & 0x0F));
      if (rnd(4) == 0) ppu_setPixelOutputFormat(ppu, rnd(2));
      const int line = 1 + rnd(239);
      const RefSpriteLine sprites = referenceSprites(ppu, line);
      const bool rangeOver = ppu->objRangeOver, timeOver = ppu->objTimeOver;
      ppu_runLine(ppu, line);
      ASSERT_EQ(ppu->objRangeOver, rangeOver || sprites.rangeOver) << "iteration " << iter;
      ASSERT_EQ(ppu->objTimeOver, timeOver || sprites.timeOver) << "iteration " << iter;
      for (int x = 0; x < 256; x++) {
        ASSERT_EQ(ppu->objLinePixel[x], sprites.pixel[x]) << "iteration " << iter << " x " << x;
        if (sprites.pixel[x] != 0) {
          ASSERT_EQ(ppu->objLinePriority[x], sprites.priority[x]) << "iteration " << iter;
        }
      }
      for (int x = 0; x < 256; x++) {
        int left[3], right[3];
        referenceDot(ppu, x, line, left, right);
        const auto l = dot(line, x, 0), rt = dot(line, x, 1);
        const bool same = l[0] == left[0] && l[1] == left[1] && l[2] == left[2] &&
                          rt[0] == right[0] && rt[1] == right[1] && rt[2] == right[2];
        ASSERT_TRUE(same) << "iteration " << iter << " mode " << mode << " line " << line
                          << " x " << x;
      }
    }
  }
  // Lines outside the picture draw nothing and evaluate no sprites.
  const std::vector<u8> before(ppu->renderBuffer, ppu->renderBuffer + sizeof ppu->renderBuffer);
  const std::vector<u8> sprites(ppu->objLinePixel, ppu->objLinePixel + 256);
  for (int line : {0, 240, -3}) {
    ppu_runLine(ppu, line);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ppu->renderBuffer)) << "line " << line;
    EXPECT_TRUE(std::equal(sprites.begin(), sprites.end(), ppu->objLinePixel)) << "line " << line;
  }
}

}  // namespace
