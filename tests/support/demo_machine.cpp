/*
 * Boots the demo ROM on an emulated console, drives it with pad input computed from the frame
 * number alone, and captures its state as bytes. A caller boots once, then applies the script for
 * a frame before running that frame. The native runtime holds a machine pointer, which booting and
 * each frame set and the deleter clears.
 */
#include "support/demo_machine.h"

#include <cstring>

#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/test_files.h"

void DemoMachineDeleter::operator()(Snes* s) const {
  // The hook and the runtime's pointer are dropped before the memory they could reach is freed.
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(s);
}

DemoMachine boot_demo_machine() {
  // Read once per process; an empty result is kept too, so later calls also return null.
  static const std::vector<u8> image = read_bytes(VH_DEMO_ROM);
  if (image.empty()) return nullptr;
  static bool registered = false;
  if (!registered) {
    func_table_init();
    gen_register_all();
    registered = true;
  }
  DemoMachine m(snes_init());
  if (!snes_loadRom(m.get(), image.data(), static_cast<int>(image.size()))) return nullptr;
  snes_reset(m.get(), true);
  hexforge_set_snes(m.get());
  recomp_timed_recomp_enable();
  return m;
}

void demo_run_frame(Snes* machine) {
  hexforge_set_snes(machine);
  snes_runFrame(machine);
}

u16 demo_script_buttons(int frame) {
  constexpr int kB = 0, kSelect = 2, kUp = 4, kDown = 5, kLeft = 6, kRight = 7, kA = 8;
  static constexpr int kWalk[4] = {kRight, kDown, kLeft, kUp};
  // The direction changes every 45 frames: frame 100 gives index 2, kLeft, so bit 6 (0x0040).
  u16 buttons = static_cast<u16>(1u << kWalk[(frame / 45) % 4]);
  if (frame % 40 == 10) buttons |= 1u << kA;
  if (frame % 150 == 75) buttons |= 1u << kSelect;
  if (frame % 97 < 3) buttons |= 1u << kB;
  return buttons;
}

void demo_apply_script(Snes* machine, int frame) {
  const u16 buttons = demo_script_buttons(frame);
  // Released buttons are written too, or earlier presses would stick.
  for (int b = 0; b < 16; b++) snes_setButtonState(machine, 1, b, (buttons >> b) & 1);
}

std::vector<u8> machine_state(Snes* machine) {
  // The first call, with no buffer, supplies the size for the second.
  std::vector<u8> state(static_cast<size_t>(snes_saveState(machine, nullptr)));
  snes_saveState(machine, state.data());
  return state;
}

std::vector<u8> battery_test_cartridge() {
  std::vector<u8> rom(32768, 0xEA);
  const size_t h = 0x7FC0;
  memcpy(&rom[h], "VH BATTERY TEST      ", 21);
  rom[h + 21] = 0x20;
  rom[h + 22] = 0x02;  // ROM, RAM, battery
  rom[h + 23] = 0x08;
  rom[h + 24] = 0x01;  // 2 KiB
  rom[h + 25] = 0x01;
  rom[h + 30] = 0xFF;
  rom[h + 31] = 0xFF;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  rom[0] = 0x78;  // SEI
  // The offset 0xFE is -2, counted from the next instruction at 0x8003, giving 0x8001 again.
  rom[1] = 0x80;  // BRA to itself
  rom[2] = 0xFE;
  return rom;
}
