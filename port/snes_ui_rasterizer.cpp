/*
 * Draws window boxes, text, gauges, icons and small cards into a caller-owned buffer of 32-bit
 * pixels, using art stored as constant bit patterns. Larger pieces are built from smaller ones:
 * plates, cards and gems combine rectangle fills with compact text, and text goes glyph by glyph
 * down to put_pixel. Coordinates may lie partly or wholly off the canvas, because clipping happens
 * where pixels are written. Nothing is blended, so later drawing covers earlier drawing and the
 * order of calls within each function matters. A canvas that is null or has no pixels turns the
 * drawing calls into no-ops.
 */
#include "port/snes_ui_rasterizer.h"

#include <algorithm>

// Colours are 0xAARRGGBB, selected by the color_index arguments through vh_snes_palette_color.
// Entry 0 is also the colour for an index out of range.
static constexpr u32 kPalette[7] = {
    kVhColorTextWhite, 0xFFF8E050, 0xFFF84848, 0xFF58F878, 0xFF68E8F8, 0xFFF8A838, 0xFF98A0B0,
};

// Rows run top to bottom, and only bits 4 to 0 of each are looked at. Table order does not matter,
// since make_glyph_index records where each character sits.
struct Glyph {
  char ch;
  u8 rows[7];
};

// 5x7 glyphs; bit 4 of a row is the leftmost column. Lower case uses the upper-case glyph.
static constexpr Glyph kGlyphs[] = {
    {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
    {'#', {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00}},
    {'$', {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}},
    {'%', {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13}},
    {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'*', {0x00, 0x01, 0x02, 0x14, 0x08, 0x00, 0x00}},  // tick mark
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x06, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'<', {0x02, 0x06, 0x0E, 0x1E, 0x0E, 0x06, 0x02}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'>', {0x08, 0x0C, 0x0E, 0x0F, 0x0E, 0x0C, 0x08}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x1B, 0x11}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'|', {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

// Stands in for characters that have no glyph, so get_glyph_5x7 never returns null; they take up
// their space in a line but draw nothing.
static constexpr u8 kBlankGlyph[7] = {};
static constexpr int kGlyphCount = sizeof kGlyphs / sizeof kGlyphs[0];

// Character code -> 1 + position in kGlyphs, 0 for none; lower case maps to upper case.
struct GlyphIndex {
  // A byte per entry limits kGlyphs to 255 glyphs, as 0 is reserved for "none".
  u8 slot[256];
};
// Runs at compile time, so a lookup is one array read and not a search. 'A' is at position 28 of
// kGlyphs, so both slot['A'] and slot['a'] hold 29. If a character were listed twice, the later
// entry would win.
static constexpr GlyphIndex make_glyph_index() {
  GlyphIndex index{};
  for (int i = 0; i < kGlyphCount; ++i) {
    const u8 ch = static_cast<u8>(kGlyphs[i].ch);
    index.slot[ch] = static_cast<u8>(i + 1);
    if (ch >= 'A' && ch <= 'Z') index.slot[ch - 'A' + 'a'] = static_cast<u8>(i + 1);
  }
  return index;
}
static constexpr GlyphIndex kGlyphIndex = make_glyph_index();

// 8x8 icons; bit 7 of a row is the leftmost column.
static constexpr u8 kIcons[8][8] = {
    {0x00, 0x20, 0x30, 0x7C, 0x30, 0x20, 0x00, 0x00},
    {0x00, 0x42, 0x66, 0x7E, 0x7E, 0x3C, 0x7E, 0x00},
    {0x10, 0x54, 0x38, 0x7C, 0x38, 0x54, 0x10, 0x00},
    {0x1C, 0x38, 0x70, 0x70, 0x70, 0x38, 0x1C, 0x00},
    {0x02, 0x06, 0x0C, 0x18, 0x70, 0x20, 0x40, 0x00},
    {0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x18, 0x00, 0x00},
    {0x06, 0x1E, 0x3C, 0x78, 0x3E, 0x1C, 0x08, 0x00},
    {0x18, 0x3C, 0x3C, 0x66, 0x66, 0x7E, 0x7E, 0x00},
};

// Top-left corner of the framed box: 0 shadow, 1 frame deep, 2 frame mid, 3 frame light.
static constexpr u8 kCornerPattern[8][8] = {
    {0, 1, 2, 3, 3, 2, 1, 2}, {1, 2, 3, 2, 2, 1, 3, 3}, {2, 3, 2, 1, 1, 2, 2, 1},
    {3, 2, 1, 3, 2, 1, 0, 0}, {3, 2, 1, 2, 1, 0, 0, 0}, {2, 1, 2, 1, 0, 0, 0, 0},
    {1, 3, 2, 0, 0, 0, 0, 0}, {2, 3, 1, 0, 0, 0, 0, 0},
};
// Indexed by the values in kCornerPattern, so the two tables have to change together.
static constexpr u32 kCornerColors[4] = {kVhColorShadow, kVhColorFrameDeep, kVhColorFrameMid,
                                         kVhColorFrameLight};

// Frame bands from the outside in; the far edges use the same bands mirrored.
static constexpr u32 kFrameBands[5] = {kVhColorFrameDark, kVhColorFrameLight, kVhColorFrameMid,
                                       kVhColorFrameDeep, kVhColorShadow};
// Also counted from the outer edge inwards. Entries 1 and 2 trade places compared with
// kFrameBands, which puts the light line one pixel further in on the right and bottom edges.
static constexpr u32 kFarFrameBands[5] = {kVhColorFrameDark, kVhColorFrameMid, kVhColorFrameLight,
                                          kVhColorFrameDeep, kVhColorShadow};

// Tags have three letters: at 6 pixels each from x + 10 they end at x + 28, inside the 30-pixel
// box of draw_snes_zodiac_gem.
struct GemInfo {
  const char* tag;
  u32 color;
};
static constexpr GemInfo kGems[12] = {
    {"GAR", 0xFFF83838}, {"AME", 0xFFB848F8}, {"AQU", 0xFF48D8F8}, {"DIA", 0xFFF8F8F8},
    {"EME", 0xFF48F868}, {"PEA", 0xFFF8E8D0}, {"RUB", 0xFFE82050}, {"PER", 0xFF98F838},
    {"SAP", 0xFF3868F8}, {"OPA", 0xFFF8A8C8}, {"TOP", 0xFFF8C838}, {"TUR", 0xFF38F8D8},
};

// Index n is arcana n + 1, the last one the fool; long numerals are written in digits so
// that every label fits the card's 16-pixel title band.
static constexpr const char* kTarotLabels[22] = {
    "I",  "II", "3",  "IV", "V",  "VI", "7",  "8",  "IX", "X",  "XI",
    "12", "13", "14", "XV", "16", "17", "18", "19", "XX", "21", "0",
};

static constexpr u32 kStoneDull = 0xFF201828;
static constexpr u32 kTapestryLine = 0xFF585060;
// Used both for the far edges of each 16 x 16 weave cell and for the diagonal threads inside it.
static constexpr u32 kTapestryDark = 0xFF201828;
static constexpr u32 kTapestryWeave = 0xFF383040;

// The public drawing functions make this test first; put_pixel and fill_row omit it and rely on
// their callers.
static bool usable(const VhSnesCanvas* canvas) { return canvas && canvas->pixels; }

static inline void put_pixel(VhSnesCanvas* canvas, int x, int y, u32 color) {
  if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height) return;
  // The stride counts pixels, not bytes. The product is formed in size_t so that a large canvas
  // cannot overflow int.
  canvas->pixels[static_cast<size_t>(y) * canvas->stride + x] = color;
}

// Only records the pointer: the caller keeps ownership, and the buffer must hold width * height
// pixels for as long as the canvas is drawn on. Rows are taken to be packed without padding.
void vh_snes_canvas_init(VhSnesCanvas* canvas, u32* pixels, int width, int height) {
  if (!canvas) return;
  canvas->pixels = pixels;
  canvas->width = width;
  canvas->height = height;
  canvas->stride = width;
}

u32 vh_snes_palette_color(int index) {
  return (index >= 1 && index <= 6) ? kPalette[index] : kVhColorTextWhite;
}

// One row of a rectangle, clipped to the canvas.
static void fill_row(VhSnesCanvas* canvas, int x, int y, int w, u32 color) {
  if (y < 0 || y >= canvas->height) return;
  const int x0 = std::max(x, 0);
  // Summed in 64 bits because x + w may exceed int; after the clamp to the canvas width the value
  // fits again. On a 256-pixel canvas, x = -3 and w = 10 fill columns 0 to 6.
  const int x1 = static_cast<int>(std::min<i64>(static_cast<i64>(x) + w, canvas->width));
  // A span wholly off either side ends up here: x = -20 with w = 10 gives x0 = 0 and x1 = -10.
  if (x0 >= x1) return;
  u32* row = canvas->pixels + static_cast<size_t>(y) * canvas->stride;
  std::fill(row + x0, row + x1, color);
}

void draw_snes_rect_fill(VhSnesCanvas* canvas, int x, int y, int w, int h, u32 color) {
  if (!usable(canvas) || w <= 0 || h <= 0) return;
  // Rows are clipped before the loop, so a very tall rectangle costs only its visible rows.
  int y0 = std::max(y, 0);
  int y1 = static_cast<int>(std::min<i64>(static_cast<i64>(y) + h, canvas->height));
  for (int py = y0; py < y1; ++py) fill_row(canvas, x, py, w, color);
}

// The lines lie inside the w x h area. With w or h equal to 1 opposite edges coincide and the
// result is a plain line.
void draw_snes_rect_outline(VhSnesCanvas* canvas, int x, int y, int w, int h, u32 color) {
  if (!usable(canvas) || w <= 0 || h <= 0) return;
  draw_snes_rect_fill(canvas, x, y, w, 1, color);
  draw_snes_rect_fill(canvas, x, y + h - 1, w, 1, color);
  draw_snes_rect_fill(canvas, x, y, 1, h, color);
  draw_snes_rect_fill(canvas, x + w - 1, y, 1, h, color);
}

void draw_snes_window_fill(VhSnesCanvas* canvas, int x, int y, int w, int h) {
  if (!usable(canvas) || w <= 0 || h <= 0) return;
  // Dividing by h - 1 makes the last row reach the end colour exactly; the max avoids a division
  // by zero for a single row.
  const int d = std::max(h, 2) - 1;
  // Rows above the canvas are skipped while i still counts from the top of the window, so a
  // clipped window keeps its gradient in place.
  const int first = std::max(0, -y);
  const int last = static_cast<int>(std::min<i64>(h, static_cast<i64>(canvas->height) - y));
  for (int i = first; i < last; ++i) {
    // Blue falls from 104 to 48, green from 40 to 8 and red from 24 to 8, each cut to steps of 8
    // like a 15-bit colour. With h = 101, row 50 gets blue 76 & 0xF8 = 72, green 24 and red 16,
    // which is 0xFF101848.
    int blue = (104 - 56 * i / d) & 0xF8;
    // Odd rows are one step darker in blue, giving fine horizontal lines: row 51 of the same
    // window gets 64 and not 72.
    if (blue > 15 && (i & 1)) blue -= 8;
    const int green = (40 - 32 * i / d) & 0xF8;
    const int red = (24 - 16 * i / d) & 0xF8;
    const u32 color = 0xFF000000u | static_cast<u32>(red) << 16 | static_cast<u32>(green) << 8 |
                      static_cast<u32>(blue);
    fill_row(canvas, x, y + i, w, color);
  }
}

void draw_snes_9slice_box(VhSnesCanvas* canvas, int x, int y, int w, int h, bool filled) {
  // Below 16 pixels the 8 x 8 corners would overlap, so nothing is drawn.
  if (!usable(canvas) || w < 16 || h < 16) return;
  // The fill must come first and start 4 pixels in. The innermost frame band, at offset 4, then
  // covers its rim, while the corner notches, which also begin at offset 4, have gradient behind
  // them to show.
  if (filled) draw_snes_window_fill(canvas, x + 4, y + 4, w - 8, h - 8);
  for (int b = 0; b < 5; ++b) {
    // Edges span only the stretch between the corners; at w = 16 that width is 0 and the fill does
    // nothing.
    draw_snes_rect_fill(canvas, x + 8, y + b, w - 16, 1, kFrameBands[b]);
    draw_snes_rect_fill(canvas, x + 8, y + h - 1 - b, w - 16, 1, kFarFrameBands[b]);
  }
  for (int b = 0; b < 5; ++b) {
    draw_snes_rect_fill(canvas, x + b, y + 8, 1, h - 16, kFrameBands[b]);
    draw_snes_rect_fill(canvas, x + w - 1 - b, y + 8, 1, h - 16, kFarFrameBands[b]);
  }
  // One pattern serves all four corners, mirrored by counting c and r back from the far edges.
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const u8 v = kCornerPattern[r][c];
      // The inner shadow notch lets the gradient of a filled box show through.
      if (v == 0 && r > 3 && c > 3 && filled) continue;
      // Zeros near the outer tip are still painted as shadow, since the skip above needs both r
      // and c past 3. An unfilled box gets its notch painted too.
      const u32 color = kCornerColors[v];
      put_pixel(canvas, x + c, y + r, color);
      put_pixel(canvas, x + w - 1 - c, y + r, color);
      put_pixel(canvas, x + c, y + h - 1 - r, color);
      put_pixel(canvas, x + w - 1 - c, y + h - 1 - r, color);
    }
  }
}

// The result points at seven bytes of static data and must not be freed. The cast to u8 matters
// where char is signed: a code above 127 would otherwise become a negative index.
const u8* get_glyph_5x7(char ch) {
  const u8 slot = kGlyphIndex.slot[static_cast<u8>(ch)];
  return slot ? kGlyphs[slot - 1].rows : kBlankGlyph;
}

void render_glyph_with_shadow(VhSnesCanvas* canvas, int x, int y, char ch, u32 color,
                              bool bold) {
  if (!usable(canvas)) return;
  const u8* rows = get_glyph_5x7(ch);
  // The whole shadow goes down before the lit pixels; drawn together, the shadow of one pixel
  // would cover the lit neighbour below and to the right. With the shadow a glyph takes 6 x 8
  // pixels, or 7 x 8 when bold.
  for (int pass = 0; pass < 2; ++pass) {
    const u32 c_out = pass == 0 ? kVhColorShadow : color;
    const int ox = pass == 0 ? x + 1 : x;
    const int oy = pass == 0 ? y + 1 : y;
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (!(rows[r] & (0x10 >> c))) continue;
        put_pixel(canvas, ox + c, oy + r, c_out);
        // Bold repeats each pixel one column to the right, thickening the strokes without a second
        // font.
        if (bold) put_pixel(canvas, ox + 1 + c, oy + r, c_out);
      }
    }
  }
}

static void draw_text(VhSnesCanvas* canvas, int x, int y, const char* text, int color_index,
                      bool bold, int advance) {
  if (!usable(canvas) || !text) return;
  const u32 color = vh_snes_palette_color(color_index);
  for (const char* p = text; *p; ++p, x += advance) {
    // Spaces and characters without a glyph still advance x. There is no wrapping or newline
    // handling.
    if (*p != ' ') render_glyph_with_shadow(canvas, x, y, *p, color, bold);
  }
}

// Bold glyphs on an 8-pixel pitch: n characters take 8 * n pixels, with at least one blank column
// between neighbours.
void draw_snes_tile_text(VhSnesCanvas* canvas, int x, int y, const char* text, int color_index) {
  draw_text(canvas, x, y, text, color_index, true, 8);
}

// The 6-pixel pitch is exactly a thin glyph plus its shadow, so n characters take 6 * n pixels;
// the tarot card centres its label by this.
void draw_snes_compact_text(VhSnesCanvas* canvas, int x, int y, const char* text,
                            int color_index) {
  draw_text(canvas, x, y, text, color_index, false, 6);
}

void draw_snes_gauge_bar(VhSnesCanvas* canvas, int x, int y, int w, int h, int value,
                         int maximum, u32 fill_color, u32 back_color) {
  // The minimum of 4 leaves at least a 2 x 2 interior inside the border.
  if (!usable(canvas) || w < 4 || h < 4) return;
  draw_snes_rect_outline(canvas, x, y, w, h, kVhColorFrameDeep);
  draw_snes_rect_fill(canvas, x + 1, y + 1, w - 2, h - 2, back_color);
  // A maximum of zero or less counts as 1, which avoids dividing by zero; any positive value then
  // shows a full bar.
  const int m = maximum <= 0 ? 1 : maximum;
  const int v = std::min(std::max(value, 0), m);
  // Rounds down: 30 of 99 in a bar with w = 50 gives 30 * 48 / 99 = 14 pixels, and 1 of 99 gives
  // none. The product is 64-bit so that large values do not overflow.
  const int f = static_cast<int>(static_cast<i64>(v) * (w - 2) / m);
  if (f > 0) {
    draw_snes_rect_fill(canvas, x + 1, y + 1, f, h - 2, fill_color);
    draw_snes_rect_fill(canvas, x + 1, y + 1, f, 1, kVhColorTextWhite);
  }
  if (w - 2 > 8) {
    // Separators stand every 8 pixels, and `last` keeps them off the right border. For w = 50, (39
    // & ~7) / 8 = 4 puts them at x + 9, 17, 25, 33 and 41; the next would land on the border at
    // 49. Drawn last, they cross the filled and the empty part alike.
    const int last = ((w - 11) & ~7) / 8;
    for (int k = 0; k <= last; ++k) {
      draw_snes_rect_fill(canvas, x + 9 + 8 * k, y + 1, 1, h - 2, kVhColorShadow);
    }
  }
}

void draw_snes_icon(VhSnesCanvas* canvas, int x, int y, int icon, int color_index) {
  // An unknown icon draws nothing, unlike an unknown colour index, which falls back to white.
  if (!usable(canvas) || icon < 0 || icon > 7) return;
  const u32 color = vh_snes_palette_color(color_index);
  const u8* rows = kIcons[icon];
  // Shadows first, so that lit pixels always cover them.
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        if (!(rows[r] & (0x80 >> c))) continue;
        if (pass == 0) {
          put_pixel(canvas, x + c + 1, y + r + 1, kVhColorShadow);
        } else {
          put_pixel(canvas, x + c, y + r, color);
        }
      }
    }
  }
}

void draw_snes_header_plate(VhSnesCanvas* canvas, int x, int y, int w, const char* text,
                            int color_index) {
  if (!usable(canvas)) return;
  draw_snes_rect_fill(canvas, x, y, w, 12, kVhColorPlate);
  if (w > 0) draw_snes_rect_outline(canvas, x, y, w, 12, kVhColorFrameDeep);
  draw_snes_icon(canvas, x + 3, y + 2, 0, 1);
  // Text is clipped to the canvas and not to the plate, so n characters need a plate at least 13 +
  // 6 * n wide, or 43 pixels for five.
  draw_snes_compact_text(canvas, x + 13, y + 2, text, color_index);
}

void draw_snes_mini_tarot_card(VhSnesCanvas* canvas, int x, int y, int index, bool selected) {
  if (!usable(canvas)) return;
  const u32 red = vh_snes_palette_color(2);
  draw_snes_rect_fill(canvas, x, y, 18, 24, kVhColorShadow);
  draw_snes_rect_outline(canvas, x, y, 18, 24, selected ? red : kVhColorFrameLight);
  draw_snes_rect_fill(canvas, x + 1, y + 1, 16, 8, kVhColorFrameDeep);
  // An index outside 0 to 21 gets the label of card 0 and still draws a complete card.
  const char* label = (index >= 0 && index <= 21) ? kTarotLabels[index] : kTarotLabels[0];
  int length = 0;
  while (label[length]) ++length;
  // Centres the label: two characters start at (18 - 12) / 2 = 3, one at 6. Three would need all
  // 18 pixels and run over the frame.
  draw_snes_compact_text(canvas, x + (18 - 6 * length) / 2, y + 1, label, 1);
  draw_snes_rect_fill(canvas, x + 3, y + 10, 12, 11, kVhColorPlate);
  draw_snes_rect_fill(canvas, x + 6, y + 12, 6, 7, selected ? red : vh_snes_palette_color(4));
  draw_snes_rect_fill(canvas, x + 8, y + 10, 2, 11, kVhColorFrameLight);
  if (selected) {
    // Drawn last because the marker overlaps the lower right corner of the picture panel; it ends
    // one pixel inside the frame.
    draw_snes_rect_fill(canvas, x + 12, y + 18, 5, 5, red);
    put_pixel(canvas, x + 14, y + 20, kVhColorTextWhite);
  }
}

void draw_snes_zodiac_gem(VhSnesCanvas* canvas, int x, int y, int index, bool found) {
  if (!usable(canvas)) return;
  // The cast keeps a negative index inside the table: -1 becomes 255, and 255 % 12 is 3. Index 12
  // wraps round to 0.
  const GemInfo& gem = kGems[static_cast<u8>(index) % 12];
  draw_snes_rect_fill(canvas, x, y, 30, 12, kVhColorShadow);
  if (found) {
    draw_snes_rect_outline(canvas, x, y, 30, 12, kVhColorFrameLight);
    draw_snes_rect_fill(canvas, x + 2, y + 3, 6, 6, gem.color);
    put_pixel(canvas, x + 3, y + 4, kVhColorTextWhite);
  } else {
    draw_snes_rect_outline(canvas, x, y, 30, 12, kVhColorFrameDeep);
    draw_snes_rect_fill(canvas, x + 2, y + 3, 6, 6, kStoneDull);
  }
  // The tag is shown either way; only its colour, white or grey, tells a found gem from a missing
  // one.
  draw_snes_compact_text(canvas, x + 10, y + 2, gem.tag, found ? 0 : 6);
}

void draw_snes_tapestry_pillar(VhSnesCanvas* canvas, int x, int y, int w, int h) {
  if (!usable(canvas) || w <= 0 || h <= 0) return;
  // Clips in the pillar's own coordinates, so the weave stays anchored to its top-left corner when
  // part of it is off the canvas, and x + k and y + j below cannot be negative.
  const int j0 = std::max(0, -y);
  const int j1 = static_cast<int>(std::min<i64>(h, static_cast<i64>(canvas->height) - y));
  const int k0 = std::max(0, -x);
  const int k1 = static_cast<int>(std::min<i64>(w, static_cast<i64>(canvas->width) - x));
  for (int j = j0; j < j1; ++j) {
    // Along a row the weave repeats every 16 columns (the diagonal's period 4 divides it).
    const unsigned jm = static_cast<unsigned>(j) % 16;
    // One period is worked out per row and then repeated, sparing the per-pixel tests in the copy
    // loop.
    u32 period[16];
    for (unsigned km = 0; km < 16; ++km) {
      // Tested first, so the light line also wins where it meets a dark far edge, as at km = 0, jm
      // = 15.
      if (km == 0 || jm == 0) {
        period[km] = kTapestryLine;
      } else if (km == 15 || jm == 15) {
        period[km] = kTapestryDark;
      } else {
        // Every fourth diagonal is dark: in row jm = 1 these are km = 3, 7 and 11.
        period[km] = ((jm + km) % 4 != 0) ? kTapestryWeave : kTapestryDark;
      }
    }
    u32* row = canvas->pixels + static_cast<size_t>(y + j) * canvas->stride;
    for (int k = k0; k < k1; ++k) row[x + k] = period[static_cast<unsigned>(k) % 16];
  }
  // Comes last so that the border covers the outermost weave pixels.
  draw_snes_rect_outline(canvas, x, y, w, h, kVhColorFrameDeep);
}
