/*
 * Interprets the coprocessor's instruction stream, fetching code through a 512-byte cache and
 * updating registers, flags and work RAM opcode by opcode. When the CPU writes the high byte of
 * R15 or sets the go bit, the one-byte pipe is primed; gsu_tick or gsu_run then calls step until
 * STOP, an instruction limit or an empty budget. The pipe holds the byte after the current opcode,
 * which gives jumps a delay slot. Prefix opcodes leave selections in the record for the operation
 * that follows, and step clears them afterwards. Costs gather in g_cost, which step zeroes first
 * and charges to the budget last.
 */
#include "snes/gsu.h"

#include <cstdlib>
#include <cstring>

#include "snes/cpu.h"
#include "snes/snes.h"
#include "snes/statehandler.h"

// Bounds gsu_run for a program that loops without reaching STOP.
static constexpr u64 kRunLimit = 100000000;

// Coprocessor cycles charged by the instruction being executed.
static int g_cost = 0;

// ---------------------------------------------------------------------------
// Memory

static u8 romByte(const Gsu* gsu, u32 index) {
  // The mask below acts as a modulo when romSize is a power of two: with 0x80000 bytes, index
  // 0x90123 reads 0x10123.
  if (gsu->rom == nullptr || gsu->romSize <= 0) return 0;
  return gsu->rom[index & static_cast<u32>(gsu->romSize - 1)];
}

// Null means no RAM is fitted, whatever the index, so callers test the pointer before using it.
// The size must be a power of two here as well.
static u8* ramPtr(Gsu* gsu, u32 index) {
  if (gsu->ram == nullptr || gsu->ramSize <= 0) return nullptr;
  return &gsu->ram[index & static_cast<u32>(gsu->ramSize - 1)];
}

// The coprocessor's own view of a 24-bit address (code and ROM data).
static u8 busRead(Gsu* gsu, u8 bank, u16 a) {
  // These banks hold 32 KB each and address bit 15 is dropped: $02:8123 becomes index 0x10123.
  if (bank < 0x40) return romByte(gsu, (static_cast<u32>(bank) << 15) | (a & 0x7FFF));
  // The same ROM again in linear 64 KB banks: $41:2345 is index 0x12345, the byte also seen at
  // $02:A345.
  if (bank < 0x60) return romByte(gsu, (static_cast<u32>(bank - 0x40) << 16) + a);
  if (bank < 0x70) return 0;
  // Bit 0 of the bank picks the 64 KB half of RAM, so $70 and $72 are the same memory.
  const u8* p = ramPtr(gsu, (static_cast<u32>(bank & 1) << 16) | a);
  return p != nullptr ? *p : 0;
}

// One byte costs 3 cycles with clsr 0 and 5 with clsr 1. Because step doubles the cost at clsr 0,
// that is 6 or 5 units of budget.
static int memCost(const Gsu* gsu) { return 3 + 2 * gsu->clsr; }

static u8 fetch(Gsu* gsu, u16 a) {
  // The 16-bit difference puts addresses below cbr far outside the window: 0x7FF0 against a cbr of
  // 0x8000 gives 0xFFF0. It also lets the window wrap past 0xFFFF.
  const u16 offset = static_cast<u16>(a - gsu->cbr);
  if (offset >= 512) {
    g_cost += memCost(gsu);
    return busRead(gsu, gsu->pbr, a);
  }
  const int line = (a >> 4) & 31;
  // A miss loads the whole 16-byte line, 48 cycles plus 1 at clsr 0; later fetches from that line
  // cost 1.
  if (!gsu->cacheValid[line]) {
    const u16 base = a & 0xFFF0;
    for (int i = 0; i < 16; i++) {
      const u16 src = static_cast<u16>(base + i);
      gsu->cache[src & 0x1FF] = busRead(gsu, gsu->pbr, src);
    }
    gsu->cacheValid[line] = true;
    g_cost += 16 * memCost(gsu);
  }
  g_cost += 1;
  return gsu->cache[a & 0x1FF];
}

// Lines carry no address tag, so after cbr moves, old bytes would pass as hits for new addresses.
// Clearing the flags is enough, since the next miss overwrites the data.
static void invalidateCache(Gsu* gsu) {
  for (bool& valid : gsu->cacheValid) valid = false;
}

static u32 dataIndex(const Gsu* gsu, u16 a) { return (static_cast<u32>(gsu->rambr) << 16) | a; }

static u8 ramReadByte(Gsu* gsu, u16 a) {
  // The four RAM accessors record their address here so that opcode $90 can store back to the last
  // place touched.
  gsu->ramAddr = a;
  g_cost += memCost(gsu);
  const u8* p = ramPtr(gsu, dataIndex(gsu, a));
  return p != nullptr ? *p : 0;
}

static void ramWriteByte(Gsu* gsu, u16 a, u8 value) {
  gsu->ramAddr = a;
  g_cost += memCost(gsu);
  if (u8* p = ramPtr(gsu, dataIndex(gsu, a))) *p = value;
}

// Words pair the addressed byte with its neighbour across the even boundary:
// the high byte always comes from a XOR 1.
static u16 ramReadWord(Gsu* gsu, u16 a) {
  gsu->ramAddr = a;
  g_cost += gsu->clsr ? 10 : 6;
  const u8* lo = ramPtr(gsu, dataIndex(gsu, a));
  // A word at 0x0005 takes its low byte from 0x0005 and its high byte from 0x0004.
  const u8* hi = ramPtr(gsu, dataIndex(gsu, a ^ 1));
  // One test covers both pointers, because ramPtr's null result does not depend on the index.
  if (lo == nullptr) return 0;
  return static_cast<u16>(*lo | (*hi << 8));
}

static void ramWriteWord(Gsu* gsu, u16 a, u16 value) {
  gsu->ramAddr = a;
  g_cost += 6 + 4 * gsu->clsr;
  u8* lo = ramPtr(gsu, dataIndex(gsu, a));
  u8* hi = ramPtr(gsu, dataIndex(gsu, a ^ 1));
  if (lo == nullptr) return;
  *lo = static_cast<u8>(value);
  *hi = static_cast<u8>(value >> 8);
}

// ---------------------------------------------------------------------------
// Registers

static void setReg(Gsu* gsu, int n, u16 value) {
  gsu->r[n] = value;
  // Writing R14 loads the ROM byte it points to. Changing rombr alone does not reload the buffer.
  if (n == 14) gsu->romBuffer = busRead(gsu, gsu->rombr, value);
  // Tells step to leave R15 on the jump target instead of advancing it.
  if (n == 15) gsu->r15Written = true;
}

// The line is shared with the machine's own irqFlag, so callers pass the combined level; passing
// this chip's state alone would drop the other request.
static void setIrqLine(Gsu* gsu, bool level) {
  if (gsu->machine != nullptr) cpu_setIrq(gsu->machine->cpu, level);
}

static void startRunning(Gsu* gsu) {
  gsu->go = true;
  // Through the cache: the CPU may have loaded the program there itself.
  gsu->pipe = fetch(gsu, gsu->r[15]);
  // R15 must point one past the byte in the pipe when step begins. The cycles of this first fetch
  // are not charged, as step starts by zeroing g_cost.
  gsu->r[15]++;
}

// Register 0 is the source and destination when no prefix names another.
static void clearPrefixes(Gsu* gsu) {
  gsu->alt1 = gsu->alt2 = gsu->withPrefix = false;
  gsu->sreg = gsu->dreg = 0;
}

// The connections to the machine, ROM and RAM are carried across the memset; without that the
// owned RAM block would leak. The contents of the RAM stay as they are.
static void clearFields(Gsu* gsu) {
  Snes* machine = gsu->machine;
  const u8* rom = gsu->rom;
  const int romSize = gsu->romSize;
  u8* ram = gsu->ram;
  const int ramSize = gsu->ramSize;
  std::memset(static_cast<void*>(gsu), 0, sizeof(Gsu));
  gsu->machine = machine;
  gsu->rom = rom;
  gsu->romSize = romSize;
  gsu->ram = ram;
  gsu->ramSize = ramSize;
}

// ---------------------------------------------------------------------------
// Life cycle

Gsu* gsu_init(Snes* snes) {
  // Zeroed memory leaves ROM and RAM null, which the memory helpers answer with 0 until gsu_load
  // is called.
  Gsu* gsu = static_cast<Gsu*>(std::calloc(1, sizeof(Gsu)));
  gsu->machine = snes;
  return gsu;
}

void gsu_load(Gsu* gsu, const u8* rom, int romSize, u8* ram, int ramSize) {
  // Handing in the buffer already held must not free it. The old ROM is not freed because it is
  // shared.
  if (gsu->ram != ram) std::free(gsu->ram);
  gsu->rom = rom;
  gsu->romSize = romSize;
  gsu->ram = ram;
  gsu->ramSize = ramSize;
}

void gsu_free(Gsu* gsu) {
  if (gsu == nullptr) return;
  std::free(gsu->ram);
  std::free(gsu);
}

void gsu_power(Gsu* gsu) { clearFields(gsu); }

void gsu_reset(Gsu* gsu) { clearFields(gsu); }

// The scmr bit grants the bus, but the grant counts only while the coprocessor runs; gsu_ownsRam
// does the same with bit 3.
bool gsu_ownsRom(Gsu* gsu) { return gsu->go && (gsu->scmr & 0x10); }

bool gsu_ownsRam(Gsu* gsu) { return gsu->go && (gsu->scmr & 0x08); }

bool gsu_irqPending(Gsu* gsu) { return gsu->irq && !(gsu->cfgr & 0x80); }

// ---------------------------------------------------------------------------
// CPU-side registers

u8 gsu_read(Gsu* gsu, u16 address) {
  // The CPU sees the cache by slot, so $3100 is cache[0] whatever cbr holds.
  if (address >= 0x3100 && address < 0x3300) return gsu->cache[address - 0x3100];
  u8 reg = address & 0x3F;
  // Folds $20-$2F onto $30-$3F, so offset 0x22 reaches register 0x32.
  if (reg >= 0x20 && reg < 0x30) reg += 0x10;
  if (reg < 0x20) {
    const u16 value = gsu->r[reg >> 1];
    return static_cast<u8>((reg & 1) ? value >> 8 : value);
  }
  switch (reg) {
    case 0x30:
      return static_cast<u8>(gsu->z << 1 | gsu->cy << 2 | gsu->s << 3 | gsu->ov << 4 |
                             gsu->go << 5);
    case 0x31: {
      const u8 value = static_cast<u8>(gsu->alt1 | gsu->alt2 << 1 | gsu->withPrefix << 4 |
                                       gsu->irq << 7);
      // Reading this register acknowledges the interrupt. The value was taken beforehand, so it
      // still shows bit 7, and the line falls back to the machine's own request.
      gsu->irq = false;
      if (gsu->machine != nullptr) setIrqLine(gsu, gsu->machine->irqFlag);
      return value;
    }
    case 0x34: return gsu->pbr;
    case 0x36: return gsu->rombr;
    case 0x3B: return 4;
    case 0x3C: return gsu->rambr;
    case 0x3E: return static_cast<u8>(gsu->cbr);
    case 0x3F: return static_cast<u8>(gsu->cbr >> 8);
    default: return 0;
  }
}

void gsu_write(Gsu* gsu, u16 address, u8 value) {
  if (address >= 0x3100 && address < 0x3300) {
    gsu->cache[address - 0x3100] = value;
    if ((address & 0xF) == 0xF) gsu->cacheValid[(address >> 4) - 0x310] = true;
    return;
  }
  u8 reg = address & 0x3F;
  if (reg >= 0x20 && reg < 0x30) reg += 0x10;
  if (reg < 0x20) {
    // The low byte waits in a latch shared by the sixteen registers until an odd address commits
    // the pair: 0x34 to $3002, then 0x12 to $3003, sets R1 to 0x1234.
    if ((reg & 1) == 0) {
      gsu->regLatch = value;
      return;
    }
    const int n = reg >> 1;
    setReg(gsu, n, static_cast<u16>(value << 8 | gsu->regLatch));
    // The high byte of R15 is a start trigger, so the program's other registers must be set before
    // it.
    if (n == 15) startRunning(gsu);
    return;
  }
  switch (reg) {
    case 0x30: {
      const bool wasGoing = gsu->go;
      gsu->z = value & 0x02;
      gsu->cy = value & 0x04;
      gsu->s = value & 0x08;
      gsu->ov = value & 0x10;
      gsu->go = value & 0x20;
      // A stop by the CPU drops the code window, while the STOP opcode leaves cbr and the cached
      // lines for the next run.
      if (wasGoing && !gsu->go) {
        gsu->cbr = 0;
        invalidateCache(gsu);
      } else if (!wasGoing && gsu->go) {
        // Priming happens on the rising edge alone; doing it while running would overwrite the
        // byte waiting in the pipe.
        startRunning(gsu);
      }
      return;
    }
    case 0x33: gsu->bramr = value & 1; return;
    case 0x34: gsu->pbr = value & 0x7F; return;
    case 0x37:
      gsu->cfgr = value;
      if (gsu->machine != nullptr) {
        // The mask bit may have just hidden or revealed a pending request, so the level is worked
        // out again.
        setIrqLine(gsu, gsu->machine->irqFlag || (gsu->irq && !(value & 0x80)));
      }
      return;
    case 0x38: gsu->scbr = value; return;
    case 0x39: gsu->clsr = value & 1; return;
    case 0x3A: gsu->scmr = value; return;
    default: return;
  }
}

// ---------------------------------------------------------------------------
// Pixel plotting

static int bitsPerPixel(const Gsu* gsu) {
  static constexpr int kBpp[4] = {2, 4, 8, 8};
  return kBpp[gsu->scmr & 3];
}

// Work-RAM offset of the byte holding planes 0 of pixel row (x, y); plane p
// adds (p AND 1) + (p >> 1) * 16.
static u32 pixelRowOffset(const Gsu* gsu, u16 x, u16 y, int bpp) {
  // Joins scmr bits 2 and 5 into a height code from 0 to 3.
  const int height = ((gsu->scmr >> 2) & 1) | (((gsu->scmr >> 5) & 1) << 1);
  const u32 c = (x >> 3) & 31;
  const u32 r = (y >> 3) & 31;
  u32 tile;
  if (height == 3 || (gsu->por & 0x10)) {
    // Tiles are numbered row by row inside four 16 by 16 tile quadrants, chosen by bit 7 of x and
    // y.
    tile = ((((y >> 7) & 1) * 2 + ((x >> 7) & 1)) * 16 + (r & 15)) * 16 + (c & 15);
  } else {
    // Here tiles are numbered down columns of 16, 20 or 24. Code 3 took the branch above, so the
    // index stays within the table.
    static constexpr u32 kColumnTiles[3] = {16, 20, 24};
    tile = r + kColumnTiles[height] * c;
  }
  // With scbr 0, height code 1 and 4 bits per pixel, (10, 9) lies in tile 1 + 20 * 1 = 21, so its
  // row starts at 0 + 2 + 21 * 32 = 674.
  return static_cast<u32>(gsu->scbr) * 1024 + (y & 7) * 2 + tile * bpp * 8;
}

static u8* planeByte(Gsu* gsu, u32 rowOffset, int plane) {
  return ramPtr(gsu, rowOffset + (plane & 1) + (plane >> 1) * 16);
}

static void plot(Gsu* gsu) {
  const u16 x = gsu->r[1];
  const u16 y = gsu->r[2];
  const int bpp = bitsPerPixel(gsu);
  u8 color = gsu->colr;
  // Dithering: where x + y is odd the high nibble is drawn, so colr 0x53 alternates between 3 and
  // 5.
  if ((gsu->por & 0x02) && bpp != 8 && ((x ^ y) & 1)) color >>= 4;
  u8 mask = bpp == 2 ? 0x03 : bpp == 4 ? 0x0F : 0xFF;
  if (bpp == 8 && (gsu->por & 0x08)) mask = 0x0F;
  // Colour zero is transparent and leaves RAM alone unless por bit 0 is set. The mask serves this
  // test only; the planes below are written from the unmasked colour.
  if ((gsu->por & 0x01) || (color & mask) != 0) {
    const u32 row = pixelRowOffset(gsu, x, y, bpp);
    const u8 bit = static_cast<u8>(0x80 >> (x & 7));
    for (int p = 0; p < bpp; p++) {
      u8* byte = planeByte(gsu, row, p);
      if (byte == nullptr) break;
      if ((color >> p) & 1) {
        *byte |= bit;
      } else {
        *byte &= static_cast<u8>(~bit);
      }
    }
    g_cost += bpp / 2;
  }
  // R1 advances even when the pixel was skipped, so repeated plots walk along the row.
  gsu->r[1] = static_cast<u16>(x + 1);
}

static u8 readPixel(Gsu* gsu) {
  const u16 x = gsu->r[1];
  const u16 y = gsu->r[2];
  const int bpp = bitsPerPixel(gsu);
  const u32 row = pixelRowOffset(gsu, x, y, bpp);
  // Bit 7 is the leftmost pixel of the byte, matching the bit plot sets. Plots go straight to RAM,
  // so they can be read back at once.
  const int shift = 7 - (x & 7);
  u8 value = 0;
  for (int p = 0; p < bpp; p++) {
    const u8* byte = planeByte(gsu, row, p);
    if (byte == nullptr) break;
    value |= static_cast<u8>(((*byte >> shift) & 1) << p);
  }
  return value;
}

static void setColor(Gsu* gsu, u8 value) {
  // The order matters when both bits are set: with colr 0x50, value 0xA3 first becomes 0xAA, then
  // 0x5A.
  if (gsu->por & 0x04) value = static_cast<u8>((value & 0xF0) | (value >> 4));
  if (gsu->por & 0x08) value = static_cast<u8>((gsu->colr & 0xF0) | (value & 0x0F));
  gsu->colr = value;
}

// ---------------------------------------------------------------------------
// Instruction execution

// Consumes the prefetched byte as an operand and prefetches the one after it.
static u8 takeOperand(Gsu* gsu) {
  const u8 value = gsu->pipe;
  // Keeps R15 on the address of the byte in the pipe, as it is when execute begins, so operands
  // can be taken one after another.
  gsu->r[15]++;
  gsu->pipe = fetch(gsu, gsu->r[15]);
  return value;
}

static void setSZ(Gsu* gsu, u16 result) {
  gsu->s = result & 0x8000;
  gsu->z = result == 0;
}

// Result into Rd with S and Z from it.
static void storeSZ(Gsu* gsu, u16 result) {
  setReg(gsu, gsu->dreg, result);
  setSZ(gsu, result);
}

static u16 rs(const Gsu* gsu) { return gsu->r[gsu->sreg]; }

static void add(Gsu* gsu, u16 operand, bool withCarry) {
  const u16 a = rs(gsu);
  // The old carry enters the sum here, before cy is overwritten.
  const u32 sum = static_cast<u32>(a) + operand + (withCarry && gsu->cy ? 1 : 0);
  const u16 result = static_cast<u16>(sum);
  gsu->cy = sum > 0xFFFF;
  // Overflow means both inputs share a sign that the result lacks: 0x7FFF + 1 gives 0x8000 with ov
  // set and cy clear.
  gsu->ov = (~(a ^ operand) & (a ^ result)) & 0x8000;
  storeSZ(gsu, result);
}

// Sets the flags but leaves storing to the caller, which lets the compare form discard the result.
static u16 subtract(Gsu* gsu, u16 operand, bool withCarry) {
  const u16 a = rs(gsu);
  const int diff = static_cast<int>(a) - operand - (withCarry && !gsu->cy ? 1 : 0);
  const u16 result = static_cast<u16>(diff);
  // Carry means no borrow: 5 - 7 gives 0xFFFE with cy clear, and a following subtract with carry
  // takes one more off.
  gsu->cy = diff >= 0;
  gsu->ov = ((a ^ operand) & (a ^ result)) & 0x8000;
  setSZ(gsu, result);
  return result;
}

static void multiply(Gsu* gsu, u16 operand, bool isSigned) {
  u16 result;
  if (isSigned) {
    // Just the low bytes take part: 0xFF times 2 is 0xFFFE here and 0x01FE in the unsigned form.
    result = static_cast<u16>(static_cast<i8>(rs(gsu)) * static_cast<i8>(operand));
  } else {
    result = static_cast<u16>((rs(gsu) & 0xFF) * (operand & 0xFF));
  }
  if (!(gsu->cfgr & 0x20) && !gsu->clsr) g_cost += 1;
  storeSZ(gsu, result);
}

static void fractionalMultiply(Gsu* gsu, bool storeLow) {
  const i32 product = static_cast<i16>(rs(gsu)) * static_cast<i16>(gsu->r[6]);
  const u16 high = static_cast<u16>(static_cast<u32>(product) >> 16);
  // R4 is written before Rd, so if Rd is R4 the high word wins.
  if (storeLow) setReg(gsu, 4, static_cast<u16>(product));
  setReg(gsu, gsu->dreg, high);
  // Carry is bit 15 of the product, the highest bit lost from the high word, so a following add
  // with carry can round. The sign is that of the full product, while z looks at the high word
  // alone.
  gsu->cy = product & 0x8000;
  gsu->s = product < 0;
  gsu->z = high == 0;
  g_cost += (gsu->cfgr & 0x20) ? 3 : 7;
}

// The offset byte is consumed; the byte after it becomes the delay slot.
static void branch(Gsu* gsu, bool taken) {
  const i8 offset = static_cast<i8>(takeOperand(gsu));
  // The offset counts from the delay slot: a branch at 0x8000 with offset 0x10 goes to 0x8012,
  // after the byte at 0x8002 has run.
  if (taken) setReg(gsu, 15, static_cast<u16>(gsu->r[15] + offset));
}

static u16 operandWord(Gsu* gsu) {
  // Separate statements fix the order, low byte first.
  const u8 lo = takeOperand(gsu);
  const u8 hi = takeOperand(gsu);
  return static_cast<u16>(lo | hi << 8);
}

static void stop(Gsu* gsu) {
  // The current step still finishes after this; the loops in gsu_tick and gsu_run then see go
  // clear.
  gsu->go = false;
  gsu->irq = true;
  if (gsu->machine != nullptr) {
    setIrqLine(gsu, gsu->machine->irqFlag || !(gsu->cfgr & 0x80));
  }
}

// Executes one opcode; returns true when it leaves the prefix state alone.
static bool execute(Gsu* gsu, u8 op) {
  const int n = op & 0xF;
  const bool alt1 = gsu->alt1;
  const bool alt2 = gsu->alt2;
  // The high nibble selects the group and the alt flags the variant. In the arithmetic and logic
  // groups alt2 replaces register Rn by the number n itself.
  switch (op >> 4) {
    case 0x0:
      switch (n) {
        case 0x0: stop(gsu); return false;
        // Does nothing itself, but returning false still clears pending prefixes.
        case 0x1: return false;
        case 0x2: {
          // R15 is already one past this opcode, so the window starts at the line holding the next
          // byte. If cbr is unchanged the loaded lines are kept.
          const u16 base = gsu->r[15] & 0xFFF0;
          if (gsu->cbr != base) {
            gsu->cbr = base;
            invalidateCache(gsu);
          }
          return false;
        }
        case 0x3: {
          const u16 v = rs(gsu);
          gsu->cy = v & 1;
          storeSZ(gsu, v >> 1);
          return false;
        }
        case 0x4: {
          const u16 v = rs(gsu);
          // The old carry must enter bit 0 before cy takes the bit shifted out.
          const u16 result = static_cast<u16>(v << 1 | (gsu->cy ? 1 : 0));
          gsu->cy = v & 0x8000;
          storeSZ(gsu, result);
          return false;
        }
        case 0x5: branch(gsu, true); break;
        // After a subtraction, s equal to ov means the first operand was greater or equal as
        // signed numbers; the next case is the opposite.
        case 0x6: branch(gsu, gsu->s == gsu->ov); break;
        case 0x7: branch(gsu, gsu->s != gsu->ov); break;
        case 0x8: branch(gsu, !gsu->z); break;
        case 0x9: branch(gsu, gsu->z); break;
        case 0xA: branch(gsu, !gsu->s); break;
        case 0xB: branch(gsu, gsu->s); break;
        case 0xC: branch(gsu, !gsu->cy); break;
        case 0xD: branch(gsu, gsu->cy); break;
        case 0xE: branch(gsu, !gsu->ov); break;
        case 0xF: branch(gsu, gsu->ov); break;
      }
      // Branches keep the prefixes, so they still apply to the delay slot.
      return true;
    case 0x1:
      if (gsu->withPrefix) {  // MOVE: the WITH register is copied into Rn
        setReg(gsu, n, rs(gsu));
        return false;
      }
      // Without the WITH prefix this just selects the destination for the next operation.
      gsu->dreg = static_cast<u8>(n);
      return true;
    case 0x2:
      gsu->sreg = gsu->dreg = static_cast<u8>(n);
      gsu->withPrefix = true;
      return true;
    case 0x3:
      switch (n) {
        case 0xC: {
          // The count drops before the test, so entering with R12 at 0 wraps to 0xFFFF and loops
          // 65,536 times.
          const u16 count = static_cast<u16>(gsu->r[12] - 1);
          gsu->r[12] = count;
          setSZ(gsu, count);
          if (count != 0) setReg(gsu, 15, gsu->r[13]);
          return false;
        }
        case 0xD: gsu->alt1 = true; return true;
        case 0xE: gsu->alt2 = true; return true;
        case 0xF: gsu->alt1 = gsu->alt2 = true; return true;
        default:
          if (alt1) {
            ramWriteByte(gsu, gsu->r[n], static_cast<u8>(rs(gsu)));
          } else {
            ramWriteWord(gsu, gsu->r[n], rs(gsu));
          }
          return false;
      }
    case 0x4:
      switch (n) {
        case 0xC:
          if (alt1) {
            const u8 pixel = readPixel(gsu);
            g_cost += 20;
            setReg(gsu, gsu->dreg, pixel);
            gsu->s = false;
            gsu->z = pixel == 0;
          } else {
            plot(gsu);
          }
          return false;
        case 0xD: {
          const u16 v = rs(gsu);
          storeSZ(gsu, static_cast<u16>(v >> 8 | v << 8));
          return false;
        }
        case 0xE:
          if (alt1) {
            gsu->por = rs(gsu) & 0x1F;
          } else {
            setColor(gsu, static_cast<u8>(rs(gsu)));
          }
          return false;
        case 0xF: storeSZ(gsu, static_cast<u16>(~rs(gsu))); return false;
        default:
          // R0 to R11 can hold the address; the higher numbers are the special cases above.
          setReg(gsu, gsu->dreg, alt1 ? ramReadByte(gsu, gsu->r[n]) : ramReadWord(gsu, gsu->r[n]));
          return false;
      }
    case 0x5: add(gsu, alt2 ? static_cast<u16>(n) : gsu->r[n], alt1); return false;
    case 0x6:
      if (alt1 && alt2) {
        subtract(gsu, gsu->r[n], false);
      } else {
        setReg(gsu, gsu->dreg, subtract(gsu, alt2 ? static_cast<u16>(n) : gsu->r[n], alt1));
      }
      return false;
    case 0x7: {
      if (n == 0) {
        // Joins two high bytes: R7 = 0x1234 and R8 = 0x5678 give 0x1256.
        const u16 result = static_cast<u16>((gsu->r[7] & 0xFF00) | (gsu->r[8] >> 8));
        setReg(gsu, gsu->dreg, result);
        gsu->s = result & 0x8080;
        gsu->ov = result & 0xC0C0;
        gsu->cy = result & 0xE0E0;
        // Unlike the usual zero flag, z is set here when one of the masked bits is set; 0x1256
        // sets z, cy and ov but not s.
        gsu->z = result & 0xF0F0;
        return false;
      }
      const u16 operand = alt2 ? static_cast<u16>(n) : gsu->r[n];
      storeSZ(gsu, alt1 ? static_cast<u16>(rs(gsu) & ~operand) : static_cast<u16>(rs(gsu) & operand));
      return false;
    }
    case 0x8: multiply(gsu, alt2 ? static_cast<u16>(n) : gsu->r[n], !alt1); return false;
    case 0x9:
      switch (n) {
        // Stores to the address left by the last RAM access, which suits read-modify-write
        // sequences.
        case 0x0: ramWriteWord(gsu, gsu->ramAddr, rs(gsu)); return false;
        case 0x1:
        case 0x2:
        case 0x3:
        // Forms a return address n bytes past the next opcode, leaving room for the jump that
        // follows.
        case 0x4: setReg(gsu, 11, static_cast<u16>(gsu->r[15] + n)); return false;
        case 0x5: storeSZ(gsu, static_cast<u16>(static_cast<i8>(rs(gsu)))); return false;
        case 0x6: {
          const u16 v = rs(gsu);
          gsu->cy = v & 1;
          // An arithmetic shift would leave -1 at -1; the alt1 form yields 0 for it.
          const u16 result = (alt1 && v == 0xFFFF) ? 0 : static_cast<u16>(static_cast<i16>(v) >> 1);
          storeSZ(gsu, result);
          return false;
        }
        case 0x7: {
          const u16 v = rs(gsu);
          const u16 result = static_cast<u16>(v >> 1 | (gsu->cy ? 0x8000 : 0));
          gsu->cy = v & 1;
          storeSZ(gsu, result);
          return false;
        }
        case 0xE: {
          const u16 result = rs(gsu) & 0xFF;
          setReg(gsu, gsu->dreg, result);
          // The result is a byte, so its sign is bit 7 rather than bit 15.
          gsu->s = result & 0x80;
          gsu->z = result == 0;
          return false;
        }
        case 0xF: fractionalMultiply(gsu, alt1); return false;
        default:  // $98-$9D
          if (alt1) {
            // The byte in the pipe was fetched from the old bank, so the delay slot still comes
            // from there. The cache is cleared because its lines belong to the old bank and
            // window.
            gsu->pbr = gsu->r[n] & 0x7F;
            setReg(gsu, 15, rs(gsu));
            gsu->cbr = gsu->r[15] & 0xFFF0;
            invalidateCache(gsu);
          } else {
            setReg(gsu, 15, gsu->r[n]);
          }
          return false;
      }
    case 0xA: {
      const u8 operand = takeOperand(gsu);
      if (alt1) {
        // The operand is a word number, reaching even addresses up to 510: 0x85 means 0x010A. As
        // an immediate in the last branch, 0x85 becomes 0xFF85.
        setReg(gsu, n, ramReadWord(gsu, static_cast<u16>(operand << 1)));
      } else if (alt2) {
        ramWriteWord(gsu, static_cast<u16>(operand << 1), gsu->r[n]);
      } else {
        setReg(gsu, n, static_cast<u16>(static_cast<i8>(operand)));
      }
      return false;
    }
    case 0xB:
      if (gsu->withPrefix) {  // MOVES
        const u16 v = gsu->r[n];
        setReg(gsu, gsu->dreg, v);
        // MOVES shows bit 7 of the value in ov, while s and z describe the whole word.
        gsu->ov = v & 0x80;
        setSZ(gsu, v);
        return false;
      }
      // Selects the source alone; the destination set by an earlier prefix is kept.
      gsu->sreg = static_cast<u8>(n);
      return true;
    case 0xC: {
      if (n == 0) {
        const u16 result = rs(gsu) >> 8;
        setReg(gsu, gsu->dreg, result);
        gsu->s = result & 0x80;
        gsu->z = result == 0;
        return false;
      }
      const u16 operand = alt2 ? static_cast<u16>(n) : gsu->r[n];
      storeSZ(gsu, alt1 ? static_cast<u16>(rs(gsu) ^ operand) : static_cast<u16>(rs(gsu) | operand));
      return false;
    }
    case 0xD:
      if (n != 0xF) {
        const u16 result = static_cast<u16>(gsu->r[n] + 1);
        // Going through setReg means that stepping R14 also fetches the next ROM byte.
        setReg(gsu, n, result);
        setSZ(gsu, result);
      } else if (alt2 && alt1) {
        gsu->rombr = rs(gsu) & 0x7F;
      } else if (alt2) {
        gsu->rambr = rs(gsu) & 1;
      } else {
        setColor(gsu, gsu->romBuffer);
      }
      return false;
    case 0xE:
      if (n != 0xF) {
        const u16 result = static_cast<u16>(gsu->r[n] - 1);
        setReg(gsu, n, result);
        setSZ(gsu, result);
      } else {
        // With 0x9C in the buffer and 0x1234 in the source, the four forms below give 0xFF9C,
        // 0x9C34, 0x129C and 0x009C. The flags are left alone.
        const u8 b = gsu->romBuffer;
        u16 result;
        if (alt1 && alt2) {
          result = static_cast<u16>(static_cast<i8>(b));
        } else if (alt1) {
          result = static_cast<u16>(b << 8 | (rs(gsu) & 0xFF));
        } else if (alt2) {
          result = static_cast<u16>((rs(gsu) & 0xFF00) | b);
        } else {
          result = b;
        }
        setReg(gsu, gsu->dreg, result);
      }
      return false;
    case 0xF: {
      const u16 operand = operandWord(gsu);
      if (alt1) {
        setReg(gsu, n, ramReadWord(gsu, operand));
      } else if (alt2) {
        ramWriteWord(gsu, operand, gsu->r[n]);
      } else {
        // Loading R15 is a jump; the byte after the operand is already in the pipe and runs first.
        setReg(gsu, n, operand);
      }
      return false;
    }
  }
  return false;
}

static void step(Gsu* gsu) {
  g_cost = 0;
  const u8 op = gsu->pipe;
  // The next byte is fetched before execute runs, so a jump cannot cancel it. On a jump, the
  // following step fetches from the target while it runs this byte.
  gsu->pipe = fetch(gsu, gsu->r[15]);
  gsu->r15Written = false;
  // A prefix returns true and survives into the next step; an operation that used it returns false
  // and resets the selections.
  if (!execute(gsu, op)) clearPrefixes(gsu);
  if (!gsu->r15Written) gsu->r[15]++;
  // The budget is in master cycles: a cycle costs 2 of them at clsr 0 and 1 at clsr 1.
  gsu->budget -= gsu->clsr ? g_cost : 2 * g_cost;
}

void gsu_tick(Gsu* gsu, int masterCycles) {
  if (!gsu->go) return;
  // An instruction may overshoot, and the debt carries over: with 3 left, one costing 8 leaves -5,
  // which the next tick pays off first.
  gsu->budget += masterCycles;
  while (gsu->go && gsu->budget > 0) step(gsu);
  // Credit or debt from a finished program must not reach the next one.
  if (!gsu->go) gsu->budget = 0;
}

void gsu_run(Gsu* gsu) {
  for (u64 i = 0; i < kRunLimit && gsu->go; i++) step(gsu);
  gsu->budget = 0;
}

void gsu_handleState(Gsu* gsu, StateHandler* sh) {
  // The order of these calls is the layout of the saved data. Pointers and sizes are left out, as
  // is r15Written, which step clears before use.
  sh_handleWordArray(sh, gsu->r, 16);
  sh_handleBools(sh, &gsu->z, &gsu->cy, &gsu->s, &gsu->ov, &gsu->go, &gsu->alt1, &gsu->alt2,
                 &gsu->withPrefix, &gsu->irq, nullptr);
  sh_handleBytes(sh, &gsu->regLatch, &gsu->sreg, &gsu->dreg, &gsu->pbr, &gsu->rombr, &gsu->rambr,
                 &gsu->scbr, &gsu->scmr, &gsu->colr, &gsu->por, &gsu->bramr, &gsu->cfgr,
                 &gsu->clsr, &gsu->pipe, &gsu->romBuffer, nullptr);
  sh_handleWords(sh, &gsu->cbr, &gsu->ramAddr, nullptr);
  sh_handleByteArray(sh, gsu->cache, 512);
  for (bool& valid : gsu->cacheValid) sh_handleBools(sh, &valid, nullptr);
  sh_handleIntsS(sh, &gsu->budget, nullptr);
  // The length follows the fitted RAM, so saving and loading need the same ramSize.
  if (gsu->ram != nullptr && gsu->ramSize > 0) sh_handleByteArray(sh, gsu->ram, gsu->ramSize);
}

// A run leaves the budget at or a little below zero; far outside, adding a tick's
// cycles could overflow it.
static constexpr i32 kBudgetBound = 1 << 24;

const char* gsu_checkState(const Gsu* gsu) {
  // Register numbers index r[].
  if (gsu->sreg > 15) return "Super FX source register";
  if (gsu->dreg > 15) return "Super FX destination register";
  // The cost formulas multiply by clsr and expect 0 or 1, the values gsu_write can store.
  if (gsu->clsr > 1) return "Super FX clock select";
  if (gsu->budget < -kBudgetBound || gsu->budget > kBudgetBound) return "Super FX cycle budget";
  return nullptr;
}
