// Lockstep verification of the native routines. By default the shell's machine (native
// routines through the hook) is compared with the plain console: a machine built from the
// same image and state that runs no native code at all, the CPU core on its own timing.
// After every frame the two must be equal bit for bit as a whole: work RAM, VRAM, CGRAM,
// OAM, the picture, the CPU's registers, the DMA registers, every component's saved state
// (the system's registers and counters, the CPU, DMA, PPU, audio unit, pad ports and
// cartridge) and the frames run and interrupts taken. A clean verify therefore means the
// program behaved as on the console.
//
// For finding which translated instruction went wrong, the interpreted twin is kept behind
// its own modes: a twin in which every native routine is replaced by the ROM code it was
// translated from, stepped by the CPU core on its own bus with translated code's call
// conventions (calls through the dispatcher, continued only when the callee returned as an
// RTS pairs with the JSR, the same exits), compared after every frame (or every native
// call), which names the call whose result first differs; beside it the console check
// counts frames and interrupts only.
//
// The machines take turns as the runtime's current machine; the shell only calls in
// here at the edges of its frames:
//   ls = lockstep_create(machine, mode);       // after booting, before the first frame
//   each frame: set the pads, lockstep_begin_frame(ls), snes_runFrame(machine),
//               if (!lockstep_end_frame(ls)) -> the difference was reported, exit 1
//   lockstep_print_clean(ls); lockstep_destroy(ls);
#pragma once
#include "snes/types.h"

struct VhLockstep;

enum : u8 {
  kLockstepConsole = 0,  // with the plain console, the whole machine after every frame
  kLockstepFrames = 1,   // with the interpreted twin after every frame, traced to its call
  kLockstepCalls = 2,    // with the interpreted twin after every native call too
};

// The twin of `machine` (which must be current, with the hook enabled). Null, with one
// "[VERIFY] " line on standard error, when the build has no native routine registered
// for this image or the twin cannot be made. One lockstep exists at a time.
// `catalogue` (with `count` entries) names the routines in place of the build's own
// (vh_recomp_catalogue), for a driver that registered another cartridge's.
struct GenInfo;
VhLockstep* lockstep_create(Snes* machine, u8 mode, const GenInfo* catalogue = nullptr, int count = 0);
// Before the shell runs a frame of its machine: the pad state and whatever the shell wrote
// into work RAM since the last frame are given to the twin too.
void lockstep_begin_frame(VhLockstep* ls);
// After the shell ran the frame: runs the console's (and the twin's) frame and compares.
// False after one "[VERIFY] " line naming the frame and either the counts that differ from
// the console's (frames run, NMIs and IRQs taken) with the native routine that ran across
// the frame's end, or the routine last run natively, the component, the address and both
// values; the machines are then left as they are.
bool lockstep_end_frame(VhLockstep* ls);
// lockstep_begin_frame, snes_runFrame of the shell's machine, lockstep_end_frame.
bool lockstep_frame(VhLockstep* ls);
// Between frames, after the shell set its machine to another state (a save-state load, a
// rewind, a replay's embedded state): the twin takes the whole state again, so the
// comparison goes on from there. False (with one "[VERIFY] " line) when it cannot.
bool lockstep_resync(VhLockstep* ls);
// "[VERIFY] %ld frames, %ld native calls: no difference" on standard output.
void lockstep_print_clean(const VhLockstep* ls);
long lockstep_frames(const VhLockstep* ls);
long lockstep_native_calls(const VhLockstep* ls);
// Frees the twin and puts the shell's machine and the original routines back.
void lockstep_destroy(VhLockstep* ls);

// A whole headless run: `frames` frames of `machine` in lockstep, with the pad word of
// player 1 (bit 15 B ... bit 4 R, as the console reads it) taken from `pads`: entry i
// holds from frame `padFrames[i]` on. Returns the exit status: 0 clean (the clean line
// printed), 1 on a difference or when there is nothing to compare.
int lockstep_run(Snes* machine, long frames, u8 mode, const long* padFrames, const u16* pads, int padCount);

// Opcodes translated code leaves for the CPU at (it has no rendering for them).
bool lockstep_leaves_native(u8 opcode);
