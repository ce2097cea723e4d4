// Software rasteriser for the shell's own interface, drawn in the look of the game's
// windows: gold-framed boxes over a blue gradient, a 5x7 font with drop shadow, gauges,
// 8x8 icons and a few decorative pieces. Every primitive clips to the canvas.
#pragma once
#include <string>

#include "snes/types.h"

// A 32-bit pixel buffer (0xFF000000 | r << 16 | g << 8 | b) owned by the caller.
struct VhSnesCanvas {
  u32* pixels;  // first pixel of the top row; borrowed
  int width;    // pixels per row that may be drawn
  int height;   // rows that may be drawn
  int stride;   // pixels from one row to the next
};

// Named colours of the frame and plates.
constexpr u32 kVhColorShadow = 0xFF080810;
constexpr u32 kVhColorFrameDark = 0xFF382008;
constexpr u32 kVhColorFrameLight = 0xFFF8D870;
constexpr u32 kVhColorFrameMid = 0xFFC89838;
constexpr u32 kVhColorFrameDeep = 0xFF785018;
constexpr u32 kVhColorPlate = 0xFF101838;
constexpr u32 kVhColorTextWhite = 0xFFF8F8F0;

void vh_snes_canvas_init(VhSnesCanvas* canvas, u32* pixels, int width, int height);
// Text/icon palette 1-6 (gold, red, green, light blue, orange, grey); anything else is white.
u32 vh_snes_palette_color(int index);

void draw_snes_rect_fill(VhSnesCanvas* canvas, int x, int y, int w, int h, u32 color);
void draw_snes_rect_outline(VhSnesCanvas* canvas, int x, int y, int w, int h, u32 color);
void draw_snes_window_fill(VhSnesCanvas* canvas, int x, int y, int w, int h);
void draw_snes_9slice_box(VhSnesCanvas* canvas, int x, int y, int w, int h, bool filled);
void draw_snes_tile_text(VhSnesCanvas* canvas, int x, int y, const char* text, int color_index);
void draw_snes_compact_text(VhSnesCanvas* canvas, int x, int y, const char* text,
                            int color_index);
void draw_snes_gauge_bar(VhSnesCanvas* canvas, int x, int y, int w, int h, int value,
                         int maximum, u32 fill_color, u32 back_color);
void draw_snes_icon(VhSnesCanvas* canvas, int x, int y, int icon, int color_index);
void draw_snes_header_plate(VhSnesCanvas* canvas, int x, int y, int w, const char* text,
                            int color_index);
void draw_snes_mini_tarot_card(VhSnesCanvas* canvas, int x, int y, int index, bool selected);
void draw_snes_zodiac_gem(VhSnesCanvas* canvas, int x, int y, int index, bool found);
void draw_snes_tapestry_pillar(VhSnesCanvas* canvas, int x, int y, int w, int h);

// Texts are UTF-8. The font covers printable ASCII (lower case with its own glyphs), the
// Latin-1 letters and signs most names use, and the Russian alphabet; any other character
// draws a hollow box, so a name keeps its length.
// The 7 row bytes drawn for a character code point (bit 4 = leftmost column): all zero for
// the blank and control characters, the hollow box for one the font lacks.
const u8* get_glyph_5x7(u32 ch);
void render_glyph_with_shadow(VhSnesCanvas* canvas, int x, int y, u32 ch, u32 color,
                              bool bold);
// The code point at the start of `text` into `*codepoint` (may be null); returns the bytes
// it takes, 0 at the end of the text. A malformed byte is U+FFFD and takes one byte.
int vh_snes_utf8_decode(const char* text, u32* codepoint);
// The ASCII letters of a text as capitals, in place: the menus and notices write their lines
// in capitals (other characters, and any UTF-8 sequence, stay as they are).
void vh_snes_text_upper(char* text);
// Characters (not bytes) in a UTF-8 text: what a text advances by, in glyphs.
int vh_snes_text_length(const char* text);
// The end of a UTF-8 text as a line of `chars` characters shows it: all of it when it fits,
// else ".." and its last characters (a path's end names its file); a character is never cut
// in two.
std::string vh_snes_text_tail(const char* text, int chars);
