/*
 * Drives the menu through its key, mouse, wheel and binding calls and compares what it draws with
 * expected pixels and stored pictures. State 0 is hidden, 1 the launcher and 2 the settings;
 * return_state tells the settings whether they opened over a game (0) or from the launcher (1).
 * The handlers change a menu record and a config record and return a code the main loop acts on.
 * The table tests prepare both records, make one call, then check the code and the menu's
 * position, and mostly compare the whole config with an expected copy, so a stray write to another
 * setting fails too. The render tests draw into a canvas the caller owns, and the settings darken
 * what it already holds.
 */
#include "port/gui_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "port/config.h"
#include "port/snes_ui_rasterizer.h"
#include "support/golden.h"
#include "support/png_io.h"

namespace {

// The render call gets a bare pixel pointer and no size, so the buffers in these tests hold W * H
// pixels, and W is also the row stride.
constexpr int W = kVhMenuCanvasWidth;
constexpr int H = kVhMenuCanvasHeight;

// Packs an opaque pixel as 0xAARRGGBB; rgb(0x48, 0x18, 0x10) gives 0xFF481810. Nothing masks the
// parts, so a value above 0xFF would spill into the channel next to it.
constexpr u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Hands out a fresh copy, so one case's edits cannot reach the next.
VhConfig defaults() {
  VhConfig c;
  vh_config_init_defaults(&c);
  return c;
}

// Puts a menu straight into a given place without walking there by keys. The fields are set after
// init because init starts the tab and cursor at 0. The cartridge counts as ready, with a size of
// 1.5 MiB (1572864 bytes).
VhGuiMenu menu_in(int state, int tab = 0, int cursor = 0, int return_state = 0) {
  VhGuiMenu m;
  vh_gui_menu_init(&m, state, true, 1572864);
  m.tab = tab;
  m.cursor = cursor;
  m.return_state = return_state;
  return m;
}

// Compares raw bytes, so it also covers settings that no case names. Bytes behind a string's
// terminator count as well: a short text left over the tail of a longer one makes two records
// differ although both strings read the same.
bool same_config(const VhConfig& a, const VhConfig& b) { return memcmp(&a, &b, sizeof a) == 0; }
// Compares only these seven fields. The message, the open question, key capture, the chosen action
// and the chooser are left out, so a test that cares about those has to check them itself.
bool same_menu(const VhGuiMenu& a, const VhGuiMenu& b) {
  return a.state == b.state && a.return_state == b.return_state && a.tab == b.tab &&
         a.cursor == b.cursor && a.hover == b.hover && a.rom_ready == b.rom_ready &&
         a.rom_size == b.rom_size;
}

// Wraps the pixels in an image of the canvas size for the comparison with the stored picture of
// that name; the vector has to hold W * H pixels for the size to be true.
void expect_golden(const std::vector<u32>& pixels, const std::string& name) {
  Image produced;
  produced.width = W;
  produced.height = H;
  produced.pixels = pixels;
  expect_golden_png(produced, name);
}

// Init takes the start state, whether a cartridge is ready, and its size. The toggle is then tried
// from each state: hidden opens the settings, settings go back to where they were opened from, and
// the launcher stays as it is. A hover of -1 means the pointer is on nothing.
TEST(MenuLifecycle, InitAndToggleSettings) {
  VhGuiMenu m;
  vh_gui_menu_init(&m, 1, false, 1234);
  EXPECT_EQ(m.state, 1);
  EXPECT_EQ(m.return_state, 0);
  EXPECT_EQ(m.tab, 0);
  EXPECT_EQ(m.cursor, 0);
  EXPECT_EQ(m.hover, -1);
  EXPECT_FALSE(m.rom_ready);
  EXPECT_EQ(m.rom_size, 1234u);

  // In game: opens the settings; closing goes back into the game.
  VhGuiMenu g = menu_in(0);
  // The cursor and hover get values other than their resting ones, 0 and -1, so the checks below
  // fail if opening forgets to reset them.
  g.cursor = 3;
  g.hover = 7;
  vh_gui_menu_say(&g, "X MOVED FROM A", true);  // said the last time the menu was open
  vh_gui_menu_toggle_settings(&g);
  EXPECT_EQ(g.state, 2);
  EXPECT_STREQ(g.message, "") << "a line from the menu's last opening is not news";
  EXPECT_EQ(g.return_state, 0);
  EXPECT_EQ(g.cursor, 0);
  EXPECT_EQ(g.hover, -1);
  // Moved again, because closing has to put the cursor back to 0 as well, not only opening.
  g.cursor = 2;
  vh_gui_menu_toggle_settings(&g);
  EXPECT_EQ(g.state, 0);
  EXPECT_EQ(g.cursor, 0);

  // Settings opened from the launcher close back to it; the launcher itself ignores it.
  VhGuiMenu s = menu_in(2, 1, 1, 1);
  vh_gui_menu_toggle_settings(&s);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.return_state, 0);
  VhGuiMenu l = menu_in(1, 0, 5);
  const VhGuiMenu before = l;
  vh_gui_menu_toggle_settings(&l);
  EXPECT_TRUE(same_menu(l, before));
  // A null menu has to be tolerated; the check is that the call returns.
  vh_gui_menu_toggle_settings(nullptr);
}

// Each entry point has to cope with a null menu or a null config, and the renderer also with a
// null canvas. A hidden menu counts as absent: it takes no input and draws nothing, so it leaves a
// running game's picture alone.
TEST(MenuInputs, MissingRecordsAndHiddenStateChangeNothing) {
  VhConfig c = defaults();
  const VhConfig c0 = c;
  // Cursor 2 and hover 5 differ from the values init gives, so a handler that resets a hidden menu
  // is caught by the comparison with h0.
  VhGuiMenu hidden = menu_in(0, 0, 2);
  hidden.hover = 5;
  const VhGuiMenu h0 = hidden;
  for (int key = 0; key <= 7; ++key) EXPECT_EQ(vh_gui_menu_handle_key(&hidden, &c, key), 0);
  // This point lies on the LAUNCH button (x 128 to 343, y 352 to 391), so the call returns 0 only
  // because the hidden state is checked, not because the click misses.
  EXPECT_EQ(vh_gui_menu_handle_mouse(&hidden, &c, 200, 360, true), 0);
  EXPECT_TRUE(same_menu(hidden, h0));
  EXPECT_TRUE(same_config(c, c0));

  VhGuiMenu launcher = menu_in(1, 0, 4);
  const VhGuiMenu l0 = launcher;
  // Cursor 4 is the magic AI option, where confirm would flip a setting. Without a config there is
  // nothing to flip, so the key gives 0 and the menu stays as it was.
  EXPECT_EQ(vh_gui_menu_handle_key(&launcher, nullptr, kVhMenuKeyConfirm), 0);
  EXPECT_EQ(vh_gui_menu_handle_mouse(&launcher, nullptr, 200, 360, true), 0);
  EXPECT_EQ(vh_gui_menu_handle_key(nullptr, &c, kVhMenuKeyConfirm), 0);
  EXPECT_EQ(vh_gui_menu_handle_mouse(nullptr, &c, 200, 360, true), 0);
  EXPECT_TRUE(same_menu(launcher, l0));
  EXPECT_TRUE(same_config(c, c0));

  // The canvas starts in one odd colour that each of the four calls must leave on the whole
  // surface. The first call has both records and a canvas but a hidden menu; each of the others
  // lacks one argument.
  std::vector<u32> canvas(W * H, 0xFF123456);
  vh_gui_menu_render(&hidden, &c, canvas.data());
  vh_gui_menu_render(&launcher, nullptr, canvas.data());
  vh_gui_menu_render(nullptr, &c, canvas.data());
  vh_gui_menu_render(&launcher, &c, nullptr);
  EXPECT_EQ(canvas, std::vector<u32>(W * H, 0xFF123456));
}

using Edit = std::function<void(VhConfig&)>;
// Stands for "no edit" in the tables. It has to be a real callable, because the loops call both
// edits of each case and calling an empty std::function throws.
const Edit kNoEdit = [](VhConfig&) {};

// Launcher cursor values 0 to 3 are the profiles, 4 to 6 the three fixes and 7 auto-boot; the
// buttons have named codes. Down runs 0 to 3, CHOOSE CARTRIDGE, 4 to 7, then the bottom buttons,
// and wraps. Left and right swap the two columns on the same line, 1 with 5 and 6 with 2, or walk
// round the bottom buttons. Result 1 launches, 4 quits and 5 reports an option row used.
TEST(LauncherKeys, CursorMovesAndRowActions) {
  const struct Case {
    const char* what;
    int cursor, key;
    Edit before;
    int want_cursor, want_result;
    Edit change;  // applied to the "before" record to give the expected record
  } cases[] = {
      // Up and down reach every item, the three buttons included.
      {"up wraps to QUIT", 0, kVhMenuKeyUp, kNoEdit, kVhLauncherQuit, 0, kNoEdit},
      {"down from the last option reaches LAUNCH", 7, kVhMenuKeyDown, kNoEdit, kVhLauncherLaunch, 0, kNoEdit},
      {"down from QUIT wraps", kVhLauncherQuit, kVhMenuKeyDown, kNoEdit, 0, 0, kNoEdit},
      {"down", 2, kVhMenuKeyDown, kNoEdit, 3, 0, kNoEdit},
      {"down from the last profile reaches CHOOSE CARTRIDGE", 3, kVhMenuKeyDown, kNoEdit, kVhLauncherChoose, 0, kNoEdit},
      {"down from CHOOSE CARTRIDGE reaches the options", kVhLauncherChoose, kVhMenuKeyDown, kNoEdit, 4, 0, kNoEdit},
      {"up from the first option", 4, kVhMenuKeyUp, kNoEdit, kVhLauncherChoose, 0, kNoEdit},
      {"confirm on CHOOSE CARTRIDGE asks the loop for the chooser", kVhLauncherChoose, kVhMenuKeyConfirm,
       kNoEdit, kVhLauncherChoose, kVhMenuResultChooseCartridge, kNoEdit},
      {"tab on CHOOSE CARTRIDGE changes nothing", kVhLauncherChoose, kVhMenuKeyTab, kNoEdit, kVhLauncherChoose, 0,
       kNoEdit},
      {"left jumps columns", 1, kVhMenuKeyLeft, kNoEdit, 5, 0, kNoEdit},
      {"right jumps back", 6, kVhMenuKeyRight, kNoEdit, 2, 0, kNoEdit},
      {"right along the buttons", kVhLauncherLaunch, kVhMenuKeyRight, kNoEdit, kVhLauncherSettings, 0, kNoEdit},
      {"right from QUIT wraps", kVhLauncherQuit, kVhMenuKeyRight, kNoEdit, kVhLauncherLaunch, 0, kNoEdit},
      {"left from LAUNCH wraps", kVhLauncherLaunch, kVhMenuKeyLeft, kNoEdit, kVhLauncherQuit, 0, kNoEdit},
      {"other key", 3, kVhMenuKeyNone, kNoEdit, 3, 0, kNoEdit},
      {"back asks first", 3, kVhMenuKeyBack, kNoEdit, 3, 0, kNoEdit},
      {"confirm on a profile launches with it", 2, kVhMenuKeyConfirm, kNoEdit, 2, 1,
       [](VhConfig& c) { c.profile = 2; }},
      {"confirm on crown drop flips it and does not launch", 5, kVhMenuKeyConfirm, kNoEdit, 5, 5,
       [](VhConfig& c) { c.crown_drop_fix = true; }},
      {"confirm on auto-boot flips it and does not launch", 7, kVhMenuKeyConfirm, kNoEdit, 7, 5,
       [](VhConfig& c) { c.auto_boot = true; }},
      {"confirm on LAUNCH launches", kVhLauncherLaunch, kVhMenuKeyConfirm, kNoEdit, kVhLauncherLaunch, 1, kNoEdit},
      {"confirm on QUIT quits", kVhLauncherQuit, kVhMenuKeyConfirm, kNoEdit, kVhLauncherQuit, 4, kNoEdit},
      {"tab on profile 1 sets the three fixes", 1, kVhMenuKeyTab, kNoEdit, 1, 5,
       [](VhConfig& c) {
         // Profile 1 turns the three fixes on, profile 3 turns them off and locks them, and
         // profile 0 leaves them as they are. The tab cases start from different fixes so that
         // each of these outcomes is visible.
         c.profile = 1;
         c.magic_ai_fix = c.crown_drop_fix = c.extensible_size_table = true;
       }},
      {"tab on profile 0 keeps the fixes", 0, kVhMenuKeyTab,
       [](VhConfig& c) { c.profile = 1; c.magic_ai_fix = c.crown_drop_fix = c.extensible_size_table = true; },
       0, 5, [](VhConfig& c) { c.profile = 0; }},
      {"tab on profile 3 clears the fixes", 3, kVhMenuKeyTab,
       [](VhConfig& c) { c.magic_ai_fix = c.extensible_size_table = true; }, 3, 5,
       [](VhConfig& c) { c.profile = 3; c.magic_ai_fix = c.extensible_size_table = false; }},
      {"tab flips magic AI", 4, kVhMenuKeyTab, kNoEdit, 4, 5, [](VhConfig& c) { c.magic_ai_fix = true; }},
      {"tab flips size table off", 6, kVhMenuKeyTab,
       [](VhConfig& c) { c.extensible_size_table = true; }, 6, 5,
       [](VhConfig& c) { c.extensible_size_table = false; }},
      {"profile 3 locks the fixes", 4, kVhMenuKeyTab, [](VhConfig& c) { c.profile = 3; }, 4, 5, kNoEdit},
      {"locked confirm changes nothing", 6, kVhMenuKeyConfirm, [](VhConfig& c) { c.profile = 3; }, 6, 5, kNoEdit},
      {"auto-boot is never locked", 7, kVhMenuKeyTab, [](VhConfig& c) { c.profile = 3; }, 7, 5,
       [](VhConfig& c) { c.auto_boot = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config = defaults();
    c.before(config);
    // Copied after the "before" edit, so "change" names only what the key itself should alter; a
    // case with kNoEdit there demands a record that is byte for byte the same.
    VhConfig expected = config;
    c.change(expected);
    VhGuiMenu m = menu_in(1, 0, c.cursor);
    // Result 5 does not prove that a value changed: with profile 3, tab or confirm on a locked fix
    // also returns 5 and leaves the config as it was.
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, c.key), c.want_result);
    EXPECT_EQ(m.cursor, c.want_cursor);
    EXPECT_EQ(m.state, 1);
    EXPECT_TRUE(same_config(config, expected));
  }
}

// The rows differ in what happens at their ends. Display mode, window scale, run-ahead and the
// picture shape wrap round; volume, sound delay and pan speed stop at their limits. Volume moves
// by 10, so 5 goes down to 0 and 95 up to 100. Fast-forward moves along a list in which 0 means
// unlimited and comes after 16: from 5, a value not in the list, up gives 6 and down gives 4.
TEST(SettingsKeys, RowActionsPerTab) {
  const struct Case {
    const char* what;
    int tab, row, key;
    Edit before;
    int want_result;
    Edit change;
  } cases[] = {
      {"display mode right", 0, 0, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.display_mode = 1; }},
      {"display mode left wraps", 0, 0, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.display_mode = 2; }},
      {"display mode right wraps", 0, 0, kVhMenuKeyRight, [](VhConfig& c) { c.display_mode = 2; }, 5,
       [](VhConfig& c) { c.display_mode = 0; }},
      {"display mode confirm keeps the value", 0, 0, kVhMenuKeyConfirm, kNoEdit, 5, kNoEdit},
      {"fullscreen left flips", 0, 1, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.fullscreen = true; }},
      {"fullscreen confirm flips", 0, 1, kVhMenuKeyConfirm, kNoEdit, 5, [](VhConfig& c) { c.fullscreen = true; }},
      {"scale left on 1 wraps to 4", 0, 2, kVhMenuKeyLeft, [](VhConfig& c) { c.window_scale = 1; }, 5,
       [](VhConfig& c) { c.window_scale = 4; }},
      {"scale right on 4 wraps to 1", 0, 2, kVhMenuKeyRight, [](VhConfig& c) { c.window_scale = 4; }, 5,
       [](VhConfig& c) { c.window_scale = 1; }},
      {"scale confirm keeps the value", 0, 2, kVhMenuKeyConfirm, kNoEdit, 5, kNoEdit},
      {"scanlines flip", 0, 3, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.crt_scanlines = true; }},
      {"vsync flip", 0, 4, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.vsync = false; }},
      {"run-ahead right", 0, 5, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.run_ahead = 1; }},
      {"run-ahead confirm steps up", 0, 5, kVhMenuKeyConfirm, [](VhConfig& c) { c.run_ahead = 2; }, 5,
       [](VhConfig& c) { c.run_ahead = 3; }},
      {"run-ahead past 4 is off", 0, 5, kVhMenuKeyRight, [](VhConfig& c) { c.run_ahead = 4; }, 5,
       [](VhConfig& c) { c.run_ahead = 0; }},
      {"run-ahead left from off is 4", 0, 5, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.run_ahead = 4; }},
      {"volume left on 5 gives 0", 1, 0, kVhMenuKeyLeft, [](VhConfig& c) { c.master_volume = 5; }, 5,
       [](VhConfig& c) { c.master_volume = 0; }},
      {"volume right on 95 gives 100", 1, 0, kVhMenuKeyRight, [](VhConfig& c) { c.master_volume = 95; }, 5,
       [](VhConfig& c) { c.master_volume = 100; }},
      {"volume right", 1, 0, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.master_volume = 90; }},
      {"volume confirm keeps", 1, 0, kVhMenuKeyConfirm, kNoEdit, 5, kNoEdit},
      {"mute flip", 1, 1, kVhMenuKeyConfirm, kNoEdit, 5, [](VhConfig& c) { c.mute = true; }},
      {"audio row beyond the tab", 1, 3, kVhMenuKeyConfirm, kNoEdit, 0, kNoEdit},
      {"sound delay up", 1, 2, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.latency_ms = 60; }},
      {"sound delay down stops at 20", 1, 2, kVhMenuKeyLeft, [](VhConfig& c) { c.latency_ms = 25; }, 5,
       [](VhConfig& c) { c.latency_ms = 20; }},
      {"sound delay up stops at 250", 1, 2, kVhMenuKeyRight, [](VhConfig& c) { c.latency_ms = 250; }, 5, kNoEdit},
      {"picture: square to whole multiples", 0, 6, kVhMenuKeyRight, kNoEdit, 5,
       [](VhConfig& c) { c.integer_scale = true; }},
      {"picture: whole multiples to the TV's shape", 0, 6, kVhMenuKeyRight,
       [](VhConfig& c) { c.integer_scale = true; }, 5, [](VhConfig& c) { c.integer_scale = false; c.tv_aspect = true; }},
      {"picture: left from square wraps to the TV's shape in whole multiples", 0, 6, kVhMenuKeyLeft, kNoEdit, 5,
       [](VhConfig& c) { c.integer_scale = c.tv_aspect = true; }},
      {"mouse flip", 2, 0, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.mouse_enabled = false; }},
      {"edge pan flip", 2, 1, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.edge_pan_enabled = false; }},
      {"pan speed down clamps at 2", 2, 2, kVhMenuKeyLeft, [](VhConfig& c) { c.edge_pan_speed = 2; }, 5, kNoEdit},
      {"pan speed up clamps at 8", 2, 2, kVhMenuKeyRight, [](VhConfig& c) { c.edge_pan_speed = 8; }, 5, kNoEdit},
      {"pan speed up", 2, 2, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.edge_pan_speed = 5; }},
      {"radar flip", 2, 3, kVhMenuKeyConfirm, kNoEdit, 5, [](VhConfig& c) { c.poi_radar_enabled = false; }},
      {"fast-forward up", 2, 4, kVhMenuKeyRight, kNoEdit, 5, [](VhConfig& c) { c.fast_forward = 6; }},
      {"fast-forward down", 2, 4, kVhMenuKeyLeft, kNoEdit, 5, [](VhConfig& c) { c.fast_forward = 3; }},
      {"fast-forward from 5 (the file's) up", 2, 4, kVhMenuKeyRight, [](VhConfig& c) { c.fast_forward = 5; }, 5,
       [](VhConfig& c) { c.fast_forward = 6; }},
      {"fast-forward from 5 down", 2, 4, kVhMenuKeyLeft, [](VhConfig& c) { c.fast_forward = 5; }, 5,
       [](VhConfig& c) { c.fast_forward = 4; }},
      {"fast-forward past 16 is unlimited", 2, 4, kVhMenuKeyRight, [](VhConfig& c) { c.fast_forward = 16; }, 5,
       [](VhConfig& c) { c.fast_forward = 0; }},
      {"fast-forward unlimited stays", 2, 4, kVhMenuKeyRight, [](VhConfig& c) { c.fast_forward = 0; }, 5, kNoEdit},
      {"fast-forward down from unlimited", 2, 4, kVhMenuKeyLeft, [](VhConfig& c) { c.fast_forward = 0; }, 5,
       [](VhConfig& c) { c.fast_forward = 16; }},
      {"fast-forward down stops at 2", 2, 4, kVhMenuKeyLeft, [](VhConfig& c) { c.fast_forward = 2; }, 5, kNoEdit},
      {"fast-forward 1 from the file stays", 2, 4, kVhMenuKeyLeft, [](VhConfig& c) { c.fast_forward = 1; }, 5, kNoEdit},
      {"active profile row is inert", 3, 0, kVhMenuKeyConfirm, kNoEdit, 0, kNoEdit},
      {"system rows ignore steps", 3, 1, kVhMenuKeyRight, [](VhConfig& c) { c.mute = true; }, 0, kNoEdit},
      {"system quit ignores steps", 3, 3, kVhMenuKeyLeft, kNoEdit, 0, kNoEdit},
      {"reset to defaults asks first", 3, 1, kVhMenuKeyConfirm, [](VhConfig& c) { c.master_volume = 10; },
       0, kNoEdit},
      {"quit to desktop", 3, 3, kVhMenuKeyConfirm, kNoEdit, 4, kNoEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config = defaults();
    c.before(config);
    VhConfig expected = config;
    c.change(expected);
    // The return state is 0, so these cases run as settings opened over a game.
    VhGuiMenu m = menu_in(2, c.tab, c.row, 0);
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, c.key), c.want_result);
    EXPECT_TRUE(same_config(config, expected));
    EXPECT_EQ(m.state, 2);
    EXPECT_EQ(m.tab, c.tab);
    // Using a row, or being refused by it, leaves the cursor on that row, so the same key can be
    // pressed again to step further.
    EXPECT_EQ(m.cursor, c.row);
  }
}

// SOFT RESET and POWER CYCLE close the menu over a running game and ask the loop for the
// reset; from the launcher, where no game runs, they do nothing.
TEST(SettingsKeys, ResetsOnlyOverARunningGame) {
  VhConfig config = defaults();
  for (const auto& [row, result] : {std::pair{4, kVhMenuResultSoftReset}, std::pair{5, kVhMenuResultPowerCycle}}) {
    // A return state of 0 means a game is running underneath, so confirm both returns the reset
    // code and hides the menu, and the player sees the game restart.
    VhGuiMenu in_game = menu_in(2, 3, row, 0);
    EXPECT_EQ(vh_gui_menu_handle_key(&in_game, &config, kVhMenuKeyConfirm), result);
    EXPECT_EQ(in_game.state, kVhMenuHidden);
    // The same row and key with a return state of 1. That field is the one difference between the
    // two menus, so it is what decides whether a reset is possible.
    VhGuiMenu launcher = menu_in(2, 3, row, 1);
    EXPECT_EQ(vh_gui_menu_handle_key(&launcher, &config, kVhMenuKeyConfirm), 0);
    EXPECT_EQ(launcher.state, kVhMenuSettings);
  }
  // A reset of the console is not a reset of the settings: neither row may touch the config in
  // either situation.
  EXPECT_TRUE(same_config(config, defaults()));
}

// Quitting from the launcher's Esc and resetting every setting are asked first: confirm says
// yes, back says no, every other key and the mouse wait for the answer.
TEST(MenuQuestions, QuitAndResetAreAskedFirst) {
  VhConfig config = defaults();
  VhGuiMenu m = menu_in(1, 0, 2);
  ASSERT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyBack), 0);
  EXPECT_EQ(m.confirm, kVhConfirmQuit);
  // While a question is open, keys other than confirm and back are swallowed; otherwise down would
  // move the cursor from 2 to 3 behind the question.
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyDown), 0);
  EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, 600, 370, true), 0);  // on QUIT
  // Still 2 after both the key and the click. The click landed inside the QUIT button, which
  // returns 4 when no question is open.
  EXPECT_EQ(m.cursor, 2);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyBack), 0);  // no
  EXPECT_EQ(m.confirm, kVhConfirmNone);
  EXPECT_EQ(m.state, 1);
  // The answer no cleared the question, so it has to be asked again before confirm can mean yes.
  vh_gui_menu_handle_key(&m, &config, kVhMenuKeyBack);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm), kVhMenuResultQuit);  // yes

  // Changes ordinary settings (mode, profile, volume, a key binding) together with the fields a
  // reset has to keep: the cartridge path, the recent list and the portable flag. It is a function
  // so that the same record can be built again to prove that the answer no changed nothing.
  auto changed = [] {
    VhConfig c = defaults();
    strcpy(c.rom_path, "roms/my copy.sfc");
    c.display_mode = 2;
    c.profile = 2;
    c.master_volume = 10;
    strcpy(c.keys[0], "F12");
    strcpy(c.recent[0], "roms/my copy.sfc");
    strcpy(c.recent[1], "roms/other.sfc");
    c.portable = true;
    return c;
  };
  config = changed();
  VhGuiMenu s = menu_in(2, 3, 1);
  ASSERT_EQ(vh_gui_menu_handle_key(&s, &config, kVhMenuKeyConfirm), 0);
  EXPECT_EQ(s.confirm, kVhConfirmReset);
  EXPECT_EQ(vh_gui_menu_handle_key(&s, &config, kVhMenuKeyBack), 0);  // no: nothing reset
  EXPECT_TRUE(same_config(config, changed()));
  EXPECT_EQ(s.state, 2) << "the answer no does not also close the settings";
  // The first confirm asks again, the second answers yes.
  vh_gui_menu_handle_key(&s, &config, kVhMenuKeyConfirm);
  EXPECT_EQ(vh_gui_menu_handle_key(&s, &config, kVhMenuKeyConfirm), kVhMenuResultReset);
  // Built from the defaults plus only what must survive, so a setting that the reset forgets, or a
  // kept field that it wipes, shows up in the byte comparison.
  VhConfig expected = defaults();
  strcpy(expected.rom_path, "roms/my copy.sfc");
  expected.portable = true;  // where the files live is no setting
  strcpy(expected.recent[0], "roms/my copy.sfc");  // nor the cartridges played lately
  strcpy(expected.recent[1], "roms/other.sfc");
  EXPECT_TRUE(same_config(config, expected));
  EXPECT_EQ(s.confirm, kVhConfirmNone);
  EXPECT_STREQ(s.message, kVhMenuResetDone) << "the outcome is said";
}

// The CONTROLS tab's bind row: left and right choose the action, confirm waits for a key or a
// pad input, which is added to that action's own when the key map can take it; pressed again
// it is taken off. An input another action had is taken from it, and the message says so:
// never one key on two actions unnoticed.
TEST(SettingsKeys, RebindAKey) {
  VhConfig config = defaults();
  VhGuiMenu m = menu_in(2, 2, 5);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyLeft), 0);
  // The choice of action wraps: one step left from the first action lands on the last, and the two
  // steps right that follow pass the first again and stop on kVhActY.
  EXPECT_EQ(m.rebind_action, kVhActionCount - 1);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyRight), 0);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyRight), 0);
  ASSERT_EQ(m.rebind_action, kVhActY);
  EXPECT_EQ(vh_gui_menu_bind_key(&m, &config, "F7"), 0) << "not waiting for a key yet";

  const struct {
    const char* what;
    const char* key;  // null: given up
    bool pad;
    int result;
    const char* bound;       // Y's keys (or pad inputs) afterwards
    int other;               // another action whose binding changes, or -1
    const char* other_bound;
    const char* message;
  } cases[] = {
      {"a new key is added", "Shift+F7", false, kVhMenuResultReset, "A, U, Shift+F7", -1, "", "SHIFT+F7 ADDED TO Y"},
      {"a key of another action moves, and says so", "X", false, kVhMenuResultReset, "A, U, X", kVhActA, "K",
       "X MOVED FROM A"},
      {"a key of its own is taken off", "U", false, kVhMenuResultReset, "A", -1, "", "U TAKEN OFF Y"},
      {"whatever its spelling", "u", false, kVhMenuResultReset, "A", -1, "", "U TAKEN OFF Y"},
      {"no such key", "No Such Key", false, kVhMenuResultNone, "A, U", -1, "", ""},
      {"given up", nullptr, false, kVhMenuResultNone, "A, U", -1, "", ""},
      {"a pad button of another action", "a", true, kVhMenuResultReset, "x, a", kVhActB, "", "A MOVED FROM B"},
      {"a stick direction", "-rightx", true, kVhMenuResultReset, "x, -rightx", -1, "", "-RIGHTX ADDED TO Y"},
  };
  // The config starts afresh for each case, but the menu is carried along, so the chosen action
  // stays Y and the cursor stays on the bind row from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config = defaults();
    // Clears the message of the case before, since two cases expect an empty one: a key name that
    // does not exist, and giving up with a null name.
    vh_gui_menu_say(&m, nullptr, false);
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm), 0);
    ASSERT_TRUE(m.capturing);
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyDown), 0);  // no binding, no move
    EXPECT_EQ(m.cursor, 5);
    // Both calls take the input by name and share the capture state; only the list they edit
    // differs, config.keys for the keyboard and config.pad for the gamepad.
    EXPECT_EQ(c.pad ? vh_gui_menu_bind_pad(&m, &config, c.key) : vh_gui_menu_bind_key(&m, &config, c.key),
              c.result);
    // Waiting ends whatever the outcome: added, moved, taken off, unknown name or given up. A
    // refused name therefore needs a new confirm before the next try.
    EXPECT_FALSE(m.capturing);
    EXPECT_STREQ(c.pad ? config.pad[kVhActY] : config.keys[kVhActY], c.bound);
    EXPECT_STREQ(m.message, c.message);
    const VhConfig fresh = defaults();
    // Looks at the other actions too, so a binding lost or gained anywhere else is caught. When Y
    // takes X, for example, action A must be left with "K" alone while the rest still equal the
    // defaults.
    for (int a = 0; a < kVhActionCount; a++) {
      if (a == kVhActY) continue;
      const char* want = a == c.other ? c.other_bound : c.pad ? fresh.pad[a] : fresh.keys[a];
      EXPECT_STREQ(c.pad ? config.pad[a] : config.keys[a], want) << vh_action_info(a).name;
    }
  }
  // Four keys are the most: a fifth is refused with the way out.
  config = defaults();
  // Y starts with two keys, A and U, so F5 and F6 fill the four places and F7 is the one refused;
  // the list must come out of the refusal unchanged.
  for (const char* key : {"F5", "F6", "F7"}) {
    vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm);
    vh_gui_menu_bind_key(&m, &config, key);
  }
  EXPECT_STREQ(config.keys[kVhActY], "A, U, F5, F6");
  EXPECT_NE(strstr(m.message, "PRESS ONE TO FREE IT"), nullptr) << m.message;
  // Back gives up waiting without leaving the settings.
  vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm);
  // Back means two things here: during capture it only stops the waiting, and the settings stay
  // open; without capture it would leave them.
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyBack), 0);
  EXPECT_FALSE(m.capturing);
  EXPECT_EQ(m.state, 2);
}

// DISPLAY MODE and WINDOW SCALE follow the mouse as the keys' arrows do: a click on the value's
// left arrow (or anywhere left of the value's middle) steps down, on its right arrow up, and
// the wheel steps them (up is up). Toggles ignore the wheel. The values end at x 644, 8
// pixels a character: "< 16:9 WINGS >" from 532, "< 2X >" from 596.
TEST(MenuMouse, SteppedVideoRowsByClickAndWheel) {
  // Starting values are mode 0, scale 2 and fullscreen off. A negative wheel value is up, and only
  // its sign counts: wheel 2 takes the scale from 2 to 1, where two separate steps would wrap on
  // to 4.
  const struct {
    const char* what;
    int x, y, wheel;  // wheel 0: a click
    int result;
    u8 mode, scale;
    bool fullscreen;
  } cases[] = {
      {"mode: the right arrow", 640, 140, 0, 5, 1, 2, false},
      {"mode: the left arrow wraps", 534, 140, 0, 5, 2, 2, false},
      {"mode: the label steps down", 200, 140, 0, 5, 2, 2, false},
      {"mode: wheel up", 400, 140, -1, 5, 1, 2, false},
      {"scale: the right arrow", 640, 220, 0, 5, 0, 3, false},
      {"scale: the left arrow", 598, 220, 0, 5, 0, 1, false},
      {"scale: wheel down", 400, 220, 2, 5, 0, 1, false},
      {"the wheel over a toggle changes nothing", 400, 180, 1, 0, 0, 2, false},
      {"a click on a toggle flips it", 400, 180, 0, 5, 0, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config = defaults();
    // The cursor starts on row 4, vsync, which no case aims at, so the row has to come from the
    // pointer's position and not from the cursor.
    VhGuiMenu m = menu_in(2, 0, 4);
    const int result = c.wheel == 0 ? vh_gui_menu_handle_mouse(&m, &config, c.x, c.y, true)
                                    : vh_gui_menu_handle_wheel(&m, &config, c.x, c.y, c.wheel);
    EXPECT_EQ(result, c.result);
    // All three values are checked in each case, so a step that lands on the neighbouring row is
    // caught as well as one in the wrong direction.
    EXPECT_EQ(config.display_mode, c.mode);
    EXPECT_EQ(config.window_scale, c.scale);
    EXPECT_EQ(config.fullscreen, c.fullscreen);
  }
}

TEST(SettingsKeys, NavigationBackAndReturnToLauncher) {
  VhConfig config = defaults();
  // The last rows are 6, 2, 5 and 5 for tabs 0 to 3, and up and down wrap at those ends. A row
  // added to a tab changes the wrap expected here. Tab moves on to the next tab, from 3 round to
  // 0, and puts the cursor on row 0, as the old row may not exist there.
  const struct { int tab, cursor, key, want_tab, want_cursor; } moves[] = {
      {0, 0, kVhMenuKeyUp, 0, 6},   {0, 6, kVhMenuKeyDown, 0, 0}, {1, 0, kVhMenuKeyUp, 1, 2},
      {1, 2, kVhMenuKeyDown, 1, 0}, {2, 5, kVhMenuKeyDown, 2, 0}, {3, 0, kVhMenuKeyUp, 3, 5},
      {0, 3, kVhMenuKeyTab, 1, 0},  {3, 2, kVhMenuKeyTab, 0, 0},  {2, 2, kVhMenuKeyNone, 2, 2},
  };
  for (const auto& mv : moves) {
    VhGuiMenu m = menu_in(2, mv.tab, mv.cursor);
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, mv.key), 0);
    EXPECT_EQ(m.tab, mv.want_tab) << mv.tab << "/" << mv.cursor << " key " << mv.key;
    EXPECT_EQ(m.cursor, mv.want_cursor) << mv.tab << "/" << mv.cursor << " key " << mv.key;
  }
  // Moving about is not an edit: the same config went through all the moves above and still equals
  // the defaults.
  EXPECT_TRUE(same_config(config, defaults()));

  // Back: into the game (result 2) or to the launcher (result 0).
  VhGuiMenu in_game = menu_in(2, 1, 1, 0);
  // The two ways out need different codes: 2 tells the loop that the game is in front again, while
  // going back to the launcher is a change inside the menu and gives 0.
  EXPECT_EQ(vh_gui_menu_handle_key(&in_game, &config, kVhMenuKeyBack), 2);
  EXPECT_EQ(in_game.state, 0);
  VhGuiMenu from_launcher = menu_in(2, 1, 1, 1);
  EXPECT_EQ(vh_gui_menu_handle_key(&from_launcher, &config, kVhMenuKeyBack), 0);
  EXPECT_EQ(from_launcher.state, 1);
  EXPECT_EQ(from_launcher.return_state, 0);

  // SYSTEM row 2 returns to the launcher, whichever way the settings were opened.
  for (int opened_from : {0, 1}) {
    VhGuiMenu m = menu_in(2, 3, 2, opened_from);
    vh_gui_menu_say(&m, "X MOVED FROM A", true);
    // Result 3 is given whether the settings were opened over a game or from the launcher, and
    // return_state is 0 afterwards in both cases.
    EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm), 3);
    EXPECT_STREQ(m.message, "") << "the launcher does not go on with the settings' news";
    EXPECT_EQ(m.state, 1);
    EXPECT_EQ(m.return_state, 0);
    EXPECT_EQ(m.cursor, 0);
  }
  // A tab out of range has no rows: keys do nothing and nothing divides by zero.
  VhGuiMenu odd = menu_in(2, 9, 0);
  for (int key : {kVhMenuKeyUp, kVhMenuKeyDown, kVhMenuKeyLeft, kVhMenuKeyConfirm}) {
    EXPECT_EQ(vh_gui_menu_handle_key(&odd, &config, key), 0);
  }
  EXPECT_EQ(odd.cursor, 0);
  EXPECT_TRUE(same_config(config, defaults()));
}

TEST(MenuMouse, HoverCodesAtTheEdgesOfEveryHitArea) {
  // Points sit on the first and last pixel of an area and just outside it. Launcher rows are 26
  // high every 32 pixels: profile row 3 starts at 108 + 3 * 32 = 204 and ends at 229. Settings
  // rows are 32 high every 34: row 6 covers 328 to 359. The two-pixel gaps between settings rows
  // belong to no row, which is why y 156 gives -1. A change of layout has to be carried over here.
  const struct { int state, tab, x, y, hover; } cases[] = {
      // Launcher profile rows.
      {1, 0, 104, 108, 0}, {1, 0, 383, 133, 0}, {1, 0, 103, 108, -1}, {1, 0, 384, 120, -1},
      {1, 0, 200, 134, -1}, {1, 0, 200, 140, 1}, {1, 0, 200, 172, 2}, {1, 0, 383, 229, 3},
      {1, 0, 200, 230, -1},
      // CHOOSE CARTRIDGE, the option rows and auto-boot.
      {1, 0, 416, 148, kVhLauncherChoose}, {1, 0, 695, 173, kVhLauncherChoose}, {1, 0, 415, 150, -1},
      {1, 0, 696, 150, -1}, {1, 0, 500, 174, -1}, {1, 0, 500, 180, 4}, {1, 0, 500, 205, 4},
      {1, 0, 500, 206, -1}, {1, 0, 500, 212, 5}, {1, 0, 500, 269, 6}, {1, 0, 500, 270, -1},
      {1, 0, 500, 275, -1}, {1, 0, 416, 276, 7}, {1, 0, 695, 301, 7}, {1, 0, 500, 302, -1},
      // Buttons.
      {1, 0, 128, 352, 100}, {1, 0, 343, 391, 100}, {1, 0, 127, 360, -1}, {1, 0, 200, 392, -1},
      {1, 0, 368, 352, 101}, {1, 0, 527, 391, 101}, {1, 0, 528, 360, -1},
      {1, 0, 552, 352, 102}, {1, 0, 671, 391, 102}, {1, 0, 672, 360, -1}, {1, 0, 600, 351, -1},
      // Settings tabs.
      {2, 0, 136, 80, 200}, {2, 0, 261, 103, 200}, {2, 0, 262, 90, -1}, {2, 0, 135, 90, -1},
      {2, 0, 270, 80, 201}, {2, 0, 404, 90, 202}, {2, 0, 529, 103, 202}, {2, 0, 530, 90, -1},
      {2, 0, 538, 80, 203}, {2, 0, 663, 103, 203}, {2, 0, 664, 90, -1},
      {2, 0, 300, 79, -1}, {2, 0, 300, 104, -1},
      // Settings rows: only as many as the tab has.
      {2, 0, 144, 124, 0}, {2, 0, 655, 155, 0}, {2, 0, 143, 130, -1}, {2, 0, 656, 130, -1},
      {2, 0, 300, 156, -1}, {2, 0, 300, 158, 1}, {2, 0, 300, 280, 4}, {2, 0, 300, 359, 6},
      {2, 1, 300, 164, 1}, {2, 1, 300, 204, 2}, {2, 1, 300, 240, -1}, {2, 2, 300, 240, 3},
      {2, 3, 300, 240, 3}, {2, 3, 300, 325, 5}, {2, 3, 300, 340, -1}, {2, 1, 300, 284, -1},
      // Back button (below the last row of VIDEO).
      {2, 0, 288, 366, 300}, {2, 0, 511, 397, 300}, {2, 0, 287, 370, -1}, {2, 0, 512, 370, -1},
      {2, 0, 400, 398, -1}, {2, 0, 400, 362, -1},
  };
  VhConfig config = defaults();
  for (const auto& c : cases) {
    VhGuiMenu m = menu_in(c.state, c.tab, 0, 1);
    // Set to a code that no case expects, so a miss has to write -1 and cannot pass by leaving the
    // old value alone.
    m.hover = 55;
    // With the last argument false the pointer only moves: the hover code follows it, but there is
    // no result, and state, cursor and config stay.
    EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, c.x, c.y, false), 0);
    EXPECT_EQ(m.hover, c.hover) << "state " << c.state << " tab " << c.tab << " at " << c.x
                                << "," << c.y;
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(m.cursor, 0);
  }
  EXPECT_TRUE(same_config(config, defaults()));
}

// Clicks differ from keys in one way that matters: a click on a profile only selects it and
// returns 5, while confirm on the same row returns 1 and launches.
TEST(MenuMouse, LauncherClicks) {
  const struct Case {
    const char* what;
    int x, y;
    Edit before;
    int want_result, want_cursor, want_state;
    Edit change;
  } cases[] = {
      {"profile row 1 sets the fixes", 200, 150, kNoEdit, 5, 1, 1,
       [](VhConfig& c) { c.profile = 1; c.magic_ai_fix = c.crown_drop_fix = c.extensible_size_table = true; }},
      {"profile row 3", 200, 212, [](VhConfig& c) { c.crown_drop_fix = true; }, 5, 3, 1,
       [](VhConfig& c) { c.profile = 3; c.crown_drop_fix = false; }},
      {"option row 5 flips crown drop", 500, 222, kNoEdit, 5, 5, 1,
       [](VhConfig& c) { c.crown_drop_fix = true; }},
      {"locked option row returns 5 without change", 500, 185, [](VhConfig& c) { c.profile = 3; }, 5, 4, 1, kNoEdit},
      {"auto-boot", 500, 290, kNoEdit, 5, 7, 1, [](VhConfig& c) { c.auto_boot = true; }},
      {"CHOOSE CARTRIDGE", 500, 160, kNoEdit, kVhMenuResultChooseCartridge, kVhLauncherChoose, 1, kNoEdit},
      {"launch button", 200, 370, kNoEdit, 1, 2, 1, kNoEdit},
      {"quit button", 600, 370, kNoEdit, 4, 2, 1, kNoEdit},
      {"settings button", 400, 370, kNoEdit, 0, 0, 2, kNoEdit},
      {"empty space", 50, 50, kNoEdit, 0, 2, 1, kNoEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config = defaults();
    c.before(config);
    VhConfig expected = config;
    c.change(expected);
    // Starting on 2 separates the two kinds of target: a clicked row takes the cursor along, while
    // the LAUNCH and QUIT buttons and empty space leave it on 2.
    VhGuiMenu m = menu_in(1, 0, 2);
    EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, c.x, c.y, true), c.want_result);
    EXPECT_EQ(m.cursor, c.want_cursor);
    EXPECT_EQ(m.state, c.want_state);
    EXPECT_TRUE(same_config(config, expected));
    // Opening the settings by mouse has to record the launcher as the way back. The hover must be
    // cleared because codes are shared between screens: 5 is the crown drop option in the launcher
    // but the sixth row of a settings tab.
    if (c.want_state == 2) {
      EXPECT_EQ(m.return_state, 1);
      EXPECT_EQ(m.hover, -1);
    }
  }
}

// The chooser over the launcher takes the keys and the mouse while it is open: the arrows
// walk its lines (round), confirm or a click picks one and closes it, back or a click
// outside closes it with nothing picked.
TEST(MenuChooser, KeysAndMousePickALineOrClose) {
  VhConfig config = defaults();
  const char* lines[] = {"* game.sfc", "  PLAY THE DEMO CARTRIDGE", "  CHOOSE YOUR CARTRIDGE..."};
  VhGuiMenu m = menu_in(1, 0, kVhLauncherChoose);
  vh_gui_menu_open_chooser(&m, lines, 3);
  ASSERT_TRUE(m.chooser_open);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyUp), 0);
  EXPECT_EQ(m.chooser_cursor, 2);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyDown), 0);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyDown), 0);
  EXPECT_EQ(m.cursor, kVhLauncherChoose) << "the launcher under it did not move";
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyConfirm), kVhMenuResultChoice);
  EXPECT_EQ(m.choice, 1);
  EXPECT_FALSE(m.chooser_open);

  vh_gui_menu_open_chooser(&m, lines, 3);
  EXPECT_EQ(vh_gui_menu_handle_key(&m, &config, kVhMenuKeyBack), 0);
  EXPECT_FALSE(m.chooser_open);
  EXPECT_EQ(m.state, kVhMenuLauncher) << "back closes the chooser, not the launcher";

  // Lines 24 pixels apart from y 160 in the box from x 200 to 599.
  vh_gui_menu_open_chooser(&m, lines, 3);
  // The y is 160 + 48 + 5 = 213, five pixels into the third line. Chooser lines have hover codes
  // of their own, counted from kVhHoverChoice0, so they cannot be taken for the rows beneath.
  EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, 300, 160 + 2 * 24 + 5, false), 0);
  EXPECT_EQ(m.hover, kVhHoverChoice0 + 2);
  EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, 300, 160 + 2 * 24 + 5, true), kVhMenuResultChoice);
  EXPECT_EQ(m.choice, 2);
  vh_gui_menu_open_chooser(&m, lines, 3);
  // This point is outside the box, so the click closes the chooser and returns 0; it is not passed
  // on to the launcher.
  EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, 50, 50, true), 0);
  EXPECT_FALSE(m.chooser_open);
  EXPECT_TRUE(same_config(config, defaults()));
}

// A click on a row selects it and acts at once. The volume row is split at x 440: pixel 439 lowers
// the default 80 to 70, and pixel 440 raises it to 90. Toggles flip wherever they are hit, and the
// profile row only takes the cursor.
TEST(MenuMouse, SettingsClicks) {
  const struct Case {
    const char* what;
    int tab, x, y;
    Edit before;
    int want_result, want_tab, want_cursor;
    Edit change;
  } cases[] = {
      {"tab click", 0, 420, 90, kNoEdit, 0, 2, 0, kNoEdit},
      {"volume left half lowers", 1, 439, 130, kNoEdit, 5, 1, 0, [](VhConfig& c) { c.master_volume = 70; }},
      {"volume right half raises", 1, 440, 130, kNoEdit, 5, 1, 0, [](VhConfig& c) { c.master_volume = 90; }},
      {"pan speed left half", 2, 150, 210, kNoEdit, 5, 2, 2, [](VhConfig& c) { c.edge_pan_speed = 3; }},
      {"pan speed right half", 2, 650, 210, kNoEdit, 5, 2, 2, [](VhConfig& c) { c.edge_pan_speed = 5; }},
      {"display mode right half steps up", 0, 600, 130, kNoEdit, 5, 0, 0, [](VhConfig& c) { c.display_mode = 1; }},
      {"fullscreen row flips", 0, 600, 170, kNoEdit, 5, 0, 1, [](VhConfig& c) { c.fullscreen = true; }},
      {"run-ahead left half lowers", 0, 439, 310, [](VhConfig& c) { c.run_ahead = 2; }, 5, 0, 5,
       [](VhConfig& c) { c.run_ahead = 1; }},
      {"run-ahead right arrow raises", 0, 640, 310, kNoEdit, 5, 0, 5, [](VhConfig& c) { c.run_ahead = 1; }},
      {"mute row flips", 1, 200, 170, kNoEdit, 5, 1, 1, [](VhConfig& c) { c.mute = true; }},
      {"active profile row", 3, 200, 130, kNoEdit, 0, 3, 0, kNoEdit},
      {"quit row", 3, 200, 250, kNoEdit, 4, 3, 3, kNoEdit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VhConfig config = defaults();
    c.before(config);
    VhConfig expected = config;
    c.change(expected);
    // The cursor starts on row 3, so a click on a higher row has to move it, and a click on
    // another tab has to send it back to 0.
    VhGuiMenu m = menu_in(2, c.tab, 3, 0);
    EXPECT_EQ(vh_gui_menu_handle_mouse(&m, &config, c.x, c.y, true), c.want_result);
    EXPECT_EQ(m.tab, c.want_tab);
    EXPECT_EQ(m.cursor, c.want_cursor);
    EXPECT_EQ(m.state, 2);
    EXPECT_TRUE(same_config(config, expected));
  }
  VhConfig config = defaults();
  VhGuiMenu to_launcher = menu_in(2, 3, 0, 0);
  // y 210 is in row 2 of SYSTEM, the return to the launcher, and gives the same result 3 as
  // confirm does on that row.
  EXPECT_EQ(vh_gui_menu_handle_mouse(&to_launcher, &config, 200, 210, true), 3);
  EXPECT_EQ(to_launcher.state, 1);
  VhGuiMenu in_game = menu_in(2, 0, 0, 0);
  // The point is on the BACK button (x 288 to 511, y 366 to 397). Its result depends on
  // return_state just as the back key's does: 2 into the game, 0 to the launcher.
  EXPECT_EQ(vh_gui_menu_handle_mouse(&in_game, &config, 400, 375, true), 2);
  EXPECT_EQ(in_game.state, 0);
  VhGuiMenu from_launcher = menu_in(2, 0, 0, 1);
  EXPECT_EQ(vh_gui_menu_handle_mouse(&from_launcher, &config, 400, 375, true), 0);
  EXPECT_EQ(from_launcher.state, 1);
  EXPECT_EQ(from_launcher.return_state, 0);
}

// A canvas that starts opaque black, for one render call. Pixels are stored row by row, and at()
// does no range check, so x must stay below W and y below H.
struct Rendered {
  std::vector<u32> pixels = std::vector<u32>(W * H, 0xFF000000);
  u32 at(int x, int y) const { return pixels[size_t(y) * W + x]; }
};

TEST(MenuRender, LauncherRowsButtonsAndLocks) {
  VhConfig config = defaults();
  VhGuiMenu m = menu_in(1, 0, 0);
  Rendered r;
  vh_gui_menu_render(&m, &config, r.pixels.data());
  // Three fills tell the rows apart: plain, selected for the active profile, and lit for the row
  // under the cursor or the pointer.
  const u32 row_plain = rgb(0x48, 0x18, 0x10), row_selected = rgb(0x88, 0x48, 0x30);
  const u32 row_lit = rgb(0x6E, 0x36, 0x22);
  // A point on a row's top left corner reads its outline, and a point two pixels further in reads
  // its fill: the first profile row starts at (104, 108), so its fill is read at (106, 110).
  const struct { int x, y; u32 color; const char* what; } checks[] = {
      {1, 1, rgb(0x38, 0x30, 0x40), "tapestry weave"},
      {0, 0, kVhColorFrameDeep, "tapestry outline"},
      {80, 24, kVhColorShadow, "main box corner"},
      {106, 110, row_selected, "active profile row"},
      {104, 108, vh_snes_palette_color(1), "active profile row outline"},
      {106, 142, row_plain, "other profile row"},
      {104, 140, rgb(0x78, 0x48, 0x38), "plain row outline"},
      {418, 150, row_plain, "CHOOSE CARTRIDGE row"},
      {418, 182, row_plain, "option row"},
      {418, 278, row_plain, "auto-boot row"},
  };
  for (const auto& c : checks) EXPECT_EQ(r.at(c.x, c.y), c.color) << c.what;
  expect_golden(r.pixels, "launcher_default");

  // The cursor lights a profile row, the pointer an option row.
  m.cursor = 2;
  m.hover = 5;
  Rendered lit;
  vh_gui_menu_render(&m, &config, lit.pixels.data());
  // Cursor 2 is the profile row that starts at y 108 + 2 * 32 = 172, and hover 5 the option row at
  // y 212; each is read two pixels in. The rows next to them must stay plain, so that cursor and
  // pointer light one row each.
  EXPECT_EQ(lit.at(106, 174), row_lit);
  EXPECT_EQ(lit.at(106, 206), row_plain);
  EXPECT_EQ(lit.at(418, 214), row_lit);
  EXPECT_EQ(lit.at(418, 182), row_plain);

  // Profile 3: the fixes are locked and never lit; hover lights a button and a row.
  config.profile = 3;
  m.rom_ready = false;
  // The cursor is put on a locked fix to show that locking beats lighting, while the pointer's
  // code 101 is the SETTINGS button, which must still light up.
  m.cursor = 4;
  m.hover = 101;
  Rendered locked;
  vh_gui_menu_render(&m, &config, locked.pixels.data());
  EXPECT_EQ(locked.at(418, 182), row_plain);
  EXPECT_EQ(locked.at(372, 356), vh_snes_palette_color(1));  // settings button inner outline
  EXPECT_EQ(locked.at(418, 246 + 4), row_plain);
  // Auto-boot is not one of the fixes, so its row still lights under the cursor with profile 3
  // chosen.
  m.cursor = 7;
  m.hover = -1;
  Rendered auto_boot;
  vh_gui_menu_render(&m, &config, auto_boot.pixels.data());
  EXPECT_EQ(auto_boot.at(418, 278), row_lit);
  expect_golden(locked.pixels, "launcher_locked");
}

// A message of two lines: each cut to a line, anything after a second break dropped. The
// launcher puts the second line where its ESC hint was; the settings show both on one line.
TEST(MenuRender, MessageOfTwoLines) {
  // The 50 characters have to stay above kVhMenuMessageChars, or nothing would be cut and the long
  // cases would prove nothing.
  const std::string long_line(50, 'X'), cut(kVhMenuMessageChars, 'X');
  // The limit applies to each line by itself, and the break is kept between the two. An empty
  // first line is kept as well, so the text after it still counts as the second line.
  const struct { std::string said, kept; } cases[] = {
      {"ONE LINE", "ONE LINE"},
      {long_line, cut},
      {"FIRST\nSECOND", "FIRST\nSECOND"},
      {long_line + "\n" + long_line, cut + "\n" + cut},
      {"FIRST\nSECOND\nTHIRD", "FIRST\nSECOND"},
      {"\nSECOND", "\nSECOND"},
  };
  VhGuiMenu m = menu_in(1);
  for (const auto& c : cases) {
    vh_gui_menu_say(&m, c.said.c_str(), false);
    EXPECT_EQ(std::string(m.message), c.kept) << c.said;
  }

  const VhConfig config = defaults();
  // Takes the menu by value and draws on a new canvas, so each picture depends only on the menu
  // and text passed in and can be compared pixel by pixel.
  auto drawn = [&](VhGuiMenu menu, const char* text) {
    vh_gui_menu_say(&menu, text, true);
    Rendered r;
    vh_gui_menu_render(&menu, &config, r.pixels.data());
    return r;
  };
  const Rendered one = drawn(menu_in(1), "FIRST"), two = drawn(menu_in(1), "FIRST\nSECOND");
  // Counts canvas rows that differ between the two pictures, not pixels. The second line may
  // change only rows 330 to 341; a difference in another row would mean that it also shifted
  // something else.
  int hint_rows = 0, other_rows = 0;
  for (int y = 0; y < H; y++) {
    bool differs = false;
    for (int x = 0; x < W; x++) differs = differs || one.at(x, y) != two.at(x, y);
    (y >= 330 && y < 342 ? hint_rows : other_rows) += differs;
  }
  EXPECT_GT(hint_rows, 0) << "the second line is not drawn";
  EXPECT_EQ(other_rows, 0) << "the first line moved";
  // The settings have one line for messages, so the break has to be drawn exactly as a single
  // space would be.
  EXPECT_EQ(drawn(menu_in(2), "FIRST\nSECOND").pixels, drawn(menu_in(2), "FIRST SECOND").pixels);
}

TEST(MenuRender, SettingsDimTheCanvasAndDrawEachTab) {
  VhConfig config = defaults();
  // A launcher under the settings, as when opened from it.
  VhGuiMenu launcher = menu_in(1, 0, 0);
  Rendered base;
  vh_gui_menu_render(&launcher, &config, base.pixels.data());

  VhGuiMenu m = menu_in(2, 0, 1, 1);
  // Starts from a copy, because the settings draw over what is there and the untouched launcher is
  // still needed below to work out the dimmed colours.
  Rendered once = base;
  vh_gui_menu_render(&m, &config, once.pixels.data());
  // Outside the panel every pixel is halved; a second frame halves it again.
  for (const auto& p : {std::pair{0, 0}, std::pair{1, 1}, std::pair{100, 430}, std::pair{790, 5}}) {
    const u32 orig = base.at(p.first, p.second);
    // Halves the three channels in one shift. The mask drops the bit that each channel would pass
    // to the one below: 0x7F9FBF shifted is 0x3FCFDF and masked 0x3F4F5F. Alpha is then set back
    // to opaque.
    const u32 half = 0xFF000000u | ((orig >> 1) & 0x7F7F7F);
    EXPECT_EQ(once.at(p.first, p.second), half);
    // Drawn again over its own output, to pin down that dimming adds up: a caller that wants
    // steady brightness has to repaint the picture underneath before each frame.
    Rendered twice = once;
    vh_gui_menu_render(&m, &config, twice.pixels.data());
    EXPECT_EQ(twice.at(p.first, p.second), 0xFF000000u | ((half >> 1) & 0x7F7F7F));
  }
  EXPECT_EQ(once.at(146, 166), rgb(0x88, 0x48, 0x30));  // cursor row 1 selected
  EXPECT_EQ(once.at(146, 126), rgb(0x48, 0x18, 0x10));
  expect_golden(once.pixels, "settings_video");

  // Other tabs over a plain grey "game" picture, opened in game, with hovers.
  const struct { int tab, cursor, hover; const char* name; Edit edit; } tabs[] = {
      {1, 0, 300, "settings_audio", [](VhConfig& c) { c.master_volume = 70; c.mute = true; }},
      {2, 2, 1, "settings_controls", [](VhConfig& c) { c.edge_pan_speed = 6; c.mouse_enabled = false; }},
      {3, 3, 202, "settings_system", [](VhConfig& c) { c.profile = 2; }},
  };
  for (const auto& t : tabs) {
    VhConfig c = defaults();
    t.edit(c);
    VhGuiMenu s = menu_in(2, t.tab, t.cursor, 0);
    // The three hover codes light different kinds of target, the BACK button (300), a row (1) and
    // another tab's button (202), so the stored pictures cover each kind.
    s.hover = t.hover;
    Rendered game;
    std::fill(game.pixels.begin(), game.pixels.end(), 0xFF7F9FBF);
    vh_gui_menu_render(&s, &c, game.pixels.data());
    // The flat fill 0xFF7F9FBF halves to 0xFF3F4F5F, so the dimming works the same over a game's
    // picture as over the launcher.
    EXPECT_EQ(game.at(5, 5), 0xFF3F4F5Fu);
    expect_golden(game.pixels, t.name);
  }
}

}  // namespace
