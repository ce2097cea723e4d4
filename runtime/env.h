// The runtime's switches and numbers from the environment. Each caller reads its
// variable once and keeps the value: every one of them sits on a path run per access,
// per instruction or per call.
#pragma once

// The variable as a decimal number like atol, an out-of-range value saturated to the
// range of int; `fallback` when it is not set.
long env_decimal(const char* name, long fallback);
// The variable as a decimal number like env_decimal, clamped to `lo` ... `hi`; `fallback`
// when it is not set.
long env_decimal_in(const char* name, long fallback, long lo, long hi);
// The variable as a hexadecimal number; -1 when it is not set.
long env_hex(const char* name);
// Whether the variable is set at all (to anything, the empty string included).
bool env_set(const char* name);
