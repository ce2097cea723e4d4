#include "tools/translator/analysis.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <set>

#include "tools/translator/opcodes.h"

bool analysis_translatable(u8 op) { return op_info(op).translated; }

namespace {

u64 key(u32 addr, int st) { return (u64(addr) << 2) | u64(st); }

// Processor time of this process: a busy machine does not change what is translated.
double now_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

constexpr int kNoCopy = INT32_MIN;

// What the routine has pushed since its entry, as far as PLP needs it. `bytes` holds one
// character per byte, newest last: '0'-'3' a status byte PHP pushed in that width state
// and nothing has written since, '.' any other byte. Only the newest bytes are kept.
// `depth` is the number of bytes pushed since the entry (negative once the routine has
// pulled its return address and beyond), when `known`. PLP of an untouched PHP byte
// restores that byte's widths; anything else leaves every state possible, chosen at run
// time from the pulled byte.
struct StackImage {
  std::string bytes;
  int depth = 0;
  bool known = true;
  // The depth at which TSX (16-bit X) or TSC copied the stack pointer into X or A, while
  // that register still holds it: TXS or TCS then restores a stack pointer the image
  // knows. kNoCopy when the register holds something else.
  int spInX = kNoCopy, spInA = kNoCopy;
  bool operator<(const StackImage& o) const {
    if (known != o.known) return known < o.known;
    if (depth != o.depth) return depth < o.depth;
    if (spInX != o.spInX) return spInX < o.spInX;
    if (spInA != o.spInA) return spInA < o.spInA;
    return bytes < o.bytes;
  }
  bool operator==(const StackImage& o) const {
    return known == o.known && depth == o.depth && spInX == o.spInX && spInA == o.spInA && bytes == o.bytes;
  }
};
constexpr size_t kStackImageMax = 32;
// Stack images one instruction may be analysed with in one width state; further ones
// are widened to "nothing known", so loops that push on some paths reach a fixed point.
constexpr int kImagesPerSite = 8;
const StackImage kUnknownStack{"", 0, false, kNoCopy, kNoCopy};

// Callee whose return widths and stack use are not known: anything is possible.
const CalleeSummary kUnknownCallee{};

struct NodeKey {
  u32 addr;
  int st;
  StackImage stack;
  bool operator<(const NodeKey& o) const {
    if (addr != o.addr) return addr < o.addr;
    if (st != o.st) return st < o.st;
    return stack < o.stack;
  }
};

// Stack bytes pushed (> 0) or pulled (< 0) by an instruction in width state `st`;
// 0 for calls, returns and interrupts (JSR and its return are balanced by the callee).
int stack_effect(u8 op, int st) {
  return op_info(op).flow == OF_NEXT ? cpu_opStackBytes(op, st & 2, st & 1) : 0;
}

// Whether an instruction may change X or A (calls may change anything).
bool writes_x(const OpInfo& info) { return (info.writes & OR_X) || info.flow == OF_CALL; }
bool writes_a(const OpInfo& info) { return (info.writes & OR_A) || info.flow == OF_CALL; }

struct Explore {
  Analyzer& an;
  std::vector<TrNode> nodes;
  std::vector<StackImage> stacks;  // per node, at the instruction
  std::map<NodeKey, int> index;
  std::map<u64, int> siteImages;   // stack images per (address, state)
  std::vector<std::pair<u32, u32>> spans;  // code bytes read, unmerged
  std::vector<u64> callees;
  int exitMask = 0;
  bool writesAnywhere = false;  // some path may write anywhere above the return address
  int callerLo = 1 << 30, callerHi = -1;  // the caller's stack positions written, if any
  bool balanced = true;       // every return leaves the stack pointer as at entry
  // Some path reads its own return address (pulls it, or reads it through the stack):
  // a routine that takes parameters placed after its call, or moves its return.
  bool readsReturn = false;
  std::string error;
  bool render;  // the routine being translated (not a callee followed for its widths)
  int* ownNodes = nullptr;
  std::set<u32>* ownInstructions = nullptr;

  Explore(Analyzer& a, bool r) : an(a), render(r) {}

  bool spend(u32 addr) {
    char msg[160];
    if (render) {
      ownInstructions->insert(addr);
      if (++*ownNodes > an.budget.nodes) {
        snprintf(msg, sizeof msg, "over budget: more than %d instructions-in-a-width-state", an.budget.nodes);
        an.over = msg;
      } else if (int(ownInstructions->size()) > an.budget.instructions) {
        snprintf(msg, sizeof msg, "over budget: more than %d instructions", an.budget.instructions);
        an.over = msg;
      }
    }
    if (an.over.empty() && ++an.work > an.budget.work) {
      snprintf(msg, sizeof msg, "over budget: more than %d instructions explored with its callees", an.budget.work);
      an.over = msg;
    }
    if (an.over.empty() && an.work % 256 == 0 && now_seconds() - an.startSeconds > an.budget.seconds) {
      snprintf(msg, sizeof msg, "over budget: more than %.1f s of processor time", an.budget.seconds);
      an.over = msg;
    }
    return an.over.empty();
  }

  // The node for `addr` in state `st` with `stack`, queued when new; -1 over budget.
  int node(u32 addr, int st, const StackImage& stack, std::vector<std::pair<u32, int>>& work) {
    NodeKey k{addr, st, stack};
    auto it = index.find(k);
    if (it != index.end()) return it->second;
    int& images = siteImages[key(addr, st)];
    if (!(stack == kUnknownStack)) {
      if (images >= kImagesPerSite) return node(addr, st, kUnknownStack, work);
      images++;
    }
    if (!spend(addr)) return -1;
    int id = int(nodes.size());
    TrNode n{};
    n.addr = addr;
    n.state = u8(st);
    nodes.push_back(n);
    stacks.push_back(stack);
    index[k] = id;
    work.push_back({addr, id});
    return id;
  }

  int readByte(u32 addr) {
    int v = an.rom(addr);
    if (v >= 0) spans.push_back({addr, addr});
    return v;
  }

  // A write at stack positions [lo, hi] from the stack pointer (1 = the top byte): the
  // routine's own bytes there are no longer what it pushed, and bytes above its return
  // address are its caller's.
  void stackWrite(StackImage& s, int lo, int hi) {
    lo = std::max(lo, 1);  // at or below the stack pointer: free space
    if (lo > hi) return;
    int size = int(s.bytes.size());
    for (int p = lo; p <= std::min(hi, size); p++) s.bytes[size_t(size - p)] = '.';
    if (!s.known) {
      if (hi > size) writesAnywhere = true;
      return;
    }
    // Position p is at depth - p + 1 from the entry; 0 and -1 hold the return address.
    int first = std::max(lo, s.depth + 3);
    if (first > hi) return;
    callerLo = std::min(callerLo, first - s.depth - 2);
    callerHi = std::max(callerHi, hi - s.depth - 2);
  }

  void push(StackImage& s, char c, int n) {
    for (int i = 0; i < n; i++) {
      s.bytes.push_back(c);
      s.depth++;
      if (!s.known) {
        writesAnywhere = true;  // where the stack pointer is is not known
      } else if (s.depth <= -2) {  // pulled past the return address: the caller's byte
        callerLo = std::min(callerLo, -s.depth - 1);
        callerHi = std::max(callerHi, -s.depth - 1);
      }
    }
    if (s.bytes.size() > kStackImageMax) s.bytes.erase(0, s.bytes.size() - kStackImageMax);
  }

  // Pops `n` bytes; the first popped (the top), or '?' when it is not in the image.
  char pull(StackImage& s, int n) {
    char first = '?';
    for (int i = 0; i < n; i++) {
      char c = s.bytes.empty() ? '?' : s.bytes.back();
      if (!s.bytes.empty()) s.bytes.pop_back();
      if (i == 0) first = c;
      s.depth--;
    }
    return first;
  }

  bool run(u32 entry, int st0);
};

const CalleeSummary& callee_summary(Analyzer& an, u32 target, int st, std::vector<u64>& callees);
void merge_spans(std::vector<std::pair<u32, u32>>& v);

bool Explore::run(u32 entry, int st0) {
  std::vector<std::pair<u32, int>> work;
  if (node(entry, st0, StackImage{}, work) < 0) {
    error = an.over;
    return false;
  }
  char msg[128];
  while (!work.empty()) {
    auto [addr, id] = work.back();
    work.pop_back();
    int st = nodes[id].state;
    bool m8 = st & 2, x8 = st & 1;
    int op = readByte(addr);
    if (op < 0) {
      snprintf(msg, sizeof msg, "code at $%06X is outside the ROM image", addr);
      error = msg;
      return false;
    }
    int len = op_length(u8(op), m8, x8);
    u8 b[4] = {u8(op), 0, 0, 0};
    for (int i = 1; i < len; i++) {
      u32 a = (addr & 0xFF0000) | u16(addr + i);
      int v = readByte(a);
      if (v < 0) {
        snprintf(msg, sizeof msg, "code at $%06X is outside the ROM image", a);
        error = msg;
        return false;
      }
      b[i] = u8(v);
    }
    for (int i = 0; i < 4; i++) nodes[id].bytes[i] = b[i];
    nodes[id].len = u8(len);
    if (!analysis_translatable(u8(op))) {
      if (!render) {
        snprintf(msg, sizeof msg, "%s at $%06X is not translated", op_info(u8(op)).mnem, addr);
        error = msg;
        return false;
      }
      nodes[id].leave = true;
      nodes[id].leaveWhy = op_info(u8(op)).mnem;
      continue;
    }
    std::string why;
    if (render && an.renderable && !an.renderable(nodes[id], &why)) {
      nodes[id].leave = true;
      nodes[id].leaveWhy = std::string(op_info(u8(op)).mnem) + ": " + why;
      continue;
    }
    u32 bank = addr & 0xFF0000;
    u32 next = bank | u16(addr + len);
    std::vector<int> succ;
    StackImage stack = stacks[id];
    const OpInfo& info = op_info(u8(op));
    char pulled = '?';
    if (op == 0x1B || op == 0x9A) {
      // A new stack pointer: the one copied before, or nothing known is on top any more.
      int copy = op == 0x1B ? stack.spInA : (x8 ? kNoCopy : stack.spInX);
      if (copy == kNoCopy || copy > stack.depth) {
        stack = kUnknownStack;
      } else {
        int a = stack.spInA, x = stack.spInX;
        pull(stack, stack.depth - copy);
        stack.spInA = a;
        stack.spInX = x;
      }
    } else {
      int fx = stack_effect(u8(op), st);
      if (fx > 0) push(stack, op == 0x08 ? char('0' + st) : '.', fx);
      if (fx < 0) {
        if (stack.known && stack.depth + fx < 0 && op != 0x60 && op != 0x6B && op != 0x40) readsReturn = true;
        pulled = pull(stack, -fx);
      }
    }
    // A read through the stack above the routine's own pushes reaches its return address.
    if ((info.mode == OM_SR || info.mode == OM_ISRY) && info.access != OA_WRITE && stack.known) {
      const int lo = b[1], hi = b[1] + (info.mode == OM_ISRY || op_wide(u8(op), m8, x8) ? 1 : 0);
      if (hi >= stack.depth + 1 && lo <= stack.depth + 2) readsReturn = true;
    }
    if (info.mode == OM_SR && info.access == OA_WRITE)
      stackWrite(stack, b[1], b[1] + (op_wide(u8(op), m8, x8) ? 1 : 0));
    if (op == 0xBA) stack.spInX = x8 ? kNoCopy : stack.depth;
    else if (writes_x(info) || (op == 0xE2 && (b[1] & 0x10)) || op == 0x28) stack.spInX = kNoCopy;
    if (op == 0x3B) stack.spInA = stack.depth;
    else if (writes_a(info) || op == 0x28) stack.spInA = kNoCopy;
    int exits = 0;
    if (op == 0x20) {
      const CalleeSummary& c = callee_summary(an, bank | u16(b[1] | b[2] << 8), st, callees);
      // A callee that reads data after its call (or moves its return) does not come back
      // to the next byte: what follows the call may be data, so the analysis stops there
      // and native code leaves for the CPU where the callee returned.
      exits = c.readsReturn ? 0 : c.exits;
      if (c.writesAnywhere) {
        writesAnywhere = true;
        for (char& ch : stack.bytes) ch = '.';
      }
      stackWrite(stack, c.callerLo, c.callerHi);
      if (!c.balanced) stack = kUnknownStack;
    }
    if (!an.over.empty()) {
      error = an.over;
      return false;
    }
    auto to = [&](u32 a, int s) { succ.push_back(node(a, s, stack, work)); };
    if (info.mode == OM_REL8) {
      u32 t = bank | u16(addr + 2 + i8(b[1]));
      to(t, st);
      if (op != 0x80) to(next, st);
    } else if (op == 0x82) {
      to(bank | u16(addr + 3 + (b[1] | b[2] << 8)), st);
    } else if (op == 0x4C) {
      to(bank | u16(b[1] | b[2] << 8), st);
    } else if (op == 0x60 || op == 0x6B) {
      exitMask |= 1 << st;
      if (op == 0x6B || !stack.known || stack.depth != 0) balanced = false;
    } else if (op == 0xC2 || op == 0xE2) {
      int p = (m8 ? 0x20 : 0) | (x8 ? 0x10 : 0);
      p = op == 0xC2 ? (p & ~b[1]) : (p | b[1]);
      to(next, wstate(p & 0x20, p & 0x10));
    } else if (op == 0x28) {  // PLP: widths come from the stack
      if (pulled >= '0' && pulled <= '3') {
        to(next, pulled - '0');
      } else {
        for (int s = 3; s >= 0; s--) to(next, s);
      }
    } else if (op == 0x20) {
      for (int s = 3; s >= 0; s--)
        if (exits & (1 << s)) to(next, s);
    } else {
      to(next, st);
    }
    for (int n : succ)
      if (n < 0) {
        error = an.over;
        return false;
      }
    nodes[id].succ = succ;
  }
  return true;
}

// What a callee does, given its entry state. A callee that cannot be followed (an
// instruction that is not translated, recursion, too deep a call chain) may do anything.
const CalleeSummary& callee_summary(Analyzer& an, u32 target, int st, std::vector<u64>& callees) {
  u64 k = key(target, st);
  auto it = an.summaries.find(k);
  if (it != an.summaries.end()) {
    callees.push_back(k);
    return it->second;
  }
  if (an.inProgress[k] || an.depth >= an.budget.callDepth || !an.over.empty()) return kUnknownCallee;
  an.inProgress[k] = true;
  an.depth++;
  Explore e(an, false);
  bool ok = e.run(target, st);
  an.depth--;
  an.inProgress.erase(k);
  if (!an.over.empty()) return kUnknownCallee;  // the routine is abandoned: nothing cached
  CalleeSummary s;
  if (ok) {
    s.exits = e.exitMask ? e.exitMask : 0xF;  // never returns on any followed path: unknown
    s.writesAnywhere = e.writesAnywhere;
    if (e.callerLo <= e.callerHi) {
      s.callerLo = e.callerLo;
      s.callerHi = e.callerHi;
    }
    s.balanced = e.balanced && e.exitMask;
    s.readsReturn = e.readsReturn;
  }
  merge_spans(e.spans);
  s.spans = std::move(e.spans);
  s.callees = std::move(e.callees);
  callees.push_back(k);
  return an.summaries[k] = std::move(s);
}

void merge_spans(std::vector<std::pair<u32, u32>>& v) {
  std::sort(v.begin(), v.end());
  std::vector<std::pair<u32, u32>> out;
  for (auto [a, b] : v) {
    if (!out.empty() && a <= out.back().second + 1)
      out.back().second = std::max(out.back().second, b);
    else
      out.push_back({a, b});
  }
  v = std::move(out);
}

}  // namespace

TrRoutine analyze_routine(Analyzer& an, u32 entry, bool isLong, int states) {
  TrRoutine r;
  r.entry = entry;
  r.isLong = isLong;
  an.work = 0;
  an.depth = 0;
  an.over.clear();
  an.startSeconds = now_seconds();
  int ownNodes = 0;
  std::set<u32> ownInstructions;
  std::vector<std::pair<u32, u32>> bytes;
  std::vector<u64> callees;
  std::map<NodeKey, int> merged;
  for (int st = 3; st >= 0; st--) {
    if (!(states & (1 << st))) continue;
    Explore e(an, true);
    e.ownNodes = &ownNodes;
    e.ownInstructions = &ownInstructions;
    bool ok = e.run(entry, st);
    if (!an.over.empty()) {
      TrRoutine out;
      out.entry = entry;
      out.isLong = isLong;
      out.overBudget = an.over;
      return out;
    }
    if (!ok) {
      r.failure[st] = e.error;
      continue;
    }
    bytes.insert(bytes.end(), e.spans.begin(), e.spans.end());
    callees.insert(callees.end(), e.callees.begin(), e.callees.end());
    // Merge into the routine, renumbering nodes; shared (address, state, stack) nodes are kept once.
    std::vector<int> remap(e.nodes.size());
    for (size_t i = 0; i < e.nodes.size(); i++) {
      NodeKey k{e.nodes[i].addr, e.nodes[i].state, e.stacks[i]};
      auto it = merged.find(k);
      if (it != merged.end()) {
        remap[i] = it->second;
      } else {
        remap[i] = int(r.nodes.size());
        merged[k] = remap[i];
        r.nodes.push_back(e.nodes[i]);
        r.nodes.back().succ.clear();
      }
    }
    for (size_t i = 0; i < e.nodes.size(); i++) {
      TrNode& n = r.nodes[remap[i]];
      if (n.succ.empty())
        for (int s : e.nodes[i].succ) n.succ.push_back(remap[s]);
    }
    r.entryNode[st] = remap[0];
  }
  // The callees' bytes, transitively, count as the routine's.
  std::set<u64> seen;
  while (!callees.empty()) {
    u64 k = callees.back();
    callees.pop_back();
    if (!seen.insert(k).second) continue;
    auto it = an.summaries.find(k);
    if (it == an.summaries.end()) continue;
    bytes.insert(bytes.end(), it->second.spans.begin(), it->second.spans.end());
    callees.insert(callees.end(), it->second.callees.begin(), it->second.callees.end());
  }
  merge_spans(bytes);
  r.spans = std::move(bytes);
  // Order nodes by address, then state, so the emitted code reads like the ROM.
  std::vector<int> order(r.nodes.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    if (r.nodes[a].addr != r.nodes[b].addr) return r.nodes[a].addr < r.nodes[b].addr;
    return r.nodes[a].state > r.nodes[b].state;
  });
  std::vector<int> pos(order.size());
  for (size_t i = 0; i < order.size(); i++) pos[order[i]] = int(i);
  std::vector<TrNode> sorted;
  for (int i : order) {
    TrNode n = r.nodes[i];
    for (int& s : n.succ) s = pos[s];
    sorted.push_back(n);
  }
  r.nodes = std::move(sorted);
  for (int& e : r.entryNode)
    if (e >= 0) e = pos[e];
  return r;
}
