// Native runs and the exit protocol that ends them early.
#include "runtime/native_run.h"

#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/machine.h"
#include "runtime/native_time.h"
#include "snes/cpu.h"
#include "snes/snes.h"

u8 g_recomp_exit = 0;
i32 g_recomp_exit_armed = 0;
static u32 s_exit_addr = 0;
static bool s_exit_boundary = false;
static long s_exit_count = 0;
static i32 s_timed_depth = 0;
static i32 s_redirect = -1;
// Where the outermost native run started: its frame, blanking and clock.
static u32 s_ref_frame = 0;
static bool s_ref_vblank = false;
static u64 s_ref_cycles = 0;
static long s_ref_edges = 0;

static void exit_reference(const Snes* snes) {
  if (!snes) return;
  s_ref_frame = snes->frameCount;
  s_ref_vblank = snes->inVblank;
  s_ref_cycles = snes->masterCycles;
  s_ref_edges = 0;
}

// snes_runFrame ends a frame when the vertical blank starts: a run begun in the blank
// may carry on past its end (line 0) but not into the next one. (At line 0 the new
// frame is counted one step before the blank ends.)
static bool frame_over(const Snes* snes) {
  u32 frames = snes->frameCount - s_ref_frame;
  if (frames > (s_ref_vblank ? 1u : 0u)) return true;
  return snes->inVblank && snes->vPos != 0 && (!s_ref_vblank || frames != 0);
}

bool recomp_frame_over() {
  if (g_recomp_exit_armed <= 0) return false;
  const Snes* snes = hexforge_get_snes();
  return snes && frame_over(snes);
}

bool recomp_exit_due() {
  if (g_recomp_exit_armed <= 0) return false;
  const Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return false;
  const Cpu* cpu = snes->cpu;
  // What the CPU polls at the end of each instruction, with native code's I flag.
  if (cpu->nmiRequest || (cpu->irqLine && !g_cpu.flagI)) return true;
  if (frame_over(snes)) return true;
  if (g_recomp_tick_on != 0) return snes->masterCycles - s_ref_cycles >= u64(kRecompExitBudget);
  return ++s_ref_edges >= kRecompExitEdgeBudget;
}

void recomp_exit(u32 addr) {
  s_exit_addr = addr & 0xFFFFFF;
  s_exit_boundary = false;
  g_recomp_exit = 1;
}

void recomp_exit_boundary(u32 addr) {
  recomp_exit(addr);
  s_exit_boundary = true;
}

bool recomp_exit_at_boundary() { return s_exit_boundary; }

bool recomp_exit_take(u32* addr) {
  if (!g_recomp_exit) return false;
  g_recomp_exit = 0;
  s_exit_count++;
  if (addr) *addr = s_exit_addr;
  return true;
}

long recomp_exit_count() { return s_exit_count; }

void recomp_run_native(NativeFn fn) {
  const bool outermost = g_recomp_exit_armed == 0;
  if (outermost) {
    exit_reference(hexforge_get_snes());
    // Entered at an instruction boundary the CPU found no interrupt at.
    g_nt_pend = 0;
    nt_begin();
  }
  g_recomp_exit = 0;
  g_recomp_exit_armed++;
  s_timed_depth++;
  s_redirect = -1;
  fn();
  s_timed_depth--;
  g_recomp_exit_armed--;
  // The cycles still owed are run before the CPU (or the caller) looks at the machine.
  if (outermost) nt_end();
}

void recomp_set_redirect(u32 addr) { s_redirect = i32(addr & 0xFFFFFF); }

i32 recomp_take_redirect() {
  i32 r = s_redirect;
  s_redirect = -1;
  return r;
}

bool recomp_timed_spin(int cycles) {
  Snes* snes = hexforge_get_snes();
  if (s_timed_depth <= 0 || !snes) return false;
  snes_runCycles(snes, cycles);
  return true;
}
