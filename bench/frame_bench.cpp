// The presentation work of one played frame: composing the 800 x 448 canvas, the scanline
// filter and the texture upload (through SDL's dummy video driver and software renderer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "port/config.h"
#include "port/gui_menu.h"
#include "port/presentation.h"
#include "port/widescreen.h"
#include "port/wings.h"

namespace {

std::vector<u32> test_picture() {
  std::vector<u32> frame(256 * 224);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
  return frame;
}

// A scene without panels: the doubled picture between the tapestry pillars.
VhWidescreen pillar_scene() {
  VhWidescreen ws;
  vh_widescreen_init(&ws);
  ws.scene = -1;
  return ws;
}

void BM_ComposeCanvas(benchmark::State& state) {
  const std::vector<u32> frame = test_picture();
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight);
  const VhWidescreen ws = pillar_scene();
  for (auto _ : state) {
    vh_widescreen_render_frame(&ws, nullptr, frame.data(), canvas.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComposeCanvas);

void BM_Scanlines(benchmark::State& state) {
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight, 0xFFC08040u);
  for (auto _ : state) {
    vh_canvas_apply_scanlines(canvas.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Scanlines);

// The settings panel over the paused game: the heaviest menu screen (it dims every pixel).
void BM_MenuOverCanvas(benchmark::State& state) {
  VhConfig config;
  vh_config_init_defaults(&config);
  VhGuiMenu menu;
  vh_gui_menu_init(&menu, kVhMenuSettings, true, 1 << 21);
  std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight, 0xFF808080u);
  for (auto _ : state) {
    vh_gui_menu_render(&menu, &config, canvas.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MenuOverCanvas);

// Compose, scanlines and upload together: the per-frame budget is 1.5 ms.
void BM_ComposeFilterUpload(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  VhConfig config;
  vh_config_init_defaults(&config);
  config.crt_scanlines = true;
  config.vsync = false;
  VhPresentation p{};
  vh_presentation_create(&p, &config);
  if (!p.renderer || !p.texture) {
    state.SkipWithError("no renderer or texture");
  } else {
    const std::vector<u32> frame = test_picture();
    std::vector<u32> canvas(kVhCanvasWidth * kVhCanvasHeight);
    const VhWidescreen ws = pillar_scene();
    for (auto _ : state) {
      vh_widescreen_render_frame(&ws, nullptr, frame.data(), canvas.data());
      vh_presentation_present(&p, canvas.data(), &config, true);
    }
  }
  vh_presentation_destroy(&p);
  SDL_Quit();
}
BENCHMARK(BM_ComposeFilterUpload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
