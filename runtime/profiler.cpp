// The call profile: a tally of JSR/JSL targets kept roughly in order of use.
#include "runtime/profiler.h"

#include <cstdio>

#include "runtime/bus.h"
#include "runtime/func_table.h"
#include "snes/cpu.h"

// Tallies call targets in a fixed table that lives for the whole run. The step function decodes
// the instruction at the program counter and hands target and widths to tally_call, which searches
// linearly; the dump then picks out the largest counts.
static constexpr int kMaxTally = 8192;
static TallyEntry s_tally[kMaxTally];
static int s_tally_n = 0;
u8 g_recomp_profile_on = 0;

void recomp_timed_profile_enable() { g_recomp_profile_on = 1; }

void tally_call(u32 target, u8 m, u8 x, u8 isLong) {
  for (int i = 0; i < s_tally_n; i++) {
    TallyEntry& e = s_tally[i];
    if (e.addr != target) continue;
    e.count++;
    // The entry keeps the widths of its first call; this mark stays set once a later call differs.
    if (e.m != m || e.x != x) e.multiMx = 1;
    // One place towards the front per hit keeps hot targets early in the search.
    if (i > 0) {
      TallyEntry t = s_tally[i - 1];
      s_tally[i - 1] = e;
      s_tally[i] = t;
    }
    return;
  }
  // When the table is full, new targets are dropped but known ones still count.
  if (s_tally_n >= kMaxTally) return;
  s_tally[s_tally_n++] = TallyEntry{target, 1, m, x, 0, isLong};
}

void recomp_profile_step(const Cpu* cpu) {
  u8 op = bus_read8(cpu->pbr, cpu->pc);
  if (op == 0x20) {
    u8 lo = bus_read8(cpu->pbr, u16(cpu->pc + 1));
    u8 hi = bus_read8(cpu->pbr, u16(cpu->pc + 2));
    // JSR stays in the caller's bank: bank 0x80 with operand bytes 34 12 gives $801234.
    tally_call(u32(cpu->pbr) << 16 | u32(hi) << 8 | lo, cpu->flagM, cpu->flagX, 0);
  } else if (op == 0x22) {
    u8 lo = bus_read8(cpu->pbr, u16(cpu->pc + 1));
    u8 hi = bus_read8(cpu->pbr, u16(cpu->pc + 2));
    u8 bank = bus_read8(cpu->pbr, u16(cpu->pc + 3));
    tally_call(u32(bank) << 16 | u32(hi) << 8 | lo, cpu->flagM, cpu->flagX, 1);
  }
}

void recomp_timed_profile_dump(int maxLines) {
  fprintf(stderr, "=== timed-recomp call profile: %d distinct JSR/JSL targets ===\n", s_tally_n);
  fprintf(stderr, "# addr   count    P(entry) call flags\n");
  for (int line = 0; line < maxLines; line++) {
    int best = -1;
    // Selects the largest remaining count; on a tie the earlier entry wins.
    for (int i = 0; i < s_tally_n; i++)
      if (s_tally[i].count > 0 && (best < 0 || s_tally[i].count > s_tally[best].count)) best = i;
    if (best < 0) break;
    TallyEntry& e = s_tally[best];
    fprintf(stderr, "PROF %06X %-8lu %02X %s %s%s\n", e.addr, static_cast<unsigned long>(e.count),
            (e.m ? 0x20 : 0) | (e.x ? 0x10 : 0), e.isLong ? "JSL" : "JSR",
            e.multiMx ? "MULTI-MX " : "", func_table_lookup(e.addr) ? "recompiled" : "");
    // Clearing the count lets the next pass find the runner-up. The entry itself stays, so the
    // distinct total still includes it.
    e.count = 0;
  }
}
