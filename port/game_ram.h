// The game's memory as the desktop shell sees it: where the game keeps the variables that the
// wing panels, their telemetry and the mouse layer read (or, for the mouse layer, write), how
// to read them out of a machine's work RAM and sprite table, and which screen is showing.
// Everything here works on the two memories passed in; nothing keeps state.
#pragma once
#include "snes/types.h"

// ---- Work-RAM cells (offsets into the 128 KiB work RAM, bank $7E) -----------------------------
// 16-bit cells are little-endian; "W" marks the ones the mouse layer writes.

constexpr u32 kVhGameTarotFlag = 0x0010;        // 1 while a tarot reading is on screen
constexpr u32 kVhGameCameraX = 0x00BD;          // 16, W: camera on the stage map
constexpr u32 kVhGameCameraY = 0x00BF;          // 16, W
constexpr u32 kVhGameScreenState = 0x00CB;      // 1 stage map, 3 world-map screens
constexpr u32 kVhGameSubState = 0x00CC;         // $10 tactical; with state 3: 3 tarot, $0D world
constexpr u32 kVhGameControlState = 0x00CE;     // 3 in battle, 0 under tactical control
constexpr u32 kVhGameMenuCursorX = 0x0104;      // W
constexpr u32 kVhGameMenuCursorY = 0x0105;      // W: $77 icon bar, $E0 world map
constexpr u32 kVhGameMenuKind = 0x0106;         // $CE icon bar, $CC formation menu
constexpr u32 kVhGameIconSelected = 0x0474;     // W
constexpr u32 kVhGameIconCursorX = 0x0476;      // W
constexpr u32 kVhGameIconClear = 0x0477;        // W
constexpr u32 kVhGameFormationCell = 0x0478;    // W
constexpr u32 kVhGameWorldMarker = 0x047A;      // W: selected world-map marker
constexpr u32 kVhGameWorldPointer = 0x07A2;     // 16: set on the world map
constexpr u32 kVhGameMapState = 0x07BA;         // $FF in the map screens
constexpr u32 kVhGameTarotHand = 0x0DBE;        // kVhGameHandSize card numbers
constexpr u32 kVhGameCameraMinX = 0x14CB;       // 16
constexpr u32 kVhGameCameraMinY = 0x14CD;       // 16
constexpr u32 kVhGameCameraMaxX = 0x14CF;       // 16
constexpr u32 kVhGameCameraMaxY = 0x14D1;       // 16
constexpr u32 kVhGameMapWidthTiles = 0x14D3;    // 16: 8-pixel tiles, 0 = not set
constexpr u32 kVhGameMapHeightTiles = 0x14D5;   // 16
constexpr u32 kVhGameCameraCopyX = 0x14D7;      // 16, W
constexpr u32 kVhGameCameraCopyY = 0x14D9;      // 16, W
constexpr u32 kVhGameCursorClearA = 0x14DB;     // 16, W
constexpr u32 kVhGameCursorFlag = 0x14DD;       // W
constexpr u32 kVhGameCursorX = 0x14DE;          // 16, W: game cursor on screen
constexpr u32 kVhGameCursorY = 0x14E0;          // 16, W
constexpr u32 kVhGameCursorMapX = 0x14E2;       // 16, W: game cursor on the map
constexpr u32 kVhGameCursorMapY = 0x14E4;       // 16, W
constexpr u32 kVhGameFieldState = 0x14E6;       // above $3F on the stage map
constexpr u32 kVhGameCursorClearB = 0x14E7;     // 16, W
constexpr u32 kVhGameHour = 0x1570;
constexpr u32 kVhGameMinute = 0x1571;
constexpr u32 kVhGameFunds = 0x1578;            // 32
constexpr u32 kVhGameReputation = 0x157C;
constexpr u32 kVhGameInventory = 0x157E;        // kVhGameInventorySize item codes
constexpr u32 kVhGameUnitX = 0x18AF;            // 16 per unit slot
constexpr u32 kVhGameUnitY = 0x18D9;            // 16 per unit slot
constexpr u32 kVhGameLocationX = 0x1A95;        // 16 per location
constexpr u32 kVhGameLocationY = 0x1B0D;        // 16 per location
constexpr u32 kVhGameLocationIncome = 0x1B5D;   // 16 per location
constexpr u32 kVhGameLocationAlignment = 0x1C25;
constexpr u32 kVhGameLocationFlags = 0x1C4D;    // kVhGameLiberated, kVhGameHiddenPoi
constexpr u32 kVhGameLordLevel = 0xF148;
constexpr u32 kVhGameSquadAlignment = 0xF42D;
constexpr u32 kVhGameBattleFlag = 0xF92B;
constexpr u32 kVhGamePlayerDamage = 0xF942;     // 16
constexpr u32 kVhGameEnemyDamage = 0xF944;      // 16

// Table sizes.
constexpr int kVhGameUnitSlots = 21;     // slots 0-9 the player's squads, 10-20 enemies
constexpr int kVhGamePlayerSquads = 10;
constexpr int kVhGameLocations = 20;     // towns and other points of interest
constexpr int kVhGameInventorySize = 64;
constexpr int kVhGameHandSize = 14;

constexpr u8 kVhGameLiberated = 0x01;
constexpr u8 kVhGameHiddenPoi = 0x02;

// Values the game has not set yet: the work-RAM fill after a hard reset.
constexpr u8 kVhGameFill8 = 0x55;
constexpr u16 kVhGameFill16 = 0x5555;
constexpr u32 kVhGameFill32 = 0x55555555;

// ---- Readers and writers ------------------------------------------------------------------------

inline u8 vh_game_read8(const u8* wram, u32 at) { return wram[at]; }
inline u16 vh_game_read16(const u8* wram, u32 at) {
  return static_cast<u16>(wram[at] | wram[at + 1] << 8);
}
inline u32 vh_game_read32(const u8* wram, u32 at) {
  return vh_game_read16(wram, at) | static_cast<u32>(vh_game_read16(wram, at + 2)) << 16;
}
inline void vh_game_write8(u8* wram, u32 at, int value) { wram[at] = static_cast<u8>(value); }
inline void vh_game_write16(u8* wram, u32 at, int value) {
  wram[at] = static_cast<u8>(value);
  wram[at + 1] = static_cast<u8>(value >> 8);
}

struct VhGamePoint {
  u16 x;
  u16 y;
};

// Unit slot `slot` (0 to kVhGameUnitSlots - 1) and map location `index` (0 to
// kVhGameLocations - 1). Inline like the readers above: the telemetry's threat scan pairs
// every enemy with every location each frame.
inline VhGamePoint vh_game_unit(const u8* wram, int slot) {
  return {vh_game_read16(wram, kVhGameUnitX + 2 * slot),
          vh_game_read16(wram, kVhGameUnitY + 2 * slot)};
}
inline VhGamePoint vh_game_location(const u8* wram, int index) {
  return {vh_game_read16(wram, kVhGameLocationX + 2 * index),
          vh_game_read16(wram, kVhGameLocationY + 2 * index)};
}
// The mouse layer's test: an entry is empty when a coordinate is $FFFF or both are 0.
inline bool vh_game_point_empty(VhGamePoint p) {
  return p.x == 0xFFFF || p.y == 0xFFFF || (p.x == 0 && p.y == 0);
}
// The telemetry's test: deployed or placed when both coordinates are within $1000 and not
// both 0 (so the reset fill $5555 counts as not placed).
inline bool vh_game_point_on_map(VhGamePoint p) {
  return p.x <= 0x1000 && p.y <= 0x1000 && !(p.x == 0 && p.y == 0);
}

// False while the reset fill still stands in the money and the map state: the game has not
// initialised its campaign.
bool vh_game_started(const u8* wram);

// Sprite n (0-127) of the PPU's 256-word low sprite table: word 2n holds X (low byte) and Y,
// word 2n + 1 the tile (low byte) and the attributes, whose bits 3-5 are the palette.
struct VhGameSprite {
  int x;
  int y;
  int tile;
  int palette;
};
VhGameSprite vh_game_sprite(const u16* oam, int n);

// World-map markers the cursor can rest on: palette-7 sprites on screen (Y up to $DF) among
// sprites 1 to kVhGameMarkerSprites.
constexpr int kVhGameMarkerSprites = 35;
constexpr int kVhGameMarkerMaxY = 0xDF;
constexpr int kVhGameMarkerPalette = 7;
bool vh_game_world_marker(const VhGameSprite& s);

// ---- Which screen is showing --------------------------------------------------------------------

// Scene codes: the kind of screen the wing panels decorate.
constexpr int kVhSceneStageMap = 0;
constexpr int kVhSceneBattle = 1;
constexpr int kVhSceneWorldMap = 2;
constexpr int kVhSceneTarot = 3;
constexpr int kVhSceneFormation = 4;
constexpr int kVhSceneNotRunning = 7;

// Cursor screens: the game screen whose cursor variables the mouse layer drives (its modes
// 0-4; the mouse layer adds its own wing-dock modes).
constexpr int kVhInputModeNone = 0;
constexpr int kVhInputModeTactical = 1;
constexpr int kVhInputModeIconBar = 2;
constexpr int kVhInputModeFormation = 3;
constexpr int kVhInputModeWorldMap = 4;

// `wram` is the machine's 128 KiB work RAM, `oam` the PPU's low sprite table (may be null:
// no sprite then counts). Without work RAM the scene is kVhSceneNotRunning.
int vh_game_scene(const u8* wram, const u16* oam);
// Needs work RAM; `oam` may be null as above.
int vh_game_cursor_screen(const u8* wram, const u16* oam);
