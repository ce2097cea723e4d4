#include "port/sram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "snes/snes.h"
#include "snes/snes_other.h"

#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

TEST(SramPath, ReplacesTheExtensionOfTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"varnhold.sfc", "varnhold.srm"},
      {"games/thornmere.smc", "games/thornmere.srm"},
      {"/abs/a.b.c.sfc", "/abs/a.b.c.srm"},
      {"dir.v2/game", "dir.v2/game.srm"},        // a dot in a folder is no extension
      {"game", "game.srm"},
      {"saves/.hidden", "saves/.hidden.srm"},  // nor is a leading dot
      {"game.", "game.srm"},
  };
  for (auto [rom, want] : cases) {
    char out[64];
    ASSERT_TRUE(vh_sram_path_for_rom(rom, out, sizeof(out))) << rom;
    EXPECT_STREQ(out, want);
  }
  char small[8];
  EXPECT_FALSE(vh_sram_path_for_rom("longname.sfc", small, sizeof(small)));
  EXPECT_TRUE(vh_sram_path_for_rom("abc.sfc", small, sizeof(small)));  // "abc.srm" fits exactly
  EXPECT_STREQ(small, "abc.srm");
}

// A 32 KiB LoROM cartridge with 2 KiB of battery RAM whose program only loops.
std::vector<u8> battery_cartridge() {
  std::vector<u8> rom(32768, 0xEA);
  const size_t h = 0x7FC0;
  memcpy(&rom[h], "VH SRAM TEST         ", 21);
  rom[h + 21] = 0x20;
  rom[h + 22] = 0x02;  // ROM + RAM + battery
  rom[h + 23] = 0x08;
  rom[h + 24] = 0x01;  // 2 KiB
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  rom[0] = 0x80;  // BRA -2
  rom[1] = 0xFE;
  return rom;
}

class Sram : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const fs::path dir = scratch.path;
  std::string rom_path;
  Snes* machine = nullptr;
  VhSram sram{};
  void SetUp() override {
    rom_path = (dir / "game.sfc").string();
    machine = snes_init();
    std::vector<u8> rom = battery_cartridge();
    ASSERT_TRUE(snes_loadRom(machine, rom.data(), static_cast<int>(rom.size())));
    ASSERT_EQ(snes_saveBattery(machine, nullptr), 2048);
  }
  void TearDown() override {
    if (sram.saved) vh_sram_detach(&sram, machine);
    snes_free(machine);
  }
  std::vector<u8> battery() {
    std::vector<u8> data(2048);
    snes_saveBattery(machine, data.data());
    return data;
  }
  // The game writes its battery RAM through the bus, at $70:0000 on LoROM.
  void game_writes(u16 offset, u8 value) { snes_write(machine, 0x700000u + offset, value); }
  // A second machine on `rom`, as another copy of the program has it.
  static Snes* another_machine(const std::vector<u8>& rom) {
    Snes* other = snes_init();
    EXPECT_TRUE(snes_loadRom(other, rom.data(), static_cast<int>(rom.size())));
    return other;
  }
  // Attaches `keeper` for `on` to the image at `rom_path`; what it said on stderr.
  std::string attach_telling(VhSram* keeper, Snes* on) {
    testing::internal::CaptureStderr();
    vh_sram_attach(keeper, on, rom_path.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Sram, LoadsTheFileAndWritesChangesByRenaming) {
  std::vector<u8> file(2048);
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<u8>(i * 7);
  write_bytes(dir / "game.srm", file);
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_EQ(battery(), file);

  // Unchanged battery RAM is not written: a removed file stays removed.
  fs::remove(dir / "game.srm");
  EXPECT_TRUE(vh_sram_flush(&sram, machine));
  EXPECT_FALSE(fs::exists(dir / "game.srm"));

  game_writes(5, 0xEE);
  file[5] = 0xEE;
  EXPECT_TRUE(vh_sram_flush(&sram, machine));
  EXPECT_EQ(read_bytes(dir / "game.srm"), file);
  EXPECT_FALSE(fs::exists(dir / "game.srm.tmp"));

  game_writes(6, 0x11);
  file[6] = 0x11;
  vh_sram_detach(&sram, machine);
  EXPECT_EQ(read_bytes(dir / "game.srm"), file);
}

TEST_F(Sram, WithoutAFileOnlyAChangedBatteryRamIsSaved) {
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_EQ(battery(), std::vector<u8>(2048, 0));
  EXPECT_TRUE(vh_sram_flush(&sram, machine));
  EXPECT_FALSE(fs::exists(dir / "game.srm"));
  game_writes(0x7FF, 0x42);  // the last byte
  vh_sram_detach(&sram, machine);
  std::vector<u8> want(2048, 0);
  want[0x7FF] = 0x42;
  EXPECT_EQ(read_bytes(dir / "game.srm"), want);
}

TEST_F(Sram, AFileOfTheWrongSizeIsReportedAndNeverReplaced) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{2049}}) {
    SCOPED_TRACE(size);
    const std::vector<u8> file(size, 0x5A);
    write_bytes(dir / "game.srm", file);
    testing::internal::CaptureStderr();
    vh_sram_attach(&sram, machine, rom_path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("game.srm"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(battery(), std::vector<u8>(2048, 0));
    game_writes(0, 1);
    EXPECT_FALSE(vh_sram_flush(&sram, machine));
    vh_sram_detach(&sram, machine);
    EXPECT_EQ(read_bytes(dir / "game.srm"), file);
    game_writes(0, 0);
  }
}

TEST_F(Sram, AnUnwritableFolderFailsTheSaveWithoutHarm) {
  const std::string missing = (dir / "no_such_folder" / "game.sfc").string();
  vh_sram_attach(&sram, machine, missing.c_str());
  game_writes(1, 2);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vh_sram_flush(&sram, machine));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[SRAM] Cannot write"), std::string::npos) << err;
  EXPECT_EQ(battery()[1], 2);
}

TEST_F(Sram, SavesOnceEveryMinuteOfPlay) {
  vh_sram_attach(&sram, machine, rom_path.c_str());
  game_writes(3, 9);
  for (int frame = 1; frame < kVhSramSaveInterval; frame++) vh_sram_frame(&sram, machine);
  EXPECT_FALSE(fs::exists(dir / "game.srm"));
  vh_sram_frame(&sram, machine);
  ASSERT_TRUE(fs::exists(dir / "game.srm"));
  EXPECT_EQ(read_bytes(dir / "game.srm")[3], 9);
}

// A save that fails (here a read-only file; a full disk alike) is reported with its reason
// and tried again at the next check, which writes it once the file can take it.
TEST_F(Sram, AFailedSaveIsReportedAndRetriedAtTheNextCheck) {
  const std::vector<u8> old(2048, 0x11);
  write_bytes(dir / "game.srm", old);
  const std::string file = (dir / "game.srm").string();
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  vh_sram_attach(&sram, machine, rom_path.c_str());
  game_writes(7, 0x99);
  testing::internal::CaptureStderr();
  for (int frame = 1; frame < kVhSramSaveInterval; frame++) ASSERT_TRUE(vh_sram_frame(&sram, machine));
  EXPECT_FALSE(vh_sram_frame(&sram, machine));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[SRAM] Cannot write " + file + ": the file is read-only; left unchanged\n");
  EXPECT_STREQ(sram.failure, "the file is read-only; left unchanged");
  EXPECT_EQ(read_bytes(dir / "game.srm"), old);

  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  for (int frame = 1; frame < kVhSramSaveInterval; frame++) vh_sram_frame(&sram, machine);
  EXPECT_TRUE(vh_sram_frame(&sram, machine));
  EXPECT_STREQ(sram.failure, "");
  EXPECT_EQ(read_bytes(dir / "game.srm")[7], 0x99);
  // The machine's life had a failed save: its end says so, though the last one worked.
  EXPECT_FALSE(vh_sram_detach(&sram, machine));
}

// Whatever is at the save's name, the start never waits on it: a FIFO is left alone in one
// line and never replaced.
TEST_F(Sram, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo((dir / "game.srm").c_str(), 0644), 0);
  const std::string err = attach_telling(&sram, machine);
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
  game_writes(0, 1);
  EXPECT_FALSE(vh_sram_flush(&sram, machine));
  EXPECT_TRUE(fs::is_fifo(dir / "game.srm"));
}

// Two copies keeping the same battery file: the second is told, in one line, and still
// keeps it; once the first lets go, a new copy is alone again.
TEST_F(Sram, ASecondCopyOnTheSameCartridgeIsWarnedNotBlocked) {
  write_bytes(dir / "game.sfc", battery_cartridge());
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_FALSE(sram.another_copy);

  Snes* other = another_machine(battery_cartridge());
  VhSram second{};
  const std::string err = attach_telling(&second, other);
  EXPECT_TRUE(second.another_copy);
  EXPECT_EQ(err, std::string("[SRAM] ANOTHER COPY IS RUNNING: SAVES MAY BE OVERWRITTEN: another copy of the "
                             "program keeps ") + (dir / "game.srm").string() + "\n");
  snes_write(other, 0x700000u, 0x33);
  EXPECT_TRUE(vh_sram_flush(&second, other));  // nothing blocked
  EXPECT_EQ(read_bytes(dir / "game.srm")[0], 0x33);
  vh_sram_detach(&second, other);

  vh_sram_detach(&sram, machine);
  VhSram third{};
  vh_sram_attach(&third, other, rom_path.c_str());
  EXPECT_FALSE(third.another_copy);
  vh_sram_detach(&third, other);
  snes_free(other);
}

// Whatever stands in the battery file's place that cannot be kept turns saving off for the
// machine: one line, the reason for the window's "BATTERY SAVE OFF:" notice, the thing left
// as it was, nothing of it loaded, and the end of the machine reports the changes lost.
TEST_F(Sram, WhatCannotBeKeptTurnsSavingOffWithItsReason) {
  struct Case {
    const char* name;
    const char* rom;  // the image's name (beside it, its battery file)
    std::function<void(const fs::path&)> plant;
    const char* notice;
  };
  const Case cases[] = {
      {"the wrong size", "game.sfc", [](const fs::path& d) { write_bytes(d / "game.srm", std::vector<u8>(100, 7)); },
       "THE FILE IS 100 BYTES, NOT 2048"},
      {"a folder", "game.sfc", [](const fs::path& d) { fs::create_directory(d / "game.srm"); },
       "A FOLDER IS IN ITS PLACE"},
      {"a FIFO", "game.sfc", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "game.srm").c_str(), 0644), 0); },
       "IT IS NOT A REGULAR FILE (A FIFO OR A DEVICE)"},
      {"a link to the player's notes", "game.sfc",
       [](const fs::path& d) {
         write_bytes(d / "notes.txt", std::vector<u8>(2048, 'n'));
         fs::create_symlink("notes.txt", d / "game.srm");
       },
       "IT IS A LINK"},
      // A cartridge named like a battery file is not its own battery file.
      {"the cartridge itself", "x.srm",
       [](const fs::path& d) {
         std::vector<u8> rom = battery_cartridge();
         rom.resize(2048);  // of the battery's size, even
         write_bytes(d / "x.srm", rom);
       },
       "IT IS THE CARTRIDGE IMAGE ITSELF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path d = dir / c.name;
    fs::create_directory(d);
    c.plant(d);
    const std::string rom = (d / c.rom).string();
    const std::string srm = (d / (std::string(c.rom) == "x.srm" ? "x.srm" : "game.srm")).string();
    const bool had_file = fs::is_regular_file(srm);
    const std::vector<u8> before = had_file ? read_bytes(srm) : std::vector<u8>{};
    snes_loadBattery(machine, std::vector<u8>(2048, 0).data(), 2048);
    testing::internal::CaptureStderr();
    vh_sram_attach(&sram, machine, rom.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("battery save off"), std::string::npos) << err;
    char notice[96];
    ASSERT_TRUE(vh_sram_off_notice(&sram, notice, sizeof notice));
    EXPECT_STREQ(notice, c.notice);
    EXPECT_EQ(battery(), std::vector<u8>(2048, 0)) << "something of it was loaded";
    EXPECT_TRUE(vh_sram_flush(&sram, machine)) << "nothing changed, nothing lost";
    game_writes(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vh_sram_detach(&sram, machine));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("was not kept"), std::string::npos);
    if (had_file) {
      EXPECT_EQ(read_bytes(srm), before);
    }
    EXPECT_FALSE(fs::exists(srm + ".id"));
    game_writes(0, 0);
  }
}

// Two images of the same name share one battery file in the save folder: the file belongs to
// the cartridge that made it (its identity is kept beside it), and another cartridge's is
// refused, neither loaded nor overwritten. A save made before identities were kept is
// claimed by the first cartridge that opens it.
TEST_F(Sram, OneBatteryFileBelongsToOneCartridge) {
  std::vector<u8> first_save(2048, 0x48);
  write_bytes(dir / "game.srm", first_save);  // from before identities
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_EQ(battery(), first_save);
  EXPECT_TRUE(fs::exists(dir / "game.srm.id"));
  game_writes(0, 0x49);
  first_save[0] = 0x49;
  EXPECT_TRUE(vh_sram_detach(&sram, machine));
  EXPECT_EQ(read_bytes(dir / "game.srm"), first_save);

  std::vector<u8> rom = battery_cartridge();
  memcpy(&rom[0x7FC0], "ANOTHER GAME         ", 21);
  Snes* other = another_machine(rom);
  VhSram second{};
  const std::string err = attach_telling(&second, other);
  EXPECT_NE(err.find("battery save off: it belongs to another cartridge"), std::string::npos) << err;
  std::vector<u8> seen(2048);
  snes_saveBattery(other, seen.data());
  EXPECT_EQ(seen, std::vector<u8>(2048, 0));
  snes_write(other, 0x700000u, 0x58);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vh_sram_detach(&second, other));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(dir / "game.srm"), first_save);
  snes_free(other);

  // The cartridge it belongs to goes on with it.
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_EQ(sram.off[0], '\0');
  EXPECT_EQ(battery(), first_save);
  vh_sram_detach(&sram, machine);

  // With the save itself gone, the record claims nothing: the other cartridge takes the name.
  fs::remove(dir / "game.srm");
  other = another_machine(rom);
  vh_sram_attach(&second, other, rom_path.c_str());
  EXPECT_EQ(second.off[0], '\0');
  snes_write(other, 0x700000u, 0x58);
  EXPECT_TRUE(vh_sram_detach(&second, other));
  EXPECT_EQ(read_bytes(dir / "game.srm")[0], 0x58);
  snes_free(other);
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_NE(std::string(sram.off).find("another cartridge"), std::string::npos);
}

// Two copies on one save from two images (the save folder shared, the images elsewhere):
// the lock is on the save's identity, so the second is told.
TEST_F(Sram, TwoCopiesOnTheSameSaveFromTwoImagesAreWarned) {
  vh_sram_attach(&sram, machine, rom_path.c_str());  // no image at this stem: no image lock
  game_writes(2, 3);
  ASSERT_TRUE(vh_sram_flush(&sram, machine));  // makes the save and its identity
  EXPECT_FALSE(sram.another_copy);
  Snes* other = another_machine(battery_cartridge());
  VhSram second{};
  const std::string err = attach_telling(&second, other);
  EXPECT_TRUE(second.another_copy) << err;
  EXPECT_NE(err.find(kVhAnotherCopyText), std::string::npos) << err;
  EXPECT_FALSE(second.another_copy_found) << "known at attach: the boot's notice says it";
  vh_sram_detach(&second, other);

  // Both started before either saved: the second learns of the first at its first save.
  vh_sram_detach(&sram, machine);
  fs::remove(dir / "game.srm");
  fs::remove(dir / "game.srm.id");
  vh_sram_attach(&sram, machine, rom_path.c_str());
  vh_sram_attach(&second, other, rom_path.c_str());
  EXPECT_FALSE(second.another_copy);
  game_writes(2, 4);
  ASSERT_TRUE(vh_sram_flush(&sram, machine));
  snes_write(other, 0x700002u, 5);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vh_sram_flush(&second, other));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(kVhAnotherCopyText), std::string::npos);
  EXPECT_TRUE(second.another_copy_found);
  vh_sram_detach(&second, other);
  snes_free(other);
}

TEST(SramWithoutBattery, KeepsNothing) {
  Snes* machine = snes_init();
  std::vector<u8> rom(32768, 0xEA);
  memcpy(&rom[0x7FC0], "VH NO SRAM           ", 21);
  rom[0x7FD5] = 0x20;
  rom[0x7FD7] = 0x08;
  rom[0x7FD6] = 0x00;  // ROM only: the RAM size byte below means nothing then
  rom[0x7FD8] = 0x03;
  ASSERT_TRUE(snes_loadRom(machine, rom.data(), static_cast<int>(rom.size())));
  ScratchDir scratch;
  const fs::path dir = scratch.path;
  const std::string rom_path = (dir / "game.sfc").string();
  VhSram sram{};
  vh_sram_attach(&sram, machine, rom_path.c_str());
  EXPECT_EQ(sram.size, 0);
  EXPECT_TRUE(vh_sram_flush(&sram, machine));
  vh_sram_detach(&sram, machine);
  EXPECT_TRUE(fs::is_empty(dir));
  snes_free(machine);
}

}  // namespace
