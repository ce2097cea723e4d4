#include "port/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// A machine in miniature: a working folder (holding a planted pipeline, as a downloaded
// folder may), an installed program with its data folder, a build tree with its sources, and
// a home.
class Paths : public ::testing::Test {
 protected:
  ScratchDir dir;
  fs::path cwd, prefix, build, source, home;

  void SetUp() override {
    cwd = dir.path / "downloads";
    prefix = dir.path / "usr";
    build = dir.path / "src" / "build";
    source = dir.path / "src";
    home = dir.path / "home";
    // The build tree's sources get a tools folder but no script, and no data/vanilla folder is
    // made for the installed program. The expectations below therefore rest on folder layout, not
    // on those items being present.
    for (const fs::path& p : {cwd / "tools", cwd / "data" / "vanilla", prefix / "bin",
                              prefix / "share" / "varnhold" / "tools", build / "tools",
                              source / "tools", home}) {
      fs::create_directories(p);
    }
    write_text(cwd / "tools" / "boot_pipeline.py", "planted");
    write_text(prefix / "share" / "varnhold" / "tools" / "boot_pipeline.py", "installed");
  }

  // Sets the five folders and leaves the override fields (tools_env, config_home, data_home,
  // app_data) at their defaults, so a test states just the ones it is about.
  VhPathsInput input(const fs::path& program_dir) const {
    VhPathsInput in;
    in.working_dir = cwd.string();
    in.program_dir = program_dir.string();
    in.home = home.string();
    in.build_dir = build.string();
    in.source_dir = source.string();
    return in;
  }
};

TEST_F(Paths, PipelineNeverComesFromTheWorkingFolder) {
  // Results are compared as strings, so spelling matters: the installed folder is expected in
  // canonical form, which differs from the plain path if the scratch directory is reached through
  // a symlink.
  const fs::path installed = fs::weakly_canonical(prefix / "share" / "varnhold");
  struct Case {
    const char* name;
    fs::path program_dir;
    std::string tools_env;
    fs::path tools;      // expected; empty: none found
    fs::path manifests;  // expected
  };
  // The last two rows separate the two results. With VH_TOOLS_DIR at cwd/tools, the sibling
  // cwd/data/vanilla exists and is taken as well. With it at home, there is no data/vanilla next
  // to home, so the manifests still come from the source tree while the tools come from the
  // variable.
  const Case cases[] = {
      {"installed", prefix / "bin", "", installed / "tools", installed / "data" / "vanilla"},
      {"build tree", build, "", source / "tools", source / "data" / "vanilla"},
      {"tool in the build tree", build / "tools", "", source / "tools", source / "data" / "vanilla"},
      {"a copy elsewhere", dir.path / "elsewhere", "", "", ""},
      {"program folder unknown", "", "", "", ""},
      {"VH_TOOLS_DIR beside manifests", prefix / "bin", (cwd / "tools").string(), cwd / "tools",
       cwd / "data" / "vanilla"},
      {"VH_TOOLS_DIR alone", build, home.string(), home, source / "data" / "vanilla"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The working folder is the one with the planted script in every row, so it is on offer even
    // where the expected answer is none.
    VhPathsInput in = input(c.program_dir);
    in.tools_env = c.tools_env;
    const VhPaths p = vh_paths_resolve(in);
    EXPECT_EQ(p.tools_dir, c.tools.string());
    EXPECT_EQ(p.manifests_dir, c.manifests.string());
    EXPECT_FALSE(p.portable);
  }
}

// The unpacked Windows zip: its "tools" and "data" folders beside the program are the
// program's own, with no portable marker; a POSIX program's folder never is (its data lies
// under share/), and a folder without the pipeline in it is passed over.
TEST_F(Paths, WindowsProgramsFolderHoldsItsOwnData) {
  const fs::path zip = dir.path / "My Games" / "varnhold-0.1.0-win64";
  fs::create_directories(zip / "tools");
  fs::create_directories(zip / "data" / "vanilla");
  write_text(zip / "tools" / "boot_pipeline.py", "ours");
  const fs::path bare = dir.path / "bare";
  fs::create_directories(bare / "data" / "vanilla");
  const struct {
    const char* name;
    fs::path program_dir;
    bool beside;
    fs::path tools;
  } cases[] = {
      {"Windows zip", zip, true, zip / "tools"},
      {"POSIX copy", zip, false, ""},
      {"Windows, no pipeline beside", bare, true, ""},
      {"Windows installed layout still found", prefix / "bin", true,
       fs::weakly_canonical(prefix / "share" / "varnhold") / "tools"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VhPathsInput in = input(c.program_dir);
    in.data_beside_program = c.beside;
    const VhPaths p = vh_paths_resolve(in);
    EXPECT_EQ(p.tools_dir, c.tools.string());
    EXPECT_FALSE(p.portable);
    if (!c.tools.empty()) {
      EXPECT_EQ(p.manifests_dir, (c.tools.parent_path() / "data" / "vanilla").string());
    }
  }
}

// The build tree's marker: found from its own folder and two levels below, naming the
// sources; a copy of it in another folder names a folder it is not in, one planted in a
// folder that is no build tree has no CMakeCache.txt beside it: both ignored; three levels
// below it is out of reach.
TEST_F(Paths, BuildTreeMarkerIsReadOnlyInItsOwnTree) {
  write_text(build / kVhBuildTreeMarker, build.string() + "\n" + source.string() + "\n");
  write_text(build / "CMakeCache.txt", "");
  // A marker naming its own folder, planted where no build tree is.
  const fs::path planted = dir.path / "downloads" / "varnhold";
  fs::create_directories(planted);
  write_text(dir.path / "downloads" / kVhBuildTreeMarker, (dir.path / "downloads").string() + "\n" + cwd.string() + "\n");
  const fs::path copy = dir.path / "copy";
  fs::create_directories(copy / "tests");
  write_text(copy / kVhBuildTreeMarker, build.string() + "\n" + source.string() + "\n");
  fs::create_directories(build / "tests" / "a" / "b");
  const struct {
    const char* name;
    fs::path program_dir;
    bool found;
  } cases[] = {
      {"top of the build tree", build, true},
      {"one below", build / "tools", true},
      {"two below", build / "tests" / "a", true},
      {"three below", build / "tests" / "a" / "b", false},
      {"a copied marker", copy / "tests", false},
      {"a marker planted outside a build tree", planted, false},
      {"no marker", prefix / "bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VhPathsInput in;
    in.program_dir = c.program_dir.string();
    in.build_dir = "stale";
    vh_paths_read_build_marker(&in, nullptr);
    EXPECT_EQ(in.build_dir, c.found ? build.string() : "");
    EXPECT_EQ(in.source_dir, c.found ? source.string() : "");
  }
  // The converter sees each recorded path (Wine turns them into DOS names).
  VhPathsInput in;
  in.program_dir = build.string();
  vh_paths_read_build_marker(&in, [](const std::string& s) { return s + "/."; });
  EXPECT_EQ(in.source_dir, source.string() + "/.");
}

TEST_F(Paths, PortableSetUpUsesTheProgramsFolder) {
  const fs::path exe = dir.path / "portable";
  fs::create_directories(exe);
  // A varnhold.ini beside the program that does not say so changes only the settings' place.
  write_text(exe / "varnhold.ini", "[video]\nvsync = false\n");
  VhPaths p = vh_paths_resolve(input(exe));
  EXPECT_FALSE(p.portable);
  EXPECT_EQ(p.tools_dir, "");
  EXPECT_EQ(p.config_file, (exe / "varnhold.ini").string());

  // The same folder now opts in. Its tools and data folders are never created, so the paths
  // expected below follow from the setting alone.
  write_text(exe / "varnhold.ini", "[paths]\nportable = true\n");
  p = vh_paths_resolve(input(exe));
  EXPECT_TRUE(p.portable);
  EXPECT_EQ(p.tools_dir, (exe / "tools").string());
  EXPECT_EQ(p.manifests_dir, (exe / "data" / "vanilla").string());
  EXPECT_EQ(p.config_file, (exe / "varnhold.ini").string());
  EXPECT_EQ(p.config_place, VhConfigPlace::beside_program);
  EXPECT_EQ(p.save_dir, "");
}

TEST_F(Paths, PlayersFiles) {
  const fs::path exe = prefix / "bin";
  struct Case {
    const char* name;
    const char* config_home;
    const char* data_home;
    bool ini_in_cwd;
    bool ini_beside_program;
    fs::path config;
    VhConfigPlace place;
    fs::path saves;
    bool app_data = false;  // APPDATA set, as on Windows
  };
  const fs::path xdg = dir.path / "xdg";
  // These strings must outlive the table: Case keeps bare pointers from c_str(), which would
  // dangle if taken from temporaries.
  const std::string xdg_config = (xdg / "config").string(), xdg_data = (xdg / "data").string();
  const fs::path appdata = dir.path / "AppData" / "Roaming";
  // Rows that set both ini flags or both XDG and APPDATA values pin the precedence: working folder
  // before program folder, and APPDATA before XDG.
  const Case cases[] = {
      {"XDG folders", xdg_config.c_str(), xdg_data.c_str(), false, false,
       xdg / "config" / "varnhold" / "varnhold.ini", VhConfigPlace::user_config,
       xdg / "data" / "varnhold"},
      {"fallbacks under HOME", "", "", false, false, home / ".config" / "varnhold" / "varnhold.ini",
       VhConfigPlace::user_config, home / ".local" / "share" / "varnhold"},
      // Relative XDG values are to be ignored.
      {"relative XDG values", "cfg", "dat", false, false,
       home / ".config" / "varnhold" / "varnhold.ini", VhConfigPlace::user_config,
       home / ".local" / "share" / "varnhold"},
      {"varnhold.ini in the working folder", xdg_config.c_str(), xdg_data.c_str(), true, true,
       cwd / "varnhold.ini", VhConfigPlace::working_folder, ""},
      {"varnhold.ini beside the program", xdg_config.c_str(), xdg_data.c_str(), false, true,
       exe / "varnhold.ini", VhConfigPlace::beside_program, ""},
      {"Windows: settings and saves in %APPDATA%\\Varnhold", xdg_config.c_str(), xdg_data.c_str(), false,
       false, appdata / "Varnhold" / "varnhold.ini", VhConfigPlace::user_config, appdata / "Varnhold", true},
      {"Windows: varnhold.ini in the working folder still first", "", "", true, false, cwd / "varnhold.ini",
       VhConfigPlace::working_folder, "", true},
      {"Windows: varnhold.ini beside the program still second", "", "", false, true, exe / "varnhold.ini",
       VhConfigPlace::beside_program, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files outlive a loop pass, so both are cleared first; removing one that is absent is not an
    // error.
    fs::remove(cwd / "varnhold.ini");
    fs::remove(exe / "varnhold.ini");
    // An empty file is enough: its presence decides the place, not its contents.
    if (c.ini_in_cwd) write_text(cwd / "varnhold.ini", "");
    if (c.ini_beside_program) write_text(exe / "varnhold.ini", "");
    VhPathsInput in = input(exe);
    in.config_home = c.config_home;
    in.data_home = c.data_home;
    if (c.app_data) in.app_data = appdata.string();
    const VhPaths p = vh_paths_resolve(in);
    EXPECT_EQ(p.config_file, c.config.string());
    EXPECT_EQ(p.config_place, c.place);
    EXPECT_EQ(p.save_dir, c.saves.string());
    EXPECT_EQ(p.home_dir, home.string());
    // The program's own data does not follow the settings.
    EXPECT_EQ(p.tools_dir, (fs::weakly_canonical(prefix / "share" / "varnhold") / "tools").string());
  }
}

TEST_F(Paths, PrepareMakesPrivateFoldersOnlyForUserFiles) {
  VhPathsInput in = input(prefix / "bin");
  in.config_home = (dir.path / "xdg" / "config").string();
  in.data_home = (dir.path / "xdg" / "data").string();
  VhPaths p = vh_paths_resolve(in);
  EXPECT_FALSE(fs::exists(dir.path / "xdg")) << "resolving creates nothing";
  char reason[256];
  // The second argument says whether the save folder is wanted too; with false, just the settings
  // folder is made.
  ASSERT_TRUE(vh_paths_prepare(&p, false, reason, sizeof reason)) << reason;
  EXPECT_FALSE(fs::exists(dir.path / "xdg" / "data")) << "the save folder waits for a save";
  ASSERT_TRUE(vh_paths_prepare(&p, true, reason, sizeof reason)) << reason;
  for (const fs::path& made : {dir.path / "xdg" / "config" / "varnhold", dir.path / "xdg" / "data" / "varnhold"}) {
    struct stat info;
    ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: 0700
    // is full access for the owner and none for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }

  // A file where the folder should be is a reason, not a crash.
  write_text(dir.path / "blocked", "");
  in.data_home = (dir.path / "blocked").string();
  // Resolved afresh because p still holds the earlier save folder. The settings folder already
  // exists by now, so the failure comes from the save side.
  p = vh_paths_resolve(in);
  EXPECT_FALSE(vh_paths_prepare(&p, true, reason, sizeof reason));
  EXPECT_NE(std::string(reason).find("blocked"), std::string::npos) << reason;
}

// A run as root in the player's home makes the player's folders, not root's: the player's
// next run can still save into them.
TEST(PathsAsRoot, FoldersMadeByRootInAPlayersHomeAreThePlayers) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  ScratchDir dir;
  constexpr uid_t kPlayer = 4242;
  fs::create_directory(dir.path / "home");
  ASSERT_EQ(chown((dir.path / "home").c_str(), kPlayer, kPlayer), 0);
  char reason[256];
  const fs::path made = dir.path / "home" / ".config" / "varnhold";
  ASSERT_TRUE(vh_paths_make_private_dirs(made.string(), reason, sizeof reason)) << reason;
  for (const fs::path& folder : {made.parent_path(), made}) {
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_uid, kPlayer) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  // Root's own folders stay root's.
  ASSERT_TRUE(vh_paths_make_private_dirs((dir.path / "own" / "varnhold").string(), reason, sizeof reason)) << reason;
  struct stat info;
  ASSERT_EQ(stat((dir.path / "own" / "varnhold").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(Paths, SavesAlreadyBesideAnImageStayThere) {
  VhPaths p{};
  p.save_dir = (dir.path / "saves").string();
  const fs::path games = dir.path / "games";
  fs::create_directories(games);
  const std::string rom = (games / "thornmere.sfc").string();
  // The stem keeps the image's full name, extension included; only the folder changes.
  EXPECT_EQ(vh_paths_save_stem(&p, rom.c_str()), (dir.path / "saves" / "thornmere.sfc").string());
  for (const char* existing : {"thornmere.srm", "thornmere.ss7"}) {
    SCOPED_TRACE(existing);
    write_text(games / existing, "x");
    EXPECT_EQ(vh_paths_save_stem(&p, rom.c_str()), rom);
    // Removed so that the next name is tried alone, and so that the last check below depends on
    // the empty save_dir rather than on a leftover file.
    fs::remove(games / existing);
  }
  // Without a save folder (a folder-run set-up) saves are always beside the image.
  p.save_dir.clear();
  EXPECT_EQ(vh_paths_save_stem(&p, rom.c_str()), rom);
}

}  // namespace
