// Picture unit: video memories, the $2100-$213F register file, frame timing hooks
// and the per-line renderer that fills the render buffer.
#pragma once
#include "snes/types.h"

struct BgLayer {
  u16 hScroll;   // 0-1023
  u16 vScroll;   // 0-1023
  bool mapWide;  // tilemap is 64 tiles wide
  bool mapTall;  // tilemap is 64 tiles tall
  u16 mapBase;   // tilemap word address
  u16 tileBase;  // tile data word address
  bool bigTiles; // 16 x 16 tiles
  bool mosaic;
};

struct LayerScreens {
  bool main;
  bool sub;
  bool mainWindow; // the layer's window masks it on the main screen
  bool subWindow;  // the same on the sub screen
};

struct WindowMask {
  bool w1On;
  bool w2On;
  bool w1Invert;
  bool w2Invert;
  u8 logic; // 0 OR, 1 AND, 2 XOR, 3 XNOR
};

// Two fields of 239 rows, 256 dots per row, two 4-byte output pixels per dot.
constexpr int kPpuRenderRowBytes = 2048;
constexpr int kPpuRenderRows = 478;
constexpr int kPpuRenderBufferSize = kPpuRenderRows * kPpuRenderRowBytes; // 978944

struct Ppu {
  Snes* machine;
  u16 vram[0x8000];
  u16 vramAddr;
  bool vramStepOnHigh;
  u16 vramStep;
  u8 vramRemap;
  u16 vramPrefetch;
  u16 cgram[256];
  u8 cgramAddr;
  bool cgramHighNext;
  u8 cgramLatch;
  u16 oam[256];
  u8 oamHigh[32];
  u8 oamAddr;
  u8 oamAddrReload;
  bool oamHighSelect;
  bool oamHighSelectReload;
  bool oamOddByte;
  u8 oamLatch;
  bool objRotate;
  u16 objTileBase;
  u16 objTileBase2;
  u8 objSizeSel;
  u8 objLinePixel[256];
  u8 objLinePriority[256];
  bool objTimeOver;
  bool objRangeOver;
  bool objInterlace;
  BgLayer bg[4];
  u8 scrollLatch;
  u8 hScrollLatch;
  u8 mosaicSize;
  u8 mosaicStartLine;
  LayerScreens layer[5];
  i16 m7Param[8];
  u8 m7Latch;
  bool m7LargeField;
  bool m7CharFill;
  bool m7FlipX;
  bool m7FlipY;
  bool m7ExtBg;
  i32 m7StartX;
  i32 m7StartY;
  WindowMask window[6];
  u8 w1Left;
  u8 w1Right;
  u8 w2Left;
  u8 w2Right;
  u8 clipMode;
  u8 mathWindowMode;
  bool mathUseSub;
  bool mathSubtract;
  bool mathHalf;
  bool mathLayers[6];
  u8 fixedR;
  u8 fixedG;
  u8 fixedB;
  bool forcedBlank;
  u8 brightness;
  u8 mode;
  bool bg3High;
  bool evenFrame;
  bool pseudoHires;
  bool overscan;
  bool frameOverscan;
  bool interlace;
  bool frameInterlace;
  bool directColor;
  u16 hCounter;
  u16 vCounter;
  bool hCounterHigh;
  bool vCounterHigh;
  bool countersLatched;
  // Forced blank was on while the sprite tiles of the next line were being fetched
  // (the H-blank of the line before it): that line shows no sprites.
  bool objFetchBlanked;
  u8 ppu1Bus;
  u8 ppu2Bus;
  u8 renderBuffer[kPpuRenderBufferSize];
  u8 pixelFormat;
  // Renderer cache, not console state (never saved): the output pixel of each
  // colour memory entry, valid while colour memory, brightness and pixel format
  // still equal the copies it was made from.
  bool outputValid;
  u8 outputBrightness;
  u8 outputFormat;
  u16 outputCgram[256];
  u32 outputPixel[256];
};

Ppu* ppu_init(Snes* machine);
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_handleState(Ppu* ppu, StateHandler* sh);
// The first loaded field that the chip cannot hold, or null when there is none.
const char* ppu_checkState(const Ppu* ppu);

u8 ppu_read(Ppu* ppu, u8 address);
void ppu_write(Ppu* ppu, u8 address, u8 value);
u16 ppu_getVramRemap(Ppu* ppu);

void ppu_handleFrameStart(Ppu* ppu);
bool ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void ppu_runLine(Ppu* ppu, int line);
// The start of the sprite tile fetch for the next line, in the H-blank of every line
// outside vertical blank: dot 272, at this master cycle of the line.
constexpr int kPpuSpriteFetchStart = 1088;
void ppu_startSpriteFetch(Ppu* ppu);

void ppu_setPixelOutputFormat(Ppu* ppu, int format);
// Assembles the finished frame into a 512 x 480 buffer of 4-byte pixels (983,040 bytes).
void ppu_putPixels(Ppu* ppu, u8* pixels);

// Resolves one dot of the main or sub screen: 5-bit components, and the layer code
// (0-3 BG1-BG4, 4 sprite, 5 backdrop, 6 sprite from palettes 0-3).
int ppu_getPixel(Ppu* ppu, int x, int line, bool subScreen, int* r, int* g, int* b);
bool ppu_getWindowState(Ppu* ppu, int layer, int x);
u16 ppu_getOffsetValue(Ppu* ppu, int column, int row);
