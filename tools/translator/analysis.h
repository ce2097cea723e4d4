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
  // Native code leaves for the CPU core here: an instruction it has no rendering for
  // (the CPU executes it, and the rest of the routine's ROM code after it). No successors.
  bool leave = false;
  std::string leaveWhy;  // the instruction, for the notes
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
  // Set when the analysis ran out of its budget: the whole routine is left to the
  // interpreter, and this says which limit it reached.
  std::string overBudget;
  // Every ROM byte the translation depends on (its own code and the code of the callees
  // whose return widths it relied on), as [first, last] 24-bit ranges.
  std::vector<std::pair<u32, u32>> spans;
  bool translated() const {
    if (!overBudget.empty()) return false;
    for (int n : entryNode)
      if (n >= 0) return true;
    return false;
  }
};

// Limits of one routine's analysis. Whatever the ROM holds, a routine costs at most this
// much; one that needs more is left to the interpreter.
struct AnalysisBudget {
  int nodes = 16384;         // instructions-in-a-width-state of the routine, over its entry states
  int work = 65536;          // nodes explored in all, callees followed for their widths included
  int instructions = 4096;   // distinct instruction addresses of the routine itself
  int callDepth = 48;        // nested callees followed; deeper ones may return in any widths
  double seconds = 2.0;      // processor time
  // Nodes of all the routines a catalogue translates: bounds the generated code.
  int catalogueNodes = 1 << 20;
};

// What a callee does that its callers' analysis needs.
struct CalleeSummary {
  int exits = 0xF;             // width states it may return in (bit mask)
  bool writesAnywhere = true;  // may write the stack anywhere above its return address
  // Otherwise the caller's stack bytes it may write, as positions from the caller's
  // stack pointer at the call (1 = the caller's top byte); none when lo > hi.
  int callerLo = 1, callerHi = 0;
  bool balanced = false;       // returns with the stack pointer it was entered with
  bool readsReturn = false;    // reads its return address: data after its call, or a moved return
  std::vector<std::pair<u32, u32>> spans;  // its own code bytes
  std::vector<u64> callees;    // summaries it relied on (their bytes count too)
};

struct Analyzer {
  RomReader rom;
  // Whether the routine's own instructions can be rendered (the emitter's check); a
  // state that reaches one that cannot is not translated. Callees are only followed
  // for their return widths, so their instructions need no rendering.
  std::function<bool(const TrNode&, std::string* why)> renderable;
  AnalysisBudget budget;
  // Callee summaries by (entry address, entry width state), kept across routines.
  std::map<u64, CalleeSummary> summaries;
  std::map<u64, bool> inProgress;
  // Spent by the routine being analysed.
  int work = 0;
  int depth = 0;
  double startSeconds = 0;
  std::string over;  // set when a limit is reached
};

// Instructions native code renders: everything except the mode switch, interrupts and
// waits, long calls and jumps, and indirect jumps and calls. At any other instruction a
// translated routine leaves for the CPU core; a callee followed only for its return
// widths that contains one may return in any widths.
bool analysis_translatable(u8 op);

// Translates the routine at `entry` for each width state whose bit is set in `states`
// (bit 3 = M8X8 ... bit 0 = M16X16).
TrRoutine analyze_routine(Analyzer& an, u32 entry, bool isLong, int states);
