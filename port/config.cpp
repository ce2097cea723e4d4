#include "port/config.h"
#include "port/platform.h"

#include "port/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  config->frame_delay = true;
  config->master_volume = 80;
  config->latency_ms = 50;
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

// A binding line the record does not take, added to the list the key map's report names.
static void note_unknown_binding(VhConfig* c, bool pad, const char* key, const char* why) {
  const size_t used = strlen(c->unknown_bindings);
  snprintf(c->unknown_bindings + used, sizeof(c->unknown_bindings) - used, "%s%s.%s%s",
           used ? ", " : "", pad ? "pad" : "keys", key, why);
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
    note_unknown_binding(c, pad, key, "");
    return;
  }
  // A text too long for the record is refused whole (a cut one could name another key):
  // the action keeps its bindings and the key map's report names it.
  if (strlen(value) >= static_cast<size_t>(kVhBindingTextSize)) {
    char why[40];
    snprintf(why, sizeof why, " (longer than %d bytes)", kVhBindingTextSize - 1);
    note_unknown_binding(c, pad, key, why);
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
  } else if (strncmp(key, "recent_", 7) == 0 && key[7] >= '1' && key[7] < '1' + kVhRecentCount && !key[8]) {
    copy_text(c->recent[key[7] - '1'], sizeof(c->recent[0]), value);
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
  } else if (strcmp(key, "frame_delay") == 0) {
    c->frame_delay = parse_bool(value, c->frame_delay);
  } else if (strcmp(key, "integer_scale") == 0) {
    c->integer_scale = parse_bool(value, c->integer_scale);
  } else if (strcmp(key, "tv_aspect") == 0) {
    c->tv_aspect = parse_bool(value, c->tv_aspect);
  } else if (strcmp(key, "fast_forward") == 0) {
    c->fast_forward = parse_clamped(value, 0, 16);
  } else if (strcmp(key, "run_ahead") == 0) {
    c->run_ahead = parse_clamped(value, 0, kVhRunAheadMax);
  }
}

static void apply_audio_key(VhConfig* c, const char* key, const char* value) {
  if (strcmp(key, "master_volume") == 0) {
    c->master_volume = parse_clamped(value, 0, 100);
  } else if (strcmp(key, "mute") == 0) {
    c->mute = parse_bool(value, c->mute);
  } else if (strcmp(key, "latency_ms") == 0) {
    c->latency_ms = parse_clamped(value, 20, 250);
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

// One "key = value" line of `section` into the record; unknown sections and keys are ignored.
static void apply_key(VhConfig* c, const char* section, const char* key, const char* value) {
  if (strcmp(section, "boot") == 0) {
    apply_boot_key(c, key, value);
  } else if (strcmp(section, "video") == 0) {
    apply_video_key(c, key, value);
  } else if (strcmp(section, "audio") == 0) {
    apply_audio_key(c, key, value);
  } else if (strcmp(section, "controls") == 0) {
    apply_controls_key(c, key, value);
  } else if (strcmp(section, "saves") == 0 && strcmp(key, "slot") == 0) {
    c->slot = parse_clamped(value, 0, 9);  // ten slots
  } else if (strcmp(section, "paths") == 0 && strcmp(key, "portable") == 0) {
    c->portable = parse_bool(value, c->portable);
  } else if (strcmp(section, "keys") == 0 || strcmp(section, "pad") == 0) {
    apply_binding_key(c, section[0] == 'p', key, value);
  }
}

// The byte-order mark Notepad puts before UTF-8 text; it is no part of the first line.
static constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

static size_t bom_length(const std::vector<unsigned char>& file) {
  return file.size() >= 3 && memcmp(file.data(), kUtf8Bom, 3) == 0 ? 3 : 0;
}

// The file's lines whole, without their line ends: a line feed or a carriage return ends a
// line (old Mac files; in a CR-LF file the LF then ends an empty one), so no value read
// carries one: the writer could not keep it. A line is a line however long it is: the tail
// of a long comment is never taken for a setting.
template <typename Visit>
static void for_each_line(const std::vector<unsigned char>& file, Visit visit) {
  size_t at = bom_length(file);
  while (at < file.size()) {
    size_t end = at;
    while (end < file.size() && file[end] != '\n' && file[end] != '\r') end++;
    visit(std::string(reinterpret_cast<const char*>(file.data()) + at, end - at));
    at = end + 1;
  }
}

static std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) begin++;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) end--;
  return text.substr(begin, end - begin);
}

// One line of a settings file, as the reader, the editor and the check of what a file is
// all take it.
struct IniLine {
  enum Kind {
    blank,     // empty, or a comment ('#' or ';')
    header,    // "[name]"
    broken,    // a '[' without its ']'
    setting,   // "key = value"
    other,     // anything else
  } kind;
  std::string name;   // the section's name, or the setting's key (trimmed)
  std::string value;  // the setting's value (trimmed)
};

static IniLine ini_line(const std::string& line) {
  const std::string text = trimmed(line);
  if (text.empty() || text[0] == '#' || text[0] == ';') return {IniLine::blank, {}, {}};
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return {IniLine::broken, {}, {}};
    return {IniLine::header, trimmed(text.substr(1, close - 1)), {}};
  }
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return {IniLine::other, {}, {}};
  return {IniLine::setting, trimmed(text.substr(0, eq)), trimmed(text.substr(eq + 1))};
}

static void parse_settings(VhConfig* config, const std::vector<unsigned char>& file) {
  std::string section;
  for_each_line(file, [&](std::string line) {
    line.resize(strlen(line.c_str()));  // a NUL byte ends what is read of a line
    const IniLine l = ini_line(line);
    if (l.kind == IniLine::header) section = l.name;
    if (l.kind == IniLine::setting) apply_key(config, section.c_str(), l.name.c_str(), l.value.c_str());
  });
  vh_config_sanitize_boot_toggles(config);
}

bool vh_config_load(VhConfig* config, const char* path) {
  if (!config || !path) return false;
  std::vector<unsigned char> file;
  char reason[160] = "";
  const VhReadStatus status = vh_read_file(path, kVhConfigMaxSize, &file, reason, sizeof(reason));
  if (status != VhReadStatus::ok) {
    if (status != VhReadStatus::missing) fprintf(stderr, "[CONFIG] %s not read: %s\n", path, reason);
    return false;
  }
  parse_settings(config, file);
  return true;
}

// One setting as the file holds it.
struct IniEntry {
  const char* section;
  std::string key;
  std::string value;
};

static std::string number(unsigned value) { return std::to_string(value); }

// Every setting of the record in the order a new file lists them.
static std::vector<IniEntry> config_entries(const VhConfig* c) {
  const int profile = (c->profile >= 0 && c->profile < kVhProfileCount) ? c->profile : 0;
  std::vector<IniEntry> e = {
      {"boot", "rom_path", std::string(c->rom_path, strnlen(c->rom_path, sizeof(c->rom_path)))},
      {"boot", "profile", kProfileKeys[profile]},
      {"boot", "magic_ai_fix", bool_word(c->magic_ai_fix)},
      {"boot", "crown_drop_fix", bool_word(c->crown_drop_fix)},
      {"boot", "extensible_size_table", bool_word(c->extensible_size_table)},
      {"boot", "randomizer_seed",
       std::string(c->randomizer_seed, strnlen(c->randomizer_seed, sizeof(c->randomizer_seed)))},
      {"boot", "auto_boot", bool_word(c->auto_boot)},
      {"boot", "recent_1", std::string(c->recent[0], strnlen(c->recent[0], sizeof(c->recent[0])))},
      {"boot", "recent_2", std::string(c->recent[1], strnlen(c->recent[1], sizeof(c->recent[1])))},
      {"boot", "recent_3", std::string(c->recent[2], strnlen(c->recent[2], sizeof(c->recent[2])))},
      {"boot", "recent_4", std::string(c->recent[3], strnlen(c->recent[3], sizeof(c->recent[3])))},
      {"video", "display_mode", number(c->display_mode)},
      {"video", "fullscreen", bool_word(c->fullscreen)},
      {"video", "window_scale", number(c->window_scale)},
      {"video", "crt_scanlines", bool_word(c->crt_scanlines)},
      {"video", "vsync", bool_word(c->vsync)},
      {"video", "frame_delay", bool_word(c->frame_delay)},
      {"video", "integer_scale", bool_word(c->integer_scale)},
      {"video", "tv_aspect", bool_word(c->tv_aspect)},
      {"video", "fast_forward", number(c->fast_forward)},
      {"video", "run_ahead", number(c->run_ahead)},
      {"audio", "master_volume", number(c->master_volume)},
      {"audio", "mute", bool_word(c->mute)},
      {"audio", "latency_ms", number(c->latency_ms)},
      {"controls", "mouse_enabled", bool_word(c->mouse_enabled)},
      {"controls", "edge_pan_enabled", bool_word(c->edge_pan_enabled)},
      {"controls", "edge_pan_speed", number(c->edge_pan_speed)},
      {"controls", "poi_radar_enabled", bool_word(c->poi_radar_enabled)},
      {"saves", "slot", number(c->slot)},
  };
  // "[keys]" and "[pad]" after the settings: every action's bindings, so the file shows the
  // player what can be changed.
  for (int a = 0; a < kVhActionCount; a++) {
    e.push_back({"keys", vh_action_info(a).name, std::string(c->keys[a], strnlen(c->keys[a], kVhBindingTextSize))});
  }
  e.push_back({"pad", "dead_zone", number(c->pad_dead_zone)});
  for (int a = 0; a < kVhActionCount; a++) {
    e.push_back({"pad", vh_action_info(a).name, std::string(c->pad[a], strnlen(c->pad[a], kVhBindingTextSize))});
  }
  // Only a portable set-up says so; every other file stays as it always was.
  if (c->portable) e.push_back({"paths", "portable", bool_word(true)});
  return e;
}

static const IniEntry* find_entry(const std::vector<IniEntry>& entries, const std::string& section,
                                  const std::string& key) {
  for (const IniEntry& e : entries) {
    if (section == e.section && key == e.key) return &e;
  }
  return nullptr;
}

// What a line can carry and read back the same: one line, no white space at either end
// (the reader trims it).
static bool holdable(const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  return value.empty() || (!isspace(static_cast<unsigned char>(value.front())) &&
                           !isspace(static_cast<unsigned char>(value.back())));
}

// One line per value the file cannot hold; a value already refused is not reported again at
// the next save.
static void refuse(const char* path, const IniEntry& e) {
  static std::string last;
  const std::string what = std::string(e.section) + "." + e.key + "=" + e.value;
  if (what == last) return;
  last = what;
  fprintf(stderr, "[CONFIG] %s: %s.%s not saved: a line break or white space at either end "
          "cannot be kept in the file; the old value stays\n", path, e.section, e.key.c_str());
}

// Whether the file's `value` for `section`.`key` already says what the record holds (other
// spellings of the same setting stay as the player wrote them). A binding the key map could
// not read was replaced by its default in the record only: the player's text stays too.
static bool line_matches(const VhConfig* c, const IniEntry& want, const std::string& value) {
  VhConfig scratch = *c;
  apply_key(&scratch, want.section, want.key.c_str(), value.c_str());
  const std::vector<IniEntry> read = config_entries(&scratch);
  const IniEntry* got = find_entry(read, want.section, want.key);
  if (got && got->value == want.value) return true;
  const bool keys = strcmp(want.section, "keys") == 0;
  const int action = vh_action_from_name(want.key.c_str());
  if ((!keys && strcmp(want.section, "pad") != 0) || action < 0) return false;
  const VhActionInfo& info = vh_action_info(action);
  if (want.value != (keys ? info.default_keys : info.default_pad)) return false;
  VhKeyMap parsed{};
  char bad[kVhBindingTextSize];
  return keys ? !vh_keymap_parse_keys(value.c_str(), parsed.keys[action], &parsed.key_count[action],
                                      bad, sizeof bad)
              : !vh_keymap_parse_pad(value.c_str(), parsed.pad[action], &parsed.pad_count[action],
                                     bad, sizeof bad);
}

// A file for a player who has none yet: every setting, section by section.
static std::string new_file(const char* path, const std::vector<IniEntry>& entries) {
  std::string text = "# Varnhold: Thornmere - PC Configuration\n";
  const char* section = nullptr;
  for (const IniEntry& e : entries) {
    if (!section || strcmp(section, e.section) != 0) {
      section = e.section;
      text += std::string("\n[") + section + "]\n";
    }
    if (holdable(e.value)) text += e.key + " = " + e.value + "\n";
    else refuse(path, e);
  }
  return text;
}

// The player's file with the record's settings changed where they stand: comments, order,
// blank lines, unknown sections and keys, line ends and a byte-order mark stay as they are.
// Settings the file lacks go at the end of their section, or into a new section at the end.
static std::string edited_file(const char* path, const VhConfig* c,
                               const std::vector<IniEntry>& entries,
                               const std::vector<unsigned char>& file) {
  const size_t bom = bom_length(file);
  std::vector<std::string> lines;
  size_t start = bom;
  for (size_t i = bom; i < file.size(); i++) {
    if (file[i] == '\n') {
      lines.emplace_back(reinterpret_cast<const char*>(file.data()) + start, i - start);
      start = i + 1;
    }
  }
  const bool last_line_open = start < file.size();
  if (last_line_open) {
    lines.emplace_back(reinterpret_cast<const char*>(file.data()) + start, file.size() - start);
  }

  // Lines we add end the way the file's first line does.
  const std::string cr = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r' ? "\r" : "";
  std::vector<bool> present(entries.size(), false);
  std::vector<std::pair<std::string, size_t>> section_end;  // last line of each section seen
  std::string section;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string& line = lines[i];
    const bool line_cr = !line.empty() && line.back() == '\r';
    const IniLine l = ini_line(line);
    if (l.kind == IniLine::blank || l.kind == IniLine::broken) continue;
    if (l.kind == IniLine::header) {
      section = l.name;
      section_end.push_back({section, i});
      continue;
    }
    if (!section_end.empty() && section_end.back().first == section) section_end.back().second = i;
    if (l.kind != IniLine::setting) continue;
    const std::string& key = l.name;
    const IniEntry* want = find_entry(entries, section, key);
    if (!want) continue;
    present[static_cast<size_t>(want - entries.data())] = true;
    if (line_matches(c, *want, l.value)) continue;
    if (!holdable(want->value)) {
      refuse(path, *want);
      continue;
    }
    line = key + " = " + want->value + (line_cr ? "\r" : "");
  }

  // Missing settings, gathered per section in the record's order.
  std::vector<std::pair<std::string, std::vector<std::string>>> missing;
  for (size_t i = 0; i < entries.size(); i++) {
    if (present[i]) continue;
    const IniEntry& e = entries[i];
    if (!holdable(e.value)) {
      refuse(path, e);
      continue;
    }
    if (missing.empty() || missing.back().first != e.section) missing.push_back({e.section, {}});
    missing.back().second.push_back(e.key + " = " + e.value + cr);
  }
  std::vector<std::pair<size_t, std::vector<std::string>>> inserts;
  std::string appended;
  for (auto& [name, added] : missing) {
    size_t end = lines.size();
    for (const auto& [seen, last] : section_end) {
      if (seen == name) end = last;  // a section given twice grows at its last appearance
    }
    if (end < lines.size()) {
      inserts.push_back({end + 1, added});
    } else {
      appended += cr + "\n[" + name + "]" + cr + "\n";
      for (const std::string& l : added) appended += l + "\n";
    }
  }
  // From the end of the file back, so each position still means the line it was taken from.
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto it = inserts.begin(); it != inserts.end(); ++it) {
    lines.insert(lines.begin() + static_cast<long>(it->first), it->second.begin(), it->second.end());
  }
  std::string text(reinterpret_cast<const char*>(file.data()), bom);
  for (size_t i = 0; i < lines.size(); i++) {
    text += lines[i];
    if (i + 1 < lines.size() || !last_line_open || !appended.empty()) text += "\n";
  }
  return text + appended;
}

// Sections whose settings a file lists only when they are set (so the defaults' entries
// do not name them). A new section of that sort goes here too, or the files that hold it
// would no longer be taken for ours.
static constexpr const char* kSectionsListedWhenSet[] = {"paths"};

// The sections a settings file of ours is made of.
static bool our_section(const std::string& name) {
  for (const char* section : kSectionsListedWhenSet) {
    if (name == section) return true;
  }
  VhConfig all;
  vh_config_init_defaults(&all);
  for (const IniEntry& e : config_entries(&all)) {
    if (name == e.section) return true;
  }
  return false;
}

// A key as settings files spell them; one a newer version knows is kept as it stands.
static bool key_shaped(const std::string& key) {
  if (key.empty()) return false;
  for (char ch : key) {
    if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.') return false;
  }
  return true;
}

// Whether `file` is a settings file of ours: every line blank, a comment, a header of one of
// our sections, or a "key = value" line inside one of them. Anything else (a shell's start-up
// file, another program's INI) is not edited; `why` then names the first line that is not.
static bool settings_file_of_ours(const std::vector<unsigned char>& file, std::string* why) {
  bool ours = true, in_section = false;
  int number = 0;
  for_each_line(file, [&](const std::string& line) {
    number++;
    if (!ours) return;
    const IniLine l = ini_line(line);
    if (l.kind == IniLine::blank) return;
    if (l.kind == IniLine::header || l.kind == IniLine::broken) {
      in_section = l.kind == IniLine::header && our_section(l.name);
    }
    const bool fits = l.kind == IniLine::header ? in_section
                                                : l.kind == IniLine::setting && in_section && key_shaped(l.name);
    if (fits) return;
    ours = false;
    if (why) *why = "line " + std::to_string(number) + " is not a setting of ours";
  });
  return ours;
}

static bool is_settings_file(const unsigned char* bytes, size_t count, unsigned long long size, const void*) {
  if (size > kVhConfigMaxSize || count != size) return false;
  return settings_file_of_ours(std::vector<unsigned char>(bytes, bytes + count), nullptr);
}

// Links are followed (a player may keep the file among their other settings); the file
// reached must be one of ours all the same.
static constexpr VhWriteRule kSettingsRule = {"a settings file of ours", kVhConfigMaxSize + 1,
                                              is_settings_file, nullptr, true};

// The record to write: every setting of `config` without a baseline; with one, the file's
// settings as they are now (`disk` empty: the defaults), with the settings this copy changed
// since `baseline` on top.
static VhConfig merged_record(const VhConfig* config, const VhConfig* baseline,
                              const std::vector<unsigned char>* disk) {
  if (!baseline) return *config;
  VhConfig merged;
  vh_config_init_defaults(&merged);
  parse_settings(&merged, *disk);
  const std::vector<IniEntry> now = config_entries(config);
  const std::vector<IniEntry> before = config_entries(baseline);
  for (const IniEntry& e : now) {
    const IniEntry* was = find_entry(before, e.section, e.key);
    if (!was || was->value != e.value) apply_key(&merged, e.section, e.key.c_str(), e.value.c_str());
  }
  merged.portable = merged.portable || (config->portable && !baseline->portable);
  vh_config_sanitize_boot_toggles(&merged);
  return merged;
}

static bool save_settings(const VhConfig* config, VhConfig* baseline, const char* path) {
  if (!config || !path) return false;
  std::vector<unsigned char> old;
  char reason[160] = "";
  const VhReadStatus read = vh_read_file(path, kVhConfigMaxSize, &old, reason, sizeof(reason));
  VhWriteStatus status = VhWriteStatus::failed;
  std::string why;
  if (read == VhReadStatus::ok && !settings_file_of_ours(old, &why)) {
    // A planted link to a shell's start-up file, or another program's file under our name.
    snprintf(reason, sizeof(reason), "it is not a settings file of ours (%s); it is left alone", why.c_str());
  } else if (read == VhReadStatus::ok || read == VhReadStatus::missing) {
    // No file yet: this copy's changes go over the defaults the file would have given.
    const bool have = read == VhReadStatus::ok;
    const VhConfig record = merged_record(config, baseline, &old);
    const std::vector<IniEntry> entries = config_entries(&record);
    const std::string text = have ? edited_file(path, &record, entries, old) : new_file(path, entries);
    if (text.size() > kVhConfigMaxSize) {
      // Written, it could not be read back: the player would be locked out of their settings.
      snprintf(reason, sizeof(reason), "it would grow past %zu bytes, more than a settings file is read; "
               "it is left as it is", kVhConfigMaxSize);
    } else if (have && text.size() == old.size() && std::equal(text.begin(), text.end(), old.begin())) {
      // Nothing to change: the file is left as it is rather than written again.
      status = VhWriteStatus::written;
    } else {
      status = vh_atomic_write_file(path, text.data(), text.size(), reason, sizeof(reason), &kSettingsRule);
    }
  }
  // A file that could not be read is not replaced: what it holds would be lost.
  if (status == VhWriteStatus::written) {
    if (baseline) *baseline = *config;
    return true;
  }
  // Saves happen on every settings change: say why once, not on each of them.
  static std::string reported;
  const std::string line = std::string(path) + ": " + reason;
  if (reason[0] && line != reported) fprintf(stderr, "[CONFIG] %s not saved: %s\n", path, reason);
  reported = line;
  return false;
}

bool vh_config_save(const VhConfig* config, const char* path) { return save_settings(config, nullptr, path); }

bool vh_config_save_changes(const VhConfig* config, VhConfig* baseline, const char* path) {
  return save_settings(config, baseline, path);
}

VhLockResult vh_config_lock(const char* path, intptr_t* lock) {
  *lock = -1;
  if (!path || !*path) return VhLockResult::unavailable;
  const std::string folder = vh_platform_path_text(vh_platform_path(path).parent_path());
  return vh_platform_lock_file(folder.empty() ? "." : folder.c_str(), lock);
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
