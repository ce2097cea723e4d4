#include "port/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <fcntl.h>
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
