// The wing panels live in the real program: the demo cartridge under Xvfb, stepped through the
// game screens it imitates with its Select button, in each display mode and with the grimoire.
// Fixed parts of the panels are compared with what the canvas code draws for that screen, live
// values are read back from the screenshots glyph by glyph. Screenshots are kept under
// <build>/test_artifacts/scenes/.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "port/config.h"
#include "port/presentation.h"
#include "port/snes_ui_rasterizer.h"
#include "port/widescreen.h"
#include "port/wings.h"
#include "support/menu_screens.h"
#include "support/png_io.h"
#include "support/xvfb_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "scenes";

// The pointer rests over the left wing: in the wings mode that is the squad dock, which only
// acts on clicks, so the mouse layer leaves the game alone.
constexpr int kRestX = 10;
constexpr int kRestY = 10;

struct Rect {
  int x, y, w, h;
};

using Canvas = std::vector<u32>;

u32 pixel(const Image& shot, int x, int y) { return shot.pixels[y * kVhCanvasWidth + x]; }

// What the canvas code draws around the picture for a screen and display mode, with all
// telemetry zero. Only the parts that no telemetry reaches are compared with screenshots.
Canvas expected_canvas(int scene, int mode, bool grimoire, u16 zodiac_mask = 0,
                       int panel = kVhPanelNeutral) {
  Canvas canvas(kVhCanvasWidth * kVhCanvasHeight, 0xFF000000u);
  VhConfig config;
  vh_config_init_defaults(&config);
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  ws.mode = mode;
  ws.scene = scene;
  ws.poi_radar = config.poi_radar_enabled;
  ws.grimoire_open = grimoire;
  ws.zodiac_mask = zodiac_mask;
  ws.panel = panel;
  vh_widescreen_render_frame(&ws, nullptr, nullptr, canvas.data());
  return canvas;
}

// Pixels of `rects` that differ between a screenshot and the expected canvas (all of them
// when the screenshot could not be taken).
int differences(const Image& shot, const Canvas& want, const std::vector<Rect>& rects) {
  const bool taken = shot.pixels.size() == want.size();
  int count = 0;
  for (const Rect& r : rects) {
    for (int y = r.y; y < r.y + r.h; y++) {
      for (int x = r.x; x < r.x + r.w; x++) {
        if (!taken || pixel(shot, x, y) != want[y * kVhCanvasWidth + x]) count++;
      }
    }
  }
  return count;
}

// Reads `length` characters of compact text (6-pixel advance) drawn at (x, y) in palette
// colour `colour`. A cell reads as the character whose 5 x 7 glyph is exactly the set of
// pixels of that colour in it (shadows and background never have the text colour); '?' when
// no glyph fits.
std::string read_text(const Image& shot, int x, int y, int length, int colour) {
  const u32 ink = vh_snes_palette_color(colour);
  std::string text;
  for (int k = 0; k < length; k++) {
    u8 rows[7];
    for (int r = 0; r < 7; r++) {
      rows[r] = 0;
      for (int c = 0; c < 5; c++) {
        if (pixel(shot, x + 6 * k + c, y + r) == ink) rows[r] |= static_cast<u8>(0x10 >> c);
      }
    }
    char found = '?';
    for (char ch = ' '; ch <= '~'; ch++) {
      if (memcmp(get_glyph_5x7(ch), rows, 7) == 0) {
        found = ch;
        break;
      }
    }
    text += found;
  }
  return text;
}

struct Clock {
  unsigned hour = 99, minute = 99;
  bool daytime = false;
  bool valid() const { return hour < 24 && minute < 60; }
};

Clock read_clock(const Image& shot) {
  const std::string text = read_text(shot, 678, 78, 16, 0);
  Clock clock;
  char word[12] = {};
  if (sscanf(text.c_str(), "%2u:%2u %11s", &clock.hour, &clock.minute, word) != 3) return {};
  const std::string rest = text.substr(6);
  if (rest != "DAY (+STR)" && rest != "NIGHT(DRK)") return {};
  clock.daytime = rest[0] == 'D';
  return clock;
}

struct Clash {
  int player = -1, enemy = -1;
};

Clash read_clash(const Image& shot) {
  Clash clash;
  const std::string text = read_text(shot, 10, 26, 18, 0);
  if (sscanf(text.c_str(), "PLY:%3d VS ENM:%3d", &clash.player, &clash.enemy) != 2) return {};
  return clash;
}

// Changes the screen with a key held down (the game samples the keyboard once per frame and
// acts on the press, not on the key held) until `good` accepts a screenshot. A press the game
// missed is repeated, but only after a wait long enough that a slow frame does not turn into
// a second press.
Image press_until(XvfbSession& session, unsigned long window, const std::string& key,
                  const std::string& name, const std::function<bool(const Image&)>& good) {
  Image shot;
  for (int attempt = 0; attempt < 3; attempt++) {
    session.xdotool("keydown " + key);
    shot = session.wait_for_screen(window, kArtifacts / (name + ".png"), good, 20s);
    session.xdotool("keyup " + key);
    if (good(shot)) break;
  }
  // Let the game see the release before the next press (one it takes for the key still held
  // is repeated above).
  std::this_thread::sleep_for(100ms);
  return shot;
}

struct SceneCase {
  int scene;
  const char* name;
  std::vector<Rect> fixed;  // wing regions no telemetry reaches
};

const SceneCase kScenes[] = {
    {kVhSceneStageMap,
     "wings_stage_map",
     // squad list; clock header; neutral middle panel; radar (the alert box is live)
     {{0, 0, 144, 448}, {656, 0, 144, 20}, {656, 120, 144, 176}, {656, 296, 144, 98}}},
    {kVhSceneBattle,
     "wings_battle",
     // tug-of-war header and notes, drift and initiative boxes; stances, dock header, footer
     {{0, 0, 144, 20}, {0, 88, 144, 360}, {656, 0, 144, 116}, {656, 410, 144, 38}}},
    {kVhSceneWorldMap,
     "wings_world_map",
     // zodiac header, the rows below the gems; the whole right wing
     {{0, 0, 144, 22}, {0, 96, 144, 352}, {656, 0, 144, 448}}},
    {kVhSceneTarot, "wings_tarot", {{0, 0, 144, 448}, {656, 0, 144, 448}}},
    {kVhSceneFormation, "wings_formation", {{0, 0, 144, 448}, {656, 0, 144, 448}}},
};

// Live values of each screen, read from its screenshot; more screenshots are taken where a
// value must be seen to move.
void check_live_values(XvfbSession& session, unsigned long window, int scene, const Image& shot) {
  switch (scene) {
    case kVhSceneStageMap: {
      unsigned reputation = 999, funds = 0;
      EXPECT_EQ(sscanf(read_text(shot, 666, 24, 19, 0).c_str(), "QALLIS VERN:%3u/100", &reputation),
                1);
      EXPECT_LE(reputation, 100u);
      EXPECT_EQ(read_text(shot, 666, 94, 17, 4),
                reputation < 70 ? "PATH: STAR / EMP " : "PATH: WORLD / SUN");
      EXPECT_EQ(sscanf(read_text(shot, 678, 50, 15, 1).c_str(), "KOLT:%8u K", &funds), 1);
      // The projected income is green with a plus sign, or red with a minus sign.
      int income = 0;
      const std::string gain = read_text(shot, 666, 64, 14, 3);
      const std::string loss = read_text(shot, 666, 64, 14, 2);
      const bool green = sscanf(gain.c_str(), "NOON:%8d K", &income) == 1;
      const bool red = sscanf(loss.c_str(), "NOON:%8d K", &income) == 1;
      EXPECT_TRUE(green != red) << gain << " / " << loss;
      EXPECT_EQ(income < 0, red) << income;
      // The clock runs: the demo adds a minute every other frame.
      const Clock first = read_clock(shot);
      ASSERT_TRUE(first.valid()) << read_text(shot, 678, 78, 16, 0);
      EXPECT_EQ(first.daytime, first.hour >= 6 && first.hour <= 17);
      const Image later = session.wait_for_screen(
          window, kArtifacts / "wings_stage_map_later.png", [&](const Image& s) {
            const Clock c = read_clock(s);
            return c.valid() && (c.hour != first.hour || c.minute != first.minute);
          });
      EXPECT_TRUE(read_clock(later).valid()) << read_text(later, 678, 78, 16, 0);
      EXPECT_NE(read_clock(later).minute, first.minute);
      break;
    }
    case kVhSceneBattle: {
      // Both sides land blows; the margin and the outcome follow the damage of that frame.
      const Clash first = read_clash(shot);
      ASSERT_GE(first.player, 0) << read_text(shot, 10, 26, 18, 0);
      const Image later = session.wait_for_screen(
          window, kArtifacts / "wings_battle_later.png", [&](const Image& s) {
            const Clash c = read_clash(s);
            return c.player > first.player || c.enemy > first.enemy;
          });
      const Clash now = read_clash(later);
      EXPECT_TRUE(now.player > first.player || now.enemy > first.enemy);
      const int margin = now.player - now.enemy;
      char want[32];
      snprintf(want, sizeof(want), "MARGIN: %+d DMG", margin);
      EXPECT_EQ(read_text(later, 10, 58, static_cast<int>(strlen(want)), margin >= 0 ? 3 : 2),
                want);
      EXPECT_EQ(read_text(later, 10, 74, 20, 1),
                margin >= 0 ? "OUTCOME: PUSH FOE!  " : "OUTCOME: PUSHED BACK");
      unsigned cards = 99, level = 0;
      EXPECT_EQ(
          sscanf(read_text(later, 666, 120, 19, 4).c_str(), "HAND:%u/14 LORD LV%u", &cards, &level),
          2);
      EXPECT_LE(cards, 14u);
      EXPECT_GE(level, 1u);
      break;
    }
    case kVhSceneWorldMap: {
      // Each gem shows found or not, and as many are found as the count says; the demo finds
      // a stone every 240 frames.
      const Canvas all = expected_canvas(kVhSceneWorldMap, kVhDisplayWings, false, 0x0FFF);
      const Canvas none = expected_canvas(kVhSceneWorldMap, kVhDisplayWings, false, 0);
      auto stones = [](const Image& s) {
        unsigned count = 99;
        return sscanf(read_text(s, 10, 24, 20, 4).c_str(), "STONES: %2u/12 FOUND", &count) == 1
                   ? count
                   : 99u;
      };
      auto check_gems = [&](const Image& s) {
        unsigned found = 0;
        for (int i = 0; i < 12; i++) {
          const std::vector<Rect> gem{{10 + 31 * (i % 4), 40 + 18 * (i / 4), 30, 12}};
          const bool is_found = differences(s, all, gem) == 0;
          EXPECT_TRUE(is_found || differences(s, none, gem) == 0) << "gem " << i;
          found += is_found;
        }
        EXPECT_EQ(found, stones(s)) << read_text(s, 10, 24, 20, 4);
      };
      check_gems(shot);
      const Image later = session.wait_for_screen(
          window, kArtifacts / "wings_world_map_stone.png",
          [&](const Image& s) { return stones(s) >= 1 && stones(s) <= 12; });
      ASSERT_GE(stones(later), 1u);
      check_gems(later);
      break;
    }
    default:
      break;
  }
}

// Wing pixels of a stage map outside the wings mode that are none of what may show there: the
// field backdrop (sky, horizon, river, grass) in the horizon mode, black in the classic mode,
// and the cursor ring in both.
int foreign_wing_pixels(const Image& shot, int mode) {
  constexpr u32 kSky = 0xFF285898, kHorizon = 0xFF5888C8, kRiver = 0xFF204888, kGrass = 0xFF205828,
                kDarkGrass = 0xFF184820, kGold = 0xFFF8E050, kRed = 0xFFF84848, kBlack = 0xFF000000;
  int foreign = 0;
  for (int y = 0; y < kVhCanvasHeight; y++) {
    for (int x = 0; x < kVhCanvasWidth; x++) {
      if (x == 144) x = 656;
      const u32 p = pixel(shot, x, y);
      if (p == kGold || p == kRed) continue;
      bool ok;
      if (mode == kVhDisplayClassic) {
        ok = p == kBlack;
      } else if (y < 48) {
        ok = p == kSky;
      } else if (y < 64) {
        ok = p == kHorizon;
      } else {
        ok = p == kRiver || p == kGrass || p == kDarkGrass;
      }
      foreign += !ok;
    }
  }
  return foreign;
}

int count_colour(const Image& shot, u32 colour) {
  int n = 0;
  for (u32 p : shot.pixels) n += p == colour;
  return n;
}

TEST(WindowedScenes, EveryScenePanelAndDisplayModeLive) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  fs::remove_all(kArtifacts);
  fs::create_directories(kArtifacts);

  session.start_program({VH_DEMO_ROM});  // runs until the test ends it
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  session.point_at(window, kRestX, kRestY);
  // Launched from the launcher once it is on the screen.
  VhConfig config;
  vh_config_init_defaults(&config);
  snprintf(config.rom_path, sizeof config.rom_path, "%s", VH_DEMO_ROM);
  const auto launcher = XvfbSession::shows(menu_canvas(launcher_menu(true, fs::file_size(VH_DEMO_ROM)), config));
  ASSERT_TRUE(launcher(session.wait_for_screen(window, kArtifacts / "launcher.png", launcher)));
  session.xdotool("key Return");

  // The demo starts on the stage map; Select steps through the screens and back to it.
  const Canvas* previous = nullptr;
  std::vector<Canvas> wings;
  for (const SceneCase& c : kScenes)
    wings.push_back(expected_canvas(c.scene, kVhDisplayWings, false));
  for (size_t i = 0; i < std::size(kScenes); i++) {
    const SceneCase& c = kScenes[i];
    SCOPED_TRACE(c.name);
    auto shows = [&](const Image& s) { return differences(s, wings[i], c.fixed) == 0; };
    const Image shot =
        i == 0 ? session.wait_for_screen(window, kArtifacts / (std::string(c.name) + ".png"), shows)
               : press_until(session, window, "BackSpace", c.name, shows);
    ASSERT_EQ(differences(shot, wings[i], c.fixed), 0) << session.file_text("stderr.txt");
    // Not the previous screen's panels still standing.
    if (previous) {
      EXPECT_GT(differences(shot, *previous, c.fixed), 0);
    }
    previous = &wings[i];
    check_live_values(session, window, c.scene, shot);
  }
  const std::vector<Rect> stage_fixed = kScenes[0].fixed;
  press_until(session, window, "BackSpace", "wings_stage_map_again",
              [&](const Image& s) { return differences(s, wings[0], stage_fixed) == 0; });

  // F10: the horizon mode draws the scrolling field beside the picture, then the classic mode
  // leaves the sides black.
  session.xdotool("key F10");
  Image shot = session.wait_for_screen(
      window, kArtifacts / "horizon_stage_map.png",
      [](const Image& s) { return foreign_wing_pixels(s, kVhDisplayHorizon) == 0; });
  EXPECT_EQ(foreign_wing_pixels(shot, kVhDisplayHorizon), 0);
  EXPECT_GT(count_colour(shot, 0xFF205828), 0);  // grass
  EXPECT_GT(count_colour(shot, 0xFF184820), 0);  // dark grass
  session.xdotool("key F10");
  shot = session.wait_for_screen(window, kArtifacts / "classic_stage_map.png", [](const Image& s) {
    return foreign_wing_pixels(s, kVhDisplayClassic) == 0;
  });
  EXPECT_EQ(foreign_wing_pixels(shot, kVhDisplayClassic), 0);
  EXPECT_NE(session.file_text("varnhold.ini").find("display_mode = 2\n"), std::string::npos);

  // Tab: the grimoire over the picture, the same in every screen and mode.
  const Canvas grimoire = expected_canvas(kVhSceneStageMap, kVhDisplayClassic, true);
  const std::vector<Rect> book{{160, 32, 480, 384}};
  session.xdotool("key Tab");
  shot = session.wait_for_screen(window, kArtifacts / "grimoire.png", [&](const Image& s) {
    return differences(s, grimoire, book) == 0;
  });
  EXPECT_EQ(differences(shot, grimoire, book), 0);
  session.xdotool("key Tab");
  shot = session.wait_for_screen(window, kArtifacts / "grimoire_closed.png", [&](const Image& s) {
    return differences(s, grimoire, book) > 1000;
  });
  EXPECT_GT(differences(shot, grimoire, book), 1000);

  // Back to the wings.
  session.xdotool("key F10");
  shot = session.wait_for_screen(
      window, kArtifacts / "wings_stage_map_back.png",
      [&](const Image& s) { return differences(s, wings[0], stage_fixed) == 0; });
  EXPECT_EQ(differences(shot, wings[0], stage_fixed), 0);

  // The mouse: a right drag pans the stage map to its top-left corner whatever the camera was
  // (the view is half the window's size), then the pointer over town 0 there (map 180, 200)
  // brings up that town's panel. The loop samples the pointer once a frame: a drag whose
  // press or release the game took at another place than meant is made again (from the
  // corner, another drag towards it changes nothing).
  const Canvas city = expected_canvas(kVhSceneStageMap, kVhDisplayWings, false, 0, kVhPanelCity);
  const std::vector<Rect> city_header{{656, 120, 144, 20}};
  const auto city_shown = [&](const Image& s) { return differences(s, city, city_header) == 0; };
  for (int attempt = 0; attempt < 5 && !city_shown(shot); attempt++) {
    session.point_at(window, 200, 40);
    std::this_thread::sleep_for(300ms);
    session.xdotool("mousedown 3");
    std::this_thread::sleep_for(300ms);
    session.point_at(window, 770, 420);
    std::this_thread::sleep_for(300ms);
    session.xdotool("mouseup 3");
    std::this_thread::sleep_for(300ms);
    session.point_at(window, 2 * (72 + 180), 2 * 200);
    shot = session.wait_for_screen(window, kArtifacts / "wings_stage_map_town.png", city_shown, 10s);
  }
  EXPECT_EQ(differences(shot, city, city_header), 0);
  EXPECT_EQ(read_text(shot, 666, 144, 16, 1), "TARGET: CITY #00");
  EXPECT_EQ(read_text(shot, 666, 158, 19, 0), "CITY MORALE: 70 ALI");  // town 0's own
  unsigned squad = 0, squad_alignment = 0;
  ASSERT_EQ(sscanf(read_text(shot, 666, 190, 19, 0).c_str(), "SQ#%2u (AVG ALI %2u)", &squad,
                   &squad_alignment),
            2);
  const bool safe = squad_alignment >= 58 && squad_alignment <= 82;
  EXPECT_EQ(read_text(shot, 666, 206, 19, safe ? 3 : 2),
            safe ? "RESULT: +2 QV SAFE!" : "WARN: -2 QV RANSACK");

  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(60s));
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  EXPECT_NE(session.file_text("varnhold.ini").find("display_mode = 0\n"), std::string::npos);
}

}  // namespace
