// Environment variables set by tests, on every system (Windows has no setenv).
#pragma once

// Sets `name` to `value`; a null `value` removes the variable.
void test_setenv(const char* name, const char* value);
