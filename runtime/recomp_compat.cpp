// Registration that also arms interception.
#include "runtime/recomp_compat.h"

#include "runtime/hook.h"

void func_table_register_flags(u32 addr, NativeFn fn, int flags) {
  func_table_register(addr, fn);
  recomp_timed_add_intercept(addr, u8(flags & 0xFF));
}
