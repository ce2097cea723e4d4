// Proof of equivalence of translated routines, for tests and long fuzzing runs: a
// routine runs natively and as ROM code interpreted by the CPU core, from the same
// randomised machine state, and everything it can change is compared.
#pragma once
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/cpu_handover.h"
#include "runtime/hook.h"
#include "runtime/interpreter.h"
#include "runtime/machine.h"
#include "runtime/machine_diff.h"
#include "runtime/native_run.h"
#include "runtime/native_time.h"
#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace diff {

// How the random entry state is drawn.
struct StateRange {
  int widths = 0xF;  // bit per width state (bit 1 of the state: M8, bit 0: X8)
  std::vector<u16> dp = {0x0000};
  std::vector<u8> dbr = {0x00, 0x7E};
  u16 spLow = 0x1C00, spHigh = 0x1FF0;
  // Y and X are drawn below this bound (routines that index tables by them).
  u32 indexLimit = 0x10000;
  // The eight words above the stack pointer (where a caller leaves a routine's arguments,
  // table addresses among them) are drawn below this bound, so that they address work
  // RAM and not the I/O registers, which the interpreter reads with side effects of its
  // own (the beam moves on each read of $4212).
  u32 stackWordLimit = 0x10000;
  bool randomWram = true;
  // Entered in emulation mode (8-bit registers, stack in page 1 between $0180 and $01F0):
  // translated routines leave such entries to the interpreter.
  bool emulation = false;
};

// What a run leaves that the comparison looks at: the memories it can write and the
// native register record.
struct Snapshot {
  std::vector<u8> wram;
  std::vector<u16> vram, cgram, oam;
  std::vector<u8> oamHigh;
  RecompCpu regs;
  u64 clock;  // both runs are in the console's time
};

inline Snapshot snapshot(Snes* s) {
  Snapshot n;
  n.wram.assign(s->wram, s->wram + sizeof s->wram);
  n.vram.assign(s->ppu->vram, s->ppu->vram + 0x8000);
  n.cgram.assign(s->ppu->cgram, s->ppu->cgram + 256);
  n.oam.assign(s->ppu->oam, s->ppu->oam + 256);
  n.oamHigh.assign(s->ppu->oamHigh, s->ppu->oamHigh + sizeof s->ppu->oamHigh);
  n.regs = g_cpu;
  n.clock = s->masterCycles;
  return n;
}

inline MachineView view_of(const Snapshot& n) {
  MachineView v{};
  v.wram = n.wram.data();
  v.vram = n.vram.data();
  v.cgram = n.cgram.data();
  v.oam = n.oam.data();
  v.oamHigh = n.oamHigh.data();
  const RecompCpu& c = n.regs;
  v.regs = DiffRegs{c.a, c.x, c.y, c.sp, c.dp, 0, 0, c.dbr,
                    cpu_packFlags(c),
                    c.flagE};
  v.clock = n.clock;
  return v;
}

// First difference between the two runs, or "" when they are equal: the memories, then
// every register of the native record (the program bank and counter are the caller's),
// then the master clock.
inline std::string compare(const Snapshot& rom, const Snapshot& nat) {
  char buf[200] = "";
  DiffOptions o{"ROM", "native"};
  o.compare = kDiffA | kDiffX | kDiffY | kDiffS | kDiffD | kDiffDB | kDiffP | kDiffE | kDiffClock;
  o.wramBusAddress = true;
  return machine_diff(view_of(rom), view_of(nat), o, buf, sizeof buf) ? buf : "";
}

template <class T>
T pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

// Random bytes, a quarter of them zero (so loops over terminated lists end), from a
// splitmix64 stream seeded by `rng`: filling all of work RAM for every state drawn is
// most of a fuzzing run's time with the Mersenne twister itself.
inline void random_fill(u8* p, size_t n, std::mt19937& rng) {
  u64 x = u64(rng()) << 32 | rng();
  auto next = [&x] {
    u64 z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (size_t i = 0; i < n; i += 8) {
    u64 v = next(), zero = next();
    for (size_t k = 0; k < 8 && i + k < n; k++) p[i + k] = (zero >> (2 * k)) & 3 ? u8(v >> (8 * k)) : 0;
  }
}

// Draws an entry state into the machine's CPU record (and work RAM).
inline void randomise(Snes* s, std::mt19937& rng, const StateRange& r) {
  if (r.randomWram) random_fill(s->wram, sizeof s->wram, rng);
  Cpu* c = s->cpu;
  int st;
  do st = int(rng() % 4); while (!(r.widths & (1 << st)));
  c->flagE = r.emulation;
  c->flagM = r.emulation || (st & 2);
  c->flagX = r.emulation || (st & 1);
  c->a = u16(rng());
  c->x = u16(rng() % r.indexLimit);
  c->y = u16(rng() % r.indexLimit);
  if (c->flagX) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
  u32 f = rng();
  c->flagC = f & 1; c->flagZ = f & 2; c->flagV = f & 4; c->flagN = f & 8; c->flagD = f & 16; c->flagI = f & 32;
  c->dp = pick(rng, r.dp);
  c->dbr = pick(rng, r.dbr);
  c->sp = r.emulation ? u16(0x180 + rng() % 0x70) : u16(r.spLow + rng() % (r.spHigh - r.spLow));
  if (r.stackWordLimit < 0x10000)
    for (int i = 0; i < 8; i++) {
      u16 w = u16(rng() % r.stackWordLimit);
      s->wram[u16(c->sp + 1 + 2 * i)] = u8(w);
      s->wram[u16(c->sp + 2 + 2 * i)] = u8(w >> 8);
    }
}

// The ROM code on the CPU core, in its own time, from the instruction at pbr:pc until it
// returns through the sentinel return address (PC $0000 with S back at `startSp`). False
// when it does not within the cap (a wait, or a loop on something that never comes).
inline bool run_rom(Snes* s, u16 startSp) {
  Cpu* c = s->cpu;
  for (long ops = 0; ops < 2000000; ops++) {
    if (c->pc == 0x0000 && c->sp == startSp) return true;
    if (c->waiting || c->stopped) return false;
    cpu_runOpcode(c);
  }
  return false;
}

// The sentinel return address $FFFF (in bank 0 for a long call) below the stack.
inline void push_sentinel(Snes* s, Cpu* c, u8 isLong) {
  if (isLong) { s->wram[c->sp] = 0; c->sp--; }
  s->wram[c->sp] = 0xFF; c->sp--;
  s->wram[c->sp] = 0xFF; c->sp--;
}

// Runs the routine at `addr` both ways from the machine's current state; returns the
// first difference or "". The machine is left in the state after the native run.
inline std::string run_both(Snes* s, u32 addr, u8 isLong, NativeFn fn) {
  std::vector<u8> start(size_t(snes_saveState(s, nullptr)));
  snes_saveState(s, start.data());
  // The ROM code on the CPU core in its own time, with no native routine in the way:
  // the hook is off.
  recomp_timed_recomp_disable();
  Cpu* c = s->cpu;
  const u16 startSp = c->sp;
  push_sentinel(s, c, isLong);
  c->pc = u16(addr);
  c->pbr = u8(addr >> 16);
  // A state in which the ROM code never returns (a wait, or the cap) leaves nothing to
  // compare: where each run stopped is arbitrary.
  if (!run_rom(s, startSp)) {
    snes_loadState(s, start.data(), int(start.size()));
    return "";
  }
  sync_from_vorn(c);
  Snapshot rom = snapshot(s);
  snes_loadState(s, start.data(), int(start.size()));
  // Native, with the same sentinel return address below the stack; where it leaves for
  // the CPU, the CPU core finishes the run.
  push_sentinel(s, c, isLong);
  sync_from_vorn(c);
  nt_begin();
  fn();
  nt_end();
  u32 resume = 0;
  if (recomp_exit_take(&resume)) {
    sync_to_vorn(c);
    c->pc = u16(resume);
    c->pbr = u8(resume >> 16);
    c->intPending = false;
    if (!run_rom(s, startSp)) return "the ROM code did not return after native code left for it";
    sync_from_vorn(c);
  }
  Snapshot nat = snapshot(s);
  return compare(rom, nat);
}

}  // namespace diff
