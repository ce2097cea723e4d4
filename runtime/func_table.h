// Process-wide table of native routines keyed by 24-bit ROM entry address, and the
// dispatcher native code calls through (native when possible, interpreted otherwise).
#pragma once
#include "snes/types.h"

using NativeFn = void (*)();

struct FuncEntry {
  u32 addr;
  NativeFn fn;
  u8 used;
};

void func_table_init();
void func_table_register(u32 addr, NativeFn fn);
NativeFn func_table_lookup(u32 addr);
bool func_table_dispatch(u32 addr, u8 isLong);
bool func_table_call(u32 addr);
bool func_table_call_jsr(u32 addr);
// The call translated code makes: the routine at the address runs natively, or (none
// registered, the depth limit reached, interpretation forced) native code leaves for the
// CPU core at the address, where the call already stands on the emulated stack, so the
// callee runs as ROM code in the console's time. False when it left.
bool func_table_call_native(u32 addr);
