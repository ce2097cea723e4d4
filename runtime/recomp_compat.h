// The current machine shared by the whole runtime, and registration with interception.
#pragma once
#include "runtime/func_table.h"
#include "snes/types.h"

void hexforge_set_snes(Snes* snes);
Snes* hexforge_get_snes();

// func_table_register, then adds the entry to the hook's intercept list;
// flags 1 = entered by JSL (three-byte return address), 0 = JSR.
void func_table_register_flags(u32 addr, NativeFn fn, int flags);
