/*
 * Walks the disk one folder at a time until a cartridge image is picked or the browser is closed.
 * Opening, entering a folder and going up all go through list(), which replaces the entries and
 * resets cursor, scroll and hover once the folder could be opened. Confirm and mouse clicks meet
 * in activate(), which acts on the entry under the cursor. While `open` is false the handlers and
 * the drawing return at once; a pick or a cancel clears it.
 */
#include "port/file_browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "port/gui_menu.h"
#include "port/platform.h"
#include "port/snes_ui_rasterizer.h"

namespace fs = std::filesystem;

// Layout on the 800 x 448 canvas.
static constexpr int kBoxX = 120, kBoxY = 24, kBoxW = 560, kBoxH = 400;
static constexpr int kRowX = 144, kRowW = 512, kRowTop = 96, kRowH = 24;
static constexpr int kPathChars = 62;
static constexpr u32 kRowLit = 0xFF6E3622;
static constexpr u32 kRowSelected = 0xFF884830;

// Five characters at least, so a bare ".sfc" with no name before it is no cartridge. Case is
// ignored: "GAME.SFC" passes.
static bool is_cartridge(const std::string& name) {
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".sfc" || ext == ".smc";
}

static void list(VhFileBrowser* b, const std::string& dir) {
  std::error_code ec;
  std::vector<VhBrowserEntry> folders, files;
  fs::directory_iterator it(vh_platform_path(dir.empty() ? "." : dir), ec);
  if (ec) return;  // unreadable: the listing stays as it was
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = vh_platform_path_text(it->path().filename());
    if (name.empty() || name[0] == '.') continue;  // hidden files stay hidden
    // Kept apart from the loop's `ec`: an entry whose type cannot be read is just left out and the
    // walk goes on.
    std::error_code e;
    if (it->is_directory(e)) folders.push_back({name, true});
    else if (is_cartridge(name) && it->is_regular_file(e)) files.push_back({name, false});
  }
  // Compares bytes, so capitals sort before small letters: "Zeta" comes before "alpha".
  auto by_name = [](const VhBrowserEntry& a, const VhBrowserEntry& c) { return a.name < c.name; };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  b->dir = dir.empty() ? "." : dir;
  b->entries.clear();
  b->entries.push_back({"..", true});
  b->entries.insert(b->entries.end(), folders.begin(), folders.end());
  b->entries.insert(b->entries.end(), files.begin(), files.end());
  b->cursor = 0;
  b->top = 0;
  b->hover = -1;
}

void vh_file_browser_open(VhFileBrowser* b, const std::string& dir) {
  b->open = true;
  b->picked.clear();
  // Emptied first so that the check below can tell failure: a successful list() leaves at least
  // "..".
  b->entries.clear();
  list(b, dir);
  if (b->entries.empty()) list(b, ".");
}

// Scrolls by the least that shows the cursor: with 12 rows, top 0 and cursor 12, top becomes 1.
static void keep_cursor_shown(VhFileBrowser* b) {
  if (b->cursor < b->top) b->top = b->cursor;
  if (b->cursor >= b->top + kVhBrowserRows) b->top = b->cursor - kVhBrowserRows + 1;
}

// Made absolute first, since "." has no parent in its own text. "/home/u/." normalises to
// "/home/u/", whose empty filename costs one more step up, giving "/home". A root yields itself.
static std::string parent_of(const std::string& dir) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(vh_platform_path(dir), ec).lexically_normal();
  fs::path parent = absolute.parent_path();
  if (absolute.filename().empty()) parent = absolute.parent_path().parent_path();  // "a/b/"
  return vh_platform_path_text(parent.empty() ? absolute : parent);
}

// Enters the folder or picks the file under the cursor.
static int activate(VhFileBrowser* b) {
  if (b->cursor < 0 || b->cursor >= static_cast<int>(b->entries.size())) return kVhBrowserNone;
  // A copy, because list() clears the entries this one comes from.
  const VhBrowserEntry e = b->entries[b->cursor];
  if (e.name == "..") {
    list(b, parent_of(b->dir));
    return kVhBrowserNone;
  }
  const std::string path =
      vh_platform_path_text((vh_platform_path(b->dir) / vh_platform_path(e.name)).lexically_normal());
  if (e.folder) {
    list(b, path);
    return kVhBrowserNone;
  }
  b->picked = path;
  b->open = false;
  return kVhBrowserPicked;
}

int vh_file_browser_key(VhFileBrowser* b, int key) {
  if (!b || !b->open) return kVhBrowserNone;
  const int n = static_cast<int>(b->entries.size());
  switch (key) {
    // Up and down wrap: with 5 entries, up from 0 gives (0 + 4) % 5 = 4. Right pages down and
    // stops at the last entry.
    case kVhMenuKeyUp: b->cursor = n ? (b->cursor + n - 1) % n : 0; break;
    case kVhMenuKeyDown: b->cursor = n ? (b->cursor + 1) % n : 0; break;
    case kVhMenuKeyRight: b->cursor = std::min(n - 1, b->cursor + kVhBrowserRows); break;
    case kVhMenuKeyLeft: list(b, parent_of(b->dir)); return kVhBrowserNone;
    case kVhMenuKeyConfirm: return activate(b);
    case kVhMenuKeyBack:
      b->open = false;
      return kVhBrowserCancelled;
    default: break;
  }
  keep_cursor_shown(b);
  return kVhBrowserNone;
}

int vh_file_browser_mouse(VhFileBrowser* b, int x, int y, bool clicked, int wheel) {
  if (!b || !b->open) return kVhBrowserNone;
  const int n = static_cast<int>(b->entries.size());
  // The wheel moves the view only; the cursor may leave it until the next key brings it back.
  if (wheel != 0) b->top = std::clamp(b->top + wheel, 0, std::max(0, n - kVhBrowserRows));
  b->hover = -1;
  // Rows above the list must go before the division, which rounds toward zero: y = 90 would give
  // -6 / 24 = 0, the first row.
  if (x < kRowX || x >= kRowX + kRowW || y < kRowTop) return kVhBrowserNone;
  const int row = b->top + (y - kRowTop) / kRowH;
  if ((y - kRowTop) / kRowH >= kVhBrowserRows || row >= n) return kVhBrowserNone;
  b->hover = row;
  if (!clicked) return kVhBrowserNone;
  b->cursor = row;
  return activate(b);
}

void vh_file_browser_render(const VhFileBrowser* b, u32* canvas) {
  if (!b || !b->open || !canvas) return;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, canvas, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  draw_snes_9slice_box(&cv, kBoxX, kBoxY, kBoxW, kBoxH, true);
  draw_snes_header_plate(&cv, kBoxX + 16, kBoxY + 16, kBoxW - 32, "CHOOSE THE CARTRIDGE IMAGE", 1);
  char line[96];
  const std::string& dir = b->dir;
  // Keeps the end of a long path: of 100 characters, ".." and the last 60 are shown.
  if (dir.size() > kPathChars) snprintf(line, sizeof line, "..%s", dir.c_str() + dir.size() - (kPathChars - 2));
  else snprintf(line, sizeof line, "%s", dir.c_str());
  draw_snes_compact_text(&cv, kRowX, kBoxY + 52, line, 4);
  const int n = static_cast<int>(b->entries.size());
  for (int r = 0; r < kVhBrowserRows && b->top + r < n; r++) {
    const int i = b->top + r;
    const int y = kRowTop + r * kRowH;
    if (i == b->cursor) draw_snes_rect_fill(&cv, kRowX, y, kRowW, kRowH - 2, kRowSelected);
    else if (i == b->hover) draw_snes_rect_fill(&cv, kRowX, y, kRowW, kRowH - 2, kRowLit);
    const VhBrowserEntry& e = b->entries[i];
    snprintf(line, sizeof line, "%s%s", e.name.substr(0, 56).c_str(), e.folder ? "/" : "");
    draw_snes_tile_text(&cv, kRowX + 8, y + 8, line, e.folder ? 4 : 0);
  }
  // One entry means only "..", so the note never covers a row.
  if (n == 1) draw_snes_compact_text(&cv, kRowX + 8, kRowTop + kRowH + 8, "NO .SFC OR .SMC FILES HERE", 6);
  draw_snes_compact_text(&cv, kRowX, kBoxY + kBoxH - 26,
                         "[ENTER] OPEN  [LEFT] UP A FOLDER  [ESC] CANCEL", 6);
}
