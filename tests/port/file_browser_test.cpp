#include "port/file_browser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "port/gui_menu.h"
#include "port/platform.h"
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
  vh_file_browser_key(&b, kVhMenuKeyLeft);  // back up
  EXPECT_EQ(fs::path(b.dir), dir.path);
  EXPECT_EQ(vh_file_browser_key(&b, kVhMenuKeyBack), kVhBrowserCancelled);
  EXPECT_FALSE(b.open);
  EXPECT_EQ(b.picked, "");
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
  vh_file_browser_key(&b, kVhMenuKeyDown);
  vh_file_browser_key(&b, kVhMenuKeyConfirm);
  vh_file_browser_key(&b, kVhMenuKeyDown);
  ASSERT_EQ(vh_file_browser_key(&b, kVhMenuKeyConfirm), kVhBrowserPicked);
  std::vector<u8> bytes;
  long size = 0;
  ASSERT_EQ(vh_platform_read_regular_file(b.picked.c_str(), 64, &bytes, &size), 0) << b.picked;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "cart");
}

}  // namespace
