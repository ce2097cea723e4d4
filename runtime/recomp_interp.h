// What translated code calls besides the bus and the function table: the exit protocol
// and the interpreter fallback (and, for the registration code, interception). Runtime
// code includes the header of the one module it needs instead.
#pragma once
#include "runtime/hook.h"
#include "runtime/interpreter.h"
#include "runtime/native_run.h"
