// The translator's analysis and emitter over random code: every routine entry the
// bytes allow, in all four width states.
//
// Input: bytes 0-1 the entry's offset, byte 2 its kind (bit 0: long) and width
// states (bits 4-7); the rest is code at $00:8000 on (and its mirror at $80:8000);
// every other address is not ROM. The code is capped at one 32 KiB bank: the
// analysis follows every path it finds, and the bank bounds the work per run.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tools/translator/analysis.h"
#include "tools/translator/emit.h"

namespace {
constexpr size_t kCodeLimit = 0x8000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const FuzzBytes code(data + 3, data + 3 + (size - 3 < kCodeLimit ? size - 3 : kCodeLimit));
  const u32 entry = 0x8000 | ((data[0] | data[1] << 8) % code.size());
  Analyzer an;
  an.rom = [&code](u32 addr) -> int {
    if ((addr & 0x7FFFFF) < 0x8000 || (addr & 0x7FFFFF) >= 0x8000 + code.size()) return -1;
    return code[addr & 0x7FFF];
  };
  an.renderable = [](const TrNode& n, std::string* why) {
    return emit_instruction(n, nullptr, nullptr, why);
  };
  const int states = data[2] >> 4 != 0 ? data[2] >> 4 : 0xF;
  TrRoutine routine = analyze_routine(an, entry, (data[2] & 1) != 0, states);
  if (routine.translated()) emit_routine(routine);
  return 0;
}
