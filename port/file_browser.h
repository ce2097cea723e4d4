// A file browser for choosing the cartridge image, drawn over the launcher in the look of
// the game's windows: folders and .sfc / .smc files of one folder at a time, moved through
// with the menu keys or clicked with the mouse.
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
  std::string dir;                     // the folder listed
  std::vector<VhBrowserEntry> entries;  // ".." first, then folders, then cartridges, by name
  int cursor;
  int top;                             // first row shown
  int hover;                           // row under the mouse, -1 for none
  std::string picked;                  // the file chosen (set when a result says so)
};

// Results of the key and mouse handlers.
constexpr int kVhBrowserNone = 0;
constexpr int kVhBrowserPicked = 1;     // `picked` holds the chosen file's path
constexpr int kVhBrowserCancelled = 2;  // closed without a choice

// Opens the browser on `dir` (the current folder when empty or unreadable).
void vh_file_browser_open(VhFileBrowser* b, const std::string& dir);
// Menu key codes of port/gui_menu.h: up/down move, confirm enters a folder or picks a file,
// left goes to the parent folder, back closes.
int vh_file_browser_key(VhFileBrowser* b, int key);
// Canvas position; `clicked`: a left press this frame, `wheel`: rows scrolled (+ down).
int vh_file_browser_mouse(VhFileBrowser* b, int x, int y, bool clicked, int wheel);
// Draws the browser over the 800 x 448 canvas.
void vh_file_browser_render(const VhFileBrowser* b, u32* canvas);
