// Gamepads through SDL's virtual joysticks (no hardware, no display): hot-plug onto the
// ports, the standard layout through the key map into pad words, and the mapping database
// file.
#include "port/gamepad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port/config.h"
#include "support/test_files.h"

namespace {

class Gamepads : public ::testing::Test {
 protected:
  VhGamepads pads{};
  VhConfig config;
  VhKeyMap map;
  VhActions actions{};

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    vh_config_init_defaults(&config);
    char report[256];
    vh_keymap_build(&map, &config, report, sizeof report);
  }
  void TearDown() override {
    vh_gamepads_close(&pads);
    SDL_Quit();
  }
  // A virtual pad with the standard controller's axes and buttons; returns its device index.
  int attach() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }
  // Hands SDL's hot-plug events to the pads, as the frame loop does.
  int pump() {
    SDL_Event event;
    int handled = 0;
    SDL_PumpEvents();
    while (SDL_PollEvent(&event)) handled += vh_gamepads_handle_event(&pads, &event);
    return handled;
  }
  SDL_Joystick* joystick_on(int port) { return SDL_GameControllerGetJoystick(pads.controllers[port]); }
  // The pad words of both ports after the controllers' state moved.
  std::pair<u16, u16> words() {
    SDL_GameControllerUpdate();
    VhPadState state[kVhGamepadPorts];
    vh_gamepads_read(&pads, state);
    vh_actions_begin_frame(&actions);
    vh_actions_update(&actions, &map, nullptr, 0, &state[0], &state[1]);
    return {actions.pad_word[0], actions.pad_word[1]};
  }
};

TEST_F(Gamepads, HotPlugStandardLayoutAndSecondPlayer) {
  vh_gamepads_init(&pads, nullptr);
  EXPECT_EQ(pads.controllers[0], nullptr);
  EXPECT_EQ(words(), std::make_pair(u16{0}, u16{0}));

  // Plugged in while playing: port 1, then port 2.
  attach();
  pump();
  ASSERT_NE(pads.controllers[0], nullptr);
  attach();
  pump();
  ASSERT_NE(pads.controllers[1], nullptr);

  // Face buttons by position (bottom = the console's B, right = A, left = Y, top = X),
  // shoulders, Start/Back, the d-pad, and the left stick past the dead zone.
  struct Case {
    const char* name;
    int button;  // -1: none
    int axis;
    int value;
    u16 word;
  } cases[] = {
      {"bottom", SDL_CONTROLLER_BUTTON_A, -1, 0, 0x8000},
      {"right", SDL_CONTROLLER_BUTTON_B, -1, 0, 0x0080},
      {"left", SDL_CONTROLLER_BUTTON_X, -1, 0, 0x4000},
      {"top", SDL_CONTROLLER_BUTTON_Y, -1, 0, 0x0040},
      {"back", SDL_CONTROLLER_BUTTON_BACK, -1, 0, 0x2000},
      {"start", SDL_CONTROLLER_BUTTON_START, -1, 0, 0x1000},
      {"left shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1, 0, 0x0020},
      {"right shoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1, 0, 0x0010},
      {"d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, -1, 0, 0x0800},
      {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, -1, 0, 0x0100},
      {"stick up", -1, SDL_CONTROLLER_AXIS_LEFTY, -20000, 0x0800},
      {"stick down", -1, SDL_CONTROLLER_AXIS_LEFTY, 20000, 0x0400},
      {"stick left", -1, SDL_CONTROLLER_AXIS_LEFTX, -20000, 0x0200},
      {"stick right", -1, SDL_CONTROLLER_AXIS_LEFTX, 20000, 0x0100},
      {"stick inside the dead zone", -1, SDL_CONTROLLER_AXIS_LEFTX, 6000, 0},
      {"right stick is not bound", -1, SDL_CONTROLLER_AXIS_RIGHTX, 30000, 0},
  };
  for (int port = 0; port < 2; port++) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on port " + std::to_string(port + 1));
      SDL_Joystick* js = joystick_on(port);
      if (c.button >= 0) SDL_JoystickSetVirtualButton(js, c.button, 1);
      if (c.axis >= 0) SDL_JoystickSetVirtualAxis(js, c.axis, static_cast<Sint16>(c.value));
      const auto w = words();
      EXPECT_EQ(port == 0 ? w.first : w.second, c.word);
      EXPECT_EQ(port == 0 ? w.second : w.first, 0);
      if (c.button >= 0) SDL_JoystickSetVirtualButton(js, c.button, 0);
      if (c.axis >= 0) SDL_JoystickSetVirtualAxis(js, c.axis, 0);
    }
  }

  // Unplug the first pad while playing: port 1 is free, the second pad stays on port 2.
  SDL_JoystickSetVirtualButton(joystick_on(1), SDL_CONTROLLER_BUTTON_START, 1);
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
  pump();
  EXPECT_EQ(pads.controllers[0], nullptr);
  ASSERT_NE(pads.controllers[1], nullptr);
  EXPECT_EQ(words(), std::make_pair(u16{0}, u16{0x1000}));
  // A new pad takes the free port 1.
  attach();
  pump();
  EXPECT_NE(pads.controllers[0], nullptr);
}

// A joystick SDL knows no mapping for is no pad; the database file beside the INI makes it
// one (with its bottom and right buttons swapped here), and it is opened at start.
TEST_F(Gamepads, MappingDatabaseMakesAnUnknownJoystickAPad) {
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 15, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  vh_gamepads_init(&pads, nullptr);
  EXPECT_EQ(pads.controllers[0], nullptr);
  EXPECT_EQ(pads.db_mappings, -1);
  vh_gamepads_close(&pads);

  char guid[64];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
  for (int i = 4; i < 8; i++) guid[i] = '0';  // database entries carry no name checksum
  ScratchDir dir;
  write_text(dir.file(kVhGamepadDbFile),
             std::string("# a comment line\n") + guid +
                 ",Swapped Pad,a:b1,b:b0,x:b2,y:b3,back:b4,start:b6,leftshoulder:b9,"
                 "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,"
                 "platform:Linux,\n");
  vh_gamepads_init(&pads, dir.file(kVhGamepadDbFile).c_str());
  EXPECT_EQ(pads.db_mappings, 1);
  ASSERT_NE(pads.controllers[0], nullptr);
  SDL_JoystickSetVirtualButton(joystick_on(0), 0, 1);  // raw button 0 is "b" now: the console's A
  EXPECT_EQ(words().first, 0x0080);
  SDL_JoystickSetVirtualButton(joystick_on(0), 0, 0);
  SDL_JoystickSetVirtualButton(joystick_on(0), 1, 1);
  EXPECT_EQ(words().first, 0x8000);
  SDL_JoystickSetVirtualButton(joystick_on(0), 1, 0);
  vh_gamepads_close(&pads);

  // A big database, read in one pass: thousands of other devices, the pad's own line twice
  // (the later one wins, as in SDL: buttons as they are), then lines of other platforms for
  // it (skipped), and lines that are no mapping at all.
  const std::string pad_line = std::string(guid) + ",Pad,a:b0,b:b1,x:b2,y:b3,back:b4,start:b6,leftshoulder:b9,"
                               "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,";
  std::string db;
  for (int i = 0; i < 20000; i++) {
    char other[33];
    snprintf(other, sizeof other, "03000000%08x0000%012x", i, i);
    db += std::string(other) + ",Other " + std::to_string(i) + ",a:b1,b:b0,platform:Linux,\n";
  }
  db += pad_line.substr(0, pad_line.find(",a:b0")) + ",Pad,a:b1,b:b0,platform:Linux,\n";
  db += pad_line + "platform:Linux,\r\n";
  db += std::string(guid) + ",Pad elsewhere,a:b2,b:b3,platform:Windows,\n";
  db += std::string(guid) + ",Pad elsewhere,a:b2,b:b3,platform:Mac OS X,\n";
  db += "not a mapping\n" + std::string(guid).substr(0, 20) + ",short guid,a:b3,\n";
  write_text(dir.file(kVhGamepadDbFile), db);
  vh_gamepads_init(&pads, dir.file(kVhGamepadDbFile).c_str());
  EXPECT_EQ(pads.db_mappings, 20001);
  ASSERT_NE(pads.controllers[0], nullptr);
  SDL_JoystickSetVirtualButton(joystick_on(0), 0, 1);  // raw button 0 is "a" again: the console's B
  EXPECT_EQ(words().first, 0x8000);
}

}  // namespace
