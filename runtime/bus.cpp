// Untimed bus for native code: full memory-map side effects, no machine time. Time is
// charged once per translated instruction through recomp_tick.
#include "runtime/bus.h"

#include <cstdio>

#include "runtime/env.h"
#include "runtime/machine.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/snes.h"
#if __has_include("snes/gsu.h")
#include "snes/gsu.h"
#define VH_HAVE_GSU 1
#endif

i32 g_recomp_tick_on = -1;  // cached ZUL_RECOMP_CYCLEACCURATE
static i32 s_cg_messages = 0;  // running number of CGRAM-data messages
static BusWriteObserver s_write_observer = nullptr;
// The diagnostic switches, read on the first write that could print: -1 until then.
static int s_cg_debug = -1;        // ZUL_CG_DEBUG
static int s_dma_setup_debug = -1;  // ZUL_DMASETUP_DEBUG
static int s_dma_debug = -1;       // ZUL_DMA_DEBUG

static bool switch_on(int* cached, const char* name) {
  if (*cached == -1) *cached = env_set(name) ? 1 : 0;
  return *cached != 0;
}

void bus_set_write_observer(BusWriteObserver observer) { s_write_observer = observer; }

void bus_note_write(u32 addr, u8 value) {
  if (s_write_observer) s_write_observer(addr, value);
}

void recomp_tick(int cycles) {
  i32& on = g_recomp_tick_on;
  if (on == -1) {
    on = i32(env_decimal("ZUL_RECOMP_CYCLEACCURATE", 1));
    if (on == -1) on = 1;  // "-1" is the unread marker; any nonzero value means on
  }
  if (cycles <= 0 || on == 0) return;
  Snes* snes = hexforge_get_snes();
  if (!snes) return;
  // Same order as the CPU's own accesses: pending DMA/HDMA first, then the clock.
  if (snes->dma) dma_handleDma(snes->dma, cycles);
  snes_runCycles(snes, cycles);
}

// Work RAM as the memory map decodes it: banks $7E/$7F, and the low 8 KiB mirror in
// banks $00-$3F and $80-$BF. Null elsewhere.
static u8* wram_at(Snes* snes, u8 bank, u16 addr) {
  if (bank == 0x7E || bank == 0x7F) return &snes->wram[u32(bank & 1) << 16 | addr];
  if (!(bank & 0x40) && addr < 0x2000) return &snes->wram[addr];
  return nullptr;
}

// The byte a plain LoROM cartridge answers at bank:addr with addr >= $8000 (outside work
// RAM every such bank maps ROM there), or null for any other cartridge.
static const u8* lorom_at(const Snes* snes, u8 bank, u16 addr) {
  const Cart* cart = snes->cart;
  if (!cart || cart->type != CART_LOROM || !cart->rom || cart->romSize <= 0) return nullptr;
  u32 index = (u32(bank & 0x7F) << 15 | (addr & 0x7FFF)) & u32(cart->romSize - 1);
  return &cart->rom[index];
}

// Work RAM and ROM reads are most of what native code reads; they skip the full decode
// but leave the same value on the open bus as snes_read.
u8 bus_read8(u8 bank, u16 addr) {
  Snes* snes = hexforge_get_snes();
  if (!snes) return 0;
  const u8* p = wram_at(snes, bank, addr);
  if (!p && addr >= 0x8000) p = lorom_at(snes, bank, addr);
  if (!p) return snes_read(snes, u32(bank) << 16 | addr);
  snes->openBus = *p;
  return *p;
}

// While the machine's work RAM watch is on, every write goes through snes_write, which
// reports it.
static bool wram_watched() { return snes_wramWatchAddress() >= 0; }

// Offsets with diagnostics or a DMA start after the write, in any bank.
static bool has_follow_up(u16 addr) {
  return addr == 0x2121 || addr == 0x2122 || addr == 0x420B || addr == 0x420C ||
         (addr >= 0x4300 && addr <= 0x4306);
}

static void log_dma_start(Snes* snes, u8 value) {
  if (!snes->dma) return;
  for (int ch = 0; ch < 8; ch++) {
    if (!(value & (1 << ch))) continue;
    const DmaChannel& c = snes->dma->channel[ch];
    fprintf(stderr, "[DMA] ch%d $420B=%02X -> $21%02X  src=%02X:%04X size=%04X mode=%d\n", ch,
            value, c.bAddr, c.aBank, c.aAddr, c.count, c.mode);
  }
}

void bus_write8(u8 bank, u16 addr, u8 value) {
  Snes* snes = hexforge_get_snes();
  if (!snes) return;
  // A work RAM store has no effect beyond the byte and the open bus: no cartridge
  // mapping and no I/O register to capture for validation lie there.
  if (!has_follow_up(addr) && !wram_watched()) {
    if (u8* p = wram_at(snes, bank, addr)) {
      snes->openBus = value;
      *p = value;
      return;
    }
  }
  u32 full = u32(bank) << 16 | addr;
  snes_write(snes, full, value);
  if (s_write_observer) s_write_observer(full, value);
  if (addr == 0x2122) {
    if (switch_on(&s_cg_debug, "ZUL_CG_DEBUG")) {
      fprintf(stderr, "[CG] #%d $2122 <- %02X (bank=%02X)\n", s_cg_messages, value, bank);
      s_cg_messages++;
    }
    return;
  }
  // Every other offset ends here whatever the debug switches say.
  if (!has_follow_up(addr)) return;
  bool dmaStart = addr == 0x420B;
  bool hdmaStart = addr == 0x420C;
  if (switch_on(&s_dma_setup_debug, "ZUL_DMASETUP_DEBUG")) {
    bool setup = addr == 0x2121 || (addr >= 0x4300 && addr <= 0x4306);
    if (setup || dmaStart) {
      u8 pb = snes->cpu ? snes->cpu->pbr : 0;
      u16 pc = snes->cpu ? snes->cpu->pc : 0;
      fprintf(stderr, "[SET] $%04X <- %02X  pc=%02X:%04X\n", addr, value, pb, pc);
    }
    if (setup) return;
  }
  if (!dmaStart && !hdmaStart) return;
  if (dmaStart && switch_on(&s_dma_debug, "ZUL_DMA_DEBUG")) log_dma_start(snes, value);
  // Two steps take a just-started DMA from its start state through the wait state into
  // the transfer itself, so it has completed before native code goes on.
  if (snes->dma) {
    dma_handleDma(snes->dma, 8);
    dma_handleDma(snes->dma, 8);
  }
}

u16 bus_read16(u8 bank, u16 addr) {
  u32 next = ((u32(bank) << 16 | addr) + 1) & 0xFFFFFF;
  u8 lo = bus_read8(bank, addr);
  u8 hi = bus_read8(u8(next >> 16), u16(next));
  return u16(lo | hi << 8);
}

void bus_write16(u8 bank, u16 addr, u16 value) {
  u32 next = ((u32(bank) << 16 | addr) + 1) & 0xFFFFFF;
  bus_write8(bank, addr, u8(value));
  bus_write8(u8(next >> 16), u16(next), u8(value >> 8));
}

u16 bus_stack_word(u16 sp) {
  u8 lo = bus_read8(0, u16(sp + 1));
  u8 hi = bus_read8(0, u16(sp + 2));
  return u16(lo | hi << 8);
}

u8 bus_wram_read8(u32 offset) {
  Snes* snes = hexforge_get_snes();
  return snes ? snes->wram[offset & 0x1FFFF] : 0;
}

void bus_wram_write8(u32 offset, u8 value) {
  Snes* snes = hexforge_get_snes();
  if (snes) snes->wram[offset & 0x1FFFF] = value;
}

u16 bus_wram_read16(u32 offset) {
  return u16(bus_wram_read8(offset) | bus_wram_read8((offset + 1) & 0x1FFFF) << 8);
}

void bus_wram_write16(u32 offset, u16 value) {
  bus_wram_write8(offset, u8(value));
  bus_wram_write8((offset + 1) & 0x1FFFF, u8(value >> 8));
}

u8* bus_get_wram() {
  Snes* snes = hexforge_get_snes();
  return snes ? snes->wram : nullptr;
}

u8* bus_get_rom(int* size) {
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cart) return nullptr;
  if (size && snes->cart->rom) *size = snes->cart->romSize;
  return snes->cart->rom;
}

u8 bus_apu_read_ram(u16 addr) {
  Snes* snes = hexforge_get_snes();
  return snes && snes->apu ? snes->apu->ram[addr] : 0;
}

void bus_apu_write_ram(u16 addr, u8 value) {
  Snes* snes = hexforge_get_snes();
  if (snes && snes->apu) snes->apu->ram[addr] = value;
}

void bus_run_cycles(int cycles) {
  Snes* snes = hexforge_get_snes();
  if (snes && snes->apu) apu_runCycles(snes->apu, cycles);
}

static Gsu* current_gsu() {
  Snes* snes = hexforge_get_snes();
  return snes && snes->cart ? snes->cart->gsu : nullptr;
}

bool bus_has_gsu() { return current_gsu() != nullptr; }

u8 bus_gsu_read(u16 addr) {
#ifdef VH_HAVE_GSU
  if (Gsu* gsu = current_gsu()) return gsu_read(gsu, addr);
#endif
  (void)addr;
  return 0;
}

void bus_gsu_write(u16 addr, u8 value) {
#ifdef VH_HAVE_GSU
  if (Gsu* gsu = current_gsu()) gsu_write(gsu, addr, value);
#endif
  (void)addr;
  (void)value;
}

void bus_gsu_run() {
#ifdef VH_HAVE_GSU
  if (Gsu* gsu = current_gsu()) gsu_run(gsu);
#endif
}
