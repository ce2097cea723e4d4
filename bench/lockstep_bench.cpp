// Cost of lockstep verification against a normal frame: the demo cartridge with its
// native routines, one frame per iteration, alone (arg 0), in lockstep compared after every
// frame (arg 1) and compared after every native call (arg 2).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/lockstep.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

void BM_VerifiedFrame(benchmark::State& state) {
  std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge not built");
    return;
  }
  func_table_init();
  gen_register_all();
  Snes* snes = snes_init();
  snes_loadRom(snes, rom.data(), int(rom.size()));
  snes_reset(snes, true);
  hexforge_set_snes(snes);
  recomp_timed_recomp_enable();
  for (int i = 0; i < 30; i++) snes_runFrame(snes);  // past the start-up
  VhLockstep* ls = nullptr;
  if (state.range(0) > 0) {
    ls = lockstep_create(snes, state.range(0) == 2 ? kLockstepCalls : kLockstepFrames);
    if (!ls) {
      state.SkipWithError("no native routines in this build");
      return;
    }
  }
  for (auto _ : state) {
    if (ls) {
      if (!lockstep_frame(ls)) {
        state.SkipWithError("the machines differ");
        break;
      }
    } else {
      snes_runFrame(snes);
    }
  }
  if (ls) lockstep_destroy(ls);
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(snes);
}
BENCHMARK(BM_VerifiedFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
