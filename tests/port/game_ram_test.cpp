// The game's memory as the shell reads it: the two screen questions side by side over the
// game's screens and the mixed states where they part, and the two tests of a map entry.
#include "port/game_ram.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace {

struct Memory {
  std::vector<u8> wram = std::vector<u8>(0x20000, 0);
  std::array<u16, 256> oam{};

  Memory() {
    for (int n = 0; n < 128; ++n) oam[2 * n] = 0xF000;  // every sprite off screen
    vh_game_write16(wram.data(), kVhGameFunds, 12000);   // a campaign is running
  }
  void sprite(int n, int x, int y, int tile, int palette) {
    oam[2 * n] = static_cast<u16>(y << 8 | x);
    oam[2 * n + 1] = static_cast<u16>(palette << 11 | tile);
  }
};

// The screen-state cells the game has on each screen, as the demo cartridge writes them:
// tarot flag, screen state, sub-state, control state, menu cursor X and Y, menu kind, world
// pointer, map state, field state, battle flag.
struct ScreenCells {
  int tarot, screen, sub, control, cursorX, cursorY, menu, pointer, map, field, battle;
};

void write(Memory& m, const ScreenCells& c) {
  u8* w = m.wram.data();
  vh_game_write8(w, kVhGameTarotFlag, c.tarot);
  vh_game_write8(w, kVhGameScreenState, c.screen);
  vh_game_write8(w, kVhGameSubState, c.sub);
  vh_game_write8(w, kVhGameControlState, c.control);
  vh_game_write8(w, kVhGameMenuCursorX, c.cursorX);
  vh_game_write8(w, kVhGameMenuCursorY, c.cursorY);
  vh_game_write8(w, kVhGameMenuKind, c.menu);
  vh_game_write16(w, kVhGameWorldPointer, c.pointer);
  vh_game_write8(w, kVhGameMapState, c.map);
  vh_game_write8(w, kVhGameFieldState, c.field);
  vh_game_write8(w, kVhGameBattleFlag, c.battle);
}

constexpr ScreenCells kStage{0, 1, 0x10, 0, 0, 0, 0, 0, 0xFF, 0x80, 0};
constexpr ScreenCells kBattle{0, 1, 0x10, 3, 0, 0, 0, 0, 0xFF, 0x20, 1};
constexpr ScreenCells kWorld{0, 3, 0x0D, 0, 0, 0xE0, 0, 1, 0xFF, 0x20, 0};
constexpr ScreenCells kTarot{1, 3, 3, 0, 0, 0, 0, 0, 0xFF, 0x20, 0};
constexpr ScreenCells kFormation{0, 1, 0, 0, 6, 48, 0xCC, 0, 0xFF, 0x20, 0};
constexpr ScreenCells kIconBar{0, 1, 0x10, 0, 0, 0x77, 0xCE, 0, 0xFF, 0x20, 0};

constexpr int kNoSprite = -1;

TEST(GameRamScreens, BothQuestionsOverTheScreensAndWhereTheyPart) {
  struct Case {
    const char* name;
    ScreenCells cells;
    bool squadDeployed;  // unit slot 0 on the map (as in the demo's campaign)
    int sprite;          // on-screen sprite number, kNoSprite for none
    int tile, palette;
    int scene, cursor;
  } cases[] = {
      // The game's screens: both questions recognise each.
      {"stage map", kStage, true, kNoSprite, 0, 0, kVhSceneStageMap, kVhInputModeTactical},
      {"battle", kBattle, true, kNoSprite, 0, 0, kVhSceneBattle, kVhInputModeNone},
      {"world map with its markers", kWorld, true, 24, 0x80, 7, kVhSceneWorldMap,
       kVhInputModeWorldMap},
      {"tarot reading", kTarot, true, kNoSprite, 0, 0, kVhSceneTarot, kVhInputModeNone},
      {"formation menu", kFormation, true, kNoSprite, 0, 0, kVhSceneFormation,
       kVhInputModeFormation},
      // Mixed states: each question follows its own user.
      {"world cells, squad deployed, no markers", kWorld, true, kNoSprite, 0, 0,
       kVhSceneStageMap, kVhInputModeWorldMap},
      {"world cells, no squad, no markers", kWorld, false, kNoSprite, 0, 0, kVhSceneWorldMap,
       kVhInputModeWorldMap},
      {"marker graphics in another palette",
       {0, 1, 0, 0, 0, 0xE0, 0, 0, 0x10, 0x20, 0}, true, 50, 0x82, 0, kVhSceneWorldMap,
       kVhInputModeNone},
      {"palette-7 sprite of another tile",
       {0, 1, 0, 0, 0, 0xE0, 0, 0, 0x10, 0x20, 0}, true, 5, 0x10, 7, kVhSceneStageMap,
       kVhInputModeWorldMap},
      {"palette-7 marker beyond the cursor's sprites",
       {0, 1, 0, 0, 0, 0xE0, 0, 0, 0x10, 0x20, 0}, true, 36, 0x80, 7, kVhSceneWorldMap,
       kVhInputModeNone},
      {"battle over the world cells", {0, 3, 0x0D, 3, 0, 0xE0, 0, 1, 0xFF, 0x20, 1}, false,
       kNoSprite, 0, 0, kVhSceneBattle, kVhInputModeWorldMap},
      {"formation grid over the stage field", {0, 1, 0x10, 0, 6, 48, 0xCC, 0, 0xFF, 0x80, 0},
       true, kNoSprite, 0, 0, kVhSceneStageMap, kVhInputModeFormation},
      {"icon bar", kIconBar, true, kNoSprite, 0, 0, kVhSceneStageMap, kVhInputModeIconBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory m;
    write(m, c.cells);
    vh_game_write16(m.wram.data(), kVhGameUnitX, c.squadDeployed ? 300 : 0xFFFF);
    if (c.sprite != kNoSprite) m.sprite(c.sprite, 100, 60, c.tile, c.palette);
    EXPECT_EQ(vh_game_scene(m.wram.data(), m.oam.data()), c.scene);
    EXPECT_EQ(vh_game_cursor_screen(m.wram.data(), m.oam.data()), c.cursor);
  }
}

TEST(GameRamScreens, BeforeTheGameRunsAndWithoutMemories) {
  Memory m;
  std::fill(m.wram.begin(), m.wram.end(), kVhGameFill8);
  EXPECT_FALSE(vh_game_started(m.wram.data()));
  EXPECT_EQ(vh_game_scene(m.wram.data(), m.oam.data()), kVhSceneNotRunning);
  EXPECT_EQ(vh_game_cursor_screen(m.wram.data(), m.oam.data()), kVhInputModeNone);
  vh_game_write8(m.wram.data(), kVhGameMapState, 0xFF);  // either cell set: running
  EXPECT_TRUE(vh_game_started(m.wram.data()));

  EXPECT_EQ(vh_game_scene(nullptr, m.oam.data()), kVhSceneNotRunning);
  EXPECT_EQ(vh_game_cursor_screen(nullptr, m.oam.data()), kVhInputModeNone);
  Memory world;
  write(world, kWorld);
  vh_game_write16(world.wram.data(), kVhGameUnitX, 300);
  world.sprite(24, 100, 60, 0x80, 7);
  EXPECT_EQ(vh_game_scene(world.wram.data(), nullptr), kVhSceneStageMap) << "no sprite counts";
  vh_game_write8(world.wram.data(), kVhGameMapState, 0x10);
  EXPECT_EQ(vh_game_cursor_screen(world.wram.data(), nullptr), kVhInputModeNone);
}

// The mouse layer skips empty entries; the telemetry counts placed ones. The two differ on the
// reset fill and on coordinates beyond the map.
TEST(GameRamEntries, EmptyAndOnTheMap) {
  struct Case {
    u16 x, y;
    bool empty, onMap;
  } cases[] = {
      {300, 200, false, true},     {0, 0, true, false},         {0, 5, false, true},
      {0xFFFF, 5, true, false},    {5, 0xFFFF, true, false},    {0x5555, 0x5555, false, false},
      {0x1000, 0x1000, false, true}, {0x1001, 5, false, false}, {5, 0x1001, false, false},
  };
  Memory m;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    vh_game_write16(m.wram.data(), kVhGameUnitX + 2 * 20, c.x);
    vh_game_write16(m.wram.data(), kVhGameUnitY + 2 * 20, c.y);
    vh_game_write16(m.wram.data(), kVhGameLocationX + 2 * 19, c.x);
    vh_game_write16(m.wram.data(), kVhGameLocationY + 2 * 19, c.y);
    const VhGamePoint unit = vh_game_unit(m.wram.data(), 20);
    const VhGamePoint place = vh_game_location(m.wram.data(), 19);
    EXPECT_EQ(unit.x, c.x);
    EXPECT_EQ(unit.y, c.y);
    EXPECT_EQ(place.x, c.x);
    EXPECT_EQ(place.y, c.y);
    EXPECT_EQ(vh_game_point_empty(unit), c.empty);
    EXPECT_EQ(vh_game_point_on_map(unit), c.onMap);
  }
}

}  // namespace
