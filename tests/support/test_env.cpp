#include "support/test_env.h"

#include <cstdlib>

void test_setenv(const char* name, const char* value) {
#ifdef _WIN32
  // "NAME=" removes the variable from the C runtime's environment.
  _putenv_s(name, value ? value : "");
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}
