// The translator's view of the 65816 instruction table (snes/cpu_ops.h) and its
// disassembly for notes and comments.
#pragma once
#include <string>

#include "snes/cpu_ops.h"

inline const OpInfo& op_info(u8 opcode) { return cpu_opInfo(opcode); }
// Length in bytes under the given widths (m8, x8: 8-bit accumulator / index).
inline int op_length(u8 opcode, bool m8, bool x8) { return cpu_opLength(opcode, m8, x8); }
// True for the data width of the operand being 16 bits under the given widths.
inline bool op_wide(u8 opcode, bool m8, bool x8) { return cpu_opWide(opcode, m8, x8); }
// Assembler text of the instruction whose bytes start at `bytes` (op_length of them),
// located at 24-bit address `addr` (for branch targets).
std::string op_disasm(const u8* bytes, bool m8, bool x8, u32 addr);
// The instruction table as text, one line per opcode, for tools outside C++
// (fuzz_gen.py): "opcode mnemonic mode access width flow stack unit reads writes flags
// translated cycles", names as in snes/cpu_ops.h without their prefixes, the register
// and flag sets in hexadecimal.
std::string op_table_text();
