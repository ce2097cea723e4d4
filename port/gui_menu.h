// The campaign launcher and the system configuration panel, drawn over the 800x448 canvas.
// The menu edits the configuration record in place and tells the frame loop what to do
// through result codes; it never touches the window, the machine or the INI file.
#pragma once
#include "snes/types.h"

struct VhConfig;

// Menu states.
constexpr int kVhMenuHidden = 0;
constexpr int kVhMenuLauncher = 1;
constexpr int kVhMenuSettings = 2;

// Menu key codes (the frame loop maps SDL keys onto these).
constexpr int kVhMenuKeyNone = 0;
constexpr int kVhMenuKeyUp = 1;
constexpr int kVhMenuKeyDown = 2;
constexpr int kVhMenuKeyLeft = 3;
constexpr int kVhMenuKeyRight = 4;
constexpr int kVhMenuKeyConfirm = 5;
constexpr int kVhMenuKeyBack = 6;
constexpr int kVhMenuKeyTab = 7;

// Results for the frame loop.
constexpr int kVhMenuResultNone = 0;
constexpr int kVhMenuResultLaunch = 1;
constexpr int kVhMenuResultResumeGame = 2;
constexpr int kVhMenuResultToLauncher = 3;
constexpr int kVhMenuResultQuit = 4;
constexpr int kVhMenuResultChanged = 5;
// The settings were put back to their defaults (the key map must be built anew).
constexpr int kVhMenuResultReset = 6;
// CHOOSE CARTRIDGE: the frame loop offers the recent cartridges (vh_gui_menu_open_chooser),
// or opens the file browser when there are none.
constexpr int kVhMenuResultChooseCartridge = 7;
// A line of the chooser was picked: `choice` is its index.
constexpr int kVhMenuResultChoice = 8;
// SOFT RESET and POWER CYCLE in SYSTEM (over a running game only; the menu is closed).
constexpr int kVhMenuResultSoftReset = 9;
constexpr int kVhMenuResultPowerCycle = 10;
// SOUND DELAY's steps: `[audio] latency_ms` from this to this, 10 ms a step.
constexpr int kVhMenuLatencyMinMs = 20;
constexpr int kVhMenuLatencyMaxMs = 250;

// Launcher cursor positions: rows 0-3 profiles, 4-7 options, then the three buttons.
constexpr int kVhLauncherLaunch = 8;
constexpr int kVhLauncherSettings = 9;
constexpr int kVhLauncherQuit = 10;
constexpr int kVhLauncherChoose = 11;  // CHOOSE CARTRIDGE, below the ROM box

// A question over the menu, answered with confirm (yes) or back (no).
constexpr int kVhConfirmNone = 0;
constexpr int kVhConfirmQuit = 1;
constexpr int kVhConfirmReset = 2;

// Hover codes beyond the row numbers.
constexpr int kVhHoverLaunch = 100;
constexpr int kVhHoverSettings = 101;
constexpr int kVhHoverQuit = 102;
constexpr int kVhHoverTab0 = 200;
constexpr int kVhHoverBack = 300;
constexpr int kVhHoverChoice0 = 400;  // the chooser's lines

constexpr int kVhMenuCanvasWidth = 800;
constexpr int kVhMenuCanvasHeight = 448;

constexpr int kVhMenuMessageChars = 44;  // a line of the message
// The ROM box's line for a cartridge that is not there (other refusals name their reason).
constexpr const char* kVhMenuRomMissing = "MISSING / UNVERIFIED";
constexpr int kVhChooserLines = 6;
// The launcher's line when there is no cartridge yet and the demo is at hand.
constexpr const char* kVhMenuDemoOffer = "[ENTER]: THE DEMO OR YOUR OWN CARTRIDGE";
// The message line after RESET TO DEFAULTS.
constexpr const char* kVhMenuResetDone = "EVERY SETTING BACK TO ITS DEFAULT";
constexpr int kVhChooserChars = 40;

struct VhGuiMenu {
  int state;         // 0 hidden, 1 launcher, 2 settings
  int return_state;  // where closing the settings goes: 0 game, 1 launcher
  int tab;           // 0 VIDEO, 1 AUDIO, 2 CONTROLS, 3 SYSTEM
  int cursor;        // selected row
  int hover;         // item under the mouse, -1 for none
  bool rom_ready;    // the ROM file would load, as last checked
  u64 rom_size;      // its size in bytes
  const char* rom_problem;  // why it would not ("ROM TOO SMALL"), static text; may be null
  // One line about the last thing done or refused ("NOT A CARTRIDGE: EMPTY FILE"), or two
  // split by a line break, shown until the next one; empty for none.
  char message[2 * kVhMenuMessageChars + 2];
  bool message_error;
  // The cartridge chooser over the launcher: its lines (recent cartridges, the demo, "CHOOSE
  // YOUR CARTRIDGE..."), as the frame loop gave them; confirm picks, back closes.
  bool chooser_open;
  int chooser_count;
  int chooser_cursor;
  char chooser[kVhChooserLines][kVhChooserChars + 1];
  int choice;  // the line picked (kVhMenuResultChoice)
  int confirm;       // the question shown over the menu (kVhConfirm*), none usually
  int rebind_action; // the action the CONTROLS tab's key row rebinds
  bool capturing;    // that row waits for the new key (vh_gui_menu_bind_key)
};

void vh_gui_menu_init(VhGuiMenu* menu, int state, bool rom_ready, u64 rom_size);
void vh_gui_menu_toggle_settings(VhGuiMenu* menu);
// Sets the menu's message; null or "" clears it. A line break starts a second line (any
// further one ends it); each line is cut to kVhMenuMessageChars. The launcher shows the
// second line in place of its "PRESS [ESC]" hint, the settings both on one line.
void vh_gui_menu_say(VhGuiMenu* menu, const char* text, bool error);
// Opens the chooser with `count` lines (at most kVhChooserLines, each cut to kVhChooserChars).
void vh_gui_menu_open_chooser(VhGuiMenu* menu, const char* const* lines, int count);
int vh_gui_menu_handle_key(VhGuiMenu* menu, VhConfig* config, int key);
// The wheel over a settings row with a stepped value (DISPLAY MODE, WINDOW SCALE, volume...):
// `steps` rows scrolled (down positive) step it down, up steps it up. Returns as a key would.
int vh_gui_menu_handle_wheel(VhGuiMenu* menu, VhConfig* config, int x, int y, int steps);
// x, y in canvas pixels; `clicked` = a left press arrived this frame.
int vh_gui_menu_handle_mouse(VhGuiMenu* menu, VhConfig* config, int x, int y, bool clicked);
// While `capturing`: the key pressed, as the key map names it ("Shift+F3"), is added to the
// chosen action's keys (pressed again, it is taken off them); another action that had it
// loses it, and the message line says so. Null cancels. Returns kVhMenuResultReset when the
// bindings changed (the key map must be built anew), else kVhMenuResultNone.
int vh_gui_menu_bind_key(VhGuiMenu* menu, VhConfig* config, const char* key_name);
// The same for a gamepad input, as the key map names it ("start", "-leftx"), into "[pad]".
int vh_gui_menu_bind_pad(VhGuiMenu* menu, VhConfig* config, const char* pad_name);
// Draws the current screen into an 800x448 canvas; nothing while hidden.
void vh_gui_menu_render(const VhGuiMenu* menu, const VhConfig* config, u32* canvas);
