// The interception hook, the interpreter fallback, profiling and validation, driven by
// a hand-assembled test cartridge and hand-written native routines for its routines.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "runtime_harness.h"

using namespace rt;

namespace {

// ROM $00:9000, 16-bit: LDA #$1111; STA $0100; RTS (or RTL).
TestRom rom_with_store_routine(u8 ret) {
  TestRom rom;
  // The return opcode sits at $9006 and has to suit the call: RTS takes two bytes off the stack,
  // RTL three.
  rom.put(0x9000, {0xA9, 0x11, 0x11, 0x8D, 0x00, 0x01, ret});
  return rom;
}

// Native twin of the routine above that stores $2222 instead, so the tests can see
// which of the two ran.
void native_store_2222() {
  recomp_tick(24);
  g_cpu.a = 0x2222;
  // LDA sets N and Z, so the native twin has to set them by hand after loading A.
  nz16(g_cpu.a);
  recomp_tick(40);
  bus_write8(g_cpu.dbr, 0x0100, 0x22);
  bus_write8(g_cpu.dbr, 0x0101, 0x22);
  recomp_tick(14);
}

struct CallCase {
  const char* name;
  // Handed to the function table, so that the hook knows whether to drop a two-byte or a
  // three-byte return address once the native routine is done.
  u8 isLong;
  std::initializer_list<u8> call;  // the call at $8100, followed by STA $0102
  u8 ret;
};

TEST(Hook, RunsNativeRoutineInPlaceOfJsrAndJslEntries) {
  const CallCase cases[] = {
      {"JSR", 0, {0x20, 0x00, 0x90}, 0x60},
      {"JSL", 1, {0x22, 0x00, 0x90, 0x00}, 0x6B},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The function table and the hit counter belong to the process. A child for each case keeps an
    // earlier registration or hit out of the count of 1 expected below.
    in_child([&] {
      TestRom rom = rom_with_store_routine(c.ret);
      // The code after the call moves with its length: JSR takes 3 bytes and puts the STA at
      // $8103, JSL takes 4 and puts it at $8104. Adding 3 gives the BRA that loops on itself,
      // where the run stops.
      u16 after = u16(kMain + c.call.size());
      rom.put(kMain, c.call).put(after, {0x8D, 0x02, 0x01, 0x80, 0xFE});
      func_table_init();
      func_table_register_flags(0x009000, native_store_2222, c.isLong);
      Machine m(rom);
      ASSERT_TRUE(m.run_until(u16(after + 3)));
      EXPECT_EQ(m.wram16(0x100), 0x2222) << "the native routine ran, not the ROM code";
      EXPECT_EQ(m.wram16(0x102), 0x2222) << "A came back and the caller went on after the call";
      EXPECT_EQ(m.cpu()->sp, 0x1FFF) << "return address popped with the entry's width";
      EXPECT_EQ(m.cpu()->pbr, 0);
      EXPECT_EQ(recomp_timed_intercept_hits(), 1);
    });
  }
}

// Intercepted native $9000 calls native $9100 and $9200, which has no native version.
void native_9100() {
  recomp_tick(24);
  g_cpu.a = 0x00AB;
  recomp_tick(40);
  bus_write8(0, 0x0104, 0xAB);
  bus_write8(0, 0x0105, 0x00);
  recomp_tick(14);
}
void native_9000_nested() {
  // The first argument is the address of the JSR being stood in for, the second its target. The
  // pushed return address follows from the first, here $9002, the last byte of a JSR at $9000.
  native_jsr(0x9000, 0x9100);
  native_jsr(0x9003, 0x9200);
  recomp_tick(40);
  // Stores whatever A holds after both calls. $9100 leaves $00AB and the interpreted $9200 leaves
  // $5555, so the word at $0108 tells whether the interpreter's registers came back.
  bus_write8(0, 0x0108, u8(g_cpu.a));
  bus_write8(0, 0x0109, u8(g_cpu.a >> 8));
  recomp_tick(14);
}

TEST(Hook, NestedDispatchRunsNativeCalleeAndInterpretsMissingOne) {
  in_child([] {
    TestRom rom;
    rom.put(kMain, {0x20, 0x00, 0x90, 0xEA, 0x80, 0xFE});
    rom.put(0x9200, {0xA9, 0x55, 0x55, 0x8D, 0x06, 0x01, 0x60});  // LDA #$5555; STA $0106; RTS
    func_table_init();
    func_table_register_flags(0x009000, native_9000_nested, 0);
    func_table_register(0x009100, native_9100);
    Machine m(rom);
    // Kept from before the run, to compare with the CPU's callbacks once the interpreter has been
    // used.
    CpuReadFn read = m.cpu()->readFn;
    CpuWriteFn write = m.cpu()->writeFn;
    ASSERT_TRUE(m.run_until(kMain + 4));
    EXPECT_EQ(m.wram16(0x104), 0x00AB);
    EXPECT_EQ(m.wram16(0x106), 0x5555) << "missing routine interpreted from ROM";
    EXPECT_EQ(m.wram16(0x108), 0x5555) << "interpreted registers flow back to the native caller";
    EXPECT_EQ(m.cpu()->sp, 0x1FFF);
    EXPECT_EQ(m.cpu()->readFn, read) << "interpreter restored the CPU's callbacks";
    EXPECT_EQ(m.cpu()->writeFn, write);
  });
}

// Both ways a native routine can leave elsewhere than its caller: a redirect, and a
// return address it replaced on the stack. Either way the CPU continues at $8150.
void native_redirect() {
  // Only names the target. The hook then goes there without popping, so S stays at $1FFD, two
  // below the caller's $1FFF.
  recomp_set_redirect(0x008150);
}
void native_replaces_return() {
  recomp_tick(14);
  // Pushes $814F, high byte first as JSR does, because a return adds one and lands on $8150. The
  // hook pops this pair instead of the caller's, which leaves S at $1FFD again.
  bus_write8(0, g_cpu.sp--, 0x81);
  bus_write8(0, g_cpu.sp--, 0x4F);
}

TEST(Hook, RedirectAndReplacedReturnAddressContinueWhereTold) {
  struct Case {
    const char* name;
    NativeFn fn;
  } cases[] = {{"redirect", native_redirect}, {"replaced return", native_replaces_return}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      TestRom rom;
      rom.put(kMain, {0x20, 0x00, 0x90, 0x80, 0xFE}).put(0x8150, {0x80, 0xFE});
      func_table_init();
      func_table_register_flags(0x009000, c.fn, 0);
      Machine m(rom);
      ASSERT_TRUE(m.run_until(0x8150, 5000));
      EXPECT_EQ(m.cpu()->sp, 0x1FFD) << "the caller's return address is still on the stack";
      EXPECT_EQ(recomp_timed_intercept_hits(), 1);
    });
  }
}

// Leaving native code for the CPU. Native $9000 (ROM: JSR $9100; RTS) calls native $9100
// (ROM: LDA #$5555; STA $0104; RTS), which does the LDA and leaves at the STA: both native
// routines unwind, the CPU goes on at $9103 with A and both return addresses as the ROM
// code left them, and carries on in ROM code back to the caller.
void native_9100_leaves() {
  recomp_tick(24);
  g_cpu.a = 0x5555;
  nz16(g_cpu.a);
  // The STA at $9103 is neither carried out nor ticked here, since the CPU will run it itself.
  // Doing it in both places would repeat its effect and its time.
  recomp_exit(0x009103);
}
void native_9000_calls_leaver() {
  native_jsr(0x9000, 0x9100);
  // Has to be asked right after the call. Going on as if $9100 had returned would repeat work that
  // the CPU is about to do in ROM code.
  if (g_recomp_exit) {
    // S is $1FFD on entry, $1FFB during the call and $1FFD again after it. Taking 2 off covers the
    // pushed bytes once more, so the RTS in ROM code finds them.
    g_cpu.sp = u16(g_cpu.sp - 2);  // native_jsr dropped the return address: the ROM's is still there
    return;
  }
  recomp_tick(14);
}
int s_entries_9000 = 0;
void native_leaves_at_own_entry() {
  s_entries_9000++;
  // The exit address is the one the hook watches. If the hook fired there again, the routine would
  // be entered over and over, which the entry counter would show.
  recomp_exit(0x009000);
}

TEST(Exit, NativeCodeLeavesAtAnInstructionAndTheCpuCarriesOn) {
  in_child([] {
    TestRom rom;
    rom.put(kMain, {0x20, 0x00, 0x90, 0x8D, 0x02, 0x01, 0x80, 0xFE});  // JSR $9000; STA $0102
    rom.put(0x9000, {0x20, 0x00, 0x91, 0x60});
    rom.put(0x9100, {0xA9, 0x55, 0x55, 0x8D, 0x04, 0x01, 0x60});
    func_table_init();
    func_table_register_flags(0x009000, native_9000_calls_leaver, 0);
    func_table_register(0x009100, native_9100_leaves);
    Machine m(rom);
    // The run stops with the CPU standing at $9000, before the hook has fired. The next single
    // step is therefore the whole native run, and the state between native and ROM code can be
    // looked at.
    ASSERT_TRUE(m.run_until(0x9000));
    cpu_runOpcode(m.cpu());  // the hook runs $9000 natively, which leaves in $9100
    EXPECT_EQ(m.cpu()->pc, 0x9103);
    EXPECT_EQ(m.cpu()->a, 0x5555);
    EXPECT_EQ(m.cpu()->sp, 0x1FFB) << "both return addresses stay on the stack";
    EXPECT_EQ(recomp_exit_count(), 1);
    // A value left here would make the next native caller that checks it, as
    // native_9000_calls_leaver does, believe its callee had left.
    EXPECT_EQ(g_recomp_exit, 0) << "the hook took the exit";
    ASSERT_TRUE(m.run_until(kMain + 6, 1000));
    EXPECT_EQ(m.wram16(0x104), 0x5555) << "the CPU ran the rest of $9100 in ROM code";
    EXPECT_EQ(m.wram16(0x102), 0x5555) << "and returned through both callers";
    EXPECT_EQ(m.cpu()->sp, 0x1FFF);
  });
}

TEST(Exit, LeavingAtARoutinesEntryLetsTheCpuRunItsFirstInstruction) {
  in_child([] {
    TestRom rom;
    rom.put(kMain, {0x20, 0x00, 0x90, 0x8D, 0x02, 0x01, 0x80, 0xFE});
    rom.put(0x9000, {0xA9, 0x34, 0x12, 0x60});  // LDA #$1234; RTS
    func_table_init();
    func_table_register_flags(0x009000, native_leaves_at_own_entry, 0);
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain + 6, 1000)) << "the CPU never got past the entry";
    EXPECT_EQ(s_entries_9000, 1);
    EXPECT_EQ(m.wram16(0x102), 0x1234);
  });
}

// What the timing checks see, asked from inside a native run started by the hook.
struct DueCase {
  const char* name;
  void (*setup)(Snes* s);
  bool due;
};
const DueCase* s_due_case = nullptr;
// Neither 0 nor 1, so a case in which the native routine never ran fails whatever it expects.
int s_due_result = -1;
void native_asks_due() {
  s_due_case->setup(hexforge_get_snes());
  s_due_result = recomp_exit_due();
}

TEST(Exit, DueForInterruptsTheFrameEndAndTheBudgetOnly) {
  static const DueCase cases[] = {
      {"nothing", [](Snes*) {}, false},
      {"NMI requested", [](Snes* s) { s->cpu->nmiRequest = true; }, true},
      {"IRQ line, I clear", [](Snes* s) { s->cpu->irqLine = true; g_cpu.flagI = 0; }, true},
      {"IRQ line, I set", [](Snes* s) { s->cpu->irqLine = true; g_cpu.flagI = 1; }, false},
      {"the vertical blank began", [](Snes* s) { while (!s->inVblank) snes_runCycles(s, 2); }, true},
      {"half a frame later", [](Snes* s) { snes_runCycles(s, int(kRecompExitBudget / 2)); }, false},
      // Without ticks no time passes: loop edges count instead.
      {"edge budget spent",
       [](Snes*) {
         g_recomp_tick_on = 0;
         // One call fewer than the budget, because the question asked by native_asks_due
         // afterwards counts as well. With a budget of 10 this loop makes 9 calls and that
         // question is the tenth. The next case makes 8, so its question is the ninth and nothing
         // is due.
         for (long i = 1; i < kRecompExitEdgeBudget; i++) recomp_exit_due();
       },
       true},
      {"one edge short",
       [](Snes*) {
         g_recomp_tick_on = 0;
         for (long i = 2; i < kRecompExitEdgeBudget; i++) recomp_exit_due();
       },
       false},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      TestRom rom;
      rom.put(kMain, {0x20, 0x00, 0x90, 0x80, 0xFE}).put(0x9000, {0x60});
      func_table_init();
      func_table_register_flags(0x009000, native_asks_due, 0);
      Machine m(rom);
      // Mid-picture, NMIs off: no frame end within half a frame's budget.
      m.snes->nmiEnable = false;
      ASSERT_TRUE(m.run_until(kMain));
      while (m.snes->vPos != 20) snes_runCycles(m.snes, 2);
      // Native routines take no arguments, so the case travels through a global. It must be set
      // before the step that fires the hook.
      s_due_case = &c;
      ASSERT_TRUE(m.run_until(0x9000));
      cpu_runOpcode(m.cpu());
      EXPECT_EQ(s_due_result, int(c.due));
      EXPECT_FALSE(recomp_exit_due()) << "outside native runs nothing is due";
    });
  }
}

// Spends no time of its own, so cycles measured around it come from the hook.
void native_no_ticks() {}

TEST(Hook, ExtraCyclesAfterNormalReturnOnly) {
  struct Case {
    const char* value;
    bool redirect;
    u64 low, high;
  } cases[] = {
      {nullptr, false, 0, 0}, {"1000", false, 1000, 1040}, {"1000", true, 0, 0},
      {"", false, 0, 0},      {"-5", false, 0, 0},         {"lots", false, 0, 0},
      // Far past what the machine's line arithmetic holds: the most it takes, 1 << 20.
      {"2147483647", false, 1u << 20, (1u << 20) + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + (c.redirect ? " redirect" : ""));
    in_child([&] {
      set_env("ZUL_RECOMP_CYCLES", c.value);
      TestRom rom;
      rom.put(kMain, {0x80, 0xFE});
      func_table_init();
      func_table_register_flags(0x009000, c.redirect ? native_redirect : native_no_ticks, 0);
      Machine m(rom);
      ASSERT_TRUE(m.run_until(kMain));
      // Stand at the entry as right after a JSR from $8100.
      Cpu* cpu = m.cpu();
      bus_write8(0, cpu->sp--, 0x81);
      bus_write8(0, cpu->sp--, 0x02);
      cpu->pc = 0x9000;
      u64 before = m.snes->masterCycles;
      ASSERT_TRUE(timed_recomp_hook(cpu));
      u64 spent = m.snes->masterCycles - before;
      EXPECT_GE(spent, c.low);
      EXPECT_LE(spent, c.high);
      EXPECT_EQ(cpu->pc, c.redirect ? 0x8150 : 0x8103);
    });
  }
}

// --- dispatcher -----------------------------------------------------------------------

int g_native_runs = 0;
// Above the default depth limit of 48, so that limit is what stops the recursion when it applies.
// Without a limit the routine ends by itself after 60 runs.
int g_native_limit = 60;

// Native twin of ROM $9300 (INC $0110; RTS) that calls itself until g_native_limit runs.
void native_recursive() {
  g_native_runs++;
  // The run is counted before the test, so the 60th makes no further call. The native twin leaves
  // $0110 alone: that word counts interpreted runs only.
  if (g_native_runs < g_native_limit) native_jsr(0x9300, 0x9300);
  recomp_tick(14);
}

TestRom rom_with_counter_routine() {
  TestRom rom;
  rom.put(kMain, {0x80, 0xFE});
  // The ROM version does not call itself, so the first call handed to the interpreter ends the
  // chain and $0110 never gets past 1.
  rom.put(0x9300, {0xEE, 0x10, 0x01, 0x60});  // INC $0110; RTS
  return rom;
}

// Unset means 48 native levels, with the 49th call interpreted; "5" moves that to the sixth. Zero,
// empty, non-numeric and huge values let all 60 runs stay native, while "-2" sends the very first
// call to the interpreter.
TEST(Dispatch, DepthLimitFromEnvironmentSendsDeeperCallsToInterpreter) {
  struct Case {
    const char* value;
    int native, interpreted;
  } cases[] = {
      {nullptr, 48, 1}, {"5", 5, 1},   {"0", 60, 0},           {"", 60, 0},
      {"abc", 60, 0},   {"-2", 0, 1},  {"99999999999", 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    in_child([&] {
      set_env("ZUL_RECOMP_MAXDEPTH", c.value);
      func_table_init();
      func_table_register(0x009300, native_recursive);
      Machine m(rom_with_counter_routine());
      ASSERT_TRUE(m.run_until(kMain));
      // The dispatcher works on g_cpu. No hook has filled it here, so the test copies the CPU's
      // registers over before calling.
      sync_from_vorn(m.cpu());
      EXPECT_TRUE(func_table_call_jsr(0x009300));
      EXPECT_EQ(g_native_runs, c.native);
      EXPECT_EQ(m.wram16(0x110), c.interpreted);
      EXPECT_EQ(g_cpu.sp, 0x1FFF) << "every level released its return address";
    });
  }
}

TEST(Dispatch, InterpreterOffReportsMissingFunctionAtDepthLimit) {
  in_child([] {
    unsetenv("ZUL_RECOMP_MAXDEPTH");
    recomp_interp_set_enabled(0);
    func_table_init();
    func_table_register(0x009300, native_recursive);
    Machine m(rom_with_counter_routine());
    ASSERT_TRUE(m.run_until(kMain));
    sync_from_vorn(m.cpu());
    // With the interpreter off, the 49th call has nowhere to go. It is reported once, and the 48
    // native levels above it then return as usual.
    std::string err = stderr_of([] { func_table_call_jsr(0x009300); });
    EXPECT_EQ(g_native_runs, 48);
    EXPECT_EQ(err, "func_table: no function at $009300\n");
    EXPECT_EQ(m.wram16(0x110), 0);
  });
}

TEST(Dispatch, ForceSwitchInterpretsRegisteredRoutine) {
  in_child([] {
    // Should the native version run in spite of the switch, it would run once and not recurse,
    // leaving g_native_runs at 1 instead of 0.
    g_native_limit = 1;
    func_table_init();
    func_table_register(0x009300, native_recursive);
    Machine m(rom_with_counter_routine());
    ASSERT_TRUE(m.run_until(kMain));
    sync_from_vorn(m.cpu());
    recomp_interp_set_force(1);
    EXPECT_TRUE(func_table_call_jsr(0x009300));
    EXPECT_EQ(g_native_runs, 0);
    EXPECT_EQ(m.wram16(0x110), 1);

    // The force switch is still on, so now neither version may run: the call reports a missing
    // function and returns false rather than falling back to the native routine.
    recomp_interp_set_enabled(0);
    // Starts as true, so the false expected below can only come from the call.
    bool ok = true;
    std::string err = stderr_of([&] { ok = func_table_call_jsr(0x009300); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "func_table: no function at $009300\n");
    EXPECT_EQ(g_native_runs, 0);
    EXPECT_EQ(m.wram16(0x110), 1);
  });
}

// --- interpreter fallback --------------------------------------------------------------

TEST(Interpreter, EndsOnReturnOrAbortsOnWaitAndStop) {
  // The switch is read once per process: a child of its own reads it set.
  in_child([] {
    struct Case {
      const char* name;
      std::initializer_list<u8> code;
      u8 isLong;
      // The interpreter pushes a return address of its own and stops when S is back at start_sp.
      // The end pc of 0000 is where a return from $FFFF lands, as it adds one and wraps. WAI and
      // STP are not counted as run, though pc has already moved past them to $9401.
      const char* stats;  // expected "[INTERP]" line after the address
    } cases[] = {
        {"RTS", {0x60}, 0, "ran 1 ops, end pc=00:0000 sp=1FFF (start_sp=1FFF)\n"},
        {"RTL", {0x6B}, 1, "ran 1 ops, end pc=00:0000 sp=1FFF (start_sp=1FFF)\n"},
        // PLA pops the sentinel itself: the routine counts as returned right there.
        {"unbalanced", {0x68, 0x60}, 0, "ran 1 ops, end pc=00:9401 sp=1FFF (start_sp=1FFF)\n"},
        {"WAI", {0xCB}, 0, "ran 0 ops, end pc=00:9401 sp=1FFF (start_sp=1FFF) ABORTED\n"},
        {"STP", {0xDB}, 0, "ran 0 ops, end pc=00:9401 sp=1FFF (start_sp=1FFF) ABORTED\n"},
    };
    // Must be set before the first interpreted call in this child, and all cases then share it.
    setenv("HEXFORGE_INTERP_STATS", "1", 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TestRom rom;
      rom.put(kMain, {0x80, 0xFE}).put(0x9400, c.code);
      Machine m(rom);
      ASSERT_TRUE(m.run_until(kMain));
      sync_from_vorn(m.cpu());
      std::string err = stderr_of([&] { recomp_interp_call(0x009400, c.isLong); });
      EXPECT_EQ(g_cpu.sp, 0x1FFF) << "S is back at the call's level";
      std::string expected = std::string("[INTERP] $009400 ") + c.stats;
      // For these two opcodes the warning about waiting comes out ahead of the statistics line, so
      // it is put in front of the expected text.
      bool waits = c.code.begin()[0] == 0xCB || c.code.begin()[0] == 0xDB;
      if (waits)
        expected = "recomp_interp: $009400 executed WAI/STP — aborting (this routine likely waits "
                   "on NMI)\n" + expected;
      EXPECT_EQ(err, expected);
      EXPECT_EQ(m.cpu()->waiting || m.cpu()->stopped, waits) << "wait/stop state stays set";
    }
    unsetenv("HEXFORGE_INTERP_STATS");
  });
}

// Interrupt requests latched when native code falls back to the interpreter are held back
// while the ROM routine runs and are latched again afterwards, so the CPU takes them when
// it runs on; an IRQ whose source the routine acknowledged stays lowered. The vectors
// point at $8080, here INC $0200; LDA $4211; RTI, which counts the interrupts taken.
TEST(Interpreter, KeepsLatchedInterruptsForTheCpu) {
  struct Case {
    const char* name;
    bool nmi, irq;
    // Ends in RTS. Two of the routines only load A; the third reads $4211, which acknowledges the
    // IRQ and lowers its line.
    std::initializer_list<u8> routine;
    bool nmiAfter, irqAfter;
    int taken;  // interrupts the CPU takes afterwards
  } cases[] = {
      {"NMI", true, false, {0xA9, 0x01, 0x00, 0x60}, true, false, 1},
      {"IRQ", false, true, {0xA9, 0x01, 0x00, 0x60}, false, true, 1},
      {"IRQ acknowledged by the routine", false, true, {0xAD, 0x11, 0x42, 0x60}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRom rom;
    rom.put(kMain, {0x58, 0xEA, 0xEA, 0xEA, 0xEA, 0x80, 0xFE});  // CLI; NOPs
    rom.put(0x8080, {0xEE, 0x00, 0x02, 0xAD, 0x11, 0x42, 0x40});
    rom.put(0x9400, c.routine);
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain));
    Cpu* cpu = m.cpu();
    // The state of an interrupt that arrived while native code was running. An IRQ needs its flag
    // in the console as well as the CPU's line, so that a read of $4211 has something to
    // acknowledge.
    cpu->nmiRequest = c.nmi;
    cpu->irqLine = c.irq;
    m.snes->irqFlag = c.irq;
    cpu->intPending = true;
    sync_from_vorn(cpu);
    g_cpu.flagI = 0;
    recomp_interp_call(0x009400, 0);
    EXPECT_EQ(m.wram(0x200), 0) << "not taken inside the interpreted routine";
    EXPECT_EQ(cpu->nmiRequest, c.nmiAfter);
    EXPECT_EQ(cpu->irqLine, c.irqAfter);
    EXPECT_EQ(cpu->intPending, c.nmiAfter || c.irqAfter);
    cpu->pc = kMain;  // where the hook would go on after the native routine
    cpu->flagI = false;
    // Enough steps for the handler's three instructions and some of the main code after it. The
    // handler's read of $4211 lowers the IRQ, so a second interrupt would show as 2 in $0200.
    for (int i = 0; i < 8; i++) cpu_runOpcode(cpu);
    EXPECT_EQ(m.wram(0x200), c.taken) << "taken by the CPU once it runs again";
  }
}

TEST(Interpreter, VblankPollingLoopFinishesByNudgingTheBeam) {
  // The switch is read once per process: a child of its own reads it set.
  in_child([] {
    TestRom rom;
    // A is 8 bits wide for the poll so that N takes bit 7 of $4212, the vertical blank flag. BPL
    // goes back as long as it is clear.
    rom.put(kMain, {0x80, 0xFE});
    // SEP #$20; loop: LDA $4212; BPL loop; REP #$20; RTS
    rom.put(0x9400, {0xE2, 0x20, 0xAD, 0x12, 0x42, 0x10, 0xFB, 0xC2, 0x20, 0x60});
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain));
    m.snes->hPos = 0;
    m.snes->vPos = 0;
    m.snes->inVblank = false;
    u64 cycles = m.snes->masterCycles;
    sync_from_vorn(m.cpu());
    setenv("HEXFORGE_INTERP_STATS", "1", 1);
    std::string err = stderr_of([] { recomp_interp_call(0x009400, 0); });
    unsetenv("HEXFORGE_INTERP_STATS");
    EXPECT_EQ(m.snes->vPos, 225);
    EXPECT_TRUE(m.snes->inVblank);
    EXPECT_EQ(m.snes->masterCycles, cycles) << "interpretation spends no machine time";
    std::smatch ops;
    ASSERT_TRUE(std::regex_search(err, ops, std::regex("ran (\\d+) ops")));
    // SEP, REP and RTS run once and each poll is two instructions, LDA and BPL. A count of 3203
    // operations therefore means 1600 polls.
    int polls = (std::stoi(ops[1]) - 3) / 2;
    EXPECT_NEAR(polls, 1600, 20);
  });
}

TEST(Interpreter, RoutineThatNeverReturnsHitsTheOperationCapWithTrace) {
  in_child([] {
    setenv("ZUL_INTERP_TRACE", "1", 1);
    TestRom rom;
    rom.put(kMain, {0x80, 0xFE});
    // The BRA at $9403 goes back 5 from $9405 to $9400, so just two addresses take turns in the
    // trace.
    rom.put(0x9400, {0xAD, 0x12, 0x42, 0x80, 0xFB});  // loop: LDA $4212; BRA loop
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain));
    sync_from_vorn(m.cpu());
    std::string err = stderr_of([] { recomp_interp_call(0x009400, 0); });
    std::string expected =
        "recomp_interp: $009400 exceeded 20000000-op cap (sp=1FFD start=1FFF pc=00:9403) — "
        "aborting\n  trace (last 64 opcodes, oldest first):\n";
    std::string line = " 009403 009400 009403 009400 009403 009400 009403 009400 009403 009400 009403 009400\n";
    // Twelve addresses to a line: five full lines make 60 and the last four complete the 64. The
    // trace ends with $9400, and the reported pc of $9403 is the instruction after it.
    for (int i = 0; i < 5; i++) expected += line;
    expected += " 009403 009400 009403 009400\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(g_cpu.sp, 0x1FFF) << "abort discards the sentinel";
  });
}

TEST(Interpreter, WatchedRegisterReportsOnlySystemBankWrites) {
  in_child([] {
    // The register is given in hexadecimal without a prefix.
    setenv("ZUL_WATCH_REG", "2100", 1);
    TestRom rom;
    rom.put(kMain, {0x80, 0xFE});
    // SEP #$20; LDA #$0F; STA $2100; STA $802100; STA $7E2100; REP #$20; RTS
    rom.put(0x9400, {0xE2, 0x20, 0xA9, 0x0F, 0x8D, 0x00, 0x21, 0x8F, 0x00, 0x21, 0x80, 0x8F,
                     0x00, 0x21, 0x7E, 0xC2, 0x20, 0x60});
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain));
    sync_from_vorn(m.cpu());
    std::string err = stderr_of([] { recomp_interp_call(0x009400, 0); });
    // The pc shown is the one after the store: the STA at $9404 is 3 bytes long and gives $9407,
    // the long STA there is 4 and gives $940B. The store to $7E2100 goes to work RAM and is not
    // reported.
    EXPECT_EQ(err, "WR $2100 <- 0F  pc=00:9407\nWR $2100 <- 0F  pc=00:940B\n");
  });
}

// --- profiling -------------------------------------------------------------------------

TEST(Profile, RanksTargetsWithEntryWidthsAndDumpIsDestructive) {
  in_child([] {
    TestRom rom;
    // SEP #$30; JSR $9A00; JSR $9A00; REP #$30; JSR $9A00; JSL $009B00; BRA *
    rom.put(kMain, {0xE2, 0x30, 0x20, 0x00, 0x9A, 0x20, 0x00, 0x9A, 0xC2, 0x30, 0x20, 0x00,
                    0x9A, 0x22, 0x00, 0x9B, 0x00, 0x80, 0xFE});
    rom.put(0x9A00, {0x60}).put(0x9B00, {0x6B});
    func_table_init();
    func_table_register(0x009A00, native_no_ticks);
    recomp_timed_profile_enable();
    Machine m(rom);
    // Offset 17 is the final BRA, reached after three calls of $9A00 and one of $9B00.
    ASSERT_TRUE(m.run_until(kMain + 17));
    std::string first = stderr_of([] { recomp_timed_profile_dump(10); });
    // $9A00 shows P as 30, from its earlier calls with M and X set. The third call came with both
    // clear, hence MULTI-MX. Only $9A00 is in the function table, so only its row says recompiled.
    EXPECT_EQ(first,
              "=== timed-recomp call profile: 2 distinct JSR/JSL targets ===\n"
              "# addr   count    P(entry) call flags\n"
              "PROF 009A00 3        30 JSR MULTI-MX recompiled\n"
              "PROF 009B00 1        00 JSL \n");
    // The first dump used up the counts: the header still knows two targets, but no row is printed
    // for them.
    std::string second = stderr_of([] { recomp_timed_profile_dump(10); });
    EXPECT_EQ(second,
              "=== timed-recomp call profile: 2 distinct JSR/JSL targets ===\n"
              "# addr   count    P(entry) call flags\n");
  });
}

TEST(Profile, FrequentTargetMovesTowardsTheFront) {
  in_child([] {
    tally_call(0x010000, 1, 1, 0);
    tally_call(0x020000, 1, 1, 0);
    tally_call(0x020000, 1, 1, 0);
    tally_call(0x020000, 1, 1, 0);
    // At this point $02 leads by 3 to 1. Two more hits bring $01 level at 3, and as the dump below
    // prints a single row, that row shows which of the two stands in front.
    tally_call(0x010000, 1, 1, 0);
    tally_call(0x010000, 1, 1, 0);
    // Equal counts print in table order: the later hit on $01 moved it back in front.
    std::string out = stderr_of([] { recomp_timed_profile_dump(1); });
    EXPECT_NE(out.find("PROF 010000 3 "), std::string::npos) << out;
  });
}

// --- validation ------------------------------------------------------------------------

// ROM $9C00: SEP #$20; LDA #$0F; STA $2100; REP #$20; LDA #$1234; STA $0120; RTS
TestRom rom_for_validation(int calls) {
  TestRom rom;
  u16 at = kMain;
  // Calls follow each other every 3 bytes, then come a NOP and the BRA that ends the run. That BRA
  // is at offset 4 for one call and at 13 for four.
  for (int i = 0; i < calls; i++, at += 3) rom.put(at, {0x20, 0x00, 0x9C});
  rom.put(at, {0xEA, 0x80, 0xFE});
  rom.put(0x9C00, {0xE2, 0x20, 0xA9, 0x0F, 0x8D, 0x00, 0x21, 0xC2, 0x20, 0xA9, 0x34, 0x12, 0x8D,
                   0x20, 0x01, 0x60});
  return rom;
}

// The defaults give the same results as the ROM routine, and each case changes one effect. Cases
// fill the fields by position, so a new field belongs at the end.
struct NativeVariant {
  u16 stored = 0x1234;
  bool writesIo = true;
  u16 finalA = 0x1234;
  u8 finalM = 0;
  bool stray = false;   // one more byte written, relative to the entry stack pointer
  // Counted from S inside the routine, $1FFD after the JSR. Offset 1 is $1FFE, the low byte of the
  // return address, -255 is $1EFE and -256 is $1EFD.
  int strayFromSp = 0;
};
NativeVariant g_variant;

void native_9C00() {
  const NativeVariant& v = g_variant;
  recomp_tick(16);
  g_cpu.flagM = 1;
  recomp_tick(16);
  // M is set at this point, so the load replaces the low byte only and the high byte of A has to
  // survive.
  g_cpu.a = u16((g_cpu.a & 0xFF00) | 0x0F);
  nz8(0x0F);
  recomp_tick(32);
  if (v.writesIo) bus_write8(g_cpu.dbr, 0x2100, 0x0F);
  recomp_tick(16);
  g_cpu.flagM = 0;
  recomp_tick(24);
  g_cpu.a = 0x1234;
  nz16(g_cpu.a);
  recomp_tick(40);
  // The word goes out as two bytes, and differences are counted by byte: $1235 against $1234
  // differs in the low one alone, hence "1 differ".
  bus_write8(g_cpu.dbr, 0x0120, u8(v.stored));
  bus_write8(g_cpu.dbr, 0x0121, u8(v.stored >> 8));
  // Scratch below the entry stack pointer is the routine's own and is not compared.
  bus_write8(0, u16(g_cpu.sp - 8), 0x5A);
  if (v.stray) bus_write8(0, u16(g_cpu.sp + v.strayFromSp), 0xA5);
  // Comes after nz16, so a changed A reaches the comparison with the flags of $1234 and only the
  // value differs.
  g_cpu.a = v.finalA;
  g_cpu.flagM = v.finalM;
  recomp_tick(14);
}

TEST(Validate, ComparesNativeRunWithRomRun) {
  struct Case {
    const char* name;
    NativeVariant variant;
    const char* counts;
    const char* detail;  // the rest of the line, as a regular expression
  } cases[] = {
      {"match", {}, "calls=1 mem_fail=0 reg_fail=0 mx_fail=0 skipped=0", ""},
      {"memory", {0x1235}, "calls=1 mem_fail=1 reg_fail=0 mx_fail=0 skipped=0",
       " first: call 1, frame \\d+: wram \\$00120 rom=34 native=35 \\(1 differ\\)"},
      {"I/O", {0x1234, false}, "calls=1 mem_fail=1 reg_fail=0 mx_fail=0 skipped=0",
       " first: call 1, frame \\d+: io \\$2100 rom=0F native=unwritten/00 \\(1 differ\\)"},
      {"registers", {0x1234, true, 0x1299}, "calls=1 mem_fail=0 reg_fail=1 mx_fail=0 skipped=0",
       " \\| reg: rom A=1234 X=\\w{4} Y=\\w{4} C\\d Z0 N0 V\\d M0 X0 "
       "/ native A=1299 X=\\w{4} Y=\\w{4} C\\d Z0 N0 V\\d M0 X0"},
      {"width", {0x1234, true, 0x1234, 1}, "calls=1 mem_fail=0 reg_fail=1 mx_fail=1 skipped=0",
       " \\| reg: rom .* M0 X0 / native .* M1 X0"},
      // The routine's stack area is the 256 bytes ending at the entry stack pointer.
      {"just above the stack area", {.stray = true, .strayFromSp = 1},
       "calls=1 mem_fail=1 reg_fail=0 mx_fail=0 skipped=0",
       " first: call 1, frame \\d+: wram \\$\\w{5} rom=\\w{2} native=A5 \\(1 differ\\)"},
      {"lowest byte of the stack area", {.stray = true, .strayFromSp = -255},
       "calls=1 mem_fail=0 reg_fail=0 mx_fail=0 skipped=0", ""},
      {"just below the stack area", {.stray = true, .strayFromSp = -256},
       "calls=1 mem_fail=1 reg_fail=0 mx_fail=0 skipped=0",
       " first: call 1, frame \\d+: wram \\$\\w{5} rom=\\w{2} native=A5 \\(1 differ\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      // The native routine reads its variant from the global, so this has to be set before the
      // machine runs.
      g_variant = c.variant;
      func_table_init();
      func_table_register_flags(0x009C00, native_9C00, 0);
      recomp_timed_add_validate(0x009C00, 0);
      Machine m(rom_for_validation(1));
      ASSERT_TRUE(m.run_until(kMain + 4));
      EXPECT_EQ(m.wram16(0x120), 0x1234) << "the ROM routine's result stands";
      // A validated call does not count as an intercept, because the ROM routine's run is the one
      // that is kept.
      EXPECT_EQ(recomp_timed_intercept_hits(), 0);
      std::string report = stderr_of([] { recomp_timed_validate_report(); });
      std::string head = std::string("VALIDATE 009C00 ") + c.counts;
      ASSERT_EQ(report.rfind(head, 0), 0u) << report;
      ASSERT_EQ(report.back(), '\n');
      // Cuts off the fixed counts and the newline. What remains must match the pattern as a whole,
      // so an empty pattern demands that no difference is described.
      std::string rest = report.substr(head.size(), report.size() - head.size() - 1);
      EXPECT_TRUE(std::regex_match(rest, std::regex(c.detail))) << report;
    });
  }
}

TEST(Validate, AttemptsPerRoutineFollowTheEnvironmentLimit) {
  struct Case {
    const char* value;
    // The cartridge makes four calls, so 4 means that the limit was not reached. Zero, empty,
    // non-numeric and negative values all switch validation off.
    int validated;
  } cases[] = {{nullptr, 4}, {"2", 2}, {"0", 0}, {"", 0}, {"abc", 0}, {"-1", 0}, {"99999999999", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    in_child([&] {
      set_env("HEXFORGE_VALIDATE_MAX", c.value);
      g_variant = {};
      func_table_init();
      func_table_register_flags(0x009C00, native_9C00, 0);
      recomp_timed_add_validate(0x009C00, 0);
      Machine m(rom_for_validation(4));
      ASSERT_TRUE(m.run_until(kMain + 13));
      std::string report = stderr_of([] { recomp_timed_validate_report(); });
      EXPECT_EQ(report, "VALIDATE 009C00 calls=" + std::to_string(c.validated) +
                            " mem_fail=0 reg_fail=0 mx_fail=0 skipped=0\n");
      // Each call is either validated or taken by the native routine: with "2", two are compared
      // and the other two count as hits.
      EXPECT_EQ(recomp_timed_intercept_hits(), 4 - c.validated) << "the rest ran natively";
    });
  }
}

TEST(Validate, RunThatFallsBackToInterpreterIsSkipped) {
  in_child([] {
    func_table_init();
    // This routine calls $9200, which has no native version here, and the interpreter it then
    // needs makes the comparison count as skipped instead of as a call.
    func_table_register_flags(0x009000, native_9000_nested, 0);
    func_table_register(0x009100, native_9100);
    recomp_timed_add_validate(0x009000, 0);
    TestRom rom;
    rom.put(kMain, {0x20, 0x00, 0x90, 0xEA, 0x80, 0xFE});
    // In ROM the routine is a bare RTS, so $5555 at $0106 could only be left over from the native
    // run.
    rom.put(0x9000, {0x60});
    rom.put(0x9200, {0xA9, 0x55, 0x55, 0x8D, 0x06, 0x01, 0x60});
    Machine m(rom);
    ASSERT_TRUE(m.run_until(kMain + 4));
    EXPECT_EQ(m.wram16(0x106), 0) << "the native run was rolled back";
    std::string report = stderr_of([] { recomp_timed_validate_report(); });
    EXPECT_EQ(report, "VALIDATE 009000 calls=0 mem_fail=0 reg_fail=0 mx_fail=0 skipped=1\n");
  });
}

}  // namespace
