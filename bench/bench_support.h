// Shared pieces of the benchmarks: the demo cartridge image and the frames-per-second loop.
#pragma once
#include <benchmark/benchmark.h>

#include <vector>

#include "port/atomic_file.h"
#include "snes/snes.h"

// The whole cartridge image at `path`; empty when it cannot be read (not built).
inline std::vector<u8> bench_read_rom(const char* path) {
  std::vector<u8> rom;
  vh_read_file(path, size_t{64} << 20, &rom);
  return rom;
}

// The built demo cartridge image; empty when it has not been built.
inline std::vector<u8> bench_read_demo_rom() { return bench_read_rom(VH_DEMO_ROM); }

// Runs one machine frame per iteration and reports frames per second.
inline void bench_run_frames(benchmark::State& state, Snes* snes) {
  int64_t frames = 0;
  for (auto _ : state) {
    snes_runFrame(snes);
    frames++;
  }
  benchmark::DoNotOptimize(snes->frameCount);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
