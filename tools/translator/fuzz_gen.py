#!/usr/bin/env python3
"""Writes a cartridge of random 65816 routines for the translator's differential fuzzing,
and the catalogue that lists them.

Usage: fuzz_gen.py --seed N --routines N --out DIR --table FILE [--banks N]
Writes DIR/fuzz.s, DIR/fuzz.sfc (LoROM, 128 KiB or more, routines in banks $00 up, 150
to a bank) and DIR/fuzz_catalogue.txt ("$BB:OOOO", "jsl" for the routines that end in RTL, and the
comment "# emulation" for those that may also be entered in emulation mode).

Routines mix every instruction class the translator renders, at widths that REP, SEP
and PLP change along the way, with forward branches (whose paths may meet in different
widths), counted loops, early returns, stack pairs, block moves, PPU port writes and
calls of other routines of the bank. The stack is used the hard ways too: stack-relative
stores into the routine's own pushes (a pushed status byte included, so PLP restores
widths known only at run time), loops that push on some passes with the stack pointer
put back by TCS, and TSX/TXS and TSC/TCS round trips. Direct-page accesses wrap at $FFFF
(direct page near the top of bank 0), and absolute, long and pointer accesses near $FFFF
carry into the next bank. Routines also entered in emulation mode set direct pages of
their own, page-aligned or not, and reach across the page's end with indexes and pointers.
Every cartridge also carries fixed routines (FIXTURES).

They are built to be run from the machine state the differential test draws (direct
page $0000/$0100/$0400, data bank $7E/$7F, stack $1C00-$1E00, X and Y below $1000): every
data access then stays in work RAM outside the stack's return addresses, or goes to the
PPU's data ports or reads ROM, so both runs see the same memory whatever their timing.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

# Routines per 32 KiB bank (they average some 160 bytes); the build asks for the banks.
ROUTINES_PER_BANK = 150
# The instruction classes, from the instruction table (load_table): the accumulator
# operations with an immediate form (BIT # aside, which sets only Z), and the shifts and
# increments with an accumulator form.
OPS_ALU = ()
OPS_RMW = ()
TRANSLATED = set()  # mnemonics native code renders in some mode
# The generator's names of the direct (not indirect) operand modes, by the table's.
MODE_KEYS = {"IMM_M": "imm", "IMM_X": "immx", "DP": "d", "ABS": "a", "LNG": "l", "DPX": "dx", "DPY": "dy",
             "ABSX": "ax", "ABSY": "ay", "LNGX": "lx", "SR": "s"}
DIRECT_MODES = {}  # mnemonic -> its direct modes in opcode order


def modes_of(mnem):
    """The direct operand modes the instruction has, as the generator names them."""
    return DIRECT_MODES[mnem.upper()]


def load_table(path):
    """The instruction table as vh-translate --instruction-table writes it."""
    global OPS_ALU, OPS_RMW, TRANSLATED
    rows = []
    for line in open(path):
        if line.startswith("#") or not line.strip():
            continue
        f = line.split()
        rows.append({"op": int(f[0], 16), "mnem": f[1], "mode": f[2], "access": f[3], "width": f[4],
                     "flow": f[5], "translated": f[11] == "1"})
    if len(rows) != 256:
        sys.exit("fuzz_gen.py: %s holds %d opcodes, not 256" % (path, len(rows)))
    alu, rmw = [], []
    for r in rows:
        if r["mode"] == "IMM_M" and r["access"] == "READ" and r["mnem"] != "BIT" and r["mnem"] not in alu:
            alu.append(r["mnem"])
        if r["mode"] == "IMP" and r["width"] == "M" and r["mnem"] not in rmw:
            rmw.append(r["mnem"])
    OPS_ALU, OPS_RMW = tuple(alu), tuple(rmw)
    TRANSLATED = {r["mnem"] for r in rows if r["translated"]}
    DIRECT_MODES.clear()
    for r in rows:
        if r["mode"] in MODE_KEYS and r["translated"]:
            DIRECT_MODES.setdefault(r["mnem"], [])
            DIRECT_MODES[r["mnem"]].append(MODE_KEYS[r["mode"]])
    for m in DIRECT_MODES:
        DIRECT_MODES[m] = tuple(DIRECT_MODES[m])


def check_rendered(text):
    """Every instruction of the cartridge's routines must be one native code renders."""
    for line in text.split("\n"):
        t = line.strip()
        if not t or t.startswith((".", ";")) or t.endswith(":"):
            continue
        m = t.split()[0].upper()
        if len(m) == 3 and m.isalpha() and m not in TRANSLATED and m not in ("XCE", "RTI"):
            sys.exit("fuzz_gen.py: %s is not rendered by native code: %s" % (m, t))


class Gen:
    def __init__(self, rng, leaves):
        self.r = rng
        self.leaves = leaves  # labels of callable routines (no calls of their own)
        self.out = []
        self.m = None  # 8, 16 or None (unknown: differs by path or after a call)
        self.x = None
        self.safe_x = True  # index below $1000: indexed accesses stay in bounds
        self.safe_y = True
        self.labels = 0
        self.calls = False
        self.php_depth = 0
        # Pushes that span other items, oldest first: [kind, size (None: width unknown),
        # hit]. kind "p" (PHP), "a", "x", "y"; hit once a stack-relative store wrote it.
        self.frame = []
        self.lost = 0  # bumped when the analysis can no longer know the stack (TCS of a loaded value)
        self.emulation = False  # the routine is also entered in emulation mode

    # --- emission -------------------------------------------------------------
    def emit(self, text):
        self.out.append("  " + text)

    def label(self):
        self.labels += 1
        return "@l%d" % self.labels

    def set_m(self, w):
        self.m = w
        self.emit(".a8" if w == 8 else ".a16")

    def set_x(self, w):
        self.x = w
        self.emit(".i8" if w == 8 else ".i16")
        if w == 8:
            self.safe_x = self.safe_y = True  # high bytes cleared

    def rep_sep(self, mask):
        r = self.r
        op = r.choice(("rep", "sep"))
        self.emit("%s #$%02X" % (op, mask))
        if mask & 0x20:
            self.set_m(16 if op == "rep" else 8)
        if mask & 0x10:
            self.set_x(16 if op == "rep" else 8)

    def need_m(self):
        if self.m is None:
            self.rep_sep(0x20)

    def need_x(self):
        if self.x is None:
            self.rep_sep(0x10)

    def imm_m(self):
        return "#$%02X" % self.r.randrange(256) if self.m == 8 else "#$%04X" % self.r.randrange(65536)

    def small_index(self, reg):
        # Loads a bounded index (width must be known).
        v = self.r.randrange(0x100 if self.x == 8 else 0x1000)
        self.emit("ld%s #$%0*X" % (reg, 2 if self.x == 8 else 4, v))
        if reg == "x":
            self.safe_x = True
        else:
            self.safe_y = True

    def unsafe(self, reg):
        if self.x != 8:
            if reg == "x":
                self.safe_x = False
            else:
                self.safe_y = False

    # --- operands -------------------------------------------------------------
    def dp(self):
        return "z:$%02X" % self.r.randrange(256)

    def abs_(self, indexed=False):
        # At $FFFF a 16-bit access takes its second byte from the next bank ($7E into $7F,
        # $7F into the low work RAM mirror of $80). Indexed ones stay lower: an index may
        # be up to $3000 (after a block move), see crossing() for theirs.
        top = not indexed and self.r.randrange(8) == 0
        return "a:$%04X" % (0xFFFF if top else self.r.randrange(0x2000, 0xE000))

    def long(self, indexed=False):
        top = not indexed and self.r.randrange(8) == 0
        return "f:$7E%04X" % (0xFFFF if top else self.r.randrange(0x2000, 0xE000))

    def crossing(self, limit):
        """An index below `limit` and a base address near the top of a bank such that
        base + index carries into the next bank, staying below offset $1000 there."""
        v = self.r.randrange(1, limit)
        return v, self.r.randrange(max(0x10000 - v, 0xF000), 0x10000)

    def operand(self, modes):
        """A random memory operand among `modes` that is safe now."""
        r = self.r
        ok = [m for m in modes if not ((m in ("dx", "ax", "lx") and not self.safe_x) or
                                         (m in ("dy", "ay") and not self.safe_y) or
                                         (m == "imm" and self.m is None) or
                                         (m == "immx" and self.x is None))]
        if not ok:
            return None
        m = r.choice(ok)
        return {"imm": lambda: self.imm_m(),
                "immx": lambda: "#$%0*X" % (2 if self.x == 8 else 4, r.randrange(256 if self.x == 8 else 65536)),
                "d": self.dp, "a": self.abs_, "l": self.long,
                "dx": lambda: self.dp() + ",x", "dy": lambda: self.dp() + ",y",
                "ax": lambda: self.abs_(True) + ",x", "ay": lambda: self.abs_(True) + ",y",
                "lx": lambda: self.long(True) + ",x",
                "s": lambda: "$%02X,s" % r.randrange(256)}[m]()

    # --- items ----------------------------------------------------------------
    def simple(self, loop=False, fixed=False):
        """One instruction or short sequence. `fixed`: the widths must not change; `loop`
        (a loop body): neither may X or Y, so every pass sees the same indexes."""
        r = self.r
        k = r.randrange(12)
        if k == 0:
            ops = ["clc", "sec", "clv", "cld", "sed", "nop", "xba", "txa", "tya", "tdc", "tsc",
                   "inc a", "dec a", "asl a", "lsr a", "rol a", "ror a", "cli", "sei", "inx", "dex",
                   "tax", "tyx", "wdm $%02X" % r.randrange(256)]
            if loop:
                ops = [o for o in ops if o not in ("inx", "dex", "tax", "tyx")]
            else:
                ops += ["tay", "txy", "iny", "dey"]
            op = r.choice(ops)
            self.emit(op)
            if op in ("dex", "tax", "tyx"):
                if op == "tyx":
                    self.safe_x = self.safe_y if self.x != 8 else True
                else:
                    self.unsafe("x")
            if op in ("dey", "tay", "txy"):
                if op == "txy":
                    self.safe_y = self.safe_x if self.x != 8 else True
                else:
                    self.unsafe("y")
        elif k <= 4:
            op = r.choice(OPS_ALU)
            a = self.operand(("imm", "d", "a", "l", "ax", "ay", "lx", "s", "dx"))
            if a:
                self.emit("%s %s" % (op.lower(), a))
        elif k == 5:
            a = self.operand(("d", "a", "l", "ax", "ay", "lx", "dx"))
            if a:
                self.emit("sta " + a)
            k2 = r.randrange(6)
            if k2 == 0:
                self.emit("sta $%02X,s" % r.randrange(0x30, 0x100))  # above the routine's own frame
            elif k2 == 1:
                self.stack_store(fixed)
        elif k == 6:
            op = r.choice(OPS_RMW + ("TSB", "TRB"))
            a = self.operand(modes_of(op))
            if a:
                self.emit("%s %s" % (op.lower(), a))
        elif k == 7:
            a = self.operand(modes_of("bit"))
            if a:
                self.emit("bit " + a)
        elif k == 8:
            op = r.choice(("cpx", "cpy", "stx", "stz", "sty") + (() if loop else ("ldx", "ldy")))
            a = self.operand(modes_of(op))
            if a:
                self.emit("%s %s" % (op, a))
                if op in ("ldx", "ldy"):
                    if a.startswith("#") and int(a[2:], 16) < 0x1000:
                        if op == "ldx":
                            self.safe_x = True
                        else:
                            self.safe_y = True
                    else:
                        self.unsafe(op[2])
        elif k == 9 and not fixed:
            self.indirect()
        elif k == 9 and self.emulation and not loop:
            self.page_direct()
        elif k == 10 and (self.m is not None or not fixed):
            self.ppu()
        elif k in (9, 10):
            self.emit("nop")
        else:
            # Push and pull inside one instruction pair with nothing between.
            pairs = [("phb", "plb"), ("phd", "pld"), ("php", "plp"), ("pha", "pla"), ("phx", "plx"),
                     ("phy", "ply")]
            a, b = r.choice(pairs)
            self.emit(a)
            self.emit(b)

    def stack_store(self, fixed):
        """STA d,S at an offset that reaches one of the routine's own pushes or the free
        byte below the stack pointer. Where the widths and indexes must stay as they are
        (`fixed`: loop bodies count on Y, and PLP of a rewritten status byte gives widths
        known only at run time), only pushed accumulators are targets."""
        if self.m is None:
            return
        slots = {0: None}  # stack position -> frame entry
        p = 1
        for e in reversed(self.frame):
            if e[1] is None:
                break
            for i in range(e[1]):
                slots[p + i] = e
            p += e[1]
        width = 1 if self.m == 8 else 2
        ok = [o for o in slots if all(o + i in slots and not (fixed and slots[o + i] is not None and
                                                          slots[o + i][0] != "a") for i in range(width))]
        if not ok:
            return
        o = self.r.choice(ok)
        self.emit("sta $%02X,s" % o)
        for i in range(width):
            if slots[o + i] is not None:
                slots[o + i][2] = True

    def indirect(self):
        """An access through a pointer the routine sets up itself."""
        r = self.r
        mode = r.choice(("(d)", "(d),y", "[d]", "[d],y", "(d,x)", "(s),y"))
        if mode == "(s),y" and self.x != 16:
            self.emit("rep #$10")  # the pointer is pulled back into X
            self.set_x(16)
        ptr = r.randrange(0x2000, 0xE000)
        if mode in ("(d)", "[d]", "(d,x)") and r.randrange(4) == 0:
            ptr = r.randrange(0xFF00, 0x10000)  # a 16-bit access at $FFFF ends in the next bank
        elif mode in ("(d),y", "[d],y", "(s),y") and r.randrange(4) == 0:
            # A pointer near the top of the bank plus Y: the access carries into the next bank.
            self.need_x()
            v, ptr = self.crossing(0x100 if self.x == 8 else 0x1000)
            self.emit("ldy #$%0*X" % (2 if self.x == 8 else 4, v))
            self.safe_y = True
        elif mode in ("(d),y", "[d],y", "(s),y") and not self.safe_y:
            self.need_x()
            self.small_index("y")
        p = r.randrange(0xC0)
        k = 0
        if mode == "(d,x)":
            self.need_x()
            k = r.randrange(0x40)
            self.emit("ldx #$%0*X" % (2 if self.x == 8 else 4, k))
            self.safe_x = True
        if mode == "(s),y":
            self.emit("pea $%04X" % ptr)
        else:
            old = self.m
            if old != 16:
                self.emit("rep #$20")
                self.set_m(16)
            self.emit("lda #$%04X" % ptr)
            self.emit("sta z:$%02X" % (p + k))
            if mode.startswith("["):
                self.emit("sep #$20")
                self.set_m(8)
                self.emit("lda #$%02X" % r.choice((0x7E, 0x7F)))
                self.emit("sta z:$%02X" % (p + 2))
            if old is not None and old != self.m and r.randrange(2):
                self.emit("%s #$20" % ("sep" if old == 8 else "rep"))
                self.set_m(old)
        op = r.choice(OPS_ALU + ("STA",)).lower()
        text = {"(d)": "($%02X)", "(d),y": "($%02X),y", "[d]": "[$%02X]", "[d],y": "[$%02X],y",
                "(d,x)": "($%02X,x)", "(s),y": "($01,s),y"}[mode]
        self.need_m()
        self.emit(op + " " + (text % p if "%" in text else text))
        if mode == "(s),y":
            self.emit("plx")
            self.safe_x = False

    def page_direct(self):
        """In a routine also entered in emulation mode (8-bit registers throughout): a
        direct page of its own, page-aligned or not, and an access whose operand, index
        or pointer crosses the end of the page. In emulation mode with a page-aligned D
        the older modes wrap within the page and [d], [d],Y and PEI do not; natively
        nothing wraps. The pointer is written where each rule fetches it, so both runs
        reach work RAM."""
        r = self.r
        d = r.choice((0x0000, 0x0200, 0x0300, 0x0280, 0x02F8))
        mode = r.choice(("d,x", "d,y", "(d)", "(d),y", "(d,x)", "[d]", "[d],y", "pei"))
        base = r.choice((0xFF, 0xFE, r.randrange(0xC0, 0x100), r.randrange(0x100)))
        index = 0
        if mode in ("d,x", "d,y", "(d,x)"):
            index = r.randrange(0x100) if r.randrange(2) else (0xFF - base) & 0xFF
        self.emit("lda #$%02X" % (d >> 8))
        self.emit("xba")
        self.emit("lda #$%02X" % (d & 0xFF))
        self.emit("tcd")  # all of C, whatever the width
        if mode in ("d,x", "d,y", "(d,x)"):
            self.emit("ld%s #$%02X" % ("y" if mode == "d,y" else "x", index))
            if mode == "d,y":
                self.safe_y = True
            else:
                self.safe_x = True
        if mode in ("d,x", "d,y"):
            if mode == "d,x":
                op = r.choice(("lda", "sta", "adc", "inc", "asl", "stz", "sty"))
            else:
                op = r.choice(("ldx", "stx"))
            self.emit("%s z:$%02X,%s" % (op, base, mode[-1]))
            if op == "ldx":
                self.safe_x = True  # 8-bit
            return
        if mode in ("(d),y", "[d],y"):
            self.emit("ldy #$%02X" % r.randrange(0x100))
            self.safe_y = True
        size = 3 if mode.startswith("[") else 2
        wraps = (d & 0xFF) == 0 and mode in ("(d)", "(d),y", "(d,x)")
        placed = {}
        for emulation in (True, False):
            hi = r.randrange(0x20, 0xE0)
            for i in range(size):
                offset = base + index + i
                loc = (d | (offset & 0xFF)) if emulation and wraps else (d + offset) & 0xFFFF
                value = (r.randrange(256), hi, r.choice((0x7E, 0x7F)))[i]
                if loc not in placed:
                    placed[loc] = value
        for loc, value in placed.items():
            self.emit("lda #$%02X" % value)
            self.emit("sta f:$7E%04X" % loc)
        if mode == "pei":
            self.emit("pei ($%02X)" % base)
            self.emit("ply")
            self.emit("ply")
            self.safe_y = True
            return
        op = r.choice(OPS_ALU + ("STA",)).lower()
        text = {"(d)": "($%02X)", "(d),y": "($%02X),y", "(d,x)": "($%02X,x)", "[d]": "[$%02X]",
                "[d],y": "[$%02X],y"}[mode]
        self.emit(op + " " + text % base)

    def ppu(self):
        r = self.r
        self.need_m()
        port = r.choice((0x2116, 0x2118, 0x2118, 0x2121, 0x2122, 0x2102, 0x2104, 0x2104))
        for _ in range(r.randrange(1, 4)):
            self.emit("lda " + self.imm_m())
            self.emit("sta f:$00%04X" % port)

    def unit(self):
        """Sequences whose pieces only make sense together."""
        r = self.r
        k = r.randrange(10)
        if k == 9:  # an indexed access that carries into the next bank
            self.need_x()
            self.need_m()
            reg = r.choice(("x", "y"))
            v, base = self.crossing(0x100 if self.x == 8 else 0x1000)
            self.emit("ld%s #$%0*X" % (reg, 2 if self.x == 8 else 4, v))
            if reg == "x":
                self.safe_x = True
            else:
                self.safe_y = True
            op = r.choice(("lda", "sta", "adc", "cmp", "ora", "eor"))
            if reg == "x" and r.randrange(2):
                self.emit("%s f:$7E%04X,x" % (op, base))
            else:
                self.emit("%s a:$%04X,%s" % (op, base, reg))
            return
        if k == 7:  # direct page near the top of bank 0: accesses wrap to $0000
            self.emit("rep #$20")
            self.set_m(16)
            self.emit("lda #$%04X" % r.randrange(0xFF00, 0x10000))
            self.emit("tcd")
            if r.randrange(2):
                self.rep_sep(0x20)
            for _ in range(r.randrange(1, 4)):
                op = r.choice(("lda", "sta", "adc", "inc", "asl", "stz", "cmp"))
                a = self.operand(("d", "dx") if op != "adc" else ("d",))
                if a:
                    self.emit("%s %s" % (op, a))
            self.emit("rep #$20")
            self.set_m(16)
            self.emit("lda #$%04X" % r.choice((0x0000, 0x0100, 0x0400)))
            self.emit("tcd")
            return
        if k == 8:  # a loop that pushes on some passes; the stack pointer is put back with TCS
            self.emit("rep #$20")
            self.set_m(16)
            self.need_x()
            v = r.randrange(0xF0, 0xFE)
            self.emit("tsc")
            self.emit("sta z:$%02X" % v)
            self.emit("ldx #$%0*X" % (2 if self.x == 8 else 4, r.randrange(1, 6)))
            top, a, n = self.label(), self.label(), self.label()
            self.out.append(top + ":")
            self.emit("bit z:$%02X" % r.randrange(0xF0))
            self.emit("bmi " + a)
            self.emit(r.choice(("pha", "phx", "phy", "phd", "phb", "pea $1234")))
            self.emit("bra " + n)
            self.out.append(a + ":")
            self.emit("php")
            self.out.append(n + ":")
            self.emit("dex")
            self.emit("bne " + top)
            self.emit("lda z:$%02X" % v)
            self.emit("tcs")
            self.safe_x = True
            self.lost += 1
            return
        if k == 0:  # block move within work RAM
            self.emit("rep #$20")
            self.set_m(16)
            self.need_x()
            lim = 0x100 if self.x == 8 else 0x1000
            n = r.randrange(0x20)
            src, dst = r.randrange(lim - 0x20), r.randrange(lim - 0x20)
            if self.x == 16:
                src, dst = src + 0x0000, dst + 0x2000  # destination clear of the stack
            db = r.choice((0x7E, 0x7F)) if self.x == 16 else 0x7F
            self.emit("lda #$%04X" % n)
            w = 2 if self.x == 8 else 4
            if r.randrange(2):
                self.emit("ldx #$%0*X" % (w, src))
                self.emit("ldy #$%0*X" % (w, dst))
                self.emit("mvn #$%02X,#$%02X" % (r.choice((0x7E, 0x7F)), db))
            else:
                self.emit("ldx #$%0*X" % (w, src + n))
                self.emit("ldy #$%0*X" % (w, dst + n))
                self.emit("mvp #$%02X,#$%02X" % (r.choice((0x7E, 0x7F)), db))
            # X ends below $1000; a 16-bit Y up to $3000, beyond what direct page,Y (and
            # X after TYX) may add without reaching the I/O area.
            self.safe_x = True
            self.safe_y = self.x == 8
        elif k == 1:  # direct page from the allowed set
            self.emit("rep #$20")
            self.set_m(16)
            self.emit("lda #$%04X" % r.choice((0x0000, 0x0100, 0x0400)))
            self.emit("tcd")
        elif k == 2:  # stack pointer round trips
            if r.randrange(2):
                self.emit("tsc")
                self.emit("tcs")
            else:
                self.emit("rep #$10")
                self.set_x(16)
                self.emit("tsx")
                self.emit("txs")
                self.safe_x = False
        elif k == 3:  # PEA, PEI, PER, PHK pulled back
            self.emit("rep #$10")
            self.set_x(16)
            kind = r.randrange(4)
            if kind == 3:
                self.emit("phk")
                self.emit("sep #$20")
                self.set_m(8)
                self.emit("pla")
                return
            if kind == 0:
                v = r.randrange(0x1000)
                self.emit("pea $%04X" % v)
            elif kind == 1:
                self.emit("pei ($%02X)" % r.randrange(256))
            else:
                self.emit("per %s" % self.label_ahead())
            self.emit("ply")
            self.safe_y = kind == 0
        elif k == 4:  # data bank from the allowed set
            self.emit("sep #$20")
            self.set_m(8)
            self.emit("lda #$%02X" % r.choice((0x7E, 0x7F)))
            self.emit("pha")
            self.emit("plb")
        elif k == 5:
            self.rep_sep(r.randrange(256))
        else:
            self.call()

    def label_ahead(self):
        lab = self.label()
        self.pending.append(lab)
        return lab

    def call(self):
        if not self.leaves:
            return
        # Callees index from their entry X and Y, like the routines the test enters.
        if not (self.safe_x and self.safe_y):
            self.need_x()
            if not self.safe_x:
                self.small_index("x")
            if not self.safe_y:
                self.small_index("y")
        self.emit("jsr " + self.r.choice(self.leaves))
        self.calls = True
        self.lost += 1  # the callee may write its caller's stack
        # The callee's exit widths and index values are its own.
        self.m = self.x = None
        self.safe_x = self.safe_y = False

    def block(self, depth, n, ret, fixed=False, loop=False):
        """`n` items; `ret` the return instruction, empty where the stack holds pushes.
        `fixed`: no width changes (pairs pushed at an unknown width, loop bodies);
        `loop`: a loop body (no index writes either)."""
        r = self.r
        fixed = fixed or loop
        for _ in range(n):
            k = r.randrange(16)
            if k < 8 or depth > 2:
                self.simple(loop, fixed)
            elif k < 10 and not fixed:
                self.unit()
            elif k == 10:  # conditional forward branch
                cond = r.choice(("bpl", "bmi", "bvc", "bvs", "bcc", "bcs", "bne", "beq"))
                skip = self.label()
                self.emit("%s %s" % (cond, skip))
                before = (self.m, self.x, self.safe_x, self.safe_y)
                self.block(depth + 1, r.randrange(1, 4), ret, fixed, loop)
                self.join(before, skip)
            elif k == 11 and not fixed:  # unconditional jump over dead code
                skip = self.label()
                self.emit("%s %s" % (r.choice(("bra", "brl", "jmp")), skip))
                self.emit("nop")
                self.out.append(skip + ":")
            elif k == 12 and ret and not fixed:  # early return
                skip = self.label()
                self.emit("%s %s" % (r.choice(("bne", "bcc", "bvc", "bpl")), skip))
                self.emit(ret)
                self.out.append(skip + ":")
            elif k == 13 and not fixed:  # counted loop on Y
                self.need_x()
                self.emit("ldy #$%0*X" % (2 if self.x == 8 else 4, r.randrange(1, 5)))
                top = self.label()
                self.out.append(top + ":")
                self.block(depth + 1, r.randrange(1, 4), ret, loop=True)
                self.emit("dey")
                self.emit("bne " + top)
                self.safe_y = True
            elif k == 14:  # PHP ... PLP around anything
                saved = (self.m, self.x)
                self.emit("php")
                self.php_depth += 1
                entry = ["p", 1, False]
                self.frame.append(entry)
                lost = self.lost
                self.block(depth + 1, r.randrange(1, 4), "", fixed, loop)
                self.frame.pop()
                self.php_depth -= 1
                self.emit("plp")
                # A rewritten byte, or one the translator cannot follow (a callee may write
                # its caller's stack, the stack pointer was reloaded), gives widths known
                # only at run time: what follows must read the same in every width.
                if entry[2] or self.lost != lost:
                    self.m = self.x = None
                else:
                    self.m, self.x = saved
                if self.m:
                    self.emit(".a%d" % self.m)
                if self.x:
                    self.emit(".i%d" % self.x)
                if self.x == 8:
                    self.safe_x = self.safe_y = True
            else:  # register pushed and pulled around other work
                reg = r.choice(("a", "x", "y"))
                saved = (self.m, self.x)
                sx, sy = self.safe_x, self.safe_y
                self.emit("ph" + reg)
                inner_fixed = fixed or (saved[0] if reg == "a" else saved[1]) is None
                width = saved[0] if reg == "a" else saved[1]
                entry = [reg, None if width is None else width // 8, False]
                self.frame.append(entry)
                self.block(depth + 1, r.randrange(1, 4), "", inner_fixed, loop)
                self.frame.pop()
                if reg == "a" and saved[0] is not None and self.m != saved[0]:
                    self.emit("%s #$20" % ("sep" if saved[0] == 8 else "rep"))
                    self.set_m(saved[0])
                if reg != "a" and saved[1] is not None and self.x != saved[1]:
                    self.emit("%s #$10" % ("sep" if saved[1] == 8 else "rep"))
                    self.set_x(saved[1])
                self.emit("pl" + reg)  # the value pushed: its safety is as before the pair
                if reg == "x":
                    self.safe_x = sx and not entry[2]
                elif reg == "y":
                    self.safe_y = sy and not entry[2]
            self.flush_pending()

    def join(self, before, lab):
        self.out.append(lab + ":")
        m, x, sx, sy = before
        if self.m != m:
            self.m = None
        if self.x != x:
            self.x = None
        self.safe_x = self.safe_x and sx
        self.safe_y = self.safe_y and sy
        if self.x is None:
            self.safe_x = self.safe_y = False

    def flush_pending(self):
        for lab in self.pending:
            self.out.append(lab + ":")
        self.pending = []

    def routine(self, name, ret, items, emulation=False):
        """`emulation`: the routine also runs entered in emulation mode, so it keeps
        8-bit registers throughout (REP cannot widen them there)."""
        self.out = [".proc " + name]
        self.emulation = emulation
        self.pending = []
        self.m = self.x = None
        self.safe_x = self.safe_y = True
        self.frame = []
        if emulation:
            self.emit("sep #$30")
            self.set_m(8)
            self.set_x(8)
        # The loops run in the routine's own frame: no early return from inside a pair.
        self.block(0, items, ret, fixed=emulation)
        self.flush_pending()
        self.emit(ret)
        self.out.append(".endproc")
        return self.out


# Routines every cartridge carries: PLP of a status byte that was rewritten on the stack
# after PHP pushed it, by the routine itself and by a callee. Their widths after PLP are
# those of the rewritten byte ($30: 8-bit), whatever the entry state.
# And one entered in emulation mode too: with D = $0200 and X = $10, ($EF,X) takes its
# pointer from $02FF and, in emulation mode, $0200 (natively $0300).
FIXTURE_NAMES = ("fix_plp_rewritten", "fix_plp_callee", "fix_rewrite_3s")
EMULATION_FIXTURE_NAMES = ("fix_page_pointer",)
FIXTURES = """.proc fix_page_pointer
  sep #$30
  .a8
  .i8
  lda #$02
  xba
  lda #$00
  tcd
  ldx #$10
  lda #$34
  sta f:$7E02FF
  lda #$21
  sta f:$7E0200
  lda #$22
  sta f:$7E0300
  lda ($EF,x)
  adc ($FF)
  sta ($EF,x)
  rts
.endproc
.export fix_page_pointer
.proc fix_plp_rewritten
  php
  sep #$20
  .a8
  lda #$30
  sta $01,s
  plp
  lda #$EA
  nop
  rts
.endproc
.export fix_plp_rewritten
.proc fix_rewrite_3s
  sep #$20
  .a8
  lda #$30
  sta $03,s
  rts
.endproc
.export fix_rewrite_3s
.proc fix_plp_callee
  php
  jsr fix_rewrite_3s
  plp
  .a8
  lda #$EA
  nop
  rts
.endproc
.export fix_plp_callee
""".split("\n")


def bank_count(routines):
    return max(2, -(-routines // ROUTINES_PER_BANK))


def write_source(seed, count, banks):
    rng = random.Random(seed)
    src = ['; Random routines for the translator\'s differential fuzzing (seed %d).' % seed,
           '.p816', '.smart -', '']
    entries = []
    per_bank = -(-count // banks)
    for bank in range(banks):
        bi = bank
        src.append('.segment "BANK%d"' % bi)
        leaves = []
        n = max(0, min(per_bank, count - bi * per_bank))
        if bi == 0:
            src += ['reset:', '  sei', '  clc', '  xce', '@hold:', '  bra @hold', 'vector_rti:', '  rti']
            src += FIXTURES
            entries += [(bank, name, False, False) for name in FIXTURE_NAMES]
            entries += [(bank, name, False, True) for name in EMULATION_FIXTURE_NAMES]
        for i in range(n):
            name = "r%02X_%d" % (bank, i)
            jsl = rng.randrange(6) == 0
            emulation = rng.randrange(8) == 0
            g = Gen(rng, leaves)
            src += g.routine(name, "rtl" if jsl else "rts", rng.randrange(8, 30), emulation)
            src.append('.export ' + name)
            entries.append((bank, name, jsl, emulation))
            if not g.calls and not jsl:
                leaves.append(name)
        src.append('')
    size_code = max(7, (banks * 32 - 1).bit_length())  # ROM size: 1 KiB << code
    src += ['.segment "HEADER"', '  .byte "VARNHOLD FUZZ        "', '  .byte $20, $00, $%02X, $00, $01, $00, $00' % size_code,
            '  .word $FFFF, $0000', '.segment "VECTORS"',
            '  .word 0, 0, vector_rti, vector_rti, vector_rti, vector_rti, 0, vector_rti',
            '  .word 0, 0, vector_rti, 0, vector_rti, vector_rti, reset, vector_rti', '']
    return "\n".join(src), entries


def config(banks):
    mem = "".join("  ROM%d: start = $%02X8000, size = $8000, type = ro, fill = yes, fillval = $00, file = %%O;\n"
                  % (b, b) for b in range(banks))
    seg = ("  BANK0:   load = ROM0, type = ro;\n"
           "  HEADER:  load = ROM0, type = ro, start = $00FFC0;\n"
           "  VECTORS: load = ROM0, type = ro, start = $00FFE0;\n")
    seg += "".join("  BANK%d:   load = ROM%d, type = ro;\n" % (b, b) for b in range(1, banks))
    return "MEMORY {\n%s}\nSEGMENTS {\n%s}\n" % (mem, seg)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--routines", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--banks", type=int, help="32 KiB banks of routines (default: enough for them)")
    ap.add_argument("--table", required=True, help="the instruction table (vh-translate --instruction-table)")
    a = ap.parse_args()
    load_table(a.table)
    os.makedirs(a.out, exist_ok=True)
    banks = a.banks or bank_count(a.routines)
    text, entries = write_source(a.seed, max(2, a.routines), banks)
    check_rendered(text)
    path = lambda n: os.path.join(a.out, n)
    with open(path("fuzz.s"), "w") as f:
        f.write(text)
    with open(path("fuzz.cfg"), "w") as f:
        f.write(config(banks))
    ca65 = shutil.which("ca65")
    ld65 = shutil.which("ld65")
    if not ca65 or not ld65:
        sys.exit("fuzz_gen.py: ca65 and ld65 are needed")
    subprocess.run([ca65, "--cpu", "65816", "-o", path("fuzz.o"), path("fuzz.s")], check=True)
    subprocess.run([ld65, "-C", path("fuzz.cfg"), "-Ln", path("fuzz.labels"), "-o", path("fuzz.bin"),
                    path("fuzz.o")], check=True)
    image = bytearray(open(path("fuzz.bin"), "rb").read())
    image += bytes((1024 << max(7, (banks * 32 - 1).bit_length())) - len(image))
    image[0x7FDC:0x7FE0] = b"\xff\xff\x00\x00"
    cs = sum(image) & 0xFFFF
    image[0x7FDC:0x7FDE] = (cs ^ 0xFFFF).to_bytes(2, "little")
    image[0x7FDE:0x7FE0] = cs.to_bytes(2, "little")
    with open(path("fuzz.sfc"), "wb") as f:
        f.write(image)
    addr = {}
    for line in open(path("fuzz.labels")):
        parts = line.split()
        if len(parts) == 3 and parts[0] == "al":
            addr[parts[2].lstrip(".")] = int(parts[1], 16)
    with open(path("fuzz_catalogue.txt"), "w") as f:
        f.write("# Random routines (seed %d)\n" % a.seed)
        for bank, name, jsl, emulation in entries:
            f.write("$%02X:%04X%s%s\n" % (bank, addr[name] & 0xFFFF, " jsl" if jsl else "",
                                         "  # emulation" if emulation else ""))


if __name__ == "__main__":
    main()
