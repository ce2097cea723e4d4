// The native register record shared by every translated routine.
#include "runtime/cpu.h"

RecompCpu g_cpu{};

void recomp_cpu_reset() {
  g_cpu = RecompCpu{};
  g_cpu.sp = 0x01FF;
  g_cpu.flagE = 1;
  g_cpu.flagX = 1;
  g_cpu.flagM = 1;
  g_cpu.flagI = 1;
}
