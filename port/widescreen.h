// The 16:9 presentation around the console picture: display mode and overlay switches, the
// scene code of the game screen, and the campaign telemetry read from work RAM after every
// played frame. Nothing here writes to the machine.
#pragma once
#include "snes/types.h"

struct VhInput;

// Display modes.
constexpr int kVhDisplayWings = 0;
constexpr int kVhDisplayHorizon = 1;
constexpr int kVhDisplayClassic = 2;

// Scene codes.
constexpr int kVhSceneStageMap = 0;
constexpr int kVhSceneBattle = 1;
constexpr int kVhSceneWorldMap = 2;
constexpr int kVhSceneTarot = 3;
constexpr int kVhSceneFormation = 4;
constexpr int kVhSceneNotRunning = 7;

// Middle right-wing panel.
constexpr int kVhPanelNeutral = 0;
constexpr int kVhPanelCity = 1;
constexpr int kVhPanelEnemy = 2;

constexpr int kVhHandSize = 14;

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
// `wram` is the machine's 128 KiB work RAM, `oam` the PPU's 256-word low sprite table.
int vh_widescreen_detect_scene(const u8* wram, const u16* oam);
// `input` may be null; only its target_kind and target_index are read.
void vh_widescreen_extract_telemetry(VhWidescreen* ws, const u8* wram, const VhInput* input);

// Composes the 800 x 448 canvas after a played frame: the scene's backdrop, `game_frame`
// (256 x 224, 0xFFRRGGBB) doubled into x 144-655, the wing panels in the wings mode, and the
// grimoire overlay when open. `wram` is read for the stage-map backdrop only and may be null
// (camera and cursor then count as 0); a null `game_frame` leaves the backdrop in the middle.
// Does nothing without a record or a canvas.
void vh_widescreen_render_frame(const VhWidescreen* ws, const u8* wram, const u32* game_frame,
                                u32* canvas);
