// Key map: parsing of key and pad names, the defaults, the report of unknown names, and the
// actions held and pressed from keyboard and pad state.
#include "port/keymap.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "port/config.h"
#include "port/gui_menu.h"
#include "support/test_files.h"

namespace {

struct KeyCase {
  const char* text;
  bool ok;
  std::vector<VhKeyBinding> want;
  const char* bad;
};

TEST(KeymapParse, KeyNamesModifiersRepeatsAndUnknown) {
  const KeyCase cases[] = {
      {"Z, J", true, {{SDL_SCANCODE_Z, 0}, {SDL_SCANCODE_J, 0}}, ""},
      {"  right shift ,Backspace  ", true, {{SDL_SCANCODE_RSHIFT, 0}, {SDL_SCANCODE_BACKSPACE, 0}}, ""},
      {"Shift+F3, ctrl+alt+Return", true,
       {{SDL_SCANCODE_F3, kVhModShift}, {SDL_SCANCODE_RETURN, kVhModCtrl | kVhModAlt}}, ""},
      {"`", true, {{SDL_SCANCODE_GRAVE, 0}}, ""},
      {"Keypad +", true, {{SDL_SCANCODE_KP_PLUS, 0}}, ""},
      {"Z, z, Z", true, {{SDL_SCANCODE_Z, 0}}, ""},  // the same key said three times
      {"", true, {}, ""},                            // empty: nothing bound
      {" , ,", true, {}, ""},
      {"Q, W, E, R, T", true,
       {{SDL_SCANCODE_Q, 0}, {SDL_SCANCODE_W, 0}, {SDL_SCANCODE_E, 0}, {SDL_SCANCODE_R, 0}}, ""},
      {"Z, Zed", false, {}, "Zed"},
      {"Shift+", false, {}, "Shift+"},
      {"Hyper+A", false, {}, "Hyper+A"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    VhKeyBinding out[kVhMaxBindings];
    int count = -1;
    char bad[32] = "";
    EXPECT_EQ(vh_keymap_parse_keys(c.text, out, &count, bad, sizeof bad), c.ok);
    EXPECT_STREQ(bad, c.bad);
    if (!c.ok) continue;
    ASSERT_EQ(count, static_cast<int>(c.want.size()));
    for (int i = 0; i < count; i++) {
      EXPECT_EQ(out[i].scancode, c.want[i].scancode) << i;
      EXPECT_EQ(out[i].mods, c.want[i].mods) << i;
    }
  }
}

TEST(KeymapParse, PadButtonsAndAxes) {
  VhPadBinding out[kVhMaxBindings];
  int count = 0;
  char bad[32] = "";
  ASSERT_TRUE(vh_keymap_parse_pad("dpup, -LeftY, +righttrigger, rightshoulder", out, &count, bad, sizeof bad));
  ASSERT_EQ(count, 4);
  EXPECT_FALSE(out[0].axis);
  EXPECT_EQ(out[0].index, SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_TRUE(out[1].axis);
  EXPECT_EQ(out[1].index, SDL_CONTROLLER_AXIS_LEFTY);
  EXPECT_EQ(out[1].sign, -1);
  EXPECT_EQ(out[2].index, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  EXPECT_EQ(out[2].sign, 1);
  EXPECT_EQ(out[3].index, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  for (const char* wrong : {"leftx", "-dpup", "z", "a, turbo"}) {
    EXPECT_FALSE(vh_keymap_parse_pad(wrong, out, &count, bad, sizeof bad)) << wrong;
  }
  EXPECT_STREQ(bad, "turbo");
}

// An unknown name keeps the action's default, puts the default text back, and is named in
// the one report line together with lines that name no action.
TEST(KeymapBuild, DefaultsAndTheReportOfUnknownNames) {
  VhConfig config;
  vh_config_init_defaults(&config);
  VhKeyMap map;
  char report[256];
  vh_keymap_build(&map, &config, report, sizeof report);
  EXPECT_STREQ(report, "");
  EXPECT_EQ(map.key_count[kVhActB], 2);
  EXPECT_EQ(map.keys[kVhActPreviousSlot][0].mods, kVhModShift);
  EXPECT_EQ(map.dead_zone, 32767 / 4);

  snprintf(config.keys[kVhActStart], kVhBindingTextSize, "Space, Stat");
  snprintf(config.keys[kVhActA], kVhBindingTextSize, "Space");
  snprintf(config.pad[kVhActL], kVhBindingTextSize, "lb");
  snprintf(config.unknown_bindings, sizeof config.unknown_bindings, "keys.jump");
  vh_keymap_build(&map, &config, report, sizeof report);
  EXPECT_STREQ(report,
               "[KEYS] unknown names, defaults kept: keys.start 'Stat', pad.l 'lb', keys.jump");
  EXPECT_STREQ(config.keys[kVhActStart], "Return");
  EXPECT_STREQ(config.pad[kVhActL], "leftshoulder");
  EXPECT_EQ(map.keys[kVhActStart][0].scancode, SDL_SCANCODE_RETURN);
  EXPECT_EQ(map.keys[kVhActA][0].scancode, SDL_SCANCODE_SPACE);  // a good line is taken
  EXPECT_EQ(map.key_count[kVhActA], 1);
}

// A binding text is read whole or not at all: one that fits (127 bytes) is taken as it is
// and saved back the same; a longer one is refused with a word (a cut one would name
// another key: "..., rightshoulder, b" cut becomes "..., rightshoulder, "), and the player's
// line stays in the file. Saving and loading gives the same map either way.
TEST(KeymapBuild, BindingTextsRoundTripThroughTheFileOrAreRefusedWhole) {
  ScratchDir dir;
  // 127 bytes exactly: repeats and blanks after a comma are allowed and change nothing.
  std::string fits = "leftshoulder, dpdown, start, b";
  while (fits.size() + 7 <= 127) fits += ", start";
  fits.insert(fits.find(',') + 1, std::string(127 - fits.size(), ' '));
  const std::string too_long = fits + ", b, x, y, a, b, x, y, a, b";
  struct Case {
    std::string value;
    bool taken;
  } cases[] = {{fits, true}, {too_long, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    const std::string line = "b = " + c.value;
    write_text(dir.file("in.ini"), "[pad]\n" + line + "\n");
    VhConfig config;
    vh_config_init_defaults(&config);
    ASSERT_TRUE(vh_config_load(&config, dir.file("in.ini").c_str()));
    VhKeyMap map;
    char report[256];
    vh_keymap_build(&map, &config, report, sizeof report);
    if (c.taken) {
      EXPECT_STREQ(report, "");
      EXPECT_EQ(config.pad[kVhActB], c.value);
      EXPECT_EQ(map.pad_count[kVhActB], 4);  // leftshoulder, dpdown, start, b; repeats taken once
    } else {
      EXPECT_STREQ(report, "[KEYS] unknown names, defaults kept: pad.b (longer than 127 bytes)");
      EXPECT_STREQ(config.pad[kVhActB], vh_action_info(kVhActB).default_pad);
    }
    // Saved in place and loaded again: the same map, and the player's line as it was.
    ASSERT_TRUE(vh_config_save(&config, dir.file("in.ini").c_str()));
    EXPECT_NE(read_text(dir.file("in.ini")).find(line + "\n"), std::string::npos) << read_text(dir.file("in.ini"));
    VhConfig again;
    vh_config_init_defaults(&again);
    ASSERT_TRUE(vh_config_load(&again, dir.file("in.ini").c_str()));
    VhKeyMap map_again;
    vh_keymap_build(&map_again, &again, report, sizeof report);
    ASSERT_EQ(map_again.pad_count[kVhActB], map.pad_count[kVhActB]);
    for (int i = 0; i < map.pad_count[kVhActB]; i++) {
      EXPECT_EQ(map_again.pad[kVhActB][i].index, map.pad[kVhActB][i].index);
      EXPECT_EQ(map_again.pad[kVhActB][i].axis, map.pad[kVhActB][i].axis);
    }
  }
}

struct Rig {
  VhConfig config;
  VhKeyMap map;
  VhActions actions{};
  u8 keys[SDL_NUM_SCANCODES] = {};
  VhPadState pad1{}, pad2{};
  Rig() {
    vh_config_init_defaults(&config);
    char report[256];
    vh_keymap_build(&map, &config, report, sizeof report);
  }
  void frame() {
    vh_actions_begin_frame(&actions);
    vh_actions_update(&actions, &map, keys, SDL_NUM_SCANCODES, &pad1, &pad2);
  }
};

// Today's bindings give today's pad word: every button from each of its keys.
TEST(KeymapActions, DefaultKeysGiveThePadWord) {
  const struct {
    SDL_Scancode key;
    u16 bit;
  } cases[] = {
      {SDL_SCANCODE_Z, 0x8000}, {SDL_SCANCODE_J, 0x8000}, {SDL_SCANCODE_A, 0x4000},
      {SDL_SCANCODE_U, 0x4000}, {SDL_SCANCODE_RSHIFT, 0x2000}, {SDL_SCANCODE_BACKSPACE, 0x2000},
      {SDL_SCANCODE_RETURN, 0x1000}, {SDL_SCANCODE_UP, 0x0800}, {SDL_SCANCODE_DOWN, 0x0400},
      {SDL_SCANCODE_LEFT, 0x0200}, {SDL_SCANCODE_RIGHT, 0x0100}, {SDL_SCANCODE_X, 0x0080},
      {SDL_SCANCODE_K, 0x0080}, {SDL_SCANCODE_S, 0x0040}, {SDL_SCANCODE_I, 0x0040},
      {SDL_SCANCODE_Q, 0x0020}, {SDL_SCANCODE_W, 0x0010}, {SDL_SCANCODE_F10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Rig r;
    r.keys[c.key] = 1;
    r.frame();
    EXPECT_EQ(r.actions.pad_word[0], c.bit);
    EXPECT_EQ(r.actions.pad_word[1], 0);
  }
  Rig all;
  for (const auto& c : cases) all.keys[c.key] = 1;
  all.frame();
  EXPECT_EQ(all.actions.pad_word[0], 0xFFF0);
}

// Shift+F3 is "previous slot" and not "next slot"; Right Shift held as Select does not stop
// B from counting; Shift+Right Alt toggles fast-forward without holding it.
TEST(KeymapActions, ModifiersPickTheMostSpecificBinding) {
  Rig r;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_F3, kVhModShift);
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActPreviousSlot));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActNextSlot));
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_F3, kVhModCtrl);  // no Ctrl binding
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActNextSlot));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActPreviousSlot));

  r.keys[SDL_SCANCODE_RSHIFT] = 1;
  r.keys[SDL_SCANCODE_Z] = 1;
  r.frame();
  EXPECT_EQ(r.actions.pad_word[0], 0x8000 | 0x2000);
  r.keys[SDL_SCANCODE_RALT] = 1;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_RALT, kVhModShift | kVhModAlt);
  vh_actions_update(&r.actions, &r.map, r.keys, SDL_NUM_SCANCODES, &r.pad1, &r.pad2);
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActFastForwardToggle));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActFastForward));
  EXPECT_FALSE(vh_action_held(&r.actions, kVhActFastForward));
  r.keys[SDL_SCANCODE_RSHIFT] = 0;
  r.frame();
  EXPECT_TRUE(vh_action_held(&r.actions, kVhActFastForward));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActFastForwardToggle));
}

// F11 and Alt+Enter switch fullscreen; Alt+Enter, pressed or held, is not also Start (plain
// Enter's binding), while Enter alone and Enter with other modifiers still are.
TEST(KeymapActions, AltEnterIsTheWindowsAndNotStart) {
  const struct {
    SDL_Scancode key;
    u8 mods;
    bool fullscreen;
  } chords[] = {
      {SDL_SCANCODE_F11, 0, true},          {SDL_SCANCODE_F11, kVhModShift, true},
      {SDL_SCANCODE_RETURN, kVhModAlt, true}, {SDL_SCANCODE_KP_ENTER, kVhModAlt, true},
      {SDL_SCANCODE_RETURN, kVhModAlt | kVhModShift, true},
      {SDL_SCANCODE_RETURN, 0, false},      {SDL_SCANCODE_RETURN, kVhModShift, false},
      {SDL_SCANCODE_LALT, kVhModAlt, false}, {SDL_SCANCODE_F10, 0, false},
  };
  for (const auto& c : chords) {
    SCOPED_TRACE(testing::Message() << c.key << " mods " << int{c.mods});
    EXPECT_EQ(vh_key_toggles_fullscreen(c.key, c.mods), c.fullscreen);
  }
  for (const SDL_Scancode alt : {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}) {
    SCOPED_TRACE(alt);
    Rig r;
    vh_actions_begin_frame(&r.actions);
    vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_RETURN, kVhModAlt);
    r.keys[alt] = 1;
    r.keys[SDL_SCANCODE_RETURN] = 1;
    vh_actions_update(&r.actions, &r.map, r.keys, SDL_NUM_SCANCODES, &r.pad1, &r.pad2);
    EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActStart));
    EXPECT_FALSE(vh_action_held(&r.actions, kVhActStart));
    EXPECT_EQ(r.actions.pad_word[0] & 0x1000, 0);
    r.keys[alt] = 0;  // Alt let go, Enter still down: Start again
    r.frame();
    EXPECT_TRUE(vh_action_held(&r.actions, kVhActStart));
  }
  Rig r;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_RETURN, kVhModShift);
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActStart));
}

// Held counts every frame from the key state; pressed comes from the key's event (which
// catches a tap shorter than a frame) and lasts one frame. Pad inputs are pressed on the
// frame they go down.
TEST(KeymapActions, HeldAndPressedThisFrame) {
  Rig r;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_F1, 0);
  r.keys[SDL_SCANCODE_F1] = 1;
  vh_actions_update(&r.actions, &r.map, r.keys, SDL_NUM_SCANCODES, &r.pad1, &r.pad2);
  EXPECT_TRUE(vh_action_held(&r.actions, kVhActHelp));
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActHelp));
  r.frame();
  EXPECT_TRUE(vh_action_held(&r.actions, kVhActHelp));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActHelp));
  r.keys[SDL_SCANCODE_F1] = 0;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_F10, 0);  // down and up in one frame
  vh_actions_update(&r.actions, &r.map, r.keys, SDL_NUM_SCANCODES, &r.pad1, &r.pad2);
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActDisplayMode));
  EXPECT_FALSE(vh_action_held(&r.actions, kVhActDisplayMode));
  EXPECT_FALSE(vh_action_held(&r.actions, kVhActHelp));
  // A key found held without its event (held through the menu) is not a press.
  r.keys[SDL_SCANCODE_ESCAPE] = 1;
  r.frame();
  EXPECT_TRUE(vh_action_held(&r.actions, kVhActMenu));
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActMenu));
  // A pad bound to the menu presses it on the frame it goes down.
  snprintf(r.config.pad[kVhActMenu], kVhBindingTextSize, "guide");
  char report[64];
  vh_keymap_build(&r.map, &r.config, report, sizeof report);
  r.pad1.connected = true;
  r.pad1.buttons = 1u << SDL_CONTROLLER_BUTTON_GUIDE;
  r.frame();
  EXPECT_TRUE(vh_action_pressed(&r.actions, kVhActMenu));
  r.frame();
  EXPECT_FALSE(vh_action_pressed(&r.actions, kVhActMenu));
}

// Pads: face buttons by position, the stick past the dead zone, the second pad as player 2;
// a pad that is not connected gives nothing.
TEST(KeymapActions, PadsFeedPlayerOneAndTwo) {
  Rig r;
  r.pad1.connected = true;
  r.pad1.buttons = 1u << SDL_CONTROLLER_BUTTON_A | 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
  r.pad1.axes[SDL_CONTROLLER_AXIS_LEFTX] = -9000;  // past 25%
  r.pad1.axes[SDL_CONTROLLER_AXIS_LEFTY] = 8000;   // inside the dead zone
  r.pad2.connected = true;
  r.pad2.buttons = 1u << SDL_CONTROLLER_BUTTON_B | 1u << SDL_CONTROLLER_BUTTON_START;
  r.pad2.axes[SDL_CONTROLLER_AXIS_LEFTY] = 32767;
  r.keys[SDL_SCANCODE_W] = 1;
  r.frame();
  EXPECT_EQ(r.actions.pad_word[0], 0x8000 | 0x0020 | 0x0200 | 0x0010);  // B, L, Left + R key
  EXPECT_EQ(r.actions.pad_word[1], 0x0080 | 0x1000 | 0x0400);           // A, Start, Down
  r.pad2.connected = false;
  r.pad1.connected = false;
  r.frame();
  EXPECT_EQ(r.actions.pad_word[0], 0x0010);
  EXPECT_EQ(r.actions.pad_word[1], 0);
}

// A pad works the menus: presses become menu keys once, keys never do (they have their own
// events), and B does not quit from the launcher.
TEST(KeymapActions, PadPressesWorkTheMenu) {
  Rig r;
  r.pad1.connected = true;
  int codes[8];
  struct Step {
    u32 buttons;
    bool launcher;
    std::vector<int> want;
  } steps[] = {
      {1u << SDL_CONTROLLER_BUTTON_DPAD_DOWN, false, {kVhMenuKeyDown}},
      {1u << SDL_CONTROLLER_BUTTON_DPAD_DOWN, false, {}},  // held: once only
      {1u << SDL_CONTROLLER_BUTTON_A | 1u << SDL_CONTROLLER_BUTTON_BACK, false, {kVhMenuKeyBack, kVhMenuKeyTab}},
      {1u << SDL_CONTROLLER_BUTTON_B, false, {kVhMenuKeyConfirm}},
      {1u << SDL_CONTROLLER_BUTTON_A, true, {}},
      {1u << SDL_CONTROLLER_BUTTON_START, true, {kVhMenuKeyConfirm}},
  };
  for (const Step& st : steps) {
    r.pad1.buttons = st.buttons;
    r.frame();
    const int n = vh_actions_menu_keys(&r.actions, st.launcher, codes, 8);
    EXPECT_EQ(std::vector<int>(codes, codes + n), st.want);
  }
  r.pad1.buttons = 0;
  r.frame();
  r.keys[SDL_SCANCODE_DOWN] = 1;
  vh_actions_begin_frame(&r.actions);
  vh_actions_key_down(&r.actions, &r.map, SDL_SCANCODE_DOWN, 0);
  vh_actions_update(&r.actions, &r.map, r.keys, SDL_NUM_SCANCODES, &r.pad1, &r.pad2);
  EXPECT_EQ(vh_actions_menu_keys(&r.actions, false, codes, 8), 0);
}

}  // namespace
