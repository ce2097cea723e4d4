// The one machine the runtime works on: the bus adapter, the hook, the interpreter
// fallback and lockstep all act on the machine made current here.
#pragma once
#include "snes/types.h"

// Makes `snes` current (null: none). Translated routines run natively only on the ROM
// bytes they were translated from, so a machine made current has them checked against
// its image: routines whose bytes differ are taken out of the function table.
void hexforge_set_snes(Snes* snes);
Snes* hexforge_get_snes();
