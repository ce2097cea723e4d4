/*
 * Loads a cartridge image into a console instance and reads it back through the CPU's address map,
 * with a filter that turns addresses outside ROM into -1.
 */
#include "tools/translator/rom_image.h"

#include "snes/cart.h"
#include "snes/snes.h"
#include "snes/snes_other.h"

RomImage::~RomImage() {
  if (snes) snes_free(snes);
}

bool rom_image_load(RomImage* img, const std::vector<u8>& data) {
  // Stored before loading, so the destructor frees the machine even when the image is refused.
  img->snes = snes_init();
  return snes_loadRom(img->snes, data.data(), int(data.size()));
}

// Whether the CPU reads cartridge ROM at this address under the cartridge's mapping.
static bool is_rom(u8 type, u32 addr) {
  u8 bank = u8(addr >> 16);
  u16 off = u16(addr);
  u8 b = bank & 0x7F;
  // Work RAM; without this test the HiROM rule below would accept these banks.
  if (bank == 0x7E || bank == 0x7F) return false;
  switch (type) {
    case CART_HIROM: case CART_EXHIROM: case CART_DSP1_HIROM:
      return b >= 0x40 || off >= 0x8000;
    case CART_LOROM: case CART_DSP1_LOROM: case CART_LOROM_SUPERFX:
      return off >= 0x8000;
    default:
      return false;
  }
}

RomReader rom_image_reader(const RomImage* img) {
  Snes* snes = img->snes;
  // Captures the machine's pointer, so img must outlive the reader.
  return [snes](u32 addr) -> int {
    if (!snes || !snes->cart || !is_rom(snes->cart->type, addr)) return -1;
    return snes_read(snes, addr & 0xFFFFFF);
  };
}
