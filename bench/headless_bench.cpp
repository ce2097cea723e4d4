// Headless speed of the whole machine running the demo cartridge.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

// Controller bit of the A button; the demo switches between its mode 1 and mode 7 scenes on it.
constexpr int kButtonA = 8;

// state.range(0) selects the scene: 0 the mode 1 scene the demo boots into, 1 its mode 7 scene.
// state.range(1) selects the stepping: 0 event-driven (the default), 1 the reference that runs
// every step of two master cycles; both run in one program so their ratio is plain.
static void BM_HeadlessFrames(benchmark::State& state) {
  const std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge image not found at " VH_DEMO_ROM
                        " (build target demo_rom)");
    return;
  }
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()))) {
    state.SkipWithError("demo cartridge image was refused by the loader");
    snes_free(snes);
    return;
  }
  snes_reset(snes, true);
  snes_setReferenceStepping(snes, state.range(1) == 1);
  // Past the boot frames, so the measurement sees the steady state.
  for (int i = 0; i < 30; i++) snes_runFrame(snes);
  if (state.range(0) == 1) {
    snes_setButtonState(snes, 1, kButtonA, true);
    for (int i = 0; i < 5; i++) snes_runFrame(snes);
    snes_setButtonState(snes, 1, kButtonA, false);
    for (int i = 0; i < 5; i++) snes_runFrame(snes);
    if ((snes->ppu->mode & 7) != 7) {
      state.SkipWithError("the demo did not switch to its mode 7 scene");
      snes_free(snes);
      return;
    }
  }
  bench_run_frames(state, snes);
  snes_free(snes);
}
BENCHMARK(BM_HeadlessFrames)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"mode7", "reference"})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
