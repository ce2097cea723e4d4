// Native code's bus cycles: the window of coalesced charges and the exact path through the
// CPU core's callbacks.
#include "runtime/native_time.h"

#include "runtime/bus.h"
#include "runtime/machine.h"
#include "runtime/native_run.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/snes.h"

bool g_nt_pend = false;
u32 g_nt_ret = 0;
NtWindow g_ntw = {};

// Runs what is owed; the window stays shut until nt_open.
static Snes* pay() {
  Snes* s = hexforge_get_snes();
  // A window opened with 1000 cycles and 900 left owes 100. Both fields are cleared before the
  // machine runs, so the debt cannot be paid twice.
  const int owed = g_ntw.full - g_ntw.room;
  g_ntw.full = 0;
  g_ntw.room = 0;
  if (g_ntw.busSet && g_ntw.openBus) *g_ntw.openBus = u8(g_ntw.bus);
  g_ntw.busSet = false;
  if (s && owed > 0) snes_runCycles(s, owed);
  return s;
}

// Opens the window from the machine's state now.
static void open_window(Snes* s) {
  g_ntw.cpu = s ? s->cpu : nullptr;
  if (!s) return;
  // Read before the early return below, because nt_due relies on it even when no window opens.
  g_ntw.frameOver = recomp_frame_over();
  const int room = snes_plainAccessRoom(s);
  // Room stays 0 as pay left it, which sends every access down the exact path; the old pointers
  // are then not used.
  if (room == 0) return;
  g_ntw.wram = s->wram;
  g_ntw.openBus = &s->openBus;
  g_ntw.rom = cart_plainLoRom(s->cart, &g_ntw.romMask);
  g_ntw.fastRom = s->fastRom;
  g_ntw.room = room;
  g_ntw.full = room;
}

void nt_settle() { open_window(pay()); }

void nt_end() {
  pay();
  // With no CPU record, nt_poll leaves the pending flag as it is.
  g_ntw.cpu = nullptr;
}

void nt_begin() {
  g_ntw.full = 0;
  g_ntw.room = 0;
  g_ntw.busSet = false;
  g_ntw.frameOver = false;
  const Snes* s = hexforge_get_snes();
  g_ntw.cpu = s ? s->cpu : nullptr;
}

u8 nt_read_exact(u32 addr) {
  Snes* snes = pay();
  if (!snes || !snes->cpu) return 0;
  Cpu* cpu = snes->cpu;
  const u8 v = cpu->readFn(cpu->machine, addr & 0xFFFFFF);
  open_window(snes);
  return v;
}

void nt_write_exact(u32 addr, u8 value) {
  Snes* snes = pay();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  cpu->writeFn(cpu->machine, addr & 0xFFFFFF, value);
  bus_note_write(addr & 0xFFFFFF, value);
  // Opened again only after the write, which may have changed what the window copies, such as the
  // ROM speed set through $420D.
  open_window(snes);
}

void nt_idle_exact() {
  Snes* snes = pay();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  cpu->idleFn(cpu->machine, false);
  open_window(snes);
}

void nt_leave(u32 addr) { recomp_exit_boundary(addr); }
