// Environment numbers for the runtime's switches.
#include "runtime/env.h"

#include <climits>
#include <cstdlib>

// Looks up environment variables afresh on each call and parses them with strtol, so text with no
// leading number gives 0, not the fallback.
long env_decimal(const char* name, long fallback) {
  const char* text = getenv(name);
  if (!text) return fallback;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

// The fallback is returned unclamped; with bounds 0 and 100, "250" gives 100.
long env_decimal_in(const char* name, long fallback, long lo, long hi) {
  if (!getenv(name)) return fallback;
  const long v = env_decimal(name, fallback);
  return v < lo ? lo : v > hi ? hi : v;
}

// An optional 0x prefix is accepted, and "-1" reads the same as unset.
long env_hex(const char* name) {
  const char* text = getenv(name);
  return text ? strtol(text, nullptr, 16) : -1;
}

bool env_set(const char* name) { return getenv(name) != nullptr; }
