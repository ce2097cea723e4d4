// The settings' binding capture fed with real SDL controller events from a virtual pad (no
// hardware, no display), as the frame loop hands them over.
#include "port/pad_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port/config.h"
#include "port/gamepad.h"
#include "port/gui_menu.h"
#include "port/keymap.h"

namespace {

class PadCapture : public ::testing::Test {
 protected:
  VhGamepads pads{};
  SDL_Joystick* pad = nullptr;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                        SDL_CONTROLLER_BUTTON_MAX, 0),
              0)
        << SDL_GetError();
    vh_gamepads_init(&pads, nullptr);
    ASSERT_NE(pads.controllers[0], nullptr);
    pad = SDL_GameControllerGetJoystick(pads.controllers[0]);
    events();  // what opening the pad brings (the triggers' rest) is not the test's
  }
  void TearDown() override {
    vh_gamepads_close(&pads);
    SDL_Quit();
  }
  // SDL's events since the last call, each handed to the pads and then to the capture as the
  // frame loop does; the results of those the capture took.
  std::vector<int> events(VhGuiMenu* menu = nullptr, VhConfig* config = nullptr) {
    SDL_GameControllerUpdate();
    SDL_PumpEvents();
    std::vector<int> taken;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      vh_gamepads_handle_event(&pads, &event);
      int result = -1;
      if (menu && vh_pad_capture_event(menu, config, &event, &result)) taken.push_back(result);
    }
    return taken;
  }
};

// Y's pad binding ("x" by default) waits for an input on the CONTROLS tab's key row; the
// pad's input lands in "[pad]" as the key map names it, with the menu's own rules (added,
// taken off, moved from another action).
TEST_F(PadCapture, APadInputIsBoundIntoThePadSettings) {
  constexpr int kNone = -1;
  const struct {
    const char* what;
    bool waiting;  // the capture was started
    int button;    // pressed, or kNone
    int axis;      // moved to `value`, or kNone
    int value;
    bool taken;
    const char* bound;  // Y's pad inputs afterwards
    int other;          // another action whose pad inputs change, or kNone
    const char* other_bound;
    const char* message;
  } cases[] = {
      {"a button another action had", true, SDL_CONTROLLER_BUTTON_START, kNone, 0, true, "x, start", kVhActStart,
       "", "START MOVED FROM START"},
      {"a button of its own is taken off", true, SDL_CONTROLLER_BUTTON_X, kNone, 0, true, "", kNone, "",
       "X TAKEN OFF Y"},
      {"the left stick pushed left", true, kNone, SDL_CONTROLLER_AXIS_LEFTX, -32768, true, "x, -leftx", kVhActLeft,
       "dpleft", "-LEFTX MOVED FROM LEFT"},
      {"a trigger pulled", true, kNone, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, true, "x, +righttrigger", kNone,
       "", "+RIGHTTRIGGER ADDED TO Y"},
      {"a stick pushed short of the capture's reach", true, kNone, SDL_CONTROLLER_AXIS_RIGHTY, -20000, false, "x",
       kNone, "", ""},
      {"a button with no capture started", false, SDL_CONTROLLER_BUTTON_START, kNone, 0, false, "x", kNone, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config;
    vh_config_init_defaults(&config);
    const VhConfig fresh = config;
    VhGuiMenu menu;
    vh_gui_menu_init(&menu, kVhMenuSettings, true, 0);
    menu.tab = 2;     // CONTROLS
    menu.cursor = 5;  // the key row
    menu.rebind_action = kVhActY;
    if (c.waiting) {
      vh_gui_menu_handle_key(&menu, &config, kVhMenuKeyConfirm);
      ASSERT_TRUE(menu.capturing);
    }
    if (c.button != kNone) SDL_JoystickSetVirtualButton(pad, c.button, 1);
    if (c.axis != kNone) SDL_JoystickSetVirtualAxis(pad, c.axis, static_cast<Sint16>(c.value));
    const std::vector<int> taken = events(&menu, &config);
    if (c.taken) {
      EXPECT_EQ(taken, std::vector<int>{kVhMenuResultReset});
      EXPECT_FALSE(menu.capturing);
    } else {
      EXPECT_TRUE(taken.empty());
      EXPECT_EQ(menu.capturing, c.waiting) << "the capture goes on waiting";
    }
    EXPECT_STREQ(config.pad[kVhActY], c.bound);
    EXPECT_STREQ(menu.message, c.message);
    for (int a = 0; a < kVhActionCount; a++) {
      if (a == kVhActY) continue;
      EXPECT_STREQ(config.pad[a], a == c.other ? c.other_bound : fresh.pad[a]) << vh_action_info(a).name;
    }
    // Let go: nothing more is taken (a capture still waiting keeps waiting).
    if (c.button != kNone) SDL_JoystickSetVirtualButton(pad, c.button, 0);
    if (c.axis != kNone) SDL_JoystickSetVirtualAxis(pad, c.axis, 0);
    EXPECT_TRUE(events(&menu, &config).empty());
  }
}

}  // namespace
