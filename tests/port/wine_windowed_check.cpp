// The Windows program in a real window under Wine, on an Xvfb display of its own, checked
// against what the Linux build promises: the launcher's picture equals the Linux golden
// image pixel for pixel; a short windowed run saves a slot and the battery RAM, which the
// Linux program then loads; a cartridge in a non-ASCII folder is reached through the file
// browser and started. Run by scripts/wine_check_windowed.sh, which names the
// program and the Wine prefix:
//   VH_WIN_EXE=<build>/varnhold.exe VH_WIN_PREFIX=<build>/wineprefix wine_windowed_check
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/config.h"
#include "port/file_browser.h"
#include "port/gui_menu.h"
#include "port/notice.h"
#include "port/presentation.h"
#include "support/golden.h"
#include "support/menu_screens.h"
#include "support/png_io.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/tiny_carts.h"
#include "support/xvfb_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "wine_windowed";

std::string env_text(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

class WineWindowed : public ::testing::Test {
 protected:
  XvfbSession session;
  std::string prefix = env_text("VH_WIN_PREFIX");

  void SetUp() override {
    const std::string exe = env_text("VH_WIN_EXE");
    ASSERT_FALSE(exe.empty() || prefix.empty()) << "VH_WIN_EXE and VH_WIN_PREFIX name the program and its Wine prefix";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    const std::string missing = xvfb_unavailable_reason();
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
    // SDL's disk driver would write to a Unix path the Windows program cannot name: no sound.
    session.command = {"/usr/bin/env", "SDL_AUDIODRIVER=dummy", std::string(VH_SOURCE_DIR) + "/scripts/wine_run.sh",
                       prefix, exe};
  }

  void TearDown() override {
    // The Windows process lives on in the Wine server after its loader is killed: this
    // prefix's server ends it.
    const std::string kill = "WINEPREFIX='" + prefix + "' wineserver -k 2>/dev/null";
    if (!prefix.empty() && std::system(kill.c_str()) != 0) {}
  }
};

// Ends the game the way a player does, whatever its pace: the settings over it (once they
// show), SYSTEM, QUIT TO DESKTOP. (A signal to the loader would not reach the Windows
// process.)
void quit_from_the_game(XvfbSession& session, unsigned long window, const std::string& name) {
  const auto settings_shown = settings_over_game_shown();
  ASSERT_EQ(session.walk(window, kArtifacts,
                         {{name + "_game", XvfbSession::picture_shown, "key Escape"},
                          {name + "_settings", settings_shown, "key Tab Tab Tab Down Down Down Return"}}),
            "");
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(120))) << "QUIT TO DESKTOP did not end the program";
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
}

// The launcher of a first start (default settings, the demo cartridge beside the program)
// as the Linux golden image has it.
TEST_F(WineWindowed, LauncherEqualsTheLinuxGoldenImage) {
  // The default cartridge name, which the launcher shows as the golden image does.
  fs::copy_file(VH_DEMO_ROM, session.dir / "varnhold.sfc");
  const unsigned long window = session.start_in_window({}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  Image golden;
  ASSERT_TRUE(png_read(std::string(VH_SOURCE_DIR) + "/tests/port/golden/launcher_default.png", golden));
  const Image shot = session.wait_for_screen(window, kArtifacts / "launcher.png",
                                             [&](const Image& s) { return s.pixels == golden.pixels; });
  ASSERT_FALSE(shot.pixels.empty()) << "no screenshot of the window";
  expect_golden_png(shot, "launcher_default");
}

// The game started from the settings, F2 pressed once it runs, the program quit: the slot
// and the battery RAM (which the game counts up in) are written beside the cartridge, and the
// Linux program resumes from that slot.
TEST_F(WineWindowed, ShortRunSavesASlotAndTheBattery) {
  const std::vector<u8> rom = battery_counter_cartridge("VH SRAM COUNT");
  write_bytes(session.dir / "count.sfc", rom);
  write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = count.sfc\nauto_boot = true\n");
  const unsigned long window = session.start_in_window({}, 20, 20);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  // The game's white screen: it runs, and has counted in its battery RAM.
  ASSERT_TRUE(XvfbSession::picture_shown(
      session.wait_for_screen(window, kArtifacts / "count_game.png", XvfbSession::picture_shown)));
  session.xdotool("key F2");
  EXPECT_TRUE(eventually([&] { return fs::exists(session.dir / "count.ss0"); }, 60s))
      << session.file_text("stderr.txt");
  quit_from_the_game(session, window, "count");

  const std::vector<u8> battery = read_bytes(session.dir / "count.srm");
  ASSERT_EQ(battery.size(), 2048u) << "the battery RAM was not saved";
  EXPECT_NE(battery[0], 0) << "the game's count is not in the saved battery RAM";
  const ProgramResult resumed = run_program_in(
      program_path(), session.dir, {"--headless", "--frames=60", "--rom=count.sfc", "--load-state=count.ss0"});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("[PASS] Headless execution completed (60 frames)."), std::string::npos) << resumed.out;
}

// A cartridge in a folder named outside any code page, reached through the file browser:
// launching without the cartridge the settings name offers the demo shipped beside the
// program or the player's own; the browser opens in the named cartridge's folder, the image
// picked there starts, F2 saves its slot beside it and the settings remember it.
TEST_F(WineWindowed, BrowserLoadsACartridgeFromANonAsciiFolder) {
  const std::string folder = "Спасибо テスト";
  const fs::path carts = session.dir / fs::path(std::u8string(folder.begin(), folder.end()));
  fs::create_directories(carts);
  fs::copy_file(VH_DEMO_ROM, carts / "game.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = " + folder + "/missing.sfc\n");
  const unsigned long window = session.start_in_window({}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof config.rom_path, "%s/missing.sfc", folder.c_str());
  const VhGuiMenu menu = launcher_menu(false, 0, true);  // the demo lies beside the program
  const std::vector<u32> launcher = menu_canvas(menu, config);
  auto differences_from = [](const Image& s, const std::vector<u32>& picture) {
    int n = 0;
    for (size_t i = 0; i < picture.size() && i < s.pixels.size(); i++) n += s.pixels[i] != picture[i];
    return s.pixels.size() == picture.size() ? n : static_cast<int>(picture.size());
  };
  auto differences = [&](const Image& s) { return differences_from(s, launcher); };
  // The browser over the launcher, as this side lists the folder (the path line differs).
  VhFileBrowser listing{};
  vh_file_browser_open(&listing, carts.string());
  const std::vector<u32> browser = browser_canvas(launcher, listing);
  // No cartridge: the demo or the player's own; the browser, in the folder of the one named,
  // then past "..", on game.sfc.
  std::vector<XvfbSession::Step> steps = steps_to_browser("browser", menu, config);
  // The browser is open once the screen differs from this side's picture of it in the path
  // line alone (a line of text, a few thousand pixels at most).
  const auto browser_open = [&](const Image& s) { return differences_from(s, browser) < 6000; };
  steps.push_back({"browser_open", browser_open, "key Down Return"});
  ASSERT_EQ(session.walk(window, kArtifacts, steps), "");
  // The browser's box covers most of the launcher: the game's picture is unlike both.
  auto game_shown = [&](const Image& s) { return differences(s) > 20000 && differences_from(s, browser) > 100000; };
  const Image game = session.wait_for_screen(window, kArtifacts / "browser_game.png", game_shown);
  EXPECT_TRUE(game_shown(game)) << "the game did not start: " << session.file_text("stderr.txt");
  session.xdotool("key F2");
  EXPECT_TRUE(eventually([&] { return fs::exists(carts / "game.ss0"); }, 60s)) << "no slot beside the cartridge";
  quit_from_the_game(session, window, "browser");
  const std::string ini = session.file_text("varnhold.ini");
  EXPECT_NE(ini.find(folder + "\\game.sfc\n"), std::string::npos) << ini;
}

// The boot pipeline is there (the unpacked zip's tools folder, or the sources for the
// build tree's program) but no Python is: the game boots unpatched and the window says so
// over it, with the reason.
TEST_F(WineWindowed, AMissingPythonIsSaidInTheWindow) {
  fs::copy_file(VH_DEMO_ROM, session.dir / "demo.sfc");
  write_text(session.dir / "varnhold.ini", "[boot]\nrom_path = demo.sfc\nauto_boot = true\n");
  session.start_program({});  // ended with the test
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  session.point_at(window, 10, 10);
  std::vector<u32> expected(kVhCanvasWidth * kVhCanvasHeight, 0u);
  VhNotice notice{};
  vh_notice_show(&notice, "BOOT PIPELINE DID NOT RUN", "no Python 3 (py -3, python3 or python) on PATH", true,
                 nullptr, 0);
  vh_notice_draw(&notice, expected.data(), 1);
  // The notice's box covers every pixel of its rectangle; the game shows around it.
  int x0 = kVhCanvasWidth, y0 = kVhCanvasHeight, x1 = -1, y1 = -1;
  for (int y = 0; y < kVhCanvasHeight; y++) {
    for (int x = 0; x < kVhCanvasWidth; x++) {
      if (!expected[y * kVhCanvasWidth + x]) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  ASSERT_GT(x1, x0);
  auto differing = [&](const Image& s) {
    if (s.width != kVhCanvasWidth || s.height != kVhCanvasHeight) return -1;
    int n = 0;
    for (int y = y0; y <= y1; y++) {
      for (int x = x0; x <= x1; x++) n += s.pixels[y * kVhCanvasWidth + x] != expected[y * kVhCanvasWidth + x];
    }
    return n;
  };
  const Image shot = session.wait_for_screen(window, kArtifacts / "no_python_notice.png",
                                             [&](const Image& s) { return differing(s) == 0; });
  EXPECT_EQ(differing(shot), 0) << "the notice is not in the window: " << session.file_text("stderr.txt");
  EXPECT_NE(session.file_text("stderr.txt").find("[BootLoader] Boot pipeline not run: no Python 3"), std::string::npos)
      << session.file_text("stderr.txt");
}

}  // namespace
