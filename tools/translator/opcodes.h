// The 65816 instruction table shared by the translator and disassembly in diagnostics:
// mnemonic, addressing mode, length and how the instruction is charged.
#pragma once
#include <string>

#include "snes/types.h"

enum OpMode : u8 {
  OM_IMP,      // implied (and accumulator forms)
  OM_IMM_M,    // #, width of the accumulator
  OM_IMM_X,    // #, width of the index registers
  OM_IMM8,     // #, always one byte (REP, SEP, WDM, BRK, COP)
  OM_DP, OM_DPX, OM_DPY, OM_IDP, OM_IDPX, OM_IDPY, OM_IDPL, OM_IDPLY,
  OM_ABS, OM_ABSX, OM_ABSY, OM_LNG, OM_LNGX, OM_SR, OM_ISRY,
  OM_REL8, OM_REL16,
  OM_JABS,     // JMP/JSR absolute target
  OM_JLNG,     // JML/JSL long target
  OM_JIND,     // JMP (a)
  OM_JINDX,    // JMP/JSR (a,X)
  OM_JINDL,    // JML [a]
  OM_BLK,      // MVN/MVP dest,src
  OM_PEA,      // PEA #a
  OM_PEI,      // PEI (d)
  OM_PER,      // PER rel16
};

// How the instruction touches data at its effective address.
enum OpAccess : u8 {
  OA_NONE,   // no data bytes (implied, control flow, immediate)
  OA_READ,   // reads one operand of its width
  OA_WRITE,  // writes one operand of its width
  OA_RMW,    // reads and writes one operand of its width
};

// Which register width sizes the operand.
enum OpWidth : u8 { OW_NONE, OW_M, OW_X, OW_BYTE, OW_WORD };

struct OpInfo {
  const char* mnem;
  OpMode mode;
  OpAccess access;
  OpWidth width;
};

const OpInfo& op_info(u8 opcode);
// Length in bytes under the given widths (m8, x8: 8-bit accumulator / index).
int op_length(u8 opcode, bool m8, bool x8);
// Master cycles charged before the instruction runs (one-byte instructions 14, JSR 30,
// otherwise 8 per instruction byte and per data byte at the effective address).
int op_cost(u8 opcode, bool m8, bool x8);
// True for the data width of the operand being 16 bits under the given widths.
bool op_wide(u8 opcode, bool m8, bool x8);
// Assembler text of the instruction whose bytes start at `bytes` (op_length of them),
// located at 24-bit address `addr` (for branch targets).
std::string op_disasm(const u8* bytes, bool m8, bool x8, u32 addr);
