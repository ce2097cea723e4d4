// DSP-1 math coprocessor of some cartridges. The CPU writes a command byte and
// its 16-bit parameters to the data register and reads 16-bit results back from
// it; commands run at once in double precision when their last byte arrives, so
// the status register always reports ready.
#pragma once
#include "snes/types.h"

struct Dsp1Attitude {
  i16 scale;
  i16 zr;
  i16 yr;
  i16 xr;
};

// Save states store this record byte for byte, so its layout is fixed at 74 bytes.
struct Dsp1State {
  u16 statusBoundary;  // addresses at or above it are the status register
  u8 phase;            // 0 command, 1 parameters, 2 results, 3 raster results
  u8 command;
  u16 byteIndex;       // byte position within the parameter or result transfer
  u16 paramWords;
  u16 resultWords;
  i16 params[8];
  i16 results[4];
  i16 fx, fy, fz, lfe, les, aas, azs;  // camera parameters (command $02)
  Dsp1Attitude attitude[3];            // commands $01, $11, $21
  i16 rasterVs;                        // current raster line (command $0A)
};

// Each DSP-1 cartridge owns one record (Cart::dsp1); every function works on the record
// it is given.

// Clears the whole record; the cartridge loader sets statusBoundary afterwards.
void dsp1_init(Dsp1State* unit);
// Clears everything but statusBoundary.
void dsp1_reset(Dsp1State* unit);
u8 dsp1_read(Dsp1State* unit, u16 address);
void dsp1_write(Dsp1State* unit, u16 address, u8 value);
// The record's 74 bytes in a save state, field by field.
void dsp1_handleState(Dsp1State* unit, StateHandler* sh);
// The first field of a loaded record that no unit with this status boundary can
// hold, or null when there is none.
const char* dsp1_checkState(const Dsp1State* unit, u16 statusBoundary);
