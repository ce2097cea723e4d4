// Native code against the CPU core on CPU-bound routines of our own (the game-style
// cartridges of tests/runtime/fixtures/games.s): LZ decompression, and a frame of a sort,
// a long division in software, a block copy loop and the decompression together. One
// machine frame per iteration, natively (Arg 1) and with the hook off (Arg 0); both are in
// the console's time, so the frames do the same work.
#include <string>
#include <vector>

#include "bench_support.h"
#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/hook.h"
#include "runtime/machine.h"
#include "snes/snes_other.h"

namespace gm7 {
void gen_register_all();
}
namespace gm12 {
void gen_register_all();
}

namespace {

std::vector<u8> read_cart(int number) {
  const std::string path = std::string(VH_GAMES_DIR) + "/g" + std::to_string(number) + "/games.sfc";
  return bench_read_rom(path.c_str());
}

void run(benchmark::State& state, int number, void (*registerAll)()) {
  const std::vector<u8> rom = read_cart(number);
  if (rom.empty()) {
    state.SkipWithError("game-style cartridge not built");
    return;
  }
  func_table_init();
  registerAll();
  Snes* snes = snes_init();
  snes_loadRom(snes, rom.data(), int(rom.size()));
  snes_reset(snes, true);
  hexforge_set_snes(snes);
  if (state.range(0)) recomp_timed_recomp_enable();
  for (int f = 0; f < 10; f++) snes_runFrame(snes);
  bench_run_frames(state, snes);
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(snes);
}

void BM_Decompression(benchmark::State& state) { run(state, 7, gm7::gen_register_all); }
void BM_CpuBoundFrame(benchmark::State& state) { run(state, 12, gm12::gen_register_all); }

}  // namespace

BENCHMARK(BM_Decompression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuBoundFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
