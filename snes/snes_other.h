// The whole machine's services around its cartridge, beside snes.h's running of it:
// loading a ROM image (header detection, mapping, reset), whole-machine save states
// (save, all-or-nothing load, the load's check on its own) and battery RAM transfer.
#pragma once
#include "snes/types.h"

// Detects the header and mapping, loads the image and resets the machine hard.
// Refuses images below 32 KiB and leaves the machine untouched then.
bool snes_loadRom(Snes* snes, const u8* data, int size);
// The cartridge type (CART_*) snes_loadRom would map these bytes as, or CART_NONE for an
// image it refuses. `*header_found` (may be null): an internal header was recognised, rather
// than LoROM taken for want of one.
int snes_romMapping(const u8* data, int size, bool* header_found);

// Returns the state's length; copies it to out unless out is null.
int snes_saveState(Snes* snes, u8* out);
// All or nothing: the whole state is read into a scratch machine and checked
// before any of it reaches this one. Refuses (false, one line on stderr, machine
// untouched) a state of another format, version, length or cartridge, one whose
// contents do not fill its length exactly, and one with any field the hardware
// cannot hold (an index past its table, a rate past the rate tables ...).
bool snes_loadState(Snes* snes, const u8* in, int size);
// Why snes_loadState would refuse the state (a short text), or null when it would
// load it; changes nothing. The load's check steps over the memories, whose bytes
// may hold anything; `thorough` copies them into the scratch machine as well, the
// straightforward way kept to compare with.
const char* snes_stateProblem(Snes* snes, const u8* in, int size, bool thorough);

// Returns sramSize; copies the battery RAM to out when out is not null.
int snes_saveBattery(Snes* snes, u8* out);
// Accepts only size == sramSize.
bool snes_loadBattery(Snes* snes, const u8* in, int size);
