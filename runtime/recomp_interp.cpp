// The meeting point of the emulated CPU and native code: the interception hook run
// before every instruction, the ROM interpreter that native code falls back to, and the
// profiling and validation services that ride on the hook.
#include "runtime/recomp_interp.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/recomp_compat.h"
#include "snes/apu.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

u8 g_recomp_validating = 0;
u8 g_recomp_frame_touched = 0;

// Decimal like atoi/atol, but an out-of-range value saturates instead of overflowing.
static long env_decimal(const char* text) {
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

static u16 stack_word(u16 sp) {
  u8 lo = bus_read8(0, u16(sp + 1));
  u8 hi = bus_read8(0, u16(sp + 2));
  return u16(lo | hi << 8);
}

// =====================================================================================
// Register exchange

void sync_from_vorn(Cpu* cpu) {
  g_cpu.a = cpu->a;
  g_cpu.x = cpu->x;
  g_cpu.y = cpu->y;
  g_cpu.sp = cpu->sp;
  g_cpu.dp = cpu->dp;
  g_cpu.dbr = cpu->dbr;
  g_cpu.pbr = cpu->pbr;
  g_cpu.flagC = cpu->flagC;
  g_cpu.flagZ = cpu->flagZ;
  g_cpu.flagV = cpu->flagV;
  g_cpu.flagN = cpu->flagN;
  g_cpu.flagI = cpu->flagI;
  g_cpu.flagD = cpu->flagD;
  g_cpu.flagX = cpu->flagX;
  g_cpu.flagM = cpu->flagM;
  g_cpu.flagE = cpu->flagE;
}

void sync_to_vorn(Cpu* cpu) {
  cpu->a = g_cpu.a;
  cpu->x = g_cpu.x;
  cpu->y = g_cpu.y;
  cpu->sp = g_cpu.sp;
  cpu->dp = g_cpu.dp;
  cpu->dbr = g_cpu.dbr;
  cpu->pbr = g_cpu.pbr;
  cpu->flagC = g_cpu.flagC != 0;
  cpu->flagZ = g_cpu.flagZ != 0;
  cpu->flagV = g_cpu.flagV != 0;
  cpu->flagN = g_cpu.flagN != 0;
  cpu->flagI = g_cpu.flagI != 0;
  cpu->flagD = g_cpu.flagD != 0;
  cpu->flagX = g_cpu.flagX != 0;
  cpu->flagM = g_cpu.flagM != 0;
  cpu->flagE = g_cpu.flagE != 0;
}

// =====================================================================================
// Intercept list and hook state

static constexpr int kMaxIntercepts = 128;
static InterceptEntry s_intercepts[kMaxIntercepts];
static int s_intercept_count = 0;
static int s_intercept_hits = 0;
static i32 s_timed_depth = 0;
static i32 s_redirect = -1;
static long extra = -2;  // cached ZUL_RECOMP_CYCLES

// The hook runs before every emulated instruction, so a one-bit-per-bucket filter
// rejects almost every program counter before the ordered scan of the list.
static constexpr u32 kFilterBits = 4096;
static u64 s_intercept_filter[kFilterBits / 64];

static u32 filter_bucket(u32 addr) { return (addr ^ (addr >> 12)) & (kFilterBits - 1); }

void recomp_timed_recomp_enable() { g_cpuRecompHook = timed_recomp_hook; }

void recomp_timed_recomp_disable() { g_cpuRecompHook = nullptr; }

void recomp_timed_add_intercept(u32 addr, u8 isLong) {
  for (int i = 0; i < s_intercept_count; i++)
    if (s_intercepts[i].addr == addr) return;
  if (s_intercept_count >= kMaxIntercepts) return;
  s_intercepts[s_intercept_count++] = InterceptEntry{addr, isLong};
  u32 b = filter_bucket(addr);
  s_intercept_filter[b / 64] |= u64(1) << (b % 64);
}

int recomp_timed_intercept_hits() { return s_intercept_hits; }

void recomp_set_redirect(u32 addr) { s_redirect = i32(addr & 0xFFFFFF); }

bool recomp_timed_spin(int cycles) {
  Snes* snes = hexforge_get_snes();
  if (s_timed_depth <= 0 || !snes) return false;
  snes_runCycles(snes, cycles);
  return true;
}

// =====================================================================================
// Leaving native code

u8 g_recomp_exit = 0;
i32 g_recomp_exit_armed = 0;
static u32 s_exit_addr = 0;
static long s_exit_count = 0;
// Where the outermost native run started: its frame, blanking and clock.
static u32 s_ref_frame = 0;
static bool s_ref_vblank = false;
static u64 s_ref_cycles = 0;
static long s_ref_edges = 0;

static void exit_reference(const Snes* snes) {
  if (!snes) return;
  s_ref_frame = snes->frameCount;
  s_ref_vblank = snes->inVblank;
  s_ref_cycles = snes->masterCycles;
  s_ref_edges = 0;
}

bool recomp_exit_due() {
  if (g_recomp_exit_armed <= 0) return false;
  const Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return false;
  const Cpu* cpu = snes->cpu;
  // What the CPU polls at the end of each instruction, with native code's I flag.
  if (cpu->nmiRequest || (cpu->irqLine && !g_cpu.flagI)) return true;
  // snes_runFrame ends a frame when the vertical blank starts: a run begun in the blank
  // may carry on past its end (line 0) but not into the next one. (At line 0 the new
  // frame is counted one step before the blank ends.)
  u32 frames = snes->frameCount - s_ref_frame;
  if (frames > (s_ref_vblank ? 1u : 0u)) return true;
  if (snes->inVblank && snes->vPos != 0 && (!s_ref_vblank || frames != 0)) return true;
  if (g_recomp_tick_on != 0) return snes->masterCycles - s_ref_cycles >= u64(kRecompExitBudget);
  return ++s_ref_edges >= kRecompExitEdgeBudget;
}

void recomp_exit(u32 addr) {
  s_exit_addr = addr & 0xFFFFFF;
  g_recomp_exit = 1;
}

bool recomp_exit_take(u32* addr) {
  if (!g_recomp_exit) return false;
  g_recomp_exit = 0;
  s_exit_count++;
  if (addr) *addr = s_exit_addr;
  return true;
}

long recomp_exit_count() { return s_exit_count; }

// Runs a native routine for a hook or a validation: armed for exits, with the reference
// point of the timing checks taken by the outermost run.
static void run_native(NativeFn fn) {
  if (g_recomp_exit_armed == 0) exit_reference(hexforge_get_snes());
  g_recomp_exit = 0;
  g_recomp_exit_armed++;
  s_timed_depth++;
  s_redirect = -1;
  fn();
  s_timed_depth--;
  g_recomp_exit_armed--;
}

// =====================================================================================
// Profiling

static constexpr int kMaxTally = 8192;
static TallyEntry s_tally[kMaxTally];
static int s_tally_n = 0;
static u8 s_profile = 0;

void recomp_timed_profile_enable() { s_profile = 1; }

void tally_call(u32 target, u8 m, u8 x, u8 isLong) {
  for (int i = 0; i < s_tally_n; i++) {
    TallyEntry& e = s_tally[i];
    if (e.addr != target) continue;
    e.count++;
    if (e.m != m || e.x != x) e.multiMx = 1;
    // One place towards the front per hit keeps hot targets early in the search.
    if (i > 0) {
      TallyEntry t = s_tally[i - 1];
      s_tally[i - 1] = e;
      s_tally[i] = t;
    }
    return;
  }
  if (s_tally_n >= kMaxTally) return;
  s_tally[s_tally_n++] = TallyEntry{target, 1, m, x, 0, isLong};
}

static void profile_step(Cpu* cpu) {
  u8 op = bus_read8(cpu->pbr, cpu->pc);
  if (op == 0x20) {
    u8 lo = bus_read8(cpu->pbr, u16(cpu->pc + 1));
    u8 hi = bus_read8(cpu->pbr, u16(cpu->pc + 2));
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
    for (int i = 0; i < s_tally_n; i++)
      if (s_tally[i].count > 0 && (best < 0 || s_tally[i].count > s_tally[best].count)) best = i;
    if (best < 0) break;
    TallyEntry& e = s_tally[best];
    fprintf(stderr, "PROF %06X %-8lu %02X %s %s%s\n", e.addr, static_cast<unsigned long>(e.count),
            (e.m ? 0x20 : 0) | (e.x ? 0x10 : 0), e.isLong ? "JSL" : "JSR",
            e.multiMx ? "MULTI-MX " : "", func_table_lookup(e.addr) ? "recompiled" : "");
    e.count = 0;
  }
}

// =====================================================================================
// Validation

static constexpr int kMaxValidate = 256;
static constexpr int kMaxPending = 8;
static constexpr int kIoRegs = 768;
static constexpr int kStateBufSize = 1 << 20;
static constexpr int kDefaultValidateMax = 300;

struct PendingValidation {
  i32 valIndex;
  u8 retBank;
  u16 retPc;
  u16 retSp;
  u16 entrySp;
  u8* wram;   // 128 KiB
  u16* vram;  // 32768 words
  u16* cgram;
  u16* oam;
  u8* oamHigh;
  u16 a, x, y, d;
  u8 dbr, c, z, n, v, m, xf;
  u8 nativeIo[kIoRegs];
  u8 nativeIoWritten[kIoRegs];
  u8 romIo[kIoRegs];
  u8 romIoWritten[kIoRegs];
};

static ValidateEntry s_val[kMaxValidate];
static int s_val_n = 0;
static PendingValidation s_pend[kMaxPending];
static int s_pend_n = 0;
static u8* s_state_buf = nullptr;
static PendingValidation* s_native_cap = nullptr;
static CpuWriteFn s_genuine_write = nullptr;
static long s_max = -1;  // cached HEXFORGE_VALIDATE_MAX; negative means "read again"
static i32 s_interp_calls = 0;

int io_index(u32 addr) {
  u8 bank = u8(addr >> 16);
  if ((bank >= 0x40 && bank <= 0x7F) || bank >= 0xC0) return -1;
  u16 off = u16(addr);
  // Data ports whose effect is compared through the memories they fill.
  if (off == 0x2104 || off == 0x2118 || off == 0x2119 || off == 0x2122 || off == 0x2180)
    return -1;
  if (off >= 0x2100 && off <= 0x21FF) return off - 0x2100;
  if (off >= 0x4200 && off <= 0x43FF) return off - 0x4100;
  return -1;
}

static u16 io_register(int index) { return u16(index < 256 ? 0x2100 + index : 0x4100 + index); }

void recomp_timed_add_validate(u32 addr, u8 isLong) {
  for (int i = 0; i < s_val_n; i++)
    if (s_val[i].addr == addr) return;
  if (s_val_n >= kMaxValidate) return;
  s_val[s_val_n] = ValidateEntry{};
  s_val[s_val_n].addr = addr;
  s_val[s_val_n].isLong = isLong;
  s_val_n++;
}

void recomp_validate_note_write(u32 addr, u8 value) {
  if (!s_native_cap) return;
  int i = io_index(addr);
  if (i < 0) return;
  s_native_cap->nativeIo[i] = value;
  s_native_cap->nativeIoWritten[i] = 1;
}

void genuine_write(Snes* machine, u32 addr, u8 value) {
  int i = io_index(addr);
  if (i >= 0) {
    for (int k = 0; k < s_pend_n; k++) {
      s_pend[k].romIo[i] = value;
      s_pend[k].romIoWritten[i] = 1;
    }
  }
  if (s_genuine_write) s_genuine_write(machine, addr, value);
}

static void drop_pending(Cpu* cpu) {
  s_pend_n--;
  if (s_pend_n == 0 && cpu->writeFn == genuine_write) cpu->writeFn = s_genuine_write;
}

// Adds one difference to the running count; only the first one is described.
struct DiffLog {
  int count = 0;
  char text[200] = "";
};

static void compare_run(Snes* snes, Cpu* cpu, PendingValidation& p) {
  ValidateEntry& e = s_val[p.valIndex];
  DiffLog log;
  auto note = [&log](auto... args) {
    if (log.count++ == 0) snprintf(log.text, sizeof log.text, args...);
  };
  // The routine's own stack area holds return addresses and scratch that legitimately differ.
  int stackLo = int(p.entrySp) - 255;
  int stackHi = int(p.entrySp);
  // Equal memories are the usual outcome: memcmp settles them, and the byte loops run
  // only over a region that differs, to name the differences.
  auto differs = [](const void* a, const void* b, int from, int to, size_t width) {
    if (to <= from) return false;
    return std::memcmp(static_cast<const u8*>(a) + from * width,
                       static_cast<const u8*>(b) + from * width, size_t(to - from) * width) != 0;
  };
  const int below = stackLo < 0 ? 0 : stackLo;
  const int above = stackHi + 1 > 0x20000 ? 0x20000 : stackHi + 1;
  if (differs(snes->wram, p.wram, 0, below, 1) || differs(snes->wram, p.wram, above, 0x20000, 1)) {
    for (int i = 0; i < 0x20000; i++) {
      if (i >= stackLo && i <= stackHi) continue;
      if (snes->wram[i] != p.wram[i])
        note("wram $%05X rom=%02X native=%02X", i, snes->wram[i], p.wram[i]);
    }
  }
  const Ppu* ppu = snes->ppu;
  if (ppu) {
    if (differs(ppu->vram, p.vram, 0, 0x8000, sizeof(u16)))
      for (int i = 0; i < 0x8000; i++)
        if (ppu->vram[i] != p.vram[i])
          note("vram word $%04X rom=%04X native=%04X", i, ppu->vram[i], p.vram[i]);
    for (int i = 0; i < 256; i++)
      if (ppu->cgram[i] != p.cgram[i])
        note("cgram $%02X rom=%04X native=%04X", i, ppu->cgram[i], p.cgram[i]);
    for (int i = 0; i < 256; i++)
      if (ppu->oam[i] != p.oam[i])
        note("oam word $%02X rom=%04X native=%04X", i, ppu->oam[i], p.oam[i]);
    for (int i = 0; i < 32; i++)
      if (ppu->oamHigh[i] != p.oamHigh[i])
        note("high oam $%02X rom=%02X native=%02X", i, ppu->oamHigh[i], p.oamHigh[i]);
  }
  for (int i = 0; i < kIoRegs; i++) {
    bool rw = p.romIoWritten[i], nw = p.nativeIoWritten[i];
    if (!rw && !nw) continue;
    if (rw && nw && p.romIo[i] == p.nativeIo[i]) continue;
    note("io $%04X rom=%s%02X native=%s%02X", io_register(i), rw ? "" : "unwritten/",
         rw ? p.romIo[i] : 0, nw ? "" : "unwritten/", nw ? p.nativeIo[i] : 0);
  }
  e.calls++;
  if (log.count != 0) {
    e.memFail++;
    if (e.firstDiff[0] == '\0')
      snprintf(e.firstDiff, sizeof e.firstDiff, "call %lu, frame %u: %s (%d differ)",
               static_cast<unsigned long>(e.calls), snes->frameCount, log.text, log.count);
    return;
  }
  u8 c = cpu->flagC, z = cpu->flagZ, n = cpu->flagN, v = cpu->flagV, m = cpu->flagM,
     xf = cpu->flagX;
  bool mxDiff = m != p.m || xf != p.xf;
  bool diff = cpu->a != p.a || cpu->x != p.x || cpu->y != p.y || cpu->dbr != p.dbr ||
              cpu->dp != p.d || c != p.c || z != p.z || n != p.n || v != p.v || mxDiff;
  if (!diff) return;
  e.regFail++;
  if (mxDiff) e.mxFail++;
  if (e.regDiff[0] == '\0')
    snprintf(e.regDiff, sizeof e.regDiff,
             "rom A=%04X X=%04X Y=%04X C%d Z%d N%d V%d M%d X%d / native A=%04X X=%04X Y=%04X C%d "
             "Z%d N%d V%d M%d X%d",
             cpu->a, cpu->x, cpu->y, c, z, n, v, m, xf, p.a, p.x, p.y, p.c, p.z, p.n, p.v, p.m,
             p.xf);
}

static void resolve_pending(Snes* snes, Cpu* cpu) {
  while (s_pend_n > 0) {
    PendingValidation& p = s_pend[s_pend_n - 1];
    if (cpu->pbr == p.retBank && cpu->pc == p.retPc && cpu->sp == p.retSp) {
      compare_run(snes, cpu, p);
      drop_pending(cpu);
    } else if (p.retSp >= cpu->sp) {
      return;  // the ROM routine is still running
    } else {
      s_val[p.valIndex].skipped++;  // its frame was popped without reaching the return point
      drop_pending(cpu);
    }
  }
}

// Snapshot buffers are allocated on first use of a slot and kept; false when memory is short.
static bool ensure_buffers(PendingValidation& p) {
  if (!s_state_buf) s_state_buf = static_cast<u8*>(malloc(kStateBufSize));
  if (!p.wram) p.wram = static_cast<u8*>(malloc(0x20000));
  if (!p.vram) p.vram = static_cast<u16*>(malloc(0x8000 * sizeof(u16)));
  if (!p.cgram) p.cgram = static_cast<u16*>(malloc(256 * sizeof(u16)));
  if (!p.oam) p.oam = static_cast<u16*>(malloc(256 * sizeof(u16)));
  if (!p.oamHigh) p.oamHigh = static_cast<u8*>(malloc(32));
  return s_state_buf && p.wram && p.vram && p.cgram && p.oam && p.oamHigh;
}

static long validate_max() {
  if (s_max < 0) {
    const char* text = getenv("HEXFORGE_VALIDATE_MAX");
    s_max = text ? env_decimal(text) : kDefaultValidateMax;
  }
  return s_max;
}

// Returns true when a validation run was started: the hook then lets the CPU execute
// the ROM routine in the restored machine.
static bool validate_step(Cpu* cpu) {
  Snes* snes = hexforge_get_snes();
  if (!snes) return false;
  resolve_pending(snes, cpu);

  u32 t = u32(cpu->pbr) << 16 | cpu->pc;
  int vi = -1;
  for (int i = 0; i < s_val_n; i++) {
    if (s_val[i].addr == t) {
      vi = i;
      break;
    }
  }
  if (vi < 0 || s_pend_n >= kMaxPending) return false;
  ValidateEntry& e = s_val[vi];
  if (long(e.calls) + long(e.skipped) >= validate_max()) return false;
  NativeFn fn = func_table_lookup(t);
  if (!fn || !snes->ppu) return false;

  PendingValidation& p = s_pend[s_pend_n];
  // A run that cannot be captured whole (no memory, or a state larger than the
  // buffer) is counted as skipped and the routine is intercepted as usual.
  if (!ensure_buffers(p)) {
    e.skipped++;
    return false;
  }
  int size = snes_saveState(snes, nullptr);
  if (size <= 0 || size > kStateBufSize) {
    e.skipped++;
    return false;
  }
  p.valIndex = vi;
  p.retPc = u16(stack_word(cpu->sp) + 1);
  p.entrySp = cpu->sp;
  if (e.isLong) {
    p.retBank = bus_read8(0, u16(cpu->sp + 3));
    p.retSp = u16(cpu->sp + 3);
  } else {
    p.retBank = cpu->pbr;
    p.retSp = u16(cpu->sp + 2);
  }
  size = snes_saveState(snes, s_state_buf);

  memset(p.nativeIoWritten, 0, sizeof p.nativeIoWritten);
  memset(p.romIoWritten, 0, sizeof p.romIoWritten);
  i32 interpBefore = s_interp_calls;
  s_native_cap = &p;

  sync_from_vorn(cpu);
  g_recomp_validating = 1;
  g_recomp_frame_touched = 0;
  run_native(fn);
  s_native_cap = nullptr;
  g_recomp_validating = 0;
  sync_to_vorn(cpu);

  // A run that left for the CPU did not finish the routine: nothing to compare (the
  // machine goes back to the entry and the CPU runs the ROM code from there).
  bool exited = recomp_exit_take(nullptr);
  bool unusable = exited || s_redirect != -1 || g_recomp_frame_touched || s_interp_calls != interpBefore;
  s_redirect = -1;

  memcpy(p.wram, snes->wram, 0x20000);
  memcpy(p.vram, snes->ppu->vram, 0x8000 * sizeof(u16));
  memcpy(p.cgram, snes->ppu->cgram, 256 * sizeof(u16));
  memcpy(p.oam, snes->ppu->oam, 256 * sizeof(u16));
  memcpy(p.oamHigh, snes->ppu->oamHigh, 32);
  p.a = cpu->a;
  p.x = cpu->x;
  p.y = cpu->y;
  p.d = cpu->dp;
  p.dbr = cpu->dbr;
  p.c = cpu->flagC;
  p.z = cpu->flagZ;
  p.n = cpu->flagN;
  p.v = cpu->flagV;
  p.m = cpu->flagM;
  p.xf = cpu->flagX;

  if (!snes_loadState(snes, s_state_buf, size)) {
    fprintf(stderr, "validate: state restore failed at $%06X (size %d)\n", t, size);
    abort();
  }
  if (unusable) {
    e.skipped++;
  } else {
    s_pend_n++;
    if (cpu->writeFn != genuine_write) {
      s_genuine_write = cpu->writeFn;
      cpu->writeFn = genuine_write;
    }
  }
  return true;
}

void recomp_timed_validate_report() {
  for (int i = 0; i < s_val_n; i++) {
    const ValidateEntry& e = s_val[i];
    fprintf(stderr, "VALIDATE %06X calls=%lu mem_fail=%lu reg_fail=%lu mx_fail=%lu skipped=%lu%s%s%s%s\n",
            e.addr, static_cast<unsigned long>(e.calls), static_cast<unsigned long>(e.memFail),
            static_cast<unsigned long>(e.regFail), static_cast<unsigned long>(e.mxFail),
            static_cast<unsigned long>(e.skipped), e.firstDiff[0] ? " first: " : "", e.firstDiff,
            e.regDiff[0] ? " | reg: " : "", e.regDiff);
  }
}

// =====================================================================================
// The hook

bool timed_recomp_hook(Cpu* cpu) {
  if (s_profile) profile_step(cpu);
  if (s_val_n > 0 && !g_recomp_validating && validate_step(cpu)) return false;
  if (s_intercept_count == 0) return false;

  u32 t = u32(cpu->pbr) << 16 | cpu->pc;
  u32 b = filter_bucket(t);
  if (!(s_intercept_filter[b / 64] >> (b % 64) & 1)) return false;
  int idx = -1;
  for (int i = 0; i < s_intercept_count; i++) {
    if (s_intercepts[i].addr == t) {
      idx = i;
      break;
    }
  }
  if (idx < 0) return false;
  NativeFn fn = func_table_lookup(t);
  if (!fn) return false;

  Snes* snes = hexforge_get_snes();
  if (getenv("ZUL_RECOMP_DEBUG"))
    fprintf(stderr, "[RECOMP] hit $%06X frame=%u db=%02X sp=%04X ret=%04X\n", t,
            snes ? snes->frameCount : 0u, cpu->dbr, cpu->sp, stack_word(cpu->sp));

  sync_from_vorn(cpu);
  run_native(fn);
  sync_to_vorn(cpu);

  u32 resume = 0;
  if (recomp_exit_take(&resume)) {
    // Left at an instruction boundary: the CPU goes on there in ROM code, the return
    // addresses of every routine still running on the emulated stack. It polls for
    // interrupts as at the end of an instruction, so one raised meanwhile is taken first.
    cpu->pc = u16(resume);
    cpu->pbr = u8(resume >> 16);
    cpu->intPending = cpu->nmiRequest || (cpu->irqLine && !cpu->flagI);
    s_redirect = -1;
    s_intercept_hits++;
    // Left where it was entered (an instruction it has no rendering for, or a loop back
    // to the entry): the CPU executes that instruction now, unless an interrupt comes
    // first, or the next step would enter native code there again. Nothing outside the
    // machine's state decides it, so machines in the same state go the same way.
    if (resume == t && !cpu->intPending) {
      u8 op = cpu->readFn(cpu->machine, resume);
      cpu->pc++;
      cpu_doOpcode(cpu, op);
    }
    return true;
  }
  if (s_redirect != -1) {
    cpu->pc = u16(s_redirect);
    cpu->pbr = u8(s_redirect >> 16);
    s_intercept_hits++;
    s_redirect = -1;
    return true;
  }
  if (extra == -2) {
    const char* text = getenv("ZUL_RECOMP_CYCLES");
    extra = text ? env_decimal(text) : 0;
  }
  if (extra > 0 && snes) snes_runCycles(snes, int(extra));

  u16 sp = cpu->sp;
  cpu->pc = u16(stack_word(sp) + 1);
  if (s_intercepts[idx].isLong) {
    cpu->pbr = bus_read8(0, u16(sp + 3));
    cpu->sp = u16(sp + 3);
  } else {
    cpu->sp = u16(sp + 2);
  }
  s_intercept_hits++;
  return true;
}

// =====================================================================================
// Interpreter fallback

static constexpr long kOpCap = 20000000;
static constexpr int kTraceLen = 64;

static u8 s_interp_enabled = 1;
static u8 s_interp_force = 0;
static u32 trc[kTraceLen];
static int trace_on = -1;
static long trace_exec = -2;
static long s_watch_reg = -2;
static long s_watch_addr = -2;

void recomp_interp_set_enabled(u8 on) { s_interp_enabled = on; }
u8 recomp_interp_enabled() { return s_interp_enabled; }
void recomp_interp_set_force(u8 on) { s_interp_force = on; }
u8 recomp_interp_force() { return s_interp_force; }

static long env_hex(const char* name) {
  const char* text = getenv(name);
  return text ? strtol(text, nullptr, 16) : -1;
}

u8 interp_read(Snes* machine, u32 addr) {
  if (machine) {
    u16 off = u16(addr);
    if (off >= 0x2140 && off <= 0x2143) {
      if (machine->apu) apu_runCycles(machine->apu, 64);
    } else if (off == 0x4212) {
      // No machine time passes while interpreting, so polling loops move the beam
      // themselves or they would never see the blanking they wait for.
      u32 h = u32(machine->hPos) + 192;
      if (h > 1363) {
        h -= 1364;
        machine->vPos++;
      }
      machine->hPos = u16(h);
      if (machine->vPos > 261) {
        machine->vPos = 0;
        machine->inVblank = false;
      } else {
        machine->inVblank = machine->vPos > 224;
      }
    }
  }
  return bus_read8(u8(addr >> 16), u16(addr));
}

void interp_write(Snes* machine, u32 addr, u8 value) {
  if (s_watch_reg == -2) s_watch_reg = env_hex("ZUL_WATCH_REG");
  if (s_watch_addr == -2) s_watch_addr = env_hex("ZUL_WATCH_ADDR");
  u16 off = u16(addr);
  if (machine && machine->cpu) {
    const Cpu* cpu = machine->cpu;
    if (s_watch_reg >= 0 && s_watch_reg == off && !(addr & 0x400000))
      fprintf(stderr, "WR $%04X <- %02X  pc=%02X:%04X\n", off, value, cpu->pbr, cpu->pc);
    if (s_watch_addr >= 0 && s_watch_addr == long(addr & 0xFFFFFF))
      fprintf(stderr, "WR $%06X <- %02X  pc=%02X:%04X\n", addr & 0xFFFFFF, value, cpu->pbr, cpu->pc);
  }
  if (machine && off >= 0x2140 && off <= 0x2143 && machine->apu) apu_runCycles(machine->apu, 64);
  bus_write8(u8(addr >> 16), off, value);
}

void interp_idle(Snes* machine, bool waiting) {}

// Steps the CPU core from its current PC until S is back at `start_sp` or above, with the
// untimed callbacks installed; true after an abort (WAI, STP or the operation cap), which
// leaves S at `start_sp`. `addr` names the routine in the messages.
static bool interp_run(Snes* snes, Cpu* cpu, u32 addr, u16 start_sp) {
  if (trace_on == -1) trace_on = getenv("ZUL_INTERP_TRACE") ? 1 : 0;
  if (trace_exec == -2) trace_exec = env_hex("ZUL_TRACE_EXEC");

  long ops = 0;
  int ring = 0;
  bool aborted = false;
  bool dmaHeld = false;
  u16 intLevel = 0;
  DmaChannel dmaCopy[8];
  for (;;) {
    if (i16(u16(start_sp - cpu->sp)) <= 0) break;
    if (cpu->intPending && !dmaHeld && snes->dma) {
      memcpy(dmaCopy, snes->dma->channel, sizeof dmaCopy);
      dmaHeld = true;
      intLevel = cpu->sp;
    }
    u32 at = u32(cpu->pbr) << 16 | cpu->pc;
    if (trace_on) trc[ring++ % kTraceLen] = at;
    if (trace_exec >= 0 && trace_exec == long(at)) {
      u16 ret = stack_word(cpu->sp);
      fprintf(stderr, "TRACE_EXEC $%06lX hit: sp=%04X ret=%04X (caller~%04X) entry-routine=$%06X\n",
              static_cast<unsigned long>(at), cpu->sp, ret, u16(ret - 2), addr);
    }
    cpu_runOpcode(cpu);
    // An interrupt handler that ran inside the routine gets its DMA channel
    // settings undone once it has returned.
    if (dmaHeld && i16(u16(cpu->sp - intLevel)) >= 0) {
      memcpy(snes->dma->channel, dmaCopy, sizeof dmaCopy);
      dmaHeld = false;
    }
    if (cpu->waiting || cpu->stopped) {
      fprintf(stderr,
              "recomp_interp: $%06X executed WAI/STP — aborting (this routine likely waits on NMI)\n",
              addr);
      aborted = true;
      break;
    }
    if (++ops == kOpCap + 1) {
      fprintf(stderr,
              "recomp_interp: $%06X exceeded %ld-op cap (sp=%04X start=%04X pc=%02X:%04X) — aborting\n",
              addr, kOpCap, cpu->sp, start_sp, cpu->pbr, cpu->pc);
      if (trace_on) {
        fprintf(stderr, "  trace (last %d opcodes, oldest first):\n", kTraceLen);
        int count = ring < kTraceLen ? ring : kTraceLen;
        for (int i = 0; i < count; i++) {
          fprintf(stderr, " %06X", trc[(ring - count + i) % kTraceLen]);
          if ((i + 1) % 12 == 0) fprintf(stderr, "\n");
        }
        fprintf(stderr, "\n");
      }
      aborted = true;
      break;
    }
  }
  if (aborted) cpu->sp = start_sp;
  if (getenv("HEXFORGE_INTERP_STATS"))
    fprintf(stderr, "[INTERP] $%06X ran %ld ops, end pc=%02X:%04X sp=%04X (start_sp=%04X)%s\n", addr,
            ops, cpu->pbr, cpu->pc, cpu->sp, start_sp, aborted ? " ABORTED" : "");
  return aborted;
}

// The CPU record set up for an untimed interpreted run and put back afterwards. The
// interrupt requests latched when it starts are held back meanwhile (an NMI that came
// while native code ran is not taken inside the interpreted routine) and latched again
// afterwards together with any still raised then, so the CPU takes them when it runs
// again: a vertical blank is never lost to a fallback.
struct InterpSession {
  Cpu* cpu;
  Snes* machine;
  CpuReadFn read;
  CpuWriteFn write;
  CpuIdleFn idle;
  bool irqLine, nmiRequest, intPending;
};

static InterpSession interp_begin(Snes* snes, Cpu* cpu) {
  InterpSession s{cpu, cpu->machine, cpu->readFn, cpu->writeFn, cpu->idleFn,
                  cpu->irqLine, cpu->nmiRequest, cpu->intPending};
  cpu->machine = snes;
  cpu->readFn = interp_read;
  cpu->writeFn = interp_write;
  cpu->idleFn = interp_idle;
  sync_to_vorn(cpu);
  cpu->intPending = false;
  cpu->resetRequest = false;
  cpu->waiting = false;
  cpu->stopped = false;
  cpu->irqLine = false;
  cpu->nmiRequest = false;
  return s;
}

static void interp_end(Snes* snes, const InterpSession& s) {
  Cpu* cpu = s.cpu;
  sync_from_vorn(cpu);
  cpu->machine = s.machine;
  cpu->readFn = s.read;
  cpu->writeFn = s.write;
  cpu->idleFn = s.idle;
  cpu->nmiRequest = cpu->nmiRequest || s.nmiRequest;
  // The IRQ line is a level: it stays up only while its source still holds it (a
  // routine that read $4211 meanwhile has lowered it).
  cpu->irqLine = cpu->irqLine || (s.irqLine && snes->irqFlag);
  // A pending interrupt stays pending while its source does.
  cpu->intPending = (s.intPending || cpu->intPending) && (cpu->nmiRequest || (cpu->irqLine && !cpu->flagI));
}

void recomp_interp_call(u32 addr, u8 isLong) {
  s_interp_calls++;
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  InterpSession session = interp_begin(snes, cpu);
  const u16 start_sp = cpu->sp;
  // Sentinel return address: the routine's final RTS/RTL pops it and S is back at start.
  if (isLong) {
    bus_write8(0, cpu->sp, 0x00);
    cpu->sp--;
  }
  bus_write8(0, cpu->sp, 0xFF);
  cpu->sp--;
  bus_write8(0, cpu->sp, 0xFF);
  cpu->sp--;
  cpu->pbr = u8(addr >> 16);
  cpu->pc = u16(addr);
  interp_run(snes, cpu, addr, start_sp);
  interp_end(snes, session);
}

void recomp_interp_continue(u32 addr, u16 startSp) {
  s_interp_calls++;
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  InterpSession session = interp_begin(snes, cpu);
  cpu->pbr = u8(addr >> 16);
  cpu->pc = u16(addr);
  interp_run(snes, cpu, addr, startSp);
  interp_end(snes, session);
}
