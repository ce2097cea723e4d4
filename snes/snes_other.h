// Machine-level services around the cartridge: ROM loading, whole-machine
// save states and battery RAM transfer.
#pragma once
#include "snes/types.h"

// Detects the header and mapping, loads the image and resets the machine hard.
// Refuses images below 32 KiB and leaves the machine untouched then.
bool snes_loadRom(Snes* snes, const u8* data, int size);

// Returns the state's length; copies it to out unless out is null.
int snes_saveState(Snes* snes, u8* out);
// Refuses (false, machine untouched) a state of another format, version,
// length or cartridge.
bool snes_loadState(Snes* snes, const u8* in, int size);

// Returns sramSize; copies the battery RAM to out when out is not null.
int snes_saveBattery(Snes* snes, u8* out);
// Accepts only size == sramSize.
bool snes_loadBattery(Snes* snes, const u8* in, int size);
