/*
 * Maps the main CPU's bank and address pairs onto a cartridge's ROM, battery RAM, DSP-1 and Super
 * FX, according to the board type. Installing an image through cart_load or cart_adoptRom fixes
 * the type and the sizes that cart_read and cart_write then use to pick a window, build a linear
 * index and mask it to the memory's size. Reads that hit no window give the machine's open bus
 * value, and writes that hit none are dropped. For a saved state, cart_handleTypeState compares
 * type and sizes, cart_handleState transfers the contents and cart_checkState examines what was
 * loaded.
 */
#include "snes/cart.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "snes/dsp1.h"
#include "snes/gsu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// Indexed by the CART_ type value, so the order must follow those constants, with
// CART_LOROM_SUPERFX last.
static constexpr const char* kTypeNames[] = {
    "(none)", "LoROM", "HiROM", "ExHiROM", "DSP-1 LoROM", "DSP-1 HiROM", "LoROM+SuperFX",
};

const char* cart_typeName(int type) {
  if (type < 0 || type > CART_LOROM_SUPERFX) return kTypeNames[0];
  return kTypeNames[type];
}

Cart* cart_init(Snes* snes) {
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  cart->machine = snes;
  cart->type = CART_NONE;
  return cart;
}

void cart_free(Cart* cart) {
  if (cart == nullptr) return;
  gsu_free(cart->gsu);
  std::free(cart->dsp1);
  std::free(cart->rom);
  std::free(cart->sram);
  std::free(cart);
}

// Resets only the coprocessors; ROM and battery RAM keep their contents.
void cart_reset(Cart* cart) {
  if (cart->gsu != nullptr) gsu_reset(cart->gsu);
  if (cart->dsp1 != nullptr) dsp1_reset(cart->dsp1);
}

// The copy is made before cart_adoptRom releases the old image, so `rom` may point into the
// cartridge's current buffer.
void cart_load(Cart* cart, int type, const u8* rom, int romSize, int sramSize) {
  u8* copy = nullptr;
  if (romSize > 0) {
    copy = static_cast<u8*>(std::malloc(romSize));
    std::memcpy(copy, rom, romSize);
  }
  cart_adoptRom(cart, type, copy, romSize, sramSize);
}

// Offers the present ROM allocation for filling in place, or null when it cannot be used.
// cart_adoptRom recognises the returned pointer and keeps the allocation.
u8* cart_romBuffer(Cart* cart, int size, const u8* data, int dataSize) {
  if (cart->freshRom || cart->rom == nullptr || size <= 0 || size > cart->romCapacity) return nullptr;
  // An image read from the buffer itself (a reload of the cartridge's own ROM) would be
  // overwritten while it is copied.
  const auto at = reinterpret_cast<uintptr_t>(cart->rom);
  const auto from = reinterpret_cast<uintptr_t>(data);
  // Half-open ranges: a 0x100-byte buffer at 0x1000 does not overlap data starting at 0x1100. The
  // test uses integers because ordering pointers into unrelated allocations is not defined.
  const bool overlaps = from < at + static_cast<uintptr_t>(cart->romCapacity) &&
                        at < from + static_cast<uintptr_t>(dataSize);
  if (overlaps) return nullptr;
  return cart->rom;
}

// Where the DSP-1's status register starts in each of its two mappings.
static u16 dsp1Boundary(int type) { return type == CART_DSP1_LOROM ? 0xC000 : 0x7000; }

// Takes ownership of `rom`, which must come from malloc since it is later released with free.
// Battery RAM is always replaced by a zeroed block, so saved contents have to be loaded after this
// call.
void cart_adoptRom(Cart* cart, int type, u8* rom, int romSize, int sramSize) {
  cart->type = static_cast<u8>(type);
  const bool kept = rom != nullptr && rom == cart->rom && romSize > 0 && romSize <= cart->romCapacity;
  if (!kept) {
    std::free(cart->rom);
    cart->rom = nullptr;
    cart->romCapacity = 0;
  }
  std::free(cart->sram);
  cart->sram = nullptr;
  cart->romSize = 0;
  cart->sramSize = 0;
  if (romSize > 0) {
    cart->rom = rom;
    cart->romSize = romSize;
    // A kept buffer retains its full capacity: after a 1 MiB image is loaded into a 4 MiB buffer,
    // another 4 MiB image still fits.
    if (!kept) cart->romCapacity = romSize;
  } else {
    std::free(rom);
  }
  if (sramSize > 0) {
    cart->sram = static_cast<u8*>(std::calloc(sramSize, 1));
    cart->sramSize = sramSize;
  }
  // The DSP-1 answers data accesses below its status boundary.
  if (type == CART_DSP1_LOROM || type == CART_DSP1_HIROM) {
    if (cart->dsp1 == nullptr) cart->dsp1 = static_cast<Dsp1State*>(std::malloc(sizeof(Dsp1State)));
    dsp1_init(cart->dsp1);
    cart->dsp1->statusBoundary = dsp1Boundary(type);
  } else {
    std::free(cart->dsp1);
    cart->dsp1 = nullptr;
  }
}

static u8 openBus(const Cart* cart) {
  return cart->machine != nullptr ? cart->machine->openBus : 0;
}

// The mask acts as a modulo only for a power-of-two size. With a 1 MiB image, index 0x108000 wraps
// to 0x8000.
static u8 romAt(const Cart* cart, u32 index) {
  return cart->rom[index & static_cast<u32>(cart->romSize - 1)];
}

static u8* sramAt(Cart* cart, u32 index) {
  return &cart->sram[index & static_cast<u32>(cart->sramSize - 1)];
}

// Each bank supplies 32 KiB and bit 7 is dropped, so $01:8123 and $81:8123 both give 0x8123.
static u32 loRomIndex(u8 bank, u16 addr) {
  return (static_cast<u32>(bank & 0x7F) << 15) | (addr & 0x7FFF);
}

// Each bank supplies 64 KiB: $C1:2345 gives 0x12345.
static u32 hiRomIndex(u8 bank, u16 addr) {
  return (static_cast<u32>(bank & 0x3F) << 16) | addr;
}

static bool isLoRomSram(const Cart* cart, u8 bank, u16 addr) {
  return ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0) && addr < 0x8000 &&
         cart->sramSize > 0;
}

// Expects an address below 0x8000, as isLoRomSram ensures. $71:0010 gives 0x8010, which sramAt
// folds to 0x0010 on an 8 KiB chip.
static u32 loRomSramIndex(u8 bank, u16 addr) {
  return (static_cast<u32>(bank & 0xF) << 15) | addr;
}

// Each bank adds 8 KiB: $21:6010 gives 0x42010, before sramAt wraps it to the chip's size.
static u32 hiRomSramIndex(u8 bank, u16 addr) {
  return (static_cast<u32>(bank & 0x3F) << 13) | (addr & 0x1FFF);
}

static bool isHiRomSramWindow(u8 bank, u16 addr) {
  return (bank & 0x40) == 0 && addr >= 0x6000 && addr < 0x8000;
}

// While the Super FX owns the ROM bus the CPU sees a fixed pattern, so its
// interrupt vectors point at $0104/$0108/$010C in work RAM.
static u8 ownedRomPattern(u16 addr) {
  if (addr & 1) return 0x01;
  switch (addr & 0xF) {
    case 0x4: return 0x04;
    case 0xA: return 0x08;
    case 0xE: return 0x0C;
    default: return 0x00;
  }
}

// The Super FX work RAM as the CPU sees it, or null when the window is
// closed or the address lies outside it.
static u8* superFxRamAt(Cart* cart, u8 bank, u16 addr) {
  if (cart->gsu == nullptr || gsu_ownsRam(cart->gsu)) return nullptr;
  u8* ram = cart->gsu->ram;
  const int size = cart->gsu->ramSize;
  if (ram == nullptr || size <= 0) return nullptr;
  const u32 mask = static_cast<u32>(size - 1);
  const u8 b7 = bank & 0x7F;
  // This window shows the first 8 KiB in each of its banks, while the banks below reach the RAM in
  // 64 KiB steps: $70:0000 is offset 0 and $71:0000 is 0x10000.
  if (b7 <= 0x3F && addr >= 0x6000 && addr < 0x8000) return &ram[(addr - 0x6000u) & mask];
  if (b7 >= 0x60 && b7 <= 0x71) return &ram[((static_cast<u32>(b7 & 0xF) << 16) | addr) & mask];
  return nullptr;
}

static u8 readLoRom(Cart* cart, u8 bank, u16 addr) {
  // Battery RAM has to be tested first: its banks also have bit 6 set, so the next line would
  // answer with ROM.
  if (isLoRomSram(cart, bank, addr)) return *sramAt(cart, loRomSramIndex(bank, addr));
  if (addr >= 0x8000 || (bank & 0x40)) return romAt(cart, loRomIndex(bank, addr));
  return openBus(cart);
}

// hiRomIndex stays below 0x400000, so OR-ing in `upperHalf` selects the other 4 MiB without
// disturbing the index.
static u8 readHiRom(Cart* cart, u8 bank, u16 addr, u32 upperHalf) {
  if (isHiRomSramWindow(bank, addr)) {
    if (cart->sramSize == 0) return openBus(cart);
    return *sramAt(cart, hiRomSramIndex(bank, addr));
  }
  if (addr >= 0x8000 || (bank & 0x40)) return romAt(cart, hiRomIndex(bank, addr) | upperHalf);
  return openBus(cart);
}

// Gives direct access to ROM bytes when one mask can wrap every index. A size of 0x180000 is
// refused, since 0x180000 & 0x17FFFF is nonzero. The pointer covers ROM only, not the battery RAM
// windows, and goes stale once cart_adoptRom replaces the buffer.
const u8* cart_plainLoRom(const Cart* cart, u32* mask) {
  if (cart->type != CART_LOROM || cart->rom == nullptr || cart->romSize <= 0) return nullptr;
  if ((cart->romSize & (cart->romSize - 1)) != 0) return nullptr;
  *mask = u32(cart->romSize - 1);
  return cart->rom;
}

u8 cart_read(Cart* cart, u8 bank, u16 addr) {
  const u8 b7 = bank & 0x7F;
  switch (cart->type) {
    case CART_LOROM:
      return readLoRom(cart, bank, addr);
    case CART_HIROM:
      return readHiRom(cart, bank, addr, 0);
    case CART_EXHIROM:
      // Banks $00-$7F reach the upper 4 MiB of the 8 MiB space.
      return readHiRom(cart, bank, addr, bank < 0x80 ? 0x400000 : 0);
    case CART_DSP1_LOROM:
      if (b7 >= 0x20 && b7 <= 0x3F) {
        return addr >= 0x8000 ? dsp1_read(cart->dsp1, addr) : openBus(cart);
      }
      if (b7 <= 0x1F && addr >= 0x6000 && addr < 0x8000) {
        // The low window is folded onto the chip's own mapping, whose status boundary is 0xC000:
        // $6000-$6FFF becomes a data access and $7000-$7FFF a status access.
        return dsp1_read(cart->dsp1, addr < 0x7000 ? 0x8000 : 0xC000);
      }
      return readLoRom(cart, bank, addr);
    case CART_DSP1_HIROM:
      if (b7 <= 0x1F && addr >= 0x6000 && addr < 0x8000) return dsp1_read(cart->dsp1, addr);
      if (b7 >= 0x20 && b7 <= 0x3F && addr >= 0x6000 && addr < 0x8000 && cart->sramSize > 0) {
        // Bank $20 is the first with battery RAM here, so masking with 0x1F makes it offset 0;
        // $21:6010 gives 0x2010.
        return *sramAt(cart, (static_cast<u32>(bank & 0x1F) << 13) | (addr & 0x1FFF));
      }
      if (addr >= 0x8000 || (bank & 0x40)) return romAt(cart, hiRomIndex(bank, addr));
      return openBus(cart);
    case CART_LOROM_SUPERFX: {
      const bool superFxOwnsRom = cart->gsu != nullptr && gsu_ownsRom(cart->gsu);
      if ((bank & 0x40) == 0 && addr >= 0x3000 && addr < 0x3500) {
        return cart->gsu != nullptr ? gsu_read(cart->gsu, addr) : openBus(cart);
      }
      if (u8* ram = superFxRamAt(cart, bank, addr)) return *ram;
      if ((bank & 0x40) == 0 && addr >= 0x8000) {
        return superFxOwnsRom ? ownedRomPattern(addr) : romAt(cart, loRomIndex(bank, addr));
      }
      // A linear view of the same ROM: $41:8000 and $03:8000 both read offset 0x18000.
      if (b7 >= 0x40 && b7 <= 0x5F) {
        return superFxOwnsRom ? ownedRomPattern(addr)
                              : romAt(cart, (static_cast<u32>(b7 - 0x40) << 16) | addr);
      }
      return openBus(cart);
    }
    default:
      return openBus(cart);
  }
}

static void writeLoRom(Cart* cart, u8 bank, u16 addr, u8 value) {
  if (isLoRomSram(cart, bank, addr)) *sramAt(cart, loRomSramIndex(bank, addr)) = value;
}

void cart_write(Cart* cart, u8 bank, u16 addr, u8 value) {
  const u8 b7 = bank & 0x7F;
  switch (cart->type) {
    case CART_LOROM:
      writeLoRom(cart, bank, addr, value);
      return;
    case CART_HIROM:
    case CART_EXHIROM:
      if (isHiRomSramWindow(bank, addr) && cart->sramSize > 0) {
        *sramAt(cart, hiRomSramIndex(bank, addr)) = value;
      }
      return;
    case CART_DSP1_LOROM:
      if (b7 >= 0x20 && b7 <= 0x3F && addr >= 0x8000) {
        dsp1_write(cart->dsp1, addr, value);
        return;
      }
      if (b7 <= 0x1F && addr >= 0x6000 && addr < 0x8000) {
        // Must fold addresses exactly as cart_read does, so that both directions reach the same
        // port.
        dsp1_write(cart->dsp1, addr < 0x7000 ? 0x8000 : 0xC000, value);
        return;
      }
      writeLoRom(cart, bank, addr, value);
      return;
    case CART_DSP1_HIROM:
      if (b7 <= 0x1F && addr >= 0x6000 && addr < 0x8000) {
        dsp1_write(cart->dsp1, addr, value);
        return;
      }
      if (b7 >= 0x20 && b7 <= 0x3F && addr >= 0x6000 && addr < 0x8000 && cart->sramSize > 0) {
        *sramAt(cart, (static_cast<u32>(bank & 0x1F) << 13) | (addr & 0x1FFF)) = value;
      }
      return;
    case CART_LOROM_SUPERFX:
      if ((bank & 0x40) == 0 && addr >= 0x3000 && addr < 0x3500) {
        if (cart->gsu != nullptr) gsu_write(cart->gsu, addr, value);
        return;
      }
      if (u8* ram = superFxRamAt(cart, bank, addr)) *ram = value;
      return;
    default:
      return;
  }
}

// Saving with a null buffer only reports the size, which lets a caller allocate first. Loading
// demands the exact size and leaves battery RAM untouched on a mismatch.
bool cart_handleBattery(Cart* cart, bool save, u8* buffer, int* size) {
  if (save) {
    *size = cart->sramSize;
    if (buffer != nullptr && cart->sram != nullptr) std::memcpy(buffer, cart->sram, cart->sramSize);
    return true;
  }
  if (*size != cart->sramSize) return false;
  if (buffer != nullptr && cart->sram != nullptr) std::memcpy(cart->sram, buffer, cart->sramSize);
  return true;
}

// Works on local copies, so loading a state from another cartridge changes nothing here and just
// returns false.
bool cart_handleTypeState(Cart* cart, StateHandler* sh) {
  u8 type = cart->type;
  u32 romSize = static_cast<u32>(cart->romSize);
  u32 sramSize = static_cast<u32>(cart->sramSize);
  sh_handleBytes(sh, &type, nullptr);
  sh_handleInts(sh, &romSize, &sramSize, nullptr);
  if (sh->saving) return true;
  return type == cart->type && romSize == static_cast<u32>(cart->romSize) &&
         sramSize == static_cast<u32>(cart->sramSize);
}

// Writes no presence markers: what is transferred depends on the installed cartridge, so a loaded
// state must match its type and sizes beforehand.
void cart_handleState(Cart* cart, StateHandler* sh) {
  if (cart->sram != nullptr) sh_handleByteArray(sh, cart->sram, cart->sramSize);
  if (cart->type == CART_DSP1_LOROM || cart->type == CART_DSP1_HIROM)
    dsp1_handleState(cart->dsp1, sh);
  if (cart->gsu != nullptr) gsu_handleState(cart->gsu, sh);
}

const char* cart_checkState(const Cart* cart) {
  if (cart->type == CART_DSP1_LOROM || cart->type == CART_DSP1_HIROM) {
    // The expected boundary is derived again from the type, not taken from the loaded chip state.
    const char* bad = dsp1_checkState(cart->dsp1, dsp1Boundary(cart->type));
    if (bad != nullptr) return bad;
  }
  if (cart->gsu != nullptr) return gsu_checkState(cart->gsu);
  return nullptr;
}
