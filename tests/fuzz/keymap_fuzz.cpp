// The key map on any "[keys]" and "[pad]" text of the configuration file: every binding
// the map takes is a real key or pad input, the report stays inside its buffer, and the
// texts left in the configuration are what is in force — building again from them gives
// the same map with nothing unknown, and so does saving the file and loading it back.
// The map then runs one frame of keys and pads made from the input's first bytes.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "port/config.h"
#include "port/keymap.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool sameMap(const VhKeyMap& a, const VhKeyMap& b) {
  if (a.dead_zone != b.dead_zone) return false;
  for (int act = 0; act < kVhActionCount; act++) {
    if (a.key_count[act] != b.key_count[act] || a.pad_count[act] != b.pad_count[act]) return false;
    for (int i = 0; i < a.key_count[act]; i++) {
      if (a.keys[act][i].scancode != b.keys[act][i].scancode || a.keys[act][i].mods != b.keys[act][i].mods) {
        return false;
      }
    }
    for (int i = 0; i < a.pad_count[act]; i++) {
      const VhPadBinding &x = a.pad[act][i], &y = b.pad[act][i];
      if (x.axis != y.axis || x.index != y.index || x.sign != y.sign) return false;
    }
  }
  return true;
}

void checkBindings(const VhKeyMap& map) {
  for (int act = 0; act < kVhActionCount; act++) {
    fuzz_check(map.key_count[act] >= 0 && map.key_count[act] <= kVhMaxBindings, "key count");
    fuzz_check(map.pad_count[act] >= 0 && map.pad_count[act] <= kVhMaxBindings, "pad count");
    for (int i = 0; i < map.key_count[act]; i++) {
      const VhKeyBinding& k = map.keys[act][i];
      fuzz_check(k.scancode > SDL_SCANCODE_UNKNOWN && k.scancode < SDL_NUM_SCANCODES, "scancode");
      fuzz_check((k.mods & ~(kVhModShift | kVhModCtrl | kVhModAlt)) == 0, "modifiers");
    }
    for (int i = 0; i < map.pad_count[act]; i++) {
      const VhPadBinding& p = map.pad[act][i];
      if (p.axis) {
        fuzz_check(p.index >= 0 && p.index < kVhPadAxes && (p.sign == -1 || p.sign == 1), "pad axis");
      } else {
        fuzz_check(p.index >= 0 && p.index < SDL_CONTROLLER_BUTTON_MAX && p.sign == 0, "pad button");
      }
    }
  }
}

// Builds the map from the file at `path`; false when the file does not load.
bool buildFrom(const std::string& path, VhConfig* config, VhKeyMap* map, char* report, size_t size) {
  vh_config_init_defaults(config);
  if (!vh_config_load(config, path.c_str())) return false;
  vh_keymap_build(map, config, report, size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz_scratch_dir() + "/varnhold.ini";
  if (!fuzz_write_file(path, data, size)) return 0;
  VhConfig config;
  VhKeyMap map;
  char report[256];
  std::memset(report, 0x5A, sizeof report);
  if (!buildFrom(path, &config, &map, report, sizeof report)) return 0;
  fuzz_check(std::memchr(report, 0, sizeof report) != nullptr, "report not terminated");
  for (int act = 0; act < kVhActionCount; act++) {
    fuzz_check(std::memchr(config.keys[act], 0, kVhBindingTextSize) != nullptr, "keys text");
    fuzz_check(std::memchr(config.pad[act], 0, kVhBindingTextSize) != nullptr, "pad text");
  }
  checkBindings(map);

  // Lines naming no action are reported on every build; the bindings must not be.
  config.unknown_bindings[0] = '\0';
  VhKeyMap again;
  char again_report[256];
  vh_keymap_build(&again, &config, again_report, sizeof again_report);
  fuzz_check(again_report[0] == '\0', "the texts left in force name something unknown");
  fuzz_check(sameMap(map, again), "building again from the texts in force changes the map");

  const std::string saved = fuzz_scratch_dir() + "/saved.ini";
  fuzz_check(vh_config_save(&config, saved.c_str()), "the configuration does not save");
  VhConfig reloaded;
  VhKeyMap from_file;
  char file_report[256];
  fuzz_check(buildFrom(saved, &reloaded, &from_file, file_report, sizeof file_report), "the saved file does not load");
  fuzz_check(file_report[0] == '\0', "the saved file names something unknown");
  fuzz_check(sameMap(map, from_file), "saving and loading changes the map");

  // One frame: keys held and pressed, both pads, the menu codes.
  u8 keys[SDL_NUM_SCANCODES] = {};
  for (size_t i = 0; i < size && i < 64; i++) keys[(data[i] * 7 + i) % SDL_NUM_SCANCODES] = 1;
  VhPadState pads[2] = {};
  for (int p = 0; p < 2; p++) {
    pads[p].connected = size > static_cast<size_t>(p) && (data[p] & 1);
    pads[p].buttons = size > 4 ? static_cast<u32>(data[size - 1 - p]) * 0x01010101u : 0;
    for (int a = 0; a < kVhPadAxes; a++) {
      pads[p].axes[a] = static_cast<i16>(size > static_cast<size_t>(a) ? (data[a] << 8) : 0);
    }
  }
  VhActions actions{};
  vh_actions_begin_frame(&actions);
  for (size_t i = 0; i < size && i < 8; i++) {
    vh_actions_key_down(&actions, &map, data[i] % SDL_NUM_SCANCODES, static_cast<u8>(data[i] & 7));
  }
  vh_actions_update(&actions, &map, keys, SDL_NUM_SCANCODES, &pads[0], &pads[1]);
  fuzz_check((actions.pad_word[0] & 0x000F) == 0 && (actions.pad_word[1] & 0x000F) == 0, "pad word low bits");
  int codes[16];
  const int n = vh_actions_menu_keys(&actions, size > 0 && (data[0] & 2), codes, 16);
  fuzz_check(n >= 0 && n <= 16, "menu codes");
  return 0;
}
