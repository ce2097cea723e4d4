// The 65816 instruction table. Opcode values, mnemonics, modes and lengths are those of
// the WDC 65C816 opcode map; the cycle strings follow the data sheet's cycle tables
// (one letter per bus cycle, see cpu_ops.h).
#include "snes/cpu_ops.h"

#include <cstring>

namespace {

constexpr const char* kName[OK_COUNT] = {
    "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL", "BRA", "BRK",
    "BRL", "BVC", "BVS", "CLC", "CLD", "CLI", "CLV", "CMP", "COP", "CPX", "CPY", "DEC",
    "DEX", "DEY", "EOR", "INC", "INX", "INY", "JML", "JMP", "JSL", "JSR", "LDA", "LDX",
    "LDY", "LSR", "MVN", "MVP", "NOP", "ORA", "PEA", "PEI", "PER", "PHA", "PHB", "PHD",
    "PHK", "PHP", "PHX", "PHY", "PLA", "PLB", "PLD", "PLP", "PLX", "PLY", "REP", "ROL",
    "ROR", "RTI", "RTL", "RTS", "SBC", "SEC", "SED", "SEI", "SEP", "STA", "STP", "STX",
    "STY", "STZ", "TAX", "TAY", "TCD", "TCS", "TDC", "TRB", "TSB", "TSC", "TSX", "TXA",
    "TXS", "TXY", "TYA", "TYX", "WAI", "WDM", "XBA", "XCE",
};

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

constexpr bool same(const char* a, const char* b) {
  for (int i = 0; i < 4; i++) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

constexpr OpKind kindOf(const char* m) {
  for (int k = 0; k < OK_COUNT; k++)
    if (same(kName[k], m)) return OpKind(k);
  return OK_COUNT;
}

// The eight ALU columns share one layout of addressing modes.
constexpr OpMode kAluModes[16] = {OM_IMP,  OM_IDPX, OM_IMP, OM_SR,   OM_IMP, OM_DP,  OM_IMP, OM_IDPL,
                                  OM_IMP,  OM_IMM_M, OM_IMP, OM_IMP, OM_IMP, OM_ABS, OM_IMP, OM_LNG};
constexpr OpMode kAluModesHi[16] = {OM_IMP, OM_IDPY, OM_IDP, OM_ISRY, OM_IMP, OM_DPX, OM_IMP, OM_IDPLY,
                                    OM_IMP, OM_ABSY, OM_IMP, OM_IMP,  OM_IMP, OM_ABSX, OM_IMP, OM_LNGX};

struct Shape {
  OpMode mode;
  OpAccess access;
  OpWidth width;
};

// Mode, data access and width of every opcode.
constexpr Shape shapeOf(u8 op) {
  u8 lo = op & 0x1F;
  // ALU group (ORA AND EOR ADC STA LDA CMP SBC): the odd columns but $xB (one-byte
  // stack, transfer and mode instructions), and the (d) column $x2 of the odd rows.
  if (((op & 1) && (op & 0x0F) != 0x0B) || lo == 0x12) {
    if (op == 0x89) return {OM_IMM_M, OA_READ, OW_M};  // BIT #
    OpMode mode = (lo < 0x10) ? kAluModes[lo] : kAluModesHi[lo - 0x10];
    return {mode, (op >= 0x80 && op < 0xA0) ? OA_WRITE : OA_READ, OW_M};
  }
  switch (op) {
    // read-modify-write on memory
    case 0x06: case 0x26: case 0x46: case 0x66: case 0xC6: case 0xE6: case 0x04: case 0x14:
      return {OM_DP, OA_RMW, OW_M};
    case 0x0E: case 0x2E: case 0x4E: case 0x6E: case 0xCE: case 0xEE: case 0x0C: case 0x1C:
      return {OM_ABS, OA_RMW, OW_M};
    case 0x16: case 0x36: case 0x56: case 0x76: case 0xD6: case 0xF6:
      return {OM_DPX, OA_RMW, OW_M};
    case 0x1E: case 0x3E: case 0x5E: case 0x7E: case 0xDE: case 0xFE:
      return {OM_ABSX, OA_RMW, OW_M};
    case 0x24: return {OM_DP, OA_READ, OW_M};
    case 0x2C: return {OM_ABS, OA_READ, OW_M};
    case 0x34: return {OM_DPX, OA_READ, OW_M};
    case 0x3C: return {OM_ABSX, OA_READ, OW_M};
    case 0x84: case 0x86: return {OM_DP, OA_WRITE, OW_X};
    case 0x8C: case 0x8E: return {OM_ABS, OA_WRITE, OW_X};
    case 0x94: return {OM_DPX, OA_WRITE, OW_X};
    case 0x96: return {OM_DPY, OA_WRITE, OW_X};
    case 0x64: return {OM_DP, OA_WRITE, OW_M};
    case 0x74: return {OM_DPX, OA_WRITE, OW_M};
    case 0x9C: return {OM_ABS, OA_WRITE, OW_M};
    case 0x9E: return {OM_ABSX, OA_WRITE, OW_M};
    case 0xA0: case 0xA2: case 0xC0: case 0xE0: return {OM_IMM_X, OA_READ, OW_X};
    case 0xA4: case 0xA6: case 0xC4: case 0xE4: return {OM_DP, OA_READ, OW_X};
    case 0xAC: case 0xAE: case 0xCC: case 0xEC: return {OM_ABS, OA_READ, OW_X};
    case 0xB4: return {OM_DPX, OA_READ, OW_X};
    case 0xB6: return {OM_DPY, OA_READ, OW_X};
    case 0xBC: return {OM_ABSX, OA_READ, OW_X};
    case 0xBE: return {OM_ABSY, OA_READ, OW_X};
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x90: case 0xB0: case 0xD0: case 0xF0: case 0x80:
      return {OM_REL8, OA_NONE, OW_NONE};
    case 0x82: return {OM_REL16, OA_NONE, OW_NONE};
    case 0x4C: case 0x20: return {OM_JABS, OA_NONE, OW_NONE};
    case 0x5C: case 0x22: return {OM_JLNG, OA_NONE, OW_NONE};
    case 0x6C: return {OM_JIND, OA_NONE, OW_NONE};
    case 0x7C: case 0xFC: return {OM_JINDX, OA_NONE, OW_NONE};
    case 0xDC: return {OM_JINDL, OA_NONE, OW_NONE};
    case 0x00: case 0x02: case 0x42: case 0xC2: case 0xE2: return {OM_IMM8, OA_NONE, OW_NONE};
    case 0x44: case 0x54: return {OM_BLK, OA_NONE, OW_NONE};
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x1A: case 0x3A: return {OM_IMP, OA_NONE, OW_M};
    case 0xF4: return {OM_PEA, OA_NONE, OW_NONE};
    case 0xD4: return {OM_PEI, OA_READ, OW_WORD};
    case 0x62: return {OM_PER, OA_NONE, OW_NONE};
    default: return {OM_IMP, OA_NONE, OW_NONE};  // one-byte implied forms
  }
}

// Registers the addressing mode itself reads.
constexpr u8 modeReads(OpMode m) {
  switch (m) {
    case OM_DP: case OM_IDP: case OM_IDPL: case OM_PEI: return OR_D;
    case OM_DPX: case OM_IDPX: return OR_D | OR_X;
    case OM_DPY: return OR_D | OR_Y;
    case OM_IDPY: case OM_IDPLY: return OR_D | OR_Y | OR_DB;
    case OM_ABS: return OR_DB;
    case OM_ABSX: return OR_DB | OR_X;
    case OM_ABSY: return OR_DB | OR_Y;
    case OM_LNGX: return OR_X;
    case OM_SR: return OR_S;
    case OM_ISRY: return OR_S | OR_Y | OR_DB;
    case OM_JINDX: return OR_X | OR_PB;
    default: return 0;
  }
}

// Cycle strings by addressing mode (after the opcode fetch) and by data access.
constexpr const char* modeCycles(OpMode m) {
  switch (m) {
    case OM_IMM_M: case OM_IMM_X: return "pP";
    case OM_DP: return "pd";
    case OM_DPX: case OM_DPY: return "pdi";
    case OM_IDP: return "pdkk";
    case OM_IDPX: return "pdikk";
    case OM_IDPY: return "pdkkx";
    case OM_IDPL: case OM_IDPLY: return "pdkkk";
    case OM_ABS: return "pp";
    case OM_ABSX: case OM_ABSY: return "ppx";
    case OM_LNG: case OM_LNGX: return "ppp";
    case OM_SR: return "pi";
    case OM_ISRY: return "pikki";
    default: return "";
  }
}

struct Extra {
  OpFlow flow;
  i8 stack;
  OpWidth unit;
  u8 reads, writes, flags;
  const char* cycles;  // whole string for instructions outside the data-access classes
};

constexpr u8 kNZ = OP_N | OP_Z;
constexpr u8 kAll = 0xFF;

constexpr Extra extraOf(OpKind k, OpMode mode) {
  const bool acc = mode == OM_IMP;  // accumulator form of a shift or increment
  switch (k) {
    case OK_ADC: case OK_SBC: return {OF_NEXT, 0, OW_NONE, OR_A | OR_P, OR_A, OP_N | OP_V | OP_Z | OP_C, nullptr};
    case OK_AND: case OK_ORA: case OK_EOR: return {OF_NEXT, 0, OW_NONE, OR_A, OR_A, kNZ, nullptr};
    case OK_LDA: return {OF_NEXT, 0, OW_NONE, 0, OR_A, kNZ, nullptr};
    case OK_LDX: return {OF_NEXT, 0, OW_NONE, 0, OR_X, kNZ, nullptr};
    case OK_LDY: return {OF_NEXT, 0, OW_NONE, 0, OR_Y, kNZ, nullptr};
    case OK_STA: return {OF_NEXT, 0, OW_NONE, OR_A, 0, 0, nullptr};
    case OK_STX: return {OF_NEXT, 0, OW_NONE, OR_X, 0, 0, nullptr};
    case OK_STY: return {OF_NEXT, 0, OW_NONE, OR_Y, 0, 0, nullptr};
    case OK_STZ: return {OF_NEXT, 0, OW_NONE, 0, 0, 0, nullptr};
    case OK_CMP: return {OF_NEXT, 0, OW_NONE, OR_A, 0, kNZ | OP_C, nullptr};
    case OK_CPX: return {OF_NEXT, 0, OW_NONE, OR_X, 0, kNZ | OP_C, nullptr};
    case OK_CPY: return {OF_NEXT, 0, OW_NONE, OR_Y, 0, kNZ | OP_C, nullptr};
    case OK_BIT:
      return {OF_NEXT, 0, OW_NONE, OR_A, 0, mode == OM_IMM_M ? u8(OP_Z) : u8(OP_N | OP_V | OP_Z), nullptr};
    case OK_ASL: case OK_LSR: case OK_ROL: case OK_ROR:
      return {OF_NEXT, 0, OW_NONE, u8((acc ? OR_A : 0) | (k == OK_ROL || k == OK_ROR ? OR_P : 0)),
              u8(acc ? OR_A : 0), kNZ | OP_C, acc ? "oc" : nullptr};
    case OK_INC: case OK_DEC:
      return {OF_NEXT, 0, OW_NONE, u8(acc ? OR_A : 0), u8(acc ? OR_A : 0), kNZ, acc ? "oc" : nullptr};
    case OK_TSB: case OK_TRB: return {OF_NEXT, 0, OW_NONE, OR_A, 0, OP_Z, nullptr};
    case OK_BCC: case OK_BCS: case OK_BEQ: case OK_BMI: case OK_BNE: case OK_BPL: case OK_BVC: case OK_BVS:
      return {OF_BRANCH, 0, OW_NONE, OR_P, 0, 0, "opbe"};
    case OK_BRA: return {OF_BRANCH, 0, OW_NONE, 0, 0, 0, "opbe"};
    case OK_BRL: return {OF_BRANCH, 0, OW_NONE, 0, 0, 0, "oppi"};
    case OK_JMP:
      return {OF_JUMP, 0, OW_NONE, modeReads(mode), 0, 0,
              mode == OM_JABS ? "opp" : mode == OM_JIND ? "oppkk" : "oppikk"};
    case OK_JML: return {OF_JUMP, 0, OW_NONE, 0, OR_PB, 0, mode == OM_JLNG ? "oppp" : "oppkkk"};
    case OK_JSR:
      return {OF_CALL, 2, OW_BYTE, u8(OR_S | modeReads(mode)), OR_S, 0, mode == OM_JABS ? "oppiss" : "opsspikk"};
    case OK_JSL: return {OF_CALL, 3, OW_BYTE, OR_S | OR_PB, OR_S | OR_PB, 0, "oppsipss"};
    case OK_RTS: return {OF_RETURN, -2, OW_BYTE, OR_S, OR_S, 0, "oiiuui"};
    case OK_RTL: return {OF_RETURN, -3, OW_BYTE, OR_S, OR_S | OR_PB, 0, "oiiuuu"};
    case OK_RTI: return {OF_RETURN, -4, OW_BYTE, OR_S, OR_S | OR_PB | OR_P, kAll, "oiiuuuu"};
    case OK_BRK: case OK_COP:
      return {OF_INTERRUPT, 4, OW_BYTE, OR_S | OR_PB | OR_P, OR_S | OR_PB, OP_I | OP_D, "opsssskk"};
    case OK_PHA: return {OF_NEXT, 1, OW_M, OR_A | OR_S, OR_S, 0, "oiSs"};
    case OK_PHX: return {OF_NEXT, 1, OW_X, OR_X | OR_S, OR_S, 0, "oiSs"};
    case OK_PHY: return {OF_NEXT, 1, OW_X, OR_Y | OR_S, OR_S, 0, "oiSs"};
    case OK_PHB: return {OF_NEXT, 1, OW_BYTE, OR_DB | OR_S, OR_S, 0, "ois"};
    case OK_PHK: return {OF_NEXT, 1, OW_BYTE, OR_PB | OR_S, OR_S, 0, "ois"};
    case OK_PHP: return {OF_NEXT, 1, OW_BYTE, OR_P | OR_S, OR_S, 0, "ois"};
    case OK_PHD: return {OF_NEXT, 2, OW_BYTE, OR_D | OR_S, OR_S, 0, "oiss"};
    case OK_PEA: return {OF_NEXT, 2, OW_BYTE, OR_S, OR_S, 0, "oppss"};
    case OK_PEI: return {OF_NEXT, 2, OW_BYTE, OR_D | OR_S, OR_S, 0, "opdrRss"};
    case OK_PER: return {OF_NEXT, 2, OW_BYTE, OR_S, OR_S, 0, "oppiss"};
    case OK_PLA: return {OF_NEXT, -1, OW_M, OR_S, OR_A | OR_S, kNZ, "oiiuU"};
    case OK_PLX: return {OF_NEXT, -1, OW_X, OR_S, OR_X | OR_S, kNZ, "oiiuU"};
    case OK_PLY: return {OF_NEXT, -1, OW_X, OR_S, OR_Y | OR_S, kNZ, "oiiuU"};
    case OK_PLB: return {OF_NEXT, -1, OW_BYTE, OR_S, OR_DB | OR_S, kNZ, "oiiu"};
    case OK_PLD: return {OF_NEXT, -2, OW_BYTE, OR_S, OR_D | OR_S, kNZ, "oiiuu"};
    case OK_PLP: return {OF_NEXT, -1, OW_BYTE, OR_S, OR_P | OR_S, kAll, "oiiu"};
    case OK_CLC: case OK_SEC: return {OF_NEXT, 0, OW_NONE, 0, 0, OP_C, "oc"};
    case OK_CLI: case OK_SEI: return {OF_NEXT, 0, OW_NONE, 0, 0, OP_I, "oc"};
    case OK_CLD: case OK_SED: return {OF_NEXT, 0, OW_NONE, 0, 0, OP_D, "oc"};
    case OK_CLV: return {OF_NEXT, 0, OW_NONE, 0, 0, OP_V, "oc"};
    case OK_REP: case OK_SEP: return {OF_NEXT, 0, OW_NONE, OR_P, OR_P, kAll, "opi"};
    case OK_XCE: return {OF_NEXT, 0, OW_NONE, OR_P, OR_P | OR_S, OP_C | OP_M | OP_X, "oc"};
    case OK_TAX: return {OF_NEXT, 0, OW_NONE, OR_A, OR_X, kNZ, "oc"};
    case OK_TAY: return {OF_NEXT, 0, OW_NONE, OR_A, OR_Y, kNZ, "oc"};
    case OK_TSX: return {OF_NEXT, 0, OW_NONE, OR_S, OR_X, kNZ, "oc"};
    case OK_TXY: return {OF_NEXT, 0, OW_NONE, OR_X, OR_Y, kNZ, "oc"};
    case OK_TYX: return {OF_NEXT, 0, OW_NONE, OR_Y, OR_X, kNZ, "oc"};
    case OK_TXA: return {OF_NEXT, 0, OW_NONE, OR_X, OR_A, kNZ, "oc"};
    case OK_TYA: return {OF_NEXT, 0, OW_NONE, OR_Y, OR_A, kNZ, "oc"};
    case OK_TCD: return {OF_NEXT, 0, OW_NONE, OR_A, OR_D, kNZ, "oc"};
    case OK_TDC: return {OF_NEXT, 0, OW_NONE, OR_D, OR_A, kNZ, "oc"};
    case OK_TSC: return {OF_NEXT, 0, OW_NONE, OR_S, OR_A, kNZ, "oc"};
    case OK_TCS: return {OF_NEXT, 0, OW_NONE, OR_A, OR_S, 0, "oc"};
    case OK_TXS: return {OF_NEXT, 0, OW_NONE, OR_X, OR_S, 0, "oc"};
    case OK_INX: case OK_DEX: return {OF_NEXT, 0, OW_NONE, OR_X, OR_X, kNZ, "oc"};
    case OK_INY: case OK_DEY: return {OF_NEXT, 0, OW_NONE, OR_Y, OR_Y, kNZ, "oc"};
    case OK_XBA: return {OF_NEXT, 0, OW_NONE, OR_A, OR_A, kNZ, "oii"};
    case OK_NOP: return {OF_NEXT, 0, OW_NONE, 0, 0, 0, "oc"};
    case OK_WDM: return {OF_NEXT, 0, OW_NONE, 0, 0, 0, "op"};
    case OK_WAI: case OK_STP: return {OF_HALT, 0, OW_NONE, 0, 0, 0, "oii"};
    case OK_MVN: case OK_MVP:
      return {OF_NEXT, 0, OW_NONE, OR_A | OR_X | OR_Y, OR_A | OR_X | OR_Y | OR_DB, 0, "opprwii"};
    default: return {OF_NEXT, 0, OW_NONE, 0, 0, 0, "o"};
  }
}

// Cycle strings of the data-access classes, opcode fetch and addressing mode included.
// Kept per opcode in the table, so each is built once here.
struct CycleText {
  char s[12];
};

constexpr CycleText cyclesOf(u8 op) {
  CycleText t{};
  const Shape sh = shapeOf(op);
  const Extra ex = extraOf(kindOf(kMnem[op]), sh.mode);
  int n = 0;
  if (ex.cycles) {
    for (const char* c = ex.cycles; *c; c++) t.s[n++] = *c;
    return t;
  }
  t.s[n++] = 'o';
  for (const char* c = modeCycles(sh.mode); *c; c++) t.s[n++] = *c;
  // An immediate operand is the data itself.
  const bool imm = sh.mode == OM_IMM_M || sh.mode == OM_IMM_X;
  const char* body = imm ? "" : sh.access == OA_READ ? "rR" : sh.access == OA_WRITE ? "wW" : "rRmWw";
  for (const char* c = body; *c; c++) t.s[n++] = *c;
  return t;
}

// Native code leaves for the CPU core at the mode switch, interrupts and waits, long
// calls and jumps, and indirect jumps and calls.
constexpr bool translatedOp(u8 op) {
  switch (op) {
    case 0xFB: case 0x40: case 0x00: case 0x02: case 0xCB: case 0xDB: case 0x22: case 0x5C:
    case 0x6C: case 0x7C: case 0xFC: case 0xDC:
      return false;
    default:
      return true;
  }
}

struct Table {
  OpInfo ops[256];
  constexpr Table() : ops{} {
    for (int i = 0; i < 256; i++) {
      const u8 op = u8(i);
      const Shape sh = shapeOf(op);
      const OpKind k = kindOf(kMnem[op]);
      const Extra ex = extraOf(k, sh.mode);
      OpInfo& o = ops[i];
      o.mnem = kMnem[op];
      o.mode = sh.mode;
      o.access = sh.access;
      o.width = sh.width;
      o.kind = k;
      o.flow = ex.flow;
      o.stack = ex.stack;
      o.stackUnit = ex.unit;
      o.reads = u8(ex.reads | modeReads(sh.mode));
      o.writes = ex.writes;
      o.flags = ex.flags;
      o.translated = translatedOp(op);
      const CycleText t = cyclesOf(op);
      for (int c = 0; c < 12; c++) o.cycles[c] = t.s[c];
    }
  }
};
constexpr Table kTable;

}  // namespace

const OpInfo& cpu_opInfo(u8 opcode) { return kTable.ops[opcode]; }

int cpu_opLength(u8 opcode, bool m8, bool x8) {
  switch (kTable.ops[opcode].mode) {
    case OM_IMP: return 1;
    case OM_IMM_M: return m8 ? 2 : 3;
    case OM_IMM_X: return x8 ? 2 : 3;
    case OM_IMM8: case OM_DP: case OM_DPX: case OM_DPY: case OM_IDP: case OM_IDPX: case OM_IDPY:
    case OM_IDPL: case OM_IDPLY: case OM_SR: case OM_ISRY: case OM_REL8: case OM_PEI:
      return 2;
    case OM_LNG: case OM_LNGX: case OM_JLNG: return 4;
    default: return 3;
  }
}

static int unitBytes(OpWidth w, bool m8, bool x8) {
  switch (w) {
    case OW_M: return m8 ? 1 : 2;
    case OW_X: return x8 ? 1 : 2;
    case OW_WORD: return 2;
    default: return 1;
  }
}

bool cpu_opWide(u8 opcode, bool m8, bool x8) {
  const OpWidth w = kTable.ops[opcode].width;
  return w != OW_NONE && w != OW_BYTE && unitBytes(w, m8, x8) == 2;
}

int cpu_opStackBytes(u8 opcode, bool m8, bool x8) {
  const OpInfo& i = kTable.ops[opcode];
  return i.stack * unitBytes(i.stackUnit, m8, x8);
}

int cpu_opBusCycles(u8 opcode, const OpCycleState& s, char* out) {
  const OpInfo& info = kTable.ops[opcode];
  const bool wide = cpu_opWide(opcode, s.m8, s.x8);
  const bool wideStack = unitBytes(info.stackUnit, s.m8, s.x8) == 2;
  // Emulation mode: RTI pulls no program bank (its last pull), BRK and COP push none
  // (their first push).
  const bool sixFiveOhTwo = s.e && (info.kind == OK_RTI || info.kind == OK_BRK || info.kind == OK_COP);
  bool dropped = false;
  int n = 0;
  const char* c = info.cycles;
  const int len = int(std::strlen(c));
  for (int at = 0; at < len; at++) {
    char k = 0;
    switch (c[at]) {
      case 'o': case 'p': k = 'p'; break;
      case 'P': if (wide) k = 'p'; break;
      case 'r': case 'k': case 'u': k = 'r'; break;
      case 'w': case 's': k = 'w'; break;
      case 'R': if (wide) k = 'r'; break;
      case 'W': if (wide) k = 'w'; break;
      case 'S': if (wideStack) k = 'w'; break;
      case 'U': if (wideStack) k = 'r'; break;
      case 'i': case 'c': k = 'i'; break;
      case 'd': if (s.dlNonZero) k = 'i'; break;
      case 'x': if (info.access != OA_READ || !s.x8 || s.pageCrossed) k = 'i'; break;
      case 'b': if (s.taken) k = 'i'; break;
      case 'e': if (s.taken && s.e && s.branchPage) k = 'i'; break;
      case 'm': k = s.e ? 'w' : 'i'; break;
      default: break;
    }
    if (k && sixFiveOhTwo && !dropped) {
      const bool last = info.kind == OK_RTI && at == len - 1;
      const bool first = info.kind != OK_RTI && c[at] == 's';
      if (last || first) {
        dropped = true;
        continue;
      }
    }
    if (k) out[n++] = k;
  }
  out[n] = 0;
  return n;
}

OpCycleCounts cpu_opCycles(u8 opcode, const OpCycleState& s) {
  char seq[16];
  const int len = cpu_opBusCycles(opcode, s, seq);
  OpCycleCounts n{0, 0, 0};
  for (int i = 0; i < len; i++) {
    if (seq[i] == 'p') n.program++;
    else if (seq[i] == 'i') n.io++;
    else n.data++;
  }
  return n;
}
