// Mouse layer: window mapping, activation, clicks, screen-mode detection and the per-mode
// writes into work RAM, driven with synthetic work RAM and sprite tables.
#include "port/input.h"

#include "port/config.h"
#include "port/gui_menu.h"
#include "support/menu_screens.h"
#include "support/run_program.h"
#include "support/test_files.h"
#include "support/xvfb_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <climits>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

// Pad words follow the SNES joypad register layout: the high byte holds B, Y, Select, Start and
// the four directions, the low byte A, X, L and R.
constexpr u16 kPadA = 0x0080;
constexpr u16 kPadB = 0x8000;
constexpr u16 kPadRight = 0x0100;
constexpr u16 kPadUp = 0x0800;
constexpr u16 kPadY = 0x4000;

// The frame loop maps an 800x448 window onto the 400x224 view: view pixel = window pixel / 2.
constexpr int kWinW = 800;
// At exactly twice the view size there are no bars, so a view point turns into a window point by
// doubling it, with no rounding.
constexpr int kWinH = 448;

// Stands in for the game around the mouse layer. Each simulated frame is any number of moveTo or
// buttons calls, which only change the input record, followed by one step, which reads sprites and
// work RAM, may write work RAM and returns the pad word.
struct Rig {
  std::vector<u8> wram = std::vector<u8>(0x20000, 0);
  // Two words for each of 128 sprites: X in the low byte and Y in the high byte of the first, tile
  // and attributes in the second.
  std::array<u16, 256> oam{};
  VhInput in{};
  int frame = 1;

  Rig() {
    // Every sprite off screen unless a test places it.
    for (int n = 0; n < 128; ++n) oam[2 * n] = 0xF000;
    // Puts the pointer at the view's centre, (200, 112), without giving the mouse control. Tests
    // that count pixels of movement start from there.
    vh_input_init(&in, kVhInputViewWidth, kVhInputViewHeight);
  }
  // Addresses are plain offsets into the 128 KiB array, with no bounds check, so they must stay
  // below 0x20000.
  void w8(u32 a, int v) { wram[a] = static_cast<u8>(v); }
  // Little-endian, as the game's 16-bit variables are: 300 is 0x012C, stored as 0x2C and then
  // 0x01.
  void w16(u32 a, int v) {
    wram[a] = static_cast<u8>(v);
    wram[a + 1] = static_cast<u8>(v >> 8);
  }
  int r8(u32 a) const { return wram[a]; }
  int r16(u32 a) const { return wram[a] | wram[a + 1] << 8; }
  // x, y, tile and attr must each fit in 0-255. A larger x would spill into the Y byte of the same
  // word.
  void sprite(int n, int x, int y, int tile, int attr) {
    oam[2 * n] = static_cast<u16>(x | y << 8);
    oam[2 * n + 1] = static_cast<u16>(tile | attr << 8);
  }
  // A marker sprite: palette 7 in attribute bits 3-5.
  void marker(int n, int x, int y) { sprite(n, x, y, 0x80, 0x38); }
  // Uses the current frame number without advancing it, so several moves can fall in one frame.
  void moveTo(int x, int y) { vh_input_on_mouse_move(&in, 2 * x, 2 * y, kWinW, kWinH, frame); }
  // Puts the pointer at a view point with the mouse layer in control.
  void pointAt(int x, int y) {
    // A move of one pixel or less does not take control, and the pointer may already be on the
    // target. Jumping away first makes the second move long enough: a target of (200, 112) right
    // after init goes by way of (100, 10). Both moves are still ignored while a direction key
    // holds control.
    if (std::abs(x - in.last_x) + std::abs(y - in.last_y) <= 1) moveTo(x < 200 ? 300 : 100, 10);
    moveTo(x, y);
  }
  // Arguments are the buttons held now, in the order left, right, middle, not press events.
  // Repeating the same values means the button is still down.
  void buttons(bool l, bool r, bool m) { vh_input_on_mouse_button(&in, l, r, m, frame); }
  // The frame number goes up after the call, so moves and buttons sent after a step belong to the
  // next frame.
  u16 step(u16 pad = 0) { return vh_input_step_frame(&in, wram.data(), oam.data(), pad, frame++); }
};

// Window point, window size and logical size, then the expected result. A point outside the
// picture still has an expected output, clamped to the nearest picture pixel.
struct MapCase {
  int wx, wy, ww, wh, lw, lh;
  bool inside;
  int lx, ly;  // -1: outputs must stay untouched
};

// The picture is scaled by one factor on both axes and centred. For 1000x448 the factor is 2 and
// each side bar is (1000 - 800) / 2 = 100 wide, so window x 899 gives (899 - 100) / 2 = 399, and
// 900 is already in the right bar.
TEST(InputWindowMapping, CentredAspectFitWithBarsAndClamping) {
  const MapCase cases[] = {
      {0, 0, 800, 448, 400, 224, true, 0, 0},
      {799, 447, 800, 448, 400, 224, true, 399, 223},
      {401, 201, 800, 448, 400, 224, true, 200, 100},
      // Pillarbox: 1000 wide shows 800 wide from x 100.
      {50, 10, 1000, 448, 400, 224, false, 0, 5},
      {100, 10, 1000, 448, 400, 224, true, 0, 5},
      {899, 10, 1000, 448, 400, 224, true, 399, 5},
      {900, 10, 1000, 448, 400, 224, false, 399, 5},
      // Letterbox: 600 high shows 448 high from y 76.
      {10, 75, 800, 600, 400, 224, false, 5, 0},
      {10, 76, 800, 600, 400, 224, true, 5, 0},
      {10, 523, 800, 600, 400, 224, true, 5, 223},
      {10, 524, 800, 600, 400, 224, false, 5, 223},
      {-5000, 99999, 800, 448, 400, 224, false, 0, 223},
      // Huge window: products overflow 32 bits.
      {1000000000, 500000000, 2000000000, 1000000000, 400, 224, true, 200, 112},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 800, 448, false, 799, 447},
      // No shown area or invalid sizes: nothing written.
      {0, 0, 1, 1, 400, 224, false, -1, -1},
      {0, 0, 0, 448, 400, 224, false, -1, -1},
      {0, 0, 800, -1, 400, 224, false, -1, -1},
      {0, 0, 800, 448, 0, 224, false, -1, -1},
      {0, 0, 800, 448, 400, -3, false, -1, -1},
  };
  for (const MapCase& c : cases) {
    // No valid or clamped result is negative, so -1 still being there after the call shows that
    // the output was not written.
    int lx = -1, ly = -1;
    const bool inside = vh_input_map_window_to_snes(c.wx, c.wy, c.ww, c.wh, c.lw, c.lh, &lx, &ly);
    SCOPED_TRACE(testing::Message() << "window " << c.ww << "x" << c.wh << " at " << c.wx << ","
                                    << c.wy);
    EXPECT_EQ(inside, c.inside);
    // Checked for outside points as well, because the clamped coordinates are part of the result
    // even when the function returns false.
    EXPECT_EQ(lx, c.lx);
    EXPECT_EQ(ly, c.ly);
  }
}

TEST(InputInit, DefaultsAndCentre) {
  // Left uninitialised, so the values checked below can only come from vh_input_init.
  VhInput in;
  vh_input_init(&in, 0, -4);
  // Sizes of zero or less fall back to 256x224, and the pointer starts at half of that: (128,
  // 112).
  EXPECT_EQ(in.view_w, 256);
  EXPECT_EQ(in.view_h, 224);
  EXPECT_EQ(in.mouse_x, 128);
  EXPECT_EQ(in.last_y, 112);
  // The centre counts as a known position although the mouse is not in control. The first movement
  // is measured from it.
  EXPECT_TRUE(in.has_position);
  EXPECT_FALSE(in.mouse_active);
  EXPECT_EQ(in.target_index, -1);
  // Missing records are ignored.
  vh_input_init(nullptr, 400, 224);
  vh_input_on_mouse_move(nullptr, 1, 1, 800, 448, 1);
  vh_input_on_mouse_button(nullptr, true, true, true, 1);
  // With no record the pad word comes back unchanged, so the keyboard keeps working.
  EXPECT_EQ(vh_input_step_frame(nullptr, nullptr, nullptr, 0x1234, 1), 0x1234);
}

TEST(InputActivation, MovementButtonsAndKeyboardPriority) {
  Rig r;
  // One pixel of jitter does not take control; two do.
  r.moveTo(201, 112);
  EXPECT_FALSE(r.in.mouse_active);
  // One more pixel on each axis: at least 2 in all, whichever of the two earlier points the
  // distance is measured from.
  r.moveTo(202, 113);
  EXPECT_TRUE(r.in.mouse_active);
  EXPECT_EQ(r.in.last_x, 202);

  // Pointer in a letterbox bar or outside the window: the pointer stays.
  vh_input_on_mouse_move(&r.in, 10, 20, 800, 600, r.frame);
  // The window mapping would clamp this point to a view pixel and return false. The move handler
  // has to drop such a point, not take over the clamped pixel.
  vh_input_on_mouse_move(&r.in, -50, 900, 800, 448, r.frame);
  EXPECT_EQ(r.in.mouse_x, 202);
  EXPECT_EQ(r.in.mouse_y, 113);

  // A direction key hands control back to the keyboard, pad untouched, no writes.
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);  // tactical map
  // Copied after the two mode bytes are set, so any later difference is a write by the mouse
  // layer. With the mouse in control this screen would get cursor writes on each step.
  const std::vector<u8> before = r.wram;
  r.frame = 100;
  EXPECT_EQ(r.step(kPadRight | kPadY), kPadRight | kPadY);
  EXPECT_FALSE(r.in.mouse_active);
  EXPECT_EQ(r.in.keyboard_frame, 100);
  // The work RAM still describes a tactical map, but no mode is reported while the keyboard has
  // control.
  EXPECT_EQ(r.in.mode, kVhInputModeNone);
  // Moving during the next 18 frames does not take control back ...
  r.frame = 117;
  // 117 - 100 = 17 frames after the key, one short of the 18-frame hold, so even this long move
  // does not count.
  r.moveTo(250, 150);
  EXPECT_FALSE(r.in.mouse_active);
  EXPECT_EQ(r.step(0), 0);
  EXPECT_EQ(r.wram, before);
  // ... from frame 118 on it does (measured from the last recognised position).
  r.frame = 118;
  r.moveTo(252, 150);
  EXPECT_TRUE(r.in.mouse_active);

  // A button takes control even inside the hold.
  r.frame = 200;
  r.step(kPadUp);
  r.frame = 201;
  // Only one frame after the key press at frame 200, so movement alone would still be ignored
  // here.
  r.buttons(true, false, false);
  EXPECT_TRUE(r.in.mouse_active);
}

TEST(InputClicks, LeftIsAOnceRightIsBUnlessTheDragPanned) {
  Rig r;
  r.pointAt(200, 112);
  // Left: A for exactly the frame it went down.
  r.buttons(true, false, false);
  EXPECT_EQ(r.step(), kPadA);
  // Still held in the next frame: A depends on the change from up to down, not on the button being
  // down.
  r.buttons(true, false, false);
  EXPECT_EQ(r.step(), 0);
  r.buttons(false, false, false);
  EXPECT_EQ(r.step(), 0);

  // Right click without moving: B on release, once.
  r.buttons(false, true, false);
  EXPECT_EQ(r.step(), 0);
  r.buttons(false, false, false);
  EXPECT_EQ(r.step(), kPadB);
  r.buttons(false, false, false);
  EXPECT_EQ(r.step(), 0);

  // Right drag on the tactical map pans (grabbing the map) and swallows the B.
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
  // $00BD and $00BF are the camera's X and Y. The camera limits stay zero here, and equal limits
  // are replaced by 0-1024, so the pan below is not clamped.
  r.w16(0x00BD, 300), r.w16(0x00BF, 300);
  r.buttons(false, true, false);
  r.step();
  r.moveTo(190, 115);
  r.buttons(false, true, false);
  // The pointer went 10 left and 3 down, and the map follows it, so the camera moves the other
  // way: 300 + 10 = 310 and 300 - 3 = 297.
  r.step();
  EXPECT_EQ(r.r16(0x00BD), 310);
  EXPECT_EQ(r.r16(0x00BF), 297);
  // $14D7 and $14D9 hold copies of the camera position and must change together with it.
  EXPECT_EQ(r.r16(0x14D7), 310);
  EXPECT_EQ(r.r16(0x14D9), 297);
  // Once panned, even a 1-pixel move follows.
  r.moveTo(191, 115);
  r.buttons(false, true, false);
  r.step();
  EXPECT_EQ(r.r16(0x00BD), 309);
  r.buttons(false, false, false);
  // The drag has used up this press, so the release gives no B.
  EXPECT_EQ(r.step(), 0);
  EXPECT_FALSE(r.in.drag_active);

  // A 2-pixel wobble before any pan does not pan, and the release is still B.
  r.buttons(false, true, false);
  r.step();
  // From (191, 115) to (192, 116) is 1 + 1 = 2 pixels. The one-pixel move above did pan, but only
  // because that drag was already under way. A new press starts again with the threshold.
  r.moveTo(192, 116);
  r.buttons(false, true, false);
  r.step();
  EXPECT_EQ(r.r16(0x00BD), 309);
  r.buttons(false, false, false);
  EXPECT_EQ(r.step(), kPadB);
}

TEST(InputClicks, MiddleButtonDrags) {
  Rig r;
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
  r.w16(0x00BD, 300), r.w16(0x00BF, 300);
  r.pointAt(200, 112);
  r.buttons(false, false, true);
  // The drag starts in the button call itself, before any step has run.
  EXPECT_TRUE(r.in.drag_active);
  r.step();
  r.moveTo(205, 112);
  r.buttons(false, false, true);
  EXPECT_EQ(r.step(), 0);
  // Five pixels to the right moves the camera five to the left: 300 - 5.
  EXPECT_EQ(r.r16(0x00BD), 295);
  r.buttons(false, false, false);
  // Cleared by the button call as well, without waiting for a step.
  EXPECT_FALSE(r.in.drag_active);
}

// Bytes are written over zeroed work RAM, so whatever a case does not list is 0. In expected, 0 is
// no mode, 1 tactical map, 2 icon bar, 3 formation, 4 world map, 6 left dock and 7 right dock.
struct ModeCase {
  const char* name;
  std::vector<std::pair<u32, int>> bytes;
  int x, y;
  bool wings;
  int marker;  // sprite number of a marker at (0, $DF), -1 none
  int expected;
};

// Docks are the 72-pixel strips beside the 256-pixel picture, x below 72 and x from 328, and they
// win over the screen modes. $14E6 counts as late from $40 up, so $3F does not, except that $55 is
// taken as unset. Markers count only in sprites 1 to 35. A nonzero $00CE blocks the tactical mode.
TEST(InputModeDetection, EveryRule) {
  const int E0 = 0xE0;
  const ModeCase cases[] = {
      {"nothing", {}, 200, 112, false, -1, 0},
      {"left dock", {}, 71, 112, true, -1, 6},
      {"left dock edge", {}, 72, 112, true, -1, 0},
      {"right dock", {}, 328, 112, true, -1, 7},
      {"right dock edge", {}, 327, 112, true, -1, 0},
      {"no docks without wings", {}, 5, 112, false, -1, 0},
      {"dock beats icon bar", {{0x0106, 0xCE}, {0x0105, 0x77}}, 10, 112, true, -1, 6},
      {"icon bar", {{0x0106, 0xCE}, {0x0105, 0x77}}, 200, 112, false, -1, 2},
      {"icon bar needs $77", {{0x0106, 0xCE}, {0x0105, 0x76}}, 200, 112, false, -1, 0},
      {"formation", {{0x0106, 0xCC}, {0x0105, 0xDF}}, 200, 112, false, -1, 3},
      {"formation cursor off", {{0x0106, 0xCC}, {0x0105, E0}}, 200, 112, false, -1, 0},
      {"world pointer set", {{0x00CB, 3}, {0x07BA, 0xFF}, {0x07A2, 0x34}}, 200, 112, false, -1, 4},
      {"world pointer fill",
       {{0x00CB, 3}, {0x07BA, 0xFF}, {0x07A2, 0x55}, {0x07A3, 0x55}}, 200, 112, false, -1, 0},
      {"world late tactical", {{0x00CB, 3}, {0x14E6, 0x40}}, 200, 112, false, -1, 1},
      {"world late busy", {{0x00CB, 3}, {0x14E6, 0x40}, {0x00CE, 1}}, 200, 112, false, -1, 0},
      {"world late fill", {{0x00CB, 3}, {0x14E6, 0x55}}, 200, 112, false, -1, 0},
      {"world markers", {{0x00CB, 3}, {0x0105, E0}}, 200, 112, false, 1, 4},
      {"world marker 35", {{0x00CB, 3}, {0x0105, E0}}, 200, 112, false, 35, 4},
      {"sprite 0 is no marker", {{0x00CB, 3}, {0x0105, E0}}, 200, 112, false, 0, 0},
      {"sprite 36 is no marker", {{0x00CB, 3}, {0x0105, E0}}, 200, 112, false, 36, 0},
      {"world markers need $E0", {{0x00CB, 3}, {0x0105, 0xDF}}, 200, 112, false, 1, 0},
      {"field markers", {{0x0105, E0}, {0x14E6, 0x3F}}, 200, 112, false, 5, 4},
      {"field markers late", {{0x0105, E0}, {0x14E6, 0x40}, {0x00CE, 1}}, 200, 112, false, 5, 0},
      {"tactical", {{0x00CB, 1}, {0x00CC, 0x10}}, 200, 112, false, -1, 1},
      {"tactical unset", {{0x00CB, 1}, {0x00CC, 0x10}, {0x07BA, 0x55}}, 200, 112, false, -1, 0},
      {"tactical sub-state", {{0x00CB, 1}, {0x00CC, 0x11}}, 200, 112, false, -1, 0},
      {"tactical busy", {{0x00CB, 1}, {0x00CC, 0x10}, {0x00CE, 2}}, 200, 112, false, -1, 0},
      {"late", {{0x14E6, 0x80}}, 200, 112, false, -1, 1},
      {"late fill", {{0x14E6, 0x55}}, 200, 112, false, -1, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, because the mode bytes and the pointer state would otherwise carry
    // over into the next one.
    Rig r;
    for (auto [a, v] : c.bytes) r.w8(a, v);
    // Y $DF is 223, the last visible row, so the marker passes the visibility check by one pixel.
    if (c.marker >= 0) r.marker(c.marker, 0, 0xDF);
    vh_input_set_wings_enabled(&r.in, c.wings);
    // The mouse has to be in control first, since otherwise the step reports no mode whatever the
    // bytes say.
    r.pointAt(c.x, c.y);
    r.step();
    EXPECT_EQ(r.in.mode, c.expected);
  }
}

// All three bits of 0x38 must be set: 0x3E has them plus others and passes, while 0x30 and 0x0E
// each lack at least one. Y 0xDF is still visible, 0xE0 is not.
TEST(InputModeDetection, MarkerNeedsPaletteSevenAndVisibleY) {
  struct Case {
    int y, attr;
    int expected;
  } cases[] = {{0xDF, 0x38, 4}, {0xE0, 0x38, 0}, {0x00, 0x3E, 4}, {0xDF, 0x30, 0}, {0xDF, 0x0E, 0}};
  for (const Case& c : cases) {
    Rig r;
    r.w8(0x00CB, 3), r.w8(0x0105, 0xE0);
    r.sprite(10, 0, c.y, 0, c.attr);
    r.pointAt(200, 112);
    r.step();
    EXPECT_EQ(r.in.mode, c.expected) << "y " << c.y << " attr " << c.attr;
  }
}

// Edge panning on the tactical map, with the camera limits. The zone is measured from the
// picture (view x 72-327): within 10 pixels of its edge, or beyond it.
TEST(InputCameraPan, EdgesSpeedAndLimits) {
  // View x 81 is picture x 81 - 72 = 9 and pans, 82 is 10 and does not. Each pan adds the speed
  // once per frame and is then clamped: 102 - 4 = 98 becomes the minimum 100. When the maximum is
  // not above the minimum, 0-1024 is used, so 1023 + 4 stops at 1024.
  struct Case {
    const char* name;
    int x, y;
    bool wings;
    bool enabled;
    int speed;
    int camX, camY;
    int minX, maxX, minY, maxY;
    int wantX, wantY;
  } cases[] = {
      {"left beyond the picture", 5, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 296, 300},
      {"left edge: picture x 9", 81, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 296, 300},
      {"inside: picture x 10", 82, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 300},
      {"right edge: picture x 246", 318, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 304, 300},
      {"inside: picture x 245", 317, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 300},
      {"right beyond the picture", 399, 112, false, true, 4, 300, 300, 0, 1000, 0, 1000, 304, 300},
      {"top", 200, 0, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 296},
      {"inside top 10", 200, 10, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 300},
      {"bottom 214", 200, 214, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 304},
      {"inside bottom 213", 200, 213, false, true, 4, 300, 300, 0, 1000, 0, 1000, 300, 300},
      {"corner", 0, 223, false, true, 4, 300, 300, 0, 1000, 0, 1000, 296, 304},
      {"speed 8", 80, 220, false, true, 8, 300, 300, 0, 1000, 0, 1000, 292, 308},
      {"speed 2", 320, 3, false, true, 2, 300, 300, 0, 1000, 0, 1000, 302, 298},
      {"switched off", 0, 0, false, false, 8, 300, 300, 0, 1000, 0, 1000, 300, 300},
      {"wings: the picture's left edge pans", 75, 112, true, true, 6, 300, 300, 0, 1000, 0, 1000, 294, 300},
      {"wings: the picture's right edge pans", 320, 112, true, true, 6, 300, 300, 0, 1000, 0, 1000, 306, 300},
      {"clamped to minimum", 0, 0, false, true, 4, 102, 101, 100, 1000, 100, 1000, 100, 100},
      {"clamped to maximum", 399, 223, false, true, 8, 998, 999, 0, 1000, 0, 1000, 1000, 1000},
      {"at the limits nothing moves", 0, 0, false, true, 8, 100, 100, 100, 1000, 100, 1000, 100, 100},
      {"inverted limits use 0-1024", 399, 0, false, true, 4, 1023, 2, 100, 50, 100, 50, 1024, 0},
      {"equal limits use 0-1024", 399, 112, false, true, 4, 1022, 500, 60, 60, 0, 1000, 1024, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
    r.w16(0x00BD, c.camX), r.w16(0x00BF, c.camY);
    // In memory the order is minimum X, minimum Y, maximum X, maximum Y, unlike in the table, so
    // the addresses here do not simply go up.
    r.w16(0x14CB, c.minX), r.w16(0x14CF, c.maxX), r.w16(0x14CD, c.minY), r.w16(0x14D1, c.maxY);
    vh_input_set_wings_enabled(&r.in, c.wings);
    vh_input_set_edge_pan(&r.in, c.enabled, c.speed);
    r.pointAt(c.x, c.y);
    r.step();
    EXPECT_EQ(r.in.mode, kVhInputModeTactical);
    EXPECT_EQ(r.r16(0x00BD), c.wantX);
    EXPECT_EQ(r.r16(0x00BF), c.wantY);
    // Every pan is written to the copies too; a pointer outside the zones writes nothing.
    const bool zone = c.enabled && (c.x <= 81 || c.x >= 318 || c.y <= 9 || c.y >= 214);
    // Being in a zone on one axis writes both copies, even when the camera is already at its limit
    // and does not move. The 0 is the untouched work RAM.
    EXPECT_EQ(r.r16(0x14D7), zone ? c.wantX : 0);
    EXPECT_EQ(r.r16(0x14D9), zone ? c.wantY : 0);
  }
}

// View x 5 would pan without the wings. With them it lies in the left dock, which is decided
// before the tactical map, so the camera keeps its 300.
TEST(InputCameraPan, WingDockIsNotAnEdge) {
  Rig r;
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
  r.w16(0x00BD, 300);
  vh_input_set_wings_enabled(&r.in, true);
  r.pointAt(5, 112);
  r.step();
  EXPECT_EQ(r.in.mode, kVhInputModeLeftDock);
  EXPECT_EQ(r.r16(0x00BD), 300);
}

// Dragging pans whatever the edge-pan setting says.
TEST(InputCameraPan, DragPansWithEdgePanningOff) {
  Rig r;
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
  r.w16(0x00BD, 300), r.w16(0x00BF, 300);
  vh_input_set_edge_pan(&r.in, false, 4);
  r.pointAt(200, 100);
  r.buttons(false, true, false);
  r.step();
  // Only the pointer is updated. The right button stays held in the record until a buttons call
  // says otherwise.
  r.moveTo(190, 100);
  r.step();
  // The full 10 pixels of the movement; the edge speed of 4 plays no part in a drag.
  EXPECT_EQ(r.r16(0x00BD), 310);
}

// Held through the menu's close: ignored until released, then counted like any press.
TEST(InputReleaseRule, HeldThroughTheCloseCountsOnlyAfterRelease) {
  constexpr u16 kStart = 0x1000;
  VhReleaseRule rule{};
  // Arming takes the pad buttons and the mouse buttons that are down at that moment, here none of
  // the mouse. Each of them is blocked on its own until it has been seen up.
  vh_release_rule_arm(&rule, kStart | kPadA, 0);
  struct Step {
    u16 held, counts;
  } steps[] = {
      {kStart | kPadA, 0},                  // still down from the menu
      {kStart | kPadA | kPadB, kPadB},      // a new button counts at once
      {kStart, 0},                          // A released...
      {kStart | kPadA, kPadA},              // ...and pressed again: it counts
      {0, 0},                               // Start released
      {kStart | kPadA, kStart | kPadA},     // both free now
  };
  // The rule keeps its state between calls, so the rows form one sequence and cannot be reordered.
  // Row 3 is where A is seen up, which is why A counts in row 4 while Start, held all along, still
  // does not.
  for (const Step& st : steps) EXPECT_EQ(vh_release_rule_pad(&rule, st.held), st.counts);
}

// The mouse button that clicked the menu stays down into the game: no A, no drag, no B.
TEST(InputReleaseRule, MenuClickDoesNotReachTheGame) {
  for (u8 button : {u8{1}, u8{4}}) {  // left, right
    SCOPED_TRACE(button);
    Rig r;
    r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
    r.pointAt(200, 100);
    VhReleaseRule rule{};
    vh_release_rule_arm(&rule, 0, button);
    auto frame = [&](u8 held) {
      const u8 m = vh_release_rule_mouse(&rule, held);
      // Mouse bits are 1 left, 2 middle and 4 right, while buttons takes left, right, middle,
      // hence the order 1, 4, 2.
      r.buttons(m & 1, m & 4, m & 2);
      return r.step();
    };
    EXPECT_EQ(frame(button), 0);
    EXPECT_EQ(frame(button), 0);
    EXPECT_EQ(frame(0), 0);  // the release is not a right click either
    EXPECT_FALSE(r.in.drag_active);
    // A real click afterwards works as always.
    EXPECT_EQ(frame(button), button == 1 ? kPadA : 0);
    // Now the normal click rules are back: the left button gave its A on the press, the right
    // button gives its B on the release.
    EXPECT_EQ(frame(0), button == 1 ? 0 : kPadB);
  }
}

struct Pos {
  int x, y;
};

// Kind is 0 for none, 1 for a unit and 2 for a location. cx and cy are the screen cursor in
// picture pixels, mx and my the point on the map.
struct SnapCase {
  const char* name;
  std::vector<std::pair<int, Pos>> units;      // slot, position
  std::vector<std::pair<int, Pos>> locations;  // index, position
  int px, py;                                  // pointer in picture pixels
  int kind, index;
  int cx, cy, mx, my;
};

// Camera at (200, 300); map 0-$7FF.
TEST(InputTactical, CursorAndSnapping) {
  // Pointer (100, 50) plus camera (200, 300) gives map point (300, 350). A target counts up to
  // squared distance 64, so (308, 350) is in and (308, 351), at 65, is out. Each unit taken
  // becomes the new reference point: slot 2 at 304 is 16 away, and slot 5 at 299 is then 25 from
  // it and loses, though it is nearer the pointer. With 306 and 302 the second distance is 16
  // against 36, so slot 5 wins.
  const SnapCase cases[] = {
      {"free cursor", {}, {}, 100, 50, 0, -1, 100, 50, 300, 350},
      {"low clamp", {}, {}, 3, 2, 0, -1, 8, 8, 208, 308},
      {"high clamp (the camera pans to its maximum 201, 301)", {}, {}, 255, 220, 0, -1, 247, 215, 448, 516},
      {"unit in range", {{3, {305, 352}}}, {}, 100, 50, 1, 3, 105, 52, 305, 352},
      {"unit 8 away on one axis", {{4, {308, 350}}}, {}, 100, 50, 1, 4, 108, 50, 308, 350},
      {"distance 65 is too far", {{4, {308, 351}}}, {}, 100, 50, 0, -1, 100, 50, 300, 350},
      {"an equally near later unit does not take over",
       {{2, {304, 350}}, {5, {300, 350}}},
       {},
       100,
       50,
       1,
       2,
       104,
       50,
       304,
       350},
      {"unit 8 away on both axes", {{4, {308, 358}}}, {}, 100, 50, 0, -1, 100, 50, 300, 350},
      {"unit 9 away", {{4, {309, 350}}}, {}, 100, 50, 0, -1, 100, 50, 300, 350},
      {"empty slots skipped",
       {{1, {0xFFFF, 350}}, {2, {300, 0xFFFF}}},
       {},
       100,
       50,
       0,
       -1,
       100,
       50,
       300,
       350},
      {"first in slot order, then measured from it",
       {{2, {304, 350}}, {5, {299, 350}}},
       {},
       100,
       50,
       1,
       2,
       104,
       50,
       304,
       350},
      {"later unit closer to the first taken",
       {{2, {306, 350}}, {5, {302, 350}}},
       {},
       100,
       50,
       1,
       5,
       102,
       50,
       302,
       350},
      {"enemy slot 20", {{20, {301, 351}}}, {}, 100, 50, 1, 20, 101, 51, 301, 351},
      {"location when no unit", {}, {{7, {297, 346}}}, 100, 50, 2, 7, 97, 46, 297, 346},
      {"unit beats location",
       {{0, {306, 350}}},
       {{7, {300, 350}}},
       100,
       50,
       1,
       0,
       106,
       50,
       306,
       350},
      {"snap clamps the screen cursor", {{6, {203, 303}}}, {}, 1, 1, 1, 6, 8, 8, 203, 303},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
    r.w16(0x00BD, 200), r.w16(0x00BF, 300);
    // These limits hold the camera almost still, so edge panning cannot upset the expected map
    // points. They differ by 1 because equal limits would be replaced by 0-1024.
    r.w16(0x14CB, 200), r.w16(0x14CF, 201), r.w16(0x14CD, 300), r.w16(0x14D1, 301);
    // Nonzero values that the step has to clear, as checked below.
    r.w16(0x14DB, 0xABCD), r.w16(0x14E7, 0xABCD);
    // Separate arrays of 16-bit X and Y values. The two are 42 bytes apart, room for 21 slots, so
    // slot 20 is the last. Slots not listed stay at (0, 0), far outside the snap range.
    for (auto [i, p] : c.units) r.w16(0x18AF + 2 * i, p.x), r.w16(0x18D9 + 2 * i, p.y);
    for (auto [j, p] : c.locations) r.w16(0x1A95 + 2 * j, p.x), r.w16(0x1B0D + 2 * j, p.y);
    // Cases give picture pixels, and the picture starts at view x 72.
    r.pointAt(c.px + 72, c.py);
    r.step();
    ASSERT_EQ(r.in.mode, kVhInputModeTactical);
    // Only the pointer at the picture's right edge pans (to the X limit 201).
    EXPECT_EQ(r.r16(0x00BD), c.px >= 246 ? 201 : 200);
    EXPECT_EQ(r.in.target_kind, c.kind);
    EXPECT_EQ(r.in.target_index, c.index);
    EXPECT_EQ(r.r16(0x14DE), c.cx);
    // The screen cursor is kept within 8-247 by 8-215, even after a snap. The unit at (203, 303)
    // is at (3, 3) on screen, so the cursor shows (8, 8) while the map point stays exact.
    EXPECT_EQ(r.r16(0x14E0), c.cy);
    EXPECT_EQ(r.r16(0x14E2), c.mx);
    EXPECT_EQ(r.r16(0x14E4), c.my);
    EXPECT_EQ(r.r16(0x14DB), 0);
    EXPECT_EQ(r.r16(0x14E7), 0);
    EXPECT_EQ(r.r8(0x14DD), 1);
    EXPECT_EQ(r.r8(0x14E6), 0);  // the state byte between them is left alone
  }
}

TEST(InputTactical, MapSizeLimitsTheMapPoint) {
  Rig r;
  r.w8(0x00CB, 1), r.w8(0x00CC, 0x10);
  r.w16(0x00BD, 200), r.w16(0x00BF, 3000);
  r.w16(0x14CB, 200), r.w16(0x14CF, 201), r.w16(0x14CD, 3000), r.w16(0x14D1, 3001);
  // The size is in units of 8 pixels: 10 * 8 = 80, so the last valid X is 79.
  r.w16(0x14D3, 10);  // 80 pixels wide; height unset gives $7FF
  r.pointAt(172, 50);
  r.step();
  // Unclamped, the point would be (200 + 100, 3000 + 50) = (300, 3050).
  EXPECT_EQ(r.r16(0x14E2), 79);
  EXPECT_EQ(r.r16(0x14E4), 0x7FF);
}

TEST(InputIconBar, SlotsAndBounds) {
  // Seven slots of 16 pixels from picture x 71, in rows 107 to 131. x 182 gives (182 - 71) / 16 =
  // 6, and 183 would be an eighth slot.
  struct Case {
    int px, y;
    int slot;  // -1: nothing written
  } cases[] = {{71, 107, 0}, {86, 131, 0}, {87, 120, 1}, {182, 120, 6}, {70, 120, -1},
               {183, 120, -1}, {100, 106, -1}, {100, 132, -1}};
  for (const Case& c : cases) {
    Rig r;
    r.w8(0x0106, 0xCE), r.w8(0x0105, 0x77);
    // 0x99 is not a result of any case, so finding it afterwards means that the byte was not
    // written.
    r.w8(0x0477, 0x99), r.w8(0x0474, 0x99), r.w8(0x0476, 0x99), r.w8(0x0104, 0x99);
    r.pointAt(c.px + 72, c.y);
    r.step();
    SCOPED_TRACE(testing::Message() << c.px << "," << c.y);
    ASSERT_EQ(r.in.mode, kVhInputModeIconBar);
    if (c.slot < 0) {
      EXPECT_EQ(r.r8(0x0474), 0x99);
      EXPECT_EQ(r.r8(0x0104), 0x99);
      continue;
    }
    EXPECT_EQ(r.r8(0x0477), 0);
    EXPECT_EQ(r.r8(0x0474), c.slot);
    // The mode detection needs $77 in $0105, so this value keeps the icon bar recognised in the
    // next frame.
    EXPECT_EQ(r.r8(0x0105), 0x77);
    EXPECT_EQ(r.r8(0x0476), 71 + 16 * c.slot);
    EXPECT_EQ(r.r8(0x0104), 75 + 16 * c.slot);
  }
}

TEST(InputFormation, CellsAndBounds) {
  // Two columns and three rows, numbered row * 2 + column. The second column starts at x 36, the
  // rows at y 40, 56 and 70. Point (36, 56) is row 1, column 1, so cell 3.
  struct Case {
    int px, y;
    int cell, cursorX, cursorY;  // cell -1: nothing written
  } cases[] = {{4, 40, 0, 6, 48},   {35, 55, 0, 6, 48},  {36, 56, 3, 38, 64}, {35, 69, 2, 6, 64},
               {71, 70, 5, 38, 72}, {10, 87, 4, 6, 72},  {3, 50, -1, 0, 0},   {72, 50, -1, 0, 0},
               {10, 39, -1, 0, 0},  {10, 88, -1, 0, 0}};
  for (const Case& c : cases) {
    Rig r;
    // Formation is recognised only while $0105 is below $E0. The cursor Y values written there, 48
    // to 72, keep it so.
    r.w8(0x0106, 0xCC), r.w8(0x0105, 0x30);
    r.w8(0x0478, 0x99), r.w8(0x0104, 0x99);
    r.pointAt(c.px + 72, c.y);
    r.step();
    SCOPED_TRACE(testing::Message() << c.px << "," << c.y);
    ASSERT_EQ(r.in.mode, kVhInputModeFormation);
    if (c.cell < 0) {
      EXPECT_EQ(r.r8(0x0478), 0x99);
      EXPECT_EQ(r.r8(0x0105), 0x30);
      continue;
    }
    EXPECT_EQ(r.r8(0x0478), c.cell);
    EXPECT_EQ(r.r8(0x0104), c.cursorX);
    EXPECT_EQ(r.r8(0x0105), c.cursorY);
  }
}

TEST(InputWorldMap, MarkersAndFreeCursor) {
  // A marker covers 16 pixels, so one at 40 is hit up to 55, and the cursor goes to its position
  // plus 8. Sprites 24-35 give index sprite - 24 and are tried first, lower ones give sprite - 1:
  // sprite 30 is 6, sprite 5 is 4. X 250 + 8 = 258 needs the second byte at $14DF.
  struct Case {
    const char* name;
    std::vector<std::pair<int, Pos>> markers;  // sprite, position
    int px, y;
    int index;       // $047A, -1 untouched
    int cx, cy;      // 16-bit $14DE / $14E0, -1 untouched
  } cases[] = {
      {"marker at X 250 spills into $14DF", {{24, {250, 100}}}, 255, 100, 0, 258, 108},
      {"sprites 24-35 are scanned first", {{5, {40, 40}}, {30, {35, 35}}}, 45, 45, 6, 43, 43},
      {"low sprites count from 1", {{5, {40, 40}}}, 55, 55, 4, 48, 48},
      {"just off the marker", {{5, {40, 40}}}, 56, 55, -1, 56, 55},
      {"free cursor at the picture's left edge", {}, 0, 223, -1, 0, 223},
      {"left of the picture writes nothing", {}, -1, 100, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // These bytes select the world map without any marker sprite, which the free-cursor cases
    // depend on.
    r.w8(0x00CB, 3), r.w8(0x07BA, 0xFF), r.w16(0x07A2, 0x1234);
    r.w16(0x00BD, 400), r.w16(0x00BF, 400);
    // Both bytes of each word are filled, so a write that reached only the low byte would show up.
    r.w8(0x047A, 0x99), r.w16(0x14DE, 0x9999), r.w16(0x14E0, 0x9999);
    for (auto [n, p] : c.markers) r.marker(n, p.x, p.y);
    r.pointAt(c.px + 72, c.y);
    r.step();
    ASSERT_EQ(r.in.mode, kVhInputModeWorldMap);
    EXPECT_EQ(r.r8(0x047A), c.index < 0 ? 0x99 : c.index);
    EXPECT_EQ(r.r16(0x14DE), c.cx < 0 ? 0x9999 : c.cx);
    EXPECT_EQ(r.r16(0x14E0), c.cy < 0 ? 0x9999 : c.cy);
  }
}

TEST(InputWorldMap, PansAtTheEdges) {
  Rig r;
  r.w8(0x00CB, 3), r.w8(0x07BA, 0xFF), r.w16(0x07A2, 0x1234);
  r.w16(0x00BD, 400), r.w16(0x00BF, 400);
  r.pointAt(399, 0);
  r.step();
  // No pan setting is made here, so this also fixes the defaults after init: edge panning on, 4
  // pixels per frame.
  EXPECT_EQ(r.r16(0x00BD), 404);
  EXPECT_EQ(r.r16(0x00BF), 396);
}

TEST(InputLeftDock, ClickJumpsToTheSquad) {
  // The camera is the unit's position minus half the picture, (128, 112), clamped to the limits:
  // (500, 400) gives (372, 288), and (50, 30) would go negative and becomes (0, 0).
  struct Case {
    const char* name;
    int y;
    Pos unit;  // of the slot under the pointer
    bool jumps;
    int camX, camY;
  } cases[] = {
      {"slot 2 centres the camera", 12 + 31 * 2, {500, 400}, true, 372, 288},
      {"slot 0 near the map corner", 12, {50, 30}, true, 0, 0},
      {"slot 5 last row", 197, {900, 1100}, true, 772, 988},
      {"empty slot", 12 + 31 * 3, {0xFFFF, 0xFFFF}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    vh_input_set_wings_enabled(&r.in, true);
    // Rows are 31 pixels high from y 12. The y 197 case gives 185 / 31 = 5, still slot 5 on its
    // last pixel row.
    const int slot = (c.y - 12) / 31;
    r.w16(0x18AF + 2 * slot, c.unit.x), r.w16(0x18D9 + 2 * slot, c.unit.y);
    r.w16(0x14CF, 1000), r.w16(0x14D1, 1000);  // limits 0-1000
    // A start value that differs from every expected camera X, so that a click on an empty slot
    // can be seen to leave the camera alone.
    r.w16(0x00BD, 0x4444);
    r.pointAt(30, c.y);
    r.buttons(true, false, false);
    EXPECT_EQ(r.step(), 0) << "a dock click is never A";
    ASSERT_EQ(r.in.mode, kVhInputModeLeftDock);
    if (!c.jumps) {
      EXPECT_EQ(r.r16(0x00BD), 0x4444);
      EXPECT_EQ(r.in.target_kind, 0);
      continue;
    }
    EXPECT_EQ(r.r16(0x14E2), c.unit.x);
    EXPECT_EQ(r.r16(0x14E4), c.unit.y);
    EXPECT_EQ(r.r16(0x00BD), c.camX);
    EXPECT_EQ(r.r16(0x14D7), c.camX);
    EXPECT_EQ(r.r16(0x00BF), c.camY);
    EXPECT_EQ(r.r16(0x14D9), c.camY);
    // The cursor lands on the unit as seen from the new camera. Where the camera was clamped, that
    // is away from the centre, such as (50, 30).
    EXPECT_EQ(r.r16(0x14DE), c.unit.x - c.camX);
    EXPECT_EQ(r.r16(0x14E0), c.unit.y - c.camY);
    EXPECT_EQ(r.in.target_kind, kVhTargetUnit);
    EXPECT_EQ(r.in.target_index, slot);
  }
}

TEST(InputRightDock, HoverOnlyAndClickStaysA) {
  Rig r;
  vh_input_set_wings_enabled(&r.in, true);
  r.pointAt(350, 100);
  const std::vector<u8> before = r.wram;
  r.buttons(true, false, false);
  // Unlike the left dock, this one lets the click through as A and writes nothing to work RAM.
  EXPECT_EQ(r.step(), kPadA);
  EXPECT_EQ(r.in.mode, kVhInputModeRightDock);
  EXPECT_EQ(r.wram, before);
}

// The only work-RAM bytes the mouse layer may ever write.
std::set<u32> writableBytes() {
  std::set<u32> s;
  for (u32 a : {0x00BDu, 0x00BEu, 0x00BFu, 0x00C0u, 0x0104u, 0x0105u, 0x0474u, 0x0476u, 0x0477u,
                0x0478u, 0x047Au, 0x14E7u, 0x14E8u})
    s.insert(a);
  // Stops before $14E6, which the mode detection reads as game state. The word after it, $14E7, is
  // in the list above.
  for (u32 a = 0x14D7; a <= 0x14E5; ++a) s.insert(a);
  return s;
}

TEST(InputRobustness, BadWorkRamSpritesPointersAndWindows) {
  const std::set<u32> writable = writableBytes();
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  struct Pointer {
    int wx, wy, ww, wh;
  } pointers[] = {{0, 0, 800, 448},     {799, 447, 800, 448},   {10, 20, 800, 600},
                  {-100, -100, 800, 448}, {5000, 9000, 800, 448}, {0, 0, 1, 1},
                  {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {1200, 300, 2400, 600}};
  // -1 stands for a separate random value in each byte; the others fill the whole memory with one
  // value.
  for (int fill : {0x55, 0x00, 0xFF, -1}) {
    Rig r;
    for (u8& b : r.wram) b = static_cast<u8>(fill < 0 ? rng() : fill);
    const std::vector<u8> before = r.wram;
    // All 128 sprites share one Y per round, so each possible Y is tried with random X, tile and
    // attributes. Work RAM is not reset between rounds, so the layer also runs on its own earlier
    // writes.
    for (int spriteY = 0; spriteY < 256; ++spriteY) {
      for (int n = 0; n < 128; ++n)
        r.sprite(n, static_cast<int>(rng() & 0xFF), spriteY, static_cast<int>(rng() & 0xFF),
                 static_cast<int>(rng() & 0xFF));
      for (bool wings : {true, false}) {
        vh_input_set_wings_enabled(&r.in, wings);
        for (const Pointer& p : pointers) {
          vh_input_on_mouse_move(&r.in, p.wx, p.wy, p.ww, p.wh, r.frame);
          const int b = static_cast<int>(rng());
          r.buttons(b & 1, b & 2, b & 4);
          // 0x0030 contains no direction bit, so the keyboard never takes control back and the
          // mouse code keeps running.
          const u16 pad = r.step(0x0030);
          // The two pad bits must come through, and nothing but A and B may be added to them.
          ASSERT_EQ(pad & ~(kPadA | kPadB), 0x0030);
          ASSERT_GE(r.in.mouse_x, 0);
          ASSERT_LT(r.in.mouse_x, kVhInputViewWidth);
          ASSERT_GE(r.in.mouse_y, 0);
          ASSERT_LT(r.in.mouse_y, kVhInputViewHeight);
        }
      }
    }
    for (u32 a = 0; a < r.wram.size(); ++a) {
      if (r.wram[a] != before[a]) {
        // Stopping at the first bad address keeps a failure from printing thousands of lines.
        ASSERT_TRUE(writable.count(a)) << "wrote " << std::hex << a;
      }
    }
  }
}

TEST(InputRobustness, MissingWorkRamOrSpritesLeavesThePad) {
  Rig r;
  r.pointAt(200, 112);
  r.buttons(true, false, false);
  // The left button is down, yet no A is added: without work RAM or sprites the step returns the
  // pad word as it came.
  EXPECT_EQ(vh_input_step_frame(&r.in, nullptr, r.oam.data(), 0x0010, 1), 0x0010);
  EXPECT_EQ(vh_input_step_frame(&r.in, r.wram.data(), nullptr, 0x0010, 1), 0x0010);
}

// The real program: the click on the settings' back button resumes the game with the button
// still down. The demo switches to its mode 7 scene on A, so an A that got through would
// change the picture; with the release rule the game carries on in its scene.
TEST(InputReleaseRuleWindowed, TheClickThatResumesTheGameIsNoPress) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display());
  // The settings file has to exist before the program starts, so that the game boots without going
  // through a menu.
  write_text(session.dir / "varnhold.ini",
             std::string("[boot]\nauto_boot = true\nrom_path = ") + VH_DEMO_ROM + "\n");
  session.start_program({});
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  session.point_at(window, 400, 375);  // over the picture, where the back button will be
  const std::filesystem::path artifacts = std::filesystem::path(VH_BINARY_DIR) / "test_artifacts" / "release";
  // The game's first pictures can take a while on a loaded machine: wait for one.
  const Image before = session.wait_for_screen(window, artifacts / "first.png", XvfbSession::picture_shown);
  // The settings over the game, their back button under the pointer (the panel's header does
  // not depend on the game under it).
  VhConfig config;
  vh_config_init_defaults(&config);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, kVhMenuSettings, true, 0);
  vh_gui_menu_handle_mouse(&menu, &config, 400, 375, false);
  // Confirms, on a menu laid out in this process, that (400, 375) really lies on the back button.
  // If the layout changes, the test stops here instead of clicking somewhere else.
  ASSERT_EQ(menu.hover, kVhHoverBack);
  const std::vector<u32> settings = menu_canvas(menu, config);
  const auto settings_shown = settings_header_shown(menu, config);
  const auto back_hovered = XvfbSession::shows(settings, 288, 340, 512, 400);
  session.xdotool("key Escape");
  // The click must wait until the button is drawn as hovered. A press sent earlier could reach the
  // game or miss the menu.
  ASSERT_TRUE(back_hovered(session.wait_for_screen(window, artifacts / "settings.png", back_hovered)));
  session.xdotool("mousedown 1");  // resumes the game on the press
  ASSERT_FALSE(settings_shown(session.wait_for_screen(window, artifacts / "resumed.png",
                                                      [&](const Image& s) { return !settings_shown(s); })));
  // The button stays down for half a second while the game runs, which gives a wrongly passed A
  // many frames to take effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  session.xdotool("mouseup 1");
  // An A the game took would change the scene within a frame or two: the game is let run on
  // for a few pictures after the release, however slowly they come.
  Image after = session.screenshot(window);
  for (int picture = 0; picture < 5; picture++) {
    // A copy is needed because after is overwritten by the result of the very wait that compares
    // against it.
    const Image last = after;
    after = session.wait_for_screen(window, artifacts / "after.png",
                                    [&](const Image& s) { return s.pixels != last.pixels; }, std::chrono::seconds(10));
  }
  png_write((artifacts / "before.png").string(), before);
  // Both images are indexed directly below, so empty ones have to stop the test first.
  ASSERT_FALSE(before.pixels.empty());
  ASSERT_FALSE(after.pixels.empty());
  int differing = 0;
  for (int y = 0; y < 448; y++) {
    // x 144 to 655 is the 512-pixel picture, 72 view pixels in from each side at double size. Each
    // differing pixel adds 1.
    for (int x = 144; x < 656; x++) differing += before.pixels[y * 800 + x] != after.pixels[y * 800 + x];
  }
  // The scene itself may move, so up to a tenth of the picture, 229376 / 10 = 22937 pixels, may
  // differ.
  EXPECT_LT(differing, 512 * 448 / 10) << "the picture changed scene";
  // Asks the program to end by itself; the next line fails if it has not done so within 30
  // seconds.
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(30)));
}

}  // namespace
