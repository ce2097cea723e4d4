// SPC700: the audio unit's 8-bit CPU. It owns no memory; every bus access
// and internal cycle goes through the three callbacks, which is how time passes.
#pragma once
#include "snes/types.h"

using SpcReadFn = u8 (*)(void* owner, u16 address);
using SpcWriteFn = void (*)(void* owner, u16 address, u8 value);
using SpcIdleFn = void (*)(void* owner, bool waiting);

struct Spc {
  void* mem;  // owner handed back to the callbacks (the Apu)
  SpcReadFn read;
  SpcWriteFn write;
  SpcIdleFn idle;
  u8 a;
  u8 x;
  u8 y;
  u8 sp;
  u16 pc;
  bool c;
  bool z;
  bool v;
  bool n;
  bool i;
  bool h;
  bool p;
  bool b;
  bool stopped;
  bool resetPending;
};

Spc* spc_init(void* owner, SpcReadFn read, SpcWriteFn write, SpcIdleFn idle);
void spc_free(Spc* spc);
void spc_reset(Spc* spc, bool hard);
void spc_runOpcode(Spc* spc);
void spc_handleState(Spc* spc, StateHandler* sh);

// Processor status byte N V P B H I Z C (bit 7 to bit 0).
u8 spc_getFlags(const Spc* spc);
void spc_setFlags(Spc* spc, u8 value);
