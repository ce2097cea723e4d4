#include "tools/translator/emit.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "tools/translator/opcodes.h"

namespace {

std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}


struct Ea {
  std::string expr;
  bool bank0;
};

// One instruction in the console's time: the code up to the end of the instruction (for a
// conditional branch up to the decision, then the cycles of each way).
struct Timed {
  std::string cond, taken, notTaken;
};

Ea effective(const TrNode& n) {
  const OpInfo& i = op_info(n.bytes[0]);
  u32 d = n.bytes[1];
  u32 w = u32(n.bytes[1] | n.bytes[2] << 8);
  u32 l = u32(w | n.bytes[3] << 16);
  switch (i.mode) {
    case OM_DP: case OM_PEI: return {fmt("u16(C.dp + 0x%02X)", d), true};
    case OM_DPX: return {fmt("u16(C.dp + 0x%02X + C.x)", d), true};
    case OM_DPY: return {fmt("u16(C.dp + 0x%02X + C.y)", d), true};
    case OM_IDP: return {fmt("g_dpi(0x%02X)", d), false};
    case OM_IDPX: return {fmt("g_dpix(0x%02X)", d), false};
    case OM_IDPY: return {fmt("((g_dpi(0x%02X) + C.y) & 0xFFFFFF)", d), false};
    case OM_IDPL: return {fmt("g_rd24(u16(C.dp + 0x%02X))", d), false};
    case OM_IDPLY: return {fmt("g_dpily(0x%02X)", d), false};
    case OM_ABS: return {fmt("(u32(C.dbr) << 16 | 0x%04X)", w), false};
    case OM_ABSX: return {fmt("(((u32(C.dbr) << 16) + 0x%04X + C.x) & 0xFFFFFF)", w), false};
    case OM_ABSY: return {fmt("(((u32(C.dbr) << 16) + 0x%04X + C.y) & 0xFFFFFF)", w), false};
    case OM_LNG: return {fmt("0x%06Xu", l), false};
    case OM_LNGX: return {fmt("((0x%06Xu + C.x) & 0xFFFFFF)", l), false};
    case OM_SR: return {fmt("u16(C.sp + 0x%02X)", d), true};
    case OM_ISRY: return {fmt("g_sriy(0x%02X)", d), false};
    default: return {"0", false};
  }
}

// How effect() spells an instruction's untimed accesses (its data bytes and stack bytes;
// pointer bytes go through the support header's g_dpi and its neighbours), in one place per
// access: timed_effect() takes the same spelling off to apply the effect to the value its
// timed accesses give.
struct AccessGen {
  // Expression reading the operand at `ea` (bank-0 modes wrap the second byte at 16 bits).
  std::string read(const std::string& ea, bool wide, bool bank0) const {
    return fmt("%s(%s)", wide ? (bank0 ? "rd16z" : "rd16") : "rd8", ea.c_str());
  }
  std::string write(const std::string& ea, const std::string& v, bool wide, bool bank0) const {
    return fmt("%s(%s, %s);", wide ? (bank0 ? "wr16z" : "wr16") : "wr8", ea.c_str(), v.c_str());
  }
  std::string push(const std::string& v, bool wide) const {
    return fmt("%s(%s);", wide ? "g_push16" : "g_push8", v.c_str());
  }
  std::string pull(bool wide) const { return wide ? "g_pull16()" : "g_pull8()"; }
};

constexpr AccessGen kGen;

// The effect of one instruction, for control flow only the test.
// `branch` receives the condition of a conditional branch; "!" starts the reason when
// the instruction has no rendering.
std::string effect(const TrNode& n, std::string* branch) {
  const AccessGen& g = kGen;
  u8 op = n.bytes[0];
  bool m8 = n.state & 2, x8 = n.state & 1;
  const OpInfo& info = op_info(op);
  const OpKind k = info.kind;
  bool wide = op_wide(op, m8, x8);
  const char* W = wide ? "16" : "8";
  const char* T = wide ? "u16" : "u8";
  u32 imm = wide ? u32(n.bytes[1] | n.bytes[2] << 8) : n.bytes[1];
  bool isImm = info.mode == OM_IMM_M || info.mode == OM_IMM_X;
  Ea ea = effective(n);
  std::string rd = isImm ? fmt("%s v = 0x%X;", T, imm)
                         : fmt("u32 ea = %s; %s v = %s;", ea.expr.c_str(), T, g.read("ea", wide, ea.bank0).c_str());
  std::string ea1 = fmt("u32 ea = %s;", ea.expr.c_str());
  const char* xw = x8 ? "8" : "16";
  const char* xT = x8 ? "u8" : "u16";
  const char* mw = m8 ? "8" : "16";
  const char* mT = m8 ? "u8" : "u16";
  auto idx = [&](const char* reg, const std::string& val) {
    return fmt("C.%s = %s(%s); nz%s(%s(C.%s));", reg, xT, val.c_str(), xw, xT, reg);
  };
  // Branches and jumps.
  if (info.mode == OM_REL8) {
    static const char* cond[8] = {"!C.flagN", "C.flagN", "!C.flagV", "C.flagV",
                                  "!C.flagC", "C.flagC", "!C.flagZ", "C.flagZ"};
    if (op != 0x80) *branch = cond[op >> 5];
    return "";
  }
  if (op == 0x82 || op == 0x4C || op == 0x60 || op == 0x6B) return "";
  if (info.access == OA_READ && info.mode != OM_PEI) {
    switch (k) {
      case OK_LDA: return rd + fmt(" seta%s(v);", W);
      case OK_LDX: return rd + " " + idx("x", "v");
      case OK_LDY: return rd + " " + idx("y", "v");
      case OK_ORA: case OK_AND: case OK_EOR: {
        const char* o = k == OK_ORA ? "|" : k == OK_AND ? "&" : "^";
        return rd + fmt(" seta%s(%s(%s(C.a) %s v));", W, T, T, o);
      }
      case OK_ADC:
        return rd + fmt(" C.a = %s; ", wide ? "g_adc16(C.a, v)" : "u16((C.a & 0xFF00) | g_adc8(u8(C.a), v))");
      case OK_SBC:
        return rd + fmt(" C.a = %s; ", wide ? "g_sbc16(C.a, v)" : "u16((C.a & 0xFF00) | g_sbc8(u8(C.a), v))");
      case OK_CMP: return rd + fmt(" g_cmp%s(%s(C.a), v);", W, T);
      case OK_CPX: return rd + fmt(" g_cmp%s(%s(C.x), v);", W, T);
      case OK_CPY: return rd + fmt(" g_cmp%s(%s(C.y), v);", W, T);
      case OK_BIT: {
        std::string s = rd + fmt(" C.flagZ = (%s(C.a) & v) == 0;", T);
        if (!isImm) s += fmt(" C.flagN = (v >> %d) & 1; C.flagV = (v >> %d) & 1;", wide ? 15 : 7, wide ? 14 : 6);
        return s;
      }
      default: break;
    }
  }
  if (info.access == OA_WRITE) {
    const char* src = k == OK_STA ? "C.a" : k == OK_STX ? "C.x" : k == OK_STY ? "C.y" : "0";
    return ea1 + " " + g.write("ea", fmt("%s(%s)", T, src), wide, ea.bank0);
  }
  std::string top = wide ? "0x8000" : "0x80";
  std::string mask = wide ? "0xFFFF" : "0xFF";
  auto modify = [&]() -> std::string {
    // v holds the operand; leaves the result in r.
    switch (k) {
      case OK_ASL: return fmt("C.flagC = (v & %s) != 0; %s r = %s(v << 1); nz%s(r);", top.c_str(), T, T, W);
      case OK_LSR: return fmt("C.flagC = v & 1; %s r = %s(v >> 1); nz%s(r);", T, T, W);
      case OK_ROL:
        return fmt("%s r = %s(v << 1 | C.flagC); C.flagC = (v & %s) != 0; nz%s(r);", T, T, top.c_str(), W);
      case OK_ROR:
        return fmt("%s r = %s(v >> 1 | (C.flagC ? %s : 0)); C.flagC = v & 1; nz%s(r);", T, T, top.c_str(), W);
      case OK_INC: return fmt("%s r = %s(v + 1); nz%s(r);", T, T, W);
      case OK_DEC: return fmt("%s r = %s(v - 1); nz%s(r);", T, T, W);
      case OK_TSB: return fmt("C.flagZ = (%s(C.a) & v) == 0; %s r = %s(v | %s(C.a));", T, T, T, T);
      default: return fmt("C.flagZ = (%s(C.a) & v) == 0; %s r = %s(v & ~%s(C.a) & %s);", T, T, T, T, mask.c_str());
    }
  };
  if (info.access == OA_RMW)
    return fmt("u32 ea = %s; %s v = %s; ", ea.expr.c_str(), T, g.read("ea", wide, ea.bank0).c_str()) + modify() +
           " " + g.write("ea", "r", wide, ea.bank0);
  if (info.mode == OM_IMP && info.width == OW_M)  // accumulator forms of the shifts and increments
    return fmt("%s v = %s(C.a); ", mT, mT) + modify() + fmt(" %s", m8 ? "C.a = u16((C.a & 0xFF00) | r);" : "C.a = r;");
  switch (k) {
    case OK_CLC: return "C.flagC = 0;";
    case OK_SEC: return "C.flagC = 1;";
    case OK_CLI: return "C.flagI = 0;";
    case OK_SEI: return "C.flagI = 1;";
    case OK_CLD: return "C.flagD = 0;";
    case OK_SED: return "C.flagD = 1;";
    case OK_CLV: return "C.flagV = 0;";
    case OK_REP: return fmt("g_rep(0x%02X);", n.bytes[1]);
    case OK_SEP: return fmt("g_sep(0x%02X);", n.bytes[1]);
    case OK_TAX: return idx("x", "C.a");
    case OK_TAY: return idx("y", "C.a");
    case OK_TSX: return idx("x", "C.sp");
    case OK_TXY: return idx("y", "C.x");
    case OK_TYX: return idx("x", "C.y");
    case OK_TXA: return fmt("seta%s(%s(C.x));", mw, mT);
    case OK_TYA: return fmt("seta%s(%s(C.y));", mw, mT);
    case OK_TCD: return "C.dp = C.a; nz16(C.dp);";
    case OK_TDC: return "C.a = C.dp; nz16(C.a);";
    case OK_TSC: return "C.a = C.sp; nz16(C.a);";
    case OK_TCS: return "C.sp = C.a;";
    case OK_TXS: return "C.sp = C.x;";
    case OK_INX: return idx("x", "C.x + 1");
    case OK_INY: return idx("y", "C.y + 1");
    case OK_DEX: return idx("x", "C.x - 1");
    case OK_DEY: return idx("y", "C.y - 1");
    case OK_XBA: return "C.a = u16(C.a >> 8 | C.a << 8); nz8(u8(C.a));";
    case OK_NOP: case OK_WDM: return "";
    case OK_PHA: return g.push(m8 ? "u8(C.a)" : "C.a", !m8);
    case OK_PHX: return g.push(x8 ? "u8(C.x)" : "C.x", !x8);
    case OK_PHY: return g.push(x8 ? "u8(C.y)" : "C.y", !x8);
    case OK_PHB: return g.push("C.dbr", false);
    case OK_PHK: return g.push(fmt("0x%02X", n.addr >> 16), false);
    case OK_PHP: return g.push("g_pack()", false);
    case OK_PHD: return g.push("C.dp", true);
    case OK_PEA: return g.push(fmt("0x%04X", n.bytes[1] | n.bytes[2] << 8), true);
    case OK_PEI: return ea1 + " " + g.push(g.read("ea", true, true), true);
    case OK_PER: return g.push(fmt("0x%04X", u16(n.addr + 3 + (n.bytes[1] | n.bytes[2] << 8))), true);
    case OK_PLA: return fmt("seta%s(%s);", m8 ? "8" : "16", g.pull(!m8).c_str());
    case OK_PLX:
      return x8 ? fmt("C.x = %s; nz8(u8(C.x));", g.pull(false).c_str()) : fmt("C.x = %s; nz16(C.x);", g.pull(true).c_str());
    case OK_PLY:
      return x8 ? fmt("C.y = %s; nz8(u8(C.y));", g.pull(false).c_str()) : fmt("C.y = %s; nz16(C.y);", g.pull(true).c_str());
    case OK_PLB: return fmt("C.dbr = %s; nz8(C.dbr);", g.pull(false).c_str());
    case OK_PLD: return fmt("C.dp = %s; nz16(C.dp);", g.pull(true).c_str());
    case OK_PLP: return fmt("g_unpack(%s);", g.pull(false).c_str());
    case OK_MVN: return fmt("g_move(0x%02X, 0x%02X, 1);", n.bytes[1], n.bytes[2]);
    case OK_MVP: return fmt("g_move(0x%02X, 0x%02X, -1);", n.bytes[1], n.bytes[2]);
    case OK_JSR:
      if (info.mode == OM_JABS) {
        u32 t = (n.addr & 0xFF0000) | u32(n.bytes[1] | n.bytes[2] << 8);
        u16 ret = u16(n.addr + 2);
        // A callee that left for the CPU leaves its caller too: the return address stays
        // on the emulated stack for the ROM code's own return.
        return g.push(fmt("0x%02X", ret >> 8), false) + " " + g.push(fmt("0x%02X", ret & 0xFF), false) +
               fmt(" func_table_call_jsr(0x%06Xu); if (g_recomp_exit) return; C.sp = u16(C.sp + 2);", t);
      }
      break;
    default: break;
  }
  return fmt("!%s (opcode $%02X) has no native rendering", info.mnem, op);
}

// --- the instruction in the console's time ---------------------------------------------
// The same bus cycles as the CPU core's, in its order: the opcode and operand fetches, the
// addressing mode's internal cycles, the data accesses, the poll before the last cycle.
// The effect on the registers is effect()'s, applied to the value the timed accesses give.

// The address of byte i of the instruction (operands wrap within the bank).
std::string at(const TrNode& n, int i) { return fmt("0x%06Xu", (n.addr & 0xFF0000) | u16(n.addr + i)); }
std::string fetch(const TrNode& n, int i) { return fmt("nt_fetch(%s, 0x%02X); ", at(n, i).c_str(), n.bytes[i]); }

// Operand fetches, internal cycles and pointer reads of the addressing mode; leaves the
// data's addresses in `lo` and `hi`. `writes`: stores and read-modify-write.
std::string timed_address(const TrNode& n, bool writes) {
  const OpInfo& i = op_info(n.bytes[0]);
  bool x8 = n.state & 1;
  u32 d = n.bytes[1];
  u32 w = u32(n.bytes[1] | n.bytes[2] << 8);
  u32 l = u32(w | n.bytes[3] << 16);
  const std::string dpPen = "if (C.dp & 0xFF) nt_idle(); ";
  auto bank0 = [](const std::string& low) { return "u32 lo = " + low + "; [[maybe_unused]] u32 hi = u16(lo + 1); "; };
  auto full = [](const std::string& low) { return "u32 lo = (" + low + ") & 0xFFFFFF; [[maybe_unused]] u32 hi = (lo + 1) & 0xFFFFFF; "; };
  // The indexed modes' extra cycle: always for stores, read-modify-write and 16-bit index
  // registers, else only where the index crosses a page.
  const bool alwaysPen = writes || !x8;
  auto idxPen = [&](const std::string& low, const char* r) {
    return alwaysPen ? std::string("nt_idle(); ") : fmt("if ((%s) + %s > 0xFF) nt_idle(); ", low.c_str(), r);
  };
  switch (i.mode) {
    case OM_DP: return fetch(n, 1) + dpPen + bank0(fmt("u16(C.dp + 0x%02X)", d));
    case OM_DPX: case OM_DPY:
      return fetch(n, 1) + dpPen + "nt_idle(); " +
             bank0(fmt("u16(C.dp + 0x%02X + C.%s)", d, i.mode == OM_DPX ? "x" : "y"));
    case OM_IDP: case OM_IDPX: case OM_IDPY: {
      std::string s = fetch(n, 1) + dpPen;
      std::string off = fmt("0x%02X", d);
      if (i.mode == OM_IDPX) {
        s += "nt_idle(); ";
        off += " + C.x";
      }
      s += fmt("u32 p = nt_read(u16(C.dp + %s)); p |= u32(nt_read(u16(C.dp + %s + 1))) << 8; ", off.c_str(), off.c_str());
      if (i.mode != OM_IDPY) return s + full("(u32(C.dbr) << 16) + p");
      s += idxPen("p & 0xFF", "C.y");
      return s + full("(u32(C.dbr) << 16) + p + C.y");
    }
    case OM_IDPL: case OM_IDPLY:
      return fetch(n, 1) + dpPen +
             fmt("u32 q = u32(C.dp) + 0x%02X; u32 p = nt_read(q & 0xFFFF); p |= u32(nt_read((q + 1) & 0xFFFF)) << 8; "
                 "p |= u32(nt_read((q + 2) & 0xFFFF)) << 16; ",
                 d) +
             full(i.mode == OM_IDPLY ? "p + C.y" : "p");
    case OM_ABS: return fetch(n, 1) + fetch(n, 2) + full(fmt("(u32(C.dbr) << 16) + 0x%04X", w));
    case OM_ABSX: case OM_ABSY: {
      const char* r = i.mode == OM_ABSX ? "C.x" : "C.y";
      return fetch(n, 1) + fetch(n, 2) + idxPen(fmt("0x%02X", w & 0xFF), r) +
             full(fmt("(u32(C.dbr) << 16) + 0x%04X + %s", w, r));
    }
    case OM_LNG: return fetch(n, 1) + fetch(n, 2) + fetch(n, 3) + full(fmt("0x%06Xu", l));
    case OM_LNGX: return fetch(n, 1) + fetch(n, 2) + fetch(n, 3) + full(fmt("0x%06Xu + C.x", l));
    case OM_SR: return fetch(n, 1) + "nt_idle(); " + bank0(fmt("u16(C.sp + 0x%02X)", d));
    case OM_ISRY:
      return fetch(n, 1) + "nt_idle(); " +
             fmt("u32 q = u32(C.sp) + 0x%02X; u32 p = nt_read(q & 0xFFFF); p |= u32(nt_read((q + 1) & 0xFFFF)) << 8; ", d) +
             "nt_idle(); " + full("(u32(C.dbr) << 16) + p + C.y");
    default:
      return "";
  }
}

// effect() with its own untimed access taken off: what it does with the value `v`. False
// when `body` does not start with that access: the caller reports it rather than render
// the instruction without its effect.
bool after_prefix(const std::string& body, const std::string& prefix, std::string* rest) {
  if (body.rfind(prefix, 0) != 0) return false;
  *rest = body.substr(prefix.size());
  return true;
}

std::string timed_effect(const TrNode& n, Timed* t) {
  u8 op = n.bytes[0];
  bool m8 = n.state & 2, x8 = n.state & 1;
  const OpInfo& info = op_info(op);
  bool wide = op_wide(op, m8, x8);
  const char* T = wide ? "u16" : "u8";
  std::string cond;
  std::string body = effect(n, &cond);
  if (!body.empty() && body[0] == '!') return body;
  const u32 next = (n.addr & 0xFF0000) | u16(n.addr + n.len);
  const std::string opFetch = fetch(n, 0);
  const std::string implied = opFetch + "nt_implied(" + at(n, 1) + "); ";
  bool isImm = info.mode == OM_IMM_M || info.mode == OM_IMM_X;
  if (info.mode == OM_REL8) {
    t->cond = cond;
    t->taken = fetch(n, 1) + "nt_poll(); nt_idle();";
    t->notTaken = "nt_poll(); " + fetch(n, 1);
    return opFetch;
  }
  Ea ea = effective(n);
  const AccessGen& g = kGen;
  if (info.access == OA_READ && info.mode != OM_PEI) {
    u32 imm = wide ? u32(n.bytes[1] | n.bytes[2] << 8) : n.bytes[1];
    std::string prefix = isImm ? fmt("%s v = 0x%X;", T, imm)
                               : fmt("u32 ea = %s; %s v = %s;", ea.expr.c_str(), T, g.read("ea", wide, ea.bank0).c_str());
    std::string rest;
    if (!after_prefix(body, prefix, &rest)) return "!read without its access";
    // An immediate operand is the instruction's own bytes, fetched like its other operand
    // bytes (their value known when translated; the bytes are checked against the
    // cartridge before the routine is used).
    if (isImm)
      return opFetch + (wide ? fetch(n, 1) + "nt_poll(); " + fetch(n, 2) : "nt_poll(); " + fetch(n, 1)) + prefix + rest;
    std::string s = opFetch + timed_address(n, false);
    if (wide)
      s += "u16 v = nt_read(lo); nt_poll(); v = u16(v | nt_read(hi) << 8);";
    else
      s += "nt_poll(); u8 v = nt_read(lo);";
    return s + rest;
  }
  if (info.access == OA_WRITE) {
    const char* src = info.kind == OK_STA ? "C.a" : info.kind == OK_STX ? "C.x" : info.kind == OK_STY ? "C.y" : "0";
    std::string s = opFetch + timed_address(n, true) + fmt("u16 v = u16(%s); ", src);
    if (wide) return s + "nt_write(lo, u8(v)); nt_poll(); nt_write(hi, u8(v >> 8));";
    return s + "nt_poll(); nt_write(lo, u8(v));";
  }
  if (info.access == OA_RMW) {
    std::string rest;
    if (!after_prefix(body, fmt("u32 ea = %s; %s v = %s; ", ea.expr.c_str(), T, g.read("ea", wide, ea.bank0).c_str()), &rest))
      return "!RMW";
    const std::string tail = " " + g.write("ea", "r", wide, ea.bank0);
    if (rest.size() < tail.size() || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0) return "!RMW";
    rest.resize(rest.size() - tail.size());
    std::string s = opFetch + timed_address(n, true);
    if (wide)
      return s + "u16 v = nt_read(lo); v = u16(v | nt_read(hi) << 8); nt_idle(); " + rest +
             " nt_write(hi, u8(r >> 8)); nt_poll(); nt_write(lo, u8(r));";
    return s + "u8 v = nt_read(lo); nt_idle(); " + rest + " nt_poll(); nt_write(lo, r);";
  }
  const bool xw = !x8;
  switch (op) {
    case 0x82:  // BRL
      return opFetch + fetch(n, 1) + fetch(n, 2) + "nt_poll(); nt_idle();";
    case 0x4C:  // JMP abs
      return opFetch + fetch(n, 1) + "nt_poll(); " + fetch(n, 2);
    case 0x60:  // RTS: the return address from the emulated stack, as the CPU pops it
      return opFetch + "nt_idle(); nt_idle(); { u16 w = nt_pull(); w = u16(w | nt_pull() << 8); nt_poll(); nt_idle(); " +
             fmt("g_nt_ret = 0x%06Xu | u16(w + 1); }", n.addr & 0xFF0000);
    case 0x6B:  // RTL
      return opFetch +
             "nt_idle(); nt_idle(); { u16 w = nt_pull(); w = u16(w | nt_pull() << 8); nt_poll(); u8 b = nt_pull(); "
             "g_nt_ret = u32(b) << 16 | u16(w + 1); }";
    case 0xC2: case 0xE2:
      return opFetch + fetch(n, 1) + "nt_poll(); " + body + " nt_idle();";
    case 0xEB:
      return opFetch + body + " nt_idle(); nt_poll(); nt_idle();";
    case 0x42:
      return opFetch + "nt_poll(); " + fetch(n, 1);
    case 0x48: return opFetch + (m8 ? "nt_idle(); nt_poll(); nt_push(u8(C.a));" : "nt_idle(); nt_push(u8(C.a >> 8)); nt_poll(); nt_push(u8(C.a));");
    case 0xDA: return opFetch + (!xw ? "nt_idle(); nt_poll(); nt_push(u8(C.x));" : "nt_idle(); nt_push(u8(C.x >> 8)); nt_poll(); nt_push(u8(C.x));");
    case 0x5A: return opFetch + (!xw ? "nt_idle(); nt_poll(); nt_push(u8(C.y));" : "nt_idle(); nt_push(u8(C.y >> 8)); nt_poll(); nt_push(u8(C.y));");
    case 0x8B: return opFetch + "nt_idle(); nt_poll(); nt_push(C.dbr);";
    case 0x4B: return opFetch + fmt("nt_idle(); nt_poll(); nt_push(0x%02X);", n.addr >> 16);
    case 0x08: return opFetch + "nt_idle(); nt_poll(); nt_push(g_pack());";
    case 0x0B: return opFetch + "nt_idle(); nt_push(u8(C.dp >> 8)); nt_poll(); nt_push(u8(C.dp));";
    case 0xF4: return opFetch + fetch(n, 1) + fetch(n, 2) + fmt("nt_push(0x%02X); nt_poll(); nt_push(0x%02X);", n.bytes[2], n.bytes[1]);
    case 0xD4:
      return opFetch + fetch(n, 1) + "if (C.dp & 0xFF) nt_idle(); " +
             fmt("{ u16 w = nt_read(u16(C.dp + 0x%02X)); w = u16(w | nt_read(u16(C.dp + 0x%02X + 1)) << 8); ", n.bytes[1], n.bytes[1]) +
             "nt_push(u8(w >> 8)); nt_poll(); nt_push(u8(w)); }";
    case 0x62: {
      u16 v = u16(n.addr + 3 + (n.bytes[1] | n.bytes[2] << 8));
      return opFetch + fetch(n, 1) + fetch(n, 2) + fmt("nt_idle(); nt_push(0x%02X); nt_poll(); nt_push(0x%02X);", v >> 8, v & 0xFF);
    }
    case 0x68: return opFetch + (m8 ? "nt_idle(); nt_idle(); nt_poll(); seta8(nt_pull());" : "nt_idle(); nt_idle(); { u16 w = nt_pull(); nt_poll(); seta16(u16(w | nt_pull() << 8)); }");
    case 0xFA: return opFetch + (!xw ? "nt_idle(); nt_idle(); nt_poll(); C.x = nt_pull(); nz8(u8(C.x));" : "nt_idle(); nt_idle(); { u16 w = nt_pull(); nt_poll(); C.x = u16(w | nt_pull() << 8); nz16(C.x); }");
    case 0x7A: return opFetch + (!xw ? "nt_idle(); nt_idle(); nt_poll(); C.y = nt_pull(); nz8(u8(C.y));" : "nt_idle(); nt_idle(); { u16 w = nt_pull(); nt_poll(); C.y = u16(w | nt_pull() << 8); nz16(C.y); }");
    case 0xAB: return opFetch + "nt_idle(); nt_idle(); nt_poll(); C.dbr = nt_pull(); nz8(C.dbr);";
    case 0x2B: return opFetch + "nt_idle(); nt_idle(); { u16 w = nt_pull(); nt_poll(); C.dp = u16(w | nt_pull() << 8); nz16(C.dp); }";
    case 0x28: return opFetch + "nt_idle(); nt_idle(); nt_poll(); g_unpack(nt_pull());";
    case 0x54: case 0x44: {
      // One byte per execution of the instruction: it runs again (fetches and all) until
      // the count in A runs out, and an interrupt or the frame's end may come between bytes.
      const char* step = op == 0x54 ? "+ 1" : "- 1";
      const char* mask = x8 ? " & 0xFF" : "";
      return fmt("for (;;) { %s%s%sC.dbr = 0x%02X; u8 v = nt_read(0x%02Xu << 16 | C.x); nt_write(0x%02Xu << 16 | C.y, v); "
                 "C.a = u16(C.a - 1); C.x = u16((C.x %s)%s); C.y = u16((C.y %s)%s); nt_idle(); nt_poll(); nt_idle(); "
                 "bool again = C.a != 0xFFFF; if (nt_due()) { nt_leave(again ? 0x%06Xu : 0x%06Xu); return; } "
                 "if (!again) break; }",
                 opFetch.c_str(), fetch(n, 1).c_str(), fetch(n, 2).c_str(), n.bytes[1], n.bytes[2], n.bytes[1], step, mask,
                 step, mask, n.addr, next);
    }
    case 0x20: {
      u32 target = (n.addr & 0xFF0000) | u32(n.bytes[1] | n.bytes[2] << 8);
      u16 ret = u16(n.addr + 2);
      u32 back = (n.addr & 0xFF0000) | u16(ret + 1);
      // The callee continues natively only when it returned the way an RTS pairs with this
      // JSR: to the address pushed, with S back. Otherwise the CPU resumes where the emulated
      // stack sent it. An interrupt polled during the push is taken before the callee.
      return opFetch + fetch(n, 1) + fetch(n, 2) +
             fmt("nt_idle(); u16 sp0 = C.sp; nt_push(0x%02X); nt_poll(); nt_push(0x%02X); "
                 "if (nt_due()) { nt_leave(0x%06Xu); return; } func_table_call_native(0x%06Xu); if (g_recomp_exit) return; "
                 "if (C.sp != sp0 || g_nt_ret != 0x%06Xu) { recomp_exit(g_nt_ret); return; }",
                 ret >> 8, ret & 0xFF, target, target, back);
    }
  }
  // The one-byte forms: flags, transfers, register arithmetic, NOP.
  if (op_length(op, m8, x8) == 1) return implied + body;
  return "!" + std::string(info.mnem) + " has no timed rendering";
}

// The accesses as timed_effect() spells them one by one, rewritten where a window can
// charge several at once (each helper in native_time.h falls back to the one-by-one
// accesses when its window lacks the room): a leading run of ROM fetches and the internal
// cycles right after them (nt_fetch_run), an implied form's opcode fetch and second cycle
// (nt_fetch_implied), a taken branch's operand fetch, poll and internal cycle
// (nt_fetch_taken). Only fetches in $8000-$FFFF of one bank go together: those are the
// ones a window charges from the image.
std::string fuse_fetches(const std::string& code) {
  static const std::string kFetch = "nt_fetch(", kIdle = "nt_idle(); ";
  size_t pos = 0;
  int fetches = 0, idles = 0;
  unsigned first = 0, addr = 0, byte = 0, last = 0;
  bool rom = true;
  while (code.compare(pos, kFetch.size(), kFetch) == 0) {
    int used = 0;
    if (sscanf(code.c_str() + pos, "nt_fetch(0x%06Xu, 0x%02X); %n", &addr, &byte, &used) != 2 || used == 0) break;
    if (fetches == 0) first = addr;
    if (!(addr & 0x8000) || (addr >> 16) != (first >> 16)) rom = false;
    last = byte;
    fetches++;
    pos += size_t(used);
  }
  if (!rom || fetches == 0) return code;
  if (fetches == 1) {
    unsigned next = 0;
    int used = 0;
    if (sscanf(code.c_str() + pos, "nt_implied(0x%06Xu); %n", &next, &used) == 1 && used > 0)
      return fmt("nt_fetch_implied(0x%06Xu, 0x%02X, 0x%06Xu); ", first, last, next) + code.substr(pos + size_t(used));
    if (code.compare(pos, std::string::npos, "nt_poll(); nt_idle();") == 0)
      return fmt("nt_fetch_taken(0x%06Xu, 0x%02X);", first, last);
  }
  while (code.compare(pos, kIdle.size(), kIdle) == 0) {
    idles++;
    pos += kIdle.size();
  }
  if (fetches < 2 && idles == 0) return code;
  return fmt("if (!nt_fetch_run(0x%06Xu, %d, 0x%02X, %d)) { %s} ", first, fetches, last, idles,
             code.substr(0, pos).c_str()) +
         code.substr(pos);
}

}  // namespace

bool emit_instruction(const TrNode& n, std::string* code, std::string* branch, std::string* why) {
  std::string cond;
  std::string body = effect(n, &cond);
  Timed t;
  if (body.empty() || body[0] != '!') {
    std::string timed = timed_effect(n, &t);
    if (!timed.empty() && timed[0] == '!') body = timed;
  }
  if (!body.empty() && body[0] == '!') {
    if (why) *why = body.substr(1);
    return false;
  }
  if (code) *code = body;
  if (branch) *branch = cond;
  return true;
}

// The support functions are a header of this tree; the one written beside the bank
// modules only points at it.
std::string emit_support_header() {
  return "// Support functions of the translated routines. Generated; do not edit.\n#pragma once\n"
         "#include \"tools/translator/gen_support.h\"\n";
}

std::string emit_routine(const TrRoutine& r) {
  std::string name = fmt("gen_%06X", r.entry);
  std::string s = fmt("void %s() {\n", name.c_str());
  // Entered in a state no body was translated for: the CPU core runs the ROM code from the
  // entry, in its own time.
  std::string fb = fmt("recomp_exit(0x%06Xu);", r.entry);
  // Which node follows which in the text: a successor that is the next node needs no jump.
  std::set<int> labels;
  for (int e : r.entryNode)
    if (e >= 0) labels.insert(e);
  for (size_t i = 0; i < r.nodes.size(); i++) {
    const TrNode& n = r.nodes[i];
    if (n.succ.size() == 1 && n.succ[0] == int(i) + 1) continue;
    bool cond = op_info(n.bytes[0]).mode == OM_REL8 && n.bytes[0] != 0x80;
    for (size_t k = 0; k < n.succ.size(); k++) {
      if (cond && k == 1 && n.succ[1] == int(i) + 1) continue;
      labels.insert(n.succ[k]);
    }
  }
  s += fmt("  if (C.flagE) { %s return; }\n", fb.c_str());
  s += "  switch (C.flagM << 1 | C.flagX) {\n";
  for (int st = 3; st >= 0; st--)
    if (r.entryNode[st] >= 0) s += fmt("    case %d: goto L%d;\n", st, r.entryNode[st]);
  s += fmt("    default: %s return;\n  }\n", fb.c_str());
  // Every instruction boundary is one the CPU core could stop at: an interrupt polled, or
  // the frame's end; native code leaves there for the CPU.
  auto boundary = [&](u32 addr) { return fmt("if (nt_due()) { nt_leave(0x%06Xu); return; }", addr); };
  auto jump = [&](int to) { return fmt("goto L%d;", to); };
  for (size_t i = 0; i < r.nodes.size(); i++) {
    const TrNode& n = r.nodes[i];
    bool m8 = n.state & 2, x8 = n.state & 1;
    if (labels.count(int(i))) s += fmt("L%d:\n", int(i));
    if (n.leave) {
      s += fmt("  /* %06X %s%s %s */ recomp_exit(0x%06Xu); return;  // left to the CPU\n", n.addr, m8 ? "M8" : "M16",
               x8 ? "X8" : "X16", op_disasm(n.bytes, m8, x8, n.addr).c_str(), n.addr);
      continue;
    }
    Timed t;
    std::string body = fuse_fetches(timed_effect(n, &t));  // the translation keeps only renderable nodes
    t.taken = fuse_fetches(t.taken);
    s += fmt("  /* %06X %s%s %s */ { %s }\n", n.addr, m8 ? "M8" : "M16", x8 ? "X8" : "X16",
             op_disasm(n.bytes, m8, x8, n.addr).c_str(), body.c_str());
    u8 op = n.bytes[0];
    const u32 next = (n.addr & 0xFF0000) | u16(n.addr + n.len);
    if (op == 0x60 || op == 0x6B) {
      s += "  return;\n";
      continue;
    }
    if (op == 0x54 || op == 0x44) {  // the move asked at each byte
      if (n.succ.size() == 1 && n.succ[0] != int(i) + 1) s += "  " + jump(n.succ[0]) + "\n";
      continue;
    }
    if (op_info(op).mode == OM_REL8) {
      const u32 taken = r.nodes[size_t(n.succ[0])].addr;
      const std::string go = fmt("{ %s %s %s }", t.taken.c_str(), boundary(taken).c_str(),
                                 n.succ[0] == int(i) + 1 && t.cond.empty() ? "" : jump(n.succ[0]).c_str());
      if (t.cond.empty()) {
        s += "  " + go + "\n";
      } else {
        s += fmt("  if (%s) %s\n", t.cond.c_str(), go.c_str());
        s += fmt("  { %s %s }\n", t.notTaken.c_str(), boundary(next).c_str());
        if (n.succ[1] != int(i) + 1) s += "  " + jump(n.succ[1]) + "\n";
      }
      continue;
    }
    if (op == 0x20 && n.succ.empty()) {  // the callee reads data after its call: nothing native follows
      s += "  recomp_exit(g_nt_ret); return;\n";
      continue;
    }
    const u32 to = n.succ.size() == 1 ? r.nodes[size_t(n.succ[0])].addr : next;
    s += "  " + boundary(op == 0x4C || op == 0x82 ? to : next) + "\n";
    if (n.succ.size() == 1) {
      if (n.succ[0] != int(i) + 1) s += "  " + jump(n.succ[0]) + "\n";
    } else {
      // Widths known only at run time (after PLP, or a call returning in several states).
      s += "  switch (C.flagM << 1 | C.flagX) {\n";
      for (size_t k = 0; k < n.succ.size(); k++)
        s += fmt("    %s %s\n", k + 1 == n.succ.size() ? "default:" : fmt("case %d:", r.nodes[n.succ[k]].state).c_str(),
                 jump(n.succ[k]).c_str());
      s += "  }\n";
    }
  }
  s += "}\n";
  return s;
}

std::string emit_bank(u8 bank, const std::vector<const TrRoutine*>& routines, const std::string& ns) {
  std::string s = fmt("// Translated routines of bank $%02X. Generated from the cartridge image; do not edit.\n", bank);
  s += "#include \"vh_gen_support.h\"\n#include \"runtime/recomp_compat.h\"\n\n";
  if (!ns.empty()) s += "namespace " + ns + " {\n\n";
  for (const TrRoutine* r : routines)
    if (r->translated()) s += emit_routine(*r) + "\n";
  // Every catalogue entry takes its place in the intercept list, translated or not, so the
  // intercepted window stays the catalogue's first entries; an entry without a routine
  // is not intercepted by the hook (it finds nothing registered) and runs as ROM code.
  s += fmt("void gen_register_bank_%02X() {\n", bank);
  for (const TrRoutine* r : routines) {
    if (r->translated())
      s += fmt("  func_table_register_flags(0x%06Xu, gen_%06X, %d);\n", r->entry, r->entry, r->isLong ? 1 : 0);
    else
      s += fmt("  recomp_timed_add_intercept(0x%06Xu, %d);  // left to the interpreter\n", r->entry, r->isLong ? 1 : 0);
  }
  s += "}\n";
  if (!ns.empty()) s += "\n}  // namespace " + ns + "\n";
  return s;
}

std::string emit_all(const std::vector<u8>& banks, const std::vector<const TrRoutine*>& routines,
                     const RomReader& rom, const std::string& ns) {
  std::string s = "// Registration of the translated routines and the check of their ROM bytes.\n"
                  "// Generated from the cartridge image; do not edit.\n"
                  "#include \"generated/vh_recomp_all.h\"\n\n#include <cstdio>\n\n"
                  "#include \"runtime/bus.h\"\n#include \"runtime/recomp_compat.h\"\n\n";
  if (!ns.empty()) s += "namespace " + ns + " {\n\n";
  for (u8 b : banks) s += fmt("void gen_register_bank_%02X();\n", b);
  std::vector<const TrRoutine*> done;
  for (const TrRoutine* r : routines)
    if (r->translated()) {
      done.push_back(r);
      s += fmt("void gen_%06X();\n", r->entry);
    }
  s += "\nvoid gen_register_all() {\n";
  for (u8 b : banks) s += fmt("  gen_register_bank_%02X();\n", b);
  s += "}\n\nvoid vh_recomp_register_all() { gen_register_all(); }\n\n";
  // The bytes each routine was translated from.
  std::string bytes, spans, table;
  int nbytes = 0, nspans = 0;
  int col = 0;
  for (const TrRoutine* r : done) {
    int first = nspans;
    for (auto [a, b] : r->spans) {
      spans += fmt("    {0x%06Xu, %uu, %d},\n", a, b - a + 1, nbytes);
      for (u32 x = a; x <= b; x++) {
        bytes += fmt("%d,", rom(x));
        if (++col % 24 == 0) bytes += "\n    ";
        nbytes++;
      }
      nspans++;
    }
    int states = 0;
    for (int st = 0; st < 4; st++)
      if (r->entryNode[st] >= 0) states |= 1 << st;
    table += fmt("    {{0x%06Xu, gen_%06X, %d, %d}, %d, %d},\n", r->entry, r->entry, r->isLong ? 1 : 0, states, first,
                 nspans - first);
  }
  s += "namespace {\n\nstruct Span {\n  u32 first;\n  u32 len;\n  int offset;\n};\n\n";
  s += "struct Routine {\n  GenInfo info;\n  int span;\n  int spans;\n};\n\n";
  s += fmt("constexpr u8 kBytes[%d] = {\n    ", nbytes ? nbytes : 1) + (nbytes ? bytes : "0") + "};\n\n";
  s += fmt("constexpr Span kSpans[%d] = {\n", nspans ? nspans : 1) + (nspans ? spans : "    {0, 0, 0},\n") + "};\n\n";
  s += fmt("constexpr int kRoutines = %d;\n", int(done.size()));
  s += fmt("const Routine kRoutine[%d] = {\n", done.empty() ? 1 : int(done.size())) +
       (done.empty() ? "    {{0, nullptr, 0, 0}, 0, 0},\n" : table) + "};\n\n";
  s += fmt("GenInfo s_info[%d];\nbool s_disabled[%d];\n\n}  // namespace\n\n", done.empty() ? 1 : int(done.size()),
           done.empty() ? 1 : int(done.size()));
  s += R"(const GenInfo* vh_recomp_catalogue(int* count) {
  for (int i = 0; i < kRoutines; i++) s_info[i] = kRoutine[i].info;
  if (count) *count = kRoutines;
  return s_info;
}

int vh_recomp_check_rom() {
  int disabled = 0;
  for (int i = 0; i < kRoutines; i++) {
    const Routine& r = kRoutine[i];
    bool same = true;
    for (int k = r.span; same && k < r.span + r.spans; k++) {
      const Span& sp = kSpans[k];
      for (u32 j = 0; j < sp.len; j++) {
        u32 a = sp.first + j;
        if (bus_read8(u8(a >> 16), u16(a)) != kBytes[sp.offset + int(j)]) {
          same = false;
          break;
        }
      }
    }
    if (!same && !s_disabled[i] && func_table_lookup(r.info.addr) == r.info.fn) {
      func_table_register(r.info.addr, nullptr);
      s_disabled[i] = true;
    } else if (same && s_disabled[i]) {
      func_table_register(r.info.addr, r.info.fn);
      s_disabled[i] = false;
    }
    if (s_disabled[i]) disabled++;
  }
  if (disabled > 0)
    fprintf(stderr, "[RECOMP] %d translated routines disabled: their ROM bytes differ from the translated image\n",
            disabled);
  return disabled;
}
)";
  if (!ns.empty()) s += "\n}  // namespace " + ns + "\n";
  return s;
}
