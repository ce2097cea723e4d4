// Control-flow recovery and register-width tracking of one routine, from its entry
// address over the ROM as the console maps it.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "snes/types.h"

// The ROM as the CPU sees it: the byte at a 24-bit address, or -1 where the address
// is not cartridge ROM (work RAM, I/O, open bus, battery RAM).
using RomReader = std::function<int(u32 addr)>;

// Width state: bit 1 = M (8-bit accumulator), bit 0 = X (8-bit index).
inline int wstate(bool m8, bool x8) { return (m8 ? 2 : 0) | (x8 ? 1 : 0); }

struct TrNode {
  u32 addr;  // 24-bit address of the instruction
  u8 state;  // width state the instruction is translated for
  u8 bytes[4];
  u8 len;
  // Node indices control can go to next. For a conditional branch [taken, not taken];
  // otherwise the one successor, or several after PLP or a call whose return widths
  // differ by path (chosen at run time from flagM/flagX).
  std::vector<int> succ;
};

struct TrRoutine {
  u32 entry = 0;
  bool isLong = false;
  std::vector<TrNode> nodes;
  int entryNode[4] = {-1, -1, -1, -1};  // by width state; -1: not translated
  std::string failure[4];                // why a requested state was not translated
  // Every ROM byte the translation depends on (its own code and the code of the callees
  // whose return widths it relied on), as [first, last] 24-bit ranges.
  std::vector<std::pair<u32, u32>> spans;
  bool translated() const {
    for (int n : entryNode)
      if (n >= 0) return true;
    return false;
  }
};

struct Analyzer {
  RomReader rom;
  // Whether the routine's own instructions can be rendered (the emitter's check); a
  // state that reaches one that cannot is not translated. Callees are only followed
  // for their return widths, so their instructions need no rendering.
  std::function<bool(const TrNode&, std::string* why)> renderable;
  // Return width states of a callee per entry state (bit mask over the four states).
  std::map<u64, std::pair<int, std::vector<u32>>> summaries;  // with the bytes they read
  std::map<u64, bool> inProgress;
};

// Instructions a translated routine may contain: everything except the mode switch,
// interrupts and waits, long calls and jumps, and indirect jumps and calls.
bool analysis_translatable(u8 op);

// Translates the routine at `entry` for each width state whose bit is set in `states`
// (bit 3 = M8X8 ... bit 0 = M16X16).
TrRoutine analyze_routine(Analyzer& an, u32 entry, bool isLong, int states);
