#include "snes/dma.h"

#include <cstdio>
#include <cstdlib>

#include "snes/ppu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// B-register offset of the n-th byte of a unit, per transfer mode.
static constexpr u8 kBOffset[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
// Bytes an HDMA channel moves per line in each mode. General DMA ignores this and cycles through
// the four offsets until its count runs out.
static constexpr int kUnitLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};

// Each line's HDMA holds the CPU for 18 master cycles before its first channel, beside
// the alignments to the 8-cycle grid and back (the console's measured overhead; H
// counters read after a line's HDMA come out two dots later than with 8).
static constexpr int kHdmaLineOverhead = 18;

// The zeroed record is idle, but its registers hold 0 until dma_reset fills them. The machine
// pointer is borrowed: dma_free releases only the record.
Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  dma->machine = snes;
  return dma;
}

void dma_free(Dma* dma) { std::free(dma); }

void dma_reset(Dma* dma) {
  for (DmaChannel& ch : dma->channel) {
    ch.bAddr = 0xFF;
    ch.aBank = 0xFF;
    ch.indBank = 0xFF;
    ch.lineCounter = 0xFF;
    ch.spare = 0xFF;
    ch.aAddr = 0xFFFF;
    ch.count = 0xFFFF;
    ch.tableAddr = 0xFFFF;
    ch.dmaOn = false;
    ch.hdmaOn = false;
    // Mode 7 with all five control bits set makes register 0 read back as 0xFF, like the other
    // stored registers.
    ch.mode = 7;
    ch.fixed = true;
    ch.decrement = true;
    ch.spareBit = true;
    ch.indirect = true;
    ch.fromB = true;
    ch.doTransfer = false;
    ch.terminated = false;
  }
  dma->dmaState = 0;
  dma->hdmaInitPending = false;
  dma->hdmaRunPending = false;
}

u8 dma_read(Dma* dma, u16 addr) {
  // Bits 4-6 pick the channel and the low nibble the register: $4325 is channel 2, low byte of
  // count.
  const DmaChannel& ch = dma->channel[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0x0:
      return static_cast<u8>(ch.mode | ch.fixed << 3 | ch.decrement << 4 | ch.spareBit << 5 |
                             ch.indirect << 6 | ch.fromB << 7);
    case 0x1: return ch.bAddr;
    case 0x2: return ch.aAddr & 0xFF;
    case 0x3: return ch.aAddr >> 8;
    case 0x4: return ch.aBank;
    case 0x5: return ch.count & 0xFF;
    case 0x6: return ch.count >> 8;
    case 0x7: return ch.indBank;
    case 0x8: return ch.tableAddr & 0xFF;
    case 0x9: return ch.tableAddr >> 8;
    case 0xA: return ch.lineCounter;
    case 0xB:
    case 0xF: return ch.spare;
    default: return dma->machine->openBus;
  }
}

void dma_write(Dma* dma, u16 addr, u8 value) {
  DmaChannel& ch = dma->channel[(addr >> 4) & 7];
  switch (addr & 0xF) {
    case 0x0:
      // The mask keeps mode inside the eight rows of the unit tables.
      ch.mode = value & 7;
      ch.fixed = value & 0x08;
      ch.decrement = value & 0x10;
      ch.spareBit = value & 0x20;
      ch.indirect = value & 0x40;
      ch.fromB = value & 0x80;
      break;
    case 0x1: ch.bAddr = value; break;
    case 0x2: ch.aAddr = (ch.aAddr & 0xFF00) | value; break;
    case 0x3: ch.aAddr = (ch.aAddr & 0x00FF) | value << 8; break;
    case 0x4: ch.aBank = value; break;
    case 0x5: ch.count = (ch.count & 0xFF00) | value; break;
    case 0x6: ch.count = (ch.count & 0x00FF) | value << 8; break;
    case 0x7: ch.indBank = value; break;
    case 0x8: ch.tableAddr = (ch.tableAddr & 0xFF00) | value; break;
    case 0x9: ch.tableAddr = (ch.tableAddr & 0x00FF) | value << 8; break;
    case 0xA: ch.lineCounter = value; break;
    case 0xB:
    case 0xF: ch.spare = value; break;
    default: break;
  }
}

// Each call replaces all eight enable flags of its kind, so a clear bit switches that channel off.
// Only general DMA touches dmaState; HDMA waits for its pending flags.
void dma_startDma(Dma* dma, u8 value, bool hdma) {
  for (int i = 0; i < 8; i++) {
    if (hdma) {
      dma->channel[i].hdmaOn = value & (1 << i);
    } else {
      dma->channel[i].dmaOn = value & (1 << i);
    }
  }
  if (!hdma) dma->dmaState = value != 0 ? 1 : 0;
}

// One byte between the A bus and the B bus. Registers on the A side and a WRAM
// source/target behind the WRAM port are not reachable over both buses at once.
static void transferByte(Dma* dma, u8 bank, u16 addr, u8 bReg, bool fromB) {
  Snes* snes = dma->machine;
  const u32 full = static_cast<u32>(bank) << 16 | addr;
  // Bit 6 clear means banks $00-$3F and $80-$BF, where the registers and the low 8 KB of WRAM are
  // mapped.
  const bool systemBank = !(bank & 0x40);
  const bool aIsRegister = systemBank && ((addr >= 0x2100 && addr <= 0x21FF) || addr == 0x420B ||
                                          addr == 0x420C || (addr >= 0x4300 && addr <= 0x437F));
  const bool aIsWram = bank == 0x7E || bank == 0x7F || (systemBank && addr < 0x2000);
  if (fromB) {
    if (aIsRegister) {
      // The B-bus read still takes place, with its side effects, but the value goes nowhere.
      snes_readBBus(snes, bReg);
    } else if (bReg == 0x80 && aIsWram) {
      snes_write(snes, full, snes->openBus);
    } else {
      snes_write(snes, full, snes_readBBus(snes, bReg));
    }
  } else {
    if (aIsRegister) {
      snes_writeBBus(snes, bReg, snes->openBus);
    } else if (bReg == 0x80 && aIsWram) {
      snes_read(snes, full);
    } else {
      snes_writeBBus(snes, bReg, snes_read(snes, full));
    }
  }
}

static bool anyHdma(const Dma* dma) {
  for (const DmaChannel& ch : dma->channel) {
    if (ch.hdmaOn) return true;
  }
  return false;
}

// Table bytes come from aBank even for indirect channels; indBank serves only the data. The 16-bit
// address keeps the table within one bank.
static u8 tableByte(Dma* dma, const DmaChannel& ch, u16 addr) {
  return snes_read(dma->machine, static_cast<u32>(ch.aBank) << 16 | addr);
}

static void initHdma(Dma* dma, bool align, int cpuCycles) {
  Snes* snes = dma->machine;
  // Alignment is skipped when called from a running general DMA, because runDma has already
  // synchronised the clock.
  if (align) snes_syncCycles(snes, true, 8);
  snes_runCycles(snes, 8);
  for (DmaChannel& ch : dma->channel) {
    if (!ch.hdmaOn) continue;
    // The general DMA stops where it is: its A address and count keep the bytes it
    // moved, and the table is read from that A address, the only start the channel has.
    ch.dmaOn = false;
    snes_runCycles(snes, 8);
    ch.tableAddr = static_cast<u16>(ch.aAddr + 1);
    ch.lineCounter = tableByte(dma, ch, ch.aAddr);
    // A zero first byte ends the channel for the frame, yet an indirect channel still fetches its
    // pointer below and pays for it.
    if (ch.lineCounter == 0) ch.terminated = true;
    // In indirect mode count holds the data address, not a length.
    if (ch.indirect) {
      snes_runCycles(snes, 8);
      u8 lo = tableByte(dma, ch, ch.tableAddr++);
      ch.count = (ch.count & 0xFF00) | lo;
      snes_runCycles(snes, 8);
      u8 hi = tableByte(dma, ch, ch.tableAddr++);
      ch.count = static_cast<u16>((ch.count & 0x00FF) | hi << 8);
    }
    ch.doTransfer = true;
  }
  if (align) snes_syncCycles(snes, false, cpuCycles);
}

static void requestHdmaInit(Dma* dma, bool align, int cpuCycles) {
  dma->hdmaInitPending = false;
  // Disabled channels are cleared too, so one enabled later in the frame is not held back by an
  // old terminated flag.
  for (DmaChannel& ch : dma->channel) {
    ch.doTransfer = false;
    ch.terminated = false;
  }
  if (anyHdma(dma)) initHdma(dma, align, cpuCycles);
}

static void runHdmaLine(Dma* dma, bool align, int cpuCycles) {
  Snes* snes = dma->machine;
  dma->hdmaRunPending = false;
  if (!anyHdma(dma)) return;
  int last = 0;
  for (int i = 0; i < 8; i++) {
    if (dma->channel[i].hdmaOn && !dma->channel[i].terminated) last = i;
  }
  if (align) snes_syncCycles(snes, true, 8);
  snes_runCycles(snes, kHdmaLineOverhead);

  for (DmaChannel& ch : dma->channel) {
    // HDMA takes a channel from a general DMA running on it only where it works the
    // channel: a channel whose table has ended for the frame is left alone, so a
    // general DMA started there runs on through the frame's remaining lines (and
    // vertical blank) until the next frame's initialisation takes the channel.
    if (!ch.hdmaOn || ch.terminated) continue;
    ch.dmaOn = false;
    if (!ch.doTransfer) continue;
    for (int n = 0; n < kUnitLength[ch.mode & 7]; n++) {
      snes_runCycles(snes, 8);
      const u8 bReg = static_cast<u8>(ch.bAddr + kBOffset[ch.mode & 7][n]);
      if (ch.indirect) {
        transferByte(dma, ch.indBank, ch.count++, bReg, ch.fromB);
      } else {
        transferByte(dma, ch.aBank, ch.tableAddr++, bReg, ch.fromB);
      }
    }
  }

  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.hdmaOn || ch.terminated) continue;
    ch.lineCounter--;
    ch.doTransfer = ch.lineCounter & 0x80;
    snes_runCycles(snes, 8);
    const u8 next = tableByte(dma, ch, ch.tableAddr);
    if ((ch.lineCounter & 0x7F) != 0) continue;
    ch.lineCounter = next;
    ch.tableAddr++;
    if (ch.indirect) {
      // The last active channel of a table that ends skips the low-byte fetch.
      u8 lo = 0;
      if (ch.lineCounter != 0 || i != last) {
        snes_runCycles(snes, 8);
        lo = tableByte(dma, ch, ch.tableAddr++);
      }
      snes_runCycles(snes, 8);
      u8 hi = tableByte(dma, ch, ch.tableAddr++);
      ch.count = static_cast<u16>(lo | hi << 8);
    }
    if (ch.lineCounter == 0) ch.terminated = true;
    ch.doTransfer = true;
  }
  if (align) snes_syncCycles(snes, false, cpuCycles);
}

// Between DMA bytes the controller serves HDMA requests that came due.
static void waitStep(Dma* dma) {
  // Initialisation goes first so that a line due at the same time uses fresh table pointers.
  // Either call may clear dmaOn on the caller's channel.
  if (dma->hdmaInitPending) requestHdmaInit(dma, false, 0);
  if (dma->hdmaRunPending) runHdmaLine(dma, false, 0);
  snes_runCycles(dma->machine, 8);
}

static void logCgramDma(Dma* dma, int index) {
  const DmaChannel& ch = dma->channel[index];
  // Runs before the first byte moves, so the logged address and count are the starting ones.
  if (ch.bAddr != 0x22 || std::getenv("ZUL_DMA_LOG") == nullptr) return;
  std::fprintf(stderr, "[CGDMA] ch%d src=%02X:%04X size=%04X mode=%d CGADD=%02X\n", index,
               ch.aBank, ch.aAddr, ch.count, ch.mode, dma->machine->ppu->cgramAddr);
}

// Channels run one after another, lowest first. Without HDMA, one channel moving 4 bytes spends 8
// + 8 + 4 * 8 = 48 cycles between the two synchronisations, plus whatever the bus accesses
// themselves add.
static void runDma(Dma* dma, int cpuCycles) {
  Snes* snes = dma->machine;
  snes_syncCycles(snes, true, 8);
  waitStep(dma);
  for (int i = 0; i < 8; i++) {
    DmaChannel& ch = dma->channel[i];
    if (!ch.dmaOn) continue;
    logCgramDma(dma, i);
    waitStep(dma);
    unsigned n = 0;
    while (ch.dmaOn) {
      waitStep(dma);
      if (!ch.dmaOn) break;  // HDMA took the channel: no further byte moves
      const u8 bReg = static_cast<u8>(ch.bAddr + kBOffset[ch.mode & 7][n & 3]);
      transferByte(dma, ch.aBank, ch.aAddr, bReg, ch.fromB);
      // The address wraps at 16 bits and aBank never changes, so a transfer stays in its bank.
      if (!ch.fixed) ch.aAddr = static_cast<u16>(ch.decrement ? ch.aAddr - 1 : ch.aAddr + 1);
      ch.count--;
      // The test follows the decrement, so a starting count of 0 wraps to 0xFFFF and moves 65536
      // bytes.
      if (ch.count == 0) ch.dmaOn = false;
      n++;
    }
  }
  snes_syncCycles(snes, false, cpuCycles);
  dma->dmaState = 0;
}

void dma_handleDma(Dma* dma, int cpuCycles) {
  // In state 2 the requests stay pending for waitStep, which serves them inside the general DMA's
  // own synchronised span.
  if (dma->hdmaInitPending && dma->dmaState != 2) requestHdmaInit(dma, true, cpuCycles);
  if (dma->hdmaRunPending && dma->dmaState != 2) runHdmaLine(dma, true, cpuCycles);
  if (dma->dmaState == 1) {
    // The CPU still makes the access right after the $420B write.
    dma->dmaState = 2;
    return;
  }
  if (dma->dmaState == 2) runDma(dma, cpuCycles);
}

// The order of calls and arguments is the layout of the stored state; a null pointer ends each
// list.
void dma_handleState(Dma* dma, StateHandler* sh) {
  sh_handleBools(sh, &dma->hdmaInitPending, &dma->hdmaRunPending, nullptr);
  sh_handleBytes(sh, &dma->dmaState, nullptr);
  for (DmaChannel& ch : dma->channel) {
    sh_handleBools(sh, &ch.dmaOn, &ch.hdmaOn, &ch.fixed, &ch.decrement, &ch.indirect, &ch.fromB,
                   &ch.spareBit, &ch.doTransfer, &ch.terminated, nullptr);
    sh_handleBytes(sh, &ch.bAddr, &ch.aBank, &ch.indBank, &ch.lineCounter, &ch.spare, &ch.mode,
                   nullptr);
    sh_handleWords(sh, &ch.aAddr, &ch.count, &ch.tableAddr, nullptr);
  }
}

const char* dma_checkState(const Dma* dma) {
  // A larger value would match no branch in dma_handleDma, so the transfer would never run while
  // dma_isPending stayed true.
  if (dma->dmaState > 2) return "DMA state";
  for (const DmaChannel& ch : dma->channel) {
    if (ch.mode > 7) return "DMA transfer mode";  // the unit tables have 8 rows
  }
  return nullptr;
}
