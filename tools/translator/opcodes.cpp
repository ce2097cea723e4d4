// Disassembly of one instruction from the shared instruction table.
#include "tools/translator/opcodes.h"

#include <cstdio>

// Turns 65816 opcodes into text in two forms, both drawn from the shared table through op_info.
// One is a single instruction in assembler syntax: its length under the given accumulator and
// index widths decides how many operand bytes are read, and its addressing mode picks the notation
// around them. The other is the whole table, one row per opcode, independent of the widths.
// Neither keeps state between calls.
std::string op_disasm(const u8* b, bool m8, bool x8, u32 addr) {
  const OpInfo& i = op_info(b[0]);
  int len = op_length(b[0], m8, x8);
  // Operands are little-endian, so bytes 34 12 after the opcode give $1234. Bytes past the
  // instruction's length are not read, since the caller need only supply that many.
  u32 w = len >= 3 ? u32(b[1] | b[2] << 8) : len == 2 ? b[1] : 0;
  u32 l = len == 4 ? u32(w | b[3] << 16) : 0;
  char s[48];
  const char* m = i.mnem;
  // There is no default and s starts without text, so a new addressing mode needs its own case
  // here.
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
      // Offsets count from the next instruction and wrap within the bank: at $8000, offset $FE is
      // -2 and gives $8000 again.
      snprintf(s, sizeof s, "%s $%04X", m, u16(addr + 2 + i8(b[1]))); break;
    case OM_REL16: case OM_PER:
      // No sign extension is needed, because the sum is cut to 16 bits: $FFFD acts as -3.
      snprintf(s, sizeof s, "%s $%04X", m, u16(addr + 3 + w)); break;
    case OM_JIND: snprintf(s, sizeof s, "%s ($%04X)", m, w); break;
    case OM_JINDX: snprintf(s, sizeof s, "%s ($%04X,X)", m, w); break;
    case OM_JINDL: snprintf(s, sizeof s, "%s [$%04X]", m, w); break;
    case OM_BLK: snprintf(s, sizeof s, "%s #$%02X,#$%02X", m, b[2], b[1]); break;  // source, destination
  }
  return s;
}

std::string op_table_text() {
  // These names are indexed by the enum values from snes/cpu_ops.h, so their order must follow the
  // enums there.
  static const char* kModes[] = {"IMP", "IMM_M", "IMM_X", "IMM8", "DP", "DPX", "DPY", "IDP", "IDPX", "IDPY",
                                 "IDPL", "IDPLY", "ABS", "ABSX", "ABSY", "LNG", "LNGX", "SR", "ISRY", "REL8",
                                 "REL16", "JABS", "JLNG", "JIND", "JINDX", "JINDL", "BLK", "PEA", "PEI", "PER"};
  static const char* kAccess[] = {"NONE", "READ", "WRITE", "RMW"};
  static const char* kWidth[] = {"NONE", "M", "X", "BYTE", "WORD"};
  static const char* kFlow[] = {"NEXT", "BRANCH", "JUMP", "CALL", "RETURN", "INTERRUPT", "HALT"};
  std::string out = "# opcode mnemonic mode access width flow stack unit reads writes flags translated cycles\n";
  // The counter is an int because a u8 would wrap from 255 to 0 and the loop would not end.
  for (int op = 0; op < 256; op++) {
    const OpInfo& i = op_info(u8(op));
    char line[128];
    snprintf(line, sizeof line, "%02X %s %s %s %s %s %d %s %02X %02X %02X %d %s\n", op, i.mnem, kModes[i.mode],
             kAccess[i.access], kWidth[i.width], kFlow[i.flow], i.stack, kWidth[i.stackUnit], i.reads, i.writes,
             i.flags, i.translated ? 1 : 0, i.cycles);
    out += line;
  }
  return out;
}
