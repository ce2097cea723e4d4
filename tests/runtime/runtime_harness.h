// Shared by the runtime tests: a 32 KiB LoROM test cartridge assembled by hand, a
// machine booted the way the shell boots one, and a way to run a scenario in a child
// process (the runtime's tables and environment caches live for the whole process).
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/cpu_handover.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/profiler.h"
#include "runtime/recomp_compat.h"
#include "runtime/recomp_interp.h"
#include "runtime/validator.h"
#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

namespace rt {

// Test programs start at $00:8100 after a prologue that enters native mode with 16-bit
// registers, S = $1FFF, D = 0 and DB = 0. Every vector points at an RTI.
constexpr u16 kMain = 0x8100;

struct TestRom {
  std::vector<u8> data = std::vector<u8>(0x8000, 0xEA);

  TestRom() {
    put(0x8000, {0x78, 0x18, 0xFB,        // SEI; CLC; XCE
                 0xC2, 0x30,              // REP #$30
                 0xA2, 0xFF, 0x1F, 0x9A,  // LDX #$1FFF; TXS
                 0xA9, 0x00, 0x00, 0x5B,  // LDA #$0000; TCD
                 0x4C, 0x00, 0x81});      // JMP $8100
    put(0x8080, {0x40});                  // RTI
  }

  // Places bytes at a bank-0 ROM address ($8000-$FFFF).
  TestRom& put(u16 addr, std::initializer_list<u8> bytes) {
    size_t at = addr - 0x8000;
    for (u8 b : bytes) data.at(at++) = b;
    return *this;
  }

  std::vector<u8> image() const {
    std::vector<u8> rom = data;
    const char title[] = "RUNTIME TEST CART    ";
    for (int i = 0; i < 21; i++) rom[0x7FC0 + i] = u8(title[i]);
    rom[0x7FD5] = 0x20;  // LoROM, slow
    rom[0x7FD6] = 0x00;
    rom[0x7FD7] = 0x05;  // 32 KiB
    rom[0x7FD8] = 0x00;
    rom[0x7FD9] = 0x01;
    for (int v = 0x7FE4; v < 0x8000; v += 2) {
      rom[v] = 0x80;
      rom[v + 1] = 0x80;
    }
    rom[0x7FFC] = 0x00;  // reset -> $8000
    rom[0x7FFD] = 0x80;
    rom[0x7FDC] = 0x00;
    rom[0x7FDD] = 0x00;
    rom[0x7FDE] = 0xFF;
    rom[0x7FDF] = 0xFF;
    u16 sum = 0;
    for (u8 b : rom) sum = u16(sum + b);
    rom[0x7FDC] = u8(~sum);
    rom[0x7FDD] = u8(~sum >> 8);
    rom[0x7FDE] = u8(sum);
    rom[0x7FDF] = u8(sum >> 8);
    return rom;
  }
};

// A machine made current and hooked, as the shell boots one.
struct Machine {
  Snes* snes = nullptr;

  explicit Machine(const TestRom& rom) {
    std::vector<u8> img = rom.image();
    snes = snes_init();
    snes_loadRom(snes, img.data(), int(img.size()));
    snes_reset(snes, true);
    // Power-on work RAM holds a fill pattern; the tests read cells they expect at zero.
    memset(snes->wram, 0, sizeof snes->wram);
    hexforge_set_snes(snes);
    recomp_timed_recomp_enable();
  }
  ~Machine() {
    recomp_timed_recomp_disable();
    hexforge_set_snes(nullptr);
    snes_free(snes);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Cpu* cpu() const { return snes->cpu; }
  u8 wram(u32 offset) const { return snes->wram[offset]; }
  u16 wram16(u32 offset) const { return u16(snes->wram[offset] | snes->wram[offset + 1] << 8); }

  // Steps the CPU until it stands at $00:pc; false if that takes more than `limit` steps.
  bool run_until(u16 pc, int limit = 200000) {
    for (int i = 0; i < limit; i++) {
      if (cpu()->pbr == 0 && cpu()->pc == pc && !cpu()->resetRequest) return true;
      cpu_runOpcode(cpu());
    }
    return false;
  }
};

// Native helpers following the translated-routine contract.
inline void nz16(u16 v) {
  g_cpu.flagZ = v == 0;
  g_cpu.flagN = v >> 15;
}
inline void nz8(u8 v) {
  g_cpu.flagZ = v == 0;
  g_cpu.flagN = v >> 7;
}
// JSR absolute from offset p of bank 0 to t: push p+2, dispatch, drop the return address.
inline bool native_jsr(u16 p, u16 t) {
  recomp_tick(30);
  u16 ret = u16(p + 2);
  bus_write8(0, g_cpu.sp--, u8(ret >> 8));
  bus_write8(0, g_cpu.sp--, u8(ret));
  bool ok = func_table_call_jsr(t);
  g_cpu.sp = u16(g_cpu.sp + 2);
  return ok;
}

// Runs `body` in a fresh process: this test program re-executed for the current test
// alone, so the runtime's process-wide tables and environment caches start unset.
// Failures inside are printed by the child and fail the test here. Calls are numbered
// per test so the child runs exactly the body it was started for.
template <class F>
void in_child(F body) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = std::string(info->test_suite_name()) + "." + info->name();
  static std::string s_test;
  static int s_index = 0;
  if (test != s_test) {
    s_test = test;
    s_index = 0;
  }
  int index = s_index++;
  if (const char* want = getenv("VH_RUNTIME_TEST_CHILD")) {
    if (atoi(want) != index) return;
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    std::string filter = "--gtest_filter=" + test;
    setenv("VH_RUNTIME_TEST_CHILD", std::to_string(index).c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), "--gtest_brief=1", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks in the child failed (see above)";
}

// Everything written to standard error while `body` runs.
template <class F>
std::string stderr_of(F body) {
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}

inline void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace rt
