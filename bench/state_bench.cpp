// Save-state costs on the demo cartridge: the runtime's validation service saves
// and loads one whole state per validated native call.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

struct StateFixture {
  Snes* snes = nullptr;
  std::vector<u8> state;
  explicit StateFixture(benchmark::State& s) {
    const std::vector<u8> rom = bench_read_demo_rom();
    snes = snes_init();
    if (rom.empty() || !snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()))) {
      s.SkipWithError("demo cartridge image not found or refused (build target demo_rom)");
      return;
    }
    for (int i = 0; i < 30; i++) snes_runFrame(snes);
    state.resize(static_cast<size_t>(snes_saveState(snes, nullptr)));
    snes_saveState(snes, state.data());
  }
  ~StateFixture() { snes_free(snes); }
  int size() const { return static_cast<int>(state.size()); }
};

void BM_SaveState(benchmark::State& s) {
  StateFixture f(s);
  std::vector<u8> out(f.state.size());
  for (auto _ : s) benchmark::DoNotOptimize(snes_saveState(f.snes, out.data()));
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMicrosecond);

// The whole load: the check in the scratch machine, then the copy into the machine.
void BM_LoadState(benchmark::State& s) {
  StateFixture f(s);
  for (auto _ : s) {
    if (!snes_loadState(f.snes, f.state.data(), f.size())) s.SkipWithError("state refused");
  }
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMicrosecond);

// The check alone, as the load makes it (memories stepped over) and copying the
// memories as well: the load without its check costs BM_LoadState less the former.
void BM_CheckState(benchmark::State& s) {
  StateFixture f(s);
  const bool thorough = s.range(0) == 1;
  for (auto _ : s) {
    benchmark::DoNotOptimize(snes_stateProblem(f.snes, f.state.data(), f.size(), thorough));
  }
}
BENCHMARK(BM_CheckState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
