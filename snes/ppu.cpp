// Picture unit: register file, memories, frame hooks and the scanline renderer.
#include "snes/ppu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "snes/pages.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// ---------------------------------------------------------------------------
// Mode tables. A "mode row" is the mode, except mode 1 with BG3 priority (row 8)
// and mode 7 with the second layer (row 9).

static constexpr int kLayerObj = 4;
static constexpr int kLayerBackdrop = 5;
// The entry of bitDepthsPerMode for a background the mode does not have.
static constexpr int kNoBitDepth = 5;

static constexpr u8 layerCountPerMode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

static constexpr u8 layersPerMode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3},
    {4, 0, 1, 4, 0, 1, 4, 2, 4, 2, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5},
    {4, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5, 5},
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2, 5, 5},
    {4, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5, 5},
};

static constexpr u8 prioritysPerMode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0},
    {3, 1, 1, 2, 0, 0, 1, 1, 0, 0, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5},
    {3, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5, 5},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0, 5, 5},
    {3, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5, 5},
};

// Bits per pixel of BG1-BG4; 5 marks an absent layer, 7 the mode 7 second layer.
static constexpr u8 bitDepthsPerMode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

// Sprite width and height in pixels per OBSEL size code, for size bit 0 and 1.
// Codes 6 and 7 are not squares: 16x32 / 32x64 and 16x32 / 32x32.
static constexpr u8 spriteWidths[8][2] = {
    {8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32},
};
static constexpr u8 spriteHeights[8][2] = {
    {8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32},
};

// Position of each (layer, priority) pair in a row's front-to-back walk; 255 when
// the pair is not in the row. Lets the line renderer resolve a dot by rank.
struct RankTable {
  u8 rank[10][5][4];
};

static constexpr RankTable makeRankTable() {
  RankTable t{};
  for (int m = 0; m < 10; m++) {
    for (int l = 0; l < 5; l++)
      for (int p = 0; p < 4; p++) t.rank[m][l][p] = 255;
    for (int i = 0; i < layerCountPerMode[m]; i++)
      t.rank[m][layersPerMode[m][i]][prioritysPerMode[m][i]] = static_cast<u8>(i);
  }
  return t;
}

static constexpr RankTable rankTable = makeRankTable();

static constexpr u16 vramStepSizes[4] = {1, 32, 128, 128};

// ---------------------------------------------------------------------------
// Life cycle

Ppu* ppu_init(Snes* machine) {
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  // Nearly all of it is the render buffer, which the reset clears right away.
  pages_prefault(ppu, sizeof(Ppu));
  ppu->machine = machine;
  ppu->pixelFormat = 1;
  return ppu;
}

void ppu_free(Ppu* ppu) { std::free(ppu); }

void ppu_reset(Ppu* ppu) {
  Snes* machine = ppu->machine;
  u8 pixelFormat = ppu->pixelFormat;
  std::memset(static_cast<void*>(ppu), 0, sizeof(Ppu));
  ppu->machine = machine;
  ppu->pixelFormat = pixelFormat;
  ppu->vramStep = 1;
  ppu->mosaicSize = 1;
  ppu->mosaicStartLine = 1;
  ppu->forcedBlank = true;
}

void ppu_handleState(Ppu* ppu, StateHandler* sh) {
  sh_handleBools(sh, &ppu->vramStepOnHigh, &ppu->cgramHighNext, &ppu->oamHighSelect,
                 &ppu->oamHighSelectReload, &ppu->oamOddByte, &ppu->objRotate, &ppu->objTimeOver,
                 &ppu->objRangeOver, &ppu->objInterlace, &ppu->m7LargeField, &ppu->m7CharFill,
                 &ppu->m7FlipX, &ppu->m7FlipY, &ppu->m7ExtBg, &ppu->mathUseSub, &ppu->mathSubtract,
                 &ppu->mathHalf, &ppu->mathLayers[0], &ppu->mathLayers[1], &ppu->mathLayers[2],
                 &ppu->mathLayers[3], &ppu->mathLayers[4], &ppu->mathLayers[5], &ppu->forcedBlank,
                 &ppu->bg3High, &ppu->evenFrame, &ppu->pseudoHires, &ppu->overscan,
                 &ppu->frameOverscan, &ppu->interlace, &ppu->frameInterlace, &ppu->directColor,
                 &ppu->hCounterHigh, &ppu->vCounterHigh, &ppu->countersLatched,
                 &ppu->objFetchBlanked, nullptr);
  sh_handleBytes(sh, &ppu->vramRemap, &ppu->cgramAddr, &ppu->cgramLatch, &ppu->oamAddr,
                 &ppu->oamAddrReload, &ppu->oamLatch, &ppu->objSizeSel, &ppu->scrollLatch,
                 &ppu->hScrollLatch, &ppu->mosaicSize, &ppu->mosaicStartLine, &ppu->m7Latch,
                 &ppu->w1Left, &ppu->w1Right, &ppu->w2Left, &ppu->w2Right, &ppu->clipMode,
                 &ppu->mathWindowMode, &ppu->fixedR, &ppu->fixedG, &ppu->fixedB, &ppu->brightness,
                 &ppu->mode, &ppu->ppu1Bus, &ppu->ppu2Bus, nullptr);
  sh_handleWords(sh, &ppu->vramAddr, &ppu->vramStep, &ppu->vramPrefetch, &ppu->objTileBase,
                 &ppu->objTileBase2, &ppu->hCounter, &ppu->vCounter, nullptr);
  sh_handleWordsS(sh, &ppu->m7Param[0], &ppu->m7Param[1], &ppu->m7Param[2], &ppu->m7Param[3],
                  &ppu->m7Param[4], &ppu->m7Param[5], &ppu->m7Param[6], &ppu->m7Param[7], nullptr);
  sh_handleIntsS(sh, &ppu->m7StartX, &ppu->m7StartY, nullptr);
  for (BgLayer& bg : ppu->bg) {
    sh_handleBools(sh, &bg.mapWide, &bg.mapTall, &bg.bigTiles, &bg.mosaic, nullptr);
    sh_handleWords(sh, &bg.hScroll, &bg.vScroll, &bg.mapBase, &bg.tileBase, nullptr);
  }
  for (LayerScreens& ls : ppu->layer)
    sh_handleBools(sh, &ls.main, &ls.sub, &ls.mainWindow, &ls.subWindow, nullptr);
  for (WindowMask& w : ppu->window) {
    sh_handleBools(sh, &w.w1On, &w.w1Invert, &w.w2On, &w.w2Invert, nullptr);
    sh_handleBytes(sh, &w.logic, nullptr);
  }
  sh_handleWordArray(sh, ppu->vram, 0x8000);
  sh_handleWordArray(sh, ppu->cgram, 256);
  sh_handleWordArray(sh, ppu->oam, 256);
  sh_handleByteArray(sh, ppu->oamHigh, 32);
  sh_handleByteArray(sh, ppu->objLinePixel, 256);
  sh_handleByteArray(sh, ppu->objLinePriority, 256);
}

// A mode 7 line start is at most 3 * 2^25 + 2^20 from zero (products of the 16-bit
// matrix and 10-bit offsets, plus the centre); a larger one would overflow the
// per-dot stepping.
static constexpr i32 kMode7StartBound = 1 << 27;

const char* ppu_checkState(const Ppu* ppu) {
  // The mode picks a row of the mode tables; sizes and steps index their tables.
  if (ppu->mode > 7) return "PPU mode";
  if (ppu->objSizeSel > 7) return "PPU sprite size";
  if (ppu->vramRemap > 3) return "PPU VRAM remap";
  if (ppu->vramStep != 1 && ppu->vramStep != 32 && ppu->vramStep != 128) return "PPU VRAM step";
  if (ppu->mosaicSize < 1 || ppu->mosaicSize > 16) return "PPU mosaic size";
  if (ppu->brightness > 15) return "PPU brightness";
  if (ppu->clipMode > 3 || ppu->mathWindowMode > 3) return "PPU colour window mode";
  if (ppu->fixedR > 31 || ppu->fixedG > 31 || ppu->fixedB > 31) return "PPU fixed colour";
  for (const WindowMask& w : ppu->window) {
    if (w.logic > 3) return "PPU window logic";
  }
  for (const BgLayer& bg : ppu->bg) {
    if (bg.hScroll > 0x3FF || bg.vScroll > 0x3FF) return "PPU scroll";
    if ((bg.mapBase & 0x3FF) != 0 || (bg.tileBase & 0xFFF) != 0) return "PPU layer base";
  }
  if ((ppu->objTileBase & 0x1FFF) != 0 || (ppu->objTileBase2 & 0xFFF) != 0)
    return "PPU sprite tile base";
  for (int i = 4; i < 8; i++) {
    if (ppu->m7Param[i] < 0 || ppu->m7Param[i] > 0x1FFF) return "PPU mode 7 offset";
  }
  if (ppu->m7StartX <= -kMode7StartBound || ppu->m7StartX >= kMode7StartBound ||
      ppu->m7StartY <= -kMode7StartBound || ppu->m7StartY >= kMode7StartBound)
    return "PPU mode 7 line start";
  if (ppu->hCounter > 0x1FF || ppu->vCounter > 0x1FF) return "PPU counter latch";
  return nullptr;
}

// ---------------------------------------------------------------------------
// Frame hooks

void ppu_handleFrameStart(Ppu* ppu) {
  ppu->evenFrame = !ppu->evenFrame;
  ppu->mosaicStartLine = 1;
  ppu->objTimeOver = false;
  ppu->objRangeOver = false;
}

bool ppu_checkOverscan(Ppu* ppu) {
  ppu->frameOverscan = ppu->overscan;
  return ppu->frameOverscan;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu->forcedBlank) {
    ppu->oamAddr = ppu->oamAddrReload;
    ppu->oamOddByte = false;
    ppu->oamHighSelect = ppu->oamHighSelectReload;
  }
  ppu->frameInterlace = ppu->interlace;
}

void ppu_setPixelOutputFormat(Ppu* ppu, int format) {
  // Only 0 and 1 keep the three colour bytes inside their 4-byte pixel.
  ppu->pixelFormat = format != 0 ? 1 : 0;
}

void ppu_putPixels(Ppu* ppu, u8* pixels) {
  constexpr int kRow = kPpuRenderRowBytes;
  const int first = ppu->frameOverscan ? 2 : 16;
  const int lines = ppu->frameOverscan ? 239 : 224;
  for (int i = 0; i < lines; i++) {
    int srcA, srcB;
    if (ppu->frameInterlace) {
      srcA = i;
      srcB = 239 + i;
    } else {
      srcA = srcB = ppu->evenFrame ? i : 239 + i;
    }
    std::memcpy(pixels + (first + 2 * i) * kRow, ppu->renderBuffer + srcA * kRow, kRow);
    std::memcpy(pixels + (first + 2 * i + 1) * kRow, ppu->renderBuffer + srcB * kRow, kRow);
  }
  std::memset(pixels, 0, 2 * kRow);
  if (!ppu->frameOverscan) {
    std::memset(pixels + 2 * kRow, 0, 14 * kRow);
    std::memset(pixels + 464 * kRow, 0, 16 * kRow);
  }
}

// ---------------------------------------------------------------------------
// Register file

u16 ppu_getVramRemap(Ppu* ppu) {
  const u16 a = ppu->vramAddr;
  switch (ppu->vramRemap & 3) {
    case 1: return (a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7);
    case 2: return (a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7);
    case 3: return (a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7);
    default: return a;
  }
}

static void vramPrefetchFill(Ppu* ppu) {
  ppu->vramPrefetch = ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
}

static void oamStep(Ppu* ppu, bool clearHighOnWrap) {
  ppu->oamAddr++;
  if (ppu->oamAddr == 0) ppu->oamHighSelect = !clearHighOnWrap;
}

static void oamWrite(Ppu* ppu, u8 v) {
  if (ppu->oamHighSelect) {
    ppu->oamHigh[((ppu->oamAddr << 1) & 0x1E) | (ppu->oamOddByte ? 1 : 0)] = v;
    if (ppu->oamOddByte) oamStep(ppu, true);
  } else if (!ppu->oamOddByte) {
    ppu->oamLatch = v;
  } else {
    ppu->oam[ppu->oamAddr] = static_cast<u16>((v << 8) | ppu->oamLatch);
    oamStep(ppu, false);
  }
  ppu->oamOddByte = !ppu->oamOddByte;
}

static u8 oamRead(Ppu* ppu) {
  u8 result;
  if (ppu->oamHighSelect) {
    result = ppu->oamHigh[((ppu->oamAddr << 1) & 0x1E) | (ppu->oamOddByte ? 1 : 0)];
    if (ppu->oamOddByte) oamStep(ppu, true);
  } else if (!ppu->oamOddByte) {
    result = ppu->oam[ppu->oamAddr] & 0xFF;
  } else {
    result = ppu->oam[ppu->oamAddr] >> 8;
    oamStep(ppu, false);
  }
  ppu->oamOddByte = !ppu->oamOddByte;
  return result;
}

static void writeHScroll(Ppu* ppu, int layer, u8 v) {
  ppu->bg[layer].hScroll =
      ((v << 8) | (ppu->scrollLatch & 0xF8) | (ppu->hScrollLatch & 7)) & 0x3FF;
  ppu->scrollLatch = v;
  ppu->hScrollLatch = v;
}

static void writeVScroll(Ppu* ppu, int layer, u8 v) {
  ppu->bg[layer].vScroll = ((v << 8) | ppu->scrollLatch) & 0x3FF;
  ppu->scrollLatch = v;
}

static void setWindowNibble(WindowMask* w, u8 nibble) {
  w->w1Invert = nibble & 1;
  w->w1On = nibble & 2;
  w->w2Invert = nibble & 4;
  w->w2On = nibble & 8;
}

void ppu_write(Ppu* ppu, u8 address, u8 v) {
  switch (address) {
    case 0x00:
      // Forced blank stops the sprite tile fetch of the H-blank it falls in.
      if ((v & 0x80) && ppu->machine->hPos >= kPpuSpriteFetchStart && !ppu->machine->inVblank)
        ppu->objFetchBlanked = true;
      ppu->forcedBlank = v & 0x80;
      ppu->brightness = v & 15;
      break;
    case 0x01:
      ppu->objSizeSel = v >> 5;
      ppu->objTileBase = static_cast<u16>((v & 7) << 13);
      ppu->objTileBase2 = static_cast<u16>(ppu->objTileBase + ((((v >> 3) & 3) + 1) << 12));
      break;
    case 0x02:
      ppu->oamAddr = v;
      ppu->oamAddrReload = v;
      ppu->oamHighSelect = ppu->oamHighSelectReload;
      ppu->oamOddByte = false;
      break;
    case 0x03:
      ppu->oamHighSelect = v & 1;
      ppu->oamHighSelectReload = v & 1;
      ppu->objRotate = v & 0x80;
      ppu->oamAddr = ppu->oamAddrReload;
      ppu->oamOddByte = false;
      break;
    case 0x04: oamWrite(ppu, v); break;
    case 0x05:
      ppu->mode = v & 7;
      ppu->bg3High = v & 8;
      for (int i = 0; i < 4; i++) ppu->bg[i].bigTiles = v & (0x10 << i);
      break;
    case 0x06:
      for (int i = 0; i < 4; i++) ppu->bg[i].mosaic = v & (1 << i);
      ppu->mosaicSize = static_cast<u8>((v >> 4) + 1);
      ppu->mosaicStartLine = static_cast<u8>(ppu->machine->vPos & 0xFF);
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: {
      BgLayer& bg = ppu->bg[address - 0x07];
      bg.mapWide = v & 1;
      bg.mapTall = v & 2;
      bg.mapBase = static_cast<u16>((v & 0xFC) << 8);
      break;
    }
    case 0x0B: case 0x0C: {
      const int first = (address - 0x0B) * 2;
      ppu->bg[first].tileBase = static_cast<u16>((v & 15) << 12);
      ppu->bg[first + 1].tileBase = static_cast<u16>((v >> 4) << 12);
      break;
    }
    case 0x0D:
      ppu->m7Param[6] = static_cast<i16>(((v << 8) | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      writeHScroll(ppu, 0, v);
      break;
    case 0x0E:
      ppu->m7Param[7] = static_cast<i16>(((v << 8) | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      writeVScroll(ppu, 0, v);
      break;
    case 0x0F: case 0x11: case 0x13: writeHScroll(ppu, (address - 0x0D) / 2, v); break;
    case 0x10: case 0x12: case 0x14: writeVScroll(ppu, (address - 0x0E) / 2, v); break;
    case 0x15:
      ppu->vramStep = vramStepSizes[v & 3];
      ppu->vramRemap = (v >> 2) & 3;
      ppu->vramStepOnHigh = v & 0x80;
      break;
    case 0x16:
      ppu->vramAddr = (ppu->vramAddr & 0xFF00) | v;
      vramPrefetchFill(ppu);
      break;
    case 0x17:
      ppu->vramAddr = static_cast<u16>((ppu->vramAddr & 0x00FF) | (v << 8));
      vramPrefetchFill(ppu);
      break;
    case 0x18: {
      u16& word = ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
      word = (word & 0xFF00) | v;
      if (!ppu->vramStepOnHigh) ppu->vramAddr += ppu->vramStep;
      break;
    }
    case 0x19: {
      u16& word = ppu->vram[ppu_getVramRemap(ppu) & 0x7FFF];
      word = static_cast<u16>((word & 0x00FF) | (v << 8));
      if (ppu->vramStepOnHigh) ppu->vramAddr += ppu->vramStep;
      break;
    }
    case 0x1A:
      ppu->m7LargeField = v & 0x80;
      ppu->m7CharFill = v & 0x40;
      ppu->m7FlipY = v & 2;
      ppu->m7FlipX = v & 1;
      break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      ppu->m7Param[address - 0x1B] = static_cast<i16>((v << 8) | ppu->m7Latch);
      ppu->m7Latch = v;
      break;
    case 0x1F: case 0x20:
      ppu->m7Param[address - 0x1B] = static_cast<i16>(((v << 8) | ppu->m7Latch) & 0x1FFF);
      ppu->m7Latch = v;
      break;
    case 0x21:
      ppu->cgramAddr = v;
      ppu->cgramHighNext = false;
      break;
    case 0x22:
      if (!ppu->cgramHighNext) {
        ppu->cgramLatch = v;
      } else {
        ppu->cgram[ppu->cgramAddr] = static_cast<u16>((v << 8) | ppu->cgramLatch);
        ppu->cgramAddr++;
      }
      ppu->cgramHighNext = !ppu->cgramHighNext;
      break;
    case 0x23: case 0x24: case 0x25: {
      const int first = (address - 0x23) * 2;
      setWindowNibble(&ppu->window[first], v & 15);
      setWindowNibble(&ppu->window[first + 1], v >> 4);
      break;
    }
    case 0x26: ppu->w1Left = v; break;
    case 0x27: ppu->w1Right = v; break;
    case 0x28: ppu->w2Left = v; break;
    case 0x29: ppu->w2Right = v; break;
    case 0x2A:
      for (int i = 0; i < 4; i++) ppu->window[i].logic = (v >> (2 * i)) & 3;
      break;
    case 0x2B:
      ppu->window[4].logic = v & 3;
      ppu->window[5].logic = (v >> 2) & 3;
      break;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      for (int i = 0; i < 5; i++) {
        const bool on = v & (1 << i);
        LayerScreens& ls = ppu->layer[i];
        switch (address) {
          case 0x2C: ls.main = on; break;
          case 0x2D: ls.sub = on; break;
          case 0x2E: ls.mainWindow = on; break;
          default: ls.subWindow = on; break;
        }
      }
      break;
    case 0x30:
      ppu->directColor = v & 1;
      ppu->mathUseSub = v & 2;
      ppu->mathWindowMode = (v >> 4) & 3;
      ppu->clipMode = v >> 6;
      break;
    case 0x31:
      for (int i = 0; i < 6; i++) ppu->mathLayers[i] = v & (1 << i);
      ppu->mathHalf = v & 0x40;
      ppu->mathSubtract = v & 0x80;
      break;
    case 0x32:
      if (v & 0x80) ppu->fixedB = v & 31;
      if (v & 0x40) ppu->fixedG = v & 31;
      if (v & 0x20) ppu->fixedR = v & 31;
      break;
    case 0x33:
      ppu->interlace = v & 1;
      ppu->objInterlace = v & 2;
      ppu->overscan = v & 4;
      ppu->pseudoHires = v & 8;
      ppu->m7ExtBg = v & 0x40;
      break;
    default: break;  // $2134-$213F and anything above are read-only or unmapped
  }
}

u8 ppu_read(Ppu* ppu, u8 address) {
  switch (address) {
    case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A:
    case 0x14: case 0x15: case 0x16: case 0x18: case 0x19: case 0x1A:
    case 0x24: case 0x25: case 0x26: case 0x28: case 0x29: case 0x2A:
      return ppu->ppu1Bus;
    case 0x34: case 0x35: case 0x36: {
      const i32 product = static_cast<i32>(ppu->m7Param[0]) *
                          static_cast<i8>(static_cast<u16>(ppu->m7Param[1]) >> 8);
      const u8 result = static_cast<u8>(product >> (8 * (address - 0x34)));
      ppu->ppu1Bus = result;
      return result;
    }
    case 0x37:
      ppu->hCounter = snes_dotAt(ppu->machine->hPos);
      ppu->vCounter = ppu->machine->vPos;
      ppu->countersLatched = true;
      return ppu->machine->openBus;
    case 0x38: {
      const u8 result = oamRead(ppu);
      ppu->ppu1Bus = result;
      return result;
    }
    case 0x39: case 0x3A: {
      const bool high = address == 0x3A;
      const u8 result = high ? ppu->vramPrefetch >> 8 : ppu->vramPrefetch & 0xFF;
      if (ppu->vramStepOnHigh == high) {
        vramPrefetchFill(ppu);
        ppu->vramAddr += ppu->vramStep;
      }
      ppu->ppu1Bus = result;
      return result;
    }
    case 0x3B: {
      u8 result;
      if (!ppu->cgramHighNext) {
        result = ppu->cgram[ppu->cgramAddr] & 0xFF;
      } else {
        result = ((ppu->cgram[ppu->cgramAddr] >> 8) & 0x7F) | (ppu->ppu2Bus & 0x80);
        ppu->cgramAddr++;
      }
      ppu->cgramHighNext = !ppu->cgramHighNext;
      ppu->ppu2Bus = result;
      return result;
    }
    case 0x3C: case 0x3D: {
      const bool vertical = address == 0x3D;
      const u16 counter = vertical ? ppu->vCounter : ppu->hCounter;
      bool& highNext = vertical ? ppu->vCounterHigh : ppu->hCounterHigh;
      const u8 result =
          highNext ? (ppu->ppu2Bus & 0xFE) | ((counter >> 8) & 1) : counter & 0xFF;
      highNext = !highNext;
      ppu->ppu2Bus = result;
      return result;
    }
    case 0x3E: {
      const u8 result = (ppu->objTimeOver << 7) | (ppu->objRangeOver << 6) |
                        (ppu->ppu1Bus & 0x10) | 1;
      ppu->ppu1Bus = result;
      return result;
    }
    case 0x3F: {
      const u8 result = (ppu->evenFrame << 7) | (ppu->countersLatched << 6) |
                        (ppu->ppu2Bus & 0x20) | (ppu->machine->palTiming << 4) | 3;
      ppu->countersLatched = false;
      ppu->hCounterHigh = false;
      ppu->vCounterHigh = false;
      ppu->ppu2Bus = result;
      return result;
    }
    default: return ppu->machine->openBus;
  }
}

// ---------------------------------------------------------------------------
// Pixel lookup shared by the reference per-dot path and the line renderer

static int modeRow(const Ppu* ppu) {
  if (ppu->mode == 1 && ppu->bg3High) return 8;
  if (ppu->mode == 7 && ppu->m7ExtBg) return 9;
  return ppu->mode;
}

static bool mosaicOn(const Ppu* ppu, int layer) {
  return ppu->bg[layer].mosaic && ppu->mosaicSize > 1;
}

static int mosaicX(const Ppu* ppu, int x) { return x - x % ppu->mosaicSize; }

static int mosaicY(const Ppu* ppu, int line) {
  return line - (line - ppu->mosaicStartLine) % ppu->mosaicSize;
}

bool ppu_getWindowState(Ppu* ppu, int layer, int x) {
  const WindowMask& w = ppu->window[layer];
  if (!w.w1On && !w.w2On) return false;
  const bool in1 = (x >= ppu->w1Left && x <= ppu->w1Right) != w.w1Invert;
  const bool in2 = (x >= ppu->w2Left && x <= ppu->w2Right) != w.w2Invert;
  if (!w.w2On) return in1;
  if (!w.w1On) return in2;
  switch (w.logic & 3) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

u16 ppu_getOffsetValue(Ppu* ppu, int column, int row) {
  const BgLayer& bg = ppu->bg[2];
  const int px = bg.hScroll + column * 8;
  const int py = bg.vScroll + row * 8;
  const int shift = bg.bigTiles ? 4 : 3;
  const int high = bg.bigTiles ? 0x200 : 0x100;
  int address = bg.mapBase + (((py >> shift) & 31) << 5) + ((px >> shift) & 31);
  if ((px & high) && bg.mapWide) address += 0x400;
  if ((py & high) && bg.mapTall) address += bg.mapWide ? 0x800 : 0x400;
  return ppu->vram[address & 0x7FFF];
}

// Map position of a tiled-layer dot, after hires doubling and offset-per-tile.
struct TilePos {
  int px;
  int py;
};

// Offset-per-tile entries of the last column looked up (col -1 = none yet).
struct OffsetCache {
  int col = -1;
  u16 hv = 0;
  u16 vv = 0;
};

// x is the screen dot; ym the line after vertical mosaic.
static TilePos tiledPosition(Ppu* ppu, int layer, int x, int ym, bool mosaic, bool subScreen,
                             OffsetCache* cache = nullptr) {
  const BgLayer& bg = ppu->bg[layer];
  const int mode = ppu->mode;
  int px;
  int y = ym;
  if (mode == 5 || mode == 6) {
    // Hires fetches by half-dot: the sub screen's half comes first in each dot.
    // Mosaic blocks are counted in half-dots, and under interlace each field
    // keeps its own row of the block.
    int half = 2 * x + (subScreen ? 0 : 1);
    if (mosaic) half -= half % ppu->mosaicSize;
    px = 2 * bg.hScroll + half;
    if (ppu->interlace) y = 2 * y + (ppu->evenFrame ? 0 : 1);
  } else {
    px = bg.hScroll + (mosaic ? mosaicX(ppu, x) : x);
  }
  int py = bg.vScroll + y;
  if (mode == 2 || mode == 4 || mode == 6) {
    const int col = mode == 6 ? ((px & ~15) - ((2 * bg.hScroll) & 0xFFF0)) >> 4
                              : ((px & ~7) - (bg.hScroll & ~7)) >> 3;
    if (col > 0) {
      const int m = layer == 0 ? 0x2000 : 0x4000;
      u16 hv, vv;
      if (cache && cache->col == col) {
        hv = cache->hv;
        vv = cache->vv;
      } else {
        hv = ppu_getOffsetValue(ppu, col - 1, 0);
        vv = mode == 4 ? 0 : ppu_getOffsetValue(ppu, col - 1, 1);
        if (cache) *cache = {col, hv, vv};
      }
      if (mode == 4) {
        if (hv & 0x8000) {
          if (hv & m) py = y + (hv & 0x3FF);
        } else if (hv & m) {
          px = ((hv & 0x3F8) + col * 8) | (px & 7);
        }
      } else {
        if (hv & m) {
          px = mode == 6 ? (((hv & 0x3F8) + col * 8) * 2) | (px & 15)
                         : ((hv & 0x3F8) + col * 8) | (px & 7);
        }
        if (vv & m) py = y + (vv & 0x3FF);
      }
    }
  }
  return {px & 0x3FF, py & 0x3FF};
}

static bool wideTiles(const Ppu* ppu, int layer) {
  return ppu->bg[layer].bigTiles || ppu->mode == 5 || ppu->mode == 6;
}

static u16 tilemapEntry(const Ppu* ppu, int layer, int px, int py) {
  const BgLayer& bg = ppu->bg[layer];
  const bool wide = wideTiles(ppu, layer);
  const int sx = wide ? 4 : 3;
  const int sy = bg.bigTiles ? 4 : 3;
  const int hx = wide ? 0x200 : 0x100;
  const int hy = bg.bigTiles ? 0x200 : 0x100;
  int address = bg.mapBase + (((py >> sy) & 31) << 5) + ((px >> sx) & 31);
  if ((px & hx) && bg.mapWide) address += 0x400;
  if ((py & hy) && bg.mapTall) address += bg.mapWide ? 0x800 : 0x400;
  return ppu->vram[address & 0x7FFF];
}

// Word address of the tile row that holds the dot (planes 0-1; further plane
// pairs follow at +8, +16, +24).
static int tileRowAddress(const Ppu* ppu, int layer, u16 entry, int px, int py, int depth) {
  const bool hflip = entry & 0x4000;
  const bool vflip = entry & 0x8000;
  int tile = entry & 0x3FF;
  if (wideTiles(ppu, layer) && (((px >> 3) & 1) != 0) != hflip) tile += 1;
  if (ppu->bg[layer].bigTiles && (((py >> 3) & 1) != 0) != vflip) tile += 16;
  tile &= 0x3FF;
  const int row = vflip ? 7 - (py & 7) : py & 7;
  return ppu->bg[layer].tileBase + tile * depth * 4 + row;
}

static int tilePixelValue(const Ppu* ppu, int rowAddress, int bit, int depth) {
  int value = 0;
  for (int k = 0; k < depth / 2; k++) {
    const u16 w = ppu->vram[(rowAddress + 8 * k) & 0x7FFF];
    value |= ((w >> bit) & 1) << (2 * k);
    value |= ((w >> (8 + bit)) & 1) << (2 * k + 1);
  }
  return value;
}

static int paletteOffset(int mode, int layer, int depth, u16 entry) {
  const int p = (entry >> 10) & 7;
  if (mode == 0) return (layer * 8 + p) * 4;
  if (depth == 2) return p * 4;
  if (depth == 4) return p * 16;
  return p * 256;
}

// Tiled layer dot: the value V (0 = transparent) regardless of priority, with
// the tilemap entry's priority bit in *priority.
static int tiledPixel(Ppu* ppu, int layer, int x, int ym, bool mosaic, bool subScreen,
                      int depth, int* priority) {
  const TilePos pos = tiledPosition(ppu, layer, x, ym, mosaic, subScreen);
  const u16 entry = tilemapEntry(ppu, layer, pos.px, pos.py);
  *priority = (entry >> 13) & 1;
  const int bit = (entry & 0x4000) ? pos.px & 7 : 7 - (pos.px & 7);
  const int value =
      tilePixelValue(ppu, tileRowAddress(ppu, layer, entry, pos.px, pos.py, depth), bit, depth);
  if (value == 0) return 0;
  return value + paletteOffset(ppu->mode, layer, depth, entry);
}

// Mode 7 dot: the raw character byte, or -1 when outside a large field without fill.
static int mode7Byte(const Ppu* ppu, int xm) {
  const int u = ppu->m7FlipX ? 255 - xm : xm;
  const int X = ppu->m7Param[0] * u + ppu->m7StartX;
  const int Y = ppu->m7Param[2] * u + ppu->m7StartY;
  int tile;
  if ((X >> 8) >= 0 && (X >> 8) <= 1023 && (Y >> 8) >= 0 && (Y >> 8) <= 1023) {
    tile = ppu->vram[((Y >> 11) << 7) + (X >> 11)] & 0xFF;
  } else if (!ppu->m7LargeField) {
    tile = ppu->vram[(((Y >> 11) & 0x7F) << 7) | ((X >> 11) & 0x7F)] & 0xFF;
  } else if (ppu->m7CharFill) {
    tile = 0;
  } else {
    return -1;
  }
  return ppu->vram[tile * 64 + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)] >> 8;
}

// Mode 7 layer dot: V and its priority (BG2 takes it from bit 7).
static int mode7Pixel(const Ppu* ppu, int layer, int xm, int* priority) {
  const int byte = mode7Byte(ppu, xm);
  if (byte < 0) {
    *priority = 0;
    return 0;
  }
  if (layer == 0) {
    *priority = 0;
    return byte;
  }
  *priority = byte >> 7;
  return byte & 0x7F;
}

static int layerValue(Ppu* ppu, int layer, int x, int line, bool subScreen, int row, int* prio) {
  const bool mosaic = mosaicOn(ppu, layer);
  if (ppu->mode == 7) return mode7Pixel(ppu, layer, mosaic ? mosaicX(ppu, x) : x, prio);
  const int ym = mosaic ? mosaicY(ppu, line) : line;
  return tiledPixel(ppu, layer, x, ym, mosaic, subScreen, bitDepthsPerMode[row][layer], prio);
}

// Colour of a resolved value V from layer L; returns the layer code.
static int resolveColour(const Ppu* ppu, int row, int layer, int value, int* r, int* g, int* b) {
  if (layer < 4 && ppu->directColor && bitDepthsPerMode[row][layer] == 8) {
    *r = ((value & 7) << 2) | ((value >> 7) & 2);
    *g = ((value >> 1) & 0x1C) | ((value >> 8) & 2);
    *b = ((value >> 3) & 0x18) | ((value >> 8) & 4);
    return layer;
  }
  const u16 colour = ppu->cgram[value & 0xFF];
  *r = colour & 31;
  *g = (colour >> 5) & 31;
  *b = (colour >> 10) & 31;
  if (layer == kLayerObj && value < 192) return 6;
  return layer;
}

int ppu_getPixel(Ppu* ppu, int x, int line, bool subScreen, int* r, int* g, int* b) {
  const int row = modeRow(ppu);
  for (int i = 0; i < layerCountPerMode[row]; i++) {
    const int layer = layersPerMode[row][i];
    const int priority = prioritysPerMode[row][i];
    const LayerScreens& ls = ppu->layer[layer];
    if (!(subScreen ? ls.sub : ls.main)) continue;
    if ((subScreen ? ls.subWindow : ls.mainWindow) && ppu_getWindowState(ppu, layer, x)) continue;
    int value;
    if (layer == kLayerObj) {
      value = ppu->objLinePriority[x] == priority ? ppu->objLinePixel[x] : 0;
    } else {
      int entryPriority = 0;
      value = layerValue(ppu, layer, x, line, subScreen, row, &entryPriority);
      if (entryPriority != priority) value = 0;
    }
    if (value != 0) return resolveColour(ppu, row, layer, value, r, g, b);
  }
  const u16 colour = ppu->cgram[0];
  *r = colour & 31;
  *g = (colour >> 5) & 31;
  *b = (colour >> 10) & 31;
  return kLayerBackdrop;
}

// ---------------------------------------------------------------------------
// Sprites

static void evaluateSprites(Ppu* ppu, int line) {
  int found[32];
  int count = 0;
  // Most sprites are rejected by Y alone: one pass over all 128 against the taller
  // of the two sizes marks the candidates, in two 64-bit masks. Then only those are
  // examined, in evaluation order from the first sprite, wrapping after 127.
  const int sel = ppu->objSizeSel & 7;
  int tallest = std::max(spriteHeights[sel][0], spriteHeights[sel][1]);
  if (ppu->objInterlace) tallest /= 2;
  u64 near[2] = {0, 0};
  for (int half = 0; half < 2; half++) {
    u64 bits = 0;
    for (int i = 0; i < 64; i++) {
      const int y = ppu->oam[2 * (64 * half + i)] >> 8;
      bits |= static_cast<u64>(((line - 1 - y) & 255) < tallest) << i;
    }
    near[half] = bits;
  }
  // The full test; false once the list is full and a 33rd sprite is in range.
  auto consider = [&](int index) {
    const u16 w0 = ppu->oam[2 * index];
    const int highBits = ppu->oamHigh[index >> 2] >> (2 * (index & 3));
    int x = ((highBits & 1) << 8) | (w0 & 0xFF);
    if (x > 255) x -= 512;
    const int y = w0 >> 8;
    const int large = (highBits >> 1) & 1;
    const int width = spriteWidths[sel][large];
    const int height = spriteHeights[sel][large];
    const int lines = ppu->objInterlace ? height / 2 : height;
    if (((line - 1 - y) & 255) < lines && x > -width) {
      if (count == 32) {
        ppu->objRangeOver = true;
        return false;
      }
      found[count++] = index;
    }
    return true;
  };
  // Candidates from the first sprite to 127, then those before it.
  const int first = ppu->objRotate ? (ppu->oamAddr & 0xFE) / 2 : 0;
  const u64 fromFirst[2] = {first < 64 ? ~0ull << first : 0,
                            first < 64 ? ~0ull : ~0ull << (first - 64)};
  const u64 runs[4] = {near[0] & fromFirst[0], near[1] & fromFirst[1], near[0] & ~fromFirst[0],
                       near[1] & ~fromFirst[1]};
  bool more = true;
  for (int run = 0; run < 4 && more; run++)
    for (u64 bits = runs[run]; bits != 0 && more; bits &= bits - 1)
      more = consider(64 * (run & 1) + __builtin_ctzll(bits));
  int slivers = 0;
  for (int i = count - 1; i >= 0; i--) {
    const int index = found[i];
    const u16 w0 = ppu->oam[2 * index];
    const u16 w1 = ppu->oam[2 * index + 1];
    const int highBits = ppu->oamHigh[index >> 2] >> (2 * (index & 3));
    int spriteX = ((highBits & 1) << 8) | (w0 & 0xFF);
    if (spriteX > 255) spriteX -= 512;
    const int y = w0 >> 8;
    const int large = (highBits >> 1) & 1;
    const int width = spriteWidths[ppu->objSizeSel & 7][large];
    const int tileNumber = w1 & 0xFF;
    const int attr = w1 >> 8;
    const bool hflip = attr & 0x40;
    const bool vflip = attr & 0x80;
    const int palette = (attr >> 1) & 7;
    const int priority = (attr >> 4) & 3;
    const int base = (attr & 1) ? ppu->objTileBase2 : ppu->objTileBase;
    int row = (line - 1 - y) & 255;
    if (ppu->objInterlace) row = 2 * row + (ppu->evenFrame ? 0 : 1);
    // Vertical flip mirrors the rows inside each width-square: a square sprite
    // turns over whole, a rectangular one (codes 6, 7) flips its upper and lower
    // squares each in place.
    if (vflip) row ^= width - 1;
    for (int c = 0; c < width; c += 8) {
      const int x = spriteX + c;
      if (x < -7 || x > 255) continue;
      if (++slivers == 35) {
        ppu->objTimeOver = true;
        return;
      }
      const int k = (hflip ? width - 1 - c : c) / 8;
      const int tile = ((tileNumber + k) & 15) | ((((tileNumber >> 4) + (row >> 3)) << 4) & 0xF0);
      const int address = tile * 16 + base + (row & 7);
      const u16 planes01 = ppu->vram[address & 0x7FFF];
      const u16 planes23 = ppu->vram[(address + 8) & 0x7FFF];
      for (int p = 0; p < 8; p++) {
        const int sx = x + p;
        if (sx < 0 || sx > 255) continue;
        const int b = hflip ? p : 7 - p;
        const int value = ((planes01 >> b) & 1) | (((planes01 >> (8 + b)) & 1) << 1) |
                          (((planes23 >> b) & 1) << 2) | (((planes23 >> (8 + b)) & 1) << 3);
        if (value != 0) {
          ppu->objLinePixel[sx] = static_cast<u8>(128 + palette * 16 + value);
          ppu->objLinePriority[sx] = static_cast<u8>(priority);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Mode 7 line setup

static int sext13(int v) { return (v & 0x1000) ? (v | ~0x1FFF) : (v & 0x1FFF); }

static int clip10(int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

static void setupMode7Line(Ppu* ppu, int line) {
  const int cx = sext13(ppu->m7Param[4]);
  const int cy = sext13(ppu->m7Param[5]);
  const int h = clip10(sext13(ppu->m7Param[6]) - cx);
  const int v = clip10(sext13(ppu->m7Param[7]) - cy);
  const int y = mosaicOn(ppu, 0) ? mosaicY(ppu, line) : line;
  const int t = ppu->m7FlipY ? 255 - y : y;
  const int a = ppu->m7Param[0], b = ppu->m7Param[1], c = ppu->m7Param[2], d = ppu->m7Param[3];
  ppu->m7StartX = ((a * h) & ~63) + ((b * t) & ~63) + ((b * v) & ~63) + cx * 256;
  ppu->m7StartY = ((d * t) & ~63) + ((c * h) & ~63) + ((d * v) & ~63) + cy * 256;
}

// ---------------------------------------------------------------------------
// Line renderer. Resolves the same dots as ppu_getPixel, but layer by layer:
// each background is decoded once into a line buffer (value and priority per
// dot), then every dot takes the front-most visible (layer, priority) by rank.

struct LayerLine {
  u16 value[256];
  u8 priority[256];
  u8 rank[256];
};

struct LineScratch {
  LayerLine bg[2][4];  // [0] main screen, [1] sub screen (differ only in hires)
  const LayerLine* screenBg[2][4];
  bool window[6][256];
  u8 objRank[256];
  u8 resultLayer[2][256];
};

// Rank of each dot of a layer in the row's walk; 255 where the layer is transparent.
template <typename Value>
static void rankLayer(const Value* values, const u8* priorities, const u8* rank4, u8* out) {
  const u8 r0 = rank4[0], r1 = rank4[1], r2 = rank4[2], r3 = rank4[3];
  for (int x = 0; x < 256; x++) {
    const u8 p = priorities[x];
    const u8 r = p == 0 ? r0 : (p == 1 ? r1 : (p == 2 ? r2 : r3));
    out[x] = values[x] != 0 ? r : u8{255};
  }
}

// Decoded tile row: the value of each of the 8 bit positions.
struct RowCache {
  int address = -1;
  u8 values[8];
};

// Byte i of spreadBits[b] is bit i of b, so one plane byte spreads over 8 pixels.
struct SpreadTable {
  u64 lanes[256];
};

static constexpr SpreadTable makeSpreadTable() {
  SpreadTable t{};
  for (int b = 0; b < 256; b++) {
    u64 v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<u64>((b >> i) & 1) << (8 * i);
    t.lanes[b] = v;
  }
  return t;
}

static constexpr SpreadTable spreadBits = makeSpreadTable();

static void decodeRow(const Ppu* ppu, int rowAddress, int depth, RowCache* cache) {
  cache->address = rowAddress;
  u64 lanes = 0;
  for (int k = 0; k < depth / 2; k++) {
    const u16 word = ppu->vram[(rowAddress + 8 * k) & 0x7FFF];
    lanes |= spreadBits.lanes[word & 0xFF] << (2 * k);
    lanes |= spreadBits.lanes[word >> 8] << (2 * k + 1);
  }
  for (int bit = 0; bit < 8; bit++) cache->values[bit] = static_cast<u8>(lanes >> (8 * bit));
}

// One line's row of a layer's tilemap: where its entries start in video memory,
// and which pixel row of the tiles it shows.
struct MapRow {
  int base;       // entry address of map column 0 in the left screen
  int wideAdd;    // added for columns in the right screen of a 64-wide map
  int fineRow;    // pixel row inside an 8-pixel tile
  bool lowerHalf; // the lower 8 rows of a 16-tall tile
};

static MapRow mapRowAt(const BgLayer& bg, int py) {
  const int shift = bg.bigTiles ? 4 : 3;
  const int high = bg.bigTiles ? 0x200 : 0x100;
  MapRow row;
  row.base = bg.mapBase + (((py >> shift) & 31) << 5);
  if ((py & high) && bg.mapTall) row.base += bg.mapWide ? 0x800 : 0x400;
  row.wideAdd = bg.mapWide ? 0x400 : 0;
  row.fineRow = py & 7;
  row.lowerHalf = (py >> 3) & 1;
  return row;
}

// The entry at map column px (in pixels) of a row; `wide` for 16-wide tiles.
static u16 mapRowEntry(const Ppu* ppu, const MapRow& row, int px, bool wide) {
  const int address = row.base + ((px >> (wide ? 4 : 3)) & 31) +
                      ((px & (wide ? 0x200 : 0x100)) ? row.wideAdd : 0);
  return ppu->vram[address & 0x7FFF];
}

// The 8 pixel values of the tile row that a map entry shows at map column px, in
// screen order (byte i is the i-th pixel from the left).
static u64 tileRowLanes(const Ppu* ppu, const BgLayer& bg, u16 entry, bool wide, bool tall,
                        int px, int fineRow, bool lowerHalf, int depth) {
  const bool hflip = entry & 0x4000;
  const bool vflip = entry & 0x8000;
  int tile = entry & 0x3FF;
  if (wide && (((px >> 3) & 1) != 0) != hflip) tile += 1;
  if (tall && lowerHalf != vflip) tile += 16;
  tile &= 0x3FF;
  const int rowAddress = bg.tileBase + tile * depth * 4 + (vflip ? 7 - fineRow : fineRow);
  u64 lanes = 0;  // byte i: the value of bit position i
  for (int k = 0; k < depth / 2; k++) {
    const u16 word = ppu->vram[(rowAddress + 8 * k) & 0x7FFF];
    lanes |= spreadBits.lanes[word & 0xFF] << (2 * k);
    lanes |= spreadBits.lanes[word >> 8] << (2 * k + 1);
  }
  // Bit 7 is the left pixel unless flipped.
  return hflip ? lanes : __builtin_bswap64(lanes);
}

// Rank bytes of 8 pixel values: `rank` where the value is non-zero, else 255.
static u64 laneRanks(u64 lanes, u64 rank) {
  constexpr u64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // A byte's top bit marks a non-zero value.
  const u64 nonZero = ((((lanes & kLow7) + kLow7) | lanes) >> 7) & 0x0101010101010101ull;
  const u64 nonZeroBytes = nonZero * 0xFF;
  return (rank * 0x0101010101010101ull & nonZeroBytes) | ~nonZeroBytes;
}

// Straight run of a layer without mosaic, offset-per-tile or hires: one tilemap
// fetch and one row decode per 8 dots. The 33 map columns that the line touches
// are decoded whole into a buffer that starts at the fine scroll, so every tile
// lands on an 8-aligned slot; values and ranks are written directly.
static void decodeTiledSpans(Ppu* ppu, int layer, int line, int depth, const u8* rank4,
                             LayerLine* out) {
  const BgLayer& bg = ppu->bg[layer];
  const bool big = bg.bigTiles;
  const MapRow row = mapRowAt(bg, (bg.vScroll + line) & 0x3FF);
  alignas(16) u16 values[264];
  alignas(16) u8 ranks[264];
  // Maps repeat a few entries over and over (blank tiles above all): the 8 dots of
  // an entry seen before on this line are copied from a small memo. The key holds
  // the entry and, for 16-wide tiles, which half of the tile the column shows.
  struct Memo {
    u32 key;
    u16 values[8];
    u8 ranks[8];
  };
  Memo memo[32];
  for (Memo& m : memo) m.key = ~0u;
  for (int t = 0; t < 33; t++) {
    const int px = ((bg.hScroll & ~7) + 8 * t) & 0x3FF;
    const u16 entry = mapRowEntry(ppu, row, px, big);
    const u32 key = entry | (big ? static_cast<u32>(px & 8) << 13 : 0u);
    Memo& m = memo[(key * 0x9E3779B1u) >> 27];
    if (m.key == key) {
      std::memcpy(values + 8 * t, m.values, sizeof m.values);
      std::memcpy(ranks + 8 * t, m.ranks, sizeof m.ranks);
      continue;
    }
    const u64 lanes =
        tileRowLanes(ppu, bg, entry, big, big, px, row.fineRow, row.lowerHalf, depth);
    const int offset = paletteOffset(ppu->mode, layer, depth, entry);
    const u64 rankBytes = laneRanks(lanes, rank4[(entry >> 13) & 1]);
    std::memcpy(ranks + 8 * t, &rankBytes, 8);
    // Values of transparent dots are never read (their rank is 255), so the
    // palette offset goes onto every lane.
    const u64 offsetLanes = static_cast<u64>(offset) * 0x0001000100010001ull;
    for (int half = 0; half < 2; half++) {
      const u64 b = lanes >> (32 * half);
      const u64 wide = (b & 0xFF) | ((b & 0xFF00) << 8) | ((b & 0xFF0000) << 16) |
                       ((b & 0xFF000000) << 24);
      const u64 four = wide + offsetLanes;
      std::memcpy(values + 8 * t + 4 * half, &four, 8);
    }
    m.key = key;
    std::memcpy(m.values, values + 8 * t, sizeof m.values);
    std::memcpy(m.ranks, ranks + 8 * t, sizeof m.ranks);
  }
  const int fine = bg.hScroll & 7;
  std::memcpy(out->value, values + fine, sizeof out->value);
  std::memcpy(out->rank, ranks + fine, sizeof out->rank);
}

// Mode 5 without mosaic: the screen shows every other half-dot of the 512-wide
// line (the sub screen the even ones, the main screen the odd ones), so each
// 8-pixel tile column gives 4 dots. Tiles are 16 wide; interlace doubles the rows.
static void decodeHiresSpans(Ppu* ppu, int layer, int line, int depth, bool subScreen,
                             const u8* rank4, LayerLine* out) {
  const BgLayer& bg = ppu->bg[layer];
  const int y = ppu->interlace ? 2 * line + (ppu->evenFrame ? 0 : 1) : line;
  const MapRow row = mapRowAt(bg, (bg.vScroll + y) & 0x3FF);
  const int half = subScreen ? 0 : 1;
  const int first = 2 * bg.hScroll + half;  // half-dot column of dot 0
  const int laneShift = 8 * half;
  alignas(16) u16 values[264];
  alignas(16) u8 ranks[264];
  struct Memo {
    u32 key;
    u64 values;
    u32 ranks;
  };
  Memo memo[32];
  for (Memo& m : memo) m.key = ~0u;
  for (int t = 0; t < 65; t++) {
    const int px = ((first & ~7) + 8 * t) & 0x3FF;
    const u16 entry = mapRowEntry(ppu, row, px, true);
    const u32 key = entry | static_cast<u32>(px & 8) << 13;
    Memo& m = memo[(key * 0x9E3779B1u) >> 27];
    if (m.key != key) {
      const u64 lanes = tileRowLanes(ppu, bg, entry, true, bg.bigTiles, px, row.fineRow,
                                     row.lowerHalf, depth);
      const u64 offset =
          static_cast<u64>(paletteOffset(ppu->mode, layer, depth, entry)) * 0x0001000100010001ull;
      // This screen's pixels are lanes half, half + 2, half + 4, half + 6.
      const u64 rankBytes = laneRanks(lanes, rank4[(entry >> 13) & 1]);
      u64 r = (rankBytes >> laneShift) & 0x00FF00FF00FF00FFull;
      r = (r | (r >> 8)) & 0x0000FFFF0000FFFFull;
      r = (r | (r >> 16)) & 0xFFFFFFFFull;
      m.key = key;
      m.values = ((lanes >> laneShift) & 0x00FF00FF00FF00FFull) + offset;
      m.ranks = static_cast<u32>(r);
    }
    std::memcpy(values + 4 * t, &m.values, 8);
    std::memcpy(ranks + 4 * t, &m.ranks, 4);
  }
  const int skip = (first & 7) >> 1;
  std::memcpy(out->value, values + skip, sizeof out->value);
  std::memcpy(out->rank, ranks + skip, sizeof out->rank);
}

static void decodeTiledDots(Ppu* ppu, int layer, int line, int depth, bool subScreen,
                            LayerLine* out) {
  const bool mosaic = mosaicOn(ppu, layer);
  const int ym = mosaic ? mosaicY(ppu, line) : line;
  RowCache cache;
  OffsetCache offsets;
  int groupKey = -1;  // 8-pixel group of the map (px AND ~7, py) last fetched
  u16 entry = 0;
  int offset = 0;
  for (int x = 0; x < 256; x++) {
    const TilePos pos = tiledPosition(ppu, layer, x, ym, mosaic, subScreen, &offsets);
    const int key = (pos.px & ~7) | (pos.py << 10);
    if (key != groupKey) {
      groupKey = key;
      entry = tilemapEntry(ppu, layer, pos.px, pos.py);
      offset = paletteOffset(ppu->mode, layer, depth, entry);
      const int rowAddress = tileRowAddress(ppu, layer, entry, pos.px, pos.py, depth);
      if (rowAddress != cache.address) decodeRow(ppu, rowAddress, depth, &cache);
    }
    const int value = cache.values[(entry & 0x4000) ? pos.px & 7 : 7 - (pos.px & 7)];
    out->value[x] = static_cast<u16>(value ? value + offset : 0);
    out->priority[x] = (entry >> 13) & 1;
  }
}

static void decodeMode7(Ppu* ppu, int layer, LayerLine* out) {
  const bool mosaic = mosaicOn(ppu, layer);
  for (int x = 0; x < 256; x++) {
    int priority = 0;
    out->value[x] = static_cast<u16>(mode7Pixel(ppu, layer, mosaic ? mosaicX(ppu, x) : x, &priority));
    out->priority[x] = static_cast<u8>(priority);
  }
}

// Mode 7 without mosaic: the map position steps by (A, C) per dot, and values
// and ranks are written directly. Outside the 1024 x 1024 field the map wraps,
// or (large field) shows tile 0 or nothing.
template <bool kLargeField>
static void decodeMode7Line(const Ppu* ppu, int layer, const u8* rank4, LayerLine* out) {
  const int a = ppu->m7Param[0], c = ppu->m7Param[2];
  const bool flip = ppu->m7FlipX;
  const bool fill = ppu->m7CharFill;
  const u16* vram = ppu->vram;
  int X = ppu->m7StartX + (flip ? 255 * a : 0);
  int Y = ppu->m7StartY + (flip ? 255 * c : 0);
  const int dx = flip ? -a : a, dy = flip ? -c : c;
  for (int x = 0; x < 256; x++, X += dx, Y += dy) {
    int tile;
    if (((X | Y) & ~0x3FFFF) == 0) {  // both within 0-1023 in whole pixels
      tile = vram[((Y >> 11) << 7) + (X >> 11)] & 0xFF;
    } else if (!kLargeField) {
      tile = vram[(((Y >> 11) & 0x7F) << 7) | ((X >> 11) & 0x7F)] & 0xFF;
    } else if (fill) {
      tile = 0;
    } else {
      out->value[x] = 0;
      out->rank[x] = 255;
      continue;
    }
    const int byte = vram[tile * 64 + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)] >> 8;
    if (layer == 0) {
      out->value[x] = static_cast<u16>(byte);
      out->rank[x] = byte ? rank4[0] : u8{255};
    } else {
      const int value = byte & 0x7F;
      out->value[x] = static_cast<u16>(value);
      out->rank[x] = value ? rank4[byte >> 7] : u8{255};
    }
  }
}

static void decodeLayer(Ppu* ppu, int layer, int line, int row, bool subScreen, LayerLine* out) {
  const int mode = ppu->mode;
  if (mode == 7 && !mosaicOn(ppu, layer)) {
    const u8* rank4 = &rankTable.rank[row][layer][0];
    if (ppu->m7LargeField) {
      decodeMode7Line<true>(ppu, layer, rank4, out);
    } else {
      decodeMode7Line<false>(ppu, layer, rank4, out);
    }
    return;
  }
  if (mode == 7) {
    decodeMode7(ppu, layer, out);
  } else {
    const int depth = bitDepthsPerMode[row][layer];
    const bool simple = !mosaicOn(ppu, layer) && mode != 2 && mode != 4 && mode != 5 && mode != 6;
    if (simple) {
      decodeTiledSpans(ppu, layer, line, depth, &rankTable.rank[row][layer][0], out);
      return;
    }
    if (mode == 5 && !mosaicOn(ppu, layer)) {
      decodeHiresSpans(ppu, layer, line, depth, subScreen, &rankTable.rank[row][layer][0], out);
      return;
    }
    decodeTiledDots(ppu, layer, line, depth, subScreen, out);
  }
  rankLayer(out->value, out->priority, &rankTable.rank[row][layer][0], out->rank);
}

// Keeps, per dot, the front-most of the layers merged so far (lowest rank).
// Byte-wide selects only, so that it compiles to vector code.
template <bool kWindowed>
static void mergeLayer(const u8* ranks, const bool* window, u8 layer, u8* bestRank,
                       u8* resultLayer) {
  for (int x = 0; x < 256; x++) {
    u8 r = ranks[x];
    if constexpr (kWindowed) r = window[x] ? u8{255} : r;
    const bool take = r < bestRank[x];
    bestRank[x] = take ? r : bestRank[x];
    resultLayer[x] = take ? layer : resultLayer[x];
  }
}

static void composeScreen(Ppu* ppu, int row, bool subScreen, LineScratch* s) {
  const int si = subScreen ? 1 : 0;
  u8 bestRank[256];
  std::memset(bestRank, 255, sizeof bestRank);
  u8* resultLayer = s->resultLayer[si];
  std::memset(resultLayer, kLayerBackdrop, 256);
  for (int layer = 0; layer < 5; layer++) {
    if (layer < 4 && bitDepthsPerMode[row][layer] == kNoBitDepth) continue;
    const LayerScreens& ls = ppu->layer[layer];
    if (!(subScreen ? ls.sub : ls.main)) continue;
    const bool windowed = (subScreen ? ls.subWindow : ls.mainWindow) &&
                          (ppu->window[layer].w1On || ppu->window[layer].w2On);
    const u8* ranks = layer < 4 ? s->screenBg[si][layer]->rank : s->objRank;
    const u8 code = static_cast<u8>(layer);
    if (windowed) {
      mergeLayer<true>(ranks, s->window[layer], code, bestRank, resultLayer);
    } else {
      mergeLayer<false>(ranks, nullptr, code, bestRank, resultLayer);
    }
  }
}

static void computeWindow(const Ppu* ppu, int mask, bool* out) {
  const WindowMask& w = ppu->window[mask];
  if (!w.w1On && !w.w2On) {
    std::memset(out, 0, 256);
    return;
  }
  // Each window's inside as 0/1 bytes, then one combining pass per logic, so that
  // no loop carries a branch.
  const int l1 = ppu->w1Left, r1 = ppu->w1Right, l2 = ppu->w2Left, r2 = ppu->w2Right;
  const u8 inv1 = w.w1Invert, inv2 = w.w2Invert;
  u8 in1[256], in2[256];
  for (int x = 0; x < 256; x++) {
    in1[x] = static_cast<u8>(((x >= l1) & (x <= r1)) ^ inv1);
    in2[x] = static_cast<u8>(((x >= l2) & (x <= r2)) ^ inv2);
  }
  const int logic = (w.w1On && w.w2On) ? (w.logic & 3) : (w.w1On ? 4 : 5);
  u8 v[256];
  switch (logic) {
    case 0: for (int x = 0; x < 256; x++) v[x] = in1[x] | in2[x]; break;
    case 1: for (int x = 0; x < 256; x++) v[x] = in1[x] & in2[x]; break;
    case 2: for (int x = 0; x < 256; x++) v[x] = in1[x] ^ in2[x]; break;
    case 3: for (int x = 0; x < 256; x++) v[x] = (in1[x] ^ in2[x]) ^ 1; break;
    case 4: std::memcpy(v, in1, 256); break;
    default: std::memcpy(v, in2, 256); break;
  }
  std::memcpy(out, v, 256);
}

// Colours of one screen's resolved dots: 15-bit BGR and the layer code.
static void screenColours(const Ppu* ppu, int row, const LineScratch* s, int si, u16* colour,
                          u8* code) {
  static constexpr u16 kNoValues[256] = {};
  u16 objValues[256];
  for (int x = 0; x < 256; x++) objValues[x] = ppu->objLinePixel[x];
  const u16* values[6];
  bool direct[6] = {};
  for (int layer = 0; layer < 4; layer++) {
    const bool present = bitDepthsPerMode[row][layer] != kNoBitDepth;
    values[layer] = present ? s->screenBg[si][layer]->value : kNoValues;
    direct[layer] = ppu->directColor && bitDepthsPerMode[row][layer] == 8;
  }
  values[kLayerObj] = objValues;
  values[kLayerBackdrop] = kNoValues;
  const u8* layers = s->resultLayer[si];
  if (!direct[0]) {  // only BG1 is ever 8 bpp
    for (int x = 0; x < 256; x++) {
      const int layer = layers[x];
      const int v = values[layer][x];
      colour[x] = ppu->cgram[v & 0xFF];
      code[x] = static_cast<u8>(layer == kLayerObj && v < 192 ? 6 : layer);
    }
    return;
  }
  for (int x = 0; x < 256; x++) {
    const int layer = layers[x];
    const int v = values[layer][x];
    const int directBgr = (((v & 7) << 2) | ((v >> 7) & 2)) |
                          ((((v >> 1) & 0x1C) | ((v >> 8) & 2)) << 5) |
                          ((((v >> 3) & 0x18) | ((v >> 8) & 4)) << 10);
    colour[x] = static_cast<u16>(direct[layer] ? directBgr : ppu->cgram[v & 0xFF]);
    code[x] = static_cast<u8>(layer == kLayerObj && v < 192 ? 6 : layer);
  }
}

static int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }

// The 4-byte output pixel of a 15-bit colour: blue, green, red at pixelFormat + 0..2,
// zero in the byte that is never written.
static u32 packOutputPixel(int bgr, const u8* scale, int format) {
  const u32 p = scale[(bgr >> 10) & 31] | (scale[(bgr >> 5) & 31] << 8) | (scale[bgr & 31] << 16);
  return p << (8 * format);
}

static void refreshOutputPalette(Ppu* ppu, const u8* scale) {
  if (ppu->outputValid && ppu->outputBrightness == ppu->brightness &&
      ppu->outputFormat == ppu->pixelFormat &&
      std::memcmp(ppu->outputCgram, ppu->cgram, sizeof ppu->cgram) == 0)
    return;
  std::memcpy(ppu->outputCgram, ppu->cgram, sizeof ppu->cgram);
  ppu->outputBrightness = ppu->brightness;
  ppu->outputFormat = ppu->pixelFormat;
  ppu->outputValid = true;
  for (int i = 0; i < 256; i++) ppu->outputPixel[i] = packOutputPixel(ppu->cgram[i], scale, ppu->pixelFormat);
}

// A line whose dots are the main screen's colours unchanged, all from colour
// memory: one palette lookup per dot, both output pixels at once. The byte of each
// pixel that the renderer never writes keeps its value.
static void writePlainLine(Ppu* ppu, int row, const LineScratch* s, const u8* scale,
                           u8* outRow) {
  refreshOutputPalette(ppu, scale);
  static constexpr u16 kNoValues[256] = {};
  u16 objValues[256];
  for (int x = 0; x < 256; x++) objValues[x] = ppu->objLinePixel[x];
  const u16* values[6];
  for (int layer = 0; layer < 4; layer++)
    values[layer] = bitDepthsPerMode[row][layer] != kNoBitDepth ? s->screenBg[0][layer]->value
                                                             : kNoValues;
  values[kLayerObj] = objValues;
  values[kLayerBackdrop] = kNoValues;
  const u64 keep = ppu->pixelFormat ? 0x000000FF000000FFull : 0xFF000000FF000000ull;
  const u8* layers = s->resultLayer[0];
  for (int x = 0; x < 256; x++) {
    const u64 p = ppu->outputPixel[values[layers[x]][x] & 0xFF];
    u64 dot;
    std::memcpy(&dot, outRow + 8 * x, 8);
    dot = (dot & keep) | p | (p << 32);
    std::memcpy(outRow + 8 * x, &dot, 8);
  }
}

// The console fetches the tiles of the next line's sprites in the H-blank from dot 272
// to the line's end, and only while the picture is not force-blanked: forced blank
// at any moment of that span (a program that blanks the screen in H-blank to gain
// video memory time) leaves the next line without sprites, even when the picture is
// back on when that line is drawn.
void ppu_startSpriteFetch(Ppu* ppu) { ppu->objFetchBlanked = ppu->forcedBlank; }

void ppu_runLine(Ppu* ppu, int line) {
  if (line < 1 || line > 239) return;
  std::memset(ppu->objLinePixel, 0, sizeof ppu->objLinePixel);
  const int renderRow = ppu->evenFrame ? line - 1 : line + 238;
  u8* out = ppu->renderBuffer + renderRow * kPpuRenderRowBytes + ppu->pixelFormat;
  if (ppu->forcedBlank) {
    for (int x = 0; x < 256; x++) {
      u8* dot = out + x * 8;
      dot[0] = dot[1] = dot[2] = 0;
      dot[4] = dot[5] = dot[6] = 0;
    }
    return;
  }
  if (!ppu->objFetchBlanked) evaluateSprites(ppu, line);
  if (ppu->mode == 7) setupMode7Line(ppu, line);

  LineScratch s;
  const int row = modeRow(ppu);
  const bool hires = ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6;
  bool anyMath = false;
  for (bool on : ppu->mathLayers) anyMath = anyMath || on;
  const bool needSub = hires || (ppu->mathUseSub && anyMath && ppu->mathWindowMode != 3);

  for (int layer = 0; layer < 4; layer++) {
    if (bitDepthsPerMode[row][layer] == kNoBitDepth) continue;
    const LayerScreens& ls = ppu->layer[layer];
    const bool onMain = ls.main;
    const bool onSub = needSub && ls.sub;
    // Hires fetches the main screen one half-dot to the right of the sub screen.
    const bool split = ppu->mode == 5 || ppu->mode == 6;
    if (onMain) decodeLayer(ppu, layer, line, row, false, &s.bg[0][layer]);
    if (onSub && (split || !onMain)) decodeLayer(ppu, layer, line, row, true, &s.bg[1][layer]);
    s.screenBg[0][layer] = &s.bg[0][layer];
    s.screenBg[1][layer] = (onSub && (split || !onMain)) ? &s.bg[1][layer] : &s.bg[0][layer];
  }
  // Only the masks that something reads: a layer's own where its window flag is
  // set for a screen drawn on this line, the colour window where clipping or the
  // math window depend on it.
  for (int i = 0; i < 5; i++) {
    const LayerScreens& ls = ppu->layer[i];
    if ((ls.main && ls.mainWindow) || (needSub && ls.sub && ls.subWindow))
      computeWindow(ppu, i, s.window[i]);
  }
  const int clip = ppu->clipMode, mw = ppu->mathWindowMode;
  const bool colourWindowUsed = clip == 1 || clip == 2 || (anyMath && (mw == 1 || mw == 2));
  if (colourWindowUsed) computeWindow(ppu, 5, s.window[5]);
  rankLayer(ppu->objLinePixel, ppu->objLinePriority, &rankTable.rank[row][kLayerObj][0],
            s.objRank);
  u8 scale[32];
  for (int c = 0; c < 32; c++)
    scale[c] = static_cast<u8>(((c << 3) | (c >> 2)) * ppu->brightness / 15);
  composeScreen(ppu, row, false, &s);
  // Nothing on this line changes the main colour: no clipping, no colour math
  // that can apply, no direct colour, and both output pixels of a dot are the
  // main colour.
  const bool direct = ppu->directColor && bitDepthsPerMode[row][0] == 8;
  if (clip == 0 && (!anyMath || mw == 3) && !hires && !direct) {
    writePlainLine(ppu, row, &s, scale, out - ppu->pixelFormat);
    return;
  }
  u16 mainColour[256], subColour[256];
  u8 mainCode[256], subCode[256];
  screenColours(ppu, row, &s, 0, mainColour, mainCode);
  if (needSub) {
    composeScreen(ppu, row, true, &s);
    screenColours(ppu, row, &s, 1, subColour, subCode);
  }
  if (!colourWindowUsed) std::memset(s.window[5], 0, sizeof s.window[5]);
  // Clipping and the math window, indexed by "inside the colour window".
  const bool clipAt[2] = {clip == 3 || clip == 1, clip == 3 || clip == 2};
  const bool mathAt[2] = {mw != 3 && mw != 1, mw != 3 && mw != 2};
  bool mathFor[7] = {};
  for (int i = 0; i < 6; i++) mathFor[i] = ppu->mathLayers[i];
  const int fixed[3] = {ppu->fixedR, ppu->fixedG, ppu->fixedB};
  const int fixedBgr = fixed[0] | fixed[1] << 5 | fixed[2] << 10;
  bool subScreenOff = true;
  for (const LayerScreens& ls : ppu->layer) subScreenOff = subScreenOff && !ls.sub;
  const int sign = ppu->mathSubtract ? -1 : 1;

  int prevMain = 0;     // clipped main colour of the previous dot
  bool prevMath = false;  // colour math applies to the previous dot's main pixel
  for (int x = 0; x < 256; x++) {
    const bool w = s.window[5][x];
    const int mc = clipAt[w] ? 0 : mainColour[x];
    const bool math = mathFor[mainCode[x]] && mathAt[w];
    int c[3] = {mc & 31, (mc >> 5) & 31, (mc >> 10) & 31};
    if (math) {
      int add[3] = {fixed[0], fixed[1], fixed[2]};
      bool halve = ppu->mathHalf;
      if (ppu->mathUseSub) {
        if (subCode[x] == kLayerBackdrop) {
          halve = false;
        } else {
          const int sc = subColour[x];
          add[0] = sc & 31, add[1] = (sc >> 5) & 31, add[2] = (sc >> 10) & 31;
        }
      }
      const int shift = halve ? 1 : 0;
      for (int i = 0; i < 3; i++) c[i] = clamp31((c[i] + sign * add[i]) >> shift);
    }
    u8* dot = out + x * 8;
    dot[4] = scale[c[2]];
    dot[5] = scale[c[1]];
    dot[6] = scale[c[0]];
    if (hires) {
      // The left half-dot is the sub-screen pixel, and the colour math unit sees it
      // paired with the main-screen pixel of the dot before: the sub pixel takes the
      // place of the main operand (it is never clipped, clipping blackens the main
      // screen only), and the other operand is that previous main pixel as clipped,
      // or the fixed colour without mathUseSub. Whether math applies at all, and the
      // math window, belong to that previous main pixel; halving and subtraction
      // (sub minus main) are as usual. Dot 0 has no previous pixel and no math.
      // Where the sub screen has no dot the half-dot shows a backdrop: palette colour 0,
      // the main screen's backdrop, while any layer is enabled on the sub screen (a
      // hires picture drawn on both screens shows colour 0 through its transparent
      // dots, as on the console); the fixed colour, which colour math also takes for
      // an empty sub screen, when no layer is enabled there at all.
      const int sc = subCode[x] == kLayerBackdrop && subScreenOff ? fixedBgr : subColour[x];
      int h[3] = {sc & 31, (sc >> 5) & 31, (sc >> 10) & 31};
      if (prevMath) {
        const int other[3] = {ppu->mathUseSub ? prevMain & 31 : fixed[0],
                              ppu->mathUseSub ? (prevMain >> 5) & 31 : fixed[1],
                              ppu->mathUseSub ? (prevMain >> 10) & 31 : fixed[2]};
        const int shift = ppu->mathHalf ? 1 : 0;
        for (int i = 0; i < 3; i++) h[i] = clamp31((h[i] + sign * other[i]) >> shift);
      }
      dot[0] = scale[h[2]];
      dot[1] = scale[h[1]];
      dot[2] = scale[h[0]];
      prevMain = mc;
      prevMath = math;
    } else {
      dot[0] = dot[4];
      dot[1] = dot[5];
      dot[2] = dot[6];
    }
  }
}
