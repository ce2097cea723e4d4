// Open-addressing hash table of native routines (linear probing, never shrinks) and
// the dispatcher that native JSRs go through.
#include "runtime/func_table.h"

#include <cstdio>

#include "runtime/env.h"
#include "runtime/interpreter.h"
#include "runtime/native_run.h"

// Maps routine addresses to native functions and runs them. A dispatch turns to the interpreter
// when that is forced, when native calls are nested too deep or when the address has no entry;
// with the interpreter disabled it returns false and nothing runs. Registration and lookup must
// probe in the same order from the same hash.
static constexpr u32 kSlots = 4096;
static constexpr int kDefaultMaxDepth = 48;

static FuncEntry s_table[kSlots];
static i32 s_call_depth = 0;
static i32 s_max_depth = 0;  // cached ZUL_RECOMP_MAXDEPTH (negative: every call interpreted)
static bool s_max_depth_read = false;

static u32 hash_addr(u32 a) {
  u32 h = (a ^ (a >> 16)) * 0x045D9F3Bu;
  h ^= h >> 16;
  h *= 0x045D9F3Bu;
  h ^= h >> 16;
  return h;
}

void func_table_init() {
  for (FuncEntry& e : s_table) e = FuncEntry{};
}

void func_table_register(u32 addr, NativeFn fn) {
  u32 h = hash_addr(addr);
  for (u32 probe = 0; probe < kSlots; probe++) {
    // The mask wraps the probe from slot 4095 to 0; it equals a modulo only while kSlots is a
    // power of two.
    FuncEntry& e = s_table[(h + probe) & (kSlots - 1)];
    if (!e.used || e.addr == addr) {
      e.addr = addr;
      e.fn = fn;
      e.used = 1;
      return;
    }
  }
  fprintf(stderr, "func_table: table full, cannot register $%06X\n", addr);
}

NativeFn func_table_lookup(u32 addr) {
  u32 h = hash_addr(addr);
  for (u32 probe = 0; probe < kSlots; probe++) {
    const FuncEntry& e = s_table[(h + probe) & (kSlots - 1)];
    // Entries are never removed singly, so the first unused slot ends the search: registering this
    // address would have filled it.
    if (!e.used) return nullptr;
    if (e.addr == addr) return e.fn;
  }
  return nullptr;
}

static bool fallback(u32 addr, u8 isLong) {
  if (recomp_interp_enabled()) {
    recomp_interp_call(addr, isLong);
    return true;
  }
  fprintf(stderr, "func_table: no function at $%06X\n", addr);
  return false;
}

// The routine a call may run natively: none when interpretation is forced, the depth
// limit is reached or nothing is registered at the address.
static NativeFn native_callee(u32 addr) {
  if (!s_max_depth_read) {
    s_max_depth = i32(env_decimal("ZUL_RECOMP_MAXDEPTH", kDefaultMaxDepth));
    s_max_depth_read = true;
  }
  if (recomp_interp_force()) return nullptr;
  if (s_max_depth != 0 && s_call_depth >= s_max_depth) return nullptr;
  return func_table_lookup(addr);
}

static void run_nested(NativeFn fn) {
  s_call_depth++;
  fn();
  s_call_depth--;
}

bool func_table_dispatch(u32 addr, u8 isLong) {
  NativeFn fn = native_callee(addr);
  if (!fn) return fallback(addr, isLong);
  run_nested(fn);
  return true;
}

bool func_table_call_native(u32 addr) {
  NativeFn fn = native_callee(addr);
  if (!fn) {
    recomp_exit(addr);
    return false;
  }
  run_nested(fn);
  return true;
}

bool func_table_call(u32 addr) { return func_table_dispatch(addr, 1); }

bool func_table_call_jsr(u32 addr) { return func_table_dispatch(addr, 0); }
