// What run-ahead costs a shown frame: the frame step on the demo cartridge (native routines
// on, as the program runs it) with 0 to 4 frames run ahead, against the 16.6 ms a frame has.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_support.h"
#include "generated/vh_recomp_all.h"
#include "port/frame.h"
#include "port/frame_step.h"
#include "port/time_controls.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_compat.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static void BM_FrameStepRunAhead(benchmark::State& state) {
  const std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge image not found at " VH_DEMO_ROM " (build target demo_rom)");
    return;
  }
  static bool registered = false;
  if (!registered) {
    func_table_init();
    gen_register_all();
    registered = true;
  }
  Snes* machine = snes_init();
  if (!snes_loadRom(machine, rom.data(), static_cast<int>(rom.size()))) {
    state.SkipWithError("demo cartridge image was refused by the loader");
    snes_free(machine);
    return;
  }
  snes_reset(machine, true);
  hexforge_set_snes(machine);
  recomp_timed_recomp_enable();
  static VhTimeControls time;
  vh_time_init(&time, VhTimeOptions{});
  std::vector<u32> picture(static_cast<size_t>(kGameFrameWidth) * kGameFrameHeight);
  VhFrameStep step{};
  vh_frame_step_init(&step, machine, &time, nullptr, nullptr, picture.data());
  // Past the boot frames, walking right so the picture keeps changing.
  snes_setButtonState(machine, 1, 7, true);
  for (int i = 0; i < 60; i++) vh_frame_step_run(&step, false, nullptr, 0);
  step.run_ahead = static_cast<int>(state.range(0));
  int64_t frames = 0;
  for (auto _ : state) {
    vh_frame_step_run(&step, false, nullptr, 0);
    frames++;
  }
  state.counters["shown_fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  vh_time_free(&time);
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(machine);
}
BENCHMARK(BM_FrameStepRunAhead)->DenseRange(0, 4)->ArgName("ahead")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
