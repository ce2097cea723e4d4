/*
 * Composes the 800x448 output image from the game's frame and the presentation record. Painting
 * runs from back to front: a scene backdrop, the frame doubled into the centre columns, the two
 * side wings, and last the grimoire if it is open. Nothing is blended or sorted, so this call
 * order alone decides what stays visible. The scene code picks both the backdrop and the pair of
 * wings, and the display mode decides whether wings are drawn at all. Panels mix live telemetry
 * from the record with fixed text rows, both placed at absolute canvas coordinates.
 */
#include "port/wings.h"

#include <cstdio>

#include "port/game_ram.h"
#include "port/snes_ui_rasterizer.h"

namespace {

// The layout has to add up: 144 + 512 + 144 = 800 columns, and 224 frame rows doubled make 448.
// Many panels below repeat these numbers as literals (656 is kRightWingX), so a change here does
// not move them.
constexpr int kCanvasW = 800;
constexpr int kCanvasH = 448;
constexpr int kWingW = 144;
constexpr int kPictureX = 144;
constexpr int kPictureW = 512;  // the 256-pixel frame doubled
constexpr int kRightWingX = kPictureX + kPictureW;
constexpr int kFrameW = 256;
constexpr int kFrameH = 224;

// The top byte is always 0xFF and red sits above green and blue: rgb(0x28, 0x58, 0x98) is
// 0xFF285898.
constexpr u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | r << 16 | g << 8 | b; }

constexpr u32 kSky = rgb(0x28, 0x58, 0x98);
constexpr u32 kHorizon = rgb(0x58, 0x88, 0xC8);
constexpr u32 kRiver = rgb(0x20, 0x48, 0x88);
constexpr u32 kGrass = rgb(0x20, 0x58, 0x28);
constexpr u32 kDarkGrass = rgb(0x18, 0x48, 0x20);
constexpr u32 kNight = rgb(0x10, 0x20, 0x38);
constexpr u32 kField = rgb(0x18, 0x38, 0x20);
constexpr u32 kParchment = rgb(0x38, 0x30, 0x20);
constexpr u32 kParchmentLight = rgb(0x50, 0x40, 0x28);
constexpr u32 kDusk = rgb(0x08, 0x08, 0x20);
constexpr u32 kSquadHighlight = rgb(0x20, 0x38, 0x80);
constexpr u32 kStanceHighlight = rgb(0x28, 0x48, 0x98);
constexpr u32 kAlarm = rgb(0x48, 0x10, 0x18);
constexpr u32 kRadarGround = rgb(0x10, 0x18, 0x20);
constexpr u32 kRadarWater = rgb(0x20, 0x40, 0x78);
constexpr u32 kGaugeGreen = rgb(0x58, 0xF8, 0x78);
constexpr u32 kGaugeRed = rgb(0xF8, 0x48, 0x48);
constexpr u32 kRingGold = rgb(0xF8, 0xE0, 0x50);
constexpr u32 kRingRed = rgb(0xF8, 0x48, 0x48);
constexpr u32 kBlack = rgb(0, 0, 0);

// The squad list is a fixed roster, not live data: the game's memory as the shell knows it
// (game_ram.h) holds the squads' positions but not their names, terrain or health, and the
// demo cartridge keeps none either. These are placeholders with the wing's fixed texts, shown
// as they are; only the positions feed the left dock of the mouse layer.
constexpr const char* kPlaceholderSquadNames[] = {"1.ZORVAN KELTH", "2.VEDO KNIGHT",
                                                  "3.MIRALTH SKY",  "4.ODRIME MAGE",
                                                  "5.TORK VALKYR",  "6.KWEL BEAST"};
// The three roster arrays are parallel and need six entries each, because drawSquadWing walks them
// with one index.
constexpr const char* kPlaceholderSquadTerrain[] = {"PLN", "PLN", "SKY", "PLN", "FOR", "MTN"};
constexpr int kPlaceholderSquadHealth[] = {92, 100, 88, 100, 76, 95};
constexpr const char* kStances[] = {"[Q]LDR", "[W]STR", "[E]WEK", "[R]BST"};
constexpr const char* kCardTitles[] = {"I. MAGICIAN", "VI. LOVERS", "VII. CHARIOT"};
constexpr const char* kCardEffects[] = {"FIRE AOE DMG", "+2 QV / CHARM", "PHYS STRIKE"};
// Shown in dock slots the hand does not fill. Cards are numbered from 0, one below the numerals in
// kCardTitles: card 5 goes with VI and card 6 with VII.
constexpr u8 kDefaultCards[] = {0, 5, 6};
// Cards whose experience goes to the leader: casting them once he is level 4 costs alignment.
constexpr u8 kOverlevelCards[] = {0, 6, 7, 8, 10, 11, 12, 17};
constexpr const char* kHeroesFirst[] = {
    "[X] 01.VEDO     JOINED", "[X] 02.ODRIME   JOINED", "[X] 03.MIRALTH  JOINED",
    "[*] 04.TARVOLD  QV>=40", "[*] 05.TORK     READY",  "[*] 06.KWEL     READY",
    "[*] 07.QUENSAR  READY",  "[*] 08.LORVIA   ALI>=65", "[*] 09.HOLVERN  QV>=65"};
constexpr const char* kHeroesSecond[] = {
    "[*] 10.PELIS    QV>=50", "[*] 11.HASKELOR QV>=55", "[*] 12.VISS     PEARL",
    "[*] 13.DRUSK    QV>=67", "[*] 14.DORAKH   BLD.SWD", "[*] 15.MERIL    ALI>=60",
    "[*] 16.BRODE    DRG.SWD", "[!] 17.VAREK    QV<=35!", "[!] 18.OBRE     QV<=20!"};

// A fixed text row of a panel.
struct Row {
  // The row's top on the canvas, not relative to its panel; moving a panel means editing the rows
  // too.
  int y;
  const char* text;
  int color;
};

void text(VhSnesCanvas* c, int x, int y, int color, const char* s) {
  draw_snes_compact_text(c, x, y, s, color);
}

// Formatted text through a small fixed buffer; longer results are cut.
template <typename... Args>
void textf(VhSnesCanvas* c, int x, int y, int color, const char* format, Args... args) {
  // Leaves room for 31 characters and the terminator. The arguments pass through C varargs, so
  // callers convert the narrow record fields to unsigned or int to match the format.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, args...);
  draw_snes_compact_text(c, x, y, buffer, color);
}

void rows(VhSnesCanvas* c, int x, const Row* list, size_t count) {
  for (size_t k = 0; k < count; ++k) text(c, x, list[k].y, list[k].color, list[k].text);
}

// Takes the count from the array itself, so a table can gain or lose rows without a second edit.
template <size_t N>
void rows(VhSnesCanvas* c, int x, const Row (&list)[N]) {
  rows(c, x, list, N);
}

// The outline goes on after the fill, which covers the same rectangle and would otherwise hide it.
void box(VhSnesCanvas* c, int x, int y, int w, int h, u32 fill, u32 outline) {
  draw_snes_rect_fill(c, x, y, w, h, fill);
  draw_snes_rect_outline(c, x, y, w, h, outline);
}

// ---- Backdrop -------------------------------------------------------------------------------

// Fills columns [x0, x1) of rows [y0, y1).
void fillSpan(u32* canvas, int x0, int x1, int y0, int y1, u32 color) {
  for (int y = y0; y < y1; ++y) {
    u32* row = canvas + y * kCanvasW;
    for (int x = x0; x < x1; ++x) row[x] = color;
  }
}

// Rectangle (x, y, w, h) cut to the columns [x0, x1).
void fillConfined(u32* canvas, int x0, int x1, int x, int y, int w, int h, u32 color) {
  const int left = x > x0 ? x : x0;
  const int right = x + w < x1 ? x + w : x1;
  const int top = y > 0 ? y : 0;
  const int bottom = y + h < kCanvasH ? y + h : kCanvasH;
  if (left < right) fillSpan(canvas, left, right, top, bottom, color);
}

// The stage-map field scrolls with the game camera at half the picture's scale.
void drawStageField(u32* canvas, int x0, int x1, const u8* wram) {
  // Without work RAM the field is drawn as if the camera stood at 0, 0.
  const int camX = wram ? vh_game_read16(wram, kVhGameCameraX) : 0;
  const int camY = wram ? vh_game_read16(wram, kVhGameCameraY) : 0;
  fillSpan(canvas, x0, x1, 0, 64, kSky);
  // Repaints the lowest 16 rows of the sky, so it has to follow the sky fill.
  fillSpan(canvas, x0, x1, 48, 64, kHorizon);
  for (int y = 64; y < kCanvasH; ++y) {
    u32* row = canvas + y * kCanvasW;
    const int f = y / 2 + camY;
    int e = x0 / 2 + camX;
    // Tracks e modulo 180 by stepping and wrapping, so the remainder is computed once per row
    // instead of per pixel. Starting it at e % 180 for each span keeps the pattern continuous
    // across the two wings.
    int band = e % 180;
    for (int x = x0; x < x1; ++x) {
      // The river takes 15 of every 180 map columns, 30 canvas pixels wide, and wins over the
      // grass. Grass turns dark when (e + f) modulo 32 is 0-3, which makes diagonal stripes: a sum
      // of 35 leaves 3 and is dark, 36 leaves 4 and is not.
      row[x] = band >= 83 && band <= 97 ? kRiver : ((e + f) & 0x1C) ? kGrass : kDarkGrass;
      if (x & 1) {  // e = x / 2 + camera steps every second column
        ++e;
        if (++band == 180) band = 0;
      }
    }
  }
}

void drawCursorRing(VhSnesCanvas* c, const u8* wram) {
  const int x = wram ? vh_game_read16(wram, kVhGameCursorX) : 0;
  const int y = wram ? vh_game_read16(wram, kVhGameCursorY) : 0;
  // A cursor at x, y sits at 2x + 144, 2y on the canvas, and a 20-pixel ring starts 10 before
  // that: x = 50 gives 244 - 10 = 234. The second ring is inset by one pixel. The frame is painted
  // later and covers whatever part of the rings lies in its columns.
  draw_snes_rect_outline(c, 2 * x + 134, 2 * y - 10, 20, 20, kRingGold);
  draw_snes_rect_outline(c, 2 * x + 135, 2 * y - 9, 18, 18, kRingRed);
}

struct Span {
  int x0, x1;
};

// Column ranges whose backdrop can show. The picture covers its own columns, and in the wings
// mode the panels of scenes 0-3 cover both wings completely, so nothing is painted there.
int visibleSpans(const VhWidescreen* ws, bool hasPicture, Span* out) {
  const bool classic = ws->mode == kVhDisplayClassic;
  if (!hasPicture) {
    out[0] = classic ? Span{kPictureX, kRightWingX} : Span{0, kCanvasW};
    return 1;
  }
  // Relies on the stage map to tarot codes forming one unbroken range; a scene with panels added
  // outside it would get its backdrop painted under them.
  const bool panels = ws->mode == kVhDisplayWings && ws->scene >= kVhSceneStageMap &&
                      ws->scene <= kVhSceneTarot;
  if (classic || panels) return 0;
  out[0] = {0, kPictureX};
  out[1] = {kRightWingX, kCanvasW};
  return 2;
}

void drawBackdrop(VhSnesCanvas* c, const VhWidescreen* ws, const u8* wram, bool hasPicture) {
  u32* canvas = c->pixels;
  // The classic mode is black beside the picture; its scene fills stay behind the picture.
  if (ws->mode == kVhDisplayClassic) {
    if (hasPicture) {
      fillSpan(canvas, 0, kPictureX, 0, kCanvasH, kBlack);
      fillSpan(canvas, kRightWingX, kCanvasW, 0, kCanvasH, kBlack);
    } else {
      // With no picture the whole canvas goes black first; the single centre span is then filled
      // with the scene below.
      fillSpan(canvas, 0, kCanvasW, 0, kCanvasH, kBlack);
    }
  }
  Span spans[2];
  const int count = visibleSpans(ws, hasPicture, spans);
  switch (ws->scene) {
    case kVhSceneStageMap:
      // Each span is painted separately, yet the two wings still line up because the field derives
      // its pattern from the canvas column.
      for (int k = 0; k < count; ++k) drawStageField(canvas, spans[k].x0, spans[k].x1, wram);
      drawCursorRing(c, wram);
      break;
    case kVhSceneBattle:
      for (int k = 0; k < count; ++k) {
        // Night takes the top 140 rows and the field the remaining 308, so together they cover the
        // full height.
        fillConfined(canvas, spans[k].x0, spans[k].x1, 0, 0, kCanvasW, 140, kNight);
        fillConfined(canvas, spans[k].x0, spans[k].x1, 0, 140, kCanvasW, kCanvasH - 140, kField);
      }
      break;
    case kVhSceneWorldMap:
      for (int k = 0; k < count; ++k) {
        fillConfined(canvas, spans[k].x0, spans[k].x1, 0, 0, kCanvasW, kCanvasH, kParchment);
        fillConfined(canvas, spans[k].x0, spans[k].x1, 40, 40, 720, 368, kParchmentLight);
      }
      break;
    case kVhSceneTarot:
      for (int k = 0; k < count; ++k)
        fillConfined(canvas, spans[k].x0, spans[k].x1, 0, 0, kCanvasW, kCanvasH, kDusk);
      break;
    default:
      // A scene without a field of its own gets two pillars, each exactly one wing wide, on either
      // side of the picture's columns.
      draw_snes_tapestry_pillar(c, 0, 0, kWingW, kCanvasH);
      draw_snes_tapestry_pillar(c, kRightWingX, 0, kWingW, kCanvasH);
      break;
  }
}

// Each source pixel becomes a 2x2 block: pixel (10, 5) lands in columns 164-165 of rows 10-11. The
// frame must hold 256 x 224 pixels without padding between rows. It overwrites anything the
// backdrop put in the centre.
void drawPicture(u32* canvas, const u32* frame) {
  for (int y = 0; y < kFrameH; ++y) {
    const u32* in = frame + y * kFrameW;
    u32* top = canvas + 2 * y * kCanvasW + kPictureX;
    u32* bottom = top + kCanvasW;
    for (int x = 0; x < kFrameW; ++x) {
      const u32 p = in[x];
      top[2 * x] = top[2 * x + 1] = bottom[2 * x] = bottom[2 * x + 1] = p;
    }
  }
}

// ---- Stage map wings -------------------------------------------------------------------------

void drawSquadWing(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 0, 0, kWingW, kCanvasH, true);
  draw_snes_header_plate(c, 6, 6, 132, "DEPLOYED SQUADS", 1);
  // Rows are 62 pixels apart and their boxes 56 high, which leaves a gap of 6. The last box ends
  // at 390, just above the key hints at 404.
  for (int j = 0; j < 6; ++j) {
    const int t = 40 + 62 * j;
    // A highlight outside 0-5 matches no row, so nothing is lit.
    const bool lit = j == ws->highlight_squad;
    box(c, 8, t - 16, 128, 56, lit ? kSquadHighlight : kVhColorPlate,
        lit ? kVhColorFrameLight : kVhColorFrameDeep);
    text(c, 12, t - 12, lit ? 1 : 0, kPlaceholderSquadNames[j]);
    // Row 2 is the one with SKY terrain, so its label gets a different colour, and its last line a
    // different text.
    textf(c, 102, t - 12, j == 2 ? 4 : 6, "[%s]", kPlaceholderSquadTerrain[j]);
    draw_snes_gauge_bar(c, 12, t, 120, 8, kPlaceholderSquadHealth[j], 100, kGaugeGreen,
                        kVhColorShadow);
    textf(c, 12, t + 12, 0, "HP:%3d%% ORD:MARCH", kPlaceholderSquadHealth[j]);
    text(c, 12, t + 24, 4, j == 2 ? "HIGH SKY FLIGHT" : "FLY:+2 GRIFFON");
  }
  box(c, 8, 404, 128, 34, kVhColorPlate, kVhColorFrameLight);
  text(c, 14, 410, 1, "[TAB] CAMPAIGN GUIDE");
  text(c, 14, 422, 4, "[F10] 16:9 WING MODE");
}

void drawCampaignClock(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 656, 0, 144, 120, true);
  draw_snes_header_plate(c, 662, 6, 132, "REPUTATION & CLK", 1);
  textf(c, 666, 24, 0, "QALLIS VERN:%3u/100", unsigned{ws->reputation});
  // The gauge runs to 100, and extraction keeps the reputation within that limit.
  draw_snes_gauge_bar(c, 666, 36, 124, 10, ws->reputation, 100, kGaugeGreen, kVhColorShadow);
  draw_snes_icon(c, 666, 50, 1, 1);
  textf(c, 678, 50, 1, "KOLT:%8u K", unsigned{ws->funds});
  // The plus flag prints a sign for gains too, and the colour follows it; an income of exactly 0
  // counts as a gain.
  textf(c, 666, 64, ws->noon_income >= 0 ? 3 : 2, "NOON:%+8d K", ws->noon_income);
  draw_snes_icon(c, 666, 78, ws->daytime ? 2 : 3, 1);
  textf(c, 678, 78, 0, "%02u:%02u %s", unsigned{ws->hour}, unsigned{ws->minute},
        ws->daytime ? "DAY (+STR)" : "NIGHT(DRK)");
  // A reputation of exactly 70 already belongs to the second path.
  text(c, 666, 94, 4, ws->reputation < 70 ? "PATH: STAR / EMP" : "PATH: WORLD / SUN");
}

// Which of three layouts is drawn depends on the panel chosen during extraction. The city layout
// prints live values apart from its two SQ#00 rows, the enemy layout is fixed text, and the
// neutral one reads only the radar switch. A panel value that is not known falls through to
// neutral.
void drawTargetPanel(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 656, 120, 144, 176, true);
  if (ws->panel == kVhPanelCity) {
    draw_snes_header_plate(c, 662, 126, 132, "CITY LIBERATION", 1);
    textf(c, 666, 144, 1, "TARGET: CITY #%02u", unsigned{ws->target_location});
    textf(c, 666, 158, 0, "CITY MORALE:%3u ALI", unsigned{ws->location_alignment});
    text(c, 666, 176, 4, "BEST SQUAD MATCH:");
    textf(c, 666, 190, 0, "SQ#%02u (AVG ALI %2u)", unsigned{ws->squad_number},
          unsigned{ws->squad_alignment});
    // The warning relies on the number's own minus sign, while the success text writes its plus
    // itself: -2 prints as "WARN: -2 QV RANSACK" and 2 as "RESULT: +2 QV SAFE!".
    if (ws->liberation_result < 1)
      textf(c, 666, 206, 2, "WARN: %d QV RANSACK", int{ws->liberation_result});
    else
      textf(c, 666, 206, 3, "RESULT: +%d QV SAFE!", int{ws->liberation_result});
    text(c, 666, 226, 6, "SQ#00 (AVG ALI 42):");
    text(c, 666, 240, 5, "-> -2 QV MISMATCH!");
    textf(c, 666, 266, 4, "HIDDEN POI:%2u ON MAP", unsigned{ws->hidden_poi});
  } else if (ws->panel == kVhPanelEnemy) {
    draw_snes_header_plate(c, 662, 126, 132, "PRE-CLASH DRIFT", 2);
    static constexpr Row kRows[] = {
        {144, "HOVER: ENEMY SQUAD", 1},   {160, "KILL MORALITY DRIFT:", 4},
        {176, "00 LORD L6: -6A/-2C", 5},  {190, "01 VEDO L5: -5A/+0C", 5},
        {204, "02 CLER L5: +4A HOLY", 3}, {224, "ODDS: WIN (+85 DMG)", 3},
        {240, "WARN: OVERLEVEL ALI", 2},  {254, "PENALTY ON WEAK FOE", 6}};
    rows(c, 666, kRows);
  } else {
    draw_snes_header_plate(c, 662, 126, 132, "NEUTRAL & MOBILITY", 1);
    static constexpr Row kRows[] = {
        {144, "TERRAIN: FOREST", 3},     {158, "SPAWN: GHOST (LV 9)", 0},
        {174, "RECRUITER: CLERIC", 4},   {188, "STATUS: +ALI FARM!", 3},
        {208, "SQ#00 MOB: GROUND", 1},   {222, "FLY UPGRADE: NEED 2", 4},
        {236, "GRIFFON/HAWK -> SKY", 6}};
    rows(c, 666, kRows);
    textf(c, 666, 264, 4, "POI RADAR: [%s]", ws->poi_radar ? "ACTIVE" : "OFF");
  }
}

void drawRadar(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 656, 296, 144, 152, true);
  draw_snes_header_plate(c, 662, 302, 132, "SPATIAL RADAR", 1);
  box(c, 666, 318, 124, 72, kRadarGround, kVhColorFrameDeep);
  // The map and its marks are fixed decoration inside the box. They do not follow unit positions;
  // only the alarm strip below reads the record.
  draw_snes_rect_fill(c, 678, 328, 28, 22, kField);
  draw_snes_rect_fill(c, 724, 322, 3, 64, kRadarWater);
  draw_snes_rect_fill(c, 698, 342, 6, 6, kVhColorFrameLight);
  draw_snes_rect_fill(c, 712, 354, 5, 5, kGaugeGreen);
  draw_snes_rect_fill(c, 688, 334, 5, 5, kGaugeRed);
  box(c, 664, 394, 128, 44, kAlarm, kGaugeRed);
  // The unit number is the memory slot from readThreat, where enemies come after the player's
  // squads, so the first enemy is not number 0. The location number counts from 0.
  if (ws->threat) {
    text(c, 668, 399, 2, "! -5 QV RECAPTURE !");
    textf(c, 668, 412, 1, "ENM#%02u->CITY#%02u", unsigned{ws->threat_unit},
          unsigned{ws->threat_location});
    textf(c, 668, 425, 5, "INTERCEPT ETA:%3uT", unsigned{ws->threat_eta});
  } else {
    text(c, 668, 404, 3, "PERIMETER SECURE");
    text(c, 668, 418, 0, "0 TOWNS UNDER THREAT");
  }
}

// ---- Battle wings ----------------------------------------------------------------------------

void drawBattleLeft(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 0, 0, 144, 136, true);
  draw_snes_header_plate(c, 6, 6, 132, "CLASH TUG-OF-WAR", 1);
  const int player = ws->player_damage;
  const int enemy = ws->enemy_damage;
  textf(c, 10, 26, 0, "PLY:%3u VS ENM:%3u", unsigned(player), unsigned(enemy));
  const int total = player + enemy;
  // With no damage on either side the maximum becomes 1, so the gauge never gets a maximum of 0
  // and simply shows 0 of 1. With 30 against 10 it shows 30 of 40.
  draw_snes_gauge_bar(c, 10, 40, 124, 12, player, total ? total : 1, kGaugeGreen, kGaugeRed);
  const int margin = player - enemy;
  // A tie counts as a win for the player in both the colour and the outcome line.
  textf(c, 10, 58, margin >= 0 ? 3 : 2, "MARGIN: %+d DMG", margin);
  text(c, 10, 74, 1, margin >= 0 ? "OUTCOME: PUSH FOE!" : "OUTCOME: PUSHED BACK");
  text(c, 10, 92, 4, "ELEM WEAK: HOLY/FIRE");
  text(c, 10, 108, 6, "RESIST: BLACK MAGIC");

  draw_snes_9slice_box(c, 0, 136, 144, 176, true);
  draw_snes_header_plate(c, 6, 142, 132, "MORALITY DRIFT", 1);
  static constexpr Row kDrift[] = {
      {160, "KILL ALI/CHA DELTA:", 4},  {178, "00 LORD L06 (ALI 72)", 1},
      {190, " VS L3:-6A  UND:+4A", 5},  {208, "01 KNIGHT L05(ALI74)", 0},
      {220, " VS L3:-5A  UND:+4A", 5},  {238, "02 CLERIC L05(ALI88)", 0},
      {250, " PURIFY UNDEAD: +4A", 3},  {272, "03 VALKYR L05(ALI62)", 0},
      {284, " VS L5:+1A  UND:+3A", 3}};
  // The drift and turn tables are fixed text; in this wing only the damage figures come from the
  // record.
  rows(c, 10, kDrift);

  draw_snes_9slice_box(c, 0, 312, 144, 136, true);
  draw_snes_header_plate(c, 6, 318, 132, "TURN INITIATIVE", 1);
  static constexpr Row kTurns[] = {
      {338, "1.MIRALTH  AGI64 2X", 3}, {354, "2.ENM WIZ  AGI58 1X", 2},
      {370, "3.LORD     AGI55 2X", 4}, {386, "4.VEDO     AGI51 2X", 0},
      {402, "5.CLERIC   AGI47 2X", 0}, {420, "[SPACE] 3X SCRUB SPD", 1}};
  rows(c, 10, kTurns);
}

bool overlevelCard(u8 card) {
  for (u8 v : kOverlevelCards)
    if (v == card) return true;
  return false;
}

void drawBattleRight(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 656, 0, 144, 96, true);
  draw_snes_header_plate(c, 662, 6, 132, "TACTIC STANCE", 1);
  for (int j = 0; j < 4; ++j) {
    // Lays the four stances out in two columns and two rows: stance 2 goes to x 666, y 52. A
    // stance above 3 lights none of them.
    const int bx = j % 2 == 0 ? 666 : 730;
    const int by = j < 2 ? 24 : 52;
    const bool lit = j == ws->stance;
    box(c, bx, by, 58, 22, lit ? kStanceHighlight : kVhColorPlate,
        lit ? kVhColorFrameLight : kVhColorFrameDeep);
    text(c, bx + 10, by + 7, lit ? 1 : 0, kStances[j]);
  }

  draw_snes_9slice_box(c, 656, 96, 144, 352, true);
  draw_snes_header_plate(c, 662, 102, 132, "TAROT GUARD DOCK", 1);
  textf(c, 666, 120, 4, "HAND:%u/14 LORD LV%u", unsigned{ws->hand_count},
        unsigned{ws->lord_level});
  for (int j = 0; j < 3; ++j) {
    const int t = 148 + 86 * j;
    // Slots beyond the hand fall back to a default card: a hand of 3 and 9 shows those two, then
    // card 6 in the third slot. Only the first three cards of a longer hand appear.
    const u8 card = j < ws->hand_count ? ws->hand[j] : kDefaultCards[j];
    // Both conditions must hold: card 6 warns from leader level 4 upwards, while card 5 never
    // does. The flag drives the box colours, the card drawing and the two lines of advice, so
    // these always agree.
    const bool warn = overlevelCard(card) && ws->lord_level >= 4;
    box(c, 664, t - 8, 128, 78, warn ? kAlarm : kVhColorPlate,
        warn ? kGaugeRed : kVhColorFrameLight);
    draw_snes_mini_tarot_card(c, 668, t, card, warn);
    text(c, 690, t, 1, kCardTitles[j]);
    text(c, 690, t + 14, 0, kCardEffects[j]);
    if (warn) {
      text(c, 668, t + 34, 2, "! OVERLEVEL TRAP !");
      text(c, 668, t + 48, 5, "100% EXP->LORD -ALI");
    } else {
      text(c, 668, t + 34, 3, "SAFE TO CAST NOW");
      text(c, 668, t + 48, 4, "NO LORD ALI PENALTY");
    }
  }
  text(c, 666, 416, 1, "CLICK CARD OR F1-F7");
  text(c, 666, 428, 6, "TO CAST IMMEDIATELY");
}

// ---- World map wings -------------------------------------------------------------------------

void drawWorldLeft(VhSnesCanvas* c, const VhWidescreen* ws) {
  draw_snes_9slice_box(c, 0, 0, kWingW, kCanvasH, true);
  draw_snes_header_plate(c, 6, 6, 132, "ZODIAC & ESKARINE", 1);
  textf(c, 10, 24, 4, "STONES: %2u/12 FOUND", unsigned{ws->zodiac_count});
  // Gems run four to a row, so stone 5 sits at x 41, y 58. Bit i of the mask belongs to gem i, the
  // same order in which readZodiac sets the bits.
  for (int i = 0; i < 12; ++i)
    draw_snes_zodiac_gem(c, 10 + 31 * (i % 4), 40 + 18 * (i / 4), i,
                         (ws->zodiac_mask >> i) & 1);
  static constexpr Row kRelics[] = {{102, "QUICKSILVER: IN HAND", 3},
                                    {116, "PEDA TABLET: IN HAND", 3},
                                    {130, "ESKARINE: ON TRACK", 1}};
  // From here down the wing is fixed text; the stone count and gems above are its live part.
  rows(c, 10, kRelics);
  draw_snes_header_plate(c, 6, 152, 132, "ARMY READINESS", 1);
  static constexpr Row kArmy[] = {{172, "ROSTER: 38/100 UNITS", 0},
                                  {186, "SQUADS: 10/25 READY", 3},
                                  {200, "PROMOTABLE: 4 UNITS!", 1},
                                  {224, "[TAB] OPEN FULL 3-PG", 4},
                                  {238, "CAMPAIGN GRIMOIRE", 4}};
  rows(c, 10, kArmy);
}

// Takes no record because all of its content is fixed; showing live data here would mean passing
// the record in, as the left wing does.
void drawWorldRight(VhSnesCanvas* c) {
  draw_snes_9slice_box(c, 656, 0, 144, kCanvasH, true);
  draw_snes_header_plate(c, 662, 6, 132, "STAGE RECON", 1);
  static constexpr Row kRecon[] = {{24, "STAGE: BRESKA FOREST", 1},
                                   {38, "BOSS: MOLDAK (LV 10)", 2},
                                   {52, "ENEMY LVL: 07 - 09", 0},
                                   {66, "TOWNS: 7  TEMPLES: 2", 4},
                                   {80, "BURIED TREASURES: 3", 1}};
  rows(c, 666, kRecon);
  draw_snes_header_plate(c, 662, 102, 132, "18-HERO AUDITOR", 1);
  static constexpr Row kHeroes[] = {
      {122, "[X] VEDO     JOINED", 3}, {136, "[X] ODRIME   JOINED", 3},
      {150, "[X] MIRALTH  JOINED", 3}, {164, "[*] TORK     READY!", 1},
      {178, "[*] KWEL     READY!", 1}, {192, "[*] PELIS    QV>=50", 3},
      {206, "[*] HOLVERN  QV>=65", 3}, {220, "[*] DRUSK    QV>=67", 3}};
  rows(c, 666, kHeroes);
  box(c, 664, 244, 128, 84, kAlarm, kGaugeRed);
  static constexpr Row kTradeoffs[] = {{250, "! HERO TRADEOFFS !", 2},
                                       {266, "VAREK (REQ QV<=35):", 5},
                                       {278, " FORFEITS MUNDRAKEL", 0},
                                       {294, "OBRE (REQ QV<=20):", 2},
                                       {306, " FORFEITS TOP 3 END!", 0}};
  rows(c, 668, kTradeoffs);
}

// ---- Tarot reading wings ---------------------------------------------------------------------

void drawTarotWings(VhSnesCanvas* c) {
  draw_snes_9slice_box(c, 0, 0, kWingW, kCanvasH, true);
  draw_snes_header_plate(c, 6, 6, 132, "MOD & SEED CONFIG", 1);
  static constexpr Row kConfig[] = {
      {26, "PROFILE: TACTICIAN", 4},   {44, "[X] 16:9 WIDESCREEN", 3},
      {58, "[X] AREA 1 TELEMETRY", 3}, {72, "[ ] NO OVERLEVEL ALI", 6},
      {86, "[ ] +TEMPLE DRAWS", 6},    {110, "RANDOMIZER SEED:", 1},
      {124, " [VANILLA-1993-USA]", 0}};
  rows(c, 10, kConfig);
  box(c, 10, 152, 124, 28, kVhColorPlate, kVhColorFrameLight);
  text(c, 16, 162, 1, "[RE-DRAW 6 TAROTS]");

  draw_snes_9slice_box(c, 656, 0, 144, kCanvasH, true);
  draw_snes_header_plate(c, 662, 6, 132, "LORD ARCHETYPE", 1);
  static constexpr Row kClass[] = {{26, "PROJECTED CLASS:", 4},
                                   {40, "HOLY KNIGHT (ICE)", 1},
                                   {60, "FRONT: 2X BANISH", 0},
                                   {74, "BACK:  1X ICECLOUD", 3},
                                   {88, "       (ALL FOES!)", 3}};
  rows(c, 666, kClass);
  draw_snes_header_plate(c, 662, 112, 132, "STARTING STATS", 1);
  static constexpr Row kStats[] = {{132, "STR: 54 (+2)  HP:145", 0},
                                   {146, "INT: 58 (+4) AGI: 52", 0},
                                   {160, "ALI: 72 (+6) CHA: 64", 3},
                                   {174, "START QALLIS VN:  58", 1}};
  rows(c, 666, kStats);
}

// ---- Grimoire overlay ------------------------------------------------------------------------

void drawGrimoire(VhSnesCanvas* c) {
  draw_snes_9slice_box(c, 160, 32, 480, 384, true);
  draw_snes_header_plate(c, 168, 40, 464, "KADRIMAN CAMPAIGN GRIMOIRE [TAB TO CLOSE]", 1);

  draw_snes_9slice_box(c, 170, 58, 226, 346, true);
  draw_snes_header_plate(c, 176, 64, 214, "18 SPECIAL HEROES AUDIT", 1);
  // The colours follow the marks at the start of the strings: the first three heroes are joined,
  // and the last two of the second list carry the warning sign. Reordering a list means adjusting
  // these limits.
  for (int j = 0; j < 9; ++j) text(c, 180, 84 + 16 * j, j < 3 ? 3 : 0, kHeroesFirst[j]);
  for (int j = 0; j < 9; ++j) text(c, 180, 234 + 16 * j, j < 7 ? 1 : 2, kHeroesSecond[j]);

  draw_snes_9slice_box(c, 404, 58, 226, 168, true);
  draw_snes_header_plate(c, 410, 64, 214, "12 ZODIAC STONES & RELICS", 1);
  // Six gems to a row, with the first four always shown as found; the record's zodiac mask is not
  // consulted.
  for (int k = 0; k < 12; ++k)
    draw_snes_zodiac_gem(c, 416 + 34 * (k % 6), 84 + 20 * (k / 6), k, k < 4);
  static constexpr Row kRelics[] = {{130, "QUICKSILVER ($45): COLLECTED", 3},
                                    {144, "TABLET OF PEDA ($49): IN HAND", 3},
                                    {160, "HOLY SWORD ESKARINE: ON TRACK", 1},
                                    {176, "ENDING FORECAST: THE WORLD (#1)", 4}};
  rows(c, 416, kRelics);

  draw_snes_9slice_box(c, 404, 232, 226, 172, true);
  draw_snes_header_plate(c, 410, 238, 214, "MOD-AWARE PROMOTION TREE", 1);
  static constexpr Row kPromotions[] = {{258, "UNIT #01: TORK (FIGHTER LV 6)", 1},
                                        {274, "-> KNIGHT:   ELIGIBLE NOW! [*]", 3},
                                        {290, "-> SAMURAI:  NEED -9 ALI (<=65)", 5},
                                        {306, "-> NINJA:    NEED -39 ALI(<=35)", 6},
                                        {322, "-> BEAST M.: NEED +2 STR (>=52)", 5},
                                        {338, "-> DRAGOON:  RELIC ($49) READY!", 4},
                                        {360, "2,344-BIT EVENT DIFF: 0 DRIFT", 6}};
  rows(c, 416, kPromotions);
}

}  // namespace

// The canvas must hold 800 x 448 pixels, since the fills write to it directly by row offset. Work
// RAM and the game frame may both be null: the camera and cursor then read as 0, and the scene
// backdrop spreads into the picture's place. A null record or canvas draws nothing.
void vh_widescreen_render_frame(const VhWidescreen* ws, const u8* wram, const u32* game_frame,
                                u32* canvas) {
  if (!ws || !canvas) return;
  VhSnesCanvas c;
  vh_snes_canvas_init(&c, canvas, kCanvasW, kCanvasH);
  // Has to come before the picture and the wings, because its fills overwrite whole column ranges.
  drawBackdrop(&c, ws, wram, game_frame != nullptr);
  if (game_frame) drawPicture(canvas, game_frame);
  if (ws->mode == kVhDisplayWings) {
    switch (ws->scene) {
      case kVhSceneStageMap:
        drawSquadWing(&c, ws);
        drawCampaignClock(&c, ws);
        drawTargetPanel(&c, ws);
        drawRadar(&c, ws);
        break;
      case kVhSceneBattle:
        drawBattleLeft(&c, ws);
        drawBattleRight(&c, ws);
        break;
      case kVhSceneWorldMap:
        drawWorldLeft(&c, ws);
        drawWorldRight(&c);
        break;
      case kVhSceneTarot:
        drawTarotWings(&c);
        break;
      default:
        break;
    }
  }
  // Drawn last so that it lies over the picture, and outside the mode test, so it also opens in
  // the horizon and classic modes.
  if (ws->grimoire_open) drawGrimoire(&c);
}
