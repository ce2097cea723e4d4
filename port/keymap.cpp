/*
 * Turns the binding texts of the configuration into tables of scancodes and pad inputs, then each
 * frame turns keyboard and pad state into bit masks with one bit per action. vh_keymap_build runs
 * first, since the matching functions read its tables. Within a frame the order is
 * vh_actions_begin_frame, then vh_actions_key_down for the key events, then vh_actions_update, and
 * after that the queries and vh_actions_menu_keys. VhActions carries the state between these
 * calls, and its prev_pad_held carries over to the next frame to detect new pad presses.
 */
#include "port/keymap.h"

#include "port/config.h"
#include "port/gui_menu.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// The defaults are the bindings the program had before keys could be changed; on a pad the
// face buttons go by position (the console's B is the bottom button, A the right one).
static constexpr VhActionInfo kActions[kVhActionCount] = {
    {"b", "B", "Z, J", "a"},
    {"y", "Y", "A, U", "x"},
    {"select", "SELECT", "Right Shift, Backspace", "back"},
    {"start", "START", "Return", "start"},
    {"up", "UP", "Up", "dpup, -lefty"},
    {"down", "DOWN", "Down", "dpdown, +lefty"},
    {"left", "LEFT", "Left", "dpleft, -leftx"},
    {"right", "RIGHT", "Right", "dpright, +leftx"},
    {"a", "A", "X, K", "b"},
    {"x", "X", "S, I", "y"},
    {"l", "L", "Q", "leftshoulder"},
    {"r", "R", "W", "rightshoulder"},
    // The Home button, and the right stick's press where a pad has no Home button (the game
    // never reads it): a pad alone opens the menu.
    {"menu", "SETTINGS MENU", "Escape", "guide, rightstick"},
    {"display_mode", "DISPLAY MODE", "F10", ""},
    {"grimoire", "GRIMOIRE", "Tab", ""},
    {"radar", "POI RADAR", "P", ""},
    {"help", "HELP (THIS TABLE)", "F1", ""},
    {"save_slot", "SAVE TO SLOT", "F2", ""},
    {"load_slot", "LOAD FROM SLOT", "F4", ""},
    {"next_slot", "NEXT SLOT", "F3", ""},
    {"previous_slot", "PREVIOUS SLOT", "Shift+F3", ""},
    {"rewind", "REWIND (HOLD)", "`", ""},
    {"fast_forward", "FAST-FORWARD (HOLD)", "Right Alt", ""},
    {"fast_forward_toggle", "FAST-FORWARD ON/OFF", "Shift+Right Alt", ""},
    {"load_slot_battery", "LOAD SLOT+BATTERY", "Shift+F4", ""},
    {"pause", "PAUSE", "Pause", ""},
    {"frame_advance", "FRAME ADVANCE", "\\", ""},
    {"screenshot", "SCREENSHOT", "F12", ""},
};

// SDL_GameControllerButton and SDL_GameControllerAxis, by their names in SDL's mapping strings.
static constexpr const char* kPadButtons[] = {
    "a",         "b",          "x",            "y",             "back",
    "guide",     "start",      "leftstick",    "rightstick",    "leftshoulder",
    "rightshoulder", "dpup",   "dpdown",       "dpleft",        "dpright"};
// The position in the table is the axis number stored in VhPadBinding and used to index
// VhPadState::axes, so the order must stay SDL's.
static constexpr const char* kPadAxes[kVhPadAxes] = {"leftx",       "lefty",       "rightx",
                                                     "righty",      "lefttrigger", "righttrigger"};

const char* vh_pad_button_name(int button) {
  constexpr int n = sizeof kPadButtons / sizeof kPadButtons[0];
  return button >= 0 && button < n ? kPadButtons[button] : nullptr;
}

const char* vh_pad_axis_name(int axis) { return axis >= 0 && axis < kVhPadAxes ? kPadAxes[axis] : nullptr; }

// An index out of range gives the entry of action 0, so the returned reference is valid for any
// argument.
const VhActionInfo& vh_action_info(int action) {
  return kActions[action >= 0 && action < kVhActionCount ? action : 0];
}

// The comparison is exact, case included, and the index found is the kVhAct* number. `name` must
// not be null.
int vh_action_from_name(const char* name) {
  for (int i = 0; i < kVhActionCount; i++) {
    if (strcmp(kActions[i].name, name) == 0) return i;
  }
  return -1;
}

// Splits a comma-separated list, trimming every item; calls `item` for each non-empty one
// and stops at the first it refuses.
template <typename F>
static bool for_each_item(const char* text, F item) {
  // Null reads as an empty list: no item is visited and the result is true, so an action with
  // empty text simply has no bindings.
  std::string list = text ? text : "";
  size_t start = 0;
  // For "Z, J" (size 4) the first piece ends at 1 and gives "Z"; the next runs from 2 to 4 and is
  // trimmed to "J"; start then becomes 5 and the loop ends. Pieces left empty by doubled or
  // trailing commas are skipped without an error.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    size_t a = start, b = end;
    while (a < b && isspace(static_cast<unsigned char>(list[a]))) a++;
    while (b > a && isspace(static_cast<unsigned char>(list[b - 1]))) b--;
    if (b > a && !item(list.substr(a, b - a))) return false;
    start = end + 1;
  }
  return true;
}

// Just the text is lowered, so `prefix` must be given in lower case.
static bool starts_with_nocase(const std::string& s, const char* prefix) {
  const size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    if (tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

static void copy_bad(char* bad, size_t bad_size, const std::string& name) {
  if (bad && bad_size > 0) snprintf(bad, bad_size, "%s", name.c_str());
}

// A text the configuration could not hold is not read (it would be read cut when loaded).
static bool too_long(const char* text, char* bad, size_t bad_size) {
  // The length includes room for the terminating zero: 127 characters pass, 128 are refused.
  // strnlen stops at the limit, so a long text is not scanned further.
  if (!text || strnlen(text, kVhBindingTextSize) < static_cast<size_t>(kVhBindingTextSize)) return false;
  if (bad && bad_size > 0) snprintf(bad, bad_size, "longer than %d bytes", kVhBindingTextSize - 1);
  return true;
}

bool vh_keymap_parse_keys(const char* text, VhKeyBinding* out, int* count, char* bad,
                          size_t bad_size) {
  *count = 0;
  // The count is already zero here, so a refused text leaves no bindings. On a later unknown name
  // the items before it stay in `out`, and the caller has to discard or parse over them.
  if (too_long(text, bad, bad_size)) return false;
  return for_each_item(text, [&](std::string name) {
    u8 mods = 0;
    // Modifiers stand before the key; a key name that itself holds a '+' ("Keypad +") is
    // left whole.
    for (;;) {
      // The size test keeps a bare "Shift+" from being stripped to an empty name; it goes to the
      // lookup whole and is reported as written. Looping accepts modifiers in any order:
      // "Ctrl+Shift+F3" gives the bits 2 | 1 = 3 and the key "F3".
      if (starts_with_nocase(name, "shift+") && name.size() > 6) {
        mods |= kVhModShift;
        name = name.substr(6);
      } else if (starts_with_nocase(name, "ctrl+") && name.size() > 5) {
        mods |= kVhModCtrl;
        name = name.substr(5);
      } else if (starts_with_nocase(name, "alt+") && name.size() > 4) {
        mods |= kVhModAlt;
        name = name.substr(4);
      } else {
        break;
      }
    }
    const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
    if (code == SDL_SCANCODE_UNKNOWN) {
      copy_bad(bad, bad_size, name);
      return false;
    }
    for (int i = 0; i < *count; i++) {
      // Returning true moves on to the next item; false would fail the whole text.
      if (out[i].scancode == code && out[i].mods == mods) return true;  // said twice
    }
    // Past kVhMaxBindings a further name is still checked but not stored, and the text still
    // counts as valid.
    if (*count < kVhMaxBindings) out[(*count)++] = VhKeyBinding{code, mods};
    return true;
  });
}

bool vh_keymap_parse_pad(const char* text, VhPadBinding* out, int* count, char* bad,
                         size_t bad_size) {
  *count = 0;
  if (too_long(text, bad, bad_size)) return false;
  return for_each_item(text, [&](std::string name) {
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    VhPadBinding binding{};
    bool found = false;
    // Items arrive non-empty, so name[0] is a real character. The sign decides which table is
    // searched: "-leftx" becomes axis 0 with sign -1, while "leftx" without a sign is looked up
    // among the buttons and refused.
    if (name[0] == '-' || name[0] == '+') {
      for (int i = 0; i < kVhPadAxes && !found; i++) {
        if (name.compare(1, std::string::npos, kPadAxes[i]) == 0) {
          binding = VhPadBinding{true, i, name[0] == '-' ? -1 : 1};
          found = true;
        }
      }
    } else {
      for (int i = 0; i < static_cast<int>(sizeof(kPadButtons) / sizeof(kPadButtons[0])) && !found; i++) {
        if (name == kPadButtons[i]) {
          binding = VhPadBinding{false, i, 0};
          found = true;
        }
      }
    }
    if (!found) {
      copy_bad(bad, bad_size, name);
      return false;
    }
    for (int i = 0; i < *count; i++) {
      // Buttons carry sign 0, so one comparison serves both buttons and axes.
      if (out[i].axis == binding.axis && out[i].index == binding.index && out[i].sign == binding.sign) return true;
    }
    if (*count < kVhMaxBindings) out[(*count)++] = binding;
    return true;
  });
}

// Adds at the end of what the report already holds and cuts the text to the space left, keeping
// the terminating zero.
static void append(char* report, size_t size, const char* text) {
  const size_t used = strnlen(report, size);
  if (used + 1 < size) snprintf(report + used, size - used, "%s", text);
}

void vh_keymap_build(VhKeyMap* map, VhConfig* config, char* report, size_t report_size) {
  *map = VhKeyMap{};
  char (*keys)[kVhBindingTextSize] = config->keys;
  char (*pad)[kVhBindingTextSize] = config->pad;
  if (report && report_size > 0) report[0] = '\0';
  std::string unknown;
  for (int a = 0; a < kVhActionCount; a++) {
    char bad[kVhBindingTextSize];
    // Parsing writes straight into the map. After a failure the default is parsed into the same
    // slot, which resets the count, so bindings read before the bad name do not survive.
    if (!vh_keymap_parse_keys(keys[a], map->keys[a], &map->key_count[a], bad, sizeof bad)) {
      unknown += std::string(unknown.empty() ? "" : ", ") + "keys." + kActions[a].name + " '" + bad + "'";
      snprintf(keys[a], kVhBindingTextSize, "%s", kActions[a].default_keys);
      vh_keymap_parse_keys(keys[a], map->keys[a], &map->key_count[a], nullptr, 0);
    }
    if (!vh_keymap_parse_pad(pad[a], map->pad[a], &map->pad_count[a], bad, sizeof bad)) {
      unknown += std::string(unknown.empty() ? "" : ", ") + "pad." + kActions[a].name + " '" + bad + "'";
      snprintf(pad[a], kVhBindingTextSize, "%s", kActions[a].default_pad);
      vh_keymap_parse_pad(pad[a], map->pad[a], &map->pad_count[a], nullptr, 0);
    }
  }
  if (config->unknown_bindings[0]) {
    unknown += std::string(unknown.empty() ? "" : ", ") + config->unknown_bindings;
  }
  // Multiplying before dividing keeps the integer precision: 30 percent gives 32767 * 30 / 100 =
  // 9830, whereas 30 / 100 first would give 0.
  map->dead_zone = 32767 * config->pad_dead_zone / 100;
  if (!unknown.empty() && report) {
    append(report, report_size, "[KEYS] unknown names, defaults kept: ");
    append(report, report_size, unknown.c_str());
  }
}

// Clears nothing but the presses: vh_actions_update needs prev_pad_held from the last frame to see
// what is new.
void vh_actions_begin_frame(VhActions* actions) { actions->pressed = 0; }

// A binding whose modifiers are all held, and no binding of the same key with more of the
// held modifiers exists.
static int popcount(u8 v) { return __builtin_popcount(v); }

// Chords the window takes before the map: a binding of the same key with fewer modifiers
// loses to them as it loses to a more specific binding.
static constexpr VhKeyBinding kWindowChords[] = {
    {SDL_SCANCODE_RETURN, kVhModAlt},
    {SDL_SCANCODE_KP_ENTER, kVhModAlt},
};

bool vh_key_toggles_fullscreen(int scancode, u8 mods) {
  if (scancode == SDL_SCANCODE_F11) return true;
  for (const VhKeyBinding& c : kWindowChords) {
    // Further modifiers do not spoil the chord: Shift+Alt+Enter matches as well.
    if (c.scancode == scancode && (c.mods & mods) == c.mods) return true;
  }
  return false;
}

// Expects that the key of `b` is the one pressed or held, and settles just the modifiers. With
// Shift held, plain F3 (0 modifiers) loses to Shift+F3 (1); with Ctrl held, Shift+F3 does not
// apply and plain F3 wins. Bindings with equally many held modifiers do not beat each other, so
// both act.
static bool best_match(const VhKeyMap* map, const VhKeyBinding& b, u8 mods) {
  if ((b.mods & mods) != b.mods) return false;
  for (const VhKeyBinding& c : kWindowChords) {
    if (c.scancode == b.scancode && (c.mods & mods) == c.mods && popcount(c.mods) > popcount(b.mods)) {
      return false;
    }
  }
  for (int a = 0; a < kVhActionCount; a++) {
    for (int i = 0; i < map->key_count[a]; i++) {
      const VhKeyBinding& other = map->keys[a][i];
      if (other.scancode == b.scancode && (other.mods & mods) == other.mods &&
          popcount(other.mods) > popcount(b.mods)) {
        return false;
      }
    }
  }
  return true;
}

void vh_actions_key_down(VhActions* actions, const VhKeyMap* map, int scancode, u8 mods) {
  for (int a = 0; a < kVhActionCount; a++) {
    for (int i = 0; i < map->key_count[a]; i++) {
      const VhKeyBinding& b = map->keys[a][i];
      if (b.scancode == scancode && best_match(map, b, mods)) actions->pressed |= 1u << a;
    }
  }
}

// A null state array or a scancode outside it reads as not held.
static bool key_down(const u8* keys, int key_count, int code) {
  return keys && code >= 0 && code < key_count && keys[code];
}

static u32 pad_actions(const VhKeyMap* map, const VhPadState* pad) {
  if (!pad || !pad->connected) return 0;
  u32 held = 0;
  for (int a = 0; a < kVhActionCount; a++) {
    for (int i = 0; i < map->pad_count[a]; i++) {
      const VhPadBinding& b = map->pad[a][i];
      // The sign folds both directions into one test: with a dead zone of 9830, "-leftx" at -12000
      // gives 12000 and is held, while exactly 9830 is not. The product is an int, so -1 * -32768
      // does not overflow.
      const bool on = b.axis ? b.sign * pad->axes[b.index] > map->dead_zone
                             : (pad->buttons >> b.index) & 1;
      if (on) held |= 1u << a;
    }
  }
  return held;
}

static u16 pad_word_of(u32 held) {
  u16 word = 0;
  for (int i = 0; i < kVhPadButtonCount; i++) {
    // Works because the first 12 action numbers are the console's button order: START is action 3
    // and sets bit 12, R is action 11 and sets bit 4. Shortcuts, from 12 up, stay out of the word.
    if (held & (1u << i)) word = static_cast<u16>(word | (1u << (15 - i)));
  }
  return word;
}

void vh_actions_update(VhActions* actions, const VhKeyMap* map, const u8* keys, int key_count,
                       const VhPadState* pad1, const VhPadState* pad2) {
  u8 mods = 0;
  if (key_down(keys, key_count, SDL_SCANCODE_LSHIFT) || key_down(keys, key_count, SDL_SCANCODE_RSHIFT)) mods |= kVhModShift;
  if (key_down(keys, key_count, SDL_SCANCODE_LCTRL) || key_down(keys, key_count, SDL_SCANCODE_RCTRL)) mods |= kVhModCtrl;
  if (key_down(keys, key_count, SDL_SCANCODE_LALT) || key_down(keys, key_count, SDL_SCANCODE_RALT)) mods |= kVhModAlt;
  u32 held = 0;
  for (int a = 0; a < kVhActionCount; a++) {
    for (int i = 0; i < map->key_count[a]; i++) {
      const VhKeyBinding& b = map->keys[a][i];
      // Matching is redone from the current modifiers each frame, so pressing or releasing Shift
      // while a key stays down can move the hold from one action to another.
      if (key_down(keys, key_count, b.scancode) && best_match(map, b, mods)) held |= 1u << a;
    }
  }
  // The second pad feeds just its own pad word; its inputs enter neither `held` nor `pressed`, so
  // it triggers no shortcuts and no menu codes.
  const u32 player2 = pad_actions(map, pad2);
  const u32 pad_held = pad_actions(map, pad1);
  // Must run before prev_pad_held is overwritten. With 0001 held last frame and 1001 now, 1000 is
  // new. The OR keeps the presses that key events already recorded this frame. Newness is judged
  // per action: pushing the stick up while the d-pad already holds UP is no second press.
  actions->pressed |= pad_held & ~actions->prev_pad_held;
  actions->prev_pad_held = pad_held;
  held |= pad_held;
  actions->held = held;
  actions->pad_word[0] = pad_word_of(held);
  actions->pad_word[1] = pad_word_of(player2);
}

bool vh_action_held(const VhActions* actions, int action) { return (actions->held >> action) & 1; }

bool vh_action_pressed(const VhActions* actions, int action) {
  return (actions->pressed >> action) & 1;
}

int vh_actions_menu_keys(const VhActions* actions, bool in_launcher, int* codes, int max_codes) {
  struct MenuKey {
    int action;
    int code;
  };
  static constexpr MenuKey kMenuKeys[] = {
      {kVhActUp, kVhMenuKeyUp},         {kVhActDown, kVhMenuKeyDown},
      {kVhActLeft, kVhMenuKeyLeft},     {kVhActRight, kVhMenuKeyRight},
      {kVhActA, kVhMenuKeyConfirm},     {kVhActStart, kVhMenuKeyConfirm},
      {kVhActB, kVhMenuKeyBack},        {kVhActSelect, kVhMenuKeyTab},
  };
  // Only pad inputs: keys reach the menu through their own events.
  const u32 pressed = actions->pressed & actions->prev_pad_held;
  // vh_actions_update has already stored this frame's pad state in prev_pad_held, so this must be
  // called after it. Codes come out in table order, and those beyond max_codes are dropped.
  int n = 0;
  for (const MenuKey& k : kMenuKeys) {
    if (!((pressed >> k.action) & 1) || n >= max_codes) continue;
    if (k.code == kVhMenuKeyBack && in_launcher) continue;
    codes[n++] = k.code;
  }
  return n;
}
