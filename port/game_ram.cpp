#include "port/game_ram.h"

bool vh_game_started(const u8* wram) {
  return !(vh_game_read32(wram, kVhGameFunds) == kVhGameFill32 &&
           vh_game_read8(wram, kVhGameMapState) == kVhGameFill8);
}

VhGameSprite vh_game_sprite(const u16* oam, int n) {
  const u16 w0 = oam[2 * n];
  const u16 w1 = oam[2 * n + 1];
  return {w0 & 0xFF, w0 >> 8, w1 & 0xFF, (w1 >> 11) & 7};
}

bool vh_game_world_marker(const VhGameSprite& s) {
  return s.y <= kVhGameMarkerMaxY && s.palette == kVhGameMarkerPalette;
}

// ---------------------------------------------------------------------------------------------
// Which screen is showing
//
// Two questions with two rules, kept apart on purpose. The wing panels ask what kind of screen
// is showing, to decorate it; the mouse layer asks whose cursor the game reads right now, to
// drive it. Where the rules differ, each follows its user:
// - World-map sprites: the panels look for the marker graphics (tiles $80-$8C) anywhere in the
//   sprite table; the mouse layer needs markers it can put the cursor on, which are the
//   palette-7 sprites 1-35 its world-map mapping scans (vh_game_world_marker).
// - Precedence: for the panels a battle, a tarot reading and the stage field (state byte above
//   $3F) outrank the menus; for the mouse layer an open icon bar or formation grid comes
//   first, since its cursor is the one the game reads while it is open.
// - The world screen: the mouse layer follows the game's map state ($FF) with the world
//   pointer set, whatever the units; the panels take the world state (sub-state $0D or the
//   pointer set) as the world map only while the first squad slot is empty, and otherwise
//   need the marker sprites.
// Both rules see the same screens of a running game (the demo cartridge writes the cells of
// each screen so that both recognise it); they part only on mixed states.
// ---------------------------------------------------------------------------------------------

static bool worldPointerSet(const u8* wram) {
  const u16 pointer = vh_game_read16(wram, kVhGameWorldPointer);
  return pointer != 0 && pointer != kVhGameFill16;
}

static bool markerGraphicsShown(const u16* oam) {
  if (!oam) return false;
  for (int n = 0; n < 128; ++n) {
    const VhGameSprite s = vh_game_sprite(oam, n);
    if (s.y <= kVhGameMarkerMaxY && s.tile >= 0x80 && s.tile <= 0x8C) return true;
  }
  return false;
}

static bool cursorMarkersShown(const u16* oam) {
  if (!oam) return false;
  for (int n = 1; n <= kVhGameMarkerSprites; ++n)
    if (vh_game_world_marker(vh_game_sprite(oam, n))) return true;
  return false;
}

static bool inBattle(const u8* wram) {
  if (vh_game_read8(wram, kVhGameControlState) == 3) return true;
  const u16 player = vh_game_read16(wram, kVhGamePlayerDamage);
  const u16 enemy = vh_game_read16(wram, kVhGameEnemyDamage);
  if ((enemy >= 1 && enemy <= 9999) || (player >= 1 && player <= 9999)) return true;
  const u8 flag = vh_game_read8(wram, kVhGameBattleFlag);
  return flag != 0 && flag != kVhGameFill8 &&
         !(player == kVhGameFill16 && enemy == kVhGameFill16);
}

int vh_game_scene(const u8* wram, const u16* oam) {
  if (!wram) return kVhSceneNotRunning;
  const bool tarotFlag = vh_game_read8(wram, kVhGameTarotFlag) == 1;
  if (!vh_game_started(wram) && !tarotFlag) return kVhSceneNotRunning;
  if (inBattle(wram)) return kVhSceneBattle;
  if (tarotFlag) return kVhSceneTarot;
  const bool worldState = vh_game_read8(wram, kVhGameScreenState) == 3;
  const u8 sub = vh_game_read8(wram, kVhGameSubState);
  if (worldState && sub == 3 && vh_game_read16(wram, kVhGameWorldPointer) == 0 &&
      vh_game_read8(wram, kVhGameMapState) == 0xFF)
    return kVhSceneTarot;
  const u8 field = vh_game_read8(wram, kVhGameFieldState);
  if (field != kVhGameFill8 && field > 0x3F) return kVhSceneStageMap;
  const u8 cursorY = vh_game_read8(wram, kVhGameMenuCursorY);
  if (vh_game_read8(wram, kVhGameMenuKind) == 0xCC && cursorY <= 0xDF) return kVhSceneFormation;
  if (worldState && (sub == 0x0D || worldPointerSet(wram))) {
    const u16 firstSquad = vh_game_read16(wram, kVhGameUnitX);
    if (firstSquad == kVhGameFill16 || firstSquad == 0xFFFF || firstSquad == 0)
      return kVhSceneWorldMap;
  }
  if (cursorY == 0xE0 && markerGraphicsShown(oam)) return kVhSceneWorldMap;
  return kVhSceneStageMap;
}

int vh_game_cursor_screen(const u8* wram, const u16* oam) {
  if (!wram) return kVhInputModeNone;
  const u8 menuKind = vh_game_read8(wram, kVhGameMenuKind);
  const u8 cursorY = vh_game_read8(wram, kVhGameMenuCursorY);
  if (menuKind == 0xCE && cursorY == 0x77) return kVhInputModeIconBar;
  if (menuKind == 0xCC && cursorY <= 0xDF) return kVhInputModeFormation;

  // The stage field's state byte: above $3F the field is up, and its cursor is live only under
  // tactical control.
  const u8 field = vh_game_read8(wram, kVhGameFieldState);
  const bool underControl = vh_game_read8(wram, kVhGameControlState) == 0;
  const int fieldScreen =
      field == kVhGameFill8 || !underControl ? kVhInputModeNone : kVhInputModeTactical;
  const u8 mapState = vh_game_read8(wram, kVhGameMapState);
  if (vh_game_read8(wram, kVhGameScreenState) == 3) {
    if (mapState == 0xFF && worldPointerSet(wram)) return kVhInputModeWorldMap;
    if (field > 0x3F) return fieldScreen;
    if (cursorY == 0xE0 && cursorMarkersShown(oam)) return kVhInputModeWorldMap;
    return kVhInputModeNone;
  }
  if (cursorY == 0xE0 && field <= 0x3F && cursorMarkersShown(oam)) return kVhInputModeWorldMap;
  const bool tactical = vh_game_read8(wram, kVhGameScreenState) == 1 &&
                        vh_game_read8(wram, kVhGameSubState) == 0x10 && underControl &&
                        mapState != kVhGameFill8;
  if (tactical) return kVhInputModeTactical;
  if (field > 0x3F) return fieldScreen;
  return kVhInputModeNone;
}
