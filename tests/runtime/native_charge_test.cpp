// The charges translated code makes in one step (nt_fetch_run, nt_fetch_implied,
// nt_fetch_taken), and an immediate operand fetched as a known byte, against the same
// accesses one by one (the operand as a data read), as the translator spells them
// without the fusion: from every window state around the edges of their room, both leave
// the same room, debt, open bus (in the window and on the machine) and poll answer.
// No machine is attached, so an access the window cannot take pays and shuts the window,
// which the one-by-one path does at the same access.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/cpu.h"
#include "runtime/machine.h"
#include "runtime/native_time.h"
#include "snes/cpu.h"

namespace {

struct Outcome {
  int room, full;
  int bus;
  bool busSet, pend;
  u8 machineBus;
  bool operator==(const Outcome&) const = default;
};

struct Start {
  int room;
  bool fastRom;
  u32 bank;
  bool nmi;
};

std::vector<u8> g_rom(0x8000), g_wram(0x20000);
u8 g_machineBus;
Cpu g_lines;

void open(const Start& s) {
  g_ntw = {};
  g_ntw.room = g_ntw.full = s.room;
  g_ntw.wram = g_wram.data();
  g_ntw.rom = g_rom.data();
  g_ntw.romMask = 0x7FFF;
  g_ntw.fastRom = s.fastRom;
  g_ntw.openBus = &g_machineBus;
  g_lines = {};
  g_lines.nmiRequest = s.nmi;
  g_ntw.cpu = &g_lines;
  g_machineBus = 0x5A;
  g_nt_pend = false;
  g_cpu.flagI = 0;
}

Outcome outcome() { return {g_ntw.room, g_ntw.full, g_ntw.bus, g_ntw.busSet, g_nt_pend, g_machineBus}; }

TEST(NativeCharges, FusedChargesLeaveTheWindowAsTheAccessesOneByOne) {
  for (u32 i = 0; i < g_rom.size(); i++) g_rom[i] = u8(i * 7 + 3);
  ASSERT_EQ(hexforge_get_snes(), nullptr);
  std::vector<Start> starts;
  for (int room : {0, 1, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 40})
    for (bool fast : {false, true})
      for (u32 bank : {0x000000u, 0x800000u})
        for (bool nmi : {false, true}) starts.push_back({room, fast, bank, nmi});
  int fused = 0;
  for (const Start& s : starts) {
    const u32 a = s.bank | 0x9000;
    const u8 b0 = 0xA2, b1 = 0x34, b2 = 0x12;
    // Fetch runs of one to four bytes with up to two internal cycles after them.
    for (int n = 1; n <= 4; n++)
      for (int idles = 0; idles <= 2; idles++) {
        const u8 bytes[4] = {b0, b1, b2, 0x99};
        open(s);
        for (int k = 0; k < n; k++) nt_fetch(a + u32(k), bytes[k]);
        for (int k = 0; k < idles; k++) nt_idle();
        const Outcome ref = outcome();
        open(s);
        if (nt_fetch_run(a, n, bytes[n - 1], idles)) fused++;
        else {
          for (int k = 0; k < n; k++) nt_fetch(a + u32(k), bytes[k]);
          for (int k = 0; k < idles; k++) nt_idle();
        }
        EXPECT_EQ(outcome(), ref) << "run of " << n << "+" << idles << " from room " << s.room << " fast " << s.fastRom
                                  << " bank " << s.bank << " nmi " << s.nmi;
      }
    // An implied form: the opcode fetch, the poll, then the next byte's read or an
    // internal cycle.
    open(s);
    nt_fetch(a, b0);
    nt_implied(a + 1);
    const Outcome refImplied = outcome();
    open(s);
    nt_fetch_implied(a, b0, a + 1);
    EXPECT_EQ(outcome(), refImplied) << "implied from room " << s.room << " fast " << s.fastRom << " bank " << s.bank
                                     << " nmi " << s.nmi;
    // An immediate operand, fetched as the byte known when translated: charged and left on
    // the bus as the data read of the same ROM byte.
    open(s);
    const u8 read = nt_read(a + 1);
    const Outcome refImmediate = outcome();
    open(s);
    nt_fetch(a + 1, g_rom[(a + 1) & 0x7FFF]);
    EXPECT_EQ(outcome(), refImmediate) << "immediate from room " << s.room << " fast " << s.fastRom << " bank " << s.bank
                                       << " nmi " << s.nmi;
    if (refImmediate.full != 0) {
      EXPECT_EQ(read, g_rom[(a + 1) & 0x7FFF]);
    }
    // A taken branch: the offset's fetch, the poll, an internal cycle.
    open(s);
    nt_fetch(a + 1, b1);
    nt_poll();
    nt_idle();
    const Outcome refTaken = outcome();
    open(s);
    nt_fetch_taken(a + 1, b1);
    EXPECT_EQ(outcome(), refTaken) << "taken from room " << s.room << " fast " << s.fastRom << " bank " << s.bank
                                   << " nmi " << s.nmi;
  }
  // Both sides of the room's edge were taken.
  EXPECT_GT(fused, 0);
  g_ntw = {};
}

}  // namespace
