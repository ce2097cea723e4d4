#include "port/config.h"
#include "port/platform.h"

#include "port/atomic_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// Key in the file and display name of every boot profile, indexed by `profile`.
static constexpr const char* kProfileKeys[kVhProfileCount] = {"vanilla", "community", "tolm_071",
                                                              "class_expansion"};
static constexpr const char* kProfileNames[kVhProfileCount] = {
    "Vanilla Purist", "Community Fixes", "Tolm 0.71 Overhaul", "Class Expansion"};

static void copy_text(char* dst, size_t capacity, const char* src) {
  size_t n = strnlen(src, capacity - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// atoi-like (leading sign and digits, none gives 0), but saturating instead of overflowing.
static long parse_long(const char* text) { return strtol(text, nullptr, 10); }

static u8 parse_clamped(const char* text, long lo, long hi) {
  long value = parse_long(text);
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  return static_cast<u8>(value);
}

static const char* bool_word(bool value) { return value ? "true" : "false"; }

void vh_config_init_defaults(VhConfig* config) {
  if (!config) return;
  memset(config, 0, sizeof(*config));
  copy_text(config->rom_path, sizeof(config->rom_path), "varnhold.sfc");
  config->profile = 0;
  config->window_scale = 2;
  config->vsync = true;
  config->master_volume = 80;
  config->mouse_enabled = true;
  config->edge_pan_enabled = true;
  config->edge_pan_speed = 4;
  config->poi_radar_enabled = true;
  for (int a = 0; a < kVhActionCount; a++) {
    copy_text(config->keys[a], kVhBindingTextSize, vh_action_info(a).default_keys);
    copy_text(config->pad[a], kVhBindingTextSize, vh_action_info(a).default_pad);
  }
  config->pad_dead_zone = 25;
  config->fast_forward = 4;
}

// "[keys]" and "[pad]": one line per action; a name that is no action is remembered for the
// key map's report.
static void apply_binding_key(VhConfig* c, bool pad, const char* key, const char* value) {
  if (pad && strcmp(key, "dead_zone") == 0) {
    c->pad_dead_zone = parse_clamped(value, 5, 90);
    return;
  }
  const int action = vh_action_from_name(key);
  if (action < 0) {
    const size_t used = strlen(c->unknown_bindings);
    snprintf(c->unknown_bindings + used, sizeof(c->unknown_bindings) - used, "%s%s.%s",
             used ? ", " : "", pad ? "pad" : "keys", key);
    return;
  }
  char* text = pad ? c->pad[action] : c->keys[action];
  memset(text, 0, kVhBindingTextSize);  // no bytes of the default linger behind the new text
  copy_text(text, kVhBindingTextSize, value);
}

char* trim_whitespace(char* text) {
  while (*text && isspace(static_cast<unsigned char>(*text))) text++;
  size_t n = strlen(text);
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  return text;
}

bool parse_bool(const char* text, bool current) {
  static constexpr const char* kTrue[] = {"1", "true", "yes", "on"};
  static constexpr const char* kFalse[] = {"0", "false", "no", "off"};
  for (const char* word : kTrue)
    if (strcmp(text, word) == 0) return true;
  for (const char* word : kFalse)
    if (strcmp(text, word) == 0) return false;
  return current;
}

void vh_config_sanitize_boot_toggles(VhConfig* config) {
  if (!config) return;
  if (config->profile < 0 || config->profile >= kVhProfileCount) config->profile = 0;
  if (config->profile == 3) {
    config->magic_ai_fix = false;
    config->crown_drop_fix = false;
    config->extensible_size_table = false;
  }
}

const char* vh_config_profile_name(int profile) {
  if (profile >= 1 && profile < kVhProfileCount) return kProfileNames[profile];
  return kProfileNames[0];
}

static void apply_boot_key(VhConfig* c, const char* key, const char* value) {
  if (strcmp(key, "rom_path") == 0) {
    copy_text(c->rom_path, sizeof(c->rom_path), value);
  } else if (strcmp(key, "profile") == 0) {
    c->profile = 0;
    for (int i = 1; i < kVhProfileCount; i++)
      if (strcmp(value, kProfileKeys[i]) == 0) c->profile = i;
  } else if (strcmp(key, "magic_ai_fix") == 0) {
    c->magic_ai_fix = parse_bool(value, c->magic_ai_fix);
  } else if (strcmp(key, "crown_drop_fix") == 0) {
    c->crown_drop_fix = parse_bool(value, c->crown_drop_fix);
  } else if (strcmp(key, "extensible_size_table") == 0) {
    c->extensible_size_table = parse_bool(value, c->extensible_size_table);
  } else if (strcmp(key, "randomizer_seed") == 0) {
    copy_text(c->randomizer_seed, sizeof(c->randomizer_seed), value);
  } else if (strcmp(key, "auto_boot") == 0) {
    c->auto_boot = parse_bool(value, c->auto_boot);
  }
}

static void apply_video_key(VhConfig* c, const char* key, const char* value) {
  if (strcmp(key, "display_mode") == 0) {
    c->display_mode = parse_clamped(value, 0, 2);
  } else if (strcmp(key, "fullscreen") == 0) {
    c->fullscreen = parse_bool(value, c->fullscreen);
  } else if (strcmp(key, "window_scale") == 0) {
    c->window_scale = parse_clamped(value, 1, 4);
  } else if (strcmp(key, "crt_scanlines") == 0) {
    c->crt_scanlines = parse_bool(value, c->crt_scanlines);
  } else if (strcmp(key, "vsync") == 0) {
    c->vsync = parse_bool(value, c->vsync);
  } else if (strcmp(key, "fast_forward") == 0) {
    c->fast_forward = parse_clamped(value, 0, 16);
  }
}

static void apply_audio_key(VhConfig* c, const char* key, const char* value) {
  if (strcmp(key, "master_volume") == 0) {
    c->master_volume = parse_clamped(value, 0, 100);
  } else if (strcmp(key, "mute") == 0) {
    c->mute = parse_bool(value, c->mute);
  }
}

static void apply_controls_key(VhConfig* c, const char* key, const char* value) {
  if (strcmp(key, "mouse_enabled") == 0) {
    c->mouse_enabled = parse_bool(value, c->mouse_enabled);
  } else if (strcmp(key, "edge_pan_enabled") == 0) {
    c->edge_pan_enabled = parse_bool(value, c->edge_pan_enabled);
  } else if (strcmp(key, "edge_pan_speed") == 0) {
    c->edge_pan_speed = parse_clamped(value, 2, 8);
  } else if (strcmp(key, "poi_radar_enabled") == 0) {
    c->poi_radar_enabled = parse_bool(value, c->poi_radar_enabled);
  }
}

bool vh_config_load(VhConfig* config, const char* path) {
  if (!config || !path) return false;
  FILE* file = vh_platform_fopen(path, "r");
  if (!file) return false;

  char section[64] = "";
  // A line longer than the buffer arrives in pieces, each handled as a line of its own.
  char line[1024];
  while (fgets(line, sizeof(line), file)) {
    char* text = trim_whitespace(line);
    if (*text == '\0' || *text == '#' || *text == ';') continue;
    if (*text == '[') {
      char* close = strchr(text, ']');
      if (!close) continue;
      *close = '\0';
      copy_text(section, sizeof(section), trim_whitespace(text + 1));
      continue;
    }
    char* eq = strchr(text, '=');
    if (!eq) continue;
    *eq = '\0';
    const char* key = trim_whitespace(text);
    const char* value = trim_whitespace(eq + 1);
    if (strcmp(section, "boot") == 0) {
      apply_boot_key(config, key, value);
    } else if (strcmp(section, "video") == 0) {
      apply_video_key(config, key, value);
    } else if (strcmp(section, "audio") == 0) {
      apply_audio_key(config, key, value);
    } else if (strcmp(section, "controls") == 0) {
      apply_controls_key(config, key, value);
    } else if (strcmp(section, "keys") == 0 || strcmp(section, "pad") == 0) {
      apply_binding_key(config, section[0] == 'p', key, value);
    }
  }
  fclose(file);
  vh_config_sanitize_boot_toggles(config);
  return true;
}

static bool write_config(FILE* f, const VhConfig* c) {
  int profile = (c->profile >= 0 && c->profile < kVhProfileCount) ? c->profile : 0;
  int n = fprintf(f,
                  "# Varnhold: Thornmere - PC Configuration\n"
                  "\n"
                  "[boot]\n"
                  "rom_path = %s\n"
                  "profile = %s\n"
                  "magic_ai_fix = %s\n"
                  "crown_drop_fix = %s\n"
                  "extensible_size_table = %s\n"
                  "randomizer_seed = %s\n"
                  "auto_boot = %s\n"
                  "\n"
                  "[video]\n"
                  "display_mode = %u\n"
                  "fullscreen = %s\n"
                  "window_scale = %u\n"
                  "crt_scanlines = %s\n"
                  "vsync = %s\n"
                  "fast_forward = %u\n"
                  "\n"
                  "[audio]\n"
                  "master_volume = %u\n"
                  "mute = %s\n"
                  "\n"
                  "[controls]\n"
                  "mouse_enabled = %s\n"
                  "edge_pan_enabled = %s\n"
                  "edge_pan_speed = %u\n"
                  "poi_radar_enabled = %s\n",
                  c->rom_path, kProfileKeys[profile], bool_word(c->magic_ai_fix),
                  bool_word(c->crown_drop_fix), bool_word(c->extensible_size_table),
                  c->randomizer_seed, bool_word(c->auto_boot), unsigned{c->display_mode},
                  bool_word(c->fullscreen), unsigned{c->window_scale}, bool_word(c->crt_scanlines),
                  bool_word(c->vsync), unsigned{c->fast_forward}, unsigned{c->master_volume}, bool_word(c->mute),
                  bool_word(c->mouse_enabled), bool_word(c->edge_pan_enabled),
                  unsigned{c->edge_pan_speed}, bool_word(c->poi_radar_enabled));
  return n >= 0;
}

// "[keys]" and "[pad]" after the settings: every action's bindings, so the file shows the
// player what can be changed.
static bool write_bindings(FILE* f, const VhConfig* c) {
  bool ok = fprintf(f, "\n[keys]\n") >= 0;
  for (int a = 0; a < kVhActionCount; a++) {
    ok = ok && fprintf(f, "%s = %s\n", vh_action_info(a).name, c->keys[a]) >= 0;
  }
  ok = ok && fprintf(f, "\n[pad]\ndead_zone = %u\n", unsigned{c->pad_dead_zone}) >= 0;
  for (int a = 0; a < kVhActionCount; a++) {
    ok = ok && fprintf(f, "%s = %s\n", vh_action_info(a).name, c->pad[a]) >= 0;
  }
  return ok;
}

bool vh_config_save(const VhConfig* config, const char* path) {
  if (!config || !path) return false;
  VhMemoryStream memory;
  if (!vh_platform_memory_open(&memory)) return false;
  bool written = write_config(memory.file, config) && write_bindings(memory.file, config);
  if (!vh_platform_memory_close(&memory)) written = false;
  char* text = memory.text;
  const size_t length = memory.length;
  char reason[160] = "";
  VhWriteStatus status = written ? vh_atomic_write_file(path, text, length, reason, sizeof(reason))
                                 : VhWriteStatus::failed;
  free(text);
  if (status == VhWriteStatus::written) return true;
  // Saves happen on every settings change: say why once, not on each of them.
  static bool reported = false;
  if (!reported && reason[0]) fprintf(stderr, "[CONFIG] %s not saved: %s\n", path, reason);
  reported = true;
  return false;
}

void vh_config_to_boot_config(const VhConfig* config, BootConfig* boot, const char* manifests_dir) {
  if (!config || !boot) return;
  *boot = BootConfig{};
  switch (config->profile) {
    case 2: boot->preset = "tolm_071"; break;
    case 3: boot->preset = "class_expansion"; break;
    default: boot->preset = "vanilla"; break;
  }
  boot->manifests_dir = manifests_dir;
  if (config->profile != 3) {
    boot->enable_magic_fix = config->magic_ai_fix;
    boot->enable_crown_fix = config->crown_drop_fix;
    boot->enable_size_table = config->extensible_size_table;
  }
}
