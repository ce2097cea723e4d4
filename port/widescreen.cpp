/*
 * Keeps the presentation record current: small switch functions change the display mode and the
 * overlay flag, while an extraction pass turns raw work RAM into the values the wings print. The
 * pass clears the telemetry, stops if the game has not started, then lets a chain of readers fill
 * in one group of fields at a time. Some readers count or append in place, so the clearing has to
 * come first. Values that still hold the memory fill pattern count as unset and become 0 or a
 * fixed fallback.
 */
#include "port/widescreen.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "port/game_ram.h"
#include "port/input.h"

// ---------------------------------------------------------------------------------------------
// Record and user switches
// ---------------------------------------------------------------------------------------------

void vh_widescreen_init(VhWidescreen* ws) {
  if (!ws) return;
  std::memset(ws, 0, sizeof *ws);
  ws->poi_radar = true;
}

void vh_widescreen_cycle_display_mode(int* mode) {
  if (!mode) return;
  // The sum is widened so that the largest int cannot overflow, and C++ remainders keep their
  // sign: -5 gives -4 % 3 = -1, which the next line lifts to 2. Any starting value therefore ends
  // in 0-2.
  const int next = static_cast<int>((static_cast<i64>(*mode) + 1) % 3);
  *mode = next < 0 ? next + 3 : next;
}

void vh_widescreen_toggle_grimoire(VhWidescreen* ws) {
  if (ws) ws->grimoire_open = !ws->grimoire_open;
}

// ---------------------------------------------------------------------------------------------
// Scene and telemetry, read through the game-memory model (nothing here writes work RAM)
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kIncomeUpkeepPerSquad = 450;
constexpr int kThreatDistance = 180;
constexpr u8 kDefaultCity = 1;
constexpr u8 kDefaultCityAlignment = 70;
constexpr u8 kDefaultSquadAlignment = 74;
constexpr int kTarotCards = 22;
constexpr u8 kFirstZodiacStone = 0x50;
constexpr int kZodiacStones = 12;

// Zero counts as unset just like the fill byte, so a stored alignment of 0 shows as the fallback.
u8 alignmentOr(u8 v, u8 fallback) { return v == 0 || v == kVhGameFill8 ? fallback : v; }

// A gap equal to the tolerance still succeeds: squad 74 against city 64 with tolerance 10 gives
// +2, city 63 gives -2.
i8 liberationResult(int squad, int city, int tolerance) {
  return static_cast<i8>(std::abs(squad - city) <= tolerance ? 2 : -2);
}

// Leaves the switches, scene, panel and highlight alone. hidden_poi, hand_count and zodiac_mask
// must be 0 afterwards because the readers add to them.
void clearTelemetry(VhWidescreen* ws) {
  ws->reputation = 0;
  ws->funds = 0;
  ws->noon_income = 0;
  ws->hour = 0;
  ws->minute = 0;
  ws->daytime = false;
  ws->hidden_poi = 0;
  ws->threat = false;
  ws->threat_unit = 0;
  ws->threat_location = 0;
  ws->threat_eta = 0;
  ws->target_location = 0;
  ws->location_alignment = 0;
  ws->squad_number = 0;
  ws->squad_alignment = 0;
  ws->liberation_result = 0;
  ws->player_damage = 0;
  ws->enemy_damage = 0;
  ws->stance = 0;
  std::memset(ws->hand, 0, sizeof ws->hand);
  ws->hand_count = 0;
  ws->lord_level = 0;
  ws->zodiac_mask = 0;
  ws->zodiac_count = 0;
}

void readClockAndPurse(VhWidescreen* ws, const u8* wram) {
  const u8 rep = vh_game_read8(wram, kVhGameReputation);
  // A byte above 100 is off the scale, so 72 stands in for it.
  ws->reputation = rep > 100 ? 72 : rep;
  const u32 funds = vh_game_read32(wram, kVhGameFunds);
  ws->funds = funds == kVhGameFill32 ? 0 : funds;
  const u8 hour = vh_game_read8(wram, kVhGameHour);
  const u8 minute = vh_game_read8(wram, kVhGameMinute);
  ws->hour = hour == kVhGameFill8 ? 0 : hour % 24;
  ws->minute = minute == kVhGameFill8 ? 0 : minute % 60;
  ws->daytime = hour != kVhGameFill8 && ws->hour >= 6 && ws->hour <= 17;
}

void readIncome(VhWidescreen* ws, const u8* wram) {
  int squads = 0;
  for (int i = 0; i < kVhGamePlayerSquads; ++i)
    if (vh_game_point_on_map(vh_game_unit(wram, i))) ++squads;
  int sum = 0;
  for (int j = 0; j < kVhGameLocations; ++j) {
    if (!vh_game_point_on_map(vh_game_location(wram, j))) continue;
    const u8 flags = vh_game_read8(wram, kVhGameLocationFlags + j);
    if (flags == kVhGameFill8) continue;
    if (flags & kVhGameLiberated) {
      const u16 income = vh_game_read16(wram, kVhGameLocationIncome + 2 * j);
      if (income != kVhGameFill16) sum += income;
    }
    if (flags & kVhGameHiddenPoi) ++ws->hidden_poi;
  }
  // Upkeep is charged only against positive income: 1000 with 3 squads gives 1000 - 1350 = -350,
  // but no income gives 0 however many squads are out.
  ws->noon_income = sum > 0 ? sum - kIncomeUpkeepPerSquad * squads : 0;
}

// The first enemy unit within 180 map pixels (taxicab) of a liberated location.
void readThreat(VhWidescreen* ws, const u8* wram) {
  // Slot order decides, not distance: the search returns at the first match, so a closer enemy in
  // a later slot is not reported.
  for (int i = kVhGamePlayerSquads; i < kVhGameUnitSlots; ++i) {
    const VhGamePoint unit = vh_game_unit(wram, i);
    if (!vh_game_point_on_map(unit)) continue;
    for (int j = 0; j < kVhGameLocations; ++j) {
      const u8 flags = vh_game_read8(wram, kVhGameLocationFlags + j);
      if (flags == kVhGameFill8 || !(flags & kVhGameLiberated)) continue;
      const VhGamePoint place = vh_game_location(wram, j);
      if (place.x == 0xFFFF || place.x == kVhGameFill16 || place.y == 0xFFFF ||
          place.y == kVhGameFill16)
        continue;
      const int d = std::abs(unit.x - place.x) + std::abs(unit.y - place.y);
      if (d > kThreatDistance) continue;
      ws->threat = true;
      ws->threat_unit = static_cast<u8>(i);
      ws->threat_location = static_cast<u8>(j);
      // 180 pixels give 60 and 6 give 2; anything nearer gives 1, so a reported threat never has
      // an ETA of 0.
      ws->threat_eta = static_cast<u16>(d < 6 ? 1 : d / 3);
      return;
    }
  }
}

// A location's alignment; unset reads as the default city's fallback.
u8 locationAlignment(const u8* wram, int index) {
  return alignmentOr(vh_game_read8(wram, kVhGameLocationAlignment + index),
                     kDefaultCityAlignment);
}

void readCityPanel(VhWidescreen* ws, const u8* wram, const VhInput* input) {
  // These defaults stand when there is no input, or when the target is neither a map location nor
  // an enemy; pointing at a player squad keeps the neutral panel.
  ws->panel = kVhPanelNeutral;
  ws->target_location = kDefaultCity;
  ws->location_alignment = locationAlignment(wram, kDefaultCity);
  ws->squad_number = 1;
  ws->squad_alignment =
      alignmentOr(vh_game_read8(wram, kVhGameSquadAlignment), kDefaultSquadAlignment);
  ws->liberation_result = liberationResult(ws->squad_alignment, ws->location_alignment, 10);
  if (!input) return;
  // Only the 20 map locations have an alignment; other indices are not a city.
  if (input->target_kind == kVhTargetLocation && input->target_index >= 0 &&
      input->target_index < kVhGameLocations) {
    ws->panel = kVhPanelCity;
    ws->target_location = static_cast<u8>(input->target_index);
    ws->location_alignment = locationAlignment(wram, input->target_index);
    // A pointed-at city gets a wider tolerance than the default one: squad 74 against city 85 is a
    // gap of 11, +2 here but -2 with 10.
    ws->liberation_result = liberationResult(ws->squad_alignment, ws->location_alignment, 12);
  } else if (input->target_kind == kVhTargetUnit && input->target_index >= kVhGamePlayerSquads) {
    ws->panel = kVhPanelEnemy;
  }
}

void readBattle(VhWidescreen* ws, const u8* wram) {
  const u16 player = vh_game_read16(wram, kVhGamePlayerDamage);
  const u16 enemy = vh_game_read16(wram, kVhGameEnemyDamage);
  ws->player_damage = player == kVhGameFill16 ? 0 : player;
  ws->enemy_damage = enemy == kVhGameFill16 ? 0 : enemy;
  const u8 level = vh_game_read8(wram, kVhGameLordLevel);
  ws->lord_level = level == 0 || level == kVhGameFill8 ? 1 : level;
}

// Card numbers run 0-21; a hand counts only when it holds a card other than 0.
void readHand(VhWidescreen* ws, const u8* wram) {
  bool any = false;
  for (int k = 0; k < kVhHandSize; ++k) {
    const u8 v = vh_game_read8(wram, kVhGameTarotHand + k);
    if (v >= 1 && v < kTarotCards) any = true;
  }
  // Without this test, memory full of zeros would read as a whole hand of card 0.
  if (!any) return;
  for (int k = 0; k < kVhHandSize; ++k) {
    const u8 v = vh_game_read8(wram, kVhGameTarotHand + k);
    // Valid cards are packed to the front: bytes 5, 200, 0 add 5 and 0 to the hand.
    if (v < kTarotCards) ws->hand[ws->hand_count++] = v;
  }
}

void readZodiac(VhWidescreen* ws, const u8* wram) {
  for (int k = 0; k < kVhGameInventorySize; ++k) {
    const u8 v = vh_game_read8(wram, kVhGameInventory + k);
    // Item 0x52 sets bit 2. A second copy sets the same bit again, so the count below is of
    // distinct stones.
    if (v >= kFirstZodiacStone && v < kFirstZodiacStone + kZodiacStones)
      ws->zodiac_mask = static_cast<u16>(ws->zodiac_mask | 1u << (v - kFirstZodiacStone));
  }
  ws->zodiac_count = static_cast<u8>(std::popcount(static_cast<unsigned>(ws->zodiac_mask)));
}

}  // namespace

int vh_widescreen_detect_scene(const u8* wram, const u16* oam) { return vh_game_scene(wram, oam); }

void vh_widescreen_extract_telemetry(VhWidescreen* ws, const u8* wram, const VhInput* input) {
  if (!ws || !wram) return;
  clearTelemetry(ws);
  // Before the game starts the telemetry stays zeroed, while the panel keeps its previous value.
  if (!vh_game_started(wram)) return;
  readClockAndPurse(ws, wram);
  readIncome(ws, wram);
  readThreat(ws, wram);
  readCityPanel(ws, wram, input);
  readBattle(ws, wram);
  readHand(ws, wram);
  readZodiac(ws, wram);
}

