// Native routines that depend on the console's time, on small cartridges of our own
// (tests/runtime/fixtures/timing.s, one per scenario): each runs 600 frames natively and
// interpreted, and both must count the same frames and interrupts and show the same
// counter on screen. Native code that never gave the CPU its turn hung here (the child
// is ended after two minutes) or ran many console frames in one frame of the shell.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime_harness.h"
#include "snes/ppu.h"

using namespace rt;

#define VH_TIMING_NAMESPACE(n)                   \
  namespace tm##n {                              \
  void gen_register_all();                       \
  const GenInfo* vh_recomp_catalogue(int* count); \
  }
VH_TIMING_NAMESPACE(1)
VH_TIMING_NAMESPACE(2)
VH_TIMING_NAMESPACE(3)
VH_TIMING_NAMESPACE(4)
VH_TIMING_NAMESPACE(5)
VH_TIMING_NAMESPACE(6)

namespace {

constexpr int kFrames = 600;
// Work RAM of the fixtures.
constexpr u32 kNmiCount = 0x00, kIrqCount = 0x06, kPresses = 0x08, kState = 0x0A, kResult = 0x16;

struct Scenario {
  int number;
  const char* name;
  void (*registerAll)();
  const GenInfo* (*catalogue)(int*);
  u32 shown;                 // the counter the NMI handler puts on screen
  int routines;              // translated routines the cartridge must have
  std::vector<std::pair<int, int>> pressB;  // frames [first, end) with B held
  int expectShown = -1;      // the counter's value after the frames, when it is known
};

struct Outcome {
  u32 frames = 0;
  u16 nmi = 0, irq = 0, shown = 0, presses = 0, result = 0;
  u64 picture = 0;
  int nativeEntries = 0;
};

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

u64 fnv(const u8* p, size_t n) {
  u64 h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

u16 word(const Snes* s, u32 at) { return u16(s->wram[at] | s->wram[at + 1] << 8); }

Outcome run(const Scenario& sc, const std::vector<u8>& rom, bool native) {
  Outcome o;
  Snes* s = snes_init();
  EXPECT_TRUE(snes_loadRom(s, rom.data(), int(rom.size())));
  snes_reset(s, true);
  hexforge_set_snes(s);
  if (native) recomp_timed_recomp_enable();
  snes_runFrame(s);  // from power-on to the first blank: not a whole frame
  const int hitsBefore = recomp_timed_intercept_hits();
  const u32 first = s->frameCount;
  for (int f = 0; f < kFrames; f++) {
    bool b = false;
    for (auto [from, to] : sc.pressB) b = b || (f >= from && f < to);
    snes_setButtonState(s, 1, 0, b);
    snes_runFrame(s);
  }
  o.frames = s->frameCount - first;
  o.nmi = word(s, kNmiCount);
  o.irq = word(s, kIrqCount);
  o.shown = word(s, sc.shown);
  o.presses = word(s, kPresses);
  o.result = word(s, kResult);
  o.picture = fnv(s->ppu->renderBuffer, kPpuRenderBufferSize);
  o.nativeEntries = recomp_timed_intercept_hits() - hitsBefore;
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  snes_free(s);
  return o;
}

void check(const Scenario& sc) {
  SCOPED_TRACE(sc.name);
  in_child([&] {
    alarm(120);  // a run that never gives the CPU its turn ends here, as a failure
    std::vector<u8> rom = read_file(std::string(VH_TIMING_DIR) + "/s" + std::to_string(sc.number) + "/timing.sfc");
    ASSERT_EQ(rom.size(), 0x8000u) << "fixture cartridge missing";
    func_table_init();
    sc.registerAll();
    int count = 0;
    const GenInfo* cat = sc.catalogue(&count);
    ASSERT_EQ(count, sc.routines) << "every routine of the cartridge is translated";
    for (int i = 0; i < count; i++) {
      ASSERT_NE(cat[i].fn, nullptr);
      ASSERT_NE(cat[i].states & 1, 0) << "a body for the M16 X16 entry of $" << std::hex << cat[i].addr;
    }
    Outcome interp = run(sc, rom, false);
    Outcome nat = run(sc, rom, true);
    EXPECT_EQ(interp.frames, u32(kFrames));
    EXPECT_EQ(nat.frames, u32(kFrames)) << "one frame of the shell is one console frame";
    EXPECT_EQ(nat.nmi, interp.nmi) << "NMIs taken";
    EXPECT_GE(interp.nmi, kFrames);
    EXPECT_EQ(nat.irq, interp.irq) << "IRQs taken";
    EXPECT_EQ(nat.shown, interp.shown) << "the counter on screen";
    EXPECT_EQ(nat.picture, interp.picture) << "the last picture";
    EXPECT_EQ(nat.result, interp.result);
    if (sc.expectShown >= 0) {
      EXPECT_EQ(nat.shown, sc.expectShown);
    }
    EXPECT_GT(nat.nativeEntries, 0) << "native code ran";
    EXPECT_EQ(interp.nativeEntries, 0);
    printf("%s: %u frames, %u NMIs, %u IRQs, counter %u natively (%d native entries), %u interpreted\n", sc.name,
           nat.frames, nat.nmi, nat.irq, nat.shown, nat.nativeEntries, interp.shown);
  });
}

TEST(NativeTiming, RoutineWaitingForTheNmiHandlersFlag) {
  check({1, "wait for the NMI flag", tm1::gen_register_all, tm1::vh_recomp_catalogue, 0x02, 2, {}});
}

TEST(NativeTiming, RoutinePollingThePadSeesEveryPress) {
  Scenario sc{2, "poll the pad", tm2::gen_register_all, tm2::vh_recomp_catalogue, kPresses, 1,
              {{100, 110}, {200, 260}, {400, 403}}, 3};
  check(sc);
}

TEST(NativeTiming, RoutineRunningSeveralFramesWhileTheNmiHandlerCounts) {
  check({3, "several frames long", tm3::gen_register_all, tm3::vh_recomp_catalogue, kNmiCount, 1, {}});
}

TEST(NativeTiming, JumpTableDispatcherStaysNativeAroundTheIndirectCall) {
  check({4, "jump table", tm4::gen_register_all, tm4::vh_recomp_catalogue, kState, 6, {}});
}

TEST(NativeTiming, ModeSwitchOnAnErrorPathNotTakenLeavesTheRoutineNative) {
  check({5, "XCE not taken", tm5::gen_register_all, tm5::vh_recomp_catalogue, 0x02, 1, {}});
}

TEST(NativeTiming, TimerIrqDuringALongRoutineIsTakenEveryFrame) {
  check({6, "timer IRQ", tm6::gen_register_all, tm6::vh_recomp_catalogue, kIrqCount, 1, {}});
}

}  // namespace
