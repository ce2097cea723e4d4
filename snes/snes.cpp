#include "snes/snes.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/apu.h"
#include "snes/cart.h"
#include "snes/cpu.h"
#include "snes/dma.h"
#include "snes/dsp.h"
#include "snes/gsu.h"
#include "snes/input.h"
#include "snes/ppu.h"
#include "snes/spc.h"
#include "snes/statehandler.h"

// Audio-unit cycles per step of two master cycles: 1,025,280 audio cycles a
// second against 60 NTSC frames of 1364 x 262 or 50 PAL frames of 1364 x 312.
static constexpr double kApuPerStepNtsc = 0.0956325132636386;
static constexpr double kApuPerStepPal = 0.09636814798105121;

// The work RAM refresh (kSnesRefreshPoint, kSnesRefreshCycles): once per line the CPU
// is held for 40 master cycles from master cycle 538 of the line on (as measured on the
// CPU of the consoles sold, revision 2): the CPU cycle under way at that point, or one
// starting at it, takes 40 cycles longer; one that ends at 538 does not.

static constexpr int kAutoJoyCycles = 4224;

// The timer raises its IRQ (flag and CPU line) one dot after the dot at which the
// counters match: an IRQ handler on the console latches an H counter one higher than a
// raise at the matching dot gives.
static constexpr int kIrqDelaySteps = 2;

Snes* snes_init() {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  snes->cpu = cpu_init(snes, snes_cpuRead, snes_cpuWrite, snes_cpuIdle);
  snes->apu = apu_init(snes);
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init(snes);
  snes->cart = cart_init(snes);
  snes->port1 = input_init(snes);
  snes->port2 = input_init(snes);
  snes->palTiming = false;
  return snes;
}

void snes_free(Snes* snes) {
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  input_free(snes->port1);
  input_free(snes->port2);
  if (snes->checkScratch != nullptr) snes_free(snes->checkScratch);
  std::free(snes);
}

void snes_reset(Snes* snes, bool hard) {
  cpu_reset(snes->cpu, hard);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  input_reset(snes->port1);
  input_reset(snes->port2);
  cart_reset(snes->cart);
  if (hard) std::memset(snes->wram, 0x55, sizeof(snes->wram));
  snes->wramAddr = 0;
  snes->hPos = 0;
  snes->vPos = 0;
  snes->frameCount = 0;
  snes->masterCycles = 0;
  snes->syncBase = 0;
  snes->apuCyclesOwed = 0;
  snes->hIrqEnable = false;
  snes->vIrqEnable = false;
  snes->nmiEnable = false;
  snes->hTime = 0x1FF;
  snes->vTime = 0x1FF;
  snes->nmiFlag = false;
  snes->timerMatch = false;
  snes->irqFlag = false;
  snes->inVblank = false;
  for (u16& j : snes->joyData) j = 0;
  snes->autoJoyEnable = false;
  snes->autoJoyBusy = 0;
  snes->latchEnable = false;
  snes->multiplicand = 0xFF;
  snes->product = 0xFE01;
  snes->dividend = 0xFFFF;
  snes->quotient = 0x0101;
  snes->fastRom = false;
  snes->openBus = 0;
  snes->mathSteps = 0;
  snes->mathDivide = false;
  snes->mathOperand = 0;
  snes->irqDelay = 0;
}

void snes_handleState(Snes* snes, StateHandler* sh) {
  sh_handleBools(sh, &snes->palTiming, &snes->hIrqEnable, &snes->vIrqEnable, &snes->nmiEnable,
                 &snes->nmiFlag, &snes->timerMatch, &snes->irqFlag, &snes->inVblank,
                 &snes->autoJoyEnable, &snes->latchEnable, &snes->fastRom, &snes->mathDivide,
                 nullptr);
  sh_handleBytes(sh, &snes->multiplicand, &snes->openBus, &snes->mathSteps, &snes->mathOperand,
                 &snes->irqDelay, nullptr);
  sh_handleWords(sh, &snes->hPos, &snes->vPos, &snes->hTime, &snes->vTime, &snes->joyData[0],
                 &snes->joyData[1], &snes->joyData[2], &snes->joyData[3], &snes->autoJoyBusy,
                 &snes->product, &snes->dividend, &snes->quotient, nullptr);
  sh_handleInts(sh, &snes->wramAddr, &snes->frameCount, nullptr);
  sh_handleLongLongs(sh, &snes->masterCycles, &snes->syncBase, nullptr);
  sh_handleDoubles(sh, &snes->apuCyclesOwed, nullptr);
  sh_handleByteArray(sh, snes->wram, sizeof(snes->wram));
  cpu_handleState(snes->cpu, sh);
  dma_handleState(snes->dma, sh);
  ppu_handleState(snes->ppu, sh);
  apu_handleState(snes->apu, sh);
  input_handleState(snes->port1, sh);
  input_handleState(snes->port2, sh);
  cart_handleState(snes->cart, sh);
}

// The audio cycles owed stay below a frame's worth; far beyond, the catch-up's
// conversion to int would overflow.
static constexpr double kApuOwedBound = 1 << 20;

const char* snes_checkState(const Snes* snes) {
  // Steps move the dot position two cycles at a time; a line ends by 1368.
  if (snes->hPos > 1368 || (snes->hPos & 1) != 0) return "dot position";
  if (snes->vPos > 312) return "line position";
  if (snes->hTime > 0x1FF || snes->vTime > 0x1FF) return "timer position";
  if (snes->wramAddr > 0x1FFFF) return "work RAM port address";
  if (snes->mathSteps > (snes->mathDivide ? 16 : 8)) return "multiply/divide progress";
  if (snes->irqDelay > kIrqDelaySteps) return "timer IRQ delay";
  if (snes->autoJoyBusy > kAutoJoyCycles || (snes->autoJoyBusy & 1) != 0)
    return "auto-joypad time";
  // Also false for NaN.
  if (!(snes->apuCyclesOwed > -kApuOwedBound && snes->apuCyclesOwed < kApuOwedBound))
    return "audio cycles owed";
  if (const char* bad = dma_checkState(snes->dma)) return bad;
  if (const char* bad = ppu_checkState(snes->ppu)) return bad;
  if (const char* bad = apu_checkState(snes->apu)) return bad;
  if (const char* bad = input_checkState(snes->port1)) return bad;
  if (const char* bad = input_checkState(snes->port2)) return bad;
  return cart_checkState(snes->cart);
}

// The audio unit runs lazily; this brings it level with the main clock.
static void catchUpApu(Snes* snes) {
  const int wanted = static_cast<int>(snes->apuCyclesOwed);
  snes->apuCyclesOwed -= apu_runCycles(snes->apu, wanted);
}

static bool skipWaitChunks(Snes* snes);

// A line is 340 dots (0-339) in 1364 master cycles: the console stretches dots 323
// and 327 to 6 master cycles each. The short line of a non-interlaced odd frame keeps
// both long dots and drops the last dot instead, so there the H counter never reaches
// 339 (and an H-IRQ set to 339 never fires on that line).
static constexpr int kLongDot1 = 323;
static constexpr int kLongDot2 = 327;

int snes_dotStart(int dot) {
  return 4 * dot + (dot > kLongDot1 ? 2 : 0) + (dot > kLongDot2 ? 2 : 0);
}

u16 snes_dotAt(u16 hPos) {
  if (hPos < 4 * kLongDot1) return hPos / 4;
  if (hPos < 4 * kLongDot1 + 6) return kLongDot1;
  if (hPos < 4 * kLongDot2 + 2) {
    return static_cast<u16>(kLongDot1 + 1 + (hPos - 4 * kLongDot1 - 6) / 4);
  }
  if (hPos < 4 * kLongDot2 + 8) return kLongDot2;
  return static_cast<u16>(kLongDot2 + 1 + (hPos - 4 * kLongDot2 - 8) / 4);
}

static void mathRun(Snes* snes, int cycles);
static void writeMemory(Snes* snes, u32 addr, u8 value);

// One CPU step as cpu_runOpcode makes it; a waiting CPU may take many of its
// idle steps at once.
static void runCpuStep(Snes* snes) {
  if (!snes->referenceStepping && skipWaitChunks(snes)) return;
  cpu_runOpcode(snes->cpu);
}

void snes_runFrame(Snes* snes) {
  // One step of native code begun in the blank may run through the next frame's picture
  // up to its blank: that too ends the frame. (The new frame's count comes one step
  // before the blank's end at line 0.)
  const u32 start = snes->frameCount;
  while (snes->inVblank && (snes->frameCount == start || snes->vPos == 0)) runCpuStep(snes);
  const u32 frame = snes->frameCount;
  while (!snes->inVblank && snes->frameCount == frame) runCpuStep(snes);
  catchUpApu(snes);
}

static void startVblank(Snes* snes) {
  ppu_handleVblank(snes->ppu);
  snes->inVblank = true;
  snes->nmiFlag = true;
  if (snes->autoJoyEnable) {
    snes->autoJoyBusy = kAutoJoyCycles;
    snes_doAutoJoypad(snes);
  }
  if (snes->nmiEnable) cpu_nmi(snes->cpu);
}

// The light gun latches the counters once per frame at the dot it aims at.
static void latchLightGun(Snes* snes, u16 h) {
  Input* gun = snes->port2;
  if (gun->scopeOffscreen || gun->scopeLatched || snes->inVblank) return;
  if (snes->vPos != gun->scopeY + 1 || h != gun->scopeX * 4 + 88) return;
  snes->ppu->hCounter = snes_dotAt(h);
  snes->ppu->vCounter = snes->vPos;
  snes->ppu->countersLatched = true;
  gun->scopeLatched = true;
}

static void endOfLine(Snes* snes) {
  const Ppu* ppu = snes->ppu;
  bool lineEnd = snes->hPos >= 1364;
  int frameLines;
  if (!snes->palTiming) {
    // The non-interlaced odd frame drops one dot (4 cycles) on line 240.
    if (snes->vPos == 240 && snes->hPos == 1360 && !ppu->evenFrame && !ppu->frameInterlace) {
      lineEnd = true;
    }
    frameLines = ppu->frameInterlace && ppu->evenFrame ? 263 : 262;
  } else {
    // The interlaced odd frame adds one dot on its last line.
    if (snes->vPos == 311 && ppu->frameInterlace && !ppu->evenFrame) lineEnd = snes->hPos >= 1368;
    frameLines = ppu->frameInterlace && ppu->evenFrame ? 313 : 312;
  }
  if (!lineEnd) return;
  snes->hPos = 0;
  snes->vPos++;
  if (snes->vPos >= frameLines) {
    snes->vPos = 0;
    snes->frameCount++;
  }
}

// The events at fixed dots of a line, each on the lines where it applies. snes_runCycle
// runs them and quietSteps stops at every one that applies, both from this table, so
// an event added here is seen by both.
enum class DotEvent : u8 { LineStart, HdmaInit, RenderLine, SpriteFetch, HdmaLine };
struct DotEventAt {
  u16 hPos;
  DotEvent event;
};
static constexpr DotEventAt kDotEvents[] = {
    {0, DotEvent::LineStart},     // frame start on line 0, vertical blank from 225 (240)
    {16, DotEvent::HdmaInit},     // line 0: the frame's HDMA initialisation
    {512, DotEvent::RenderLine},  // visible lines from 1: the PPU draws the line
    {kPpuSpriteFetchStart, DotEvent::SpriteFetch},  // outside vblank: next line's sprites
    {1104, DotEvent::HdmaLine},   // visible lines: one HDMA line
};

static bool dotEventApplies(const Snes* snes, DotEvent event) {
  switch (event) {
    case DotEvent::LineStart: return true;
    case DotEvent::HdmaInit: return snes->vPos == 0;
    case DotEvent::RenderLine: return !snes->inVblank && snes->vPos != 0;
    // Only where it changes the PPU's flag: the flag takes forced blank's value.
    case DotEvent::SpriteFetch:
      return !snes->inVblank && snes->ppu->objFetchBlanked != snes->ppu->forcedBlank;
    case DotEvent::HdmaLine: return !snes->inVblank;
  }
  return false;
}

static void runDotEvent(Snes* snes, DotEvent event) {
  switch (event) {
    case DotEvent::LineStart:
      if (snes->vPos == 0) {
        snes->inVblank = false;
        snes->nmiFlag = false;
        snes->port2->scopeLatched = false;
        ppu_handleFrameStart(snes->ppu);
      } else if (snes->vPos == 225) {
        if (!ppu_checkOverscan(snes->ppu)) startVblank(snes);
      } else if (snes->vPos == 240 && !snes->inVblank) {
        startVblank(snes);
      }
      break;
    case DotEvent::HdmaInit: snes->dma->hdmaInitPending = true; break;
    case DotEvent::RenderLine: ppu_runLine(snes->ppu, snes->vPos); break;
    case DotEvent::SpriteFetch: ppu_startSpriteFetch(snes->ppu); break;
    case DotEvent::HdmaLine: snes->dma->hdmaRunPending = true; break;
  }
}

// The H/V timer's condition at master cycle h of the current line: the V-IRQ's line,
// and the H-IRQ's dot (it compares the H counter, so it matches where dot hTime starts).
static bool timerLineMatches(const Snes* snes) {
  return !snes->vIrqEnable || snes->vPos == snes->vTime;
}

static bool timerMatches(const Snes* snes, int h) {
  return (snes->hIrqEnable || snes->vIrqEnable) && timerLineMatches(snes) &&
         (!snes->hIrqEnable || h == snes_dotStart(snes->hTime));
}

void snes_runCycle(Snes* snes) {
  snes->apuCyclesOwed += snes->palTiming ? kApuPerStepPal : kApuPerStepNtsc;
  snes->masterCycles += 2;
  if (snes->cart->gsu != nullptr) gsu_tick(snes->cart->gsu, 2);
  const u16 h = snes->hPos;

  if (snes->irqDelay != 0 && --snes->irqDelay == 0) {
    snes->irqFlag = true;
    cpu_setIrq(snes->cpu, true);
  }
  // The timer IRQ fires on the edge where the H/V condition becomes true, a dot later.
  const bool match = timerMatches(snes, h);
  if (match && !snes->timerMatch) snes->irqDelay = kIrqDelaySteps;
  snes->timerMatch = match;

  for (const DotEventAt& e : kDotEvents) {
    if (e.hPos == h && dotEventApplies(snes, e.event)) runDotEvent(snes, e.event);
  }

  if (snes->latchEnable && snes->port2->device == 3) latchLightGun(snes, h);

  if (snes->autoJoyBusy != 0) snes->autoJoyBusy -= 2;

  snes->hPos = h + 2;
  // Lines are 1364 cycles except the short and long ones tested in endOfLine.
  if (snes->hPos >= 1360) endOfLine(snes);
}

// A span that starts at the refresh point or carries hPos past it is stretched by the
// refresh.
static int withRefresh(const Snes* snes, int cycles) {
  if (snes->hPos <= kSnesRefreshPoint && snes->hPos + cycles > kSnesRefreshPoint) {
    return cycles + kSnesRefreshCycles;
  }
  return cycles;
}

// The reference path steps every chip plainly, the sound unit's cycle-by-cycle schedule too, so
// the stepping proof covers the sound unit's shortcuts as well.
void snes_setReferenceStepping(Snes* snes, bool reference) {
  snes->referenceStepping = reference;
  apu_setReferenceStepping(snes->apu, reference);
}

double snes_accrueApuCycles(double owed, double perStep, u32 steps) {
  // Inside one binade [2^(e-1), 2^e) every double is a multiple of its ulp u,
  // so owed + perStep rounds to owed + n*u with n = perStep/u rounded to the
  // nearest integer, as long as the exact sum stays below 2^e and perStep/u is
  // not a tie. A run of additions there is one exact multiply-add. Below 1.0
  // (the small negative debts left by a catch-up, the climb through zero) and
  // on ties the additions are made one at a time.
  while (steps > 0) {
    if (!(owed >= 1.0) || steps < 4) {
      owed += perStep;
      steps--;
      continue;
    }
    // owed >= 1 is normal: its biased exponent gives the ulp, its mantissa
    // with the hidden bit the count of ulps.
    const u64 bits = std::bit_cast<u64>(owed);
    const u64 exponent = bits >> 52;
    const double ulp = std::bit_cast<double>((exponent - 52) << 52);
    const double ratio = perStep / ulp;  // exact: ulp is a power of two
    const double whole = std::floor(ratio);
    if (ratio - whole == 0.5) {
      owed += perStep;
      steps--;
      continue;
    }
    const i64 n = static_cast<i64>(ratio - whole < 0.5 ? whole : whole + 1);
    if (n == 0) return owed;  // too small to move a value this large
    const i64 units = static_cast<i64>((bits & ((u64{1} << 52) - 1)) | u64{1} << 52);
    // Step j is inside the binade while units + j*n + n + 1 <= 2^53, which
    // bounds the exact sum (units + j*n)*u + perStep below 2^e.
    const i64 room = (i64{1} << 53) - units - n - 1;
    if (room < 0) {
      owed += perStep;
      steps--;
      continue;
    }
    i64 run = room / n + 1;
    if (run > static_cast<i64>(steps)) run = steps;
    owed = static_cast<double>(units + run * n) * ulp;
    steps -= static_cast<u32>(run);
  }
  return owed;
}

// Steps from the current position that would only advance the counters: no
// event, no timer edge, no line end. Every condition read here changes only at
// such an event step or through a register write, which comes between spans.
static int quietSteps(const Snes* snes) {
  const int h = snes->hPos;
  // From 1358 on the step may end the line.
  if (h >= 1358) return 0;
  if (snes->autoJoyBusy & 1) return 0;
  if (snes->irqDelay != 0) return 0;
  if (snes->latchEnable && snes->port2->device == 3) return 0;
  if (timerMatches(snes, h) != snes->timerMatch) return 0;
  int next = 1358;
  const auto eventAt = [&](int p) {
    if (p >= h && p < next) next = p;
  };
  for (const DotEventAt& e : kDotEvents) {
    if (dotEventApplies(snes, e.event)) eventAt(e.hPos);
  }
  if (snes->hIrqEnable && timerLineMatches(snes)) eventAt(snes_dotStart(snes->hTime));
  return (next - h) / 2;
}

int snes_plainAccessRoom(const Snes* snes) {
  const Cpu* cpu = snes->cpu;
  if (cpu == nullptr || snes->cart == nullptr || snes->dma == nullptr) return 0;
  if (snes->cart->gsu != nullptr) return 0;  // it shares the cartridge bus and raises IRQs
  if (dma_isPending(snes->dma)) return 0;
  if (snes_wramWatchAddress() >= 0) return 0;  // every write is reported
  // The multiply/divide unit takes one step per CPU cycle, counted by the CPU's callbacks.
  if (snes->mathSteps != 0) return 0;
  // A driver that swapped the CPU's callbacks sees every access.
  if (cpu->readFn != snes_cpuRead || cpu->writeFn != snes_cpuWrite || cpu->idleFn != snes_cpuIdle) {
    return 0;
  }
  const int h = snes->hPos;
  if (h == 0) return 0;  // the line's start (frame, blank, V timer) is still ahead
  // quietSteps stops at the light gun's every dot, at the timers and at every event.
  const int quiet = 2 * quietSteps(snes);
  // Nothing is stepped at the refresh point inside the run: its pause is kept out.
  const bool crosses = h <= kSnesRefreshPoint && h + quiet > kSnesRefreshPoint;
  const int room = crosses ? quiet - kSnesRefreshCycles : quiet;
  return room > 0 ? room : 0;
}

// `steps` quiet steps in one go: what snes_runCycle does at a step without an
// event. The Super FX takes its clock in one piece; nothing observes it between.
static void runQuietSteps(Snes* snes, int steps) {
  const double perStep = snes->palTiming ? kApuPerStepPal : kApuPerStepNtsc;
  if (steps < 8) {
    for (int i = 0; i < steps; i++) snes->apuCyclesOwed += perStep;
  } else {
    snes->apuCyclesOwed = snes_accrueApuCycles(snes->apuCyclesOwed, perStep, steps);
  }
  snes->masterCycles += 2 * static_cast<u64>(steps);
  if (snes->cart->gsu != nullptr) gsu_tick(snes->cart->gsu, 2 * steps);
  if (snes->autoJoyBusy != 0) {
    snes->autoJoyBusy = snes->autoJoyBusy > 2 * steps ? snes->autoJoyBusy - 2 * steps : 0;
  }
  snes->hPos = static_cast<u16>(snes->hPos + 2 * steps);
}

static void runSteps(Snes* snes, int steps) {
  while (steps > 0) {
    int quiet = quietSteps(snes);
    if (quiet == 0) {
      snes_runCycle(snes);
      steps--;
      continue;
    }
    if (quiet > steps) quiet = steps;
    runQuietSteps(snes, quiet);
    steps -= quiet;
  }
}

void snes_runCycles(Snes* snes, int cycles) {
  cycles = withRefresh(snes, cycles);
  if (snes->referenceStepping) {
    for (int i = 0; i < cycles; i += 2) snes_runCycle(snes);
    return;
  }
  if (cycles > 0) runSteps(snes, (cycles + 1) / 2);
}

// A CPU halted by WAI (without an interrupt to wake it) or STP spends each
// cpu_runOpcode on one idle call: pending DMA, then 6 master cycles, or 46
// across the refresh point. While those chunks are quiet nothing can wake the
// CPU, start a DMA or end the frame, so a run of them is taken at once; the
// chunk holding the next event goes through cpu_runOpcode as always, so the
// CPU looks at its interrupt lines exactly when it otherwise would. Returns
// false when no whole quiet chunk lies ahead.
static bool skipWaitChunks(Snes* snes) {
  const Cpu* cpu = snes->cpu;
  if (cpu->resetRequest) return false;
  if (!cpu->stopped && !(cpu->waiting && !cpu->irqLine && !cpu->nmiRequest)) return false;
  if (dma_isPending(snes->dma)) return false;
  // A running Super FX can raise its interrupt within any chunk.
  if (snes->cart->gsu != nullptr && snes->cart->gsu->go) return false;
  const int quiet = quietSteps(snes);
  const int h = snes->hPos;
  if (h <= kSnesRefreshPoint && h + 6 > kSnesRefreshPoint) {
    const int chunk = (6 + kSnesRefreshCycles) / 2;
    if (quiet < chunk) return false;
    runQuietSteps(snes, chunk);
    mathRun(snes, 1);
    return true;
  }
  int chunks = quiet / 3;
  // Stop before the chunk that carries the refresh.
  if (h <= kSnesRefreshPoint) {
    const int normal = (kSnesRefreshPoint - 6 - h) / 6 + 1;
    if (chunks > normal) chunks = normal;
  }
  if (chunks == 0) return false;
  runQuietSteps(snes, 3 * chunks);
  mathRun(snes, chunks);
  return true;
}

void snes_syncCycles(Snes* snes, bool start, int period) {
  int count;
  if (start) {
    snes->syncBase = snes->masterCycles;
    count = period - static_cast<int>(snes->masterCycles % period);
  } else {
    count = period - static_cast<int>((snes->masterCycles - snes->syncBase) % period);
  }
  snes_runCycles(snes, count);
}

void snes_runCpuCycle(Snes* snes) { cpu_runOpcode(snes->cpu); }

// One SPC700 instruction on its own, for a debugger stepping the audio CPU; the machine
// itself runs the audio unit through apu_runCycles, and nothing in this tree calls it.
void snes_runSpcCycle(Snes* snes) { spc_runOpcode(snes->apu->spc); }

void snes_setPixelFormat(Snes* snes, int format) {
  ppu_setPixelOutputFormat(snes->ppu, format != 0 ? 1 : 0);
}

void snes_setPixels(Snes* snes, u8* pixels) { ppu_putPixels(snes->ppu, pixels); }

void snes_setSamples(Snes* snes, i16* samples, int count) {
  dsp_getSamples(snes->apu->dsp, samples, count);
}

int snes_saveOutput(const Snes* snes, u8* out) {
  const Ppu* ppu = snes->ppu;
  const Dsp* dsp = snes->apu->dsp;
  constexpr int kSize = sizeof(ppu->renderBuffer) + sizeof(dsp->sampleRing) + sizeof(dsp->sampleWrite);
  if (out) {
    memcpy(out, ppu->renderBuffer, sizeof(ppu->renderBuffer));
    out += sizeof(ppu->renderBuffer);
    memcpy(out, dsp->sampleRing, sizeof(dsp->sampleRing));
    memcpy(out + sizeof(dsp->sampleRing), &dsp->sampleWrite, sizeof(dsp->sampleWrite));
  }
  return kSize;
}

void snes_loadOutput(Snes* snes, const u8* in) {
  Ppu* ppu = snes->ppu;
  Dsp* dsp = snes->apu->dsp;
  memcpy(ppu->renderBuffer, in, sizeof(ppu->renderBuffer));
  in += sizeof(ppu->renderBuffer);
  memcpy(dsp->sampleRing, in, sizeof(dsp->sampleRing));
  memcpy(&dsp->sampleWrite, in + sizeof(dsp->sampleRing), sizeof(dsp->sampleWrite));
}

// The multiply/divide unit. Writing $4203 or $4206 starts it afresh, whatever it was
// doing; it then takes one step per CPU cycle, so a program that reads the result too
// early sees it half built, as on the console.
// Product: shift-and-add from the multiplier's low bit, one bit a cycle (8 steps); the
// quotient register holds the multiplier meanwhile, so its high byte reads $00.
// Quotient: restoring division from the top bit, one bit a cycle (16 steps); the
// remainder register starts as the dividend and loses the divisor shifted left by the
// step's bit wherever it still holds it. A divisor of 0 thus gives $FFFF and leaves the
// dividend as the remainder.
static void startMultiply(Snes* snes, u8 multiplier) {
  snes->mathDivide = false;
  snes->mathOperand = multiplier;
  snes->mathSteps = 8;
  snes->product = 0;
  snes->quotient = multiplier;
}

static void startDivide(Snes* snes, u8 divisor) {
  snes->mathDivide = true;
  snes->mathOperand = divisor;
  snes->mathSteps = 16;
  // The remainder is reloaded from the dividend register at every divisor write, also
  // one that comes while a division runs.
  snes->product = snes->dividend;
  snes->quotient = 0;
}

static void mathStep(Snes* snes) {
  if (snes->mathDivide) {
    const int bit = snes->mathSteps - 1;
    const u32 shifted = static_cast<u32>(snes->mathOperand) << bit;
    if (snes->product >= shifted) {
      snes->product = static_cast<u16>(snes->product - shifted);
      snes->quotient = static_cast<u16>(snes->quotient | 1u << bit);
    }
  } else {
    const int bit = 8 - snes->mathSteps;
    if ((snes->mathOperand >> bit) & 1) {
      snes->product = static_cast<u16>(snes->product + (snes->multiplicand << bit));
    }
  }
  snes->mathSteps--;
}

static void mathRun(Snes* snes, int cycles) {
  while (snes->mathSteps != 0 && cycles-- > 0) mathStep(snes);
}

// $4214-$4217 as the CPU reads them, in the cycle it reads them: as far as the unit got.
static bool isMathResult(u32 addr) {
  const u16 a = addr & 0xFFFF;
  return !(addr & 0x400000) && a >= 0x4214 && a <= 0x4217;
}

static bool isMathStart(u32 addr) {
  const u16 a = addr & 0xFFFF;
  return !(addr & 0x400000) && (a == 0x4203 || a == 0x4206);
}

static u8 mathResult(const Snes* snes, u16 a) {
  const u16 v = a < 0x4216 ? snes->quotient : snes->product;
  return (a & 1) ? v >> 8 : v & 0xFF;
}

int snes_getAccessTime(Snes* snes, u32 addr) {
  const u8 bank = addr >> 16;
  const u16 a = addr & 0xFFFF;
  if ((bank & 0x40) || a >= 0x8000) return snes->fastRom && bank >= 0x80 ? 6 : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}

// One CPU cycle of `t` master cycles: the multiply/divide unit's step, a pending DMA
// (which holds the CPU before the cycle), then the cycle itself.
static inline void cpuCycle(Snes* snes, int t) {
  if (snes->mathSteps != 0) mathStep(snes);
  if (snes->referenceStepping || dma_isPending(snes->dma)) dma_handleDma(snes->dma, t);
  snes_runCycles(snes, t);
}

u8 snes_cpuRead(Snes* snes, u32 addr) {
  cpuCycle(snes, snes_getAccessTime(snes, addr));
  // Only a running unit reads differently from the untimed bus, which finishes it.
  snes->openBus = snes->mathSteps != 0 && isMathResult(addr) ? mathResult(snes, addr & 0xFFFF)
                                                             : snes_rread(snes, addr);
  return snes->openBus;
}

void snes_cpuWrite(Snes* snes, u32 addr, u8 value) {
  cpuCycle(snes, snes_getAccessTime(snes, addr));
  writeMemory(snes, addr, value);
}

void snes_cpuIdle(Snes* snes, bool waiting) { cpuCycle(snes, 6); }

static u8 readRegister(Snes* snes, u16 a) {
  switch (a) {
    case 0x4210: {
      const u8 v = static_cast<u8>(snes->nmiFlag << 7 | (snes->openBus & 0x70) | 2);
      snes->nmiFlag = false;
      return v;
    }
    case 0x4211: {
      const u8 v = static_cast<u8>(snes->irqFlag << 7 | (snes->openBus & 0x7F));
      snes->irqFlag = false;
      // The Super FX may keep the IRQ line asserted.
      cpu_setIrq(snes->cpu, snes->cart->gsu != nullptr && gsu_irqPending(snes->cart->gsu));
      return v;
    }
    case 0x4212: {
      const bool hblank = snes->hPos < 4 || snes->hPos >= 1096;
      return static_cast<u8>(snes->inVblank << 7 | hblank << 6 | (snes->openBus & 0x3E) |
                             (snes->autoJoyBusy != 0 ? 1 : 0));
    }
    case 0x4213: return static_cast<u8>(snes->latchEnable << 7);
    // An untimed reader (DMA, the untimed bus of tools and the validator) sees the
    // finished result.
    case 0x4214:
    case 0x4215:
    case 0x4216:
    case 0x4217: mathRun(snes, 16); return mathResult(snes, a);
    default:
      if (a >= 0x4218) {
        const u16 joy = snes->joyData[(a - 0x4218) / 2];
        return (a & 1) ? joy >> 8 : joy & 0xFF;
      }
      return snes->openBus;
  }
}

static void writeRegister(Snes* snes, u16 a, u8 value) {
  switch (a) {
    case 0x4200:
      snes->autoJoyEnable = value & 1;
      if (!snes->autoJoyEnable) snes->autoJoyBusy = 0;
      snes->hIrqEnable = value & 0x10;
      snes->vIrqEnable = value & 0x20;
      if ((value & 0x30) == 0) {
        snes->irqFlag = false;
        snes->irqDelay = 0;  // a match not yet raised is dropped with the enables
        // The Super FX may keep the IRQ line asserted.
        cpu_setIrq(snes->cpu, snes->cart->gsu != nullptr && gsu_irqPending(snes->cart->gsu));
      }
      // Enabling NMI inside vertical blank, before $4210 was read, fires at once.
      if (!snes->nmiEnable && (value & 0x80) && snes->nmiFlag) cpu_nmi(snes->cpu);
      snes->nmiEnable = value & 0x80;
      break;
    case 0x4201:
      if (!(value & 0x80) && snes->latchEnable) ppu_read(snes->ppu, 0x37);
      snes->latchEnable = value & 0x80;
      break;
    case 0x4202: snes->multiplicand = value; break;
    case 0x4203: startMultiply(snes, value); break;
    case 0x4204: snes->dividend = (snes->dividend & 0xFF00) | value; break;
    case 0x4205: snes->dividend = static_cast<u16>((snes->dividend & 0x00FF) | value << 8); break;
    case 0x4206: startDivide(snes, value); break;
    case 0x4207: snes->hTime = (snes->hTime & 0x100) | value; break;
    case 0x4208: snes->hTime = static_cast<u16>((snes->hTime & 0xFF) | (value & 1) << 8); break;
    case 0x4209: snes->vTime = (snes->vTime & 0x100) | value; break;
    case 0x420A: snes->vTime = static_cast<u16>((snes->vTime & 0xFF) | (value & 1) << 8); break;
    case 0x420B: dma_startDma(snes->dma, value, false); break;
    case 0x420C: dma_startDma(snes->dma, value, true); break;
    case 0x420D: snes->fastRom = value & 1; break;
    default: break;
  }
}

u8 snes_rread(Snes* snes, u32 addr) {
  const u8 bank = addr >> 16;
  const u16 a = addr & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return snes->wram[(bank & 1) << 16 | a];
  if (bank & 0x40) return cart_read(snes->cart, bank, a);
  if (a < 0x2000) return snes->wram[a];
  if (a >= 0x2100 && a < 0x2200) return snes_readBBus(snes, a & 0xFF);
  if (a == 0x4016) return input_read(snes->port1) | (snes->openBus & 0xFC);
  if (a == 0x4017) return input_read(snes->port2) | (snes->openBus & 0xE0) | 0x1C;
  if (a >= 0x4200 && a < 0x4220) return readRegister(snes, a);
  if (a >= 0x4300 && a < 0x4380) return dma_read(snes->dma, a);
  return cart_read(snes->cart, bank, a);
}

u8 snes_read(Snes* snes, u32 addr) {
  snes->openBus = snes_rread(snes, addr);
  return snes->openBus;
}

u8 snes_readBBus(Snes* snes, u8 reg) {
  if (reg < 0x40) return ppu_read(snes->ppu, reg);
  if (reg < 0x80) {
    catchUpApu(snes);
    return snes->apu->outPorts[reg & 3];
  }
  if (reg == 0x80) {
    const u8 v = snes->wram[snes->wramAddr & 0x1FFFF];
    snes->wramAddr = (snes->wramAddr + 1) & 0x1FFFF;
    return v;
  }
  return snes->openBus;
}

void snes_writeBBus(Snes* snes, u8 reg, u8 value) {
  if (reg < 0x40) {
    ppu_write(snes->ppu, reg, value);
  } else if (reg < 0x80) {
    catchUpApu(snes);
    snes->apu->inPorts[reg & 3] = value;
  } else if (reg == 0x80) {
    snes->wram[snes->wramAddr & 0x1FFFF] = value;
    snes->wramAddr = (snes->wramAddr + 1) & 0x1FFFF;
  } else if (reg == 0x81) {
    snes->wramAddr = (snes->wramAddr & 0x1FF00) | value;
  } else if (reg == 0x82) {
    snes->wramAddr = (snes->wramAddr & 0x100FF) | static_cast<u32>(value) << 8;
  } else if (reg == 0x83) {
    snes->wramAddr = (snes->wramAddr & 0x0FFFF) | static_cast<u32>(value & 1) << 16;
  }
}

// Debug watch on one WRAM byte, chosen once per process by ZUL_WATCH_WRAM.
long snes_wramWatchAddress() {
  static long watch = -2;  // -2: not read yet, negative afterwards: off
  if (watch == -2) {
    const char* env = std::getenv("ZUL_WATCH_WRAM");
    watch = env ? std::strtol(env, nullptr, 16) : -1;
    if (watch < 0) watch = -1;
  }
  return watch;
}

static void checkWatch(Snes* snes, u8 bank, u16 a, u8 value) {
  const long w = snes_wramWatchAddress();
  if (w < 0) return;
  bool hit = false;
  if (bank == 0x7E || bank == 0x7F) {
    hit = ((bank & 1) << 16 | a) == w;
  } else if (!(bank & 0x40) && a < 0x2000) {
    hit = a == w;
  }
  if (hit) {
    std::fprintf(stderr, "WRAM $%05lX <- %02X  pc=%02X:%04X\n", w, value, snes->cpu->pbr,
                 snes->cpu->pc);
  }
}

static void writeMemory(Snes* snes, u32 addr, u8 value) {
  const u8 bank = addr >> 16;
  const u16 a = addr & 0xFFFF;
  snes->openBus = value;
  checkWatch(snes, bank, a, value);
  if (bank == 0x7E || bank == 0x7F) {
    snes->wram[(bank & 1) << 16 | a] = value;
  } else if (!(bank & 0x40)) {
    if (a < 0x2000) {
      snes->wram[a] = value;
    } else if (a >= 0x2100 && a < 0x2200) {
      snes_writeBBus(snes, a & 0xFF, value);
    } else if (a == 0x4016) {
      input_latch(snes->port1, value & 1);
      input_latch(snes->port2, value & 1);
    } else if (a >= 0x4200 && a <= 0x420D) {
      writeRegister(snes, a, value);
    } else if (a >= 0x4300 && a < 0x4380) {
      dma_write(snes->dma, a, value);
    }
  }
  cart_write(snes->cart, bank, a, value);
}

// An untimed writer (DMA, the untimed bus of tools and the validator) runs on no CPU cycles,
// so the multiply/divide it starts is finished at once; only the CPU's own write lets
// the unit step with the CPU.
void snes_write(Snes* snes, u32 addr, u8 value) {
  writeMemory(snes, addr, value);
  if (isMathStart(addr)) mathRun(snes, 16);
}

void snes_doAutoJoypad(Snes* snes) {
  for (u16& j : snes->joyData) j = 0;
  input_latch(snes->port1, true);
  input_latch(snes->port2, true);
  input_latch(snes->port1, false);
  input_latch(snes->port2, false);
  for (int n = 15; n >= 0; n--) {
    const u8 r1 = input_read(snes->port1);
    const u8 r2 = input_read(snes->port2);
    snes->joyData[0] |= static_cast<u16>((r1 & 1) << n);
    snes->joyData[2] |= static_cast<u16>(((r1 >> 1) & 1) << n);
    snes->joyData[1] |= static_cast<u16>((r2 & 1) << n);
    snes->joyData[3] |= static_cast<u16>(((r2 >> 1) & 1) << n);
  }
}

static Input* portFor(Snes* snes, int port) { return port == 1 ? snes->port1 : snes->port2; }

void snes_setButtonState(Snes* snes, int port, int button, bool pressed) {
  if (button < 0 || button >= 16) return;
  Input* input = portFor(snes, port);
  const u16 bit = static_cast<u16>(1u << button);
  input->buttons = pressed ? (input->buttons | bit) : (input->buttons & ~bit);
}

void snes_setMouseState(Snes* snes, int port, i16 dx, i16 dy, bool left, bool right) {
  input_setMouse(portFor(snes, port), dx, dy, static_cast<u8>(left | right << 1));
}

void snes_setSuperScopeState(Snes* snes, u16 x, u16 y, u8 buttons) {
  input_setSuperScope(snes->port2, x, y, buttons);
}

void snes_setInputDevice(Snes* snes, int port, int device) {
  Input* input = portFor(snes, port);
  input->device = static_cast<u8>(device);
  input->mouseDx = 0;
  input->mouseDy = 0;
  input->mouseButtons = 0;
  input->mouseBitIndex = 0;
}
