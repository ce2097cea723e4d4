// The event-driven stepping of the machine against the reference stepping
// (every step of two master cycles through snes_runCycle): two machines run
// side by side and must agree on the whole save state, the audio samples and
// the picture after every frame.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/recomp_interp.h"
#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/dsp.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "support/conformance.h"
#include "support/test_files.h"

namespace {

constexpr double kApuPerStepNtsc = 0.0956325132636386;
constexpr double kApuPerStepPal = 0.09636814798105121;
constexpr int kSamplesPerFrame = 534;

// Frame counts; the long proof (scripts/stepping_proof.sh) raises them.
int framesFromEnv(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

struct SnesDeleter {
  void operator()(Snes* s) const { snes_free(s); }
};
using Machine = std::unique_ptr<Snes, SnesDeleter>;

Machine boot(const std::vector<u8>& image, bool reference) {
  Machine m(snes_init());
  if (!snes_loadRom(m.get(), image.data(), int(image.size()))) return nullptr;
  snes_reset(m.get(), true);
  snes_setReferenceStepping(m.get(), reference);
  return m;
}

std::vector<u8> saveState(Snes* m) {
  std::vector<u8> state(size_t(snes_saveState(m, nullptr)));
  snes_saveState(m, state.data());
  return state;
}

// Empty when both machines agree on everything a frame shows; otherwise what differs.
std::string difference(Snes* fast, Snes* ref) {
  const std::vector<u8> a = saveState(fast), b = saveState(ref);
  if (a != b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    return "save state differs from byte " + std::to_string(at) + " (fast hPos " +
           std::to_string(fast->hPos) + " vPos " + std::to_string(fast->vPos) + ", reference hPos " +
           std::to_string(ref->hPos) + " vPos " + std::to_string(ref->vPos) + ")";
  }
  std::vector<i16> sa(kSamplesPerFrame * 2), sb(kSamplesPerFrame * 2);
  snes_setSamples(fast, sa.data(), kSamplesPerFrame);
  snes_setSamples(ref, sb.data(), kSamplesPerFrame);
  if (sa != sb) return "audio samples differ";
  if (std::memcmp(fast->ppu->renderBuffer, ref->ppu->renderBuffer, kPpuRenderBufferSize) != 0) {
    return "picture differs";
  }
  return "";
}

// Runs both machines frame by frame; `input` (may be empty) is applied to both
// before each frame. Stops at the first frame that differs.
void expectLockstep(Snes* fast, Snes* ref, int frames, const std::string& what,
                    const std::function<void(Snes*, int)>& input = {}) {
  for (int f = 0; f < frames; f++) {
    if (input) {
      input(fast, f);
      input(ref, f);
    }
    snes_runFrame(fast);
    snes_runFrame(ref);
    const std::string diff = difference(fast, ref);
    if (!diff.empty()) {
      ADD_FAILURE() << what << ", frame " << f << ": " << diff;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The audio accrual

TEST(ApuAccrual, EqualsOneAdditionPerStep) {
  std::mt19937_64 rng(20240611);
  std::vector<double> starts = {0.0, -7.9, -0.05, 0.99, 1.0, 2.0 - 1e-15, 1023.97, 4095.999,
                                16384.0, 17088.3, 65535.95, 1e9};
  std::uniform_real_distribution<double> any(-12.0, 40000.0);
  for (int i = 0; i < 400; i++) starts.push_back(any(rng));
  // Just below a power of two, where a run leaves its binade.
  for (int e = 0; e < 17; e++) starts.push_back(std::ldexp(1.0, e) - 0.01 * (e + 1));
  std::uniform_int_distribution<u32> count(0, 200000);
  for (double perStep : {kApuPerStepNtsc, kApuPerStepPal, 0.75, 1.0 / 3.0}) {
    for (double start : starts) {
      const u32 steps = count(rng) >> (rng() % 12);
      double loop = start;
      for (u32 i = 0; i < steps; i++) loop += perStep;
      const double fast = snes_accrueApuCycles(start, perStep, steps);
      ASSERT_EQ(std::bit_cast<u64>(fast), std::bit_cast<u64>(loop))
          << "start " << start << ", step " << perStep << ", " << steps << " steps";
    }
  }
}

// ---------------------------------------------------------------------------
// A fixture cartridge for the timing events: the CPU waits in WAI while H and
// V timer IRQs (whose positions and enables its handler keeps moving), NMI with
// auto-joypad, a general DMA and an HDMA each frame, audio port traffic and,
// on request, STP come and go. A multiplication runs into each WAI, and the IRQ
// handler divides and blanks the picture for a moment at its moving position. PAL
// and interlace change the line and frame lengths.

std::vector<u8> timingImage(bool pal, bool interlace) {
  std::vector<u8> image(0x8000, 0);
  std::vector<u8> code;
  const auto emit = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) code.push_back(u8(b));
  };
  const auto here = [&] { return 0x8000 + int(code.size()); };
  emit({0x78, 0x18, 0xFB});                    // SEI, CLC, XCE: native mode
  emit({0x64, 0x11, 0x64, 0x20});              // STZ $11, STZ $20
  emit({0xA9, 0x0F, 0x8D, 0x00, 0x21});        // display on
  emit({0xA9, interlace ? 1 : 0, 0x8D, 0x33, 0x21});  // SETINI
  emit({0xA9, 0x80, 0x8D, 0x01, 0x42});        // $4201: counter latch enable (light gun)
  emit({0xA9, 0x20, 0x85, 0x10});              // $10: moving timer position
  emit({0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42});  // hTime = $20
  emit({0xA9, 0x30, 0x8D, 0x09, 0x42, 0x9C, 0x0A, 0x42});  // vTime = $30
  emit({0xA9, 0x01, 0x8D, 0x00, 0x43});        // DMA 0: mode 1
  emit({0xA9, 0x18, 0x8D, 0x01, 0x43});        //   to $2118
  emit({0x9C, 0x04, 0x43});                    //   from bank 0
  emit({0x9C, 0x10, 0x43});                    // HDMA 1: mode 0
  emit({0xA9, 0x32, 0x8D, 0x11, 0x43});        //   to $2132
  emit({0x9C, 0x12, 0x43, 0xA9, 0x90, 0x8D, 0x13, 0x43, 0x9C, 0x14, 0x43});  // table $00:9000
  emit({0xA9, 0xB1, 0x8D, 0x00, 0x42});        // NMI, V and H IRQ, auto-joypad
  emit({0x58});                                // CLI
  const int loop = here();
  emit({0xA9, 0x5A, 0x8D, 0x02, 0x42, 0x8D, 0x03, 0x42});  // multiply: steps into the WAI
  emit({0xCB});                                // WAI
  emit({0xAD, 0x16, 0x42, 0x85, 0x13});        // product to $13
  emit({0xAD, 0x40, 0x21, 0x8D, 0x41, 0x21});  // audio port read and write
  emit({0xE6, 0x11});                          // INC $11
  emit({0xA5, 0x20});                          // LDA $20
  emit({0xF0, (loop - (here() + 2)) & 0xFF});  // BEQ loop
  emit({0xDB});                                // STP
  const int irq = here();
  emit({0x48, 0xAD, 0x11, 0x42});              // PHA, acknowledge
  emit({0xA9, 0x80, 0x8D, 0x00, 0x21, 0x8D, 0x06, 0x42});  // forced blank; divide
  emit({0xAD, 0x14, 0x42, 0x85, 0x14});        // the quotient part-way to $14
  emit({0xA9, 0x0F, 0x8D, 0x00, 0x21});        // display on
  emit({0xA5, 0x10, 0x18, 0x69, 0x0B, 0x85, 0x10, 0x8D, 0x07, 0x42});  // hTime += 11
  emit({0x29, 0x30, 0x09, 0x81, 0x8D, 0x00, 0x42});  // H/V enables from the position's bits
  emit({0x68, 0x40});                          // PLA, RTI
  const int nmi = here();
  emit({0x48, 0xAD, 0x10, 0x42});              // PHA, acknowledge
  emit({0xA5, 0x10, 0x8D, 0x09, 0x42});        // vTime follows the moving position
  emit({0x9C, 0x02, 0x43, 0xA9, 0x80, 0x8D, 0x03, 0x43});  // DMA source $8000
  emit({0x9C, 0x05, 0x43, 0xA9, 0x01, 0x8D, 0x06, 0x43});  // 256 bytes
  emit({0xA9, 0x01, 0x8D, 0x0B, 0x42});        // start the DMA
  emit({0xA9, 0x02, 0x8D, 0x0C, 0x42});        // HDMA on channel 1
  emit({0xA9, 0xB1, 0x8D, 0x00, 0x42});        // timers back on
  emit({0xAD, 0x18, 0x42, 0x85, 0x12});        // pad
  emit({0x68, 0x40});                          // PLA, RTI
  std::memcpy(image.data(), code.data(), code.size());
  const u8 table[] = {0x20, 0x3F, 0x40, 0x5F, 0x10, 0x9F, 0x00};
  std::memcpy(&image[0x1000], table, sizeof table);
  std::memcpy(&image[0x7FC0], "STEPPING FIXTURE     ", 21);
  image[0x7FD5] = 0x20;
  image[0x7FD9] = pal ? 2 : 1;
  image[0x7FDC] = 0xFF;
  image[0x7FDD] = 0xFF;
  const auto vector = [&](int at, int addr) {
    image[at] = u8(addr & 0xFF);
    image[at + 1] = u8(addr >> 8);
  };
  vector(0x7FEA, nmi);
  vector(0x7FEE, irq);
  vector(0x7FFC, 0x8000);
  return image;
}

void runTimingFixture(Snes* fast, Snes* ref, const std::string& what) {
  // Frames 0-59 plain, then the light gun aims (it latches the counters at a
  // dot), then it leaves; 30 frames before the end STP halts the CPU for good.
  const int frames = framesFromEnv("VH_STEPPING_FIXTURE_FRAMES", 140);
  const auto input = [frames](Snes* m, int f) {
    snes_setButtonState(m, 1, f % 12, (f / 3) % 2 == 0);
    if (f == 60) {
      snes_setInputDevice(m, 2, 3);
      snes_setSuperScopeState(m, 100, 80, 0);
    }
    if (f == 90) snes_setInputDevice(m, 2, 1);
    if (f == frames - 30) m->wram[0x20] = 1;
  };
  expectLockstep(fast, ref, frames, "timing fixture " + what, input);
  EXPECT_NE(fast->wram[0x10], 0x20) << "the timer IRQ handler ran";
  EXPECT_TRUE(fast->cpu->stopped) << "the fixture reached STP";
}

TEST(SteppingLockstep, TimingFixture) {
  struct Variant {
    const char* name;
    bool pal, interlace;
  };
  for (const Variant v : {Variant{"NTSC", false, false}, Variant{"NTSC interlaced", false, true},
                          Variant{"PAL", true, false}, Variant{"PAL interlaced", true, true}}) {
    SCOPED_TRACE(v.name);
    const std::vector<u8> image = timingImage(v.pal, v.interlace);
    Machine fast = boot(image, false), ref = boot(image, true);
    ASSERT_TRUE(fast && ref);
    ASSERT_EQ(fast->palTiming, v.pal);
    runTimingFixture(fast.get(), ref.get(), v.name);
  }
}

// A multiplication or division still running when the CPU starts waiting takes its
// steps in the wait's idle cycles, which the event-driven stepping skips in chunks:
// an H-IRQ (masked) wakes the CPU a few dozen dots later and a program in work RAM
// stores the registers as far as the unit got, then stops. Waits begun mid-line, just
// before the refresh (whose chunk is longer) and at the end of a line.
TEST(SteppingLockstep, MultiplyDivideStepsThroughAWait) {
  const std::vector<u8> image = timingImage(false, false);
  struct Case {
    u16 line, dot;
    u16 reg;    // $4203 or $4206
    int idles;  // idle cycles before the wait
    u16 wakeDot;
  };
  for (const Case c : {Case{10, 100, 0x4206, 2, 40}, Case{10, 532, 0x4206, 0, 146},
                       Case{10, 534, 0x4203, 1, 140}, Case{10, 1350, 0x4206, 3, 6},
                       Case{20, 600, 0x4203, 0, 154}}) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " dot " << c.dot << " register "
                                    << std::hex << c.reg);
    Machine fast = boot(image, false), ref = boot(image, true);
    ASSERT_TRUE(fast && ref);
    for (Snes* m : {fast.get(), ref.get()}) {
      // LDA $4214, STA $1000, LDA $4216, STA $1001, STP at $00:0200, 8-bit registers.
      const u8 program[] = {0xAD, 0x14, 0x42, 0x8D, 0x00, 0x10, 0xAD, 0x16,
                            0x42, 0x8D, 0x01, 0x10, 0xDB};
      std::memcpy(&m->wram[0x200], program, sizeof program);
      Cpu* cpu = m->cpu;
      cpu->resetRequest = false;
      cpu->flagI = cpu->flagM = cpu->flagX = true;
      cpu->pbr = 0;
      cpu->pc = 0x200;
      while (m->vPos != c.line || m->hPos != c.dot) snes_runCycle(m);
      snes_write(m, 0x004207, c.wakeDot);
      snes_write(m, 0x004208, 0);
      snes_write(m, 0x004200, 0x10);
      snes_write(m, 0x004202, 0xB7);
      // Every step changes the registers: multiplier $FF, dividend $FFFF over 1.
      snes_write(m, 0x004204, 0xFF);
      snes_write(m, 0x004205, 0xFF);
      snes_cpuWrite(m, c.reg, c.reg == 0x4203 ? 0xFF : 0x01);
      for (int i = 0; i < c.idles; i++) snes_cpuIdle(m, false);
      cpu->waiting = true;
    }
    snes_runFrame(fast.get());
    snes_runFrame(ref.get());
    EXPECT_TRUE(fast->cpu->stopped);
    EXPECT_EQ(difference(fast.get(), ref.get()), "");
  }
}

// A Super FX program whose run grows by a few cycles each time; its STOP
// interrupt is the only thing that wakes the CPU from WAI, at a different
// position every time.
std::vector<u8> superFxWakeImage() {
  std::vector<u8> image(0x10000, 0);
  const u8 cpu[] = {
      0x78, 0x18, 0xFB,              // $8000 SEI, CLC, XCE
      0xA9, 0x01, 0x8D, 0x39, 0x30,  //       full speed
      0x9C, 0x37, 0x30,              //       interrupt unmasked
      0x64, 0x11,                    //       STZ $11
      0xA9, 0x00, 0x8D, 0x1E, 0x30,  // $800D R15 = $9000: go
      0xA9, 0x90, 0x8D, 0x1F, 0x30,
      0xCB,                          //       WAI
      0xAD, 0x31, 0x30,              //       acknowledge
      0xE6, 0x11,                    //       INC $11
      0x80, 0xEE,                    //       BRA $800D
  };
  std::memcpy(&image[0], cpu, sizeof cpu);
  const u8 gsu[] = {
      0xD2,        // $9000 INC R2
      0x22, 0x11,  //       MOVE R1, R2
      0xE1,        // $9003 DEC R1
      0x08, 0xFD,  //       BNE $9003
      0x01, 0x00,  //       NOP, STOP
      0x01,
  };
  std::memcpy(&image[0x1000], gsu, sizeof gsu);
  std::memcpy(&image[0x7FC0], "STEPPING SUPER FX    ", 21);
  image[0x7FD5] = 0x20;
  image[0x7FD6] = 0x13;
  image[0x7FD8] = 0x05;
  image[0x7FDC] = 0xFF;
  image[0x7FDD] = 0xFF;
  image[0x7FFD] = 0x80;
  return image;
}

TEST(SteppingLockstep, SuperFxWakesWaitingCpu) {
  const std::vector<u8> image = superFxWakeImage();
  Machine fast = boot(image, false), ref = boot(image, true);
  ASSERT_TRUE(fast && ref);
  expectLockstep(fast.get(), ref.get(), framesFromEnv("VH_STEPPING_FIXTURE_FRAMES", 140) / 2,
                 "Super FX fixture");
  EXPECT_GT(fast->wram[0x11], 10) << "the coprocessor woke the CPU again and again";
}

// ---------------------------------------------------------------------------
// The demo cartridge, every scene, with pad input

constexpr int kSelect = 2, kA = 8, kRight = 7, kDown = 5, kB = 0;
constexpr int kDemoScene = 0x42;

TEST(SteppingLockstep, DemoCartridgeEveryScene) {
  const std::vector<u8> image = read_bytes(VH_DEMO_ROM);
  if (image.empty()) GTEST_SKIP() << "demo cartridge not built at " << VH_DEMO_ROM;
  Machine fast = boot(image, false), ref = boot(image, true);
  ASSERT_TRUE(fast && ref);
  // Every 60 frames Select moves to the next screen the demo imitates, A
  // toggles mode 1 / mode 7 every 40, and the d-pad and B move the sprites.
  const auto input = [](Snes* m, int f) {
    for (int b = 0; b < 12; b++) snes_setButtonState(m, 1, b, false);
    if (f % 60 == 30) snes_setButtonState(m, 1, kSelect, true);
    if (f % 40 == 10) snes_setButtonState(m, 1, kA, true);
    if ((f / 7) % 3 == 0) snes_setButtonState(m, 1, kRight, true);
    if ((f / 11) % 2 == 0) snes_setButtonState(m, 1, kDown, true);
    if ((f / 13) % 2 == 0) snes_setButtonState(m, 1, kB, true);
  };
  const int frames = framesFromEnv("VH_STEPPING_DEMO_FRAMES", 600);
  std::vector<bool> scenes(256, false);
  const std::function<void(Snes*, int)> tracked = [&](Snes* m, int f) {
    input(m, f);
    if (m == fast.get()) scenes[m->wram[kDemoScene]] = true;
  };
  expectLockstep(fast.get(), ref.get(), frames, "demo", tracked);
  for (int s = 0; s < 5; s++) EXPECT_TRUE(scenes[s]) << "scene " << s << " never shown";
}

// The demo with its translated routines run natively by the hook, which
// advances the machine through recomp_tick: the runtime is one per process, so
// the two kinds of stepping run one after the other and compare a digest of
// every frame.

u64 digest(u64 h, const void* data, size_t size) {
  const u8* p = static_cast<const u8*>(data);
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

std::vector<u64> nativeRunDigests(const std::vector<u8>& image, bool reference, int frames,
                                  int& hits) {
  std::vector<u64> digests;
  Machine m = boot(image, reference);
  if (!m) return digests;
  hexforge_set_snes(m.get());
  recomp_timed_recomp_enable();
  const int hitsBefore = recomp_timed_intercept_hits();
  std::vector<i16> samples(kSamplesPerFrame * 2);
  for (int f = 0; f < frames; f++) {
    for (int b = 0; b < 12; b++) snes_setButtonState(m.get(), 1, b, false);
    if (f % 60 == 30) snes_setButtonState(m.get(), 1, kSelect, true);
    if (f % 40 == 10) snes_setButtonState(m.get(), 1, kA, true);
    snes_runFrame(m.get());
    const std::vector<u8> state = saveState(m.get());
    snes_setSamples(m.get(), samples.data(), kSamplesPerFrame);
    u64 h = digest(0xCBF29CE484222325ull, state.data(), state.size());
    h = digest(h, samples.data(), samples.size() * sizeof(i16));
    digests.push_back(digest(h, m->ppu->renderBuffer, kPpuRenderBufferSize));
  }
  hits = recomp_timed_intercept_hits() - hitsBefore;
  recomp_timed_recomp_disable();
  hexforge_set_snes(nullptr);
  return digests;
}

TEST(SteppingLockstep, DemoWithNativeRoutines) {
  const std::vector<u8> image = read_bytes(VH_DEMO_ROM);
  if (image.empty()) GTEST_SKIP() << "demo cartridge not built at " << VH_DEMO_ROM;
  func_table_init();
  gen_register_all();
  const int frames = framesFromEnv("VH_STEPPING_NATIVE_FRAMES", 300);
  int refHits = 0, fastHits = 0;
  const std::vector<u64> ref = nativeRunDigests(image, true, frames, refHits);
  const std::vector<u64> fast = nativeRunDigests(image, false, frames, fastHits);
  ASSERT_EQ(ref.size(), size_t(frames));
  ASSERT_EQ(fast.size(), size_t(frames));
  EXPECT_GT(refHits, 0) << "no native routine ran";
  EXPECT_EQ(fastHits, refHits);
  for (int f = 0; f < frames; f++) {
    ASSERT_EQ(fast[f], ref[f]) << "native run differs from frame " << f;
  }
}

// ---------------------------------------------------------------------------
// The conformance programs (CPU, SPC700, Super FX, PPU, banks)

TEST(SteppingLockstep, ConformancePrograms) {
  const std::vector<std::string> roms = conformance_roms("roms");
  if (roms.empty()) GTEST_SKIP() << "conformance folder absent (../shared/conformance)";
  const int frames = framesFromEnv("VH_STEPPING_CONFORMANCE_FRAMES", 12);
  for (const std::string& path : roms) {
    const std::vector<u8> image = read_bytes(path);
    Machine fast = boot(image, false), ref = boot(image, true);
    ASSERT_TRUE(fast && ref) << path;
    expectLockstep(fast.get(), ref.get(), frames, path);
  }
}

// ---------------------------------------------------------------------------
// A state saved at an odd moment by one kind of stepping continues the same
// when loaded into the other kind.

// The picture and the sample ring are output, not machine state: a loaded
// machine takes them over so that the first frame after the load compares too.
void copyOutputs(const Snes* from, Snes* to) {
  std::memcpy(to->ppu->renderBuffer, from->ppu->renderBuffer, kPpuRenderBufferSize);
  std::memcpy(to->apu->dsp->sampleRing, from->apu->dsp->sampleRing,
              sizeof from->apu->dsp->sampleRing);
  to->apu->dsp->sampleWrite = from->apu->dsp->sampleWrite;
}

struct MidFramePoint {
  const char* name;
  bool savedByReference;  // the other kind loads it
  bool byStep;            // reach the point one step at a time (inside an access)
  std::function<bool(const Snes*)> reached;
};

TEST(SteppingLockstep, MidFrameStateContinuesTheSame) {
  const std::vector<u8> image = read_bytes(VH_DEMO_ROM);
  if (image.empty()) GTEST_SKIP() << "demo cartridge not built at " << VH_DEMO_ROM;
  const MidFramePoint points[] = {
      {"mid-line in the picture", true, false,
       [](const Snes* m) { return m->vPos == 100 && m->hPos > 600; }},
      {"mid-line, saved by the fast machine", false, false,
       [](const Snes* m) { return m->vPos == 150 && m->hPos > 200; }},
      {"in vertical blank", true, false,
       [](const Snes* m) { return m->inVblank && m->vPos >= 245; }},
      {"during WAI", true, false,
       [](const Snes* m) { return m->cpu->waiting && m->vPos == 60 && m->hPos > 300; }},
      {"during WAI, saved by the fast machine", false, false,
       [](const Snes* m) { return m->cpu->waiting && m->vPos == 70 && m->hPos > 900; }},
      {"HDMA line request pending", true, true,
       [](const Snes* m) { return m->vPos == 120 && m->dma->hdmaRunPending; }},
      {"HDMA start pending, saved by the fast machine", false, true,
       [](const Snes* m) { return m->vPos == 0 && m->dma->hdmaInitPending; }},
      {"just before the refresh point", true, true,
       [](const Snes* m) { return m->vPos == 40 && m->hPos == 532; }},
      {"on the last dot of a line", false, true,
       [](const Snes* m) { return m->vPos == 239 && m->hPos == 1362; }},
  };
  for (const MidFramePoint& p : points) {
    Machine a = boot(image, p.savedByReference);
    Machine b = boot(image, !p.savedByReference);
    ASSERT_TRUE(a && b);
    for (int f = 0; f < 40; f++) snes_runFrame(a.get());
    for (int guard = 0; guard < 2000000 && !p.reached(a.get()); guard++) {
      if (p.byStep) {
        snes_runCycle(a.get());
      } else {
        cpu_runOpcode(a->cpu);
      }
    }
    ASSERT_TRUE(p.reached(a.get())) << p.name << ": point not reached";
    const std::vector<u8> state = saveState(a.get());
    ASSERT_TRUE(snes_loadState(b.get(), state.data(), int(state.size()))) << p.name;
    copyOutputs(a.get(), b.get());
    Snes* fast = p.savedByReference ? b.get() : a.get();
    Snes* ref = p.savedByReference ? a.get() : b.get();
    expectLockstep(fast, ref, 5, p.name);
  }
}

}  // namespace
