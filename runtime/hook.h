// The interception hook the CPU core runs before every instruction: at the entry of a
// registered routine it runs the native routine in place of the ROM code and returns
// for it. It also drives the profiler and the validator when they are on.
#pragma once
#include "snes/types.h"

struct Cpu;

struct InterceptEntry {
  u32 addr;
  u8 isLong;
};

// Installs (removes) the hook in the CPU core.
void recomp_timed_recomp_enable();
void recomp_timed_recomp_disable();
// The hook: true when it ran a routine (or a validation) in place of the instruction.
bool timed_recomp_hook(Cpu* cpu);
// Lists a routine entry for interception; flags isLong 1 = entered by JSL.
void recomp_timed_add_intercept(u32 addr, u8 isLong);
// Routines the hook has run in place of the ROM code since start.
int recomp_timed_intercept_hits();
