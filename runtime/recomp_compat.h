// Registration of translated routines that also arms interception (what the generated
// registration code calls).
#pragma once
#include "runtime/func_table.h"
#include "snes/types.h"

// func_table_register, then adds the entry to the hook's intercept list;
// flags 1 = entered by JSL (three-byte return address), 0 = JSR.
void func_table_register_flags(u32 addr, NativeFn fn, int flags);
