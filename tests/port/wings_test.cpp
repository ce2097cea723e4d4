// Composition of the 800 x 448 canvas: backdrops, the doubled picture, the wing panels of
// every scene and the grimoire overlay, driven by synthetic work RAM.
#include "port/widescreen.h"
#include "port/wings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "port/frame.h"
#include "port/input.h"
#include "port/snes_ui_rasterizer.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/golden.h"
#include "support/png_io.h"

namespace {

// The 256 x 224 picture is doubled to 512 x 448, so it fills the canvas height and leaves (800 -
// 512) / 2 = 144 columns on each side. That is where the bounds 144 and 656 throughout these tests
// come from.
constexpr int kW = 800;
constexpr int kH = 448;
// Guard words on each side of the canvas. A stray write is noticed when it lands within 64 words
// of either end, less than one 800-pixel row.
constexpr int kGuardWords = 64;
constexpr u32 kGuard = 0x12345678;     // around the canvas: must never be written
constexpr u32 kUnwritten = 0x00ABCDEF; // alpha 0: no composed pixel can look like it

// Opaque 0xAARRGGBB. The components are not masked, so each must stay within 0-255 or it spills
// into its neighbour.
constexpr u32 rgb(u32 r, u32 g, u32 b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Expected colours are written out here instead of being read from the renderer, so a changed
// backdrop colour fails the probes below.
constexpr u32 kSky = rgb(0x28, 0x58, 0x98);
constexpr u32 kHorizon = rgb(0x58, 0x88, 0xC8);
constexpr u32 kRiver = rgb(0x20, 0x48, 0x88);
constexpr u32 kGrass = rgb(0x20, 0x58, 0x28);
constexpr u32 kDarkGrass = rgb(0x18, 0x48, 0x20);
constexpr u32 kNight = rgb(0x10, 0x20, 0x38);
constexpr u32 kField = rgb(0x18, 0x38, 0x20);
constexpr u32 kParchment = rgb(0x38, 0x30, 0x20);
constexpr u32 kParchmentLight = rgb(0x50, 0x40, 0x28);
constexpr u32 kDusk = rgb(0x08, 0x08, 0x20);
constexpr u32 kAlarm = rgb(0x48, 0x10, 0x18);
constexpr u32 kPlate = rgb(0x10, 0x18, 0x38);
constexpr u32 kGaugeRed = rgb(0xF8, 0x48, 0x48);
constexpr u32 kGold = rgb(0xF8, 0xE0, 0x50);
constexpr u32 kBlack = rgb(0, 0, 0);

// 128 KiB of work RAM with little-endian writers.
struct Ram {
  std::vector<u8> bytes;
  explicit Ram(u8 fill = 0) : bytes(0x20000, fill) {}
  // The cast keeps the low byte. w16 relies on it: 12345 = 0x3039 stores 0x39, then 0x30 at the
  // next address. Addresses are not checked, so the last byte written must lie below 0x20000.
  void w8(u32 a, int v) { bytes[a] = static_cast<u8>(v); }
  void w16(u32 a, int v) { w8(a, v), w8(a + 1, v >> 8); }
  void w32(u32 a, u32 v) { w16(a, static_cast<int>(v & 0xFFFF)), w16(a + 2, static_cast<int>(v >> 16)); }
  const u8* data() const { return bytes.data(); }
};

// A campaign on the stage map: money, clock, two liberated towns with income, three squads,
// a raider 90 map pixels from town 2, a tarot hand, two zodiac stones, a battle under way.
Ram campaign() {
  // The addresses are the game's own: the demo test at the end reads funds, reputation, clock,
  // damage and lord level from the same places. The expected texts and ring positions below depend
  // on these numbers, and so do the golden images, so changing one means revisiting them.
  Ram r;
  r.w32(0x1578, 12345);
  r.w8(0x157C, 64);
  r.w8(0x1570, 21), r.w8(0x1571, 7);
  // Coordinates are 16-bit words, two bytes per unit: x from 0x18AF, y from 0x18D9. The three
  // squads stand at (100, 200), (140, 200) and (180, 200).
  for (int i = 0; i < 3; ++i) r.w16(0x18AF + 2 * i, 100 + 40 * i), r.w16(0x18D9 + 2 * i, 200);
  for (int j = 0; j < 20; ++j) r.w8(0x1C4D + j, 0);
  // Town tables are indexed by town number: words for x, y and income, so town 2 is at + 4, but
  // one byte per town at 0x1C4D, so there it is at + 2.
  r.w16(0x1A95 + 4, 400), r.w16(0x1B0D + 4, 300), r.w8(0x1C4D + 2, 1), r.w16(0x1B5D + 4, 900);
  r.w16(0x1A95 + 6, 700), r.w16(0x1B0D + 6, 600), r.w8(0x1C4D + 3, 3), r.w16(0x1B5D + 6, 800);
  r.w16(0x18AF + 20, 460), r.w16(0x18D9 + 20, 330);  // unit 10: 60 + 30 from town 2
  // Alignment bytes start at 0x1C25, so the first write is town 1 and the last is town 5. Town 5's
  // 60 and the squad alignment 72 at 0xF42D are exactly 12 apart, the edge case the city panel
  // test relies on.
  r.w8(0x1C26, 66), r.w8(0xF42D, 72), r.w8(0x1C25 + 5, 60);
  // 0xFF marks an empty place. Three real cards give the "HAND:3/14" expected in the battle panel.
  const u8 hand[14] = {7, 3, 18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int k = 0; k < 14; ++k) r.w8(0x0DBE + k, hand[k]);
  r.w8(0xF148, 4);
  r.w16(0xF942, 140), r.w16(0xF944, 95);
  for (int k = 0; k < 64; ++k) r.w8(0x157E + k, 0);
  r.w8(0x157E + 3, 0x50), r.w8(0x157E + 9, 0x57);
  // The camera is not zero, so a backdrop that ignored it would differ from the stage golden
  // images.
  r.w16(0x00BD, 37), r.w16(0x00BF, 11);   // camera
  // The cursor is close to the picture's left edge so that its ring sticks out into the left wing.
  // Its centre on the canvas is (144 + 2 * 2, 2 * 60) = (148, 120).
  r.w16(0x14DE, 2), r.w16(0x14E0, 60);    // cursor at picture (2, 60)
  return r;
}

// A 256 x 224 picture in which every pixel differs from its neighbours.
std::vector<u32> test_frame() {
  // Red holds x and green holds y, so no two pixels share a colour and a shift by a single source
  // pixel shows up as misplaced.
  std::vector<u32> f(256 * 224);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x)
      f[y * 256 + x] = rgb(static_cast<u32>(x), static_cast<u32>(y), static_cast<u32>((x * 7 + y * 13) & 0xFF));
  return f;
}

// The 800 x 448 canvas with guard words before and after it.
struct Canvas {
  std::vector<u32> memory = std::vector<u32>(kW * kH + 2 * kGuardWords, kGuard);
  // The member initialiser first fills everything with the guard value, then the visible area is
  // overwritten with kUnwritten. What is left of kUnwritten after a composition was never drawn.
  Canvas() { std::fill(px(), px() + kW * kH, kUnwritten); }
  // The pointer is worked out on each call and not stored, so a copied Canvas points into its own
  // memory. shows() draws on such a copy and depends on this.
  u32* px() { return memory.data() + kGuardWords; }
  const u32* px() const { return memory.data() + kGuardWords; }
  u32 at(int x, int y) const { return px()[y * kW + x]; }
  bool guards_intact() const {
    // Walks inwards from both ends at once: index k in front, size - 1 - k behind.
    for (int k = 0; k < kGuardWords; ++k)
      if (memory[k] != kGuard || memory[memory.size() - 1 - k] != kGuard) return false;
    return true;
  }
  Image image() const {
    // The guard words are left out, so the image has exactly 800 x 448 pixels.
    Image img;
    img.width = kW;
    img.height = kH;
    img.pixels.assign(px(), px() + kW * kH);
    return img;
  }
};

// A record holding nothing but defaults, a mode and a scene. Tests use it when they set the fields
// by hand or need a reference free of telemetry.
VhWidescreen record(int mode, int scene) {
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  ws.mode = mode;
  ws.scene = scene;
  return ws;
}

// Telemetry of `ram` as the frame loop extracts it, with the given hover target.
VhWidescreen extracted(const Ram& ram, int mode, int scene, int target_kind = kVhTargetNone,
                       int target_index = -1) {
  VhWidescreen ws = record(mode, scene);
  // Zeroed apart from the hover target, so the cursor ring and the camera come from work RAM and
  // not from this struct.
  VhInput mouse{};
  mouse.target_kind = target_kind;
  mouse.target_index = target_index;
  vh_widescreen_extract_telemetry(&ws, ram.data(), &mouse);
  return ws;
}

Canvas compose(const VhWidescreen& ws, const Ram& ram, const std::vector<u32>& frame) {
  // Each composition starts on a fresh canvas, so nothing carries over from an earlier one and
  // unwritten pixels can be counted.
  Canvas c;
  vh_widescreen_render_frame(&ws, ram.data(), frame.data(), c.px());
  return c;
}

// True when drawing `draw` over the canvas changes nothing, i.e. the canvas already shows it.
// The primitives are idempotent, so this recognises a text, gauge or card in place.
bool shows(const Canvas& c, const std::function<void(VhSnesCanvas*)>& draw) {
  // Draws on a copy and compares the whole memory, guards included. It proves that the wanted
  // pixels are there, not that nothing else is; a `draw` that paints nothing passes too. For that
  // reason several tests also check that a wrong text, colour or icon is not shown.
  Canvas copy = c;
  VhSnesCanvas v;
  vh_snes_canvas_init(&v, copy.px(), kW, kH);
  draw(&v);
  return copy.memory == c.memory;
}

bool shows_text(const Canvas& c, int x, int y, const char* text, int color) {
  return shows(c, [&](VhSnesCanvas* v) { draw_snes_compact_text(v, x, y, text, color); });
}

// Compares with tests/port/golden/<name>.png; VH_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const Canvas& c, const std::string& name) { expect_golden_png(c.image(), name); }

// ---- Golden pictures of every scene and display mode ------------------------------------------

struct GoldenCase {
  const char* name;
  // Mode 0 puts panels in the wings for scenes 0 to 3, mode 1 (horizon) shows the backdrop alone,
  // and mode 2 (classic) keeps the wings black for those scenes except for the stage cursor ring.
  // Other scenes get pillars in every mode.
  int mode;
  int scene;
  int target_kind;
  int target_index;
  bool grimoire;
  // Changes work RAM before the telemetry is extracted, so an edit reaches both the record and the
  // renderer.
  std::function<void(Ram&)> edit;
};

TEST(WingsGolden, EverySceneAndDisplayMode) {
  const auto frame = test_frame();
  const auto none = [](Ram&) {};
  const GoldenCase cases[] = {
      {"wings_stage_neutral", 0, 0, kVhTargetNone, -1, false, none},
      {"wings_stage_city", 0, 0, kVhTargetLocation, 5, false,
       [](Ram& r) { r.w8(0x1570, 9), r.w8(0x157C, 88); }},
      {"wings_stage_enemy", 0, 0, kVhTargetUnit, 12, false,
       [](Ram& r) { r.w16(0x18AF + 20, 0), r.w16(0x18D9 + 20, 0), r.w16(0x1B5D + 4, 100); }},
      {"wings_battle", 0, 1, kVhTargetNone, -1, false, none},
      {"wings_world_map", 0, 2, kVhTargetNone, -1, false, none},
      {"wings_tarot", 0, 3, kVhTargetNone, -1, false, none},
      {"wings_formation", 0, 4, kVhTargetNone, -1, false, none},
      {"wings_horizon_stage", 1, 0, kVhTargetNone, -1, false, none},
      {"wings_horizon_battle", 1, 1, kVhTargetNone, -1, false, none},
      {"wings_horizon_world_map", 1, 2, kVhTargetNone, -1, false, none},
      {"wings_horizon_tarot", 1, 3, kVhTargetNone, -1, false, none},
      {"wings_classic_stage", 2, 0, kVhTargetNone, -1, false, none},
      {"wings_classic_formation", 2, 4, kVhTargetNone, -1, false, none},
      {"wings_grimoire", 0, 2, kVhTargetNone, -1, true, none},
      {"wings_classic_grimoire", 2, 1, kVhTargetNone, -1, true, none},
  };
  for (const GoldenCase& gc : cases) {
    SCOPED_TRACE(gc.name);
    // A new campaign for each case, so one case's edit cannot leak into the next.
    Ram ram = campaign();
    gc.edit(ram);
    VhWidescreen ws = extracted(ram, gc.mode, gc.scene, gc.target_kind, gc.target_index);
    // Set after extraction because the overlay flag is chosen by the test case, not derived from
    // the campaign.
    ws.grimoire_open = gc.grimoire;
    expect_golden(compose(ws, ram, frame), gc.name);
  }
}

// ---- Picture and backdrops -------------------------------------------------------------------

TEST(WingsPicture, EveryFramePixelBecomesATwoByTwoBlockAndNothingIsLeftUnwritten) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  for (int mode = 0; mode < 3; ++mode) {
    // Scene 7 stands for a number without wings of its own; it must still cover every pixel.
    for (int scene : {0, 1, 2, 3, 4, 7}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " scene " << scene);
      const Canvas c = compose(extracted(ram, mode, scene), ram, frame);
      int misplaced = 0, unwritten = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          unwritten += c.at(x, y) == kUnwritten;
          // Canvas (144, 0) to (145, 1) must equal frame pixel (0, 0), and the last column and
          // row, (655, 447), map to frame pixel (255, 223).
          if (x >= 144 && x < 656) misplaced += c.at(x, y) != frame[(y / 2) * 256 + (x - 144) / 2];
        }
      EXPECT_EQ(misplaced, 0);
      EXPECT_EQ(unwritten, 0);
      EXPECT_TRUE(c.guards_intact());
    }
  }
}

TEST(WingsBackdrop, SceneFillsBesideThePicture) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  struct Probe {
    int mode, scene, x, y;
    u32 color;
  };
  // Probes sit on both sides of the borders. Battle changes from night to field between rows 139
  // and 140. The world map has a 40-pixel rim, its light area running from (40, 40) to (759, 407).
  // On the stage the sky ends at row 47 and the horizon at row 63, with the field starting at 64.
  const Probe probes[] = {
      {1, 1, 10, 139, kNight},      {1, 1, 790, 140, kField},     {1, 2, 39, 39, kParchment},
      {1, 2, 40, 40, kParchmentLight}, {1, 2, 759, 407, kParchmentLight},
      {1, 2, 760, 200, kParchment}, {1, 3, 700, 300, kDusk},      {1, 0, 5, 47, kSky},
      {1, 0, 795, 48, kHorizon},    {1, 0, 795, 63, kHorizon},
      // The classic mode keeps the wings black; only the stage cursor ring is not confined.
      {2, 0, 5, 5, kBlack},         {2, 1, 700, 300, kBlack},     {2, 2, 50, 50, kBlack},
      {2, 3, 790, 440, kBlack},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << "mode " << p.mode << " scene " << p.scene << " at ("
                                    << p.x << ", " << p.y << ")");
    EXPECT_EQ(compose(extracted(ram, p.mode, p.scene), ram, frame).at(p.x, p.y), p.color);
  }
}

TEST(WingsBackdrop, StageFieldScrollsWithTheGameCamera) {
  const auto frame = test_frame();
  for (int cam_x : {0, 20, 93, 1000}) {
    for (int cam_y : {0, 5, 333}) {
      Ram ram = campaign();
      ram.w16(0x00BD, cam_x), ram.w16(0x00BF, cam_y);
      const Canvas c = compose(extracted(ram, 1, 0), ram, frame);
      int wrong = 0;
      // The field starts below the horizon at row 64. The column step jumps from 143 by 513 to
      // 656, skipping the picture and visiting both wings.
      for (int y = 64; y < kH; ++y)
        for (int x = 0; x < kW; x += (x == 143 ? 513 : 1)) {
          if (x >= 118 && x < 158 && y >= 100 && y < 140) continue;  // the cursor ring
          // Field coordinates count map pixels, two canvas pixels each, from the canvas's left
          // edge and not the picture's. With camera x 20, canvas column 130 is 130 / 2 + 20 = 85.
          const int e = x / 2 + cam_x, f = y / 2 + cam_y;
          // The river covers 15 map columns (83 to 97) out of every 180. Elsewhere the mask 0x1C
          // is zero when (e + f) % 32 is 0 to 3, which gives a dark diagonal stripe four map
          // pixels wide in every 32.
          const u32 want = (e % 180 >= 83 && e % 180 <= 97) ? kRiver
                           : ((e + f) & 0x1C)                ? kGrass
                                                             : kDarkGrass;
          wrong += c.at(x, y) != want;
        }
      EXPECT_EQ(wrong, 0) << "camera " << cam_x << ", " << cam_y;
    }
  }
  // The river band itself moves: at camera 20 it crosses x 126-143, at camera 0 it does not.
  Ram ram = campaign();
  ram.w16(0x00BD, 20);
  // Column 130 is map column 85, inside the river. With camera 0 it is column 65, outside it,
  // while the band itself moves to canvas columns 166-195, behind the picture.
  EXPECT_EQ(compose(extracted(ram, 1, 0), ram, frame).at(130, 300), kRiver);
  ram.w16(0x00BD, 0);
  EXPECT_NE(compose(extracted(ram, 1, 0), ram, frame).at(130, 300), kRiver);
}

TEST(WingsBackdrop, CursorRingShowsOnlyBesideThePictureAndUnderNoPanel) {
  const auto frame = test_frame();
  Ram ram = campaign();  // cursor at (2, 60): ring (138, 110, 20, 20), inner (139, 111, 18, 18)
  // Palette entry 2 is the red that the panels also use for their warning texts.
  const u32 red = vh_snes_palette_color(2);
  for (int mode : {1, 2}) {
    const Canvas c = compose(extracted(ram, mode, 0), ram, frame);
    // (138, 120) and (140, 110) lie on the left and top edges of the gold outer ring; (139, 120)
    // and (141, 111) lie on the same edges of the red inner one.
    EXPECT_EQ(c.at(138, 120), kGold) << "mode " << mode;
    EXPECT_EQ(c.at(140, 110), kGold) << "mode " << mode;
    EXPECT_EQ(c.at(139, 120), red) << "mode " << mode;
    EXPECT_EQ(c.at(141, 111), red) << "mode " << mode;
    // Column 157 is the ring's last. The picture is drawn after the backdrop and wins there: (157
    // - 144) / 2 = 6, 120 / 2 = 60.
    EXPECT_EQ(c.at(157, 120), frame[60 * 256 + 6]) << "the picture covers the rest";
  }
  EXPECT_NE(compose(extracted(ram, 0, 0), ram, frame).at(138, 120), kGold) << "under the panel";
  // A cursor far off the map draws nothing and writes nowhere.
  ram.w16(0x14DE, 0xFFFF), ram.w16(0x14E0, 0xFFFF);
  const Canvas far = compose(extracted(ram, 2, 0), ram, frame);
  EXPECT_TRUE(far.guards_intact());
  // This is where the ring's left edge stood before the cursor moved, so it must now be the plain
  // black of the classic wing.
  EXPECT_EQ(far.at(138, 120), kBlack);
}

TEST(WingsBackdrop, PillarsForOtherScenesInEveryModeWithoutPanels) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  // The reference holds just the two pillars. Its middle stays unwritten, so the comparison below
  // has to skip columns 144 to 655.
  Canvas pillars;
  VhSnesCanvas v;
  vh_snes_canvas_init(&v, pillars.px(), kW, kH);
  draw_snes_tapestry_pillar(&v, 0, 0, 144, kH);
  draw_snes_tapestry_pillar(&v, 656, 0, 144, kH);
  for (int mode = 0; mode < 3; ++mode) {
    // 7 and -1 are not scenes at all and must end in the same branch as 4 and 5, without being
    // used as an index.
    for (int scene : {4, 5, 7, -1}) {
      VhWidescreen ws = extracted(ram, mode, scene);
      const Canvas c = compose(ws, ram, frame);
      int differing = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += (x == 143 ? 513 : 1)) differing += c.at(x, y) != pillars.at(x, y);
      EXPECT_EQ(differing, 0) << "mode " << mode << " scene " << scene;
    }
  }
}

// ---- Live values in the panels ---------------------------------------------------------------

TEST(WingsStagePanels, ClockPurseAndIncomeFollowTheTelemetry) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  VhWidescreen ws = extracted(ram, 0, 0);
  // Above INT_MAX, so a signed format would print a negative purse. Fields are overwritten after
  // extraction to test the text independently of work RAM.
  ws.funds = 4000000000u;
  ws.reputation = 64, ws.hour = 21, ws.minute = 7, ws.daytime = false;
  struct Case {
    int income;
    const char* text;
    int color;
    const char* wrong;
  };
  // The amount is right-aligned in eight characters and carries its sign, zero included: "-350"
  // gets four spaces in front and "+0" six. Zero counts as a gain and takes the gain colour.
  const Case cases[] = {{-350, "NOON:    -350 K", 2, "NOON:    +350 K"},
                        {0, "NOON:      +0 K", 3, "NOON:      -0 K"},
                        {1250, "NOON:   +1250 K", 3, "NOON:   -1250 K"}};
  for (const Case& k : cases) {
    ws.noon_income = k.income;
    const Canvas c = compose(ws, ram, frame);
    EXPECT_TRUE(shows_text(c, 666, 64, k.text, k.color)) << k.text;
    // 5 - color swaps the two colours in use, 2 for a loss and 3 for a gain, so each amount is
    // also shown not to have the other one.
    EXPECT_FALSE(shows_text(c, 666, 64, k.text, 5 - k.color)) << "colour of " << k.text;
    EXPECT_FALSE(shows_text(c, 666, 64, k.wrong, k.color));
  }
  const Canvas night = compose(ws, ram, frame);
  // Ten digits overflow the eight-character field and must appear in full, not cut off.
  EXPECT_TRUE(shows_text(night, 678, 50, "KOLT:4000000000 K", 1));
  EXPECT_TRUE(shows_text(night, 666, 24, "QALLIS VERN: 64/100", 0));
  EXPECT_TRUE(shows_text(night, 678, 78, "21:07 NIGHT(DRK)", 0));
  EXPECT_TRUE(shows_text(night, 666, 94, "PATH: STAR / EMP", 4));
  EXPECT_TRUE(shows(night, [](VhSnesCanvas* v) { draw_snes_icon(v, 666, 78, 3, 1); }));
  // Icon 3 belongs to the night and icon 2 to the day; checking for the absence of the other one
  // makes the test able to fail.
  EXPECT_FALSE(shows(night, [](VhSnesCanvas* v) { draw_snes_icon(v, 666, 78, 2, 1); }));
  EXPECT_TRUE(shows(night, [](VhSnesCanvas* v) {
    draw_snes_gauge_bar(v, 666, 36, 124, 10, 64, 100, rgb(0x58, 0xF8, 0x78), rgb(8, 8, 16));
  }));

  // Reputation 70 earns the other path line, while 64 above still gave "STAR / EMP".
  ws.hour = 6, ws.minute = 0, ws.daytime = true, ws.reputation = 70;
  const Canvas day = compose(ws, ram, frame);
  EXPECT_TRUE(shows_text(day, 678, 78, "06:00 DAY (+STR)", 0));
  EXPECT_TRUE(shows(day, [](VhSnesCanvas* v) { draw_snes_icon(v, 666, 78, 2, 1); }));
  EXPECT_TRUE(shows_text(day, 666, 94, "PATH: WORLD / SUN", 4));
}

TEST(WingsStagePanels, MiddlePanelFollowsTheHoverTargetAndAlertFollowsTheThreat) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  // Hovering town 5 (alignment 60) with squad alignment 72: within 12, a safe liberation.
  const Canvas city = compose(extracted(ram, 0, 0, kVhTargetLocation, 5), ram, frame);
  EXPECT_TRUE(shows(city, [](VhSnesCanvas* v) {
    draw_snes_header_plate(v, 662, 126, 132, "CITY LIBERATION", 1);
  }));
  EXPECT_TRUE(shows_text(city, 666, 144, "TARGET: CITY #05", 1));
  EXPECT_TRUE(shows_text(city, 666, 158, "CITY MORALE: 60 ALI", 0));
  EXPECT_TRUE(shows_text(city, 666, 190, "SQ#01 (AVG ALI 72)", 0));
  EXPECT_TRUE(shows_text(city, 666, 206, "RESULT: +2 QV SAFE!", 3));
  EXPECT_TRUE(shows_text(city, 666, 266, "HIDDEN POI: 1 ON MAP", 4));

  VhWidescreen warn = extracted(ram, 0, 0, kVhTargetLocation, 5);
  // The campaign gives town 5 a result of +2, so the warning can only be reached here by
  // overwriting the field.
  warn.liberation_result = -2;
  EXPECT_TRUE(shows_text(compose(warn, ram, frame), 666, 206, "WARN: -2 QV RANSACK", 2));

  // Slot 12 has no coordinates in this campaign, yet hovering it is enough to bring up the clash
  // panel.
  const Canvas enemy = compose(extracted(ram, 0, 0, kVhTargetUnit, 12), ram, frame);
  EXPECT_TRUE(shows(enemy, [](VhSnesCanvas* v) {
    draw_snes_header_plate(v, 662, 126, 132, "PRE-CLASH DRIFT", 2);
  }));
  EXPECT_TRUE(shows_text(enemy, 666, 254, "PENALTY ON WEAK FOE", 6));

  VhWidescreen neutral = extracted(ram, 0, 0);
  for (bool radar : {true, false}) {
    neutral.poi_radar = radar;
    const Canvas c = compose(neutral, ram, frame);
    EXPECT_TRUE(shows(c, [](VhSnesCanvas* v) {
      draw_snes_header_plate(v, 662, 126, 132, "NEUTRAL & MOBILITY", 1);
    }));
    EXPECT_TRUE(shows_text(c, 666, 264, radar ? "POI RADAR: [ACTIVE]" : "POI RADAR: [OFF]", 4));
  }

  // The raider in unit slot 10 is 90 map pixels from town 2: ETA 30 turns.
  const Canvas threat = compose(extracted(ram, 0, 0), ram, frame);
  EXPECT_TRUE(shows_text(threat, 668, 399, "! -5 QV RECAPTURE !", 2));
  EXPECT_TRUE(shows_text(threat, 668, 412, "ENM#10->CITY#02", 1));
  // 30 turns fits the distance counted as 60 + 30 = 90 at three map pixels a turn. The straight
  // line, about 67, would give 22.
  EXPECT_TRUE(shows_text(threat, 668, 425, "INTERCEPT ETA: 30T", 5));
  EXPECT_FALSE(shows_text(threat, 668, 404, "PERIMETER SECURE", 3));
  Ram calm = campaign();
  // Puts slot 10 back to the zero coordinates that unused slots have in this RAM, which leaves no
  // raider near a town.
  calm.w16(0x18AF + 20, 0), calm.w16(0x18D9 + 20, 0);
  const Canvas secure = compose(extracted(calm, 0, 0), calm, frame);
  EXPECT_TRUE(shows_text(secure, 668, 404, "PERIMETER SECURE", 3));
  EXPECT_TRUE(shows_text(secure, 668, 418, "0 TOWNS UNDER THREAT", 0));
}

TEST(WingsBattlePanels, TugOfWarMarginAndOutcome) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  struct Case {
    int player, enemy;
    const char* damage;
    const char* margin;
    int color;
    const char* outcome;
  };
  // The margin is player minus enemy damage. A draw counts as pushing the foe. 3 - 65535 = -65532
  // does not fit in 16 bits, so the subtraction has to be done in a wider type.
  const Case cases[] = {
      {0, 0, "PLY:  0 VS ENM:  0", "MARGIN: +0 DMG", 3, "OUTCOME: PUSH FOE!"},
      {140, 95, "PLY:140 VS ENM: 95", "MARGIN: +45 DMG", 3, "OUTCOME: PUSH FOE!"},
      {3, 65535, "PLY:  3 VS ENM:65535", "MARGIN: -65532 DMG", 2, "OUTCOME: PUSHED BACK"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.damage);
    VhWidescreen ws = extracted(ram, 0, 1);
    ws.player_damage = static_cast<u16>(k.player), ws.enemy_damage = static_cast<u16>(k.enemy);
    const Canvas c = compose(ws, ram, frame);
    EXPECT_TRUE(shows_text(c, 10, 26, k.damage, 0));
    EXPECT_TRUE(shows_text(c, 10, 58, k.margin, k.color));
    EXPECT_TRUE(shows_text(c, 10, 74, k.outcome, 1));
    const int total = k.player + k.enemy;
    EXPECT_TRUE(shows(c, [&](VhSnesCanvas* v) {
      // With no damage on either side the total would be 0, so the gauge gets a maximum of 1 and a
      // value of 0.
      draw_snes_gauge_bar(v, 10, 40, 124, 12, k.player, total ? total : 1,
                          rgb(0x58, 0xF8, 0x78), kGaugeRed);
    }));
  }
  // No damage at all: the gauge stays empty, all red behind the ticks.
  VhWidescreen ws = extracted(ram, 0, 1);
  ws.player_damage = ws.enemy_damage = 0;
  EXPECT_EQ(compose(ws, ram, frame).at(12, 45), kGaugeRed);
}

TEST(WingsBattlePanels, CardSlotsWarnAboutOverlevelCards) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  struct Case {
    std::vector<u8> hand;
    int lord;
    std::array<int, 3> cards;
    std::array<bool, 3> warn;
  };
  // The warnings are listed outcomes, not computed ones. The same hand of 7 and 3 warns at lord
  // level 4 but not at level 3, so the level matters as well as the card. The fourth card of the
  // last hand has no slot.
  const Case cases[] = {
      {{7, 3}, 4, {7, 3, 6}, {true, false, true}},
      {{7, 3}, 3, {7, 3, 6}, {false, false, false}},
      {{}, 9, {0, 5, 6}, {true, false, true}},
      {{17, 12, 21, 0}, 4, {17, 12, 21}, {true, true, false}},
  };
  for (const Case& k : cases) {
    VhWidescreen ws = extracted(ram, 0, 1);
    // Entries past the new count keep the campaign's cards. With the hand {7, 3}, hand[2] still
    // holds 18 but slot 2 must show 6: the count decides, not the leftover values.
    ws.hand_count = static_cast<u8>(k.hand.size());
    for (size_t j = 0; j < k.hand.size(); ++j) ws.hand[j] = k.hand[j];
    ws.lord_level = static_cast<u8>(k.lord);
    const Canvas c = compose(ws, ram, frame);
    for (int j = 0; j < 3; ++j) {
      SCOPED_TRACE(testing::Message() << "lord " << k.lord << " slot " << j);
      // Slots are 86 rows apart, with cards at 148, 234 and 320. The pixel at (788, t - 6) samples
      // the slot's background beside the card.
      const int t = 148 + 86 * j;
      const bool warn = k.warn[j];
      EXPECT_EQ(c.at(788, t - 6), warn ? kAlarm : kPlate);
      EXPECT_TRUE(shows(c, [&](VhSnesCanvas* v) {
        draw_snes_mini_tarot_card(v, 668, t, k.cards[j], warn);
      }));
      EXPECT_TRUE(shows_text(c, 668, t + 34, warn ? "! OVERLEVEL TRAP !" : "SAFE TO CAST NOW",
                             warn ? 2 : 3));
    }
  }
  VhWidescreen ws = extracted(ram, 0, 1);
  EXPECT_TRUE(shows_text(compose(ws, ram, frame), 666, 120, "HAND:3/14 LORD LV4", 4));
}

TEST(WingsBattlePanels, StanceButtonHighlightFollowsTheRecord) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  const u32 stance_lit = rgb(0x28, 0x48, 0x98);
  for (int stance : {0, 3}) {
    VhWidescreen ws = extracted(ram, 0, 1);
    ws.stance = static_cast<u8>(stance);
    const Canvas c = compose(ws, ram, frame);
    for (int j = 0; j < 4; ++j) {
      // Buttons form a 2 x 2 grid numbered by rows: 0 at (666, 24), 1 at (730, 24), 2 at (666,
      // 52), 3 at (730, 52). Each is probed just inside its corner, so exactly one may be lit.
      const int bx = j % 2 ? 730 : 666, by = j < 2 ? 24 : 52;
      EXPECT_EQ(c.at(bx + 2, by + 2), j == stance ? stance_lit : kPlate) << stance << "/" << j;
    }
  }
}

TEST(WingsWorldMap, ZodiacGemsFollowTheMaskButTheGrimoireShowsTheFirstFour) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  // 0x0A05 has bits 0, 2, 9 and 11 set, so found gems lie in the first and last rows with gaps
  // between them.
  for (u16 mask : {u16{0}, u16{0x0A05}, u16{0x0FFF}}) {
    VhWidescreen ws = extracted(ram, 0, 2);
    ws.zodiac_mask = mask;
    // Mask and count are separate fields of the record; the count feeds the text and the mask the
    // gems, so both must be set together.
    ws.zodiac_count = static_cast<u8>(std::popcount(mask));
    const Canvas wings = compose(ws, ram, frame);
    char count[32];
    std::snprintf(count, sizeof count, "STONES: %2d/12 FOUND", ws.zodiac_count);
    EXPECT_TRUE(shows_text(wings, 10, 24, count, 4));
    ws.grimoire_open = true;
    const Canvas book = compose(ws, ram, frame);
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE(testing::Message() << "mask " << mask << " gem " << i);
      const bool found = (mask >> i) & 1;
      EXPECT_TRUE(shows(wings, [&](VhSnesCanvas* v) {
        // Four gems per row: gem 11 lands at (103, 76). The grimoire has six per row instead, with
        // gem 11 at (586, 104).
        draw_snes_zodiac_gem(v, 10 + 31 * (i % 4), 40 + 18 * (i / 4), i, found);
      }));
      EXPECT_TRUE(shows(book, [&](VhSnesCanvas* v) {
        // The found flag is i < 4 for every mask, even 0, so the overlay must not follow the live
        // stones.
        draw_snes_zodiac_gem(v, 416 + 34 * (i % 6), 84 + 20 * (i / 6), i, i < 4);
      }));
    }
  }
}

// ---- Bad input -------------------------------------------------------------------------------

// Rectangles a composition may draw into besides the picture: the two wings, and the
// grimoire when it is open.
bool in_picture_only_area(int x, int y, bool grimoire) {
  // Returns true where nothing but the picture may appear: columns 144 to 655, minus the
  // grimoire's box from (160, 32) to (639, 415) when it is open.
  if (x < 144 || x >= 656) return false;
  return !(grimoire && x >= 160 && x < 640 && y >= 32 && y < 416);
}

TEST(WingsBadInput, NoWorkRamContentDrawsOutsideThePanelsOrTheCanvas) {
  const auto frame = test_frame();
  std::vector<std::pair<std::string, Ram>> rams;
  rams.emplace_back("reset fill", Ram(0x55));
  rams.emplace_back("zeros", Ram(0x00));
  rams.emplace_back("all FF", Ram(0xFF));
  // Fixed seeds with mt19937 give the same bytes on every run, so a failure can be repeated.
  for (unsigned seed : {1u, 2u, 3u}) {
    Ram r;
    std::mt19937 rng(seed);
    for (u8& b : r.bytes) b = static_cast<u8>(rng());
    rams.emplace_back("random " + std::to_string(seed), std::move(r));
  }
  std::array<u16, 256> oam{};
  for (const auto& [name, ram] : rams) {
    // Scene detection must also cope with such RAM. Its result is added to the fixed scenes below,
    // which are tried whatever it returns.
    const int detected = vh_widescreen_detect_scene(ram.data(), oam.data());
    for (int mode = 0; mode < 3; ++mode) {
      for (int scene : {detected, 0, 1, 2, 3, 4, 7}) {
        for (bool grimoire : {false, true}) {
          SCOPED_TRACE(testing::Message() << name << " mode " << mode << " scene " << scene
                                          << " grimoire " << grimoire);
          VhWidescreen ws = extracted(ram, mode, scene, kVhTargetLocation, 3);
          ws.grimoire_open = grimoire;
          const Canvas c = compose(ws, ram, frame);
          ASSERT_TRUE(c.guards_intact());
          // Only the backdrop (which reads nothing but the camera and cursor) may sit beside
          // the picture when no panels are drawn.
          VhWidescreen plain = record(mode, scene);
          plain.grimoire_open = grimoire;
          const bool panels = mode == 0 && scene >= 0 && scene <= 3;
          // Composed with the same RAM, because the backdrop reads the camera and cursor from
          // there; the two canvases differ in their telemetry alone.
          const Canvas reference = compose(plain, ram, frame);
          int stray = 0;
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
              // Picture pixels are compared with the frame. The wings and the grimoire's box are
              // compared with the reference when no panels are drawn, so in those cases the open
              // grimoire must look the same whatever the telemetry holds.
              if (in_picture_only_area(x, y, grimoire))
                stray += c.at(x, y) != frame[(y / 2) * 256 + (x - 144) / 2];
              else if (!panels)
                stray += c.at(x, y) != reference.at(x, y);
            }
          ASSERT_EQ(stray, 0);
        }
      }
    }
  }
}

TEST(WingsBadInput, ExtremeRecordValuesStayInsideTheirPanels) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  for (int scene = 0; scene < 4; ++scene) {
    for (int panel : {0, 1, 2, 99}) {
      // Filled by hand instead of extracted, so values that extraction might never produce still
      // reach the drawing code.
      VhWidescreen ws = record(0, scene);
      ws.panel = panel;
      ws.highlight_squad = 255, ws.reputation = 255, ws.funds = 0xFFFFFFFFu;
      // INT_MIN has no positive counterpart in int, so the panel cannot simply negate it for
      // printing.
      ws.noon_income = INT_MIN, ws.hour = 255, ws.minute = 255, ws.hidden_poi = 255;
      ws.threat = true, ws.threat_unit = 255, ws.threat_location = 255, ws.threat_eta = 65535;
      ws.target_location = 255, ws.location_alignment = 255, ws.squad_number = 255;
      ws.squad_alignment = 255, ws.liberation_result = -128;
      ws.player_damage = 65535, ws.enemy_damage = 65535, ws.stance = 255;
      for (u8& card : ws.hand) card = 255;
      ws.hand_count = 255, ws.lord_level = 255, ws.zodiac_mask = 0xFFFF, ws.zodiac_count = 255;
      const Canvas c = compose(ws, ram, frame);
      ASSERT_TRUE(c.guards_intact());
      int stray = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 144; x < 656; ++x) stray += c.at(x, y) != frame[(y / 2) * 256 + (x - 144) / 2];
      EXPECT_EQ(stray, 0) << "scene " << scene << " panel " << panel;
    }
  }
}

TEST(WingsBadInput, MissingInputs) {
  const auto frame = test_frame();
  const Ram ram = campaign();
  Canvas untouched;
  const VhWidescreen ws = extracted(ram, 0, 0);
  vh_widescreen_render_frame(nullptr, ram.data(), frame.data(), untouched.px());
  EXPECT_TRUE(std::all_of(untouched.px(), untouched.px() + kW * kH,
                          [](u32 p) { return p == kUnwritten; }));
  vh_widescreen_render_frame(&ws, ram.data(), frame.data(), nullptr);  // must not crash

  // Without work RAM the stage field uses camera 0 and the ring sits at (134, -10).
  Ram still = campaign();
  still.w16(0x00BD, 0), still.w16(0x00BF, 0), still.w16(0x14DE, 0), still.w16(0x14E0, 0);
  // The record comes from the campaign, whose camera is (37, 11), but a null RAM must still give
  // camera 0: the renderer takes the camera from its RAM argument and not from the record.
  const VhWidescreen horizon = extracted(ram, 1, 0);
  Canvas no_ram;
  vh_widescreen_render_frame(&horizon, nullptr, frame.data(), no_ram.px());
  EXPECT_EQ(no_ram.memory, compose(horizon, still, frame).memory);

  // Without a picture the middle keeps the backdrop: the classic mode's confined fills show.
  const VhWidescreen classic = extracted(ram, 2, 3);
  Canvas no_frame;
  vh_widescreen_render_frame(&classic, ram.data(), nullptr, no_frame.px());
  EXPECT_EQ(no_frame.at(143, 200), kBlack);
  EXPECT_EQ(no_frame.at(144, 200), kDusk);
  EXPECT_EQ(no_frame.at(655, 200), kDusk);
  EXPECT_EQ(no_frame.at(656, 200), kBlack);
}

// ---- The live demo cartridge -----------------------------------------------------------------

struct SnesDeleter {
  void operator()(Snes* s) const { snes_free(s); }
};

// Null means that the file is missing, empty or rejected by the loader, and the test then skips
// instead of failing.
std::unique_ptr<Snes, SnesDeleter> boot_demo() {
  std::vector<u8> image;
  if (FILE* f = std::fopen(VH_DEMO_ROM, "rb")) {
    u8 buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
  }
  if (image.empty()) return nullptr;
  // Owned from the start, so the early return after a failed load frees the machine too. The
  // cartridge has to be loaded before the reset that starts it.
  std::unique_ptr<Snes, SnesDeleter> m(snes_init());
  if (!snes_loadRom(m.get(), image.data(), static_cast<int>(image.size()))) return nullptr;
  snes_reset(m.get(), true);
  return m;
}

void run_frames(Snes* m, int n, bool select) {
  constexpr int kSelect = 2;
  // The button state is set once and holds for all n frames, and after them until the next call. A
  // press therefore needs a second call with false to release it.
  snes_setButtonState(m, 1, kSelect, select);
  for (int i = 0; i < n; ++i) snes_runFrame(m);
}

u32 wram32(const Snes* m, u32 a) {
  // The top byte is widened to u32 first: shifted by 24 as an int, a byte of 0x80 or more would
  // overflow into the sign.
  return m->wram[a] | m->wram[a + 1] << 8 | m->wram[a + 2] << 16 | u32(m->wram[a + 3]) << 24;
}
int wram16(const Snes* m, u32 a) { return m->wram[a] | m->wram[a + 1] << 8; }

// The frame loop's road on the demo machine: each screen Select brings up is recognised, and
// its wings show the campaign values the game keeps in work RAM at that moment.
TEST(WingsDemo, PanelsShowTheLiveCampaignOfEveryScreen) {
  auto m = boot_demo();
  if (!m) GTEST_SKIP() << "demo cartridge " << VH_DEMO_ROM << " not built or not loadable";
  // Gives the cartridge time to start up before the first screen is examined.
  run_frames(m.get(), 40, false);
  // In the order in which Select brings them up. The first appears without a press, and each later
  // one is reached from the one before, so the order cannot be changed freely.
  const int screens[] = {kVhSceneStageMap, kVhSceneBattle, kVhSceneWorldMap, kVhSceneTarot,
                         kVhSceneFormation};
  const Ram blank;
  std::vector<u32> frame(kGameFrameWidth * kGameFrameHeight);
  VhWidescreen ws;
  // Done once for all screens. The mode stays at its initial value, which has to be the one with
  // panels for the checks below to hold.
  vh_widescreen_init(&ws);
  for (int screen : screens) {
    SCOPED_TRACE(testing::Message() << "scene " << screen);
    // Three frames held and three released make one press; the 25 frames that follow let the new
    // screen settle before it is detected.
    if (screen != kVhSceneStageMap) run_frames(m.get(), 3, true), run_frames(m.get(), 3, false);
    run_frames(m.get(), 25, false);
    ws.scene = vh_widescreen_detect_scene(m->wram, m->ppu->oam);
    ASSERT_EQ(ws.scene, screen);
    // No mouse is passed, so there is no hover target.
    vh_widescreen_extract_telemetry(&ws, m->wram, nullptr);
    vh_snes_take_picture(m.get(), frame.data());
    Canvas c;
    vh_widescreen_render_frame(&ws, m->wram, frame.data(), c.px());
    int misplaced = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 144; x < 656; ++x) misplaced += c.at(x, y) != frame[(y / 2) * 256 + (x - 144) / 2];
    EXPECT_EQ(misplaced, 0);

    char line[32];
    switch (screen) {
      case kVhSceneStageMap: {
        std::snprintf(line, sizeof line, "KOLT:%8u K", unsigned(wram32(m.get(), 0x1578)));
        EXPECT_TRUE(shows_text(c, 678, 50, line, 1)) << line;
        // The raw bytes are reduced to a valid clock as the panel does it. Day or night is taken
        // from the telemetry, so this line checks how it is displayed, not how it is decided.
        std::snprintf(line, sizeof line, "%02d:%02d %s", m->wram[0x1570] % 24,
                      m->wram[0x1571] % 60, ws.daytime ? "DAY (+STR)" : "NIGHT(DRK)");
        EXPECT_TRUE(shows_text(c, 678, 78, line, 0)) << line;
        std::snprintf(line, sizeof line, "QALLIS VERN:%3d/100", m->wram[0x157C]);
        EXPECT_TRUE(shows_text(c, 666, 24, line, 0)) << line;
        break;
      }
      case kVhSceneBattle: {
        const int player = wram16(m.get(), 0xF942), enemy = wram16(m.get(), 0xF944);
        // Without damage the text check would pass on two zeros and say nothing about live values.
        EXPECT_GT(player, 0) << "no blows landed yet";
        std::snprintf(line, sizeof line, "PLY:%3d VS ENM:%3d", player, enemy);
        EXPECT_TRUE(shows_text(c, 10, 26, line, 0)) << line;
        std::snprintf(line, sizeof line, "HAND:%d/14 LORD LV%d", ws.hand_count,
                      m->wram[0xF148] ? m->wram[0xF148] : 1);
        EXPECT_TRUE(shows_text(c, 666, 120, line, 4)) << line;
        break;
      }
      case kVhSceneWorldMap:
        EXPECT_TRUE(shows(c, [](VhSnesCanvas* v) {
          draw_snes_header_plate(v, 6, 6, 132, "ZODIAC & ESKARINE", 1);
        }));
        break;
      case kVhSceneTarot:
        EXPECT_TRUE(shows(c, [](VhSnesCanvas* v) {
          draw_snes_header_plate(v, 662, 6, 132, "LORD ARCHETYPE", 1);
        }));
        break;
      default: {
        // The formation menu has no wings: the same pillars as with a blank record.
        const Canvas pillars = compose(record(0, kVhSceneFormation), blank, frame);
        EXPECT_EQ(c.memory, pillars.memory);
        break;
      }
    }
  }
}

}  // namespace
