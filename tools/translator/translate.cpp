/*
 * Turns a parsed catalogue into generated source files and a list of notes. Each entry is analysed
 * in turn under a shared instruction budget, then the notes are collected, and last the support
 * header, one module per bank and the registering file are emitted from the finished routines.
 */
#include "tools/translator/translate.h"

#include <cstdio>

#include "tools/translator/emit.h"

TranslateResult translate_catalogue(const Catalogue& cat, const RomReader& rom, const std::string& ns,
                                    const AnalysisBudget& budget) {
  TranslateResult res;
  Analyzer an;
  an.rom = rom;
  // With null outputs the emitter only says whether it can render the instruction, so analysis and
  // output follow the same rule.
  an.renderable = [](const TrNode& n, std::string* why) { return emit_instruction(n, nullptr, nullptr, why); };
  an.budget = budget;
  char buf[256];
  size_t total = 0;
  for (const CatEntry& e : cat.entries) {
    TrRoutine r = analyze_routine(an, e.addr, e.isLong, e.states);
    // A routine that does not fit is replaced by a stub without nodes, so the total stays put and
    // a later, smaller one may still fit: with a limit of 1000 and 900 used, 150 is refused and 80
    // then accepted.
    if (r.translated() && total + r.nodes.size() > size_t(budget.catalogueNodes)) {
      snprintf(buf, sizeof buf, "over budget: the catalogue's routines would exceed %d translated instructions",
               budget.catalogueNodes);
      TrRoutine out;
      out.entry = r.entry;
      out.isLong = r.isLong;
      out.overBudget = buf;
      r = std::move(out);
    }
    total += r.nodes.size();
    res.routines.push_back(std::move(r));
  }
  for (const TrRoutine& r : res.routines) {
    if (!r.overBudget.empty()) {
      snprintf(buf, sizeof buf, "left to the interpreter (not registered): $%06X: %s", r.entry, r.overBudget.c_str());
      res.notes.push_back(buf);
      continue;
    }
    for (const TrNode& n : r.nodes)
      if (n.leave) {
        snprintf(buf, sizeof buf, "leaves native code for the CPU: $%06X %s%s at $%06X: %s", r.entry,
                 n.state & 2 ? "M8" : "M16", n.state & 1 ? "X8" : "X16", n.addr, n.leaveWhy.c_str());
        res.notes.push_back(buf);
      }
    // Bit 1 of the state is M8 and bit 0 is X8, so this runs from M8X8 (3) down to M16X16 (0).
    for (int st = 3; st >= 0; st--) {
      if (r.failure[st].empty()) continue;
      snprintf(buf, sizeof buf, "$%06X %s%s: %s", r.entry, st & 2 ? "M8" : "M16", st & 1 ? "X8" : "X16",
               r.failure[st].c_str());
      res.notes.push_back(std::string(r.translated() ? "entry state left to the interpreter: "
                                                     : "left to the interpreter (not registered): ") +
                          buf);
    }
  }
  // Pointers are taken only now that res.routines has stopped growing; a later push_back could
  // move the routines and leave these dangling.
  std::vector<const TrRoutine*> all;
  for (const TrRoutine& r : res.routines) all.push_back(&r);
  res.files.push_back({"vh_gen_support.h", emit_support_header()});
  // A listed bank gets its module even when no routine falls in it.
  for (u8 b : cat.banks) {
    std::vector<const TrRoutine*> in;
    for (const TrRoutine* r : all)
      if (u8(r->entry >> 16) == b) in.push_back(r);
    snprintf(buf, sizeof buf, "vh_bank_%02X.cpp", b);
    res.files.push_back({buf, emit_bank(b, in, ns)});
  }
  res.files.push_back({"vh_recomp_all.cpp", emit_all(cat.banks, all, rom, ns)});
  return res;
}
