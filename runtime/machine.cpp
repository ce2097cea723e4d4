// The runtime's one current machine.
#include "runtime/machine.h"

#include "generated/vh_recomp_all.h"

static Snes* s_snes = nullptr;

void hexforge_set_snes(Snes* snes) {
  s_snes = snes;
  if (snes) vh_recomp_check_rom();
}

Snes* hexforge_get_snes() { return s_snes; }
