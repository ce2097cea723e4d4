// The eight-channel DMA/HDMA controller between the A bus and the B bus ($21xx).
#pragma once
#include "snes/types.h"

struct DmaChannel {
  u8 bAddr;
  u16 aAddr;
  u8 aBank;
  u16 count;
  u8 indBank;
  u16 tableAddr;
  u8 lineCounter;
  u8 spare;
  bool dmaOn;
  bool hdmaOn;
  u8 mode;
  bool fixed;
  bool decrement;
  bool spareBit;
  bool indirect;
  bool fromB;
  bool doTransfer;
  bool terminated;
};

struct Dma {
  Snes* machine;
  DmaChannel channel[8];
  u8 dmaState;  // 0 idle, 1 just started by $420B, 2 runs at the next CPU access
  bool hdmaInitPending;
  bool hdmaRunPending;
};

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
u8 dma_read(Dma* dma, u16 addr);
void dma_write(Dma* dma, u16 addr, u8 value);
void dma_startDma(Dma* dma, u8 value, bool hdma);
void dma_handleDma(Dma* dma, int cpuCycles);
// Whether dma_handleDma would do anything now: a transfer started through
// $420B, or an HDMA start or line request that came due.
inline bool dma_isPending(const Dma* dma) {
  return dma->hdmaInitPending || dma->hdmaRunPending || dma->dmaState != 0;
}
void dma_handleState(Dma* dma, StateHandler* sh);
// The first loaded field that the controller cannot hold, or null when there is none.
const char* dma_checkState(const Dma* dma);
