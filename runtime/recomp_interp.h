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

// --- leaving native code at an instruction boundary ---
// Native code leaves for the CPU core when something needs the console's own time (an
// interrupt to take, the frame's end, a spent budget) or at an instruction it has no
// rendering for. g_cpu is then exact at that instruction and every return address the
// ROM code pushed is on the emulated stack; recomp_exit records the instruction and
// raises g_recomp_exit, every native caller returns at once (they test the flag after
// each call), and the hook that started the outermost of them sets the CPU's program
// counter there. The CPU core then carries on in ROM code; later entries go native again.
//
// Why a flag and not setjmp/longjmp: a longjmp out of C++ frames is only defined while
// none of them has anything to destroy and skips the dispatcher's bookkeeping (its depth
// count), and saving the registers at every hook entry costs more than one predictable
// test after each native call.
extern u8 g_recomp_exit;
// Nonzero while native code runs under a hook (or a validation) that takes the exit;
// only then do the timing checks ask to leave.
extern i32 g_recomp_exit_armed;
// Whether native code should leave at this loop edge or call: an interrupt the CPU would
// take, the end of the frame the outermost native run started in, or its budget of
// master cycles spent (of loop edges while native code does not tick the machine).
bool recomp_exit_due();
// Leaves at the 24-bit address: the CPU resumes with the instruction there.
void recomp_exit(u32 addr);
// Takes a pending exit for a caller that ran native code itself: the address the CPU
// must resume at, and the flag cleared. False when none is pending.
bool recomp_exit_take(u32* addr);
// Exits taken since start (hooks, validations and recomp_exit_take together).
long recomp_exit_count();
// Master cycles (of one NTSC frame) a native run may spend before it leaves anyway.
constexpr long kRecompExitBudget = 1364L * 262;
// Loop edges and calls a native run may pass while it does not tick the machine.
constexpr long kRecompExitEdgeBudget = 1L << 20;

// --- interpreter fallback ---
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
