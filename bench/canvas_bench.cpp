// Per-frame cost of the shell's interface drawing on the 800x448 canvas.
#include <benchmark/benchmark.h>

#include <vector>

#include "port/config.h"
#include "port/gui_menu.h"
#include "port/snes_ui_rasterizer.h"

namespace {

// Times single drawing calls of the interface with Google Benchmark. Each benchmark builds its
// canvas and menu state before the timed loop, so only drawing is measured. The buffer is never
// cleared between iterations, so later passes draw over the pixels of the one before.
constexpr int kWidth = 800;
constexpr int kHeight = 448;

struct Canvas {
  // Declared before cv because the constructor hands this buffer's address to the canvas; a copied
  // Canvas would keep drawing into the original's pixels.
  std::vector<u32> pixels = std::vector<u32>(kWidth * kHeight, 0xFF000000);
  VhSnesCanvas cv{};
  Canvas() { vh_snes_canvas_init(&cv, pixels.data(), kWidth, kHeight); }
};

void BM_LauncherRender(benchmark::State& state) {
  Canvas c;
  VhConfig config;
  vh_config_init_defaults(&config);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, 1, true, 1572864);
  for (auto _ : state) {
    // Takes a bare pointer with no dimensions, so the buffer must have the size the menu code
    // assumes.
    vh_gui_menu_render(&menu, &config, c.pixels.data());
    benchmark::DoNotOptimize(c.pixels.data());
  }
}
BENCHMARK(BM_LauncherRender);

void BM_SettingsRender(benchmark::State& state) {
  Canvas c;
  VhConfig config;
  vh_config_init_defaults(&config);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, 2, true, 1572864);
  // Set after the init call so that nothing written there can replace the chosen tab.
  menu.tab = 1;
  for (auto _ : state) {
    vh_gui_menu_render(&menu, &config, c.pixels.data());
    benchmark::DoNotOptimize(c.pixels.data());
  }
}
BENCHMARK(BM_SettingsRender);

void BM_TapestryFullCanvas(benchmark::State& state) {
  Canvas c;
  for (auto _ : state) {
    draw_snes_tapestry_pillar(&c.cv, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(c.pixels.data());
  }
}
BENCHMARK(BM_TapestryFullCanvas);

void BM_FramedBoxFullCanvas(benchmark::State& state) {
  Canvas c;
  for (auto _ : state) {
    draw_snes_9slice_box(&c.cv, 0, 0, kWidth, kHeight, true);
    benchmark::DoNotOptimize(c.pixels.data());
  }
}
BENCHMARK(BM_FramedBoxFullCanvas);

// A wing panel's worth of text: 40 lines of 24 characters, half bold.
void BM_TextLines(benchmark::State& state) {
  Canvas c;
  for (auto _ : state) {
    // Rows are 10 pixels apart, so the last starts at y = 390, inside the 448-pixel height.
    for (int line = 0; line < 40; ++line) {
      if (line & 1) draw_snes_tile_text(&c.cv, 8, 10 * line, "SQUAD HEALTH 100% OK", 1);
      else draw_snes_compact_text(&c.cv, 8, 10 * line, "GOLD 12345 TURN 07 NIGHT", 0);
    }
    benchmark::DoNotOptimize(c.pixels.data());
  }
}
BENCHMARK(BM_TextLines);

}  // namespace

BENCHMARK_MAIN();
