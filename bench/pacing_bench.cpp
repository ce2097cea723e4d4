// The pace the windowed loop keeps with the real clock: the demo cartridge runs ten emulated
// seconds (601 frame periods after one second of start-up) through the pacer with vsync off,
// its sound going into a real SDL audio queue drained by SDL's dummy driver at the device
// rate. Reports the frames per second kept, the error against the console's rate, the audio
// underruns after start-up, the blocks dropped and the CPU time per wall second.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "port/config.h"
#include "port/pacing.h"
#include "port/presentation.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

static double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static void BM_PacedTenSeconds(benchmark::State& state) {
  const std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge image not found at " VH_DEMO_ROM);
    return;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    state.SkipWithError("SDL audio could not start");
    return;
  }
  VhPresentation pres{};
  SDL_AudioSpec want{};
  want.freq = kVhAudioRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  pres.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  SDL_PauseAudioDevice(pres.audio_device, 0);
  VhConfig config;
  vh_config_init_defaults(&config);
  std::vector<i16> block(kVhAudioValues);
  const VhClock clock = vh_clock_system();
  for (auto _ : state) {
    Snes* snes = snes_init();
    snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()));
    snes_reset(snes, true);
    VhPacer pacer;
    vh_pacer_init(&pacer, kVhNtscFrameRate, false);
    VhAudioPacer audio;
    vh_audio_pacer_init(&audio, kVhAudioRate, kVhNtscFrameRate);
    VhPaceMeter meter{};
    const int frames = kVhPaceMeterWarmupFrames + 602;
    const double cpu_before = cpu_seconds();
    const i64 wall_before = clock.now_ns(clock.context);
    for (int run = 0; run < frames;) {
      const int due = vh_pacer_begin(&pacer, &clock);
      for (int i = 0; i < due && run < frames; i++, run++) {
        snes_runFrame(snes);
        vh_pace_meter_frame(&meter, clock.now_ns(clock.context), due > 1);
        vh_presentation_frame_sound(&pres, &audio, snes, block.data(), &config, 1.0);
      }
      vh_pacer_presented(&pacer, clock.now_ns(clock.context), due);
    }
    const double wall = static_cast<double>(clock.now_ns(clock.context) - wall_before) / 1e9;
    const double fps = vh_pace_meter_rate(&meter);
    state.counters["fps"] = fps;
    state.counters["error_pct"] = (fps / kVhNtscFrameRate - 1.0) * 100.0;
    state.counters["underruns"] = static_cast<double>(audio.underruns);
    state.counters["dropped"] = static_cast<double>(audio.dropped);
    state.counters["caught_up"] = static_cast<double>(meter.caught_up);
    state.counters["time_dropped"] = static_cast<double>(pacer.resyncs);
    state.counters["cpu_per_wall"] = (cpu_seconds() - cpu_before) / wall;
    snes_free(snes);
  }
  SDL_CloseAudioDevice(pres.audio_device);
  SDL_Quit();
}
BENCHMARK(BM_PacedTenSeconds)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
