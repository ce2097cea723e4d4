// Native code's bus cycles through the CPU core's callbacks.
#include "runtime/native_time.h"

#include "runtime/bus.h"
#include "runtime/machine.h"
#include "runtime/native_run.h"
#include "snes/cpu.h"
#include "snes/snes.h"

u8 g_nt_pend = 0;
u32 g_nt_ret = 0;

u8 nt_read(u32 addr) {
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return 0;
  Cpu* cpu = snes->cpu;
  return cpu->readFn(cpu->machine, addr & 0xFFFFFF);
}

void nt_write(u32 addr, u8 value) {
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  cpu->writeFn(cpu->machine, addr & 0xFFFFFF, value);
  bus_note_write(addr & 0xFFFFFF, value);
}

void nt_idle() {
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  cpu->idleFn(cpu->machine, false);
}

void nt_poll() {
  const Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  const Cpu* cpu = snes->cpu;
  g_nt_pend = cpu->nmiRequest || (cpu->irqLine && !g_cpu.flagI);
}

bool nt_due() { return g_nt_pend || recomp_frame_over(); }

void nt_leave(u32 addr) { recomp_exit_boundary(addr); }
