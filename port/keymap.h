// The key map: which keys and gamepad inputs drive each console button and each of the
// shell's shortcuts. The "[keys]" and "[pad]" sections of the INI file name them, one line
// per action with one or more comma-separated names: SDL's key names ("Z", "Right Shift",
// "F3", "`"), optionally after "Shift+", "Ctrl+" or "Alt+", and SDL's game-controller names
// ("a", "dpup", "leftshoulder", "-leftx" for the left stick pushed left).
//
// Every frame the map turns the keyboard and pad state into the actions held, and key
// presses into the actions pressed; the pad word of each port is the console buttons among
// them. A binding with modifiers beats one without on the same key: Shift+F3 is "previous
// slot" only, not "next slot" as well.
#pragma once
#include <cstddef>

#include "snes/types.h"

struct VhConfig;

// Console buttons in button-index order (pad word bit 15 - index), then the shortcuts.
constexpr int kVhActB = 0;
constexpr int kVhActY = 1;
constexpr int kVhActSelect = 2;
constexpr int kVhActStart = 3;
constexpr int kVhActUp = 4;
constexpr int kVhActDown = 5;
constexpr int kVhActLeft = 6;
constexpr int kVhActRight = 7;
constexpr int kVhActA = 8;
constexpr int kVhActX = 9;
constexpr int kVhActL = 10;
constexpr int kVhActR = 11;
constexpr int kVhPadButtonCount = 12;
constexpr int kVhActMenu = 12;
constexpr int kVhActDisplayMode = 13;
constexpr int kVhActGrimoire = 14;
constexpr int kVhActRadar = 15;
constexpr int kVhActHelp = 16;
constexpr int kVhActSaveSlot = 17;
constexpr int kVhActLoadSlot = 18;
constexpr int kVhActNextSlot = 19;
constexpr int kVhActPreviousSlot = 20;
constexpr int kVhActRewind = 21;
constexpr int kVhActFastForward = 22;        // held
constexpr int kVhActFastForwardToggle = 23;  // pressed
constexpr int kVhActLoadSlotBattery = 24;     // the slot's battery RAM comes back too
constexpr int kVhActPause = 25;               // the game stops, and goes on at the next press
constexpr int kVhActFrameAdvance = 26;        // paused: one frame on (pauses a running game)
constexpr int kVhActScreenshot = 27;          // the game's picture as a PNG beside the saves
constexpr int kVhActionCount = 28;

// Text of one action's bindings in the INI file, its terminating zero included: room for the
// most bindings an action takes with long names and modifiers. A longer text is refused whole
// (the action keeps its bindings), never cut: a cut text could name another key.
constexpr int kVhBindingTextSize = 128;

struct VhActionInfo {
  const char* name;          // key in "[keys]" and "[pad]"
  const char* label;         // what the help overlay calls it
  const char* default_keys;  // the bindings of the program before the map existed
  const char* default_pad;
};
const VhActionInfo& vh_action_info(int action);
// The action named `name` in the INI file, -1 for none.
int vh_action_from_name(const char* name);

// The "[pad]" names of SDL_GameControllerButton and SDL_GameControllerAxis values; null for
// values there are none for.
const char* vh_pad_button_name(int button);
const char* vh_pad_axis_name(int axis);

// Modifier bits of a key binding.
constexpr u8 kVhModShift = 1;
constexpr u8 kVhModCtrl = 2;
constexpr u8 kVhModAlt = 4;

// The window's own keys, before any binding: F11 and Alt+Enter (either Enter) switch between
// the window and fullscreen. Alt+Enter is a chord of its own: the bindings of plain Enter
// (START, the menus' confirm) do not also take it, pressed or held.
bool vh_key_toggles_fullscreen(int scancode, u8 mods);

constexpr int kVhMaxBindings = 4;

struct VhKeyBinding {
  int scancode;  // SDL scancode
  u8 mods;
};

// A game-controller input: a button, or an axis pushed one way past the dead zone.
struct VhPadBinding {
  bool axis;
  int index;  // SDL_GameControllerButton or SDL_GameControllerAxis
  int sign;   // axes: -1 or +1
};

struct VhKeyMap {
  VhKeyBinding keys[kVhActionCount][kVhMaxBindings];
  int key_count[kVhActionCount];
  VhPadBinding pad[kVhActionCount][kVhMaxBindings];
  int pad_count[kVhActionCount];
  int dead_zone;  // axis magnitude (of 32767) an axis binding needs
};

// Parses one action's key text into `out` (at most kVhMaxBindings, repeats folded); returns
// false and leaves the first unknown name in `bad` when a name is not a key.
bool vh_keymap_parse_keys(const char* text, VhKeyBinding* out, int* count, char* bad,
                          size_t bad_size);
bool vh_keymap_parse_pad(const char* text, VhPadBinding* out, int* count, char* bad,
                         size_t bad_size);

// Builds the map from the configuration's "[keys]" and "[pad]" texts. An action whose
// text names something unknown keeps its default, and its text is set back to the default
// so that the next save writes what is in force. `report` receives one line naming every
// unknown name, lines naming no action included (empty when there is none).
void vh_keymap_build(VhKeyMap* map, VhConfig* config, char* report, size_t report_size);

// One game controller's state: buttons by SDL_GameControllerButton bit, axes by
// SDL_GameControllerAxis.
constexpr int kVhPadAxes = 6;
struct VhPadState {
  bool connected;
  u32 buttons;
  i16 axes[kVhPadAxes];
};

// Actions of this frame.
struct VhActions {
  u32 held;       // bit per action
  u32 pressed;    // went down this frame: a key press event, or a pad input newly held
  u32 prev_pad_held;  // actions the pads held last frame (pads have no press events)
  u16 pad_word[2];  // ports 1 and 2: console buttons held (bit 15 B ... bit 4 R)
};

// Clears the presses of the last frame.
void vh_actions_begin_frame(VhActions* actions);
// A key went down (not an auto-repeat): the actions its best-matching bindings name are
// pressed this frame. `mods` is a set of kVhMod* bits.
void vh_actions_key_down(VhActions* actions, const VhKeyMap* map, int scancode, u8 mods);
// Held actions from the keyboard (SDL's state array by scancode) and the two pads; a pad
// input that goes from up to down counts as pressed too. Keys are pressed only through
// their events: a key still held when the menu closes does not act again. Player 1 is the
// keyboard and the first pad, player 2 the second pad.
void vh_actions_update(VhActions* actions, const VhKeyMap* map, const u8* keys, int key_count,
                       const VhPadState* pad1, const VhPadState* pad2);
bool vh_action_held(const VhActions* actions, int action);
bool vh_action_pressed(const VhActions* actions, int action);

// Menu key codes (1 up ... 7 tab, as the menu takes them) for the pad inputs pressed this
// frame, so a pad alone can work the launcher and the settings: d-pad or stick to move, A or
// Start to confirm, B to go back (not in the launcher, where back means quit), Select to
// change tab. Returns how many codes were written to `codes`.
int vh_actions_menu_keys(const VhActions* actions, bool in_launcher, int* codes, int max_codes);
