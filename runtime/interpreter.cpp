// The interpreter fallback: the CPU core steps ROM code with the untimed bus installed.
#include "runtime/interpreter.h"

#include <cstdio>
#include <cstring>

#include "runtime/bus.h"
#include "runtime/cpu_handover.h"
#include "runtime/env.h"
#include "runtime/machine.h"
#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/snes.h"

static constexpr long kOpCap = 20000000;
static constexpr int kTraceLen = 64;

static u8 s_interp_enabled = 1;
static u8 s_interp_force = 0;
static long s_interp_runs = 0;
static u32 s_trace_ring[kTraceLen];
// Diagnostics from the environment, read on first use: -2 (or -1 for the switches)
// means "not read yet".
static int s_trace_on = -1;       // ZUL_INTERP_TRACE
static long s_trace_exec = -2;    // ZUL_TRACE_EXEC
static int s_stats_on = -1;       // HEXFORGE_INTERP_STATS
static long s_watch_reg = -2;     // ZUL_WATCH_REG
static long s_watch_addr = -2;    // ZUL_WATCH_ADDR

void recomp_interp_set_enabled(u8 on) { s_interp_enabled = on; }
u8 recomp_interp_enabled() { return s_interp_enabled; }
void recomp_interp_set_force(u8 on) { s_interp_force = on; }
u8 recomp_interp_force() { return s_interp_force; }
long recomp_interp_runs() { return s_interp_runs; }

u8 interp_read(Snes* machine, u32 addr) {
  if (machine) {
    u16 off = u16(addr);
    if (off >= 0x2140 && off <= 0x2143) {
      if (machine->apu) apu_runCycles(machine->apu, 64);
    } else if (off == 0x4212) {
      // No machine time passes while interpreting, so polling loops move the beam
      // themselves or they would never see the blanking they wait for.
      u32 h = u32(machine->hPos) + 192;
      if (h > 1363) {
        h -= 1364;
        machine->vPos++;
      }
      machine->hPos = u16(h);
      if (machine->vPos > 261) {
        machine->vPos = 0;
        machine->inVblank = false;
      } else {
        machine->inVblank = machine->vPos > 224;
      }
    }
  }
  return bus_read8(u8(addr >> 16), u16(addr));
}

void interp_write(Snes* machine, u32 addr, u8 value) {
  if (s_watch_reg == -2) s_watch_reg = env_hex("ZUL_WATCH_REG");
  if (s_watch_addr == -2) s_watch_addr = env_hex("ZUL_WATCH_ADDR");
  u16 off = u16(addr);
  if (machine && machine->cpu) {
    const Cpu* cpu = machine->cpu;
    if (s_watch_reg >= 0 && s_watch_reg == off && !(addr & 0x400000))
      fprintf(stderr, "WR $%04X <- %02X  pc=%02X:%04X\n", off, value, cpu->pbr, cpu->pc);
    if (s_watch_addr >= 0 && s_watch_addr == long(addr & 0xFFFFFF))
      fprintf(stderr, "WR $%06X <- %02X  pc=%02X:%04X\n", addr & 0xFFFFFF, value, cpu->pbr, cpu->pc);
  }
  if (machine && off >= 0x2140 && off <= 0x2143 && machine->apu) apu_runCycles(machine->apu, 64);
  bus_write8(u8(addr >> 16), off, value);
}

void interp_idle(Snes* machine, bool waiting) {}

// Steps the CPU core from its current PC until S is back at `start_sp` or above, with the
// untimed callbacks installed; true after an abort (WAI, STP or the operation cap), which
// leaves S at `start_sp`. `addr` names the routine in the messages.
static bool interp_run(Snes* snes, Cpu* cpu, u32 addr, u16 start_sp) {
  if (s_trace_on == -1) s_trace_on = env_set("ZUL_INTERP_TRACE") ? 1 : 0;
  if (s_trace_exec == -2) s_trace_exec = env_hex("ZUL_TRACE_EXEC");
  if (s_stats_on == -1) s_stats_on = env_set("HEXFORGE_INTERP_STATS") ? 1 : 0;

  long ops = 0;
  int ring = 0;
  bool aborted = false;
  bool dmaHeld = false;
  u16 intLevel = 0;
  DmaChannel dmaCopy[8];
  for (;;) {
    if (i16(u16(start_sp - cpu->sp)) <= 0) break;
    if (cpu->intPending && !dmaHeld && snes->dma) {
      memcpy(dmaCopy, snes->dma->channel, sizeof dmaCopy);
      dmaHeld = true;
      intLevel = cpu->sp;
    }
    u32 at = u32(cpu->pbr) << 16 | cpu->pc;
    if (s_trace_on) s_trace_ring[ring++ % kTraceLen] = at;
    if (s_trace_exec >= 0 && s_trace_exec == long(at)) {
      u16 ret = bus_stack_word(cpu->sp);
      fprintf(stderr, "TRACE_EXEC $%06lX hit: sp=%04X ret=%04X (caller~%04X) entry-routine=$%06X\n",
              static_cast<unsigned long>(at), cpu->sp, ret, u16(ret - 2), addr);
    }
    cpu_runOpcode(cpu);
    // An interrupt handler that ran inside the routine gets its DMA channel
    // settings undone once it has returned.
    if (dmaHeld && i16(u16(cpu->sp - intLevel)) >= 0) {
      memcpy(snes->dma->channel, dmaCopy, sizeof dmaCopy);
      dmaHeld = false;
    }
    if (cpu->waiting || cpu->stopped) {
      fprintf(stderr,
              "recomp_interp: $%06X executed WAI/STP — aborting (this routine likely waits on NMI)\n",
              addr);
      aborted = true;
      break;
    }
    if (++ops == kOpCap + 1) {
      fprintf(stderr,
              "recomp_interp: $%06X exceeded %ld-op cap (sp=%04X start=%04X pc=%02X:%04X) — aborting\n",
              addr, kOpCap, cpu->sp, start_sp, cpu->pbr, cpu->pc);
      if (s_trace_on) {
        fprintf(stderr, "  trace (last %d opcodes, oldest first):\n", kTraceLen);
        int count = ring < kTraceLen ? ring : kTraceLen;
        for (int i = 0; i < count; i++) {
          fprintf(stderr, " %06X", s_trace_ring[(ring - count + i) % kTraceLen]);
          if ((i + 1) % 12 == 0) fprintf(stderr, "\n");
        }
        fprintf(stderr, "\n");
      }
      aborted = true;
      break;
    }
  }
  if (aborted) cpu->sp = start_sp;
  if (s_stats_on)
    fprintf(stderr, "[INTERP] $%06X ran %ld ops, end pc=%02X:%04X sp=%04X (start_sp=%04X)%s\n", addr,
            ops, cpu->pbr, cpu->pc, cpu->sp, start_sp, aborted ? " ABORTED" : "");
  return aborted;
}

// The CPU record set up for an untimed interpreted run and put back afterwards. The
// interrupt requests latched when it starts are held back meanwhile (an NMI that came
// while native code ran is not taken inside the interpreted routine) and latched again
// afterwards together with any still raised then, so the CPU takes them when it runs
// again: a vertical blank is never lost to a fallback.
struct InterpSession {
  Cpu* cpu;
  CpuCallbacks saved;
  bool irqLine, nmiRequest, intPending;
};

static InterpSession interp_begin(Snes* snes, Cpu* cpu) {
  InterpSession s{cpu, cpu_swap_callbacks(cpu, {snes, interp_read, interp_write, interp_idle}), cpu->irqLine,
                  cpu->nmiRequest, cpu->intPending};
  sync_to_vorn(cpu);
  cpu->intPending = false;
  cpu->resetRequest = false;
  cpu->waiting = false;
  cpu->stopped = false;
  cpu->irqLine = false;
  cpu->nmiRequest = false;
  return s;
}

static void interp_end(Snes* snes, const InterpSession& s) {
  Cpu* cpu = s.cpu;
  sync_from_vorn(cpu);
  cpu_swap_callbacks(cpu, s.saved);
  cpu->nmiRequest = cpu->nmiRequest || s.nmiRequest;
  // The IRQ line is a level: it stays up only while its source still holds it (a
  // routine that read $4211 meanwhile has lowered it).
  cpu->irqLine = cpu->irqLine || (s.irqLine && snes->irqFlag);
  // A pending interrupt stays pending while its source does.
  cpu->intPending = (s.intPending || cpu->intPending) && (cpu->nmiRequest || (cpu->irqLine && !cpu->flagI));
}

// Interprets from `addr` with `sentinel` bytes of a sentinel return address pushed first
// (3 for a JSL, 2 for a JSR: the routine's final RTS/RTL pops it and S is back at the
// level it had), or none, to run until S is back at `startSp`.
static void interpret(u32 addr, int sentinel, u16 startSp) {
  s_interp_runs++;
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  InterpSession session = interp_begin(snes, cpu);
  if (sentinel) startSp = cpu->sp;
  static constexpr u8 kSentinel[3] = {0x00, 0xFF, 0xFF};  // the bank (JSL only), then $FFFF
  for (int i = 3 - sentinel; i < 3; i++) {
    bus_write8(0, cpu->sp, kSentinel[i]);
    cpu->sp--;
  }
  cpu->pbr = u8(addr >> 16);
  cpu->pc = u16(addr);
  interp_run(snes, cpu, addr, startSp);
  interp_end(snes, session);
}

void recomp_interp_call(u32 addr, u8 isLong) { interpret(addr, isLong ? 3 : 2, 0); }

void recomp_interp_continue(u32 addr, u16 startSp) { interpret(addr, 0, startSp); }
