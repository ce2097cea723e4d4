// Untimed access to the current machine for native code, and the per-instruction
// tick that runs the rest of the machine forward while the CPU stands still.
#pragma once
#include "snes/types.h"

void recomp_tick(int cycles);
// The cached ZUL_RECOMP_CYCLEACCURATE: -1 until recomp_tick first reads it. Native code
// skips the call while it is 0, which is exactly what the call would do.
extern i32 g_recomp_tick_on;

u8 bus_read8(u8 bank, u16 addr);
void bus_write8(u8 bank, u16 addr, u8 value);
u16 bus_read16(u8 bank, u16 addr);
void bus_write16(u8 bank, u16 addr, u16 value);
// The word just above the stack pointer in bank 0 (a return address), wrapping in the bank.
u16 bus_stack_word(u16 sp);

// Called after every write that goes through the full memory map (every one but plain
// work RAM stores); null for none. The validator watches native code's I/O writes so.
using BusWriteObserver = void (*)(u32 addr, u8 value);
void bus_set_write_observer(BusWriteObserver observer);
// Tells the observer of a write made through the CPU core's bus (native code's timed writes).
void bus_note_write(u32 addr, u8 value);

// Work RAM by 17-bit offset ($7E:0000 is 0, $7F:0000 is $10000); no side effects.
u8 bus_wram_read8(u32 offset);
void bus_wram_write8(u32 offset, u8 value);
u16 bus_wram_read16(u32 offset);
void bus_wram_write16(u32 offset, u16 value);
u8* bus_get_wram();
// The cartridge ROM; its size goes through `size` when both exist.
u8* bus_get_rom(int* size);

u8 bus_apu_read_ram(u16 addr);
void bus_apu_write_ram(u16 addr, u8 value);
// Offered to translated code that waits on the audio unit; no translated routine calls it.
void bus_run_cycles(int cycles);

bool bus_has_gsu();
u8 bus_gsu_read(u16 addr);
void bus_gsu_write(u16 addr, u8 value);
void bus_gsu_run();
