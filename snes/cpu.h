// The 65816 main CPU: a cycle-stepped interpreter that reaches memory and time
// only through three callbacks supplied by the machine.
#pragma once
#include "snes/types.h"

using CpuReadFn = u8 (*)(Snes* machine, u32 addr);
using CpuWriteFn = void (*)(Snes* machine, u32 addr, u8 value);
using CpuIdleFn = void (*)(Snes* machine, bool waiting);

// Field order is part of the save-state format and of the native runtime's
// register exchange; do not reorder.
struct Cpu {
  Snes* machine;
  CpuReadFn readFn;
  CpuWriteFn writeFn;
  CpuIdleFn idleFn;
  u16 a;
  u16 x;
  u16 y;
  u16 sp;
  u16 pc;
  u16 dp;
  u8 pbr;
  u8 dbr;
  bool flagC;
  bool flagZ;
  bool flagV;
  bool flagN;
  bool flagI;
  bool flagD;
  bool flagX;
  bool flagM;
  bool flagE;
  bool waiting;
  bool stopped;
  bool irqLine;
  bool nmiRequest;
  bool intPending;
  bool resetRequest;
  // Not state (never saved): interrupts entered since the record was made, for checks
  // that compare how many interrupts two machines took.
  u32 nmisTaken;
  u32 irqsTaken;
};

// Called before every instruction fetch; returning true means the hook has
// executed the step itself.
using CpuRecompHook = bool (*)(Cpu* cpu);
extern CpuRecompHook g_cpuRecompHook;

Cpu* cpu_init(Snes* machine, CpuReadFn read, CpuWriteFn write, CpuIdleFn idle);
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu, bool hard);
void cpu_runOpcode(Cpu* cpu);
void cpu_nmi(Cpu* cpu);
void cpu_setIrq(Cpu* cpu, bool level);
void cpu_handleState(Cpu* cpu, StateHandler* sh);
void cpu_doOpcode(Cpu* cpu, u8 opcode);

// Packs the flags into the status byte P (bit 0 C ... bit 7 N).
u8 cpu_getFlags(const Cpu* cpu);
// Loads P with the mode rules: emulation forces M/X and page 1, 8-bit index
// clears the high bytes of X and Y.
void cpu_setFlags(Cpu* cpu, u8 value);
