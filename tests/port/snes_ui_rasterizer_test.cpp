#include "port/snes_ui_rasterizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/golden.h"
#include "support/png_io.h"

namespace {

// Stands for a pixel nobody drew, so it has to differ from the colours being tested; untouched()
// counts it.
constexpr u32 kBackground = 0xFF404040;
constexpr u32 kGuard = 0xDEADBEEF;  // beyond `width` in each row: must never be written

// Opaque colour as 0xFFRRGGBB: rgb(0xF8, 0xE0, 0x50) is 0xFFF8E050. The parts are not masked, so
// one above 0xFF would spill into the next.
constexpr u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// A canvas whose rows are wider than its drawable width, so writes past the right edge
// land in guard pixels that the tests can check.
struct TestCanvas {
  int width, height, stride;
  // Owns the pixels, row after row with the guards included. The canvas holds a pointer into it,
  // so it must not be resized, and a copied TestCanvas would still draw into the memory of the
  // first.
  std::vector<u32> memory;
  VhSnesCanvas canvas{};

  TestCanvas(int w, int h, int extra = 3) : width(w), height(h), stride(w + extra) {
    memory.assign(size_t(stride) * h, kGuard);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) memory[size_t(y) * stride + x] = kBackground;
    }
    vh_snes_canvas_init(&canvas, memory.data(), w, h);
    // Has to follow the init call, which sets stride to the width; otherwise the rows after the
    // first would start too early and overwrite guards.
    canvas.stride = stride;
  }
  // Lets tests write &tc where a primitive wants a VhSnesCanvas*. A plain & therefore no longer
  // gives the address of the TestCanvas itself.
  VhSnesCanvas* operator&() { return &canvas; }
  u32 at(int x, int y) const { return memory[size_t(y) * stride + x]; }
  // Catches writes on the left too: x = -1 in row y is the last guard pixel of row y - 1. Row 0
  // has no guard before it, and there are none below the last row.
  bool guards_intact() const {
    for (int y = 0; y < height; ++y) {
      for (int x = width; x < stride; ++x) {
        if (memory[size_t(y) * stride + x] != kGuard) return false;
      }
    }
    return true;
  }
  int count(u32 color) const {
    int n = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) n += at(x, y) == color;
    }
    return n;
  }
  bool untouched() const { return count(kBackground) == width * height && guards_intact(); }
  // Packs the drawable pixels without the guards, so a golden picture cannot show a write past the
  // edge; guards_intact() has to be asked separately.
  Image image() const {
    Image img;
    img.width = width;
    img.height = height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) img.pixels.push_back(at(x, y));
    }
    return img;
  }
};

// Compares with tests/port/golden/<name>.png; VH_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const TestCanvas& tc, const std::string& name) { expect_golden_png(tc.image(), name); }

TEST(Palette, IndicesOneToSixAreTheTextColoursAndEverythingElseIsWhite) {
  const struct { int index; u32 color; } cases[] = {
      {1, rgb(0xF8, 0xE0, 0x50)}, {2, rgb(0xF8, 0x48, 0x48)}, {3, rgb(0x58, 0xF8, 0x78)},
      {4, rgb(0x68, 0xE8, 0xF8)}, {5, rgb(0xF8, 0xA8, 0x38)}, {6, rgb(0x98, 0xA0, 0xB0)},
      {0, kVhColorTextWhite},     {7, kVhColorTextWhite},     {-1, kVhColorTextWhite},
  };
  for (const auto& c : cases) EXPECT_EQ(vh_snes_palette_color(c.index), c.color) << c.index;
  EXPECT_EQ(kVhColorTextWhite, rgb(0xF8, 0xF8, 0xF0));
}

TEST(Font, GlyphRowsMatchTheFontTable) {
  const struct { u32 ch; u8 rows[7]; } cases[] = {
      {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
      {'%', {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13}},
      {'*', {0x00, 0x01, 0x02, 0x14, 0x08, 0x00, 0x00}},
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
      {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {'<', {0x02, 0x06, 0x0E, 0x1E, 0x0E, 0x06, 0x02}},
      {'>', {0x08, 0x0C, 0x0E, 0x0F, 0x0E, 0x0C, 0x08}},
      {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
      {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
      {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
      {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      // Small letters in the lower five rows, ascenders and descenders inside the cell.
      {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
      {'g', {0x00, 0x00, 0x0F, 0x11, 0x0F, 0x01, 0x0E}},
      {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
      {'\\', {0x10, 0x08, 0x08, 0x04, 0x02, 0x02, 0x01}},
      // Accents: a capital gives up a row, a small letter takes rows 0-1.
      {0xC9, {0x02, 0x1F, 0x10, 0x1E, 0x10, 0x10, 0x1F}},    // E acute
      {0xE9, {0x02, 0x04, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},    // e acute
      {0xEF, {0x0A, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},    // i diaeresis, without its dot
      {0x0451, {0x0A, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},  // Cyrillic yo
      {0x043B, {0x00, 0x00, 0x07, 0x09, 0x09, 0x09, 0x11}},  // Cyrillic el
      // Blank and control characters draw nothing; what the font lacks draws the box.
      {' ', {0, 0, 0, 0, 0, 0, 0}},
      {'\n', {0, 0, 0, 0, 0, 0, 0}},
      {0xA0, {0, 0, 0, 0, 0, 0, 0}},
      {0x30C6, {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}},  // katakana te
      {0x0490, {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}},  // a Cyrillic letter not drawn
  };
  for (const auto& c : cases) {
    const u8* rows = get_glyph_5x7(c.ch);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(memcmp(rows, c.rows, 7), 0) << "glyph U+" << std::hex << c.ch;
  }
}

// What file names use has a glyph of its own: every printable ASCII character (lower case
// unlike upper case), the Latin-1 letters and the Russian alphabet; none of them is the
// fallback box, and no two letters of one alphabet share a glyph unless they look alike.
TEST(Font, FileNameCharactersHaveTheirOwnGlyphs) {
  const u8* box = get_glyph_5x7(0x4E00);
  auto lit = [](const u8* rows) {
    bool any = false;
    for (int r = 0; r < 7; ++r) any |= rows[r] != 0;
    return any;
  };
  std::vector<u32> drawn;
  for (u32 ch = 0x21; ch < 0x7F; ++ch) drawn.push_back(ch);
  for (u32 ch = 0xC0; ch <= 0xFF; ++ch) drawn.push_back(ch);
  for (u32 ch = 0x410; ch < 0x450; ++ch) drawn.push_back(ch);
  drawn.push_back(0x401);
  drawn.push_back(0x451);
  for (u32 ch : drawn) {
    EXPECT_TRUE(lit(get_glyph_5x7(ch))) << "U+" << std::hex << ch;
    EXPECT_NE(memcmp(get_glyph_5x7(ch), box, 7), 0) << "U+" << std::hex << ch << " is the fallback";
  }
  for (char ch = 'a'; ch <= 'z'; ++ch) {
    EXPECT_NE(memcmp(get_glyph_5x7(ch), get_glyph_5x7(ch - 32), 7), 0) << ch;
  }
  // Within ASCII every glyph is its own (file names are read letter by letter).
  for (u32 a = 0x21; a < 0x7F; ++a) {
    for (u32 b = a + 1; b < 0x7F; ++b) {
      EXPECT_NE(memcmp(get_glyph_5x7(a), get_glyph_5x7(b), 7), 0) << char(a) << " and " << char(b);
    }
  }
}

TEST(Font, Utf8DecodingTakesWholeCharactersAndReplacesMalformedBytes) {
  const struct { const char* text; u32 codepoint; int bytes; } cases[] = {
      {"a", 'a', 1},
      {"\xD1\x91", 0x451, 2},           // yo
      {"\xE3\x83\x86", 0x30C6, 3},      // katakana te
      {"\xF0\x9F\x98\x80", 0x1F600, 4},  // an emoji
      {"\x80x", 0xFFFD, 1},              // a stray continuation byte
      {"\xD1", 0xFFFD, 1},               // cut short at the end
      {"\xE3\x83x", 0xFFFD, 1},          // cut short before another character
      {"\xC0\x80", 0xFFFD, 1},           // overlong NUL
      {"\xED\xA0\x80", 0xFFFD, 1},       // a surrogate
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    u32 cp = 123;
    EXPECT_EQ(vh_snes_utf8_decode(c.text, &cp), c.bytes) << c.text;
    EXPECT_EQ(cp, c.codepoint) << c.text;
  }
  EXPECT_EQ(vh_snes_text_length("\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.sfc"), 8);  // "yolka.sfc" in Cyrillic
  EXPECT_EQ(vh_snes_text_length("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"), 3);
  EXPECT_EQ(vh_snes_text_length("\x80\x80"), 2);
  EXPECT_EQ(vh_snes_text_length(nullptr), 0);
}

// Reference clip: every pixel of the rectangle that lies on the canvas, nothing else.
void expect_exact_rect(const TestCanvas& tc, int x, int y, int w, int h, u32 color) {
  // Visits the whole canvas, so a pixel drawn outside the rectangle fails as surely as one left
  // out. With a zero width or height, only background is accepted.
  for (int py = 0; py < tc.height; ++py) {
    for (int px = 0; px < tc.width; ++px) {
      const bool inside = px >= x && px < x + w && py >= y && py < y + h;
      ASSERT_EQ(tc.at(px, py), inside ? color : kBackground) << px << "," << py;
    }
  }
  EXPECT_TRUE(tc.guards_intact());
}

// A line too short for a text shows its end (a path's end names its file), each letter as it
// is, and a letter of two bytes is never cut in half.
TEST(Text, TailShowsTheEndOfALongText) {
  const struct { const char* text; int chars; const char* shown; } cases[] = {
      {"/home/me/Game-1.png", 30, "/home/me/Game-1.png"},
      {"/home/me/Game-1.png", 19, "/home/me/Game-1.png"},
      {"/home/me/saves/My Game-20270104.png", 22, "..My Game-20270104.png"},
      {"/home/\xd1\x91\xd0\xbb\xd0\xba\xd0\xb0/x.png", 10, "..\xd0\xba\xd0\xb0/x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(vh_snes_text_tail(c.text, c.chars), c.shown) << c.text;
}

// A rectangle ends just before x + w. From x = -4 with width 7, columns 0 to 2 remain; from 17
// with width 9, columns 17 to 19. The four cases entirely outside touch the edge, as in -9 + 9 =
// 0, so drawing one column or row too many would show.
TEST(RectFill, ClipsAtEveryCanvasEdge) {
  const struct { const char* what; int x, y, w, h; } cases[] = {
      {"inside", 3, 4, 5, 6},
      {"past the left edge", -4, 2, 7, 3},
      {"past the right edge", 17, 2, 9, 3},
      {"past the top edge", 2, -5, 4, 8},
      {"past the bottom edge", 2, 10, 4, 9},
      {"over the whole canvas", -10, -10, 50, 50},
      {"entirely left", -9, 2, 9, 3},
      {"entirely right", 20, 2, 9, 3},
      {"entirely above", 2, -3, 4, 3},
      {"entirely below", 2, 14, 4, 3},
      {"zero width", 2, 2, 0, 3},
      {"negative height", 2, 2, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestCanvas tc(20, 14);
    draw_snes_rect_fill(&tc, c.x, c.y, c.w, c.h, 0xFF123456);
    const bool empty = c.w <= 0 || c.h <= 0;
    expect_exact_rect(tc, c.x, c.y, empty ? 0 : c.w, empty ? 0 : c.h, 0xFF123456);
  }
}

// Sides beyond the canvas must vanish, not slide onto its edge. For {15, 10, 10, 10} the right
// side would be at x = 24 and the bottom at y = 19, so only parts of the top and left sides show.
TEST(RectOutline, DrawsTheFourSidesOnlyAndClips) {
  const struct { int x, y, w, h; } cases[] = {{2, 3, 6, 5}, {-2, -1, 8, 6}, {15, 10, 10, 10}, {4, 4, 1, 1}};
  for (const auto& c : cases) {
    TestCanvas tc(20, 14);
    draw_snes_rect_outline(&tc, c.x, c.y, c.w, c.h, 0xFF00FF00);
    for (int py = 0; py < tc.height; ++py) {
      for (int px = 0; px < tc.width; ++px) {
        const bool inside = px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h;
        const bool border = px == c.x || px == c.x + c.w - 1 || py == c.y || py == c.y + c.h - 1;
        ASSERT_EQ(tc.at(px, py), inside && border ? 0xFF00FF00 : kBackground)
            << c.x << "," << c.y << " at " << px << "," << py;
      }
    }
    EXPECT_TRUE(tc.guards_intact());
  }
}

TEST(Canvas, InitSetsStrideToWidthAndNullCanvasesAreIgnored) {
  u32 pixel = kBackground;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, &pixel, 7, 5);
  EXPECT_EQ(cv.pixels, &pixel);
  EXPECT_EQ(cv.width, 7);
  EXPECT_EQ(cv.height, 5);
  EXPECT_EQ(cv.stride, 7);

  // A canvas without pixels must not be written through, whatever its size says.
  VhSnesCanvas no_pixels;
  vh_snes_canvas_init(&no_pixels, nullptr, 64, 64);
  // The cast gives both list elements the same pointer type, which the braces need. With a null
  // canvas or null pixels, each call below has to return before it touches memory.
  for (VhSnesCanvas* c : {static_cast<VhSnesCanvas*>(nullptr), &no_pixels}) {
    draw_snes_rect_fill(c, 0, 0, 8, 8, 0xFFFFFFFF);
    draw_snes_rect_outline(c, 0, 0, 8, 8, 0xFFFFFFFF);
    draw_snes_window_fill(c, 0, 0, 8, 8);
    draw_snes_9slice_box(c, 0, 0, 32, 32, true);
    draw_snes_tile_text(c, 0, 0, "A", 0);
    draw_snes_compact_text(c, 0, 0, "A", 0);
    draw_snes_gauge_bar(c, 0, 0, 32, 8, 1, 2, 0xFFFFFFFF, 0xFF000000);
    draw_snes_icon(c, 0, 0, 1, 0);
    draw_snes_header_plate(c, 0, 0, 40, "A", 0);
    draw_snes_mini_tarot_card(c, 0, 0, 1, true);
    draw_snes_zodiac_gem(c, 0, 0, 1, true);
    draw_snes_tapestry_pillar(c, 0, 0, 32, 32);
    render_glyph_with_shadow(c, 0, 0, 'A', 0xFFFFFFFF, true);
  }
  EXPECT_EQ(no_pixels.pixels, nullptr);
  EXPECT_EQ(pixel, kBackground);
}

TEST(WindowFill, GradientRunsFromTopColourToBottomColour) {
  // The last row is number h - 1. When that is odd it also gets the darkening of odd rows, so blue
  // ends at 0x30 - 8 = 0x28 for h = 2 and 40, and at 0x30 for h = 5 and 41.
  const struct { int h; u32 bottom; } cases[] = {
      {2, rgb(0x08, 0x08, 0x28)},   // h - 1 odd
      {5, rgb(0x08, 0x08, 0x30)},   // h - 1 even
      {40, rgb(0x08, 0x08, 0x28)},
      {41, rgb(0x08, 0x08, 0x30)},
  };
  for (const auto& c : cases) {
    TestCanvas tc(6, c.h + 2);
    draw_snes_window_fill(&tc, 1, 1, 4, c.h);
    EXPECT_EQ(tc.at(1, 1), rgb(0x18, 0x28, 0x68)) << c.h;
    EXPECT_EQ(tc.at(4, c.h), c.bottom) << c.h;
    EXPECT_EQ(tc.at(0, 1), kBackground);
    EXPECT_EQ(tc.at(5, 1), kBackground);
    EXPECT_EQ(tc.at(1, c.h + 1), kBackground);
  }
  // A one-row fill uses d = 1 and so gets the top colour.
  TestCanvas one(4, 3);
  draw_snes_window_fill(&one, 0, 1, 4, 1);
  EXPECT_EQ(one.at(3, 1), rgb(0x18, 0x28, 0x68));
  EXPECT_EQ(one.at(0, 0), kBackground);
  EXPECT_EQ(one.at(0, 2), kBackground);
  // Rows of a fill that starts above the canvas keep their own place in the gradient.
  TestCanvas full(4, 41), clipped(4, 31);
  draw_snes_window_fill(&full, 0, 0, 4, 41);
  // With the fill starting at y = -10, canvas row 0 has to show gradient row 10, not the top
  // colour.
  draw_snes_window_fill(&clipped, 0, -10, 4, 41);
  for (int y = 0; y < 31; ++y) EXPECT_EQ(clipped.at(2, y), full.at(2, y + 10)) << y;
  // Odd rows of the blue band are a step darker: 0x68, 0x60 - 8, 0x60.
  EXPECT_EQ(full.at(0, 0) & 0xFF, 0x68u);
  // Blue falls from 0x68 to 0x30 over 40 rows, 1.4 a row, and is cut to multiples of 8: rows 1 and
  // 2 both give 0x60, and row 1 then loses 8 more.
  EXPECT_EQ(full.at(0, 1) & 0xFF, 0x58u);
  EXPECT_EQ(full.at(0, 2) & 0xFF, 0x60u);
}

// Two corners of 8 pixels need 16 in each direction. One short side is enough to stop the whole
// box, its fill included.
TEST(NineSliceBox, BelowSixteenPixelsDrawsNothing) {
  const struct { int w, h; } cases[] = {{15, 40}, {40, 15}, {15, 15}, {0, 0}};
  for (const auto& c : cases) {
    TestCanvas tc(48, 48);
    draw_snes_9slice_box(&tc, 2, 2, c.w, c.h, true);
    EXPECT_TRUE(tc.untouched()) << c.w << "x" << c.h;
  }
}

TEST(NineSliceBox, SixteenBySixteenIsCornersOnly) {
  TestCanvas tc(16, 16);
  draw_snes_9slice_box(&tc, 0, 0, 16, 16, false);
  // The top-left corner, row by row, as indices into the colors below. The other corners are the
  // same table mirrored, and at 16 by 16 they meet with no edge between them.
  static constexpr u8 corner[8][8] = {
      {0, 1, 2, 3, 3, 2, 1, 2}, {1, 2, 3, 2, 2, 1, 3, 3}, {2, 3, 2, 1, 1, 2, 2, 1},
      {3, 2, 1, 3, 2, 1, 0, 0}, {3, 2, 1, 2, 1, 0, 0, 0}, {2, 1, 2, 1, 0, 0, 0, 0},
      {1, 3, 2, 0, 0, 0, 0, 0}, {2, 3, 1, 0, 0, 0, 0, 0},
  };
  const u32 colors[4] = {kVhColorShadow, kVhColorFrameDeep, kVhColorFrameMid, kVhColorFrameLight};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const u32 want = colors[corner[r][c]];
      ASSERT_EQ(tc.at(c, r), want) << r << "," << c;
      ASSERT_EQ(tc.at(15 - c, r), want) << r << "," << c;
      ASSERT_EQ(tc.at(c, 15 - r), want) << r << "," << c;
      ASSERT_EQ(tc.at(15 - c, 15 - r), want) << r << "," << c;
    }
  }
}

TEST(NineSliceBox, EdgeBandsAndTheFilledCornerNotch) {
  const int x = 3, y = 2, w = 40, h = 30;
  // Both lists run in the direction of rising x or y: the top and left bands from outside to
  // inside, the bottom and right bands from inside to outside, ending on the box's outer line.
  const u32 near_bands[5] = {kVhColorFrameDark, kVhColorFrameLight, kVhColorFrameMid,
                             kVhColorFrameDeep, kVhColorShadow};
  const u32 far_bands[5] = {kVhColorShadow, kVhColorFrameDeep, kVhColorFrameLight,
                            kVhColorFrameMid, kVhColorFrameDark};
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "open");
    TestCanvas tc(48, 36);
    draw_snes_9slice_box(&tc, x, y, w, h, filled);
    for (int b = 0; b < 5; ++b) {
      // The first and last columns between the 8-pixel corners, here 11 and 34, are included so
      // that a band stopping short shows.
      for (int col : {x + 8, x + 20, x + w - 9}) {
        EXPECT_EQ(tc.at(col, y + b), near_bands[b]) << "top band " << b;
        EXPECT_EQ(tc.at(col, y + h - 5 + b), far_bands[b]) << "bottom band " << b;
      }
      for (int row : {y + 8, y + 15, y + h - 9}) {
        EXPECT_EQ(tc.at(x + b, row), near_bands[b]) << "left band " << b;
        EXPECT_EQ(tc.at(x + w - 5 + b, row), far_bands[b]) << "right band " << b;
      }
    }
    // Corner value 0 at row 5, column 5: shadow in an open box, the gradient in a filled one.
    TestCanvas gradient(48, 36);
    // The fill begins four pixels inside the box edge. Row 5, column 5 of a corner lies within it
    // but row 3 does not, which is why a 0 there stays shadow even in a filled box.
    draw_snes_window_fill(&gradient, x + 4, y + 4, w - 8, h - 8);
    const int px[4] = {x + 5, x + w - 6, x + 5, x + w - 6};
    const int py[4] = {y + 5, y + 5, y + h - 6, y + h - 6};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(tc.at(px[k], py[k]), filled ? gradient.at(px[k], py[k]) : kVhColorShadow) << k;
    }
    // Corner values 0 in the outer rows stay shadow either way.
    EXPECT_EQ(tc.at(x + 6, y + 3), kVhColorShadow);
    EXPECT_EQ(tc.at(x, y), kVhColorShadow);
    // Inside: gradient when filled, untouched otherwise.
    EXPECT_EQ(tc.at(x + 20, y + 15) == kBackground, !filled);
    EXPECT_EQ(tc.at(x - 1, y + 15), kBackground);
    EXPECT_EQ(tc.at(x + w, y + 15), kBackground);
  }
}

// The shadow lies one pixel right and one down, under the glyph. Drawn from x = 1, column 2 falls
// on x = 3 and its shadow on x = 4.
TEST(Glyph, ShadowThenColourAndBoldDoubling) {
  // '|' is the single column 2 in every row.
  TestCanvas plain(10, 10);
  render_glyph_with_shadow(&plain, 1, 1, '|', 0xFFFF0000, false);
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(plain.at(3, 1 + r), 0xFFFF0000u);
    EXPECT_EQ(plain.at(4, 2 + r), kVhColorShadow);
    EXPECT_EQ(plain.at(2, 1 + r), kBackground);
    EXPECT_EQ(plain.at(5, 2 + r), kBackground);
  }
  EXPECT_EQ(plain.count(0xFFFF0000), 7);
  EXPECT_EQ(plain.count(kVhColorShadow), 7);

  // Bold widens the stroke by one pixel to the right, to x = 3 and 4, and the shadow reaches x =
  // 5. At x = 4 the colour hides the shadow in rows 2 to 7; only row 8, below the glyph, still
  // shows it.
  TestCanvas bold(10, 10);
  render_glyph_with_shadow(&bold, 1, 1, '|', 0xFFFF0000, true);
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(bold.at(3, 1 + r), 0xFFFF0000u);
    EXPECT_EQ(bold.at(4, 1 + r), 0xFFFF0000u);  // colour covers the shadow
    EXPECT_EQ(bold.at(5, 2 + r), kVhColorShadow);
  }
  EXPECT_EQ(bold.at(4, 8), kVhColorShadow);

  // At x = -1 the leftmost column ('L' column 0) is lost, but bold shows it at x = 0.
  TestCanvas left_plain(8, 9), left_bold(8, 9);
  render_glyph_with_shadow(&left_plain, -1, 0, 'L', 0xFF00FF00, false);
  render_glyph_with_shadow(&left_bold, -1, 0, 'L', 0xFF00FF00, true);
  EXPECT_EQ(left_plain.at(0, 0), kBackground);
  EXPECT_EQ(left_plain.at(0, 1), kVhColorShadow);  // shadow of column 0, one to the right
  EXPECT_EQ(left_bold.at(0, 0), 0xFF00FF00u);
  EXPECT_EQ(left_plain.at(3, 6), 0xFF00FF00u);  // bottom bar of the L
  EXPECT_TRUE(left_plain.guards_intact());
}

TEST(Text, CaseBlankAndMultiByteCharacters) {
  auto render = [](const char* text, bool tile) {
    TestCanvas tc(40, 12);
    if (tile) draw_snes_tile_text(&tc, 1, 1, text, 3);
    else draw_snes_compact_text(&tc, 1, 1, text, 3);
    return tc.memory;
  };
  for (bool tile : {false, true}) {
    EXPECT_NE(render("ab", tile), render("AB", tile));
    EXPECT_NE(render("A~B", tile), render("A B", tile));
    EXPECT_NE(render("A\\B", tile), render("A B", tile));
    EXPECT_NE(render("AB", tile), render("A B", tile));
    // A character of several bytes is one glyph and one advance: the Cyrillic "A" (two
    // bytes) then "B" lands where "AB" does; the katakana (three bytes) is one box.
    EXPECT_EQ(render("\xD0\x90" "B", tile), render("AB", tile));
    TestCanvas box(40, 12);
    render_glyph_with_shadow(&box, 1, 1, 0x30C6, vh_snes_palette_color(3), tile);
    TestCanvas after(40, 12);
    render_glyph_with_shadow(&after, 1, 1, 0x30C6, vh_snes_palette_color(3), tile);
    render_glyph_with_shadow(&after, 1 + (tile ? 8 : 6), 1, 'B', vh_snes_palette_color(3), tile);
    EXPECT_EQ(render("\xE3\x83\x86", tile), box.memory);
    EXPECT_EQ(render("\xE3\x83\x86" "B", tile), after.memory);
  }
  // Advances: compact 6, tile 8 pixels per character; colour from the palette.
  TestCanvas compact(40, 12), tile(40, 12), single(40, 12);
  draw_snes_compact_text(&compact, 1, 1, " |", 2);
  draw_snes_tile_text(&tile, 1, 1, " |", 2);
  render_glyph_with_shadow(&single, 7, 1, '|', vh_snes_palette_color(2), false);
  EXPECT_EQ(compact.memory, single.memory);
  EXPECT_EQ(tile.at(11, 1), vh_snes_palette_color(2));
  EXPECT_EQ(tile.at(12, 1), vh_snes_palette_color(2));
  EXPECT_EQ(tile.at(10, 1), kBackground);
  TestCanvas none(8, 8);
  draw_snes_tile_text(&none, 0, 0, nullptr, 1);
  EXPECT_TRUE(none.untouched());
}

TEST(Gauge, FillWidthClampingAndTicks) {
  const u32 fill = 0xFF00C000, back = 0xFF300000;
  // The inner width is w - 2 = 38 and the fill is value * 38 / maximum, rounded down: 1 of 3 gives
  // 12. Negative values show empty, values above the maximum full, and 5 of 0 must fill the bar,
  // not divide by zero.
  const struct { int w, value, maximum, filled_width; } cases[] = {
      {40, 19, 38, 19}, {40, 5, 0, 38}, {40, -3, 10, 0}, {40, 99, 10, 38}, {40, 1, 3, 12},
  };
  for (const auto& c : cases) {
    TestCanvas tc(44, 10);
    draw_snes_gauge_bar(&tc, 1, 1, c.w, 8, c.value, c.maximum, fill, back);
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.maximum);
    EXPECT_EQ(tc.at(1, 1), kVhColorFrameDeep);
    EXPECT_EQ(tc.at(c.w, 8), kVhColorFrameDeep);
    // Highlight row and fill rows inside the filled width; back colour after it.
    // Column 2 (x + 1) is never a tick.
    if (c.filled_width > 0) {
      EXPECT_EQ(tc.at(2, 2), kVhColorTextWhite);
      EXPECT_EQ(tc.at(2, 5), fill);
      // The inside starts at x = 2, so the last filled column is 1 + filled_width and the back
      // colour starts one further on. The columns this reaches, such as 13, 14, 20 and 21, miss
      // the ticks at 10, 18, 26 and 34.
      EXPECT_EQ(tc.at(1 + c.filled_width, 5), fill);
    } else {
      EXPECT_EQ(tc.at(2, 2), back);
    }
    if (c.filled_width < c.w - 2) {
      EXPECT_EQ(tc.at(2 + c.filled_width, 5), back);
    }
  }
  // A 160-pixel gauge has 19 ticks, at x + 9 + 8k, the last at x + 153.
  TestCanvas tc(170, 14);
  draw_snes_gauge_bar(&tc, 2, 1, 160, 12, 50, 100, fill, back);
  std::vector<int> ticks;
  // The outline sits at x = 2 and 161, so only inner columns are searched. Row 6 crosses the
  // filled and the empty half, and ticks must appear in both.
  for (int px = 3; px < 161; ++px) {
    if (tc.at(px, 6) == kVhColorShadow) ticks.push_back(px - 2);
  }
  ASSERT_EQ(ticks.size(), 19u);
  for (size_t k = 0; k < ticks.size(); ++k) EXPECT_EQ(ticks[k], int(9 + 8 * k));
  EXPECT_EQ(tc.at(2 + 9, 2), kVhColorShadow);  // ticks cross the highlight row too
  // Too small: nothing.
  TestCanvas small(10, 10);
  draw_snes_gauge_bar(&small, 0, 0, 3, 8, 1, 1, fill, back);
  draw_snes_gauge_bar(&small, 0, 0, 8, 3, 1, 1, fill, back);
  EXPECT_TRUE(small.untouched());
}

TEST(Icon, LitPixelsCoverShadowsAndOutOfRangeDrawsNothing) {
  TestCanvas tc(10, 10);
  // Icon rows are eight bits with 0x80 at the left: 7E lights columns 1 to 6, 18 columns 3 and 4.
  draw_snes_icon(&tc, 0, 0, 5, 4);  // rows 7E 7E 7E 7E 3C 18
  EXPECT_EQ(tc.at(1, 0), vh_snes_palette_color(4));
  EXPECT_EQ(tc.at(6, 0), vh_snes_palette_color(4));
  EXPECT_EQ(tc.at(2, 1), vh_snes_palette_color(4));  // also a shadow position, covered
  EXPECT_EQ(tc.at(7, 1), kVhColorShadow);
  EXPECT_EQ(tc.at(0, 0), kBackground);
  EXPECT_EQ(tc.at(5, 6), kVhColorShadow);  // below the last row (18)
  // Four rows of 6 pixels, one of 4 and one of 2 make 30; fewer would mean a shadow was drawn over
  // a lit pixel.
  EXPECT_EQ(tc.count(vh_snes_palette_color(4)), 6 * 4 + 4 + 2);
  for (int icon : {8, 99, -1}) {
    TestCanvas none(10, 10);
    draw_snes_icon(&none, 0, 0, icon, 1);
    EXPECT_TRUE(none.untouched()) << icon;
  }
}

TEST(ZodiacGem, IndexWrapsAndFoundStyling) {
  TestCanvas a(32, 14), b(32, 14);
  draw_snes_zodiac_gem(&a, 1, 1, 13, true);
  draw_snes_zodiac_gem(&b, 1, 1, 1, true);
  EXPECT_EQ(a.memory, b.memory);  // 13 is "AME"
  EXPECT_EQ(a.at(3, 4), rgb(0xB8, 0x48, 0xF8));  // stone
  EXPECT_EQ(a.at(4, 5), kVhColorTextWhite);      // glint
  EXPECT_EQ(a.at(1, 1), kVhColorFrameLight);
  TestCanvas lost(32, 14);
  draw_snes_zodiac_gem(&lost, 1, 1, 6, false);
  // A gem not found has a deeper frame, a dark spot where the glint would be, and a grey label.
  EXPECT_EQ(lost.at(1, 1), kVhColorFrameDeep);
  EXPECT_EQ(lost.at(4, 5), rgb(0x20, 0x18, 0x28));
  EXPECT_EQ(lost.at(11, 3), vh_snes_palette_color(6));  // 'R' top-left pixel in grey
  EXPECT_EQ(a.at(11, 3), kVhColorShadow);                // 'A' top-left is blank...
  EXPECT_EQ(a.at(12, 3), kVhColorTextWhite);             // ...its top row is 0E
  // Gem colours by index (index taken as a byte: 256 + 8 is gem 8).
  const struct { int index; u32 stone; } stones[] = {
      {0, rgb(0xF8, 0x38, 0x38)}, {3, rgb(0xF8, 0xF8, 0xF8)}, {6, rgb(0xE8, 0x20, 0x50)},
      {11, rgb(0x38, 0xF8, 0xD8)}, {264, rgb(0x38, 0x68, 0xF8)},
  };
  // Index 264 tells the byte from a plain wrap: 264 is 22 * 12 and would give gem 0, but its low
  // byte is 8.
  for (const auto& s : stones) {
    TestCanvas tc(32, 14);
    draw_snes_zodiac_gem(&tc, 0, 0, s.index, true);
    EXPECT_EQ(tc.at(7, 8), s.stone) << s.index;
  }
}

TEST(TarotCard, LabelsAndSelection) {
  TestCanvas over(20, 26), first(20, 26);
  draw_snes_mini_tarot_card(&over, 1, 1, 22, false);
  draw_snes_mini_tarot_card(&first, 1, 1, 0, false);
  EXPECT_EQ(over.memory, first.memory);  // index above 21 shows "I"
  // Label "I" (one character) starts at x + 6: its top row 0E lights columns 1-3.
  EXPECT_EQ(first.at(1 + 6 + 1, 2), vh_snes_palette_color(1));
  EXPECT_EQ(first.at(1 + 6, 2), kVhColorFrameDeep);
  // A two-character label starts at x + 3.
  TestCanvas two(20, 26);
  // Labels are centred in the 18-pixel card at 6 pixels a character: (18 - 6) / 2 = 6 for one, (18
  // - 12) / 2 = 3 for two. The second letter then starts at 3 + 6 = 9.
  draw_snes_mini_tarot_card(&two, 1, 1, 1, false);  // "II"
  EXPECT_EQ(two.at(1 + 3 + 1, 2), vh_snes_palette_color(1));
  EXPECT_EQ(two.at(1 + 9 + 1, 2), vh_snes_palette_color(1));

  const struct { bool selected; u32 border, centre, mark; } cases[] = {
      {false, kVhColorFrameLight, vh_snes_palette_color(4), kVhColorShadow},
      {true, vh_snes_palette_color(2), vh_snes_palette_color(2), vh_snes_palette_color(2)},
  };
  // The same card is drawn both times, so only the selection can change the border, the centre and
  // the corner mark.
  for (const auto& c : cases) {
    TestCanvas tc(20, 26);
    draw_snes_mini_tarot_card(&tc, 1, 1, 4, c.selected);
    EXPECT_EQ(tc.at(1, 1), c.border);
    EXPECT_EQ(tc.at(18, 24), c.border);
    EXPECT_EQ(tc.at(1 + 6, 1 + 12), c.centre);
    EXPECT_EQ(tc.at(1 + 8, 1 + 15), kVhColorFrameLight);  // the vertical stripe
    EXPECT_EQ(tc.at(1 + 4, 1 + 10), kVhColorPlate);
    EXPECT_EQ(tc.at(1 + 16, 1 + 22), c.mark);
    EXPECT_EQ(tc.at(1 + 14, 1 + 20), c.selected ? kVhColorTextWhite : kVhColorPlate);
  }
}

TEST(TapestryPillar, PatternIsAnchoredAtThePillarCorner) {
  const u32 line = rgb(0x58, 0x50, 0x60), dark = rgb(0x20, 0x18, 0x28), weave = rgb(0x38, 0x30, 0x40);
  const struct { int k, j; u32 color; } cases[] = {
      {16, 5, line}, {5, 16, line}, {15, 5, dark}, {5, 31, dark},
      {1, 3, dark}, {1, 2, weave}, {2, 2, dark}, {6, 7, weave}, {14, 13, weave}, {14, 14, dark},
  };
  // The offset 5 is no multiple of 16, so a pattern tied to canvas columns would shift and miss
  // these colours.
  for (int ox : {0, 5}) {
    TestCanvas tc(48, 40);
    draw_snes_tapestry_pillar(&tc, ox, 2, 40, 36);
    for (const auto& c : cases) {
      EXPECT_EQ(tc.at(ox + c.k, 2 + c.j), c.color) << ox << ": " << c.k << "," << c.j;
    }
    EXPECT_EQ(tc.at(ox, 2 + 5), kVhColorFrameDeep);
    EXPECT_EQ(tc.at(ox + 39, 2 + 5), kVhColorFrameDeep);
    EXPECT_EQ(tc.at(ox + 5, 2 + 35), kVhColorFrameDeep);
  }
  // Clipped on the top-left, the visible part keeps its place in the pattern.
  TestCanvas whole(40, 40), cut(30, 30);
  draw_snes_tapestry_pillar(&whole, 0, 0, 40, 40);
  // Drawn from -10, canvas pixel (0, 0) is pillar pixel (10, 10); starting the pattern at the
  // first visible pixel would fail here.
  draw_snes_tapestry_pillar(&cut, -10, -10, 40, 40);
  for (int y = 0; y < 29; ++y) {
    for (int x = 0; x < 29; ++x) ASSERT_EQ(cut.at(x, y), whole.at(x + 10, y + 10)) << x << "," << y;
  }
  EXPECT_TRUE(cut.guards_intact());
}

// The plate is 12 pixels high, so from (1, 1) with width 70 its last pixel is (70, 12). Icon and
// text both sit 2 pixels down, 3 and 13 from the left; the icon is in colour 1 although the text
// asks for 4.
TEST(HeaderPlate, PlateOutlineIconAndText) {
  TestCanvas tc(80, 14);
  draw_snes_header_plate(&tc, 1, 1, 70, "OK", 4);
  EXPECT_EQ(tc.at(1, 1), kVhColorFrameDeep);
  EXPECT_EQ(tc.at(70, 12), kVhColorFrameDeep);
  EXPECT_EQ(tc.at(2, 2), kVhColorPlate);
  EXPECT_EQ(tc.at(1 + 3 + 2, 1 + 2 + 1), vh_snes_palette_color(1));  // icon 0, row 1 = 20
  EXPECT_EQ(tc.at(1 + 13 + 1, 1 + 2), vh_snes_palette_color(4));     // 'O' top row 0E
  EXPECT_EQ(tc.at(72, 5), kBackground);
}

// Every primitive on one canvas, several of them hanging over the edges.
TEST(Golden, Sampler) {
  TestCanvas tc(320, 200);
  draw_snes_tapestry_pillar(&tc, 0, 0, 320, 200);
  draw_snes_9slice_box(&tc, 4, 4, 200, 100, true);
  draw_snes_header_plate(&tc, 12, 12, 184, "GRIMOIRE OF THORNMERE", 1);
  draw_snes_tile_text(&tc, 12, 28, "ABCDEFGHIJKLMNOPQRSTUV", 0);
  draw_snes_tile_text(&tc, 12, 40, "WXYZ0123456789!#$%&()*", 4);
  draw_snes_compact_text(&tc, 12, 52, "+,-./:<=>?[]| ~\\", 5);
  draw_snes_compact_text(&tc, 12, 62, "abcdefghijklmnopqrstuvwxyz", 6);
  draw_snes_compact_text(&tc, 170, 52, "_'\"@{}^`;", 5);
  draw_snes_compact_text(&tc, 170, 62, "\xC3\x80\xC3\xA9\xC3\xB1\xC3\x9F \xD0\x81\xD1\x91\xD0\xB6 \xE6\xBC\xA2", 4);
  draw_snes_gauge_bar(&tc, 12, 74, 160, 10, 70, 100, vh_snes_palette_color(3), kVhColorShadow);
  for (int i = 0; i < 8; ++i) draw_snes_icon(&tc, 12 + 12 * i, 88, i, 1 + i % 6);
  draw_snes_9slice_box(&tc, 210, 4, 100, 60, false);
  for (int i = 0; i < 4; ++i) draw_snes_mini_tarot_card(&tc, 214 + 22 * i, 68, i * 7, i == 2);
  for (int i = 0; i < 12; ++i) draw_snes_zodiac_gem(&tc, 8 + 31 * (i % 4), 110 + 14 * (i / 4), i, i % 3 != 1);
  draw_snes_window_fill(&tc, 140, 110, 60, 40);
  // Clipped at each edge.
  draw_snes_9slice_box(&tc, -20, 150, 60, 70, true);
  draw_snes_9slice_box(&tc, 280, 120, 60, 40, true);
  draw_snes_tile_text(&tc, 260, 196, "EDGE", 2);
  draw_snes_gauge_bar(&tc, 210, -6, 80, 12, 1, 2, vh_snes_palette_color(4), kVhColorShadow);
  draw_snes_mini_tarot_card(&tc, 310, 170, 19, true);
  draw_snes_compact_text(&tc, -3, 180, "CLIP", 0);
  EXPECT_TRUE(tc.guards_intact());
  expect_golden(tc, "rasterizer_sampler");
}

}  // namespace
