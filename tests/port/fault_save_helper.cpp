// The saves the windowed game makes, without a window, for the fault-injection test:
//   vh_fault_save_helper ini FILE   loads FILE, changes the volume, saves it
//   vh_fault_save_helper slot ROM   saves slot 0 of a small cartridge beside ROM (F2)
// Exit 0 when the save reported success, 1 when it reported a failure.
#include <cstdio>
#include <cstring>
#include <vector>

#include "port/config.h"
#include "port/frame.h"
#include "port/time_controls.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static int save_settings(const char* path) {
  VhConfig config;
  vh_config_init_defaults(&config);
  vh_config_load(&config, path);
  config.master_volume = 11;
  return vh_config_save(&config, path) ? 0 : 1;
}

// A 32 KiB LoROM cartridge that loops on itself.
static std::vector<u8> looping_cartridge() {
  std::vector<u8> rom(32768, 0xEA);
  memcpy(&rom[0x7FC0], "VH FAULT TEST        ", 21);
  rom[0x7FD5] = 0x20;
  rom[0x7FD7] = 0x08;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  rom[0] = 0x80;  // BRA -2
  rom[1] = 0xFE;
  return rom;
}

static int save_slot(const char* rom_path) {
  std::vector<u8> rom = looping_cartridge();
  Snes* machine = snes_init();
  if (!machine || !snes_loadRom(machine, rom.data(), static_cast<int>(rom.size()))) return 2;
  snes_reset(machine, true);
  static VhTimeControls time;
  vh_time_init(&time, VhTimeOptions{});
  vh_time_on_boot(&time, machine, nullptr, 0);
  for (int i = 0; i < 3; i++) snes_runFrame(machine);
  std::vector<u32> picture(static_cast<size_t>(kGameFrameWidth) * kGameFrameHeight);
  vh_snes_take_picture(machine, picture.data());
  vh_time_key(&time, machine, rom_path, VhTimeKey::save, picture.data(), 0);
  const bool saved = strcmp(time.notice.lines[0], "SAVED SLOT 0") == 0;
  vh_time_free(&time);
  snes_free(machine);
  return saved ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "ini") == 0) return save_settings(argv[2]);
  if (argc == 3 && strcmp(argv[1], "slot") == 0) return save_slot(argv[2]);
  fprintf(stderr, "usage: vh_fault_save_helper ini FILE | slot ROM\n");
  return 2;
}
