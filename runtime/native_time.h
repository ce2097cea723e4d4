// The console's time for native code: every bus cycle a translated instruction makes is
// charged what the CPU core charges for it, in the CPU core's order (the opcode and operand
// fetches, the addressing mode's internal cycles, the data accesses; region speed and
// $420D), so the machine advances exactly as under the CPU core. The interrupt poll sits
// where the CPU core polls (before an instruction's last cycle), and native code leaves for
// the CPU at the instruction boundary that follows a poll that saw an interrupt, or at the
// end of the frame, exactly where the CPU core would take it or end the frame.
//
// Coalescing. Most accesses are work RAM and ROM reads, work RAM writes and internal
// cycles, which nothing else in the machine observes while no DMA is pending and no
// machine event comes: such a run is charged with one snes_runCycles when something
// observable comes next (an I/O access, a DMA, the window's end). The window reaches from
// the last payment to just before the next dot at which the machine starts something a
// CPU access would see differently (an HDMA point, the H timer's dot, the line's end),
// less the refresh pause where the span can cross it. Inside it the poll and the frame's end read the same state
// as at the exact time, so the answers are the CPU core's. Every other access pays what
// is owed first and goes through the CPU core's own bus callbacks.
#pragma once
#include "runtime/cpu.h"
#include "snes/cpu.h"
#include "snes/types.h"

// The accessors below are on every bus cycle of native code: inlined into the routine.
#define NT_INLINE static inline __attribute__((always_inline))

// The last poll's answer: an interrupt the CPU takes at the next instruction boundary.
// (bool, not a byte: a byte store may alias anything and would make the compiler reload
// the window and the registers after every poll.)
extern bool g_nt_pend;
// Where the last native RTS or RTL went (24-bit), for the caller to check and the hook to
// resume at.
extern u32 g_nt_ret;
// g_nt_ret before a run: no return made yet.
constexpr u32 kNtNoReturn = 0xFFFFFFFFu;

// The window of accesses charged together (see above).
struct NtWindow {
  int room;          // master cycles that may still be owed; 0: every access is exact
  // The room the window opened with (nothing is owed when one opens): what is owed is
  // `full - room`, so a charge is one store.
  int full;
  u8* wram;          // the machine's work RAM
  const u8* rom;     // a plain LoROM image (null: ROM reads are exact)
  u32 romMask;
  bool fastRom;      // $420D
  bool frameOver;    // the frame the outermost run started in is over (as of the window)
  u8* openBus;
  // The open bus as the window's accesses leave it, put on the machine when the window is
  // paid (a store through openBus could alias the registers and keep them out of registers;
  // held as an int for the same reason: a byte store may alias anything).
  int bus;
  bool busSet;
  const Cpu* cpu;    // the machine's CPU record (its interrupt lines), null without one
};
extern NtWindow g_ntw;

// Pays what is owed, then opens a new window from the machine's state now.
void nt_settle();
// Starts a run: nothing owed, the window taken at the first access.
void nt_begin();
// Ends a run: what is owed is paid and the window shut (no access outside a run may use
// a window of a machine that may be gone by then).
void nt_end();

// Exact accesses through the CPU core's callbacks (after paying what is owed).
u8 nt_read_exact(u32 addr);
void nt_write_exact(u32 addr, u8 value);
void nt_idle_exact();

NT_INLINE bool nt_charge(int t) {
  if (t > g_ntw.room) return false;
  g_ntw.room -= t;
  return true;
}

// One read, write or internal cycle of the CPU's bus.
NT_INLINE u8 nt_read(u32 addr) {
  const u8 bank = u8(addr >> 16);
  const u16 off = u16(addr);
  if (g_ntw.room > 0) {
    const u8* p = nullptr;
    int t = 8;
    if (bank == 0x7E || bank == 0x7F) {
      p = g_ntw.wram + (u32(bank & 1) << 16 | off);
    } else if (off >= 0x8000) {
      if (g_ntw.rom) p = g_ntw.rom + ((u32(bank & 0x7F) << 15 | (off & 0x7FFF)) & g_ntw.romMask);
      if (g_ntw.fastRom && bank >= 0x80) t = 6;
    } else if (!(bank & 0x40) && off < 0x2000) {
      p = g_ntw.wram + off;
    }
    if (p && nt_charge(t)) {
      g_ntw.busSet = true;
      const u8 v = *p;
      g_ntw.bus = v;
      return v;
    }
  }
  return nt_read_exact(addr);
}
NT_INLINE void nt_write(u32 addr, u8 value) {
  const u8 bank = u8(addr >> 16);
  const u16 off = u16(addr);
  if (g_ntw.room > 0) {
    u8* p = nullptr;
    if (bank == 0x7E || bank == 0x7F)
      p = g_ntw.wram + (u32(bank & 1) << 16 | off);
    else if (!(bank & 0x40) && off < 0x2000)
      p = g_ntw.wram + off;
    if (p && nt_charge(8)) {
      g_ntw.bus = value;
      g_ntw.busSet = true;
      *p = value;
      return;
    }
  }
  nt_write_exact(addr, value);
}
NT_INLINE void nt_idle() {
  if (!nt_charge(6)) nt_idle_exact();
}
// The CPU core's poll with native code's I flag.
NT_INLINE void nt_poll() {
  const Cpu* cpu = g_ntw.cpu;
  if (cpu) g_nt_pend = cpu->nmiRequest || (cpu->irqLine && !g_cpu.flagI);
}
// The charge of one ROM fetch (all fetches of one instruction are in one bank).
NT_INLINE int nt_fetch_cost(u32 addr) { return g_ntw.fastRom && addr >= 0x800000 ? 6 : 8; }
// An opcode or operand fetch of translated code: the byte (known when it was translated)
// at `addr` in cartridge ROM, charged as the CPU core charges the read.
NT_INLINE void nt_fetch(u32 addr, u8 byte) {
  if (g_ntw.room > 0 && g_ntw.rom && (addr & 0x8000) && nt_charge(nt_fetch_cost(addr))) {
    g_ntw.bus = byte;
    g_ntw.busSet = true;
    return;
  }
  nt_read_exact(addr);
}
// A run of `fetches` opcode and operand fetches in ROM ($8000-$FFFF of the bank at `addr`,
// the last byte `last`), then `idles` internal cycles, in one charge when the window's room
// covers the whole run: the same as the accesses one by one, since then each of them would
// find room (room > 0 and its cost within it) and leave the same room, debt and open bus.
// False when the room does not cover it: the caller makes the accesses one by one.
NT_INLINE bool nt_fetch_run(u32 addr, int fetches, u8 last, int idles) {
  const int t = fetches * nt_fetch_cost(addr) + idles * 6;
  if (!g_ntw.rom || t > g_ntw.room) return false;
  g_ntw.room -= t;
  g_ntw.bus = last;
  g_ntw.busSet = true;
  return true;
}
// At an instruction boundary: whether native code must leave here (an interrupt polled, or
// the frame the outermost native run started in is over).
NT_INLINE bool nt_due() { return g_nt_pend || g_ntw.frameOver; }
// Leaves at this instruction boundary: the CPU resumes at `addr` (and takes the interrupt
// the last poll saw first).
void nt_leave(u32 addr);

// The two-cycle implied form: poll, then an opcode read of the next byte if an interrupt
// is coming, else an internal cycle.
NT_INLINE void nt_implied(u32 next) {
  nt_poll();
  if (g_nt_pend)
    nt_read(next);
  else
    nt_idle();
}
// The opcode fetch of a two-cycle implied form (in ROM, $8000-$FFFF) and its second
// cycle. With room for both whatever the poll says (a fetch is at most 8, an internal
// cycle 6), the poll is read first: a fetch in the window leaves the interrupt lines and
// the I flag as they are, so it sees what it would see after the fetch.
NT_INLINE void nt_fetch_implied(u32 addr, u8 byte, u32 next) {
  if (g_ntw.rom && g_ntw.room >= 16) {
    nt_poll();
    if (!g_nt_pend) {
      const int t = nt_fetch_cost(addr) + 6;
      g_ntw.room -= t;
      g_ntw.bus = byte;
      g_ntw.busSet = true;
      return;
    }
    nt_fetch(addr, byte);
    nt_read(next);
    return;
  }
  nt_fetch(addr, byte);
  nt_implied(next);
}
// A taken branch's operand fetch (in ROM), its poll and its internal cycle; the poll is
// read after charging both, as the fetch in the window leaves what it reads as it is.
NT_INLINE void nt_fetch_taken(u32 addr, u8 byte) {
  if (nt_fetch_run(addr, 1, byte, 1)) {
    nt_poll();
    return;
  }
  nt_fetch(addr, byte);
  nt_poll();
  nt_idle();
}
// Stack bytes in native mode (translated code never runs in emulation mode).
NT_INLINE void nt_push(u8 v) {
  nt_write(g_cpu.sp, v);
  g_cpu.sp = u16(g_cpu.sp - 1);
}
NT_INLINE u8 nt_pull() {
  g_cpu.sp = u16(g_cpu.sp + 1);
  return nt_read(g_cpu.sp);
}
