// Small cartridges built in memory for the shell's tests.
#pragma once
#include <vector>

#include "snes/types.h"

// A 32 KiB LoROM cartridge with 2 KiB of battery RAM whose program turns the screen white (so
// a window shows that it runs) and adds one to the first byte of its battery RAM, then waits
// for good. `title` is the header's 21-character title.
std::vector<u8> battery_counter_cartridge(const char* title);
