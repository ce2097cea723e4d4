// The whole program in a real window: an Xvfb display started for the test, synthetic input
// from xdotool, screenshots read back from the X server and compared with what the menu and
// canvas code draw. Screenshots are kept under <build>/test_artifacts/windowed/.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/config.h"
#include "port/file_browser.h"
#include "port/gui_menu.h"
#include "port/keymap.h"
#include "port/overlay.h"
#include "port/presentation.h"
#include "port/save_slots.h"
#include "support/menu_screens.h"
#include "support/png_io.h"
#include "support/xvfb_session.h"
#include "support/test_files.h"
#include "support/tiny_carts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kProgram = XvfbSession::program_path();
const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "windowed";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Windowed : public ::testing::Test {
 protected:
  XvfbSession session;

  void SetUp() override {
    const std::string missing = xvfb_unavailable_reason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  }

  Image wait_for_screen(unsigned long window, const std::string& name,
                        const std::function<bool(const Image&)>& good) {
    return session.wait_for_screen(window, kArtifacts / (name + ".png"), good);
  }

  // Starts the program on settings that name "carts/missing.sfc", which is not there, with
  // the pointer out of the way; `config` is what its launcher shows. The window, or 0.
  unsigned long start_without_cartridge(VhConfig* config) {
    write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = carts/missing.sfc\n");
    session.start_program({});
    const unsigned long window = session.find_window();
    if (window) session.point_at(window, 10, 10);
    vh_config_init_defaults(config);
    snprintf(config->rom_path, sizeof config->rom_path, "carts/missing.sfc");
    return window;
  }

  // The browser on "carts" as the program lists it: by the relative name it was given, from
  // its working folder, after `keys` (the browser's key codes).
  VhFileBrowser carts_listing(std::initializer_list<int> keys = {}) {
    const fs::path here = fs::current_path();
    fs::current_path(session.dir);
    VhFileBrowser listing{};
    vh_file_browser_open(&listing, "carts");
    for (int key : keys) vh_file_browser_key(&listing, key);
    fs::current_path(here);
    return listing;
  }
};

std::vector<u32> menu_picture(int state, int return_state, bool rom_ready, u64 rom_size,
                              const VhConfig& config) {
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, state, rom_ready, rom_size);
  menu.return_state = return_state;
  return menu_canvas(menu, config);
}

// The launcher without a cartridge, as `edit` leaves the menu.
std::vector<u32> launcher_picture(const VhConfig& config, const std::function<void(VhGuiMenu&)>& edit) {
  VhGuiMenu menu = launcher_menu(false, 0);
  edit(menu);
  return menu_canvas(menu, config);
}

// Pixels that differ between a screenshot and the expected canvas, within a region (all of
// them when the screenshot could not be taken).
int differences(const Image& shot, const std::vector<u32>& want, int x0 = 0, int x1 = 800) {
  if (shot.pixels.size() != want.size()) return kVhCanvasHeight * (x1 - x0);
  int count = 0;
  for (int y = 0; y < kVhCanvasHeight; y++) {
    for (int x = x0; x < x1; x++) {
      if (shot.pixels[y * kVhCanvasWidth + x] != want[y * kVhCanvasWidth + x]) count++;
    }
  }
  return count;
}

int differences(const std::vector<u32>& a, const std::vector<u32>& b) {
  int count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) count += a[i] != b[i];
  return count;
}

int distinct_colours(const Image& shot, int x0, int x1) {
  std::vector<u32> seen;
  for (int y = 0; y < kVhCanvasHeight; y += 3) {
    for (int x = x0; x < x1; x += 3) {
      const u32 p = shot.pixels[y * kVhCanvasWidth + x];
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      if (seen.size() > 16) return 17;
    }
  }
  return static_cast<int>(seen.size());
}

// The loudest sample the program has sent to the audio device so far.
int audio_peak(const XvfbSession& session) {
  const std::string bytes = session.file_text("audio.raw");
  int peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    i16 s;
    memcpy(&s, bytes.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return peak;
}

// The frames since power-on that slot file `path` holds; -1 while it is not a whole slot.
long long slot_frames(const fs::path& path) {
  const std::string file = read_text(path);
  VhSlotHeader header{};
  std::vector<u8> state;
  if (vh_slot_decode(reinterpret_cast<const u8*>(file.data()), file.size(), nullptr, &header, nullptr, &state) !=
      VhSlotStatus::ok) {
    return -1;
  }
  return static_cast<long long>(header.frames);
}

TEST_F(Windowed, LauncherSettingsAndGame) {
  // A copy of the demo, so that the slots saved below go beside it in the scratch folder.
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  const std::string rom = (session.dir / "game.sfc").string();
  const u64 rom_size = fs::file_size(rom);
  session.start_program({rom});  // runs until the test ends it
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  session.point_at(window, 10, 10);

  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof config.rom_path, "%s", rom.c_str());  // as the launcher names it
  const std::vector<u32> launcher = menu_picture(1, 0, true, rom_size, config);
  Image shot = wait_for_screen(window, "launcher",
                               XvfbSession::shows(launcher));
  EXPECT_EQ(differences(shot, launcher), 0);

  // The settings button, clicked once the launcher shows the pointer over it; the pointer
  // stays there until the settings are open (the click is taken where the loop last saw the
  // pointer), then goes out of the way: whatever lies outside the panel fades to black under
  // the per-frame dimming.
  VhGuiMenu hovered = launcher_menu(true, rom_size);
  vh_gui_menu_handle_mouse(&hovered, &config, 448, 370, false);
  ASSERT_TRUE(session.click_when_hovered(window, 448, 370, XvfbSession::shows(menu_canvas(hovered, config)),
                                         kArtifacts / "launcher_settings_hovered.png"));
  VhGuiMenu settings_menu;
  vh_gui_menu_init(&settings_menu, kVhMenuSettings, true, rom_size);
  settings_menu.return_state = kVhMenuLauncher;
  const auto settings_open = settings_header_shown(settings_menu, config);
  ASSERT_TRUE(settings_open(wait_for_screen(window, "settings_opened", settings_open)));
  session.point_at(window, 10, 10);
  const std::vector<u32> settings = menu_picture(2, 1, true, rom_size, config);
  shot = wait_for_screen(window, "settings",
                         XvfbSession::shows(settings));
  EXPECT_EQ(differences(shot, settings), 0);

  // AUDIO tab, volume one step down (saved at once), back to the launcher, launch.
  session.xdotool("key Tab Left");
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("master_volume = 70\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");
  session.xdotool("key Escape");
  ASSERT_FALSE(settings_open(wait_for_screen(window, "settings_closed",
                                             [&](const Image& s) { return !settings_open(s); })));
  session.xdotool("key Return");

  // The game: the doubled picture between the wing panels, which differ from the launcher.
  auto in_game = [&](const Image& s) {
    return differences(s, launcher, 0, 144) > 0 && differences(s, launcher, 656, 800) > 0 &&
           distinct_colours(s, 0, 144) >= 3 && distinct_colours(s, 656, 800) >= 3 &&
           distinct_colours(s, 144, 656) >= 4;
  };
  shot = wait_for_screen(window, "game", in_game);
  ASSERT_FALSE(shot.pixels.empty()) << "the window is gone: " << session.file_text("stderr.txt");
  EXPECT_TRUE(in_game(shot));

  // A window squeezed to one pixel keeps running the game: two slots saved there, one after
  // the other, hold later and later frames (the pointer on that pixel gives it the keys).
  session.xdotool("windowsize " + std::to_string(window) + " 1 1");
  session.point_at(window, 0, 0);
  const fs::path slot = session.dir / "game.ss0";
  auto save_slot = [&] {
    fs::remove(slot);
    session.xdotool("key F2");
    return eventually([&] { return slot_frames(slot) >= 0; }) ? slot_frames(slot) : -1;
  };
  const long long first = save_slot();
  ASSERT_GE(first, 0) << "F2 saved no slot from the squeezed window: " << session.file_text("stderr.txt");
  long long later = first;
  for (int attempt = 0; attempt < 100 && later <= first; attempt++) later = save_slot();
  EXPECT_GT(later, first) << "the game stood still in the squeezed window";
  // The demo's tune reached the audio device.
  EXPECT_TRUE(eventually([&] { return audio_peak(session) > 1000; })) << audio_peak(session);

  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  const std::string ini = session.file_text("varnhold.ini");
  EXPECT_NE(ini.find("master_volume = 70\n"), std::string::npos) << ini;
  // The cartridge came from the command line: for this run only.
  EXPECT_NE(ini.find("rom_path = varnhold.sfc\n"), std::string::npos) << ini;
}

// The launcher as a player drives it with the keys: Enter on an option row flips it and
// stays (it used to launch too, so AUTO-BOOT NEXT skipped the launcher on every later start);
// the arrows reach the buttons; Esc asks before quitting.
TEST_F(Windowed, LauncherKeysFlipOptionsReachButtonsAndAskBeforeQuitting) {
  const fs::path rom = VH_DEMO_ROM;
  const u64 rom_size = fs::file_size(rom);
  const unsigned long window = session.start_in_window({rom.string()}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof config.rom_path, "%s", rom.string().c_str());  // as the launcher names it
  auto launcher = [&](int cursor, int confirm) {
    VhGuiMenu menu = launcher_menu(true, rom_size);
    menu.cursor = cursor;
    menu.confirm = confirm;
    return menu_canvas(menu, config);
  };
  auto shows = [&](const char* name, const std::vector<u32>& want) {
    const Image shot = wait_for_screen(window, name, XvfbSession::shows(want));
    return differences(shot, want);
  };
  ASSERT_EQ(shows("keys_launcher", launcher(0, kVhConfirmNone)), 0);

  session.xdotool("key --delay 120 Down Down Down Down Down Down Down Down Return");
  config.auto_boot = true;
  EXPECT_EQ(shows("keys_auto_boot_on", launcher(7, kVhConfirmNone)), 0) << "the game was launched";
  EXPECT_NE(session.file_text("varnhold.ini").find("auto_boot = true\n"), std::string::npos);

  session.xdotool("key --delay 120 Down Down Down");
  EXPECT_EQ(shows("keys_on_quit", launcher(kVhLauncherQuit, kVhConfirmNone)), 0);

  session.xdotool("key Escape");
  EXPECT_EQ(shows("keys_quit_asked", launcher(kVhLauncherQuit, kVhConfirmQuit)), 0);
  session.xdotool("key Escape");  // no
  EXPECT_EQ(shows("keys_quit_declined", launcher(kVhLauncherQuit, kVhConfirmNone)), 0);
  EXPECT_TRUE(session.program_running());
  session.xdotool("key Escape");
  ASSERT_EQ(shows("keys_quit_asked_again", launcher(kVhLauncherQuit, kVhConfirmQuit)), 0);
  session.xdotool("key Return");  // yes
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);
}

// Alt+Enter at the launcher switches fullscreen on and off (saved at once) and does not
// also launch the game as Enter would.
TEST_F(Windowed, AltEnterSwitchesFullscreenWithoutLaunching) {
  const fs::path rom = VH_DEMO_ROM;
  const unsigned long window = session.start_in_window({rom.string()}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof config.rom_path, "%s", rom.string().c_str());  // as the launcher names it
  // The cursor on LAUNCH, where an Enter taken as well would start the game.
  VhGuiMenu menu = launcher_menu(true, fs::file_size(rom));
  menu.cursor = kVhLauncherLaunch;
  const std::vector<u32> launcher = menu_canvas(menu, config);
  const auto shows_launcher = XvfbSession::shows(launcher);
  const std::vector<u32> first = menu_picture(kVhMenuLauncher, kVhMenuHidden, true, fs::file_size(rom), config);
  const auto shows_first = XvfbSession::shows(first);
  ASSERT_TRUE(shows_first(wait_for_screen(window, "alt_enter_first", shows_first)));
  session.xdotool("key --delay 120 Down Down Down Down Down Down Down Down Down");
  ASSERT_TRUE(shows_launcher(wait_for_screen(window, "alt_enter_before", shows_launcher)));
  session.xdotool("key alt+Return");
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("fullscreen = true\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");
  session.xdotool("key alt+KP_Enter");
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("fullscreen = false\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");
  EXPECT_TRUE(shows_launcher(wait_for_screen(window, "alt_enter_after", shows_launcher)))
      << "Alt+Enter also acted as Enter at the launcher";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
}

// --fullscreen: the game starts covering the whole screen (fullscreen takes effect only
// under a window manager); Alt+Enter leaves it, to a window that does not (the window
// manager covers the screen only when asked).
TEST_F(Windowed, FullscreenOptionCoversTheScreen) {
  const std::string missing = window_manager_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing << ": without it fullscreen does not take effect on Xvfb";
  ASSERT_TRUE(session.start_window_manager()) << kWindowManager << " did not start";
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = game.sfc\nauto_boot = true\n");
  session.start_program({"--fullscreen"});
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const XvfbSession::WindowRect screen{0, 0, XvfbSession::kScreenWidth, XvfbSession::kScreenHeight};
  auto rect_text = [&] {
    const XvfbSession::WindowRect r = session.window_rect(window);
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
           std::to_string(r.y);
  };
  EXPECT_TRUE(eventually([&] { return session.window_rect(window) == screen; })) << rect_text();
  // The game runs in it: its picture is on the screen, scaled up.
  EXPECT_TRUE(XvfbSession::picture_shown(wait_for_screen(window, "fullscreen_game", XvfbSession::picture_shown)));
  session.xdotool("key alt+Return");
  EXPECT_TRUE(eventually([&] {
    const XvfbSession::WindowRect r = session.window_rect(window);
    return r.width > 0 && !(r == screen);
  })) << rect_text();
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
}

// The slot chosen with F3 is kept in the settings file, and a start takes it from there.
TEST_F(Windowed, ChosenSlotIsKeptAcrossStarts) {
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n[saves]\nslot = 3\n");
  const unsigned long window = session.start_in_window({"--frames=1000000", "game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const auto picture_shown = XvfbSession::picture_shown;
  ASSERT_TRUE(picture_shown(wait_for_screen(window, "slot_game", picture_shown)));
  session.xdotool("key F3");
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("\nslot = 4\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");
  session.xdotool("key F2");
  EXPECT_TRUE(eventually([&] { return fs::exists(session.dir / "game.ss4"); }));
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  for (int slot = 0; slot < 10; slot++) {
    if (slot != 4) {
      EXPECT_FALSE(fs::exists(session.dir / ("game.ss" + std::to_string(slot)))) << slot;
    }
  }
}

// Whether a screenshot shows the help panel of `config` (its inside does not depend on what
// lies under it).
std::function<bool(const Image&)> help_panel_check(const VhConfig& config) {
  auto help = std::make_shared<std::vector<u32>>(kVhCanvasWidth * kVhCanvasHeight, 0xFF000000u);
  vh_overlay_render_help(&config, help->data());
  return [help](const Image& s) {
    if (s.pixels.size() != help->size()) return false;
    for (int y = 60; y < 400; y++) {
      for (int x = 60; x < 740; x++) {
        if (s.pixels[y * kVhCanvasWidth + x] != (*help)[y * kVhCanvasWidth + x]) return false;
      }
    }
    return true;
  };
}

// Opens the settings over the running game: waits for the game's picture, presses Escape and
// waits for the settings panel (its inside does not depend on the game under it), so that the
// keys sent next reach the menu.
bool open_settings_in_game(XvfbSession& session, unsigned long window, const std::string& name) {
  const auto picture_shown = XvfbSession::picture_shown;
  if (!picture_shown(session.wait_for_screen(window, kArtifacts / (name + "_game.png"), picture_shown))) {
    return false;
  }
  session.xdotool("key Escape");
  const auto settings_shown = settings_over_game_shown();
  return settings_shown(session.wait_for_screen(window, kArtifacts / (name + "_settings.png"), settings_shown));
}

// Closes the settings over the game (Escape) and waits until they are gone, so that the keys
// sent next reach the game.
bool close_settings_in_game(XvfbSession& session, unsigned long window, const std::string& name) {
  session.xdotool("key Escape");
  const auto settings_shown = settings_over_game_shown();
  return !settings_shown(session.wait_for_screen(window, kArtifacts / (name + "_closed.png"),
                                                 [&](const Image& s) { return !settings_shown(s); }));
}

// A key rebound in the settings is in force at once and saved: the help moved to F6.
TEST_F(Windowed, KeyRebindingTakesEffectAtOnce) {
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  const unsigned long window = session.start_in_window({"game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  ASSERT_TRUE(open_settings_in_game(session, window, "rebind"));
  // CONTROLS, the bind row, sixteen actions on (B is 0, the help 16), wait, F6.
  std::string keys = "key --delay 100 Tab Tab Down Down Down Down Down";
  for (int i = 0; i < kVhActHelp; i++) keys += " Right";
  session.xdotool(keys + " Return F6");
  // Added to the help's own key, not in its place.
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("help = F1, F6\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");

  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.keys[kVhActHelp], kVhBindingTextSize, "F1, F6");
  const auto help_shown = help_panel_check(config);
  ASSERT_TRUE(close_settings_in_game(session, window, "rebound"));
  session.xdotool("key F6");
  const Image shot = session.wait_for_screen(window, kArtifacts / "rebound_help.png", help_shown,
                                             std::chrono::seconds(20));
  EXPECT_TRUE(help_shown(shot)) << "F6 did not open the help";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
}

// First start without the cartridge where the settings say: launching opens the browser in
// that folder, which lists folders and cartridges only; keys and the mouse move through it;
// the cartridge picked is launched and remembered.
TEST_F(Windowed, BrowserPicksACartridgeAndRemembersIt) {
  const fs::path carts = session.dir / "carts";
  fs::create_directories(carts / "zz");
  fs::copy_file(VH_DEMO_ROM, carts / "game.sfc");
  write_text(carts / "bad.sfc", "hello\n");
  write_text(carts / "notes.txt", "not a cartridge");
  VhConfig config;
  const unsigned long window = start_without_cartridge(&config);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const std::vector<u32> launcher = menu_picture(1, 0, false, 0, config);
  const VhFileBrowser listing = carts_listing();
  EXPECT_EQ(listing.entries.size(), 4u) << "\"..\", zz/, bad.sfc and game.sfc";
  auto browser_at = [&](int cursor) {
    VhFileBrowser b = listing;
    b.cursor = cursor;
    return browser_canvas(launcher, b);
  };
  const std::vector<u32> shown = browser_at(0);
  // Into zz/ and back up, as the program goes there (up names the folder in full).
  const VhFileBrowser back_up = carts_listing({kVhMenuKeyDown, kVhMenuKeyConfirm, kVhMenuKeyLeft});
  // The first picture offers the demo (the build tree's) beside the player's own cartridge;
  // LAUNCH without a cartridge: the chooser, the demo first, then the player's own, whose
  // browser lists "carts". There bad.sfc (six bytes) is refused with its reason, and not
  // remembered.
  std::vector<XvfbSession::Step> steps = steps_to_browser("browser", launcher_menu(false, 0, true), config);
  steps.push_back({"browser_open", XvfbSession::shows(shown), "key Down Down Return"});
  VhGuiMenu refused_menu = launcher_menu(false, 0);
  vh_gui_menu_say(&refused_menu, "NOT A CARTRIDGE: ROM TOO SMALL", true);
  steps.push_back({"browser_refused", XvfbSession::shows(menu_canvas(refused_menu, config)), ""});
  ASSERT_EQ(session.walk(window, kArtifacts, steps), "");
  EXPECT_EQ(session.file_text("varnhold.ini").find("bad.sfc"), std::string::npos);
  // The browser again from the refusal, into zz/ and back up with the keys (which selects
  // zz/), then a click on game.sfc (the fourth row) once the browser shows the pointer there.
  steps = steps_to_browser("browser_again", refused_menu, config);
  steps.push_back({"browser_reopened", XvfbSession::shows(shown), "key Down Return Left"});
  steps.push_back({"browser_back_up", XvfbSession::shows(browser_canvas(launcher, back_up)), ""});
  ASSERT_EQ(session.walk(window, kArtifacts, steps), "");
  const int click_x = 300, click_y = 96 + 3 * 24 + 10;
  VhFileBrowser hovered = back_up;
  vh_file_browser_mouse(&hovered, click_x, click_y, false, 0);
  ASSERT_TRUE(session.click_when_hovered(window, click_x, click_y, XvfbSession::shows(browser_canvas(launcher, hovered)),
                                         kArtifacts / "browser_hovered.png"));
  // The browser's box covers most of the launcher, so a picture unlike the launcher may still
  // be the browser (before the click is handled): the game's picture is unlike both.
  auto game_shown = [&](const Image& s) {
    return differences(s, launcher) > 20000 && differences(s, shown) > 100000;
  };
  const Image game = wait_for_screen(window, "browser_game", game_shown);
  EXPECT_TRUE(game_shown(game)) << "the game did not start";
  const std::string ini = session.file_text("varnhold.ini");
  EXPECT_NE(ini.find("rom_path = " + fs::weakly_canonical(carts).string() + "/game.sfc\n"), std::string::npos)
      << ini;
  // ... and heads the recent cartridges the chooser offers next time.
  EXPECT_NE(ini.find("recent_1 = " + fs::weakly_canonical(carts).string() + "/game.sfc\n"), std::string::npos)
      << ini;
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
}

// In the browser a typed name moves the cursor (SDL's text input reaches it, a letter's own
// key press does not undo the letters before it), End and Home jump, and Enter picks.
TEST_F(Windowed, BrowserJumpsToATypedName) {
  const fs::path carts = session.dir / "carts";
  for (const char* f : {"Gamma", "games", "galaxy"}) fs::create_directories(carts / f);
  fs::copy_file(VH_DEMO_ROM, carts / "game.sfc");
  VhConfig config;
  const unsigned long window = start_without_cartridge(&config);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const std::vector<u32> launcher = menu_picture(1, 0, false, 0, config);
  const VhFileBrowser listing = carts_listing();
  // "..", galaxy/, games/, Gamma/, game.sfc
  ASSERT_EQ(listing.entries.size(), 5u);
  auto browser_at = [&](int cursor) {
    VhFileBrowser b = listing;
    b.cursor = cursor;
    return browser_canvas(launcher, b);
  };
  // The launcher offers the demo beside the player's own cartridge; Enter opens the chooser,
  // whose second line is the browser.
  std::vector<XvfbSession::Step> steps = steps_to_browser("jump", launcher_menu(false, 0, true), config);
  const std::vector<u32> opened = browser_at(0);
  steps.push_back({"jump_open", XvfbSession::shows(opened), ""});
  ASSERT_EQ(session.walk(window, kArtifacts, steps), "");
  // The letters of a name go together, so that only the pauses between the steps, which
  // follow the screen of the step before, can start a name over.
  const struct { const char* keys; int cursor; } typed[] = {
      {"type --delay 0 gam", 2},  // "games" is the first name starting so
      {"key End", 4},
      {"key Home", 0},
      {"type --delay 0 game.", 4},
  };
  for (const auto& step : typed) {
    session.xdotool(step.keys);
    const std::vector<u32> want = browser_at(step.cursor);
    EXPECT_EQ(differences(wait_for_screen(window, "jump_step", XvfbSession::shows(want)),
                          want),
              0)
        << step.keys;
    // Names typed after a pause start over.
    std::this_thread::sleep_for(1200ms);
  }
  session.xdotool("key Return");
  auto game_shown = [&](const Image& s) { return differences(s, launcher) > 20000 && differences(s, opened) > 100000; };
  EXPECT_TRUE(game_shown(wait_for_screen(window, "jump_game", game_shown))) << "the typed cartridge did not start";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
}

// RESET TO DEFAULTS asks first, and then the default keys are the ones in force: F1 opens the
// help although the file had moved it to F5 (the old map used to stay in force until a
// restart while F1's table already showed the defaults).
TEST_F(Windowed, ResetToDefaultsAsksAndPutsTheDefaultKeysInForce) {
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n[saves]\nslot = 6\n[keys]\nhelp = F5\n");
  const unsigned long window = session.start_in_window({"game.sfc"}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  ASSERT_TRUE(open_settings_in_game(session, window, "reset"));

  VhConfig config;
  vh_config_init_defaults(&config);
  const auto help_shown = help_panel_check(config);
  // The panel as the menu code draws it after each key (from the settings the file gives),
  // inside its border, which covers what lies under it.
  VhConfig loaded;
  vh_config_init_defaults(&loaded);
  ASSERT_TRUE(vh_config_load(&loaded, (session.dir / "varnhold.ini").c_str()));
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, kVhMenuSettings, true, 0);
  auto panel_after = [&](std::initializer_list<int> keys) {
    for (int key : keys) vh_gui_menu_handle_key(&menu, &loaded, key);
    return XvfbSession::shows(menu_canvas(menu, loaded), 130, 50, 670, 398);
  };

  // Settings, SYSTEM tab, RESET TO DEFAULTS: first the question, and no answers nothing.
  session.xdotool("key Tab Tab Tab Down Return");
  const auto asked = panel_after({kVhMenuKeyTab, kVhMenuKeyTab, kVhMenuKeyTab, kVhMenuKeyDown, kVhMenuKeyConfirm});
  ASSERT_EQ(menu.confirm, kVhConfirmReset);
  ASSERT_TRUE(asked(session.wait_for_screen(window, kArtifacts / "reset_asked.png", asked)));
  EXPECT_NE(session.file_text("varnhold.ini").find("auto_boot = true"), std::string::npos)
      << "reset without asking";
  session.xdotool("key Escape");  // no
  const auto declined = panel_after({kVhMenuKeyBack});
  ASSERT_TRUE(declined(session.wait_for_screen(window, kArtifacts / "reset_declined.png", declined)));
  EXPECT_NE(session.file_text("varnhold.ini").find("auto_boot = true"), std::string::npos);
  session.xdotool("key Return");  // ask again
  ASSERT_TRUE(asked(session.wait_for_screen(window, kArtifacts / "reset_asked_again.png", asked)));
  session.xdotool("key Return");  // yes
  eventually([&] { return session.file_text("varnhold.ini").find("auto_boot = false") != std::string::npos; });
  const std::string ini = session.file_text("varnhold.ini");
  EXPECT_NE(ini.find("auto_boot = false"), std::string::npos) << ini;
  EXPECT_NE(ini.find("help = F1\n"), std::string::npos) << ini;

  // Back to the game, then the default help key.
  ASSERT_TRUE(close_settings_in_game(session, window, "reset"));
  session.xdotool("key F1");
  const Image shot = session.wait_for_screen(window, kArtifacts / "reset_help.png", help_shown);
  EXPECT_TRUE(help_shown(shot)) << "F1 did not open the help: the old key map is still in force";
  // The game is on the default slot too: the next slot after it is 1, not 7.
  session.xdotool("key F1");
  EXPECT_FALSE(help_shown(session.wait_for_screen(window, kArtifacts / "reset_help_closed.png",
                                                  [&](const Image& s) { return !help_shown(s); })));
  session.xdotool("key F3");
  EXPECT_TRUE(eventually([&] { return session.file_text("varnhold.ini").find("slot = 1\n") != std::string::npos; }))
      << session.file_text("varnhold.ini");
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
}

TEST_F(Windowed, MissingOrVanishedRomIsRefused) {
  // Missing from the start: the launcher says so and launching does nothing.
  session.start_program({"missing.sfc"});
  unsigned long window = session.find_window();
  ASSERT_NE(window, 0u);
  session.point_at(window, 10, 10);
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof(config.rom_path), "missing.sfc");
  const std::vector<u32> refused = launcher_picture(config, [](VhGuiMenu& menu) {
    vh_gui_menu_say(&menu, kVhMenuDemoOffer, false);
  });
  Image shot = wait_for_screen(window, "launcher_missing_rom",
                               XvfbSession::shows(refused));
  EXPECT_EQ(differences(shot, refused), 0);
  // Launching asks for the cartridge (the chooser); Esc closes it, and nothing launched.
  session.xdotool("key Return");
  shot = wait_for_screen(window, "launcher_missing_browser",
                         [&](const Image& s) { return differences(s, refused) > 1000; });
  EXPECT_GT(differences(shot, refused), 1000) << "no chooser";
  session.xdotool("key Escape");
  shot = wait_for_screen(window, "launcher_missing_again",
                         XvfbSession::shows(refused));
  EXPECT_EQ(differences(shot, refused), 0);
  // A file that is no cartridge (six bytes) is refused with its reason before LAUNCH, never
  // "READY (0.0 MB)".
  write_text(session.dir / "missing.sfc", "hello\n");
  const std::vector<u32> too_small = launcher_picture(config, [](VhGuiMenu& menu) {
    vh_gui_menu_say(&menu, kVhMenuDemoOffer, false);
    menu.rom_problem = "ROM TOO SMALL";
  });
  shot = wait_for_screen(window, "launcher_rom_too_small",
                         XvfbSession::shows(too_small));
  EXPECT_EQ(differences(shot, too_small), 0);
  EXPECT_GT(differences(too_small, refused), 0) << "the reason is not on the screen";
  // A full-size image behind a copier's header is taken as the headless road takes it.
  write_bytes(session.dir / "missing.sfc", std::vector<u8>(512 + 2097152, 0));
  const std::vector<u32> full_size = menu_canvas(launcher_menu(true, 2097152), config);
  shot = wait_for_screen(window, "launcher_copier_header",
                         XvfbSession::shows(full_size));
  EXPECT_EQ(differences(shot, full_size), 0) << "a 2 MiB image with a copier header is refused";
  // Put in place while the launcher waits: found without a restart, and it launches.
  fs::copy_file(VH_DEMO_ROM, session.dir / "missing.sfc", fs::copy_options::overwrite_existing);
  const std::vector<u32> found = menu_picture(1, 0, true, fs::file_size(VH_DEMO_ROM), config);
  shot = wait_for_screen(window, "launcher_rom_put_back",
                         XvfbSession::shows(found));
  EXPECT_EQ(differences(shot, found), 0);
  session.xdotool("key Return");
  shot = wait_for_screen(window, "game_after_put_back",
                         [&](const Image& s) { return differences(s, found) > 20000; });
  EXPECT_GT(differences(shot, found), 20000) << "the game did not start";
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);

  // Readable at start, gone at launch: back to the launcher, which now refuses.
  fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
  const u64 size = fs::file_size(session.dir / "game.sfc");
  write_text(session.dir / "varnhold.ini", "");  // the settings start anew
  fs::remove(session.dir / "missing.sfc");
  session.start_program({"game.sfc"});
  window = session.find_window();
  ASSERT_NE(window, 0u);
  session.point_at(window, 10, 10);
  snprintf(config.rom_path, sizeof(config.rom_path), "game.sfc");
  const std::vector<u32> ready = menu_picture(1, 0, true, size, config);
  shot = wait_for_screen(window, "launcher_ready",
                         XvfbSession::shows(ready));
  ASSERT_EQ(differences(shot, ready), 0);
  fs::remove(session.dir / "game.sfc");
  session.xdotool("key Return");
  const std::vector<u32> vanished = menu_picture(1, 0, false, size, config);
  // The launcher looks for the file twice a second: when that look comes before the key, the
  // key finds no cartridge and opens the browser, which Esc closes on the same refusal. Until
  // the key is taken the launcher still shows the cartridge as ready: that is neither.
  const auto browser_open = [&](const Image& s) {
    return differences(s, vanished) > 1000 && differences(s, ready) > 1000;
  };
  shot = wait_for_screen(window, "launcher_rom_vanished", [&](const Image& s) {
    return differences(s, vanished) == 0 || browser_open(s);
  });
  if (browser_open(shot)) {
    session.xdotool("key Escape");
    shot = wait_for_screen(window, "launcher_rom_vanished_after_browser",
                           XvfbSession::shows(vanished));
  }
  EXPECT_EQ(differences(shot, vanished), 0);

  // A close request (SDL turns SIGTERM into one) still saves the configuration; the
  // cartridge named on the command line was for this run only, and the one remembered stays.
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0);
  EXPECT_NE(session.file_text("varnhold.ini").find("rom_path = varnhold.sfc\n"), std::string::npos)
      << session.file_text("varnhold.ini");
  EXPECT_EQ(session.file_text("varnhold.ini").find("game.sfc"), std::string::npos);
}

// A second copy on the same settings folder says so in its launcher at once, before the
// player changes anything there, in the words the game's notice uses.
TEST_F(Windowed, ASecondCopyIsToldInItsLauncher) {
  session.start_program({});
  ASSERT_NE(session.find_window(), 0u) << session.file_text("stderr.txt");  // the folder is held
  XvfbSession second(session, "second");
  const unsigned long window = second.start_in_window({}, 10, 10);
  ASSERT_NE(window, 0u) << second.file_text("stderr_second.txt");
  VhConfig config;
  vh_config_init_defaults(&config);
  const std::vector<u32> plain = launcher_picture(config, [](VhGuiMenu&) {});
  const std::vector<u32> told = launcher_picture(config, [](VhGuiMenu& menu) {
    const std::string text = std::string(kVhSettingsSharedLines[0]) + "\n" + kVhSettingsSharedLines[1];
    vh_gui_menu_say(&menu, text.c_str(), true);
  });
  ASSERT_GT(differences(told, plain), 0);
  const Image shot = wait_for_screen(window, "second_copy_launcher",
                                     XvfbSession::shows(told));
  EXPECT_EQ(differences(shot, told), 0) << second.file_text("stderr_second.txt");
}

}  // namespace

namespace {

// Runs the program to its end in `cwd`; returns its exit status and standard output.
int run_to_end(const fs::path& cwd, const std::string& args, std::string* out) {
  const std::string command = "cd '" + cwd.string() + "' && '" + kProgram.string() + "' " + args;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) *out += buffer;
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramOptions, HelpAndVersionAnswerAndExit) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
  ScratchDir scratch;
  const fs::path dir = scratch.path;
  std::string out;
  // Even with other options around them, and without touching any file.
  EXPECT_EQ(run_to_end(dir, "--headless missing.sfc --help", &out), 0);
  for (const char* option : {"--rom=", "--frames=", "--headless", "--sram", "--help", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << " missing from:\n" << out;
  }
  out.clear();
  EXPECT_EQ(run_to_end(dir, "--version", &out), 0);
  EXPECT_EQ(out.rfind("varnhold ", 0), 0u) << out;
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ProgramOptions, HeadlessKeepsBatteryRamOnlyWithSram) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "program not built: " << kProgram;
  ScratchDir scratch;
  const fs::path dir = scratch.path;
  const std::vector<u8> rom = battery_counter_cartridge("VH SRAM COUNT");
  std::ofstream(dir / "count.sfc", std::ios::binary)
      .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  std::vector<char> save(2048, 0);
  save[0] = 0x41;
  save[2047] = 0x7F;
  std::ofstream(dir / "count.srm", std::ios::binary).write(save.data(), 2048);
  auto first_bytes = [&] {
    const std::string s = read_text(dir / "count.srm");
    return s.size() == 2048 ? std::make_pair(s[0], s[2047]) : std::make_pair('?', '?');
  };

  std::string out;
  EXPECT_EQ(run_to_end(dir, "--headless --frames=2 count.sfc 2>/dev/null", &out), 0) << out;
  EXPECT_EQ(first_bytes(), std::make_pair('\x41', '\x7F'));  // neither read nor written
  for (char want : {'\x42', '\x43'}) {  // read, counted up by the game, written back
    EXPECT_EQ(run_to_end(dir, "--headless --sram --frames=2 count.sfc 2>/dev/null", &out), 0);
    EXPECT_EQ(first_bytes(), std::make_pair(want, '\x7F'));
  }
  EXPECT_FALSE(fs::exists(dir / "count.srm.tmp"));
}

// Closing the terminal that started the game (SIGHUP) or a polite kill (SIGTERM) ends it the
// way closing its window does: the battery RAM, the settings, the recording and the state are
// all written, well before the minute after which the battery would be saved anyway.
TEST(WindowedSignals, HangupAndTerminateSaveEverythingLikeClosingTheWindow) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  for (int signal_number : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    XvfbSession session;
    ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
    const std::vector<u8> rom = battery_counter_cartridge("VH SRAM COUNT");
    std::ofstream(session.dir / "count.sfc", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    std::ofstream(session.dir / "varnhold.ini")
        << "# the player's own note\n[boot]\nrom_path = count.sfc\nauto_boot = true\n";
    session.start_program({"--record=run.vhr", "--save-state=end.vhs"});
    const unsigned long window = session.find_window();
    ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
    // The game's white screen: it runs, and has counted in its battery RAM.
    const auto picture_shown = XvfbSession::picture_shown;
    ASSERT_TRUE(picture_shown(session.wait_for_screen(
        window, kArtifacts / ("signal_" + std::to_string(signal_number) + ".png"), picture_shown)));
    kill(session.program, signal_number);
    ASSERT_TRUE(session.wait_exit(60s));
    EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
    const std::string battery = session.file_text("count.srm");
    ASSERT_EQ(battery.size(), 2048u) << "the battery RAM was not saved";
    EXPECT_NE(battery[0], '\0');
    const std::string ini = session.file_text("varnhold.ini");
    EXPECT_EQ(ini.rfind("# the player's own note\n[boot]\nrom_path = count.sfc\nauto_boot = true\n", 0), 0u) << ini;
    EXPECT_NE(ini.find("master_volume = "), std::string::npos) << ini;
    EXPECT_TRUE(fs::exists(session.dir / "run.vhr"));
    EXPECT_TRUE(fs::exists(session.dir / "end.vhs"));
  }
}

}  // namespace
