// The comparison of two machines, first difference described.
#include "runtime/machine_diff.h"

#include <cstdio>
#include <cstring>

namespace {

// Shared by the comparers in one machine_diff call. The count doubles as the stop signal: unless
// every difference is counted, the first note closes the log and the remaining comparers and their
// loops fall through.
struct DiffLog {
  const DiffOptions& o;
  char* out;
  size_t len;
  int count;
  // Whether comparing goes on: always when counting, else until the first difference.
  bool open() const { return o.countAll || count == 0; }
  template <class... Args>
  void note(const char* format, Args... args) {
    // The count rises even when there is no buffer, so a caller may pass null or a zero length
    // just to learn whether the machines differ. Later notes leave the first description in place.
    if (count++ == 0 && out && len) snprintf(out, len, format, args...);
  }
};

// Equal memories are the usual outcome: memcmp settles them, and the element loops run
// only over a stretch that differs, to name the differences.
template <class T>
bool stretch_differs(const T* a, const T* b, int from, int to) {
  // The order test comes first because an empty or reversed stretch must not reach memcmp, where a
  // negative length would turn into a huge size.
  return to > from && std::memcmp(a + from, b + from, size_t(to - from) * sizeof(T)) != 0;
}

// Elements [0, n) of two memories outside [skipFrom, skipTo], named "what $where" with
// `digits` hex digits of base + index.
template <class T>
void compare_memory(DiffLog& log, const char* what, int digits, u32 base, const T* a, const T* b, int n,
                    int skipFrom = 0, int skipTo = -1) {
  if (!a || !b || !log.open()) return;
  // The window is clamped to the memory, leaving [0, below) and [above, n) to compare. Skipping
  // $1F00 to $1FFF gives below = $1F00 and above = $2000; the default 0 to -1 gives 0 for both, so
  // the second stretch covers everything.
  const int below = skipFrom < 0 ? 0 : (skipFrom > n ? n : skipFrom);
  const int above = skipTo + 1 < below ? below : (skipTo + 1 > n ? n : skipTo + 1);
  if (!stretch_differs(a, b, 0, below) && !stretch_differs(a, b, above, n)) return;
  const int valueDigits = int(2 * sizeof(T));
  for (int i = 0; i < n && log.open(); i++) {
    // The loop walks the whole memory, so the window has to be left out again here, or its
    // permitted differences would be reported.
    if (i >= skipFrom && i <= skipTo) continue;
    if (a[i] != b[i])
      log.note("%s $%0*X %s=%0*X %s=%0*X", what, digits, unsigned(base + u32(i)), log.o.nameA, valueDigits,
               unsigned(a[i]), log.o.nameB, valueDigits, unsigned(b[i]));
  }
}

// A byte index is split into row, dot and byte: index 2060 is row 1 with 12 left over, hence dot
// 1, byte 4.
void compare_picture(DiffLog& log, const u8* a, const u8* b) {
  if (!a || !b || !log.open() || std::memcmp(a, b, kDiffPictureBytes) == 0) return;
  for (int i = 0; i < kDiffPictureBytes && log.open(); i++)
    if (a[i] != b[i])
      // Rows of 2048 bytes, 8 per dot (two pixels of 4 bytes).
      log.note("picture row %d dot %d byte %d %s=%02X %s=%02X", i / kDiffPictureRowBytes,
               i % kDiffPictureRowBytes / 8, i % 8, log.o.nameA, a[i], log.o.nameB, b[i]);
}

void compare_registers(DiffLog& log, const DiffRegs& a, const DiffRegs& b) {
  // The mask touches P alone and is applied to both sides before the comparison, so the values
  // printed for P are the masked ones.
  const u8 f = log.o.flags;
  const struct {
    u32 bit;
    const char* name;
    unsigned x, y;
  } regs[] = {{kDiffA, "A", a.a, b.a},         {kDiffX, "X", a.x, b.x},
              {kDiffY, "Y", a.y, b.y},         {kDiffS, "S", a.sp, b.sp},
              {kDiffD, "D", a.dp, b.dp},       {kDiffDB, "DB", a.dbr, b.dbr},
              {kDiffP, "P", unsigned(a.p & f), unsigned(b.p & f)}, {kDiffE, "E", a.e, b.e},
              {kDiffPB, "PB", a.pbr, b.pbr},   {kDiffPC, "PC", a.pc, b.pc}};
  for (const auto& r : regs)
    if ((log.o.compare & r.bit) && r.x != r.y && log.open())
      log.note("cpu register %s %s=%04X %s=%04X", r.name, log.o.nameA, r.x, log.o.nameB, r.y);
}

void compare_dma(DiffLog& log, const u8* a, const u8* b) {
  if (!(log.o.compare & kDiffDma)) return;
  for (int i = 0; i < 8 * 13 && log.open(); i++) {
    if (a[i] == b[i]) continue;
    // Each channel takes 13 bytes, the last being its enable bit: index 17 is register $4314,
    // index 25 the enable of channel 1.
    if (i % 13 == 12)
      log.note("hdma enable of channel %d %s=%d %s=%d", i / 13, log.o.nameA, a[i], log.o.nameB, b[i]);
    else
      log.note("dma register $43%X%X %s=%02X %s=%02X", i / 13, i % 13, log.o.nameA, a[i], log.o.nameB, b[i]);
  }
}

void compare_parts(DiffLog& log, const DiffStatePart* a, const DiffStatePart* b) {
  for (int k = 0; k < kDiffStateParts && log.open(); k++) {
    const DiffStatePart& x = a[k];
    const DiffStatePart& y = b[k];
    // Parts are paired by slot, not searched by name: a component must sit at the same index on
    // both sides, otherwise it is passed over silently.
    if (!x.name || !y.name || !x.bytes || !y.bytes || std::strcmp(x.name, y.name) != 0) continue;
    // A length mismatch counts as one difference and the contents are skipped, since the loop
    // below runs to x.size and could read past a shorter y.
    if (x.size != y.size) {
      log.note("%s state length %s=%d %s=%d", x.name, log.o.nameA, x.size, log.o.nameB, y.size);
      continue;
    }
    if (std::memcmp(x.bytes, y.bytes, size_t(x.size)) == 0) continue;
    for (int i = 0; i < x.size && log.open(); i++)
      if (x.bytes[i] != y.bytes[i])
        log.note("%s state byte $%04X %s=%02X %s=%02X", x.name, unsigned(i), log.o.nameA, x.bytes[i], log.o.nameB,
                 y.bytes[i]);
  }
}

}  // namespace

int machine_diff(const MachineView& a, const MachineView& b, const DiffOptions& o, char* out, size_t len) {
  DiffLog log{o, out, len, 0};
  // Only work RAM gets the skip window. With bus addresses, offset $1234 is named $7E1234,
  // otherwise $01234.
  compare_memory(log, "wram", o.wramBusAddress ? 6 : 5, o.wramBusAddress ? 0x7E0000u : 0u, a.wram, b.wram, 0x20000,
                 o.skipFrom, o.skipTo);
  compare_memory(log, "vram word", 4, 0, a.vram, b.vram, 0x8000);
  compare_memory(log, "cgram word", 2, 0, a.cgram, b.cgram, 256);
  compare_memory(log, "oam word", 2, 0, a.oam, b.oam, 256);
  compare_memory(log, "high oam", 2, 0, a.oamHigh, b.oamHigh, 32);
  compare_memory(log, "audio ram", 4, 0, a.aram, b.aram, 0x10000);
  compare_picture(log, a.picture, b.picture);
  if (log.open()) compare_registers(log, a.regs, b.regs);
  if (log.open()) compare_dma(log, a.dma, b.dma);
  if ((o.compare & kDiffClock) && a.clock != b.clock && log.open())
    log.note("master clock %s=%llu %s=%llu", o.nameA, static_cast<unsigned long long>(a.clock), o.nameB,
             static_cast<unsigned long long>(b.clock));
  compare_parts(log, a.parts, b.parts);
  return log.count;
}
