// The interception hook: native routines run in place of the ROM code at their entries.
#include "runtime/hook.h"

#include <cstdio>

#include "runtime/bus.h"
#include "runtime/cpu_handover.h"
#include "runtime/env.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/native_run.h"
#include "runtime/native_time.h"
#include "runtime/profiler.h"
#include "runtime/validator.h"
#include "snes/cpu.h"
#include "snes/snes.h"

static constexpr int kMaxIntercepts = 128;
static InterceptEntry s_intercepts[kMaxIntercepts];
static int s_intercept_count = 0;
static int s_intercept_hits = 0;
static long s_extra_cycles = -2;  // cached ZUL_RECOMP_CYCLES; -2 until read
static constexpr long kMaxExtraCycles = 1 << 20;
static int s_debug = -1;          // cached ZUL_RECOMP_DEBUG; -1 until read

// The hook runs before every emulated instruction, so a one-bit-per-bucket filter
// rejects almost every program counter before the ordered scan of the list.
static constexpr u32 kFilterBits = 4096;
static u64 s_intercept_filter[kFilterBits / 64];

static u32 filter_bucket(u32 addr) { return (addr ^ (addr >> 12)) & (kFilterBits - 1); }

void recomp_timed_recomp_enable() { g_cpuRecompHook = timed_recomp_hook; }

void recomp_timed_recomp_disable() { g_cpuRecompHook = nullptr; }

void recomp_timed_add_intercept(u32 addr, u8 isLong) {
  for (int i = 0; i < s_intercept_count; i++)
    if (s_intercepts[i].addr == addr) return;
  if (s_intercept_count >= kMaxIntercepts) return;
  s_intercepts[s_intercept_count++] = InterceptEntry{addr, isLong};
  u32 b = filter_bucket(addr);
  s_intercept_filter[b / 64] |= u64(1) << (b % 64);
}

int recomp_timed_intercept_hits() { return s_intercept_hits; }

bool timed_recomp_hook(Cpu* cpu) {
  if (g_recomp_profile_on) recomp_profile_step(cpu);
  if (g_recomp_validate_on && recomp_validate_step(cpu)) return false;
  if (s_intercept_count == 0) return false;

  u32 t = u32(cpu->pbr) << 16 | cpu->pc;
  u32 b = filter_bucket(t);
  if (!(s_intercept_filter[b / 64] >> (b % 64) & 1)) return false;
  int idx = -1;
  for (int i = 0; i < s_intercept_count; i++) {
    if (s_intercepts[i].addr == t) {
      idx = i;
      break;
    }
  }
  if (idx < 0) return false;
  NativeFn fn = func_table_lookup(t);
  if (!fn) return false;

  Snes* snes = hexforge_get_snes();
  if (s_debug == -1) s_debug = env_set("ZUL_RECOMP_DEBUG") ? 1 : 0;
  if (s_debug)
    fprintf(stderr, "[RECOMP] hit $%06X frame=%u db=%02X sp=%04X ret=%04X\n", t,
            snes ? snes->frameCount : 0u, cpu->dbr, cpu->sp, bus_stack_word(cpu->sp));

  sync_from_vorn(cpu);
  g_nt_ret = kNtNoReturn;
  recomp_run_native(fn);
  sync_to_vorn(cpu);

  u32 resume = 0;
  const bool exited = recomp_exit_take(&resume);
  const i32 redirect = recomp_take_redirect();
  // Native code polled where the CPU core polls: an interrupt it saw is taken before the
  // next instruction, one raised in the last cycle waits for the next poll.
  cpu->intPending = g_nt_pend;
  if (exited) {
    // Left at an instruction boundary: the CPU goes on there in ROM code, the return
    // addresses of every routine still running on the emulated stack.
    cpu->pc = u16(resume);
    cpu->pbr = u8(resume >> 16);
    s_intercept_hits++;
    // Left where it was entered, at an instruction it has no rendering for or in a state
    // it has no body for: the CPU executes that instruction now, or the next step would
    // enter native code there again. (A boundary the CPU core stops at, an interrupt or
    // the frame's end, executes nothing first.)
    if (resume == t && !recomp_exit_at_boundary() && !cpu->intPending) {
      u8 op = cpu->readFn(cpu->machine, resume);
      cpu->pc++;
      cpu_doOpcode(cpu, op);
    }
    return true;
  }
  if (redirect != -1) {
    cpu->pc = u16(redirect);
    cpu->pbr = u8(redirect >> 16);
    s_intercept_hits++;
    return true;
  }
  // At most about three frames: the machine adds the span to its line position, and a
  // number near the int range's end would overflow it.
  if (s_extra_cycles == -2) s_extra_cycles = env_decimal_in("ZUL_RECOMP_CYCLES", 0, 0, kMaxExtraCycles);
  if (s_extra_cycles > 0 && snes) snes_runCycles(snes, int(s_extra_cycles));

  // A translated routine's RTS or RTL popped its return address from the emulated stack
  // as the CPU does; the CPU resumes where it went. A routine that made no return of its
  // own (one written by hand) leaves the return address for the hook to pop, two bytes,
  // or three for a JSL entry.
  if (g_nt_ret != kNtNoReturn) {
    cpu->pc = u16(g_nt_ret);
    cpu->pbr = u8(g_nt_ret >> 16);
  } else {
    u16 sp = cpu->sp;
    cpu->pc = u16(bus_stack_word(sp) + 1);
    if (s_intercepts[idx].isLong) {
      cpu->pbr = bus_read8(0, u16(sp + 3));
      cpu->sp = u16(sp + 3);
    } else {
      cpu->sp = u16(sp + 2);
    }
  }
  s_intercept_hits++;
  return true;
}
