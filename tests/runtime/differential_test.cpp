// Every routine translated from the demo cartridge against the same ROM code run by the
// CPU core, from many random machine states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "snes/cart.h"
#include "tools/translator/differential.h"

namespace {

std::vector<u8> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Random states per routine: the suite's size, or VH_DIFFERENTIAL_STATES for a long run.
// A long run (1000 states or more) also draws one state in ten from the entries native
// code leaves to the interpreter: width states without a translated body, and emulation
// mode.
int states_per_routine() {
  const char* v = getenv("VH_DIFFERENTIAL_STATES");
  return v && atoi(v) > 0 ? atoi(v) : 24;
}

TEST(Differential, EveryDemoRoutineMatchesTheRomFromRandomStates) {
  setenv("ZUL_RECOMP_CYCLEACCURATE", "0", 1);  // both runs untimed: the picture state stays put
  std::vector<u8> rom = read_file(VH_DEMO_ROM);
  ASSERT_FALSE(rom.empty()) << "demo cartridge missing: " << VH_DEMO_ROM;
  Snes* s = snes_init();
  ASSERT_TRUE(snes_loadRom(s, rom.data(), int(rom.size())));
  snes_reset(s, true);
  for (int f = 0; f < 8; f++) snes_runFrame(s);  // a machine the demo has set up
  // Native code takes interrupts only after it returns, the CPU core at once: keep the
  // machine from raising any while the routines run (DMA they start does advance time).
  s->nmiEnable = false;
  s->hIrqEnable = false;
  s->vIrqEnable = false;
  hexforge_set_snes(s);
  func_table_init();
  gen_register_all();
  int count = 0;
  const GenInfo* cat = vh_recomp_catalogue(&count);
  ASSERT_GT(count, 0) << "no routine was translated from the demo cartridge";
  std::vector<u8> base(size_t(snes_saveState(s, nullptr)));
  snes_saveState(s, base.data());

  diff::StateRange range;
  range.dbr = {0x00};
  range.indexLimit = 0x1000;  // tables and strings the demo indexes live in low work RAM
  range.stackWordLimit = 0x1000;  // and the tables whose addresses callers push
  std::mt19937 rng(20240611);
  const int states = states_per_routine();
  const bool fallbacks = states >= 1000;
  int interpreted = 0;
  for (int i = 0; i < count; i++) {
    for (int trial = 0; trial < states; trial++) {
      bool fallback = fallbacks && trial % 10 == 9;
      range.emulation = fallback && (trial / 10) % 2 == 0;
      range.widths = fallback && !range.emulation ? (~cat[i].states & 0xF) : cat[i].states;
      if (range.widths == 0) range.widths = cat[i].states;  // every width state is translated
      interpreted += range.emulation || range.widths != cat[i].states;
      snes_loadState(s, base.data(), int(base.size()));
      diff::randomise(s, rng, range);
      std::string d = diff::run_both(s, cat[i].addr, cat[i].isLong, cat[i].fn);
      ASSERT_EQ(d, "") << "routine $" << std::hex << cat[i].addr << " trial " << std::dec << trial
                       << (range.emulation ? " (emulation mode)" : "");
    }
  }
  printf("differential: %d routines x %d random states equal to the ROM (%d of them left to the interpreter)\n", count,
         states, interpreted);
  hexforge_set_snes(nullptr);
  snes_free(s);
}

// The native routines run only on the ROM bytes they were translated from: making a
// machine current checks them, and a patched routine is left to the ROM code.
TEST(RomCheck, PatchedRoutinesAreDisabledAndComeBackWithTheOriginalBytes) {
  std::vector<u8> rom = read_file(VH_DEMO_ROM);
  ASSERT_FALSE(rom.empty()) << "demo cartridge missing: " << VH_DEMO_ROM;
  Snes* s = snes_init();
  ASSERT_TRUE(snes_loadRom(s, rom.data(), int(rom.size())));
  snes_reset(s, true);
  func_table_init();
  gen_register_all();
  int count = 0;
  const GenInfo* cat = vh_recomp_catalogue(&count);
  ASSERT_GT(count, 1);
  testing::internal::CaptureStderr();
  hexforge_set_snes(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int i = 0; i < count; i++) EXPECT_EQ(func_table_lookup(cat[i].addr), cat[i].fn);

  // The demo is LoROM: $BB:8000-$FFFF is image offset BB * $8000 + (offset - $8000).
  u32 a = cat[0].addr;
  u8* byte = &s->cart->rom[(a >> 16) * 0x8000 + (a & 0x7FFF)];
  u8 original = *byte;
  *byte ^= 0xFF;
  testing::internal::CaptureStderr();
  hexforge_set_snes(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[RECOMP] 1 translated routines disabled: their ROM bytes differ from the translated image\n");
  EXPECT_EQ(func_table_lookup(a), nullptr);
  for (int i = 1; i < count; i++) EXPECT_EQ(func_table_lookup(cat[i].addr), cat[i].fn);

  *byte = original;
  testing::internal::CaptureStderr();
  hexforge_set_snes(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(func_table_lookup(a), cat[0].fn);
  hexforge_set_snes(nullptr);
  snes_free(s);
}

}  // namespace
