// Every save path under faults, the way databases prove durability: each system call of one
// save (the temporary's open, write, fsync, close, the rename, the folder's fsync) fails once
// with ENOSPC, once with EIO, and once the process is killed right there. Afterwards the file
// on disk is always the whole old file or the whole new one, and every failure was reported.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "port/presentation.h"
#include "port/notice.h"
#include "port/save_slots.h"
#include "support/run_program.h"
#include "support/xvfb_session.h"
#include "support/test_files.h"
#include "support/tiny_carts.h"

namespace fs = std::filesystem;

namespace {

// The shim for the program started next: the save of `match` has `call` fail as `mode` says
// (the first `count` times; once when null). clear_fault_shim takes it away again.
void set_fault_shim(const char* match, const char* call, const char* mode, const char* count = nullptr) {
  setenv("LD_PRELOAD", VH_FAULT_SHIM, 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  setenv("VH_FAULT_MATCH", match, 1);
  if (call) setenv("VH_FAULT_CALL", call, 1);
  if (mode) setenv("VH_FAULT_MODE", mode, 1);
  if (count) setenv("VH_FAULT_COUNT", count, 1);
}

void clear_fault_shim() {
  for (const char* name :
       {"LD_PRELOAD", "ASAN_OPTIONS", "VH_FAULT_MATCH", "VH_FAULT_CALL", "VH_FAULT_MODE", "VH_FAULT_COUNT"}) {
    unsetenv(name);
  }
}

struct SavePath {
  const char* name;
  const char* file;  // the file the save replaces (also what the fault matches)
  fs::path program;
  std::vector<std::string> args;
};

struct Outcome {
  int status;
  std::string err;
  std::string contents;  // "old", "new" or "torn"
};

const char* const kCalls[] = {"open", "write", "fchmod", "fsync", "close", "rename", "diropen", "dirfsync"};
const char* const kModes[] = {"enospc", "eio", "kill"};

class FaultInjection : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::vector<u8> old_bytes = std::vector<u8>(2048, 0xA5);

  void SetUp() override {
    if (!fs::exists(program_path())) GTEST_SKIP() << "program not built";
    write_bytes(dir.path / "count.sfc", battery_counter_cartridge("VH FAULT COUNT"));
    write_text(dir.path / "varnhold.keep", "[audio]\nmaster_volume = 99\n");
  }

  // The old file as the player had it: of the save's own kind (its magic, then filler), as
  // nothing else may be replaced.
  void plant_old(const SavePath& p) {
    fs::remove(dir.path / p.file);
    const std::string name = p.file;
    if (name == "varnhold.ini") {
      fs::copy_file(dir.path / "varnhold.keep", dir.path / p.file);
      return;
    }
    std::vector<u8> bytes = old_bytes;
    static const std::pair<const char*, std::string> kMagic[] = {
        {".vhr", "VHREPLAY"}, {".vhs", "VHSLOT\r\n"}, {".ss0", "VHSLOT\r\n"}, {".png", "\x89PNG\r\n\x1a\n"},
        {".wav", "RIFF\xA5\xA5\xA5\xA5WAVE"}};
    for (const auto& [extension, magic] : kMagic) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, extension) == 0) {
        std::copy(magic.begin(), magic.end(), bytes.begin());
      }
    }
    write_bytes(dir.path / p.file, bytes);
  }

  Outcome run(const SavePath& p, const char* call, const char* mode,
              const std::vector<u8>& old_file, const std::vector<u8>& new_file, const char* count = nullptr) {
    plant_old(p);
    set_fault_shim(p.file, call, mode, count);
    const ProgramResult r = run_program_in(p.program, dir.path, p.args, 60);
    clear_fault_shim();
    const std::vector<u8> now = read_bytes(dir.path / p.file);
    Outcome o{r.status, r.err, "torn"};
    if (now == old_file) o.contents = "old";
    else if (now == new_file) o.contents = "new";
    return o;
  }

  // Temporaries of the save, dated back past the age at which they count as stale.
  void age_temporaries(const SavePath& p) {
    const std::string prefix = std::string(".") + p.file + ".";
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));
      }
    }
  }

  // Temporaries left in the folder (only a killed process may leave one).
  int leftovers(const SavePath& p) {
    int n = 0;
    const std::string prefix = std::string(".") + p.file + ".";
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        n++;
        fs::remove(entry.path());
      }
    }
    return n;
  }
};

TEST_F(FaultInjection, EverySaveLeavesTheWholeOldOrTheWholeNewFileAndReportsItsFailures) {
  const fs::path varnhold = program_path();
  const fs::path capture = fs::path(VH_BINARY_DIR) / "tools" / "vh-capture";
  const SavePath paths[] = {
      {"battery file", "count.srm", varnhold, {"--headless", "--sram", "--frames=3", "count.sfc"}},
      {"recording", "run.vhr", varnhold, {"--headless", "--frames=3", "--record=run.vhr", "count.sfc"}},
      {"--save-state", "state.vhs", varnhold, {"--headless", "--frames=3", "--save-state=state.vhs", "count.sfc"}},
      {"settings", "varnhold.ini", VH_FAULT_HELPER, {"ini", "varnhold.ini"}},
      {"slot (F2)", "game.ss0", VH_FAULT_HELPER, {"slot", (dir.path / "game.sfc").string()}},
      {"capture picture", "shot.png", capture, {VH_DEMO_ROM, "--frames=2", "--png=shot.png"}},
      {"capture sound", "sound.wav", capture, {VH_DEMO_ROM, "--frames=2", "--png=shot.png", "--wav=sound.wav"}},
  };
  std::string table = "save path      call      mode    file  status  reported\n";
  for (const SavePath& p : paths) {
    SCOPED_TRACE(p.name);
    if (!fs::exists(p.program)) continue;
    // The new file: the save without a fault.
    plant_old(p);
    const std::vector<u8> old_file = read_bytes(dir.path / p.file);
    const Outcome clean = run(p, nullptr, nullptr, old_file, {});
    ASSERT_EQ(clean.status, 0) << clean.err;
    const std::vector<u8> new_file = read_bytes(dir.path / p.file);
    ASSERT_NE(new_file, old_file) << "the save changed nothing";
    EXPECT_EQ(leftovers(p), 0);

    for (const char* call : kCalls) {
      for (const char* mode : kModes) {
        SCOPED_TRACE(std::string(call) + " " + mode);
        const Outcome o = run(p, call, mode, old_file, new_file);
        const bool killed = std::string(mode) == "kill";
        const bool reported = !killed && o.status != 0 && o.err.find(p.file) != std::string::npos;
        EXPECT_NE(o.contents, "torn") << o.err;
        // The rename is the one moment the new file takes the old one's place.
        const bool after_rename = std::string(call) == "dirfsync" || std::string(call) == "diropen";
        EXPECT_EQ(o.contents, after_rename ? "new" : "old") << o.err;
        if (killed) {
          EXPECT_EQ(o.status, -SIGKILL) << "the save never made the call: " << o.err;
          // What the killed save left is ours and its writer gone: once old enough, the next
          // save beside it removes it.
          age_temporaries(p);
          const Outcome next = run(p, nullptr, nullptr, old_file, new_file);
          EXPECT_EQ(next.status, 0) << next.err;
          EXPECT_EQ(leftovers(p), 0) << "a killed save's temporary outlived the next save";
        } else {
          EXPECT_TRUE(reported) << "status " << o.status << ": " << o.err;
          EXPECT_EQ(leftovers(p), 0) << "a failed save left its temporary";
        }
        char line[160];
        snprintf(line, sizeof line, "%-14s %-9s %-7s %-5s %-7d %s\n", p.name, call, mode,
                 o.contents.c_str(), o.status, killed ? "(killed)" : reported ? "yes" : "NO");
        table += line;
      }
    }
    // What a save must get through: writes that do part of their work, or are interrupted
    // by a signal before any, three times over.
    for (const char* mode : {"short", "eintr"}) {
      SCOPED_TRACE(std::string("write ") + mode);
      const Outcome o = run(p, "write", mode, old_file, new_file, "3");
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.contents, "new") << o.err;
      EXPECT_EQ(leftovers(p), 0);
      char line[160];
      snprintf(line, sizeof line, "%-14s %-9s %-7s %-5s %-7d %s\n", p.name, "write", mode, o.contents.c_str(),
               o.status, "(none due)");
      table += line;
    }
  }
  printf("%s", table.c_str());
}

}  // namespace

// The real windowed program under the same faults: F2 over an old slot, then F4, and a
// settings save (F10). A failed save says so on the screen and on standard error, the old
// file stays whole, F4 then loads the old slot, and the settings are saved at exit once the
// disk takes them again.

namespace {

using namespace std::chrono_literals;

const fs::path kArtifacts = fs::path(VH_BINARY_DIR) / "test_artifacts" / "fault_injection";

// Presses `key` until the notice `first` / `second` (with the thumbnail, when given) is caught
// on the screen.
bool key_gives_notice(XvfbSession& session, unsigned long window, const char* key, const char* name,
                      const char* first, const char* second, bool error, const u16* thumbnail) {
  return session.key_until_shown(window, std::string("key ") + key,
                                 XvfbSession::shows_notice(first, second, error, thumbnail),
                                 kArtifacts / (std::string(name) + ".png"));
}

struct WindowedFault {
  const char* call;
  const char* mode;
  const char* reason;  // the notice's second line
};

// Starts the game in `session` with the shim failing `fault` on saves of `match`, the first
// `count` times (once when null).
unsigned long start_faulted(XvfbSession& session, const char* match, const WindowedFault* fault,
                            const char* count = nullptr) {
  if (fault) set_fault_shim(match, fault->call, fault->mode, count);
  session.start_program({"--frames=1000000", "game.sfc"});
  clear_fault_shim();
  const unsigned long window = session.find_window();
  if (window) session.point_at(window, 20, 20);
  return window;
}

// Waits until the game's picture is on the screen (auto_boot), so that the keys after it go
// to the game and not to a launcher still drawn under load.
bool game_on_screen(XvfbSession& session, unsigned long window, const char* name) {
  return XvfbSession::picture_shown(session.wait_for_screen(
      window, kArtifacts / (std::string(name) + ".png"), XvfbSession::picture_shown, 30s));
}

TEST(FaultInjectionWindowed, F2F4AndTheSettingsSaveUnderFaults) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!fs::exists(VH_DEMO_ROM)) GTEST_SKIP() << "demo cartridge not built";
  const WindowedFault faults[] = {
      {"write", "enospc", "CANNOT WRITE: NO SPACE LEFT ON DEVICE"},
      {"rename", "eio", "CANNOT WRITE: INPUT/OUTPUT ERROR"},
  };
  for (const WindowedFault& fault : faults) {
    SCOPED_TRACE(std::string(fault.call) + " " + fault.mode);
    XvfbSession session;
    ASSERT_TRUE(session.start_display());
    fs::copy_file(VH_DEMO_ROM, session.dir / "game.sfc");
    write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
    // The old slot, saved by a run without faults.
    unsigned long window = start_faulted(session, "game.ss0", nullptr);
    ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
    ASSERT_TRUE(game_on_screen(session, window, "game_old_slot"));
    session.xdotool("key F2");
    ASSERT_TRUE(eventually([&] { return fs::exists(session.dir / "game.ss0"); }));
    kill(session.program, SIGTERM);
    ASSERT_TRUE(session.wait_exit(60s));
    ASSERT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
    const std::vector<u8> old_slot = read_bytes(session.dir / "game.ss0");
    std::vector<u16> thumb(kVhThumbPixels);
    ASSERT_EQ(vh_slot_decode(old_slot.data(), old_slot.size(), nullptr, nullptr, thumb.data(), nullptr),
              VhSlotStatus::ok);

    // Every F2 fails: the notice, up two seconds, may be missed on a loaded machine and F2
    // pressed again, which must fail as the first did (a fault that passed would let it save).
    window = start_faulted(session, "game.ss0", &fault, "1000000");
    ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
    ASSERT_TRUE(game_on_screen(session, window, "game_faulted_slot"));
    session.hold_key("Right", 300ms);
    EXPECT_TRUE(key_gives_notice(session, window, "F2", "slot_not_saved", "SLOT 0 NOT SAVED", fault.reason, true, nullptr));
    ASSERT_TRUE(eventually([&] { return session.file_text("stderr.txt").find("[SLOT] Cannot write") != std::string::npos; }))
        << session.file_text("stderr.txt");
    EXPECT_EQ(read_bytes(session.dir / "game.ss0"), old_slot);
    EXPECT_TRUE(key_gives_notice(session, window, "F4", "old_slot_loaded", "LOADED SLOT 0", nullptr, false, thumb.data()));
    kill(session.program, SIGTERM);
    ASSERT_TRUE(session.wait_exit(60s));
    EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
    EXPECT_EQ(session.file_text("stderr.txt").find("[SLOT] Cannot load"), std::string::npos);

    // The settings: F10's save fails, the exit's save (the disk taking it again) works.
    window = start_faulted(session, "varnhold.ini", &fault);
    ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
    const std::string settings_before = read_text(session.dir / "varnhold.ini");
    ASSERT_TRUE(game_on_screen(session, window, "game_faulted_settings"));
    session.xdotool("key F10");
    ASSERT_TRUE(eventually([&] { return session.file_text("stderr.txt").find("[CONFIG]") != std::string::npos; }))
        << session.file_text("stderr.txt");
    EXPECT_NE(session.file_text("stderr.txt").find("varnhold.ini not saved: cannot write"), std::string::npos)
        << session.file_text("stderr.txt");
    EXPECT_EQ(read_text(session.dir / "varnhold.ini"), settings_before);
    kill(session.program, SIGTERM);
    ASSERT_TRUE(session.wait_exit(60s));
    EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
    EXPECT_NE(read_text(session.dir / "varnhold.ini").find("display_mode = 1\n"), std::string::npos)
        << read_text(session.dir / "varnhold.ini");
    std::vector<std::string> temporaries;
    for (const auto& e : fs::directory_iterator(session.dir)) {
      if (e.path().filename().string().rfind(".game.ss0.", 0) == 0 || e.path().filename().string().rfind(".varnhold.ini.", 0) == 0) {
        temporaries.push_back(e.path().filename().string());
      }
    }
    EXPECT_TRUE(temporaries.empty()) << temporaries[0];
  }
}

}  // namespace

namespace {

// A real full disk (a small file system filled to the last byte, where the machine lets the
// test mount one): the battery save and the settings save fail with their reason, the old
// files stay whole, and no temporary is left taking the space.
TEST(FaultInjectionFullDisk, SavesOnAFullDiskKeepTheOldFilesAndSaySo) {
  ScratchDir dir;
  const fs::path disk = dir.path / "disk";
  fs::create_directory(disk);
  const std::string mount = "mount -t tmpfs -o size=256k tmpfs '" + disk.string() + "' 2>/dev/null";
  if (geteuid() != 0 || system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path at;
    ~Unmount() { system(("umount '" + at.string() + "'").c_str()); }
  } unmount{disk};
  write_bytes(disk / "count.sfc", battery_counter_cartridge("VH FULL DISK"));
  const std::vector<u8> old_battery(2048, 0xA5);
  write_bytes(disk / "count.srm", old_battery);
  const std::string old_settings = "[audio]\nmaster_volume = 99\n";
  write_text(disk / "varnhold.ini", old_settings);
  // The cartridge record a first save makes, made before the disk fills.
  ASSERT_EQ(run_program_in(program_path(), disk, {"--headless", "--frames=1", "count.sfc"}, 60).status, 0);
  ASSERT_EQ(run_program_in(program_path(), disk, {"--headless", "--sram", "--frames=1", "count.sfc"}, 60).status, 0);
  write_bytes(disk / "count.srm", old_battery);
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  {
    std::ofstream last(disk / "filler2", std::ios::binary);
    while (last.put('f')) {
    }
  }

  // Standard output and error go outside the full disk.
  const auto run_on_disk = [&](const fs::path& program, const std::vector<std::string>& args) {
    const pid_t pid = start_program_in(program, disk, args, dir.path / "out.txt", dir.path / "err.txt", 60);
    int status = 0;
    waitpid(pid, &status, 0);
    return ProgramResult{WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), read_text(dir.path / "out.txt"),
                         read_text(dir.path / "err.txt")};
  };
  const ProgramResult battery = run_on_disk(program_path(), {"--headless", "--sram", "--frames=3", "count.sfc"});
  EXPECT_EQ(battery.status, 1);
  EXPECT_NE(battery.err.find("[SRAM] Cannot write count.srm: cannot write: No space left on device"), std::string::npos)
      << battery.err;
  EXPECT_EQ(read_bytes(disk / "count.srm"), old_battery);

  const ProgramResult settings = run_on_disk(VH_FAULT_HELPER, {"ini", "varnhold.ini"});
  EXPECT_EQ(settings.status, 1);
  EXPECT_NE(settings.err.find("varnhold.ini not saved: cannot write: No space left on device"), std::string::npos)
      << settings.err;
  EXPECT_EQ(read_text(disk / "varnhold.ini"), old_settings);
  for (const auto& e : fs::directory_iterator(disk)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path().filename() << " left behind";
  }
}

}  // namespace
