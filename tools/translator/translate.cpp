#include "tools/translator/translate.h"

#include <cstdio>

#include "tools/translator/emit.h"

TranslateResult translate_catalogue(const Catalogue& cat, const RomReader& rom, const std::string& ns) {
  TranslateResult res;
  Analyzer an;
  an.rom = rom;
  an.renderable = [](const TrNode& n, std::string* why) { return emit_instruction(n, nullptr, nullptr, why); };
  for (const CatEntry& e : cat.entries) res.routines.push_back(analyze_routine(an, e.addr, e.isLong, e.states));
  char buf[256];
  for (const TrRoutine& r : res.routines) {
    for (int st = 3; st >= 0; st--) {
      if (r.failure[st].empty()) continue;
      snprintf(buf, sizeof buf, "$%06X %s%s: %s", r.entry, st & 2 ? "M8" : "M16", st & 1 ? "X8" : "X16",
               r.failure[st].c_str());
      res.notes.push_back(std::string(r.translated() ? "entry state left to the interpreter: "
                                                     : "left to the interpreter (not registered): ") +
                          buf);
    }
  }
  std::vector<const TrRoutine*> all;
  for (const TrRoutine& r : res.routines) all.push_back(&r);
  res.files.push_back({"vh_gen_support.h", emit_support_header()});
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
