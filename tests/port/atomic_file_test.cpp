#include "port/atomic_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

VhWriteStatus write_string(const std::string& path, const std::string& text) {
  return vh_atomic_write_file(path.c_str(), text.data(), text.size());
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Nothing but the named entries may be left in the folder (no stray temporaries).
void expect_only(const ScratchDir& dir, std::initializer_list<const char*> names) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    (void)entry;
    count++;
  }
  EXPECT_EQ(count, names.size());
  for (const char* name : names) EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file(name)))) << name;
}

TEST(AtomicFile, WritesNewFilesAndKeepsTheModeOfReplacedOnes) {
  ScratchDir dir;
  std::string path = dir.file("a.ini");
  ASSERT_EQ(write_string(path, "one"), VhWriteStatus::written);
  EXPECT_EQ(read_text(path), "one");
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(path), 0666 & ~mask);

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(write_string(path, "two"), VhWriteStatus::written);
  EXPECT_EQ(read_text(path), "two");
  EXPECT_EQ(mode_of(path), 0640u);
  ASSERT_EQ(write_string(path, ""), VhWriteStatus::written);
  EXPECT_EQ(fs::file_size(path), 0u);
  expect_only(dir, {"a.ini"});
}

TEST(AtomicFile, ALinkStaysALinkAndItsTargetIsReplaced) {
  ScratchDir dir;
  fs::create_directory(dir.path / "real");
  write_text(dir.path / "real" / "game.srm", "old");
  fs::create_symlink("real/game.srm", dir.path / "game.srm");
  ASSERT_EQ(write_string(dir.file("game.srm"), "new"), VhWriteStatus::written);
  EXPECT_TRUE(fs::is_symlink(dir.path / "game.srm"));
  EXPECT_EQ(read_text(dir.path / "real" / "game.srm"), "new");

  // A dangling link creates its target.
  fs::create_symlink("real/fresh.ini", dir.path / "fresh.ini");
  ASSERT_EQ(write_string(dir.file("fresh.ini"), "made"), VhWriteStatus::written);
  EXPECT_TRUE(fs::is_symlink(dir.path / "fresh.ini"));
  EXPECT_EQ(read_text(dir.path / "real" / "fresh.ini"), "made");
}

TEST(AtomicFile, APlantedLinkAtTheOldTemporaryNameIsNotFollowed) {
  ScratchDir dir;
  write_text(dir.path / "victim", "precious");
  fs::create_symlink(dir.path / "victim", dir.path / "varnhold.ini.tmp");
  ASSERT_EQ(write_string(dir.file("varnhold.ini"), "settings"), VhWriteStatus::written);
  EXPECT_EQ(read_text(dir.path / "victim"), "precious");
  EXPECT_EQ(read_text(dir.path / "varnhold.ini"), "settings");
}

TEST(AtomicFile, RefusalsLeaveEverythingAsItWas) {
  ScratchDir dir;
  // A read-only file is the player's choice, honoured even for root.
  std::string locked = dir.file("locked.ini");
  write_text(locked, "keep");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  char reason[128] = "";
  EXPECT_EQ(vh_atomic_write_file(locked.c_str(), "x", 1, reason, sizeof(reason)),
            VhWriteStatus::read_only);
  EXPECT_NE(std::string(reason).find("read-only"), std::string::npos);
  EXPECT_EQ(read_text(locked), "keep");
  EXPECT_EQ(mode_of(locked), 0444u);

  // A folder that cannot take the file (here: it does not exist) fails with a reason.
  reason[0] = '\0';
  EXPECT_EQ(vh_atomic_write_file(dir.file("missing/x.ini").c_str(), "x", 1, reason, sizeof(reason)),
            VhWriteStatus::failed);
  EXPECT_NE(reason[0], '\0');

  // Something other than a regular file is never replaced or opened (a FIFO would block).
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(write_string(fifo, "x"), VhWriteStatus::failed);
  EXPECT_TRUE(fs::is_fifo(fifo));
  expect_only(dir, {"locked.ini", "pipe"});
}

TEST(AtomicFile, AReadOnlyFolderIsReportedAsAFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ScratchDir dir;
  fs::create_directory(dir.path / "ro");
  std::string path = (dir.path / "ro" / "a.ini").string();
  write_text(path, "old");
  ASSERT_EQ(chmod((dir.path / "ro").c_str(), 0555), 0);
  EXPECT_EQ(write_string(path, "new"), VhWriteStatus::failed);
  EXPECT_EQ(read_text(path), "old");
  chmod((dir.path / "ro").c_str(), 0755);
}

// A rule that takes files starting "OURS".
bool starts_ours(const unsigned char* bytes, size_t count, unsigned long long, const void*) {
  return count >= 4 && memcmp(bytes, "OURS", 4) == 0;
}
constexpr VhWriteRule kOurs = {"a test file", 4, starts_ours, nullptr, false};

// With a rule, a save replaces only a file of its kind (or an empty one), never through a
// link, and says why in its reason; the check before a run says the same.
TEST(AtomicFile, ASaveReplacesOnlyAFileOfItsOwnKindAndNeverThroughALink) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    VhWriteStatus status;
    const char* reason;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, VhWriteStatus::written, ""},
      {"an empty file", [](const fs::path& p) { write_text(p, ""); }, VhWriteStatus::written, ""},
      {"a file of its kind", [](const fs::path& p) { write_text(p, "OURS old"); }, VhWriteStatus::written, ""},
      {"the cartridge", [](const fs::path& p) { write_text(p, "\x78\x80\xFE cartridge"); },
       VhWriteStatus::refused, "not a test file"},
      {"a link to the player's notes",
       [](const fs::path& p) {
         write_text(p.parent_path() / "notes.txt", "my notes");
         fs::create_symlink("notes.txt", p);
       },
       VhWriteStatus::refused, "link"},
      {"a link to a file of its kind",
       [](const fs::path& p) {
         write_text(p.parent_path() / "other", "OURS");
         fs::create_symlink("other", p);
       },
       VhWriteStatus::refused, "link"},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, VhWriteStatus::refused, "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path target = dir.path / "out.bin";
    c.plant(target);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir.path)) {
      before[e.path().filename().string()] = fs::is_symlink(e.path()) ? fs::read_symlink(e.path()).string() : read_text(e.path());
    }
    char reason[160] = "";
    EXPECT_EQ(vh_atomic_write_check(target.c_str(), &kOurs, reason, sizeof reason), c.status);
    EXPECT_EQ(vh_atomic_write_file(target.c_str(), "OURS new", 8, reason, sizeof reason, &kOurs), c.status);
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
    if (c.status == VhWriteStatus::written) {
      EXPECT_EQ(read_text(target), "OURS new");
      continue;
    }
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path)) {
      after[e.path().filename().string()] = fs::is_symlink(e.path()) ? fs::read_symlink(e.path()).string() : read_text(e.path());
    }
    EXPECT_EQ(after, before) << "a refused save changed the folder";
  }
}

// A replaced file keeps its owner and group, and a file made by root in the player's folder
// is the player's: one run as root ("sudo") leaves nothing the player cannot save again.
TEST(AtomicFile, OwnersAreKeptAcrossARunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
  ScratchDir dir;
  constexpr uid_t kPlayer = 4242;
  constexpr gid_t kGroup = 4343;
  const std::string old_file = dir.file("game.srm");
  write_text(old_file, "old");
  ASSERT_EQ(chown(old_file.c_str(), kPlayer, kGroup), 0);
  ASSERT_EQ(chmod(old_file.c_str(), 0604), 0);
  ASSERT_EQ(write_string(old_file, "new"), VhWriteStatus::written);
  struct stat st;
  ASSERT_EQ(stat(old_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPlayer);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  fs::create_directory(dir.path / "player");
  ASSERT_EQ(chown((dir.path / "player").c_str(), kPlayer, kGroup), 0);
  const std::string fresh = (dir.path / "player" / "varnhold.ini").string();
  ASSERT_EQ(write_string(fresh, "made"), VhWriteStatus::written);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPlayer);
  EXPECT_EQ(st.st_gid, kGroup);
  // Root's own folder keeps root's files root's.
  const std::string own = dir.file("own.ini");
  ASSERT_EQ(write_string(own, "x"), VhWriteStatus::written);
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A save killed midway leaves ".NAME.XXXXXX" behind; the next save beside it removes it once
// it is a while old and no writer holds it. Nothing else is touched: other names, links,
// other users' files, a temporary a live writer still holds, one just made.
TEST(AtomicFile, StaleTemporariesOfOursAreRemovedAndNothingElse) {
  ScratchDir dir;
  const auto age = [&](const char* name) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(kVhStaleTemporarySeconds + 60);
    fs::last_write_time(dir.path / name, old);
  };
  const char* const stale[] = {".game.ss0.Ab3xYz", ".game.ss0.000000"};
  const char* const kept[] = {".game.ss0.young1", ".game.ss0.held12", ".game.ss0.abc", ".game.ss1.Ab3xYz",
                              "game.ss0.Ab3xYz", ".game.ss0.Ab3xYz.bak", ".game.ss0.link12", ".game.ss0.other1"};
  for (const char* name : stale) write_text(dir.path / name, "torn");
  for (const char* name : kept) {
    if (std::string(name) == ".game.ss0.link12") {
      fs::create_symlink("game.ss0", dir.path / name);
    } else {
      write_text(dir.path / name, "keep");
    }
  }
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir.path / ".game.ss0.other1").c_str(), 4242, 4242), 0);
  }
  for (const char* name : stale) age(name);
  for (const char* name : kept) {
    if (std::string(name) != ".game.ss0.young1" && std::string(name) != ".game.ss0.link12") age(name);
  }
  // A writer still at work holds its temporary locked.
  const int held = open((dir.path / ".game.ss0.held12").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_EQ(write_string(dir.file("game.ss0"), "slot"), VhWriteStatus::written);
  for (const char* name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / name))) << name;
  for (const char* name : kept) {
    if (!root && std::string(name) == ".game.ss0.other1") continue;  // only root can plant it
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path / name))) << name;
  }
  close(held);
  // Released, the held one goes at the next save.
  ASSERT_EQ(write_string(dir.file("game.ss0"), "slot"), VhWriteStatus::written);
  EXPECT_FALSE(fs::exists(dir.path / ".game.ss0.held12"));
}

// The one reader for files a user hands us: whatever sits at the name, it returns at once,
// allocates no more than the cap, and says why it refused.
TEST(ReadFile, TakesRegularFilesUpToTheCapAndRefusesEverythingElseAtOnce) {
  ScratchDir dir;
  write_text(dir.path / "eight", "12345678");
  write_text(dir.path / "empty", "");
  fs::create_directory(dir.path / "folder");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);  // no writer: opening it would wait
  fs::create_symlink("/dev/zero", dir.path / "zero");     // endless
  fs::create_symlink("eight", dir.path / "link");         // a link to a file is a file
  {
    // 4 GiB on paper, nothing on disk.
    const int fd = open(dir.file("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
    close(fd);
  }
  struct Case {
    const char* name;
    size_t cap;
    VhReadStatus status;
    std::string contents;
  };
  const Case cases[] = {
      {"eight", 8, VhReadStatus::ok, "12345678"},
      {"link", 100, VhReadStatus::ok, "12345678"},
      {"empty", 8, VhReadStatus::ok, ""},
      {"eight", 7, VhReadStatus::too_large, ""},
      {"sparse", size_t{64} << 20, VhReadStatus::too_large, ""},
      {"missing", 8, VhReadStatus::missing, ""},
      {"folder", 8, VhReadStatus::not_regular, ""},
      {"fifo", 8, VhReadStatus::not_regular, ""},
      {"zero", 8, VhReadStatus::not_regular, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> out = {1, 2, 3};
    char reason[128] = "";
    EXPECT_EQ(vh_read_file(dir.file(c.name).c_str(), c.cap, &out, reason, sizeof reason), c.status);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.contents);
    EXPECT_EQ(reason[0] == '\0', c.status == VhReadStatus::ok) << reason;
  }
}

}  // namespace
