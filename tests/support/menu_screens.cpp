/*
 * Renders the expected menu screens in memory and wraps them as predicates that a window test
 * polls screenshots with. Each predicate keeps its own copy of the canvas, so a menu may change or
 * go away once its predicate is made.
 */
#include "support/menu_screens.h"

#include "port/presentation.h"

std::vector<u32> menu_canvas(const VhGuiMenu& menu, const VhConfig& config) {
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight, 0xFF000000u);
  vh_gui_menu_render(&menu, &config, canvas.data());
  return canvas;
}

VhGuiMenu launcher_menu(bool rom_ready, u64 rom_size, bool offer_demo) {
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, kVhMenuLauncher, rom_ready, rom_size);
  if (offer_demo) vh_gui_menu_say(&menu, kVhMenuDemoOffer, false);
  return menu;
}

void open_demo_chooser(VhGuiMenu* menu) {
  const char* lines[] = {"  PLAY THE DEMO CARTRIDGE", "  CHOOSE YOUR CARTRIDGE..."};
  vh_gui_menu_open_chooser(menu, lines, 2);
}

std::function<bool(const Image&)> settings_header_shown(const VhGuiMenu& menu, const VhConfig& config) {
  // Right and bottom edges are exclusive: columns 130 to 669 and rows 50 to 109 are compared, and
  // pixels outside are ignored.
  return XvfbSession::shows(menu_canvas(menu, config), 130, 50, 670, 110);
}

std::function<bool(const Image&)> settings_over_game_shown() {
  VhConfig config;
  vh_config_init_defaults(&config);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, kVhMenuSettings, true, 0);
  return settings_header_shown(menu, config);
}

std::vector<u32> browser_canvas(std::vector<u32> under, const VhFileBrowser& b) {
  vh_file_browser_render(&b, under.data());
  return under;
}

std::vector<XvfbSession::Step> steps_to_browser(const std::string& name, VhGuiMenu launcher, const VhConfig& config) {
  std::vector<XvfbSession::Step> steps;
  steps.push_back({name + "_launcher", XvfbSession::shows(menu_canvas(launcher, config)), "key Return"});
  // The first step already holds its launcher picture, so changing this by-value copy affects only
  // the second.
  open_demo_chooser(&launcher);
  steps.push_back({name + "_chooser", XvfbSession::shows(menu_canvas(launcher, config)), "key Down Return"});
  return steps;
}
