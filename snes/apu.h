// Audio unit: SPC700, 64 KiB audio RAM, three timers, the four ports to the
// main CPU, the boot program and the S-DSP it clocks.
#pragma once
#include "snes/types.h"

struct Spc;
struct Dsp;

struct ApuTimer {
  u8 prescaler;  // clocks counted toward the next toggle of `line` (192 for timers 0, 1; 24 for 2)
  bool line;     // toggles at each prescaler wrap; its falling edge is a tick
  bool level;    // `line` as last seen through the TEST register's timer gate
  u8 divider;    // ticks counted toward the target
  u8 target;     // 0 means 256
  u8 counter;    // 4-bit output counter
  bool enabled;
};

struct Apu {
  Snes* machine;
  Spc* spc;
  Dsp* dsp;
  u8 ram[0x10000];
  bool romReadable;
  u8 dspAddr;
  u32 cycles;
  u8 inPorts[6];  // [0..3] written by the main CPU; [4], [5] are $F8/$F9
  u8 outPorts[4];
  ApuTimer timer[3];
  u32 timerClock[3];  // cycle count each timer has been run to (they lag like the S-DSP)
  u8 test;        // TEST ($F0): wait states and timer speed, timer gate, RAM write enable
};

Apu* apu_init(Snes* machine);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
// The first loaded field of the unit, its timers or its S-DSP that the hardware
// cannot hold, or null when there is none.
const char* apu_checkState(const Apu* apu);
int apu_runCycles(Apu* apu, int wanted);
// Brings the S-DSP and the timers, which lag behind, level with `cycles`.
void apu_sync(Apu* apu);
void apu_cycle(Apu* apu);
u8 apu_read(Apu* apu, u16 address);
// Whether TEST lets the SPC700 and the S-DSP write audio RAM.
bool apu_ramWritable(const Apu* apu);
// Every cycle runs the S-DSP along with the CPU (no lagging behind); the
// reference the lazy catch-up is proved against. Not saved.
void apu_setReferenceStepping(Apu* apu, bool on);
void apu_write(Apu* apu, u16 address, u8 value);
u8 apu_spcRead(void* owner, u16 address);
void apu_spcWrite(void* owner, u16 address, u8 value);
void apu_spcIdle(void* owner, bool waiting);
