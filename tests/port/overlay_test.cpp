// The help overlay as a golden image, and what it shows of the bindings in force.
#include "port/overlay.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "port/config.h"
#include "port/gui_menu.h"
#include "port/keymap.h"
#include "support/golden.h"
#include "support/png_io.h"
#include "support/test_files.h"
#include "support/xvfb_session.h"

namespace {

namespace fs = std::filesystem;

// The paused game under the overlay: a fixed pattern of colours.
std::vector<u32> game_picture() {
  std::vector<u32> canvas(kVhMenuCanvasWidth * kVhMenuCanvasHeight);
  for (int y = 0; y < kVhMenuCanvasHeight; y++) {
    for (int x = 0; x < kVhMenuCanvasWidth; x++) {
      canvas[y * kVhMenuCanvasWidth + x] = 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | 0x80;
    }
  }
  return canvas;
}

std::vector<u32> help_over_game(const VhConfig& config) {
  std::vector<u32> canvas = game_picture();
  vh_overlay_render_help(&config, canvas.data());
  return canvas;
}

// Compares with tests/port/golden/<name>.png; VH_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::vector<u32>& pixels, const std::string& name) {
  Image produced;
  produced.width = kVhMenuCanvasWidth;
  produced.height = kVhMenuCanvasHeight;
  produced.pixels = pixels;
  expect_golden_png(produced, name);
}

TEST(HelpOverlay, DefaultBindingsGolden) {
  VhConfig config;
  vh_config_init_defaults(&config);
  expect_golden(help_over_game(config), "help_overlay");
}

// A rebound key changes its own row and nothing else; the mouse section follows the
// settings.
TEST(HelpOverlay, ShowsTheBindingsInForce) {
  VhConfig config;
  vh_config_init_defaults(&config);
  const std::vector<u32> before = help_over_game(config);
  snprintf(config.keys[kVhActStart], kVhBindingTextSize, "Space");
  const std::vector<u32> after = help_over_game(config);
  int changed = 0, outside = 0;
  const int start_row_y = 80 + 14 * kVhActStart;
  for (int y = 0; y < kVhMenuCanvasHeight; y++) {
    for (int x = 0; x < kVhMenuCanvasWidth; x++) {
      if (before[y * kVhMenuCanvasWidth + x] == after[y * kVhMenuCanvasWidth + x]) continue;
      changed++;
      // The keys column of the START row (text and its shadow).
      if (y < start_row_y || y > start_row_y + 8 || x < 120 || x > 270) outside++;
    }
  }
  EXPECT_GT(changed, 20);
  EXPECT_EQ(outside, 0);

  config.edge_pan_enabled = false;
  config.mouse_enabled = false;
  EXPECT_NE(help_over_game(config), after);
}

TEST(HelpOverlay, BindingTextForTheFont) {
  struct Case {
    const char* in;
    int max;
    const char* out;
  } cases[] = {
      {"Right Shift, Backspace", 30, "RIGHT SHIFT, BACKSPACE"},
      {"`", 30, "BACKQUOTE"},
      {"", 30, "-"},
      {"dpright, +leftx", 12, "DPRIGHT, +.."},
  };
  for (const Case& c : cases) {
    char out[64];
    vh_overlay_binding_text(c.in, c.max, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// While fast-forward runs, a plate in the top right corner says how fast; nothing else of
// the picture changes, and at the normal speed nothing at all.
TEST(FastForwardIndicator, CornerPlateOnlyWhileFast) {
  const std::vector<u32> picture(kVhMenuCanvasWidth * kVhMenuCanvasHeight, 0xFF204060);
  std::vector<u32> normal = picture;
  vh_overlay_render_fast_forward(normal.data(), 1.0);
  EXPECT_EQ(normal, picture);
  std::vector<std::vector<u32>> shown;
  for (double speed : {4.0, 0.0}) {
    SCOPED_TRACE(speed);
    std::vector<u32> c = picture;
    vh_overlay_render_fast_forward(c.data(), speed);
    int changed = 0;
    for (int y = 0; y < kVhMenuCanvasHeight; y++) {
      for (int x = 0; x < kVhMenuCanvasWidth; x++) {
        if (c[y * kVhMenuCanvasWidth + x] == picture[y * kVhMenuCanvasWidth + x]) continue;
        changed++;
        EXPECT_TRUE(x >= 700 && y < 24) << x << "," << y;
        if (!(x >= 700 && y < 24)) return;
      }
    }
    EXPECT_GT(changed, 300);
    shown.push_back(c);
  }
  EXPECT_NE(shown[0], shown[1]) << "4X and MAX look the same";
}

// README and --help carry the same table: every action with its keys and gamepad inputs
// as shipped (the program is run where no varnhold.ini exists).
TEST(HelpTable, ReadmeAndHelpListEveryActionWithItsDefaults) {
  const std::string readme = read_text(fs::path(VH_SOURCE_DIR) / "README.md");
  const fs::path program = XvfbSession::program_path();
  if (!fs::exists(program)) GTEST_SKIP() << "program not built: " << program;
  ScratchDir dir;
  // A home of its own: no settings file of the user's own changes the table.
  const std::string command = "cd '" + dir.path.string() + "' && HOME='" + dir.path.string() + "' '" +
                              program.string() + "' --help";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) help += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  for (int a = 0; a < kVhActionCount; a++) {
    const VhActionInfo& info = vh_action_info(a);
    SCOPED_TRACE(info.name);
    // Markdown takes a lone backquote or backslash as markup: both are written as code.
    const std::string keys = std::string(info.default_keys) == "`"    ? "`` ` ``"
                             : std::string(info.default_keys) == "\\" ? "`\\`"
                                                                     : info.default_keys;
    const std::string pad = info.default_pad[0] ? info.default_pad : "-";
    EXPECT_NE(readme.find("| " + std::string(info.label) + " | " + keys + " | " + pad + " |\n"),
              std::string::npos);
    char line[160];
    snprintf(line, sizeof line, "  %-22s %-28s %s\n", info.label, info.default_keys, pad.c_str());
    EXPECT_NE(help.find(line), std::string::npos) << help;
  }
  for (const char* mouse : {"LEFT CLICK", "RIGHT CLICK", "DRAG", "EDGE"}) {
    EXPECT_NE(help.find(mouse), std::string::npos) << mouse;
  }
}

// Pixels inside the panel's frame that differ between a screenshot and a canvas.
int panel_differences(const Image& shot, const std::vector<u32>& want) {
  if (shot.pixels.empty()) return -1;
  int count = 0;
  for (int y = 24; y < 424; y++) {
    for (int x = 48; x < 752; x++) count += shot.pixels[y * 800 + x] != want[y * 800 + x];
  }
  return count;
}

// The real program: F1 over the running game shows the bindings of its INI file and holds
// the game still; F1 again goes back to the game.
TEST(HelpOverlayWindowed, F1ShowsTheBindingsInForceAndPausesTheGame) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display());
  const std::string ini = std::string("[boot]\nauto_boot = true\nrom_path = ") + VH_DEMO_ROM +
                          "\n[keys]\nstart = Space, Return\n[pad]\nmenu = guide\n";
  write_text(session.dir / "varnhold.ini", ini);
  VhConfig config;
  vh_config_init_defaults(&config);
  ASSERT_TRUE(vh_config_load(&config, (session.dir / "varnhold.ini").c_str()));
  const std::vector<u32> help = help_over_game(config);

  const unsigned long window = session.start_in_window({}, 10, 10);
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  const fs::path artifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "overlay";
  // F1 once the game runs (its picture is on the screen), where the help key acts.
  ASSERT_TRUE(XvfbSession::picture_shown(
      session.wait_for_screen(window, artifacts / "game.png", XvfbSession::picture_shown)));
  session.xdotool("key F1");
  Image shot = session.wait_for_screen(window, artifacts / "help.png",
                                       [&](const Image& s) { return panel_differences(s, help) == 0; },
                                       std::chrono::seconds(30));
  EXPECT_EQ(panel_differences(shot, help), 0);
  // Paused: the whole window stays as it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(session.screenshot(window).pixels, shot.pixels);
  session.xdotool("key F1");
  shot = session.wait_for_screen(window, artifacts / "help_closed.png",
                                 [&](const Image& s) { return panel_differences(s, help) > 1000; },
                                 std::chrono::seconds(30));
  EXPECT_GT(panel_differences(shot, help), 1000);
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(30)));
  EXPECT_EQ(session.program_status, 0);
}

}  // namespace
