// Cartridge: maps ROM, battery RAM and coprocessor registers into the CPU's
// address space outside work RAM and the console's own registers.
#pragma once
#include "snes/types.h"

struct Gsu;
struct Dsp1State;

// Mapping types; the loader prints cart_typeName() of each.
enum : u8 {
  CART_NONE = 0,
  CART_LOROM = 1,
  CART_HIROM = 2,
  CART_EXHIROM = 3,
  CART_DSP1_LOROM = 4,
  CART_DSP1_HIROM = 5,
  CART_LOROM_SUPERFX = 6,
};

struct Cart {
  Snes* machine;  // owner; unmapped reads return its openBus
  u8 type;        // mapping type, 0 until a ROM is loaded
  u8* rom;        // owned, romCapacity bytes of which the first romSize are the ROM
  int romSize;    // a power of two, at least 32 KiB
  int romCapacity;  // what the buffer holds: a later, smaller ROM reuses it
  bool freshRom;  // every load takes a new buffer (the reference the reuse is checked against)
  u8* sram;       // owned battery RAM, zero-filled at load; null when sramSize is 0
  int sramSize;
  Gsu* gsu;       // Super FX, owned; null unless type is CART_LOROM_SUPERFX
  Dsp1State* dsp1;  // DSP-1, owned; null unless type is CART_DSP1_LOROM or CART_DSP1_HIROM
};

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
// Resets the coprocessors (Super FX, DSP-1); the DSP-1 keeps its status boundary.
void cart_reset(Cart* cart);
void cart_load(Cart* cart, int type, const u8* rom, int romSize, int sramSize);
// As cart_load, but the cartridge takes the malloc'd `rom` over instead of copying it;
// `rom` may be the buffer cart_romBuffer gave, which the cartridge keeps.
void cart_adoptRom(Cart* cart, int type, u8* rom, int romSize, int sramSize);
// The cartridge's own ROM buffer when it holds `size` bytes and is neither in
// [data, data + dataSize) nor refused by freshRom, to be filled and adopted again; otherwise null.
u8* cart_romBuffer(Cart* cart, int size, const u8* data, int dataSize);
// The ROM image of a plain LoROM cartridge whose size is a power of two (no coprocessor,
// so a ROM read is the image's byte at the address's LoROM offset masked by *mask), or
// null for every other cartridge.
const u8* cart_plainLoRom(const Cart* cart, u32* mask);
u8 cart_read(Cart* cart, u8 bank, u16 addr);
void cart_write(Cart* cart, u8 bank, u16 addr, u8 value);
bool cart_handleBattery(Cart* cart, bool save, u8* buffer, int* size);
bool cart_handleTypeState(Cart* cart, StateHandler* sh);
void cart_handleState(Cart* cart, StateHandler* sh);
// The first field of the cartridge's loaded state (coprocessors) that the
// hardware cannot hold, or null when there is none.
const char* cart_checkState(const Cart* cart);
// "(none)", "LoROM", ... for types 0-6; "(none)" for anything else.
const char* cart_typeName(int type);
