// A file browser for choosing the cartridge image, drawn over the launcher in the look of
// the game's windows: folders and .sfc / .smc files of one folder at a time, moved through
// with the menu keys, page keys and typed letters, or clicked with the mouse.
//
// It lists as a file manager does: folders first, then cartridges, each by name without
// regard to case and with numbers in names by value ("Game 2" before "Game 10"); hidden
// entries (dot-names on POSIX systems, the hidden and system attributes on Windows) are left
// out. Names and paths are shown as they are, in the UI font's UTF-8 text. Going up a folder
// selects the folder just left; on Windows, going up from a drive's root lists the drives.
#pragma once
#include <string>
#include <vector>

#include "snes/types.h"

constexpr int kVhBrowserRows = 12;  // rows shown at once

struct VhBrowserEntry {
  std::string name;
  bool folder;
};

struct VhFileBrowser {
  bool open;
  std::string dir;                      // the folder listed; empty while the drives are listed
  std::vector<VhBrowserEntry> entries;  // ".." first, then folders, then cartridges, by name
  int cursor;
  int top;                              // first row shown
  int hover;                            // row under the mouse, -1 for none
  std::string picked;                   // the file chosen (set when a result says so)
  std::string typed;                    // letters typed in a row, to jump by
  u64 typed_ms;                         // when the last of them came
};

// Results of the key and mouse handlers.
constexpr int kVhBrowserNone = 0;
constexpr int kVhBrowserPicked = 1;     // `picked` holds the chosen file's path
constexpr int kVhBrowserCancelled = 2;  // closed without a choice

// The browser's own keys besides the menu key codes of port/gui_menu.h.
constexpr int kVhBrowserKeyPageUp = 20;
constexpr int kVhBrowserKeyPageDown = 21;
constexpr int kVhBrowserKeyHome = 22;
constexpr int kVhBrowserKeyEnd = 23;
// Letters typed within this long of each other make one name to jump to.
constexpr u64 kVhBrowserTypeGapMs = 1000;

// Where the browser opens: the folder it was last left in (`last_dir`), else the folder of
// the cartridge set unless that is the shipped `demo` (the player's own cartridges are not
// among the program's files), else that of the newest `recent` cartridge that is not the
// demo, else `home`. Folders that are not there are passed over.
std::string vh_file_browser_start_dir(const std::string& last_dir, const std::string& rom_path,
                                      const std::string& demo, const std::vector<std::string>& recent,
                                      const std::string& home);
// Opens the browser on `dir` (the current folder when empty or unreadable).
void vh_file_browser_open(VhFileBrowser* b, const std::string& dir);
// Menu key codes (up/down move, right a page down, confirm enters a folder or picks a file,
// left goes to the parent folder, back closes) and the browser's own page keys.
int vh_file_browser_key(VhFileBrowser* b, int key);
// The key code for an SDL key in the browser: the page keys, else the menu's codes.
int vh_file_browser_key_from_sdl(int sdl_keycode);
// Text typed (UTF-8, as SDL's text input gives it) at `now_ms`: the cursor goes to the first
// entry whose name starts with what was typed since the last pause (case aside); the same
// letter typed again steps through the names starting with it.
void vh_file_browser_type(VhFileBrowser* b, const char* text, u64 now_ms);
// Canvas position; `clicked`: a left press this frame, `wheel`: rows scrolled (+ down).
int vh_file_browser_mouse(VhFileBrowser* b, int x, int y, bool clicked, int wheel);
// Draws the browser over the 800 x 448 canvas.
void vh_file_browser_render(const VhFileBrowser* b, u32* canvas);
// The order of the listing: negative when `a` comes before `b` (case aside, digit runs by
// value, ties by the bytes), 0 only for equal names.
int vh_file_browser_compare(const std::string& a, const std::string& b);
