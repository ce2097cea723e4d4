// Handing the CPU core's record over to native code and back: the register exchange
// between the core's Cpu record and the native register record g_cpu, and the swap of
// the record's bus callbacks for a run that steps the core on another bus.
#pragma once
#include "snes/cpu.h"

void sync_from_vorn(Cpu* cpu);  // CPU record -> g_cpu
void sync_to_vorn(Cpu* cpu);    // g_cpu -> CPU record

// The machine and the bus callbacks a CPU record runs against.
struct CpuCallbacks {
  Snes* machine;
  CpuReadFn read;
  CpuWriteFn write;
  CpuIdleFn idle;
};

// Installs `next` and returns what was installed before: swapping that back in (the
// same call) restores the record.
CpuCallbacks cpu_swap_callbacks(Cpu* cpu, const CpuCallbacks& next);
