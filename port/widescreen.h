// The 16:9 presentation's record: display mode and overlay switches, the scene code of the
// game screen, and the campaign telemetry read from the game's memory (port/game_ram) after
// every played frame. Drawing it is port/wings. Nothing here writes to the machine.
#pragma once
#include "port/game_ram.h"
#include "snes/types.h"

struct VhInput;

// Display modes.
constexpr int kVhDisplayWings = 0;
constexpr int kVhDisplayHorizon = 1;
constexpr int kVhDisplayClassic = 2;

// Middle right-wing panel.
constexpr int kVhPanelNeutral = 0;
constexpr int kVhPanelCity = 1;
constexpr int kVhPanelEnemy = 2;

constexpr int kVhHandSize = kVhGameHandSize;

struct VhWidescreen {
  int mode;
  int scene;
  int panel;
  bool grimoire_open;
  bool poi_radar;
  u8 highlight_squad;
  // Telemetry: everything from here to the end is rebuilt on every extraction.
  u8 reputation;
  u32 funds;
  int noon_income;
  u8 hour;
  u8 minute;
  bool daytime;
  u8 hidden_poi;
  bool threat;
  u8 threat_unit;
  u8 threat_location;
  u16 threat_eta;
  u8 target_location;
  u8 location_alignment;
  u8 squad_number;
  u8 squad_alignment;
  i8 liberation_result;
  u16 player_damage;
  u16 enemy_damage;
  u8 stance;
  u8 hand[kVhHandSize];
  u8 hand_count;
  u8 lord_level;
  u16 zodiac_mask;
  u8 zodiac_count;
};

void vh_widescreen_init(VhWidescreen* ws);
void vh_widescreen_cycle_display_mode(int* mode);
void vh_widescreen_toggle_grimoire(VhWidescreen* ws);
// The scene the wings decorate (vh_game_scene): `wram` is the machine's 128 KiB work RAM,
// `oam` the PPU's 256-word low sprite table.
int vh_widescreen_detect_scene(const u8* wram, const u16* oam);
// `input` may be null; only its target_kind and target_index are read.
void vh_widescreen_extract_telemetry(VhWidescreen* ws, const u8* wram, const VhInput* input);

