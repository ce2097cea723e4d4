// One call of a translated demo routine: native against the CPU core interpreting the
// same ROM routine from the same machine state. Ticking is read once per process, so
// run the program twice: as is (native code ticks the machine), and with
// ZUL_RECOMP_CYCLEACCURATE=0 (native code does not tick).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/recomp_compat.h"
#include "runtime/recomp_interp.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

struct Machine {
  Snes* snes = nullptr;
  std::vector<u8> state;
  const GenInfo* routines = nullptr;
  int count = 0;
};

Machine& machine() {
  static Machine m;
  if (m.snes) return m;
  std::vector<u8> rom;
  FILE* f = fopen(VH_DEMO_ROM, "rb");
  if (!f) return m;
  for (int c; (c = fgetc(f)) != EOF;) rom.push_back(u8(c));
  fclose(f);
  m.snes = snes_init();
  snes_loadRom(m.snes, rom.data(), int(rom.size()));
  snes_reset(m.snes, true);
  for (int i = 0; i < 8; i++) snes_runFrame(m.snes);
  m.snes->nmiEnable = false;
  m.snes->hIrqEnable = false;
  m.snes->vIrqEnable = false;
  func_table_init();
  gen_register_all();
  hexforge_set_snes(m.snes);
  recomp_timed_recomp_disable();
  m.routines = vh_recomp_catalogue(&m.count);
  m.state.resize(size_t(snes_saveState(m.snes, nullptr)));
  snes_saveState(m.snes, m.state.data());
  return m;
}

// The routine at `addr` (a catalogued demo routine entered with M16 X16).
const GenInfo* find(Machine& m, u32 addr) {
  for (int i = 0; i < m.count; i++)
    if (m.routines[i].addr == addr) return &m.routines[i];
  return nullptr;
}

// The entry registers (M16 X16, stack at $1F00, direct page and data bank 0); the
// routines keep no state between calls that changes their path, so memory is restored
// only once.
void enter(Machine& m) {
  Cpu* c = m.snes->cpu;
  c->flagE = false;
  c->flagM = false;
  c->flagX = false;
  c->a = c->x = c->y = 0;
  c->sp = 0x1F00;
  c->dp = 0;
  c->dbr = 0;
}

void run(benchmark::State& state, u32 addr, bool native) {
  Machine& m = machine();
  const GenInfo* r = m.snes ? find(m, addr) : nullptr;
  if (!r) {
    state.SkipWithError("demo routine not translated");
    return;
  }
  snes_loadState(m.snes, m.state.data(), int(m.state.size()));
  for (auto _ : state) {
    enter(m);
    if (native) {
      sync_from_vorn(m.snes->cpu);
      g_cpu.sp = u16(g_cpu.sp - 2);
      r->fn();
    } else {
      recomp_interp_call(addr, r->isLong);
    }
  }
  state.SetLabel(getenv("ZUL_RECOMP_CYCLEACCURATE") && atoi(getenv("ZUL_RECOMP_CYCLEACCURATE")) == 0 ? "ticks off"
                                                                                                     : "ticks on");
}

// sum_liberated ($02:8500): a loop over the towns; add_score ($02:8780): BCD arithmetic.
void BM_SumLiberatedNative(benchmark::State& s) { run(s, 0x028500, true); }
void BM_SumLiberatedInterpreted(benchmark::State& s) { run(s, 0x028500, false); }
void BM_AddScoreNative(benchmark::State& s) { run(s, 0x028780, true); }
void BM_AddScoreInterpreted(benchmark::State& s) { run(s, 0x028780, false); }
BENCHMARK(BM_SumLiberatedNative);
BENCHMARK(BM_SumLiberatedInterpreted);
BENCHMARK(BM_AddScoreNative);
BENCHMARK(BM_AddScoreInterpreted);

}  // namespace

BENCHMARK_MAIN();
