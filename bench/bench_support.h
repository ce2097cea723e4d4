// Shared pieces of the benchmarks: the demo cartridge image and the frames-per-second loop.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "snes/snes.h"

// The built demo cartridge image; empty when it has not been built.
inline std::vector<u8> bench_read_demo_rom() {
  std::vector<u8> rom;
  std::FILE* f = std::fopen(VH_DEMO_ROM, "rb");
  if (!f) return rom;
  u8 buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
  std::fclose(f);
  return rom;
}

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
