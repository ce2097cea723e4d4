// Register exchange and callback swap between the CPU core's record and native code.
#include "runtime/cpu_handover.h"

#include "runtime/cpu.h"

// Copies registers between a core Cpu record and g_cpu, and swaps the record's bus callbacks. Each
// copy overwrites the whole target, so the side that ran last must be copied out before the other
// continues, or its changes are lost. The swap touches no registers.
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
  // Native flags are bytes in which any nonzero value means set; comparing with 0 reduces them to
  // true or false, so 0x80 in flagN arrives as true.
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

CpuCallbacks cpu_swap_callbacks(Cpu* cpu, const CpuCallbacks& next) {
  CpuCallbacks before{cpu->machine, cpu->readFn, cpu->writeFn, cpu->idleFn};
  cpu->machine = next.machine;
  cpu->readFn = next.read;
  cpu->writeFn = next.write;
  cpu->idleFn = next.idle;
  return before;
}
