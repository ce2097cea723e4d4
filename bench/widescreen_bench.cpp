// Per-frame cost of the wing panels: scene detection, telemetry extraction and the full
// composition of the 800 x 448 canvas (target: under 1 ms per frame on one core).
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "port/input.h"
#include "port/widescreen.h"
#include "port/wings.h"

namespace {

// A stage map in play: squads, enemies and locations placed, money and clock set, and a
// sprite table with no world-map markers so every scene rule is tried.
struct Campaign {
  std::vector<u8> wram = std::vector<u8>(0x20000, 0);
  std::array<u16, 256> oam{};

  Campaign() {
    std::mt19937 rng(5);
    for (u8& b : wram) b = static_cast<u8>(rng());
    auto w16 = [&](u32 a, u32 v) {
      wram[a] = static_cast<u8>(v);
      wram[a + 1] = static_cast<u8>(v >> 8);
    };
    for (u32 a : {0x00CEu, 0xF92Bu, 0x0010u}) wram[a] = 0;
    w16(0xF942, 0), w16(0xF944, 0);
    wram[0x14E6] = 0x20;
    wram[0x0106] = 0;
    wram[0x0105] = 0xE0;
    for (int i = 0; i < 21; ++i) w16(0x18AF + 2 * i, 64 + 97 * i), w16(0x18D9 + 2 * i, 900);
    for (int j = 0; j < 20; ++j) {
      w16(0x1A95 + 2 * j, 40 + 150 * j), w16(0x1B0D + 2 * j, 300);
      wram[0x1C4D + j] = static_cast<u8>(j & 3);
    }
    for (int n = 0; n < 128; ++n) oam[2 * n] = static_cast<u16>(0xF000 | n), oam[2 * n + 1] = 0x10;
  }
};

void BM_SceneAndTelemetry(benchmark::State& state) {
  Campaign c;
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  VhInput mouse;
  vh_input_init(&mouse, kVhInputViewWidth, kVhInputViewHeight);
  mouse.target_kind = kVhTargetLocation;
  mouse.target_index = 3;
  for (auto _ : state) {
    ws.scene = vh_widescreen_detect_scene(c.wram.data(), c.oam.data());
    vh_widescreen_extract_telemetry(&ws, c.wram.data(), &mouse);
    benchmark::DoNotOptimize(ws);
  }
}
BENCHMARK(BM_SceneAndTelemetry);

// One played frame as the frame loop runs it: detect, extract, compose. Arguments: display
// mode, scene, grimoire open.
void BM_FullWingsFrame(benchmark::State& state) {
  Campaign c;
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  ws.mode = static_cast<int>(state.range(0));
  ws.grimoire_open = state.range(2) != 0;
  const int scene = static_cast<int>(state.range(1));
  VhInput mouse;
  vh_input_init(&mouse, kVhInputViewWidth, kVhInputViewHeight);
  mouse.target_kind = kVhTargetLocation;
  mouse.target_index = 3;
  std::vector<u32> frame(256 * 224);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
  std::vector<u32> canvas(800 * 448);
  for (auto _ : state) {
    ws.scene = vh_widescreen_detect_scene(c.wram.data(), c.oam.data());
    vh_widescreen_extract_telemetry(&ws, c.wram.data(), &mouse);
    ws.scene = scene;  // the campaign is a stage map; compose the scene under test
    vh_widescreen_render_frame(&ws, c.wram.data(), frame.data(), canvas.data());
    benchmark::DoNotOptimize(canvas.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FullWingsFrame)
    ->ArgNames({"mode", "scene", "grimoire"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({0, 3, 0})
    ->Args({0, 2, 1})
    ->Args({1, 0, 0})
    ->Args({2, 4, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
