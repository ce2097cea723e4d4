/*
 * Converts the PPU's 8-byte dot pairs into opaque 32-bit pixels.
 */
#include "port/frame.h"

#include "snes/ppu.h"
#include "snes/snes.h"

void vh_snes_take_picture(const Snes* machine, u32* game_frame) {
  const Ppu* ppu = machine->ppu;
  const int format = ppu->pixelFormat;
  // Even frames are written to rows 0-238, odd ones to rows 239-477.
  const int base = ppu->evenFrame ? 0 : 239;
  for (int y = 0; y < kGameFrameHeight; y++) {
    // A row is 2048 bytes, 256 pairs of 8; `format` shifts where each pixel's blue, green and red
    // bytes are read.
    const u8* row = &ppu->renderBuffer[(base + y) * 2048 + format];
    u32* out = &game_frame[y * kGameFrameWidth];
    for (int x = 0; x < kGameFrameWidth; x++) {
      const u8* px = row + x * 8;
      out[x] = 0xFF000000u | u32(px[2]) << 16 | u32(px[1]) << 8 | px[0];
    }
  }
}
