// The slot keys and the rewind key as the shell hands them over, without a window: what the
// notice says, what the machine and the files become.
#include "port/time_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "port/frame.h"
#include "port/frame_step.h"
#include "runtime/machine.h"
#include "runtime/recomp_compat.h"
#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/demo_machine.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::string notice_text(const VhTimeControls& t) {
  std::string text = t.notice.lines[0];
  if (t.notice.line_count > 1) text += std::string(" / ") + t.notice.lines[1];
  return text;
}

// One frame as the shell plays it (the frame step): rewind key, replay or the script's
// buttons, the frame, its picture.
void shell_frame(VhTimeControls* t, Snes* machine, int f, bool rewind_held, u32* picture) {
  VhFrameStep step{};
  vh_frame_step_init(&step, machine, t, nullptr, nullptr, picture);
  struct Script {
    static void input(void* context, Snes* m, bool replayed) {
      if (!replayed) demo_apply_script(m, *static_cast<int*>(context));
    }
  };
  const VhFrameHooks hooks{&f, Script::input, nullptr, nullptr};
  hexforge_set_snes(machine);
  vh_frame_step_run(&step, rewind_held, &hooks, 0);
}

TEST(TimeControls, SlotKeysSayWhatHappenedAndBadSlotsLeaveTheGameAlone) {
  DemoMachine m = boot_demo_machine();
  if (!m) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = m.get();
  ScratchDir dir;
  const std::string rom = dir.file("game.sfc");
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  std::vector<u32> picture(kGameFrameWidth * kGameFrameHeight);
  for (int f = 0; f < 60; f++) shell_frame(&t, machine, f, false, picture.data());
  const std::vector<u8> at_save = machine_state(machine);

  struct Step {
    VhTimeKey key;
    const char* notice;
  };
  const Step steps[] = {
      {VhTimeKey::load, "SLOT 0 EMPTY"},
      {VhTimeKey::save, "SAVED SLOT 0"},
      {VhTimeKey::next_slot, "SLOT 1 / EMPTY"},
      {VhTimeKey::prev_slot, "SLOT 0 / SAVED "},  // followed by the file's date
      {VhTimeKey::prev_slot, "SLOT 9 / EMPTY"},
      {VhTimeKey::next_slot, "SLOT 0 / SAVED "},
  };
  for (const Step& s : steps) {
    vh_time_key(&t, machine, rom.c_str(), s.key, picture.data(), 0);
    EXPECT_EQ(notice_text(t).rfind(s.notice, 0), 0u) << notice_text(t);
  }
  EXPECT_TRUE(t.notice.has_thumbnail);
  EXPECT_TRUE(machine_state(machine) == at_save);

  for (int f = 60; f < 90; f++) shell_frame(&t, machine, f, false, picture.data());
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::load, picture.data(), 0);
  EXPECT_EQ(notice_text(t), "LOADED SLOT 0");  // no battery RAM on the demo: nothing to say
  EXPECT_TRUE(machine_state(machine) == at_save);
  EXPECT_EQ(t.since_power_on, 60u);

  // A damaged slot: a red notice, and the game goes on as it was.
  std::vector<u8> file = read_bytes(dir.file("game.ss0"));
  file[file.size() / 2] ^= 0x40;
  write_bytes(dir.file("game.ss0"), file);
  for (int f = 90; f < 100; f++) shell_frame(&t, machine, f, false, picture.data());
  const std::vector<u8> playing = machine_state(machine);
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::load, picture.data(), 0);
  EXPECT_EQ(notice_text(t), "SLOT 0 NOT LOADED / DAMAGED");
  EXPECT_TRUE(t.notice.error);
  EXPECT_TRUE(machine_state(machine) == playing);
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::next_slot, picture.data(), 0);
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::prev_slot, picture.data(), 0);
  EXPECT_EQ(notice_text(t), "SLOT 0 / DAMAGED");
  vh_time_free(&t);
}

// F2 replaces a slot and nothing else: a link planted at the slot's name (to the player's
// notes), or another file under it (a cartridge called "game.ss0"), stays as it was, and the
// notice says why.
TEST(TimeControls, SaveReplacesOnlyASlot) {
  DemoMachine m = boot_demo_machine();
  if (!m) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = m.get();
  ScratchDir dir;
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  std::vector<u32> picture(kGameFrameWidth * kGameFrameHeight);
  write_text(dir.path / "notes.txt", "my notes");
  fs::create_symlink("notes.txt", dir.path / "game.ss0");
  write_text(dir.path / "other.ss0", "\x78\x80\xFE a cartridge of that name");
  const struct {
    const char* rom;
    const char* file;
    const char* notice;
  } cases[] = {
      {"game.sfc", "notes.txt", "SLOT 0 NOT SAVED / IT IS A LINK"},
      {"other.sfc", "other.ss0", "SLOT 0 NOT SAVED / THE FILE THERE IS NOT A SAVE STATE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rom);
    const std::string before = read_text(dir.path / c.file);
    testing::internal::CaptureStderr();
    vh_time_key(&t, machine, dir.file(c.rom).c_str(), VhTimeKey::save, picture.data(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(notice_text(t), c.notice);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_text(dir.path / c.file), before);
  }
  EXPECT_TRUE(fs::is_symlink(dir.path / "game.ss0"));
  vh_time_free(&t);
}

// F3 shows the chosen slot without trusting what sits at its name: a FIFO, a device, a
// sparse giant are refused at once, and a date no calendar can show (tmpfs keeps such
// times) is said to be unknown.
TEST(TimeControls, SlotPreviewRefusesWhatIsNoSlotAndSurvivesAnyDate) {
  DemoMachine m = boot_demo_machine();
  if (!m) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = m.get();
  // tmpfs where there is one: it keeps file times beyond any calendar date.
  char tmpl[] = "/dev/shm/vh_slot_preview.XXXXXX";
  char fallback[] = "/tmp/vh_slot_preview.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) made = mkdtemp(fallback);
  ASSERT_NE(made, nullptr);
  const std::filesystem::path dir = made;
  const std::string rom = (dir / "game.sfc").string();
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  std::vector<u32> picture(kGameFrameWidth * kGameFrameHeight);
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::save, picture.data(), 0);
  ASSERT_EQ(notice_text(t), "SAVED SLOT 0");

  ASSERT_EQ(mkfifo((dir / "game.ss1").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "game.ss2");
  {
    const int fd = open((dir / "game.ss3").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
    close(fd);
  }
  const char* expected[] = {"SLOT 1 / UNREADABLE", "SLOT 2 / UNREADABLE", "SLOT 3 / DAMAGED"};
  for (const char* want : expected) {
    vh_time_key(&t, machine, rom.c_str(), VhTimeKey::next_slot, picture.data(), 0);
    EXPECT_EQ(notice_text(t), want);
    EXPECT_TRUE(t.notice.error);
  }

  const timespec far[2] = {{0, UTIME_OMIT}, {time_t{1} << 62, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "game.ss0").c_str(), far, 0), 0);
  struct stat info;
  ASSERT_EQ(stat((dir / "game.ss0").c_str(), &info), 0);
  struct tm local;
  const time_t mtime = info.st_mtime;
  const bool calendar_date = localtime_r(&mtime, &local) != nullptr;
  for (int i = 0; i < 7; i++) vh_time_key(&t, machine, rom.c_str(), VhTimeKey::next_slot, picture.data(), 0);
  if (calendar_date) {
    EXPECT_EQ(notice_text(t).rfind("SLOT 0 / SAVED ", 0), 0u) << notice_text(t);
  } else {
    EXPECT_EQ(notice_text(t), "SLOT 0 / SAVED AT AN UNKNOWN DATE");
  }
  EXPECT_TRUE(t.notice.has_thumbnail);
  vh_time_free(&t);
  std::filesystem::remove_all(dir);
  if (calendar_date) GTEST_SKIP() << "no file system here keeps a time beyond the calendar";
}

TEST(TimeControls, LoadNamesWhatHappenedToTheBatteryRam) {
  const std::vector<u8> image = battery_test_cartridge();
  Snes* machine = snes_init();
  ASSERT_TRUE(snes_loadRom(machine, image.data(), static_cast<int>(image.size())));
  snes_reset(machine, true);
  ScratchDir dir;
  const std::string rom = dir.file("battery.sfc");
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  std::vector<u32> picture(kGameFrameWidth * kGameFrameHeight, 0);
  machine->cart->sram[0] = 1;
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::save, picture.data(), 0);
  machine->cart->sram[0] = 2;
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::load, picture.data(), 0);
  EXPECT_EQ(notice_text(t), "LOADED SLOT 0 / BATTERY SAVE KEPT");
  EXPECT_EQ(machine->cart->sram[0], 2);
  vh_time_key(&t, machine, rom.c_str(), VhTimeKey::load_all, picture.data(), 0);
  EXPECT_EQ(notice_text(t), "LOADED SLOT 0 / BATTERY SAVE RESTORED");
  EXPECT_EQ(machine->cart->sram[0], 1);
  vh_time_free(&t);
  snes_free(machine);
}

TEST(TimeControls, HoldingRewindGoesBackAndLettingGoPlaysOnFromThere) {
  DemoMachine m = boot_demo_machine();
  if (!m) GTEST_SKIP() << "demo cartridge not built";
  Snes* machine = m.get();
  static VhTimeControls t;
  vh_time_init(&t, VhTimeOptions{});
  vh_time_on_boot(&t, machine, nullptr, 0);
  std::vector<u32> picture(kGameFrameWidth * kGameFrameHeight);
  std::vector<std::vector<u8>> states;
  std::vector<std::vector<u32>> pictures;
  for (int f = 0; f < 100; f++) {
    shell_frame(&t, machine, f, false, picture.data());
    states.push_back(machine_state(machine));
    pictures.push_back(picture);
  }
  // Held for 30 frames: each one shows the frame before, without running one.
  for (int i = 1; i <= 30; i++) {
    shell_frame(&t, machine, 0, true, picture.data());
    ASSERT_TRUE(machine_state(machine) == states[99 - i]) << "after " << i << " frames back";
    ASSERT_TRUE(picture == pictures[99 - i]) << "picture after " << i << " frames back";
  }
  EXPECT_EQ(notice_text(t), "<< REWIND");
  EXPECT_EQ(t.since_power_on, 70u);
  // Let go: the game plays on from frame 70 as it did the first time.
  for (int f = 70; f < 80; f++) shell_frame(&t, machine, f, false, picture.data());
  EXPECT_TRUE(machine_state(machine) == states[79]);
  EXPECT_FALSE(vh_notice_visible(&t.notice, 0));
  vh_time_free(&t);
}

}  // namespace
