// ROM loading with header detection, whole-machine save states checked in a scratch
// machine before they load, and battery RAM transfer.
#include "snes/snes_other.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "snes/cart.h"
#include "snes/dsp1.h"
#include "snes/gsu.h"
#include "snes/pages.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

namespace {

// One candidate position of the internal header, as the loader judges it.
struct HeaderInfo {
  int offset;    // file offset of the $xFC0 header area
  bool fits;     // the whole header lies inside the image
  i16 score;
  bool pal;
  u8 mapping;    // cartridge type implied by the position
  u8 coprocessor;
  u8 chips;
  u8 ramCode;
  u8 expansionRamCode;  // 0 without an extended header
  char title[22];
};

// Candidates 1, 3 and 5 are 0, 2 and 4 behind a 512-byte copier header.
constexpr int kCandidateOffsets[6] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0, 0x40FFC0, 0x4101C0};
constexpr int kMinRomSize = 0x8000;
// Larger images cannot be rounded up to a power of two in an int; the whole
// 8 MiB address space is far below this.
constexpr int kMaxRomSize = 1 << 30;
// The SRAM windows of every layout index at most 512 KiB; a larger header
// code would only allocate bytes no address reaches.
constexpr u64 kMaxSramSize = 0x80000;

u16 word(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

HeaderInfo readHeader(const u8* data, int size, int p) {
  HeaderInfo h{};
  h.offset = p;
  h.score = -50;
  h.fits = size > p + 0x3F;
  if (!h.fits) return h;
  const u8* hd = data + p;
  for (int i = 0; i < 21; i++) {
    const u8 c = hd[i];
    h.title[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
  }
  h.title[21] = 0;
  const u8 speed = hd[21] >> 4;
  const u8 map = hd[21] & 0xF;
  h.coprocessor = hd[22] >> 4;
  h.chips = hd[22] & 0xF;
  h.ramCode = hd[24];
  const u8 region = hd[25];
  h.expansionRamCode = hd[26] == 0x33 ? data[p - 3] : 0;
  const u16 complement = word(hd + 28);
  const u16 checksum = word(hd + 30);
  const u16 resetVector = word(hd + 60);

  h.pal = (region >= 2 && region <= 12) || region == 17;
  if (p < 0x9000) {
    h.mapping = h.coprocessor == 1 ? CART_LOROM_SUPERFX : CART_LOROM;
  } else if (p <= 0x400000) {
    h.mapping = CART_HIROM;
  } else {
    h.mapping = CART_EXHIROM;
  }

  int score = 0;
  score += (speed == 2 || speed == 3) ? 5 : -4;
  score += (map <= 3 || map == 5) ? 5 : -2;
  score += (h.coprocessor <= 5 || h.coprocessor >= 14) ? 5 : -2;
  score += (h.chips <= 6 || h.chips == 9 || h.chips == 10) ? 5 : -2;
  score += region <= 0x14 ? 5 : -2;
  score += (checksum + complement == 0xFFFF) ? 8 : -6;
  score += resetVector >= 0x8000 ? 8 : -20;
  const int first = p - 0x7FC0 + (resetVector & 0x7FFF);
  if (first < 0 || first >= size) {
    score -= 20;
  } else {
    switch (data[first]) {
      case 0x78: case 0x18: score += 6; break;             // SEI, CLC
      case 0x4C: case 0x5C: case 0x9C: score += 3; break;  // JMP, JML, STZ abs
      case 0x00: case 0xFF: case 0xDB: score -= 6; break;  // BRK, SBC long,X, STP
      default: break;
    }
  }
  h.score = static_cast<i16>(score);
  return h;
}

int ramBytes(u8 code) {
  const u64 bytes = u64{1024} << (code & 31);
  return static_cast<int>(bytes < kMaxSramSize ? bytes : kMaxSramSize);
}

// Ties go to the higher candidate; with no positive score, $7FC0 (LoROM).
int chooseHeader(const u8* data, int size, HeaderInfo headers[6]) {
  for (int i = 0; i < 6; i++) headers[i] = readHeader(data, size, kCandidateOffsets[i]);
  int winner = 0;
  int best = 0;
  for (int i = 5; i >= 0; i--) {
    if (headers[i].fits && headers[i].score > best) {
      best = headers[i].score;
      winner = i;
    }
  }
  return winner;
}

// A DSP-1 is a cartridge without another coprocessor whose chip code says so (3-6).
int mappingOf(const HeaderInfo& h) {
  if (h.coprocessor == 0 && h.chips >= 3 && h.chips <= 6) {
    if (h.mapping == CART_LOROM) return CART_DSP1_LOROM;
    if (h.mapping == CART_HIROM) return CART_DSP1_HIROM;
  }
  return h.mapping;
}

constexpr u32 kMagic = 'K' | ('R' << 8) | ('T' << 16) | (u32{'A'} << 24);
constexpr u32 kVersion = 3;

}  // namespace

int snes_romMapping(const u8* data, int size, bool* header_found) {
  if (header_found) *header_found = false;
  if (data == nullptr || size < kMinRomSize || size > kMaxRomSize) return CART_NONE;
  HeaderInfo headers[6];
  const int winner = chooseHeader(data, size, headers);
  if (header_found) *header_found = headers[winner].fits && headers[winner].score > 0;
  return mappingOf(headers[winner]);
}

bool snes_loadRom(Snes* snes, const u8* data, int size) {
  if (data == nullptr || size < kMinRomSize) {
    std::printf("Failed to load rom: ROM too small (%d bytes)\n", data == nullptr ? 0 : size);
    return false;
  }
  if (size > kMaxRomSize) {
    std::printf("Failed to load rom: rom too big (%d bytes)\n", size);
    return false;
  }

  HeaderInfo headers[6];
  const int winner = chooseHeader(data, size, headers);
  const HeaderInfo& h = headers[winner];

  const u8* image = data;
  int length = size;
  if (winner & 1) {  // copier header
    image += 512;
    length -= 512;
  }

  const int type = mappingOf(h);
  if (!snes->quietLoad && type == CART_DSP1_LOROM) std::printf("Detected DSP-1 LoROM cart\n");
  if (!snes->quietLoad && type == CART_DSP1_HIROM) std::printf("Detected DSP-1 HiROM cart\n");

  int bufferSize = kMinRomSize;
  while (bufferSize < length) bufferSize <<= 1;
  // A buffer the last ROM left that holds this one is filled in place: a new one of up to
  // 8 MiB costs its allocation, its page faults and the old one's release on every load.
  u8* buffer = cart_romBuffer(snes->cart, bufferSize, data, size);
  if (buffer == nullptr) {
    buffer = static_cast<u8*>(std::malloc(bufferSize));
    pages_prefault(buffer, bufferSize);
  }
  std::memcpy(buffer, image, length);
  // Fill up to the power of two by repeating the image's trailing parts, as
  // the address decoding of a smaller ROM mirrors them.
  int filled = length;
  for (int bit = 1; filled < bufferSize; bit <<= 1) {
    if (filled & bit) {
      std::memcpy(buffer + filled, buffer + filled - bit, bit);
      filled += bit;
    }
  }

  const int ramSize = h.chips != 0 ? ramBytes(h.ramCode) : 0;
  const bool banks64k = winner >= 2 || type == CART_DSP1_HIROM;
  if (!snes->quietLoad) {
    std::printf("Loaded %s rom (%s)\n", cart_typeName(type), h.pal ? "PAL" : "NTSC");
    std::printf("\"%s\"\n", h.title);
    std::printf("%s banks: %d, ramsize: %d\n", banks64k ? "64K" : "32K",
                bufferSize / (banks64k ? 65536 : 32768), ramSize);
  }

  // A Super FX lives until the next load, so it never keeps the old ROM.
  gsu_free(snes->cart->gsu);
  snes->cart->gsu = nullptr;
  // The mirrored image becomes the cartridge's ROM as it is: a second copy of up to
  // several MiB of fresh memory would be a good part of the program's start-up.
  cart_adoptRom(snes->cart, type, buffer, bufferSize, ramSize);
  if (type == CART_LOROM_SUPERFX) {
    const u64 expansion = h.expansionRamCode != 0 ? u64{1024} << (h.expansionRamCode & 31) : 0;
    const int workRamSize = static_cast<int>(std::clamp<u64>(expansion, 0x10000, 0x20000));
    Gsu* gsu = gsu_init(snes);
    gsu_load(gsu, snes->cart->rom, snes->cart->romSize,
             static_cast<u8*>(std::calloc(workRamSize, 1)), workRamSize);
    gsu_power(gsu);
    snes->cart->gsu = gsu;
    if (!snes->quietLoad) std::printf("Super FX GSU-2 initialized (%d KB work RAM)\n", workRamSize / 1024);
  }

  snes_reset(snes, true);
  snes->palTiming = h.pal;
  return true;
}

int snes_saveState(Snes* snes, u8* out) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  u32 magic = kMagic;
  u32 version = kVersion;
  u32 length = 2;  // placeholder, replaced by the final length below
  sh_handleInts(sh, &magic, &version, &length, nullptr);
  cart_handleTypeState(snes->cart, sh);
  snes_handleState(snes, sh);
  const int size = sh->offset;
  sh_placeInt(sh, 8, static_cast<u32>(size));
  if (out != nullptr) std::memcpy(out, sh->data, size);
  sh_free(sh);
  return size;
}

// Gives the machine's check scratch the cartridge shape of the machine: the same
// type and sizes, battery RAM, Super FX work RAM and a DSP-1 record of its own, so
// that every handler reads exactly the bytes it reads for the machine itself.
static Snes* checkScratchFor(Snes* snes) {
  if (snes->checkScratch == nullptr) snes->checkScratch = snes_init();
  Snes* scratch = snes->checkScratch;
  const Cart* want = snes->cart;
  Cart* cart = scratch->cart;
  cart->type = want->type;
  cart->romSize = want->romSize;
  if (cart->sramSize != want->sramSize || (cart->sram == nullptr) != (want->sram == nullptr)) {
    std::free(cart->sram);
    cart->sram = want->sram != nullptr ? static_cast<u8*>(std::calloc(want->sramSize, 1)) : nullptr;
    cart->sramSize = want->sramSize;
  }
  const Gsu* fx = want->gsu;
  if (fx == nullptr) {
    gsu_free(cart->gsu);
    cart->gsu = nullptr;
  } else if (cart->gsu == nullptr || cart->gsu->ramSize != fx->ramSize ||
             (cart->gsu->ram == nullptr) != (fx->ram == nullptr)) {
    gsu_free(cart->gsu);
    cart->gsu = gsu_init(scratch);
    u8* ram = fx->ram != nullptr ? static_cast<u8*>(std::calloc(fx->ramSize, 1)) : nullptr;
    gsu_load(cart->gsu, nullptr, 0, ram, fx->ramSize);
  }
  if (cart->dsp1 == nullptr) cart->dsp1 = static_cast<Dsp1State*>(std::calloc(1, sizeof(Dsp1State)));
  return scratch;
}

// Why the state in `sh` cannot be loaded into `snes`, or null when it can. The body
// is read into the check scratch, never into the machine; `sh` is left at the start
// of the body.
static const char* stateProblem(Snes* snes, StateHandler* sh, int size, bool thorough) {
  u32 magic = 0;
  u32 version = 0;
  u32 length = 0;
  sh_handleInts(sh, &magic, &version, &length, nullptr);
  const bool sameCart = cart_handleTypeState(snes->cart, sh);
  if (magic != kMagic) return "not a save state";
  if (version != kVersion) return "another format version";
  if (size < 0 || length != static_cast<u32>(size)) return "length does not match its header";
  if (!sameCart) return "made with another cartridge";
  const int body = sh->offset;
  Snes* scratch = checkScratchFor(snes);
  sh->skipArrays = !thorough;
  snes_handleState(scratch, sh);
  sh->skipArrays = false;
  const char* bad;
  if (sh->overrun) {
    bad = "shorter than its contents";
  } else if (sh->offset != size) {
    bad = "longer than its contents";
  } else {
    bad = snes_checkState(scratch);
  }
  sh->offset = body;
  return bad;
}

const char* snes_stateProblem(Snes* snes, const u8* in, int size, bool thorough) {
  StateHandler* sh = sh_init(false, in, size);
  const char* bad = stateProblem(snes, sh, size, thorough);
  sh_free(sh);
  return bad;
}

bool snes_loadState(Snes* snes, const u8* in, int size) {
  StateHandler* sh = sh_init(false, in, size);
  const char* bad = stateProblem(snes, sh, size, false);
  if (bad == nullptr) {
    snes_handleState(snes, sh);
  } else {
    std::fprintf(stderr, "Save state refused: %s\n", bad);
  }
  sh_free(sh);
  return bad == nullptr;
}

int snes_saveBattery(Snes* snes, u8* out) {
  int size = 0;
  cart_handleBattery(snes->cart, true, out, &size);
  return size;
}

bool snes_loadBattery(Snes* snes, const u8* in, int size) {
  return cart_handleBattery(snes->cart, false, const_cast<u8*>(in), &size);
}
