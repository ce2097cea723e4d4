// One comparison of two machines (or of two captures of one machine): the validator,
// lockstep and the translator's differential proof all ask it for the first difference.
#pragma once
#include <cstddef>

#include "snes/types.h"

// The CPU registers compared; P packs the flags as the CPU pushes them (NVMXDIZC).
struct DiffRegs {
  u16 a, x, y, sp, dp, pc;
  u8 pbr, dbr, p, e;
};

// Bytes of one picture in the PPU's render buffer (239 rows of 2048 bytes).
constexpr int kDiffPictureRowBytes = 2048;
constexpr int kDiffPictureBytes = 239 * kDiffPictureRowBytes;

// One component's saved state (its handleState bytes), compared byte for byte after
// everything else: it holds what the memories and registers above do not (the PPU's and
// audio unit's registers, the CPU's internal latches, the system's counters).
struct DiffStatePart {
  const char* name;  // "ppu", "audio unit" ...; a part without name is left out
  const u8* bytes;
  int size;
};
constexpr int kDiffStateParts = 10;

// What of one machine is compared. A memory that is null on either side is left out.
struct MachineView {
  const u8* wram;     // 128 KiB
  const u16* vram;    // 32768 words
  const u16* cgram;   // 256 words
  const u16* oam;     // 256 words
  const u8* oamHigh;  // 32 bytes
  const u8* aram;     // 64 KiB of audio RAM
  const u8* picture;  // kDiffPictureBytes
  DiffRegs regs;
  u8 dma[8 * 13];  // per channel $43x0-$43xB, then its HDMA enable bit
  u64 clock;       // master cycles
  DiffStatePart parts[kDiffStateParts];  // compared where both sides name the same part
};

// The registers and other values in DiffOptions::compare.
enum : u32 {
  kDiffA = 1u << 0, kDiffX = 1u << 1, kDiffY = 1u << 2, kDiffS = 1u << 3, kDiffD = 1u << 4,
  kDiffDB = 1u << 5, kDiffP = 1u << 6, kDiffE = 1u << 7, kDiffPB = 1u << 8, kDiffPC = 1u << 9,
  kDiffDma = 1u << 10, kDiffClock = 1u << 11,
};

struct DiffOptions {
  const char* nameA;  // how the description names each side ("native", "rom" ...)
  const char* nameB;
  u32 compare = 0;    // kDiff... values compared besides the memories
  u8 flags = 0xFF;    // the bits of P compared (with kDiffP)
  // Work RAM offsets from skipFrom to skipTo (both included) are left out: a routine's
  // stack window, where return addresses and scratch legitimately differ.
  int skipFrom = 0;
  int skipTo = -1;
  // Work RAM bytes named by their bus address ($7E0000-$7FFFFF), not their offset.
  bool wramBusAddress = false;
  // Count every difference (only the first is described); otherwise stop at the first.
  bool countAll = false;
};

// Compares in this order: work RAM, VRAM, CGRAM, OAM, high OAM, audio RAM, the picture,
// the registers A X Y S D DB P E PB PC, the DMA registers, the clock, then the state parts
// ("ppu state byte $0123 A=.. B=.."). Describes the first
// difference into `out` as "what $where A=value B=value" with the two sides' names, and
// returns how many differences it found: 0 when equal (then `out` is left alone).
int machine_diff(const MachineView& a, const MachineView& b, const DiffOptions& o, char* out, size_t len);
