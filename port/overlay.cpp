/*
 * Turns the current bindings and mouse settings into help, once as a painted panel and once as
 * plain text, and paints a small speed plate. Both help forms walk the same action indices, pad
 * buttons below kVhPadButtonCount and shortcuts from there on, and share the mouse rows, so a
 * change to those reaches both. Only the panel passes bindings through vh_overlay_binding_text,
 * since its font and columns are limited. No state is kept between calls.
 */
#include "port/overlay.h"

#include <algorithm>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/config.h"
#include "port/gui_menu.h"
#include "port/keymap.h"
#include "port/snes_ui_rasterizer.h"

// Key names made of characters the 5x7 font has no glyph for.
struct SpeltName {
  // Only the first character is compared, so each key must be a single character.
  const char* key;
  const char* shown;
};
static constexpr SpeltName kSpelt[] = {
    {"`", "BACKQUOTE"}, {"'", "QUOTE"}, {";", "SEMICOLON"}, {"\\", "BACKSLASH"},
    {"{", "LEFT BRACE"}, {"}", "RIGHT BRACE"}, {"_", "UNDERSCORE"}, {"@", "AT"},
    {"^", "CARET"}, {"~", "TILDE"}, {"\"", "DOUBLE QUOTE"},
};

void vh_overlay_binding_text(const char* binding, int max_chars, char* out, int out_size) {
  std::string text;
  // Works character by character, so names inside a list are replaced too: "a, `" becomes "A,
  // BACKQUOTE".
  for (const char* p = binding; *p; ++p) {
    const SpeltName* spelt = nullptr;
    for (const SpeltName& s : kSpelt) {
      if (*p == s.key[0]) spelt = &s;
    }
    if (spelt) {
      text += spelt->shown;
    } else {
      // toupper is undefined for negative values other than EOF, which a plain char above 127 may
      // be.
      text += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
  }
  if (text.empty()) text.push_back('-');
  // The cut comes after spelling out, as that can lengthen the text. With a limit of 21, 25
  // characters become 19 plus "..". A limit of 2 or less leaves the text whole.
  if (max_chars > 2 && static_cast<int>(text.size()) > max_chars) {
    text.resize(static_cast<size_t>(max_chars - 2));
    text.append("..");
  }
  snprintf(out, static_cast<size_t>(out_size), "%s", text.c_str());
}

static constexpr int kRowStep = 14;
static constexpr int kPadColumnX = 60;
static constexpr int kShortcutColumnX = 408;
static constexpr int kListTop = 80;

struct MouseLine {
  const char* action;
  // Null stands for the text that edge_effect builds from the settings.
  const char* effect;
};

// The mouse rows of the help; the edge line's effect depends on the settings.
static constexpr MouseLine kMouseLines[] = {
    {"MOVE", "THE CURSOR FOLLOWS  -  A DIRECTION KEY TAKES CONTROL BACK"},
    {"LEFT CLICK", "A  -  ON A SQUAD IN THE LEFT WING: JUMP TO IT"},
    {"RIGHT CLICK", "B"},
    {"RIGHT OR MIDDLE DRAG", "PANS THE MAP"},
    {"POINTER AT THE EDGE", nullptr},
};
static constexpr const char* kMenuLine =
    "MENUS: ARROWS OR D-PAD MOVE, ENTER OR A CONFIRMS, ESC OR B GOES BACK, TAB OR SELECT: NEXT TAB";
static constexpr const char* kWindowLine =
    "FULLSCREEN: F11 OR ALT+ENTER  QUIT: ESC, THEN SYSTEM, QUIT TO DESKTOP (OR CLOSE THE WINDOW)";

static void edge_effect(const VhConfig* config, char* out, size_t size) {
  if (config->edge_pan_enabled) {
    snprintf(out, size, "PANS THE MAP %u PIXELS A FRAME", unsigned{config->edge_pan_speed});
  } else {
    snprintf(out, size, "NOTHING (EDGE PANNING IS OFF)");
  }
}

void vh_overlay_print_help(const VhConfig* config, FILE* out) {
  fprintf(out, "  %-22s %-28s %s\n", "CONSOLE PAD", "KEYS", "GAMEPAD");
  for (int a = 0; a < kVhActionCount; a++) {
    if (a == kVhPadButtonCount) fprintf(out, "  %-22s %-28s %s\n", "SHORTCUTS", "KEYS", "GAMEPAD");
    // The widths are minimums: a long binding pushes the next column right instead of being cut.
    fprintf(out, "  %-22s %-28s %s\n", vh_action_info(a).label, config->keys[a],
            config->pad[a][0] ? config->pad[a] : "-");
  }
  fprintf(out, "  %s%s\n", "MOUSE", config->mouse_enabled ? "" : "  (OFF IN SETTINGS)");
  char edge[64];
  edge_effect(config, edge, sizeof edge);
  for (const MouseLine& line : kMouseLines) {
    fprintf(out, "  %-22s %s\n", line.action, line.effect ? line.effect : edge);
  }
  fprintf(out, "  %s\n", kMenuLine);
  fprintf(out, "  %s\n", kWindowLine);
}

void vh_overlay_render_fast_forward(u32* canvas, double speed) {
  if (!canvas || speed == 1.0) return;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, canvas, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  char text[32];
  // Zero must be caught before the number is printed. %g drops trailing zeros, so 4.0 reads ">>
  // 4X" and 2.5 reads ">> 2.5X".
  if (speed <= 0) snprintf(text, sizeof text, ">> MAX");
  else snprintf(text, sizeof text, ">> %gX", speed);
  // Six pixels a character and six of padding on each side: ">> 4X" gives 12 + 30 = 42.
  const int w = 12 + 6 * static_cast<int>(strlen(text));
  const int x = kVhMenuCanvasWidth - w - 6;
  draw_snes_rect_fill(&cv, x, 6, w, 16, kVhColorPlate);
  draw_snes_rect_outline(&cv, x, 6, w, 16, kVhColorFrameMid);
  draw_snes_compact_text(&cv, x + 6, 11, text, 1);
}

void vh_overlay_render_help(const VhConfig* config, u32* canvas) {
  if (!config || !canvas) return;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, canvas, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  for (int i = 0; i < kVhMenuCanvasWidth * kVhMenuCanvasHeight; ++i) {
    // Halves each colour channel at once. The mask drops the bit that the shift carries into the
    // neighbouring channel: 0xFF8040 becomes 0x7F4020. This has to precede the panel, or the panel
    // would be dimmed too.
    canvas[i] = 0xFF000000u | ((canvas[i] >> 1) & 0x7F7F7Fu);
  }
  draw_snes_9slice_box(&cv, 40, 16, 720, 416, true);
  draw_snes_header_plate(&cv, 56, 28, 688, "CONTROLS  -  PRESS [F1] TO RETURN TO THE GAME", 1);

  char text[96];
  draw_snes_tile_text(&cv, kPadColumnX, 50, "CONSOLE PAD", 4);
  draw_snes_compact_text(&cv, kPadColumnX, 66, "BUTTON", 6);
  draw_snes_compact_text(&cv, kPadColumnX + 60, 66, "KEYS", 6);
  draw_snes_compact_text(&cv, kPadColumnX + 210, 66, "GAMEPAD", 6);
  for (int a = 0; a < kVhPadButtonCount; a++) {
    const int y = kListTop + kRowStep * a;
    draw_snes_compact_text(&cv, kPadColumnX, y, vh_action_info(a).label, 1);
    // At six pixels a character, 24 take 144 of the 150 pixels before the gamepad column. The 21
    // allowed there end at x 396, short of the shortcuts at 408.
    vh_overlay_binding_text(config->keys[a], 24, text, sizeof text);
    draw_snes_compact_text(&cv, kPadColumnX + 60, y, text, 0);
    vh_overlay_binding_text(config->pad[a], 21, text, sizeof text);
    draw_snes_compact_text(&cv, kPadColumnX + 210, y, text, 3);
  }

  draw_snes_tile_text(&cv, kShortcutColumnX, 50, "SHORTCUTS", 4);
  draw_snes_compact_text(&cv, kShortcutColumnX, 66, "ACTION", 6);
  draw_snes_compact_text(&cv, kShortcutColumnX + 126, 66, "KEYS", 6);
  for (int a = kVhPadButtonCount; a < kVhActionCount; a++) {
    const int y = kListTop + kRowStep * (a - kVhPadButtonCount);
    draw_snes_compact_text(&cv, kShortcutColumnX, y, vh_action_info(a).label, 1);
    std::string keys = config->keys[a];
    // Shortcuts have one column for both devices: keys "F5" and pad "back" show as "F5, PAD BACK".
    // With neither bound, the empty string comes out as "-".
    if (config->pad[a][0]) keys += std::string(keys.empty() ? "" : ", ") + "PAD " + config->pad[a];
    vh_overlay_binding_text(keys.c_str(), 34, text, sizeof text);
    draw_snes_compact_text(&cv, kShortcutColumnX + 126, y, text, 0);
  }

  // Below the longer of the two lists (the shortcuts outnumber the pad's twelve buttons).
  const int rows = std::max(kVhPadButtonCount, kVhActionCount - kVhPadButtonCount);
  // The last help line starts 98 pixels below this. With 17 rows that is y 418; an eighteenth
  // would put it at 432, where the panel ends.
  const int mouse_top = kListTop + kRowStep * rows + 2;
  draw_snes_tile_text(&cv, kPadColumnX, mouse_top, config->mouse_enabled ? "MOUSE" : "MOUSE  (OFF IN SETTINGS)", 4);
  char edge[64];
  edge_effect(config, edge, sizeof edge);
  int y = mouse_top + 16;
  for (const MouseLine& line : kMouseLines) {
    draw_snes_compact_text(&cv, kPadColumnX, y, line.action, 1);
    draw_snes_compact_text(&cv, kPadColumnX + 132, y, line.effect ? line.effect : edge, 0);
    y += kRowStep - 2;
  }
  draw_snes_compact_text(&cv, kPadColumnX, y + 8, kMenuLine, 6);
  draw_snes_compact_text(&cv, kPadColumnX, y + 8 + kRowStep, kWindowLine, 6);
}
