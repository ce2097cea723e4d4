// Audio unit. Each SPC700 bus access or idle cycle is one audio cycle; the
// timers advance every cycle and the S-DSP makes one sample every 32 cycles.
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

// Clearing the timers leaves them disabled with prescaler 0, so the first apu_cycle() afterwards
// reloads the prescalers; with cycles at 0 that same call also clocks the S-DSP.
void apu_reset(Apu* apu) {
  spc_reset(apu->spc, true);
  dsp_reset(apu->dsp);
  memset(apu->ram, 0, sizeof(apu->ram));
  apu->cycles = 0;
  apu->romReadable = true;
  apu->dspAddr = 0;
  memset(apu->inPorts, 0, sizeof(apu->inPorts));
  memset(apu->outPorts, 0, sizeof(apu->outPorts));
  memset(apu->timer, 0, sizeof(apu->timer));
}

// Saving and loading walk this one list, so both visit the fields in the same order. Keep a new
// field in the list for both directions.
void apu_handleState(Apu* apu, StateHandler* sh) {
  sh_handleBools(sh, &apu->romReadable, nullptr);
  sh_handleBytes(sh, &apu->dspAddr, &apu->inPorts[0], &apu->inPorts[1], &apu->inPorts[2],
                 &apu->inPorts[3], &apu->inPorts[4], &apu->inPorts[5], &apu->outPorts[0],
                 &apu->outPorts[1], &apu->outPorts[2], &apu->outPorts[3], nullptr);
  sh_handleInts(sh, &apu->cycles, nullptr);
  for (ApuTimer& t : apu->timer) {
    sh_handleBools(sh, &t.enabled, nullptr);
    sh_handleBytes(sh, &t.prescaler, &t.divider, &t.target, &t.counter, nullptr);
  }
  sh_handleByteArray(sh, apu->ram, sizeof(apu->ram));
  spc_handleState(apu->spc, sh);
  dsp_handleState(apu->dsp, sh);
}

// Only fields narrower than their storage are tested: divider and target may hold any byte. An
// oversized counter would otherwise reach the SPC700 unmasked through apu_read().
const char* apu_checkState(const Apu* apu) {
  for (int i = 0; i < 3; i++) {
    const ApuTimer& t = apu->timer[i];
    if (t.prescaler > (i == 2 ? 15 : 127)) return "audio timer prescaler";
    if (t.counter > 15) return "audio timer counter";
  }
  return dsp_checkState(apu->dsp);
}

// Instructions run whole, so the result can exceed `wanted`: asking for 1 cycle when the next
// instruction takes 2 returns 2. The caller has to account for the returned count, not the
// requested one.
int apu_runCycles(Apu* apu, int wanted) {
  if (wanted <= 0) return 0;
  u32 start = apu->cycles;
  // Unsigned difference stays right across the 32-bit wrap of `cycles`.
  while (static_cast<u32>(apu->cycles - start) < static_cast<u32>(wanted)) spc_runOpcode(apu->spc);
  return static_cast<int>(apu->cycles - start);
}

void apu_cycle(Apu* apu) {
  // Tested before the increment at the end, so samples fall on cycles 0, 32, 64 and so on.
  if ((apu->cycles & 31) == 0) dsp_cycle(apu->dsp);
  for (int i = 0; i < 3; i++) {
    ApuTimer& t = apu->timer[i];
    if (t.prescaler != 0) {
      t.prescaler--;
      continue;
    }
    // The cycle that finds 0 is itself part of the period: 127 + 1 = 128 cycles per tick for
    // timers 0 and 1, 15 + 1 = 16 for timer 2.
    t.prescaler = i == 2 ? 15 : 127;
    // The prescaler runs even for a disabled timer, so enabling one does not restart its tick
    // phase; the first tick may come sooner than a full period.
    if (!t.enabled) continue;
    t.divider++;
    // Equality after an 8-bit increment is what makes target 0 count 256 ticks: the divider goes
    // 255 to 0 and matches. A target lowered below the current divider is likewise reached only
    // after the wrap.
    if (t.divider == t.target) {
      t.divider = 0;
      t.counter = (t.counter + 1) & 15;
    }
  }
  apu->cycles++;
}

u8 apu_read(Apu* apu, u16 address) {
  switch (address) {
    case 0xf0: case 0xf1: case 0xfa: case 0xfb: case 0xfc:
      return 0;
    case 0xf2:
      return apu->dspAddr;
    case 0xf3:
      // The upper half mirrors the lower: with dspAddr $8C this reads register $0C.
      return dsp_read(apu->dsp, apu->dspAddr & 0x7f);
    case 0xf4: case 0xf5: case 0xf6: case 0xf7: case 0xf8: case 0xf9:
      // Reads come from inPorts while writes to $F4-$F7 go to outPorts, so the SPC700 does not
      // read back its own port writes.
      return apu->inPorts[address - 0xf4];
    case 0xfd: case 0xfe: case 0xff: {
      ApuTimer& t = apu->timer[address - 0xfd];
      u8 value = t.counter;
      // Reading takes the count: a second read before the next increment returns 0. Calling
      // apu_read() merely to inspect these addresses therefore changes the machine.
      t.counter = 0;
      return value;
    }
    default:
      if (address >= 0xffc0 && apu->romReadable) return bootRom[address - 0xffc0];
      return apu->ram[address];
  }
}

void apu_write(Apu* apu, u16 address, u8 value) {
  switch (address) {
    case 0xf1:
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
      apu->timer[address - 0xfa].target = value;
      break;
    default:
      break;
  }
  // Register writes land in RAM too, and so do writes to $FFC0-$FFFF while the boot program covers
  // them; those bytes show once romReadable is cleared.
  apu->ram[address] = value;
}

// The cycle is spent before the access, so a timer increment in this cycle is already visible to a
// read of $FD-$FF.
u8 apu_spcRead(void* owner, u16 address) {
  Apu* apu = static_cast<Apu*>(owner);
  apu_cycle(apu);
  return apu_read(apu, address);
}

void apu_spcWrite(void* owner, u16 address, u8 value) {
  Apu* apu = static_cast<Apu*>(owner);
  apu_cycle(apu);
  apu_write(apu, address, value);
}

void apu_spcIdle(void* owner, bool waiting) {
  (void)waiting;
  apu_cycle(static_cast<Apu*>(owner));
}
