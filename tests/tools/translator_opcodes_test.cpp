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

TEST(OpcodeTable, CostsFollowLengthAndDataBytes) {
  struct Case {
    u8 op;
    bool m8, x8;
    int cost;
    const char* what;
  } cases[] = {
      {0xA9, true, true, 16, "LDA # 8-bit"},
      {0xA9, false, true, 24, "LDA # 16-bit"},
      {0xA2, false, false, 24, "LDX # 16-bit"},
      {0xA5, true, true, 24, "LDA d 8-bit"},
      {0xA5, false, true, 32, "LDA d 16-bit"},
      {0x8D, true, true, 32, "STA a 8-bit"},
      {0x8D, false, true, 40, "STA a 16-bit"},
      {0xAF, false, true, 48, "LDA l 16-bit"},
      {0xE6, true, true, 32, "INC d 8-bit"},
      {0xEE, false, true, 56, "INC a 16-bit"},
      {0x91, true, true, 24, "STA (d),Y 8-bit"},
      {0x92, false, true, 32, "STA (d) 16-bit"},
      {0x8E, true, false, 40, "STX a 16-bit index"},
      {0x9C, false, true, 40, "STZ a 16-bit"},
      {0x04, true, true, 32, "TSB d 8-bit"},
      {0x89, false, true, 24, "BIT # 16-bit"},
      {0x54, false, false, 24, "MVN"},
      {0xC2, true, true, 16, "REP"},
      {0xF0, true, true, 16, "BEQ"},
      {0x82, true, true, 24, "BRL"},
      {0x4C, true, true, 24, "JMP a"},
      {0x20, true, true, 30, "JSR a"},
      {0xF4, true, true, 24, "PEA"},
      {0x60, true, true, 14, "RTS"},
      {0x6B, true, true, 14, "RTL"},
      {0xDA, false, false, 14, "PHX"},
      {0x8B, false, false, 14, "PHB"},
      {0x9B, false, false, 14, "TXY"},
      {0xEB, false, false, 14, "XBA"},
      {0x0A, false, false, 14, "ASL A"},
  };
  for (const Case& c : cases) EXPECT_EQ(op_cost(c.op, c.m8, c.x8), c.cost) << c.what;
  // One-byte instructions never touch data at an effective address: their class
  // must say so, or the emitter would render them as loads or stores.
  for (int op = 0; op < 256; op++) {
    if (op_length(u8(op), false, false) == 1) {
      EXPECT_EQ(op_info(u8(op)).access, OA_NONE) << std::hex << op;
    }
  }
}

}  // namespace
