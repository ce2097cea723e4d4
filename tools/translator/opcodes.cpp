/*
 * Describes the 65816 instruction set as data and answers questions about single instructions from
 * it. Each opcode's mnemonic, mode, access and width are worked out once, at compile time, into a
 * constant 256-entry table. Length follows from the mode, operand size from the width, and cost
 * combines both with the access kind; the disassembler picks its text format by mode and its
 * digits by length. The table never changes, so calls need no set-up or order, but the caller must
 * supply the M and X widths in force at the instruction.
 */
#include "tools/translator/opcodes.h"

#include <cstdio>

namespace {

// Indexed by opcode, sixteen to a row, so the row is the high digit: $A9 is the tenth entry of the
// eleventh row, LDA.
constexpr const char* kMnem[256] = {
    "BRK", "ORA", "COP", "ORA", "TSB", "ORA", "ASL", "ORA", "PHP", "ORA", "ASL", "PHD", "TSB", "ORA", "ASL", "ORA",
    "BPL", "ORA", "ORA", "ORA", "TRB", "ORA", "ASL", "ORA", "CLC", "ORA", "INC", "TCS", "TRB", "ORA", "ASL", "ORA",
    "JSR", "AND", "JSL", "AND", "BIT", "AND", "ROL", "AND", "PLP", "AND", "ROL", "PLD", "BIT", "AND", "ROL", "AND",
    "BMI", "AND", "AND", "AND", "BIT", "AND", "ROL", "AND", "SEC", "AND", "DEC", "TSC", "BIT", "AND", "ROL", "AND",
    "RTI", "EOR", "WDM", "EOR", "MVP", "EOR", "LSR", "EOR", "PHA", "EOR", "LSR", "PHK", "JMP", "EOR", "LSR", "EOR",
    "BVC", "EOR", "EOR", "EOR", "MVN", "EOR", "LSR", "EOR", "CLI", "EOR", "PHY", "TCD", "JML", "EOR", "LSR", "EOR",
    "RTS", "ADC", "PER", "ADC", "STZ", "ADC", "ROR", "ADC", "PLA", "ADC", "ROR", "RTL", "JMP", "ADC", "ROR", "ADC",
    "BVS", "ADC", "ADC", "ADC", "STZ", "ADC", "ROR", "ADC", "SEI", "ADC", "PLY", "TDC", "JMP", "ADC", "ROR", "ADC",
    "BRA", "STA", "BRL", "STA", "STY", "STA", "STX", "STA", "DEY", "BIT", "TXA", "PHB", "STY", "STA", "STX", "STA",
    "BCC", "STA", "STA", "STA", "STY", "STA", "STX", "STA", "TYA", "STA", "TXS", "TXY", "STZ", "STA", "STZ", "STA",
    "LDY", "LDA", "LDX", "LDA", "LDY", "LDA", "LDX", "LDA", "TAY", "LDA", "TAX", "PLB", "LDY", "LDA", "LDX", "LDA",
    "BCS", "LDA", "LDA", "LDA", "LDY", "LDA", "LDX", "LDA", "CLV", "LDA", "TSX", "TYX", "LDY", "LDA", "LDX", "LDA",
    "CPY", "CMP", "REP", "CMP", "CPY", "CMP", "DEC", "CMP", "INY", "CMP", "DEX", "WAI", "CPY", "CMP", "DEC", "CMP",
    "BNE", "CMP", "CMP", "CMP", "PEI", "CMP", "DEC", "CMP", "CLD", "CMP", "PHX", "STP", "JML", "CMP", "DEC", "CMP",
    "CPX", "SBC", "SEP", "SBC", "CPX", "SBC", "INC", "SBC", "INX", "SBC", "NOP", "XBA", "CPX", "SBC", "INC", "SBC",
    "BEQ", "SBC", "SBC", "SBC", "PEA", "SBC", "INC", "SBC", "SED", "SBC", "PLX", "XCE", "JSR", "SBC", "INC", "SBC",
};

// The eight ALU columns share one layout of addressing modes.
constexpr OpMode kAluModes[16] = {OM_IMP,  OM_IDPX, OM_IMP, OM_SR,   OM_IMP, OM_DP,  OM_IMP, OM_IDPL,
                                  OM_IMP,  OM_IMM_M, OM_IMP, OM_IMP, OM_IMP, OM_ABS, OM_IMP, OM_LNG};
// The same columns for the odd rows ($1x, $3x and so on). OM_IMP here and above only fills columns
// that the ALU test in make does not let through.
constexpr OpMode kAluModesHi[16] = {OM_IMP, OM_IDPY, OM_IDP, OM_ISRY, OM_IMP, OM_DPX, OM_IMP, OM_IDPLY,
                                    OM_IMP, OM_ABSY, OM_IMP, OM_IMP,  OM_IMP, OM_ABSX, OM_IMP, OM_LNGX};

// Takes the regular ALU pattern first, then the irregular opcodes one by one. An opcode that
// neither catches keeps the defaults set here: implied, no access, no width.
constexpr OpInfo make(u8 op) {
  OpInfo i{kMnem[op], OM_IMP, OA_NONE, OW_NONE};
  // Keeps the column plus the lowest bit of the row, which tells even rows from odd ones: $AD
  // gives $0D (absolute), $BD gives $1D (absolute,X).
  u8 lo = op & 0x1F;
  // ALU group (ORA AND EOR ADC STA LDA CMP SBC): the odd columns but $xB (one-byte
  // stack, transfer and mode instructions), and the (d) column $x2 of the odd rows.
  if (((op & 1) && (op & 0x0F) != 0x0B) || lo == 0x12) {
    i.mode = (lo < 0x10) ? kAluModes[lo] : kAluModesHi[lo - 0x10];
    i.width = OW_M;
    // Within this group, rows $8x and $9x hold STA, which writes; the other rows read.
    i.access = (op >= 0x80 && op < 0xA0) ? OA_WRITE : OA_READ;
    // $89 sits where a store to an immediate would be. It is BIT, so the write access just
    // assigned has to be replaced.
    if (op == 0x89) i = {"BIT", OM_IMM_M, OA_READ, OW_M};
    return i;
  }
  switch (op) {
    // read-modify-write on memory
    case 0x06: case 0x26: case 0x46: case 0x66: case 0xC6: case 0xE6: case 0x04: case 0x14:
      // $14, like $1C below, is TRB. It lies in an odd row but is not indexed, unlike its
      // neighbours $16 and $1E, so it belongs with the plain forms.
      return {kMnem[op], OM_DP, OA_RMW, OW_M};
    case 0x0E: case 0x2E: case 0x4E: case 0x6E: case 0xCE: case 0xEE: case 0x0C: case 0x1C:
      return {kMnem[op], OM_ABS, OA_RMW, OW_M};
    case 0x16: case 0x36: case 0x56: case 0x76: case 0xD6: case 0xF6:
      return {kMnem[op], OM_DPX, OA_RMW, OW_M};
    case 0x1E: case 0x3E: case 0x5E: case 0x7E: case 0xDE: case 0xFE:
      return {kMnem[op], OM_ABSX, OA_RMW, OW_M};
    // BIT
    case 0x24: return {"BIT", OM_DP, OA_READ, OW_M};
    case 0x2C: return {"BIT", OM_ABS, OA_READ, OW_M};
    case 0x34: return {"BIT", OM_DPX, OA_READ, OW_M};
    case 0x3C: return {"BIT", OM_ABSX, OA_READ, OW_M};
    // stores of X, Y, zero
    case 0x84: return {"STY", OM_DP, OA_WRITE, OW_X};
    case 0x8C: return {"STY", OM_ABS, OA_WRITE, OW_X};
    case 0x94: return {"STY", OM_DPX, OA_WRITE, OW_X};
    case 0x86: return {"STX", OM_DP, OA_WRITE, OW_X};
    case 0x8E: return {"STX", OM_ABS, OA_WRITE, OW_X};
    // STX and LDX index by Y, since X is the register being stored or loaded; STY and LDY in the
    // same rows index by X.
    case 0x96: return {"STX", OM_DPY, OA_WRITE, OW_X};
    case 0x64: return {"STZ", OM_DP, OA_WRITE, OW_M};
    case 0x74: return {"STZ", OM_DPX, OA_WRITE, OW_M};
    // $9C is plain absolute although it lies in an odd row; the X-indexed STZ is $9E.
    case 0x9C: return {"STZ", OM_ABS, OA_WRITE, OW_M};
    case 0x9E: return {"STZ", OM_ABSX, OA_WRITE, OW_M};
    // index loads and compares
    case 0xA0: return {"LDY", OM_IMM_X, OA_READ, OW_X};
    case 0xA4: return {"LDY", OM_DP, OA_READ, OW_X};
    case 0xAC: return {"LDY", OM_ABS, OA_READ, OW_X};
    case 0xB4: return {"LDY", OM_DPX, OA_READ, OW_X};
    case 0xBC: return {"LDY", OM_ABSX, OA_READ, OW_X};
    case 0xA2: return {"LDX", OM_IMM_X, OA_READ, OW_X};
    case 0xA6: return {"LDX", OM_DP, OA_READ, OW_X};
    case 0xAE: return {"LDX", OM_ABS, OA_READ, OW_X};
    case 0xB6: return {"LDX", OM_DPY, OA_READ, OW_X};
    case 0xBE: return {"LDX", OM_ABSY, OA_READ, OW_X};
    case 0xC0: return {"CPY", OM_IMM_X, OA_READ, OW_X};
    case 0xC4: return {"CPY", OM_DP, OA_READ, OW_X};
    case 0xCC: return {"CPY", OM_ABS, OA_READ, OW_X};
    case 0xE0: return {"CPX", OM_IMM_X, OA_READ, OW_X};
    case 0xE4: return {"CPX", OM_DP, OA_READ, OW_X};
    case 0xEC: return {"CPX", OM_ABS, OA_READ, OW_X};
    // control flow
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: case 0x80:
      return {kMnem[op], OM_REL8, OA_NONE, OW_NONE};
    case 0x82: return {"BRL", OM_REL16, OA_NONE, OW_NONE};
    case 0x4C: return {"JMP", OM_JABS, OA_NONE, OW_NONE};
    case 0x20: return {"JSR", OM_JABS, OA_NONE, OW_NONE};
    case 0x5C: return {"JML", OM_JLNG, OA_NONE, OW_NONE};
    case 0x22: return {"JSL", OM_JLNG, OA_NONE, OW_NONE};
    case 0x6C: return {"JMP", OM_JIND, OA_NONE, OW_NONE};
    case 0x7C: return {"JMP", OM_JINDX, OA_NONE, OW_NONE};
    case 0xFC: return {"JSR", OM_JINDX, OA_NONE, OW_NONE};
    case 0xDC: return {"JML", OM_JINDL, OA_NONE, OW_NONE};
    case 0x00: case 0x02: case 0x42: case 0xC2: case 0xE2:
      return {kMnem[op], OM_IMM8, OA_NONE, OW_NONE};
    case 0x44: case 0x54: return {kMnem[op], OM_BLK, OA_NONE, OW_NONE};
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x1A: case 0x3A:
      // Width M lets op_wide report the accumulator's size, while the implied mode keeps the
      // length at one byte and the cost at 14.
      return {kMnem[op], OM_IMP, OA_NONE, OW_M};  // accumulator forms
    case 0xF4: return {"PEA", OM_PEA, OA_NONE, OW_NONE};
    // PEI pushes a word whatever the flags are, hence the fixed width. It costs 8 * (2 + 2) = 32,
    // while PEA, with its word inside the instruction, costs 8 * 3 = 24.
    case 0xD4: return {"PEI", OM_PEI, OA_READ, OW_WORD};
    case 0x62: return {"PER", OM_PER, OA_NONE, OW_NONE};
    // INX, PHA, TAX and the like end here with OW_NONE, so op_wide returns false for them even
    // when the register is 16 bits wide.
    default: return i;  // one-byte implied and accumulator forms
  }
}

struct Table {
  OpInfo ops[256];
  constexpr Table() : ops{} {
    // The counter is an int because a u8 would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; i++) ops[i] = make(u8(i));
  }
};
constexpr Table kTable;

}  // namespace

// Every u8 is a valid index, and the reference stays good for the whole run.
const OpInfo& op_info(u8 opcode) { return kTable.ops[opcode]; }

// The flags matter only for immediates: LDA # ($A9) is 2 bytes with an 8-bit accumulator and 3
// with a 16-bit one. A wrong flag therefore shifts the decoding of everything after it.
int op_length(u8 opcode, bool m8, bool x8) {
  switch (op_info(opcode).mode) {
    case OM_IMP: return 1;
    case OM_IMM_M: return m8 ? 2 : 3;
    case OM_IMM_X: return x8 ? 2 : 3;
    case OM_IMM8: case OM_DP: case OM_DPX: case OM_DPY: case OM_IDP: case OM_IDPX: case OM_IDPY:
    case OM_IDPL: case OM_IDPLY: case OM_SR: case OM_ISRY: case OM_REL8: case OM_PEI:
      return 2;
    case OM_LNG: case OM_LNGX: case OM_JLNG: return 4;
    // Absolute forms, 16-bit relative, the remaining jumps, block moves, PEA and PER. A newly
    // added mode also counts as 3 bytes unless it gets a case above.
    default: return 3;
  }
}

bool op_wide(u8 opcode, bool m8, bool x8) {
  switch (op_info(opcode).width) {
    case OW_M: return !m8;
    case OW_X: return !x8;
    case OW_WORD: return true;
    default: return false;
  }
}

int op_cost(u8 opcode, bool m8, bool x8) {
  int len = op_length(opcode, m8, x8);
  if (len == 1) return 14;
  // Only the absolute JSR is special. JSR (a,X), $FC, takes the general formula and costs 24.
  if (opcode == 0x20) return 30;
  const OpInfo& i = op_info(opcode);
  int data = 0;
  // Immediates are marked as reads, but their data is already counted in the length: a 16-bit LDA
  // # costs 8 * 3 = 24.
  if (i.mode != OM_IMM_M && i.mode != OM_IMM_X) {
    int w = op_wide(opcode, m8, x8) ? 2 : 1;
    if (i.access == OA_READ || i.access == OA_WRITE) data = w;
    // Read and write are both charged: a 16-bit INC absolute costs 8 * (3 + 4) = 56.
    if (i.access == OA_RMW) data = 2 * w;
  }
  // Pointer bytes fetched by indirect modes are not counted: a 16-bit LDA [d],Y costs 8 * (2 + 2)
  // = 32.
  return 8 * (len + data);
}

std::string op_disasm(const u8* b, bool m8, bool x8, u32 addr) {
  const OpInfo& i = op_info(b[0]);
  int len = op_length(b[0], m8, x8);
  // Operands are little-endian, and w holds the low 16 bits even for long forms. Bytes 22 56 34 12
  // give w = $3456 and l = $123456, printed as JSL $123456.
  u32 w = len >= 3 ? u32(b[1] | b[2] << 8) : len == 2 ? b[1] : 0;
  u32 l = len == 4 ? u32(w | b[3] << 16) : 0;
  char s[48];
  const char* m = i.mnem;
  switch (i.mode) {
    case OM_IMP: snprintf(s, sizeof s, "%s", m); break;
    case OM_IMM_M: case OM_IMM_X: case OM_IMM8:
      // BRK, COP and WDM take a signature byte, written without '#'.
      if (b[0] == 0x00 || b[0] == 0x02 || b[0] == 0x42) snprintf(s, sizeof s, "%s $%02X", m, w);
      else snprintf(s, sizeof s, len == 3 ? "%s #$%04X" : "%s #$%02X", m, w);
      break;
    case OM_DP: snprintf(s, sizeof s, "%s $%02X", m, w); break;
    case OM_DPX: snprintf(s, sizeof s, "%s $%02X,X", m, w); break;
    case OM_DPY: snprintf(s, sizeof s, "%s $%02X,Y", m, w); break;
    case OM_IDP: case OM_PEI: snprintf(s, sizeof s, "%s ($%02X)", m, w); break;
    case OM_IDPX: snprintf(s, sizeof s, "%s ($%02X,X)", m, w); break;
    case OM_IDPY: snprintf(s, sizeof s, "%s ($%02X),Y", m, w); break;
    case OM_IDPL: snprintf(s, sizeof s, "%s [$%02X]", m, w); break;
    case OM_IDPLY: snprintf(s, sizeof s, "%s [$%02X],Y", m, w); break;
    case OM_ABS: case OM_JABS: case OM_PEA: snprintf(s, sizeof s, "%s $%04X", m, w); break;
    case OM_ABSX: snprintf(s, sizeof s, "%s $%04X,X", m, w); break;
    case OM_ABSY: snprintf(s, sizeof s, "%s $%04X,Y", m, w); break;
    case OM_LNG: case OM_JLNG: snprintf(s, sizeof s, "%s $%06X", m, l); break;
    case OM_LNGX: snprintf(s, sizeof s, "%s $%06X,X", m, l); break;
    case OM_SR: snprintf(s, sizeof s, "%s $%02X,S", m, w); break;
    case OM_ISRY: snprintf(s, sizeof s, "%s ($%02X,S),Y", m, w); break;
    case OM_REL8:
      // The signed offset counts from the next instruction, and u16 keeps the target in the same
      // bank: at $8010 an offset byte of $FE gives $8010 + 2 - 2 = $8010.
      snprintf(s, sizeof s, "%s $%04X", m, u16(addr + 2 + i8(b[1]))); break;
    case OM_REL16: case OM_PER:
      // No sign extension is needed, as the sum wraps at 16 bits: at $8000, $FFFD gives $18000,
      // cut to $8000.
      snprintf(s, sizeof s, "%s $%04X", m, u16(addr + 3 + w)); break;
    case OM_JIND: snprintf(s, sizeof s, "%s ($%04X)", m, w); break;
    case OM_JINDX: snprintf(s, sizeof s, "%s ($%04X,X)", m, w); break;
    case OM_JINDL: snprintf(s, sizeof s, "%s [$%04X]", m, w); break;
    // The destination bank comes first in the bytes, so 54 7E 00 prints as MVN #$00,#$7E.
    case OM_BLK: snprintf(s, sizeof s, "%s #$%02X,#$%02X", m, b[2], b[1]); break;  // source, destination
  }
  return s;
}
