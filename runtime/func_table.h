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
