// Registration of the translated routines (generated at build time from the cartridge
// image into the build directory), their listing and the check of their ROM bytes.
#pragma once
#include "runtime/func_table.h"
#include "snes/types.h"

struct GenInfo {
  u32 addr;
  NativeFn fn;
  u8 isLong;
  u8 states;  // entry width states with a translated body (bit 1 of a state: M8, bit 0: X8)
};

void gen_register_all();
void vh_recomp_register_all();
// Every translated routine, in registration order.
const GenInfo* vh_recomp_catalogue(int* count);
// Compares the current machine's ROM with the bytes each routine was translated from;
// routines that differ are unregistered (so neither intercepted nor dispatched natively)
// and brought back when a later image matches again. One line on standard error gives
// how many are disabled; returns that number.
int vh_recomp_check_rom();
