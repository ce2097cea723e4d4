/*
 * Lists one folder at a time into a caller-held record and moves a cursor through it until a
 * cartridge file is picked or the browser is closed. Keys and clicks end in the same activation
 * step, which enters a folder, goes up a level or stores the chosen path. Changing folder builds
 * the new listing aside and swaps it in once the folder could be opened, so a refused one leaves
 * the screen as it was. An empty `dir` marks the list of drives, and navigation and drawing both
 * branch on it. The handlers and the drawing do nothing until the browser has been opened.
 */
#include "port/file_browser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <SDL_keycode.h>

#include "port/gui_menu.h"
#include "port/paths.h"
#include "port/platform.h"
#include "port/snes_ui_rasterizer.h"

namespace fs = std::filesystem;

// Layout on the 800 x 448 canvas.
static constexpr int kBoxX = 120, kBoxY = 24, kBoxW = 560, kBoxH = 400;
// Twelve rows of 24 end at y = 96 + 288 = 384, above the key help drawn at 398. More rows or a
// taller row would run into it.
static constexpr int kRowX = 144, kRowW = 512, kRowTop = 96, kRowH = 24;
static constexpr int kPathChars = 86;  // compact text across the box
static constexpr int kNameChars = 62;  // tile text across a row, the folder mark included
static constexpr u32 kRowLit = 0xFF6E3622;
static constexpr u32 kRowSelected = 0xFF884830;
static constexpr const char* kDrivesTitle = "DRIVES";

static bool is_cartridge(const std::string& name) {
  // Five bytes means at least one before the extension, so a file named just ".sfc" is no
  // cartridge.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  // The cast matters: `tolower` is undefined for negative values, which bytes of UTF-8 names can
  // be where char is signed.
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext == ".sfc" || ext == ".smc";
}

// Case aside: the capitals of ASCII, Latin-1 and the Cyrillic block as their small letters.
static u32 fold_case(u32 c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, not a letter; adding 32 would make it equal to the division
  // sign at 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks both names in step, taking digit runs as whole numbers and anything else as one folded
// character. "Game 2" against "Game 10" matches up to the digits, then run lengths 1 and 2 decide.
int vh_file_browser_compare(const std::string& a, const std::string& b) {
  const char* p = a.c_str();
  const char* q = b.c_str();
  while (*p && *q) {
    if (is_digit(*p) && is_digit(*q)) {
      // A run of digits is a number: fewer significant digits is smaller.
      while (*p == '0' && is_digit(p[1])) p++;
      while (*q == '0' && is_digit(q[1])) q++;
      // With leading zeros gone, the longer run is the larger number, and equal lengths compare
      // digit by digit. Nothing is converted to an integer, so a run of any length cannot
      // overflow.
      const char* pe = p;
      const char* qe = q;
      while (is_digit(*pe)) pe++;
      while (is_digit(*qe)) qe++;
      if (pe - p != qe - q) return pe - p < qe - q ? -1 : 1;
      for (; p < pe; p++, q++) {
        if (*p != *q) return *p < *q ? -1 : 1;
      }
      continue;
    }
    u32 cp = 0, cq = 0;
    p += vh_snes_utf8_decode(p, &cp);
    q += vh_snes_utf8_decode(q, &cq);
    cp = fold_case(cp);
    cq = fold_case(cq);
    if (cp != cq) return cp < cq ? -1 : 1;
  }
  // One name is the start of the other here; the shorter one sorts first.
  if (*p || *q) return *p ? 1 : -1;
  // Names such as "a" and "A", or "01" and "1", get this far as equals. The raw bytes then decide,
  // which keeps their order fixed from one listing to the next.
  return a == b ? 0 : (a < b ? -1 : 1);
}

static bool by_name(const VhBrowserEntry& a, const VhBrowserEntry& b) {
  return vh_file_browser_compare(a.name, b.name) < 0;
}

static void reset_view(VhFileBrowser* b) {
  b->cursor = 0;
  b->top = 0;
  b->hover = -1;
  b->typed.clear();
}

// Lists `dir`; false (the listing left as it was) when it cannot be read.
static bool list(VhFileBrowser* b, const std::string& dir) {
  std::error_code ec;
  std::vector<VhBrowserEntry> folders, files;
  // The error code form does not throw when the folder cannot be opened. Nothing in `b` has been
  // touched yet, so returning here keeps the old listing.
  fs::directory_iterator it(vh_platform_path(dir.empty() ? "." : dir), ec);
  if (ec) return false;
  // An error while stepping ends the scan, and the entries gathered so far are still listed.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = vh_platform_path_text(it->path().filename());
    if (name.empty() || vh_platform_entry_hidden(it->path())) continue;
    // A separate error code per entry: one whose type cannot be read counts as neither folder nor
    // file and is left out, without ending the scan.
    std::error_code e;
    if (it->is_directory(e)) folders.push_back({name, true});
    else if (is_cartridge(name) && it->is_regular_file(e)) files.push_back({name, false});
  }
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  // The current folder is stored as ".", since an empty `dir` would be taken for the drives.
  b->dir = dir.empty() ? "." : dir;
  b->entries.clear();
  // The directory iterator skips "..", so the row is added by hand.
  b->entries.push_back({"..", true});
  b->entries.insert(b->entries.end(), folders.begin(), folders.end());
  b->entries.insert(b->entries.end(), files.begin(), files.end());
  reset_view(b);
  return true;
}

// Windows: the drives, as the level above every drive's root.
static void list_drives(VhFileBrowser* b, const std::vector<std::string>& drives) {
  b->dir.clear();
  b->entries.clear();
  for (const std::string& d : drives) b->entries.push_back({d, true});
  reset_view(b);
}

std::string vh_file_browser_start_dir(const std::string& last_dir, const std::string& rom_path,
                                      const std::string& demo, const std::vector<std::string>& recent,
                                      const std::string& home) {
  std::error_code ec;
  // Gives an empty string for a path to pass over: none set, the demo, a folder that is gone, or a
  // bare file name with no folder part. The search below goes on while the result is empty.
  auto folder_of = [&](const std::string& path) -> std::string {
    if (path.empty() || vh_platform_same_file(path, demo)) return {};
    const fs::path dir = vh_platform_path(path).parent_path();
    return !dir.empty() && fs::is_directory(dir, ec) ? vh_platform_path_text(dir) : std::string();
  };
  if (!last_dir.empty() && fs::is_directory(vh_platform_path(last_dir), ec)) return last_dir;
  std::string dir = folder_of(rom_path);
  for (size_t i = 0; dir.empty() && i < recent.size(); i++) dir = folder_of(recent[i]);
  if (!dir.empty()) return dir;
  return home.empty() ? std::string(".") : home;
}

void vh_file_browser_open(VhFileBrowser* b, const std::string& dir) {
  b->open = true;
  b->picked.clear();
  // Cleared first, so if both attempts below fail the browser shows an empty list rather than a
  // stale one. The handlers cope with zero entries.
  b->entries.clear();
  if (!list(b, dir)) list(b, ".");
}

static void keep_cursor_shown(VhFileBrowser* b) {
  if (b->cursor < b->top) b->top = b->cursor;
  // With the cursor at 15 and `top` at 0, `top` becomes 15 - 12 + 1 = 4, which puts the cursor on
  // the last row shown.
  if (b->cursor >= b->top + kVhBrowserRows) b->top = b->cursor - kVhBrowserRows + 1;
}

// Matches the exact bytes. Without a match the cursor stays where the new listing put it, at the
// top.
static void select_named(VhFileBrowser* b, const std::string& name) {
  for (size_t i = 0; i < b->entries.size(); i++) {
    if (b->entries[i].name == name) {
      b->cursor = static_cast<int>(i);
      keep_cursor_shown(b);
      return;
    }
  }
}

// One folder up, with the folder left selected. Above a root: the drives where the system
// has them (the root's drive selected), else the root stays.
static void go_up(VhFileBrowser* b) {
  if (b->dir.empty()) return;  // the drives are the top
  std::error_code ec;
  // A relative `dir` such as "." has no usable parent, so it is made absolute first. "/a/b/."
  // normalizes to "/a/b/", whose file name is empty; the next line trims that to "/a/b", or going
  // up would land in the same folder.
  fs::path absolute = fs::absolute(vh_platform_path(b->dir), ec).lexically_normal();
  if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();  // "a/b/"
  if (!absolute.has_relative_path()) {
    const std::vector<std::string> drives = vh_platform_drives();
    if (drives.empty()) return;
    // A drive's name is its letter and a colon, in either case ("c:" is "C:").
    std::string drive = vh_platform_path_text(absolute.root_name());
    vh_snes_text_upper(drive.data());
    list_drives(b, drives);
    select_named(b, drive);
    return;
  }
  const std::string left = vh_platform_path_text(absolute.filename());
  if (list(b, vh_platform_path_text(absolute.parent_path()))) select_named(b, left);
}

// Enters the folder or picks the file under the cursor.
static int activate(VhFileBrowser* b) {
  if (b->cursor < 0 || b->cursor >= static_cast<int>(b->entries.size())) return kVhBrowserNone;
  // A copy, because `list` clears the entries and a reference would be left dangling.
  const VhBrowserEntry e = b->entries[b->cursor];
  if (b->dir.empty()) {
    // "C:" alone means the current folder on that drive; the backslash makes it the root.
    list(b, e.name + "\\");
    return kVhBrowserNone;
  }
  if (e.name == "..") {
    go_up(b);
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

// Movement keys fall out of the switch to the shared end, which drops the typed name and scrolls
// the cursor into view. Page keys stop at the ends of the list, while up and down wrap around.
int vh_file_browser_key(VhFileBrowser* b, int key) {
  if (!b || !b->open) return kVhBrowserNone;
  const int n = static_cast<int>(b->entries.size());
  const int last = std::max(0, n - 1);
  switch (key) {
    // Adding n - 1 instead of subtracting 1 keeps the remainder from going negative: with 5
    // entries, 0 goes to 4.
    case kVhMenuKeyUp: b->cursor = n ? (b->cursor + n - 1) % n : 0; break;
    case kVhMenuKeyDown: b->cursor = n ? (b->cursor + 1) % n : 0; break;
    case kVhMenuKeyRight:
    case kVhBrowserKeyPageDown: b->cursor = std::min(last, b->cursor + kVhBrowserRows); break;
    case kVhBrowserKeyPageUp: b->cursor = std::max(0, b->cursor - kVhBrowserRows); break;
    case kVhBrowserKeyHome: b->cursor = 0; break;
    case kVhBrowserKeyEnd: b->cursor = last; break;
    case kVhMenuKeyLeft: go_up(b); return kVhBrowserNone;
    case kVhMenuKeyConfirm: return activate(b);
    case kVhMenuKeyBack:
      b->open = false;
      return kVhBrowserCancelled;
    // Other keys (a letter's own key press comes before its text) leave the typed name be.
    default: return kVhBrowserNone;
  }
  b->typed.clear();
  keep_cursor_shown(b);
  return kVhBrowserNone;
}

int vh_file_browser_key_from_sdl(int sdl_keycode) {
  switch (sdl_keycode) {
    case SDLK_UP: return kVhMenuKeyUp;
    case SDLK_DOWN: return kVhMenuKeyDown;
    case SDLK_LEFT:
    case SDLK_BACKSPACE: return kVhMenuKeyLeft;
    case SDLK_RIGHT: return kVhMenuKeyRight;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kVhMenuKeyConfirm;
    case SDLK_ESCAPE: return kVhMenuKeyBack;
    case SDLK_PAGEUP: return kVhBrowserKeyPageUp;
    case SDLK_PAGEDOWN: return kVhBrowserKeyPageDown;
    case SDLK_HOME: return kVhBrowserKeyHome;
    case SDLK_END: return kVhBrowserKeyEnd;
    default: return kVhMenuKeyNone;
  }
}

// Whether `name` starts with `prefix`, case aside.
static bool starts_with_folded(const std::string& name, const std::string& prefix) {
  const char* p = name.c_str();
  const char* q = prefix.c_str();
  while (*q) {
    u32 cp = 0, cq = 0;
    const int np = vh_snes_utf8_decode(p, &cp);
    // The name ran out before the prefix did, so it cannot match.
    if (np == 0) return false;
    q += vh_snes_utf8_decode(q, &cq);
    p += np;
    if (fold_case(cp) != fold_case(cq)) return false;
  }
  return true;
}

void vh_file_browser_type(VhFileBrowser* b, const char* text, u64 now_ms) {
  if (!b || !b->open || !text || !*text) return;
  // A gap of exactly 1000 ms still continues the name; a longer one starts a new one.
  if (b->typed.empty() || now_ms - b->typed_ms > kVhBrowserTypeGapMs) b->typed.clear();
  b->typed += text;
  b->typed_ms = now_ms;
  const int n = static_cast<int>(b->entries.size());
  if (n == 0) return;
  // One letter, or the same letter again and again: the next name with that letter, from
  // the one after the cursor. A longer name: the first match from the cursor on.
  u32 first = 0;
  const int first_len = vh_snes_utf8_decode(b->typed.c_str(), &first);
  bool repeated = true;
  for (size_t at = 0; at < b->typed.size();) {
    u32 c = 0;
    const int len = vh_snes_utf8_decode(b->typed.c_str() + at, &c);
    repeated = repeated && fold_case(c) == fold_case(first);
    at += static_cast<size_t>(len);
  }
  // "ss" is searched as "s" from the row after the cursor, so repeats step onward. "so" is
  // searched whole from the cursor itself, so a row already reached by "s" is kept if it still
  // fits.
  const std::string prefix = repeated ? b->typed.substr(0, static_cast<size_t>(first_len)) : b->typed;
  const int start = repeated ? b->cursor + 1 : b->cursor;
  // Goes round the list once, wrapping past the end. For a repeated letter the current row comes
  // last, so a sole match stays selected.
  for (int k = 0; k < n; k++) {
    const int i = (start + k) % n;
    if (b->entries[i].name != ".." && starts_with_folded(b->entries[i].name, prefix)) {
      b->cursor = i;
      keep_cursor_shown(b);
      return;
    }
  }
}

int vh_file_browser_mouse(VhFileBrowser* b, int x, int y, bool clicked, int wheel) {
  if (!b || !b->open) return kVhBrowserNone;
  const int n = static_cast<int>(b->entries.size());
  // The wheel moves the view and not the cursor, which may scroll out of sight until the next
  // movement key. With 30 entries `top` stops at 18.
  if (wheel != 0) b->top = std::clamp(b->top + wheel, 0, std::max(0, n - kVhBrowserRows));
  b->hover = -1;
  // Points above the rows must be turned away before the division: it rounds toward zero, so y =
  // 90 would give (90 - 96) / 24 = 0 and hit the first row.
  if (x < kRowX || x >= kRowX + kRowW || y < kRowTop) return kVhBrowserNone;
  const int row = b->top + (y - kRowTop) / kRowH;
  if ((y - kRowTop) / kRowH >= kVhBrowserRows || row >= n) return kVhBrowserNone;
  b->hover = row;
  if (!clicked) return kVhBrowserNone;
  b->cursor = row;
  return activate(b);
}

// A name cut to `chars` characters: its head kept and "..." after it (a long path is cut
// the other way, vh_snes_text_tail, as it reads best by its last folders).
static std::string clipped(const std::string& text, int chars) {
  if (vh_snes_text_length(text.c_str()) <= chars) return text;
  size_t at = 0;
  // Steps by whole characters, so a multi-byte one is never split. A limit of 62 keeps 59 and
  // leaves 3 for the dots.
  for (int k = 0; k < chars - 3 && at < text.size(); k++) {
    at += static_cast<size_t>(vh_snes_utf8_decode(text.c_str() + at, nullptr));
  }
  return text.substr(0, at) + "...";
}

void vh_file_browser_render(const VhFileBrowser* b, u32* canvas) {
  if (!b || !b->open || !canvas) return;
  VhSnesCanvas cv;
  vh_snes_canvas_init(&cv, canvas, kVhMenuCanvasWidth, kVhMenuCanvasHeight);
  draw_snes_9slice_box(&cv, kBoxX, kBoxY, kBoxW, kBoxH, true);
  draw_snes_header_plate(&cv, kBoxX + 16, kBoxY + 16, kBoxW - 32, "CHOOSE THE CARTRIDGE IMAGE", 1);
  const std::string where = b->dir.empty() ? std::string(kDrivesTitle) : vh_snes_text_tail(b->dir.c_str(), kPathChars);
  draw_snes_compact_text(&cv, kRowX, kBoxY + 52, where.c_str(), 4);
  const int n = static_cast<int>(b->entries.size());
  for (int r = 0; r < kVhBrowserRows && b->top + r < n; r++) {
    const int i = b->top + r;
    const int y = kRowTop + r * kRowH;
    // The cursor's colour wins when the mouse is on the same row. The fill is 2 pixels short of
    // the row height, leaving a gap between neighbours.
    if (i == b->cursor) draw_snes_rect_fill(&cv, kRowX, y, kRowW, kRowH - 2, kRowSelected);
    else if (i == b->hover) draw_snes_rect_fill(&cv, kRowX, y, kRowW, kRowH - 2, kRowLit);
    const VhBrowserEntry& e = b->entries[i];
    // A folder name gives up one character for its slash, so both kinds of row stay within 62.
    const std::string line = e.folder ? clipped(e.name, kNameChars - 1) + "/" : clipped(e.name, kNameChars);
    draw_snes_tile_text(&cv, kRowX + 8, y + 8, line.c_str(), e.folder ? 4 : 0);
  }
  // A single entry in a folder is the ".." row, so the note goes in the empty row beneath. A lone
  // drive also makes one entry, hence the check on `dir`.
  if (n == 1 && !b->dir.empty()) {
    draw_snes_compact_text(&cv, kRowX + 8, kRowTop + kRowH + 8, "NO .SFC OR .SMC FILES HERE", 6);
  }
  draw_snes_compact_text(&cv, kRowX, kBoxY + kBoxH - 26,
                         "[ENTER] OPEN  [LEFT] UP A FOLDER  [PGUP/PGDN] PAGE  TYPE A NAME TO JUMP  [ESC] CANCEL", 6);
}
