// Where the emulated CPU and native code meet: the interception hook, the ROM
// interpreter fallback, call profiling and validation of native routines.
#pragma once
#include "snes/types.h"

struct Cpu;

// --- interception hook ---
struct InterceptEntry {
  u32 addr;
  u8 isLong;
};

void recomp_timed_recomp_enable();
void recomp_timed_recomp_disable();
bool timed_recomp_hook(Cpu* cpu);
void recomp_timed_add_intercept(u32 addr, u8 isLong);
int recomp_timed_intercept_hits();
void recomp_set_redirect(u32 addr);
bool recomp_timed_spin(int cycles);
void sync_from_vorn(Cpu* cpu);  // CPU record -> g_cpu
void sync_to_vorn(Cpu* cpu);    // g_cpu -> CPU record

// --- interpreter fallback ---
void recomp_interp_call(u32 addr, u8 isLong);
void recomp_interp_set_enabled(u8 on);
u8 recomp_interp_enabled();
void recomp_interp_set_force(u8 on);
u8 recomp_interp_force();
u8 interp_read(Snes* machine, u32 addr);
void interp_write(Snes* machine, u32 addr, u8 value);
void interp_idle(Snes* machine, bool waiting);

// --- profiling ---
struct TallyEntry {
  u32 addr;
  u32 count;
  u8 m;
  u8 x;
  u8 multiMx;
  u8 isLong;
};

void recomp_timed_profile_enable();
void tally_call(u32 target, u8 m, u8 x, u8 isLong);
void recomp_timed_profile_dump(int maxLines);

// --- validation ---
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

void recomp_timed_add_validate(u32 addr, u8 isLong);
void recomp_timed_validate_report();
void recomp_validate_note_write(u32 addr, u8 value);
void genuine_write(Snes* machine, u32 addr, u8 value);
int io_index(u32 addr);

extern u8 g_recomp_validating;
extern u8 g_recomp_frame_touched;
