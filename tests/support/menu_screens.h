// The menus' screens as the menu and file browser code draw them, for the window tests to wait
// for before each key, and the key sequences through the launcher that several tests share.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "port/config.h"
#include "port/file_browser.h"
#include "port/gui_menu.h"
#include "support/xvfb_session.h"

// `menu` drawn over a black canvas.
std::vector<u32> menu_canvas(const VhGuiMenu& menu, const VhConfig& config);
// The launcher as a start shows it (`rom_ready` and `rom_size` as the program found the
// cartridge); `offer_demo` adds the line of a start without the player's cartridge.
VhGuiMenu launcher_menu(bool rom_ready, u64 rom_size, bool offer_demo = false);
// The chooser a launch without a cartridge opens: the demo, then the player's own.
void open_demo_chooser(VhGuiMenu* menu);
// Whether the settings panel's header and tabs are on the screen as `menu` draws them (they
// do not depend on what lies under the panel, nor on the pointer outside the tabs).
std::function<bool(const Image&)> settings_header_shown(const VhGuiMenu& menu, const VhConfig& config);
// The same for the settings opened over the game with the default settings.
std::function<bool(const Image&)> settings_over_game_shown();
// `under` with the browser `b` drawn over it.
std::vector<u32> browser_canvas(std::vector<u32> under, const VhFileBrowser& b);
// From `launcher` (a launcher that offers the demo) to the file browser: Enter once the
// launcher shows, which opens the chooser; Down and Enter once that shows, which opens the
// browser. The screenshots are named `name`_launcher and `name`_chooser.
std::vector<XvfbSession::Step> steps_to_browser(const std::string& name, VhGuiMenu launcher, const VhConfig& config);
