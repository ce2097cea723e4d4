// Lockstep verification on the demo cartridge: a clean run, faults planted in a native
// routine found with their frame, routine and address, and a build without native
// routines refused.
#include "runtime/lockstep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime_harness.h"
#include "support/test_files.h"
#include "support/xvfb_session.h"
#include "tools/translator/analysis.h"
#include "tools/translator/emit.h"
#include "tools/translator/opcodes.h"

namespace {

std::vector<u8> demo_rom() {
  std::ifstream f(VH_DEMO_ROM, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// The demo's routine entered once a frame (JSL world_tick, catalogued in bank $02).
u32 world_tick() {
  std::ifstream f(std::string(VH_BINARY_DIR) + "/demo/varnhold_demo.labels");
  std::string kind, value, name;
  while (f >> kind >> value >> name)
    if (name == ".world_tick") return 0x020000 | (std::stoul(value, nullptr, 16) & 0xFFFF);
  return 0;
}

// The demo booted the way the shell boots it, with the build's routines registered.
struct Booted {
  Snes* snes = nullptr;
  std::vector<u8> rom = demo_rom();
  explicit Booted(bool native = true) {
    func_table_init();
    if (native) gen_register_all();
    snes = snes_init();
    EXPECT_TRUE(snes_loadRom(snes, rom.data(), int(rom.size())));
    snes_reset(snes, true);
    hexforge_set_snes(snes);
    recomp_timed_recomp_enable();
  }
  ~Booted() {
    recomp_timed_recomp_disable();
    hexforge_set_snes(nullptr);
    snes_free(snes);
  }
};

// Pad word of player 1 in frame f: the d-pad and A pressed now and then, so the demo
// moves its sprites and switches scenes.
u16 pad_for(long f) {
  static constexpr u16 kPattern[] = {0x0000, 0x0100, 0x0100, 0x0080, 0x0000, 0x8800, 0x0400, 0x0000};
  return kPattern[(f / 20) % 8];
}

void set_pad(Snes* s, u16 pad) {
  for (int b = 0; b < 12; b++) snes_setButtonState(s, 1, b, (pad >> (15 - b)) & 1);
}

TEST(Lockstep, DemoRunsCleanInEveryMode) {
  for (u8 mode : {kLockstepConsole, kLockstepFrames, kLockstepCalls}) {
    SCOPED_TRACE(mode);
    rt::in_child([mode] {
      Booted b;
      // Started after a few frames, as the shell may: both halves of the render buffer
      // hold pictures by then.
      for (int f = 0; f < 7; f++) snes_runFrame(b.snes);
      VhLockstep* ls = lockstep_create(b.snes, mode);
      ASSERT_NE(ls, nullptr);
      const long frames = mode == kLockstepCalls ? 120 : 400;
      for (long f = 0; f < frames; f++) {
        set_pad(b.snes, pad_for(f));
        lockstep_begin_frame(ls);
        snes_runFrame(b.snes);
        ASSERT_TRUE(lockstep_end_frame(ls)) << "frame " << f + 1;
      }
      EXPECT_EQ(lockstep_frames(ls), frames);
      // World tick alone runs once a frame, and it calls further routines.
      EXPECT_GT(lockstep_native_calls(ls), 2 * frames);
      lockstep_destroy(ls);
      EXPECT_EQ(hexforge_get_snes(), b.snes);
    });
  }
}

// A native routine made wrong from one frame on: the first report names that frame, the
// routine and the first thing that differs, with both values.
TEST(Lockstep, PlantedFaultIsNamedWithFrameRoutineAndAddress) {
  struct Case {
    const char* name;
    u8 mode;
    int fault;  // 0: a work RAM byte, 1: the accumulator, 2: extra machine time
    const char* expect;
  } cases[] = {
      {"wram byte, frames", kLockstepFrames, 0, "wram $7E1F40 native="},
      {"wram byte, calls", kLockstepCalls, 0, "wram $7E1F40 native="},
      // The caller overwrites A at once: only the comparison after every call sees it.
      {"accumulator, calls", kLockstepCalls, 1, "cpu register A native="},
      {"time", kLockstepFrames, 2, "master clock native="},
      // Against the console the same faults are seen at the end of the frame.
      {"wram byte, console", kLockstepConsole, 0, "wram $7E1F40 native="},
      {"time, console", kLockstepConsole, 2, "master clock native="},  // the frame ends later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt::in_child([&c] {
      static NativeFn s_real;
      static bool s_on;
      static int s_fault;
      Booted b;
      const u32 addr = world_tick();
      ASSERT_NE(addr, 0u);
      s_real = func_table_lookup(addr);
      ASSERT_NE(s_real, nullptr);
      s_on = false;
      s_fault = c.fault;
      func_table_register(addr, [] {
        s_real();
        if (!s_on) return;
        if (s_fault == 0) bus_write8(0x7E, 0x1F40, u8(bus_read8(0x7E, 0x1F40) ^ 0x5A));
        if (s_fault == 1) g_cpu.a ^= 0x0100;
        if (s_fault == 2) recomp_tick(8);
      });
      VhLockstep* ls = lockstep_create(b.snes, c.mode);
      ASSERT_NE(ls, nullptr);
      std::string err;
      long failed = 0;
      for (long f = 1; f <= 60 && !failed; f++) {
        s_on = f >= 37;
        set_pad(b.snes, pad_for(f));
        lockstep_begin_frame(ls);
        snes_runFrame(b.snes);
        err = rt::stderr_of([&] {
          if (!lockstep_end_frame(ls)) failed = f;
        });
      }
      EXPECT_EQ(failed, 37) << err;
      char routine[40];
      const bool console = c.mode == kLockstepConsole;
      snprintf(routine, sizeof routine, console ? "routine last run natively $%06X" : "native routine $%06X", addr);
      EXPECT_EQ(err.rfind(console ? "[VERIFY] difference in frame 37 from the console, " : "[VERIFY] difference in frame 37 after ", 0),
                0u)
          << err;
      // The twin traces the difference to the call that made it; against the console the
      // report names the routine last run natively.
      if (!console) {
        EXPECT_NE(err.find(routine), std::string::npos) << err;
      }
      EXPECT_NE(err.find(c.expect), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      if (c.fault == 0) {
        unsigned native = 0, interp = 0;
        ASSERT_EQ(sscanf(err.c_str() + err.find("native="), console ? "native=%x console=%x" : "native=%x interpreted=%x",
                         &native, &interp),
                  2)
            << err;
        EXPECT_EQ(native ^ interp, 0x5Au) << err;
      }
      lockstep_destroy(ls);
    });
  }
}

TEST(Lockstep, BuildWithoutNativeRoutinesSaysSoAndRefuses) {
  rt::in_child([] {
    Booted b(false);
    VhLockstep* ls = nullptr;
    std::string err = rt::stderr_of([&] { ls = lockstep_create(b.snes, kLockstepFrames); });
    EXPECT_EQ(ls, nullptr);
    EXPECT_EQ(err, "[VERIFY] this build has no native routines for this cartridge: nothing to compare\n");
    err = rt::stderr_of([&] { EXPECT_EQ(lockstep_run(b.snes, 10, kLockstepFrames, nullptr, nullptr, 0), 1); });
    EXPECT_NE(err.find("no native routines"), std::string::npos) << err;
  });
}

// The shell's --verify: headless it runs the frames asked for in lockstep and ends on the
// one verdict line; a cartridge this build has no routines for is refused.
TEST(Lockstep, ShellVerifyRunsTheFramesAndGivesOneVerdict) {
  ScratchDir dir;
  write_bytes(dir.file("plain.sfc"), rt::TestRom().image());
  struct Case {
    std::string rom;
    int status;
    const char* out;  // the [VERIFY] lines of standard output, up to the call count
    const char* err;  // a piece of standard error
    const char* extra;  // more options
  } cases[] = {
      {VH_DEMO_ROM, 0, "[VERIFY] 150 frames, ", "", "--verify=150"},
      {VH_DEMO_ROM, 0, "[VERIFY] 150 frames, ", "", "--verify-interpreted=150"},
      {dir.file("plain.sfc"), 1, "", "[VERIFY] this build has no native routines for this cartridge: nothing to compare\n",
       "--verify=150"},
      // A state loaded before the first frame: the twin must start from it too, or the first
      // frame already differs.
      {VH_DEMO_ROM, 0, "[VERIFY] 150 frames, ", "", "--verify=150 --load-state=mid.vhs"},
  };
  std::string save = "cd " + dir.path.string() + " && " + VH_BINARY_DIR +
                     "/varnhold --headless --frames=240 --save-state=mid.vhs " + VH_DEMO_ROM + " >/dev/null 2>&1";
  ASSERT_EQ(system(save.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    std::string cmd = "cd " + dir.path.string() + " && " + VH_BINARY_DIR + "/varnhold --headless " + c.extra + " " + c.rom +
                      " >out.txt 2>err.txt";
    int raw = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    std::string out = read_text(dir.file("out.txt")), err = read_text(dir.file("err.txt")), verdict;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("[VERIFY]", 0) == 0 || line.rfind("[PASS]", 0) == 0) verdict += line + "\n";
    if (c.status == 0) {
      EXPECT_EQ(verdict.rfind(c.out, 0), 0u) << out;
      EXPECT_NE(verdict.find(" native calls: no difference\n"), std::string::npos) << out;
      EXPECT_EQ(std::count(verdict.begin(), verdict.end(), '\n'), 1) << out;
    } else {
      EXPECT_EQ(verdict, "") << out;
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
  }
}

// Windowed, the game boots at once and runs its frames in lockstep while the pointer moves
// over the picture: what the mouse layer writes into work RAM between frames reaches both
// machines, so the run still ends on the clean verdict. The run goes on until the pointer's
// moves are done (the game's picture first on the screen), however slowly they come.
TEST(Lockstep, WindowedVerifyKeepsTheShellsInputOnBothMachines) {
  const std::string missing = xvfb_unavailable_reason();
  if (!missing.empty()) GTEST_SKIP() << missing;
  XvfbSession session;
  ASSERT_TRUE(session.start_display()) << "could not start Xvfb";
  write_text(session.dir / "varnhold.ini", "[boot]\nauto_boot = true\n");
  session.start_program({"--verify", VH_DEMO_ROM});
  const unsigned long window = session.find_window();
  ASSERT_NE(window, 0u) << session.file_text("stderr.txt");
  ASSERT_TRUE(XvfbSession::picture_shown(
      session.wait_for_screen(window, session.dir / "game.png", XvfbSession::picture_shown)));
  for (int i = 0; i < 12; i++) {
    session.point_at(window, 200 + 37 * i, 120 + 23 * (i % 5));
    session.xdotool(i % 3 == 0 ? "click 1" : "mousemove_relative 3 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_TRUE(session.program_running()) << session.file_text("stdout.txt") << session.file_text("stderr.txt");
  kill(session.program, SIGTERM);
  ASSERT_TRUE(session.wait_exit(std::chrono::seconds(60)));
  EXPECT_EQ(session.program_status, 0) << session.file_text("stderr.txt");
  const std::string out = session.file_text("stdout.txt");
  int frames = 0;
  const size_t at = out.find("[VERIFY] ");
  ASSERT_NE(at, std::string::npos) << out << session.file_text("stderr.txt");
  ASSERT_EQ(sscanf(out.c_str() + at, "[VERIFY] %d frames, ", &frames), 1) << out;
  EXPECT_GT(frames, 0) << out;
  EXPECT_NE(out.find(" native calls: no difference\n"), std::string::npos) << out;
}

// Against the console the whole machine is compared: with the hook off no native code runs
// and the two machines stay equal frame after frame; a change planted into one component of
// the shell's machine is then reported with the frame, the component, the address and both
// values.
TEST(Lockstep, ConsoleComparisonNamesTheComponentThatDiffers) {
  struct Case {
    const char* name;
    u32 addr;  // written on the shell's machine only
    u8 value;
    const char* expect;
  } cases[] = {
      {"work RAM", 0x7E1F40, 0x5A, "wram $7E1F40 native="},
      {"window position, invisible", 0x002126, 0x37, "ppu state byte $"},
      {"work RAM port address", 0x002182, 0x5C, "system state byte $"},
      {"audio port", 0x002143, 0xA7, "audio unit state byte $"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt::in_child([&c] {
      Booted b;
      for (int f = 0; f < 5; f++) snes_runFrame(b.snes);
      VhLockstep* ls = lockstep_create(b.snes, kLockstepConsole);
      ASSERT_NE(ls, nullptr);
      recomp_timed_recomp_disable();
      for (int f = 0; f < 20; f++) ASSERT_TRUE(lockstep_frame(ls)) << "frame " << f + 1;
      lockstep_begin_frame(ls);
      snes_write(b.snes, c.addr, c.value);
      snes_runFrame(b.snes);
      std::string err = rt::stderr_of([&] { EXPECT_FALSE(lockstep_end_frame(ls)); });
      EXPECT_EQ(err.rfind("[VERIFY] difference in frame 21 from the console, no routine run natively yet: ", 0), 0u)
          << err;
      EXPECT_NE(err.find(c.expect), std::string::npos) << err;
      EXPECT_NE(err.find(" console="), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      lockstep_destroy(ls);
    });
  }
}

// Native code leaves for the CPU at exactly the instructions the translator has no
// rendering for, and the twin leaves at the same ones.
TEST(Lockstep, TwinLeavesWhereTranslatedCodeLeaves) {
  for (int op = 0; op < 256; op++) {
    TrNode n{};
    n.addr = 0x008000;
    n.state = 3;
    n.bytes[0] = u8(op);
    n.len = 4;
    const bool renders = analysis_translatable(u8(op)) && emit_instruction(n, nullptr, nullptr, nullptr);
    EXPECT_EQ(lockstep_leaves_native(u8(op)), !renders) << "opcode $" << std::hex << op;
  }
}

// The console check: a machine without native code on the CPU's own timing runs the same
// frames; a shell frame that ran two console frames, or lost an NMI, is reported with both
// counts.
TEST(Lockstep, ConsoleCheckSeesFramesAndInterruptsTheShellsFrameDidNotMatch) {
  struct Case {
    const char* name;
    int fault;  // 0: two console frames in one, 1: the NMI request dropped
    const char* expect;
  } cases[] = {
      {"two frames", 0, "native 2 frames, 2 NMIs, 2 IRQs; console 1 frames, 1 NMIs, 1 IRQs"},
      {"lost NMI", 1, "native 1 frames, 0 NMIs, 1 IRQs; console 1 frames, 1 NMIs, 1 IRQs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt::in_child([&c] {
      Booted b;
      for (int f = 0; f < 30; f++) snes_runFrame(b.snes);
      VhLockstep* ls = lockstep_create(b.snes, kLockstepFrames);
      ASSERT_NE(ls, nullptr);
      for (int f = 0; f < 3; f++) ASSERT_TRUE(lockstep_frame(ls)) << "clean frames first";
      lockstep_begin_frame(ls);
      Snes* s = b.snes;
      if (c.fault == 0) {
        snes_runFrame(s);
        snes_runFrame(s);
      } else {
        // The vertical blank's NMI, requested as the last frame ended, taken away.
        ASSERT_TRUE(s->cpu->nmiRequest);
        s->cpu->nmiRequest = false;
        s->cpu->intPending = false;
        snes_runFrame(s);
      }
      std::string err = rt::stderr_of([&] { EXPECT_FALSE(lockstep_end_frame(ls)); });
      EXPECT_EQ(err.rfind("[VERIFY] frame 4 differs from the console: ", 0), 0u) << err;
      EXPECT_NE(err.find(c.expect), std::string::npos) << err;
      lockstep_destroy(ls);
    });
  }
}

}  // namespace
