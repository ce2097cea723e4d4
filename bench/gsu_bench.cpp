// Headless speed of the machine while the Super FX plots a full 256 x 192
// screen every frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "snes/cart.h"
#include "snes/gsu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

// LoROM+SuperFX image. The CPU waits for each vertical blank and restarts the
// coprocessor; the coprocessor fills the screen from its cache and stops.
std::vector<u8> plotterImage() {
  std::vector<u8> image(0x10000, 0);
  const u8 cpu[] = {
      0x78,                    // $8000 SEI
      0xA9, 0x01,              //       LDA #$01
      0x8D, 0x39, 0x30,        //       STA $3039   full speed
      0xA9, 0x21,              //       LDA #$21
      0x8D, 0x3A, 0x30,        //       STA $303A   4 bits per pixel, 192 lines
      0xA9, 0x80,              //       LDA #$80
      0x8D, 0x37, 0x30,        //       STA $3037   interrupt masked
      0xAD, 0x10, 0x42,        // $8010 LDA $4210   acknowledge
      0xAD, 0x10, 0x42,        // $8013 LDA $4210
      0x10, 0xFB,              //       BPL $8013   until vertical blank
      0xA9, 0x00,              //       LDA #$00
      0x8D, 0x1E, 0x30,        //       STA $301E
      0xA9, 0x90,              //       LDA #$90
      0x8D, 0x1F, 0x30,        //       STA $301F   go at $9000
      0x80, 0xE6,              //       BRA $8010
  };
  std::memcpy(&image[0x0000], cpu, sizeof cpu);
  const u8 gsu[] = {
      0x02,              // $9000 CACHE
      0xA0, 0x05,        // $9001 IBT R0, #5
      0x4E,              // $9003 COLOR
      0xA2, 0x00,        // $9004 IBT R2, #0       y
      0xF3, 0xC0, 0x00,  // $9006 IWT R3, #192     rows left
      0xA1, 0x00,        // $9009 IBT R1, #0       x
      0xFC, 0x00, 0x01,  // $900B IWT R12, #256
      0x2F, 0x1D,        // $900E MOVE R13, R15    = $9010
      0x3C,              // $9010 LOOP
      0x4C,              // $9011 PLOT (delay slot)
      0xD2,              // $9012 INC R2
      0xE3,              // $9013 DEC R3
      0x08, 0xF3,        // $9014 BNE $9009
      0x01,              // $9016 NOP (delay slot)
      0x00,              // $9017 STOP
      0x01,
  };
  std::memcpy(&image[0x1000], gsu, sizeof gsu);
  const char title[] = "GSU PLOT BENCH       ";
  std::memcpy(&image[0x7FC0], title, 21);
  image[0x7FD5] = 0x20;
  image[0x7FD6] = 0x13;
  image[0x7FD8] = 0x05;
  image[0x7FD9] = 0x01;
  image[0x7FDC] = 0xFF;
  image[0x7FDD] = 0xFF;
  image[0x7FFC] = 0x00;
  image[0x7FFD] = 0x80;
  return image;
}

void BM_SuperFxFullScreenPlot(benchmark::State& state) {
  const std::vector<u8> image = plotterImage();
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, image.data(), static_cast<int>(image.size())) ||
      snes->cart->gsu == nullptr) {
    state.SkipWithError("the Super FX image was refused by the loader");
    snes_free(snes);
    return;
  }
  for (int i = 0; i < 3; i++) snes_runFrame(snes);
  // The last pixel of the screen (255, 191) carries colour 5 once a pass ends.
  const Gsu* gsu = snes->cart->gsu;
  const u32 lastTile = (191 >> 3) + 24 * (255 >> 3);
  const u8 plane0 = gsu->ram[(191 & 7) * 2 + lastTile * 32];
  if ((plane0 & 1) == 0) {
    state.SkipWithError("the Super FX program did not fill the screen");
    snes_free(snes);
    return;
  }
  bench_run_frames(state, snes);
  snes_free(snes);
}

}  // namespace

BENCHMARK(BM_SuperFxFullScreenPlot)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
