// Scene codes and campaign telemetry read from synthetic work RAM and sprite tables.
#include "port/widescreen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "port/input.h"

namespace {

using Bytes = std::vector<std::pair<u32, int>>;

// Stands in for the console's memory: 128 KiB of work RAM and the sprite table, both handed to the
// code under test as plain pointers. A test fills the RAM, pokes single bytes over it and then
// asks for the scene or the telemetry.
struct Ram {
  std::vector<u8> wram;
  std::array<u16, 256> oam{};

  explicit Ram(u8 fill = 0) : wram(0x20000, fill) {
    // Each sprite takes two words, and the high byte of the first is Y. Y $F0 keeps all 128 out of
    // the marker search; a zeroed table would put them at Y 0, which the search does accept.
    for (int n = 0; n < 128; ++n) oam[2 * n] = 0xF000;  // every sprite off screen
  }
  // The cast keeps only the low byte, so w16 can pass its whole value here without masking it.
  void w8(u32 a, int v) { wram[a] = static_cast<u8>(v); }
  // Low byte first, as the 65816 stores words: 10000 ($2710) becomes $10, then $27.
  void w16(u32 a, int v) {
    w8(a, v);
    w8(a + 1, v >> 8);
  }
  void w32(u32 a, u32 v) {
    w16(a, static_cast<int>(v & 0xFFFF));
    w16(a + 2, static_cast<int>(v >> 16));
  }
  // Pokes are applied in list order, so a later entry for the same address wins.
  void set(const Bytes& bytes) {
    for (auto [a, v] : bytes) w8(a, v);
  }
  // Leaves X and the attribute byte zero; only Y and the tile number matter to these tests. y must
  // fit in a byte, since the shift drops anything above it.
  void sprite(int n, int y, int tile) {
    oam[2 * n] = static_cast<u16>(y << 8);
    oam[2 * n + 1] = static_cast<u16>(tile);
  }
};

// Checks the defaults, the user switches and the null handling of the calls that take a record.
TEST(WidescreenSwitches, InitCycleAndToggle) {
  VhWidescreen ws;
  // Junk in every byte shows that init writes the fields checked below itself. With a zeroed
  // record, a forgotten field would still pass.
  std::memset(&ws, 0xA5, sizeof ws);
  vh_widescreen_init(&ws);
  EXPECT_TRUE(ws.poi_radar);
  EXPECT_EQ(ws.mode, 0);
  EXPECT_EQ(ws.scene, 0);
  EXPECT_FALSE(ws.grimoire_open);
  EXPECT_EQ(ws.highlight_squad, 0);
  EXPECT_EQ(ws.funds, 0u);
  EXPECT_EQ(ws.zodiac_count, 0);

  int mode = 0;
  // Starting from 0, four steps pass through all three modes and wrap once, from 2 back to 0.
  const int expected[] = {1, 2, 0, 1};
  for (int want : expected) {
    vh_widescreen_cycle_display_mode(&mode);
    EXPECT_EQ(mode, want);
  }
  vh_widescreen_toggle_grimoire(&ws);
  EXPECT_TRUE(ws.grimoire_open);
  vh_widescreen_toggle_grimoire(&ws);
  EXPECT_FALSE(ws.grimoire_open);

  // Missing records are ignored.
  vh_widescreen_init(nullptr);
  vh_widescreen_cycle_display_mode(nullptr);
  vh_widescreen_toggle_grimoire(nullptr);
  vh_widescreen_extract_telemetry(nullptr, nullptr, nullptr);
}

// One row of the scene table: work RAM is filled with `fill`, `bytes` are poked over it, and at
// most one sprite is placed on screen.
struct SceneCase {
  const char* name;
  u8 fill;
  Bytes bytes;
  int markerSprite;  // sprite at Y $DF with tile `markerTile`, -1 none
  int markerTile;
  int expected;
};

// Each row isolates one rule or sets two against each other to fix their order. For example, tarot
// flag 1 over the $55 fill gives 3 rather than 7, and $14E6 = $40 keeps scene 0 although the
// formation menu bytes are set.
TEST(WidescreenScene, EveryRule) {
  // Rows often come in pairs around a limit. Player damage $0F,$27 is 9999 and means battle, while
  // $10,$27 is 10000 and does not. Marker tiles run from $80 to $8C, so $7F and $8D are refused.
  // $55 bytes count as memory the game has not written yet.
  const SceneCase cases[] = {
      {"zero work RAM is the stage map", 0, {}, -1, 0, 0},
      {"reset fill", 0x55, {}, -1, 0, 7},
      {"reset fill with the tarot flag", 0x55, {{0x0010, 1}}, -1, 0, 3},
      {"reset fill, money set", 0x55, {{0x1578, 0}}, -1, 0, 0},
      {"battle state", 0, {{0x00CE, 3}}, -1, 0, 1},
      {"enemy damage 1", 0, {{0xF944, 1}}, -1, 0, 1},
      {"player damage 9999", 0, {{0xF942, 0x0F}, {0xF943, 0x27}}, -1, 0, 1},
      {"player damage 10000", 0, {{0xF942, 0x10}, {0xF943, 0x27}}, -1, 0, 0},
      {"battle flag", 0, {{0xF92B, 1}}, -1, 0, 1},
      {"battle flag with both damages unset",
       0,
       {{0xF92B, 1}, {0xF942, 0x55}, {0xF943, 0x55}, {0xF944, 0x55}, {0xF945, 0x55}},
       -1,
       0,
       0},
      {"battle flag with one damage unset",
       0,
       {{0xF92B, 1}, {0xF942, 0x55}, {0xF943, 0x55}},
       -1,
       0,
       1},
      {"battle flag $55", 0, {{0xF92B, 0x55}}, -1, 0, 0},
      {"tarot flag", 0, {{0x0010, 1}}, -1, 0, 3},
      {"tarot menu on the world screen", 0, {{0x00CB, 3}, {0x00CC, 3}, {0x07BA, 0xFF}}, -1, 0, 3},
      {"stage map state beats the formation menu",
       0,
       {{0x14E6, 0x40}, {0x0106, 0xCC}, {0x0105, 0x10}},
       -1,
       0,
       0},
      {"formation menu", 0, {{0x0106, 0xCC}, {0x0105, 0xDF}}, -1, 0, 4},
      {"formation menu, state $55",
       0,
       {{0x14E6, 0x55}, {0x0106, 0xCC}, {0x0105, 0x10}},
       -1,
       0,
       4},
      {"formation menu cursor off", 0, {{0x0106, 0xCC}, {0x0105, 0xE0}}, -1, 0, 0},
      {"world map sub-state $0D", 0, {{0x00CB, 3}, {0x00CC, 0x0D}}, -1, 0, 2},
      {"world map pointer set", 0, {{0x00CB, 3}, {0x07A2, 0x12}}, -1, 0, 2},
      {"world map, first unit $5555",
       0,
       {{0x00CB, 3}, {0x00CC, 0x0D}, {0x18AF, 0x55}, {0x18B0, 0x55}},
       -1,
       0,
       2},
      {"world map, first unit $FFFF",
       0,
       {{0x00CB, 3}, {0x00CC, 0x0D}, {0x18AF, 0xFF}, {0x18B0, 0xFF}},
       -1,
       0,
       2},
      {"world state with a deployed unit", 0, {{0x00CB, 3}, {0x00CC, 0x0D}, {0x18AF, 9}}, -1, 0, 0},
      {"world state, pointer unset",
       0,
       {{0x00CB, 3}, {0x07A2, 0x55}, {0x07A3, 0x55}},
       -1,
       0,
       0},
      {"marker sprite tile $80", 0, {{0x0105, 0xE0}}, 0, 0x80, 2},
      {"marker sprite 127 tile $8C", 0, {{0x0105, 0xE0}}, 127, 0x8C, 2},
      {"tile $8D is no marker", 0, {{0x0105, 0xE0}}, 5, 0x8D, 0},
      {"tile $7F is no marker", 0, {{0x0105, 0xE0}}, 5, 0x7F, 0},
      {"markers need $E0", 0, {{0x0105, 0xDF}}, 5, 0x80, 0},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Ram for each row, so no poke or sprite carries over to the next.
    Ram r(c.fill);
    r.set(c.bytes);
    // Y $DF is the lowest line on which a marker still counts; the next test shows that $E0 is
    // refused.
    if (c.markerSprite >= 0) r.sprite(c.markerSprite, 0xDF, c.markerTile);
    EXPECT_EQ(vh_widescreen_detect_scene(r.wram.data(), r.oam.data()), c.expected);
  }
}

// Same RAM throughout, only the sprite changes: Y $E0 finds no marker and Y 0 does. Without a
// sprite table the marker rule is skipped and the rest still decides, giving 0; without work RAM
// the answer is 7, as for the reset fill.
TEST(WidescreenScene, MarkerYAndMissingTables) {
  Ram r;
  r.w8(0x0105, 0xE0);
  r.sprite(3, 0xE0, 0x80);
  EXPECT_EQ(vh_widescreen_detect_scene(r.wram.data(), r.oam.data()), 0);
  r.sprite(3, 0x00, 0x80);
  EXPECT_EQ(vh_widescreen_detect_scene(r.wram.data(), r.oam.data()), 2);
  EXPECT_EQ(vh_widescreen_detect_scene(r.wram.data(), nullptr), 0);
  EXPECT_EQ(vh_widescreen_detect_scene(nullptr, r.oam.data()), 7);
}

// A running game: money set, nothing else. Units and locations are not placed (0,0).
Ram startedGame() {
  Ram r;
  r.w32(0x1578, 1234);
  return r;
}

// X and Y are separate tables of words. They lie $2A bytes apart, room for 21 units, so index 21
// would write its X over the Y of unit 0. Units 0 to 9 are the player's squads, 10 to 20 the
// enemy's.
void placeUnit(Ram& r, int i, int x, int y) {
  r.w16(0x18AF + 2 * i, x);
  r.w16(0x18D9 + 2 * i, y);
}
// Coordinates and income are words, but flags are single bytes, hence the index without a factor
// of two. Flag bit 0 marks a liberated place, which earns income and can be threatened; bit 1
// marks a hidden one.
void placeLocation(Ram& r, int j, int x, int y, int flags, int income = 0) {
  r.w16(0x1A95 + 2 * j, x);
  r.w16(0x1B0D + 2 * j, y);
  r.w8(0x1C4D + j, flags);
  r.w16(0x1B5D + 2 * j, income);
}

// Starts from a fresh record each time, so a value seen by the caller comes from this RAM or is a
// default. A null input means there is no mouse.
VhWidescreen extract(const Ram& r, const VhInput* input = nullptr) {
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  vh_widescreen_extract_telemetry(&ws, r.wram.data(), input);
  return ws;
}

TEST(WidescreenTelemetry, ResetFillLeavesEverythingZero) {
  Ram r(0x55);
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  // These fields belong to the user or the shell, and extraction must leave them as they are.
  ws.mode = 2, ws.scene = 3, ws.panel = 2, ws.grimoire_open = true, ws.highlight_squad = 4;
  // Telemetry fields get nonzero values first, so that the zeros expected below prove they were
  // cleared.
  ws.funds = 99, ws.hand_count = 5, ws.lord_level = 9, ws.stance = 2;
  vh_widescreen_extract_telemetry(&ws, r.wram.data(), nullptr);
  EXPECT_EQ(ws.funds, 0u);
  EXPECT_EQ(ws.hand_count, 0);
  EXPECT_EQ(ws.lord_level, 0);
  EXPECT_EQ(ws.squad_alignment, 0);
  EXPECT_EQ(ws.stance, 0);
  // User switches, scene and panel are not telemetry.
  EXPECT_EQ(ws.mode, 2);
  EXPECT_EQ(ws.scene, 3);
  EXPECT_EQ(ws.panel, 2);
  EXPECT_TRUE(ws.grimoire_open);
  EXPECT_TRUE(ws.poi_radar);
  EXPECT_EQ(ws.highlight_squad, 4);
  // Missing work RAM keeps the last values.
  ws.funds = 77;
  // Null work RAM returns before the clearing step, unlike RAM with the reset fill, which clears
  // the old values.
  vh_widescreen_extract_telemetry(&ws, nullptr, nullptr);
  EXPECT_EQ(ws.funds, 77u);
}

// Rows are poked over startedGame, so funds stay 1234 unless $1578 to $157B are overwritten. Day
// runs from hour 6 to 17. Hour 30 wraps to 6 and minute 75 to 15, but an unset clock byte is
// caught before wrapping: $55 is 85, which would otherwise show as 13:25.
TEST(WidescreenTelemetry, PurseAndClock) {
  struct Case {
    const char* name;
    Bytes bytes;
    u32 funds;
    int reputation, hour, minute;
    bool daytime;
  } cases[] = {
      {"plain", {{0x157C, 55}, {0x1570, 12}, {0x1571, 30}}, 1234, 55, 12, 30, true},
      {"reputation 100", {{0x157C, 100}}, 1234, 100, 0, 0, false},
      {"reputation above 100 shows 72", {{0x157C, 150}}, 1234, 72, 0, 0, false},
      {"hour 30 is 6 in the morning", {{0x1570, 30}}, 1234, 0, 6, 0, true},
      {"hour 17 is day", {{0x1570, 17}}, 1234, 0, 17, 0, true},
      {"hour 18 is night", {{0x1570, 18}}, 1234, 0, 18, 0, false},
      {"hour 5 is night", {{0x1570, 5}}, 1234, 0, 5, 0, false},
      {"minute 75", {{0x1571, 75}}, 1234, 0, 0, 15, false},
      {"unset clock", {{0x1570, 0x55}, {0x1571, 0x55}}, 1234, 0, 0, 0, false},
      {"unset money with the game running",
       {{0x1578, 0x55}, {0x1579, 0x55}, {0x157A, 0x55}, {0x157B, 0x55}, {0x07BA, 0x10}},
       0, 0, 0, 0, false},
      {"32-bit money", {{0x1578, 0x78}, {0x1579, 0x56}, {0x157A, 0x34}, {0x157B, 0x12}},
       0x12345678, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    r.set(c.bytes);
    const VhWidescreen ws = extract(r);
    EXPECT_EQ(ws.funds, c.funds);
    EXPECT_EQ(ws.reputation, c.reputation);
    EXPECT_EQ(ws.hour, c.hour);
    EXPECT_EQ(ws.minute, c.minute);
    EXPECT_EQ(ws.daytime, c.daytime);
  }
}

// Each squad costs 450: 600 + 400 - 3 * 450 = -350, and 500 - 450 = 50. With no income at all the
// result stays 0 instead of going negative. Flags $55 have bit 0 set, so without the unset check
// that row would give 910 instead of 10.
TEST(WidescreenTelemetry, IncomeAndHiddenPlaces) {
  struct Case {
    const char* name;
    int squads;
    std::vector<std::array<int, 5>> locations;  // x, y, flags, income, and 0
    int income, hidden;
  } cases[] = {
      {"1000 with three squads", 3, {{100, 100, 1, 600, 0}, {200, 200, 1, 400, 0}}, -350, 0},
      {"no income whatever the squads", 5, {{100, 100, 0, 600, 0}}, 0, 0},
      {"unset income skipped", 1, {{100, 100, 1, 0x5555, 0}, {5, 5, 1, 500, 0}}, 50, 0},
      {"flags $55 skipped", 0, {{100, 100, 0x55, 900, 0}, {5, 5, 1, 10, 0}}, 10, 0},
      {"off-map location skipped", 0, {{0x1001, 100, 3, 900, 0}, {0, 0, 3, 900, 0}}, 0, 0},
      {"hidden places", 0, {{100, 100, 2, 900, 0}, {3, 4, 3, 20, 0}, {9, 9, 2, 0, 0}}, 20, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    for (int i = 0; i < c.squads; ++i) placeUnit(r, i, 50 + i, 60);
    // Neither of these two units may be charged for. Counting just one of them would turn the
    // first row's -350 into -800.
    placeUnit(r, 9, 0x1001, 5);  // off the map: not a squad
    placeUnit(r, 12, 40, 40);    // an enemy: not a squad
    for (size_t j = 0; j < c.locations.size(); ++j) {
      const auto& l = c.locations[j];
      placeLocation(r, static_cast<int>(j), l[0], l[1], l[2], l[3]);
    }
    const VhWidescreen ws = extract(r);
    EXPECT_EQ(ws.noon_income, c.income);
    EXPECT_EQ(ws.hidden_poi, c.hidden);
  }
}

// Distance is |dx| + |dy|, and the ETA is that divided by 3, rounded down: 180 gives 60, and (2,2)
// away is 4 and gives 1. Beyond 180 there is no threat, and the unit, location and ETA stay 0.
TEST(WidescreenTelemetry, Threat) {
  // Serves units and locations alike; flags are used only for locations, so units carry 0.
  struct Place {
    int index, x, y, flags;
  };
  struct Case {
    const char* name;
    std::vector<Place> units;
    std::vector<Place> locations;
    bool threat;
    int unit, location, eta;
  } cases[] = {
      {"180 away", {{10, 280, 100, 0}}, {{0, 100, 100, 1}}, true, 10, 0, 60},
      {"181 away", {{10, 281, 100, 0}}, {{0, 100, 100, 1}}, false, 0, 0, 0},
      {"4 away", {{20, 102, 102, 0}}, {{3, 100, 100, 1}}, true, 20, 3, 1},
      {"6 away", {{20, 103, 103, 0}}, {{3, 100, 100, 1}}, true, 20, 3, 2},
      {"not liberated", {{10, 100, 100, 0}}, {{0, 100, 100, 2}}, false, 0, 0, 0},
      {"flags $55", {{10, 100, 100, 0}}, {{0, 100, 100, 0x55}}, false, 0, 0, 0},
      {"player squads are no threat", {{9, 100, 100, 0}}, {{0, 100, 100, 1}}, false, 0, 0, 0},
      {"unit off the map", {{10, 0x1001, 100, 0}}, {{0, 0x1001, 100, 1}}, false, 0, 0, 0},
      {"location at $FFFF", {{10, 100, 100, 0}}, {{0, 0xFFFF, 100, 1}}, false, 0, 0, 0},
      {"first unit, then first location",
       {{11, 500, 500, 0}, {15, 100, 100, 0}},
       {{2, 130, 100, 1}, {4, 500, 510, 1}, {6, 500, 500, 1}},
       true,
       11,
       4,
       3},
  };
  // The last row shows that the search stops at the first match in table order, not the nearest.
  // Unit 11 comes before unit 15, and location 4, 10 away, is taken before location 6, which lies
  // right under the unit: 10 / 3 gives ETA 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    for (const Place& u : c.units) placeUnit(r, u.index, u.x, u.y);
    for (const Place& l : c.locations) placeLocation(r, l.index, l.x, l.y, l.flags);
    const VhWidescreen ws = extract(r);
    EXPECT_EQ(ws.threat, c.threat);
    EXPECT_EQ(ws.threat_unit, c.unit);
    EXPECT_EQ(ws.threat_location, c.location);
    EXPECT_EQ(ws.threat_eta, c.eta);
  }
}

// Alignments come from $1C25 plus the location index and from $F42D for the squad; 0 or $55 there
// falls back to 70 and 74. Without a hovered location, location 1 is used. The pair 60 and 72
// gives -2 by default but 2 when hovered, as hovering allows a difference of 12.
TEST(WidescreenTelemetry, CityPanelAndHoverTarget) {
  struct Case {
    const char* name;
    Bytes bytes;
    int kind, index;  // hover target; kind -1: no mouse record
    int panel, location, locationAlignment, squadAlignment, result;
  } cases[] = {
      {"defaults, no mouse", {{0x1C26, 68}, {0xF42D, 76}}, -1, -1, 0, 1, 68, 76, 2},
      {"default fallbacks", {{0x1C26, 0}, {0xF42D, 0x55}}, 0, -1, 0, 1, 70, 74, 2},
      {"default beyond 10", {{0x1C26, 60}, {0xF42D, 72}}, 0, -1, 0, 1, 60, 72, -2},
      {"hover within 12", {{0x1C2A, 60}, {0xF42D, 72}}, 2, 5, 1, 5, 60, 72, 2},
      {"hover beyond 12", {{0x1C2A, 59}, {0xF42D, 72}}, 2, 5, 1, 5, 59, 72, -2},
      {"hover fallback", {{0x1C2A, 0x55}, {0x1C26, 10}}, 2, 5, 1, 5, 70, 74, 2},
      {"hover location 0", {{0x1C25, 80}}, 2, 0, 1, 0, 80, 74, 2},
      {"location kind without index", {{0x1C26, 66}}, 2, -1, 0, 1, 66, 74, 2},
      {"index past the location table", {{0x1C26, 66}}, 2, 100000, 0, 1, 66, 74, 2},
      {"enemy unit", {}, 1, 10, 2, 1, 70, 74, 2},
      {"own squad", {}, 1, 9, 0, 1, 70, 74, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    r.set(c.bytes);
    VhInput in;
    vh_input_init(&in, 400, 224);
    // Kind 2 is a location and kind 1 a unit. The index is checked against the table before use,
    // so 100000 falls back to the default location, and unit 9, the player's own, opens no panel.
    in.target_kind = c.kind;
    in.target_index = c.index;
    const VhWidescreen ws = extract(r, c.kind < 0 ? nullptr : &in);
    EXPECT_EQ(ws.panel, c.panel);
    EXPECT_EQ(ws.target_location, c.location);
    EXPECT_EQ(ws.location_alignment, c.locationAlignment);
    EXPECT_EQ(ws.squad_number, 1);
    EXPECT_EQ(ws.squad_alignment, c.squadAlignment);
    EXPECT_EQ(ws.liberation_result, c.result);
  }
}

// Damage words that are still $5555 read as 0, and a leader level of 0 or $55 reads as 1, so the
// level shown is at least 1.
TEST(WidescreenTelemetry, BattleAndLeader) {
  struct Case {
    Bytes bytes;
    int player, enemy, level;
  } cases[] = {
      {{{0xF942, 0x34}, {0xF943, 0x12}, {0xF944, 7}, {0xF148, 6}}, 0x1234, 7, 6},
      {{{0xF942, 0x55}, {0xF943, 0x55}, {0xF944, 0x55}, {0xF945, 0x55}, {0xF148, 0x55}}, 0, 0, 1},
      {{{0xF148, 0}}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    Ram r = startedGame();
    r.set(c.bytes);
    const VhWidescreen ws = extract(r);
    EXPECT_EQ(ws.player_damage, c.player);
    EXPECT_EQ(ws.enemy_damage, c.enemy);
    EXPECT_EQ(ws.lord_level, c.level);
    EXPECT_EQ(ws.stance, 0);
  }
}

// Card numbers are 0 to 21, which makes 0 both a real card and what cleared memory holds. Zeros
// therefore count only when some valid nonzero card is present: 21 and 1 bring their nine zeros
// along for a hand of 11, while a hand of invalid cards and zeros is empty.
TEST(WidescreenTelemetry, TarotHand) {
  struct Case {
    const char* name;
    std::array<int, 14> bytes;
    std::vector<int> hand;
  } cases[] = {
      {"zero kept inside a hand",
       {3, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {3, 0, 7}},
      {"all zero is no hand", {}, {}},
      {"22 and up skipped",
       {22, 21, 0x55, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
       {21, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"only invalid cards", {22, 0x55, 0xFF, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"full hand",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 21},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 21}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    for (int k = 0; k < 14; ++k) r.w8(0x0DBE + k, c.bytes[k]);
    const VhWidescreen ws = extract(r);
    // Stops here on a wrong count, since the loop below would otherwise compare entries past the
    // end of the extracted hand.
    ASSERT_EQ(ws.hand_count, c.hand.size());
    for (size_t k = 0; k < c.hand.size(); ++k) EXPECT_EQ(ws.hand[k], c.hand[k]) << k;
  }
}

// Codes $50 to $5B map to bits 0 to 11, so $52 gives $004 and $50 with $5B gives $801. Duplicates
// set the same bit and count once. $55 is an ordinary stone here, bit 5, and not a sign of unset
// memory.
TEST(WidescreenTelemetry, ZodiacStones) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> items;  // slot, code
    int mask, count;
  } cases[] = {
      {"stone $52 twice", {{0, 0x52}, {40, 0x52}}, 0x004, 1},
      {"first and last stone at the ends", {{0, 0x50}, {63, 0x5B}}, 0x801, 2},
      {"neighbouring codes are not stones", {{1, 0x4F}, {2, 0x5C}, {3, 0x55}}, 0x020, 1},
      {"none", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = startedGame();
    // The inventory is the 64 bytes from $157E to $15BD. Reading one byte too far at either end
    // would add bit 1 or bit 3 to every row, including the one that expects nothing.
    r.w8(0x157D, 0x51);  // the byte before the inventory is not part of it
    r.w8(0x15BE, 0x53);  // nor the byte after
    for (auto [slot, code] : c.items) r.w8(0x157E + slot, code);
    const VhWidescreen ws = extract(r);
    EXPECT_EQ(ws.zodiac_mask, c.mask);
    EXPECT_EQ(ws.zodiac_count, c.count);
  }
}

// Every fill, every sprite Y, every display mode and hover kind: values stay in range.
TEST(WidescreenRobustness, BadWorkRamAndSprites) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // -1 stands for random bytes; the other three fill the RAM evenly.
  for (int fill : {0x55, 0x00, 0xFF, -1}) {
    Ram r;
    for (u8& b : r.wram) b = static_cast<u8>(fill < 0 ? rng() : fill);
    for (int y = 0; y < 256; ++y) {
      // All sprites share one Y and get random tiles, so at heights where markers count some are
      // likely to carry a marker tile.
      for (int n = 0; n < 128; ++n) r.sprite(n, y, static_cast<int>(rng() & 0xFF));
      const int scene = vh_widescreen_detect_scene(r.wram.data(), r.oam.data());
      ASSERT_TRUE(scene == 0 || scene == 1 || scene == 2 || scene == 3 || scene == 4 ||
                  scene == 7)
          << scene;
      VhInput in;
      vh_input_init(&in, 400, 224);
      in.target_kind = static_cast<int>(rng() % 3);
      // Gives -2 to 61, reaching below zero and past both tables. The cast comes before the
      // subtraction because the generator returns an unsigned number, which would wrap below zero.
      in.target_index = static_cast<int>(rng() % 64) - 2;
      VhWidescreen ws;
      vh_widescreen_init(&ws);
      ws.mode = y % 3;
      ws.scene = scene;
      vh_widescreen_extract_telemetry(&ws, r.wram.data(), &in);
      ASSERT_LE(ws.reputation, 100);
      ASSERT_LT(ws.hour, 24);
      ASSERT_LT(ws.minute, 60);
      ASSERT_LE(ws.hand_count, 14);
      for (int k = 0; k < ws.hand_count; ++k) ASSERT_LE(ws.hand[k], 21);
      ASSERT_LE(ws.zodiac_count, 12);
      ASSERT_LT(ws.zodiac_mask, 1 << 12);
      ASSERT_LE(ws.hidden_poi, 20);
      ASSERT_TRUE(ws.panel >= 0 && ws.panel <= 2);
      if (ws.panel == kVhPanelCity) {
        ASSERT_LT(ws.target_location, 20);
      }
      // Without a threat these fields are 0, which lies outside the ranges below, so they are
      // checked only when one is reported.
      if (ws.threat) {
        ASSERT_GE(ws.threat_unit, 10);
        ASSERT_LE(ws.threat_unit, 20);
        ASSERT_LT(ws.threat_location, 20);
        // An enemy standing on the location is at distance 0, yet the ETA must still be at least
        // 1.
        ASSERT_GE(ws.threat_eta, 1);
        ASSERT_LE(ws.threat_eta, 60);
      }
    }
  }
}

}  // namespace
