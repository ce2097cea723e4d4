#include "port/file_browser.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "port/gui_menu.h"
#include "port/platform.h"
#include "port/snes_ui_rasterizer.h"
#include "support/golden.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const VhFileBrowser& b) {
  std::vector<std::string> out;
  for (const VhBrowserEntry& e : b.entries) out.push_back(e.name + (e.folder ? "/" : ""));
  return out;
}

// Folders, then cartridges (.sfc and .smc in any case), each by name; hidden files and other
// files are left out; ".." always leads.
TEST(FileBrowser, ListsFoldersAndCartridgesAndMovesThroughThem) {
  ScratchDir dir;
  fs::create_directories(dir.path / "b_folder");
  fs::create_directories(dir.path / "a_folder");
  fs::create_directories(dir.path / ".hidden_folder");
  for (const char* f : {"zeta.sfc", "Alpha.SMC", "readme.txt", ".secret.sfc", "sfc"}) write_text(dir.path / f, "x");
  VhFileBrowser b{};
  vh_file_browser_open(&b, dir.path.string());
  ASSERT_TRUE(b.open);
  EXPECT_EQ(names(b), (std::vector<std::string>{"../", "a_folder/", "b_folder/", "Alpha.SMC", "zeta.sfc"}));

  EXPECT_EQ(vh_file_browser_key(&b, kVhMenuKeyUp), kVhBrowserNone);
  EXPECT_EQ(b.cursor, 4) << "up from the first row wraps";
  EXPECT_EQ(vh_file_browser_key(&b, kVhMenuKeyConfirm), kVhBrowserPicked);
  EXPECT_EQ(b.picked, (dir.path / "zeta.sfc").string());
  EXPECT_FALSE(b.open);

  vh_file_browser_open(&b, dir.path.string());
  vh_file_browser_key(&b, kVhMenuKeyDown);
  EXPECT_EQ(vh_file_browser_key(&b, kVhMenuKeyConfirm), kVhBrowserNone);  // into a_folder
  EXPECT_EQ(b.dir, (dir.path / "a_folder").string());
  EXPECT_EQ(names(b), (std::vector<std::string>{"../"}));
  vh_file_browser_key(&b, kVhMenuKeyLeft);  // back up, the folder left selected
  EXPECT_EQ(fs::path(b.dir), dir.path);
  EXPECT_EQ(b.cursor, 1);
  EXPECT_EQ(vh_file_browser_key(&b, kVhMenuKeyBack), kVhBrowserCancelled);
  EXPECT_FALSE(b.open);
  EXPECT_EQ(b.picked, "");
}

// Where the browser opens: where it was left, else beside the player's cartridge, never in
// the program's own folder of the shipped demo (passed over for the recent list, then home).
TEST(FileBrowser, StartsWhereThePlayersCartridgesAre) {
  ScratchDir dir;
  for (const char* d : {"roms", "left", "share/demo", "home"}) fs::create_directories(dir.path / d);
  const std::string roms = (dir.path / "roms").string(), left = (dir.path / "left").string();
  const std::string home = (dir.path / "home").string();
  const std::string demo = (dir.path / "share" / "demo" / "varnhold_demo.sfc").string();
  write_text(demo, "x");
  const std::string mine = (dir.path / "roms" / "mine.sfc").string();
  const std::string gone = (dir.path / "gone" / "old.sfc").string();
  const struct {
    const char* what;
    std::string last, rom;
    std::vector<std::string> recent;
    std::string want;
  } cases[] = {
      {"where it was left", left, mine, {mine}, left},
      {"a folder left that is gone", (dir.path / "gone").string(), mine, {}, roms},
      {"the cartridge's folder", "", mine, {}, roms},
      {"the demo set: the newest of the player's own", "", demo, {demo, gone, mine}, roms},
      {"the demo and nothing else: home", "", demo, {demo}, home},
      {"nothing known: home", "", "varnhold.sfc", {}, home},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs::path(vh_file_browser_start_dir(c.last, c.rom, demo, c.recent, home)), fs::path(c.want)) << c.what;
  }
}

TEST(FileBrowser, MouseScrollsHoversAndPicks) {
  ScratchDir dir;
  for (int i = 0; i < 20; i++) write_text(dir.path / ("game" + std::to_string(10 + i) + ".sfc"), "x");
  VhFileBrowser b{};
  vh_file_browser_open(&b, dir.path.string());
  ASSERT_EQ(b.entries.size(), 21u);
  EXPECT_EQ(vh_file_browser_mouse(&b, 300, 96 + 24 * 3 + 5, false, 0), kVhBrowserNone);
  EXPECT_EQ(b.hover, 3);
  // Scrolled by more than there is: the last rows fill the list.
  EXPECT_EQ(vh_file_browser_mouse(&b, 10, 10, false, 100), kVhBrowserNone);
  EXPECT_EQ(b.top, 21 - kVhBrowserRows);
  EXPECT_EQ(b.hover, -1);
  EXPECT_EQ(vh_file_browser_mouse(&b, 300, 96 + 24 * (kVhBrowserRows - 1) + 5, true, 0), kVhBrowserPicked);
  EXPECT_EQ(b.picked, (dir.path / "game29.sfc").string());
  // Below the last row shown nothing is hit.
  vh_file_browser_open(&b, dir.path.string());
  EXPECT_EQ(vh_file_browser_mouse(&b, 300, 96 + 24 * kVhBrowserRows + 5, true, 0), kVhBrowserNone);
  EXPECT_TRUE(b.open);
}

// A folder and a cartridge named outside any one code page: listed under their own names,
// entered, left and picked as UTF-8 paths that the file reader opens (on Windows the
// code-page conversions of std::filesystem turned these names into question marks).
TEST(FileBrowser, NamesOutsideTheCodePageAreListedEnteredAndPicked) {
  ScratchDir dir;
  const std::string root = vh_platform_path_text(dir.path);
  const std::string folder = "Спасибо テスト";
  const std::string cartridge = "ゲーム.sfc";
  fs::create_directories(vh_platform_path(root) / vh_platform_path(folder));
  write_text(vh_platform_path(root) / vh_platform_path(folder) / vh_platform_path(cartridge), "cart");

  VhFileBrowser b{};
  vh_file_browser_open(&b, root);
  ASSERT_EQ(names(b), (std::vector<std::string>{"../", folder + "/"}));
  vh_file_browser_key(&b, kVhMenuKeyDown);
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  EXPECT_EQ(vh_platform_path(b.dir), vh_platform_path(root) / vh_platform_path(folder));
  ASSERT_EQ(names(b), (std::vector<std::string>{"../", cartridge}));
  vh_file_browser_key(&b, kVhMenuKeyLeft);
  EXPECT_EQ(vh_platform_path(b.dir), dir.path) << b.dir;
  EXPECT_EQ(b.cursor, 1) << "the folder left is selected";
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  vh_file_browser_key(&b, kVhMenuKeyDown);
  ASSERT_EQ(vh_file_browser_key(&b, kVhMenuKeyConfirm), kVhBrowserPicked);
  std::vector<u8> bytes;
  long size = 0;
  ASSERT_EQ(vh_platform_read_regular_file(b.picked.c_str(), 64, &bytes, &size), 0) << b.picked;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "cart");
}

// The order a file manager shows: case aside, numbers by value, folders before files.
TEST(FileBrowser, SortsAsTheFileManagerDoes) {
  const struct { const char* a; const char* b; int sign; } cases[] = {
      {"alpha", "Zeta", -1},            // case aside (byte order would put "Z" first)
      {"Zeta", "alpha", 1},
      {"alpha", "alpha_game", -1},      // a prefix first
      {"My Roms", "my_roms", -1},       // blank before underscore
      {"Game 2", "Game 10", -1},        // numbers by value
      {"Game 7", "Game 007", 1},        // equal values: the bytes decide, never 0
      {"Game 10", "game 10", -1},
      {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD1\x91\xD0\xBB", 1},  // Cyrillic capitals fold too
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", -1},          // and Latin-1 ones
      {"same", "same", 0},
  };
  for (const auto& c : cases) {
    const int got = vh_file_browser_compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

// The hard names of a player's folder, drawn as they are: small letters, underscores, the
// blank kept apart from the underscore, Cyrillic letters, the CJK ones as boxes; sorted as a
// file manager does, the dot-folder left out.
TEST(FileBrowser, HardNamesAreListedSortedAndDrawnAsTheyAre) {
  ScratchDir dir;
  const fs::path root = dir.path;
  for (const char* f : {"my_roms", "My Roms", "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE "
                        "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "alpha_game", "Zeta", "alpha", ".config"}) {
    fs::create_directories(root / vh_platform_path(f));
  }
  write_text(root / vh_platform_path("\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.sfc"), "x");
  write_text(root / "Game (Europe) [!] {v1.1} ~@'-.sfc", "x");
  VhFileBrowser b{};
  vh_file_browser_open(&b, vh_platform_path_text(root));
  EXPECT_EQ(names(b), (std::vector<std::string>{
                          "../", "alpha/", "alpha_game/", "My Roms/", "my_roms/", "Zeta/",
                          "\xD0\xA1\xD0\xBF\xD0\xB0\xD1\x81\xD0\xB8\xD0\xB1\xD0\xBE \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/",
                          "Game (Europe) [!] {v1.1} ~@'-.sfc", "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.sfc"}));
  // The path line is the scratch folder's: a fixed one, with the separators and letters a
  // Windows player's path has, is drawn in its place.
  b.dir = "C:\\Users\\\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA\\My Roms";
  b.cursor = 4;
  Image shot;
  shot.width = kVhMenuCanvasWidth;
  shot.height = kVhMenuCanvasHeight;
  shot.pixels.assign(static_cast<size_t>(shot.width) * shot.height, 0xFF000000u);
  vh_file_browser_render(&b, shot.pixels.data());
  expect_golden_png(shot, "file_browser_names");
}

TEST(FileBrowser, PageKeysAndTypedNamesMoveTheCursor) {
  ScratchDir dir;
  for (const char* f : {"Apple", "apricot", "banana", "Berry", "cherry"}) fs::create_directories(dir.path / f);
  for (int i = 0; i < 20; i++) write_text(dir.path / ("game" + std::to_string(10 + i) + ".sfc"), "x");
  VhFileBrowser b{};
  vh_file_browser_open(&b, dir.path.string());
  ASSERT_EQ(b.entries.size(), 26u);
  const struct { int key; int cursor; int top; } keys[] = {
      {kVhBrowserKeyPageDown, 12, 1}, {kVhBrowserKeyPageDown, 24, 13}, {kVhBrowserKeyPageDown, 25, 14},
      {kVhBrowserKeyPageUp, 13, 13},  {kVhBrowserKeyHome, 0, 0},       {kVhBrowserKeyEnd, 25, 14},
      {kVhBrowserKeyPageUp, 13, 13},  {kVhBrowserKeyPageUp, 1, 1},     {kVhBrowserKeyPageUp, 0, 0},
  };
  for (const auto& k : keys) {
    vh_file_browser_key(&b, k.key);
    EXPECT_EQ(b.cursor, k.cursor) << "key " << k.key;
    EXPECT_EQ(b.top, k.top) << "key " << k.key;
  }
  // Typing: a name's start case aside; the same letter again steps on; a pause starts over.
  const struct { const char* text; u64 at_ms; const char* name; } typed[] = {
      {"b", 1000, "banana"}, {"b", 1200, "Berry"},  {"b", 1400, "banana"},
      {"a", 5000, "Apple"},  {"p", 5100, "Apple"},  {"r", 5200, "apricot"},
      {"G", 9000, "game10.sfc"}, {"a", 9100, "game10.sfc"}, {"me2", 9200, "game20.sfc"},
      {"z", 20000, "game20.sfc"},  // no such name: the cursor stays
  };
  for (const auto& t : typed) {
    // As SDL delivers a letter: its key press (no browser key) first, then its text.
    vh_file_browser_key(&b, vh_file_browser_key_from_sdl('a'));
    vh_file_browser_type(&b, t.text, t.at_ms);
    ASSERT_GE(b.cursor, 0);
    EXPECT_EQ(b.entries[b.cursor].name, t.name) << "after typing " << t.text;
    EXPECT_GE(b.cursor, b.top);
    EXPECT_LT(b.cursor, b.top + kVhBrowserRows) << "the cursor is kept in view";
  }
}

#ifdef _WIN32
// Above a drive's root the drives are listed; the root's drive is selected, and entering a
// drive lists its root.
TEST(FileBrowser, AboveADriveRootTheDrivesAreListed) {
  VhFileBrowser b{};
  vh_file_browser_open(&b, "C:\\");
  ASSERT_EQ(b.dir, "C:\\");
  vh_file_browser_key(&b, kVhMenuKeyLeft);
  EXPECT_EQ(b.dir, "") << "the drives";
  const std::vector<std::string> drives = vh_platform_drives();
  ASSERT_FALSE(drives.empty());
  ASSERT_EQ(b.entries.size(), drives.size());
  ASSERT_EQ(b.entries[b.cursor].name, "C:");
  vh_file_browser_key(&b, kVhMenuKeyLeft);
  EXPECT_EQ(b.dir, "") << "the drives are the top";
  b.cursor = static_cast<int>(b.entries.size()) - 1;
  const std::string last = b.entries[b.cursor].name;
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  EXPECT_EQ(b.dir, last + "\\");
  EXPECT_EQ(b.entries[0].name, "..");
  // Back up by the ".." row too.
  b.cursor = 0;
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  EXPECT_EQ(b.dir, "");
  EXPECT_EQ(b.entries[b.cursor].name, last);
}

// Hidden and system entries are left out as Explorer leaves them out, whatever their names.
TEST(FileBrowser, HiddenAndSystemAttributesHideEntries) {
  ScratchDir dir;
  for (const char* f : {"AppData", "System Volume Information", "Games"}) fs::create_directories(dir.path / f);
  write_text(dir.path / "thumbs.sfc", "x");
  write_text(dir.path / "game.sfc", "x");
  ASSERT_TRUE(SetFileAttributesW((dir.path / "AppData").c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW((dir.path / "System Volume Information").c_str(),
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW((dir.path / "thumbs.sfc").c_str(), FILE_ATTRIBUTE_HIDDEN));
  VhFileBrowser b{};
  vh_file_browser_open(&b, vh_platform_path_text(dir.path));
  EXPECT_EQ(names(b), (std::vector<std::string>{"../", "Games/", "game.sfc"}));
}

// A drive the package check maps (VH_TEST_DRIVE, e.g. "D:", holding a folder named
// VH_TEST_DRIVE_NAME): reached from C:\ through the drives, and its names listed.
TEST(FileBrowser, AnotherDriveIsReachedFromTheDrives) {
  // The folder's name as UTF-8 (getenv would give it in the ANSI code page).
  const wchar_t* wide_name = _wgetenv(L"VH_TEST_DRIVE_NAME");
  const char* drive = getenv("VH_TEST_DRIVE");
  const std::string name = wide_name ? vh_platform_path_text(fs::path(wide_name)) : std::string();
  if (!drive || name.empty()) GTEST_SKIP() << "VH_TEST_DRIVE and VH_TEST_DRIVE_NAME name a mapped drive and a folder on it";
  VhFileBrowser b{};
  vh_file_browser_open(&b, "C:\\");
  vh_file_browser_key(&b, kVhMenuKeyLeft);
  ASSERT_EQ(b.dir, "");
  vh_file_browser_type(&b, drive, 0);
  ASSERT_EQ(b.entries[b.cursor].name, drive);
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  EXPECT_EQ(b.dir, std::string(drive) + "\\");
  EXPECT_NE(std::find_if(b.entries.begin(), b.entries.end(), [&](const VhBrowserEntry& e) { return e.name == name; }),
            b.entries.end())
      << "no " << name << " on " << drive;
}
#else
// One root and no drives: going up from it stays there.
TEST(FileBrowser, TheRootIsTheTop) {
  VhFileBrowser b{};
  vh_file_browser_open(&b, "/");
  vh_file_browser_key(&b, kVhMenuKeyLeft);
  EXPECT_EQ(b.dir, "/");
  EXPECT_EQ(b.entries[0].name, "..");
}
#endif

}  // namespace
