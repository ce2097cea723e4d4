// The console's time for native code: every bus cycle a translated instruction makes goes
// through the CPU core's own bus callbacks (the opcode and operand fetches, the data
// accesses, the internal cycles), in the CPU core's order, so the machine advances exactly
// as under the CPU core: region speed and $420D, DMA started between accesses, the open
// bus. The interrupt poll sits where the CPU core polls (before an instruction's last
// cycle), and native code leaves for the CPU at the instruction boundary that follows a
// poll that saw an interrupt, or at the end of the frame, exactly where the CPU core would
// take it or end the frame.
#pragma once
#include "runtime/cpu.h"
#include "snes/types.h"

// The last poll's answer: an interrupt the CPU takes at the next instruction boundary.
extern u8 g_nt_pend;
// Where the last native RTS or RTL went (24-bit), for the caller to check and the hook to
// resume at.
extern u32 g_nt_ret;
// g_nt_ret before a run: no return made yet.
constexpr u32 kNtNoReturn = 0xFFFFFFFFu;

// One read, write or internal cycle of the CPU core's bus. Nothing happens without a
// current machine.
u8 nt_read(u32 addr);
void nt_write(u32 addr, u8 value);
void nt_idle();
// The CPU core's poll with native code's I flag.
void nt_poll();
// At an instruction boundary: whether native code must leave here (an interrupt polled, or
// the frame the outermost native run started in is over).
bool nt_due();
// Leaves at this instruction boundary: the CPU resumes at `addr` (and takes the interrupt
// the last poll saw first).
void nt_leave(u32 addr);

// The two-cycle implied form: poll, then an opcode read of the next byte if an interrupt
// is coming, else an internal cycle.
static inline void nt_implied(u32 next) {
  nt_poll();
  if (g_nt_pend)
    nt_read(next);
  else
    nt_idle();
}
// Stack bytes in native mode (translated code never runs in emulation mode).
static inline void nt_push(u8 v) {
  nt_write(g_cpu.sp, v);
  g_cpu.sp = u16(g_cpu.sp - 1);
}
static inline u8 nt_pull() {
  g_cpu.sp = u16(g_cpu.sp + 1);
  return nt_read(g_cpu.sp);
}
