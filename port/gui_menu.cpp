/*
 * Runs the launcher and settings menu as a state machine over one VhGuiMenu, edits a VhConfig in
 * place and draws the result into a pixel canvas. Keys, mouse and wheel enter through the handle
 * functions, which pass input to whatever is on top: an open question first, then a key capture,
 * the cartridge chooser, and last the screen itself. The handlers return a result code, and the
 * caller has to carry out what it asks, such as launching or quitting. Cursor and hover are shared
 * state whose numbers mean different items on different screens, so row tables, hit boxes and
 * drawn rows must stay in step. Rendering reads both structs without changing them.
 */
#include "port/gui_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/config.h"
#include "port/keymap.h"
#include "port/overlay.h"
#include "port/snes_ui_rasterizer.h"

// The values index kTabNames and kSettingsRows and are added to kVhHoverTab0 for the hover code,
// so a new tab has to extend those tables and kTabCount together.
enum SettingsTab { kTabVideo = 0, kTabAudio = 1, kTabControls = 2, kTabSystem = 3 };

// Cursor values 0-3 are the profiles and 4-7 the options; launcher_key tells rows from buttons by
// comparing the cursor with this number.
static constexpr int kLauncherRows = 8;       // profile and option rows
// Size of kLauncherWalk and the modulus in walk_step. The walk has to hold each cursor value once,
// or an item could not be reached with Up and Down.
static constexpr int kLauncherItems = 12;     // ... the three buttons and CHOOSE CARTRIDGE
// The order Up and Down walk the launcher: profiles, CHOOSE CARTRIDGE, options, buttons.
static constexpr int kLauncherWalk[kLauncherItems] = {0, 1, 2, 3, kVhLauncherChoose, 4, 5, 6, 7, 8, 9, 10};
// The right column's rows: CHOOSE CARTRIDGE, then the three patches and AUTO-BOOT NEXT.
static constexpr int kChooseRowLine = 157;
// Text lines of the options, 32 pixels apart. launcher_mouse and render_launcher both take the box
// from 9 above the line, so moving a number here moves the drawing and the hit box together.
static constexpr int kOptionRowLines[4] = {189, 221, 253, 285};
static constexpr int kTabCount = 4;
// Rows per tab, in SettingsTab order. Each count must match the cases in apply_settings_row_delta
// and the rows filled by settings_texts, and may not exceed kMaxSettingsRows, which sizes the text
// array.
static constexpr int kSettingsRows[kTabCount] = {7, 3, 6, 6};
static constexpr int kMaxSettingsRows = 7;
// Settings rows: the text line of row i, its hit box from 12 above to 19 below.
static constexpr int kRowPitch = 34;
// Row 0 is at 136 and row 6 at 340, whose hit box ends at 359, just above the back button at 366.
// An eighth row at this pitch would run into that button.
static constexpr int settings_line(int i) { return 136 + kRowPitch * i; }
// VIDEO's picture row, AUDIO's sound delay, SYSTEM's resets.
static constexpr int kRowPicture = 6;
static constexpr int kRowSoundDelay = 2;
static constexpr int kRowSoftReset = 4;
static constexpr int kRowPowerCycle = 5;
// The back button under the rows.
static constexpr int kBackTop = 366;
// VIDEO rows beyond the display settings.
static constexpr int kRowRunAhead = 5;
// CONTROLS rows beyond the mouse settings.
static constexpr int kRowFastForward = 4;
static constexpr int kRowRebind = 5;
// The fast-forward speeds offered, slowest first; 0 runs as fast as the machine goes.
static constexpr u8 kFastForwardSpeeds[] = {2, 3, 4, 6, 8, 12, 16, 0};
// Counts the closing 0 as well. step_fast_forward leaves that last entry out of its comparisons,
// because 0 means fastest there and would otherwise sort as the slowest.
static constexpr int kFastForwardSteps = sizeof kFastForwardSpeeds / sizeof kFastForwardSpeeds[0];
static constexpr const char* kTabNames[kTabCount] = {"VIDEO", "AUDIO", "CONTROLS", "SYSTEM"};

static constexpr u32 kRowSelectedFill = 0xFF884830;
static constexpr u32 kRowHighlightFill = 0xFF6E3622;
static constexpr u32 kRowPlainFill = 0xFF481810;
static constexpr u32 kRowPlainOutline = 0xFF784838;
static constexpr u32 kGaugeBack = 0xFF301810;

// The halves of a stepped settings row: a click left of this steps down, else up.
static constexpr int kRowSplitX = 440;

// A tab out of range has no rows, so the loops over rows do nothing, and settings_key checks for 0
// before it takes a remainder.
static int settings_row_count(int tab) {
  return (tab >= 0 && tab < kTabCount) ? kSettingsRows[tab] : 0;
}

// Both edges count as inside: 104 to 383 covers the 280 pixels of a row drawn at x 104 with width
// 280.
static bool in_box(int x, int y, int x0, int x1, int y0, int y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The settings row of the current tab under (x, y), or -1.
static int settings_row_at(const VhGuiMenu* menu, int x, int y) {
  // Boxes are 32 pixels tall at a pitch of 34, so two pixels between neighbouring rows belong to
  // neither and give -1.
  const int n = settings_row_count(menu->tab);
  for (int i = 0; i < n; ++i) {
    if (in_box(x, y, 144, 655, settings_line(i) - 12, settings_line(i) + 19)) return i;
  }
  return -1;
}

// Rows with a value to step (a scale, a mode, a gauge): the mouse steps them by the side
// clicked and the wheel steps them; the other rows are toggled or confirmed.
static bool stepped_row(int tab, int row) {
  // BIND on the CONTROLS tab is left out although left and right change it: a click there starts
  // the key capture through confirm_settings_row, and the wheel leaves it alone.
  switch (tab) {
    case kTabVideo: return row == 0 || row == 2 || row == kRowRunAhead || row == kRowPicture;
    case kTabAudio: return row == 0 || row == kRowSoundDelay;
    case kTabControls: return row == 2 || row == kRowFastForward;
    default: return false;
  }
}

// VIDEO's PICTURE row, in order: square pixels, the same in whole multiples, the TV's
// shape, the TV's shape in whole multiples of its height.
static int picture_index(const VhConfig* config) {
  // Two flags packed as a two-bit number, so the row can be stepped like any single value: TV
  // shape with whole multiples is 2 + 1 = 3. apply_settings_row_delta unpacks it the same way.
  return (config->tv_aspect ? 2 : 0) + (config->integer_scale ? 1 : 0);
}

// Profile rows choose the profile; option rows flip their patch unless the class-expansion
// profile locks them; row 7 flips auto-boot.
static void apply_launcher_row_toggle(VhConfig* config, int row) {
  // Shared by keyboard and mouse. It reports nothing back, so callers return kVhMenuResultChanged
  // even when a locked option stayed as it was.
  switch (row) {
    case 0: case 1: case 2: case 3:
      config->profile = row;
      // Choosing profile 1 switches its three patches on; the other profiles leave the flags to
      // the sanitizing call below.
      if (row == 1) {
        config->magic_ai_fix = true;
        config->crown_drop_fix = true;
        config->extensible_size_table = true;
      }
      // Comes after the profile and its patches are set, so that it works on the new combination
      // rather than the old one.
      vh_config_sanitize_boot_toggles(config);
      break;
    // Profile 3 locks the three patches, and render_launcher shows [LOCK] under the same
    // condition; the two checks must agree. Auto-boot in row 7 has no lock.
    case 4: if (config->profile != 3) config->magic_ai_fix = !config->magic_ai_fix; break;
    case 5: if (config->profile != 3) config->crown_drop_fix = !config->crown_drop_fix; break;
    case 6:
      if (config->profile != 3) config->extensible_size_table = !config->extensible_size_table;
      break;
    case 7: config->auto_boot = !config->auto_boot; break;
    default: break;
  }
}

// The sum is made in int and limited before it is narrowed: 5 stepped by -10 is -5 and becomes 0,
// where u8 arithmetic would have wrapped to a large value.
static u8 step_clamped(int value, int delta, int lo, int hi) {
  int v = value + delta;
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return static_cast<u8>(v);
}

// The next offered speed up or down from `current` (which may be one the file set, such as 5).
static u8 step_fast_forward(u8 current, int delta) {
  // 0 is the top of the scale, so it needs its own case: down goes to the fastest numbered speed,
  // 16, and up stays at 0.
  if (current == 0) return delta < 0 ? kFastForwardSpeeds[kFastForwardSteps - 2] : 0;
  if (delta > 0) {
    // Takes the first offered speed above the current one, which also handles values not in the
    // table: from 5 it finds 6. From 16 nothing is larger, and the result is 0, the unlimited
    // speed.
    for (int i = 0; i < kFastForwardSteps - 1; i++) {
      if (kFastForwardSpeeds[i] > current) return kFastForwardSpeeds[i];
    }
    return 0;
  }
  // Searches from the fast end for the first smaller speed, so 5 goes down to 4. The closing 0 is
  // skipped; it would otherwise match at once and turn a step down into full speed.
  for (int i = kFastForwardSteps - 2; i >= 0; i--) {
    if (kFastForwardSpeeds[i] < current) return kFastForwardSpeeds[i];
  }
  // Reached when no offered speed is slower. At 2 the value stays 2, and a slower one set by the
  // file, such as 1, is kept rather than raised by a step down.
  return current < kFastForwardSpeeds[0] ? current : kFastForwardSpeeds[0];
}

// Passing one end lands on the other end, not on the remainder: in the range 1 to 4, 4 + 1 gives 1
// and 1 - 1 gives 4. With steps of one this is an ordinary cycle.
static u8 step_wrapped(int value, int delta, int lo, int hi) {
  int v = value + delta;
  if (v < lo) v = hi;
  if (v > hi) v = lo;
  return static_cast<u8>(v);
}

// Returns 5 when a setting was acted on, 3/4 for the SYSTEM navigation rows, else 0.
static int apply_settings_row_delta(VhGuiMenu* menu, VhConfig* config, int row, int delta) {
  // delta is -1 or +1 from arrows, clicks on stepped rows and the wheel, and 0 from the first
  // attempt of confirm_settings_row. Toggles ignore it, so left and right both flip them.
  switch (menu->tab) {
    case kTabVideo:
      switch (row) {
        case 0: config->display_mode = step_wrapped(config->display_mode, delta, 0, 2); return 5;
        case 1: config->fullscreen = !config->fullscreen; return 5;
        case 2: config->window_scale = step_wrapped(config->window_scale, delta, 1, 4); return 5;
        case 3: config->crt_scanlines = !config->crt_scanlines; return 5;
        case 4: config->vsync = !config->vsync; return 5;
        case kRowRunAhead:
          // Confirm steps up as right does (0 returned here), round to off after the most.
          if (delta == 0) return 0;
          // Wrapping passes through 0, which the row shows as OFF: one step up from kVhRunAheadMax
          // switches run-ahead off, one step down from off selects the most frames.
          config->run_ahead = step_wrapped(config->run_ahead, delta, 0, kVhRunAheadMax);
          return 5;
        case kRowPicture: {
          if (delta == 0) return 0;
          // Steps the packed index and unpacks it: from 1 (square, whole multiples) a step up
          // gives 2, which sets tv_aspect and clears integer_scale. From 3 it wraps to 0 and
          // clears both.
          const int next = step_wrapped(picture_index(config), delta, 0, 3);
          config->tv_aspect = next >= 2;
          config->integer_scale = (next & 1) != 0;
          return 5;
        }
        default: return 0;
      }
    case kTabAudio:
      switch (row) {
        case 0:
          // Moves in tens and stops at the ends instead of wrapping, so a step too many at 0
          // cannot jump to full volume: 95 goes to 100 and stays there.
          config->master_volume = step_clamped(config->master_volume, 10 * delta, 0, 100);
          return 5;
        case 1: config->mute = !config->mute; return 5;
        case kRowSoundDelay:
          if (delta == 0) return 0;
          config->latency_ms = step_clamped(config->latency_ms, 10 * delta, kVhMenuLatencyMinMs, kVhMenuLatencyMaxMs);
          return 5;
        default: return 0;
      }
    case kTabControls:
      switch (row) {
        case 0: config->mouse_enabled = !config->mouse_enabled; return 5;
        case 1: config->edge_pan_enabled = !config->edge_pan_enabled; return 5;
        // The range 2 to 8 is also built into the gauge in render_settings, which draws the speed
        // minus 2 out of 6.
        case 2: config->edge_pan_speed = step_clamped(config->edge_pan_speed, delta, 2, 8); return 5;
        case 3: config->poi_radar_enabled = !config->poi_radar_enabled; return 5;
        case kRowFastForward:
          if (delta == 0) return 0;
          config->fast_forward = step_fast_forward(config->fast_forward, delta);
          return 5;
        case kRowRebind:
          // Left and right choose the action; confirm waits for its new key.
          if (delta == 0) {
            menu->capturing = true;
            return 0;
          }
          // kVhActionCount is added before the remainder because the remainder of a negative
          // number is negative in C++: from action 0 a step left gives the last action, not index
          // -1. The result is 0 since no setting changed.
          menu->rebind_action = (menu->rebind_action + delta + kVhActionCount) % kVhActionCount;
          return 0;
        default: return 0;
      }
    case kTabSystem:
      // SYSTEM rows act on confirm alone. This also absorbs the second attempt of
      // confirm_settings_row, which follows with +1 when a row returned 0, as row 1 does after
      // raising its question.
      if (delta != 0) return 0;
      switch (row) {
        case 1:
          // Everything back to the defaults is a big step: asked first.
          menu->confirm = kVhConfirmReset;
          return 0;
        case 2:
          // Goes to the launcher whatever opened the settings. The return state is cleared so that
          // it does not outlast this visit, and the cursor restarts at 0 because launcher items
          // are numbered differently.
          menu->state = kVhMenuLauncher;
          menu->message[0] = '\0';  // what the game's menu said is over with the game
          menu->return_state = kVhMenuHidden;
          menu->cursor = 0;
          return 3;
        case 3: return 4;
        case kRowSoftReset:
        case kRowPowerCycle:
          // Only over a running game; the game is shown again at once.
          if (menu->return_state != kVhMenuHidden) return 0;
          menu->state = kVhMenuHidden;
          return row == kRowSoftReset ? kVhMenuResultSoftReset : kVhMenuResultPowerCycle;
        default: return 0;
      }
    default: return 0;
  }
}

// Confirm (key or click): act without a step first; rows that need one get +1.
static int confirm_settings_row(VhGuiMenu* menu, VhConfig* config, int row) {
  // BIND has to be caught before the two attempts below. There the first would start the capture
  // and return 0, and the second would then move on to the next action, so the key would be bound
  // to the wrong one.
  if (menu->tab == kTabControls && row == kRowRebind) {
    menu->capturing = true;
    return 0;
  }
  // A toggle returns 5 on the first attempt, which keeps the second from flipping it back. Rows
  // that refuse a delta of 0, such as RUN-AHEAD, get their step up from the second.
  int result = apply_settings_row_delta(menu, config, row, 0);
  if (result == 0) result = apply_settings_row_delta(menu, config, row, +1);
  return result;
}

// Puts every setting back to its default, keeping the cartridge image.
static void reset_to_defaults(VhConfig* config) {
  // The values to keep are copied out first, because vh_config_init_defaults works on the same
  // struct.
  char rom_path[sizeof config->rom_path];
  memcpy(rom_path, config->rom_path, sizeof rom_path);
  // Ends the copy by force, so the path stays a proper string even if the field had no terminator.
  rom_path[sizeof rom_path - 1] = '\0';
  char recent[kVhRecentCount][sizeof config->recent[0]];
  memcpy(recent, config->recent, sizeof recent);
  const bool portable = config->portable;
  vh_config_init_defaults(config);
  memcpy(config->rom_path, rom_path, sizeof rom_path);
  // Neither where the files live nor the cartridges played lately are settings.
  memcpy(config->recent, recent, sizeof recent);
  config->portable = portable;
}

// The answer to the question shown: confirm says yes, back says no, other keys do nothing.
static int confirm_key(VhGuiMenu* menu, VhConfig* config, int key) {
  // While a question is up, keys other than confirm and back leave it standing, so a stray arrow
  // neither answers it nor moves the cursor behind it.
  if (key != kVhMenuKeyConfirm && key != kVhMenuKeyBack) return 0;
  // The question is remembered before it is cleared. Clearing comes first so that each way out
  // below leaves no question on screen.
  const int question = menu->confirm;
  menu->confirm = kVhConfirmNone;
  if (key == kVhMenuKeyBack) return 0;
  if (question == kVhConfirmQuit) return kVhMenuResultQuit;
  if (question == kVhConfirmReset) {
    reset_to_defaults(config);
    vh_gui_menu_say(menu, kVhMenuResetDone, false);
    return kVhMenuResultReset;
  }
  return 0;
}

static void open_settings_from_launcher(VhGuiMenu* menu) {
  // Records the launcher as the place to return to; close_settings and the label of the back
  // button both depend on it. The cursor is reset because a launcher item number could lie beyond
  // the rows of the tab.
  menu->state = kVhMenuSettings;
  menu->return_state = kVhMenuLauncher;
  menu->cursor = 0;
  menu->hover = -1;
}

static int close_settings(VhGuiMenu* menu) {
  // return_state must be read before it is overwritten. The resume code goes out just when the
  // menu has become hidden, which means the settings lay over a game; back in the launcher there
  // is nothing to resume.
  menu->state = menu->return_state;
  menu->return_state = kVhMenuHidden;
  return menu->state == kVhMenuHidden ? kVhMenuResultResumeGame : kVhMenuResultNone;
}

// Sets the starting values the other functions rely on: no hover, no open chooser, no pending
// question and no capture. Call it before the menu is handed to any of them.
void vh_gui_menu_init(VhGuiMenu* menu, int state, bool rom_ready, u64 rom_size) {
  if (!menu) return;
  menu->state = state;
  menu->return_state = 0;
  menu->tab = 0;
  menu->cursor = 0;
  menu->hover = -1;
  menu->rom_ready = rom_ready;
  menu->rom_size = rom_size;
  // Until a more exact reason is stored, a missing image is the one shown; render_launcher falls
  // back to the same text when the pointer is null.
  menu->rom_problem = rom_ready ? nullptr : kVhMenuRomMissing;
  menu->message[0] = '\0';
  menu->message_error = false;
  menu->chooser_open = false;
  menu->chooser_count = 0;
  menu->chooser_cursor = 0;
  menu->choice = -1;
  menu->confirm = kVhConfirmNone;
  menu->rebind_action = 0;
  menu->capturing = false;
}

// Keeps at most two lines of kVhMenuMessageChars characters each and drops whatever follows a
// second newline. Null or empty text clears the message, which brings the launcher's two key hints
// back.
void vh_gui_menu_say(VhGuiMenu* menu, const char* text, bool error) {
  if (!menu) return;
  if (!text) text = "";
  const char* second = strchr(text, '\n');
  const int first_length = static_cast<int>(second ? second - text : strlen(text));
  // n is the length of the first line as written, and the second line is appended there. That
  // holds because the first has been cut to kVhMenuMessageChars, which the buffer must have room
  // for.
  int n = snprintf(menu->message, sizeof menu->message, "%.*s", std::min(first_length, kVhMenuMessageChars), text);
  if (second) {
    second++;
    const int second_length = static_cast<int>(strcspn(second, "\n"));
    snprintf(menu->message + n, sizeof menu->message - n, "\n%.*s",
             std::min(second_length, kVhMenuMessageChars), second);
  }
  menu->message_error = error;
}

// Copies the lines into the menu, so the caller's strings need not outlive the call. Lines beyond
// kVhChooserLines are dropped, overlong ones are cut, and a null entry becomes an empty line.
void vh_gui_menu_open_chooser(VhGuiMenu* menu, const char* const* lines, int count) {
  if (!menu) return;
  menu->chooser_count = count < 0 ? 0 : (count > kVhChooserLines ? kVhChooserLines : count);
  for (int i = 0; i < menu->chooser_count; i++) {
    snprintf(menu->chooser[i], sizeof menu->chooser[i], "%s", lines[i] ? lines[i] : "");
  }
  menu->chooser_cursor = 0;
  // An empty list does not open. chooser_key depends on this, since it takes remainders by
  // chooser_count without checking for zero.
  menu->chooser_open = menu->chooser_count > 0;
}

// Finds the cursor's place in kLauncherWalk and moves along the table, not along the numbers: down
// from 3 gives kVhLauncherChoose, and down again gives 4. Up from 0 wraps to index 11, which holds
// 10. A cursor missing from the table counts as the first place.
static int walk_step(int cursor, int delta) {
  int at = 0;
  for (int i = 0; i < kLauncherItems; i++) {
    if (kLauncherWalk[i] == cursor) at = i;
  }
  return kLauncherWalk[(at + delta + kLauncherItems) % kLauncherItems];
}

// Opens the settings over a game or closes them again, whichever applies; on the launcher itself
// it does nothing. Unlike close_settings it returns no code, so a caller that needs to know has to
// look at menu->state.
void vh_gui_menu_toggle_settings(VhGuiMenu* menu) {
  if (!menu) return;
  if (menu->state == kVhMenuHidden) {
    menu->state = kVhMenuSettings;
    menu->return_state = kVhMenuHidden;
    menu->message[0] = '\0';  // a line left from the last time the menu was open is stale
  } else if (menu->state == kVhMenuSettings) {
    menu->state = menu->return_state;
    menu->return_state = kVhMenuHidden;
  } else {
    return;
  }
  // Opening and closing both drop a pending question or capture, so neither can reappear the next
  // time the menu is shown.
  menu->cursor = 0;
  menu->hover = -1;
  menu->confirm = kVhConfirmNone;
  menu->capturing = false;
}

// Up and down walk every item: the profiles, the options, then the buttons. Left and right
// jump between the two columns of rows, or along the buttons.
static int launcher_key(VhGuiMenu* menu, VhConfig* config, int key) {
  // The cursor is copied so that the new position is worked out from the old one throughout.
  const int c = menu->cursor;
  switch (key) {
    case kVhMenuKeyUp: menu->cursor = walk_step(c, -1); return 0;
    case kVhMenuKeyDown: menu->cursor = walk_step(c, +1); return 0;
    case kVhMenuKeyLeft:
      if (c == kVhLauncherChoose) {
        menu->cursor = 0;
        return 0;
      }
      // With two columns of four, adding 4 modulo 8 switches sides while keeping the height: 1
      // goes to 5 and 6 goes to 2. Left and right share the formula for that reason. The buttons
      // step by number, so their codes must be consecutive from kVhLauncherLaunch to
      // kVhLauncherQuit.
      menu->cursor = c < kLauncherRows ? (c + 4) % kLauncherRows
                                       : (c == kVhLauncherLaunch ? kVhLauncherQuit : c - 1);
      return 0;
    case kVhMenuKeyRight:
      if (c == kVhLauncherChoose) {
        menu->cursor = 0;
        return 0;
      }
      menu->cursor = c < kLauncherRows ? (c + 4) % kLauncherRows
                                       : (c == kVhLauncherQuit ? kVhLauncherLaunch : c + 1);
      return 0;
    case kVhMenuKeyConfirm:
      // A profile is chosen and launched; an option row only flips its option (so a press
      // on AUTO-BOOT NEXT never starts the game and skips this screen from then on).
      if (c < 4) {
        apply_launcher_row_toggle(config, c);
        return kVhMenuResultLaunch;
      }
      if (c < kLauncherRows) {
        apply_launcher_row_toggle(config, c);
        return kVhMenuResultChanged;
      }
      if (c == kVhLauncherLaunch) return kVhMenuResultLaunch;
      if (c == kVhLauncherChoose) return kVhMenuResultChooseCartridge;
      if (c == kVhLauncherSettings) {
        open_settings_from_launcher(menu);
        return 0;
      }
      // What remains after the tests above is the QUIT button. It leaves at once, while the back
      // key below asks first.
      return kVhMenuResultQuit;
    case kVhMenuKeyBack:
      menu->confirm = kVhConfirmQuit;
      return 0;
    case kVhMenuKeyTab:
      // Tab applies a row without launching, which makes it the way to choose a profile by
      // keyboard and stay on this screen. On the buttons and CHOOSE CARTRIDGE it does nothing.
      if (menu->cursor >= kLauncherRows) return 0;
      apply_launcher_row_toggle(config, menu->cursor);
      return kVhMenuResultChanged;
    default: return 0;
  }
}

static int settings_key(VhGuiMenu* menu, VhConfig* config, int key) {
  const int n = settings_row_count(menu->tab);
  switch (key) {
    case kVhMenuKeyUp:
      // Adding n - 1 is a step back that cannot go negative: with 7 rows, 0 becomes 6. The check
      // keeps an unknown tab, which has 0 rows, from dividing by zero.
      if (n > 0) menu->cursor = (menu->cursor + n - 1) % n;
      return 0;
    case kVhMenuKeyDown:
      if (n > 0) menu->cursor = (menu->cursor + 1) % n;
      return 0;
    case kVhMenuKeyLeft: return apply_settings_row_delta(menu, config, menu->cursor, -1);
    case kVhMenuKeyRight: return apply_settings_row_delta(menu, config, menu->cursor, +1);
    case kVhMenuKeyConfirm: return confirm_settings_row(menu, config, menu->cursor);
    case kVhMenuKeyBack: return close_settings(menu);
    case kVhMenuKeyTab:
      menu->tab = (menu->tab + 1) % kTabCount;
      // Tabs have between 3 and 7 rows, so an old cursor could point past the end of the new tab.
      menu->cursor = 0;
      return 0;
    default: return 0;
  }
}

// The result code tells the caller that menu->choice now holds the index of the picked line. The
// chooser is closed already, so the caller need not do it.
static int pick_choice(VhGuiMenu* menu, int line) {
  menu->chooser_open = false;
  menu->choice = line;
  return kVhMenuResultChoice;
}

// Needs at least one line, which vh_gui_menu_open_chooser ensures before it sets chooser_open.
// Back closes the box without touching menu->choice, so the earlier value stays there.
static int chooser_key(VhGuiMenu* menu, int key) {
  const int n = menu->chooser_count;
  switch (key) {
    case kVhMenuKeyUp: menu->chooser_cursor = (menu->chooser_cursor + n - 1) % n; return 0;
    case kVhMenuKeyDown: menu->chooser_cursor = (menu->chooser_cursor + 1) % n; return 0;
    case kVhMenuKeyConfirm: return pick_choice(menu, menu->chooser_cursor);
    case kVhMenuKeyBack: menu->chooser_open = false; return 0;
    default: return 0;
  }
}

// The chooser's box: centred, one 24-pixel line per choice under its title.
static constexpr int kChooserX = 200, kChooserW = 400, kChooserTop = 120, kChooserLine = 24;
static int chooser_line_top(int i) { return kChooserTop + 40 + kChooserLine * i; }

// The hit box of a line is 376 by 22 pixels, the same as the bar render_chooser draws. A click on
// the title or between lines is inside the box but on no line, so it does nothing.
static int chooser_mouse(VhGuiMenu* menu, int x, int y, bool clicked) {
  for (int i = 0; i < menu->chooser_count; i++) {
    const int top = chooser_line_top(i);
    if (in_box(x, y, kChooserX + 12, kChooserX + kChooserW - 13, top, top + kChooserLine - 3)) {
      menu->hover = kVhHoverChoice0 + i;
      if (!clicked) return 0;
      menu->chooser_cursor = i;
      return pick_choice(menu, i);
    }
  }
  // A click outside the box closes it.
  if (clicked && !in_box(x, y, kChooserX, kChooserX + kChooserW - 1, kChooserTop,
                         chooser_line_top(menu->chooser_count) + 12)) {
    menu->chooser_open = false;
  }
  return 0;
}

// The order of the tests is the order of what lies on top: question, capture, chooser, screen.
// Moving a screen's handler up would let keys act on items behind an open box.
int vh_gui_menu_handle_key(VhGuiMenu* menu, VhConfig* config, int key) {
  if (!menu || !config) return 0;
  if (menu->confirm != kVhConfirmNone &&
      (menu->state == kVhMenuLauncher || menu->state == kVhMenuSettings)) {
    return confirm_key(menu, config, key);
  }
  if (menu->capturing) {
    // Waiting for a key: back gives up, the menu's other keys are not bindings.
    if (key == kVhMenuKeyBack) menu->capturing = false;
    // The menu keys are swallowed during a capture. The new binding comes in by name through
    // vh_gui_menu_bind_key or vh_gui_menu_bind_pad instead.
    return 0;
  }
  if (menu->state == kVhMenuLauncher && menu->chooser_open) return chooser_key(menu, key);
  if (menu->state == kVhMenuLauncher) return launcher_key(menu, config, key);
  if (menu->state == kVhMenuSettings) return settings_key(menu, config, key);
  return 0;
}

// Called for movement and clicks alike: what lies under the pointer becomes the hover, and a click
// acts on it. Rows also take the keyboard cursor, so the two agree after a click.
static int launcher_mouse(VhGuiMenu* menu, VhConfig* config, int x, int y, bool clicked) {
  for (int i = 0; i < 4; ++i) {
    if (in_box(x, y, 104, 383, 108 + 32 * i, 133 + 32 * i)) {
      menu->hover = i;
      if (!clicked) return 0;
      menu->cursor = i;
      apply_launcher_row_toggle(config, i);
      // A click on a profile selects it and stays here, while confirm on the same row launches as
      // well.
      return kVhMenuResultChanged;
    }
  }
  if (in_box(x, y, 416, 695, kChooseRowLine - 9, kChooseRowLine + 16)) {
    menu->hover = kVhLauncherChoose;
    if (!clicked) return 0;
    menu->cursor = kVhLauncherChoose;
    return kVhMenuResultChooseCartridge;
  }
  for (int j = 0; j < 4; ++j) {
    const int top = kOptionRowLines[j] - 9;
    if (in_box(x, y, 416, 695, top, top + 25)) {
      menu->hover = 4 + j;
      if (!clicked) return 0;
      menu->cursor = 4 + j;
      apply_launcher_row_toggle(config, 4 + j);
      return kVhMenuResultChanged;
    }
  }
  // The three button boxes repeat the sizes given to draw_button in render_launcher: 128 to 343 is
  // its width of 216, and 352 to 391 its height of 40. Change both together.
  if (in_box(x, y, 128, 343, 352, 391)) {
    menu->hover = kVhHoverLaunch;
    return clicked ? kVhMenuResultLaunch : 0;
  }
  if (in_box(x, y, 368, 527, 352, 391)) {
    menu->hover = kVhHoverSettings;
    if (clicked) open_settings_from_launcher(menu);
    return 0;
  }
  if (in_box(x, y, 552, 671, 352, 391)) {
    menu->hover = kVhHoverQuit;
    return clicked ? kVhMenuResultQuit : 0;
  }
  return 0;
}

// Declared ahead because a click has to be split at the middle of the value as drawn, and the
// texts that decide this are built further down with the rendering.
static int value_centre(const VhGuiMenu* menu, const VhConfig* config, int row);

static int settings_mouse(VhGuiMenu* menu, VhConfig* config, int x, int y, bool clicked) {
  for (int i = 0; i < kTabCount; ++i) {
    if (in_box(x, y, 136 + 134 * i, 261 + 134 * i, 80, 103)) {
      menu->hover = kVhHoverTab0 + i;
      if (clicked) {
        // Choosing a tab by mouse restarts the cursor just as the Tab key does, since the old row
        // may not exist there.
        menu->tab = i;
        menu->cursor = 0;
      }
      return 0;
    }
  }
  const int i = settings_row_at(menu, x, y);
  if (i >= 0) {
    menu->hover = i;
    if (!clicked) return 0;
    menu->cursor = i;
    // A value's arrows: the left one (and anything left of the value's middle) steps down;
    // rows with a gauge split at the gauge's middle.
    if (stepped_row(menu->tab, i)) {
      // Passes -1 or +1 and not 0, so rows that refuse a delta of 0 move on the first click.
      return apply_settings_row_delta(menu, config, i, x < value_centre(menu, config, i) ? -1 : +1);
    }
    return confirm_settings_row(menu, config, i);
  }
  if (in_box(x, y, 288, 511, kBackTop, kBackTop + 31)) {
    menu->hover = kVhHoverBack;
    return clicked ? close_settings(menu) : 0;
  }
  return 0;
}

// One binding text ("Z, J") as its names, trimmed.
static int split_names(const char* text, char names[][kVhBindingTextSize], int most) {
  // Returns at most `most` names. Spaces around a name and empty entries are dropped, so " Z ,, J"
  // gives Z and J, and a name too long for its slot is cut to fit.
  int n = 0;
  const char* p = text;
  while (*p && n < most) {
    while (*p == ' ' || *p == ',') p++;
    const char* start = p;
    while (*p && *p != ',') p++;
    const char* end = p;
    while (end > start && end[-1] == ' ') end--;
    // A trailing comma leaves an empty stretch at the end of the text, which must not count as a
    // name.
    if (end > start) {
      snprintf(names[n], kVhBindingTextSize, "%.*s", static_cast<int>(end - start), start);
      n++;
    }
  }
  return n;
}

// Whether two names are the same input (the same key with the same modifiers, or the same
// pad input), whatever their spelling.
static bool same_input(const char* a, const char* b, bool pad) {
  // Both names are parsed and the parsed inputs compared. A name that does not parse, or that
  // gives more than one binding, equals nothing, so remove_input keeps such entries as they are.
  char bad[64];
  int na = 0, nb = 0;
  if (pad) {
    VhPadBinding x[kVhMaxBindings], y[kVhMaxBindings];
    if (!vh_keymap_parse_pad(a, x, &na, bad, sizeof bad) || !vh_keymap_parse_pad(b, y, &nb, bad, sizeof bad)) return false;
    return na == 1 && nb == 1 && x[0].axis == y[0].axis && x[0].index == y[0].index && x[0].sign == y[0].sign;
  }
  VhKeyBinding x[kVhMaxBindings], y[kVhMaxBindings];
  if (!vh_keymap_parse_keys(a, x, &na, bad, sizeof bad) || !vh_keymap_parse_keys(b, y, &nb, bad, sizeof bad)) return false;
  return na == 1 && nb == 1 && x[0].scancode == y[0].scancode && x[0].mods == y[0].mods;
}

// `text` without the names that are `name`; true when one was there.
static bool remove_input(char* text, const char* name, bool pad) {
  // Rebuilds the list from the names that stay: "Z, J" without Z becomes "J". A text that does not
  // contain the input is left alone, with its spacing and spelling.
  char names[kVhMaxBindings * 2][kVhBindingTextSize];
  const int n = split_names(text, names, kVhMaxBindings * 2);
  std::string kept;
  bool removed = false;
  for (int i = 0; i < n; i++) {
    if (same_input(names[i], name, pad)) {
      removed = true;
      continue;
    }
    if (!kept.empty()) kept += ", ";
    kept += names[i];
  }
  if (removed) {
    // Clears the whole field first, so that no rest of the longer old text stays behind the
    // terminator.
    memset(text, 0, kVhBindingTextSize);
    snprintf(text, kVhBindingTextSize, "%s", kept.c_str());
  }
  return removed;
}

// The message line in the menu font's capitals (pad inputs are named in lower case).
static void say_upper(VhGuiMenu* menu, char* line, bool error) {
  // Changes the line in place, so it must be a writable buffer and not a literal.
  vh_snes_text_upper(line);
  vh_gui_menu_say(menu, line, error);
}

// The input is added to the chosen action's own (or, when the action has it already, taken
// off it), and taken from any other action that had it, which the message names: one input
// never drives two actions unnoticed.
static int bind_input(VhGuiMenu* menu, VhConfig* config, const char* name, bool pad) {
  // The capture ends with the first input that arrives, even when it is refused below; another try
  // has to start it again from the BIND row.
  menu->capturing = false;
  if (!name || !*name) return kVhMenuResultNone;
  VhKeyBinding keys[kVhMaxBindings];
  VhPadBinding buttons[kVhMaxBindings];
  int count = 0;
  char bad[64];
  const bool known = pad ? vh_keymap_parse_pad(name, buttons, &count, bad, sizeof bad)
                         : vh_keymap_parse_keys(name, keys, &count, bad, sizeof bad);
  // The name must stand for exactly one input. This runs before any table is touched, so an
  // unknown name changes nothing.
  if (!known || count != 1) return kVhMenuResultNone;
  const int action = menu->rebind_action;
  // Both tables hold one text per action with the same slot size, so the steps below serve keys
  // and pad alike; same_input is where the flag matters again.
  char (*table)[kVhBindingTextSize] = pad ? config->pad : config->keys;
  char line[kVhMenuMessageChars + 1];
  // Pressing an input the action already has removes it, and that is also how a full action is
  // given room. This test must therefore come before the one for a full list.
  if (remove_input(table[action], name, pad)) {
    snprintf(line, sizeof line, "%s TAKEN OFF %s", name, vh_action_info(action).label);
    say_upper(menu, line, false);
    return kVhMenuResultReset;
  }
  char names[kVhMaxBindings * 2][kVhBindingTextSize];
  // The refusals come before other actions are searched, so an input that cannot be added here is
  // not taken away elsewhere.
  if (split_names(table[action], names, kVhMaxBindings * 2) >= kVhMaxBindings) {
    snprintf(line, sizeof line, "%s HAS %d ALREADY: PRESS ONE TO FREE IT", vh_action_info(action).label,
             kVhMaxBindings);
    vh_gui_menu_say(menu, line, true);
    return kVhMenuResultNone;
  }
  // Twice the size of a slot, so a text that is too long shows up in the length test below instead
  // of being cut silently in the middle of a name.
  char joined[kVhBindingTextSize * 2];
  snprintf(joined, sizeof joined, "%s%s%s", table[action], table[action][0] ? ", " : "", name);
  if (strlen(joined) >= kVhBindingTextSize) {
    vh_gui_menu_say(menu, "NO ROOM FOR ANOTHER NAME HERE", true);
    return kVhMenuResultNone;
  }
  int moved_from = -1;
  for (int other = 0; other < kVhActionCount; other++) {
    // remove_input stands before the moved_from test on purpose: && stops at the first false, and
    // in the other order the search would stop removing after the first hit. With the input on
    // actions 2 and 5 both lose it, and the message names 2.
    if (other != action && remove_input(table[other], name, pad) && moved_from < 0) moved_from = other;
  }
  // The old text can go now because joined already contains it.
  memset(table[action], 0, kVhBindingTextSize);
  snprintf(table[action], kVhBindingTextSize, "%s", joined);
  if (moved_from >= 0) {
    snprintf(line, sizeof line, "%s MOVED FROM %s", name, vh_action_info(moved_from).label);
    // A move is shown in the error colour, although it succeeded, because another action has just
    // lost an input.
    say_upper(menu, line, true);
  } else {
    snprintf(line, sizeof line, "%s ADDED TO %s", name, vh_action_info(action).label);
    say_upper(menu, line, false);
  }
  return kVhMenuResultReset;
}

// Names that arrive while no capture is running are ignored, so the caller may pass key presses on
// without checking first. The name must be one that the keymap parser knows.
int vh_gui_menu_bind_key(VhGuiMenu* menu, VhConfig* config, const char* key_name) {
  if (!menu || !config || !menu->capturing) return kVhMenuResultNone;
  return bind_input(menu, config, key_name, false);
}

int vh_gui_menu_bind_pad(VhGuiMenu* menu, VhConfig* config, const char* pad_name) {
  if (!menu || !config || !menu->capturing) return kVhMenuResultNone;
  return bind_input(menu, config, pad_name, true);
}

// Just the sign of steps counts: an event with 3 steps moves the value once, like an event with 1.
int vh_gui_menu_handle_wheel(VhGuiMenu* menu, VhConfig* config, int x, int y, int steps) {
  if (!menu || !config || steps == 0 || menu->state != kVhMenuSettings) return 0;
  if (menu->confirm != kVhConfirmNone || menu->capturing) return 0;
  // Only rows with a value to step; toggles are clicked.
  const int i = settings_row_at(menu, x, y);
  if (i < 0 || !stepped_row(menu->tab, i)) return 0;
  menu->cursor = i;
  // The wheel turned up (negative rows) steps the value up.
  return apply_settings_row_delta(menu, config, i, steps < 0 ? +1 : -1);
}

// Takes pointer movement with clicked false and presses with clicked true, in canvas coordinates.
int vh_gui_menu_handle_mouse(VhGuiMenu* menu, VhConfig* config, int x, int y, bool clicked) {
  if (!menu || !config) return 0;
  if (menu->state != kVhMenuLauncher && menu->state != kVhMenuSettings) return 0;
  // Cleared before the lookup, so that a pointer that has left an item stops highlighting it; the
  // handlers below set it again if something is hit.
  menu->hover = -1;
  // The question is answered, and the new key given, with the keyboard.
  if (menu->confirm != kVhConfirmNone || menu->capturing) return 0;
  // The chooser gets the mouse alone while it is open, so the click that closes it does not also
  // press a launcher item behind it.
  if (menu->state == kVhMenuLauncher && menu->chooser_open) return chooser_mouse(menu, x, y, clicked);
  if (menu->state == kVhMenuLauncher) return launcher_mouse(menu, config, x, y, clicked);
  return settings_mouse(menu, config, x, y, clicked);
}

// ---------------------------------------------------------------------------------------
// Rendering

static void draw_selectable_row_bg(VhSnesCanvas* cv, int x, int y, int w, int h, bool selected,
                                   bool highlighted) {
  // Selected wins when both flags are set, so the active row looks the same with and without the
  // pointer on it.
  if (selected) {
    draw_snes_rect_fill(cv, x, y, w, h, kRowSelectedFill);
    draw_snes_rect_outline(cv, x, y, w, h, vh_snes_palette_color(1));
  } else if (highlighted) {
    draw_snes_rect_fill(cv, x, y, w, h, kRowHighlightFill);
    draw_snes_rect_outline(cv, x, y, w, h, vh_snes_palette_color(4));
  } else {
    draw_snes_rect_fill(cv, x, y, w, h, kRowPlainFill);
    draw_snes_rect_outline(cv, x, y, w, h, kRowPlainOutline);
  }
}

static void draw_button(VhSnesCanvas* cv, int x, int y, int w, int h, const char* label,
                        bool selected, bool highlighted, int color_index) {
  draw_snes_9slice_box(cv, x, y, w, h, true);
  if (selected || highlighted) {
    // The outline sits 4 pixels inside the frame on each side, and the label then takes colour 1
    // in place of the caller's.
    draw_snes_rect_outline(cv, x + 4, y + 4, w - 8, h - 8, vh_snes_palette_color(selected ? 1 : 4));
    color_index = 1;
  }
  // Centres the label at 8 pixels per character: QUIT takes 32 of a 120-pixel button, so it starts
  // 44 pixels in.
  draw_snes_tile_text(cv, x + (w - 8 * vh_snes_text_length(label)) / 2, y + (h - 8) / 2, label,
                      color_index);
}

struct ProfileNotes {
  const char* first;
  int first_color;
  const char* second;
  int second_color;
};
// One entry per profile, in the order of config->profile; the numbers are the palette colours of
// the two lines.
static constexpr ProfileNotes kProfileNotes[4] = {
    {"100% BIT-EXACT USA LOROM", 3, "1.5MB CLEAN BASELINE", 0},
    {"2.0MB EXPANDED + BANK $30", 4, "QUELDRAN + AI + CROWN FIXES", 0},
    {"TOLM 0.71 REBALANCE + QUELDRAN", 4, "COMPATIBLE WITH BANK $30 FIX", 0},
    {"KVTR +14 NEW CLASSES (2.0MB)", 5, "CONFLICT: BANK $30 LOCKED", 2},
};

static void render_launcher(const VhGuiMenu* menu, const VhConfig* config, VhSnesCanvas* cv) {
  // Covers the full canvas, so the launcher does not depend on what was there before, unlike the
  // settings, which darken the picture they find.
  draw_snes_tapestry_pillar(cv, 0, 0, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  draw_snes_9slice_box(cv, 80, 24, 640, 400, true);
  draw_snes_header_plate(cv, 96, 40, 608, "VARNHOLD PC  -  CAMPAIGN LAUNCHER", 1);
  draw_snes_tile_text(cv, 104, 80, "BOOT PROFILE (AREA 4)", 4);

  char line[64];
  for (int i = 0; i < 4; ++i) {
    const int t = 117 + 32 * i;
    const bool active = config->profile == i;
    // The active profile is the one in the config, while the highlight follows pointer or cursor;
    // with the keyboard one can therefore stand on a row that is not chosen yet.
    draw_selectable_row_bg(cv, 104, t - 9, 280, 26, active, menu->hover == i || menu->cursor == i);
    snprintf(line, sizeof line, "%c %s", active ? '*' : ' ', vh_config_profile_name(i));
    draw_snes_tile_text(cv, 112, t, line, active ? 1 : 0);
  }

  draw_snes_9slice_box(cv, 104, 244, 280, 92, true);
  draw_snes_compact_text(cv, 116, 256, "PROFILE NOTES:", 1);
  // A profile outside 0 to 2 gets the notes of entry 3, which keeps the index inside the table
  // whatever the config holds.
  const int notes = (config->profile >= 0 && config->profile <= 2) ? config->profile : 3;
  const ProfileNotes& n = kProfileNotes[notes];
  draw_snes_compact_text(cv, 116, 274, n.first, n.first_color);
  draw_snes_compact_text(cv, 116, 290, n.second, n.second_color);

  draw_snes_tile_text(cv, 416, 80, "ROM & ENGINE PATCHES", 4);
  draw_snes_9slice_box(cv, 416, 104, 280, 36, true);
  if (menu->rom_ready) {
    // Whole kilobytes below a megabyte: a 32 KiB cartridge is not "0.0 MB".
    if (menu->rom_size < 1048576) {
      // The size is rounded down to whole kilobytes: 32768 bytes show as 32 KB.
      snprintf(line, sizeof line, "ROM: READY (%u KB)", static_cast<unsigned>(menu->rom_size / 1024));
    } else {
      snprintf(line, sizeof line, "ROM: READY (%.1f MB)", static_cast<double>(menu->rom_size) / 1048576.0);
    }
    draw_snes_compact_text(cv, 428, 111, line, 3);
  } else {
    // Why it would not load, so the player knows what to put where.
    snprintf(line, sizeof line, "ROM: %s", menu->rom_problem ? menu->rom_problem : kVhMenuRomMissing);
    draw_snes_compact_text(cv, 428, 111, line, 2);
  }
  // Which file LAUNCH starts, or was looked at: the end of a long path, which names the file.
  static constexpr int kPathChars = 42;
  draw_snes_compact_text(cv, 428, 124, vh_snes_text_tail(config->rom_path, kPathChars).c_str(), 6);

  static constexpr const char* kOptionLabels[4] = {"MAGIC AI FIX", "CROWN DROP FIX",
                                                   "SIZE TABLE EXT", "AUTO-BOOT NEXT"};
  const bool on_choose = menu->hover == kVhLauncherChoose || menu->cursor == kVhLauncherChoose;
  draw_selectable_row_bg(cv, 416, kChooseRowLine - 9, 280, 26, false, on_choose);
  draw_snes_compact_text(cv, 424, kChooseRowLine, "CHOOSE CARTRIDGE...", on_choose ? 1 : 0);
  const int* option_lines = kOptionRowLines;
  const bool values[4] = {config->magic_ai_fix, config->crown_drop_fix,
                          config->extensible_size_table, config->auto_boot};
  for (int j = 0; j < 4; ++j) {
    const int t = option_lines[j];
    const bool locked = j < 3 && config->profile == 3;
    // A locked row does not light up even with the cursor on it, which matches
    // apply_launcher_row_toggle ignoring it. The cursor can still pass over it.
    const bool lit = !locked && (menu->hover == 4 + j || menu->cursor == 4 + j);
    draw_selectable_row_bg(cv, 416, t - 9, 280, 26, false, lit);
    if (locked) {
      draw_snes_compact_text(cv, 424, t, kOptionLabels[j], 6);
      draw_snes_compact_text(cv, 652, t, "[LOCK]", 2);
    } else {
      draw_snes_compact_text(cv, 424, t, kOptionLabels[j], 0);
      draw_snes_compact_text(cv, 652, t, values[j] ? "[ ON ]" : "[OFF ]", values[j] ? 3 : 6);
    }
  }

  // A message of two lines takes the place of both hints.
  const char* second = strchr(menu->message, '\n');
  const int message_color = menu->message_error ? 2 : 3;
  if (menu->message[0]) {
    // Takes the text up to the newline, or the whole message if it has one line; then the second
    // hint stays visible below it.
    const std::string first(menu->message, second ? second - menu->message : strlen(menu->message));
    draw_snes_compact_text(cv, 416, 318, first.c_str(), message_color);
  } else {
    draw_snes_compact_text(cv, 416, 318, "PRESS [ENTER] TO LAUNCH", 6);
  }
  if (second) draw_snes_compact_text(cv, 416, 334, second + 1, message_color);
  else draw_snes_compact_text(cv, 416, 334, "PRESS [ESC] IN-GAME FOR MENU", 6);

  const bool on_launch = menu->hover == kVhHoverLaunch || menu->cursor == kVhLauncherLaunch;
  const bool on_settings = menu->hover == kVhHoverSettings || menu->cursor == kVhLauncherSettings;
  const bool on_quit = menu->hover == kVhHoverQuit || menu->cursor == kVhLauncherQuit;
  draw_button(cv, 128, 352, 216, 40, "LAUNCH CAMPAIGN", on_launch, on_launch, 3);
  draw_button(cv, 368, 352, 160, 40, "SETTINGS", on_settings, on_settings, 0);
  draw_button(cv, 552, 352, 120, 40, "QUIT", on_quit, on_quit, 2);
}

struct RowText {
  const char* label;
  int label_color;
  const char* value;  // null: no text value
  int value_color;
};

static RowText on_off(const char* label, bool on, int on_color) {
  return {label, 0, on ? "[ ON ]" : "[ OFF ]", on ? on_color : 6};
}

// The rows of the current tab as drawn: labels, values and their colours.
struct SettingsTexts {
  RowText rows[kMaxSettingsRows];
  // The rows point into these buffers, so the struct has to stay where it was filled. A copy's
  // rows would still point into the original, which is why settings_texts fills the caller's
  // struct instead of returning one.
  char scale[16], delay[16], speed[16], ahead[16], rebind_label[40], rebind_value[24];
};

static void settings_texts(const VhGuiMenu* menu, const VhConfig* config, SettingsTexts* t) {
  *t = SettingsTexts{};
  snprintf(t->scale, sizeof t->scale, "< %ux >", static_cast<unsigned>(config->window_scale));
  static constexpr const char* kModeNames[3] = {"< 16:9 WINGS >", "< 16:9 HORIZON >",
                                                "< 4:3 CLASSIC >"};
  static constexpr const char* kPictureNames[4] = {"< SQUARE PIXELS >", "< SQUARE, WHOLE X >",
                                                   "< 4:3 TV >", "< 4:3 TV, WHOLE X >"};
  snprintf(t->delay, sizeof t->delay, "< %u MS >", static_cast<unsigned>(config->latency_ms));
  // The same test as in the SYSTEM rows of apply_settings_row_delta, so the two console rows are
  // greyed exactly when confirm would do nothing there.
  const bool in_game = menu->return_state == kVhMenuHidden;
  if (config->fast_forward == 0) snprintf(t->speed, sizeof t->speed, "< MAX >");
  else snprintf(t->speed, sizeof t->speed, "< %uX >", static_cast<unsigned>(config->fast_forward));
  if (config->run_ahead == 0) snprintf(t->ahead, sizeof t->ahead, "< OFF >");
  else snprintf(t->ahead, sizeof t->ahead, "< %u FRAME%s >", static_cast<unsigned>(config->run_ahead),
                config->run_ahead == 1 ? "" : "S");
  snprintf(t->rebind_label, sizeof t->rebind_label, "BIND < %s >", vh_action_info(menu->rebind_action).label);
  if (menu->capturing) {
    snprintf(t->rebind_value, sizeof t->rebind_value, "KEY OR BUTTON");
  } else {
    // The keys, then the pad's inputs: "F2 / START", "-" for none.
    char keys_text[16], pad_text[16];
    vh_overlay_binding_text(config->keys[menu->rebind_action], 10, keys_text, sizeof keys_text);
    vh_overlay_binding_text(config->pad[menu->rebind_action], 8, pad_text, sizeof pad_text);
    snprintf(t->rebind_value, sizeof t->rebind_value, "%s / %s", keys_text[0] ? keys_text : "-",
             pad_text[0] ? pad_text : "-");
  }
  // Fills the rows of the current tab and leaves the others null. kSettingsRows must not promise
  // more rows than are filled here, or render_settings would draw a null label.
  switch (menu->tab) {
    case kTabVideo:
      // The remainder keeps the index inside the table of three names even if the config holds a
      // larger number.
      t->rows[0] = {"DISPLAY MODE", 0, kModeNames[config->display_mode % 3], 4};
      t->rows[1] = on_off("FULLSCREEN", config->fullscreen, 3);
      t->rows[2] = {"WINDOW SCALE", 0, t->scale, 4};
      t->rows[3] = on_off("CRT SCANLINES", config->crt_scanlines, 3);
      t->rows[4] = on_off("VSYNC", config->vsync, 3);
      t->rows[5] = {"RUN-AHEAD", 0, t->ahead, 4};
      t->rows[kRowPicture] = {"PICTURE", 0, kPictureNames[picture_index(config)], 4};
      break;
    case kTabAudio:
      // A null value means that render_settings draws a gauge and a number for this row;
      // value_centre then falls back to kRowSplitX.
      t->rows[0] = {"MASTER VOLUME", 0, nullptr, 0};
      t->rows[1] = on_off("MUTE AUDIO", config->mute, 2);
      t->rows[kRowSoundDelay] = {"SOUND DELAY", 0, t->delay, 4};
      break;
    case kTabControls:
      t->rows[0] = on_off("MOUSE CONTROL", config->mouse_enabled, 3);
      t->rows[1] = on_off("EDGE PANNING", config->edge_pan_enabled, 3);
      t->rows[2] = {"EDGE PAN SPEED", 0, nullptr, 0};
      t->rows[3] = on_off("POI RADAR [P]", config->poi_radar_enabled, 3);
      t->rows[4] = {"FAST-FORWARD SPEED", 0, t->speed, 4};
      t->rows[5] = {t->rebind_label, 0, t->rebind_value, menu->capturing ? 5 : 4};
      break;
    case kTabSystem:
      t->rows[0] = {"ACTIVE PROFILE", 6, vh_config_profile_name(config->profile), 1};
      t->rows[1] = {"RESET TO DEFAULTS", 5, nullptr, 0};
      t->rows[2] = {"RETURN TO LAUNCHER", 4, nullptr, 0};
      t->rows[3] = {"QUIT TO DESKTOP", 2, nullptr, 0};
      // The console's own buttons, for a game that is running (greyed in the launcher).
      t->rows[kRowSoftReset] = {"SOFT RESET (RESET BUTTON)", in_game ? 0 : 6, nullptr, 0};
      t->rows[kRowPowerCycle] = {"POWER CYCLE", in_game ? 0 : 6, nullptr, 0};
      break;
    default: break;
  }
}

static int value_centre(const VhGuiMenu* menu, const VhConfig* config, int row) {
  // Builds the same texts that are drawn, so the split follows the value as its length changes.
  SettingsTexts t;
  settings_texts(menu, config, &t);
  if (row < 0 || row >= kMaxSettingsRows || !t.rows[row].value) return kRowSplitX;
  // Values end at x 644 and take 8 pixels per character, so the middle is 4 pixels per character
  // to the left: "< OFF >" has 7 characters, starts at 588 and splits at 616.
  return 644 - 4 * vh_snes_text_length(t.rows[row].value);
}

static void render_settings(const VhGuiMenu* menu, const VhConfig* config, VhSnesCanvas* cv) {
  // Darkens what is already in the canvas, so the caller has to supply a fresh picture for each
  // frame; drawing twice on the same pixels would darken them twice.
  for (int i = 0; i < kVhMenuCanvasWidth * kVhMenuCanvasHeight; ++i) {
    // Halves the three colour channels in one shift. The mask removes the bit that each channel
    // hands down to the next: 0x80FF40 shifts to 0x407FA0 and is masked to 0x407F20. The top byte
    // is then set to full.
    cv->pixels[i] = 0xFF000000u | ((cv->pixels[i] >> 1) & 0x7F7F7Fu);
  }
  draw_snes_9slice_box(cv, 120, 40, 560, 368, true);
  draw_snes_header_plate(cv, 136, 52, 528, "SYSTEM CONFIGURATION  [ESC]", 1);
  for (int i = 0; i < kTabCount; ++i) {
    draw_button(cv, 136 + 134 * i, 80, 126, 24, kTabNames[i], menu->tab == i,
                menu->hover == kVhHoverTab0 + i, 0);
  }

  // Has to live until the rows are drawn, because their text pointers lead into it.
  SettingsTexts texts;
  settings_texts(menu, config, &texts);
  const RowText* rows = texts.rows;

  char number[16];
  const int n = settings_row_count(menu->tab);
  for (int i = 0; i < n; ++i) {
    const int t = settings_line(i);
    draw_selectable_row_bg(cv, 144, t - 12, 512, 32, menu->cursor == i, menu->hover == i);
    draw_snes_tile_text(cv, 156, t, rows[i].label, rows[i].label_color);
    if (rows[i].value) {
      draw_snes_tile_text(cv, 644 - 8 * vh_snes_text_length(rows[i].value), t, rows[i].value,
                          rows[i].value_color);
    }
    if (menu->tab == kTabAudio && i == 0) {
      draw_snes_gauge_bar(cv, 404, settings_line(0) - 2, 160, 12, config->master_volume, 100,
                          vh_snes_palette_color(3), kGaugeBack);
      snprintf(number, sizeof number, "%3u%%", static_cast<unsigned>(config->master_volume));
      draw_snes_tile_text(cv, 580, settings_line(0), number, 1);
    } else if (menu->tab == kTabControls && i == 2) {
      // The speed runs from 2 to 8 and the gauge from 0 to 6, so 5 fills half of it and the lowest
      // speed shows an empty bar.
      draw_snes_gauge_bar(cv, 404, settings_line(2) - 2, 160, 12, config->edge_pan_speed - 2, 6,
                          vh_snes_palette_color(4), kGaugeBack);
      snprintf(number, sizeof number, "%u PX", static_cast<unsigned>(config->edge_pan_speed));
      draw_snes_tile_text(cv, 580, settings_line(2), number, 1);
    }
  }

  if (menu->message[0]) {
    // The panel is wide enough for both lines of a message on one.
    std::string line = menu->message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    // Centres the line on x 400; half of a 6-pixel compact character is 3 pixels.
    draw_snes_compact_text(cv, 400 - 3 * vh_snes_text_length(line.c_str()), 110, line.c_str(),
                           menu->message_error ? 2 : 3);
  }
  const bool on_back = menu->hover == kVhHoverBack;
  draw_button(cv, 288, kBackTop, 224, 32,
              menu->return_state == kVhMenuLauncher ? "BACK TO LAUNCHER" : "APPLY & RESUME",
              on_back, on_back, 3);
}

// The question in a box over the middle of the menu.
static void render_confirm(int question, VhSnesCanvas* cv) {
  // Whatever is not the quit question gets the reset text, so a new kind of question needs its own
  // case here and in confirm_key.
  const char* text = question == kVhConfirmQuit ? "QUIT TO DESKTOP?" : "RESET EVERY SETTING?";
  draw_snes_9slice_box(cv, 240, 180, 320, 88, true);
  draw_snes_tile_text(cv, 400 - 4 * vh_snes_text_length(text), 204, text, 1);
  draw_snes_compact_text(cv, 292, 240, "[ENTER] YES      [ESC] NO", 0);
}

static void render_chooser(const VhGuiMenu* menu, VhSnesCanvas* cv) {
  // The same sum that chooser_mouse uses for its outside test, so the drawn edge and the clickable
  // edge agree: three lines end at 160 + 72 + 12 = 244.
  const int bottom = chooser_line_top(menu->chooser_count) + 12;
  draw_snes_9slice_box(cv, kChooserX, kChooserTop, kChooserW, bottom - kChooserTop, true);
  draw_snes_tile_text(cv, 400 - 4 * vh_snes_text_length("CHOOSE CARTRIDGE"), kChooserTop + 16, "CHOOSE CARTRIDGE", 1);
  for (int i = 0; i < menu->chooser_count; i++) {
    const int top = chooser_line_top(i);
    // Pointer and keyboard keep separate positions, so two lines can be lit at once; confirm takes
    // the one under chooser_cursor.
    const bool lit = menu->chooser_cursor == i || menu->hover == kVhHoverChoice0 + i;
    draw_selectable_row_bg(cv, kChooserX + 12, top, kChooserW - 24, kChooserLine - 2, lit, false);
    draw_snes_compact_text(cv, kChooserX + 20, top + 8, menu->chooser[i], lit ? 1 : 0);
  }
}

// The canvas must hold kVhMenuCanvasWidth times kVhMenuCanvasHeight pixels. While the menu is
// hidden it is left untouched.
void vh_gui_menu_render(const VhGuiMenu* menu, const VhConfig* config, u32* canvas) {
  if (!menu || !config || !canvas) return;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, canvas, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  if (menu->state == kVhMenuLauncher) render_launcher(menu, config, &cv);
  else if (menu->state == kVhMenuSettings) render_settings(menu, config, &cv);
  else return;
  // Boxes are drawn after the screen they cover, and the question last, in keeping with the order
  // in which vh_gui_menu_handle_key hands out input.
  if (menu->state == kVhMenuLauncher && menu->chooser_open) render_chooser(menu, &cv);
  if (menu->confirm != kVhConfirmNone) render_confirm(menu->confirm, &cv);
}
