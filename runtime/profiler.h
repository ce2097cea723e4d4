// Call profiling on the hook: every JSR and JSL the CPU core is about to execute is
// tallied by target with the entry widths, to choose routines worth translating.
#pragma once
#include "snes/types.h"

struct Cpu;

struct TallyEntry {
  u32 addr;
  u32 count;
  u8 m;
  u8 x;
  u8 multiMx;
  u8 isLong;
};

// Nonzero once profiling is on; the hook asks the profiler only then.
extern u8 g_recomp_profile_on;

void recomp_timed_profile_enable();
void tally_call(u32 target, u8 m, u8 x, u8 isLong);
// Tallies the instruction at the CPU's program counter when it is a JSR or JSL.
void recomp_profile_step(const Cpu* cpu);
// The `maxLines` most called targets, most first, on standard error; each one listed
// has its count cleared.
void recomp_timed_profile_dump(int maxLines);
