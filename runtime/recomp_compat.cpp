// The runtime's one current machine, and registration that also arms interception.
#include "runtime/recomp_compat.h"

#include "generated/vh_recomp_all.h"
#include "runtime/recomp_interp.h"

static Snes* s_snes = nullptr;

// Translated routines run natively only on the ROM bytes they were translated from.
void hexforge_set_snes(Snes* snes) {
  s_snes = snes;
  if (snes) vh_recomp_check_rom();
}

Snes* hexforge_get_snes() { return s_snes; }

void func_table_register_flags(u32 addr, NativeFn fn, int flags) {
  func_table_register(addr, fn);
  recomp_timed_add_intercept(addr, u8(flags & 0xFF));
}
