// Mouse control of the game: asks the game-memory model (port/game_ram) whose cursor the
// game reads on the screen showing, then writes the game's own cursor and camera variables so
// the cursor follows the pointer; left click becomes A, right click B. A direction key hands
// control back to the keyboard until the mouse moves again.
#pragma once
#include "port/game_ram.h"
#include "snes/types.h"

// Logical view the pointer is mapped into: the 256-pixel picture plus a 72-pixel wing each side.
constexpr int kVhInputViewWidth = 400;
constexpr int kVhInputViewHeight = 224;

// Screen modes recognised by the mouse layer: the game's cursor screens 0-4 (game_ram.h) and
// the two wing docks.
constexpr int kVhInputModeLeftDock = 6;
constexpr int kVhInputModeRightDock = 7;

// What the cursor rests on (read by the telemetry).
constexpr int kVhTargetNone = 0;
constexpr int kVhTargetUnit = 1;
constexpr int kVhTargetLocation = 2;

struct VhInput {
  int view_w;
  int view_h;
  bool wings_enabled;
  int mouse_x;
  int mouse_y;
  int last_x;
  int last_y;
  bool mouse_active;
  bool has_position;
  int keyboard_frame;
  bool left_held;
  bool left_clicked;
  bool right_held;
  bool right_released;
  bool middle_held;
  bool drag_active;
  bool drag_moved;
  int drag_x;
  int drag_y;
  int mode;
  int target_kind;
  int target_index;
  // Resting the pointer near the game picture's edge pans the camera by this many pixels a
  // frame (in the scenes where the mouse layer pans at all).
  bool edge_pan_enabled;
  int edge_pan_speed;
};

// Within this many view pixels of the picture's edge (or beyond it) the camera pans.
constexpr int kVhEdgePanMargin = 10;

void vh_input_init(VhInput* input, int view_w, int view_h);
void vh_input_set_wings_enabled(VhInput* input, bool enabled);
// Edge panning on or off and its speed in pixels per frame (the settings' 2-8; init: on, 4).
void vh_input_set_edge_pan(VhInput* input, bool enabled, int speed);
// Maps a window position into a logical area shown centred with its aspect ratio kept.
// Returns true when the position lies inside the shown area; lx/ly are written (clamped into
// the logical area) whenever the sizes give a shown area, and left untouched otherwise.
bool vh_input_map_window_to_snes(int wx, int wy, int window_w, int window_h, int logical_w,
                                 int logical_h, int* lx, int* ly);
void vh_input_on_mouse_move(VhInput* input, int wx, int wy, int window_w, int window_h, int frame);
void vh_input_on_mouse_button(VhInput* input, bool left, bool right, bool middle, int frame);
// `wram` is the machine's 128 KiB work RAM, `oam` the PPU's 256-word low sprite table.
// Returns the pad word (bit 15 B, bit 7 A, bits 8-11 right, left, down, up), possibly with
// A or B added, and may write cursor and camera variables into `wram`.
u16 vh_input_step_frame(VhInput* input, u8* wram, const u16* oam, u16 pad, int frame);

// Buttons that were down when the menu closed (or the game was launched) count only once
// they have been released: the click on the menu's button or the Enter that launched must
// not reach the game as A or Start on its first frames.
struct VhReleaseRule {
  u16 pad;    // pad bits held since the menu closed, not yet released
  u8 mouse;   // the same for the mouse buttons (SDL mask: left 1, middle 2, right 4)
};
void vh_release_rule_arm(VhReleaseRule* rule, u16 pad_held, u8 mouse_held);
// What counts of what is held now; a released button is free from then on.
u16 vh_release_rule_pad(VhReleaseRule* rule, u16 pad_held);
u8 vh_release_rule_mouse(VhReleaseRule* rule, u8 mouse_held);
