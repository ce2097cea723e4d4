// The rewind ring while playing the demo cartridge: its cost per frame beside the frame's own
// emulation time, its memory after ten seconds, and the cost of one step back.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "bench/bench_support.h"
#include "generated/vh_recomp_all.h"
#include "port/replay.h"
#include "port/rewind.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace {

// The machine is shared with other work: the thread's own CPU time is what the frame and the
// ring cost, whatever else runs meanwhile.
double cpu_us() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The demo as the program runs it: native routines registered, the hook on.
Snes* boot_demo(benchmark::State& state) {
  static const std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) {
    state.SkipWithError("demo cartridge image not found at " VH_DEMO_ROM);
    return nullptr;
  }
  static bool registered = false;
  if (!registered) {
    func_table_init();
    gen_register_all();
    registered = true;
  }
  Snes* snes = snes_init();
  snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()));
  snes_reset(snes, true);
  hexforge_set_snes(snes);
  recomp_timed_recomp_enable();
  return snes;
}

void drop_demo(Snes* snes) {
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(snes);
}

// Walks in a square, presses A now and then, changes scene with Select.
u16 script(u64 frame) {
  static constexpr int kWalk[4] = {7, 5, 6, 4};
  u16 b = static_cast<u16>(1u << kWalk[(frame / 45) % 4]);
  if (frame % 40 == 10) b |= 1u << 8;
  if (frame % 150 == 75) b |= 1u << 2;
  return b;
}

struct Player {
  Snes* snes;
  VhRewind rw;
  VhWramWatch watch;
  VhFrameInput input;
  u64 frame = 0;
};

// One frame of play; returns the microseconds spent on the ring's side of it (input watch,
// input taken, pushed, snapshot when due) and adds the frame's own time to `*frame_us`.
double play_frame(Player* p, double* frame_us) {
  for (int b = 0; b < 16; b++) snes_setButtonState(p->snes, 1, b, (script(p->frame) >> b) & 1);
  const double t0 = cpu_us();
  vh_wram_watch_begin(&p->watch, p->snes->wram);
  vh_frame_input_take(p->snes, &p->input);
  vh_wram_watch_end(&p->watch, p->snes->wram, &p->input);
  const double t1 = cpu_us();
  snes_runFrame(p->snes);
  const double t2 = cpu_us();
  vh_rewind_push(&p->rw, p->snes, &p->input);
  const double t3 = cpu_us();
  p->frame++;
  *frame_us += t2 - t1;
  return (t1 - t0) + (t3 - t2);
}

// Per iteration one frame of play, timed in thread CPU time. Counters: the frame's emulation
// time, the ring's time,
// their ratio in percent, and the ring's memory at the end. range(0) = snapshot interval.
void BM_RewindCostPerFrame(benchmark::State& state) {
  static Player p;
  p.snes = boot_demo(state);
  if (!p.snes) return;
  p.frame = 0;
  vh_rewind_init(&p.rw, kVhRewindDepthFrames, static_cast<int>(state.range(0)));
  vh_rewind_reset(&p.rw, p.snes);
  double frame_us = 0, ring_us = 0;
  for (int i = 0; i < 120; i++) play_frame(&p, &frame_us);  // past the boot frames
  frame_us = 0;
  for (auto _ : state) {
    const double before = frame_us;
    const double ring = play_frame(&p, &frame_us);
    ring_us += ring;
    state.SetIterationTime((frame_us - before + ring) * 1e-6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_us"] = frame_us / n;
  state.counters["ring_us"] = ring_us / n;
  state.counters["ring_pct_of_frame"] = 100.0 * ring_us / frame_us;
  state.counters["ring_MiB"] = static_cast<double>(vh_rewind_memory(&p.rw)) / (1 << 20);
  vh_rewind_free(&p.rw);
  drop_demo(p.snes);
}
BENCHMARK(BM_RewindCostPerFrame)->Arg(4)->Arg(8)->Arg(16)->UseManualTime()->Iterations(2400);

// The ring's memory after exactly ten seconds of play (600 frames) from a fresh ring, with
// the shell's depth and interval, and the part of it that is snapshots.
void BM_RewindMemoryAtTenSeconds(benchmark::State& state) {
  static Player p;
  p.snes = boot_demo(state);
  if (!p.snes) return;
  double frame_us = 0;
  for (auto _ : state) {
    p.frame = 0;
    vh_rewind_init(&p.rw, 10 * 60, kVhRewindInterval);
    vh_rewind_reset(&p.rw, p.snes);
    for (int i = 0; i < 600; i++) play_frame(&p, &frame_us);
    state.counters["ring_MiB"] = static_cast<double>(vh_rewind_memory(&p.rw)) / (1 << 20);
    size_t snapshots = 0;
    for (int i = 0; i < p.rw.snap_count; i++) {
      snapshots += p.rw.snaps[(p.rw.snap_first + i) % p.rw.snap_capacity].size;
    }
    state.counters["snapshot_KiB"] = static_cast<double>(snapshots) / 1024;
    state.counters["snapshots"] = p.rw.snap_count;
    state.counters["frames_back"] = static_cast<double>(vh_rewind_available(&p.rw));
    vh_rewind_free(&p.rw);
  }
  drop_demo(p.snes);
}
BENCHMARK(BM_RewindMemoryAtTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// One step back per iteration, through a full ring (refilled, untimed, when it runs out).
// At 60 steps a second a step has 16.7 ms.
void BM_RewindStepBack(benchmark::State& state) {
  static Player p;
  p.snes = boot_demo(state);
  if (!p.snes) return;
  static u32 picture[256 * 224];
  vh_rewind_init(&p.rw, kVhRewindDepthFrames, kVhRewindInterval);
  vh_rewind_reset(&p.rw, p.snes);
  double frame_us = 0;
  for (int i = 0; i < kVhRewindDepthFrames; i++) play_frame(&p, &frame_us);
  for (auto _ : state) {
    if (!vh_rewind_step_back(&p.rw, p.snes, picture)) {
      state.PauseTiming();
      for (int i = 0; i < kVhRewindDepthFrames; i++) play_frame(&p, &frame_us);
      state.ResumeTiming();
      vh_rewind_step_back(&p.rw, p.snes, picture);
    }
  }
  vh_rewind_free(&p.rw);
  drop_demo(p.snes);
}
BENCHMARK(BM_RewindStepBack)->Unit(benchmark::kMicrosecond);

// The parts of the ring's cost: finding the work-RAM writes of one frame, and one snapshot.
void BM_RewindParts(benchmark::State& state) {
  static Player p;
  p.snes = boot_demo(state);
  if (!p.snes) return;
  vh_rewind_init(&p.rw, kVhRewindDepthFrames, kVhRewindInterval);
  vh_rewind_reset(&p.rw, p.snes);
  double frame_us = 0;
  for (int i = 0; i < 300; i++) play_frame(&p, &frame_us);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      vh_wram_watch_begin(&p.watch, p.snes->wram);
      p.snes->wram[0x1234] ^= 1;
      vh_wram_watch_end(&p.watch, p.snes->wram, &p.input);
    } else {
      vh_rewind_mark(&p.rw, p.snes);
    }
  }
  vh_rewind_free(&p.rw);
  drop_demo(p.snes);
}
BENCHMARK(BM_RewindParts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
