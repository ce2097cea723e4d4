// Validation of native routines on the hook: at a listed routine's entry the native
// routine runs first from a saved state, its results are captured, the state is put
// back and the CPU core runs the ROM code for real; at the routine's return the two are
// compared (work RAM outside the stack window, VRAM, CGRAM, OAM, I/O writes, registers).
#pragma once
#include "snes/types.h"

struct Cpu;

struct ValidateEntry {
  u32 addr;
  u8 isLong;
  u32 calls;
  u32 memFail;
  u32 regFail;
  u32 skipped;
  u32 mxFail;
  char firstDiff[200];
  char regDiff[160];
};

// Nonzero while a native validation run executes.
extern u8 g_recomp_validating;
// Set by native code that changed frame state a validation cannot compare; such a run is
// skipped. Always 0: no translated routine sets it (it stays for those that would).
extern u8 g_recomp_frame_touched;
// Nonzero once any routine is listed; the hook asks the validator only then.
extern u8 g_recomp_validate_on;

void recomp_timed_add_validate(u32 addr, u8 isLong);
// One "VALIDATE ..." line per listed routine on standard error.
void recomp_timed_validate_report();
// The hook's step: true when a validation run was started (the CPU then executes the
// ROM routine in the restored machine).
bool recomp_validate_step(Cpu* cpu);
// The I/O register slot the comparison tracks for a 24-bit address, or -1.
int io_index(u32 addr);
// Notes an I/O write of native code while a native validation run executes (the bus
// reports its writes here only then).
void recomp_validate_note_write(u32 addr, u8 value);
// The CPU write callback installed while validations are pending: notes I/O writes of
// the ROM code, then forwards to the callback it replaced.
void genuine_write(Snes* machine, u32 addr, u8 value);
