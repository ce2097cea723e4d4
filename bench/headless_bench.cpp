// Headless speed of the whole machine running the demo cartridge.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static std::vector<u8> readFile(const char* path) {
  std::vector<u8> data;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  u8 buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// Controller bit of the A button; the demo switches between its mode 1 and mode 7 scenes on it.
constexpr int kButtonA = 8;

// state.range(0) selects the scene: 0 the mode 1 scene the demo boots into, 1 its mode 7 scene.
static void BM_HeadlessFrames(benchmark::State& state) {
  const std::vector<u8> rom = readFile(VH_DEMO_ROM);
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
  int64_t frames = 0;
  for (auto _ : state) {
    snes_runFrame(snes);
    frames++;
  }
  benchmark::DoNotOptimize(snes->frameCount);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  snes_free(snes);
}
BENCHMARK(BM_HeadlessFrames)->Arg(0)->Arg(1)->ArgName("mode7")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
