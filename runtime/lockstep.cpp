// Machines in lockstep. By default the shell's machine is compared as a whole with the
// plain console (no native code) after every frame. On request a twin runs the ROM code of
// the native routines through the CPU core instead. Every routine registered in the
// function table is replaced by a trampoline that knows its entry; on the shell's machine
// the trampoline runs the native routine, on the twin it steps the ROM code from the
// entry on the CPU core's own bus and makes its JSRs through the dispatcher as the
// translated code does. Interception, dispatch, depth limits and exits are therefore the
// same on both sides, and so is the machine time: with correct translations the machines
// never differ.
#include "runtime/lockstep.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "generated/vh_recomp_all.h"
#include "runtime/bus.h"
#include "runtime/cpu.h"
#include "runtime/cpu_handover.h"
#include "runtime/func_table.h"
#include "runtime/machine.h"
#include "runtime/machine_diff.h"
#include "runtime/native_run.h"
#include "runtime/native_time.h"
#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/cpu_ops.h"
#include "snes/dma.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/snes_other.h"
#include "snes/statehandler.h"

// =====================================================================================
// What is compared

static_assert(2 * kDiffPictureBytes == kPpuRenderBufferSize, "the render buffer holds two pictures");

// The registers (pc and pbr only at the end of a frame), the DMA registers and the clock.
constexpr u32 kLsCompared = kDiffA | kDiffX | kDiffY | kDiffS | kDiffD | kDiffDB | kDiffP | kDiffE | kDiffPB |
                            kDiffPC | kDiffDma | kDiffClock;

// An owned copy of a view, for a difference found at a call inside a frame.
struct LsCopy {
  std::vector<u8> wram, oamHigh, aram;
  std::vector<u16> vram, cgram, oam;
  MachineView view{};
  bool taken = false;
};

static MachineView view_of(const Snes* s, bool atCall) {
  MachineView v;
  memset(&v, 0, sizeof v);
  v.wram = s->wram;
  v.vram = s->ppu->vram;
  v.cgram = s->ppu->cgram;
  v.oam = s->ppu->oam;
  v.oamHigh = s->ppu->oamHigh;
  v.aram = s->apu->ram;
  // The frame just run wrote one half of the render buffer: rows 0-238 on even frames,
  // 239-477 on odd ones. The other half still holds an older picture.
  v.picture = atCall ? nullptr : s->ppu->renderBuffer + (s->ppu->evenFrame ? 0 : kDiffPictureBytes);
  DiffRegs& r = v.regs;
  if (atCall) {
    // Inside the hook's run the registers live in the native register record.
    const RecompCpu& c = g_cpu;
    r.a = c.a, r.x = c.x, r.y = c.y, r.sp = c.sp, r.dp = c.dp, r.dbr = c.dbr;
    r.p = cpu_packFlags(c);
    r.e = c.flagE;
  } else {
    const Cpu* c = s->cpu;
    r.a = c->a, r.x = c->x, r.y = c->y, r.sp = c->sp, r.dp = c->dp, r.pc = c->pc;
    r.pbr = c->pbr, r.dbr = c->dbr, r.p = cpu_getFlags(c), r.e = c->flagE;
  }
  v.clock = s->masterCycles;
  for (int ch = 0; ch < 8; ch++) {
    for (int reg = 0; reg < 12; reg++) v.dma[ch * 13 + reg] = dma_read(s->dma, u16(0x4300 | ch << 4 | reg));
    v.dma[ch * 13 + 12] = s->dma->channel[ch].hdmaOn;
  }
  return v;
}

// The whole saved state of a machine cut into its components: the stream is the system's
// own fields (with the stream's header), work RAM, then CPU, DMA, PPU, audio unit, the two
// pad ports and the cartridge, each component's handleState bytes in that order. Each
// component saved on its own gives its length, so the cuts are found from the end.
struct LsState {
  std::vector<u8> bytes;
  int start[9] = {};  // where system, cpu, dma, ppu, audio unit, port 1, port 2, cartridge start; [8] the end
  int wram = 0;       // where work RAM starts (compared on its own, by address)
};

template <class T>
static int part_length(void (*handle)(T*, StateHandler*), T* part) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  handle(part, sh);
  const int n = sh->offset;
  sh_free(sh);
  return n;
}

static bool take_state(Snes* s, LsState* st) {
  const int n = snes_saveState(s, nullptr);
  if (n <= 0) return false;
  st->bytes.resize(size_t(n));
  if (snes_saveState(s, st->bytes.data()) != n) return false;
  const int len[7] = {part_length(cpu_handleState, s->cpu),   part_length(dma_handleState, s->dma),
                      part_length(ppu_handleState, s->ppu),   part_length(apu_handleState, s->apu),
                      part_length(input_handleState, s->port1), part_length(input_handleState, s->port2),
                      part_length(cart_handleState, s->cart)};
  int at = n;
  st->start[8] = n;
  for (int k = 6; k >= 0; k--) st->start[k + 1] = at -= len[k];
  st->wram = at - 0x20000;
  st->start[0] = 0;
  return st->wram >= 0;
}

// The parts of a view: every component but work RAM, which the view compares by address.
static void add_parts(MachineView* v, const LsState& st) {
  static constexpr const char* kNames[8] = {"system", "cpu", "dma", "ppu", "audio unit", "pad port 1",
                                            "pad port 2", "cartridge"};
  for (int k = 0; k < 8; k++) {
    const int from = st.start[k];
    const int to = k == 0 ? st.wram : st.start[k + 1];
    v->parts[k] = DiffStatePart{kNames[k], st.bytes.data() + from, to - from};
  }
}

static void copy_view(const MachineView& v, LsCopy* c) {
  c->wram.assign(v.wram, v.wram + 0x20000);
  c->vram.assign(v.vram, v.vram + 0x8000);
  c->cgram.assign(v.cgram, v.cgram + 256);
  c->oam.assign(v.oam, v.oam + 256);
  c->oamHigh.assign(v.oamHigh, v.oamHigh + 32);
  c->aram.assign(v.aram, v.aram + 0x10000);
  c->view = v;
  c->view.wram = c->wram.data(), c->view.vram = c->vram.data(), c->view.cgram = c->cgram.data();
  c->view.oam = c->oam.data(), c->view.oamHigh = c->oamHigh.data(), c->view.aram = c->aram.data();
  c->view.picture = nullptr;
  c->taken = true;
}

static u64 hash_bytes(u64 h, const void* data, size_t n) {
  const u8* p = static_cast<const u8*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
  }
  for (; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

static u64 digest(const MachineView& v, u32 routine) {
  u64 h = 0xCBF29CE484222325ull ^ routine;
  h = hash_bytes(h, v.wram, 0x20000);
  h = hash_bytes(h, v.vram, 0x8000 * 2);
  h = hash_bytes(h, v.cgram, 256 * 2);
  h = hash_bytes(h, v.oam, 256 * 2);
  h = hash_bytes(h, v.oamHigh, 32);
  h = hash_bytes(h, v.aram, 0x10000);
  h = hash_bytes(h, &v.regs, sizeof v.regs);
  h = hash_bytes(h, v.dma, sizeof v.dma);
  return hash_bytes(h, &v.clock, sizeof v.clock);
}

// The first difference as "what $address native=.. interpreted=..": memories, then
// registers; false when equal.
static bool first_difference(const MachineView& n, const MachineView& t, char* out, size_t len) {
  DiffOptions o{"native", "interpreted"};
  o.compare = kLsCompared;
  o.wramBusAddress = true;
  return machine_diff(n, t, o, out, len) != 0;
}

// =====================================================================================
// Trampolines

struct LsWrap {
  u32 addr;
  NativeFn fn;     // what the table held: the native routine
  NativeFn tramp;  // what it holds while in lockstep
  u8 isLong;
  u8 states;
};

static constexpr int kMaxWrap = 4096;  // the function table's size
static LsWrap s_wrap[kMaxWrap];
static int s_wrap_n = 0;

static void enter(int i);

template <int I>
static void tramp() {
  enter(I);
}

template <int... I>
static constexpr std::array<NativeFn, sizeof...(I)> make_tramps(std::integer_sequence<int, I...>) {
  return {&tramp<I>...};
}
static constexpr std::array<NativeFn, kMaxWrap> kTramps = make_tramps(std::make_integer_sequence<int, kMaxWrap>{});

enum Phase : u8 { kOff, kLog, kCheck, kCapture };

struct VhLockstep {
  Snes* native = nullptr;
  Snes* twin = nullptr;
  u8 mode = kLockstepFrames;
  long frames = 0;
  long calls = 0;
  bool counting = false;
  u32 last = 0xFFFFFFFF;  // the routine last run natively
  std::vector<u8> shadow;  // the shell's work RAM as the last frame left it
  std::vector<u8> start[2];
  int startSize[2] = {0, 0};
  // Comparison at every native call: the shell's machine logs a digest per call, the
  // twin checks them in the same order.
  Phase phase = kOff;
  std::vector<u64> digests;
  std::vector<u32> digestRoutine;
  long callIndex = 0;
  long mismatch = -1;  // first call whose digest differed
  u32 mismatchRoutine = 0;
  long target = -1;  // call whose state the shell's machine captures
  LsCopy nativeCopy, twinCopy;
  char error[200] = "";  // a routine of the twin that could not be run to its end
  // The console check: a third machine without native code, on the CPU's own timing,
  // runs the same frames; per frame it must run as many console frames and take as many
  // NMIs and IRQs as the shell's machine, and no native routine may run across the end
  // of a frame.
  Snes* console = nullptr;
  u32 frameAt[2] = {0, 0}, nmiAt[2] = {0, 0}, irqAt[2] = {0, 0};  // shell's, console's at the frame's start
  u32 spanned = 0xFFFFFFFF;  // a native routine of this frame that ran into the next one
  LsState state[2];          // the shell's machine's and the console's, at the frame's end
};

static bool twin_mode(const VhLockstep* ls) { return ls->mode != kLockstepConsole; }

static VhLockstep* s_ls = nullptr;
static int s_side = 0;  // 0: the shell's machine is current, 1: the twin

static void use(VhLockstep* ls, int side) {
  if (s_side == side) return;
  s_side = side;
  hexforge_set_snes(side ? ls->twin : ls->native);
}



static void call_point(VhLockstep* ls, u32 routine) {
  const long k = ls->callIndex++;
  Snes* s = hexforge_get_snes();
  switch (ls->phase) {
    case kLog:
      ls->digests.push_back(digest(view_of(s, true), routine));
      ls->digestRoutine.push_back(routine);
      break;
    case kCheck:
      if (ls->mismatch < 0 &&
          (k >= long(ls->digests.size()) || digest(view_of(s, true), routine) != ls->digests[size_t(k)])) {
        ls->mismatch = k;
        ls->mismatchRoutine = k < long(ls->digestRoutine.size()) ? ls->digestRoutine[size_t(k)] : routine;
        copy_view(view_of(s, true), &ls->twinCopy);
      }
      break;
    case kCapture:
      if (k == ls->target) copy_view(view_of(s, true), &ls->nativeCopy);
      break;
    case kOff:
      break;
  }
}

// A routine entered in a state it has no body for unregisters itself while its ROM code
// is interpreted and registers itself (not the trampoline) again afterwards: the
// trampoline goes back in its place. Left empty, an outer run of the same routine is still
// interpreting, and puts it back when it ends.
static void restore_tramp(const LsWrap& w) {
  NativeFn now = func_table_lookup(w.addr);
  if (now && now != w.tramp) func_table_register(w.addr, w.tramp);
}

// --- the twin's side: the routine's ROM code through the CPU core ---------------------

static constexpr long kOpCap = 20000000;

// The instructions translated code has no rendering for and leaves for the CPU at: the mode
// switch, interrupts and waits, long calls and jumps, indirect jumps and calls.
bool lockstep_leaves_native(u8 op) { return !cpu_opInfo(op).translated; }

// A ROM byte read the way the CPU fetches the instruction, off the open bus.
static u8 fetch_quiet(Snes* machine, u8 bank, u16 offset) {
  u8 bus = machine->openBus;
  u8 v = bus_read8(bank, offset);
  machine->openBus = bus;
  return v;
}

// The routine's ROM code on the CPU core, with the conventions of translated code: the
// CPU's own bus (and time), calls made through the dispatcher once the JSR has run, a
// call continued only when the callee returned as an RTS pairs with it, and leaving for
// the CPU where translated code leaves. With correct translations both machines stay equal
// after every call.
static void run_from_rom(VhLockstep* ls, const LsWrap& w) {
  const int st = g_cpu.flagM << 1 | g_cpu.flagX;
  if (g_cpu.flagE || !(w.states >> st & 1)) {
    recomp_exit(w.addr);  // no body for this entry state, as translated code has none
    return;
  }
  Snes* snes = hexforge_get_snes();
  if (!snes || !snes->cpu) return;
  Cpu* cpu = snes->cpu;
  const u16 savedPc = cpu->pc;
  const u8 savedPbr = cpu->pbr;
  const bool savedPending = cpu->intPending;
  sync_to_vorn(cpu);
  const u8 bank = u8(w.addr >> 16);
  cpu->pbr = bank;
  cpu->pc = u16(w.addr);
  cpu->intPending = false;
  for (long ops = 0;; ops++) {
    if (ops == kOpCap) {
      if (!ls->error[0])
        snprintf(ls->error, sizeof ls->error, "the ROM code of $%06X ran %ld instructions without returning", w.addr,
                 kOpCap);
      break;
    }
    const u32 at = u32(cpu->pbr) << 16 | cpu->pc;
    // Where translated code leaves for the CPU, the twin leaves too, in the same state.
    if (ops > 0 && (cpu->intPending || recomp_frame_over())) {
      recomp_exit_boundary(at);
      break;
    }
    const u8 op = fetch_quiet(snes, cpu->pbr, cpu->pc);
    if (lockstep_leaves_native(op)) {
      recomp_exit(at);
      break;
    }
    const u16 sp0 = cpu->sp;
    cpu->pc++;
    cpu_doOpcode(cpu, u8(cpu->readFn(cpu->machine, at)));
    if (op == 0x60 || op == 0x6B) {
      g_nt_ret = u32(cpu->pbr) << 16 | cpu->pc;
      break;
    }
    if (op != 0x20) continue;
    // JSR: the call through the dispatcher, as the translated call makes it.
    const u32 target = u32(cpu->pbr) << 16 | cpu->pc;
    if (cpu->intPending || recomp_frame_over()) {
      recomp_exit_boundary(target);
      break;
    }
    sync_from_vorn(cpu);
    func_table_call_native(target);
    sync_to_vorn(cpu);
    if (g_recomp_exit) break;
    const u32 back = u32(bank) << 16 | u16(at + 3);
    if (cpu->sp != sp0 || g_nt_ret != back) {
      recomp_exit(g_nt_ret);
      break;
    }
    cpu->pbr = bank;
    cpu->pc = u16(at + 3);
    // The callee's last poll stands for the CPU's.
    cpu->intPending = g_nt_pend;
  }
  g_nt_pend = cpu->intPending;
  sync_from_vorn(cpu);
  cpu->pc = savedPc;
  cpu->pbr = savedPbr;
  cpu->intPending = savedPending;
}

static void enter(int i) {
  const LsWrap& w = s_wrap[i];
  VhLockstep* ls = s_ls;
  if (!ls) {
    w.fn();
    return;
  }
  if (s_side == 0) {
    if (ls->counting) ls->calls++;
    ls->last = w.addr;
    const Snes* s = ls->native;
    const u32 frame = s->frameCount;
    const bool inBlank = s->inVblank;
    w.fn();
    // What the routine still owes the clock is run now: the comparison at the call sees
    // the machine as the CPU would leave it.
    nt_settle();
    restore_tramp(w);
    // A routine still running when the next frame's picture began: named when the
    // shell's frame then differs from the console's (a DMA that outlasts the frame does
    // the same on the console, where the CPU ends the frame after that instruction).
    if (ls->spanned == 0xFFFFFFFF && s->frameCount - frame > (inBlank ? 1u : 0u)) ls->spanned = w.addr;
  } else {
    run_from_rom(ls, w);
  }
  if (ls->phase != kOff) call_point(ls, w.addr);
}

// =====================================================================================
// Frames

static bool save_state(Snes* s, std::vector<u8>& buf, int* size) {
  int n = snes_saveState(s, nullptr);
  if (n <= 0) return false;
  if (buf.size() < size_t(n)) buf.resize(size_t(n));
  *size = snes_saveState(s, buf.data());
  return *size > 0;
}

static void copy_input(Input* to, const Input* from) {
  Snes* owner = to->machine;
  *to = *from;
  to->machine = owner;
}

// A machine from the same cartridge in the whole state of `machine`; null when it cannot
// be made.
static Snes* copy_machine(Snes* machine) {
  Snes* m = snes_init();
  // The loader announces the cartridge on standard output; the shell's machine already did.
  if (m) m->quietLoad = true;
  bool ok = m && snes_loadRom(m, machine->cart->rom, machine->cart->romSize);
  if (ok) {
    snes_reset(m, true);
    std::vector<u8> state;
    int size = 0;
    ok = save_state(machine, state, &size) && snes_loadState(m, state.data(), size);
  }
  if (!ok) {
    if (m) snes_free(m);
    return nullptr;
  }
  m->referenceStepping = machine->referenceStepping;
  // Pictures are output, not state: the copy starts with the pictures already drawn.
  memcpy(m->ppu->renderBuffer, machine->ppu->renderBuffer, kPpuRenderBufferSize);
  return m;
}

VhLockstep* lockstep_create(Snes* machine, u8 mode, const GenInfo* catalogue, int catalogueCount) {
  if (s_ls) {
    fprintf(stderr, "[VERIFY] a lockstep run is already in progress\n");
    return nullptr;
  }
  if (!machine || !machine->cart || !machine->cart->rom || hexforge_get_snes() != machine) {
    fprintf(stderr, "[VERIFY] no machine to verify\n");
    return nullptr;
  }
  int count = catalogueCount;
  const GenInfo* info = catalogue ? catalogue : vh_recomp_catalogue(&count);
  int usable = 0;
  for (int i = 0; i < count; i++)
    if (func_table_lookup(info[i].addr)) usable++;
  if (usable == 0) {
    fprintf(stderr, "[VERIFY] this build has no native routines for this cartridge: nothing to compare\n");
    return nullptr;
  }
  if (usable > kMaxWrap) usable = kMaxWrap;

  VhLockstep* ls = new VhLockstep();
  ls->native = machine;
  ls->mode = mode;
  // The console (and the twin): the same cartridge, then the shell's machine's whole state.
  ls->console = copy_machine(machine);
  ls->twin = ls->console && twin_mode(ls) ? copy_machine(machine) : nullptr;
  if (!ls->console || (twin_mode(ls) && !ls->twin)) {
    const bool twin = twin_mode(ls);
    if (ls->console) snes_free(ls->console);
    delete ls;
    fprintf(stderr, "[VERIFY] the %s machine could not be made from this cartridge\n", twin ? "twin" : "console");
    return nullptr;
  }
  ls->shadow.assign(machine->wram, machine->wram + 0x20000);

  s_wrap_n = 0;
  for (int i = 0; i < count && s_wrap_n < kMaxWrap; i++) {
    NativeFn fn = func_table_lookup(info[i].addr);
    if (!fn) continue;
    LsWrap& w = s_wrap[s_wrap_n];
    w = LsWrap{info[i].addr, fn, kTramps[size_t(s_wrap_n)], info[i].isLong, info[i].states};
    func_table_register(w.addr, w.tramp);
    s_wrap_n++;
  }
  s_side = 0;
  s_ls = ls;
  return ls;
}

void lockstep_begin_frame(VhLockstep* ls) {
  use(ls, 0);
  Snes* n = ls->native;
  Snes* t = ls->twin;
  Snes* c = ls->console;
  if (t) {
    copy_input(t->port1, n->port1);
    copy_input(t->port2, n->port2);
  }
  copy_input(c->port1, n->port1);
  copy_input(c->port2, n->port2);
  // What the shell wrote into work RAM between frames (the mouse layer does) goes to
  // the twin (and the console) too; the machines were equal at the end of the last frame.
  for (u32 at = 0; at < 0x20000; at += 4096) {
    if (memcmp(n->wram + at, ls->shadow.data() + at, 4096) == 0) continue;
    for (u32 i = at; i < at + 4096; i++)
      if (n->wram[i] != ls->shadow[i]) {
        c->wram[i] = n->wram[i];
        if (t) t->wram[i] = n->wram[i];
      }
  }
  ls->spanned = 0xFFFFFFFF;
  ls->frameAt[0] = n->frameCount, ls->nmiAt[0] = n->cpu->nmisTaken, ls->irqAt[0] = n->cpu->irqsTaken;
  ls->frameAt[1] = c->frameCount, ls->nmiAt[1] = c->cpu->nmisTaken, ls->irqAt[1] = c->cpu->irqsTaken;
  if (t) {
    save_state(n, ls->start[0], &ls->startSize[0]);
    save_state(t, ls->start[1], &ls->startSize[1]);
  }
  ls->digests.clear();
  ls->digestRoutine.clear();
  ls->callIndex = 0;
  ls->mismatch = -1;
  ls->phase = ls->mode == kLockstepCalls ? kLog : kOff;
  ls->counting = true;
}

static void run_twin_frame(VhLockstep* ls, Phase phase) {
  ls->phase = phase;
  ls->callIndex = 0;
  use(ls, 1);
  snes_runFrame(ls->twin);
  use(ls, 0);
  ls->phase = kOff;
}

// A difference seen at the end of a frame (or at a call): both machines go back to the
// frame's start and run it again, comparing after every native call, to name the call
// that made it.
static void report(VhLockstep* ls, const char* frameEndDiff) {
  char text[200] = "";
  long call = -1;
  u32 routine = ls->last;
  if (ls->mode != kLockstepCalls) {
    snes_loadState(ls->native, ls->start[0].data(), ls->startSize[0]);
    snes_loadState(ls->twin, ls->start[1].data(), ls->startSize[1]);
    ls->digests.clear();
    ls->digestRoutine.clear();
    ls->callIndex = 0;
    ls->mismatch = -1;
    ls->phase = kLog;
    snes_runFrame(ls->native);
    run_twin_frame(ls, kCheck);
  }
  if (ls->mismatch >= 0) {
    snes_loadState(ls->native, ls->start[0].data(), ls->startSize[0]);
    ls->target = ls->mismatch;
    ls->callIndex = 0;
    ls->nativeCopy.taken = false;
    ls->phase = kCapture;
    snes_runFrame(ls->native);
    ls->phase = kOff;
    if (ls->nativeCopy.taken &&
        first_difference(ls->nativeCopy.view, ls->twinCopy.view, text, sizeof text)) {
      call = ls->mismatch;
      routine = ls->mismatchRoutine;
    } else if (!ls->nativeCopy.taken) {
      snprintf(text, sizeof text, "the interpreted machine made more native calls (%ld) than the native one",
               ls->mismatch + 1);
      call = ls->mismatch;
      routine = ls->mismatchRoutine;
    }
  }
  if (!text[0]) snprintf(text, sizeof text, "%s", frameEndDiff);
  if (call >= 0)
    fprintf(stderr, "[VERIFY] difference in frame %ld after native routine $%06X (call %ld of the frame): %s\n",
            ls->frames, routine, call + 1, text);
  else
    fprintf(stderr, "[VERIFY] difference in frame %ld, routine last run natively $%06X: %s\n", ls->frames, routine,
            text);
}

// The console's frame, without native code: the hook is off while it runs.
static void run_console_frame(VhLockstep* ls) {
  const CpuRecompHook hook = g_cpuRecompHook;
  g_cpuRecompHook = nullptr;
  snes_runFrame(ls->console);
  g_cpuRecompHook = hook;
}

// False after one "[VERIFY] " line when the shell's frame was not one console frame.
static bool console_check(VhLockstep* ls) {
  run_console_frame(ls);
  const Snes* n = ls->native;
  const Snes* c = ls->console;
  const u32 nf = n->frameCount - ls->frameAt[0], cf = c->frameCount - ls->frameAt[1];
  const u32 nn = n->cpu->nmisTaken - ls->nmiAt[0], cn = c->cpu->nmisTaken - ls->nmiAt[1];
  const u32 ni = n->cpu->irqsTaken - ls->irqAt[0], ci = c->cpu->irqsTaken - ls->irqAt[1];
  if (nf == cf && nn == cn && ni == ci) return true;
  char why[96];
  if (ls->spanned != 0xFFFFFFFF)
    snprintf(why, sizeof why, "native routine $%06X ran across the end of a frame", ls->spanned);
  else
    snprintf(why, sizeof why, "routine last run natively $%06X", ls->last);
  fprintf(stderr,
          "[VERIFY] frame %ld differs from the console: native %u frames, %u NMIs, %u IRQs; console %u frames, "
          "%u NMIs, %u IRQs (%s)\n",
          ls->frames, nf, nn, ni, cf, cn, ci, why);
  return false;
}

// The shell's machine and the console as wholes; false after one "[VERIFY] " line.
static bool console_compare(VhLockstep* ls) {
  if (!take_state(ls->native, &ls->state[0]) || !take_state(ls->console, &ls->state[1])) {
    fprintf(stderr, "[VERIFY] frame %ld: the machines' states could not be taken\n", ls->frames);
    return false;
  }
  MachineView n = view_of(ls->native, false), c = view_of(ls->console, false);
  add_parts(&n, ls->state[0]);
  add_parts(&c, ls->state[1]);
  DiffOptions o{"native", "console"};
  o.compare = kLsCompared;
  o.wramBusAddress = true;
  char text[200];
  if (machine_diff(n, c, o, text, sizeof text) == 0) {
    memcpy(ls->shadow.data(), ls->native->wram, 0x20000);
    return true;
  }
  char last[48] = "no routine run natively yet";
  if (ls->last != 0xFFFFFFFF) snprintf(last, sizeof last, "routine last run natively $%06X", ls->last);
  fprintf(stderr, "[VERIFY] difference in frame %ld from the console, %s: %s\n", ls->frames, last, text);
  return false;
}

bool lockstep_end_frame(VhLockstep* ls) {
  ls->counting = false;
  ls->frames++;
  if (!console_check(ls)) return false;
  if (!twin_mode(ls)) return console_compare(ls);
  const bool logged = ls->phase == kLog;
  run_twin_frame(ls, logged ? kCheck : kOff);
  if (ls->error[0]) {
    fprintf(stderr, "[VERIFY] frame %ld: %s\n", ls->frames, ls->error);
    return false;
  }
  char text[200];
  const bool differ =
      first_difference(view_of(ls->native, false), view_of(ls->twin, false), text, sizeof text);
  if (!differ && ls->mismatch < 0) {
    memcpy(ls->shadow.data(), ls->native->wram, 0x20000);
    return true;
  }
  if (!differ) snprintf(text, sizeof text, "equal again at the end of the frame");
  report(ls, text);
  return false;
}

bool lockstep_frame(VhLockstep* ls) {
  lockstep_begin_frame(ls);
  snes_runFrame(ls->native);
  return lockstep_end_frame(ls);
}

bool lockstep_resync(VhLockstep* ls) {
  use(ls, 0);
  std::vector<u8> state;
  int size = 0;
  if (!save_state(ls->native, state, &size)) {
    fprintf(stderr, "[VERIFY] the shell's machine's state could not be taken\n");
    return false;
  }
  if (ls->twin) {
    if (!snes_loadState(ls->twin, state.data(), size)) {
      fprintf(stderr, "[VERIFY] the twin machine could not take the new state\n");
      return false;
    }
    memcpy(ls->twin->ppu->renderBuffer, ls->native->ppu->renderBuffer, kPpuRenderBufferSize);
  }
  const bool console = snes_loadState(ls->console, state.data(), size);
  memcpy(ls->console->ppu->renderBuffer, ls->native->ppu->renderBuffer, kPpuRenderBufferSize);
  if (!console) {
    fprintf(stderr, "[VERIFY] the console machine could not take the new state\n");
    return false;
  }
  ls->shadow.assign(ls->native->wram, ls->native->wram + 0x20000);
  return true;
}

void lockstep_print_clean(const VhLockstep* ls) {
  printf("[VERIFY] %ld frames, %ld native calls: no difference\n", ls->frames, ls->calls);
  fflush(stdout);
}

long lockstep_frames(const VhLockstep* ls) { return ls->frames; }
long lockstep_native_calls(const VhLockstep* ls) { return ls->calls; }

void lockstep_destroy(VhLockstep* ls) {
  if (!ls) return;
  use(ls, 0);
  for (int i = 0; i < s_wrap_n; i++)
    if (func_table_lookup(s_wrap[i].addr) == s_wrap[i].tramp) func_table_register(s_wrap[i].addr, s_wrap[i].fn);
  s_wrap_n = 0;
  if (ls->twin) snes_free(ls->twin);
  snes_free(ls->console);
  s_ls = nullptr;
  delete ls;
}

int lockstep_run(Snes* machine, long frames, u8 mode, const long* padFrames, const u16* pads, int padCount) {
  VhLockstep* ls = lockstep_create(machine, mode);
  if (!ls) return 1;
  for (long f = 0; f < frames; f++) {
    u16 pad = 0;
    for (int i = 0; i < padCount; i++)
      if (padFrames[i] <= f) pad = pads[i];
    for (int b = 0; b < 12; b++) snes_setButtonState(machine, 1, b, (pad >> (15 - b)) & 1);
    if (!lockstep_frame(ls)) {
      lockstep_destroy(ls);
      return 1;
    }
  }
  lockstep_print_clean(ls);
  lockstep_destroy(ls);
  return 0;
}
