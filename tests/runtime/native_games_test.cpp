// Game-style cartridges of our own (tests/runtime/fixtures/games.s, one construct each: far
// calls, jump tables, the stack against the call, routines entered in several widths, the
// sound CPU's upload, multiply/divide and DMA, decompression, work RAM code, recursion on a
// moved stack, COP/BRK, a raster IRQ, CPU-bound loops): each runs 600 frames natively in
// lockstep with the plain console, and the whole machine must be equal after every frame.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/lockstep.h"
#include "runtime_harness.h"

using namespace rt;

#define VH_GAMES_NAMESPACE(n)                     \
  namespace gm##n {                               \
  void gen_register_all();                        \
  const GenInfo* vh_recomp_catalogue(int* count); \
  }
VH_GAMES_NAMESPACE(1)
VH_GAMES_NAMESPACE(2)
VH_GAMES_NAMESPACE(3)
VH_GAMES_NAMESPACE(4)
VH_GAMES_NAMESPACE(5)
VH_GAMES_NAMESPACE(6)
VH_GAMES_NAMESPACE(7)
VH_GAMES_NAMESPACE(8)
VH_GAMES_NAMESPACE(9)
VH_GAMES_NAMESPACE(10)
VH_GAMES_NAMESPACE(11)
VH_GAMES_NAMESPACE(12)

namespace {

struct Game {
  int number;
  const char* name;
  void (*registerAll)();
  const GenInfo* (*catalogue)(int*);
  // Work RAM that shows the construct did its work: a word that must not stay zero.
  u32 witness;
};

const Game kGames[] = {
    {1, "far calls with DB and D moved", gm1::gen_register_all, gm1::vh_recomp_catalogue, 0x08},
    {2, "jump tables", gm2::gen_register_all, gm2::vh_recomp_catalogue, 0x08},
    {3, "inline parameters and moved returns", gm3::gen_register_all, gm3::vh_recomp_catalogue, 0x08},
    {4, "width-entered routines", gm4::gen_register_all, gm4::vh_recomp_catalogue, 0x08},
    {5, "sound CPU upload handshake", gm5::gen_register_all, gm5::vh_recomp_catalogue, 0x08},
    {6, "multiply, divide and DMA", gm6::gen_register_all, gm6::vh_recomp_catalogue, 0x08},
    {7, "LZ decompression across frames", gm7::gen_register_all, gm7::vh_recomp_catalogue, 0x08},
    {8, "patched work RAM code", gm8::gen_register_all, gm8::vh_recomp_catalogue, 0x08},
    {9, "recursion on a moved stack", gm9::gen_register_all, gm9::vh_recomp_catalogue, 0x08},
    {10, "COP and BRK with a block move", gm10::gen_register_all, gm10::vh_recomp_catalogue, 0x08},
    {11, "raster IRQ in a long routine", gm11::gen_register_all, gm11::vh_recomp_catalogue, 0x04},
    {12, "sort, long division, block copy", gm12::gen_register_all, gm12::vh_recomp_catalogue, 0x08},
};

constexpr int kFrames = 600;

std::vector<u8> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

class NativeGames : public ::testing::TestWithParam<Game> {};

TEST_P(NativeGames, EqualToThePlainConsoleAfterEveryFrame) {
  const Game g = GetParam();
  in_child([&] {
    alarm(120);
    std::vector<u8> rom = read_file(std::string(VH_GAMES_DIR) + "/g" + std::to_string(g.number) + "/games.sfc");
    ASSERT_EQ(rom.size(), 0x8000u) << "fixture cartridge missing";
    func_table_init();
    g.registerAll();
    Snes* s = snes_init();
    ASSERT_TRUE(snes_loadRom(s, rom.data(), int(rom.size())));
    snes_reset(s, true);
    hexforge_set_snes(s);
    recomp_timed_recomp_enable();
    int count = 0;
    const GenInfo* cat = g.catalogue(&count);
    VhLockstep* ls = lockstep_create(s, kLockstepConsole, cat, count);
    ASSERT_NE(ls, nullptr);
    const int hitsBefore = recomp_timed_intercept_hits();
    for (int f = 0; f < kFrames; f++) ASSERT_TRUE(lockstep_frame(ls)) << "frame " << f + 1;
    EXPECT_GT(lockstep_native_calls(ls), kFrames / 2) << "native code ran";
    EXPECT_GT(recomp_timed_intercept_hits(), hitsBefore);
    EXPECT_NE(s->wram[g.witness] | s->wram[g.witness + 1], 0) << "the construct did its work";
    printf("%s: %ld native calls, witness %02X%02X\n", g.name, lockstep_native_calls(ls), s->wram[g.witness + 1],
           s->wram[g.witness]);
    lockstep_destroy(ls);
    recomp_timed_recomp_disable();
    hexforge_set_snes(nullptr);
    snes_free(s);
  });
}

INSTANTIATE_TEST_SUITE_P(Constructs, NativeGames, ::testing::ValuesIn(kGames),
                         [](const ::testing::TestParamInfo<Game>& info) {
                           return "G" + std::to_string(info.param.number);
                         });

}  // namespace
