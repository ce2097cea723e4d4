// User settings of the desktop shell ("varnhold.ini") and the boot pipeline's request.
#pragma once
#include <cstddef>
#include <cstdint>

#include "port/keymap.h"
#include "port/platform.h"
#include "snes/types.h"

// Boot profiles: 0 vanilla, 1 community fixes, 2 Tolm 0.71 overhaul, 3 class expansion.
constexpr int kVhProfileCount = 4;
// Run-ahead hides up to this many frames of the game's own input lag.
constexpr int kVhRunAheadMax = 4;

// The cartridges launched last, newest first ("[boot]" recent_1 ... recent_4).
constexpr int kVhRecentCount = 4;

struct VhConfig {
  char rom_path[512];
  char recent[kVhRecentCount][512];  // empty entries unused
  i32 profile;
  bool magic_ai_fix;
  bool crown_drop_fix;
  bool extensible_size_table;
  char randomizer_seed[64];
  bool auto_boot;
  u8 display_mode;
  bool fullscreen;
  u8 window_scale;
  bool crt_scanlines;
  bool vsync;
  bool frame_delay;  // "[video]": with vsync, input read late in the refresh (pacing.h)
  bool integer_scale;  // "[video]": the picture in whole multiples of its size only
  bool tv_aspect;      // "[video]": the console's pixels 8:7 wide, as a TV showed them
  u8 master_volume;
  bool mute;
  u8 latency_ms;  // "[audio]": the sound's delay asked for, 20-250 ms
  bool mouse_enabled;
  bool edge_pan_enabled;
  u8 edge_pan_speed;
  bool poi_radar_enabled;
  // "[keys]" and "[pad]": the bindings of every action as written in the file.
  char keys[kVhActionCount][kVhBindingTextSize];
  char pad[kVhActionCount][kVhBindingTextSize];
  u8 pad_dead_zone;  // percent of an axis's travel, 5-90
  char unknown_bindings[128];  // action names in those sections that name no action
  u8 fast_forward;  // "[video]": speed of fast-forward, 1-16 times; 0 = as fast as it goes
  u8 run_ahead;     // "[video]": frames run ahead for the picture shown, 0-kVhRunAheadMax
  u8 slot;          // "[saves]": the save slot F2 and F4 use, 0-9, as last chosen
  bool portable;    // "[paths]": a file beside the program keeps every file beside the program
};

// Texts are borrowed: `preset` points at constant text, the folders at the caller's.
struct BootConfig {
  const char* preset;
  const char* manifests_dir;
  const char* tools_dir;  // the folder of boot_pipeline.py (see port/paths.h); null: none found
  bool enable_magic_fix;
  bool enable_crown_fix;
  bool enable_size_table;
};

// A settings file is a few KiB; one far larger is refused rather than read.
constexpr size_t kVhConfigMaxSize = 1u << 20;

void vh_config_init_defaults(VhConfig* config);
// Reads the file over the record's values (a UTF-8 byte-order mark is skipped). False when
// there is no file, or it was refused (not a regular file, too large: one line says so).
bool vh_config_load(VhConfig* config, const char* path);
// Edits the file in place: every setting's line changes where it stands, everything else in
// the file is kept; a new file lists every setting. A value a line cannot hold (a line break,
// white space at either end) is refused in one line and the file keeps its old value.
// The file is edited only when what it holds is a settings file of ours (empty, or made of
// our sections and comments), never grown past kVhConfigMaxSize; otherwise it is left
// alone and one line says why.
bool vh_config_save(const VhConfig* config, const char* path);
// Saves only what this copy changed since `baseline` (the record as loaded, or as last
// saved), merged into the file as it is now on disk: a setting another copy of the program
// changed meanwhile keeps that copy's value unless this one changed it too. After a save that
// worked `baseline` is the record.
bool vh_config_save_changes(const VhConfig* config, VhConfig* baseline, const char* path);
// Tells two copies of the program on one settings file apart: the folder holding it is
// locked while this copy runs (the file itself is replaced at every save). `held_elsewhere`
// when another copy holds it.
VhLockResult vh_config_lock(const char* path, intptr_t* lock);
// What the second copy is told, in its launcher at once and over the game at boot: the
// notice's two lines.
inline constexpr const char* kVhSettingsSharedLines[2] = {"ANOTHER COPY IS RUNNING:",
                                                          "SETTINGS CHANGES OF BOTH ARE KEPT"};
void vh_config_sanitize_boot_toggles(VhConfig* config);
const char* vh_config_profile_name(int profile);
void vh_config_to_boot_config(const VhConfig* config, BootConfig* boot, const char* manifests_dir);

// Skips leading white space and cuts trailing white space in place.
char* trim_whitespace(char* text);
// "1/true/yes/on" and "0/false/no/off" (case-sensitive); anything else keeps `current`.
bool parse_bool(const char* text, bool current);
