#include "tools/translator/analysis.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "tools/translator/opcodes.h"

namespace {

}  // namespace

bool analysis_translatable(u8 op) {
  switch (op) {
    case 0xFB: case 0x40: case 0x00: case 0x02: case 0xCB: case 0xDB: case 0x22: case 0x5C:
    case 0x6C: case 0x7C: case 0xFC: case 0xDC:
      return false;
    default:
      return true;
  }
}

namespace {

u64 key(u32 addr, int st) { return (u64(addr) << 2) | u64(st); }

// What the routine has pushed since its entry, one character per byte, newest last:
// '0'-'3' a status byte pushed by PHP in that width state, '.' any other byte. Bytes
// below are the caller's (unknown). PLP of a byte PHP pushed restores that byte's
// widths; anything else (the stack pointer set by TCS/TXS, a pull below the routine's
// own pushes) leaves every state possible. Kept to the newest bytes so that loops
// pushing without pulling reach a fixed point.
using StackImage = std::string;
constexpr size_t kStackImageMax = 32;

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

void stack_push(StackImage& s, char c, int n) {
  for (int i = 0; i < n; i++) s.push_back(c);
  if (s.size() > kStackImageMax) s.erase(0, s.size() - kStackImageMax);
}

// Pops `n` bytes; the last popped (the top at the start), or '?' when it was the caller's.
char stack_pull(StackImage& s, int n) {
  char first = '?';
  for (int i = 0; i < n; i++) {
    char c = s.empty() ? '?' : s.back();
    if (!s.empty()) s.pop_back();
    if (i == 0) first = c;
  }
  return first;
}

// Stack bytes pushed (> 0) or pulled (< 0) by an instruction in width state `st`;
// 0 for the rest (JSR and its return are balanced by the callee).
int stack_effect(u8 op, int st) {
  int m = st & 2 ? 1 : 2, x = st & 1 ? 1 : 2;
  switch (op) {
    case 0x48: return m;
    case 0x68: return -m;
    case 0xDA: case 0x5A: return x;
    case 0xFA: case 0x7A: return -x;
    case 0x8B: case 0x4B: case 0x08: return 1;
    case 0xAB: case 0x28: return -1;
    case 0x0B: case 0xF4: case 0xD4: case 0x62: return 2;
    case 0x2B: return -2;
    default: return 0;
  }
}

struct Explore {
  Analyzer& an;
  std::vector<TrNode> nodes;
  std::vector<StackImage> stacks;  // per node, at the instruction
  std::map<NodeKey, int> index;
  std::set<u32> bytes;
  int exitMask = 0;
  std::string error;
  bool render;  // the routine being translated (not a callee followed for its widths)

  Explore(Analyzer& a, bool r) : an(a), render(r) {}

  int node(u32 addr, int st, const StackImage& stack, std::vector<std::pair<u32, int>>& work) {
    NodeKey k{addr, st, stack};
    auto it = index.find(k);
    if (it != index.end()) return it->second;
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
    if (v >= 0) bytes.insert(addr);
    return v;
  }

  bool run(u32 entry, int st0);
};

int callee_exits(Analyzer& an, u32 target, int st, std::set<u32>& bytes);

bool Explore::run(u32 entry, int st0) {
  std::vector<std::pair<u32, int>> work;
  node(entry, st0, "", work);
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
    if (!analysis_translatable(u8(op))) {
      snprintf(msg, sizeof msg, "%s at $%06X is not translated", op_info(u8(op)).mnem, addr);
      error = msg;
      return false;
    }
    for (int i = 0; i < 4; i++) nodes[id].bytes[i] = b[i];
    nodes[id].len = u8(len);
    std::string why;
    if (render && an.renderable && !an.renderable(nodes[id], &why)) {
      snprintf(msg, sizeof msg, "%s at $%06X: ", op_info(u8(op)).mnem, addr);
      error = msg + why;
      return false;
    }
    u32 bank = addr & 0xFF0000;
    u32 next = bank | u16(addr + len);
    std::vector<int> succ;
    StackImage stack = stacks[id];
    char pulled = '?';
    if (op == 0x1B || op == 0x9A) {
      stack.clear();  // a new stack pointer: nothing known is on top any more
    } else {
      int fx = stack_effect(u8(op), st);
      if (fx > 0) stack_push(stack, op == 0x08 ? char('0' + st) : '.', fx);
      if (fx < 0) pulled = stack_pull(stack, -fx);
    }
    auto to = [&](u32 a, int s) {
      int n = node(a, s, stack, work);
      succ.push_back(n);
    };
    const OpInfo& info = op_info(u8(op));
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
      int exits = callee_exits(an, bank | u16(b[1] | b[2] << 8), st, bytes);
      for (int s = 3; s >= 0; s--)
        if (exits & (1 << s)) to(next, s);
    } else {
      to(next, st);
    }
    nodes[id].succ = succ;
  }
  return true;
}

// Width states a callee can return with, given its entry state. A callee that cannot be
// followed (or recursion) leaves every state possible.
int callee_exits(Analyzer& an, u32 target, int st, std::set<u32>& bytes) {
  u64 k = key(target, st);
  auto it = an.summaries.find(k);
  if (it != an.summaries.end()) {
    bytes.insert(it->second.second.begin(), it->second.second.end());
    return it->second.first;
  }
  if (an.inProgress[k]) return 0xF;
  an.inProgress[k] = true;
  Explore e(an, false);
  int mask = e.run(target, st) ? e.exitMask : 0xF;
  if (mask == 0) mask = 0xF;  // never returns on any followed path
  an.inProgress[k] = false;
  an.summaries[k] = {mask, std::vector<u32>(e.bytes.begin(), e.bytes.end())};
  bytes.insert(e.bytes.begin(), e.bytes.end());
  return mask;
}

}  // namespace

TrRoutine analyze_routine(Analyzer& an, u32 entry, bool isLong, int states) {
  TrRoutine r;
  r.entry = entry;
  r.isLong = isLong;
  std::set<u32> bytes;
  std::map<NodeKey, int> merged;
  for (int st = 3; st >= 0; st--) {
    if (!(states & (1 << st))) continue;
    Explore e(an, true);
    if (!e.run(entry, st)) {
      r.failure[st] = e.error;
      continue;
    }
    bytes.insert(e.bytes.begin(), e.bytes.end());
    // Merge into the routine, renumbering nodes; shared (address, state) pairs are kept once.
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
  for (u32 a : bytes) {
    if (!r.spans.empty() && r.spans.back().second + 1 == a)
      r.spans.back().second = a;
    else
      r.spans.push_back({a, a});
  }
  return r;
}
