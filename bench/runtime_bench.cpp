// Cost of the interception hook: per emulated instruction when nothing is intercepted,
// per intercepted call, and on the frame time of the demo cartridge.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_compat.h"
#include "runtime/recomp_interp.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

void native_return() { recomp_tick(14); }

// A full intercept list (as the catalogue leaves it) of entries the demo never reaches.
void register_unreached_intercepts() {
  static bool done = false;
  if (done) return;
  done = true;
  func_table_init();
  for (u32 i = 0; i < 128; i++) func_table_register_flags(0x700000 + i * 0x135, native_return, 0);
}

Snes* boot_demo(benchmark::State& state) {
  std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge not built");
    return nullptr;
  }
  Snes* snes = snes_init();
  snes_loadRom(snes, rom.data(), int(rom.size()));
  snes_reset(snes, true);
  hexforge_set_snes(snes);
  for (int i = 0; i < 30; i++) snes_runFrame(snes);  // past the start-up
  return snes;
}

// Arg 0: hook not installed; 1: hook installed with 128 intercepts none of which is hit.
void BM_DemoFrame(benchmark::State& state) {
  register_unreached_intercepts();
  Snes* snes = boot_demo(state);
  if (!snes) return;
  if (state.range(0)) recomp_timed_recomp_enable();
  for (auto _ : state) snes_runFrame(snes);
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(snes);
}
BENCHMARK(BM_DemoFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The hook alone at a program counter that is not intercepted.
void BM_HookMiss(benchmark::State& state) {
  register_unreached_intercepts();
  Snes* snes = boot_demo(state);
  if (!snes) return;
  Cpu* cpu = snes->cpu;
  u16 pc = 0x8000;
  for (auto _ : state) {
    cpu->pc = pc++;
    benchmark::DoNotOptimize(timed_recomp_hook(cpu));
  }
  hexforge_set_snes(nullptr);
  snes_free(snes);
}
BENCHMARK(BM_HookMiss);

// One intercepted call: register exchange, a one-instruction native routine, the return.
void BM_InterceptedCall(benchmark::State& state) {
  register_unreached_intercepts();
  Snes* snes = boot_demo(state);
  if (!snes) return;
  Cpu* cpu = snes->cpu;
  const u32 entry = 0x700000 + 127 * 0x135;  // last in the list: the longest scan
  for (auto _ : state) {
    bus_write8(0, cpu->sp--, 0x81);
    bus_write8(0, cpu->sp--, 0x02);
    cpu->pbr = u8(entry >> 16);
    cpu->pc = u16(entry);
    benchmark::DoNotOptimize(timed_recomp_hook(cpu));
  }
  hexforge_set_snes(nullptr);
  snes_free(snes);
}
BENCHMARK(BM_InterceptedCall);

}  // namespace

BENCHMARK_MAIN();
