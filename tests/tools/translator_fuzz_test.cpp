// Random routines (tools/translator/fuzz_gen.py, assembled and translated at build time)
// run natively and on the CPU core from the same random machine states, in every entry
// width state, and those written for it also entered in emulation mode. The seed and the
// number of routines are the build's VH_FUZZ_SEED and VH_FUZZ_ROUTINES;
// scripts/fuzz_translator.sh runs many seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "tools/translator/differential.h"

namespace fz {
void gen_register_all();
const GenInfo* vh_recomp_catalogue(int* count);
}  // namespace fz

namespace {

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// The catalogue's entries, and those marked as fit to enter in emulation mode.
int catalogue_lines(const std::string& path, std::set<u32>* emulation) {
  std::ifstream f(path);
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] != '$') continue;
    n++;
    if (line.find("# emulation") != std::string::npos)
      emulation->insert(u32(std::stoul(line.substr(1, 2), nullptr, 16) << 16 | std::stoul(line.substr(4, 4), nullptr, 16)));
  }
  return n;
}

TEST(TranslatorFuzz, RandomRoutinesMatchTheCpuCoreInEveryWidthState) {
  setenv("ZUL_RECOMP_CYCLEACCURATE", "0", 1);
  std::string rom_path = VH_FUZZ_ROM;
  std::vector<u8> rom = read_file(rom_path);
  ASSERT_FALSE(rom.empty()) << "fuzzing cartridge missing: " << rom_path;
  std::string cat_path = rom_path.substr(0, rom_path.rfind('/')) + "/fuzz_catalogue.txt";
  std::set<u32> emulation;
  int listed = catalogue_lines(cat_path, &emulation);
  ASSERT_GT(listed, 0) << cat_path;

  Snes* s = snes_init();
  ASSERT_TRUE(snes_loadRom(s, rom.data(), int(rom.size())));
  snes_reset(s, true);
  // Forced blank keeps the PPU's memories writable whatever the time; no interrupt or
  // HDMA may fire (the CPU core would take one at once, native code only afterwards).
  snes_write(s, 0x002100, 0x80);
  snes_write(s, 0x004200, 0x00);
  snes_write(s, 0x00420C, 0x00);
  func_table_init();
  hexforge_set_snes(s);
  fz::gen_register_all();
  int count = 0;
  const GenInfo* cat = fz::vh_recomp_catalogue(&count);
  ASSERT_EQ(count, listed) << "every random routine is translatable";
  std::vector<u8> base(size_t(snes_saveState(s, nullptr)));
  snes_saveState(s, base.data());

  diff::StateRange range;
  range.dbr = {0x7E, 0x7F};
  range.spLow = 0x1C00;
  range.spHigh = 0x1E00;
  range.indexLimit = 0x1000;
  std::mt19937 rng(7);
  const int trials = 3;
  for (int i = 0; i < count; i++) {
    EXPECT_EQ(cat[i].states, 0xF) << "routine $" << std::hex << cat[i].addr;
    // The four width states, then, for the routines written for it, emulation mode
    // (which native code leaves to the interpreter), there with direct pages on and off
    // a page boundary, where the older modes do and do not wrap within the page.
    // Direct page $0100 would be the stack.
    for (int st = 0; st < 5; st++) {
      if (st == 4 && !emulation.count(cat[i].addr)) continue;
      range.widths = st < 4 ? 1 << st : 0xF;
      range.emulation = st == 4;
      range.dp = st < 4 ? std::vector<u16>{0x0000, 0x0100, 0x0400}
                        : std::vector<u16>{0x0000, 0x0200, 0x0400, 0x04F0};
      for (int t = 0; t < trials; t++) {
        snes_loadState(s, base.data(), int(base.size()));
        diff::randomise(s, rng, range);
        std::string d = diff::run_both(s, cat[i].addr, cat[i].isLong, cat[i].fn);
        ASSERT_EQ(d, "") << "routine $" << std::hex << cat[i].addr << std::dec << " width state " << st
                         << " trial " << t << " (see " << rom_path.substr(0, rom_path.rfind('/')) << "/fuzz.s)";
      }
    }
  }
  printf("fuzz: %d random routines equal to the CPU core in 4 width states x %d states each (%zu also in emulation "
         "mode)\n", count, trials, emulation.size());
  hexforge_set_snes(nullptr);
  snes_free(s);
}

}  // namespace
