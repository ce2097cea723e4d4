// Native code's bus cycles: the window of coalesced charges and the exact path through the
// CPU core's callbacks.
#include "runtime/native_time.h"

#include "runtime/bus.h"
#include "runtime/machine.h"
#include "runtime/native_run.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/snes.h"

bool g_nt_pend = false;
u32 g_nt_ret = 0;
NtWindow g_ntw = {};

// The window reaches up to the machine's next event (the machine's own reckoning of its
// quiet stretch: line end, HDMA, timers, auto-joypad, a pending IRQ raise), less the refresh
// pause when the span can cross the refresh point: nothing is stepped there yet.
static int window_room(const Snes* s) {
  const int h = s->hPos;
  if (h == 0) return 0;  // the line's start (frame, blank, V timer) is still ahead
  const int quiet = snes_quietCycles(s);
  int room = quiet;
  if (h <= kSnesRefreshPoint && h + quiet > kSnesRefreshPoint) room -= kSnesRefreshCycles;
  return room > 0 ? room : 0;
}

// Whether nothing but the clock can observe a run of plain accesses now.
static bool window_allowed(const Snes* s) {
  if (!s->cpu || !s->cart || !s->dma) return false;
  if (s->cart->gsu) return false;        // it shares the cartridge bus and raises IRQs
  if (dma_isPending(s->dma)) return false;
  if (snes_wramWatchAddress() >= 0) return false;  // every write is reported
  if (s->latchEnable && s->port2 && s->port2->device == 3) return false;  // the light gun latches at a dot
  // The multiply/divide unit takes one step per CPU cycle, counted by the CPU's callbacks.
  if (s->mathSteps != 0) return false;
  // The CPU core's own bus callbacks: a driver that swapped them sees every access.
  return s->cpu->readFn == snes_cpuRead && s->cpu->writeFn == snes_cpuWrite && s->cpu->idleFn == snes_cpuIdle;
}

// Runs what is owed; the window stays shut until nt_open.
static Snes* pay() {
  Snes* s = hexforge_get_snes();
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
  g_ntw.frameOver = recomp_frame_over();
  if (!window_allowed(s)) return;
  g_ntw.wram = s->wram;
  g_ntw.openBus = &s->openBus;
  const Cart* cart = s->cart;
  g_ntw.rom = nullptr;
  if (cart->type == CART_LOROM && cart->rom && cart->romSize > 0 && (cart->romSize & (cart->romSize - 1)) == 0) {
    g_ntw.rom = cart->rom;
    g_ntw.romMask = u32(cart->romSize - 1);
  }
  g_ntw.fastRom = s->fastRom;
  g_ntw.room = window_room(s);
  g_ntw.full = g_ntw.room;
}

void nt_settle() { open_window(pay()); }

void nt_end() {
  pay();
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
