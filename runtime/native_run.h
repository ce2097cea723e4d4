// Running native code in place of the CPU core, and leaving it at an instruction
// boundary when the console needs its own time back.
#pragma once
#include "runtime/func_table.h"
#include "snes/types.h"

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
// Leaves at an instruction boundary the CPU core would stop at too (an interrupt to take,
// the frame's end): the CPU resumes there without executing anything first.
void recomp_exit_boundary(u32 addr);
// Whether the pending exit (or the last one taken) was such a boundary.
bool recomp_exit_at_boundary();
// The frame the outermost native run started in is over where snes_runFrame would end
// it: the CPU core would stop at this instruction boundary.
bool recomp_frame_over();
// Exits taken since start (hooks, validations and recomp_exit_take together).
long recomp_exit_count();
// Master cycles (of one NTSC frame) a native run may spend before it leaves anyway.
constexpr long kRecompExitBudget = 1364L * 262;
// Loop edges and calls a native run may pass while it does not tick the machine.
constexpr long kRecompExitEdgeBudget = 1L << 20;

// --- runs for the hook and the validator ---
// Runs a native routine armed for exits, with the reference point of the timing checks
// taken by the outermost run; a redirect left by an earlier run is dropped first.
void recomp_run_native(NativeFn fn);

// Offered to native code: the CPU continues at this 24-bit address (S unchanged) in
// place of the return once the current native run ends. No translated routine calls it.
void recomp_set_redirect(u32 addr);
// The redirect the last native run asked for, or -1; cleared by the reading.
i32 recomp_take_redirect();
// Offered to native code waiting on the machine: runs the machine `cycles` master cycles
// while a native run is in progress (true), else does nothing (false). No translated
// routine calls it.
bool recomp_timed_spin(int cycles);
