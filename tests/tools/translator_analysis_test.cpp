// Control flow and width tracking of the translator on small hand-assembled routines.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tools/translator/analysis.h"

namespace {

struct Rom {
  std::map<u32, u8> bytes;
  void put(u32 at, std::vector<u8> code) {
    for (u8 b : code) bytes[at++] = b;
  }
  RomReader reader() const {
    return [this](u32 a) { auto it = bytes.find(a); return it == bytes.end() ? -1 : int(it->second); };
  }
};

constexpr int M8X8 = 3, M8X16 = 2, M16X8 = 1, M16X16 = 0;

// Width states the routine's instruction at `addr` is translated in.
std::vector<int> states_at(const TrRoutine& r, u32 addr) {
  std::vector<int> out;
  for (const TrNode& n : r.nodes)
    if (n.addr == addr) out.push_back(n.state);
  return out;
}

TrRoutine analyze(const Rom& rom, u32 entry, int states, const AnalysisBudget& budget = {}) {
  Analyzer an;
  an.rom = rom.reader();
  an.budget = budget;
  return analyze_routine(an, entry, false, states);
}

TEST(Analysis, RepAndSepSetTheWidthOfWhatFollows) {
  Rom rom;
  // REP #$20; LDA #$1234; SEP #$30; LDX #$12; RTS
  rom.put(0x008000, {0xC2, 0x20, 0xA9, 0x34, 0x12, 0xE2, 0x30, 0xA2, 0x12, 0x60});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X16);
  ASSERT_TRUE(r.translated()) << r.failure[M8X16];
  EXPECT_EQ(states_at(r, 0x008002), std::vector<int>{M16X16});
  EXPECT_EQ(states_at(r, 0x008007), std::vector<int>{M8X8});
  EXPECT_EQ(states_at(r, 0x008009), std::vector<int>{M8X8});  // LDA # took 3 bytes, LDX # 2
  EXPECT_EQ(r.spans, (std::vector<std::pair<u32, u32>>{{0x008000, 0x008009}}));
}

TEST(Analysis, PathsMeetingInDifferentWidthsAreSplitPerState) {
  Rom rom;
  // BEQ +2; REP #$20; +: LDA #imm; RTS. The LDA is reached in M8 and in M16, with two
  // different lengths and so two different returns.
  rom.put(0x008000, {0xF0, 0x02, 0xC2, 0x20, 0xA9, 0x01, 0x60, 0x60});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
  ASSERT_TRUE(r.translated());
  EXPECT_EQ(states_at(r, 0x008004), (std::vector<int>{M8X8, M16X8}));
  EXPECT_EQ(states_at(r, 0x008006), std::vector<int>{M8X8});   // after LDA #$01
  EXPECT_EQ(states_at(r, 0x008007), std::vector<int>{M16X8});  // after LDA #$6001
}

TEST(Analysis, PlpRestoresThePushedWidthsOrAnyWhenUnknown) {
  Rom rom;
  // PHP; REP #$30; PHA; PLA; PLP; LDA #$01; RTS: the pulled byte is the one PHP pushed.
  rom.put(0x008000, {0x08, 0xC2, 0x30, 0x48, 0x68, 0x28, 0xA9, 0x01, 0x60});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
  ASSERT_TRUE(r.translated());
  EXPECT_EQ(states_at(r, 0x008006), std::vector<int>{M8X8});
  // PLP of a byte the routine did not push: every state is possible afterwards.
  rom.put(0x009000, {0x28, 0x60});
  r = analyze(rom, 0x009000, 1 << M16X16);
  EXPECT_EQ(states_at(r, 0x009001), (std::vector<int>{M8X8, M8X16, M16X8, M16X16}));
  // A new stack pointer (TCS) loses track of what PHP pushed.
  rom.put(0x00A000, {0x08, 0x1B, 0x28, 0x60});
  r = analyze(rom, 0x00A000, 1 << M8X8);
  EXPECT_EQ(states_at(r, 0x00A003).size(), 4u);
}

// PLP restores the widths PHP pushed only while nothing can have written that byte;
// otherwise every state follows, chosen at run time from the pulled byte.
TEST(Analysis, PlpTrustsThePushedByteOnlyWhileNothingCanHaveWrittenIt) {
  const std::vector<int> restored{M8X8}, any{M8X8, M8X16, M16X8, M16X16};
  struct Case {
    const char* name;
    std::vector<u8> code;  // at $8000, entered in M8X8; the instruction after PLP is at `after`
    u32 after;
    std::vector<int> states;
  } cases[] = {
      // PHP; SEP #$20; LDA #$30; STA 1,S; PLP; LDA #$EA; NOP; RTS
      {"STA 1,S on the byte", {0x08, 0xE2, 0x20, 0xA9, 0x30, 0x83, 0x01, 0x28, 0xA9, 0xEA, 0xEA, 0x60}, 0x8008, any},
      {"STA 2,S above it", {0x08, 0x83, 0x02, 0x28, 0x60}, 0x8004, restored},
      // PHP; REP #$20; STA 0,S (16-bit: the free byte and the top); SEP #$20; PLP
      {"16-bit STA 0,S", {0x08, 0xC2, 0x20, 0x83, 0x00, 0xE2, 0x20, 0x28, 0x60}, 0x8008, any},
      // PHP; PHA; STA 2,S; PLA; PLP: the byte under another one
      {"under a push", {0x08, 0x48, 0x83, 0x02, 0x68, 0x28, 0x60}, 0x8006, any},
      // PHP; PLA; PHA; PLP: pulled and replaced
      {"pulled and pushed", {0x08, 0x68, 0x48, 0x28, 0x60}, 0x8004, any},
      // PHP; JSR $9000 (STA 3,S: its caller's top byte); PLP
      {"callee writes it", {0x08, 0x20, 0x00, 0x90, 0x28, 0x60}, 0x8005, any},
      // PHP; JSR $9100 (STA 4,S: one byte higher); PLP
      {"callee writes above", {0x08, 0x20, 0x00, 0x91, 0x28, 0x60}, 0x8005, restored},
      // PHP; JSR $9200 (TCS: the stack pointer changes); PLP
      {"callee moves the stack", {0x08, 0x20, 0x00, 0x92, 0x28, 0x60}, 0x8005, any},
      // PHP; REP #$10; TSX; TXS; SEP #$10; PLP: the same stack pointer again
      {"TSX/TXS round trip", {0x08, 0xC2, 0x10, 0xBA, 0x9A, 0xE2, 0x10, 0x28, 0x60}, 0x8008, restored},
      // PHP; TSC; INC A; TCS; PLP: another one
      {"TCS of another value", {0x08, 0x3B, 0x1A, 0x1B, 0x28, 0x60}, 0x8005, any},
  };
  for (const Case& c : cases) {
    Rom rom;
    rom.put(0x008000, c.code);
    rom.put(0x009000, {0xE2, 0x20, 0xA9, 0x30, 0x83, 0x03, 0x60});  // SEP #$20; LDA #$30; STA 3,S; RTS
    rom.put(0x009100, {0x83, 0x04, 0x60});                          // STA 4,S; RTS
    rom.put(0x009200, {0x1B, 0x60});                                // TCS; RTS
    TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
    ASSERT_TRUE(r.translated()) << c.name << ": " << r.failure[M8X8];
    EXPECT_EQ(states_at(r, c.after), c.states) << c.name;
  }
}

TEST(Analysis, CallsContinueInTheCalleesReturnWidths) {
  Rom rom;
  // JSR $9000; LDA #..; RTS with the callee doing REP #$20; RTS.
  rom.put(0x008000, {0x20, 0x00, 0x90, 0xA9, 0x01, 0x00, 0x60});
  rom.put(0x009000, {0xC2, 0x20, 0x60});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
  ASSERT_TRUE(r.translated());
  EXPECT_EQ(states_at(r, 0x008003), std::vector<int>{M16X8});
  // The callee's bytes are part of what the translation depends on.
  EXPECT_EQ(r.spans, (std::vector<std::pair<u32, u32>>{{0x008000, 0x008006}, {0x009000, 0x009002}}));
  // A callee that cannot be followed leaves every width possible on return.
  rom.put(0x00B000, {0x20, 0x00, 0xC0, 0x60});
  rom.put(0x00C000, {0x22, 0x00, 0x80, 0x01, 0x60});  // JSL
  r = analyze(rom, 0x00B000, 1 << M8X8);
  EXPECT_EQ(states_at(r, 0x00B003).size(), 4u);
}

// A callee that reads its own return address (parameters placed after the call, a return
// it moves or drops) does not come back to the byte after the JSR: the analysis stops at
// the call, so what follows it is never decoded. Arguments above the return address, and
// the routine's own pushes, are ordinary stack reads.
TEST(Analysis, CallsStopWhereTheCalleeReadsDataAfterItsCall) {
  struct Case {
    const char* name;
    std::vector<u8> callee;  // at $9000, run in M8X8
    bool stops;
  } cases[] = {
      {"LDA 1,S: the return address", {0xA3, 0x01, 0x60}, true},
      {"LDA 2,S: its high byte", {0xA3, 0x02, 0x60}, true},
      {"PLA: pulls it", {0x68, 0x60}, true},
      {"after a push, LDA 2,S", {0x48, 0xA3, 0x02, 0x68, 0x60}, true},
      {"LDA (1,S),Y: data through it", {0xB3, 0x01, 0x60}, true},
      {"after a push, LDA 1,S: its own push", {0x48, 0xA3, 0x01, 0x68, 0x60}, false},
      {"LDA 3,S: an argument above it", {0xA3, 0x03, 0x60}, false},
      {"STA 1,S: a write is no read", {0x83, 0x01, 0x60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rom rom;
    // JSR $9000, then two parameter bytes that decode as BRK, then RTS.
    rom.put(0x008000, {0x20, 0x00, 0x90, 0x00, 0x00, 0x60});
    rom.put(0x009000, c.callee);
    TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
    ASSERT_TRUE(r.translated());
    const TrNode* call = nullptr;
    for (const TrNode& n : r.nodes)
      if (n.addr == 0x008000) call = &n;
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->succ.empty(), c.stops);
    EXPECT_EQ(states_at(r, 0x008003).empty(), c.stops) << "the bytes after the call decoded";
  }
}

TEST(Analysis, LoopsTerminateAndBranchesReachBothSides) {
  Rom rom;
  // LDX #3; loop: DEX; BNE loop; BRA end; NOP; end: RTS
  rom.put(0x008000, {0xA2, 0x03, 0xCA, 0xD0, 0xFD, 0x80, 0x01, 0xEA, 0x60});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
  ASSERT_TRUE(r.translated());
  EXPECT_EQ(r.nodes.size(), 5u);  // the NOP jumped over is not code
  const TrNode* bne = nullptr;
  for (const TrNode& n : r.nodes)
    if (n.addr == 0x008003) bne = &n;
  ASSERT_NE(bne, nullptr);
  ASSERT_EQ(bne->succ.size(), 2u);
  EXPECT_EQ(r.nodes[bne->succ[0]].addr, 0x008002u);  // taken: back to DEX
  EXPECT_EQ(r.nodes[bne->succ[1]].addr, 0x008005u);
}

TEST(Analysis, InstructionsWithoutRenderingBecomeExitsToTheCpu) {
  struct Case {
    std::vector<u8> code;
    int states;
    u32 leaveAt;  // 0: no exit in the states of `noLeave`
    const char* why;
    int noLeave;  // states whose decoding never reaches the exit
  } cases[] = {
      {{0xFB, 0x60}, 0xF, 0x008000, "XCE", 0},
      {{0xCB, 0x60}, 0xF, 0x008000, "WAI", 0},
      {{0x7C, 0x00, 0x90}, 0xF, 0x008000, "JMP", 0},
      {{0x22, 0x00, 0x90, 0x00, 0x60}, 0xF, 0x008000, "JSL", 0},
      // An error path: BEQ over an XCE; the rest of the routine stays native.
      {{0xF0, 0x01, 0xFB, 0xA9, 0x01, 0x60}, 1 << M8X8, 0x008002, "XCE", 0},
      // LDA #imm then BRK only in the 8-bit decoding (A9 EA 00 / A9 EA 00 60).
      {{0xA9, 0xEA, 0x00, 0x60}, (1 << M8X8) | (1 << M16X8), 0x008002, "BRK", 1 << M16X8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Rom rom;
    rom.put(0x008000, c.code);
    TrRoutine r = analyze(rom, 0x008000, c.states);
    ASSERT_TRUE(r.translated());
    for (int st = 0; st < 4; st++) EXPECT_EQ(r.entryNode[st] >= 0, bool(c.states & (1 << st))) << st;
    int leaves = 0, leavingStates = 0;
    for (const TrNode& n : r.nodes) {
      if (!n.leave) continue;
      leaves++;
      leavingStates |= 1 << n.state;
      EXPECT_EQ(n.addr, c.leaveAt);
      EXPECT_EQ(n.leaveWhy, c.why);
      EXPECT_TRUE(n.succ.empty()) << "nothing after an exit is native";
    }
    EXPECT_GT(leaves, 0);
    EXPECT_EQ(leavingStates & c.noLeave, 0);
  }
}

TEST(Analysis, CodeOutsideTheRomLeavesTheStateUntranslated) {
  Rom rom;
  rom.put(0x008000, {0xEA});
  TrRoutine r = analyze(rom, 0x008000, 1 << M8X8);
  EXPECT_FALSE(r.translated());
  EXPECT_NE(r.failure[M8X8].find("outside the ROM image"), std::string::npos) << r.failure[M8X8];
}

TEST(Analysis, TheRenderableCheckMakesExitsInTheRoutineButNotInItsCallees) {
  Rom rom;
  rom.put(0x008000, {0x20, 0x00, 0x90, 0xEA, 0x60});  // JSR $9000; NOP; RTS
  rom.put(0x009000, {0xEA, 0x60});
  Analyzer an;
  an.rom = rom.reader();
  an.renderable = [](const TrNode& n, std::string* why) {
    if (n.addr == 0x009000 || n.bytes[0] != 0xEA) return true;
    *why = "no NOP today";
    return false;
  };
  TrRoutine r = analyze_routine(an, 0x008000, false, 1 << M8X8);
  ASSERT_TRUE(r.translated());
  int leaves = 0;
  for (const TrNode& n : r.nodes)
    if (n.leave) {
      leaves++;
      EXPECT_EQ(n.addr, 0x008003u);
      EXPECT_EQ(n.leaveWhy, "NOP: no NOP today");
    }
  EXPECT_EQ(leaves, 1);
}

// Whatever the code, a routine's analysis stays within its budget: stack images that
// grow on every pass of a loop are widened, and a routine that needs more than the budget
// is left whole to the interpreter with the limit it reached.
TEST(Analysis, IsBoundedWhateverTheCode) {
  // loop: BIT $00; BMI a; PHA; BRA n; a: PHP; n: DEX; BNE loop; RTS. Each pass pushes one
  // of two bytes, so the stack images double per pass until widened.
  const std::vector<u8> pushLoop = {0x24, 0x00, 0x30, 0x03, 0x48, 0x80, 0x01, 0x08, 0xCA, 0xD0, 0xF5, 0x60};
  std::vector<u8> nops(3000, 0xEA);  // NOPs to the end of the bank: 3000 instructions, then off the ROM
  std::vector<u8> callsNops = {0x20, 0x00, 0x90, 0x60};  // JSR $9000 (the NOPs); RTS
  struct Case {
    const char* name;
    std::vector<u8> code;
    AnalysisBudget budget;
    const char* over;  // "" when translated within the budget
  } cases[] = {
      {"push loop", pushLoop, {}, ""},
      {"push loop, few nodes", pushLoop, [] { AnalysisBudget b; b.nodes = 40; return b; }(),
       "over budget: more than 40 instructions-in-a-width-state"},
      {"long code", nops, [] { AnalysisBudget b; b.instructions = 1000; return b; }(),
       "over budget: more than 1000 instructions"},
      {"long callee", callsNops, [] { AnalysisBudget b; b.work = 500; return b; }(),
       "over budget: more than 500 instructions explored with its callees"},
      {"long code, no time", nops, [] { AnalysisBudget b; b.seconds = 0; return b; }(),
       "over budget: more than 0.0 s of processor time"},
  };
  for (const Case& c : cases) {
    Rom rom;
    rom.put(0x008000, c.code);
    rom.put(0x009000, nops);
    TrRoutine r = analyze(rom, 0x008000, 0xF, c.budget);
    EXPECT_EQ(r.overBudget, c.over) << c.name;
    if (*c.over) {
      EXPECT_FALSE(r.translated()) << c.name;
      EXPECT_TRUE(r.nodes.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.translated()) << c.name << ": " << r.failure[0];
    // Each instruction in each width state has at most a few stack images.
    EXPECT_LE(r.nodes.size(), 8u * 4 * 9) << c.name;
  }
}

}  // namespace
