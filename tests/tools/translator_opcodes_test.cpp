// The translator's instruction table: every opcode's mnemonic, addressing mode and
// length against what ca65 assembles from its disassembly, and the cost classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/translator/opcodes.h"

namespace {

constexpr u32 kBase = 0x8000;
constexpr int kSlot = 8;

// Assembles `source` with ca65/ld65 into a flat binary loaded at $8000.
std::vector<u8> assemble(const std::string& name, const std::string& source) {
  std::string dir = std::string(VH_BINARY_DIR) + "/test_out/translator_opcodes";
  std::string mk = "mkdir -p " + dir;
  if (system(mk.c_str()) != 0) return {};
  std::string base = dir + "/" + name;
  std::ofstream(base + ".s") << source;
  std::ofstream(base + ".cfg") << "MEMORY { M: start = $8000, size = $8000, file = %O; }\n"
                                  "SEGMENTS { CODE: load = M, type = ro; }\n";
  std::string cmd = "ca65 --cpu 65816 -o " + base + ".o " + base + ".s && ld65 -C " + base + ".cfg -o " + base +
                    ".bin " + base + ".o";
  if (system(cmd.c_str()) != 0) return {};
  std::ifstream f(base + ".bin", std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Every opcode in every width state, each in an 8-byte slot padded with $FF, written as
// the table disassembles it: ca65 must give back the same bytes, so mnemonic, mode and
// length all agree with the assembler.
TEST(OpcodeTable, DisassemblyReassemblesToTheSameBytesForEveryOpcodeAndWidth) {
  if (system("command -v ca65 >/dev/null && command -v ld65 >/dev/null") != 0) GTEST_SKIP() << "ca65/ld65 not found";
  for (int st = 0; st < 4; st++) {
    bool m8 = st & 2, x8 = st & 1;
    std::string src = ".p816\n.smart -\n";
    src += m8 ? ".a8\n" : ".a16\n";
    src += x8 ? ".i8\n" : ".i16\n";
    src += ".org $8000\n";
    std::vector<u8> expect;
    for (int op = 0; op < 256; op++) {
      u8 b[4] = {u8(op), 0x12, 0x34, 0x56};
      int len = op_length(u8(op), m8, x8);
      u32 at = kBase + u32(op) * kSlot;
      // The long operand must stay above $FFFF and absolute above $FF for ca65 to pick
      // the same size; the bytes chosen give $563412, $3412 and $12.
      std::string text = op_disasm(b, m8, x8, at);
      char line[96];
      snprintf(line, sizeof line, "s%d: %s\n .res %d - (* - s%d), $FF\n", op, text.c_str(), kSlot, op);
      src += line;
      for (int i = 0; i < kSlot; i++) expect.push_back(i < len ? b[i] : 0xFF);
    }
    std::vector<u8> got = assemble("widths" + std::to_string(st), src);
    ASSERT_EQ(got.size(), expect.size()) << "assembly failed for width state " << st;
    for (int op = 0; op < 256; op++) {
      u8 b[4] = {u8(op), 0x12, 0x34, 0x56};
      std::vector<u8> e(expect.begin() + op * kSlot, expect.begin() + (op + 1) * kSlot);
      std::vector<u8> g(got.begin() + op * kSlot, got.begin() + (op + 1) * kSlot);
      EXPECT_EQ(g, e) << "opcode $" << std::hex << op << " (" << op_disasm(b, m8, x8, kBase + u32(op) * kSlot)
                      << ") in width state " << st;
    }
  }
}

TEST(OpcodeTable, OneByteInstructionsTouchNoDataAtAnEffectiveAddress) {
  // One-byte instructions never touch data at an effective address: their class
  // must say so, or the emitter would render them as loads or stores.
  for (int op = 0; op < 256; op++) {
    if (op_length(u8(op), false, false) == 1) {
      EXPECT_EQ(op_info(u8(op)).access, OA_NONE) << std::hex << op;
    }
  }
}

}  // namespace
