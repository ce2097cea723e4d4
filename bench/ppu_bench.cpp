// Rendering cost of whole frames (224 lines) on random video memory.
#include <benchmark/benchmark.h>

#include <random>

#include "snes/ppu.h"
#include "snes/snes.h"

namespace {

struct Machine {
  Snes* snes = snes_init();
  Ppu* ppu = snes->ppu;
  Machine() { ppu_reset(ppu); }
  ~Machine() { snes_free(snes); }
};

// Random memories, all layers on both screens, windows and colour math with the
// sub screen, so every dot walks both screens.
void fillBusy(Ppu* ppu, u8 mode, u8 extra2133) {
  std::mt19937 rng(99);
  for (u16& v : ppu->vram) v = static_cast<u16>(rng());
  for (u16& v : ppu->cgram) v = static_cast<u16>(rng());
  for (u16& v : ppu->oam) v = static_cast<u16>(rng());
  for (u8& v : ppu->oamHigh) v = static_cast<u8>(rng());
  const u8 writes[][2] = {
      {0x00, 0x0F}, {0x01, 0x02}, {0x05, mode}, {0x07, 0x10}, {0x08, 0x20}, {0x09, 0x31},
      {0x0A, 0x42}, {0x0B, 0x54}, {0x0C, 0x76}, {0x0D, 0x23}, {0x0D, 0x01}, {0x0F, 0x77},
      {0x0F, 0x00}, {0x1B, 0xC0}, {0x1B, 0x00}, {0x1C, 0x40}, {0x1C, 0x00}, {0x1D, 0xC0},
      {0x1D, 0xFF}, {0x1E, 0xC0}, {0x1E, 0x00}, {0x1F, 0x80}, {0x1F, 0x00}, {0x20, 0x70},
      {0x20, 0x00}, {0x23, 0x02}, {0x26, 0x40}, {0x27, 0xC0}, {0x2C, 0x1F}, {0x2D, 0x1F},
      {0x2E, 0x01}, {0x30, 0x02}, {0x31, 0x3F}, {0x33, extra2133},
  };
  for (const auto& w : writes) ppu_write(ppu, w[0], w[1]);
}

// The demo's main scene: mode 1 with BG3 priority, BG1, BG3 and sprites on the main
// screen only; no sub screen, windows or colour math.
void fillPlain(Ppu* ppu, u8 mode, u8 extra2133) {
  fillBusy(ppu, mode, extra2133);
  const u8 writes[][2] = {{0x23, 0x00}, {0x2C, 0x15}, {0x2D, 0x00}, {0x2E, 0x00},
                          {0x30, 0x00}, {0x31, 0x00}};
  for (const auto& w : writes) ppu_write(ppu, w[0], w[1]);
}

template <void (*fill)(Ppu*, u8, u8)>
void renderFramesOf(benchmark::State& state, u8 mode, u8 extra2133) {
  Machine m;
  fill(m.ppu, mode, extra2133);
  for (auto _ : state) {
    ppu_handleFrameStart(m.ppu);
    for (int line = 1; line <= 224; line++) ppu_runLine(m.ppu, line);
    benchmark::DoNotOptimize(m.ppu->renderBuffer[1000]);
  }
  state.SetItemsProcessed(state.iterations());
}

void renderFrames(benchmark::State& state, u8 mode, u8 extra2133) {
  renderFramesOf<fillBusy>(state, mode, extra2133);
}

void BM_FrameMode1MainOnly(benchmark::State& state) { renderFramesOf<fillPlain>(state, 0x09, 0); }
void BM_FrameMode1AllLayers(benchmark::State& state) { renderFrames(state, 0x09, 0); }
void BM_FrameMode0FourLayers(benchmark::State& state) { renderFrames(state, 0x00, 0); }
void BM_FrameMode7(benchmark::State& state) { renderFrames(state, 0x07, 0); }
void BM_FrameMode7ExtBg(benchmark::State& state) { renderFrames(state, 0x07, 0x40); }
void BM_FrameMode2OffsetPerTile(benchmark::State& state) { renderFrames(state, 0x02, 0); }
void BM_FrameMode5Hires(benchmark::State& state) { renderFrames(state, 0x05, 0); }

BENCHMARK(BM_FrameMode1MainOnly);
BENCHMARK(BM_FrameMode1AllLayers);
BENCHMARK(BM_FrameMode0FourLayers);
BENCHMARK(BM_FrameMode7);
BENCHMARK(BM_FrameMode7ExtBg);
BENCHMARK(BM_FrameMode2OffsetPerTile);
BENCHMARK(BM_FrameMode5Hires);

}  // namespace

BENCHMARK_MAIN();
