// The platform layer on the system it was built for: the same cases run on Linux and, from
// the cross build, on Windows (under Wine here).
#include "port/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "port/atomic_file.h"
#include "port/paths.h"
#include "support/test_env.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A path as the program holds it: UTF-8 on every system.
std::string utf8(const fs::path& path) {
  // In C++20 u8string() returns char8_t elements, which do not convert to std::string, so the
  // bytes are copied one by one and keep their values.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The inverse of utf8(). The char8_t string tells std::filesystem that the bytes are UTF-8; built
// from a plain std::string, Windows would read them in the ANSI code page and a Cyrillic name
// would point elsewhere.
fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Gives an empty string both for an empty file and for one that cannot be opened, so comparing the
// result with a non-empty text also proves that the file opened.
std::string read_back(const std::string& path) {
  std::string text;
  if (FILE* f = vh_platform_fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    fclose(f);
  }
  return text;
}

VhWriteStatus write_string(const std::string& path, const std::string& text) {
  return vh_atomic_write_file(path.c_str(), text.data(), text.size());
}

// Counts direct children only, subfolders included. The write tests use it to notice a temporary
// file left beside the target.
size_t entries_in(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    count++;
  }
  return count;
}

TEST(Platform, FilesInAFolderWithANonAsciiNameAreWrittenReadAndDated) {
  ScratchDir dir;
  const std::string folder = utf8(dir.path / fs::path(u8"Спасибо テスト"));
  fs::create_directory(from_utf8(folder));
  const std::string file = folder + "/слот 1.state";
  ASSERT_EQ(write_string(file, "first"), VhWriteStatus::written);
  // The second write meets an existing file, so replacement is exercised as well as creation.
  ASSERT_EQ(write_string(file, "second"), VhWriteStatus::written);
  EXPECT_EQ(read_back(file), "second");
  EXPECT_TRUE(fs::is_regular_file(from_utf8(file)));
  // The replacement left no temporary beside it.
  EXPECT_EQ(entries_in(from_utf8(folder)), 1u);
  time_t when = 0;
  ASSERT_TRUE(vh_platform_file_time(file.c_str(), &when));
  // The signed difference accepts a stamp slightly ahead of the clock as well as behind it; an
  // hour of slack still catches a wrong epoch or unit.
  EXPECT_LT(std::llabs(static_cast<long long>(when) - static_cast<long long>(time(nullptr))), 3600);
  EXPECT_FALSE(vh_platform_file_time((folder + "/missing").c_str(), &when));
}

TEST(Platform, AReadOnlyFileIsLeftAlone) {
  ScratchDir dir;
  const std::string file = utf8(dir.path / "battery.srm");
  ASSERT_EQ(write_string(file, "kept"), VhWriteStatus::written);
  // All three write bits go, so the file is read-only for owner, group and others alike.
  fs::permissions(from_utf8(file), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  char reason[128] = "";
  EXPECT_EQ(vh_atomic_write_file(file.c_str(), "lost", 4, reason, sizeof(reason)), VhWriteStatus::read_only);
  EXPECT_STREQ(reason, "the file is read-only; left unchanged");
  EXPECT_EQ(read_back(file), "kept");
  EXPECT_EQ(entries_in(dir.path), 1u);
  // Windows refuses to delete a read-only file, so the write bit comes back before the scratch
  // folder goes out of use.
  fs::permissions(from_utf8(file), fs::perms::owner_write, fs::perm_options::add);
}

TEST(Platform, AFolderIsNeverReplacedByAFile) {
  ScratchDir dir;
  const std::string folder = utf8(dir.path / "slots");
  fs::create_directory(from_utf8(folder));
  EXPECT_EQ(write_string(folder, "x"), VhWriteStatus::failed);
  EXPECT_TRUE(fs::is_directory(from_utf8(folder)));
  // The one entry is the folder itself, so the failed write left no temporary next to it.
  EXPECT_EQ(entries_in(dir.path), 1u);
}

TEST(Platform, ReadingTakesOnlyWholeRegularFilesWithinTheLimit) {
  ScratchDir dir;
  const std::string file = utf8(dir.path / "image.sfc");
  ASSERT_EQ(write_string(file, "0123456789"), VhWriteStatus::written);
  const std::string empty = utf8(dir.path / "empty.sfc");
  ASSERT_EQ(write_string(empty, ""), VhWriteStatus::written);
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  struct Case {
    std::string path;
    size_t capacity;
    // As the rows show, 0 means read, 1 larger than the capacity, -1 missing, and 2 something that
    // is not a usable file: a folder, a device or an empty file.
    int result;
    long size;  // -1: not reported
  };
  const Case cases[] = {
      {file, 10, 0, 10},
      {file, 9, 1, 10},  // too large: the size is reported
      {utf8(dir.path / "missing.sfc"), 100, -1, -1},
      {utf8(dir.path), 100, 2, -1},  // a folder
      {device, 100, 2, -1},          // a device never blocks or yields endless bytes
      {empty, 100, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<u8> out;
    long size = -1;
    EXPECT_EQ(vh_platform_read_regular_file(c.path.c_str(), c.capacity, &out, &size), c.result) << c.path;
    if (c.size >= 0) {
      EXPECT_EQ(size, c.size) << c.path;
    }
    if (c.result == 0) {
      EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
    }
  }
}

TEST(Platform, TheBoundedReaderRefusesWhatIsNotAWholeFileWithinItsCap) {
  ScratchDir dir;
  const std::string file = utf8(dir.path / "Спасибо.srm");
  ASSERT_EQ(write_string(file, "0123456789"), VhWriteStatus::written);
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  struct Case {
    std::string path;
    size_t cap;
    VhReadStatus status;
  };
  const Case cases[] = {
      {file, 10, VhReadStatus::ok},
      {file, 9, VhReadStatus::too_large},
      {utf8(dir.path / "missing.srm"), 100, VhReadStatus::missing},
      {utf8(dir.path), 100, VhReadStatus::not_regular},
      {device, 100, VhReadStatus::not_regular},
  };
  for (const Case& c : cases) {
    // Starts with stale bytes so that a refusal has to clear the vector, not merely leave it
    // alone.
    std::vector<unsigned char> out{1, 2, 3};
    char reason[160] = "";
    EXPECT_EQ(vh_read_file(c.path.c_str(), c.cap, &out, reason, sizeof reason), c.status) << c.path;
    if (c.status == VhReadStatus::ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
    } else {
      EXPECT_TRUE(out.empty()) << c.path;
      EXPECT_NE(reason[0], '\0') << c.path;
    }
  }
}

TEST(Platform, AFileLockIsHeldUntilReleasedAndLeavesTheFileReadable) {
  ScratchDir dir;
  const std::string file = utf8(dir.path / "Спасибо.sfc");
  ASSERT_EQ(write_string(file, "cartridge"), VhWriteStatus::written);
  intptr_t first = -1, second = -1;
  ASSERT_EQ(vh_platform_lock_file(file.c_str(), &first), VhLockResult::taken);
  // The second attempt comes from the same process and is still refused, so a lock that a process
  // shares with itself, such as a POSIX fcntl record lock, would not pass here.
  EXPECT_EQ(vh_platform_lock_file(file.c_str(), &second), VhLockResult::held_elsewhere);
  // A refused attempt leaves the caller's handle as it was.
  EXPECT_EQ(second, -1);
  std::vector<unsigned char> out;
  EXPECT_EQ(vh_read_file(file.c_str(), 100, &out), VhReadStatus::ok);
  EXPECT_EQ(read_back(file), "cartridge");
  vh_platform_unlock_file(first);
  ASSERT_EQ(vh_platform_lock_file(file.c_str(), &second), VhLockResult::taken);
  vh_platform_unlock_file(second);
  EXPECT_EQ(vh_platform_lock_file(utf8(dir.path / "missing.sfc").c_str(), &second), VhLockResult::unavailable);
}

#ifdef _WIN32
// The user's folders on Windows: settings and saves in %APPDATA%\Varnhold, whatever the
// folder's name is written in; the profile folder is the user's own (HOME is not Windows').
TEST(Platform, SettingsAndSavesLiveInTheApplicationDataFolder) {
  ScratchDir dir;
  const std::string roaming = utf8(dir.path / fs::path(u8"Спасибо テスト"));
  const std::string profile = utf8(dir.path / fs::path(u8"Профиль"));
  fs::create_directory(from_utf8(roaming));
  test_setenv("APPDATA", roaming.c_str());
  const char* old_profile = getenv("USERPROFILE");
  // Copied before the variable is changed, because the pointer from getenv may not survive a later
  // change to the environment.
  const std::string kept_profile = old_profile ? old_profile : "";
  test_setenv("USERPROFILE", profile.c_str());
  // The environment is read once into a value, so the variables can be put back before the first
  // check and a failing assertion cannot leave them changed.
  const VhPathsInput in = vh_paths_environment();
  test_setenv("APPDATA", nullptr);
  test_setenv("USERPROFILE", old_profile ? kept_profile.c_str() : nullptr);
  EXPECT_EQ(in.app_data, roaming);
  EXPECT_EQ(in.profile, profile);
  EXPECT_FALSE(in.program_dir.empty());
  const VhPaths p = vh_paths_resolve(in);
  EXPECT_EQ(p.home_dir, profile);
  ASSERT_EQ(p.config_place, VhConfigPlace::user_config);
  // Compared as paths, not strings, so a forward slash and a backslash count as the same
  // separator.
  EXPECT_EQ(from_utf8(p.config_file), from_utf8(roaming) / "Varnhold" / "varnhold.ini");
  EXPECT_EQ(from_utf8(p.save_dir), from_utf8(roaming) / "Varnhold");
  char reason[256] = "";
  // Above, only the roaming folder was created. The Varnhold folder has to exist after this call,
  // and the settings file written at the end goes into it.
  ASSERT_TRUE(vh_paths_prepare(&p, true, reason, sizeof reason)) << reason;
  EXPECT_TRUE(fs::is_directory(from_utf8(p.save_dir)));
  // The ROM's own folder is dropped but its extension stays in the stem.
  EXPECT_EQ(from_utf8(vh_paths_save_stem(&p, "C:\\roms\\varnhold.sfc")), from_utf8(p.save_dir) / "varnhold.sfc");
  ASSERT_EQ(write_string(p.config_file, "[paths]\n"), VhWriteStatus::written);
  EXPECT_EQ(read_back(p.config_file), "[paths]\n");
}
#endif

TEST(Platform, PrivateFoldersAreNewEachTimeAndRemovedWithTheirContents) {
  std::string a, b;
  ASSERT_TRUE(vh_platform_make_private_folder("vh_platform_test", &a));
  ASSERT_TRUE(vh_platform_make_private_folder("vh_platform_test", &b));
  EXPECT_NE(a, b);
  ASSERT_TRUE(fs::is_directory(from_utf8(a)));
  // Folder a gets a nested folder with a file in it, so its removal must be recursive, while b is
  // removed empty.
  fs::create_directory(from_utf8(a + "/inner"));
  ASSERT_EQ(write_string(a + "/inner/file", "x"), VhWriteStatus::written);
  vh_platform_remove_folder(a);
  vh_platform_remove_folder(b);
  EXPECT_FALSE(fs::exists(from_utf8(a)));
  EXPECT_FALSE(fs::exists(from_utf8(b)));
}

TEST(Platform, AProgramThatIsNotThereCannotBeStarted) {
  // 127 is the shell's status for a command that was not found; an empty argument list gives the
  // same.
  EXPECT_EQ(vh_platform_run({"vh-no-such-program-anywhere"}), 127);
  EXPECT_EQ(vh_platform_run({}), 127);
}

#ifdef _WIN32
// Started again by the test below with VH_PLATFORM_ECHO set, this program writes the
// arguments it received (as main would see them) to that file, each ended by a NUL, and
// exits with their number, before any test runs.
const bool kEchoChild = [] {
  // The wide environment: the file's name is not in the ANSI code page.
  const wchar_t* out = _wgetenv(L"VH_PLATFORM_ECHO");
  // An ordinary test run has no such variable and carries on from here.
  if (!out || !*out) return false;
  int argc = 0;
  char** argv = nullptr;
  vh_platform_utf8_arguments(&argc, &argv);
  FILE* f = _wfopen(out, L"wb");
  // Starts at 1 to skip the program name. The extra byte is the closing NUL, so an empty argument
  // still leaves one byte in the file.
  for (int i = 1; f && i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  if (f) fclose(f);
  // This runs during static initialisation, so main is never entered in the child. The count is
  // returned even when the output file could not be opened.
  exit(argc - 1);
}();

std::string own_path() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return utf8(fs::path(std::wstring(path, n)));
}

TEST(Platform, ArgumentsReachTheChildExactlyAsGiven) {
  ScratchDir dir;
  const std::string out = utf8(dir.path / fs::path(u8"аргументы.txt"));
  // The child inherits the variable. In this process kEchoChild was already evaluated at startup,
  // so setting it now does not turn the parent into an echo.
  SetEnvironmentVariableW(L"VH_PLATFORM_ECHO", from_utf8(out).wstring().c_str());
  // Blanks, quotes, backslashes before quotes and at the end, an empty argument, and text
  // outside the ANSI code page: each must arrive as one argument, unchanged.
  const std::vector<std::string> given = {
      "plain", "two words", "", "say \"hi\"", "C:\\path with space\\", "a\\\\\"b", "\\\\server\\share",
      "tab\there", "Спасибо テスト", "--preset=vanilla"};
  std::vector<std::string> args = {own_path()};
  args.insert(args.end(), given.begin(), given.end());
  const int status = vh_platform_run(args);
  SetEnvironmentVariableW(L"VH_PLATFORM_ECHO", nullptr);
  // The program path is argument zero and is not counted, so the ten strings given make a status
  // of 10.
  EXPECT_EQ(status, static_cast<int>(given.size()));
  const std::string echoed = read_back(out);
  std::vector<std::string> received;
  size_t start = 0;
  for (size_t i = 0; i < echoed.size(); i++) {
    if (echoed[i] != '\0') continue;
    // Two NULs in a row give a substring of length zero, which is how the empty argument is
    // recovered.
    received.push_back(echoed.substr(start, i - start));
    start = i + 1;
  }
  EXPECT_EQ(received, given);
}
#endif

}  // namespace
