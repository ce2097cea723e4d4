// Audio unit. Each SPC700 bus access or idle cycle is one audio cycle (more
// with the TEST register's wait states); the timers advance every cycle and the
// S-DSP runs one of its 32 cycles per sample on each. The S-DSP is let lag
// behind the CPU and caught up before any access that could tell: register
// reads and writes through $F3, every write to memory (it reads samples from
// anywhere) and reads of the echo buffer it may be writing.
#include "snes/apu.h"

#include <cstdlib>
#include <cstring>

#include "snes/dsp.h"
#include "snes/spc.h"
#include "snes/statehandler.h"

// The sound CPU's boot program (its mask-ROM loader), mapped at $FFC0-$FFFF.
// It clears the direct page, signals $AA/$BB on ports 0/1 and then receives
// blocks from the main CPU; its last word is the reset vector, $FFC0.
static constexpr u8 bootRom[64] = {
    0xcd, 0xef, 0xbd, 0xe8, 0x00, 0xc6, 0x1d, 0xd0, 0xfc, 0x8f, 0xaa, 0xf4, 0x8f, 0xbb, 0xf5, 0x78,
    0xcc, 0xf4, 0xd0, 0xfb, 0x2f, 0x19, 0xeb, 0xf4, 0xd0, 0xfc, 0x7e, 0xf4, 0xd0, 0x0b, 0xe4, 0xf5,
    0xcb, 0xf4, 0xd7, 0x00, 0xfc, 0xd0, 0xf3, 0xab, 0x01, 0x10, 0xef, 0x7e, 0xf4, 0x10, 0xeb, 0xba,
    0xf6, 0xda, 0x00, 0xba, 0xf4, 0xc4, 0xf4, 0xdd, 0x5d, 0xd0, 0xdb, 0x1f, 0x00, 0x00, 0xc0, 0xff,
};

// The SPC700 is handed this unit's callbacks, so its bus accesses and idle cycles come back
// through apu_cycle(). calloc leaves romReadable false, so until apu_reset() runs, $FFC0-$FFFF
// reads audio RAM instead of the boot program.
Apu* apu_init(Snes* machine) {
  Apu* apu = static_cast<Apu*>(calloc(1, sizeof(Apu)));
  apu->machine = machine;
  apu->spc = spc_init(apu, apu_spcRead, apu_spcWrite, apu_spcIdle);
  apu->dsp = dsp_init(apu);
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  free(apu);
}

// TEST after reset: no wait states, timers running, RAM writable.
static constexpr u8 kTestReset = 0x0A;

void apu_reset(Apu* apu) {
  spc_reset(apu->spc, true);
  memset(apu->ram, 0, sizeof(apu->ram));
  apu->cycles = 0;
  dsp_reset(apu->dsp);
  apu->test = kTestReset;
  for (u32& c : apu->timerClock) c = 0;
  apu->romReadable = true;
  apu->dspAddr = 0;
  memset(apu->inPorts, 0, sizeof(apu->inPorts));
  memset(apu->outPorts, 0, sizeof(apu->outPorts));
  memset(apu->timer, 0, sizeof(apu->timer));
}

static void timersCatchUp(Apu* apu);

void apu_handleState(Apu* apu, StateHandler* sh) {
  // Saved level; a loaded state is level by construction, so the clocks it replaces are not
  // caught up first (a check machine left with a refused state's clocks, 2^31 cycles apart,
  // would otherwise run that far before the next state is read).
  if (sh->saving) apu_sync(apu);
  sh_handleBools(sh, &apu->romReadable, nullptr);
  sh_handleBytes(sh, &apu->dspAddr, &apu->inPorts[0], &apu->inPorts[1], &apu->inPorts[2],
                 &apu->inPorts[3], &apu->inPorts[4], &apu->inPorts[5], &apu->outPorts[0],
                 &apu->outPorts[1], &apu->outPorts[2], &apu->outPorts[3], nullptr);
  sh_handleInts(sh, &apu->cycles, nullptr);
  sh_handleBytes(sh, &apu->test, nullptr);
  for (ApuTimer& t : apu->timer) {
    sh_handleBools(sh, &t.enabled, &t.line, &t.level, nullptr);
    sh_handleBytes(sh, &t.prescaler, &t.divider, &t.target, &t.counter, nullptr);
  }
  sh_handleByteArray(sh, apu->ram, sizeof(apu->ram));
  spc_handleState(apu->spc, sh);
  dsp_handleState(apu->dsp, sh);
  for (u32& c : apu->timerClock) c = apu->cycles;
}

const char* apu_checkState(const Apu* apu) {
  for (int i = 0; i < 3; i++) {
    const ApuTimer& t = apu->timer[i];
    if (t.prescaler >= (i == 2 ? 24 : 192)) return "audio timer prescaler";
    if (t.counter > 15) return "audio timer counter";
  }
  if (apu->dsp->clock != apu->cycles) return "S-DSP clock";
  return dsp_checkState(apu->dsp);
}

void apu_setReferenceStepping(Apu* apu, bool on) {
  dsp_catchUp(apu->dsp, apu->cycles);
  apu->dsp->reference = on;
}

bool apu_ramWritable(const Apu* apu) {
  return apu->test & 0x02;
}

// The timers' clock: each cycle adds (1 << bits 6-7) + (2 << bits 4-5) of TEST
// to a timer's prescaler (3 with TEST's normal value), whose wrap toggles the
// stage-1 line: a tick every 128 cycles for timers 0 and 1, every 16 for timer 2.
static int timerStep(const Apu* apu) {
  return (1 << (apu->test >> 6)) + (2 << ((apu->test >> 4) & 3));
}

// A tick is a falling edge of the line seen through TEST's gate: bit 3 set and
// bit 0 clear let it through, otherwise it reads low (so closing the gate while
// the line is high ticks once).
static void timerTick(ApuTimer& t);

static void timerSync(const Apu* apu, ApuTimer& t) {
  const bool level = t.line && (apu->test & 0x09) == 0x08;
  const bool fell = t.level && !level;
  t.level = level;
  if (fell) timerTick(t);
}

static bool skipTimerWait(Apu* apu, u32 budget);

int apu_runCycles(Apu* apu, int wanted) {
  if (wanted <= 0) return 0;
  u32 start = apu->cycles;
  // Unsigned difference stays right across the 32-bit wrap of `cycles`.
  while (static_cast<u32>(apu->cycles - start) < static_cast<u32>(wanted)) {
    if (skipTimerWait(apu, static_cast<u32>(wanted) - (apu->cycles - start))) continue;
    spc_runOpcode(apu->spc);
  }
  // Level again, so the samples, registers and memory are current between calls.
  apu_sync(apu);
  return static_cast<int>(apu->cycles - start);
}

static void timerTick(ApuTimer& t) {
  if (!t.enabled) return;
  t.divider++;
  if (t.divider == t.target) {
    t.divider = 0;
    t.counter = (t.counter + 1) & 15;
  }
}

// One cycle of the three timers: the reference for timersCatchUp.
static void timersCycle(Apu* apu) {
  const int step = timerStep(apu);
  for (int i = 0; i < 3; i++) {
    ApuTimer& t = apu->timer[i];
    t.prescaler = u8(t.prescaler + step);
    const int wrap = i == 2 ? 24 : 192;
    if (t.prescaler < wrap) continue;
    t.prescaler = u8(t.prescaler - wrap);
    t.line = !t.line;
    timerSync(apu, t);
  }
  for (u32& c : apu->timerClock) c++;
}

// One timer over n cycles in one step: with TEST unchanged over the stretch,
// the prescaler wraps (total / Wrap) times, every second toggle of the line is
// a falling edge, and the gate either passes them all or none.
template <u32 Wrap>
static void timerCatchUp(ApuTimer& t, u32 n, u32 step, bool open) {
  // The common short stretch: no wrap of the prescaler at all.
  const u64 total = t.prescaler + u64(n) * step;
  if (total < Wrap) {
    t.prescaler = u8(total);
    return;
  }
  const u64 toggles = total / Wrap;
  t.prescaler = u8(total % Wrap);
  const u64 falls = t.line ? (toggles + 1) / 2 : toggles / 2;
  if (toggles & 1) t.line = !t.line;
  t.level = t.line && open;
  if (!open || !t.enabled || falls == 0) return;
  // Ticks in bulk: whole periods of the target need not be stepped one by one.
  u64 ticks = falls;
  const u32 toMatch = ((t.target - t.divider - 1) & 255) + 1;
  if (ticks < toMatch) {
    t.divider = u8(t.divider + ticks);
    return;
  }
  ticks -= toMatch;
  const u32 period = t.target == 0 ? 256 : t.target;
  t.counter = u8((t.counter + 1 + ticks / period) & 15);
  t.divider = u8(ticks % period);
}

// Each timer keeps its own lag, so a read of one counter runs only that timer.
static void timerCatchUpOne(Apu* apu, int i) {
  const u32 n = apu->cycles - apu->timerClock[i];
  if (n == 0 || n > 0x80000000u) return;
  apu->timerClock[i] = apu->cycles;
  const u32 step = u32(timerStep(apu));
  const bool open = (apu->test & 0x09) == 0x08;
  if (i == 2) timerCatchUp<24>(apu->timer[2], n, step, open);
  else timerCatchUp<192>(apu->timer[i], n, step, open);
}

static void timersCatchUp(Apu* apu) {
  for (int i = 0; i < 3; i++) timerCatchUpOne(apu, i);
}

// Cycles from now until timer t's counter next steps (the step lands in the
// last of them), following the prescaler's wraps one by one; 0 when it cannot
// step with TEST and the control register as they are.
static u32 cyclesToCount(const Apu* apu, const ApuTimer& t, u32 wrap) {
  if (!t.enabled || (apu->test & 0x09) != 0x08) return 0;
  const u32 step = u32(timerStep(apu));
  u32 p = t.prescaler, m = 0;
  bool line = t.line;
  u8 divider = t.divider;
  for (int toggles = 0; toggles < 2 * 256 + 2; toggles++) {
    const u32 k = (wrap - p + step - 1) / step;
    m += k;
    p = p + k * step - wrap;
    line = !line;
    if (line) continue;
    if (++divider == t.target) return m;
  }
  return 0;
}

// The sound driver's idle loop, MOV A,$FD-$FF / BEQ back to it, waiting for a
// timer to count: while the counter reads 0 an iteration only spends its 7
// cycles (A = 0, Z set, N clear), so the iterations before the one whose read
// sees the count are taken in one step, as many as end within `budget`.
static bool skipTimerWait(Apu* apu, u32 budget) {
  Spc* spc = apu->spc;
  const u16 pc = spc->pc;
  if (pc >= 0xFFBC || apu->dsp->reference || spc->p || (apu->test & 0xF0) != 0) return false;
  const u8* code = apu->ram + pc;
  if (code[0] != 0xE4 || code[1] < 0xFD || code[2] != 0xF0 || code[3] != 0xFC) return false;
  if (spc->stopped || spc->resetPending) return false;
  // Not where the echo unit could rewrite the loop meanwhile.
  for (int k = 0; k < 4; k++) {
    if (dsp_mayWrite(apu->dsp, u16(pc + k))) return false;
  }
  const int i = code[1] - 0xFD;
  timerCatchUpOne(apu, i);
  if (apu->timer[i].counter != 0) return false;
  u32 iterations = budget / 7;
  const u32 m = cyclesToCount(apu, apu->timer[i], i == 2 ? 24 : 192);
  // The read of iteration j falls in cycle j * 7 + 2 from now; it sees the count
  // once that is at or after the step's cycle, m - 1.
  if (m != 0) {
    const u32 blind = m > 3 ? (m - 3 + 6) / 7 : 0;
    if (blind < iterations) iterations = blind;
  }
  if (iterations == 0) return false;
  apu->cycles += 7 * iterations;
  spc->a = 0;
  spc->z = true;
  spc->n = false;
  return true;
}

void apu_sync(Apu* apu) {
  dsp_catchUp(apu->dsp, apu->cycles);
  timersCatchUp(apu);
}

void apu_cycle(Apu* apu) {
  if (apu->dsp->reference) {
    dsp_cycle(apu->dsp);
    timersCycle(apu);
  }
  apu->cycles++;
}

// Cycles one access takes: TEST bits 6-7 set the wait states of idle cycles,
// the registers and the boot program, bits 4-5 those of RAM.
static constexpr u8 kWaitCycles[4] = {1, 2, 5, 10};

static void accessCycles(Apu* apu, int ws) {
  for (int n = kWaitCycles[ws]; n > 0; n--) apu_cycle(apu);
}

static int waitIndex(const Apu* apu, u16 address) {
  const bool internal = (address & 0xFFF0) == 0x00F0 || (address >= 0xFFC0 && apu->romReadable);
  return internal ? apu->test >> 6 : (apu->test >> 4) & 3;
}

u8 apu_read(Apu* apu, u16 address) {
  switch (address) {
    case 0xf0: case 0xf1: case 0xfa: case 0xfb: case 0xfc:
      return 0;  // write-only
    case 0xf2:
      return apu->dspAddr;
    case 0xf3:
      dsp_catchUp(apu->dsp, apu->cycles);
      return dsp_read(apu->dsp, apu->dspAddr & 0x7f);
    case 0xf4: case 0xf5: case 0xf6: case 0xf7: case 0xf8: case 0xf9:
      return apu->inPorts[address - 0xf4];
    case 0xfd: case 0xfe: case 0xff: {
      timerCatchUpOne(apu, address - 0xfd);
      ApuTimer& t = apu->timer[address - 0xfd];
      u8 value = t.counter;
      t.counter = 0;
      return value;
    }
    default:
      if (address >= 0xffc0 && apu->romReadable) return bootRom[address - 0xffc0];
      return apu->ram[address];
  }
}

void apu_write(Apu* apu, u16 address, u8 value) {
  // The S-DSP reads samples from anywhere: it must have run up to this write.
  dsp_catchUp(apu->dsp, apu->cycles);
  switch (address) {
    case 0xf0:
      // TEST takes writes only while the direct page is page 0.
      if (apu->spc->p) break;
      timersCatchUp(apu);
      // Bit 2 is kept as written and does nothing here: the console documentation
      // leaves its effect open (it is said to halt or upset the SPC700).
      apu->test = value;
      for (ApuTimer& t : apu->timer) timerSync(apu, t);
      break;
    case 0xf1:
      timersCatchUp(apu);
      for (int i = 0; i < 3; i++) {
        bool on = value & (1 << i);
        // Only a disabled-to-enabled edge restarts a timer's count.
        if (!apu->timer[i].enabled && on) apu->timer[i].divider = apu->timer[i].counter = 0;
        apu->timer[i].enabled = on;
      }
      if (value & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
      if (value & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
      apu->romReadable = value & 0x80;
      break;
    case 0xf2:
      apu->dspAddr = value;
      break;
    case 0xf3:
      // $80-$FF mirror the registers for reads only.
      if (apu->dspAddr < 0x80) dsp_write(apu->dsp, apu->dspAddr, value);
      break;
    case 0xf4: case 0xf5: case 0xf6: case 0xf7:
      apu->outPorts[address - 0xf4] = value;
      break;
    case 0xf8: case 0xf9:
      apu->inPorts[address - 0xf4] = value;
      break;
    case 0xfa: case 0xfb: case 0xfc:
      timersCatchUp(apu);
      apu->timer[address - 0xfa].target = value;
      break;
    default:
      break;
  }
  if (apu_ramWritable(apu)) apu->ram[address] = value;
}

// One SPC700 bus access at `address`: one cycle, or more with TEST's wait states.
static inline void busAccess(Apu* apu, u16 address) {
  if (apu->test & 0xF0) accessCycles(apu, waitIndex(apu, address));
  else apu_cycle(apu);
}

u8 apu_spcRead(void* owner, u16 address) {
  Apu* apu = static_cast<Apu*>(owner);
  busAccess(apu, address);
  if (dsp_mayWrite(apu->dsp, address)) dsp_catchUp(apu->dsp, apu->cycles);
  return apu_read(apu, address);
}

void apu_spcWrite(void* owner, u16 address, u8 value) {
  Apu* apu = static_cast<Apu*>(owner);
  busAccess(apu, address);
  apu_write(apu, address, value);
}

void apu_spcIdle(void* owner, bool waiting) {
  (void)waiting;
  Apu* apu = static_cast<Apu*>(owner);
  if (apu->test & 0xC0) accessCycles(apu, apu->test >> 6);
  else apu_cycle(apu);
}
