// One call of a translated demo routine, native against the machine's own 65816 core
// interpreting the same ROM routine; and the translator itself over the game's catalogue
// (BM_TranslateGameCatalogue, at the end).
//
// What each figure measures (per call, from the routine's entry to its return):
// - ...Native: the translated function on the native register record, with the register
//   exchange the interception hook does around it. As the program runs by default it
//   ticks the machine once per translated instruction, so the machine advances by the
//   routine's cost; with ZUL_RECOMP_CYCLEACCURATE=0 it does not tick and the machine
//   stands still. Ticking is read once per process: run the program once each way.
// - ...Interpreted: cpu_runOpcode over the ROM routine through the machine's timed bus
//   callbacks, exactly as the emulated CPU runs it when nothing is intercepted; every
//   access and internal cycle advances the machine, so this figure does not change
//   with ZUL_RECOMP_CYCLEACCURATE.
// The counter "cycles" is the master cycles the machine advanced per call, which shows
// that both sides charge the same time when native code ticks (and none when it does
// not). Both sides start from the same saved machine state and the same entry
// registers. The routines' paths depend only on tables they do not write, so a call
// takes the same path every iteration; with ticking the clock moves on between calls
// on both sides alike (interrupts are disabled, so only the PPU and timers run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "generated/vh_recomp_all.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/cpu_handover.h"
#include "runtime/recomp_interp.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "tools/translator/rom_image.h"
#include "tools/translator/translate.h"

namespace {

struct Machine {
  Snes* snes = nullptr;
  std::vector<u8> state;
  const GenInfo* routines = nullptr;
  int count = 0;
};

Machine& machine() {
  static Machine m;
  if (m.snes) return m;
  const std::vector<u8> rom = bench_read_demo_rom();
  if (rom.empty()) return m;
  m.snes = snes_init();
  snes_loadRom(m.snes, rom.data(), int(rom.size()));
  snes_reset(m.snes, true);
  for (int i = 0; i < 8; i++) snes_runFrame(m.snes);
  m.snes->nmiEnable = false;
  m.snes->hIrqEnable = false;
  m.snes->vIrqEnable = false;
  func_table_init();
  gen_register_all();
  hexforge_set_snes(m.snes);
  // No interception: the interpreted side must run the ROM code, callees included.
  recomp_timed_recomp_disable();
  m.routines = vh_recomp_catalogue(&m.count);
  m.state.resize(size_t(snes_saveState(m.snes, nullptr)));
  snes_saveState(m.snes, m.state.data());
  return m;
}

// The routine at `addr` (a catalogued demo routine entered with M16 X16).
const GenInfo* find(Machine& m, u32 addr) {
  for (int i = 0; i < m.count; i++)
    if (m.routines[i].addr == addr) return &m.routines[i];
  return nullptr;
}

constexpr u16 kStackTop = 0x1F00;

// The registers right after the caller's JSR: M16 X16, direct page and data bank 0,
// the return address below kStackTop (its bytes are whatever the stack holds; neither
// side uses them to find its way back).
void enter(Cpu* c, u32 addr) {
  c->flagE = false;
  c->flagM = false;
  c->flagX = false;
  c->flagD = false;
  c->flagC = false;
  c->a = c->x = c->y = 0;
  c->sp = u16(kStackTop - 2);
  c->dp = 0;
  c->dbr = 0;
  c->pbr = u8(addr >> 16);
  c->pc = u16(addr);
}

void run(benchmark::State& state, u32 addr, bool native) {
  Machine& m = machine();
  const GenInfo* r = m.snes ? find(m, addr) : nullptr;
  if (!r) {
    state.SkipWithError("demo routine not translated");
    return;
  }
  snes_loadState(m.snes, m.state.data(), int(m.state.size()));
  Cpu* c = m.snes->cpu;
  const u64 startCycles = m.snes->masterCycles;
  for (auto _ : state) {
    enter(c, addr);
    if (native) {
      // What the hook does around a native run (the return itself is not counted).
      sync_from_vorn(c);
      r->fn();
      sync_to_vorn(c);
    } else {
      // Until the RTS/RTL pops the return address: S back at the top.
      while (i16(u16(kStackTop - c->sp)) > 0) cpu_runOpcode(c);
    }
    if (c->sp != (native ? u16(kStackTop - 2) : kStackTop)) {
      state.SkipWithError("routine did not return to its caller's stack level");
      break;
    }
  }
  state.counters["cycles"] =
      benchmark::Counter(double(m.snes->masterCycles - startCycles), benchmark::Counter::kAvgIterations);
  const char* env = getenv("ZUL_RECOMP_CYCLEACCURATE");
  state.SetLabel(native ? (env && atoi(env) == 0 ? "native, ticks off" : "native, ticks on")
                        : "CPU core, timed bus");
}

// sum_liberated ($02:8500): a loop over the towns; add_score ($02:8780): BCD arithmetic.
void BM_SumLiberatedNative(benchmark::State& s) { run(s, 0x028500, true); }
void BM_SumLiberatedInterpreted(benchmark::State& s) { run(s, 0x028500, false); }
void BM_AddScoreNative(benchmark::State& s) { run(s, 0x028780, true); }
void BM_AddScoreInterpreted(benchmark::State& s) { run(s, 0x028780, false); }
BENCHMARK(BM_SumLiberatedNative);
BENCHMARK(BM_SumLiberatedInterpreted);
BENCHMARK(BM_AddScoreNative);
BENCHMARK(BM_AddScoreInterpreted);

// Translating the game's 501-entry catalogue (analysis and emitted text, files not
// written) over a 4 MiB image that holds no such game: whatever the bytes, each routine's
// analysis is bounded. Images: random bytes; random bytes drawn only from instructions
// the translator renders (so no routine stops early at one it cannot); all $00 (BRK);
// all $FF (SBC long,X without end).
void BM_TranslateGameCatalogue(benchmark::State& state) {
  static Catalogue cat;
  if (cat.entries.empty()) {
    std::FILE* f = std::fopen(VH_SOURCE_DIR "/generated/varnhold_catalogue.txt", "rb");
    std::string text;
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (f) std::fclose(f);
    std::string err;
    if (!catalogue_parse(text, {}, &cat, &err) || cat.entries.empty()) {
      state.SkipWithError("game catalogue not readable");
      return;
    }
  }
  std::vector<u8> image(4 << 20);
  std::mt19937 rng(13);
  std::vector<u8> renderable;
  for (int op = 0; op < 256; op++)
    if (analysis_translatable(u8(op)) && op != 0x60 && op != 0x6B) renderable.push_back(u8(op));
  static const char* kNames[] = {"random", "renderable", "all $00", "all $FF"};
  for (u8& b : image) {
    switch (state.range(0)) {
      case 0: b = u8(rng()); break;
      case 1: b = renderable[rng() % renderable.size()]; break;
      case 2: b = 0x00; break;
      default: b = 0xFF; break;
    }
  }
  RomImage img;
  if (!rom_image_load(&img, image)) {
    state.SkipWithError("image not loaded");
    return;
  }
  RomReader rom = rom_image_reader(&img);
  size_t translated = 0, bytes = 0;
  for (auto _ : state) {
    TranslateResult res = translate_catalogue(cat, rom, "");
    translated = 0;
    for (const TrRoutine& r : res.routines) translated += r.translated();
    bytes = 0;
    for (const GeneratedFile& f : res.files) bytes += f.text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["translated"] = double(translated);
  state.counters["generated_bytes"] = double(bytes);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_TranslateGameCatalogue)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
