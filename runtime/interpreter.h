// The interpreter fallback: ROM code of a routine native code cannot run (none was
// translated for it, its entry state has no body, or the call nests too deep) stepped
// by the CPU core on the untimed bus, with no machine time spent.
#pragma once
#include "snes/types.h"

// Runs the routine at `addr` to its return as a JSL (isLong) or JSR would enter it.
void recomp_interp_call(u32 addr, u8 isLong);
// The ROM code from the instruction at `addr` on, interpreted like recomp_interp_call,
// until the stack pointer is back at `startSp` or above (the routine that was running
// has popped the return address below `startSp`): the rest of a native run after an
// exit, for a caller that has no CPU step to hand it to. An abort leaves S at `startSp`.
void recomp_interp_continue(u32 addr, u16 startSp);
void recomp_interp_set_enabled(u8 on);
u8 recomp_interp_enabled();
void recomp_interp_set_force(u8 on);
u8 recomp_interp_force();
// Interpreted runs since start (calls and continuations).
long recomp_interp_runs();
// The CPU callbacks of an interpreted run.
u8 interp_read(Snes* machine, u32 addr);
void interp_write(Snes* machine, u32 addr, u8 value);
void interp_idle(Snes* machine, bool waiting);
