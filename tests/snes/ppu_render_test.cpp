// Renderer paths checked against pictures worked out by hand from the console's
// rules: mosaic, 16x16 tiles with flips, 64-wide and 64-tall maps, offset-per-tile,
// sprite interlace, per-layer window masks, and the clip and math windows.
//
// Most fixtures load CGRAM with its own index (entry i = red i & 31, green i >> 5),
// so every output dot reads back as the colour index V that produced it and a
// wrong tile, row, column or layer shows as a wrong number.
#include "snes/ppu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "snes/snes.h"

namespace {

struct PpuRenderTest : testing::Test {
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;

  void SetUp() override {
    snes = snes_init();
    ppu = snes->ppu;
    ppu_reset(ppu);
    w(0x00, 0x0F);  // display on, full brightness
    ppu->evenFrame = true;
    for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<u16>(i);
  }
  void TearDown() override { snes_free(snes); }

  void w(u8 reg, u8 v) { ppu_write(ppu, reg, v); }
  // Both bytes of a scroll (or other double-write) register, low first.
  void w16(u8 reg, int v) {
    w(reg, static_cast<u8>(v & 0xFF));
    w(reg, static_cast<u8>(v >> 8));
  }

  // The 5-bit red, green, blue of dot x on `line`: half 0 is the left output
  // pixel, 1 the right one (the main screen, also in hires).
  std::array<int, 3> rgb(int line, int x, int half = 1) const {
    const int row = ppu->evenFrame ? line - 1 : line + 238;
    const u8* p =
        ppu->renderBuffer + row * kPpuRenderRowBytes + x * 8 + half * 4 + ppu->pixelFormat;
    return {p[2] >> 3, p[1] >> 3, p[0] >> 3};
  }
  // The colour index behind a dot, given the identity CGRAM of SetUp.
  int at(int line, int x, int half = 1) const {
    const auto c = rgb(line, x, half);
    return c[0] | (c[1] << 5) | (c[2] << 10);
  }

  // Tile `tile` of a `depth`-bit layer whose tiles start at word `base`: pixel
  // (row r, column c from the left) gets value(r, c). Bit planes 2k and 2k+1 are the
  // low and high byte of word base + tile * depth * 4 + 8k + r, column 0 in bit 7.
  template <typename Value>
  void paintTile(int base, int depth, int tile, Value value) {
    const int first = base + tile * depth * 4;
    for (int k = 0; k < depth / 2; k++)
      for (int r = 0; r < 8; r++) ppu->vram[(first + 8 * k + r) & 0x7FFF] = 0;
    for (int r = 0; r < 8; r++) {
      for (int c = 0; c < 8; c++) {
        const int v = value(r, c);
        for (int plane = 0; plane < depth; plane++) {
          if (!((v >> plane) & 1)) continue;
          u16& word = ppu->vram[(first + 8 * (plane / 2) + r) & 0x7FFF];
          word = static_cast<u16>(word | (1 << ((plane & 1) * 8 + 7 - c)));
        }
      }
    }
  }
  void solidTile(int base, int depth, int tile, int value) {
    paintTile(base, depth, tile, [value](int, int) { return value; });
  }

  // Sprite s at (x, y); attributes as in OAM (palette bits 1-3, priority 4-5, flips 6-7).
  void sprite(int s, int x, int y, int tile, int attr, bool large) {
    ppu->oam[2 * s] = static_cast<u16>((x & 0xFF) | (y << 8));
    ppu->oam[2 * s + 1] = static_cast<u16>(tile | (attr << 8));
    const int shift = 2 * (s % 4);
    u8& high = ppu->oamHigh[s / 4];
    high = static_cast<u8>((high & ~(3 << shift)) | ((((x >> 8) & 1) | (large << 1)) << shift));
  }
  void spritesOffscreen() {
    for (int s = 0; s < 128; s++) sprite(s, 0, 240, 0, 0, false);
  }
};

// 8-bpp tile pixel that names its tile (id 0-3), row and column.
constexpr int sig(int id, int row, int col) { return id << 6 | row << 3 | col; }

// ---------------------------------------------------------------------------
// Mosaic: a block of N x N dots shows the top-left dot of the block. Blocks start
// at screen dot 0 (before scrolling) and at the line from which mosaic counts:
// line 1 after frame start, or the line on which $2106 was written.

TEST_F(PpuRenderTest, MosaicRepeatsTheBlockCornerAcrossAndDown) {
  w(0x05, 0x03);  // mode 3, BG1 8 bpp
  w(0x07, 0x00);  // BG1 map at 0
  w(0x0B, 0x01);  // BG1 tiles at $1000
  w(0x2C, 0x01);
  for (int id = 0; id < 4; id++)
    paintTile(0x1000, 8, id, [id](int r, int c) { return sig(id, r, c); });
  // Map cell (mx, my) holds tile mx AND 3.
  for (int cell = 0; cell < 1024; cell++) ppu->vram[cell] = static_cast<u16>(cell & 3);

  struct Sample {
    int line, dot;
    int mapCol, row, col;  // the map pixel expected there
  };
  struct Case {
    const char* name;
    u8 r2106;
    int writeLine;  // the machine's line when $2106 is written
    int hScroll;
    std::vector<Sample> samples;
  };
  const Case cases[] = {
      // Size 3 from line 1. Line 5 is in block 4-6 (shows line 4), line 9 in 7-9.
      // Dots 0-2 show dot 0, 3-5 dot 3, 6-8 dot 6, 9-11 dot 9 (map column 1, pixel 1).
      {"size 3", 0x21, 1, 0,
       {{5, 2, 0, 4, 0}, {5, 3, 0, 4, 3}, {5, 8, 0, 4, 6}, {5, 10, 1, 4, 1}, {9, 255, 31, 7, 7},
        {10, 1, 0, 2, 0}}},
      // Size 16 with hScroll 5: dots 0-15 show dot 0 = map x 5; dots 16-31 map x 21.
      // Line 24 is in block 17-32 and shows line 17 (row 1 of map row 2).
      {"size 16, scrolled", 0xF1, 1, 5,
       {{16, 15, 0, 1, 5}, {24, 16, 2, 1, 5}, {24, 31, 2, 1, 5}}},
      // Size 4 counted from line 10: lines 10-13 show line 10, 14-17 line 14.
      {"size 4 from line 10", 0x31, 10, 0, {{13, 5, 0, 2, 4}, {14, 7, 0, 6, 4}}},
      // The size applies only to layers with their bit set (here BG2): BG1 is plain.
      {"BG2 bit only", 0x32, 1, 0, {{13, 5, 0, 5, 5}, {5, 2, 0, 5, 2}}},
      // Size 1 is no mosaic at all.
      {"size 1", 0x01, 1, 0, {{5, 2, 0, 5, 2}, {9, 255, 31, 1, 7}}},
  };
  for (const Case& c : cases) {
    snes->vPos = static_cast<u16>(c.writeLine);
    w(0x06, c.r2106);
    w16(0x0D, c.hScroll);
    for (const Sample& s : c.samples) {
      ppu_runLine(ppu, s.line);
      EXPECT_EQ(at(s.line, s.dot), sig(s.mapCol & 3, s.row, s.col))
          << c.name << ": line " << s.line << " dot " << s.dot;
    }
  }
}

// ---------------------------------------------------------------------------
// 16x16 tiles: entry tile N is drawn from N (top left), N+1 (top right), N+16
// (bottom left) and N+17 (bottom right). A horizontal flip mirrors all 16 columns
// (so the left half comes from N+1, columns reversed), a vertical flip all 16 rows.

TEST_F(PpuRenderTest, BigTilesUseFourTilesAndFlipAsAWhole) {
  // The four parts of tile $12 carry ids 0-3; every other tile is empty.
  const int parts[4] = {0x12, 0x13, 0x22, 0x23};
  for (int id = 0; id < 4; id++)
    paintTile(0x1000, 8, parts[id], [id](int r, int c) { return sig(id, r, c); });
  struct Sample {
    int py, px;         // position inside the 16x16 tile
    int id, row, col;   // part and pixel shown there
  };
  struct Case {
    u16 flips;
    Sample samples[4];
  };
  // Worked out from the rule: flipped coordinates are 15 - p; the part is
  // (py' >= 8) * 2 + (px' >= 8), the pixel (py' AND 7, px' AND 7).
  const Case cases[] = {
      {0x0000, {{0, 1, 0, 0, 1}, {3, 9, 1, 3, 1}, {10, 2, 2, 2, 2}, {15, 14, 3, 7, 6}}},
      {0x4000, {{0, 1, 1, 0, 6}, {3, 9, 0, 3, 6}, {10, 2, 3, 2, 5}, {15, 14, 2, 7, 1}}},
      {0x8000, {{0, 1, 2, 7, 1}, {3, 9, 3, 4, 1}, {10, 2, 0, 5, 2}, {15, 14, 1, 0, 6}}},
      {0xC000, {{0, 1, 3, 7, 6}, {3, 9, 2, 4, 6}, {10, 2, 1, 5, 5}, {15, 14, 0, 0, 1}}},
  };
  // Mode 3 and mode 4 (whose BG1 also has 8 bpp) take different renderer paths.
  for (const u8 mode : {3, 4}) {
    w(0x05, static_cast<u8>(0x10 | mode));  // BG1 16x16
    w(0x07, 0x00);
    w(0x09, 0x7C);  // BG3 (offset-per-tile source in mode 4) on empty memory
    w(0x0B, 0x01);
    w(0x2C, 0x01);
    w16(0x0E, 0x3FF);  // vScroll -1: line L shows map row L - 1
    for (const Case& c : cases) {
      std::memset(ppu->vram, 0, 0x400 * sizeof(u16));
      ppu->vram[0] = static_cast<u16>(c.flips | 0x12);       // map cell (0, 0)
      ppu->vram[32 + 1] = 0xC012;                            // cell (1, 1): both flips
      for (const Sample& s : c.samples) {
        ppu_runLine(ppu, s.py + 1);
        EXPECT_EQ(at(s.py + 1, s.px), sig(s.id, s.row, s.col))
            << "mode " << int(mode) << " flips " << std::hex << c.flips << std::dec << " at "
            << s.py << "," << s.px;
      }
    }
    // Cell (1, 1) is map pixels 16-31 across and down; its (3, 9) is part 2 (4, 6).
    ppu_runLine(ppu, 20);
    EXPECT_EQ(at(20, 25), sig(2, 4, 6)) << "mode " << int(mode);
    EXPECT_EQ(at(20, 15), 0) << "cell (0, 1) is empty";
  }
}

// ---------------------------------------------------------------------------
// Map sizes ($2107 bits 0-1): 32x32 wraps at 256 pixels; 64 wide puts the right
// 32x32 screen at +$400; 64 tall puts the lower screen at +$400, or at +$800 when
// also 64 wide (then +$C00 is bottom right). 16x16 tiles double every distance.

TEST_F(PpuRenderTest, WideAndTallMapsPickTheRightScreen) {
  // Tile t is solid colour t. Map cell (mx, my) of screen s (the s-th $400 block)
  // holds tile s * 64 + (mx AND 7) * 8 + (my AND 7), so a dot names its screen and cell.
  for (int t = 1; t < 256; t++) solidTile(0x2000, 8, t, t);
  for (int s = 0; s < 4; s++)
    for (int my = 0; my < 32; my++)
      for (int mx = 0; mx < 32; mx++)
        ppu->vram[s * 0x400 + my * 32 + mx] = static_cast<u16>(s * 64 + (mx & 7) * 8 + (my & 7));
  struct Sample {
    int line, dot, colour;
  };
  struct Case {
    const char* name;
    u8 r2107;
    bool bigTiles;
    int hScroll, vScroll;
    std::vector<Sample> samples;
  };
  const Case cases[] = {
      // Map x = 250 + dot (dot 5 is x 255, dot 6 x 256), y = 16 + line (cell row 2).
      // 32x32: x 256 wraps to cell 0.
      {"32x32 across", 0x00, false, 250, 16, {{1, 5, 0 + 7 * 8 + 2}, {1, 6, 0 + 0 * 8 + 2}}},
      // 64x32: x 256 is the right screen's cell 0; x 503 its cell 30.
      {"64x32 across", 0x01, false, 250, 16,
       {{1, 5, 7 * 8 + 2}, {1, 6, 64 + 2}, {1, 253, 64 + 6 * 8 + 2}}},
      // x 511 is on the right screen, x 512 wraps to the left one.
      {"64x32 wraps at 512", 0x01, false, 506, 16, {{1, 5, 64 + 7 * 8 + 2}, {1, 6, 0 + 2}}},
      // Map y = 250 + line: line 5 is y 255 (cell row 31), line 6 y 256.
      {"32x32 down", 0x00, false, 250, 250, {{6, 5, 7 * 8 + 0}, {6, 14, 1 * 8 + 0}}},
      // 32x64: the lower screen is at +$400; there is no right one.
      {"32x64 down", 0x02, false, 250, 250, {{5, 5, 7 * 8 + 7}, {6, 5, 64 + 7 * 8}, {6, 6, 64}}},
      {"64x64", 0x03, false, 250, 250,
       {{5, 5, 7 * 8 + 7}, {5, 6, 64 + 7}, {6, 5, 128 + 7 * 8}, {6, 6, 192}}},
      // Map y = 506 + line: line 5 is y 511 (lower screen), line 6 y 512 wraps to the top.
      {"32x64 wraps at 512", 0x02, false, 0, 506, {{5, 9, 64 + 8 + 7}, {6, 9, 8}}},
      // 16x16 tiles: cells are 16 pixels, screens 512. Map x = 506 + dot, y = 505 + line.
      // Line 6 dot 5: x 511, y 511 -> screen 0 cell (31, 31) = tile 63, drawn part
      // +1 (x bit 3) +16 (y bit 3) = 80. Dot 6: x 512 -> screen 1 cell (0, 31) = 71,
      // part +16 = 87. Line 7: y 512 -> screens 2 and 3, cell row 0: 184 + 1, 192.
      {"64x64, 16x16 tiles", 0x03, true, 506, 505,
       {{6, 5, 80}, {6, 6, 87}, {7, 5, 185}, {7, 6, 192}}},
  };
  for (const u8 mode : {3, 4}) {
    for (const Case& c : cases) {
      w(0x05, static_cast<u8>((c.bigTiles ? 0x10 : 0) | mode));
      w(0x07, c.r2107);
      w(0x09, 0x7C);  // offset-per-tile source (mode 4) on empty memory
      w(0x0B, 0x02);  // BG1 tiles at $2000
      w(0x2C, 0x01);
      w16(0x0D, c.hScroll);
      w16(0x0E, c.vScroll);
      for (const Sample& s : c.samples) {
        ppu_runLine(ppu, s.line);
        EXPECT_EQ(at(s.line, s.dot), s.colour)
            << "mode " << int(mode) << " " << c.name << ": line " << s.line << " dot " << s.dot;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Offset-per-tile (modes 2, 4, 6): BG3's map holds one entry per screen tile
// column, used from the second column on (the first, partial column never takes
// one). Row 0 holds horizontal offsets, row 1 vertical ones; bit 13 applies an
// entry to BG1, bit 14 to BG2. A horizontal entry replaces the layer's scroll
// except its three fine bits; a vertical one replaces the vertical scroll (the line
// is still added). Mode 4 has only row 0, where bit 15 marks a vertical entry.
// BG3's own scroll positions the lookup.

TEST_F(PpuRenderTest, OffsetPerTileReplacesScrollPerColumn) {
  // Every map cell (mx, my) of BG1 and BG2 shows the colour 1 + (my AND 3) +
  // 16 * (mx AND 7), plus 8 in its first two pixel columns so that the fine position
  // inside a tile shows too. In 4 bpp: tile 2k has value k = 1 + (my AND 3) (k + 8 at
  // columns 0-1), its right half 2k+1 (used by 16-wide tiles) has k throughout, and
  // the palette is mx AND 7. In 8 bpp tiles 2c, 2c+1 carry the colour c themselves
  // (the palette only matters for direct colour).
  auto fillLayers = [&](int depth) {
    for (int my = 0; my < 32; my++) {
      for (int mx = 0; mx < 32; mx++) {
        const int colour = 1 + (my & 3) + 16 * (mx & 7);
        const int value = depth == 8 ? colour : 1 + (my & 3);
        const int tile = 2 * value;
        const u16 entry = static_cast<u16>(tile | (depth == 8 ? 0 : (mx & 7) << 10));
        ppu->vram[0x0000 + my * 32 + mx] = entry;  // BG1 map
        ppu->vram[0x0400 + my * 32 + mx] = entry;  // BG2 map
        paintTile(0x1000, depth, tile, [value](int, int c) { return c < 2 ? value + 8 : value; });
        solidTile(0x1000, depth, tile + 1, value);
      }
    }
  };
  struct Entry {
    u16 address, value;
  };
  struct Sample {
    int dot, colour;
  };
  struct Case {
    const char* name;
    u8 mode;
    int layer;
    int hScroll, vScroll, bg3HScroll, bg3VScroll;
    std::vector<Entry> entries;  // BG3 map at $0800: row 0 at +0, row 1 at +$20
    std::vector<Sample> samples;  // all on line 1
  };
  const Case cases[] = {
      // hScroll 3: dots 0-4 are column 0 (map x 3-7), 5-12 column 1, 13-20 column 2 ...
      // and each column starts with pixel 0 of a cell (+8).
      // Column 1 takes entry 0 ($28 = 5 tiles): map x = 40 + 8 + fine -> cell 6.
      // Column 2's entry is for BG2 only: cell 2. Column 3's entry $17 keeps only
      // $10 (the fine bits come from the layer): map x 16 + 24 -> cell 5. Column 4: cell 4.
      {"mode 2 horizontal", 2, 0, 3, 0, 0, 0,
       {{0x0800, 0x2028}, {0x0801, 0x4028}, {0x0802, 0x2017}},
       {{4, 1}, {5, 97 + 8}, {12, 97}, {13, 33 + 8}, {20, 33}, {21, 81 + 8}, {28, 81},
        {29, 65 + 8}}},
      // The same entries seen by BG2: only bit-14 entries move it.
      {"mode 2 horizontal, BG2", 2, 1, 3, 0, 0, 0,
       {{0x0800, 0x2028}, {0x0801, 0x4028}, {0x0802, 0x2017}},
       {{5, 17 + 8}, {13, 113 + 8}, {20, 113}, {21, 49 + 8}}},
      // vScroll 8, line 1: map y 9 (cell row 1) without an entry. Column 1 has
      // horizontal $28 and vertical 16: map y = 1 + 16 (row 2), not 8 + 1 + 16.
      // Column 2's vertical entry is BG2's. Column 3's vertical 15 keeps all its bits: y 16.
      {"mode 2 vertical", 2, 0, 0, 8, 0, 0,
       {{0x0800, 0x2028}, {0x0820, 0x2010}, {0x0821, 0x4010}, {0x0822, 0x200F}},
       {{7, 2}, {8, 1 + 2 + 96 + 8}, {15, 1 + 2 + 96}, {16, 1 + 1 + 32 + 8},
        {24, 1 + 2 + 48 + 8}}},
      // BG3 scrolled by (8, 8): column 1 reads row 0 from $0821 and row 1 from $0841.
      // The unscrolled places hold decoys that would move the layer elsewhere.
      {"mode 2, BG3 scroll", 2, 0, 0, 0, 8, 8,
       {{0x0800, 0x2010}, {0x0820, 0x2010}, {0x0821, 0x2028}, {0x0841, 0x2008}},
       {{7, 1}, {8, 1 + 1 + 96 + 8}, {15, 1 + 1 + 96}}},
      // Mode 4: column 1's entry has bit 15 (vertical 15: y 16, row 2), column 2's is
      // horizontal ($28: cell 7), column 3's vertical entry is BG2's. Row 1 is not
      // used at all: its entries would move BG1 if it were.
      {"mode 4", 4, 0, 0, 8, 0, 0,
       {{0x0800, 0xA00F}, {0x0801, 0x2028}, {0x0802, 0xC010},
        {0x0820, 0x2028}, {0x0821, 0x2010}, {0x0822, 0x2010}},
       {{7, 2}, {8, 1 + 2 + 16 + 8}, {15, 1 + 2 + 16}, {16, 1 + 1 + 112 + 8},
        {23, 1 + 1 + 112}, {24, 1 + 1 + 48 + 8}}},
      // Mode 6: 16-pixel-wide tiles at doubled resolution; the main screen (right half
      // of a dot) is map x 2 * (3 + dot) + 1, so dots 0-4 are column 0, 5-12 column 1.
      // Column 1: x = (40 + 8) * 2 + fine -> cell 6. Column 2: vertical 16 -> row 2.
      // Dot 5 is map x 97 (pixel 1 of the cell), dot 12 x 111 (pixel 15).
      {"mode 6", 6, 0, 3, 0, 0, 0,
       {{0x0800, 0x2028}, {0x0821, 0x2010}},
       {{4, 1}, {5, 97 + 8}, {12, 97}, {13, 1 + 2 + 32 + 8}}},
  };
  for (const Case& c : cases) {
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    fillLayers(c.mode == 4 ? 8 : 4);
    for (const Entry& e : c.entries) ppu->vram[e.address] = e.value;
    w(0x05, c.mode);
    w(0x07, 0x00);  // BG1 map $0000
    w(0x08, 0x04);  // BG2 map $0400
    w(0x09, 0x08);  // BG3 map $0800
    w(0x0B, 0x11);  // BG1 and BG2 tiles at $1000
    w(0x2C, static_cast<u8>(1 << c.layer));
    for (int layer = 0; layer < 3; layer++) {
      w16(static_cast<u8>(0x0D + 2 * layer), layer == 2 ? c.bg3HScroll : c.hScroll);
      w16(static_cast<u8>(0x0E + 2 * layer), layer == 2 ? c.bg3VScroll : c.vScroll);
    }
    ppu_runLine(ppu, 1);
    for (const Sample& s : c.samples)
      EXPECT_EQ(at(1, s.dot), s.colour) << c.name << ": dot " << s.dot;
  }
}

// ---------------------------------------------------------------------------
// Sprite interlace ($2133 bit 1): sprites are half as tall on screen, and each line
// shows sprite row 2 * (line - 1 - Y), plus 1 in the odd field (evenFrame clear).

TEST_F(PpuRenderTest, SpriteInterlaceShowsEveryOtherRowPerField) {
  w(0x01, 0x00);  // sprites 8/16, tiles at 0
  w(0x05, 0x01);
  w(0x2C, 0x10);
  spritesOffscreen();
  // Sprite rows 0-15 have colour value equal to the row (row 0 is transparent):
  // tiles $20/$21 hold rows 0-7, $30/$31 rows 8-15.
  // Tiles $40/$41 below them hold colour 15, which shows if rows past 15 are drawn.
  for (int half = 0; half < 2; half++) {
    paintTile(0, 4, 0x20 + half, [](int r, int) { return r; });
    paintTile(0, 4, 0x30 + half, [](int r, int) { return 8 + r; });
    solidTile(0, 4, 0x40 + half, 15);
  }
  struct Case {
    bool interlace, even, vflip;
    int line;
    int row;  // sprite row shown; -1 none
  };
  // The sprite is 16x16 at (40, 9): lines 10-25 without interlace, 10-17 with it.
  const Case cases[] = {
      {false, true, false, 13, 3},  {false, true, false, 18, 8},  {false, true, false, 26, -1},
      {true, true, false, 10, 0},   {true, true, false, 13, 6},   {true, true, false, 17, 14},
      {true, true, false, 18, -1},  {true, false, false, 10, 1},  {true, false, false, 13, 7},
      {true, false, false, 17, 15}, {true, false, false, 18, -1},
      // Vertical flip counts rows from the bottom: 15 - (2 * (line - 10) + field).
      {true, true, true, 10, 15},   {true, true, true, 13, 9},    {true, true, true, 17, 1},
      {true, false, true, 10, 14},  {true, false, true, 17, 0},
  };
  for (const Case& c : cases) {
    w(0x33, c.interlace ? 0x02 : 0x00);
    ppu->evenFrame = c.even;
    sprite(0, 40, 9, 0x20, 0x30 | (c.vflip ? 0x80 : 0), true);
    ppu_runLine(ppu, c.line);
    const int expected = c.row > 0 ? 128 + c.row : 0;
    for (const int dot : {40, 55})
      EXPECT_EQ(at(c.line, dot), expected) << "interlace " << c.interlace << " even " << c.even
                                           << " vflip " << c.vflip << " line " << c.line
                                           << " dot " << dot;
    EXPECT_EQ(at(c.line, 39), 0);
    EXPECT_EQ(at(c.line, 56), 0);
  }
}

// ---------------------------------------------------------------------------
// Per-layer window masks: a layer whose main-screen window flag ($212E) is set is
// hidden at the dots inside its own window mask ($2123-$2125, logic $212A/$212B),
// showing what lies behind it. Windows: W1 = 20-40, W2 = 30-60, inclusive.

TEST_F(PpuRenderTest, LayerWindowMasksHideEachLayerInItsOwnRegion) {
  w(0x05, 0x01);  // mode 1: BG1 in front of BG2 in front of BG3 (all priority 0)
  w(0x07, 0x00);
  w(0x08, 0x04);
  w(0x09, 0x08);
  w(0x0B, 0x11);  // BG1, BG2 tiles at $1000
  w(0x0C, 0x02);  // BG3 tiles at $2000
  for (int i = 0; i < 0x400; i++) {
    ppu->vram[0x0000 + i] = 1;  // BG1: tile 1, colour 1
    ppu->vram[0x0400 + i] = 2;  // BG2: tile 2, colour 2
    ppu->vram[0x0800 + i] = 1;  // BG3: tile 1, colour 3
  }
  solidTile(0x1000, 4, 1, 1);
  solidTile(0x1000, 4, 2, 2);
  solidTile(0x2000, 2, 1, 3);
  // A 16x16 priority-3 sprite over dots 96-111, colour 128 + 1.
  w(0x01, 0x03);  // sprite tiles at $6000
  spritesOffscreen();
  for (const int tile : {0, 1, 16, 17}) solidTile(0x6000, 4, tile, 1);
  sprite(0, 96, 0, 0, 0x30, true);
  w(0x26, 20);
  w(0x27, 40);
  w(0x28, 30);
  w(0x29, 60);
  w(0x2C, 0x17);

  const int dots[9] = {10, 20, 25, 30, 40, 41, 60, 61, 100};
  struct Case {
    const char* name;
    u8 r2123, r2124, r2125, r212A, r212E, r212F;
    int colour[9];  // at the dots above
  };
  const int S = 129;  // the sprite
  const Case cases[] = {
      {"BG1 by W1", 0x02, 0, 0, 0x00, 0x01, 0, {1, 2, 2, 2, 2, 1, 1, 1, S}},
      {"BG1 by W1 inverted", 0x03, 0, 0, 0x00, 0x01, 0, {2, 1, 1, 1, 1, 2, 2, 2, S}},
      {"BG1 by W1 OR W2", 0x0A, 0, 0, 0x00, 0x01, 0, {1, 2, 2, 2, 2, 2, 2, 1, S}},
      {"BG1 by W1 AND W2", 0x0A, 0, 0, 0x01, 0x01, 0, {1, 1, 1, 2, 2, 1, 1, 1, S}},
      {"BG1 by W1 XOR W2", 0x0A, 0, 0, 0x02, 0x01, 0, {1, 2, 2, 1, 1, 2, 2, 1, S}},
      {"BG1 by W1 XNOR W2", 0x0A, 0, 0, 0x03, 0x01, 0, {2, 1, 1, 2, 2, 1, 1, 2, S}},
      // With one window the logic is not used.
      {"BG1 by W2 inverted", 0x0C, 0, 0, 0x01, 0x01, 0, {2, 2, 2, 1, 1, 1, 1, 2, S}},
      // Each layer its own mask: BG1 by W1, BG2 by W2; BG3 shows where both are hidden.
      {"BG1 by W1, BG2 by W2", 0x82, 0, 0, 0x00, 0x03, 0, {1, 2, 2, 3, 3, 1, 1, 1, S}},
      // BG1 and BG2 by W1, BG3 by W2 ($2124): the backdrop shows where all are hidden.
      {"BG3 by W2", 0x22, 0x08, 0, 0x00, 0x07, 0, {1, 3, 3, 0, 0, 1, 1, 1, S}},
      // Masks without the main-screen flag (only the sub-screen one) do nothing here.
      {"flag off", 0x02, 0, 0, 0x00, 0x00, 0x01, {1, 1, 1, 1, 1, 1, 1, 1, S}},
      // The sprite mask: W1 inverted hides the sprite everywhere outside 20-40.
      {"OBJ by W1 inverted", 0, 0, 0x03, 0x00, 0x10, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    w(0x23, c.r2123);
    w(0x24, c.r2124);
    w(0x25, c.r2125);
    w(0x2A, c.r212A);
    w(0x2E, c.r212E);
    w(0x2F, c.r212F);
    ppu_runLine(ppu, 1);
    for (int i = 0; i < 9; i++)
      EXPECT_EQ(at(1, dots[i]), c.colour[i]) << c.name << ": dot " << dots[i];
  }

  // The sub-screen flag masks the sub screen: BG1 (colour red 10) adds the sub
  // screen's BG2 (green 10); where BG2 is hidden on the sub screen the sub backdrop
  // counts, which adds the fixed colour (blue 5) instead.
  ppu->cgram[1] = 10;
  ppu->cgram[2] = 10 << 5;
  w(0x2C, 0x01);
  w(0x2D, 0x02);
  w(0x23, 0x20);  // BG2 by W1
  w(0x2E, 0x00);
  w(0x2F, 0x02);
  w(0x30, 0x02);  // add the sub screen
  w(0x31, 0x01);  // for BG1
  w(0x32, 0x80 | 5);
  ppu_runLine(ppu, 1);
  EXPECT_EQ(rgb(1, 19), (std::array<int, 3>{10, 10, 0}));
  EXPECT_EQ(rgb(1, 20), (std::array<int, 3>{10, 0, 5}));
  EXPECT_EQ(rgb(1, 40), (std::array<int, 3>{10, 0, 5}));
  EXPECT_EQ(rgb(1, 41), (std::array<int, 3>{10, 10, 0}));
}

// ---------------------------------------------------------------------------
// Clip and math windows ($2130): bits 6-7 force the main colour to black, bits 4-5
// prevent colour math; each 0 never, 1 outside the colour window, 2 inside it,
// 3 always. The colour window is mask 5 ($2125 high nibble, logic $212B bits 2-3).

TEST_F(PpuRenderTest, ClipAndMathWindowsFollowTheColourWindow) {
  w(0x05, 0x01);
  w(0x07, 0x00);
  w(0x0B, 0x01);
  for (int i = 0; i < 0x400; i++) ppu->vram[i] = 1;
  solidTile(0x1000, 4, 1, 1);
  ppu->cgram[1] = static_cast<u16>(10 | 12 << 5 | 14 << 10);
  w(0x2C, 0x01);
  w(0x31, 0x01);  // add the fixed colour to BG1
  w(0x32, 0x20 | 4);
  w(0x32, 0x40 | 6);
  w(0x32, 0x80 | 8);
  w(0x26, 100);  // W1 = 100-150
  w(0x27, 150);
  w(0x28, 140);  // W2 = 140-200
  w(0x29, 200);

  using Rgb = std::array<int, 3>;
  const Rgb M{10, 12, 14};  // main colour, no math
  const Rgb S{14, 18, 22};  // main + fixed
  const Rgb F{4, 6, 8};     // clipped to black, then + fixed
  const Rgb K{0, 0, 0};     // clipped, no math
  const int dots[7] = {99, 100, 139, 140, 150, 151, 200};
  struct Case {
    const char* name;
    u8 r2130, r2125, r212B;
    Rgb colour[7];  // at the dots above
  };
  const Case cases[] = {
      {"clip outside", 0x40, 0x20, 0, {F, S, S, S, S, F, F}},
      {"clip inside", 0x80, 0x20, 0, {S, F, F, F, F, S, S}},
      {"math only inside", 0x10, 0x20, 0, {M, S, S, S, S, M, M}},
      {"math only outside", 0x20, 0x20, 0, {S, M, M, M, M, S, S}},
      {"clip and prevent outside", 0x50, 0x20, 0, {K, S, S, S, S, K, K}},
      {"clip inside, math only inside", 0x90, 0x20, 0, {M, F, F, F, F, M, M}},
      // W1 inverted: "inside" is now everything outside 100-150.
      {"clip inside, W1 inverted", 0x80, 0x30, 0, {F, S, S, S, S, F, F}},
      // Both windows: AND is 140-150, XOR is 100-139 and 151-200.
      {"clip inside W1 AND W2", 0x80, 0xA0, 0x04, {S, S, S, F, F, S, S}},
      {"math only outside W1 XOR W2", 0x20, 0xA0, 0x08, {S, M, M, S, S, M, M}},
  };
  for (const Case& c : cases) {
    w(0x30, c.r2130);
    w(0x25, c.r2125);
    w(0x2B, c.r212B);
    ppu_runLine(ppu, 1);
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(rgb(1, dots[i]), c.colour[i]) << c.name << ": dot " << dots[i];
  }
}

}  // namespace
