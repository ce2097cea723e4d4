// The native register record that translated routines work on; exchanged with the
// core's Cpu record around every native run.
#pragma once
#include "snes/types.h"

struct RecompCpu {
  u16 a;
  u16 x;
  u16 y;
  u16 sp;
  u16 dp;
  u8 dbr;
  u8 pbr;
  u8 flagC;
  u8 flagZ;
  u8 flagI;
  u8 flagD;
  u8 flagX;
  u8 flagM;
  u8 flagV;
  u8 flagN;
  u8 flagE;
};

extern RecompCpu g_cpu;

// Emulation mode, 8-bit widths, IRQs masked, stack at $01FF; everything else 0.
void recomp_cpu_reset();
