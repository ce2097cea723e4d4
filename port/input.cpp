/*
 * Turns mouse events into writes to the game's cursor and camera variables and into A or B bits on
 * the pad word. The event functions only update the VhInput record; the frame step then picks a
 * mode from the pointer and the game's screen, runs that mode's handler on work RAM and uses up
 * the click and release flags. A direction key takes control from the mouse until movement or a
 * button press gives it back. The release rule at the end has its own small state and masks
 * buttons that were already down when it was armed.
 */
#include "port/input.h"

#include <cstdlib>
#include <cstring>

#include "port/game_ram.h"

namespace {

constexpr int kPlayerDockSlots = 6;

constexpr u16 kPadB = 0x8000;
constexpr u16 kPadA = 0x0080;
constexpr u16 kPadDirections = 0x0F00;

// Mouse movement is ignored for this many frames after a direction key.
constexpr int kKeyboardHoldFrames = 18;
constexpr int kWingWidth = 72;
constexpr int kDefaultEdgePanSpeed = 4;
constexpr int kSnapRange = 8;
// Squared distance a candidate must stay under, so 64 is the largest accepted: 8 pixels straight
// along one axis, or 6 and 5 (61), but not 6 and 6 (72).
constexpr int kSnapBest = 65;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// In a 400-pixel view the docks cover x 0-71 and 328-399. A running drag rules them out, so a pan
// that strays over a wing goes on as a pan.
int detectMode(const VhInput* in, const u8* wram, const u16* oam) {
  if (in->wings_enabled && in->view_w >= kVhInputViewWidth && !in->drag_active) {
    if (in->mouse_x <= kWingWidth - 1) return kVhInputModeLeftDock;
    if (in->mouse_x >= kVhInputViewWidth - kWingWidth) return kVhInputModeRightDock;
  }
  return vh_game_cursor_screen(wram, oam);
}

struct CameraLimits {
  int minX, maxX, minY, maxY;
};

// An axis whose minimum is not below its maximum has not been set up: 0-1024 then.
CameraLimits cameraLimits(const u8* wram) {
  CameraLimits l{vh_game_read16(wram, kVhGameCameraMinX), vh_game_read16(wram, kVhGameCameraMaxX),
                 vh_game_read16(wram, kVhGameCameraMinY), vh_game_read16(wram, kVhGameCameraMaxY)};
  if (l.minX >= l.maxX) l.minX = 0, l.maxX = 1024;
  if (l.minY >= l.maxY) l.minY = 0, l.maxY = 1024;
  return l;
}

// The game holds each camera axis twice; both are set together so they cannot disagree.
void writeCamera(u8* wram, int x, int y) {
  vh_game_write16(wram, kVhGameCameraX, x);
  vh_game_write16(wram, kVhGameCameraCopyX, x);
  vh_game_write16(wram, kVhGameCameraY, y);
  vh_game_write16(wram, kVhGameCameraCopyY, y);
}

// Pointer X in picture pixels: the left wing is not part of the picture.
int pictureX(const VhInput* in) {
  // In a 400-pixel view the result runs from -72 to 327, so callers have to deal with values
  // outside the picture.
  return in->view_w >= kVhInputViewWidth ? in->mouse_x - kWingWidth : in->mouse_x;
}

// A drag takes precedence over edge panning. Its step is the old anchor minus the pointer, so the
// map follows the hand: moving from x 100 to 90 shifts the camera by +10.
void cameraPan(VhInput* in, u8* wram) {
  int stepX = 0;
  int stepY = 0;
  if (in->drag_active) {
    const int dx = in->drag_x - in->mouse_x;
    const int dy = in->drag_y - in->mouse_y;
    // Up to 2 pixels in total still count as a plain click. The anchor stays put here, so slow
    // movement adds up until it passes the threshold; after that even single pixels pan.
    if (std::abs(dx) + std::abs(dy) <= 2 && !in->drag_moved) return;
    in->drag_moved = true;
    in->drag_x = in->mouse_x;
    in->drag_y = in->mouse_y;
    stepX = dx;
    stepY = dy;
  } else if (in->edge_pan_enabled) {
    // Measured from the picture, not the window: with the wing panels shown the picture's
    // edge is where the game area ends (the wings themselves are docks), and without them
    // the backdrop beside the picture counts as beyond the edge.
    const int px = pictureX(in);
    // For a 256-pixel picture, panning starts at x 9 and below on the left and at 246 and above on
    // the right.
    const int pictureW = in->view_w >= kVhInputViewWidth ? 256 : in->view_w;
    const int step = in->edge_pan_speed;
    if (px <= kVhEdgePanMargin - 1) stepX = -step;
    else if (px >= pictureW - kVhEdgePanMargin) stepX = step;
    if (in->mouse_y <= kVhEdgePanMargin - 1) stepY = -step;
    else if (in->mouse_y >= in->view_h - kVhEdgePanMargin) stepY = step;
  }
  if (stepX == 0 && stepY == 0) return;
  const CameraLimits l = cameraLimits(wram);
  // The clamp comes after the step, so the camera stops exactly at its limit however large the
  // step was.
  writeCamera(wram, clampInt(vh_game_read16(wram, kVhGameCameraX) + stepX, l.minX, l.maxX),
              clampInt(vh_game_read16(wram, kVhGameCameraY) + stepY, l.minY, l.maxY));
}

// The game's cursor stays 8 pixels inside the picture.
int screenCursorX(const VhInput* in, int x) {
  // Both branches give 247 for a 256-pixel picture; the wide view needs its own because view_w
  // includes the wings.
  const int xmax = in->view_w >= kVhInputViewWidth ? 247 : in->view_w - 9;
  return x <= 7 ? 8 : (x < xmax ? x : xmax);
}
int screenCursorY(const VhInput* in, int y) {
  const int ymax = in->view_h - 9;
  return y <= 7 ? 8 : (y < ymax ? y : ymax);
}

// Last map pixel on one axis at 8 pixels a tile: 64 tiles give 511. A stored size of zero gives
// 2047 instead of -1, which would be a useless upper bound.
int mapLimit(const u8* wram, u32 tilesAddr) {
  const int tiles = vh_game_read16(wram, tilesAddr);
  return tiles == 0 ? 0x7FF : tiles * 8 - 1;
}

// Moves the cursor onto the nearest entry of a position table within 8 pixels on each axis.
// Candidates are taken in table order, each measured from the last one taken.
bool snapTo(VhInput* in, const u8* wram, VhGamePoint (*entry)(const u8*, int), int count,
            int kind, int camX, int camY, int& mx, int& my, int& cx, int& cy) {
  bool taken = false;
  int best = kSnapBest;
  for (int i = 0; i < count; ++i) {
    const VhGamePoint p = entry(wram, i);
    if (vh_game_point_empty(p)) continue;
    const int ux = p.x;
    const int uy = p.y;
    const int dx = ux - mx;
    const int dy = uy - my;
    if (std::abs(dx) > kSnapRange || std::abs(dy) > kSnapRange) continue;
    const int dist = dx * dx + dy * dy;
    // Only a strictly closer entry replaces the one taken, so on a tie the earlier table entry
    // stays.
    if (dist >= best) continue;
    taken = true;
    best = dist;
    in->target_kind = kind;
    in->target_index = i;
    // This moves the reference point for the entries that follow: with the pointer at x 100 and an
    // entry taken at 106, the next one is measured from 106.
    mx = ux;
    my = uy;
    cx = screenCursorX(in, ux - camX);
    cy = screenCursorY(in, uy - camY);
  }
  return taken;
}

// Panning comes first because the map position is the screen cursor plus the camera: camera 300
// and cursor 100 give 400, and a camera read before the pan would be one step behind. Units are
// tried before locations, so a unit near the pointer wins even when a location is closer.
void mapTactical(VhInput* in, u8* wram) {
  cameraPan(in, wram);
  int cx = screenCursorX(in, pictureX(in));
  int cy = screenCursorY(in, in->mouse_y);
  const int camX = vh_game_read16(wram, kVhGameCameraX);
  const int camY = vh_game_read16(wram, kVhGameCameraY);
  int mx = clampInt(camX + cx, 0, mapLimit(wram, kVhGameMapWidthTiles));
  int my = clampInt(camY + cy, 0, mapLimit(wram, kVhGameMapHeightTiles));
  in->target_kind = kVhTargetNone;
  in->target_index = -1;
  if (!snapTo(in, wram, vh_game_unit, kVhGameUnitSlots, kVhTargetUnit, camX, camY, mx, my, cx,
              cy))
    snapTo(in, wram, vh_game_location, kVhGameLocations, kVhTargetLocation, camX, camY, mx, my,
           cx, cy);
  vh_game_write16(wram, kVhGameCursorX, cx);
  vh_game_write16(wram, kVhGameCursorY, cy);
  vh_game_write16(wram, kVhGameCursorMapX, mx);
  vh_game_write16(wram, kVhGameCursorMapY, my);
  vh_game_write16(wram, kVhGameCursorClearB, 0);
  vh_game_write16(wram, kVhGameCursorClearA, 0);
  vh_game_write8(wram, kVhGameCursorFlag, 1);
}

// Seven slots of 16 pixels span x 71-182. Pointer x 100 gives slot 1, with the two cursor
// positions at 87 and 91. Outside the bar nothing is written and the game's selection stays as it
// was.
void mapIconBar(const VhInput* in, u8* wram) {
  const int px = pictureX(in);
  if (px < 71 || px > 182 || in->mouse_y < 107 || in->mouse_y > 131) return;
  const int slot = (px - 71) / 16;
  vh_game_write8(wram, kVhGameIconClear, 0);
  vh_game_write8(wram, kVhGameIconSelected, slot);
  vh_game_write8(wram, kVhGameMenuCursorY, 0x77);
  vh_game_write8(wram, kVhGameIconCursorX, 71 + 16 * slot);
  vh_game_write8(wram, kVhGameMenuCursorX, 75 + 16 * slot);
}

// A grid of two columns and three rows, numbered row by row: x 40, y 60 is column 1, row 1, so
// cell 3 with the cursor at 38, 64.
void mapFormation(const VhInput* in, u8* wram) {
  static constexpr u8 kRowCursorY[3] = {48, 64, 72};
  const int px = pictureX(in);
  const int y = in->mouse_y;
  if (px < 4 || px > 71 || y < 40 || y > 87) return;
  const int column = px > 35 ? 1 : 0;
  const int row = y > 69 ? 2 : (y > 55 ? 1 : 0);
  vh_game_write8(wram, kVhGameFormationCell, 2 * row + column);
  vh_game_write8(wram, kVhGameMenuCursorX, column ? 38 : 6);
  vh_game_write8(wram, kVhGameMenuCursorY, kRowCursorY[row]);
}

void mapWorld(VhInput* in, u8* wram, const u16* oam) {
  cameraPan(in, wram);
  const int px = pictureX(in);
  const int y = in->mouse_y;
  // Sprites 24-35 hold the first twelve markers, sprites 1-23 the rest.
  for (int k = 0; k < kVhGameMarkerSprites; ++k) {
    // k 0-11 gives sprites 24-35 and k 12 onwards starts at sprite 1. The first marker under the
    // pointer ends the search, so this order decides between overlapping ones.
    const int n = k < 12 ? 24 + k : k - 11;
    const VhGameSprite s = vh_game_sprite(oam, n);
    if (!vh_game_world_marker(s)) continue;
    if (px < s.x || px > s.x + 15 || y < s.y || y > s.y + 15) continue;
    vh_game_write8(wram, kVhGameWorldMarker, n >= 24 ? n - 24 : n - 1);
    // The cursor goes to the middle of the 16-pixel marker, wherever on it the pointer rests.
    vh_game_write16(wram, kVhGameCursorX, s.x + 8);
    vh_game_write16(wram, kVhGameCursorY, s.y + 8);
    return;
  }
  // Over a wing the game's cursor keeps its last place.
  if (px < 0 || px > 255) return;
  vh_game_write16(wram, kVhGameCursorX, px);
  vh_game_write16(wram, kVhGameCursorY, clampInt(y, 0, 223));
}

// Slots are 31 pixels tall from y 12, so y 80 is slot 2. Hovering changes nothing in the game; a
// click centres the camera on that slot's unit and puts the cursor on it.
void mapLeftDock(VhInput* in, u8* wram) {
  if (in->mouse_y < 12 || in->mouse_y > 197) return;
  const int slot = (in->mouse_y - 12) / 31;
  if (!in->left_clicked) return;
  in->left_clicked = false;  // a dock click never reaches the game as A
  if (slot >= kPlayerDockSlots) return;
  const VhGamePoint squad = vh_game_unit(wram, slot);
  if (vh_game_point_empty(squad)) return;
  const int ux = squad.x;
  const int uy = squad.y;
  vh_game_write16(wram, kVhGameCursorMapX, ux);
  vh_game_write16(wram, kVhGameCursorMapY, uy);
  const CameraLimits l = cameraLimits(wram);
  // 128 and 112 are half the picture, which puts the unit in the middle. Near the map's edge the
  // clamp holds the camera back and the cursor takes up the difference: a unit at x 50 with
  // minimum 0 gives camera 0 and cursor 50.
  const int camX = clampInt(ux - 128, l.minX, l.maxX);
  const int camY = clampInt(uy - 112, l.minY, l.maxY);
  writeCamera(wram, camX, camY);
  vh_game_write16(wram, kVhGameCursorX, ux - camX);
  vh_game_write16(wram, kVhGameCursorY, uy - camY);
  in->target_kind = kVhTargetUnit;
  in->target_index = slot;
}

// Further button events during a drag must not move the anchor, hence the early return.
void startDrag(VhInput* in) {
  if (in->drag_active) return;
  in->drag_active = true;
  in->drag_moved = false;
  in->drag_x = in->mouse_x;
  in->drag_y = in->mouse_y;
}

}  // namespace

void vh_input_init(VhInput* input, int view_w, int view_h) {
  if (!input) return;
  // Zeroing leaves mouse_active false, so the frame step passes the pad through until the mouse is
  // used, and keyboard_frame 0, which the move handler takes as no direction key so far.
  std::memset(input, 0, sizeof *input);
  input->view_w = view_w > 0 ? view_w : 256;
  input->view_h = view_h > 0 ? view_h : 224;
  input->mouse_x = input->last_x = input->view_w / 2;
  input->mouse_y = input->last_y = input->view_h / 2;
  input->has_position = true;
  input->target_index = -1;
  input->edge_pan_enabled = true;
  input->edge_pan_speed = kDefaultEdgePanSpeed;
}

void vh_input_set_edge_pan(VhInput* input, bool enabled, int speed) {
  if (!input) return;
  input->edge_pan_enabled = enabled;
  input->edge_pan_speed = speed;
}

void vh_input_set_wings_enabled(VhInput* input, bool enabled) {
  if (input) input->wings_enabled = enabled;
}

// Fits the logical area into the window and centres it. For a 1000x448 window and a 400x224 area
// the full-width height would be 560, so the height decides: the shown area is 800x448 with 100
// pixels on each side, and wx 500 maps to x 200.
bool vh_input_map_window_to_snes(int wx, int wy, int window_w, int window_h, int logical_w,
                                 int logical_h, int* lx, int* ly) {
  if (window_w <= 0 || window_h <= 0 || logical_w <= 0 || logical_h <= 0) return false;
  // 64-bit products: window and logical sizes may each be large.
  const i64 ww = window_w, wh = window_h, lw = logical_w, lh = logical_h;
  const i64 h = lh * ww / lw;
  i64 cw, ch, ox, oy;
  if (wh < h) {
    cw = lw * wh / lh;
    ch = wh;
    ox = (ww - cw) / 2;
    oy = 0;
  } else {
    cw = ww;
    ch = h;
    ox = 0;
    oy = (wh - h) / 2;
  }
  // A very thin window can round the shown area down to nothing, and the divisions below need both
  // sizes above zero.
  if (cw == 0 || ch == 0) return false;
  const i64 rx = wx - ox;
  const i64 ry = wy - oy;
  i64 x = lw * rx / cw;
  i64 y = lh * ry / ch;
  x = x < 0 ? 0 : (x > lw - 1 ? lw - 1 : x);
  y = y < 0 ? 0 : (y > lh - 1 ? lh - 1 : y);
  if (lx) *lx = static_cast<int>(x);
  if (ly) *ly = static_cast<int>(y);
  // Tests the unclamped offsets: a point on the side bars returns false although lx and ly hold
  // the nearest edge.
  return rx >= 0 && rx < cw && ry >= 0 && ry < ch;
}

void vh_input_on_mouse_move(VhInput* input, int wx, int wy, int window_w, int window_h,
                            int frame) {
  if (!input) return;
  int x = 0;
  int y = 0;
  if (!vh_input_map_window_to_snes(wx, wy, window_w, window_h, input->view_w, input->view_h, &x,
                                   &y))
    return;
  if (!input->has_position) {
    input->mouse_x = input->last_x = x;
    input->mouse_y = input->last_y = y;
    input->has_position = true;
    return;
  }
  input->mouse_x = x;
  input->mouse_y = y;
  // A direction key at frame 100 keeps the mouse from taking over before frame 118. The sum is
  // 64-bit so it cannot overflow.
  const bool keyboardQuiet = input->keyboard_frame == 0 ||
                             static_cast<i64>(frame) >=
                                 static_cast<i64>(input->keyboard_frame) + kKeyboardHoldFrames;
  // While the mouse is inactive last_x and last_y stay put, so slow one-pixel moves add up and
  // take control in the end, while a single pixel of jitter does not.
  const int moved = std::abs(x - input->last_x) + std::abs(y - input->last_y);
  if (keyboardQuiet && moved > 1) {
    input->mouse_active = true;
    input->last_x = x;
    input->last_y = y;
  } else if (input->mouse_active) {
    input->last_x = x;
    input->last_y = y;
  }
}

// Takes the held state of all three buttons and derives the edges from the stored state, so
// left_held and right_held must be read before they are overwritten.
void vh_input_on_mouse_button(VhInput* input, bool left, bool right, bool middle, int frame) {
  if (!input) return;
  input->left_clicked = left && !input->left_held;
  if (right) {
    input->right_released = false;
    input->left_held = left;
    input->right_held = true;
    input->middle_held = middle;
    input->mouse_active = true;
    startDrag(input);
    return;
  }
  input->right_released = input->right_held;
  input->right_held = false;
  input->left_held = left;
  input->middle_held = middle;
  if (left || middle) input->mouse_active = true;
  // Ending the drag leaves drag_moved set, because the frame step still needs it to tell a right
  // click from a finished pan.
  if (middle)
    startDrag(input);
  else
    input->drag_active = false;
}

// Directions on the pad win outright: the mouse lets go and the word is returned unchanged.
// Otherwise the handler runs before A or B is added, so the game sees the press with the cursor
// already in place.
u16 vh_input_step_frame(VhInput* input, u8* wram, const u16* oam, u16 pad, int frame) {
  if (!input || !wram || !oam) return pad;
  if (pad & kPadDirections) {
    input->mouse_active = false;
    input->drag_active = false;
    input->drag_moved = false;
    input->mode = kVhInputModeNone;
    input->keyboard_frame = frame;
    return pad;
  }
  if (!input->mouse_active) {
    input->mode = kVhInputModeNone;
    return pad;
  }
  input->mode = detectMode(input, wram, oam);
  switch (input->mode) {
    case kVhInputModeTactical: mapTactical(input, wram); break;
    case kVhInputModeIconBar: mapIconBar(input, wram); break;
    case kVhInputModeFormation: mapFormation(input, wram); break;
    case kVhInputModeWorldMap: mapWorld(input, wram, oam); break;
    case kVhInputModeLeftDock: mapLeftDock(input, wram); break;
    default: break;  // the right dock only hovers
  }
  if (input->left_clicked) {
    input->left_clicked = false;
    pad |= kPadA;
  }
  if (input->right_released) {
    input->right_released = false;
    // B is sent on release, not on press, since only then is it known whether the right button
    // panned the camera.
    if (!input->drag_moved) pad |= kPadB;
    input->drag_moved = false;
  }
  return pad;
}

void vh_release_rule_arm(VhReleaseRule* rule, u16 pad_held, u8 mouse_held) {
  rule->pad = pad_held;
  rule->mouse = mouse_held;
}

// The mask can only lose bits. Armed with 0x1000, a held word of 0x1080 yields 0x0080; once bit 12
// is seen released, its next press passes. Call it every frame, or a short release goes unnoticed.
u16 vh_release_rule_pad(VhReleaseRule* rule, u16 pad_held) {
  rule->pad &= pad_held;
  return static_cast<u16>(pad_held & ~rule->pad);
}

u8 vh_release_rule_mouse(VhReleaseRule* rule, u8 mouse_held) {
  rule->mouse &= mouse_held;
  return static_cast<u8>(mouse_held & ~rule->mouse);
}
