// Audio unit: SPC700, 64 KiB audio RAM, three timers, the four ports to the
// main CPU, the boot program and the S-DSP it clocks.
#pragma once
#include "snes/types.h"

struct Spc;
struct Dsp;

struct ApuTimer {
  u8 prescaler;  // cycles left until the next tick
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
};

Apu* apu_init(Snes* machine);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
// The first loaded field of the unit, its timers or its S-DSP that the hardware
// cannot hold, or null when there is none.
const char* apu_checkState(const Apu* apu);
int apu_runCycles(Apu* apu, int wanted);
void apu_cycle(Apu* apu);
u8 apu_read(Apu* apu, u16 address);
void apu_write(Apu* apu, u16 address, u8 value);
u8 apu_spcRead(void* owner, u16 address);
void apu_spcWrite(void* owner, u16 address, u8 value);
void apu_spcIdle(void* owner, bool waiting);
