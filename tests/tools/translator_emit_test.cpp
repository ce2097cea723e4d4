// The emitter: every instruction a routine may contain has a rendering, the renderings
// of each class read and write what they should, and a routine that cannot be rendered
// is reported and left out rather than breaking the build. Behaviour is proved by the
// differential and fuzzing tests.
#include <gtest/gtest.h>

#include <map>

#include "tools/translator/analysis.h"
#include "tools/translator/emit.h"
#include "tools/translator/opcodes.h"
#include "tools/translator/translate.h"

namespace {

TrNode node(std::vector<u8> bytes, int st, u32 addr = 0x018000) {
  TrNode n{};
  n.addr = addr;
  n.state = u8(st);
  for (size_t i = 0; i < bytes.size() && i < 4; i++) n.bytes[i] = bytes[i];
  n.len = u8(bytes.size());
  return n;
}

TEST(Emitter, EveryTranslatableOpcodeIsRenderedInEveryWidthState) {
  for (int op = 0; op < 256; op++) {
    for (int st = 0; st < 4; st++) {
      std::string code, cond, why;
      bool ok = emit_instruction(node({u8(op), 0x12, 0x34, 0x56}, st), &code, &cond, &why);
      if (analysis_translatable(u8(op))) {
        EXPECT_TRUE(ok) << op_info(u8(op)).mnem << " $" << std::hex << op << " state " << st << ": " << why;
      } else {
        EXPECT_FALSE(ok) << "opcode $" << std::hex << op << " is never translated";
        EXPECT_NE(why.find(op_info(u8(op)).mnem), std::string::npos) << why;
      }
    }
  }
}

TEST(Emitter, RendersEachClassWithItsWidthAndAddress) {
  struct Case {
    std::vector<u8> bytes;
    int st;
    std::vector<const char*> expect;
  } cases[] = {
      // STA (d) 16-bit: pointer through the data bank, word write.
      {{0x92, 0x10}, 1, {"g_dpi(0x10)", "wr16(ea, u16(C.a))"}},
      // LDA d,X 8-bit: bank-0 address wrapping at 16 bits; only the low byte of A.
      {{0xB5, 0x10}, 3, {"u16(C.dp + 0x10 + C.x)", "rd8(ea)", "seta8("}},
      // 16-bit direct-page read wraps in bank 0; absolute carries into the next bank.
      {{0xA5, 0xFF}, 0, {"rd16z(ea)"}},
      {{0xBD, 0xFF, 0xFF}, 0, {"& 0xFFFFFF", "rd16(ea)"}},
      // Long indexed, stack relative indirect, indirect long indexed.
      {{0xBF, 0x00, 0x80, 0x7E}, 2, {"0x7E8000u + C.x"}},
      {{0xB3, 0x03}, 2, {"g_sriy(0x03)"}},
      {{0xB7, 0x20}, 2, {"g_dpily(0x20)"}},
      // Read-modify-write: read, then write the result back at its width.
      {{0xEE, 0x00, 0x20}, 0, {"rd16(ea)", "u16(v + 1)", "wr16(ea, r)"}},
      {{0x14, 0x40}, 3, {"C.flagZ = (u8(C.a) & v) == 0", "wr8(ea, r)"}},
      // BIT # sets Z only; BIT d also N and V from the operand.
      {{0x89, 0x00, 0x80}, 0, {"C.flagZ"}},
      {{0x24, 0x10}, 3, {"C.flagN = (v >> 7) & 1", "C.flagV = (v >> 6) & 1"}},
      // ADC/SBC through the decimal-aware helpers.
      {{0x69, 0x01}, 3, {"g_adc8(u8(C.a), v)"}},
      {{0xE9, 0x01, 0x00}, 0, {"g_sbc16(C.a, v)"}},
      // Index transfers keep the index width, TXA the accumulator's.
      {{0xAA}, 2, {"C.x = u16(C.a)", "nz16("}},
      {{0x8A}, 1, {"seta16(u16(C.x))"}},
      // Stack: pushes by width, PLP with the width rule, PHK of the routine's bank.
      {{0x48}, 0, {"g_push16(C.a)"}},
      {{0xDA}, 3, {"g_push8(u8(C.x))"}},
      {{0x28}, 0, {"g_unpack(g_pull8())"}},
      {{0x4B}, 0, {"g_push8(0x01)"}},
      {{0x8B}, 0, {"g_push8(C.dbr)"}},
      {{0xAB}, 0, {"C.dbr = g_pull8()"}},
      {{0xC2, 0x30}, 3, {"g_rep(0x30)"}},
      // JSR: return address pushed high then low, dispatch, return address dropped.
      {{0x20, 0x00, 0x90}, 3, {"g_push8(0x80); g_push8(0x02); func_table_call_jsr(0x019000u); if (g_recomp_exit) return; C.sp = u16(C.sp + 2);"}},
      // MVN destination, source.
      {{0x54, 0x7E, 0x7F}, 0, {"g_move(0x7E, 0x7F, 1)"}},
  };
  for (const Case& c : cases) {
    std::string code, cond, why;
    ASSERT_TRUE(emit_instruction(node(c.bytes, c.st), &code, &cond, &why)) << why;
    for (const char* e : c.expect) EXPECT_NE(code.find(e), std::string::npos) << "missing " << e << " in " << code;
  }
  // Conditional branches give their condition, not code.
  std::string code, cond;
  ASSERT_TRUE(emit_instruction(node({0x90, 0x02}, 0), &code, &cond, nullptr));
  EXPECT_EQ(cond, "!C.flagC");
  EXPECT_EQ(code, "");
}

TEST(Emitter, RoutineRunsInTheConsolesTimeAndReturnsOnEveryPath) {
  std::map<u32, u8> rom;
  // BEQ +1; RTS; +: LDA $10 (16-bit); RTS
  u8 code[] = {0xF0, 0x01, 0x60, 0xA5, 0x10, 0x60};
  for (u32 i = 0; i < sizeof code; i++) rom[0x008000 + i] = code[i];
  Analyzer an;
  an.rom = [&](u32 a) { auto it = rom.find(a); return it == rom.end() ? -1 : int(it->second); };
  TrRoutine r = analyze_routine(an, 0x008000, false, 1 << 0);
  std::string text = emit_routine(r);
  EXPECT_NE(text.find("void gen_008000()"), std::string::npos);
  // BEQ's cycles as the CPU core spends them: taken, the offset fetched, the poll, an
  // internal cycle (charged together in a window, nt_fetch_taken); not taken, the poll
  // before the fetch.
  EXPECT_NE(text.find("{ nt_fetch_taken(0x008001u, 0x01); if (nt_due()) { nt_leave(0x008003u); return; }"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{ nt_poll(); nt_fetch(0x008001u, 0x01);  if (nt_due()) { nt_leave(0x008002u); return; } }"),
            std::string::npos)
      << text;
  // LDA d, 16-bit: the operand (both fetches in one charge where the window has room, else
  // one by one), the direct page's extra cycle, the poll between the bytes.
  EXPECT_NE(text.find("if (!nt_fetch_run(0x008003u, 2, 0x10, 0)) { nt_fetch(0x008003u, 0xA5); nt_fetch(0x008004u, 0x10); } "
                      "if (C.dp & 0xFF) nt_idle(); u32 lo = u16(C.dp + 0x10);"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("u16 v = nt_read(lo); nt_poll(); v = u16(v | nt_read(hi) << 8);"), std::string::npos) << text;
  // Both RTS pop the return address from the emulated stack.
  size_t returns = 0;
  for (size_t at = text.find("g_nt_ret = 0x000000u | u16(w + 1);"); at != std::string::npos;
       at = text.find("g_nt_ret = 0x000000u | u16(w + 1);", at + 1))
    returns++;
  EXPECT_EQ(returns, 2u) << text;
  // Entered in a state without a body: the CPU core runs the ROM code from the entry.
  EXPECT_NE(text.find("default: recomp_exit(0x008000u); return;"), std::string::npos) << text;
}

TEST(Translate, RoutinesThatCannotBeTranslatedAreReportedAndNotRegistered) {
  std::map<u32, u8> rom;
  u8 good[] = {0xA9, 0x01, 0x60};  // LDA #$01; RTS (8-bit only: pinned below)
  for (u32 i = 0; i < sizeof good; i++) rom[0x008000 + i] = good[i];
  rom[0x008100] = 0xEA;  // NOP, then no more ROM
  Catalogue cat;
  std::string err;
  ASSERT_TRUE(catalogue_parse("$00:8000 m8\n$00:8100\n", {}, &cat, &err)) << err;
  TranslateResult res = translate_catalogue(
      cat, [&](u32 a) { auto it = rom.find(a); return it == rom.end() ? -1 : int(it->second); }, "");
  ASSERT_EQ(res.routines.size(), 2u);
  EXPECT_TRUE(res.routines[0].translated());
  EXPECT_FALSE(res.routines[1].translated());
  ASSERT_EQ(res.notes.size(), 4u);  // the bad entry in each of its four states
  EXPECT_EQ(res.notes[0],
            "left to the interpreter (not registered): $008100 M8X8: code at $008101 is outside the ROM image");
  std::string bank;
  for (const GeneratedFile& f : res.files)
    if (f.name == "vh_bank_00.cpp") bank = f.text;
  EXPECT_NE(bank.find("func_table_register_flags(0x008000u, gen_008000, 0);"), std::string::npos);
  EXPECT_EQ(bank.find("gen_008100"), std::string::npos) << bank;
  for (const GeneratedFile& f : res.files) EXPECT_EQ(f.text.find("#error"), std::string::npos) << f.name;
}

// An instruction without a rendering is an exit to the CPU at that instruction; every
// boundary asks whether the CPU needs its turn, and a call whose callee left, or returned
// elsewhere, returns at once.
TEST(Translate, ExitsAtUnrenderedInstructionsLoopEdgesAndCalls) {
  std::map<u32, u8> rom;
  // $8000: LDA $10; BNE err; loop: DEX; BNE loop; JSR $8020; RTS; err: XCE
  u8 code[] = {0xA5, 0x10, 0xD0, 0x07, 0xCA, 0xD0, 0xFD, 0x20, 0x20, 0x80, 0x60, 0xFB};
  for (u32 i = 0; i < sizeof code; i++) rom[0x008000 + i] = code[i];
  rom[0x008020] = 0x60;  // RTS
  Catalogue cat;
  std::string err;
  ASSERT_TRUE(catalogue_parse("$00:8000 m8 x8\n$00:8020 m8 x8\n", {}, &cat, &err)) << err;
  TranslateResult res = translate_catalogue(
      cat, [&](u32 a) { auto it = rom.find(a); return it == rom.end() ? -1 : int(it->second); }, "");
  ASSERT_TRUE(res.routines[0].translated());
  ASSERT_EQ(res.notes.size(), 1u);
  EXPECT_EQ(res.notes[0], "leaves native code for the CPU: $008000 M8X8 at $00800B: XCE");
  std::string text = emit_routine(res.routines[0]);
  EXPECT_NE(text.find("recomp_exit(0x00800Bu); return;"), std::string::npos) << text;
  // Every instruction boundary may be where the CPU takes an interrupt or ends the frame:
  // the loop edge back to DEX, the way on after it, the call's entry.
  EXPECT_NE(text.find("if (nt_due()) { nt_leave(0x008004u); return; }"), std::string::npos) << text;
  EXPECT_NE(text.find("if (nt_due()) { nt_leave(0x008007u); return; }"), std::string::npos) << text;
  EXPECT_NE(text.find("if (nt_due()) { nt_leave(0x008020u); return; } func_table_call_native(0x008020u); "
                      "if (g_recomp_exit) return;"),
            std::string::npos)
      << text;
  // The call goes on natively only when the callee returned to the address pushed, S back.
  EXPECT_NE(text.find("if (C.sp != sp0 || g_nt_ret != 0x00800Au) { recomp_exit(g_nt_ret); return; }"),
            std::string::npos)
      << text;
}

}  // namespace
