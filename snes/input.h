// A controller port with the device plugged into it, at the serial-protocol level.
#pragma once
#include "snes/types.h"

struct Input {
  Snes* machine;
  u8 device;  // 1 standard controller, 2 mouse, 3 Super Scope; others act as 1
  bool latchLine;
  u16 buttons;
  u16 shiftReg;
  u8 mouseButtons;
  u8 mouseSpeed;
  i16 mouseDx;
  i16 mouseDy;
  u32 mouseReport;
  u8 mouseBitIndex;
  u16 scopeX;
  u16 scopeY;
  u8 scopeButtons;
  bool scopeOffscreen;
  bool scopeLatched;
};

Input* input_init(Snes* snes);
void input_free(Input* input);
void input_reset(Input* input);
void input_latch(Input* input, bool level);
u8 input_read(Input* input);
void input_setMouse(Input* input, i16 dx, i16 dy, u8 buttons);
void input_setSuperScope(Input* input, u16 x, u16 y, u8 buttons);
void input_handleState(Input* input, StateHandler* sh);
// The first loaded field that the port cannot hold, or null when there is none.
const char* input_checkState(const Input* input);
