// The demo cartridge on a machine in this process, booted as the program boots it (native
// routines registered and the interception hook on), with a fixed script of pad input.
#pragma once
#include <memory>
#include <vector>

#include "snes/types.h"

struct DemoMachineDeleter {
  void operator()(Snes* s) const;
};
using DemoMachine = std::unique_ptr<Snes, DemoMachineDeleter>;

// Null when the demo cartridge was not built.
DemoMachine boot_demo_machine();
// Makes `machine` the native runtime's machine and runs one frame.
void demo_run_frame(Snes* machine);
// Port 1's buttons (bit n = button n) for frame `frame` of a script that walks, presses A
// and changes scenes with Select, so work RAM and picture keep changing.
u16 demo_script_buttons(int frame);
// Applies the script's buttons for `frame` to port 1.
void demo_apply_script(Snes* machine, int frame);
// A 32 KiB LoROM cartridge with 2 KiB of battery RAM whose program loops on itself.
std::vector<u8> battery_test_cartridge();
// The machine's save state.
std::vector<u8> machine_state(Snes* machine);
