#include "support/test_env.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

// Names and values are UTF-8, as every text in the program; the wide environment takes them
// whatever the code page.
static std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
#endif

void test_setenv(const char* name, const char* value) {
#ifdef _WIN32
  // "NAME=" removes the variable from the C runtime's environment.
  _wputenv_s(widen(name).c_str(), widen(value ? value : "").c_str());
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}
