// Validation of native routines against the ROM code, in the game's own state.
#include "runtime/validator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus.h"
#include "runtime/cpu_handover.h"
#include "runtime/env.h"
#include "runtime/func_table.h"
#include "runtime/interpreter.h"
#include "runtime/machine.h"
#include "runtime/machine_diff.h"
#include "runtime/native_run.h"
#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

// Checks native routines against the ROM code they replace, inside the running machine. At a
// registered entry address the step function saves the machine, runs the native routine, captures
// its memories, registers and I/O writes, then restores the machine so that the CPU executes the
// ROM routine from the same state. Later steps watch for the ROM routine's return point and
// compare the two results there. Runs awaiting their return form a stack, since a validated
// routine can call another one; the innermost is settled first.
u8 g_recomp_validating = 0;
// Cleared before a native run; if it is nonzero afterwards, the run is counted as skipped instead
// of compared.
u8 g_recomp_frame_touched = 0;
u8 g_recomp_validate_on = 0;

static constexpr int kMaxValidate = 256;
static constexpr int kMaxPending = 8;
// 256 slots for $2100-$21FF followed by 512 for $4200-$43FF, the layout io_index produces.
static constexpr int kIoRegs = 768;
static constexpr int kStateBufSize = 1 << 20;
static constexpr int kDefaultValidateMax = 300;

struct PendingValidation {
  i32 valIndex;
  u8 retBank;
  u16 retPc;
  // The value S has once the return address is popped; with retBank and retPc it identifies the
  // moment the ROM routine has returned.
  u16 retSp;
  u16 entrySp;
  u8* wram;   // 128 KiB
  u16* vram;  // 32768 words
  u16* cgram;
  u16* oam;
  u8* oamHigh;
  u16 a, x, y, d;
  u8 dbr, c, z, n, v, m, xf;
  // Last value written to each register and whether it was written at all, kept separately for the
  // native and the ROM run.
  u8 nativeIo[kIoRegs];
  u8 nativeIoWritten[kIoRegs];
  u8 romIo[kIoRegs];
  u8 romIoWritten[kIoRegs];
};

static ValidateEntry s_val[kMaxValidate];
static int s_val_n = 0;
static PendingValidation s_pend[kMaxPending];
static int s_pend_n = 0;
// One buffer serves all pending slots, because a saved state is needed only between the save and
// the restore within a single step.
static u8* s_state_buf = nullptr;
// Set only while a native run is being captured; null makes recomp_validate_note_write ignore
// writes.
static PendingValidation* s_native_cap = nullptr;
static CpuWriteFn s_genuine_write = nullptr;
static long s_max = 0;  // cached HEXFORGE_VALIDATE_MAX
static bool s_max_read = false;

// Maps a bus address to its slot in the I/O arrays, or -1 if it is not compared. The bank is
// dropped, so $00:420B and $80:420B both give $420B - $4100 = 267.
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

// Inverse of io_index for messages: slot 267 is 256 or more, so it becomes $4100 + 267 = $420B.
static u16 io_register(int index) { return u16(index < 256 ? 0x2100 + index : 0x4100 + index); }

// A repeated address keeps its first entry and isLong value; once the table is full, further
// addresses are dropped silently.
void recomp_timed_add_validate(u32 addr, u8 isLong) {
  for (int i = 0; i < s_val_n; i++)
    if (s_val[i].addr == addr) return;
  if (s_val_n >= kMaxValidate) return;
  s_val[s_val_n] = ValidateEntry{};
  s_val[s_val_n].addr = addr;
  s_val[s_val_n].isLong = isLong;
  s_val_n++;
  g_recomp_validate_on = 1;
}

void recomp_validate_note_write(u32 addr, u8 value) {
  if (!s_native_cap) return;
  int i = io_index(addr);
  if (i < 0) return;
  s_native_cap->nativeIo[i] = value;
  s_native_cap->nativeIoWritten[i] = 1;
}

// Stands in for the CPU's write callback while ROM runs are pending. A write belongs to every
// pending run, since an outer routine includes what its callees do, and is then passed on to the
// saved callback.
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

static void compare_run(Snes* snes, Cpu* cpu, PendingValidation& p) {
  ValidateEntry& e = s_val[p.valIndex];
  char text[200] = "";
  // The memories: the machine after the ROM code against the native run's capture,
  // every difference counted. The routine's own stack area holds return addresses and
  // scratch that legitimately differ.
  const Ppu* ppu = snes->ppu;
  MachineView rom{};
  MachineView native{};
  rom.wram = snes->wram;
  native.wram = p.wram;
  if (ppu) {
    rom.vram = ppu->vram, rom.cgram = ppu->cgram, rom.oam = ppu->oam, rom.oamHigh = ppu->oamHigh;
    native.vram = p.vram, native.cgram = p.cgram, native.oam = p.oam, native.oamHigh = p.oamHigh;
  }
  DiffOptions memory{"rom", "native"};
  // With S = $01FF on entry the bounds are $0100 and $01FF. They are ints, so a small S gives a
  // negative lower bound instead of wrapping.
  memory.skipFrom = int(p.entrySp) - 255;
  memory.skipTo = int(p.entrySp);
  memory.countAll = true;
  int count = machine_diff(rom, native, memory, text, sizeof text);
  for (int i = 0; i < kIoRegs; i++) {
    // A register written by only one side counts as a difference, whatever the value.
    bool rw = p.romIoWritten[i], nw = p.nativeIoWritten[i];
    if (!rw && !nw) continue;
    if (rw && nw && p.romIo[i] == p.nativeIo[i]) continue;
    if (count++ == 0)
      snprintf(text, sizeof text, "io $%04X rom=%s%02X native=%s%02X", io_register(i), rw ? "" : "unwritten/",
               rw ? p.romIo[i] : 0, nw ? "" : "unwritten/", nw ? p.nativeIo[i] : 0);
  }
  e.calls++;
  if (count != 0) {
    e.memFail++;
    if (e.firstDiff[0] == '\0')
      snprintf(e.firstDiff, sizeof e.firstDiff, "call %lu, frame %u: %s (%d differ)",
               static_cast<unsigned long>(e.calls), snes->frameCount, text, count);
    // Registers are compared only when memory and I/O agree, so one call never adds to both
    // memFail and regFail.
    return;
  }
  // The registers a routine hands back: A, X, Y, DB, D and the flags C Z N V M X.
  MachineView romRegs{};
  MachineView nativeRegs{};
  // Fields left out of the comparison are zero on both sides.
  romRegs.regs = DiffRegs{cpu->a, cpu->x, cpu->y, 0, cpu->dp, 0, 0, cpu->dbr,
                          cpu_packP(cpu->flagC, cpu->flagZ, 0, 0, cpu->flagX, cpu->flagM, cpu->flagV, cpu->flagN),
                          0};
  nativeRegs.regs = DiffRegs{p.a, p.x, p.y, 0, p.d, 0, 0, p.dbr,
                             cpu_packP(p.c, p.z, 0, 0, p.xf, p.m, p.v, p.n), 0};
  DiffOptions registers{"rom", "native"};
  registers.compare = kDiffA | kDiffX | kDiffY | kDiffD | kDiffDB | kDiffP;
  registers.flags = 0xF3;  // N V M X . . Z C
  if (machine_diff(romRegs, nativeRegs, registers, nullptr, 0) == 0) return;
  u8 c = cpu->flagC, z = cpu->flagZ, n = cpu->flagN, v = cpu->flagV, m = cpu->flagM, xf = cpu->flagX;
  e.regFail++;
  if (m != p.m || xf != p.xf) e.mxFail++;
  if (e.regDiff[0] == '\0')
    snprintf(e.regDiff, sizeof e.regDiff,
             "rom A=%04X X=%04X Y=%04X C%d Z%d N%d V%d M%d X%d / native A=%04X X=%04X Y=%04X C%d "
             "Z%d N%d V%d M%d X%d",
             cpu->a, cpu->x, cpu->y, c, z, n, v, m, xf, p.a, p.x, p.y, p.c, p.z, p.n, p.v, p.m, p.xf);
}

// Settles finished runs from the innermost outwards. A JSR entry with S = $01FC has retSp = $01FE:
// S up to $01FE without a match means still running, while $01FF means the frame is gone. It loops
// because settling one run may expose another that is also over.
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
  // After a partial failure the buffers already obtained stay, and the next attempt allocates only
  // the missing ones.
  if (!s_state_buf) s_state_buf = static_cast<u8*>(malloc(kStateBufSize));
  if (!p.wram) p.wram = static_cast<u8*>(malloc(0x20000));
  if (!p.vram) p.vram = static_cast<u16*>(malloc(0x8000 * sizeof(u16)));
  if (!p.cgram) p.cgram = static_cast<u16*>(malloc(256 * sizeof(u16)));
  if (!p.oam) p.oam = static_cast<u16*>(malloc(256 * sizeof(u16)));
  if (!p.oamHigh) p.oamHigh = static_cast<u8*>(malloc(32));
  return s_state_buf && p.wram && p.vram && p.cgram && p.oam && p.oamHigh;
}

// Limit on compared plus skipped runs per routine, read from the environment once; zero or less
// starts no runs.
static long validate_max() {
  if (!s_max_read) {
    s_max = env_decimal("HEXFORGE_VALIDATE_MAX", kDefaultValidateMax);
    s_max_read = true;
  }
  return s_max;
}

// Must see the CPU before each instruction, or a return point could pass unnoticed. True means the
// CPU should now execute the ROM code at the unchanged entry.
bool recomp_validate_step(Cpu* cpu) {
  if (g_recomp_validating) return false;
  Snes* snes = hexforge_get_snes();
  if (!snes) return false;
  // Comes before the lookup, so that a run ending at this very address is compared and its slot
  // freed before a new one starts.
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
  // JSR and JSL push the address of their own last byte: a JSR at $8000 pushes $8002, and
  // execution resumes at $8003.
  p.retPc = u16(bus_stack_word(cpu->sp) + 1);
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
  // A changed count afterwards shows that the native routine fell back to interpreted ROM code,
  // which makes the run unusable for comparison.
  const long interpBefore = recomp_interp_runs();
  s_native_cap = &p;
  bus_set_write_observer(recomp_validate_note_write);

  sync_from_vorn(cpu);
  g_recomp_validating = 1;
  g_recomp_frame_touched = 0;
  recomp_run_native(fn);
  bus_set_write_observer(nullptr);
  s_native_cap = nullptr;
  g_recomp_validating = 0;
  sync_to_vorn(cpu);

  // A run that left for the CPU did not finish the routine: nothing to compare (the
  // machine goes back to the entry and the CPU runs the ROM code from there).
  bool exited = recomp_exit_take(nullptr);
  // Fetched into a local before the test below, where a short-circuited || could leave the
  // redirect untaken.
  bool redirected = recomp_take_redirect() != -1;
  bool unusable = exited || redirected || g_recomp_frame_touched || recomp_interp_runs() != interpBefore;

  // The capture has to precede the restore, which overwrites these memories and the CPU registers
  // with the entry state.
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
    // Without the restore the machine still holds the native run's effects, and executing the ROM
    // routine on top would apply them twice.
    fprintf(stderr, "validate: state restore failed at $%06X (size %d)\n", t, size);
    abort();
  }
  if (unusable) {
    e.skipped++;
  } else {
    // The slot counts as pending only from here; an unusable run leaves it free for reuse.
    s_pend_n++;
    // With an outer run pending the wrapper is already installed; saving it as the original
    // callback would make genuine_write call itself endlessly.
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
