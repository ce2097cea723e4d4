// Support functions of the translated routines. Every bank module includes this header
// (through the vh_gen_support.h the translator writes beside it), so each carries its
// own inlined copy.
#pragma once
#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/native_run.h"
#include "runtime/native_time.h"
#include "snes/cpu_ops.h"

#define C g_cpu

// The untimed bus, as effect() spells an instruction's accesses; rendered routines reach the
// bus through native_time.h instead (every cycle in the console's time).
static inline u8 rd8(u32 a) { return bus_read8(u8(a >> 16), u16(a)); }
static inline void wr8(u32 a, u8 v) { bus_write8(u8(a >> 16), u16(a), v); }
// The second byte of a word: the next 24-bit address, or the next bank-0 offset.
static inline u16 rd16(u32 a) { u8 lo = rd8(a); return u16(lo | rd8((a + 1) & 0xFFFFFF) << 8); }
static inline u16 rd16z(u32 a) { u8 lo = rd8(a); return u16(lo | rd8(u16(a + 1)) << 8); }
static inline void wr16(u32 a, u16 v) { wr8(a, u8(v)); wr8((a + 1) & 0xFFFFFF, u8(v >> 8)); }
static inline void wr16z(u32 a, u16 v) { wr8(a, u8(v)); wr8(u16(a + 1), u8(v >> 8)); }

NT_INLINE void nz8(u8 v) { C.flagZ = v == 0; C.flagN = v >> 7; }
NT_INLINE void nz16(u16 v) { C.flagZ = v == 0; C.flagN = v >> 15; }
NT_INLINE void seta8(u8 v) { C.a = u16((C.a & 0xFF00) | v); nz8(v); }
NT_INLINE void seta16(u16 v) { C.a = v; nz16(v); }

static inline u8 g_pack() { return cpu_packFlags(C); }
// The width rule after P changes: emulation mode forces 8-bit registers and page 1.
NT_INLINE void g_widths() {
  if (C.flagE) { C.flagM = 1; C.flagX = 1; C.sp = u16(0x100 | (C.sp & 0xFF)); }
  if (C.flagX) { C.x &= 0xFF; C.y &= 0xFF; }
}
static inline void g_unpack(u8 p) {
  C.flagC = p & 1; C.flagZ = (p >> 1) & 1; C.flagI = (p >> 2) & 1; C.flagD = (p >> 3) & 1;
  C.flagX = (p >> 4) & 1; C.flagM = (p >> 5) & 1; C.flagV = (p >> 6) & 1; C.flagN = p >> 7;
  g_widths();
}
// P with the masked bits cleared or set, as g_unpack of the changed P; the mask is a
// constant, so only its bits' stores remain.
NT_INLINE void g_setp(u8 mask, u8 bit) {
  if (mask & 0x01) C.flagC = bit;
  if (mask & 0x02) C.flagZ = bit;
  if (mask & 0x04) C.flagI = bit;
  if (mask & 0x08) C.flagD = bit;
  if (mask & 0x10) C.flagX = bit;
  if (mask & 0x20) C.flagM = bit;
  if (mask & 0x40) C.flagV = bit;
  if (mask & 0x80) C.flagN = bit;
  g_widths();
}
NT_INLINE void g_rep(u8 mask) { g_setp(mask, 0); }
NT_INLINE void g_sep(u8 mask) { g_setp(mask, 1); }

static inline void g_push8(u8 v) { wr8(C.sp, v); C.sp = u16(C.sp - 1); }
static inline void g_push16(u16 v) { g_push8(u8(v >> 8)); g_push8(u8(v)); }
static inline u8 g_pull8() { C.sp = u16(C.sp + 1); return rd8(C.sp); }
static inline u16 g_pull16() { u8 lo = g_pull8(); return u16(lo | g_pull8() << 8); }

// (The flag and arithmetic helpers are on nearly every instruction: inlined as the bus
// accessors are.)
// Binary and decimal arithmetic with the 65816's flag results, as the CPU core computes them.
NT_INLINE u32 g_flags_of(const CpuAluResult& r, bool wide) {
  C.flagC = r.c;
  C.flagV = r.v;
  C.flagZ = r.r == 0;
  C.flagN = (r.r >> (wide ? 15 : 7)) & 1;
  return r.r;
}
NT_INLINE u32 g_adc(u32 a, u32 b, bool wide) { return g_flags_of(cpu_adc(a, b, wide, C.flagC, C.flagD), wide); }
NT_INLINE u32 g_sbc(u32 a, u32 b, bool wide) { return g_flags_of(cpu_sbc(a, b, wide, C.flagC, C.flagD), wide); }
NT_INLINE u8 g_adc8(u8 a, u8 b) { return u8(g_adc(a, b, false)); }
NT_INLINE u16 g_adc16(u16 a, u16 b) { return u16(g_adc(a, b, true)); }
NT_INLINE u8 g_sbc8(u8 a, u8 b) { return u8(g_sbc(a, b, false)); }
NT_INLINE u16 g_sbc16(u16 a, u16 b) { return u16(g_sbc(a, b, true)); }
NT_INLINE void g_cmp8(u8 r, u8 v) { u32 d = u32(r) + u8(~v) + 1; C.flagC = d > 0xFF; nz8(u8(d)); }
NT_INLINE void g_cmp16(u16 r, u16 v) { u32 d = u32(r) + u16(~v) + 1; C.flagC = d > 0xFFFF; nz16(u16(d)); }

// Pointers of the indirect modes through the untimed bus (effect()'s spelling; the
// rendered code reaches the bus through native_time.h, in the console's time).
static inline u32 g_dpi(u8 d) { u32 p = u32(C.dp) + d; return (u32(C.dbr) << 16) + (rd8(u16(p)) | rd8(u16(p + 1)) << 8); }
static inline u32 g_dpix(u8 d) {
  u32 p = u32(C.dp) + d + C.x;
  return (u32(C.dbr) << 16) + (rd8(u16(p)) | rd8(u16(p + 1)) << 8);
}
static inline u32 g_sriy(u8 s) {
  u32 p = u32(C.sp) + s;
  return ((u32(C.dbr) << 16) + (rd8(u16(p)) | rd8(u16(p + 1)) << 8) + C.y) & 0xFFFFFF;
}
static inline u32 g_rd24(u16 o) { return u32(rd8(o) | rd8(u16(o + 1)) << 8 | rd8(u16(o + 2)) << 16); }
static inline u32 g_dpily(u8 d) { return (g_rd24(u16(C.dp + d)) + C.y) & 0xFFFFFF; }
